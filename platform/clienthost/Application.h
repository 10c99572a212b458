// Application: the root of the model (Explorers, Inspectors, the active ones, GetNamespace,
// Version, CreateItem); source of ApplicationEvents.
#pragma once

#include "DispatchObject.h"
#include "EventSource.h"

namespace KvxClient {

class Application final : public DispatchObject<Application, EventSource> {
public:
    static bool AnswersId(REFIID riid) { return riid == IID_OlkApplication; }
    static const MemberList<Application> &Members();

    explicit Application(std::shared_ptr<ClientHost> host);

    long ClassId() const { return 0; }  // olApplication
    IDispatch *ParentObject() const { return nullptr; }
    const wchar_t *Kind() const { return L"Application"; }

private:
    void Explorers(DispCall &call);
    void Inspectors(DispCall &call);
    void ActiveExplorer(DispCall &call);
    void ActiveInspector(DispCall &call);
    void ActiveWindow(DispCall &call);
    void GetNamespace(DispCall &call);
    void Version(DispCall &call);
    void CreateItem(DispCall &call);
    void Quit(DispCall &call);
};

}  // namespace KvxClient
