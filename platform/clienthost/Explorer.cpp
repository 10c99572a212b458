#include "Explorer.h"

#include "ClientItem.h"
#include "ClientWindows.h"
#include "Explorers.h"
#include "Selection.h"

namespace KvxClient {

using KvxPlatform::HResultError;

const MemberList<Explorer> &Explorer::Members()
{
    static const MemberList<Explorer> members = {
        {L"CurrentFolder", 0, 0, 0, &Explorer::GetCurrentFolder, &Explorer::PutCurrentFolder},
        {L"Selection", 0, 0, 0, &Explorer::Selection},
        {L"Caption", 0, 0, 0, &Explorer::Caption},
        {L"Activate", 0, 0, 0, &Explorer::ActivateMember},
        {L"Close", 0, 0, 0, &Explorer::Close},
        {L"Display", 0, 0, 0, &Explorer::Display},
    };
    return members;
}

Explorer::Explorer(std::shared_ptr<ClientHost> host, ComPtr<ClientFolder> folder, HWND window, bool ownWindow)
    : DispatchObject(std::move(host)), m_folder(std::move(folder)), m_window(window), m_ownWindow(ownWindow)
{
    InitSources(Host(), L"Explorer", {DIID_ExplorerEvents});
}

ComPtr<Explorer> Explorer::Make(std::shared_ptr<ClientHost> host, ComPtr<ClientFolder> folder, HWND window)
{
    const bool own = window == nullptr;
    if (own) {
        window = ClientWindows::CreateExplorer(folder->Name() + L" - Outlook");
        if (window == nullptr) {
            throw HResultError(HRESULT_FROM_WIN32(GetLastError()));
        }
    }
    return ComPtr<Explorer>(new Explorer(std::move(host), std::move(folder), window, own));
}



void Explorer::SwitchTo(ComPtr<ClientFolder> folder)
{
    m_folder = std::move(folder);
    m_selected.clear();
    m_occurrence = {};
    if (m_ownWindow) {
        SetWindowTextW(m_window, (m_folder->Name() + L" - Outlook").c_str());
    }
    Fire(DIID_ExplorerEvents, KvxEventFolderSwitch, L"FolderSwitch");
}

void Explorer::Select(std::vector<Bytes> entryIds, ComPtr<ClientItem> occurrence)
{
    m_selected = std::move(entryIds);
    m_occurrence = std::move(occurrence);
    Fire(DIID_ExplorerEvents, KvxEventSelectionChange, L"SelectionChange");
}

void Explorer::Show() { ShowWindow(m_window, SW_SHOWNORMAL); }

void Explorer::Activate()
{
    Show();
    Host()->ExplorerList().SetActive(this);
    Host()->SetActiveWindow(this);
    Fire(DIID_ExplorerEvents, KvxEventActivate, L"Activate");
}

void Explorer::Closed()
{
    AddRef();  // alive through its sinks' calls
    Fire(DIID_ExplorerEvents, KvxEventClose, L"Close");
    Host()->Forget(this);
    if (m_ownWindow && m_window) {
        DestroyWindow(m_window);
    }
    m_window = nullptr;
    Release();
}

void Explorer::GetCurrentFolder(DispCall &call) { call.ReturnObject(ComPtr<ClientFolder>(m_folder).Detach()); }

void Explorer::PutCurrentFolder(DispCall &call)
{
    VARIANT value = call.PutValue(VT_UNKNOWN);
    ComPtr<IUnknown> given(V_UNKNOWN(&value));
    V_VT(&value) = VT_EMPTY;
    ComPtr<IDispatch> folder;
    if (!given || FAILED(given->QueryInterface(IID_IKvxClientFolder, reinterpret_cast<void **>(folder.Put())))) {
        throw ArgumentError(DISP_E_TYPEMISMATCH, 0);
    }
    SwitchTo(ComPtr<ClientFolder>::Share(static_cast<ClientFolder *>(folder.Get())));
}

void Explorer::Selection(DispCall &call)
{
    call.ReturnObject(Selection::Make(Host(), this, ComPtr<IMsgStore>::Share(m_folder->Store()), m_folder->StoreId(),
                                      m_selected, m_occurrence)
                          .Detach());
}

void Explorer::Caption(DispCall &call)
{
    wchar_t text[512] = {};
    GetWindowTextW(m_window, text, 512);
    call.ReturnText(text);
}

void Explorer::ActivateMember(DispCall &) { Activate(); }
void Explorer::Close(DispCall &) { Host()->ExplorerList().Close(this); }
void Explorer::Display(DispCall &) { Activate(); }

}  // namespace KvxClient
