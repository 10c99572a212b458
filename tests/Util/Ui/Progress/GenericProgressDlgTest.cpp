// The generic progress dialog: its own UI thread, a counter, a bar that shows past position 10 only
// while the user interface is enabled, and its IMAPIProgress face.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "WindowShot.h"
#include "WindowText.h"
#include "Locale/KorvexLocale.h"
#include "Ui/Progress/GenericProgressDlg.h"
#include "Ui/Progress/ProgressResources.h"

namespace {

using namespace Korvex::Util;

// IID_IMAPIProgress.
const GUID kIidMapiProgress = {0x0002031F, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

using Korvex::Test::WindowText;

// Polls (the dialog's thread works on its own) until the condition holds or 5 s have passed.
bool Eventually(const std::function<bool()> &condition)
{
    // 500 rounds of 10 ms make the 5 s. The check after the loop covers the last sleep.
    for (int i = 0; i < 500; ++i) {
        if (condition()) {
            return true;
        }
        Sleep(10);
    }
    return condition();
}

class GenericProgress : public testing::Test {
protected:
    void SetUp() override
    {
        m_dialog = std::make_unique<GenericProgressDlg>();
        m_dialog->Create();
        m_dialog->Create();  // once only
        // Create can return before the dialog's thread has made the window, so the handle may
        // still be null for a moment.
        ASSERT_TRUE(Eventually([this] { return m_dialog->Window() != nullptr; }));
        m_window = m_dialog->Window();
    }
    void TearDown() override
    {
        // Ends the dialog's thread first, while the user interface setting is still as the test
        // left it.
        m_dialog.reset();
        // Enabling is counted and shared by all dialogs. The loop releases whatever the test
        // added, even one that stopped at a failed assertion, so the next test starts disabled.
        while (GenericProgressDlg::IsUIEnabled()) {
            GenericProgressDlg::ReleseUIInstance();
        }
    }

    HWND Item(int id) const { return GetDlgItem(m_window, id); }
    // SendMessage crosses to the dialog's thread and waits for its answer, so the caller gets the
    // position as that thread sees it.
    LRESULT BarPos() const { return SendMessageW(Item(IDC_GENERIC_BAR), PBM_GETPOS, 0, 0); }
    std::wstring Counter() const { return WindowText(Item(IDC_GENERIC_COUNTER)); }

    std::unique_ptr<GenericProgressDlg> m_dialog;
    // A plain copy of the handle, so that a test can still ask about the window once the dialog is
    // gone.
    HWND m_window = nullptr;
};

TEST_F(GenericProgress, OpensHiddenWithItsLocalisedCaption)
{
    EXPECT_EQ(GetLocalizedString(L"SYNC_PROGRESS_CAPTION"), WindowText(m_window));
    // Together with the check above this shows that the text was found under its key, since a
    // missing one would match itself there.
    EXPECT_EQ(L"Progress", WindowText(m_window));
    EXPECT_FALSE(IsWindowVisible(m_window));
    EXPECT_EQ(L"", WindowText(Item(IDC_GENERIC_MESSAGE)));
    m_dialog->SetMessage(L"Rebuilding the id maps");
    EXPECT_EQ(L"Rebuilding the id maps", WindowText(Item(IDC_GENERIC_MESSAGE)));
}

TEST_F(GenericProgress, ShowsPastPositionTenOnlyWithTheUserInterfaceEnabled)
{
    m_dialog->SetRange(0, 500);
    // Past 10, but with the interface disabled: the counter changes while the window stays hidden.
    m_dialog->SetPos(11);
    EXPECT_EQ(L"11 of 500", Counter());
    EXPECT_FALSE(IsWindowVisible(m_window)) << "the user interface is not enabled";

    GenericProgressDlg::AddUIInstance();
    // Exactly 10 is not past it yet; 11 below is the first position that shows the window.
    m_dialog->SetPos(10);
    EXPECT_EQ(L"10 of 500", Counter());
    EXPECT_FALSE(IsWindowVisible(m_window));
    m_dialog->SetPos(11);
    EXPECT_TRUE(IsWindowVisible(m_window));
    EXPECT_EQ(L"11 of 500", Counter());
    // Polled, unlike the counter, because the bar may reach the position a little later.
    EXPECT_TRUE(Eventually([this] { return BarPos() == 11; }));

    GenericProgressDlg::ReleseUIInstance();
    // The window was visible before these two calls, so by now it must have been hidden; merely
    // refusing to show it again would not be enough.
    m_dialog->Show();
    EXPECT_FALSE(IsWindowVisible(m_window));
}

// Its picture, part way through.
TEST_F(GenericProgress, ShotPartWay)
{
    // Has to come before SetPos, which decides whether the window is shown.
    GenericProgressDlg::AddUIInstance();
    m_dialog->SetMessage(L"Rebuilding the id maps");
    m_dialog->SetRange(0, 500);
    m_dialog->SetPos(180);
    ASSERT_TRUE(IsWindowVisible(m_window));
    ASSERT_TRUE(Eventually([this] { return BarPos() == 180; }));
    Korvex::Test::WindowShot::Check(m_window, L"generic-progress", L"The generic progress dialog, part way");
}

TEST_F(GenericProgress, StepsAndMarquee)
{
    GenericProgressDlg::AddUIInstance();
    m_dialog->SetRange(0, 20);
    m_dialog->SetStep(5);
    m_dialog->StepIt();
    // Two steps of 5 reach 10, which does not show the window. The third reaches 15 and does.
    m_dialog->StepIt();
    EXPECT_EQ(L"10 of 20", Counter());
    EXPECT_FALSE(IsWindowVisible(m_window));
    m_dialog->StepIt();
    EXPECT_EQ(L"15 of 20", Counter());
    EXPECT_TRUE(IsWindowVisible(m_window));
    EXPECT_TRUE(Eventually([this] { return BarPos() == 15; }));

    HWND bar = Item(IDC_GENERIC_BAR);
    m_dialog->SetMarqueeMode(true);
    // The mode is read from the bar's window style, which must gain the marquee bit and lose it
    // again.
    EXPECT_TRUE(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE);
    m_dialog->SetMarqueeMode(false);
    EXPECT_FALSE(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE);
}

TEST_F(GenericProgress, AnswersAsAMapiProgressObject)
{
    IMAPIProgress *progress = m_dialog.get();
    void *out = nullptr;
    EXPECT_EQ(S_OK, progress->QueryInterface(kIidMapiProgress, &out));
    // Compared as the interface pointer, because a base part can lie at another address than the
    // whole object.
    EXPECT_EQ(static_cast<IMAPIProgress *>(m_dialog.get()), out);
    EXPECT_EQ(S_OK, progress->QueryInterface(IID_IUnknown, &out));
    EXPECT_EQ(E_NOINTERFACE, progress->QueryInterface(IID_IStream, &out));
    // A refused interface must also clear the output, which still held the pointer from the call
    // before.
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_INVALIDARG, progress->QueryInterface(kIidMapiProgress, nullptr));
    // Both calls answer 1, so the count does not control the object's life: the unique_ptr does.
    // This is also why the pointers obtained above are not released.
    EXPECT_EQ(1u, progress->AddRef());
    EXPECT_EQ(1u, progress->Release());

    ULONG minimum = 2;
    ULONG maximum = 40;
    ULONG flags = MAPI_TOP_LEVEL;
    // The limits are taken together or not at all. The minimum is valid here, but the missing
    // maximum refuses the whole call.
    EXPECT_EQ(E_INVALIDARG, progress->SetLimits(&minimum, nullptr, &flags));
    ULONG read = 0;
    EXPECT_EQ(S_OK, progress->GetMax(&read));
    EXPECT_EQ(100u, read) << "unchanged by the refused call";
    EXPECT_EQ(S_OK, progress->GetMax(nullptr));
    // A null output is an error for the minimum alone; the maximum and the flags answer S_OK to
    // it.
    EXPECT_EQ(E_INVALIDARG, progress->GetMin(nullptr));
    EXPECT_EQ(S_OK, progress->GetFlags(nullptr));

    EXPECT_EQ(S_OK, progress->SetLimits(&minimum, &maximum, &flags));
    EXPECT_EQ(S_OK, progress->GetMin(&read));
    EXPECT_EQ(2u, read);
    EXPECT_EQ(S_OK, progress->GetMax(&read));
    EXPECT_EQ(40u, read);
    EXPECT_EQ(S_OK, progress->GetFlags(&read));
    EXPECT_EQ(static_cast<ULONG>(MAPI_TOP_LEVEL), read);
    // New limits also move the position to the minimum, here 2.
    EXPECT_EQ(L"2 of 40", Counter());
    // The first argument is the new position; the two zeros for the item count and total do not
    // change the counter.
    EXPECT_EQ(S_OK, progress->Progress(12, 0, 0));
    EXPECT_EQ(L"12 of 40", Counter());
}

TEST_F(GenericProgress, EndsItsThreadAndWindowWhenDestroyed)
{
    // The destructor must not return before the window is gone, as the next line checks without
    // polling. The later reset in TearDown finds an empty pointer and does nothing.
    m_dialog.reset();
    EXPECT_FALSE(IsWindow(m_window));
}

// Does without the fixture, whose set-up waits for the window and would hide this early state.
TEST(GenericProgressDlg, DestroyedBeforeItsWindowExists)
{
    auto dialog = std::make_unique<GenericProgressDlg>();
    dialog->Create();
    dialog->SetPos(50);  // no window yet: no effect, no harm
    // The thread may still be starting and its window may not exist, so the destructor must end it
    // in either state.
    dialog.reset();
    // Create is never called, so this one is destroyed without having had a thread.
    GenericProgressDlg neverStarted;
    EXPECT_EQ(nullptr, neverStarted.Window());
}

}  // namespace
