#include "CMAPIFolder.h"

#include "CMessage.h"
#include "CRowSource.h"
#include "EntryOpener.h"

#include "store/FolderTree.h"
#include "store/MessageIO.h"

#include "db/SqlTransaction.h"

#include <mapitags.h>

namespace KvxPst {

CMAPIFolder::CMAPIFolder(SessionPtr session, int64_t oid, bool writable)
    : PropObject(std::move(session)), m_oid(oid), m_writable(writable)
{
    for (auto &[id, cell] : m_session->store->LoadProps(oid)) {
        m_bag.Load(id, std::move(cell));
    }
}

bool CMAPIFolder::IsComputed(ULONG id) const
{
    const auto &ids = StoreIdentity::FolderIds();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const std::vector<ULONG> &CMAPIFolder::ComputedIds() const { return StoreIdentity::FolderIds(); }

bool CMAPIFolder::Settable(ULONG id) const { return id != PROP_ID(PR_FOLDER_TYPE); }

std::optional<Cell> CMAPIFolder::Compute(ULONG id)
{
    auto row = m_session->store->Object(m_oid);
    if (!row) {
        throw StoreError(MAPI_E_OBJECT_DELETED);
    }
    return m_session->identity.Folder(*m_session->store, *row, id);
}

Cell CMAPIFolder::Whole(ULONG id, const Cell &cell)
{
    return PropCodec::FromWhole(cell.type, m_session->store->LoadWhole(m_oid, id));
}

void CMAPIFolder::Changed()
{
    if (!m_bag.Changed()) {
        return;
    }
    Store &store = *m_session->store;
    SqlTransaction txn(store.Db());
    auto row = store.Object(m_oid);
    if (!row) {
        throw StoreError(MAPI_E_OBJECT_DELETED);
    }
    const ULONG nameId = PROP_ID(PR_DISPLAY_NAME_W);
    if (m_bag.Dirty().count(nameId) && row->parent != m_oid) {
        const std::wstring name = PropCodec::TextOf(*m_bag.Find(nameId));
        if (FolderTree(store).FindByName(row->parent, name, m_oid)) {
            // Put the stored name back: a sibling has this one.
            if (auto old = store.LoadProp(m_oid, nameId)) {
                m_bag.Load(nameId, *old);
            }
            m_bag.MarkClean();
            throw StoreError(MAPI_E_COLLISION);
        }
    }
    for (ULONG id : m_bag.Deleted()) {
        store.DeleteProp(m_oid, id);
    }
    for (ULONG id : m_bag.Dirty()) {
        store.WriteProp(m_oid, row->parent, id, *m_bag.Find(id));
    }
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    store.WriteProp(m_oid, row->parent, PROP_ID(PR_LAST_MODIFICATION_TIME), PropCodec::Time(now));
    store.BumpVersion(m_oid);
    txn.Commit();
    m_bag.MarkClean();
}

HRESULT CMAPIFolder::SaveChanges(ULONG) { return S_OK; }

HRESULT CMAPIFolder::Table(ULONG ulFlags, bool hierarchy, LPMAPITABLE *lppTable)
{
    if (!lppTable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppTable = nullptr;
    return Guard([&]() -> HRESULT {
        CheckUsable();
        const TableQuery::Kind kind = hierarchy ? TableQuery::Kind::Hierarchy
                                                : ((ulFlags & MAPI_ASSOCIATED) ? TableQuery::Kind::Associated
                                                                               : TableQuery::Kind::Contents);
        return CRowSource::CreateTable(m_session, m_oid, kind, (ulFlags & CONVENIENT_DEPTH) != 0,
                                       (ulFlags & MAPI_UNICODE) != 0, lppTable);
    });
}

HRESULT CMAPIFolder::GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable) { return Table(ulFlags, false, lppTable); }

HRESULT CMAPIFolder::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable) { return Table(ulFlags, true, lppTable); }

HRESULT CMAPIFolder::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                               ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    return EntryOpener::Open(m_session, cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

HRESULT CMAPIFolder::SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) { return MAPI_E_NO_SUPPORT; }

HRESULT CMAPIFolder::GetSearchCriteria(ULONG, LPSRestriction *lppRestriction, LPENTRYLIST *lppContainerList,
                                       ULONG *lpulSearchState)
{
    if (lppRestriction) {
        *lppRestriction = nullptr;
    }
    if (lppContainerList) {
        *lppContainerList = nullptr;
    }
    if (lpulSearchState) {
        *lpulSearchState = 0;
    }
    return MAPI_E_NO_SUPPORT;
}

HRESULT CMAPIFolder::CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE *lppMessage)
{
    if (!lppMessage) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMessage = nullptr;
    if (lpInterface && *lpInterface != IID_IMessage && *lpInterface != IID_IMAPIProp && *lpInterface != IID_IUnknown) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    return Guard([&]() -> HRESULT {
        CheckUsable();
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        auto state = MessageIO(*m_session->store).New(m_oid, (ulFlags & MAPI_ASSOCIATED) ? kNodeAssociated : kNodeMessage);
        *lppMessage = new CMessage(m_session, state, true, nullptr, nullptr);
        return S_OK;
    });
}

HRESULT CMAPIFolder::CopyMessages(LPENTRYLIST, LPCIID, LPVOID, ULONG, LPMAPIPROGRESS, ULONG)
{
    return MAPI_E_NO_SUPPORT;
}

std::vector<int64_t> CMAPIFolder::Messages(const ENTRYLIST *list, bool &allParsed) const
{
    std::vector<int64_t> out;
    allParsed = true;
    for (ULONG i = 0; list && i < list->cValues; ++i) {
        try {
            ULONG kind = 0;
            out.push_back(EntryOpener::Parse(*m_session, list->lpbin[i].cb, list->lpbin[i].lpb, kind));
            if (kind == kNodeFolder) {
                out.pop_back();
                allParsed = false;
            }
        } catch (const StoreError &) {
            allParsed = false;
        }
    }
    return out;
}

HRESULT CMAPIFolder::DeleteMessages(LPENTRYLIST lpMsgList, ULONG, LPMAPIPROGRESS, ULONG)
{
    if (!lpMsgList) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return Guard([&]() -> HRESULT {
        CheckUsable();
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        bool parsed = true;
        const auto oids = Messages(lpMsgList, parsed);
        const bool all = FolderTree(*m_session->store).DeleteMessages(m_oid, oids);
        return all && parsed ? S_OK : MAPI_W_PARTIAL_COMPLETION;
    });
}

HRESULT CMAPIFolder::CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment,
                                  LPCIID lpInterface, ULONG ulFlags, LPMAPIFOLDER *lppFolder)
{
    if (!lppFolder || !lpszFolderName) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppFolder = nullptr;
    if (lpInterface && *lpInterface != IID_IMAPIFolder && *lpInterface != IID_IMAPIContainer &&
        *lpInterface != IID_IMAPIProp && *lpInterface != IID_IUnknown) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    return Guard([&]() -> HRESULT {
        CheckUsable();
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        auto text = [&](LPTSTR s) -> std::wstring {
            if (!s) {
                return {};
            }
            if (ulFlags & MAPI_UNICODE) {
                return reinterpret_cast<const wchar_t *>(s);
            }
            SPropValue v{};
            v.ulPropTag = PR_DISPLAY_NAME_A;
            v.Value.lpszA = reinterpret_cast<LPSTR>(s);
            Cell c;
            PropCodec::Encode(v, c);
            return PropCodec::TextOf(c);
        };
        bool existed = false;
        const int64_t oid = FolderTree(*m_session->store)
                                .Create(m_oid, ulFolderType, text(lpszFolderName), text(lpszFolderComment),
                                        (ulFlags & OPEN_IF_EXISTS) != 0, existed);
        *lppFolder = new CMAPIFolder(m_session, oid, true);
        return S_OK;
    });
}

HRESULT CMAPIFolder::CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG, LPMAPIPROGRESS, ULONG)
{
    return MAPI_E_NO_SUPPORT;
}

HRESULT CMAPIFolder::DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG, LPMAPIPROGRESS, ULONG ulFlags)
{
    return Guard([&]() -> HRESULT {
        CheckUsable();
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        ULONG kind = 0;
        const int64_t oid = EntryOpener::Parse(*m_session, cbEntryID, lpEntryID, kind);
        if (kind != kNodeFolder) {
            return MAPI_E_INVALID_ENTRYID;
        }
        FolderTree(*m_session->store).Delete(m_oid, oid, ulFlags);
        return S_OK;
    });
}

HRESULT CMAPIFolder::SetReadFlags(LPENTRYLIST lpMsgList, ULONG, LPMAPIPROGRESS, ULONG ulFlags)
{
    return Guard([&]() -> HRESULT {
        CheckUsable();
        bool parsed = true;
        const auto oids = Messages(lpMsgList, parsed);
        const bool found = FolderTree(*m_session->store).SetReadFlags(m_oid, oids, lpMsgList == nullptr, ulFlags);
        return found && parsed ? S_OK : MAPI_W_PARTIAL_COMPLETION;
    });
}

HRESULT CMAPIFolder::GetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG, ULONG *lpulMessageStatus)
{
    if (!lpulMessageStatus) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return Guard([&]() -> HRESULT {
        CheckUsable();
        ULONG kind = 0;
        const int64_t oid = EntryOpener::Parse(*m_session, cbEntryID, lpEntryID, kind);
        *lpulMessageStatus = FolderTree(*m_session->store).MessageStatus(m_oid, oid);
        return S_OK;
    });
}

HRESULT CMAPIFolder::SetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus, ULONG ulNewStatusMask,
                                      ULONG *lpulOldStatus)
{
    return Guard([&]() -> HRESULT {
        CheckUsable();
        ULONG kind = 0;
        const int64_t oid = EntryOpener::Parse(*m_session, cbEntryID, lpEntryID, kind);
        const ULONG old = FolderTree(*m_session->store).SetMessageStatus(m_oid, oid, ulNewStatus, ulNewStatusMask);
        if (lpulOldStatus) {
            *lpulOldStatus = old;
        }
        return S_OK;
    });
}

HRESULT CMAPIFolder::SaveContentsSort(LPSSortOrderSet, ULONG) { return S_OK; }

HRESULT CMAPIFolder::EmptyFolder(ULONG, LPMAPIPROGRESS, ULONG ulFlags)
{
    return Guard([&]() -> HRESULT {
        CheckUsable();
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        FolderTree(*m_session->store).Empty(m_oid, ulFlags);
        return S_OK;
    });
}

}  // namespace KvxPst
