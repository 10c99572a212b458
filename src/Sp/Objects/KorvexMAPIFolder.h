// The folder of a Korvex store: the forwarding folder wrapper that classifies itself once (a
// folder whose changes are recorded or ignored), refuses what only the server may decide (renaming
// or deleting the server's system folders, names the server does not take, sub-folders of Junk
// E-mail), records the user's changes through the change manager and wraps what it hands out.
//   auto *folder = new KorvexMAPIFolder(innerFolder, store);   // takes over the inner reference
//   hr = folder->Initialize();
// Deletions, moves, renames, access-list and read-state edits are recorded in two steps around the
// local call: pending records before it, committed when the call succeeded (a deletion only for an
// object that is gone), aborted otherwise. Creations and copies are recorded after the call.
// Copying and moving are in KorvexMAPIFolderCopy.cpp.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <functional>
#include <string>
#include <vector>

#include "Mapi/CEntryID.h"

#include "Mapi/NamedProps.h"
#include "Provider/IMAPIFolderWrapperImpl.h"

namespace Korvex::Sync {
class ChangeManager;
struct PendingChanges;
}

namespace Korvex::Store {

class IStoreContext;
class KorvexMsgStore;
class CFolderSnapShot;

// {20907AFF-2FFF-43E1-9CF5-558070775E3B}: the private interface of the system's folder objects.
inline constexpr IID IID_IKorvexFolder = {0x20907aff, 0x2fff, 0x43e1, {0x9c, 0xf5, 0x55, 0x80, 0x70, 0x77, 0x5e, 0x3b}};
// {02813F9B-751C-4F59-8C7D-D93842DB05E0}: an interface the folder never answers.
inline constexpr IID IID_KorvexFolderRefused = {
    0x02813f9b, 0x751c, 0x4f59, {0x8c, 0x7d, 0xd9, 0x38, 0x42, 0xdb, 0x05, 0xe0}};

class IKorvexFolder : public IUnknown {
public:
    // The inner folder as the client's delegate wrapping made it, with a reference; E_POINTER when
    // out is null or there is none.
    virtual HRESULT STDMETHODCALLTYPE GetWrappedFolder(IMAPIFolder **out) = 0;
};

class KorvexMAPIFolder : public Wrappers::IMAPIFolderWrapperImpl, public IKorvexFolder {
public:
    // References the store for the object's life.
    KorvexMAPIFolder(IMAPIFolder *inner, KorvexMsgStore *store);
    ~KorvexMAPIFolder() override;

    // The system's folder behind object (found by its private interface) with one reference, or null.
    static KorvexMAPIFolder *FromObject(IUnknown *object);

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP SaveChanges(ULONG ulFlags) override;
    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                          LPSPropValue *lppPropArray) override;
    STDMETHODIMP GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray) override;
    STDMETHODIMP OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                              LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,
                        LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                        LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP CopyProps(LPSPropTagArray lpIncludeProps, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                           LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                           LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray *lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                 ULONG *lpcPropNames, LPMAPINAMEID **lpppPropNames) override;
    STDMETHODIMP GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID *lppPropNames, ULONG ulFlags,
                                 LPSPropTagArray *lppPropTags) override;
    STDMETHODIMP GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                           ULONG *lpulObjType, LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetSearchCriteria(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList,
                                   ULONG ulSearchFlags) override;
    STDMETHODIMP GetSearchCriteria(ULONG ulFlags, LPSRestriction *lppRestriction, LPENTRYLIST *lppContainerList,
                                   ULONG *lpulSearchState) override;
    STDMETHODIMP CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE *lppMessage) override;
    STDMETHODIMP CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder, ULONG ulUIParam,
                              LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;
    STDMETHODIMP DeleteMessages(LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                ULONG ulFlags) override;
    STDMETHODIMP CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment, LPCIID lpInterface,
                              ULONG ulFlags, LPMAPIFOLDER *lppFolder) override;
    STDMETHODIMP CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder,
                            LPTSTR lpszNewFolderName, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                            ULONG ulFlags) override;
    STDMETHODIMP DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                              ULONG ulFlags) override;
    STDMETHODIMP SetReadFlags(LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                              ULONG ulFlags) override;
    STDMETHODIMP GetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags,
                                  ULONG *lpulMessageStatus) override;
    STDMETHODIMP SetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus, ULONG ulNewStatusMask,
                                  ULONG *lpulOldStatus) override;
    STDMETHODIMP SaveContentsSort(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) override;
    STDMETHODIMP EmptyFolder(ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;

    // Classification and the delegate-wrapped form; the first failure of the reads.
    virtual HRESULT Initialize();
    // Turns the folder into a local-only folder, with everything below it.
    void MakeLocalFolder();
    // The free form for a folder of the local store (no folder object of the system).
    static void MakeLocalFolder(IMAPIFolder *folder, IMsgStore *innerStore);

    // IKorvexFolder.
    HRESULT STDMETHODCALLTYPE GetWrappedFolder(IMAPIFolder **out) override;

    // Whether the parent (inParent) or this folder holds a reserved sub-folder name message.
    BOOL IsReservedSubFolderName(const wchar_t *name, BOOL inParent);
    BOOL IsReservedSubFolderName(const char *name, BOOL inParent);
    // Null, a character 1 to 31, '"', '/' or ':'.
    static bool IsInvalidFolderName(const wchar_t *name);
    // ANSI renames: null, a byte below 0x20 or from 0x80 up, '"', '/' or ':'.
    static bool IsInvalidFolderName(const char *name);

    // The PR_STORE_ENTRYID of a folder in a new MAPI buffer the caller frees.
    static bool GetFolderStoreEntryID(IMAPIFolder *folder, SBinary *out);
    // True when the folder lives in another store; systemStore tells whether that store is one of
    // the system's (it has a store context).
    bool IsFolderAnotherStore(IMAPIFolder *folder, BOOL *systemStore);
    // The store the folder lives in, with a reference.
    HRESULT GetFolderStore(IMAPIFolder *folder, IMsgStore **store, BOOL *primary);
    void TouchObject(const SBinary &entryId);
    void TouchObject(const ENTRYLIST *list);
    void AddCopyChangeRecord(IMAPIFolder *destination, BOOL otherStore);
    HRESULT AddChangeRecordsForNewFolder(IMsgStore *store, IMAPIFolder *parent, const SBinary &entryId);
    // Deletions found among pending (written before the call) are committed from there.
    HRESULT CreatePartialChangeSet(CFolderSnapShot *before, CFolderSnapShot *after,
                                   Sync::PendingChanges *pending = nullptr);

    // The walk of the flat "user root" table: the rows of top, then, for each row's folder, the
    // rows rowsOf answers for it (null: none; the walk frees them), each folder once and no deeper
    // than kFlatDepthLimit below top; add takes every row.
    static constexpr int kFlatDepthLimit = 64;
    static void WalkFlatHierarchy(SRowSet *top, const std::function<SRowSet *(const SBinary &)> &rowsOf,
                                  const std::function<void(SRow &)> &add);

    KorvexMsgStore *Store() const { return m_pStore; }
    IMAPIFolder *InnerFolder() const { return Inner(); }
    const std::wstring &LogTag() const { return IdText(); }
    const wchar_t *Name() const { return m_pwszName; }
    // Message changes are recorded: changes are not ignored, or the folder is a search folder.
    bool MessageChangesTracked() const { return !m_bIgnoreLocalChanges || m_bSearchFolder; }
    bool FolderChangesTracked() const { return !m_bIgnoreLocalChanges; }
    bool IsLocal() const { return m_bLocalFolder != 0; }
    bool IsSearch() const { return m_bSearchFolder != 0; }

protected:
    IMsgStore *InnerStore() const;
    // PR_DISPLAY_NAME_W, empty when it cannot be read.
    static std::wstring DisplayName(IMAPIProp *object);
    // The context of the store with that entry id, with a reference, or null; the support object
    // of a context's profile.
    static IStoreContext *ContextOfStore(const SBinary &storeEid);
    static IMAPISupport *SupportOf(IStoreContext *context);
    // What the local store is handed as the destination, with a reference: in the same store the
    // destination's delegate-wrapped form, else the destination.
    IMAPIFolder *TargetFor(IMAPIFolder *destination, bool another);
    // The real Deleted Items in place of a delegate store's temporary trash, with a reference; null
    // when the destination is no temporary trash (or the real one cannot be had).
    static IMAPIFolder *RealTrash(IStoreContext *context, IMAPIFolder *destination, bool warn);
    // The context of the store with a reference, or null.
    IStoreContext *Context() const;
    ULONG Tag(Mapi::NamedProps::PropIdx index, ULONG type) const;
    void BuildLogTag(const wchar_t *name);
    // Server id below 256 and not MAPI_E_NOT_FOUND.
    static bool IsSystemFolder(IMAPIProp *folder, IMsgStore *store);
    bool SameEntry(const SBinary &a, const SBinary &b) const;
    void RecordCorruption(HRESULT hr);
    // Where each object of the pending records lives now (empty when it does not open).
    std::vector<Mapi::CEntryID> PlacesOf(const Sync::PendingChanges &pending);
    // Commits the pending deletions of objects that left the place they had before the call; the
    // others are aborted. All are aborted when the call failed.
    void SettleDeletions(Sync::ChangeManager &manager, Sync::PendingChanges &pending,
                         const std::vector<Mapi::CEntryID> &places, HRESULT hr);
    HRESULT CopyMessagesImpl(LPENTRYLIST list, LPCIID iid, IMAPIFolder *destination, ULONG ui,
                             LPMAPIPROGRESS progress, ULONG flags);
    HRESULT CopyFolderImpl(ULONG cb, LPENTRYID entryId, LPCIID iid, IMAPIFolder *destination, LPTSTR newName,
                           ULONG ui, LPMAPIPROGRESS progress, ULONG flags);
    // Marks on a list: the copy mark and the source's own entry id; their removal (through another
    // store also the server identity); all of the system's properties off what arrived marked.
    void Stamp(const ENTRYLIST *list);
    void Unstamp(const ENTRYLIST *list, IMsgStore *otherStore);
    void StripCopies(IMAPIFolder *destination, bool marksOnly = false);
    // The copy marks of a folder moved to another store of the system (its own entry id as the
    // source), and their removal from the folder of the entry id in the store.
    void StampFolder(IMAPIFolder *folder, const SBinary &entryId);
    static void UnstampFolder(IMsgStore *store, const SBinary &entryId);
    // Commits the pending moves of messages now in the destination; the others are aborted.
    void SettleMoves(Sync::ChangeManager &manager, Sync::PendingChanges &pending, IMAPIFolder *destination);
    HRESULT FlatHierarchy(IMAPITable *inner, IMAPITable **out);

    KorvexMsgStore *m_pStore = nullptr;
    wchar_t *m_pwszName = nullptr;
    SBinary m_eid{0, nullptr};
    BOOL m_bIgnoreLocalChanges = FALSE;
    BOOL m_bSearchFolder = FALSE;
    BOOL m_bLocalFolder = FALSE;
    Mapi::NamedProps *m_pNamedProps = nullptr;
    IMAPIFolder *m_pDDLFolder = nullptr;
    int m_nInstance = 0;
};

// The folder of a delegate store, or of a store without a context: outside the BES edition it
// refuses what the store owner's rights on the folder do not allow (E_ACCESSDENIED) and asks once
// more before the owner's copy of a shared folder is deleted or moved away (MAPI_E_CANCEL when
// declined); in the BES edition the deletion of the handheld configuration folder also closes the
// user's BlackBerry configuration down. The server id is never written through it.
// Its operations are in KorvexMAPIDelegateFolder.cpp.
class KorvexMAPIDelegateFolder : public KorvexMAPIFolder {
public:
    KorvexMAPIDelegateFolder(IMAPIFolder *inner, KorvexMsgStore *store);
    ~KorvexMAPIDelegateFolder() override = default;

    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE *lppMessage) override;
    STDMETHODIMP CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder, ULONG ulUIParam,
                              LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;
    STDMETHODIMP DeleteMessages(LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                ULONG ulFlags) override;
    STDMETHODIMP CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment, LPCIID lpInterface,
                              ULONG ulFlags, LPMAPIFOLDER *lppFolder) override;
    STDMETHODIMP CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder,
                            LPTSTR lpszNewFolderName, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                            ULONG ulFlags) override;
    STDMETHODIMP DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                              ULONG ulFlags) override;
    STDMETHODIMP SetReadFlags(LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                              ULONG ulFlags) override;

    bool MoveConfirmed() const { return m_bMoveConfirmed; }

private:
    // Not a root folder, the IPM subtree or below it, and a server id: the rights apply.
    bool IsGuarded();
    ULONG OwnRights();
    // The folder of the entry id through the store object (MAPI_BEST_ACCESS); a failure logs openFailure.
    HRESULT OpenSubFolder(ULONG cb, LPENTRYID entryId, const wchar_t *function, const wchar_t *openFailure,
                          IMAPIFolder **out);
    // The rights a deletion or move of the sub-folder checks: the sub-folder's own when this folder
    // is the IPM subtree (its parent is the root), else this folder's. Fails only when the
    // sub-folder cannot be opened (openFailure is logged).
    HRESULT RightsForRemoval(ULONG cb, LPENTRYID entryId, const wchar_t *function, const wchar_t *openFailure,
                             ULONG *rights);
    // The "Folder deletion" box: true only for Yes.
    static bool ConfirmSharedFolderRemoval();
    // In the BES edition, before a folder beside the IPM subtree goes: the handheld configuration
    // folder takes the user's configuration and the user along.
    HRESULT BesBeforeDelete(ULONG cb, LPENTRYID entryId);

    bool m_bMoveConfirmed = false;
};

}  // namespace Korvex::Store
