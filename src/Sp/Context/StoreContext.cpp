/*
 * Carries one open store from logon to teardown, tying it to its id maps, special folders,
 * synchronisers and timers. The constructor makes the item map and takes a reference on the inner
 * store; InitStoreContext then repairs lost maps, copies the profile parameters, creates the
 * synchronisers and lastly the timers, and PostMSProvLogonInit adds the steps left for the first
 * use. TriggerSync queues a sync, a local change arms a shared timer that IsStoreSyncScheduled
 * polls, and SyncStoreSynchronous does the work under one lock. What must outlast the process,
 * such as the sync status and message-type mask, lives in named properties on the store.
 */
#include "Context/StoreContext.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cwchar>
#include <cwctype>
#include <string>

#include "Account/CSignatureSync.h"
#include "Account/CSigsDlgHook.h"
#include "Sync/GalSynchronizer.h"
#include "Account/PrefsSyncManager.h"
#include "Base/Guid.h"
#include "Com/COpenWrappers.h"
#include "Context/ContabRepair.h"
#include "Context/MeetingRegeneration.h"
#include "Context/StoreContextManager.h"
#include "Context/SyncScopes.h"
#include "EmbeddedWrappers/IMsgStoreEmbeddedWrapperImpl.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "IdMap/IdMapMigration.h"
#include "IdMap/IdMapper.h"
#include "IdMap/OutlookCategories.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/Synchronizer.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/DispatchableWait.h"
#include "Ui/Progress/GenericProgressDlg.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Util::ScopedBuffer;
using Util::ScopedInterface;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\StoreContext.cpp";
// The longest store display name kept for log lines.
constexpr size_t kMaxDisplayName = 99;
constexpr ULONG PR_REMINDERS_ONLINE_ENTRYID_ = PROP_TAG(PT_BINARY, 0x36D5);
constexpr ULONG PR_ATTR_HIDDEN_ = PROP_TAG(PT_BOOLEAN, 0x10F4);
// The server's id of the chats folder.
constexpr long kChatsFolderId = 14;
// How long an item asked for on demand is waited for.
constexpr DWORD kSingleMessageWaitMs = 5000;
#ifndef MAPI_FORCE_ACCESS
// Defined here only when the MAPI headers do not supply it. SetLastKDBError needs it to open a
// profile section that belongs to a provider.
constexpr ULONG MAPI_FORCE_ACCESS = 0x00080000;
#endif
constexpr wchar_t kRemindersDummy[] = L"KorvexRemindersDummy";
// The fixed preferences UID of the accounts before Outlook 2010.
constexpr MAPIUID kOldAccountPrefsUid = {
    {0x0A, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The id map's mapping count lives in this property set, id 1.
GUID kIdMapCountSet = {0xAD79864A, 0xA8E8, 0x45B1, {0xBE, 0x3A, 0x2C, 0x37, 0x02, 0xB3, 0xC3, 0x5D}};

// The line number is a parameter because __LINE__ expands where it is written: callers pass their
// own so that the trace points at them and not at this helper.
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, line, false);
}

TraceVarArgs WarningLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Warning, kSource, function, line, false);
}

TraceVarArgs Comment(DWORD area = AreaGeneral)
{
    return TraceVarArgs(true, false, area, General, nullptr, nullptr, 0, false);
}

bool IsApp(Util::MessagingAppType type) { return Util::GetApplicationType() == type; }

// Null for a null store as well as for a store whose names can't be resolved, so callers test the
// one result before they build a property tag from it.
Mapi::NamedProps *NamesOf(IMsgStore *store)
{
    return store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
}

std::wstring GuidText(const GUID &guid)
{
    wchar_t text[Util::Guid::cchText];
    return Util::Guid(guid).toString(text, Util::Guid::cchText);
}

// The entry id a folder or the store names in a binary property, or empty.
SBinary BinaryOf(const SPropValue *value)
{
    // The type is tested because MAPI can return a PT_ERROR value in place of a property, and
    // reading its union as a binary would give a meaningless length and pointer.
    return value && PROP_TYPE(value->ulPropTag) == PT_BINARY ? value->Value.bin : SBinary{0, nullptr};
}

}  // namespace

// The constructor raises both counters and the destructor lowers only s_cLiveContexts. The first
// therefore numbers contexts in order of creation for the log, and the second tells how many exist
// now.
volatile LONG StoreContext::m_cStoreContexts = 0;
volatile LONG StoreContext::s_cLiveContexts = 0;
Util::SafeTlsValue StoreContext::m_bIn_PostMSProvLogonInit;

IStoreContext::IStoreContext() = default;
IStoreContext::~IStoreContext() = default;

// Orders strings without regard to case. Two strings that differ only in case are neither less nor
// greater, so a container sorted this way treats "Inbox" and "INBOX" as one key.
bool StoreContext::NoCaseLess::operator()(const std::wstring &a, const std::wstring &b) const
{
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
}

// An exchange of 0 for 0 changes nothing and returns the current value, which makes it an atomic
// read. GetRefCount uses the same form.
LONG StoreContext::LiveContexts() { return InterlockedCompareExchange(&s_cLiveContexts, 0, 0); }

// m_pInnerStore is set in the initialiser list but its reference is taken further down, so the
// caller must keep innerStore alive throughout construction. UninitStoreContext gives that
// reference back.
StoreContext::StoreContext(IMsgStore *store, IMsgStore *innerStore)
    : m_pInnerStore(innerStore), m_specialFolders(innerStore)
{
    InterlockedIncrement(&s_cLiveContexts);
    m_nContextNumber = static_cast<int>(InterlockedIncrement(&m_cStoreContexts));
    Util::LogRefCount(L"Before new IdMapper STORE", m_pInnerStore);
    // An embedded store has no file of its own: its map lies beside the file of the store it lives in.
    ScopedInterface<IMsgStore> fileStore(
        Wrappers::InnerOfEmbeddedWrapper<Wrappers::IMsgStoreEmbeddedWrapperImpl, IMsgStore>(
            innerStore, Wrappers::kIidEmbeddedStoreWrapper));
    m_pIdMapper = new Mapi::IdMapper(fileStore ? fileStore.Get() : store, innerStore, Mapi::IdMapper::IMT_ITEMS);
    Util::LogRefCount(L"After new IdMapper STORE", m_pInnerStore);
    // The calendar helper program leaves the map as it finds it; the other programs migrate it
    // here, before anything looks an item up.
    if (!IsApp(Util::AppTypeCalHelper)) {
        Mapi::MigrateIdMapper(m_pInnerStore, m_pIdMapper);
    }
    if (m_pInnerStore) {
        m_pInnerStore->AddRef();
        Util::LogRefCount(L"After m_pInnerStore->AddRef STORE", m_pInnerStore);
    }
    m_storeEntryId = StoreContextManager::EntryId(m_pInnerStore);
    if (IsApp(Util::AppTypeOutlook)) {
        m_pSigsDlgHook = new Sync::CSigsDlgHook(TRUE);
    }
    // The display name is cut to 99 characters when it is fetched, so the pointer, the context
    // number and the name fit in the 256 characters.
    wchar_t text[256];
    const wchar_t *name = GetStoreDisplayName();
    swprintf(text, 256, L"p:%p StoreContext  #%d '%ls'", static_cast<void *>(this), m_nContextNumber,
             name ? name : L"");
    SetIdText(text);
    // The block comes after SetIdText because it takes IdText as its label.
    CLogBlock block(AreaGeneral, FnCtorDtor, L"Korvex::Store::StoreContext::StoreContext", IdText());
    // An auto-reset event that starts unsignalled: one SetEvent after a sync releases one waiter
    // and the event then resets itself.
    m_hSyncCompletedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

// Works for a context that was never initialised as well as for one already taken down by
// UninitStoreContext: handles, buffers and the inner store are tested before they are let go.
StoreContext::~StoreContext()
{
    CLogBlock block(AreaGeneral, FnCtorDtor, L"Korvex::Store::StoreContext::~StoreContext", IdText());
    delete m_pIdMapper;
    m_pIdMapper = nullptr;
    UnInitializeGALMapper();
    if (m_pInnerStore) {
        UninitStoreContext();
    }
    // UninitStoreContext stops the synchronisers; one made after it is let go here.
    StopSynchronizing();
    delete m_pSigsDlgHook;
    m_pSigsDlgHook = nullptr;
    if (m_hGalSyncCompletedEvent) {
        CloseHandle(m_hGalSyncCompletedEvent);
    }
    // Either timer can be null: the BES configuration timer is made only in a BES process, and
    // neither exists if CreateTimers was not reached.
    for (HANDLE timer : {m_hStoreSyncTimer, m_hBESConfigSyncTimer}) {
        if (timer) {
            CancelWaitableTimer(timer);
            CloseHandle(timer);
        }
    }
    if (m_hSyncCompletedEvent) {
        CloseHandle(m_hSyncCompletedEvent);
    }
    // These are MAPI allocations, such as the entry id CreateOneOff returns, so they go back
    // through the MAPI free routine and not through delete.
    for (BYTE *buffer : {m_ownerEid, m_ownerSearchKey}) {
        if (buffer) {
            Mapi::Memory::FreeBuffer(buffer);
        }
    }
    // UninitStoreContext frees the name too but sets the pointer to null, and deleting a null
    // pointer does nothing.
    delete[] m_pszStoreDisplayName;
    InterlockedDecrement(&s_cLiveContexts);
}

ULONG STDMETHODCALLTYPE StoreContext::Release()
{
    // The count is read only to decide whether the call is worth a log block; the base class does
    // the counting on both paths.
    if (GetRefCount() == 1) {
        CLogBlock block(AreaGeneral, FnIUnknown, L"Korvex::Store::StoreContext::Release", IdText());
        return IStoreContext::Release();
    }
    return IStoreContext::Release();
}

LONG StoreContext::GetRefCount() { return InterlockedCompareExchange(&m_lRefCount, 0, 0); }

// Gives up one reference when the sync is over, so whoever hands the context over to be run must
// have added one for it. The result of the sync is dropped.
void StoreContext::Execute()
{
    SyncStoreSynchronous();
    Release();
}

// The counterpart of Execute for work that will not be run: the reference is given up without a
// sync. Exactly one of the two may be called for a reference, or the count goes wrong.
void StoreContext::Abandon() { Release(); }

// Logon-time initialisation: the GAL id map, the store id map, the context's own set-up, then the
// GAL sync event, the named timers and the store's initialised mark.
bool StoreContext::InitStoreContext(IMAPISupport *support, const wchar_t *profileName,
                                    const Mapi::ProfileParams &params)
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::StoreContext::InitStoreContext", IdText());
    if (!IsApp(Util::AppTypeCalHelper)) {
        // The flag is read from params because m_profileParams is not filled until
        // InitStoreContextImpl runs.
        if (params.bPrimaryStore) {
            InitGalIdMap();
        }
        RebuildIdMapIfNeeded(params.bPrimaryStore);
        // HasBeenInitialized has to be asked before SetInitializationFlag runs further down. On a
        // store's first logon it is false, so an empty new map is taken as normal; a new map in a
        // store already marked has lost its content and is rebuilt from the store's objects.
        if (params.bPrimaryStore && m_pGalIdMapper && m_pGalIdMapper->IsFirstRun() && HasBeenInitialized()) {
            m_pGalIdMapper->RebuildFromPstObjects(m_pInnerStore);
        }
    }
    bool result = InitStoreContextImpl(support, profileName, params);
    if (result) {
        // The order of the && matters: the initialised mark is written only once the set-up and
        // the timers have both succeeded. A first logon that fails before this leaves the store
        // unmarked, and the next logon again takes a new map as normal.
        result = CreateTimers() && SetInitializationFlag() == 1;
    }
    if (Mapi::IsBESKVX() && !Mapi::IsCalendarAutoAddInvitesCheckDisabled()) {
        BOOL autoAdd = TRUE;
        Sync::PrefsSyncManager *prefs = Sync::PrefsSyncManager::GetInstance();
        // The preference is written only when it was read successfully and is off. A failed read
        // changes nothing, and neither the read nor the write affects the result returned.
        if (SUCCEEDED(prefs->GetAutoAddInvites(this, autoAdd)) && !autoAdd) {
            Comment()(L"Setting korvexPrefCalendarAutoAddInvites to TRUE for %s", GetStoreOwnerEmail());
            prefs->SetAutoAddInvites(this, TRUE);
        }
    }
    if (IsPrimaryStore()) {
        g_StoreContextManager.InitializeConnStateThread();
    }
    Util::LogRefCount(L"After InitStoreContext STORE", m_pInnerStore);
    return result;
}

// Chooses the style of the GAL map and creates it. Once the initial sync has started, the style
// recorded on the store is followed; before that the new style, recorded as 2, is chosen for the
// store.
void StoreContext::InitGalIdMap()
{
    BOOL newStyle = FALSE;
    Mapi::NamedProps *names = NamesOf(m_pInnerStore);
    if (!names) {
        ErrorLine(L"Korvex::Store::StoreContext::InitStoreContext", __LINE__)(L"could not init name props...");
    } else if (InitialSyncStarted()) {
        SPropValue *value = nullptr;
        HRESULT hr = HrGetOneProp(m_pInnerStore, NAMED_PROP(Mapi::NamedProps::PR_KORVEX_GAL_ID_MAP_STATE, PT_I2, names),
                                  &value);
        ScopedBuffer<SPropValue> held(value);
        if (SUCCEEDED(hr) && value) {
            // Only a recorded 2 selects the new style. Any other value, or no value at all, keeps
            // the old one, so a store that began syncing without the mark does not change style
            // later.
            newStyle = value->Value.i == 2 ? TRUE : FALSE;
        } else {
            Comment()(L" Getting PR_KORVEX_GAL_ID_MAP_STATE returned %#010x", static_cast<unsigned>(hr));
        }
    } else {
        SPropValue value{};
        value.ulPropTag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_GAL_ID_MAP_STATE, PT_I2, names);
        value.Value.i = 2;
        HRESULT hr = m_pInnerStore->SetProps(1, &value, nullptr);
        // The new style is used only if the mark was both set and saved. Otherwise a later logon
        // would find no mark on a store that has started syncing and would open the same map in
        // the old style.
        if (SUCCEEDED(hr)) {
            hr = m_pInnerStore->SaveChanges(KEEP_OPEN_READWRITE);
        }
        if (FAILED(hr)) {
            ErrorLine(L"Korvex::Store::StoreContext::InitStoreContext", __LINE__)(L"SetProps failed hr(%#010x)",
                                                                                  static_cast<unsigned>(hr));
        }
        newStyle = SUCCEEDED(hr) ? TRUE : FALSE;
    }
    Comment()(L"Initialising gal mapper with bUseNewStyleGalIDMapper: %d", newStyle);
    // A failure is logged and logon goes on, so later code has to allow for m_pGalIdMapper being
    // null, as InitStoreContext does.
    if (!InitializeGALMapper(TRUE, newStyle)) {
        ErrorLine(L"Korvex::Store::StoreContext::InitStoreContext", __LINE__)(L"Failed to initialize GAL mapper");
    }
}

// A store map that is new for a store initialised before has lost its file: it is rebuilt from the
// stamps of the store's folders and items, under a progress window.
void StoreContext::RebuildIdMapIfNeeded(BOOL primary)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::InitStoreContext";
    if (m_pIdMapper->IsFirstRun() && HasBeenInitialized()) {
        WarningLine(function, __LINE__)(L"Rebuilding IDM");
        // The stored count serves only the progress window. If the name can't be resolved or the
        // value is missing, count stays 0 and the rebuild runs all the same.
        ULONG count = 0;
        MAPINAMEID name{&kIdMapCountSet, MNID_ID, {1}};
        MAPINAMEID *names[] = {&name};
        SPropTagArray *tags = nullptr;
        if (SUCCEEDED(m_pInnerStore->GetIDsFromNames(1, names, MAPI_CREATE, &tags)) && tags && tags->cValues == 1) {
            SPropValue *value = nullptr;
            // GetIDsFromNames returns tags without a property type, so the tag is rebuilt from its
            // id with PT_LONG before the value is read.
            if (SUCCEEDED(HrGetOneProp(m_pInnerStore, PROP_TAG(PT_LONG, PROP_ID(tags->aulPropTag[0])), &value)) &&
                value) {
                count = static_cast<ULONG>(value->Value.l);
            }
            Mapi::Memory::FreeBuffer(value);
        }
        Mapi::Memory::FreeBuffer(tags);

        Util::GenericProgressDlg progress;
        progress.Create();
        Sleep(500);
        const wchar_t *storeName = GetStoreDisplayName();
        // The buffer is zeroed and only 511 of its 512 characters are offered, because _snwprintf
        // writes no terminator when it has to cut the text; the last zero ends the string.
        wchar_t message[512] = {};
        _snwprintf(message, 511, Util::GetLocalizedString(L"IDMAP_REBUILDING_STORE"), storeName ? storeName : L"");
        progress.SetMessage(message);
        if (count) {
            progress.SetPos(0);
            progress.SetStep(100);
            progress.SetRange(0, static_cast<int>(count));
        } else {
            progress.SetMarqueeMode(true);
        }
        progress.Show();
        // With no count the bar runs as a marquee and the map is given no window to advance. With
        // a count of 2500, for example, the range is 0 to 2500 and ProcessFolder receives the
        // window.
        Util::GenericProgressDlg *shown = count ? &progress : nullptr;

        SPropValue *ipmId = nullptr;
        HRESULT hr = HrGetOneProp(m_pInnerStore, PR_IPM_SUBTREE_ENTRYID, &ipmId);
        ScopedBuffer<SPropValue> heldId(ipmId);
        if (FAILED(hr) || !ipmId) {
            ErrorLine(function, __LINE__)(L"Failed to get PR_IPM_SUBTREE_ENTRYID eid for store. Error 0x%x",
                                          static_cast<unsigned>(hr));
        } else {
            ULONG type = 0;
            IUnknown *opened = nullptr;
            // No interface is named, so the store returns the standard one for the object. The
            // test for MAPI_FOLDER below is what makes the later cast to IMAPIFolder valid.
            hr = m_pInnerStore->OpenEntry(ipmId->Value.bin.cb, reinterpret_cast<LPENTRYID>(ipmId->Value.bin.lpb),
                                          nullptr, MAPI_BEST_ACCESS, &type, &opened);
            ScopedInterface<IUnknown> ipm(opened);
            if (FAILED(hr) || !opened || type != MAPI_FOLDER) {
                ErrorLine(function, __LINE__)(L"Failed to open IPM Subtree for store. Error 0x%x",
                                              static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_INVALID_OBJECT));
            } else {
                // The rebuilding state is held over both passes, the IPM subtree and the tag
                // folder, and is cleared after them whether or not they succeeded.
                m_pIdMapper->SetRebuildingIDM(1);
                hr = m_pIdMapper->ProcessFolder(static_cast<IMAPIFolder *>(opened), 1, shown);
                if (FAILED(hr)) {
                    ErrorLine(function, __LINE__)(L"Failed to process IPM Subtree for store. Error 0x%x",
                                                  static_cast<unsigned>(hr));
                }
                if (primary) {
                    // The tag folder is processed in a pass of its own, for the primary store
                    // only. A missing folder is logged as MAPI_E_NOT_FOUND and does not undo what
                    // the first pass recorded.
                    ScopedInterface<IMAPIFolder> tags(Mapi::GetTagFolder(m_pInnerStore));
                    hr = tags.Get() ? m_pIdMapper->ProcessFolder(tags.Get(), 1, shown) : MAPI_E_NOT_FOUND;
                    if (FAILED(hr)) {
                        ErrorLine(function, __LINE__)(L"Failed to process TAG folder for store. Error 0x%x",
                                                      static_cast<unsigned>(hr));
                    }
                }
                if (count) {
                    progress.SetStep(static_cast<int>(count));
                }
                m_pIdMapper->SetRebuildingIDM(0);
            }
        }
    }
    // Runs on every path, whether the map was rebuilt, failed to rebuild or needed nothing.
    m_pIdMapper->LoadAndVerifyIfNec();
}

// Must follow InitStoreContextImpl, which creates the GAL synchroniser tested here and fills the
// profile parameters that supply the owner's GUID. A missing GAL event is accepted, but a timer
// that can't be made fails the whole initialisation.
bool StoreContext::CreateTimers()
{
    if (m_pGalSynchronizer) {
        Comment(AreaSync)(L"SYNC ENABLE - creating GAL sync event sync GAL sync is enabled");
        // The program that waits for the GAL sync makes the event; without it nothing is signalled.
        const wchar_t *name =
            IsApp(Util::AppTypeBlackBerryAgent) ? L"Korvex_OLGalSyncCompletedAgent" : L"Korvex_OLGalSyncCompleted";
        m_hGalSyncCompletedEvent = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
        if (!m_hGalSyncCompletedEvent) {
            Comment(AreaSync)(L"no event '%s' to signal after a GAL sync", name);
        }
    }
    // The owner's GUID is part of the timer names, so processes that have the same account's store
    // open in one session share a timer, while a delegate store uses the delegate's GUID and gets
    // its own.
    const std::wstring owner = GuidText(GetStoreOwnerGuid());
    struct Timer {
        HANDLE *handle;
        std::wstring name;
    };
    Timer timers[] = {{&m_hStoreSyncTimer, L"KORVEX_STORE_SYNC_" + owner},
                      {&m_hBESConfigSyncTimer, L"KORVEX_BESCONFIG_SYNC_" + owner}};
    // Outside BES only the first entry, the store sync timer, is made. ScheduleBESConfigSync and
    // IsBESConfigSyncScheduled allow for the other handle being null.
    const size_t wanted = Mapi::IsBESKVX() ? 2 : 1;
    for (size_t i = 0; i < wanted; ++i) {
        // A handle kept from an earlier initialisation is used again; creating another would lose
        // the first one without closing it.
        if (*timers[i].handle) {
            continue;
        }
        // Opening the timer another process of the account made is success.
        *timers[i].handle = CreateWaitableTimerW(nullptr, FALSE, timers[i].name.c_str());
        if (!*timers[i].handle) {
            ErrorLine(L"Korvex::Store::StoreContext::InitStoreContext", __LINE__)(
                L"Failed to create timer %s : 0x%x", timers[i].name.c_str(), static_cast<unsigned>(GetLastError()));
            return false;
        }
    }
    return true;
}

// The steps depend on each other: old synchronisers go first, then the parameters are stored, then
// new synchronisers are built from them, and the folders and the owner's entry id follow. A
// failure before the folder steps returns at once, while folder errors are only logged.
bool StoreContext::InitStoreContextImpl(IMAPISupport *support, const wchar_t *profileName,
                                        const Mapi::ProfileParams &params)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::InitStoreContextImpl";
    CLogBlock block(AreaGeneral, FnInternal, function, IdText());
    Comment()(L"ProfileName = %s", profileName ? profileName : L"");
    m_profileName = profileName ? profileName : L"";
    if (!support) {
        ErrorLine(function, __LINE__)(L"Invalid IMAPISupport pointer passed in");
        return false;
    }
    // CreateFolderSynchronizer and CreateGalSynchronizer do nothing while their member is set.
    // Without this release, and the one for the GAL below, a second initialisation would keep
    // synchronisers built from the old parameters.
    if (m_pSynchronizer) {
        Comment()(L"Synchronizer instance already present. Releasing it");
        m_pSynchronizer->RequestShutdown();
        m_pSynchronizer->Release();
        m_pSynchronizer = nullptr;
    }
    if (m_pGalSynchronizer) {
        Comment()(L"GAL Synchronizer instance already present. Releasing it");
        m_pGalSynchronizer->RequestShutdown();
        m_pGalSynchronizer->Release();
        m_pGalSynchronizer = nullptr;
    }
    Mapi::NamedProps *names = NamesOf(m_pInnerStore);
    if (!names) {
        ErrorLine(function, __LINE__)(L"could not init name props...");
        return false;
    }
    // Stored before the synchronisers are created, because InitSynchronizer and InitGalSync are
    // given this member, and before the owner's name and address are asked for.
    m_profileParams = params;
    const bool calHelper = IsApp(Util::AppTypeCalHelper);
    const BOOL primary = m_profileParams.bPrimaryStore;
    if (Util::IsSyncEnabledForThisProcess()) {
        CreateFolderSynchronizer();
        if (primary) {
            CreateSigSynchronizer();
            CreateGalSynchronizer(FALSE);
        }
    }
    Util::LogRefCount(L"Before MAPISpecialFolders INNER STORE", m_pInnerStore);
    m_specialFolders.InitSF(primary);
    Util::LogRefCount(L"After MAPISpecialFolders INNER STORE", m_pInnerStore);

    SPropValue mark{};
    mark.ulPropTag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_PRIMARY_STORE_IDX, PT_BOOLEAN, names);
    // The mark is also written as FALSE, for delegate stores and in the calendar helper, so an
    // earlier TRUE does not linger on the store.
    mark.Value.b = primary && !calHelper ? TRUE : FALSE;
    HRESULT hr = m_pInnerStore->SetProps(1, &mark, nullptr);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Failed to set primary store named property on the store. Error 0x%x",
                                      static_cast<unsigned>(hr));
        return false;
    }
    // The search host needs nothing further: it stops before any folder is created and before the
    // owner's entry id is built, and it counts as a success.
    if (IsApp(Util::AppTypeSearchProtocolHost)) {
        return true;
    }
    if (primary && !calHelper) {
        FixMeetingRegenerationAndFwdNotifs();
    }
    InitSpecialFolders();

    Comment()(L"GetStoreOwnerDisplayName() = %s", GetStoreOwnerDisplayName());
    Comment()(L"GetStoreOwnerEmail() = %s", GetStoreOwnerEmail());
    // A repeated initialisation would otherwise leak the entry id kept from the previous one.
    if (m_ownerEid) {
        Mapi::Memory::FreeBuffer(m_ownerEid);
        m_ownerEid = nullptr;
        m_cbOwnerEid = 0;
    }
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    // Builds an SMTP one-off entry id for the store's owner. On success the buffer is kept in
    // m_ownerEid and freed by the destructor or the next initialisation; its result also becomes
    // the result of this method.
    hr = support->CreateOneOff(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(GetStoreOwnerDisplayName())),
                               reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"SMTP")),
                               reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(GetStoreOwnerEmail())),
                               MAPI_UNICODE | MAPI_SEND_NO_RICH_INFO, &cb, &eid);
    if (hr == S_OK && eid) {
        m_cbOwnerEid = cb;
        m_ownerEid = reinterpret_cast<BYTE *>(eid);
    } else if (eid) {
        Mapi::Memory::FreeBuffer(eid);
    }

    if (m_profileParams.nSyncMsgTypes) {
        // The old mask is read before the new one is written. A stored mask of 0 means syncing was
        // off, so turning it on forces a fresh initial sync; a store without a mask reads as
        // 0xFFFFFFFF and only has the new one recorded.
        SetSyncMsgTypes(m_profileParams.nSyncMsgTypes, GetSyncMsgTypes() == 0);
        m_profileParams.nSyncMsgTypes = 0;
        // The request is cleared in the parameters and in the profile once applied, so the next
        // logon does not apply it again over a mask set in the meantime.
        g_StoreContextManager.SetSyncMsgTypesInProfile(GetStoreOwnerEmail(), 0);
    }
    return hr == S_OK;
}

// Three kinds of store are told apart: a delegate store in BES gets the full set of folders,
// another delegate store only what it lacks before its first sync, and the primary store the full
// set plus favourites. The calendar helper creates nothing for a primary store. Errors are logged
// and never returned.
void StoreContext::InitSpecialFolders()
{
    const wchar_t *function = L"Korvex::Store::StoreContextImpl::InitStoreContextImpl";
    HRESULT hr = S_OK;
    if (!m_profileParams.bPrimaryStore) {
        if (Mapi::IsBESKVX()) {
            Comment()(L"delegate store initting, creating special folders for a full subtree");
            if (FAILED(hr = m_specialFolders.CreateAllSpecialFolders())) {
                ErrorLine(function, __LINE__)(L"could not create full subtree for delegate user: %x",
                                              static_cast<unsigned>(hr));
            }
        } else if (!InitialSyncStarted()) {
            Comment()(L"delegate store initting, initializing delegate trash");
            m_specialFolders.InitDelegateTrash();
            Comment()(L"delegate store initting, validating IPM Subtree");
            ULONG count = 0;
            SPropValue *values = nullptr;
            LPMAPIERROR error = nullptr;
            // MAPI_FORCE_CREATE makes MAPI check the folders themselves and not just trust the
            // store's record of which are valid.
            HrValidateIPMSubtree(m_pInnerStore, MAPI_FORCE_CREATE, &count, &values, &error);
            Mapi::Memory::FreeBuffer(values);
            Mapi::Memory::FreeBuffer(error);
            // The special folders were looked up by InitSF before this step, so they are looked up
            // again to pick up what was just created.
            if (FAILED(hr = m_specialFolders.ReInitSF())) {
                ErrorLine(function, __LINE__)(L"special folders Reinitialize() failed: %x", static_cast<unsigned>(hr));
            }
        }
    } else if (!IsApp(Util::AppTypeCalHelper)) {
        if (!Mapi::IsSingleUserBESKVX()) {
            hr = m_specialFolders.CreateFavoritesSpecialFolder();
        }
        HRESULT all = m_specialFolders.CreateAllSpecialFolders();
        // Both creations are tried and the first error is the one reported: if favourites fail and
        // the rest succeed, the favourites error is still logged.
        hr = FAILED(hr) ? hr : all;
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"could not create full subtree for user: %x", static_cast<unsigned>(hr));
        }
    }
}

// The first use of the store outside the logon; runs once per context, never nested on a thread.
void StoreContext::PostMSProvLogonInit()
{
    if (IsApp(Util::AppTypeSearchProtocolHost)) {
        return;
    }
    {
        Util::AutoCriticalSection lock(m_csPostLogonInit);
        // The thread flag is static and so shared by all contexts. A call for another store made
        // from inside this one's steps returns here without marking that store done, and its own
        // initialisation runs on a later use.
        if (m_bPostLogonInitDone || m_bIn_PostMSProvLogonInit.GetValue()) {
            return;
        }
        m_bIn_PostMSProvLogonInit.SetValue(1);
        // Set before the steps run, so a failure or exception does not bring them back. A second
        // thread that arrives now returns at once and does not wait for them to finish.
        m_bPostLogonInitDone = true;
    }
    // A destructor clears the flag, so it is reset whether the steps return or throw; left set, it
    // would block the initialisation of every other context on this thread.
    struct ClearThreadFlag {
        ~ClearThreadFlag() { m_bIn_PostMSProvLogonInit.SetValue(0); }
    } clear;
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::StoreContext::PostMSProvLogonInit", IdText());
    try {
        PostLogonSteps();
    } catch (...) {
        // An exception stops here and does not reach the caller, whose use of the store only
        // happened to come first. Steps after the one that threw are left out.
        ErrorLine(L"Korvex::Store::StoreContext::PostMSProvLogonInit", __LINE__)(L"Got unexpected exception");
    }
}

void StoreContext::PostLogonSteps()
{
    const wchar_t *function = L"Korvex::Store::StoreContext::PostMSProvLogonInit";
    const bool calHelper = IsApp(Util::AppTypeCalHelper);
    const bool bes = Mapi::IsBESKVX() != FALSE;
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(m_profileName.c_str());
    if (!support) {
        Comment()(L"Failed to get support object. FixContab not called");
    } else if (!bes || (IsPrimaryStore() && !calHelper)) {
        // Outside BES each store that gets this far is handled; in BES only the primary store is,
        // and not in the calendar helper. A failure is logged and the remaining steps go on.
        HRESULT hr = FixContab(support, m_pInnerStore, IsPrimaryStore(), m_profileName.c_str());
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"Failed to adjust contab HT. Error 0x%x", static_cast<unsigned>(hr));
        }
    }
    if (IsPrimaryStore() && !calHelper) {
        Mapi::OutlookCategories categories(m_pInnerStore);
        if (FAILED(categories.Load())) {
            ErrorLine(function, __LINE__)(L"Failed to load Outlook categories");
        }
    }
    EnsureDummyRemindersFolder();
    if (!bes) {
        if (support) {
            InitializeOutlookIdentity(support, nullptr);
        }
        ValidateAccountInfo();
    }
    // The UID is kept on the user session, not on this context, so the first context to get here
    // sets it and later ones leave it alone.
    if (!Rpc::UserSession::GetAccountPrefsUID()) {
        unsigned char major = 0;
        unsigned char minor = 0;
        Util::GetOutlookVersion(major, minor);
        // Major version 14 is Outlook 2010. Older versions use the fixed UID, newer ones the UID
        // this context looks up.
        if (major < 14) {
            Comment()(L"WBSYNC: Setting prof sect UID for <OL2010");
            Rpc::UserSession::SetAccountPrefsUID(&kOldAccountPrefsUid);
        } else {
            Comment()(L"WBSYNC: Setting prof sect UID for >=OL2010");
            Rpc::UserSession::SetAccountPrefsUID(GetAccountPrefsUID());
        }
    }
    if (bes) {
        g_StoreContextManager.InitializeStartThreads();
        // Only the primary store asks for the sync of everything, so opening several delegate
        // stores does not repeat the request.
        if (IsPrimaryStore()) {
            g_StoreContextManager.SyncAll(0, 1);
        }
    }
}

// Every store but the primary one gets an empty folder for Outlook's reminders to point at.
void StoreContext::EnsureDummyRemindersFolder()
{
    const wchar_t *function = L"Korvex::Store::StoreContext::EnsureDummyRemindersFolder";
    if (IsPrimaryStore()) {
        return;
    }
    // The pointer to the reminders folder is a property of the root folder, which is why the root
    // is opened first and written to at the end.
    ScopedInterface<IMAPIFolder> root(Mapi::GetRootFolder(m_pInnerStore));
    if (!root.Get()) {
        ErrorLine(function, __LINE__)(L"Unable to open root folder");
        return;
    }
    SPropValue *pointer = nullptr;
    HRESULT hr = HrGetOneProp(root.Get(), PR_REMINDERS_ONLINE_ENTRYID_, &pointer);
    ScopedBuffer<SPropValue> heldPointer(pointer);
    SBinary named = BinaryOf(SUCCEEDED(hr) ? pointer : nullptr);
    // An empty or missing pointer leads straight to creation. A pointer that can be opened as a
    // folder ends the method, so the usual later logon changes nothing.
    if (!named.cb) {
        Comment()(L"Failed to retrieve PR_REMINDERS_ONLINE_ENTRYID. Error 0x%x",
                  static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
    } else {
        ULONG type = 0;
        IUnknown *opened = nullptr;
        hr = root.Get()->OpenEntry(named.cb, reinterpret_cast<LPENTRYID>(named.lpb), nullptr, MAPI_BEST_ACCESS, &type,
                                   &opened);
        ScopedInterface<IUnknown> held(opened);
        // An entry id that names a message is as good as none: the reminders need a folder.
        if (SUCCEEDED(hr) && opened && type == MAPI_FOLDER) {
            Comment()(L"Found KorvexRemindersDummy folder");
            return;
        }
        Comment()(L"Failed to open KorvexRemindersDummy folder. Error 0x%x",
                  static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_INVALID_OBJECT));
    }
    Comment()(L"Creating KorvexRemindersDummy folder");
    IMAPIFolder *created = nullptr;
    // OPEN_IF_EXISTS returns a folder of that name if one is already there. When only the pointer
    // was lost, the old folder is linked again and no duplicate appears.
    hr = root.Get()->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kRemindersDummy)),
                                  reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"")), nullptr,
                                  MAPI_UNICODE | OPEN_IF_EXISTS, &created);
    ScopedInterface<IMAPIFolder> folder(created);
    if (FAILED(hr) || !created) {
        ErrorLine(function, __LINE__)(L"Failed to create KorvexRemindersDummy folder. Error 0x%x",
                                      static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
        return;
    }
    SPropValue *id = nullptr;
    hr = HrGetOneProp(created, PR_ENTRYID, &id);
    ScopedBuffer<SPropValue> heldId(id);
    if (SUCCEEDED(hr) && id) {
        SPropValue value{};
        value.ulPropTag = PR_REMINDERS_ONLINE_ENTRYID_;
        // Only the pointer and length are copied, so the bytes still belong to heldId, which has
        // to stay in scope until HrSetOneProp returns.
        value.Value.bin = id->Value.bin;
        hr = HrSetOneProp(root.Get(), &value);
    }
    if (SUCCEEDED(hr)) {
        Comment()(L"Successfully configured KorvexRemindersDummy folder");
    } else {
        Comment()(L"Failed to set PR_REMINDERS_ONLINE_ENTRYID. Error 0x%x", static_cast<unsigned>(hr));
    }
}

// Can be called ahead of the destructor and more than once. Synchronisers are stopped before the
// inner store is released; afterwards m_pInnerStore is null, which SyncStoreSynchronous takes as a
// closed context.
bool StoreContext::UninitStoreContext()
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::StoreContext::UninitStoreContext", IdText());
    Comment()(L"'%s'", m_pszStoreDisplayName ? m_pszStoreDisplayName : L"");
    StopSynchronizing();
    Util::LogRefCount(L"Before delete inner store IMsgStore", m_pInnerStore);
    if (m_pInnerStore) {
        m_pInnerStore->Release();
        m_pInnerStore = nullptr;
    }
    delete[] m_pszStoreDisplayName;
    m_pszStoreDisplayName = nullptr;
    return true;
}

// Writes the mark that HasBeenInitialized reads at the next logon. Without it a lost id map would
// look like that of a new store and would not be rebuilt.
BOOL StoreContext::SetInitializationFlag()
{
    Mapi::NamedProps *names = NamesOf(m_pInnerStore);
    if (!names) {
        ErrorLine(L"Korvex::Store::StoreContext::SetInitializationFlag", __LINE__)(L"- could not init name props...");
        return FALSE;
    }
    SPropValue value{};
    value.ulPropTag = NAMED_PROP(Mapi::NamedProps::PR_STORE_HAS_BEEN_INITIALISED, PT_BOOLEAN, names);
    value.Value.b = TRUE;
    return m_pInnerStore->SetProps(1, &value, nullptr) == S_OK ? 1 : 0;
}

BOOL StoreContext::HasBeenInitialized()
{
    Mapi::NamedProps *names = NamesOf(m_pInnerStore);
    if (!names) {
        ErrorLine(L"Korvex::Store::StoreContext::HasBeenInitialized", __LINE__)(L"could not init name props...");
        return FALSE;
    }
    SPropValue *value = nullptr;
    HRESULT hr = HrGetOneProp(m_pInnerStore,
                              NAMED_PROP(Mapi::NamedProps::PR_STORE_HAS_BEEN_INITIALISED, PT_BOOLEAN, names), &value);
    ScopedBuffer<SPropValue> held(value);
    // A mark that is missing, unreadable or FALSE counts as not initialised, and the map rebuilds
    // are then left out.
    return SUCCEEDED(hr) && value && value->Value.b ? TRUE : FALSE;
}

// The store's sync message-type mask: 0 keeps the store from syncing. Forcing the initial sync
// drops the sync state, so that the next sync starts over the items the store already holds.
void StoreContext::SetSyncMsgTypes(ULONG types, BOOL forceInitialSync)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::SetSyncMsgTypes";
    CLogBlock block(AreaSync, FnInternal, function, IdText());
    Comment(AreaSync)(L"Setting SyncMsgTypes=0x%x, bForceInitialSync=%d", static_cast<unsigned>(types),
                      static_cast<int>(forceInitialSync));
    Mapi::NamedProps *names = NamesOf(m_pInnerStore);
    if (!names) {
        ErrorLine(function, __LINE__)(L"could not init name props...");
        return;
    }
    using Mapi::NamedProps;
    // Dropping the sync token and the status makes GetSyncStatus return 0 again, so
    // InitialSyncStarted and InitialSyncComplete are both false until the next sync records a
    // state.
    if (forceInitialSync) {
        SizedSPropTagArray(4, state) = {4,
                                        {NAMED_PROP(NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE, names),
                                         NAMED_PROP(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2, names),
                                         NAMED_PROP(NamedProps::PR_KORVEX_IS_RESPONSE, PT_BINARY, names),
                                         NAMED_PROP(NamedProps::PR_KORVEX_BES_CONFIG_INITIALIZED, PT_BOOLEAN, names)}};
        HRESULT hr = m_pInnerStore->DeleteProps(reinterpret_cast<LPSPropTagArray>(&state), nullptr);
        // A failed reset is logged and the mask is written all the same.
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"Failed to reset sync token : 0x%x", static_cast<unsigned>(hr));
        }
    }
    SPropValue values[2] = {};
    values[0].ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_SYNC_MSG_TYPES, PT_LONG, names);
    values[0].Value.l = static_cast<LONG>(types);
    values[1].ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_IS_EXISTING, PT_BOOLEAN, names);
    // Written on each call, so a TRUE left by an earlier forced sync is cleared when the mask is
    // changed without forcing one.
    values[1].Value.b = forceInitialSync ? TRUE : FALSE;
    HRESULT hr = m_pInnerStore->SetProps(2, values, nullptr);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Failed to set PR_KORVEX_SYNC_MSG_TYPES/PR_KORVEX_IS_EXISTING : 0x%x",
                                      static_cast<unsigned>(hr));
    }
}

// A store that never had a mask (or one of another type) is synchronised: all bits.
ULONG StoreContext::GetSyncMsgTypes()
{
    // Without the named properties the answer is again all bits, so a lookup failure never
    // switches syncing off; only a stored 0 does.
    Mapi::NamedProps *names = NamesOf(m_pInnerStore);
    if (!names) {
        ErrorLine(L"Korvex::Store::StoreContext::GetSyncMsgTypes", __LINE__)(L"could not init name props...");
        return 0xFFFFFFFF;
    }
    SPropValue *value = nullptr;
    HRESULT hr =
        HrGetOneProp(m_pInnerStore, NAMED_PROP(Mapi::NamedProps::PR_KORVEX_SYNC_MSG_TYPES, PT_LONG, names), &value);
    ScopedBuffer<SPropValue> held(value);
    return SUCCEEDED(hr) && value && PROP_TYPE(value->ulPropTag) == PT_LONG ? static_cast<ULONG>(value->Value.l)
                                                                             : 0xFFFFFFFF;
}

// The state of the store's sync as the synchroniser records it: above 0 once the initial sync
// started, 2 once it completed.
LONG StoreContext::GetSyncStatus()
{
    const wchar_t *function = L"Korvex::Store::StoreContext::GetSyncStatus";
    CLogBlock block(AreaSync, FnDetailed, function, IdText());
    Mapi::NamedProps *names = NamesOf(m_pInnerStore);
    if (!names) {
        ErrorLine(function, __LINE__)(L"could not init name props...");
        return 0;
    }
    SizedSPropTagArray(1, tags) = {1, {NAMED_PROP(Mapi::NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2, names)}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT hr = m_pInnerStore->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
    ScopedBuffer<SPropValue> held(values);
    if (FAILED(hr)) {
        Comment(AreaSync)(L"GetProps failed for PR_KORVEX_LAST_SYNC_STATUS. New profile?");
        return 0;
    }
    // GetProps can succeed with a warning and hand back a PT_ERROR value for a missing property,
    // so success alone is not enough and the type is tested as well.
    if (!values || count != 1 || PROP_TYPE(values[0].ulPropTag) != PT_I2) {
        Comment(AreaSync)(L"Failed to get PR_KORVEX_LAST_SYNC_STATUS. New profile?");
        return 0;
    }
    return values[0].Value.i;
}

BOOL StoreContext::InitialSyncStarted()
{
    CLogBlock block(AreaSync, FnDetailed, L"Korvex::Store::StoreContext::InitialSyncStarted", IdText());
    // Errors in GetSyncStatus come back as 0, so a status that can't be read counts as a sync that
    // has not started.
    return GetSyncStatus() > 0 ? TRUE : FALSE;
}

BOOL StoreContext::InitialSyncComplete()
{
    CLogBlock block(AreaSync, FnDetailed, L"Korvex::Store::StoreContext::InitialSyncComplete", IdText());
    return GetSyncStatus() == 2 ? TRUE : FALSE;
}

// TRUE also covers the cases where nothing is made: a map is already there, the store is not
// primary, or this is the calendar helper. The result therefore does not prove that m_pGalIdMapper
// is set.
BOOL StoreContext::InitializeGALMapper(BOOL primary, BOOL newStyle)
{
    if (m_pGalIdMapper || !primary || IsApp(Util::AppTypeCalHelper)) {
        return TRUE;
    }
    Util::LogRefCount(L"Before GALMapper STORE", m_pInnerStore);
    m_pGalIdMapper = new Mapi::IdMapper(nullptr, m_pInnerStore,
                                        newStyle ? Mapi::IdMapper::IMT_GAL_USING_REFS : Mapi::IdMapper::IMT_GAL_USING_KOR_IDS);
    Util::LogRefCount(L"After GALMapper STORE", m_pInnerStore);
    return m_pGalIdMapper ? TRUE : FALSE;
}

// Leaves the pointer null, so a second call is harmless and InitializeGALMapper can create a map
// again, perhaps of the other style.
void StoreContext::UnInitializeGALMapper()
{
    delete m_pGalIdMapper;
    m_pGalIdMapper = nullptr;
}

// The caller receives a reference of its own and must release it, usually by attaching it to a
// ScopedInterface. It keeps the object alive after StopSynchronizing has cleared the member; null
// means there is none.
Sync::Synchronizer *StoreContext::GetSynchronizer()
{
    Sync::Synchronizer *synchronizer = m_pSynchronizer;
    if (synchronizer) {
        synchronizer->AddRef();
    }
    return synchronizer;
}

Sync::GalSynchronizer *StoreContext::GetGalSynchronizer()
{
    Sync::GalSynchronizer *synchronizer = m_pGalSynchronizer;
    if (synchronizer) {
        synchronizer->AddRef();
    }
    return synchronizer;
}

// Replaces the context's synchroniser with one made elsewhere, or with none if null is passed. The
// new one is referenced before the old one is released, so lending the object already in place
// can't destroy it.
void StoreContext::LendSynchronizer(Sync::Synchronizer *synchronizer)
{
    if (synchronizer) {
        synchronizer->AddRef();
    }
    Sync::Synchronizer *previous = m_pSynchronizer;
    m_pSynchronizer = synchronizer;
    if (previous) {
        previous->Release();
    }
}

// Leaves m_pSynchronizer null, without an error, in a process that may not sync.
// SyncStoreSynchronous finds that out by asking for the synchroniser again, and fails with E_FAIL.
void StoreContext::CreateFolderSynchronizer()
{
    CLogBlock block(AreaSync, FnInternal, L"Korvex::Store::StoreContext::CreateFolderSynchronizer", IdText());
    if (!Util::IsSyncEnabledForThisProcess() || m_pSynchronizer) {
        return;
    }
    m_pSynchronizer = new Sync::Synchronizer(m_pInnerStore);
    // This is the reference the member owns; StopSynchronizing, LendSynchronizer or a repeated
    // initialisation releases it.
    m_pSynchronizer->AddRef();
    m_pSynchronizer->InitSynchronizer(m_profileParams);
    m_pSynchronizer->AddUser();
}

// Can be repeated, since each member is cleared as it is taken. The folder and GAL synchronisers
// are asked to shut down before the release because a running sync may hold its own reference, and
// releasing this one alone would not end it.
void StoreContext::StopSynchronizing()
{
    if (Sync::Synchronizer *synchronizer = m_pSynchronizer) {
        m_pSynchronizer = nullptr;
        synchronizer->RequestShutdown();
        synchronizer->Release();
    }
    Sync::CSignatureSync *signatures = nullptr;
    {
        Util::AutoCriticalSection lock(m_csAccountSync);
        // The pointer is taken out under the lock SyncSignatures uses to add its reference, so
        // that method gets either a counted object or none. The release itself happens outside the
        // lock, where destroying the object can't hold up other threads.
        std::swap(signatures, m_pSigSync);
    }
    if (signatures) {
        signatures->Release();
    }
    if (Sync::GalSynchronizer *gal = m_pGalSynchronizer) {
        m_pGalSynchronizer = nullptr;
        gal->RequestShutdown();
        gal->Release();
    }
}

// Closes the connections but leaves both synchronisers in place, unlike StopSynchronizing.
void StoreContext::CloseConnections()
{
    if (m_pSynchronizer) {
        m_pSynchronizer->CloseConnections();
    }
    if (m_pGalSynchronizer) {
        m_pGalSynchronizer->CloseConnections();
    }
}

namespace {

// Whole seconds since a clock() reading.
long SecondsSince(clock_t since) { return static_cast<long>((clock() - since) / CLOCKS_PER_SEC); }

// Arms a timer once, relative to now, without a period.
bool ArmOnce(HANDLE timer, unsigned long seconds)
{
    LARGE_INTEGER due;
    // A negative due time counts from now, and 30 seconds become -300000000. The cast comes before
    // the minus sign because negating the unsigned value would wrap round.
    due.QuadPart = -static_cast<LONGLONG>(seconds) * 10000000LL;  // 100-ns units, relative
    return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != FALSE;
}

// Looks without waiting. The timers are auto-reset, so a true result also uses up the signal: one
// poll sees each firing and the next returns false. A null handle counts as not fired.
bool Fired(HANDLE timer) { return timer && WaitForSingleObject(timer, 0) == WAIT_OBJECT_0; }

}  // namespace

// A local change syncs the store a short while later; a burst of changes pushes the sync back,
// but never past a minute after the change that armed the timer.
void StoreContext::ScheduleStoreSync()
{
    const wchar_t *function = L"Korvex::Store::StoreContext::ScheduleStoreSync";
    CLogBlock block(AreaSync, FnInternal, function, IdText());
    const unsigned long delay = Util::GetPreSyncDelaySecsForLocalChange();
    // No timer means initialisation did not reach CreateTimers; the change is then not scheduled
    // and nothing is logged as an error.
    if (!m_hStoreSyncTimer) {
        return;
    }
    // Read, decided and armed in one step: a change on another thread waits for this one.
    Util::AutoCriticalSection lock(m_csPendingTimer);
    // The getter takes the same critical section again on this thread, which works because the
    // lock can be entered repeatedly by its owner. The same holds for the setter below.
    const clock_t pending = GetTimeOfPendingSetWaitableTimer();
    if (pending == 0) {
        Comment(AreaSync)(L"No pending sync request");
    } else {
        const long elapsed = SecondsSince(pending);
        Comment(AreaSync)(L"Sync already pending (requested %d secs ago)", static_cast<int>(elapsed));
        // Arming again replaces the earlier due time. With a delay of 10, a change 49 seconds in
        // gives 59 and pushes the sync back, while one 50 seconds in gives 60 and leaves the timer
        // as it was armed. A negative elapsed time counts as 0.
        if (static_cast<unsigned long long>(elapsed < 0 ? 0 : elapsed) + delay >= 60) {
            Comment(AreaSync)(L"Calling SetWaitableTimer() would exceed max -> don't call");
            return;
        }
        Comment(AreaSync)(L"Calling SetWaitableTimer() will defer sync -> allow call");
    }
    if (!ArmOnce(m_hStoreSyncTimer, delay)) {
        ErrorLine(function, __LINE__)(L"SetWaitableTimer failed Error 0x%x\n", static_cast<unsigned>(GetLastError()));
    } else if (pending == 0) {
        // The time is recorded only for the change that first armed the timer. Recording it on
        // each change would restart the minute every time, and a steady run of changes could hold
        // the sync off without end.
        SetTimeOfPendingSetWaitableTimer();
    }
}

// The poll that pairs with ScheduleStoreSync. A true result uses up the timer's signal and clears
// the pending time, so the caller must act on it: asking again returns false until another change
// arms the timer.
bool StoreContext::IsStoreSyncScheduled()
{
    if (!Fired(m_hStoreSyncTimer)) {
        return false;
    }
    long elapsed = 0;
    {
        Util::AutoCriticalSection lock(m_csPendingTimer);
        const clock_t pending = GetTimeOfPendingSetWaitableTimer();
        // No pending time is recorded here when another process armed the shared timer, and the
        // elapsed time is then logged as 0.
        elapsed = pending ? SecondsSince(pending) : 0;
        ClearPendingSetWaitableTimer();
    }
    TraceVarArgs(true, false, AreaSync, General, nullptr, nullptr, 0, false)(
        L"'%s' was signaled to sync due to local change %d secs ago", GetStoreDisplayName(), static_cast<int>(elapsed));
    TraceVarArgs(false, true, AreaSync, General, nullptr, nullptr, 0, false)(
        L"'%s' was signaled to sync due to local change %d secs ago", GetStoreOwnerEmail(), static_cast<int>(elapsed));
    return true;
}

void StoreContext::SetTimeOfPendingSetWaitableTimer()
{
    Util::AutoCriticalSection lock(m_csPendingTimer);
    m_pendingTimerSince = clock();
}

// 0 means that no sync is pending; ClearPendingSetWaitableTimer writes it back once the timer has
// fired.
clock_t StoreContext::GetTimeOfPendingSetWaitableTimer()
{
    Util::AutoCriticalSection lock(m_csPendingTimer);
    return m_pendingTimerSince;
}

void StoreContext::ClearPendingSetWaitableTimer()
{
    Util::AutoCriticalSection lock(m_csPendingTimer);
    m_pendingTimerSince = 0;
}

// TriggerSync holds this same lock around its test and this call, so the lock must allow its owner
// to enter again.
void StoreContext::SetLastTriggeredSync(clock_t when)
{
    Util::AutoCriticalSection lock(m_csLastTriggeredSync);
    m_lastTriggeredSync = when;
}

clock_t StoreContext::GetLastTriggeredSync()
{
    Util::AutoCriticalSection lock(m_csLastTriggeredSync);
    return m_lastTriggeredSync;
}

// Asks the synchroniser's single-message thread for one item and gives it five seconds.
void StoreContext::PostSingleMessageSyncEvent(LONG itemId)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::PostSingleMessageSyncEvent";
    HANDLE request = m_downloadCoordinator.GetRequestEvent();
    HANDLE done = m_downloadCoordinator.GetDoneEvent();
    // The events belong to the coordinator and are missing until it is ready; without both of them
    // the request is dropped and not queued.
    if (!request || !done) {
        ErrorLine(function, __LINE__)(L"coordinator not ready");
        return;
    }
    m_downloadCoordinator.SetRequestedItemId(itemId);
    Comment(AreaSync)(L"Posting single message sync event for item %d", static_cast<int>(itemId));
    // The id is stored before the request is signalled, so the thread that wakes reads the right
    // item. The done event is reset before the request as well: reset afterwards, it could wipe
    // out a quick answer and leave the wait to run its full time.
    ResetEvent(done);
    SetEvent(request);
    // The outcome of the wait is not reported. After a return the item may or may not have
    // arrived, and the caller has to look for itself.
    Util::DispatchableWait(done, kSingleMessageWaitMs, INVALID_HANDLE_VALUE);
}

void StoreContext::ScheduleBESConfigSync()
{
    const wchar_t *function = L"Korvex::Store::StoreContext::ScheduleBESConfigSync";
    // Each call sets the timer to 30 seconds from now with no upper limit, so repeated calls keep
    // pushing the sync back. Outside BES the handle is null and the call does nothing.
    if (m_hBESConfigSyncTimer && !ArmOnce(m_hBESConfigSyncTimer, 30)) {
        ErrorLine(function, __LINE__)(L"SetWaitableTimer failed Erorr 0x%x\n", static_cast<unsigned>(GetLastError()));
    }
}

// Like IsStoreSyncScheduled, a true result uses up the signal and is given once for each firing.
bool StoreContext::IsBESConfigSyncScheduled()
{
    if (!Fired(m_hBESConfigSyncTimer)) {
        return false;
    }
    Comment(AreaSync)(L"Account '%s' was signaled to sync BES config", GetStoreDisplayName());
    return true;
}

// Every second exception in a row for one item is answered with "skip".
bool StoreContext::SkipSyncExceptionForId(LONG itemId)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::SkipSyncExceptionForId";
    // Only the last item is remembered. An exception for another item restarts the count at 1, so
    // two items that fail in turn are never skipped.
    if (itemId != m_lastExceptionItemId) {
        m_lastExceptionItemId = itemId;
        m_nItemExceptions = 1;
        return false;
    }
    // For one item failing again and again the count goes 1, 2 and back to 0, then 1, 2: the
    // answers are false, true, false, true. Resetting it gives the item another attempt after each
    // skip.
    if (++m_nItemExceptions >= 2) {
        ErrorLine(function, __LINE__)(L"Multiple exceptions. Skipping sync for item %d", static_cast<int>(itemId));
        m_nItemExceptions = 0;
        return true;
    }
    return false;
}

// Starts a sync without waiting for it. TRUE means one was queued or a running one was asked to
// take in the changes; FALSE means the trigger was dropped.
BOOL StoreContext::TriggerSync(BOOL evenOffline)
{
    CLogBlock block(AreaSync, FnInternal, L"Korvex::Store::StoreContext::TriggerSync", IdText());
    clock_t now = clock();
    {
        // Tested and set in one step: of triggers racing inside the window one queues a sync.
        Util::AutoCriticalSection lock(m_csLastTriggeredSync);
        const clock_t last = GetLastTriggeredSync();
        // A last time of 0 means that no trigger has been recorded, so the first one is not held
        // back by the window.
        if (last != 0 && (now - last) * 1000 / CLOCKS_PER_SEC < 500) {
            return FALSE;
        }
        if (IsSyncInProgress()) {
            Comment(AreaSync)(L"Sync already in progress for this store context");
            if (!m_pSynchronizer) {
                return FALSE;
            }
            Comment(AreaSync)(L"Invoking DSDI sync");
            // A sync that is already running is asked for a delta pass and nothing is queued. The
            // time of the last trigger is left alone on this path, so these requests don't open a
            // new window.
            m_pSynchronizer->InitiateDeltaSyncDuringInitialSync();
            return TRUE;
        }
        // 0 is reserved for no trigger yet, so a clock reading of 0 is stored as 1.
        SetLastTriggeredSync(now ? now : 1);
    }
    // Queued after the lock is released, so the manager's work never runs while
    // m_csLastTriggeredSync is held.
    g_StoreContextManager.QueueSync(m_pInnerStore, evenOffline);
    return TRUE;
}

// One sync of the store on the calling thread; two syncs of one store never overlap.
HRESULT StoreContext::SyncStoreSynchronous()
{
    const wchar_t *function = L"Korvex::Store::StoreContext::SyncStoreSynchronous";
    // Whichever thread runs it, the sync's lines carry the sync thread's name.
    g_logger.SetThreadName(L"SYNCMAIN", 1, 0, 0, L"");
    CLogBlock block(AreaSync, FnInternal, function, IdText());
    // Held until the method returns. A second thread waits here and then makes its own checks, so
    // it notices if the store was closed or its mask emptied while it waited.
    Util::AutoCriticalSection lock(m_csSync);
    // A context already taken down has no store to sync.
    if (m_bStoreClosed || !m_pInnerStore) {
        Comment(AreaSync)(L"Not initiating sync as the context is closed");
        // S_FALSE is a success code: callers that test with FAILED see a sync that was left out as
        // no error. The empty mask and the missing session are reported the same way.
        return S_FALSE;
    }
    if (GetSyncMsgTypes() == 0) {
        Comment(AreaSync)(L"Not initiating sync because the SyncMsgTypes mask is empty");
        return S_FALSE;
    }
    Rpc::UserSession *session = Rpc::UserSession::GetInstance();
    if (!session) {
        return S_FALSE;
    }
    OfflineConnectAllowed allowed(session);
    // The account check is made here if it has not been done yet, before any synchroniser is used.
    if (!m_bAccountInfoValidated) {
        ValidateAccountInfo();
    }
    // Holding a reference of its own keeps the synchroniser alive through TrySync even if
    // StopSynchronizing clears the member on another thread.
    ScopedInterface<Sync::Synchronizer> synchronizer(GetSynchronizer());
    if (!synchronizer.Get()) {
        // A context whose synchronisers were stopped, or never made, gets them on demand. Both
        // create calls do nothing if theirs exists, and the GAL synchroniser is not made here.
        CreateFolderSynchronizer();
        CreateSigSynchronizer();
        synchronizer.Attach(GetSynchronizer());
    }
    if (!synchronizer.Get()) {
        ErrorLine(function, __LINE__)(L"Synchronizer unavailable in store context. Cannot sync at this time");
        return E_FAIL;
    }
    // The reference can outlive a RequestShutdown made elsewhere, so a synchroniser that is
    // already being stopped is recognised before a sync is begun on it.
    if (synchronizer.Get()->IsAbortRequested()) {
        Comment(AreaSync)(L"Not initiating sync because because shutdown has been requested");
        return Rpc::E_SYNC_ABORTED;
    }
    HRESULT hr = S_OK;
    {
        // The inner block ends the in-progress state as soon as TrySync returns, also by an
        // exception, so the chats check and the completion event come after the sync is over.
        SyncInProgress syncing(this);
        hr = synchronizer.Get()->TrySync();
    }
    if (!m_bChatsChecked && m_pIdMapper) {
        CheckChatsFolder(session->GetFeatureIMEnabled());
    }
    // Signalled after failed syncs too: it says that the sync ended, not that it worked. The early
    // returns above do not signal.
    if (m_bNotifyOnSyncDone && m_hSyncCompletedEvent) {
        SetEvent(m_hSyncCompletedEvent);
    }
    return hr;
}

// The chats folder (server id 14) is shown only while the account has chat.
void StoreContext::CheckChatsFolder(BOOL chatEnabled)
{
    Comment(AreaSync)(L"Checking CHATS...");
    ULONG type = 0;
    IUnknown *opened = nullptr;
    // The folder is found through the id map, so it can be missing until a sync has brought it in.
    // Both early returns leave m_bChatsChecked unset, and the next sync looks again.
    if (!m_pIdMapper->Get(kChatsFolderId, &type, &opened) || !opened) {
        Comment(AreaSync)(L"...CHATS not found");
        return;
    }
    ScopedInterface<IUnknown> held(opened);
    IMAPIProp *folder = nullptr;
    if (FAILED(opened->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(&folder))) || !folder) {
        Comment(AreaSync)(L"...CHATS not found");
        return;
    }
    ScopedInterface<IMAPIProp> heldFolder(folder);
    Comment(AreaSync)(chatEnabled ? L"Setting hidden attribute on Chats folder to FALSE"
                                  : L"Setting hidden attribute on Chats folder to TRUE");
    SPropValue hidden{};
    hidden.ulPropTag = PR_ATTR_HIDDEN_;
    // The property says hidden, so it is the opposite of chatEnabled.
    hidden.Value.b = chatEnabled ? FALSE : TRUE;
    HRESULT hr = HrSetOneProp(folder, &hidden);
    if (SUCCEEDED(hr)) {
        hr = folder->SaveChanges(KEEP_OPEN_READWRITE);
    }
    Comment(AreaSync)(L"Save Changes on Chats folder returned 0x%x", static_cast<unsigned>(hr));
    // The attribute is set once per context: a change in the account's chat feature shows up only
    // after the store is opened by a new context.
    m_bChatsChecked = true;
}

BOOL StoreContext::GetServerName(Mapi::MapiWString &name)
{
    name = m_profileParams.wsServerName;
    return TRUE;
}

Mapi::MapiWString StoreContext::GetServerName1() { return m_profileParams.wsServerName; }

// For a store that is not primary this is the delegate user's GUID. CreateTimers puts it into the
// timer names, so changing the choice would change which processes share a timer.
GUID StoreContext::GetStoreOwnerGuid()
{
    return m_profileParams.bPrimaryStore ? m_profileParams.guidUserId : m_profileParams.guidDelegateUserId;
}

BOOL StoreContext::GetStoreOwnerGuid(GUID &guid)
{
    guid = GetStoreOwnerGuid();
    return TRUE;
}

// The pointer leads into m_profileParams and must not be freed or kept: it is no longer valid once
// InitStoreContextImpl assigns new parameters. The same applies to GetStoreOwnerEmail.
const wchar_t *StoreContext::GetStoreOwnerDisplayName()
{
    return m_profileParams.bPrimaryStore ? m_profileParams.wsDisplayName.c_str()
                                         : m_profileParams.wsDelegateDisplayName.c_str();
}

const wchar_t *StoreContext::GetStoreOwnerEmail()
{
    // In a BES calendar helper the owner's address comes from a field of its own, and whether the
    // store is primary plays no part.
    if (Mapi::IsBESKVX() && IsApp(Util::AppTypeCalHelper)) {
        return m_profileParams.wsCalHelperOwnerEmailAddress.c_str();
    }
    return m_profileParams.bPrimaryStore ? m_profileParams.wsFullEmailAddress.c_str()
                                         : m_profileParams.wsDelegateFullEmailAddress.c_str();
}

// Fetched on first use and then kept. The context owns the string, and UninitStoreContext frees
// it, so callers must not hold on to it. Null means the store is gone or has no readable name, and
// a failed read is tried again at the next call.
const wchar_t *StoreContext::GetStoreDisplayName()
{
    if (m_pszStoreDisplayName || !m_pInnerStore) {
        return m_pszStoreDisplayName;
    }
    SPropValue *value = nullptr;
    HRESULT hr = HrGetOneProp(m_pInnerStore, PR_DISPLAY_NAME_W, &value);
    ScopedBuffer<SPropValue> held(value);
    if (SUCCEEDED(hr) && value && value->Value.lpszW) {
        size_t length = std::wcslen(value->Value.lpszW);
        if (length > kMaxDisplayName) {
            length = kMaxDisplayName;
        }
        // Room for the terminator is added: a name of 120 characters is cut to 99 and takes 100.
        m_pszStoreDisplayName = new wchar_t[length + 1];
        std::wmemcpy(m_pszStoreDisplayName, value->Value.lpszW, length);
        m_pszStoreDisplayName[length] = L'\0';
    }
    return m_pszStoreDisplayName;
}

// Binds the server's fixed folder ids to the store's special folders and records them in the map.
BOOL StoreContext::FixSpecialFolderIDMappings()
{
    // The table fixes which server id belongs to which folder. An entry of -2 only logs its text,
    // which keeps the ids 1 to 15 complete without binding 3, 9, 12 and 14.
    struct Binding {
        long serverId;
        int folder;  // a special folder id; -1 the tag folder, -2 none
        const wchar_t *text;
    };
    static const Binding kBindings[] = {
        {1, MapiSpecialFolders::IpmSubtree, L"trying to get the user root"},
        {2, MapiSpecialFolders::Inbox, L"trying to get the inbox folder"},
        {3, -2, L"unsupported special folder"},
        {4, MapiSpecialFolders::JunkEmail, L"trying to get the junk folder"},
        {5, MapiSpecialFolders::SentItems, L"trying to get the sent folder"},
        {6, MapiSpecialFolders::Drafts, L"trying to get the drafts folder"},
        {7, MapiSpecialFolders::Contacts, L"trying to get the contacts folder"},
        {8, -1, L"trying to get the tags folder"},
        {9, -2, L"ignoring the conversations folder"},
        {10, MapiSpecialFolders::Calendar, L"trying to get the calendar folder"},
        {11, MapiSpecialFolders::RootFolder, L"trying to get the mailbox root"},
        {12, -2, L"unsupported special folder"},
        {13, MapiSpecialFolders::SuggestedContacts, L"trying to get the emailed contacts folder"},
        {14, -2, L"unsupported special folder"},
        {15, MapiSpecialFolders::Tasks, L"trying to get the tasks folder"},
    };
    for (const Binding &binding : kBindings) {
        Comment()(binding.text);
        IMAPIFolder *found = nullptr;
        if (binding.folder == -1) {
            found = Mapi::GetTagFolder(m_pInnerStore);
        } else if (binding.folder >= 0) {
            found = m_specialFolders.GetSpecialFolder(static_cast<ULONG>(binding.folder), nullptr, nullptr);
        }
        ScopedInterface<IMAPIFolder> folder(found);
        // A folder the store does not have is passed over and its old map entry stays; the
        // remaining bindings are still made, and the method returns TRUE in any case.
        if (!found) {
            Comment()(L"no folder object to process");
            continue;
        }
        // The id is stamped on the folder as well as put into the map. RebuildIdMapIfNeeded
        // depends on such stamps when the map's file is lost.
        Mapi::AddKorvexFolderId(found, binding.serverId);
        if (m_pIdMapper) {
            // An entry already held under this id is removed first, so the id ends up leading to
            // the folder found now.
            m_pIdMapper->Remove(binding.serverId);
            m_pIdMapper->Put(binding.serverId, found, 1);
        }
    }
    return TRUE;
}

// Writes a new category list into the store's category-list message: as a property, or through a
// stream when the list is too large for one; the message is saved only after a complete write.
void StoreContext::UpdateMasterCatListMsg(const BYTE *data, ULONG size)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::UpdateMasterCatListMsg";
    if (!m_pInnerStore) {
        ErrorLine(function, __LINE__)(L"Failed to find MCL msg");
        return;
    }
    Mapi::OutlookCategories categories(m_pInnerStore);
    IMessage *message = nullptr;
    if (FAILED(categories.GetMCLMsg(&message)) || !message) {
        ErrorLine(function, __LINE__)(L"Failed to find MCL msg");
        return;
    }
    SPropValue value{};
    value.ulPropTag = Mapi::PR_ROAMING_XMLSTREAM;
    value.Value.bin = {size, const_cast<BYTE *>(data)};
    HRESULT hr = HrSetOneProp(message, &value);
    // Any failure to set the property leads to the stream, not only a list that is too large; the
    // error that counts is then the stream's.
    if (FAILED(hr)) {
        IStream *opened = nullptr;
        hr = message->OpenProperty(Mapi::PR_ROAMING_XMLSTREAM, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY,
                                   reinterpret_cast<IUnknown **>(&opened));
        ScopedInterface<IStream> stream(opened);
        if (SUCCEEDED(hr) && opened) {
            STATSTG stat{};
            opened->Stat(&stat, STATFLAG_NONAME);
            ULONG total = 0;
            // Write may take less than it is offered, so the loop goes on from what was written:
            // for 10000 bytes with 4096 accepted, the next call offers the remaining 5904 starting
            // at byte 4096.
            while (SUCCEEDED(hr) && total < size) {
                ULONG written = 0;
                hr = opened->Write(data + total, size - total, &written);
                total += written;
                if (FAILED(hr) || written == 0) {
                    ErrorLine(function, __LINE__)(L"Failed to write to stream %08X, cb:%d cbWriten:%d",
                                                  static_cast<unsigned>(hr), static_cast<int>(size),
                                                  static_cast<int>(total));
                    // A write that succeeds but takes nothing would keep the loop running for
                    // ever; turning it into an error ends the loop and prevents the commit.
                    hr = FAILED(hr) ? hr : STG_E_MEDIUMFULL;
                }
            }
            if (SUCCEEDED(hr)) {
                hr = opened->Commit(STGC_DEFAULT);
            }
        } else if (SUCCEEDED(hr)) {
            hr = E_FAIL;
        }
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"Failed to SetProps. hr:%08X", static_cast<unsigned>(hr));
            return;
        }
    }
    // Reached only when the property was set directly or the stream was written and committed, so
    // a broken list is never saved. FORCE_SAVE lets this version replace changes saved by someone
    // else since the message was opened.
    hr = message->SaveChanges(FORCE_SAVE);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Failed to SaveChanges. hr:%08X", static_cast<unsigned>(hr));
    }
}

void StoreContext::SetLastKDBError(IMAPISupport *support, HRESULT error)
{
    // The copy in the parameters changes only after the profile has been written, so the two agree
    // when the write fails.
    if (SUCCEEDED(Mapi::SetLastKDBErrorInProfile(support, error))) {
        m_profileParams.hrLastKDBError = error;
    }
}

// Without a support object the error goes to the store provider's section through profile
// administration; the first failing step ends it.
void StoreContext::SetLastKDBError(HRESULT error)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::SetLastKDBError";
    // Returns nothing, which lets each step below log its error and leave in a single return
    // statement. The text names the step that failed.
    auto failed = [&](const wchar_t *text, HRESULT hr) {
        ErrorLine(function, __LINE__)(text, static_cast<unsigned>(hr));
    };
    IProfAdmin *profilesRaw = nullptr;
    HRESULT hr = MAPIAdminProfiles(0, &profilesRaw);
    ScopedInterface<IProfAdmin> profiles(profilesRaw);
    if (FAILED(hr) || !profilesRaw) {
        return failed(L"MAPIAdminProfiles failed : 0x%x", FAILED(hr) ? hr : E_FAIL);
    }
    IMsgServiceAdmin *servicesRaw = nullptr;
    hr = profilesRaw->AdminServices(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(m_profileName.c_str())), nullptr, 0,
                                    MAPI_UNICODE, &servicesRaw);
    ScopedInterface<IMsgServiceAdmin> services(servicesRaw);
    if (FAILED(hr) || !servicesRaw) {
        return failed(L"AdminServices failed : 0x%x", FAILED(hr) ? hr : E_FAIL);
    }
    IProviderAdmin *providersRaw = nullptr;
    // The search is limited to the providers of this account's own service, so another account's
    // store in the same profile can't be picked.
    hr = servicesRaw->AdminProviders(&m_profileParams.uidService, 0, &providersRaw);
    ScopedInterface<IProviderAdmin> providers(providersRaw);
    if (FAILED(hr) || !providersRaw) {
        return failed(L"AdminProviders failed : 0x%x", FAILED(hr) ? hr : E_FAIL);
    }
    IMAPITable *tableRaw = nullptr;
    hr = providersRaw->GetProviderTable(0, &tableRaw);
    ScopedInterface<IMAPITable> table(tableRaw);
    if (FAILED(hr) || !tableRaw) {
        return failed(L"GetProviderTable failed : 0x%x", FAILED(hr) ? hr : E_FAIL);
    }
    // With this single column, the first value of a row is the provider's UID, and the row check
    // below relies on that.
    SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_UID}};
    if (FAILED(hr = tableRaw->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0))) {
        return failed(L"SetColumns failed : 0x%x", hr);
    }
    SPropValue storeType{};
    storeType.ulPropTag = PR_RESOURCE_TYPE;
    storeType.Value.l = MAPI_STORE_PROVIDER;
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_RESOURCE_TYPE;
    restriction.res.resProperty.lpProp = &storeType;
    // The service can hold other kinds of provider, such as an address book; the restriction
    // leaves only message stores, and the first of them is taken.
    if (FAILED(hr = tableRaw->Restrict(&restriction, 0))) {
        return failed(L"Restrict failed : 0x%x", hr);
    }
    SRowSet *rows = nullptr;
    if (FAILED(hr = tableRaw->QueryRows(1, 0, &rows))) {
        return failed(L"QueryRows failed : 0x%x", hr);
    }
    // Frees the row set on every return below. The UID passed to OpenProfileSection points into
    // those rows, so they must not be freed earlier.
    struct FreeRows {
        SRowSet *rows;
        ~FreeRows() { FreeProws(rows); }
    } freeRows{rows};
    // The tag is compared because a row can carry an error value in the column, and the size
    // because the bytes are about to be used as a MAPIUID of 16 bytes.
    if (!rows || rows->cRows == 0 || rows->aRow[0].cValues < 1 ||
        rows->aRow[0].lpProps[0].ulPropTag != PR_PROVIDER_UID ||
        rows->aRow[0].lpProps[0].Value.bin.cb != sizeof(MAPIUID)) {
        ErrorLine(function, __LINE__)(L"QueryRows return 0 rows");
        return;
    }
    IProfSect *sectionRaw = nullptr;
    hr = providersRaw->OpenProfileSection(reinterpret_cast<LPMAPIUID>(rows->aRow[0].lpProps[0].Value.bin.lpb), nullptr,
                                          MAPI_MODIFY | MAPI_FORCE_ACCESS, &sectionRaw);
    ScopedInterface<IProfSect> section(sectionRaw);
    if (FAILED(hr) || !sectionRaw) {
        return failed(L"OpenProfileSection failed : 0x%x", FAILED(hr) ? hr : E_FAIL);
    }
    SPropValue value{};
    value.ulPropTag = PR_KORVEX_LAST_KDB_ERROR;
    value.Value.l = error;
    hr = HrSetOneProp(sectionRaw, &value);
    if (FAILED(hr)) {
        return failed(L"Failed set last KDB error : 0x%x", hr);
    }
    // Updated last, so none of the failed steps above leaves the context holding an error code
    // that the profile lacks.
    m_profileParams.hrLastKDBError = error;
    Comment()(L"Set last KDB Error=0x%x", static_cast<unsigned>(error));
}

}  // namespace Korvex::Store
