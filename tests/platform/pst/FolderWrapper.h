// A folder wrapper of the kind a caller puts around the store's folders: every call goes to the
// inner folder; it counts the messages and folders created through it and can hide the inner
// folder's entry id, so that it looks like a folder of another provider.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiguid.h>

#include "common/PropForwarder.h"

namespace KvxPstTest {

class FolderWrapper final : public KvxPlatform::PropForwarder<FolderWrapper, IMAPIFolder> {
public:
    static bool Answers(REFIID riid)
    {
        return riid == IID_IMAPIProp || riid == IID_IMAPIContainer || riid == IID_IMAPIFolder;
    }

    FolderWrapper(IMAPIFolder *inner, bool hideEntryId);

    ULONG MessagesCreated() const { return m_messages; }
    ULONG FoldersCreated() const { return m_folders; }

    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) override;
    STDMETHODIMP GetContentsTable(ULONG flags, LPMAPITABLE *table) override;
    STDMETHODIMP GetHierarchyTable(ULONG flags, LPMAPITABLE *table) override;
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG *type, LPUNKNOWN *out) override;
    STDMETHODIMP SetSearchCriteria(LPSRestriction res, LPENTRYLIST containers, ULONG flags) override;
    STDMETHODIMP GetSearchCriteria(ULONG flags, LPSRestriction *res, LPENTRYLIST *containers, ULONG *state) override;
    STDMETHODIMP CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE *message) override;
    STDMETHODIMP CopyMessages(LPENTRYLIST list, LPCIID iid, LPVOID dest, ULONG ui, LPMAPIPROGRESS progress,
                              ULONG flags) override;
    STDMETHODIMP DeleteMessages(LPENTRYLIST list, ULONG ui, LPMAPIPROGRESS progress, ULONG flags) override;
    STDMETHODIMP CreateFolder(ULONG type, LPTSTR name, LPTSTR comment, LPCIID iid, ULONG flags,
                              LPMAPIFOLDER *folder) override;
    STDMETHODIMP CopyFolder(ULONG cb, LPENTRYID id, LPCIID iid, LPVOID dest, LPTSTR name, ULONG ui,
                            LPMAPIPROGRESS progress, ULONG flags) override;
    STDMETHODIMP DeleteFolder(ULONG cb, LPENTRYID id, ULONG ui, LPMAPIPROGRESS progress, ULONG flags) override;
    STDMETHODIMP SetReadFlags(LPENTRYLIST list, ULONG ui, LPMAPIPROGRESS progress, ULONG flags) override;
    STDMETHODIMP GetMessageStatus(ULONG cb, LPENTRYID id, ULONG flags, ULONG *status) override;
    STDMETHODIMP SetMessageStatus(ULONG cb, LPENTRYID id, ULONG status, ULONG mask, ULONG *old) override;
    STDMETHODIMP SaveContentsSort(LPSSortOrderSet sort, ULONG flags) override;
    STDMETHODIMP EmptyFolder(ULONG ui, LPMAPIPROGRESS progress, ULONG flags) override;

private:
    IMAPIFolder *m_inner;  // the reference is the forwarder's
    bool m_hide;
    ULONG m_messages = 0, m_folders = 0;
};

}  // namespace KvxPstTest
