// The provider's Logon and SpoolerLogon: the profile's account, the server session, the inner
// logon (or the parent store of an embedded store), the store's context and the wrapped pair.
#include "Provider/KorvexMSProvider.h"

#include <mapicode.h>
#include <mapiutil.h>
#include <mapix.h>

#include <cstring>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "Com/COpenWrappers.h"
#include "Context/MapiStoreFolders.h"
#include "Context/OutlookOfflineState.h"
#include "Context/StoreContextManager.h"
#include "Diagnostics/CallStack.h"
#include "Diagnostics/ErrorText.h"
#include "Diagnostics/MapiDump.h"
#include "EmbeddedWrappers/IMSLogonEmbeddedWrapperImpl.h"
#include "EmbeddedWrappers/IMsgStoreEmbeddedWrapperImpl.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLoggingTempThreadName.h"
#include "Logging/KorvexLogging.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/DDLWrapper.h"
#include "Mapi/Folder.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/KorvexMAPISupport.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "Provider/AddrBookHooks.h"
#include "Provider/ComponentUpdate.h"
#include "Provider/KorvexMSLogon.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/ObjectManager.h"
#include "Provider/ProviderEntry.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/CheckSetMigrateKDB.h"
#include "Sync/FailureReports.h"
#include "Sync/Synchronizer.h"
#include "Threading/AutoCriticalSection.h"
#include "Ui/Progress/GenericProgressDlg.h"
#include "Ui/Progress/ProgressMonitorDlg.h"
#include "Ui/UiSeam.h"

namespace Korvex::Store {

namespace {

using namespace Util::LogBits;
using Util::AutoCriticalSection;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Sp\\Provider\\StoreLogon.cpp";
const wchar_t kLogonName[] = L"Korvex::Store::KorvexMSProvider::Logon";
const wchar_t kSpoolerName[] = L"Korvex::Store::KorvexMSProvider::SpoolerLogon";

// The personal-folders provider's own identifier, that of an older client's primary store.
constexpr GUID kPstProvider = {0x4154494E, 0xBFF9, 0x01B8, {0x00, 0xAA, 0x00, 0x37, 0xD9, 0x6E, 0x00, 0x00}};
constexpr GUID kPrimaryProvider = {0xD00FDE68, 0x3E80, 0x4F8C, {0x89, 0x9D, 0xD9, 0xDD, 0x16, 0xBA, 0x7D, 0x1D}};
constexpr GUID kDelegateProvider = {0xFA9628A0, 0xF223, 0x4D5D, {0xB3, 0x14, 0xE0, 0x1B, 0xC8, 0x10, 0x05, 0x72}};
// The logon flags of the local store file's format.
constexpr ULONG kLogonUnicode = 0x00000800;
constexpr ULONG kLogonAnsi = 0x00001000;
constexpr ULONG kOfflineFolderInfoTag = PROP_TAG(PT_BINARY, 0x7C07);
constexpr ULONG kOfflineFolderInfoSize = 80;
constexpr DWORD kParentLogonWaitMs = 120000;
constexpr ULONG kForceAccess = MAPI_MODIFY | 0x00080000;  // MAPI_FORCE_ACCESS

TraceVarArgs Note(DWORD area, DWORD level) { return TraceVarArgs(true, false, area, level, nullptr, nullptr, 0, false); }
TraceVarArgs Remark() { return Note(AreaMAPI, General); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}
TraceVarArgs WarningLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Warning, kSource, function, line, false);
}

// Logons outside the BES edition, and logons that passed the profile checks.
volatile LONG g_lLogonCalls = 0;
volatile LONG g_lCheckedLogons = 0;
// Once-per-process work of the logon.
volatile LONG g_lAddinCheckDone = 0;
volatile LONG g_lOutlookTerminated = 0;
volatile LONG g_lKdbRepairDone = 0;

Util::CriticalSection &ProviderTableLock()
{
    static Util::CriticalSection lock;
    return lock;
}
bool g_bProviderTableDumped = false;

// Serialises the user-session set-up of all logons.
Util::CriticalSection &SessionLock()
{
    static Util::CriticalSection lock(L"s_csMSProvLogon", 10000);
    return lock;
}

// The thread is inside the provider's logon for the life of the object.
struct InsideLogon {
    InsideLogon() { SetInsideProviderLogon(true); }
    ~InsideLogon() { SetInsideProviderLogon(false); }
    InsideLogon(const InsideLogon &) = delete;
    InsideLogon &operator=(const InsideLogon &) = delete;
};

std::wstring WideProfileName(LPTSTR profileName, ULONG flags)
{
    if (!profileName) {
        return std::wstring();
    }
    if (flags & MAPI_UNICODE) {
        return std::wstring(reinterpret_cast<const wchar_t *>(profileName));
    }
    const char *narrow = reinterpret_cast<const char *>(profileName);
    const int chars = MultiByteToWideChar(CP_THREAD_ACP, 0, narrow, -1, nullptr, 0);
    if (chars <= 1) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_THREAD_ACP, 0, narrow, -1, wide.data(), chars);
    wide.resize(static_cast<size_t>(chars - 1));
    return wide;
}

std::wstring HexText(ULONG cb, const void *bytes)
{
    if (!bytes || cb == 0) {
        return std::wstring();
    }
    wchar_t *text = nullptr;
    Util::HexEncode(static_cast<const BYTE *>(bytes), cb, text);
    std::wstring result = text ? text : L"";
    delete[] text;
    return result;
}

std::wstring IidText(LPCIID iid)
{
    if (!iid) {
        return L"NULL";
    }
    wchar_t text[64] = {};
    StringFromGUID2(*iid, text, static_cast<int>(std::size(text)));
    return text;
}

bool AcceptedInterface(LPCIID iid)
{
    return !iid || *iid == IID_IMsgStore || *iid == IID_IUnknown || *iid == IID_IMAPIProp;
}

const GUID &ProviderIdOf(const Mapi::ProfileParams &params)
{
    if (params.bEmbeddedStore) {
        return kEmbeddedStoreProvider;
    }
    if (!params.bPrimaryStore) {
        return kDelegateProvider;
    }
    unsigned char major = 0;
    unsigned char minor = 0;
    Util::GetOutlookVersion(major, minor);
    return major < 15 ? kPstProvider : kPrimaryProvider;
}

void SetMdbProvider(IMAPISupport *support, const Mapi::ProfileParams &params)
{
    ScopedInterface<IProfSect> section;
    if (FAILED(support->OpenProfileSection(nullptr, MAPI_MODIFY, section.Out())) || !section) {
        return;
    }
    SPropValue value{};
    value.ulPropTag = PR_MDB_PROVIDER;
    value.Value.bin.cb = sizeof(GUID);
    value.Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<GUID *>(&ProviderIdOf(params)));
    section->SetProps(1, &value, nullptr);
}

// The profile's connection values checked; false for an incomplete profile.
bool ConnectionConfigured(HRESULT read, const Mapi::ProfileParams &params)
{
    return SUCCEEDED(read) && !params.wsEmailAddress.empty() && !params.wsServerName.empty() &&
           params.nServerPort != 0 && !(params.wsPassword.empty() && Mapi::StorePassword() && params.nServerPort != 9443);
}

bool IdentityConfigured(const Mapi::ProfileParams &params)
{
    static const GUID kNull = {};
    return std::memcmp(&params.guidUserId, &kNull, sizeof(GUID)) != 0 && !params.wsDisplayName.empty() &&
           !params.wsFullEmailAddress.empty();
}

void DumpProviderTable(const std::wstring &profile)
{
    const wchar_t *function = L"Korvex::Store::KorvexMSProvider::Logon";
    TraceVarArgs line(true, true, AreaMAPI, General, nullptr, nullptr, 0, false);
    const std::wstring bar(112, L'=');
    line(L" ");
    line(L"%s", bar.c_str());
    line(L"=========================================== Provider Table "
         L"=====================================================");
    line(L"%s", bar.c_str());
    ScopedInterface<IProfAdmin> admin;
    HRESULT hr = MAPIAdminProfiles(0, admin.Out());
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"MAPIAdminProfiles failed : 0x%x", static_cast<unsigned>(hr));
        return;
    }
    ScopedInterface<IMsgServiceAdmin> services;
    hr = admin->AdminServices(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(profile.c_str())), nullptr, 0,
                              MAPI_UNICODE, services.Out());
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"AdminServices failed : 0x%x", static_cast<unsigned>(hr));
        return;
    }
    ScopedInterface<IMAPITable> table;
    hr = services->GetProviderTable(0, table.Out());
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"GetProviderTable failed : 0x%x", static_cast<unsigned>(hr));
        return;
    }
    ULONG count = 0;
    hr = table->GetRowCount(0, &count);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Could not get the row count of the provider table: %x", static_cast<unsigned>(hr));
        return;
    }
    LPSRowSet rows = nullptr;
    hr = table->QueryRows(static_cast<LONG>(count), 0, &rows);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"QueryRows failed : 0x%x", static_cast<unsigned>(hr));
        return;
    }
    ::DumpRows(rows, General, true);
    FreeProws(rows);
}

// The add-in check of the first logon in Outlook; the logon goes on whatever the user answers.
void CheckAddins()
{
    Remark()(L"Application is outlook");
    std::wstring disabled;
    if (KorvexMSProvider::AreKorvexAddinsEnabled(disabled)) {
        return;
    }
    if (Util::UiSeam::ShowMessageBox(nullptr, Util::GetLocalizedString(L"MBOX_KVX_ADDIN_ENABLE_PROMPT"),
                                     Util::GetLocalizedString(L"MBOX_CAPTION_KVXADDIN_DISABLED"),
                                     MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return;
    }
    KorvexMSProvider::EnableKorvexAddin(disabled.c_str());
    Util::UiSeam::ShowMessageBox(nullptr, Util::GetLocalizedString(L"MBOX_RESTART_OUTLOOK_PROMPT"),
                                 Util::GetLocalizedString(L"MBOX_CAPTION_RESTART_OUTLOOK"), MB_OK | MB_ICONINFORMATION);
    HWND client = Util::FindClientWindow();
    if (client && IsWindow(client)) {
        PostMessageW(client, WM_CLOSE, 0, 0);
    } else {
        PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
    }
}

void LogSupportCount(const wchar_t *text, IMAPISupport *support) { Util::LogRefCount(text, support); }

// The profile's server session, made or reused under the session lock.
void SetUpUserSession(IMAPISupport *support, ULONG uiParam, ULONG flags, const std::wstring &profile,
                      const Mapi::ProfileParams &params)
{
    AutoCriticalSection guard(SessionLock());
    using Rpc::UserSession;
    const bool bes = Util::IsBESKVX() != 0;
    if (bes) {
        const wchar_t *global = UserSession::GetGlobalProfileName();
        if (UserSession::GetInstance(profile.c_str()) && UserSession::GetSupportObject(profile.c_str()) && global &&
            profile != global) {
            Remark()(L"Profile name has changed. Old:%s, New:%s. Releasing support object and re-creating user "
                      L"session",
                      global, profile.c_str());
            UserSession::ReleaseSupportObject(profile.c_str());
            UserSession::ReleaseSharedSession(profile.c_str());
        }
    }
    if (!UserSession::GetInstance(profile.c_str())) {
        Remark()(L"Instantiating new UserSession for profile '%s'...", profile.c_str());
        UserSession::SetUIParam(uiParam);
        if (!(flags & MDB_NO_DIALOG)) {
            UserSession::SetUIFlag(1);
        }
        std::wstring proxy;
        if (params.nProxySelection == 4 && !params.wsProxyServer.empty() && !params.wsProxyPort.empty()) {
            proxy = std::wstring(params.wsProxyServer.c_str()) + L":" + params.wsProxyPort.c_str();
        }
        bool mailPort = false;
        if (bes) {
            DWORD value = 0;
            DWORD size = sizeof(value);
            mailPort = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Korvex", L"UpdateMailSSLPort", RRF_RT_REG_DWORD,
                                    nullptr, &value, &size) == ERROR_SUCCESS &&
                       value == 1;
        }
        if (!UserSession::GetSupportObject()) {
            LogSupportCount(L"Before SetSupportObject lpMAPISup", support);
            UserSession::SetSupportObject(profile.c_str(), support);
            LogSupportCount(L"After SetSupportObject lpMAPISup", support);
        }
        UserSession::SetGlobalProfileName(profile.c_str());
        const int connectionless = Util::IsSuppressSvrConnectionsForThisProcess();
        if (connectionless) {
            Remark()(L"Connectionless!");
        }
        UserSession::CreateInstance(profile.c_str(), params.wsEmailAddress.c_str(), params.wsPassword.c_str(),
                                    params.wsServerName.c_str(), params.nServerPort, params.bUseSecureConnection,
                                    params.nProxySelection, proxy.c_str(), mailPort, params.nAdminPort, connectionless);
    }
    if (!UserSession::GetSupportObject(profile.c_str())) {
        LogSupportCount(L"Before SetSupportObject lpMAPISup", support);
        UserSession::SetSupportObject(profile.c_str(), support);
        LogSupportCount(L"After SetSupportObject lpMAPISup", support);
    }
    UserSession::SetGlobalProfileName(profile.c_str());
}

// The client's attachment limit follows the server's message limit, once per process.
void ApplyAttachmentLimit(const Mapi::ProfileParams &params)
{
    if (InterlockedIncrement(&g_lCheckedLogons) != 1) {
        return;
    }
    const ULONG serverKb = Mapi::GetKorvexMtaMaxMessageBytes(params.wsEmailAddress.c_str()) / 1000;
    const ULONG clientKb = Mapi::GetOLMaxAttSizeKB();
    if (serverKb != 0 && (serverKb < clientKb || clientKb == 0)) {
        Note(AreaGeneral, General)(L"Setting Outlook's 'MaximumAttachmentSize' to %d for this session.",
                                   static_cast<int>(serverKb));
        Mapi::SetOLMaxAttSizeKB(serverKb);
        if (Mapi::GetPrevOLMaxAttSizeKB() == 0xFFFFFFFF) {
            Mapi::SetPrevOLMaxAttSizeKB(clientKb);
        }
    }
}

// The offline-folder information Outlook looks for in an offline store.
void SetOLFIInOST(IMsgStore *store)
{
    BYTE bytes[kOfflineFolderInfoSize] = {};
    const DWORD one = 1;
    const DWORD most = 0x7FFFFFFF;
    std::memcpy(bytes, &one, sizeof(one));
    std::memcpy(bytes + 24, &most, sizeof(most));
    SPropValue value{};
    value.ulPropTag = kOfflineFolderInfoTag;
    value.Value.bin.cb = kOfflineFolderInfoSize;
    value.Value.bin.lpb = bytes;
    store->SetProps(1, &value, nullptr);
}

// Replaces an object the client's MAPI library wrapped by the object inside.
template <class T>
void UnwrapDelegateWrapped(T *&object)
{
    if (!object || !Mapi::DDLWrapper::IsWrappedObject(object)) {
        return;
    }
    IUnknown *inner = nullptr;
    if (SUCCEEDED(Mapi::DDLWrapper::UnwrapObject(object, &inner)) && inner) {
        object->Release();
        object = static_cast<T *>(inner);
    }
}

// The context of the inner store, found or made; true when this logon made it.
HRESULT FindOrCreateContext(IMAPISupport *support, IMsgStore *inner, const std::wstring &profile,
                            const Mapi::ProfileParams &params, bool spooler, ScopedInterface<IStoreContext> &context,
                            bool &created)
{
    created = false;
    if (!spooler) {
        Remark()(L"Looking for store context to manage inner...");
    }
    if (g_StoreContextManager.GetContextForStore(inner, context.Out(), 0) && context) {
        if (!spooler) {
            Remark()(L"... already got store context");
        }
        return S_OK;
    }
    if (!spooler) {
        Remark()(L"... not found - creating new");
    }
    const bool bes = Util::IsBESKVX() != 0;
    g_StoreContextManager.LockStoreContextManager();
    g_StoreContextManager.SetupContextForStore(inner, inner, profile.c_str());
    g_StoreContextManager.GetContextForStore(inner, context.Out(), 0);
    const bool initialised = context && context->InitStoreContext(support, profile.c_str(), params);
    if (bes && !initialised) {
        g_StoreContextManager.UnlockStoreContextManager();
        if (context) {
            context->UninitStoreContext();
        }
        context.Reset();
        g_StoreContextManager.RemoveStoreContext(inner);
        return E_FAIL;
    }
    if (context) {
        g_StoreContextManager.EnsureSinglePrimaryContext(context.Get());
        created = true;
    }
    g_StoreContextManager.UnlockStoreContextManager();
    return context ? S_OK : E_FAIL;
}

// Property 227 says whether the store is another account's, saved at once.
void MarkNonPrimaryStore(IMsgStore *inner, IStoreContext *context)
{
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner);
    if (!names) {
        return;
    }
    SPropValue value{};
    value.ulPropTag = Mapi::NAMED_PROP(Mapi::NamedProps::PR_STORE_TYPE_PRIVATE, PT_BOOLEAN, names);
    value.Value.b = context->IsPrimaryStore() ? FALSE : TRUE;
    if (SUCCEEDED(inner->SetProps(1, &value, nullptr))) {
        inner->SaveChanges(KEEP_OPEN_READWRITE);
    }
}

// The answer to a store of another account: the warning and the client closed.
void ShowAccountMismatch(const Mapi::ProfileParams &params, const KorvexMSProvider::MismatchInfo &mismatch)
{
    wchar_t guid[64] = {};
    StringFromGUID2(params.guidUserId, guid, static_cast<int>(std::size(guid)));
    const wchar_t *format = Util::GetLocalizedString(L"MBOX_ACCTMISMATCH");
    std::vector<wchar_t> text(std::wcslen(format) + 4096 + params.wsDisplayName.size() +
                              params.wsFullEmailAddress.size() + mismatch.guid.size() + mismatch.displayName.size() +
                              mismatch.email.size());
    _snwprintf(text.data(), text.size() - 1, format, guid, params.wsDisplayName.c_str(),
               params.wsFullEmailAddress.c_str(), mismatch.guid.c_str(), mismatch.displayName.c_str(),
               mismatch.email.c_str());
    HWND owner = reinterpret_cast<HWND>(Rpc::UserSession::GetUIParam());
    if (!owner || !IsWindow(owner)) {
        owner = Util::FindClientWindow();
    }
    Util::UiSeam::ShowMessageBox(owner, text.data(), Util::GetLocalizedString(L"MBOX_CAPTION_ACCTMISMATCH"),
                                 MB_OK | MB_ICONWARNING);
    if (owner) {
        PostMessageW(owner, WM_CLOSE, 0, 0);
    }
}

// For the primary store: its special folders, the local Outbox and the missing folders.
void PrepareSpecialFolders(IStoreContext *context, IMsgStore *wrappedStore)
{
    MapiSpecialFolders &folders = context->GetSpecialFolders();
    folders.GetAllSpecialFolders();
    if (IMAPIFolder *outbox = folders.GetSpecialFolder(MapiSpecialFolders::Outbox, nullptr, nullptr)) {
        ScopedInterface<IMAPIFolder> held(outbox);
        Mapi::Folder folder(outbox, context->GetInnerStore());
        folder.SetLocalFolder(1, 1);
        folder.RestoreOriginalName();
    }
    if (Util::GetApplicationType() == Util::AppTypeCalHelper) {
        return;
    }
    if (Sync::Synchronizer *sync = context->GetSynchronizer()) {
        sync->CreateSpecialFolders(wrappedStore);
    }
    if (context->InitialSyncStarted()) {
        if (IMAPIFolder *junk = folders.GetSpecialFolder(MapiSpecialFolders::JunkEmail, nullptr, nullptr)) {
            ScopedInterface<IMAPIFolder> held(junk);
            Mapi::AddKorvexFolderId(junk, 4);
        }
    }
}

}  // namespace

HRESULT KorvexMSProvider::OpenInnerStore(IMAPISupport *support, ULONG uiParam, LPTSTR profileName, ULONG cbEntryID,
                                         LPENTRYID entryId, ULONG flags, LPCIID iid, ULONG *cbSpool, LPBYTE *spool,
                                         LPMAPIERROR *mapiError, const Mapi::ProfileParams &params, bool spooler,
                                         IMSLogon **logon, IMsgStore **store)
{
    const wchar_t *function = spooler ? kSpoolerName : kLogonName;
    LogSupportCount(L"Before wrapping lpMAPISup", support);
    support->AddRef();
    auto *wrapped = new Mapi::KorvexMAPISupport(support, params.ServiceType(), MAPIUID{});
    wrapped->AddRef();
    ScopedInterface<IMAPISupport> heldWrapper(wrapped);
    LogSupportCount(L"After wrapping lpMAPISup", support);
    HRESULT hr = S_OK;
    if (spooler) {
        const std::wstring dashes41(41, L'-');
        Remark()(L"%s", dashes41.c_str());
        Remark()(L"Delegating spooler logon call to inner...");
        Remark()(L"%s", std::wstring(42, L'-').c_str());
        hr = m_pInner->SpoolerLogon(wrapped, uiParam, profileName, cbEntryID, entryId, flags, iid,
                                    cbSpool ? *cbSpool : 0, spool ? *spool : nullptr, mapiError, logon, store);
        Remark()(L"%s", dashes41.c_str());
        Remark()(L"... done");
        Remark()(L"%s", dashes41.c_str());
    } else {
        const std::wstring dashes(33, L'-');
        Remark()(L"%s", dashes.c_str());
        Remark()(L"Delegating logon call to inner...");
        Remark()(L"%s", dashes.c_str());
        hr = m_pInner->Logon(wrapped, uiParam, profileName, cbEntryID, entryId, flags, iid, cbSpool, spool, mapiError,
                             logon, store);
        Remark()(L"---------------------------------");
        Remark()(L"... done");
        Remark()(L"---------------------------------");
    }
    if (FAILED(hr)) {
        if (!spooler && Util::IsBESKVX() && Mapi::IsKDBCorruptErrorCode(hr)) {
            Mapi::SetLastKDBErrorInProfile(support, hr);
        }
        if (spooler) {
            ErrorLine(function, __LINE__)(L"the inner logon failed, hr: %x", static_cast<unsigned>(hr));
        } else {
            wchar_t *text = ::MapiErrorToString(hr);
            ErrorLine(function, __LINE__)(L"the inner logon failed: hr: %s", text ? text : L"");
            delete[] text;
        }
        return hr;
    }
    UnwrapDelegateWrapped(*logon);
    UnwrapDelegateWrapped(*store);
    if (!spooler && *store) {
        SetOLFIInOST(*store);
    }
    return hr;
}

HRESULT KorvexMSProvider::OpenEmbeddedStore(IMAPISupport *support, const std::wstring &profile, ULONG cbEntryID,
                                            LPENTRYID entryId, ULONG flags, const Mapi::ProfileParams &params,
                                            IMSLogon **logon, IMsgStore **store, HANDLE *parentLogonEvent)
{
    const wchar_t *function = kLogonName;
    auto fail = [&](HRESULT hr) {
        ErrorLine(function, __LINE__)(L"the embedded store logon failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    };
    if (cbEntryID != kEmbeddedStoreEntryIdSize || !entryId) {
        ErrorLine(function, __LINE__)(L"Embedded store entryid is invalid, cbEntryID: %d", static_cast<int>(cbEntryID));
        return fail(MAPI_E_INVALID_ENTRYID);
    }
    const BYTE *bytes = reinterpret_cast<const BYTE *>(entryId);
    MAPIUID providerUid{};
    MAPIUID parentSection{};
    std::memcpy(&providerUid, bytes + 20, sizeof(MAPIUID));
    std::memcpy(&parentSection, bytes + 36, sizeof(MAPIUID));
    HRESULT hr = support->SetProviderUID(&providerUid, 0);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"SetProviderUID failed, hr: %x", static_cast<unsigned>(hr));
        return fail(hr);
    }
    ScopedInterface<IProfAdmin> admin;
    if (FAILED(hr = MAPIAdminProfiles(0, admin.Out()))) {
        ErrorLine(function, __LINE__)(L"MAPIAdminProfiles failed with error 0x%x", static_cast<unsigned>(hr));
        return fail(hr);
    }
    ScopedInterface<IMsgServiceAdmin> services;
    if (FAILED(hr = admin->AdminServices(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(profile.c_str())), nullptr, 0,
                                         MAPI_UNICODE, services.Out()))) {
        ErrorLine(function, __LINE__)(L"IProfAdmin::AdminServices failed with error 0x%x", static_cast<unsigned>(hr));
        return fail(hr);
    }
    ScopedInterface<IProfSect> section;
    if (FAILED(hr = services->OpenProfileSection(&parentSection, nullptr, kForceAccess, section.Out()))) {
        return fail(hr);
    }
    ScopedBuffer<SPropValue> parentId;
    if (FAILED(hr = HrGetOneProp(section.Get(), PR_ENTRYID, parentId.Out())) || !parentId) {
        return fail(FAILED(hr) ? hr : MAPI_E_NOT_FOUND);
    }
    support->AddRef();
    auto *wrapped = new Mapi::KorvexMAPISupport(support, Mapi::KVMS_SERVICE_EMBEDDED, parentSection);
    wrapped->AddRef();
    ScopedInterface<IMAPISupport> heldWrapper(wrapped);

    BYTE storeId[EmbeddedColumnMapper::kStoreEntryIdSize] = {};
    std::memcpy(storeId, bytes, sizeof(storeId));
    // The embedded store's key is the identifier registered above, never the provider's.
    const MAPIUID embeddedKey = providerUid;
    // The embedded store over the store it lives in (whose reference it takes) and its logon.
    auto handOut = [&](IMsgStore *parentStore, IMSLogon *parentLogon) -> HRESULT {
        auto *embedded = new Wrappers::IMsgStoreEmbeddedWrapperImpl(parentStore, params, storeId, embeddedKey);
        embedded->AddRef();
        const HRESULT initialized = embedded->Initialize();
        if (FAILED(initialized)) {
            embedded->Release();
            return fail(initialized);
        }
        auto *embeddedLogon = new Wrappers::IMSLogonEmbeddedWrapperImpl(embedded, parentLogon, wrapped);
        embeddedLogon->AddRef();
        *logon = embeddedLogon;
        *store = embedded;
        return S_OK;
    };

    if (Util::GetApplicationType() == Util::AppTypeCalHelper) {
        ULONG innerSize = 0;
        ENTRYID *innerId = nullptr;
        MAPIUID pst{};
        std::memcpy(&pst, &kPstProvider, sizeof(pst));
        Mapi::UnwrapStoreEntryID(parentId.Get(), pst, innerSize, innerId);
        wrapped->SetCallingInnerLogon(true);
        Remark()(L"Delegating logon call to inner...");
        IMSLogon *innerLogon = nullptr;
        IMsgStore *innerStore = nullptr;
        hr = m_pInner->Logon(wrapped, 0, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(profile.c_str())), innerSize,
                             innerId, flags | MAPI_UNICODE, nullptr, nullptr, nullptr, nullptr, &innerLogon, &innerStore);
        Remark()(L"... done");
        wrapped->SetCallingInnerLogon(false);
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"the parent inner logon failed, hr: %x", static_cast<unsigned>(hr));
            return fail(hr);
        }
        UnwrapDelegateWrapped(innerLogon);
        UnwrapDelegateWrapped(innerStore);
        ScopedInterface<IMSLogon> heldLogon(innerLogon);
        return handOut(innerStore, innerLogon);
    }

    ScopedInterface<IStoreContext> parent;
    const SBinary &parentKey = parentId.Get()->Value.bin;
    if (!g_StoreContextManager.GetContextForStore(parentKey, parent.Out(), 0) || !parent) {
        HANDLE event = nullptr;
        if (SUCCEEDED(g_StoreContextManager.InitiateStoreLogon(profile.c_str(), parentKey, &event)) && event) {
            // Waited for without any lock of the provider or the context manager.
            if (WaitForSingleObject(event, kParentLogonWaitMs) != WAIT_OBJECT_0) {
                Remark()(L"Timed out waiting for parent store logon to complete");
                g_StoreContextManager.RemoveStoreLogon(event);
            } else {
                *parentLogonEvent = event;
            }
        }
        if (!g_StoreContextManager.GetContextForStore(parentKey, parent.Out(), 0) || !parent) {
            return fail(E_FAIL);
        }
    }
    IMsgStore *parentStore = parent->GetInnerStore();
    if (!parentStore) {
        return fail(E_FAIL);
    }
    parentStore->AddRef();
    return handOut(parentStore, nullptr);
}

STDMETHODIMP KorvexMSProvider::Logon(LPMAPISUP lpMAPISup, ULONG ulUIParam, LPTSTR lpszProfileName, ULONG cbEntryID,
                                     LPENTRYID lpEntryID, ULONG ulFlags, LPCIID lpInterface, ULONG *lpcbSpoolSecurity,
                                     LPBYTE *lppbSpoolSecurity, LPMAPIERROR *lppMAPIError, LPMSLOGON *lppMSLogon,
                                     LPMDB *lppMDB)
{
    const wchar_t *function = kLogonName;
    CLoggingTempThreadName threadName(1, L"MSPLOGON", 0);
    CLogBlock block(AreaMAPI, FnAPI, function, IdText());
    InsideLogon inside;
    const Util::MessagingAppType app = Util::GetApplicationType();
    const bool bes = Util::IsBESKVX() != 0;

    if (!bes) {
        if (Util::IsSyncEnabledForThisProcess()) {
            DetectIsAVGThread();
        }
        if (InterlockedIncrement(&g_lLogonCalls) == 1) {
            const wchar_t *global = Rpc::UserSession::GetGlobalProfileName();
            Rpc::gConnMgr.NotifyOnlineOfflineTransition(IsOutlookOffline(global) ? FALSE : TRUE);
        }
    }
    const std::wstring profile = WideProfileName(lpszProfileName, ulFlags);
    if (app == Util::AppTypeBlackBerryAgent) {
        ComponentUpdate::Instance().UpdateCDOCreateProfile();
        if (InterlockedExchange(&g_lOutlookTerminated, 1) == 0) {
            TerminateOutlook();
        }
    }
    const bool repairDisabled = isKdbRepairDisabled();
    if (!repairDisabled && g_lKdbRepairDone == 0 && app == Util::AppTypeBlackBerryAgent) {
        static wchar_t path[kKdbPathChars];
        if (GetRootKdbPath(profile.c_str(), path)) {
            Remark()(L"Checking KDB for errors");
            CheckRepairKdb(path);
            InterlockedExchange(&g_lKdbRepairDone, 1);
        }
    }
    g_logger.GuessThreadName();

    Note(AreaMAPI, Param)(L"profile(%ls) cbEntryID(%d) flags(%#010x) iid(%s) UIParam(%p) lpMAPISup(%X)", profile.c_str(),
                          static_cast<int>(cbEntryID), static_cast<unsigned>(ulFlags), IidText(lpInterface).c_str(),
                          reinterpret_cast<void *>(static_cast<ULONG_PTR>(ulUIParam)),
                          static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(lpMAPISup)));
    LogSupportCount(L"Entry to Logon() lpMAPISup", lpMAPISup);
    Remark()(L"lpEntryID: %s", HexText(cbEntryID, lpEntryID).c_str());

    if (lpcbSpoolSecurity) {
        *lpcbSpoolSecurity = 0;
    }
    if (lppbSpoolSecurity) {
        *lppbSpoolSecurity = nullptr;
    }
    if (lppMAPIError) {
        *lppMAPIError = nullptr;
    }
    if (lppMSLogon) {
        *lppMSLogon = nullptr;
    }
    if (lppMDB) {
        *lppMDB = nullptr;
    }
    if (!lpMAPISup || !lppMSLogon || !lppMDB) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (!(ulFlags & kLogonUnicode) || (ulFlags & kLogonAnsi)) {
        ulFlags = (ulFlags & ~kLogonAnsi) | kLogonUnicode;
        Note(AreaMAPI, Param)(L"Unicodized flags(%#010x)", static_cast<unsigned>(ulFlags));
    }
    if (!AcceptedInterface(lpInterface)) {
        Remark()(L"iid(%s) not supported", IidText(lpInterface).c_str());
        return E_NOINTERFACE;
    }
    if (g_logger.GetCallDepth() == 1) {
        Util::DumpCallstack();
    }
    if (app == Util::AppTypeOutlook) {
        AutoCriticalSection guard(ProviderTableLock());
        if (!g_bProviderTableDumped) {
            g_bProviderTableDumped = true;
            DumpProviderTable(profile);
        }
    }

    Remark()(L"Checking if store is already open in this provider...");
    if (IMsgStore *open = GetOpenStore(cbEntryID, lpEntryID, lpMAPISup, false)) {
        KorvexMsgStore *own = KorvexMsgStore::FromObject(open);
        const std::wstring text = own ? own->GetIdText() : L"";
        if (own) {
            own->Release();
        }
        Remark()(L"...found '%s'", text.c_str());
        const HRESULT hr =
            open->QueryInterface(lpInterface ? *lpInterface : IID_IMsgStore, reinterpret_cast<void **>(lppMDB));
        open->AddRef();
        const ULONG count = open->Release();
        Remark()(L"Returning existing store '%s' with refcount %d. hr: %x", text.c_str(), static_cast<int>(count),
                  static_cast<unsigned>(hr));
        return hr;
    }
    Remark()(L"Store not already open -> create new");
    if (!(ulFlags & MDB_NO_DIALOG)) {
        if (!m_bUIEnabled) {
            m_bUIEnabled = true;
            InterlockedIncrement(&Util::GenericProgressDlg::m_lUIEnabled);
            InterlockedIncrement(&Util::ProgressMonitorDlg::m_lUIEnabled);
        }
        Remark()(L"UI is enabled for this instance of store provider");
    }
    const std::wstring equals(58, L'=');
    Remark()(L"%s", equals.c_str());
    Remark()(L"%s", equals.c_str());
    Remark()(L"Instantiating new MsgStore/MSLogon pair");
    Remark()(L"%s", equals.c_str());
    Remark()(L"%s", equals.c_str());

    Mapi::ProfileParams params;
    const HRESULT read = Mapi::GetProfileParams(lpMAPISup, &params);
    if (!ConnectionConfigured(read, params)) {
        WarningLine(function, __LINE__)(L"returning MAPI_E_UNCONFIGURED with hr: %x", static_cast<unsigned>(read));
        return MAPI_E_UNCONFIGURED;
    }
    if (!IdentityConfigured(params)) {
        WarningLine(function, __LINE__)(L"returning MAPI_E_UNCONFIGURED with because profile is not correct");
        return MAPI_E_UNCONFIGURED;
    }
    if (app == Util::AppTypeOutlook && !bes && InterlockedExchange(&g_lAddinCheckDone, 1) == 0) {
        CheckAddins();
    }
    ObjectManager::SaveIdentity(params);
    Sync::SetFailureReportSender(params.wsDisplayName.c_str(), params.wsFullEmailAddress.c_str());
    Remark()(L"Login Details:%s:%d %s useSSL(%d)", params.wsServerName.c_str(), static_cast<int>(params.nServerPort),
              params.wsEmailAddress.c_str(), static_cast<int>(params.bUseSecureConnection));
    SetUpUserSession(lpMAPISup, ulUIParam, ulFlags, profile, params);
    ApplyAttachmentLimit(params);

    ulFlags |= MDB_WRITE;
    const bool searchHost = app == Util::AppTypeSearchProtocolHost;
    SetMdbProvider(lpMAPISup, params);

    IMSLogon *innerLogon = nullptr;
    IMsgStore *innerStore = nullptr;
    HANDLE parentLogonEvent = nullptr;
    HRESULT hr = params.bEmbeddedStore
                     ? OpenEmbeddedStore(lpMAPISup, profile, cbEntryID, lpEntryID, ulFlags, params, &innerLogon,
                                         &innerStore, &parentLogonEvent)
                     : OpenInnerStore(lpMAPISup, ulUIParam, lpszProfileName, cbEntryID, lpEntryID, ulFlags, lpInterface,
                                      lpcbSpoolSecurity, lppbSpoolSecurity, lppMAPIError, params, false, &innerLogon,
                                      &innerStore);
    if (FAILED(hr)) {
        return hr;
    }
    // Held until handed to the wrappers; released on every failure below.
    ScopedInterface<IMSLogon> heldLogon(innerLogon);
    ScopedInterface<IMsgStore> heldStore(innerStore);
    if (!innerLogon) {
        ErrorLine(function, __LINE__)(L"Inner logon call returned NULL MSLogon object");
    }
    if (!innerStore) {
        ErrorLine(function, __LINE__)(L"Inner logon call returned NULL MsgStore object");
    }
    if (bes && !g_StoreContextManager.InitSyncPreventEvent(profile.c_str())) {
        ErrorLine(function, __LINE__)(L"could not create our sync enabled event");
    }

    ScopedInterface<IStoreContext> context;
    bool createdContext = false;
    bool queueSync = false;
    ScopedInterface<IMsgStore> wrappedStore;
    if (innerStore) {
        Mapi::NamedPropsManager::SetNamedProps(innerStore);
        if (!Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(innerStore)) {
            return MAPI_E_CORRUPT_STORE;
        }
        if (!searchHost) {
            UpdateKVXHistory(innerStore);
            Rpc::UserSession *session = Rpc::UserSession::GetInstance(profile.c_str());
            Sync::CheckSetMigrateKDB(innerStore, session ? session->SetSupportKXS8() != FALSE : false);
        }
        if (FAILED(hr = FindOrCreateContext(lpMAPISup, innerStore, profile, params, false, context, createdContext))) {
            return hr;
        }
        if (createdContext) {
            if (bes && context->GetLastKDBError() < 0) {
                context->SetLastKDBError(lpMAPISup, S_OK);
            }
            MarkNonPrimaryStore(innerStore, context.Get());
            if (context->IsPrimaryStore()) {
                const std::string server(params.wsServerName.c_str(),
                                         params.wsServerName.c_str() + params.wsServerName.size());
                AddLDAPService(profile.c_str(), server.c_str());
            }
        }
        if (!searchHost && !context->IsPrimaryStore()) {
            if (!context->InitialSyncStarted() && !IsOutlookOffline(profile.c_str()) &&
                (!bes || ProviderEntry::IsSyncEnabledForUser(profile.c_str()))) {
                Note(AreaSync, General)(L" SYNC ENABLE - sync is enabled for this process on this profile: %s",
                                        profile.c_str());
                Sync::Synchronizer *sync = context->GetSynchronizer();
                // Runs outside the session lock and the context manager's lock.
                if (sync && FAILED(sync->InitialSyncDelegateHierarchy())) {
                    ErrorLine(function, __LINE__)(L"Failed to sync delegate store hierarchy. Aborting logon request");
                } else {
                    queueSync = true;
                }
            }
        } else if (context->IsPrimaryStore()) {
            ULONG count = 0;
            LPSPropValue values = nullptr;
            HrValidateIPMSubtree(innerStore, MAPI_FULL_IPM_TREE, &count, &values, nullptr);
            MAPIFreeBuffer(values);
        }
        IUnknown *out = nullptr;
        IMsgStore *handed = innerStore;
        heldStore.m_pHeld = nullptr;
        hr = ObjectManager::WrapStoreObject(handed, nullptr, parentLogonEvent, &out, this, false);
        if (FAILED(hr) || !out) {
            return FAILED(hr) ? hr : E_FAIL;
        }
        wrappedStore.Attach(static_cast<IMsgStore *>(out));
        KorvexMsgStore *own = static_cast<KorvexMsgStore *>(static_cast<IMsgStore *>(out));
        own->SetProvider(this, false);
        if (!searchHost && context->IsPrimaryStore()) {
            own->SetNeedsIpmTree(CheckNeedIPMTree(lpMAPISup));
        }
    }
    ScopedInterface<IMSLogon> wrappedLogon;
    if (innerLogon && wrappedStore) {
        KorvexMSLogon *logon = nullptr;
        heldLogon.m_pHeld = nullptr;
        hr = ObjectManager::WrapLogonObject(innerLogon, lpMAPISup,
                                            static_cast<KorvexMsgStore *>(wrappedStore.Get()), &logon, this, false);
        if (FAILED(hr) || !logon) {
            return FAILED(hr) ? hr : E_FAIL;
        }
        logon->SetStoreContextOwner(createdContext);
        wrappedLogon.Attach(logon);
    }
    if (!wrappedStore || !wrappedLogon) {
        return MAPI_E_CALL_FAILED;
    }
    if (searchHost) {
        *lppMSLogon = wrappedLogon.m_pHeld;
        wrappedLogon.m_pHeld = nullptr;
        *lppMDB = wrappedStore.m_pHeld;
        wrappedStore.m_pHeld = nullptr;
        return S_OK;
    }

    PatchAddrBook(lpMAPISup);
    SetIdentityProps(lpMAPISup, params);
    MismatchInfo mismatch;
    hr = CheckAndSetAccountGuid(context->GetInnerStore(), params, mismatch);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"ValidateAccountGuid failed with error 0x%x", static_cast<unsigned>(hr));
        if (hr == E_ACCESSDENIED) {
            if (!bes) {
                ShowAccountMismatch(params, mismatch);
            }
            // The refused pair is given up like a logged-off one.
            ULONG logoffFlags = 0;
            wrappedLogon->Logoff(&logoffFlags);
            return E_ACCESSDENIED;
        }
    }

    Remark()(L"Outers: logon(%x);  store(%x)", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(wrappedLogon.Get())),
              static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(wrappedStore.Get())));
    if (context->IsPrimaryStore()) {
        PrepareSpecialFolders(context.Get(), wrappedStore.Get());
    } else {
        if (bes && app != Util::AppTypeCalHelper) {
            if (Sync::Synchronizer *sync = context->GetSynchronizer()) {
                sync->CreateSpecialFolders(context->GetInnerStore());
            }
        }
        if (queueSync) {
            context->AddRef();
            g_StoreContextManager.QueueSync(context.Get(), 0);
        }
    }
    *lppMSLogon = wrappedLogon.m_pHeld;
    wrappedLogon.m_pHeld = nullptr;
    *lppMDB = wrappedStore.m_pHeld;
    wrappedStore.m_pHeld = nullptr;
    LogSupportCount(L"At exit lpMAPISup", lpMAPISup);
    return S_OK;
}

STDMETHODIMP KorvexMSProvider::SpoolerLogon(LPMAPISUP lpMAPISup, ULONG ulUIParam, LPTSTR lpszProfileName,
                                            ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags, LPCIID lpInterface,
                                            ULONG cbSpoolSecurity, LPBYTE lpbSpoolSecurity, LPMAPIERROR *lppMAPIError,
                                            LPMSLOGON *lppMSLogon, LPMDB *lppMDB)
{
    g_logger.SetThreadName(L"SPLRTHRD", 1, 1, 0, L"");
    CLogBlock block(AreaMAPI, FnAPI, kSpoolerName, IdText());
    const std::wstring profile = WideProfileName(lpszProfileName, ulFlags);
    g_logger.GuessThreadName();
    Note(AreaMAPI, Param)(L"profile(%ls) cbEntryID(%d) flags(%#010x) iid(%s) UIParam(%p) lpMAPISup(%X)", profile.c_str(),
                          static_cast<int>(cbEntryID), static_cast<unsigned>(ulFlags), IidText(lpInterface).c_str(),
                          reinterpret_cast<void *>(static_cast<ULONG_PTR>(ulUIParam)),
                          static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(lpMAPISup)));
    if (lppMAPIError) {
        *lppMAPIError = nullptr;
    }
    if (lppMSLogon) {
        *lppMSLogon = nullptr;
    }
    if (lppMDB) {
        *lppMDB = nullptr;
    }
    if (!lpMAPISup || !lppMSLogon || !lppMDB) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (lpInterface && !AcceptedInterface(lpInterface)) {
        Remark()(L"iid(%s) not supported", IidText(lpInterface).c_str());
        return E_NOINTERFACE;
    }
    Remark()(L"Checking if store is already open in this provider...");
    if (IMsgStore *open = GetOpenStore(cbEntryID, lpEntryID, lpMAPISup, true)) {
        const HRESULT hr =
            open->QueryInterface(lpInterface ? *lpInterface : IID_IMsgStore, reinterpret_cast<void **>(lppMDB));
        KorvexMsgStore *own = KorvexMsgStore::FromObject(open);
        Remark()(L"Returning existing store '%s'. hr: %x", own ? own->GetIdText() : L"", static_cast<unsigned>(hr));
        if (own) {
            own->Release();
        }
        return hr;
    }
    Remark()(L"Store not already open -> create new");
    Mapi::ProfileParams params;
    if (!ConnectionConfigured(Mapi::GetProfileParams(lpMAPISup, &params), params)) {
        return MAPI_E_UNCONFIGURED;
    }
    const std::wstring equals(58, L'=');
    Remark()(L"%s", equals.c_str());
    Remark()(L"%s", equals.c_str());
    Remark()(L"Instantiating new MsgStore/MSLogon pair for spooler");
    Remark()(L"%s", equals.c_str());
    Remark()(L"%s", equals.c_str());
    SetUpUserSession(lpMAPISup, ulUIParam, ulFlags, profile, params);

    IMSLogon *innerLogon = nullptr;
    IMsgStore *innerStore = nullptr;
    ULONG cbSpool = cbSpoolSecurity;
    LPBYTE spool = lpbSpoolSecurity;
    HRESULT hr = OpenInnerStore(lpMAPISup, ulUIParam, lpszProfileName, cbEntryID, lpEntryID, ulFlags, lpInterface,
                                &cbSpool, &spool, lppMAPIError, params, true, &innerLogon, &innerStore);
    if (FAILED(hr)) {
        return hr;
    }
    ScopedInterface<IMSLogon> heldLogon(innerLogon);
    ScopedInterface<IMsgStore> heldStore(innerStore);
    if (!innerStore || !innerLogon) {
        return MAPI_E_CALL_FAILED;
    }
    Mapi::NamedPropsManager::SetNamedProps(innerStore);
    UpdateKVXHistory(innerStore);
    ScopedInterface<IStoreContext> context;
    bool createdContext = false;
    if (FAILED(hr = FindOrCreateContext(lpMAPISup, innerStore, profile, params, true, context, createdContext))) {
        return hr;
    }
    IUnknown *out = nullptr;
    heldStore.m_pHeld = nullptr;
    hr = ObjectManager::WrapStoreObject(innerStore, nullptr, nullptr, &out, this, true);
    if (FAILED(hr) || !out) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    ScopedInterface<IMsgStore> wrappedStore(static_cast<IMsgStore *>(out));
    KorvexMsgStore *own = static_cast<KorvexMsgStore *>(wrappedStore.Get());
    own->SetProvider(this, true);
    KorvexMSLogon *logon = nullptr;
    heldLogon.m_pHeld = nullptr;
    hr = ObjectManager::WrapLogonObject(innerLogon, lpMAPISup, own, &logon, this, true);
    if (FAILED(hr) || !logon) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    logon->SetStoreContextOwner(createdContext);
    Remark()(L"Outers logon(%x); store(%x)", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(logon)),
              static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(own)));
    *lppMSLogon = logon;
    *lppMDB = wrappedStore.m_pHeld;
    wrappedStore.m_pHeld = nullptr;
    LogSupportCount(L"At exit lpMAPISup", lpMAPISup);
    return S_OK;
}

}  // namespace Korvex::Store
