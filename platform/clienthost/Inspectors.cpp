#include "Inspectors.h"

namespace KvxClient {

using KvxPlatform::HResultError;

const MemberList<Inspectors> &Inspectors::Members()
{
    static const MemberList<Inspectors> members = {
        {L"Count", 0, 0, 0, &Inspectors::Count},
        {L"Item", 0, 1, 1, &Inspectors::Item},
    };
    return members;
}

Inspectors::Inspectors(std::shared_ptr<ClientHost> host) : DispatchObject(std::move(host))
{
    InitSources(Host(), L"Inspectors", {DIID_InspectorsEvents});
}


ComPtr<Inspector> Inspectors::Open(ClientItem *item)
{
    for (const auto &open : m_open) {
        if (open->Item() == item) {
            return open;
        }
    }
    ComPtr<Inspector> inspector = Inspector::Make(Host(), ComPtr<ClientItem>::Share(item));
    m_open.push_back(inspector);
    Fire(DIID_InspectorsEvents, KvxEventNewInspector, L"NewInspector", {ObjectArg(inspector->NewRef())});
    inspector->Show();
    return inspector;
}

void Inspectors::Close(IDispatch *object, long saveMode)
{
    Inspector *inspector = Find(object);
    if (!inspector->Item()->CloseWith(saveMode, inspector->Window())) {
        return;
    }
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        if (it->Get() == inspector) {
            ComPtr<Inspector> closing = std::move(*it);
            m_open.erase(it);
            if (m_active == inspector) {
                m_active = m_open.empty() ? nullptr : m_open.back().Get();
            }
            closing->Closed();
            Host()->WindowClosed();
            return;
        }
    }
}

void Inspectors::CloseAll()
{
    while (!m_open.empty()) {
        ComPtr<Inspector> closing = m_open.back();
        m_open.pop_back();
        closing->Closed();
    }
    m_active = nullptr;
}

Inspector *Inspectors::Find(IDispatch *object) const
{
    for (const auto &inspector : m_open) {
        if (static_cast<IDispatch *>(inspector.Get()) == object) {
            return inspector.Get();
        }
    }
    throw HResultError(E_INVALIDARG);
}

ComPtr<IDispatch> Inspectors::Of(ClientItem *item) const
{
    for (const auto &inspector : m_open) {
        if (inspector->Item() == item) {
            return ComPtr<IDispatch>(inspector->NewRef());
        }
    }
    return {};
}

IDispatch *Inspectors::Active() const { return m_active ? m_active->NewRef() : nullptr; }

void Inspectors::Count(DispCall &call) { call.ReturnLong(static_cast<long>(m_open.size())); }

void Inspectors::Item(DispCall &call)
{
    const long at = call.Long(0);
    if (at < 1 || static_cast<size_t>(at) > m_open.size()) {
        throw HResultError(DISP_E_BADINDEX);
    }
    call.ReturnObject(m_open[static_cast<size_t>(at - 1)]->NewRef());
}

}  // namespace KvxClient
