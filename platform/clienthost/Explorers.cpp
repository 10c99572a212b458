#include "Explorers.h"

namespace KvxClient {

using KvxPlatform::HResultError;

const MemberList<Explorers> &Explorers::Members()
{
    static const MemberList<Explorers> members = {
        {L"Count", 0, 0, 0, &Explorers::Count},
        {L"Item", 0, 1, 1, &Explorers::Item},
    };
    return members;
}

Explorers::Explorers(std::shared_ptr<ClientHost> host) : DispatchObject(std::move(host))
{
    InitSources(Host(), L"Explorers", {DIID_ExplorersEvents});
}


ComPtr<Explorer> Explorers::Open(ComPtr<ClientFolder> folder, HWND window, bool quiet)
{
    ComPtr<Explorer> explorer = Explorer::Make(Host(), std::move(folder), window);
    m_open.push_back(explorer);
    if (!quiet) {
        Fire(DIID_ExplorersEvents, KvxEventNewExplorer, L"NewExplorer", {ObjectArg(explorer->NewRef())});
    }
    explorer->Show();
    if (quiet) {
        // The first explorer is the active one from the start, with nobody to tell yet.
        SetActive(explorer.Get());
        Host()->SetActiveWindow(explorer.Get());
    }
    return explorer;
}

void Explorers::Close(Explorer *explorer)
{
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        if (it->Get() == explorer) {
            ComPtr<Explorer> closing = std::move(*it);
            m_open.erase(it);
            if (m_active == explorer) {
                m_active = m_open.empty() ? nullptr : m_open.back().Get();
            }
            closing->Closed();
            Host()->WindowClosed();
            return;
        }
    }
    throw HResultError(E_INVALIDARG);
}

void Explorers::CloseAll()
{
    while (!m_open.empty()) {
        Close(m_open.back().Get());
    }
}

Explorer *Explorers::Find(IDispatch *object) const
{
    for (const auto &explorer : m_open) {
        if (static_cast<IDispatch *>(explorer.Get()) == object) {
            return explorer.Get();
        }
    }
    throw HResultError(E_INVALIDARG);
}

IDispatch *Explorers::Active() const { return m_active ? m_active->NewRef() : nullptr; }

void Explorers::Count(DispCall &call) { call.ReturnLong(static_cast<long>(m_open.size())); }

void Explorers::Item(DispCall &call)
{
    const long at = call.Long(0);
    if (at < 1 || static_cast<size_t>(at) > m_open.size()) {
        throw HResultError(DISP_E_BADINDEX);
    }
    call.ReturnObject(m_open[static_cast<size_t>(at - 1)]->NewRef());
}

}  // namespace KvxClient
