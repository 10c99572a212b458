// The configuration sheet's rules without a window (ConfigSheetSession over the fixture table and
// the property-object double): what a page shows, what a change writes and when, OK and Apply,
// the buttons' controls; and the dialog templates the sheet reads and writes.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapicode.h>
#include <mapiutil.h>

#include "PropDouble.h"
#include "SheetFixture.h"
#include "common/HResultError.h"
#include "ui/ConfigSheetSession.h"
#include "ui/DialogTemplate.h"
#include "ui/DisplayRowReader.h"
#include "ui/DisplayStructure.h"
#include "ui/PageTemplate.h"

#include <utility>
#include <vector>

namespace KvxMapiUiTest {
namespace {

using KvxMapi::Ui::ConfigSheetSession;
using KvxMapi::Ui::DialogTemplate;
using KvxMapi::Ui::DisplayRowReader;
using KvxMapi::Ui::DisplayStructure;
using KvxMapi::Ui::PageTemplate;
using KvxMapi::Ui::SheetControl;
using KvxMapi::Ui::SheetLayout;
using KvxPlatform::HResultError;
using Values = std::vector<std::pair<ULONG, std::wstring>>;

// The fixture's controls (indexes into the layout's controls).
enum Control : size_t { cServer = 1, cPassword = 3, cSecure = 4, cTest = 5, cNoProxy = 8, cBrowser = 9, cPort = 12 };

SheetLayout FixtureLayout()
{
    SheetPages pages;
    ComPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, pages.Build(table.Put()));
    LPSRowSet rows = nullptr;
    EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), DisplayStructure::Columns(), nullptr, nullptr, 0, &rows));
    std::vector<SheetControl> controls;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
        controls.push_back(DisplayRowReader(true).Read(rows->aRow[i], i));
    }
    FreeProws(rows);
    return SheetLayout::From(std::move(controls));
}

SPropValue Text(ULONG tag, const wchar_t *text)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszW = const_cast<wchar_t *>(text);
    return v;
}

SPropValue Long(ULONG tag, LONG l)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = l;
    return v;
}

class SessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_props->Seed(Text(kServerTag, L"mail.example.com"));
        m_props->Seed(Text(kPasswordTag, L"s3cret"));
        SPropValue secure{};
        secure.ulPropTag = kSecureTag;
        secure.Value.b = TRUE;
        m_props->Seed(secure);
        m_props->Seed(Long(kProxyTag, 2));
        // No port: the edit starts empty.
    }

    ComPtr<PropDouble> m_props{new PropDouble};
    SheetLayout m_layout = FixtureLayout();
};

TEST_F(SessionTest, APageShowsItsValuesFromOneGetProps)
{
    ConfigSheetSession session(m_props.Get(), m_layout, true);
    session.LoadPage(0);
    ASSERT_EQ(1u, m_props->getTags.size());
    EXPECT_EQ(std::vector<ULONG>({kServerTag, kPasswordTag, kSecureTag}), m_props->getTags[0]);
    EXPECT_EQ(static_cast<ULONG>(MAPI_UNICODE), m_props->getFlags[0]);
    EXPECT_EQ(L"mail.example.com", session.StateOf(cServer).text);
    EXPECT_TRUE(session.StateOf(cSecure).checked);
    EXPECT_TRUE(session.StateOf(cTest).enabled);
    EXPECT_FALSE(session.StateOf(cPort).loaded);

    session.LoadPage(1);
    ASSERT_EQ(2u, m_props->getTags.size());
    EXPECT_EQ(std::vector<ULONG>({kProxyTag, kPortTag}), m_props->getTags[1]);  // a radio group once
    EXPECT_FALSE(session.StateOf(cNoProxy).checked);
    EXPECT_TRUE(session.StateOf(cBrowser).checked);
    EXPECT_EQ(L"", session.StateOf(cPort).text);  // PT_ERROR
    m_props->Seed(Long(kPortTag, 8080));
    session.Reread(cPort);
    EXPECT_EQ(L"8080", session.StateOf(cPort).text);
    EXPECT_TRUE(m_props->setCalls.empty());

    // A failed GetProps leaves the page empty.
    m_props->getResult = MAPI_E_CALL_FAILED;
    ConfigSheetSession failed(m_props.Get(), m_layout, false);
    failed.LoadPage(0);
    EXPECT_EQ(0u, m_props->getFlags.back());
    EXPECT_EQ(L"", failed.StateOf(cServer).text);
    EXPECT_FALSE(failed.StateOf(cSecure).checked);
}

TEST_F(SessionTest, ImmediateControlsWriteAtOnceAndSaveSendsTheRestInTableOrder)
{
    ConfigSheetSession session(m_props.Get(), m_layout, true);
    session.LoadPage(0);
    session.LoadPage(1);
    EXPECT_TRUE(session.ChooseRadio(cNoProxy));
    ASSERT_EQ(1u, m_props->setCalls.size());
    EXPECT_EQ(Values({{kProxyTag, L"1"}}), m_props->setCalls[0]);
    EXPECT_FALSE(session.ChooseRadio(cNoProxy));  // already chosen
    EXPECT_TRUE(session.EditText(cPort, L"8080"));
    EXPECT_TRUE(session.SetChecked(cSecure, false));
    EXPECT_TRUE(session.EditText(cServer, L"imap.example.com"));
    EXPECT_FALSE(session.EditText(cServer, L"imap.example.com"));
    EXPECT_EQ(1u, m_props->setCalls.size());

    const auto commit = session.Save();
    EXPECT_EQ(ConfigSheetSession::Commit::Saved, commit.outcome);
    ASSERT_EQ(2u, m_props->setCalls.size());
    EXPECT_EQ(Values({{kServerTag, L"imap.example.com"}, {kSecureTag, L"false"}, {kPortTag, L"8080"}}),
              m_props->setCalls[1]);
    EXPECT_EQ(std::vector<ULONG>({KEEP_OPEN_READWRITE}), m_props->saveCalls);
    EXPECT_TRUE(session.Saved());
    // Nothing is sent twice: a second save only saves.
    EXPECT_EQ(ConfigSheetSession::Commit::Saved, session.Save().outcome);
    EXPECT_EQ(2u, m_props->setCalls.size());
    EXPECT_EQ(2u, m_props->saveCalls.size());
    // An edit and a check box written at once.
    session.SetFlags(cPort, DT_EDITABLE | DT_SET_IMMEDIATE);
    session.SetFlags(cSecure, DT_EDITABLE | DT_SET_IMMEDIATE);
    EXPECT_TRUE(session.EditText(cPort, L"25"));
    EXPECT_TRUE(session.SetChecked(cSecure, true));
    ASSERT_EQ(4u, m_props->setCalls.size());
    EXPECT_EQ(Values({{kPortTag, L"25"}}), m_props->setCalls[2]);
    EXPECT_EQ(Values({{kSecureTag, L"true"}}), m_props->setCalls[3]);
    // Without DT_EDITABLE nothing changes.
    session.SetFlags(cServer, 0);
    EXPECT_FALSE(session.EditText(cServer, L"x"));
}

TEST_F(SessionTest, SaveRefusesAnEmptyRequiredEditOrAPortThatIsNoNumber)
{
    ConfigSheetSession session(m_props.Get(), m_layout, true);
    session.LoadPage(0);
    session.EditText(cServer, L"");
    auto commit = session.Save();
    EXPECT_EQ(ConfigSheetSession::Commit::Required, commit.outcome);
    EXPECT_EQ(static_cast<size_t>(cServer), commit.control);
    EXPECT_TRUE(commit.failure.show);
    EXPECT_TRUE(m_props->setCalls.empty());
    EXPECT_TRUE(m_props->saveCalls.empty());
    session.EditText(cServer, L"mail");
    session.LoadPage(1);
    session.EditText(cPort, L"80x");
    commit = session.Save();
    EXPECT_EQ(ConfigSheetSession::Commit::NotANumber, commit.outcome);
    EXPECT_EQ(static_cast<size_t>(cPort), commit.control);
    EXPECT_TRUE(m_props->saveCalls.empty());
    EXPECT_FALSE(session.Saved());
    // A control that cannot be edited takes no change.
    ConfigSheetSession unloaded(m_props.Get(), m_layout, true);
    EXPECT_FALSE(unloaded.EditText(cServer, L"x"));
}

TEST_F(SessionTest, AFailedSaveBringsTheObjectsTextOrItsCode)
{
    const struct {
        HRESULT hr;
        const wchar_t *errorText;
        bool show;
        std::wstring text;
    } cases[] = {
        {MAPI_E_NETWORK_ERROR, L"The server cannot be reached.", true, L"The server cannot be reached."},
        {E_FAIL, L"", true, L"The settings could not be saved (error 0x80004005)."},
        {MAPI_E_USER_CANCEL, L"", false, L""},
    };
    for (const auto &c : cases) {
        ComPtr<PropDouble> props(new PropDouble);
        props->saveResult = c.hr;
        props->errorText = c.errorText;
        ConfigSheetSession session(props.Get(), m_layout, true);
        const auto commit = session.Save();
        EXPECT_EQ(ConfigSheetSession::Commit::Failed, commit.outcome);
        EXPECT_EQ(c.hr, commit.failure.hr);
        EXPECT_EQ(c.show, commit.failure.show);
        if (c.show) {
            EXPECT_EQ(c.text, commit.failure.text);
        }
        EXPECT_FALSE(session.Saved());
    }
}

TEST_F(SessionTest, AButtonFollowsItsControl)
{
    {
        ConfigSheetSession session(m_props.Get(), m_layout, true);
        session.LoadPage(0);
        ASSERT_TRUE(session.StateOf(cTest).enabled);
        m_props->control->onActivate = [&] { m_props->control->state = MAPI_DISABLED; };
        EXPECT_FALSE(session.Activate(cTest, reinterpret_cast<HWND>(0x1234)));
        EXPECT_EQ(1, m_props->control->activations);
        EXPECT_EQ(0x1234u, m_props->control->activateWindow);
        EXPECT_FALSE(session.StateOf(cTest).enabled);  // asked again after Activate
        EXPECT_FALSE(session.Activate(cTest, nullptr));  // a disabled button does nothing
        EXPECT_EQ(1, m_props->control->activations);

        m_props->control->state = MAPI_ENABLED;
        session.Reread(cTest);
        m_props->control->activateResult = MAPI_E_NO_ACCESS;
        m_props->control->errorText = L"Not allowed.";
        const auto failure = session.Activate(cTest, nullptr);
        ASSERT_TRUE(failure);
        EXPECT_EQ(L"Not allowed.", failure->text);
        session.Close();
    }
    const struct {
        const char *name;
        HRESULT open, state;
    } disabled[] = {{"open fails", MAPI_E_NO_SUPPORT, S_OK}, {"GetState fails", S_OK, E_FAIL}};
    for (const auto &c : disabled) {
        ComPtr<PropDouble> props(new PropDouble);
        props->openResult = c.open;
        props->control->stateResult = c.state;
        ConfigSheetSession session(props.Get(), m_layout, true);
        session.LoadPage(0);
        EXPECT_FALSE(session.StateOf(cTest).enabled) << c.name;
    }
}

TEST_F(SessionTest, RowsAreFoundByRowIdOrControlId)
{
    ConfigSheetSession session(m_props.Get(), m_layout, true);
    EXPECT_EQ(static_cast<size_t>(cTest), session.ByRowId(kTest).value_or(99));
    EXPECT_FALSE(session.ByRowId(kAccountPage));
    EXPECT_EQ(static_cast<size_t>(cSecure),
              session.ByControlId(reinterpret_cast<const BYTE *>(kSecureNotif), sizeof kSecureNotif).value_or(99));
    EXPECT_FALSE(session.ByControlId(reinterpret_cast<const BYTE *>(kSecureNotif), 4));
}

TEST(DialogTemplate, APageTemplateReadsBackAsItWasWritten)
{
    SheetLayout layout = FixtureLayout();
    layout.controls[cServer].flags = DT_MULTILINE;  // and no longer editable
    const DialogTemplate page = PageTemplate::For(layout, 1);
    const std::vector<BYTE> bytes = page.Write();
    const DialogTemplate read = DialogTemplate::Parse(bytes.data(), bytes.size());
    EXPECT_TRUE(read.extended);
    EXPECT_EQ(L"Connection", read.caption);
    EXPECT_EQ(L"MS Shell Dlg", read.font);
    EXPECT_EQ(8, read.pointSize);
    EXPECT_EQ(270, read.cx);
    ASSERT_EQ(6u, read.items.size());
    const auto *first = read.Find(IdOf(kNoProxy));
    const auto *second = read.Find(IdOf(kBrowserProxy));
    const auto *port = read.Find(IdOf(kPort));
    const auto *label = read.Find(IdOf(kPortLabel));
    ASSERT_TRUE(first && second && port && label);
    EXPECT_EQ(L"&No proxy", first->text);
    EXPECT_EQ(0x0080, first->classAtom);
    EXPECT_EQ(static_cast<DWORD>(BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP),
              first->style & (BS_TYPEMASK | WS_GROUP | WS_TABSTOP));
    EXPECT_EQ(0u, second->style & WS_GROUP);
    EXPECT_NE(0u, label->style & WS_GROUP);  // the control after the group ends it
    EXPECT_EQ(0x0081, port->classAtom);
    EXPECT_EQ(L"", port->text);
    EXPECT_EQ(60, port->x);
    EXPECT_EQ(40, port->cx);

    const DialogTemplate account = PageTemplate::For(layout, 0);
    const auto *password = account.Find(IdOf(kPassword));
    ASSERT_NE(nullptr, password);
    EXPECT_NE(0u, password->style & ES_PASSWORD);
    EXPECT_EQ(0u, password->style & ES_READONLY);
    EXPECT_NE(0u, account.Find(IdOf(kTest))->style & WS_DISABLED);  // until its control is asked
    const auto *server = account.Find(IdOf(kServer));
    EXPECT_EQ(static_cast<DWORD>(ES_MULTILINE | ES_READONLY), server->style & (ES_MULTILINE | ES_READONLY));
    EXPECT_EQ(0u, account.Find(IdOf(kSecure))->style & WS_DISABLED);
}

TEST(DialogTemplate, ACutTemplateIsCorruptDataAtEveryLength)
{
    const HINSTANCE self = GetModuleHandleW(nullptr);
    for (WORD id : {static_cast<WORD>(IDD_SHEET_ACCOUNT), static_cast<WORD>(IDD_SHEET_CONNECTION)}) {
        HRSRC resource = FindResourceW(self, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));
        ASSERT_NE(nullptr, resource);
        const auto *bytes = static_cast<const BYTE *>(LockResource(LoadResource(self, resource)));
        const size_t size = SizeofResource(self, resource);
        const DialogTemplate whole = DialogTemplate::Parse(bytes, size);
        EXPECT_EQ(id == IDD_SHEET_ACCOUNT, whole.extended);
        EXPECT_EQ(id == IDD_SHEET_ACCOUNT ? 7u : 6u, whole.items.size());
        // The last item ends before the resource's padding: cuts from there on may still read.
        for (size_t cut = 0; cut + 4 < size; ++cut) {
            const std::vector<BYTE> part(bytes, bytes + cut);
            try {
                DialogTemplate::Parse(part.data(), part.size());
                ADD_FAILURE() << "a template of " << cut << " of " << size << " bytes was read";
            } catch (const HResultError &e) {
                EXPECT_EQ(MAPI_E_CORRUPT_DATA, e.Code());
            }
        }
    }
    try {
        DialogTemplate::Load(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(999));
        ADD_FAILURE() << "a missing template was found";
    } catch (const HResultError &e) {
        EXPECT_EQ(MAPI_E_NOT_FOUND, e.Code());
    }
}

}  // namespace
}  // namespace KvxMapiUiTest
