#include "CConfigProp.h"

#include <mapiguid.h>
#include <mapiutil.h>
#include <shlobj.h>
#include <wincrypt.h>
#include <cryptuiapi.h>

#include <cwchar>
#include <optional>

#include "CfgTrace.h"
#include "ConfigErrors.h"
#include "ConfigPages.h"
#include "ConfigPropSheet.h"
#include "Diagnostics/MapiDump.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Mapi/CertTrustMgr.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/OOMUtil.h"
#include "Mapi/ProfileParams.h"
#include "Profile.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ServiceProps.h"
#include "StoreFile.h"
#include "Ui/UiSeam.h"
#include "Wrappers/CCompactSupportWrapper.h"

namespace {

const wchar_t kSource[] = L"ConfigProp";
const wchar_t kCompact[] = L"CConfigProp::OnCompact";

using Korvex::Mapi::Memory;
using Korvex::Util::GetLocalizedString;
using Korvex::Util::ScopedBuffer;
using Korvex::Util::ScopedInterface;

using namespace Korvex::Util::LogBits;

#define KVX_CONFIG_PROP_NAME(Method) L"CConfigProp::" #Method
// In the object's methods the wrapper base's own kSource would be found first.
#define KVX_PROP_ERROR(function) TraceVarArgs(true, true, 0, Error, ::kSource, function, __LINE__, false)
#define KVX_PROP_WARNING(function) TraceVarArgs(true, true, 0, Warning, ::kSource, function, __LINE__, false)

// The keys of the kept rows, in the order of CConfigProp::Row (the path edit is found by its number).
const wchar_t *const kRowKeys[] = {nullptr, L"IDC_MOVE_KDB", L"IDE_KORVEX_HTTP_TRUST_UNTIL_LOCAL", L"IDC_BROWSE",
                                   L"IDC_KORVEX_HTTP_TRUST_VIEWCERT", L"IDC_PRESERVE_HEADERS"};

bool ReadLong(IMAPIProp *object, ULONG tag, LONG &value)
{
    ScopedBuffer<SPropValue> v;
    if (!object || FAILED(HrGetOneProp(object, tag, v.Out())) || !v || v->ulPropTag != tag) {
        return false;
    }
    value = v->Value.l;
    return true;
}

bool ReadText(IMAPIProp *object, ULONG tag, std::wstring &value)
{
    ScopedBuffer<SPropValue> v;
    if (!object || FAILED(HrGetOneProp(object, tag, v.Out())) || !v || v->ulPropTag != tag || !v->Value.lpszW) {
        return false;
    }
    value = v->Value.lpszW;
    return true;
}

bool ShowsBoxes()
{
    return !Korvex::Mapi::IsBESKVX() || Korvex::Util::IsBESUIApplicationType();
}

// The shell picker opens on the current folder once it is up.
int CALLBACK BrowseForFolderCallback(HWND window, UINT message, LPARAM, LPARAM data)
{
    if (message == BFFM_INITIALIZED && data) {
        SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
    }
    return 0;
}

// An item list from the shell, freed with the shell's allocator.
struct ItemList {
    LPITEMIDLIST list = nullptr;
    ~ItemList()
    {
        if (list) {
            CoTaskMemFree(list);
        }
    }
};

unsigned char OutlookMajor()
{
    unsigned char major = 11;
    unsigned char minor = 0;
    try {
        Korvex::Util::GetOutlookVersion(major, minor);
    } catch (...) {
        major = 11;
    }
    return major;
}

// The store provider's PR_MDB_PROVIDER shows the PST provider's identifier while the PST service
// runs; the old value goes back when the guard ends, also when the PST service throws.
class MdbProviderSwap {
public:
    explicit MdbProviderSwap(IProfSect *section) : m_section(section)
    {
        if (!m_section) {
            return;
        }
        HRESULT hr = HrGetOneProp(m_section, PR_MDB_PROVIDER, m_old.Out());
        if (FAILED(hr)) {
            KVX_CFG_ERROR(kCompact)(L"Failed to get PR_MDB_PROVIDER  hr: %x", static_cast<unsigned>(hr));
            m_old.Reset();
            return;
        }
        SPropValue pst{};
        pst.ulPropTag = PR_MDB_PROVIDER;
        pst.Value.bin.cb = sizeof Korvex::Cfg::kPstProviderUid;
        pst.Value.bin.lpb = const_cast<BYTE *>(Korvex::Cfg::kPstProviderUid);
        hr = HrSetOneProp(m_section, &pst);
        if (FAILED(hr)) {
            KVX_CFG_ERROR(kCompact)(L"Failed to set PR_MDB_PROVIDER to MSPST_UID_PROVIDER  hr: %x",
                                    static_cast<unsigned>(hr));
        }
    }
    ~MdbProviderSwap()
    {
        if (!m_old) {
            return;
        }
        const HRESULT hr = HrSetOneProp(m_section, m_old.Get());
        if (FAILED(hr)) {
            KVX_CFG_ERROR(kCompact)(L"Failed to reinstate previous PR_MDB_PROVIDER  hr: %x", static_cast<unsigned>(hr));
        }
    }
    MdbProviderSwap(const MdbProviderSwap &) = delete;
    MdbProviderSwap &operator=(const MdbProviderSwap &) = delete;

private:
    IProfSect *m_section;
    ScopedBuffer<SPropValue> m_old;
};

}  // namespace

CConfigProp::CConfigProp(HWND owner, IMAPIProp *config, ITableData *tableData, IProfSect *providerSection,
                         IProviderAdmin *admin, HINSTANCE pstInstance, LPMALLOC malloc, IMAPISupport *support,
                         MSGSERVICEENTRY *pstEntry, ULONG context)
    : IMAPIPropWrapperImpl(config),
      m_hwndOwner(owner),
      m_pTableData(tableData),
      m_pProviderSection(providerSection),
      m_pProviderAdmin(admin),
      m_hPstInstance(pstInstance),
      m_pMalloc(malloc),
      m_pSupport(support),
      m_pPstServiceEntry(pstEntry),
      m_ulContext(context),
      m_link(std::make_shared<MapiControlLink>(MapiControlLink{this}))
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_CONFIG_PROP_NAME(CConfigProp), IdText());
    ReadText(m_pInner, PR_KORVEX_EMAIL_ADDRESS, m_wsEmailAtStart);
    FindRows();
    // A row that was not found only goes without refreshes; the settings are set up all the same.
    InitStorePlace();
    InitMoveDisabled();
    InitDownloadSettings();
}

CConfigProp::~CConfigProp()
{
    KVX_CFG_COMMENT()(L"CConfigProp::~CConfigProp");
    m_link->container = nullptr;
}

void CConfigProp::FindRows()
{
    if (!m_pTableData) {
        return;
    }
    ScopedInterface<IMAPITable> view;
    HRESULT hr = m_pTableData->HrGetView(nullptr, nullptr, 0, view.Out());
    if (FAILED(hr)) {
        KVX_PROP_ERROR(KVX_CONFIG_PROP_NAME(CConfigProp))(L"HrGetView failed hr(%x)", static_cast<unsigned>(hr));
        return;
    }
    const bool bes = Korvex::Mapi::IsBESKVX() == TRUE;
    for (int row = kPathRow; row < kRowCount; ++row) {
        if (row == kPreserveRow && bes) {
            continue;
        }
        ULONG number = Korvex::Cfg::ConfigPages::kSharePathNotification;
        SPropValue id{};
        id.ulPropTag = PR_CONTROL_ID;
        if (kRowKeys[row]) {
            id.Value.bin.cb = static_cast<ULONG>((wcslen(kRowKeys[row]) + 1) * sizeof(wchar_t));
            id.Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<wchar_t *>(kRowKeys[row]));
        } else {
            id.Value.bin.cb = sizeof number;
            id.Value.bin.lpb = reinterpret_cast<BYTE *>(&number);
        }
        SRestriction restriction{};
        restriction.rt = RES_PROPERTY;
        restriction.res.resProperty.relop = RELOP_EQ;
        restriction.res.resProperty.ulPropTag = PR_CONTROL_ID;
        restriction.res.resProperty.lpProp = &id;
        hr = view->FindRow(&restriction, BOOKMARK_BEGINNING, 0);
        if (FAILED(hr)) {
            KVX_PROP_WARNING(KVX_CONFIG_PROP_NAME(CConfigProp))(L"Control row %d not found hr(%x)", row,
                                                               static_cast<unsigned>(hr));
            continue;
        }
        SRowSet *found = nullptr;
        hr = view->QueryRows(1, 0, &found);
        if (SUCCEEDED(hr) && found && found->cRows == 1) {
            m_rows[row].Reset(found);
        } else {
            Memory::FreeRows(found);
        }
    }
}

void CConfigProp::InitStorePlace()
{
    LONG place = 0;
    const bool known = ReadLong(m_pInner, PR_KORVEX_KDB_STORE_PLACE, place) && (place == 1 || place == 2);
    if (!known) {
        // No place (or one the sheet cannot show): the external folder when one is chosen, else the profile's.
        wchar_t folder[MAX_PATH] = {};
        place = Korvex::Cfg::GetKDBRoamingPath(m_pInner, folder, sizeof folder) ? 2 : 1;
        SPropValue values[2] = {};
        values[0].ulPropTag = PR_KORVEX_KDB_STORE_PLACE;
        values[0].Value.l = place;
        values[1].ulPropTag = PR_KORVEX_KDB_SHARE_PATH;
        values[1].Value.lpszW = place == 2 ? folder : const_cast<wchar_t *>(L"");
        m_pInner->SetProps(2, values, nullptr);
    }
    m_bBrowseDisabled = place == 1;
}

void CConfigProp::InitMoveDisabled()
{
    if (!Korvex::Cfg::GetPSTPath(m_pProviderSection, m_wsCurrentStorePath)) {
        // Without a store file there is nothing to move.
        m_bMoveDisabled = true;
        return;
    }
    std::wstring path;
    m_bMoveDisabled = Korvex::Cfg::ComputeNewKDBPath(m_pProviderSection, path, nullptr, nullptr, AccountName().c_str()) &&
                      path == m_wsCurrentStorePath;
}

void CConfigProp::RecomputeMoveDisabled()
{
    std::wstring path;
    m_bMoveDisabled = m_wsCurrentStorePath.empty() ||
                      (Korvex::Cfg::ComputeNewKDBPath(m_pInner, path, nullptr, nullptr, AccountName().c_str()) &&
                       path == m_wsCurrentStorePath);
}

void CConfigProp::InitDownloadSettings()
{
    BOOL headersFirst = FALSE;
    BOOL preserve = FALSE;
    switch (Korvex::Cfg::GetKDBDownloadSettings(m_pInner)) {
    case 0: break;
    case 1: headersFirst = TRUE; break;
    case 2: headersFirst = preserve = TRUE; break;
    default: return;
    }
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_KORVEX_DOWNLOAD_HEADERS_FIRST;
    values[0].Value.b = static_cast<unsigned short>(headersFirst);
    values[1].ulPropTag = PR_KORVEX_PRESERVE_HEADERS;
    values[1].Value.b = static_cast<unsigned short>(preserve);
    m_pInner->SetProps(2, values, nullptr);
}

std::wstring CConfigProp::AccountName() const
{
    std::wstring name;
    Korvex::Cfg::GetServiceProfileAccountName(m_pProviderAdmin, name);
    return name;
}

void CConfigProp::Refresh(Row row)
{
    const SRowSet *rows = m_rows[row].Get();
    if (!m_pTableData || !rows || rows->cRows != 1) {
        return;
    }
    const HRESULT hr = m_pTableData->HrNotify(0, rows->aRow[0].cValues, rows->aRow[0].lpProps);
    if (FAILED(hr)) {
        KVX_PROP_WARNING(KVX_CONFIG_PROP_NAME(Refresh))(L"HrNotify failed hr(%x)", static_cast<unsigned>(hr));
    }
}

HWND CConfigProp::Owner(bool foregroundFallback) const
{
    if (HWND sheet = Korvex::Rpc::UserSession::GetHandleOfConfigPropSheets()) {
        return sheet;
    }
    return foregroundFallback ? GetForegroundWindow() : m_hwndOwner;
}

void CConfigProp::Warn(const wchar_t *text, const wchar_t *caption) const
{
    if (ShowsBoxes()) {
        Korvex::Util::UiSeam::ShowMessageBox(m_hwndOwner, text, caption, MB_ICONWARNING | MB_OK);
    }
}

void CConfigProp::SetLastErrorText(const wchar_t *key)
{
    m_bHasLastError = true;
    m_pLastErrorText = GetLocalizedString(key);
}

STDMETHODIMP CConfigProp::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_CONFIG_PROP_NAME(GetLastError), IdText());
    if (m_bHasLastError) {
        return Korvex::Cfg::BuildMapiError(ulFlags, lppMAPIError, m_pLastErrorText);
    }
    return m_pInner->GetLastError(hResult, ulFlags, lppMAPIError);
}

STDMETHODIMP CConfigProp::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                       LPUNKNOWN *lppUnk)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_CONFIG_PROP_NAME(OpenProperty), IdText());
    if (lpiid && *lpiid == IID_IMAPIControl) {
        if (!lppUnk) {
            return MAPI_E_INVALID_PARAMETER;
        }
        auto *control = new (std::nothrow) CMapiControl(m_link, ulPropTag);
        if (!control) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        control->AddRef();
        *lppUnk = control;
        return S_OK;
    }
    return m_pInner->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
}

STDMETHODIMP CConfigProp::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_CONFIG_PROP_NAME(SetProps), IdText());
    DumpPropValues(Props, lpPropArray ? cValues : 0, lpPropArray, false);
    const HRESULT hr = m_pInner->SetProps(cValues, lpPropArray, lppProblems);
    if (FAILED(hr) || !lpPropArray) {
        return hr;
    }
    for (ULONG i = 0; i < cValues; ++i) {
        const SPropValue &v = lpPropArray[i];
        const ULONG type = PROP_TYPE(v.ulPropTag);
        if (type == PT_ERROR) {
            continue;
        }
        switch (PROP_ID(v.ulPropTag)) {
        case PROP_ID(PR_KORVEX_EMAIL_ADDRESS): {
            // Only an address other than the one the sheet opened with counts as a change.
            std::wstring now;
            ReadText(m_pInner, PR_KORVEX_EMAIL_ADDRESS, now);
            m_bEmailChanged = _wcsicmp(now.c_str(), m_wsEmailAtStart.c_str()) != 0;
            break;
        }
        case PROP_ID(PR_KORVEX_KDB_STORE_PLACE):
            if (type != PT_LONG) {
                break;
            }
            if (v.Value.l == 1) {
                m_bBrowseDisabled = true;
            } else if (v.Value.l == 2) {
                m_bBrowseDisabled = false;
            }
            RecomputeMoveDisabled();
            Refresh(kBrowseRow);
            Refresh(kPathRow);
            Refresh(kMoveRow);
            break;
        case PROP_ID(PR_KORVEX_DOWNLOAD_HEADERS_FIRST):
            if (type == PT_BOOLEAN) {
                OnDownloadHeadersFirst(v.Value.b != 0);
            }
            break;
        default: break;
        }
    }
    return hr;
}

void CConfigProp::OnDownloadHeadersFirst(bool headersFirst)
{
    HWND check = m_bHookActive ? Korvex::Cfg::ConfigSheetPreserveHeadersWindow() : nullptr;
    SPropValue preserve{};
    preserve.ulPropTag = PR_KORVEX_PRESERVE_HEADERS;
    if (headersFirst) {
        if (m_ulPreserveWasChecked) {
            preserve.Value.b = TRUE;
            SetProps(1, &preserve, nullptr);
            if (check) {
                SendMessageW(check, BM_SETCHECK, BST_CHECKED, 0);
            }
        }
        if (check) {
            EnableWindow(check, TRUE);
        }
        return;
    }
    const ULONG wasChecked = check && SendMessageW(check, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    preserve.Value.b = FALSE;
    SetProps(1, &preserve, nullptr);
    if (check) {
        SendMessageW(check, BM_SETCHECK, BST_UNCHECKED, 0);
        EnableWindow(check, FALSE);
        m_ulPreserveWasChecked = wasChecked;
    }
}

STDMETHODIMP CConfigProp::SaveChanges(ULONG ulFlags)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_CONFIG_PROP_NAME(SaveChanges), IdText());
    if (HWND sheet = Korvex::Rpc::UserSession::GetHandleOfConfigPropSheets()) {
        m_hwndOwner = sheet;
    }
    if (!Korvex::Cfg::IsKDBPathValid(m_pInner)) {
        SetLastErrorText(L"MBOX_KDB_NOSHAREPATH");
        Warn(GetLocalizedString(L"MBOX_KDB_NOSHAREPATH"), GetLocalizedString(L"MBOX_CAPTION_CONFIGERR"));
        return MAPI_E_USER_CANCEL;
    }
    // Only proved here: a refused account writes nothing (no going on after a server error).
    GUID id{};
    wchar_t *name = nullptr;
    wchar_t *address = nullptr;
    BOOL accountChanged = FALSE;
    HRESULT hr = Korvex::Cfg::SetServiceProfileInfo(m_pInner, m_pProviderAdmin, &id, &name, &address, &accountChanged,
                                                    m_hwndOwner, Korvex::Cfg::kKindPrimary, FALSE, 0);
    Memory::FreeBuffer(name);
    Memory::FreeBuffer(address);
    if (accountChanged) {
        SetLastErrorText(L"MBOX_INVALID_GUID_UI");
        Warn(GetLocalizedString(L"MBOX_INVALID_GUID_UI"), GetLocalizedString(L"MBOX_CAPTION_AUTHFAILURE"));
        return MAPI_E_USER_CANCEL;
    }
    if (hr == MAPI_E_NETWORK_ERROR || hr == MAPI_E_LOGON_FAILED) {
        SetLastErrorText(L"MBOX_VALIDATE");
        const std::wstring text = std::wstring(GetLocalizedString(L"MBOX_VALIDATE_PREFIX")) + L" " +
                                  GetLocalizedString(L"MBOX_VALIDATE_MAKE_SURE_ONLINE");
        Warn(text.c_str(), GetLocalizedString(L"MBOX_CAPTION_AUTHFAILURE"));
        return MAPI_E_USER_CANCEL;
    }
    if (FAILED(hr)) {
        return hr;
    }
    hr = m_pInner->SaveChanges(ulFlags);
    if (SUCCEEDED(hr)) {
        m_bSaved = true;
        m_bHasLastError = false;
    }
    SPropValue update{};
    update.ulPropTag = PR_KORVEX_UPDATE_DELEGATE_STORES;
    update.Value.l = 1;
    if (m_pProviderSection && SUCCEEDED(HrSetOneProp(m_pProviderSection, &update))) {
        Refresh(kMoveRow);
    }
    return hr;
}

STDMETHODIMP CConfigProp::GetLastErrorEx(ULONG, HRESULT, ULONG, LPMAPIERROR *)
{
    return E_NOTIMPL;
}

STDMETHODIMP CConfigProp::ActivateEx(ULONG ulPropTag, ULONG, ULONG ulUIParam)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_CONFIG_PROP_NAME(ActivateEx), IdText());
    switch (ulPropTag) {
    case PR_KORVEX_KDB_BROWSE: return OnBrowse();
    case PR_KORVEX_KDB_MOVE: return OnMove();
    case PR_KORVEX_KDB_COMPACT: return OnCompact(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(ulUIParam)));
    case PR_KORVEX_TRUST_CERT_UNTIL_CLEAR: return OnResetCertTrust();
    case PR_KORVEX_TRUST_CERT_VIEWCERT: return OnViewCert();
    default: return S_OK;
    }
}

STDMETHODIMP CConfigProp::GetStateEx(ULONG ulPropTag, ULONG, ULONG *lpulState)
{
    if (!lpulState || IsBadWritePtr(lpulState, sizeof *lpulState)) {
        return E_INVALIDARG;
    }
    bool enabled = false;
    switch (ulPropTag) {
    case PR_KORVEX_KDB_BROWSE: enabled = !m_bBrowseDisabled; break;
    case PR_KORVEX_KDB_MOVE: enabled = !m_bMoveDisabled; break;
    case PR_KORVEX_KDB_COMPACT: enabled = true; break;
    case PR_KORVEX_TRUST_CERT_UNTIL_CLEAR:
        enabled = Korvex::Mapi::gCertTrustMgr.TrustTimeExists() && !Korvex::Rpc::gConnMgr.IsOffline();
        break;
    case PR_KORVEX_TRUST_CERT_VIEWCERT: enabled = ViewCertEnabled(); break;
    default: break;
    }
    *lpulState = enabled ? MAPI_ENABLED : MAPI_DISABLED;
    return S_OK;
}

bool CConfigProp::ViewCertEnabled() const
{
    IMAPISupport *support =
        Korvex::Rpc::UserSession::GetSupportObject(Korvex::Rpc::UserSession::GetGlobalProfileName());
    if (!support) {
        return false;
    }
    Korvex::Mapi::ProfileParams params;
    if (Korvex::Mapi::GetProfileParams(support, &params) != S_OK || !params.bUseSecureConnection ||
        Korvex::Rpc::gConnMgr.IsOffline()) {
        return false;
    }
    PCCERT_CONTEXT certificate = CurrentCertificate();
    if (!certificate) {
        return false;
    }
    CertFreeCertificateContext(certificate);
    return true;
}

PCCERT_CONTEXT CConfigProp::CurrentCertificate() const
{
    if (PCCERT_CONTEXT trusted = Korvex::Mapi::gCertTrustMgr.GetTrustedCert()) {
        return trusted;
    }
    Korvex::Rpc::UserSession *session = Korvex::Rpc::UserSession::GetInstance();
    if (!session) {
        KVX_PROP_ERROR(KVX_CONFIG_PROP_NAME(CurrentCertificate))(L"Can't get sess ptr");
        return nullptr;
    }
    Korvex::Rpc::Connection *connection = session->GetCurrentConnect();
    if (!connection) {
        KVX_PROP_ERROR(KVX_CONFIG_PROP_NAME(CurrentCertificate))(L"Can't get connection ptr");
        return nullptr;
    }
    return connection->GetServerCert();
}

std::wstring CConfigProp::PickedFolder(const std::wstring &current, const std::wstring &picked)
{
    if (picked == current) {
        return current;
    }
    std::wstring folder = picked;
    // "D:\" stays whole: "D:" would name the drive's current folder.
    const bool driveRoot = folder.size() == 3 && folder[1] == L':' && folder[2] == L'\\';
    if (!driveRoot && !folder.empty() && folder.back() == L'\\') {
        folder.pop_back();
    }
    return folder;
}

HRESULT CConfigProp::OnBrowse()
{
    CLogBlock block(AreaMAPI, FnInternal, KVX_CONFIG_PROP_NAME(OnBrowse), IdText());
    wchar_t current[MAX_PATH] = {};
    if (!Korvex::Cfg::GetKDBRoamingPath(m_pInner, current, sizeof current)) {
        current[0] = L'\0';
    }
    BROWSEINFOW info{};
    info.hwndOwner = m_hwndOwner;
    info.lpszTitle = GetLocalizedString(L"BROWSE_FOR_NEW_KDB_FOLDER");
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
    info.lpfn = BrowseForFolderCallback;
    info.lParam = current[0] ? reinterpret_cast<LPARAM>(current) : 0;
    ItemList picked;
    picked.list = Korvex::Util::UiSeam::BrowseForFolder(&info, current);
    if (!picked.list) {
        return S_OK;  // cancelled: nothing changes
    }
    wchar_t path[MAX_PATH + 1] = {};
    if (!SHGetPathFromIDListW(picked.list, path) || !path[0]) {
        KVX_PROP_WARNING(KVX_CONFIG_PROP_NAME(OnBrowse))(L"The folder picked has no file-system path");
        return S_OK;
    }
    if (wcslen(path) >= MAX_PATH) {
        KVX_PROP_WARNING(KVX_CONFIG_PROP_NAME(OnBrowse))(L"The folder picked is too long");
        return S_OK;
    }
    const std::wstring folder = PickedFolder(current, path);
    SPropValue share{};
    share.ulPropTag = PR_KORVEX_KDB_SHARE_PATH;
    share.Value.lpszW = const_cast<wchar_t *>(folder.c_str());
    m_pInner->SetProps(1, &share, nullptr);
    RecomputeMoveDisabled();
    Refresh(kPathRow);
    Refresh(kMoveRow);
    return S_OK;
}

bool CConfigProp::IsKDBInUseByOutlook()
{
    HANDLE file = CreateFileW(m_wsCurrentStorePath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Only a file another process holds is in use; one that is missing is not.
        const DWORD error = ::GetLastError();
        const bool inUse = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        KVX_CFG_COMMENT()(L"IsKDBInUseByOutlook: %s (%u)", inUse ? L"Yes" : L"No", static_cast<unsigned>(error));
        return inUse;
    }
    CloseHandle(file);
    KVX_CFG_COMMENT()(L"IsKDBInUseByOutlook: No");
    return false;
}

HRESULT CConfigProp::OnMove()
{
    CLogBlock block(AreaMAPI, FnInternal, KVX_CONFIG_PROP_NAME(OnMove), IdText());
    if (IsKDBInUseByOutlook()) {
        if (ShowsBoxes()) {
            if (HWND sheet = Korvex::Rpc::UserSession::GetHandleOfConfigPropSheets()) {
                m_hwndOwner = sheet;
            }
            Korvex::Util::UiSeam::ShowMessageBox(m_hwndOwner, GetLocalizedString(L"MBOX_CANNOT_MOVE_KDB"),
                                                 GetLocalizedString(L"MBOX_CAPTION_CANNOT_MOVE_KDB"),
                                                 MB_ICONWARNING | MB_OK);
        }
        return S_OK;
    }
    std::wstring path;
    if (!Korvex::Cfg::ComputeNewKDBPath(m_pInner, path, nullptr, nullptr, AccountName().c_str())) {
        return S_OK;
    }
    SPropValue target{};
    target.ulPropTag = PR_KORVEX_KDB_MOVE_TO_PATH;
    target.Value.lpszW = const_cast<wchar_t *>(path.c_str());
    if (m_pProviderSection && SUCCEEDED(HrSetOneProp(m_pProviderSection, &target))) {
        m_bMoveDisabled = true;
        Refresh(kMoveRow);
    }
    return S_OK;
}

HRESULT CConfigProp::OnResetCertTrust()
{
    CLogBlock block(AreaMAPI, FnInternal, KVX_CONFIG_PROP_NAME(OnResetCertTrust), IdText());
    const int answer = Korvex::Util::UiSeam::ShowMessageBox(Owner(true), GetLocalizedString(L"MBOX_CONFIRM_OFFLINE"),
                                                            GetLocalizedString(L"MBOX_CAPTION_CONFIRM_OFFLINE"),
                                                            MB_ICONWARNING | MB_YESNO);
    if (answer == 0) {
        KVX_PROP_ERROR(KVX_CONFIG_PROP_NAME(OnResetCertTrust))(L"Failed to display prompt. Error:%d",
                                                              static_cast<int>(::GetLastError()));
        return S_OK;
    }
    if (answer != IDYES) {
        return S_OK;
    }
    Korvex::Mapi::SwitchOutlookToOfflineMode(1);
    // Outside Outlook the switch above leaves the connections alone; the user asked for no more of them.
    Korvex::Rpc::gConnMgr.NotifyOnlineOfflineTransition(FALSE);
    Korvex::Mapi::gCertTrustMgr.ClearTrust();
    Korvex::Rpc::gConnMgr.DisconnectAll();
    const std::wstring text = Korvex::Mapi::gCertTrustMgr.GetLocalizedTrustString();
    SPropValue local{};
    local.ulPropTag = PR_KORVEX_TRUST_CERT_UNTIL_LOCAL;
    local.Value.lpszW = const_cast<wchar_t *>(text.c_str());
    m_pInner->SetProps(1, &local, nullptr);
    Refresh(kTrustRow);
    Refresh(kViewCertRow);
    return S_OK;
}

HRESULT CConfigProp::OnViewCert()
{
    CLogBlock block(AreaMAPI, FnInternal, KVX_CONFIG_PROP_NAME(OnViewCert), IdText());
    PCCERT_CONTEXT certificate = CurrentCertificate();
    if (!certificate) {
        KVX_PROP_ERROR(KVX_CONFIG_PROP_NAME(OnViewCert))(L"Can't get certificate");
        return S_OK;
    }
    CRYPTUI_VIEWCERTIFICATE_STRUCTW view{};
    view.dwSize = sizeof view;  // the build's own size (72 bytes on i686)
    view.hwndParent = Owner(true);
    view.dwFlags = CRYPTUI_DISABLE_EDITPROPERTIES | CRYPTUI_DISABLE_ADDTOSTORE;
    view.pCertContext = certificate;
    if (!Korvex::Util::UiSeam::ViewCertificate(&view)) {
        KVX_PROP_ERROR(KVX_CONFIG_PROP_NAME(OnViewCert))(L"Failed to display cert ui. Error: %08X",
                                                        static_cast<unsigned>(::GetLastError()));
    }
    CertFreeCertificateContext(certificate);
    return S_OK;
}

HRESULT CConfigProp::OnCompact(HWND window)
{
    CLogBlock block(Korvex::Util::LogBits::AreaMAPI, Korvex::Util::LogBits::FnInternal, kCompact, IdText());
    if (!m_pSupport || !m_pPstServiceEntry) {
        return S_OK;
    }
    Korvex::Util::ScopedInterface<CCompactSupportWrapper> support(new CCompactSupportWrapper(m_pSupport));
    support->AddRef();
    std::optional<MdbProviderSwap> swap;
    if (OutlookMajor() > 14) {
        swap.emplace(m_pProviderSection);
    }
    LPMAPIERROR error = nullptr;
    m_pPstServiceEntry(m_hPstInstance, m_pMalloc, support.Get(),
                       static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(window)), SERVICE_UI_ALWAYS,
                       MSG_SERVICE_CONFIGURE, 0, nullptr, m_pProviderAdmin, &error);
    if (error) {
        Korvex::Mapi::Memory::FreeBuffer(error);
    }
    return S_OK;
}
