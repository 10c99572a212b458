#include "Inspector.h"

#include "ClientWindows.h"
#include "Inspectors.h"

namespace KvxClient {

using KvxPlatform::HResultError;

const MemberList<Inspector> &Inspector::Members()
{
    static const MemberList<Inspector> members = {
        {L"CurrentItem", 0, 0, 0, &Inspector::CurrentItem},
        {L"Caption", 0, 0, 0, &Inspector::Caption},
        {L"Activate", 0, 0, 0, &Inspector::ActivateMember},
        {L"Close", 0, 1, 1, &Inspector::Close},
        {L"Display", 0, 0, 1, &Inspector::Display},
    };
    return members;
}

Inspector::Inspector(std::shared_ptr<ClientHost> host, ComPtr<ClientItem> item, HWND window)
    : DispatchObject(std::move(host)), m_item(std::move(item)), m_window(window)
{
    InitSources(Host(), L"Inspector", {DIID_InspectorEvents});
}

ComPtr<Inspector> Inspector::Make(std::shared_ptr<ClientHost> host, ComPtr<ClientItem> item)
{
    std::wstring subject = item->Subject();
    HWND window = ClientWindows::CreateInspector((subject.empty() ? L"Untitled" : subject) + L" - Message");
    if (window == nullptr) {
        throw HResultError(HRESULT_FROM_WIN32(GetLastError()));
    }
    return ComPtr<Inspector>(new Inspector(std::move(host), std::move(item), window));
}



void Inspector::Activate()
{
    Show();
    Host()->InspectorList().SetActive(this);
    Host()->SetActiveWindow(this);
    Fire(DIID_InspectorEvents, KvxEventActivate, L"Activate");
}

void Inspector::Closed()
{
    AddRef();  // alive through its sinks' calls
    Fire(DIID_InspectorEvents, KvxEventClose, L"Close");
    Host()->Forget(this);
    if (m_window) {
        DestroyWindow(m_window);
        m_window = nullptr;
    }
    Release();
}

void Inspector::CurrentItem(DispCall &call) { call.ReturnObject(ComPtr<ClientItem>(m_item).Detach()); }

void Inspector::Caption(DispCall &call)
{
    wchar_t text[512] = {};
    GetWindowTextW(m_window, text, 512);
    call.ReturnText(text);
}

void Inspector::ActivateMember(DispCall &) { Activate(); }
void Inspector::Close(DispCall &call) { Host()->InspectorList().Close(this, call.Long(0)); }
void Inspector::Display(DispCall &) { Activate(); }

}  // namespace KvxClient
