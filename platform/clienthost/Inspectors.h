// Inspectors: the open inspectors in the order they opened; source of InspectorsEvents.
#pragma once

#include "Inspector.h"

namespace KvxClient {

class Inspectors final : public DispatchObject<Inspectors, EventSource> {
public:
    static bool AnswersId(REFIID riid) { return riid == IID_OlkInspectors; }
    static const MemberList<Inspectors> &Members();

    explicit Inspectors(std::shared_ptr<ClientHost> host);

    long ClassId() const { return 61; }  // olInspectors
    IDispatch *ParentObject() const { return Host()->ApplicationObject(); }
    const wchar_t *Kind() const { return L"Inspectors"; }

    // The item's inspector: the open one, else a new one, shown after NewInspector.
    ComPtr<Inspector> Open(ClientItem *item);
    // Closes with a save mode; nothing happens when the user cancels the prompt. The last window
    // closing ends the host.
    void Close(IDispatch *inspector, long saveMode);
    void CloseAll();
    Inspector *Find(IDispatch *object) const;
    // The open inspector of the item, if any.
    ComPtr<IDispatch> Of(ClientItem *item) const;
    IDispatch *Active() const;
    void SetActive(Inspector *inspector) { m_active = inspector; }
    size_t OpenCount() const { return m_open.size(); }

private:
    void Count(DispCall &call);
    void Item(DispCall &call);

    std::vector<ComPtr<Inspector>> m_open;
    Inspector *m_active = nullptr;
};

}  // namespace KvxClient
