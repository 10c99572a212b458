// The entry ids of one store's special folders, read from the store and its Inbox and kept in a
// cache indexed by SpecialFolderId; the store's root folder (RootFolder) is never cached.
//   MapiSpecialFolders folders(innerStore);
//   folders.InitSF(TRUE);
//   const SBinary &inbox = folders.GetSpecialFolderEid(MapiSpecialFolders::Inbox);  // cb 0: unknown
//   IMAPIFolder *calendar = folders.GetSpecialFolder(MapiSpecialFolders::Calendar, nullptr, nullptr);
// Failures are HRESULTs or null, never exceptions.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "Logging/KorObj.h"
#include "NonCopyable.h"

namespace Korvex::Mapi {
class NamedProps;
}

namespace Korvex::Store {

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

    explicit MapiSpecialFolders(IMsgStore *innerStore);
    ~MapiSpecialFolders();

    HRESULT InitSF(BOOL primaryStore);
    HRESULT ReInitSF();
    void GetAllSpecialFolders();
    // The cached entry of the id (length 0 when the folder is unknown or the id is out of range).
    const SBinary &GetSpecialFolderEid(ULONG id);
    // The folder with one reference for the caller, or null. Creating a missing folder under its
    // name is not done here: name and prefix must be null.
    IMAPIFolder *GetSpecialFolder(ULONG id, const wchar_t *name, const wchar_t *prefix);
    // The folder "Shortcuts" in the root folder, its entry id kept on the store
    // (PR_KORVEX_FAVORITES_FOLDER_ENTRYID) when the store has none yet.
    HRESULT CreateFavoritesSpecialFolder();
    // Replaces the id's cache entry with a copy of the bytes.
    void UpdateCache(ULONG cb, const BYTE *entryId, ULONG id);

private:
    HRESULT GetMdbSpecialFolders();
    HRESULT GetInboxSpecialFolders();
    void AllocateCache();
    void FreeAllSpecialFolders();
    void FreeEntry(ULONG id);
    void SFAddEidBin(const SPropValue &value, ULONG id);
    void SFAddEidMVBin(ULONG element, const SPropValue &value, ULONG id);
    void SFAddEidRenExBin(WORD persistId, const SPropValue &value, ULONG id);
    static HRESULT SFGetEidRenExBin(WORD persistId, const SPropValue &value, ULONG &cb, const BYTE *&entryId);

    ULONG m_cEntries = 0;
    SBinary *m_pCache = nullptr;
    IMsgStore *m_pInnerStore;
    Mapi::NamedProps *m_pNamedProps = nullptr;
    BOOL m_bPrimaryStore = FALSE;
    bool m_bStoreFoldersLoaded = false;
    bool m_bInboxFoldersLoaded = false;
};

}  // namespace Korvex::Store
