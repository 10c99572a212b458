// The log settings dialog (template 102): the values under HKCU\Software\Korvex\Logging, read
// when it opens (missing ones written with their factory values) and written by Save; the presets
// and All/None buttons, which only mark check boxes; and the GAL resynchronisation requests.
//   CKVXLogPanelDlg dialog;
//   dialog.DoModal();
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "LogPanelRegistry.h"
#include "LogPanelResources.h"
#include "LogPanelRules.h"
#include "LogPanelValues.h"

namespace Korvex::LogPanel {

class DialogExchange;

class CKVXLogPanelDlg {
public:
    enum { IDD = IDD_KVXLOGPANEL_DIALOG };

    // The edition decides the caption, the GAL buttons and the factory ThreadLanes.
    explicit CKVXLogPanelDlg(bool deviceServer = DefaultEdition());
    ~CKVXLogPanelDlg() = default;
    CKVXLogPanelDlg(const CKVXLogPanelDlg &) = delete;
    CKVXLogPanelDlg &operator=(const CKVXLogPanelDlg &) = delete;

    // Runs the dialog modally through the UI seam: IDOK once saved (or nothing to save),
    // IDCANCEL, or -1 when it cannot be made.
    INT_PTR DoModal(HWND parent = nullptr);
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The edition of this installation (the utility library's answer, kept for the process).
    static bool DefaultEdition();

protected:
    BOOL OnInitDialog();
    void OnPaint();
    HICON OnQueryDragIcon() const { return m_hIcon; }

    void OnEnableLogging();
    void OnAllThreads();
    void OnRollChecked();
    void OnCheckChanged();
    void OnSave();
    void OnCancel();
    void OnFactoryReset();
    void OnAdvanced();

    void OnPresetDefault();
    void OnPresetFull();
    void OnPresetUIThread();
    void OnPresetMainSync();
    void OnPresetGALSync();
    void OnPresetChanges();
    void OnPresetSpooler();
    void OnPresetHTTPOnly();
    void OnPresetErrorsOnly();
    void OnThreadsAll();
    void OnThreadsNone();
    void OnAreasAll();
    void OnAreasNone();
    void OnDetailAll();
    void OnDetailNone();
    void OnForceGalUpdate();
    void OnForceGalReset();

private:
    struct Command {
        int id;
        void (CKVXLogPanelDlg::*handler)();
    };
    static const std::vector<Command> &Commands();
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    void DoDataExchange(const DialogExchange &dx);
    void UpdateData(bool saving);
    void ApplyEnabledStates(unsigned rules);
    void ApplyPreset(Preset preset);
    void MarkGroup(Group group, bool checked);
    void RequestGalSync(const wchar_t *prefix);

    // The advanced part: the controls from label 1016 down, shown only while it is expanded.
    void FindAdvancedControls();
    void Collapse();
    void Expand();
    void ShowControl(int id, bool shown);
    void PlaceAtMailClient();
    void HideGalRequests();

    int ShowBox(const std::wstring &text, const wchar_t *captionKey, UINT type) const;
    void Refuse(const wchar_t *messageKey, int focus) const;

    HWND m_hWnd = nullptr;
    bool m_bDeviceServer;
    HICON m_hIcon = nullptr;
    std::wstring m_tempDirectory;
    LogPanelValues m_values;
    LogPanelValues m_loaded;
    std::wstring m_loadedFileName;
    bool m_bStoredDiffers = false;
    LogPanelRegistry m_registry;
    bool m_bLegacyValueBlocked = false;
    bool m_bCollapsed = true;
    // The advanced part's controls and whether each is to be shown when it is expanded.
    std::map<int, bool> m_advanced;
};

}  // namespace Korvex::LogPanel
