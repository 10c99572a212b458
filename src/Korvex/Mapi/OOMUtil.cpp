#include "Mapi/OOMUtil.h"

#include <oleauto.h>

#include <exception>

#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/ScopedCoInitialize.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"
#include "Threading/DispatchableWait.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaGeneral;
using Util::LogBits::General;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Korvex\\OOMUtil";
const wchar_t kThread[] = L"SwitchOutlookToOfflineModeThread";

#define KVX_OOM_COMMENT KVX_RPC_COMMENT(AreaGeneral, General)

constexpr DWORD kWaitMs = 30000;
constexpr DWORD kAfterExecuteMs = 3000;
constexpr long kButton = 1;
constexpr long kWorkOfflineId = 5613;
// Outlook's _Application.
const IID kIidApplication = {0x00063001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Calls a member by name; the result is left in result (VT_EMPTY on failure).
HRESULT CallByName(IDispatch *object, const wchar_t *name, WORD kind, VARIANT *args, UINT count, VARIANT &result)
{
    VariantInit(&result);
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
        return hr;
    }
    DISPPARAMS params{args, nullptr, count, 0};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, &result, nullptr, nullptr);
}

// The dispatch object a member returns, or null.
IDispatch *ObjectOf(VARIANT &value)
{
    IDispatch *object = nullptr;
    if (value.vt == VT_DISPATCH && value.pdispVal) {
        object = value.pdispVal;
        object->AddRef();
    }
    VariantClear(&value);
    return object;
}

class ComFailure : public std::exception {
public:
    explicit ComFailure(HRESULT hr) : m_hr(hr) {}
    HRESULT Result() const { return m_hr; }
    const char *what() const noexcept override { return "COM error"; }

private:
    HRESULT m_hr;
};

DWORD SwitchOffline()
{
    Util::ScopedCoInitialize com(COINIT_APARTMENTTHREADED);
    if (Util::IsOutlookOfflineExport(Rpc::UserSession::GetGlobalProfileName())) {
        KVX_OOM_COMMENT(L"Outlook is already in offline mode");
        return 1;
    }
    KVX_OOM_COMMENT(L"getting a non OOMHelper version of the application pointer");
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"Outlook.Application", &clsid);
    if (FAILED(hr)) {
        throw ComFailure(hr);
    }
    ScopedInterface<IUnknown> unknown;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void **>(unknown.Out()));
    if (FAILED(hr) && hr != E_NOINTERFACE) {
        throw ComFailure(hr);
    }
    ScopedInterface<IDispatch> application;
    if (unknown) {
        OleRun(unknown.Get());
        unknown->QueryInterface(kIidApplication, reinterpret_cast<void **>(application.Out()));
    }
    if (!application) {
        KVX_RPC_ERROR(kThread)(L"Failed to cocreate the outlook application object");
        return 0;
    }
    VARIANT result;
    hr = CallByName(application.Get(), L"ActiveExplorer", DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0, result);
    ScopedInterface<IDispatch> explorer(ObjectOf(result));
    if (FAILED(hr) || !explorer) {
        KVX_RPC_ERROR(kThread)(L"Failed to retrieve ActiveExplorer. Error 0x%x", static_cast<unsigned>(hr));
        return 0;
    }
    hr = CallByName(explorer.Get(), L"CommandBars", DISPATCH_PROPERTYGET, nullptr, 0, result);
    ScopedInterface<IDispatch> bars(ObjectOf(result));
    if (FAILED(hr) || !bars) {
        KVX_RPC_ERROR(kThread)(L"Failed to retrieve command bar collection. Error 0x%x", static_cast<unsigned>(hr));
        return 0;
    }
    CallByName(bars.Get(), L"Count", DISPATCH_PROPERTYGET, nullptr, 0, result);
    VariantClear(&result);
    // FindControl(Type, Id, Tag, Visible): arguments go in reverse order.
    VARIANT args[4];
    for (VARIANT &arg : args) {
        VariantInit(&arg);
    }
    args[0].vt = VT_ERROR;
    args[0].scode = DISP_E_PARAMNOTFOUND;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(L"");
    args[2].vt = VT_I4;
    args[2].lVal = kWorkOfflineId;
    args[3].vt = VT_I4;
    args[3].lVal = kButton;
    hr = CallByName(bars.Get(), L"FindControl", DISPATCH_METHOD, args, 4, result);
    VariantClear(&args[1]);
    ScopedInterface<IDispatch> control(ObjectOf(result));
    if (FAILED(hr) || !control) {
        KVX_RPC_ERROR(kThread)(L"Failed to find control for Work offline option");
        return 0;
    }
    KVX_OOM_COMMENT(L"Found Work offline control");
    CallByName(control.Get(), L"Execute", DISPATCH_METHOD, nullptr, 0, result);
    VariantClear(&result);
    Sleep(kAfterExecuteMs);
    return 1;
}

// Holds a reference on KVXRPC32 for its whole run, so that the module cannot unload under it.
DWORD WINAPI SwitchOfflineThread(void *module)
{
    DWORD code = 0;
    try {
        code = SwitchOffline();
    } catch (const ComFailure &failure) {
        KVX_RPC_ERROR(kThread)(L"COM error 0x%x", static_cast<unsigned>(failure.Result()));
    } catch (...) {
        KVX_RPC_ERROR(kThread)(L"Unexpected exception");
    }
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), code);
    return code;
}

}  // namespace

HRESULT SwitchOutlookToOfflineMode(int wait)
{
    ::CLogBlock block(AreaGeneral, Util::LogBits::FnInternal, L"Korvex::Mapi::SwitchOutlookToOfflineMode", L"");
    if (Util::GetApplicationType() != Util::AppTypeOutlook) {
        KVX_OOM_COMMENT(L"SwitchOutlookToOfflineMode suppressed for non-Outlook");
        return S_OK;
    }
    if (Util::IsOutlookAndEmbedding()) {
        KVX_OOM_COMMENT(L"SwitchOutlookToOfflineMode suppressed because embedding");
        return S_OK;
    }
    unsigned char major = 0, minor = 0;
    Util::GetOutlookVersion(major, minor);
    if (major < 15) {
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&SwitchOutlookToOfflineMode),
                           &self);
        HANDLE thread = CreateThread(nullptr, 0, SwitchOfflineThread, self, 0, nullptr);
        if (!thread) {
            FreeLibrary(self);
        } else {
            if (wait && !Util::DispatchableWait(thread, kWaitMs, INVALID_HANDLE_VALUE)) {
                KVX_RPC_WARNING(L"Korvex::Mapi::SwitchOutlookToOfflineMode")(L"Timed out waiting for switch to work offline");
            }
            CloseHandle(thread);
        }
    } else {
        Util::SetOutlookOfflineExport(Rpc::UserSession::GetGlobalProfileName());
    }
    Rpc::gConnMgr.NotifyOnlineOfflineTransition(FALSE);
    return S_OK;
}

}  // namespace Korvex::Mapi
