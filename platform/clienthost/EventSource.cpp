#include "EventSource.h"

#include <olectl.h>

#include "ClientHost.h"
#include "HostRecord.h"
#include "common/ComObject.h"

namespace KvxClient {

using KvxPlatform::ComPtr;

// {6B1E5C40-95A1-4C2E-9E0A-2F1D6C9B0E95}
const IID IID_IKvxConnectionPoint = {0x6B1E5C40, 0x95A1, 0x4C2E, {0x9E, 0x0A, 0x2F, 0x1D, 0x6C, 0x9B, 0x0E, 0x95}};

class ConnectionPoint final : public KvxPlatform::ComObject<ConnectionPoint, IConnectionPoint> {
public:
    static constexpr HRESULT kNullOutPointer = E_POINTER;
    static bool Answers(REFIID riid) { return riid == IID_IConnectionPoint || riid == IID_IKvxConnectionPoint; }

    ConnectionPoint(std::shared_ptr<ClientHost> host, const IID &source, IConnectionPointContainer *container)
        : m_host(std::move(host)), m_source(source), m_container(container)
    {
    }

    STDMETHODIMP GetConnectionInterface(IID *source) override
    {
        if (source == nullptr) {
            return E_POINTER;
        }
        *source = m_source;
        return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer **container) override
    {
        if (container == nullptr) {
            return E_POINTER;
        }
        *container = m_container;
        if (m_container == nullptr) {
            return E_UNEXPECTED;
        }
        m_container->AddRef();
        return S_OK;
    }
    STDMETHODIMP Advise(IUnknown *sink, DWORD *cookie) override
    {
        if (sink == nullptr || cookie == nullptr) {
            return E_POINTER;
        }
        *cookie = 0;
        if (!m_host->OnThread()) {
            return RPC_E_WRONG_THREAD;
        }
        IDispatch *dispatch = nullptr;
        if (FAILED(sink->QueryInterface(m_source, reinterpret_cast<void **>(&dispatch))) &&
            FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&dispatch)))) {
            return CONNECT_E_CANNOTCONNECT;
        }
        m_sinks.push_back({++m_lastCookie, ComPtr<IDispatch>(dispatch)});
        *cookie = m_lastCookie;
        return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override
    {
        if (!m_host->OnThread()) {
            return RPC_E_WRONG_THREAD;
        }
        for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
            if (it->first == cookie) {
                ComPtr<IDispatch> gone = std::move(it->second);  // released once out of the list
                m_sinks.erase(it);
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }
    STDMETHODIMP EnumConnections(IEnumConnections **connections) override
    {
        if (connections) {
            *connections = nullptr;
        }
        return E_NOTIMPL;
    }

    void Detach() { m_container = nullptr; }
    ULONG Count() const { return static_cast<ULONG>(m_sinks.size()); }
    std::vector<ComPtr<IDispatch>> Snapshot() const
    {
        std::vector<ComPtr<IDispatch>> sinks;
        for (const auto &sink : m_sinks) {
            sinks.push_back(sink.second);
        }
        return sinks;
    }

private:
    std::shared_ptr<ClientHost> m_host;
    IID m_source;
    IConnectionPointContainer *m_container;  // the owner; cleared as it goes
    std::vector<std::pair<DWORD, ComPtr<IDispatch>>> m_sinks;
    DWORD m_lastCookie = 0;
};

void EventSource::InitSources(std::shared_ptr<ClientHost> host, const wchar_t *kind, std::initializer_list<IID> sources)
{
    m_host = std::move(host);
    m_kind = kind;
    for (const IID &source : sources) {
        m_points.push_back(new ConnectionPoint(m_host, source, this));
    }
}

EventSource::~EventSource()
{
    for (ConnectionPoint *point : m_points) {
        point->Detach();
        point->Release();
    }
}

STDMETHODIMP EventSource::EnumConnectionPoints(IEnumConnectionPoints **points)
{
    if (points) {
        *points = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP EventSource::FindConnectionPoint(REFIID source, IConnectionPoint **point)
{
    if (point == nullptr) {
        return E_POINTER;
    }
    *point = nullptr;
    if (!m_host->OnThread()) {
        HostRecord::Add(std::wstring(L"wrong thread: ") + m_kind + L".FindConnectionPoint");
        return RPC_E_WRONG_THREAD;
    }
    ConnectionPoint *found = Point(source);
    if (found == nullptr) {
        return CONNECT_E_NOCONNECTION;
    }
    found->AddRef();
    *point = found;
    return S_OK;
}

ConnectionPoint *EventSource::Point(REFIID source) const
{
    for (ConnectionPoint *point : m_points) {
        IID id{};
        point->GetConnectionInterface(&id);
        if (id == source) {
            return point;
        }
    }
    return nullptr;
}

void EventSource::Fire(REFIID source, DISPID id, const wchar_t *name, std::vector<VARIANT> args)
{
    ConnectionPoint *point = Point(source);
    const std::vector<ComPtr<IDispatch>> sinks = point ? point->Snapshot() : std::vector<ComPtr<IDispatch>>();
    HostRecord::Add(std::wstring(m_kind) + L"." + name + L" sinks=" + std::to_wstring(sinks.size()));
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    for (const ComPtr<IDispatch> &sink : sinks) {
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO exception{};
        UINT argError = 0;
        // A failing sink is its own matter; the others are still called.
        ClientHost::Busy busy(*m_host);
        sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &exception, &argError);
        VariantClear(&result);
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
    }
    for (VARIANT &arg : args) {
        VariantClear(&arg);
    }
}

ULONG EventSource::SinkCount(REFIID source) const
{
    ConnectionPoint *point = Point(source);
    return point ? point->Count() : 0;
}

VARIANT ObjectArg(IDispatch *object)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = object;
    return v;
}

ULONG SinksOf(IConnectionPoint *point)
{
    ConnectionPoint *own = nullptr;
    if (point == nullptr || FAILED(point->QueryInterface(IID_IKvxConnectionPoint, reinterpret_cast<void **>(&own)))) {
        return 0;
    }
    const ULONG count = own->Count();
    own->Release();
    return count;
}

}  // namespace KvxClient
