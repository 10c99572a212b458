#include "Application.h"

#include "ClientItem.h"
#include "Explorers.h"
#include "Inspectors.h"
#include "NameSpace.h"

namespace KvxClient {

using KvxPlatform::HResultError;

const MemberList<Application> &Application::Members()
{
    static const MemberList<Application> members = {
        {L"Explorers", 0, 0, 0, &Application::Explorers},
        {L"Inspectors", 0, 0, 0, &Application::Inspectors},
        {L"ActiveExplorer", 0, 0, 0, &Application::ActiveExplorer},
        {L"ActiveInspector", 0, 0, 0, &Application::ActiveInspector},
        {L"ActiveWindow", 0, 0, 0, &Application::ActiveWindow},
        {L"GetNamespace", 0, 1, 1, &Application::GetNamespace},
        {L"Version", 0, 0, 0, &Application::Version},
        {L"CreateItem", 0, 1, 1, &Application::CreateItem},
        {L"Quit", 0, 0, 0, &Application::Quit},
    };
    return members;
}

Application::Application(std::shared_ptr<ClientHost> host) : DispatchObject(std::move(host))
{
    InitSources(Host(), L"Application", {DIID_ApplicationEvents});
}


void Application::Explorers(DispCall &call) { call.ReturnObject(Host()->ExplorerList().NewRef()); }
void Application::Inspectors(DispCall &call) { call.ReturnObject(Host()->InspectorList().NewRef()); }
void Application::ActiveExplorer(DispCall &call) { call.ReturnObject(Host()->ExplorerList().Active()); }
void Application::ActiveInspector(DispCall &call) { call.ReturnObject(Host()->InspectorList().Active()); }
void Application::ActiveWindow(DispCall &call) { call.ReturnObject(Host()->ActiveWindow()); }

void Application::GetNamespace(DispCall &call)
{
    if (CompareStringOrdinal(call.Text(0).c_str(), -1, L"MAPI", -1, TRUE) != CSTR_EQUAL) {
        throw HResultError(E_INVALIDARG);
    }
    call.ReturnObject(Host()->NameSpaceObject());
}

void Application::Version(DispCall &call) { call.ReturnText(std::to_wstring(Host()->Major()) + L".0.0.0"); }

void Application::CreateItem(DispCall &call)
{
    // olMailItem only: an unsaved mail in the default store's Drafts.
    if (call.Long(0) != 0) {
        throw HResultError(E_NOTIMPL);
    }
    call.ReturnObject(ClientItem::NewMail(Host()).Detach());
}

void Application::Quit(DispCall &)
{
    // The host ends once this call (and any call into an add-in around it) has returned.
    HostRecord::Add(L"Application.Quit asked");
    Host()->RequestQuit(true);
}

}  // namespace KvxClient
