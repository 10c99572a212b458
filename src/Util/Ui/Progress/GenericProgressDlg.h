// A small modeless progress window (message line, bar, "11 of 500" counter) on a user-interface
// thread of its own, so that it keeps painting while the caller works. It is also an IMAPIProgress,
// for MAPI operations that report progress. It shows itself once the position passes 10, and only
// while the user interface is enabled (AddUIInstance).
//   GenericProgressDlg progress;
//   progress.Create();
//   progress.SetRange(0, count);
//   for (...) { ...; progress.StepIt(); }
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <atomic>

#include "KvxExports.h"
#include "Ui/Progress/ProgressWindowThread.h"

namespace Korvex::Util {

class KVXTOOLS_API GenericProgressDlg : public IMAPIProgress, private ProgressWindowThread {
public:
    GenericProgressDlg();
    ~GenericProgressDlg() override;
    GenericProgressDlg(const GenericProgressDlg &) = delete;
    GenericProgressDlg &operator=(const GenericProgressDlg &) = delete;

    // Starts the UI thread once; returns before the window exists (calls made until then do not
    // reach it).
    void Create();
    void SetMessage(const wchar_t *text);
    void SetRange(int minimum, int maximum);
    void SetPos(int position);
    void SetStep(int step);
    void StepIt();
    void SetMarqueeMode(bool on);
    void Show();
    void SetForegroundWindow();
    // The window, once the UI thread has made it.
    HWND Window() const { return m_hDlg.load(); }

    // IMAPIProgress. The object is not reference counted: it belongs to its creator.
    STDMETHOD(QueryInterface)(REFIID iid, void **out) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(Progress)(ULONG value, ULONG count, ULONG total) override;
    STDMETHOD(GetFlags)(ULONG *flags) override;
    STDMETHOD(GetMax)(ULONG *maximum) override;
    STDMETHOD(GetMin)(ULONG *minimum) override;
    STDMETHOD(SetLimits)(ULONG *minimum, ULONG *maximum, ULONG *flags) override;

    // The user-interface counter shared with the progress monitor's owner.
    static void AddUIInstance();
    static void ReleseUIInstance();
    static int IsUIEnabled();
    static long m_lUIEnabled;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void RealThreadMain() override { RunWindow(); }
    void RunWindow();
    void UpdateCounter();
    void ShowPastTen();

    std::atomic<HWND> m_hDlg{nullptr};
    HWND m_hProgress = nullptr;
    HWND m_hCounter = nullptr;
    std::atomic<bool> m_bStopping{false};
    int m_nPos = 0;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nStep = 1;
    ULONG m_ulFlags = 0;
    wchar_t m_szCounter[256] = {};
};

}  // namespace Korvex::Util
