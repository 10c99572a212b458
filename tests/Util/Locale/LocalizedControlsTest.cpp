// Dialogs and menus that take their texts from the message tables when they open.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowText.h"
#include "ChildProcess.h"
#include "HostProcess.h"
#include "Locale/CLocalizedDialog.h"
#include "Locale/CLocalizedMenu.h"
#include "Locale/KorvexLocale.h"
#include "RegistrySandbox.h"
#include "TempDir.h"

namespace {

using Korvex::Test::RegistrySandbox;
using namespace Korvex::Util;

// Opens a real dialog and a real menu and checks the texts that the localising tables put into
// them. The dialog tests build a table from an array of entries and hand it to TestDialog, whose
// WM_INITDIALOG handler runs Localize before the constructor returns, so the checks can read the
// window at once. The menu test builds its menu by hand and calls Localize itself. The last test
// sets the language in the registry, then starts a child process that opens the dialog and hands
// its texts back in a file.
constexpr int kDialog = 500;
enum Control { kLabel = 501, kButton, kCheckBox, kRadio, kGroup, kCombo };

using Korvex::Test::WindowText;

// Reads the entries by index, so order, duplicates and empty texts all show up in the comparison.
// CB_ERR, which is -1, gives an empty list just as a count of zero does. CB_GETLBTEXT is not told
// the size of the buffer, so test entries must stay below 256 characters.
std::vector<std::wstring> ComboEntries(HWND combo)
{
    std::vector<std::wstring> entries;
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        entries.emplace_back(text);
    }
    return entries;
}

// The test's dialog, created on this thread and localised by the table on WM_INITDIALOG.
class TestDialog {
public:
    // The table travels as the creation parameter and is used only while the dialog is being
    // created. If creation fails, the window handle stays null, which the tests can check through
    // Get.
    explicit TestDialog(CLocalizedDialog &table)
    {
        m_window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDialog), nullptr, Proc,
                                      reinterpret_cast<LPARAM>(&table));
    }
    // Windows lets only the creating thread destroy a window, so the object has to end on the
    // thread that made it.
    ~TestDialog() { DestroyWindow(m_window); }
    // A copy would destroy the same window a second time.
    TestDialog(const TestDialog &) = delete;
    TestDialog &operator=(const TestDialog &) = delete;

    HWND Get() const { return m_window; }
    std::wstring Item(int id) const { return WindowText(GetDlgItem(m_window, id)); }

private:
    // Only WM_INITDIALOG carries the table in lParam. FALSE for the other messages leaves them to
    // the default handling of dialogs.
    static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM, LPARAM lParam)
    {
        if (message == WM_INITDIALOG) {
            reinterpret_cast<CLocalizedDialog *>(lParam)->Localize(window);
            return TRUE;
        }
        return FALSE;
    }

    HWND m_window = nullptr;
};

// The null in the middle must become an empty entry: it neither ends the list nor drops out of it.
const wchar_t *const kComboKeys[] = {L"inbox", nullptr, L"calendar"};

TEST(LocalizedDialog, EveryKindOfControlGetsItsText)
{
    // The entries that lead nowhere (a null key, the unknown id 599 and a null pointer) stand
    // before the combo box, so a filled combo box also proves that none of them ends the walk
    // through the array.
    CLocalizedControl *controls[] = {
        new CLocalizedCapion(L"KVX_TEST_NO_SUCH_KEY"),
        new CLocalizedLabel(kLabel, L"syncIssues"),
        new CLocalizedButton(kButton, L"trash"),
        new CLocalizedCheckBox(kCheckBox, L"junk"),
        new CLocalizedRadioBox(kRadio, L"drafts"),
        new CLocalizedGroupBox(kGroup, nullptr),  // a null key is skipped
        new CLocalizedLabel(599, L"inbox"),       // no such control: skipped
        nullptr,
        new CLocalizedComboBox(kCombo, kComboKeys, 3),
    };
    CLocalizedDialog table(controls, static_cast<unsigned int>(std::size(controls)));
    TestDialog dialog(table);
    ASSERT_NE(nullptr, dialog.Get());
    EXPECT_EQ(L"KVX_TEST_NO_SUCH_KEY", WindowText(dialog.Get())) << "a key missing from every table shows itself";
    // The first check ties the label to the string lookup, the second to the literal text, so a
    // lookup that returned the bare key would still be noticed.
    EXPECT_EQ(GetLocalizedString(L"syncIssues"), dialog.Item(kLabel));
    EXPECT_EQ(L"Sync Issues", dialog.Item(kLabel));
    EXPECT_EQ(L"Trash", dialog.Item(kButton));
    EXPECT_EQ(L"Junk", dialog.Item(kCheckBox));
    EXPECT_EQ(L"Drafts", dialog.Item(kRadio));
    EXPECT_EQ(L"Original group", dialog.Item(kGroup));
    const std::vector<std::wstring> once{L"Inbox", L"", L"Calendar"};
    EXPECT_EQ(once, ComboEntries(GetDlgItem(dialog.Get(), kCombo)));

    // Again: the labels stay, the combo box gets its entries a second time.
    EXPECT_EQ(0, table.Localize(dialog.Get()));
    EXPECT_EQ(L"Sync Issues", dialog.Item(kLabel));
    std::vector<std::wstring> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    // Six entries are expected: Inbox, empty, Calendar, and the same three again. The comparison
    // depends on a combo box that does not sort, as sorting would move the empty texts to the
    // front.
    EXPECT_EQ(twice, ComboEntries(GetDlgItem(dialog.Get(), kCombo)));
}

TEST(LocalizedDialog, AnEmptyTableDoesNothing)
{
    // The count claims three entries, but the array is null, so the count alone must not lead to a
    // read.
    CLocalizedDialog table(nullptr, 3);
    TestDialog dialog(table);
    EXPECT_EQ(L"Original caption", WindowText(dialog.Get()));
    // Covers both halves of an empty key list: a count of 2 without an array, and an array with a
    // count of 0.
    CLocalizedControl *controls[] = {new CLocalizedComboBox(kCombo, nullptr, 2), new CLocalizedComboBox(kCombo, kComboKeys, 0)};
    CLocalizedDialog combos(controls, 2);
    combos.Localize(dialog.Get());
    EXPECT_TRUE(ComboEntries(GetDlgItem(dialog.Get(), kCombo)).empty());
}

// Looking up by command also searches the sub-menus, so items of a nested menu can be read through
// the top one. An unknown id gives an empty text.
std::wstring MenuText(HMENU menu, UINT id)
{
    wchar_t text[512] = {};
    GetMenuStringW(menu, id, text, 512, MF_BYCOMMAND);
    return text;
}

TEST(LocalizedMenu, ItemsAreFoundByCommandAndGetTheirWholeText)
{
    // A key missing from the tables is its own text: a long one stands for a long translation.
    static const wchar_t kLongKey[] =
        L"KVX_TEST_A_MENU_TEXT_FAR_LONGER_THAN_THE_SIXTY_FOUR_CHARACTERS_OF_THE_READ_BUFFER_0123456789";
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 301, L"Old first");
    HMENU sub = CreatePopupMenu();
    // The old text has 100 characters and the new one 92, so neither fits into 64 and a cut on
    // either side would show.
    AppendMenuW(sub, MF_STRING, 302, std::wstring(100, L'x').c_str());
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Sub");
    AppendMenuW(menu, MF_STRING, 303, L"Untouched");
    CLocalizedMenuItem *items[] = {
        new CLocalizedMenuItem(301, L"inbox"),
        new CLocalizedMenuItem(302, kLongKey),  // in a sub-menu, found by its command id
        new CLocalizedMenuItem(303, nullptr),
        new CLocalizedMenuItem(399, L"trash"),  // no such item
        nullptr,
    };
    CLocalizedMenu table(items, static_cast<unsigned int>(std::size(items)));
    EXPECT_EQ(0, table.Localize(menu));
    EXPECT_EQ(L"Inbox", MenuText(menu, 301));
    EXPECT_EQ(kLongKey, MenuText(menu, 302));
    EXPECT_EQ(L"Untouched", MenuText(menu, 303));
    // Destroys the sub-menu too, since it was attached to this menu.
    DestroyMenu(menu);
}

// In the language chosen for the process: args are the result file.
KVX_CHILD_ROLE(localized_dialog)
{
    CLocalizedControl *controls[] = {new CLocalizedCapion(L"inbox"), new CLocalizedLabel(kLabel, L"syncIssues"),
                                     new CLocalizedButton(kButton, L"calendar")};
    CLocalizedDialog table(controls, 3);
    TestDialog dialog(table);
    // The order caption, label, button is the order in which the parent test expects the lines.
    Korvex::Test::WriteLines(args.at(0), {WindowText(dialog.Get()), dialog.Item(kLabel), dialog.Item(kButton)});
    return dialog.Get() ? 0 : 1;
}

TEST(LocalizedDialog, OpensInGermanWithNeutralTextsForWhatGermanLacks)
{
    Korvex::Test::TempDir dir;
    const std::wstring results = (dir / L"dialog.txt").wstring();
    // Has to be set before the child starts, because the child is the process that opens in this
    // language.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", L"KVXLanguage", 1031);
    ASSERT_EQ(0, Korvex::Test::RunChild("localized_dialog", {results}));
    // The label in the middle keeps its neutral text between two German ones, so the fallback
    // works for each key, not for the whole table.
    const std::vector<std::wstring> expected{L"Posteingang", L"Sync Issues", L"Kalender"};
    EXPECT_EQ(expected, Korvex::Test::ReadLines(results));
}

}  // namespace
