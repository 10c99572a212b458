// Inspector: a window on one item; source of InspectorEvents.
#pragma once

#include <oleidl.h>

#include "ClientItem.h"
#include "EventSource.h"

namespace KvxClient {

class Inspector final : public DispatchObject<Inspector, EventSource, IOleWindow> {
public:
    static bool AnswersId(REFIID riid) { return riid == IID_OlkInspector; }
    static const MemberList<Inspector> &Members();

    static ComPtr<Inspector> Make(std::shared_ptr<ClientHost> host, ComPtr<ClientItem> item);

    long ClassId() const { return 35; }  // olInspector
    IDispatch *ParentObject() const { return Host()->ApplicationObject(); }
    const wchar_t *Kind() const { return L"Inspector"; }

    STDMETHODIMP GetWindow(HWND *window) override { return AnswerWindow(m_window, window); }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    HWND Window() const { return m_window; }
    ClientItem *Item() const { return m_item.Get(); }
    void Show() { ShowWindow(m_window, SW_SHOWNORMAL); }
    void Activate();
    // Fires Close and destroys the window; the caller removes it from Inspectors.
    void Closed();

private:
    Inspector(std::shared_ptr<ClientHost> host, ComPtr<ClientItem> item, HWND window);

    void CurrentItem(DispCall &call);
    void Caption(DispCall &call);
    void ActivateMember(DispCall &call);
    void Close(DispCall &call);
    void Display(DispCall &call);

    ComPtr<ClientItem> m_item;
    HWND m_window;
};

}  // namespace KvxClient
