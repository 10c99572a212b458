#include "AddinHost.h"

#include <oleauto.h>

#include "ClientHost.h"
#include "ComAddIn.h"
#include "HostRecord.h"

namespace KvxClient {

namespace {

std::wstring Code(HRESULT hr)
{
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::wstring Text(const GUID &id)
{
    wchar_t text[40] = {};
    StringFromGUID2(id, text, 40);
    return text;
}

// The description of the error the add-in raised with its failure, if it raised one.
std::wstring RaisedError()
{
    IErrorInfo *raised = nullptr;
    if (GetErrorInfo(0, &raised) != S_OK || raised == nullptr) {
        return {};
    }
    ComPtr<IErrorInfo> info(raised);
    BSTR description = nullptr;
    std::wstring text;
    if (SUCCEEDED(info->GetDescription(&description)) && description) {
        text.assign(description, SysStringLen(description));
    }
    SysFreeString(description);
    return text;
}

void Copy(WCHAR (&to)[256], const std::wstring &from) { lstrcpynW(to, from.c_str(), 256); }

}  // namespace

AddinHost::AddinHost(ClientHost &host) : m_host(host) {}
AddinHost::~AddinHost() = default;

void AddinHost::Load(std::vector<AddinKey> keys)
{
    for (AddinKey &key : keys) {
        Addin addin;
        addin.state = key.kind == AddinKey::Kind::NotLoadable ? KvxAddinNotLoadable : KvxAddinListed;
        addin.key = std::move(key);
        m_list.push_back(std::move(addin));
    }
}

bool AddinHost::ConnectAll()
{
    for (size_t i = 0; i < m_list.size(); ++i) {
        if (m_list[i].key.kind != AddinKey::Kind::Connect) {
            continue;
        }
        Connect(m_list[i]);
        if (m_list[i].state == KvxAddinConnected) {
            m_order.push_back(i);
        }
        if (m_host.QuitPending()) {
            return false;
        }
    }
    return true;
}

bool AddinHost::UpdateAll()
{
    return EachConnected(L"OnAddInsUpdate", [](_IDTExtensibility2 *o, SAFEARRAY **c) { return o->OnAddInsUpdate(c); });
}

bool AddinHost::CompleteAll()
{
    return EachConnected(L"OnStartupComplete",
                         [](_IDTExtensibility2 *o, SAFEARRAY **c) { return o->OnStartupComplete(c); });
}

void AddinHost::ShutdownAll()
{
    EachConnected(L"OnBeginShutdown", [](_IDTExtensibility2 *o, SAFEARRAY **c) { return o->OnBeginShutdown(c); });
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
        Disconnect(m_list[*it], ext_dm_HostShutdown);
    }
}

bool AddinHost::EachConnected(const wchar_t *name, const ExtensibilityCall &call)
{
    for (size_t i : m_order) {
        if (m_list[i].state == KvxAddinConnected) {
            Call(m_list[i], name, call);
            if (m_host.QuitPending()) {
                return false;
            }
        }
    }
    return true;
}

void AddinHost::Connect(Addin &addin)
{
    CLSID clsid{};
    ComPtr<IUnknown> created;
    HRESULT hr = CLSIDFromProgID(addin.key.progId.c_str(), &clsid);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(created.Put()));
    }
    if (SUCCEEDED(hr)) {
        hr = created->QueryInterface(IID__IDTExtensibility2, reinterpret_cast<void **>(addin.object.Put()));
    }
    created = {};
    if (FAILED(hr)) {
        HostRecord::Add(L"Addin " + addin.key.progId + L" not created " + Code(hr));
        addin.state = KvxAddinFailed;
        addin.result = hr;
        addin.object = {};
        return;
    }
    addin.comAddIn = ComPtr<ComAddIn>(
        new ComAddIn(m_host.shared_from_this(), addin.key.progId, Text(clsid), addin.key.description));
    ComPtr<IDispatch> application(m_host.ApplicationObject());
    ComAddIn *instance = addin.comAddIn.Get();
    hr = Call(addin, L"OnConnection", [&](_IDTExtensibility2 *o, SAFEARRAY **c) {
        return o->OnConnection(application.Get(), ext_cm_Startup, instance, c);
    });
    if (FAILED(hr)) {
        addin.state = KvxAddinFailed;
        addin.result = hr;
        Release(addin);
        return;
    }
    addin.state = KvxAddinConnected;
}

bool AddinHost::Connected(const ComAddIn *addin) const
{
    for (const Addin &entry : m_list) {
        if (entry.comAddIn.Get() == addin) {
            return entry.state == KvxAddinConnected;
        }
    }
    return false;
}

void AddinHost::Disconnect(const ComAddIn *addin, ext_DisconnectMode mode)
{
    for (Addin &entry : m_list) {
        if (entry.comAddIn.Get() == addin) {
            Disconnect(entry, mode);
            return;
        }
    }
}

void AddinHost::Disconnect(Addin &addin, ext_DisconnectMode mode)
{
    if (addin.state != KvxAddinConnected) {
        return;
    }
    // Marked first, so that the add-in disconnecting itself again from inside this call does nothing.
    addin.state = KvxAddinDisconnected;
    Call(addin, L"OnDisconnection", [mode](_IDTExtensibility2 *o, SAFEARRAY **c) { return o->OnDisconnection(mode, c); });
    Release(addin);
}

void AddinHost::Release(Addin &addin)
{
    if (addin.comAddIn) {
        addin.comAddIn->Released();
    }
    ComPtr<_IDTExtensibility2> gone = std::move(addin.object);
}

HRESULT AddinHost::Call(Addin &addin, const wchar_t *name, const ExtensibilityCall &call)
{
    ComPtr<_IDTExtensibility2> object = addin.object;  // held through the call
    SAFEARRAY *custom = SafeArrayCreateVector(VT_VARIANT, 0, 0);
    if (custom == nullptr) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    {
        ClientHost::Busy busy(m_host);
        SetErrorInfo(0, nullptr);
        hr = call(object.Get(), &custom);
    }
    if (custom) {
        SafeArrayDestroy(custom);
    }
    std::wstring line = L"Addin " + addin.key.progId + L"." + name + L" " + Code(hr);
    if (FAILED(hr)) {
        const std::wstring raised = RaisedError();
        if (!raised.empty()) {
            line += L": " + raised;
        }
    }
    HostRecord::Add(line);
    return hr;
}

std::vector<KvxClientAddin> AddinHost::Snapshot() const
{
    std::vector<KvxClientAddin> list;
    for (const Addin &entry : m_list) {
        KvxClientAddin out{};
        Copy(out.progId, entry.key.progId);
        Copy(out.friendlyName, entry.key.friendlyName);
        Copy(out.description, entry.key.description);
        out.machine = entry.key.machine ? TRUE : FALSE;
        out.loadBehavior = entry.key.loadBehavior;
        out.state = entry.state;
        out.result = entry.state == KvxAddinNotLoadable ? HRESULT_FROM_WIN32(entry.key.error) : entry.result;
        list.push_back(out);
    }
    return list;
}

}  // namespace KvxClient
