// Explorers: the open explorers in the order they opened; source of ExplorersEvents.
#pragma once

#include "Explorer.h"

namespace KvxClient {

class Explorers final : public DispatchObject<Explorers, EventSource> {
public:
    static bool AnswersId(REFIID riid) { return riid == IID_OlkExplorers; }
    static const MemberList<Explorers> &Members();

    explicit Explorers(std::shared_ptr<ClientHost> host);

    long ClassId() const { return 60; }  // olExplorers
    IDispatch *ParentObject() const { return Host()->ApplicationObject(); }
    const wchar_t *Kind() const { return L"Explorers"; }

    // Opens an explorer on the folder (in window, or one of its own) and shows it, after NewExplorer;
    // quiet: the first explorer of a start, active from the start without an event.
    ComPtr<Explorer> Open(ComPtr<ClientFolder> folder, HWND window, bool quiet);
    // Closes it (Close) and removes it; the last window closing ends the host.
    void Close(Explorer *explorer);
    void CloseAll();
    // This host's explorer behind the pointer (E_INVALIDARG for another object).
    Explorer *Find(IDispatch *object) const;
    // The explorer activated last (a new reference, null: none).
    IDispatch *Active() const;
    void SetActive(Explorer *explorer) { m_active = explorer; }
    size_t OpenCount() const { return m_open.size(); }

private:
    void Count(DispCall &call);
    void Item(DispCall &call);

    std::vector<ComPtr<Explorer>> m_open;
    Explorer *m_active = nullptr;
};

}  // namespace KvxClient
