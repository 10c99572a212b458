// The GAL mail user over a mail user answering from a property map, with the global profile's
// support object naming the account: the SMTP address filled by the asked type, the error text
// when the entry has no original entry id, the caller's tag array never written, and bad input.
// The cases that depend on Outlook's main window run in a copy of this test named OUTLOOK.EXE.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "GalTestKit.h"
#include "HostProcess.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/Memory.h"
#include "Provider/KorvexMailUser.h"
#include "Provider/ObjectManager.h"
#include "Rpc/UserSession.h"
#include "TempDir.h"

namespace Korvex::Test::Gal {
namespace KorvexMailUserTestFile {

using Store::KorvexMailUser;

constexpr ULONG kSmtpW = PROP_TAG(PT_UNICODE, 0x39FE);
constexpr ULONG kSmtpA = PROP_TAG(PT_STRING8, 0x39FE);
constexpr ULONG kOriginalEid = PROP_TAG(PT_BINARY, 0x3A12);
constexpr ULONG kHomeMdbW = PROP_TAG(PT_UNICODE, 0x8006);
constexpr ULONG kAddrTypeW = PR_ADDRTYPE_W;

std::vector<Value> Entry(const std::wstring &address, bool withOriginal = true)
{
    std::vector<Value> values = {Value::Text(PR_DISPLAY_NAME_W, L"Kim Lee"), Value::Text(PR_EMAIL_ADDRESS_W, address),
                                 Value::Text(PR_ADDRTYPE_W, L"SMTP")};
    if (withOriginal) {
        values.push_back(Value::Bytes(kOriginalEid, {1, 2, 3, 4}));
    }
    return values;
}

// A tag array in a page of its own, made read-only.
class ReadOnlyTags {
public:
    explicit ReadOnlyTags(const std::vector<ULONG> &tags)
    {
        m_page = static_cast<ULONG *>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        m_page[0] = static_cast<ULONG>(tags.size());
        std::copy(tags.begin(), tags.end(), m_page + 1);
        DWORD old = 0;
        VirtualProtect(m_page, 4096, PAGE_READONLY, &old);
    }
    ~ReadOnlyTags() { VirtualFree(m_page, 0, MEM_RELEASE); }
    LPSPropTagArray Get() const { return reinterpret_cast<LPSPropTagArray>(m_page); }

private:
    ULONG *m_page;
};

// MAPI's allocators, the global profile's support object, and one wrapped mail user.
class MailUserFixture {
public:
    explicit MailUserFixture(std::vector<Value> values) : inner(std::move(values))
    {
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        inner.AddRef();  // the wrapper's
        IUnknown *object = static_cast<IMailUser *>(&inner);
        Store::ObjectManager::WrapObject(MAPI_MAILUSER, nullptr, &object);
        user = static_cast<IMailUser *>(object);
    }
    ~MailUserFixture()
    {
        if (user) {
            user->Release();
        }
    }
    HRESULT Get(LPSPropTagArray tags, ULONG flags)
    {
        Free();
        return user->GetProps(tags, flags, &count, &values);
    }
    HRESULT Get(const std::vector<ULONG> &tags, ULONG flags)
    {
        std::vector<ULONG> array(tags);
        array.insert(array.begin(), static_cast<ULONG>(tags.size()));
        return Get(reinterpret_cast<LPSPropTagArray>(array.data()), flags);
    }
    void Free()
    {
        if (values) {
            MAPIFreeBuffer(values);
        }
        values = nullptr;
        count = 0;
    }

    GalSupport support;
    MailUserStub inner;
    IMailUser *user = nullptr;
    ULONG count = 0;
    LPSPropValue values = nullptr;
};

class KorvexMailUserTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, MAPIInitialize(nullptr)); }
    void TearDown() override { MAPIUninitialize(); }
};

TEST_F(KorvexMailUserTest, ObjectManagerWrapsMailUsers)
{
    MailUserFixture f(Entry(L"kim.lee@example.test"));
    ASSERT_NE(nullptr, dynamic_cast<KorvexMailUser *>(f.user));
    EXPECT_EQ(2u, f.inner.References());  // the test's and the wrapper's
}

TEST_F(KorvexMailUserTest, SmtpAddressIsFilledFromTheEmailAddressWithoutWritingTheCallersTags)
{
    MailUserFixture f(Entry(L"kim.lee@example.test"));
    ReadOnlyTags tags({PR_DISPLAY_NAME_W, kSmtpW, PR_EMAIL_ADDRESS_W});
    ASSERT_EQ(S_OK, f.Get(tags.Get(), MAPI_UNICODE));
    ASSERT_EQ(3u, f.count);
    EXPECT_EQ(kSmtpW, f.values[1].ulPropTag);
    EXPECT_STREQ(L"kim.lee@example.test", f.values[1].Value.lpszW);
    EXPECT_STREQ(L"kim.lee@example.test", f.values[2].Value.lpszW);
    EXPECT_EQ(kSmtpW, tags.Get()->aulPropTag[1]);
    f.Free();
}

TEST_F(KorvexMailUserTest, SmtpAddressTakesTheAskedTypeByPosition)
{
    struct Case {
        const char *label;
        std::vector<ULONG> tags;
        size_t at;
        HRESULT hr;
        ULONG tag;  // of the value at position at
    } cases[] = {
        {"8-bit", {kSmtpA}, 0, S_OK, kSmtpA},
        {"after the e-mail address", {PR_EMAIL_ADDRESS_A, PR_DISPLAY_NAME_W, kSmtpW}, 2, S_OK, kSmtpW},
        {"bytes stay an error", {PROP_TAG(PT_BINARY, 0x39FE)}, 0, MAPI_W_ERRORS_RETURNED, PROP_TAG(PT_ERROR, 0x39FE)},
        {"another error stays", {kSmtpW, PROP_TAG(PT_UNICODE, 0x3A06)}, 0, MAPI_W_ERRORS_RETURNED, kSmtpW},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        MailUserFixture f(Entry(L"kim.lee@example.test"));
        EXPECT_EQ(c.hr, f.Get(c.tags, 0));
        ASSERT_EQ(c.tags.size(), f.count);
        EXPECT_EQ(c.tag, f.values[c.at].ulPropTag);
        if (c.tag == kSmtpA) {
            EXPECT_STREQ("kim.lee@example.test", f.values[c.at].Value.lpszA);
        }
        f.Free();
    }
}

TEST_F(KorvexMailUserTest, MissingOriginalEntryIdKeepsTheErrorTextForGetLastError)
{
    MailUserFixture f(Entry(L"kim.lee@example.test", false));
    LPMAPIERROR error = nullptr;
    ASSERT_EQ(S_OK, f.user->GetLastError(MAPI_E_NOT_FOUND, MAPI_UNICODE, &error));
    EXPECT_EQ(nullptr, error);
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, f.Get({PR_DISPLAY_NAME_W, kOriginalEid}, MAPI_UNICODE));
    f.Free();
    const std::wstring expected = Util::GetLocalizedString(L"MAIL_USER_ERROR");
    EXPECT_EQ(L"Unable to open mailbox for this account: no GAL entry was found.", expected);
    ASSERT_EQ(S_OK, f.user->GetLastError(MAPI_E_NOT_FOUND, MAPI_UNICODE, &error));
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(expected, reinterpret_cast<const wchar_t *>(error->lpszError));
    MAPIFreeBuffer(error);
    ASSERT_EQ(S_OK, f.user->GetLastError(MAPI_E_NOT_FOUND, 0, &error));
    ASSERT_NE(nullptr, error);
    EXPECT_STREQ(std::string(expected.begin(), expected.end()).c_str(), reinterpret_cast<const char *>(error->lpszError));
    EXPECT_EQ(0u, error->ulVersion);
    MAPIFreeBuffer(error);
}

TEST_F(KorvexMailUserTest, BadInputAndInnerFailuresComeBackAsTheySay)
{
    {
        SCOPED_TRACE("null tags are forwarded");
        MailUserFixture f(Entry(L"kim.lee@example.test"));
        EXPECT_EQ(S_OK, f.Get(nullptr, 0));
        EXPECT_TRUE(f.inner.askedNull);
    }
    {
        SCOPED_TRACE("an empty tag array");
        MailUserFixture f(Entry(L"kim.lee@example.test"));
        EXPECT_EQ(S_OK, f.Get(std::vector<ULONG>{}, 0));
        EXPECT_EQ(0u, f.count);
        f.Free();
    }
    {
        SCOPED_TRACE("the inner GetProps fails");
        MailUserFixture f(Entry(L"kim.lee@example.test"));
        f.inner.failWith = MAPI_E_NO_ACCESS;
        EXPECT_EQ(MAPI_E_NO_ACCESS, f.Get({kSmtpW}, 0));
    }
    {
        SCOPED_TRACE("no e-mail address: the inner values and result");
        MailUserFixture f({Value::Text(PR_DISPLAY_NAME_W, L"Nobody")});
        EXPECT_EQ(MAPI_W_ERRORS_RETURNED, f.Get({PR_DISPLAY_NAME_W, kSmtpW}, 0));
        EXPECT_EQ(PROP_TAG(PT_ERROR, 0x39FE), f.values[1].ulPropTag);
        f.Free();
    }
    {
        SCOPED_TRACE("no support object");
        MailUserFixture f(Entry(L"kim.lee@example.test"));
        Rpc::UserSession::ReleaseSupportObject(kProfile);
        EXPECT_EQ(E_FAIL, f.Get({kSmtpW}, 0));
        EXPECT_TRUE(f.inner.asked.empty());
    }
}

TEST_F(KorvexMailUserTest, TheProfilesOwnAccountNeverShowsTheDelegateAddressType)
{
    // Other letter case, asked from a thread without Outlook's window in this process.
    MailUserFixture f(Entry(L"Pat.Owner@Example.TEST"));
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, f.Get({kAddrTypeW, kHomeMdbW, kOriginalEid}, MAPI_UNICODE));
    EXPECT_STREQ(L"SMTP", f.values[0].Value.lpszW);
    EXPECT_EQ(PROP_TAG(PT_ERROR, 0x8006), f.values[1].ulPropTag);
    f.Free();
}

// Outlook's main window for a scope, made on the calling thread.
class OutlookWindow {
public:
    OutlookWindow()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"rctrl_renwnd32";
        RegisterClassW(&windowClass);
        m_window = CreateWindowExW(0, L"rctrl_renwnd32", L"Inbox - Outlook", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                   nullptr, nullptr, windowClass.hInstance, nullptr);
    }
    ~OutlookWindow() { DestroyWindow(m_window); }
    HWND Get() const { return m_window; }

private:
    HWND m_window;
};

// Outlook's registered version for a scope, the earlier text put back.
class RegisteredOutlook {
public:
    explicit RegisteredOutlook(const wchar_t *curVer)
    {
        wchar_t previous[64] = {};
        DWORD size = sizeof(previous);
        m_had = RegGetValueW(HKEY_CLASSES_ROOT, L"Outlook.Application\\CurVer", nullptr, RRF_RT_REG_SZ, nullptr, previous,
                             &size) == ERROR_SUCCESS;
        m_previous = previous;
        Set(curVer);
    }
    ~RegisteredOutlook()
    {
        if (m_had) {
            Set(m_previous.c_str());
        } else {
            RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Outlook.Application\\CurVer");
        }
    }

private:
    static void Set(const wchar_t *text)
    {
        RegSetKeyValueW(HKEY_CLASSES_ROOT, L"Outlook.Application\\CurVer", nullptr, REG_SZ, text,
                        static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    }
    bool m_had = false;
    std::wstring m_previous;
};

std::wstring TextAt(const MailUserFixture &f, ULONG i)
{
    const SPropValue &v = f.values[i];
    switch (PROP_TYPE(v.ulPropTag)) {
    case PT_UNICODE:
        return std::wstring(L"W:") + v.Value.lpszW;
    case PT_STRING8:
        return std::wstring(L"A:") + std::wstring(v.Value.lpszA, v.Value.lpszA + strlen(v.Value.lpszA));
    case PT_BINARY:
        return L"B:" + std::to_wstring(v.Value.bin.cb);
    case PT_ERROR:
        return L"E";
    default:
        return L"?";
    }
}

// Run as OUTLOOK.EXE: each line is what one request gave, "<result> <value> <value> <value>".
KVX_CHILD_ROLE(gal_mail_user_outlook)
{
    if (MAPIInitialize(nullptr) != S_OK) {
        return 2;
    }
    std::vector<std::wstring> lines;
    auto run = [&](const std::wstring &address, ULONG flags, bool otherThreadWindow) {
        MailUserFixture f(Entry(address));
        HRESULT hr = S_OK;
        if (otherThreadWindow) {
            // The window belongs to another thread, which keeps it until the request is answered.
            HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            std::thread ui([&] {
                OutlookWindow window;
                SetEvent(made);
                WaitForSingleObject(done, 10000);
            });
            WaitForSingleObject(made, 10000);
            hr = f.Get({kAddrTypeW, kHomeMdbW, kOriginalEid}, flags);
            SetEvent(done);
            ui.join();
            CloseHandle(made);
            CloseHandle(done);
        } else {
            OutlookWindow window;
            hr = f.Get({kAddrTypeW, kHomeMdbW, kOriginalEid}, flags);
        }
        std::wstring line = std::to_wstring(static_cast<unsigned long>(hr));
        for (ULONG i = 0; i < f.count; ++i) {
            line += L" " + TextAt(f, i);
        }
        lines.push_back(line);
        f.Free();
    };
    // Outlook's version is read once per process: the Outlook 2010 case runs in a process of its own.
    if (args.at(1) == L"2010") {
        RegisteredOutlook outlook2010(L"Outlook.Application.14");
        run(L"kim.lee@example.test", MAPI_UNICODE, true);
    } else {
        RegisteredOutlook outlook2016(L"Outlook.Application.16");
        run(L"kim.lee@example.test", MAPI_UNICODE, false);
        run(L"kim.lee@example.test", 0, false);
        run(L"PAT.OWNER@example.test", MAPI_UNICODE, false);
        run(L"kim.lee@example.test", MAPI_UNICODE, true);
    }
    MAPIUninitialize();
    WriteLines(args.at(0), lines);
    return 0;
}

TEST(KorvexMailUserInOutlook, AnotherUsersEntryOnOutlooksUiThreadShowsTheDelegateAddressType)
{
    TempDir dir;
    const std::wstring host = (dir / L"OUTLOOK.EXE").wstring();
    ASSERT_TRUE(CopyFileW(SelfPath().c_str(), host.c_str(), FALSE));
    // MAPI beside the copy, so that it is the build's and not the system's.
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\MAPI32.dll").c_str(), (dir / L"MAPI32.dll").c_str(), FALSE));
    std::vector<std::wstring> lines;
    for (const wchar_t *mode : {L"2016", L"2010"}) {
        const std::wstring results = (dir / (std::wstring(mode) + L".txt")).wstring();
        ProcessResult result = RunProgram(host, {L"--child=gal_mail_user_outlook", results, mode});
        ASSERT_TRUE(result.finished);
        ASSERT_EQ(0u, result.exitCode);
        for (const std::wstring &line : ReadLines(results)) {
            lines.push_back(line);
        }
    }
    const std::wstring ok = std::to_wstring(static_cast<unsigned long>(S_OK));
    const std::wstring errors = std::to_wstring(static_cast<unsigned long>(MAPI_W_ERRORS_RETURNED));
    const std::vector<std::wstring> expected = {
        ok + L" W:KVMS W:Korvex Delegate Folder Support B:4",
        ok + L" A:KVMS A:Korvex Delegate Folder Support B:4",
        errors + L" W:SMTP E B:4",  // the own account, in other letter case
        errors + L" W:SMTP E B:4",  // off the UI thread
        errors + L" W:SMTP E E",    // and Outlook 2010 withholds the original entry id
    };
    EXPECT_EQ(expected, lines);
}

}  // namespace KorvexMailUserTestFile
}  // namespace Korvex::Test::Gal
