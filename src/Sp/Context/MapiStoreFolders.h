// The standard folders of one store (Inbox, Calendar, Deleted Items, Sync Issues and the rest): a
// cache of their entry ids indexed by SpecialFolderId, read from the store and its Inbox, and the
// operations that open such a folder, create it when it is missing and register a new entry id
// wherever Outlook looks for it. The store's root folder (RootFolder) is never cached.
//   MapiSpecialFolders folders(innerStore);
//   folders.InitSF(TRUE);
//   SpecialFolderEid inbox = folders.GetSpecialFolderEid(MapiSpecialFolders::Inbox);  // cb 0: unknown
//   IMAPIFolder *issues = folders.GetSpecialFolder(MapiSpecialFolders::SyncIssues, L"Sync Issues", nullptr);
// The cache is shared by Outlook's threads and the provider's own: lookups hand out copies, and
// reloads replace entries under the cache's lock. Failures are HRESULTs, FALSE or null, never
// exceptions.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include <cstring>
#include <vector>

#include "Context/FolderCacheLock.h"
#include "Logging/KorObj.h"
#include "NonCopyable.h"

namespace Korvex::Mapi {
class NamedProps;
}

namespace Korvex::Store {

// A copy of a cached entry id that the caller owns, read as the SBinary it holds (cb 0: unknown).
// Entry ids of the usual sizes are kept inline, so that a lookup allocates nothing.
class SpecialFolderEid : public SBinary {
public:
    SpecialFolderEid() : SBinary{0, nullptr} {}
    SpecialFolderEid(ULONG size, const BYTE *bytes) : SBinary{0, nullptr} { Assign(size, bytes); }
    SpecialFolderEid(const SpecialFolderEid &other) : SBinary{0, nullptr} { Assign(other.cb, other.lpb); }
    SpecialFolderEid &operator=(const SpecialFolderEid &other)
    {
        if (this != &other) {
            Assign(other.cb, other.lpb);
        }
        return *this;
    }

private:
    static constexpr ULONG kInline = 96;

    void Assign(ULONG size, const BYTE *bytes)
    {
        cb = bytes ? size : 0;
        if (cb <= kInline) {
            m_heap.clear();
            if (cb) {
                std::memcpy(m_inline, bytes, cb);
            }
            lpb = cb ? m_inline : nullptr;
        } else {
            m_heap.assign(bytes, bytes + cb);
            lpb = m_heap.data();
        }
    }

    BYTE m_inline[kInline];
    std::vector<BYTE> m_heap;
};

class MapiSpecialFolders : public Util::KorObj, public Util::NonCopyable {
public:
    enum SpecialFolderId : ULONG {
        Inbox = 0,
        IpmSubtree = 1,
        Calendar = 2,
        Contacts = 3,
        Drafts = 4,
        Journal = 5,
        Notes = 6,
        Tasks = 7,
        Outbox = 8,
        SentItems = 9,
        DeletedItems = 10,
        Conflicts = 11,
        SyncIssues = 12,
        LocalFailures = 13,
        ServerFailures = 14,
        JunkEmail = 15,
        SuggestedContacts = 16,
        RootFolder = 18,
    };
    static constexpr ULONG kCacheEntries = 17;
    // The PR_ADDITIONAL_REN_ENTRYIDS_EX block of the Suggested Contacts folder.
    static constexpr WORD kSuggestedContactsPersistId = 0x8008;
    // The elements of PR_ADDITIONAL_REN_ENTRYIDS: Conflicts to Junk E-mail.
    static constexpr ULONG kRenElements = 5;

    explicit MapiSpecialFolders(IMsgStore *innerStore);
    ~MapiSpecialFolders();

    // Both S_OK whatever could be read.
    HRESULT InitSF(BOOL primaryStore);
    HRESULT ReInitSF();
    // A new cache, loaded; the one it replaces is freed.
    void GetAllSpecialFolders();
    // A copy of the id's entry (empty when the folder is unknown or the id is not 0 to 16); the
    // parts of the cache that are incomplete are read again first.
    SpecialFolderEid GetSpecialFolderEid(ULONG id);
    // The folder with one reference for the caller, or null. When it cannot be opened and a name is
    // given, it is created under the IPM subtree and registered.
    IMAPIFolder *GetSpecialFolder(ULONG id, const wchar_t *name, const wchar_t *prefix);

    // Registers an existing folder as the standard folder of the server id (or, for Journal and
    // Notes, of its name). S_FALSE when neither names one or the store already records it.
    HRESULT UpdateSpecialFolderEntryIds(LONG serverId, const wchar_t *name, IMAPIFolder *folder);
    // The same for a folder kept in a PR_ADDITIONAL_REN_ENTRYIDS_EX block.
    HRESULT UpdateRenExSFEntryIds(LONG serverId, const wchar_t *name, WORD persistId, IMAPIFolder *folder);
    // Gives a folder without a container class the class of its kind; an existing class stays.
    HRESULT UpdateSpecialFolderClass(IMAPIFolder *folder, ULONG id);

    // Server folder id (or name) to the id used here, and back; -1 when there is none.
    static LONG GetSFID(LONG serverId, const wchar_t *name);
    static LONG MapiSFIdToKXSSFId(ULONG id);
    // The PR_ADDITIONAL_REN_ENTRYIDS_EX block of a server folder id; 0 for none.
    static WORD GetRenExType(LONG serverId);

    // Replaces the id's cache entry with a copy of the bytes.
    void UpdateCache(ULONG cb, const BYTE *entryId, ULONG id);
    // Reads Conflicts to Junk E-mail again from the Inbox.
    HRESULT InitSyncIssues();

    // The folder "Shortcuts" in the root folder, recorded on the store when it has none yet.
    HRESULT CreateFavoritesSpecialFolder();
    HRESULT CreateCalendarSpecialFolder();
    // The IPM tree and the six folders a delegate store needs, then the cache read again.
    HRESULT CreateAllSpecialFolders();

    // A delegate store's Deleted Items: a local temporary folder first, the primary store's later.
    BOOL InitDelegateTrash();
    BOOL SetDelegateTrashToPrimary();
    BOOL IsTempDelegateTrash(IMAPIFolder *folder);

    static bool IsDraftsFolder(IMAPIFolder *folder, IMsgStore *store);
    static bool IsDraftsFolder(ULONG cb, const BYTE *entryId, IMsgStore *store);

private:
    using ExclusiveLock = FolderCacheLock::Writing;

    // These expect the cache's lock held exclusively.
    HRESULT GetMdbSpecialFolders();
    HRESULT GetInboxSpecialFolders();
    void AllocateCache();
    void FreeAllSpecialFolders();
    void FreeEntry(ULONG id);
    void StoreEntry(ULONG cb, const BYTE *entryId, ULONG id);
    void SFAddEidBin(const SPropValue &value, ULONG id);
    void SFAddEidMVBin(ULONG element, const SPropValue &value, ULONG id);
    void SFAddEidRenExBin(WORD persistId, const SPropValue &value, ULONG id);
    void LoadAllLocked();
    bool CacheComplete(ULONG id) const;

    static HRESULT SFGetEidRenExBin(WORD persistId, const SPropValue &value, ULONG &cb, const BYTE *&entryId);
    // value must be a MAPI buffer (or part of one): a new block is allocated on it.
    static HRESULT SFSetEidRenExBin(WORD persistId, SPropValue &value, ULONG cb, const BYTE *entryId);

    // The Inbox's entry id from the cache, read with GetReceiveFolder when it is empty.
    HRESULT InboxEntryId(SpecialFolderEid &out);
    // The receive folder of mail (the class IPM.Note, found by its registered prefix or the default).
    HRESULT ReadReceiveFolder(SpecialFolderEid &out);
    IMAPIFolder *OpenInbox(ULONG flags, HRESULT &hr);
    // Opens a folder through the support object of the store's user session.
    IMAPIFolder *OpenThroughSession(const SBinary &entryId);
    IMAPISupport *SessionSupport();
    HRESULT WriteToInbox(SPropValue &value, const wchar_t *function);
    HRESULT CreateAndRegister(ULONG id, LONG serverId, const wchar_t *name, const wchar_t *kind);
    void AddToRenEntryIds(ULONG id, const SBinary &entryId);
    Mapi::NamedProps *NamedProps();

    ULONG m_cEntries = 0;
    SBinary *m_pCache = nullptr;
    IMsgStore *m_pInnerStore;
    Mapi::NamedProps *m_pNamedProps = nullptr;
    BOOL m_bPrimaryStore = FALSE;
    bool m_bStoreFoldersLoaded = false;
    bool m_bInboxFoldersLoaded = false;
    FolderCacheLock m_lock;
};

}  // namespace Korvex::Store
