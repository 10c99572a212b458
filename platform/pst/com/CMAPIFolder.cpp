#include "CMAPIFolder.h"

#include "CMessage.h"
#include "CRowSource.h"
#include "EntryOpener.h"
#include "FolderCopy.h"
#include "Notifier.h"
#include "SearchTask.h"

#include "store/EntryId.h"
#include "store/FolderTree.h"
#include "store/MessageIO.h"
#include "store/RestrictionCodec.h"
#include "store/SearchFolders.h"

#include "db/SqlTransaction.h"

#include "common/ComPtr.h"
#include "core/RestrictionEvaluator.h"

#include <mapitags.h>

#include <cstring>

namespace KvxPst {

using KvxPlatform::ComPtr;

namespace {

bool FolderInterface(LPCIID iid)
{
    return !iid || *iid == IID_IMAPIFolder || *iid == IID_IMAPIContainer || *iid == IID_IMAPIProp ||
           *iid == IID_IUnknown;
}

std::wstring TextArgument(LPTSTR s, ULONG flags) { return PropCodec::Argument(s, (flags & MAPI_UNICODE) != 0); }

// Search flags SetSearchCriteria takes; the content-indexing hints of other stores are accepted and
// change nothing here.
constexpr ULONG kSearchFlags = STOP_SEARCH | RESTART_SEARCH | RECURSIVE_SEARCH | SHALLOW_SEARCH | FOREGROUND_SEARCH |
                               BACKGROUND_SEARCH | 0x00010000 | 0x00020000 | 0x00040000;

}  // namespace

CMAPIFolder::CMAPIFolder(SessionPtr session, int64_t oid, bool writable)
    : PropObject(std::move(session)), m_oid(oid), m_writable(writable)
{
    for (auto &[id, cell] : m_session->store->LoadProps(oid)) {
        m_bag.Load(id, std::move(cell));
    }
}

template <class Body>
void CMAPIFolder::Changing(Body &&body)
{
    ChangeSet changes(*m_session->store);
    try {
        body(changes);
    } catch (...) {
        Notifier::Publish(*m_session, changes);
        throw;
    }
    Notifier::Publish(*m_session, changes);
}

bool CMAPIFolder::IsComputed(ULONG id) const
{
    const auto &ids = StoreIdentity::FolderIds();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const std::vector<ULONG> &CMAPIFolder::ComputedIds() const { return StoreIdentity::FolderIds(); }

bool CMAPIFolder::Settable(ULONG id) const { return id != PROP_ID(PR_FOLDER_TYPE); }

bool CMAPIFolder::IsSearchFolder() const
{
    const Cell *type = m_bag.Find(PROP_ID(PR_FOLDER_TYPE));
    return type && type->i == FOLDER_SEARCH;
}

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
    ChangeSet changes(store);
    changes.Modified(m_oid, kNodeFolder, row->parent == m_oid ? 0 : row->parent);
    Notifier::Publish(*m_session, changes);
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
        TableQuery::Kind kind = TableQuery::Kind::Contents;
        if (hierarchy) {
            kind = TableQuery::Kind::Hierarchy;
        } else if (ulFlags & MAPI_ASSOCIATED) {
            kind = TableQuery::Kind::Associated;
        } else if (IsSearchFolder()) {
            kind = TableQuery::Kind::Search;
        }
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

HRESULT CMAPIFolder::SetSearchCriteria(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList, ULONG ulSearchFlags)
{
    if (ulSearchFlags & ~kSearchFlags) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    auto both = [ulSearchFlags](ULONG a, ULONG b) { return (ulSearchFlags & a) && (ulSearchFlags & b); };
    if (both(STOP_SEARCH, RESTART_SEARCH) || both(RECURSIVE_SEARCH, SHALLOW_SEARCH) ||
        both(FOREGROUND_SEARCH, BACKGROUND_SEARCH)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (lpContainerList && lpContainerList->cValues && !lpContainerList->lpbin) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (lpRestriction) {
        const SCODE sc = KvxMapi::RestrictionEvaluator::Validate(lpRestriction);
        if (FAILED(sc)) {
            return sc;
        }
    }
    return Guard([&]() -> HRESULT {
        CheckUsable();
        if (!IsSearchFolder()) {
            return MAPI_E_NO_SUPPORT;
        }
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        std::vector<BYTE> restriction;
        if (lpRestriction) {
            restriction = RestrictionCodec::Encode(*lpRestriction);
        }
        std::vector<int64_t> containers;
        for (ULONG i = 0; lpContainerList && i < lpContainerList->cValues; ++i) {
            ULONG kind = 0;
            containers.push_back(
                EntryOpener::Parse(*m_session, lpContainerList->lpbin[i].cb, lpContainerList->lpbin[i].lpb, kind));
            if (kind != kNodeFolder) {
                return MAPI_E_INVALID_ENTRYID;
            }
        }
        int64_t generation = 0;
        Changing([&](ChangeSet &changes) {
            generation = SearchFolders(*m_session->store, &changes)
                             .Set(m_oid, lpRestriction ? &restriction : nullptr, lpContainerList ? &containers : nullptr,
                                  ulSearchFlags);
        });
        if (generation) {
            const auto criteria = SearchFolders(*m_session->store).Get(m_oid);
            SearchTask::Start(m_session, m_oid, generation, criteria && (criteria->state & SEARCH_FOREGROUND));
        }
        return S_OK;
    });
}

HRESULT CMAPIFolder::GetSearchCriteria(ULONG ulFlags, LPSRestriction *lppRestriction, LPENTRYLIST *lppContainerList,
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
    if (ulFlags & ~MAPI_UNICODE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    return Guard([&]() -> HRESULT {
        CheckUsable();
        if (!IsSearchFolder()) {
            return MAPI_E_NO_SUPPORT;
        }
        const auto criteria = SearchFolders(*m_session->store).Get(m_oid);
        if (!criteria) {
            return MAPI_E_NOT_INITIALIZED;
        }
        const auto &alloc = m_session->alloc;
        LPSRestriction restriction = nullptr;
        if (lppRestriction) {
            restriction = RestrictionCodec::Decode(criteria->restriction, (ulFlags & MAPI_UNICODE) != 0, alloc);
        }
        KvxMapi::ScopedMapiBuffer<SRestriction> keep(alloc, restriction);
        if (lppContainerList) {
            const ULONG n = static_cast<ULONG>(criteria->containers.size());
            LPENTRYLIST list = nullptr;
            StoreError::Check(alloc.Allocate(sizeof(ENTRYLIST), list));
            KvxMapi::ScopedMapiBuffer<ENTRYLIST> keepList(alloc, list);
            list->cValues = n;
            StoreError::Check(alloc.More(sizeof(SBinary) * (n ? n : 1), list, list->lpbin));
            for (ULONG i = 0; i < n; ++i) {
                const auto id = EntryId::Object(m_session->identity.key, EntryId::NodeId(criteria->containers[i], kNodeFolder));
                StoreError::Check(alloc.More(static_cast<ULONG>(id.size()), list, list->lpbin[i].lpb));
                std::memcpy(list->lpbin[i].lpb, id.data(), id.size());
                list->lpbin[i].cb = static_cast<ULONG>(id.size());
            }
            *lppContainerList = keepList.Release();
        }
        if (lppRestriction) {
            *lppRestriction = keep.Release();
        }
        if (lpulSearchState) {
            *lpulSearchState = criteria->state;
        }
        return S_OK;
    });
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
        if (IsSearchFolder() && !(ulFlags & MAPI_ASSOCIATED)) {
            return MAPI_E_NO_SUPPORT;  // it only lists what it finds (its views are its own)
        }
        auto state = MessageIO(*m_session->store).New(m_oid, (ulFlags & MAPI_ASSOCIATED) ? kNodeAssociated : kNodeMessage);
        *lppMessage = new CMessage(m_session, state, true, nullptr, nullptr);
        return S_OK;
    });
}

HRESULT CMAPIFolder::CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder, ULONG,
                                  LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    if (!lpMsgList || !lpDestFolder || (lpMsgList->cValues && !lpMsgList->lpbin)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ulFlags & ~(MESSAGE_MOVE | MESSAGE_DIALOG | MAPI_DECLINE_OK)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (!FolderInterface(lpInterface)) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    return Guard([&]() -> HRESULT {
        CheckUsable();
        const bool move = (ulFlags & MESSAGE_MOVE) != 0;
        if (move && !m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        bool parsed = true;
        std::vector<int64_t> oids;
        FolderTree tree(*m_session->store);
        for (int64_t oid : Messages(lpMsgList, parsed)) {
            Store::ObjectRow row;
            if (tree.Holds(m_oid, oid, row)) {
                oids.push_back(oid);
            } else {
                parsed = false;
            }
        }
        const HRESULT hr = FolderCopy(m_session, lpProgress, (ulFlags & MESSAGE_DIALOG) != 0)
                               .Messages(m_oid, oids, static_cast<IUnknown *>(lpDestFolder), move);
        return SUCCEEDED(hr) && !parsed ? MAPI_W_PARTIAL_COMPLETION : hr;
    });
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
        bool all = false;
        Changing([&](ChangeSet &changes) { all = FolderTree(*m_session->store, &changes).DeleteMessages(m_oid, oids); });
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
    if (!FolderInterface(lpInterface)) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    return Guard([&]() -> HRESULT {
        CheckUsable();
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        if (IsSearchFolder()) {
            return MAPI_E_NO_SUPPORT;
        }
        bool existed = false;
        int64_t oid = 0;
        Changing([&](ChangeSet &changes) {
            oid = FolderTree(*m_session->store, &changes)
                      .Create(m_oid, ulFolderType, TextArgument(lpszFolderName, ulFlags),
                              TextArgument(lpszFolderComment, ulFlags), (ulFlags & OPEN_IF_EXISTS) != 0, existed);
        });
        *lppFolder = new CMAPIFolder(m_session, oid, true);
        return S_OK;
    });
}

HRESULT CMAPIFolder::CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder,
                                LPTSTR lpszNewFolderName, ULONG, LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    if (!lpDestFolder || (cbEntryID && !lpEntryID)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ulFlags & ~(FOLDER_MOVE | FOLDER_DIALOG | COPY_SUBFOLDERS | MAPI_UNICODE | MAPI_DECLINE_OK)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (!FolderInterface(lpInterface)) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    return Guard([&]() -> HRESULT {
        CheckUsable();
        const bool move = (ulFlags & FOLDER_MOVE) != 0;
        if (move && !m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        ULONG kind = 0;
        const int64_t folder = EntryOpener::Parse(*m_session, cbEntryID, lpEntryID, kind);
        auto row = m_session->store->Object(folder);
        if (kind != kNodeFolder || !row || row->parent != m_oid || folder == m_oid) {
            return MAPI_E_NOT_FOUND;  // not a sub-folder of this folder
        }
        return FolderCopy(m_session, lpProgress, (ulFlags & FOLDER_DIALOG) != 0)
            .Folder(folder, static_cast<IUnknown *>(lpDestFolder), TextArgument(lpszNewFolderName, ulFlags), move,
                    (ulFlags & COPY_SUBFOLDERS) != 0);
    });
}

HRESULT CMAPIFolder::CopyParts(IMAPIProp *dest, const PropCopy::Parts &parts, ULONG flags)
{
    if (!parts.contents && !parts.associated && !parts.hierarchy) {
        return S_OK;
    }
    ComPtr<IMAPIFolder> target;
    if (FAILED(dest->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(target.Put())))) {
        return S_OK;  // only folders take messages and sub-folders
    }
    const bool move = (flags & MAPI_MOVE) != 0;
    if (move && !m_writable) {
        return MAPI_E_NO_ACCESS;
    }
    return FolderCopy(m_session, nullptr, false)
        .Contents(m_oid, target.Get(), parts.contents, parts.associated, parts.hierarchy, move);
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
        Changing([&](ChangeSet &changes) { FolderTree(*m_session->store, &changes).Delete(m_oid, oid, ulFlags); });
        return S_OK;
    });
}

HRESULT CMAPIFolder::SetReadFlags(LPENTRYLIST lpMsgList, ULONG, LPMAPIPROGRESS, ULONG ulFlags)
{
    return Guard([&]() -> HRESULT {
        CheckUsable();
        bool parsed = true;
        const auto oids = Messages(lpMsgList, parsed);
        bool found = false;
        Changing([&](ChangeSet &changes) {
            found = FolderTree(*m_session->store, &changes).SetReadFlags(m_oid, oids, lpMsgList == nullptr, ulFlags);
        });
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
        ULONG old = 0;
        Changing([&](ChangeSet &changes) {
            old = FolderTree(*m_session->store, &changes).SetMessageStatus(m_oid, oid, ulNewStatus, ulNewStatusMask);
        });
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
        Changing([&](ChangeSet &changes) { FolderTree(*m_session->store, &changes).Empty(m_oid, ulFlags); });
        return S_OK;
    });
}

}  // namespace KvxPst
