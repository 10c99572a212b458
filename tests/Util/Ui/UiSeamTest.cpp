// The message-box and dialog seam: tests answer every prompt, and real dialogs run headless.
#include <windows.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <vector>

#include "ScriptedUi.h"
#include "Ui/UiSeam.h"

namespace {

using Korvex::Test::ScriptedUi;
using Korvex::Util::UiRequest;
using Korvex::Util::UiSeam;

// A dialog template with one edit control (id 100) and an OK button, built in memory.
class DialogTemplate {
public:
    DialogTemplate()
    {
        auto *dlg = Add<DLGTEMPLATE>();
        dlg->style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT;
        dlg->cdit = 2;
        dlg->cx = 120;
        dlg->cy = 60;
        AddWords({0, 0});          // no menu, default class
        AddText(L"Seam test");     // caption
        AddWords({8});             // font size
        AddText(L"MS Shell Dlg");  // font
        AddItem(WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 100, 0x0081, 5, 5, 110, 14);
        AddItem(WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, IDOK, 0x0080, 35, 30, 50, 14);
    }
    LPCDLGTEMPLATEW Get() const { return reinterpret_cast<LPCDLGTEMPLATEW>(m_words.data()); }

private:
    template <typename T>
    T *Add()
    {
        size_t at = m_words.size();
        m_words.resize(at + (sizeof(T) + 1) / 2);
        return reinterpret_cast<T *>(&m_words[at]);
    }
    void AddWords(std::initializer_list<WORD> words) { m_words.insert(m_words.end(), words); }
    void AddText(const wchar_t *text)
    {
        while (*text) {
            m_words.push_back(*text++);
        }
        m_words.push_back(0);
    }
    void AddItem(DWORD style, WORD id, WORD atom, short x, short y, short cx, short cy)
    {
        if (m_words.size() % 2) {
            m_words.push_back(0);  // items are DWORD aligned
        }
        auto *item = Add<DLGITEMTEMPLATE>();
        item->style = style;
        item->x = x;
        item->y = y;
        item->cx = cx;
        item->cy = cy;
        item->id = id;
        AddWords({0xFFFF, atom, 0, 0});  // class atom, empty title, no creation data
    }
    std::vector<WORD> m_words;
};

struct DialogState {
    std::wstring typed;
};

INT_PTR CALLBACK EditDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        auto *state = reinterpret_cast<DialogState *>(GetWindowLongPtrW(window, DWLP_USER));
        wchar_t text[64] = {};
        GetDlgItemTextW(window, 100, text, 64);
        state->typed = text;
        EndDialog(window, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

TEST(UiSeam, MessageBoxIsAnsweredByTheTest)
{
    ScriptedUi ui;
    ui.ExpectMessageBox(L"Delete the store", IDNO);
    EXPECT_EQ(IDNO, UiSeam::ShowMessageBox(nullptr, L"Delete the store file?", L"Korvex", MB_YESNO));
    ASSERT_EQ(1u, ui.Requests().size());
    EXPECT_EQ(L"Korvex", ui.Requests()[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_YESNO), ui.Requests()[0].type);
}

TEST(UiSeam, UnexpectedMessageBoxFailsAndIsCancelled)
{
    int answer = 0;
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedUi ui;
            answer = UiSeam::ShowMessageBox(nullptr, L"Surprise", L"Korvex", MB_OKCANCEL);
        },
        "unexpected message box");
    EXPECT_EQ(IDCANCEL, answer);
}

TEST(UiSeam, MessageBoxWithOtherTextFails)
{
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedUi ui;
            ui.ExpectMessageBox(L"expected words", IDOK);
            UiSeam::ShowMessageBox(nullptr, L"other words", L"Korvex", MB_OK);
        },
        "lacks");
}

TEST(UiSeam, ExpectedPromptThatNeverComesFails)
{
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedUi ui;
            ui.AnswerDialog(IDOK);
        },
        "never came");
}

TEST(UiSeam, AnsweredDialogIsNotCreated)
{
    ScriptedUi ui;
    ui.AnswerDialog(IDCANCEL);
    DialogTemplate dialog;
    DialogState state;
    EXPECT_EQ(IDCANCEL, UiSeam::ShowDialogIndirect(GetModuleHandleW(nullptr), dialog.Get(), nullptr,
                                                       EditDialogProc, reinterpret_cast<LPARAM>(&state)));
    EXPECT_TRUE(state.typed.empty());
}

TEST(UiSeam, RealModalDialogRunsHeadlessAndIsScripted)
{
    ScriptedUi ui;
    ui.RunDialog([](HWND window) {
        SetDlgItemTextW(window, 100, L"typed by the test");
        PostMessageW(window, WM_COMMAND, IDOK, 0);
    });
    DialogTemplate dialog;
    DialogState state;
    INT_PTR result = UiSeam::ShowDialogIndirect(GetModuleHandleW(nullptr), dialog.Get(), nullptr,
                                                    EditDialogProc, reinterpret_cast<LPARAM>(&state));
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ(L"typed by the test", state.typed);
}

TEST(UiSeam, WindowsAreCreatedWithoutADisplay)
{
    HWND window = CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, window) << GetLastError();
    wchar_t text[16] = {};
    GetWindowTextW(window, text, 16);
    EXPECT_STREQ(L"probe", text);
    DestroyWindow(window);
}

}  // namespace
