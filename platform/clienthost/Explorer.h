// Explorer: a window on a folder with its selection; source of ExplorerEvents.
#pragma once

#include <oleidl.h>

#include "ClientFolder.h"
#include "EventSource.h"

namespace KvxClient {

class ClientItem;

class Explorer final : public DispatchObject<Explorer, EventSource, IOleWindow> {
public:
    static bool AnswersId(REFIID riid) { return riid == IID_OlkExplorer; }
    static const MemberList<Explorer> &Members();

    // window: the window to use (null: one of its own, destroyed as it closes).
    static ComPtr<Explorer> Make(std::shared_ptr<ClientHost> host, ComPtr<ClientFolder> folder, HWND window);

    long ClassId() const { return 34; }  // olExplorer
    IDispatch *ParentObject() const { return Host()->ApplicationObject(); }
    const wchar_t *Kind() const { return L"Explorer"; }

    STDMETHODIMP GetWindow(HWND *window) override { return AnswerWindow(m_window, window); }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    HWND Window() const { return m_window; }
    ClientFolder *Folder() const { return m_folder.Get(); }
    // The test controls and the members do the same through these.
    void SwitchTo(ComPtr<ClientFolder> folder);
    void Select(std::vector<Bytes> entryIds, ComPtr<ClientItem> occurrence = {});
    void Show();
    void Activate();
    // Fires Close and destroys its own window; the caller removes it from Explorers.
    void Closed();

private:
    Explorer(std::shared_ptr<ClientHost> host, ComPtr<ClientFolder> folder, HWND window, bool ownWindow);

    void GetCurrentFolder(DispCall &call);
    void PutCurrentFolder(DispCall &call);
    void Selection(DispCall &call);
    void Caption(DispCall &call);
    void ActivateMember(DispCall &call);
    void Close(DispCall &call);
    void Display(DispCall &call);

    ComPtr<ClientFolder> m_folder;
    HWND m_window;
    bool m_ownWindow;
    std::vector<Bytes> m_selected;
    ComPtr<ClientItem> m_occurrence;
};

}  // namespace KvxClient
