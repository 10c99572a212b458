/*
 * Forwards folder calls to an inner IMAPIFolder and intervenes in three places: property reads can
 * have the entry id taken out, and the two create calls are counted before they are passed on. The
 * PropForwarder base gets its own reference to the inner folder, while this class keeps a plain
 * pointer to the same object for the folder methods. Results and output objects come straight from
 * the inner folder, so whatever is opened or created through the wrapper is not wrapped itself.
 */
#include "FolderWrapper.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>

namespace KvxPstTest {

namespace {

// Adds a reference for the forwarder to own, so the caller of the constructor keeps its own.
// Without the AddRef the two would share one reference.
IMAPIProp *Shared(IMAPIFolder *inner)
{
    inner->AddRef();
    return inner;
}

}  // namespace

// m_inner carries no reference of its own and is valid just as long as the base holds the one made
// by Shared.
FolderWrapper::FolderWrapper(IMAPIFolder *inner, bool hideEntryId)
    : PropForwarder(Shared(inner)), m_inner(inner), m_hide(hideEntryId)
{
}

// The inner folder fills the array first, then the entry id is replaced in place. The slot stays
// where it was, so callers that index by the requested order still find the other values.
HRESULT FolderWrapper::GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values)
{
    HRESULT hr = m_inner->GetProps(tags, flags, count, values);
    if (m_hide && SUCCEEDED(hr) && *values) {
        for (ULONG i = 0; i < *count; ++i) {
            // Compares the property id without the type, so the slot is matched whatever type the
            // inner folder returned it with.
            if (PROP_ID((*values)[i].ulPropTag) == PROP_ID(PR_ENTRYID)) {
                (*values)[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_ENTRYID));
                (*values)[i].Value.err = MAPI_E_NOT_FOUND;
                // An error value in the array goes with this warning, which is still a success
                // code. Callers testing for exactly S_OK will notice the difference.
                hr = MAPI_W_ERRORS_RETURNED;
            }
        }
    }
    return hr;
}

HRESULT FolderWrapper::CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE *message)
{
    // Goes up before the call and whatever its result, so it counts requests, including those the
    // inner folder refuses.
    ++m_messages;
    return m_inner->CreateMessage(iid, flags, message);
}

HRESULT FolderWrapper::CreateFolder(ULONG type, LPTSTR name, LPTSTR comment, LPCIID iid, ULONG flags,
                                    LPMAPIFOLDER *folder)
{
    // Counted like messages: a request with OPEN_IF_EXISTS that just opens a folder adds one too.
    ++m_folders;
    return m_inner->CreateFolder(type, name, comment, iid, flags, folder);
}

// The rest goes to the inner folder as it is.
HRESULT FolderWrapper::GetContentsTable(ULONG flags, LPMAPITABLE *table) { return m_inner->GetContentsTable(flags, table); }
HRESULT FolderWrapper::GetHierarchyTable(ULONG flags, LPMAPITABLE *table)
{
    return m_inner->GetHierarchyTable(flags, table);
}
// The object returned is the inner folder's own, so creating messages in a subfolder opened this
// way leaves this wrapper's counters alone.
HRESULT FolderWrapper::OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG *type, LPUNKNOWN *out)
{
    return m_inner->OpenEntry(cb, id, iid, flags, type, out);
}
HRESULT FolderWrapper::SetSearchCriteria(LPSRestriction res, LPENTRYLIST containers, ULONG flags)
{
    return m_inner->SetSearchCriteria(res, containers, flags);
}
HRESULT FolderWrapper::GetSearchCriteria(ULONG flags, LPSRestriction *res, LPENTRYLIST *containers, ULONG *state)
{
    return m_inner->GetSearchCriteria(flags, res, containers, state);
}
HRESULT FolderWrapper::CopyMessages(LPENTRYLIST list, LPCIID iid, LPVOID dest, ULONG ui, LPMAPIPROGRESS progress,
                                    ULONG flags)
{
    return m_inner->CopyMessages(list, iid, dest, ui, progress, flags);
}
HRESULT FolderWrapper::DeleteMessages(LPENTRYLIST list, ULONG ui, LPMAPIPROGRESS progress, ULONG flags)
{
    return m_inner->DeleteMessages(list, ui, progress, flags);
}
HRESULT FolderWrapper::CopyFolder(ULONG cb, LPENTRYID id, LPCIID iid, LPVOID dest, LPTSTR name, ULONG ui,
                                  LPMAPIPROGRESS progress, ULONG flags)
{
    return m_inner->CopyFolder(cb, id, iid, dest, name, ui, progress, flags);
}
HRESULT FolderWrapper::DeleteFolder(ULONG cb, LPENTRYID id, ULONG ui, LPMAPIPROGRESS progress, ULONG flags)
{
    return m_inner->DeleteFolder(cb, id, ui, progress, flags);
}
HRESULT FolderWrapper::SetReadFlags(LPENTRYLIST list, ULONG ui, LPMAPIPROGRESS progress, ULONG flags)
{
    return m_inner->SetReadFlags(list, ui, progress, flags);
}
HRESULT FolderWrapper::GetMessageStatus(ULONG cb, LPENTRYID id, ULONG flags, ULONG *status)
{
    return m_inner->GetMessageStatus(cb, id, flags, status);
}
HRESULT FolderWrapper::SetMessageStatus(ULONG cb, LPENTRYID id, ULONG status, ULONG mask, ULONG *old)
{
    return m_inner->SetMessageStatus(cb, id, status, mask, old);
}
HRESULT FolderWrapper::SaveContentsSort(LPSSortOrderSet sort, ULONG flags) { return m_inner->SaveContentsSort(sort, flags); }
HRESULT FolderWrapper::EmptyFolder(ULONG ui, LPMAPIPROGRESS progress, ULONG flags)
{
    return m_inner->EmptyFolder(ui, progress, flags);
}

}  // namespace KvxPstTest
