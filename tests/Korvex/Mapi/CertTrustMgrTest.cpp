// Certificate trust: the persisted text of a timed trust and what a process started later reads
// back from the profile, the shared record of a this-session trust seen by another process, and
// damaged texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ChildProcess.h"
#include "GuardedBytes.h"
#include "KeeperStoreTest.h"
#include "Mapi/CertTrustMgr.h"
#include "Mapi/ProfileParams.h"
#include "TestSeed.h"

namespace Korvex::Test::CertTrustMgrTest {
namespace {

using Mapi::CertTrustMgr;
using Util::FINGERPRINT;

FINGERPRINT TrustFingerprint(BYTE first)
{
    FINGERPRINT fp{};
    for (int i = 0; i < 20; ++i) {
        fp.bytes[i] = static_cast<BYTE>(first + i * 7);
    }
    return fp;
}

FILETIME TrustUtc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    SYSTEMTIME st{year, month, 0, day, hour, minute, second, 0};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

std::wstring TrustHex(const FINGERPRINT &fp)
{
    std::wstring hex;
    wchar_t pair[3];
    for (BYTE b : fp.bytes) {
        swprintf(pair, 3, L"%02x", b);
        hex += pair;
    }
    return hex;
}

// A manager whose cache can be loaded from a given text.
class ParsingTrustMgr : public CertTrustMgr {
public:
    using CertTrustMgr::ParseTrustString;
};

class CertTrustMgrTest : public KeeperStoreTest {
protected:
    void SetUp() override
    {
        KeeperStoreTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        RegisterSupport();
    }
    static std::wstring Persisted()
    {
        std::wstring text = L"<unread>";
        Mapi::ReadPR_KORVEX_TRUST_CERT_UNTILFromProfile(text);
        return text;
    }
};

// The timed trust of fingerprint 0x10 as a process of the profile started later reads it: 0 when
// it is trusted for that certificate only, within its time and not for the session alone.
KVX_CHILD_ROLE(cert_trust_timed_reader)
{
    KeeperProfileInChild profile;
    if (!profile.Ready()) {
        return 10;
    }
    CertTrustMgr manager;
    int expired = -1;
    return (manager.IsWithinTrustPeriod(expired) && expired == 0 ? 0 : 1) +
           (manager.IsFingerprintTrusted(TrustFingerprint(0x10)) ? 0 : 2) +
           (manager.IsFingerprintTrusted(TrustFingerprint(0x11)) ? 4 : 0) + (manager.IsThisSession() ? 8 : 0);
}

TEST_F(CertTrustMgrTest, ATimedTrustIsPersistedAndReadBackByAProcessStartedLater)
{
    const FINGERPRINT fp = TrustFingerprint(0x10);
    {
        CertTrustMgr manager;
        manager.SetTrust(L"mail.example.test", nullptr, &fp, TrustUtc(2030, 1, 2, 3, 4, 5), FALSE);
        const std::wstring expected = L"#LCIND# 03:04:05 01/02/2030 #CHK# " + TrustHex(fp) + L" ";
        EXPECT_EQ(expected, Persisted());
        EXPECT_EQ(expected, manager.GetTrustString());
        EXPECT_EQ(L"#LCIND# 14:05:09 03/02/2015 #CHK# " + TrustHex(fp) + L" ",
                  CertTrustMgr::TrustString(TrustUtc(2015, 3, 2, 14, 5, 9), fp));
    }
    // No manager holds the shared record any more: the next one, in a process started later,
    // loads the profile's text.
    EXPECT_EQ(0, RunChild("cert_trust_timed_reader", {}));
    // A manager whose first call clears the trust clears the profile's too.
    CertTrustMgr fresh;
    fresh.ClearTrust();
    EXPECT_EQ(L"", Persisted());
    EXPECT_FALSE(fresh.TrustTimeExists());
}

TEST_F(CertTrustMgrTest, APastTimeHasExpired)
{
    const FINGERPRINT fp = TrustFingerprint(0x20);
    {
        CertTrustMgr manager;
        manager.SetTrust(L"mail.example.test", nullptr, &fp, TrustUtc(2001, 5, 6, 7, 8, 9), FALSE);
    }
    CertTrustMgr fresh;
    int expired = 0;
    EXPECT_FALSE(fresh.IsWithinTrustPeriod(expired));
    EXPECT_EQ(1, expired);
}

TEST_F(CertTrustMgrTest, AnotherServerIsRefusedAndNothingStaysTrusted)
{
    const FINGERPRINT fp = TrustFingerprint(0x30);
    CertTrustMgr manager;
    manager.SetTrust(L"a.example.test", nullptr, &fp, FILETIME{}, TRUE);
    int expired = 0;
    EXPECT_TRUE(manager.IsWithinTrustPeriod(expired));
    EXPECT_TRUE(manager.IsFingerprintTrusted(fp));
    manager.SetTrust(L"b.example.test", nullptr, &fp, TrustUtc(2030, 1, 1, 0, 0, 0), FALSE);
    EXPECT_FALSE(manager.IsFingerprintTrusted(fp));
    EXPECT_FALSE(manager.IsWithinTrustPeriod(expired));
    EXPECT_FALSE(manager.TrustTimeExists());
}

TEST_F(CertTrustMgrTest, WithoutTrustZeroBytesAreNotTrusted)
{
    CertTrustMgr manager;
    const FINGERPRINT zero{};
    EXPECT_FALSE(manager.IsFingerprintTrusted(zero));
    int expired = 0;
    EXPECT_FALSE(manager.IsWithinTrustPeriod(expired));
    EXPECT_FALSE(manager.TrustTimeExists());
    EXPECT_EQ(nullptr, manager.GetTrustedCert());
}

KVX_CHILD_ROLE(cert_trust_reader)
{
    CertTrustMgr manager;
    const FINGERPRINT fp = TrustFingerprint(0x40);
    int expired = 0;
    return (manager.IsThisSession() ? 1 : 0) + (manager.IsWithinTrustPeriod(expired) ? 2 : 0) +
           (manager.IsFingerprintTrusted(fp) ? 4 : 0);
}

TEST_F(CertTrustMgrTest, AThisSessionTrustIsSharedWithARunningProcessOnly)
{
    const FINGERPRINT fp = TrustFingerprint(0x40);
    {
        CertTrustMgr manager;
        manager.SetTrust(L"mail.example.test", nullptr, &fp, FILETIME{}, TRUE);
        EXPECT_EQ(L"", Persisted());
        EXPECT_EQ(7, RunChild("cert_trust_reader", {}));
    }
    EXPECT_EQ(0, RunChild("cert_trust_reader", {}));
}

TEST(CertTrustMgrParse, DamagedTextsAreIgnored)
{
    const std::wstring hex = TrustHex(TrustFingerprint(0x50));
    const struct {
        std::wstring text;
        bool taken;
        bool timed;
    } cases[] = {
        {L"#LCIND# 03:04:05 01/02/2030 #CHK# " + hex + L" ", true, true},
        {L"#LCIND# 03:04:05 01/02/2030 #CHK# " + hex + L"0 ", true, true},
        {L"", false, false},
        {L"#LCIND# 03:04:05 01/02/2030 " + hex + L" ", false, false},
        {L"#LCIND# 03:04:05 01/02/2030 #CHK# " + hex, false, false},
        {L"#LCIND# 03:04:05 01/02/2030 #CHK# " + hex.substr(1) + L" ", false, false},
        {L"#LCIND# 03:04:05 01/02/2030 #CHK# " + hex + L"00 ", false, false},
        {L"#LCIND# 03:04:05 01/02/2030 #CHK# " + std::wstring(40, L'g') + L" ", false, false},
        {L"#LCIND# not a date #CHK# " + hex + L" ", true, false},
        {L"#CHK# " + hex + L" ", true, false},
        {std::wstring(10000, L'#'), false, false},
        {L"#LCIND# " + std::wstring(10000, L'9') + L" #CHK# " + hex + L" ", true, false},
    };
    for (const auto &c : cases) {
        CertTrustMgr::Record record{};
        EXPECT_EQ(c.taken, ParsingTrustMgr::ParseTrustString(c.text, record)) << c.text.substr(0, 80);
        EXPECT_EQ(c.timed, record.ftUntil.dwLowDateTime != 0 || record.ftUntil.dwHighDateTime != 0)
            << c.text.substr(0, 80);
    }
}

int HexValue(wchar_t c)
{
    return c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
}

// What a text the parser took says, read from the text alone: the fingerprint of the 40 digits
// after the mark, which a blank ends inside the text; false when the text holds no such thing.
bool FingerprintInText(const std::wstring &text, FINGERPRINT &fp)
{
    const size_t mark = text.find(L"#CHK# ");
    const size_t start = mark == std::wstring::npos ? mark : mark + 6;
    const size_t blank = start == std::wstring::npos ? start : text.find(L' ', start);
    if (blank == std::wstring::npos || (blank - start != 40 && blank - start != 41)) {
        return false;
    }
    for (int i = 0; i < 20; ++i) {
        const int high = HexValue(text[start + 2 * i]);
        const int low = HexValue(text[start + 2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        fp.bytes[i] = static_cast<BYTE>(high << 4 | low);
    }
    return true;
}

// Each text lies at the end of a page that a no-access page follows, without a terminator: a read
// past its last character faults. A text the parser takes must say what it took.
TEST(CertTrustMgrParse, FuzzedTextsNeverReadPastThemselves)
{
    const std::wstring good = L"#LCIND# 03:04:05 01/02/2030 #CHK# " + TrustHex(TrustFingerprint(0x60)) + L" ";
    std::mt19937 random(TestSeed(143));
    int taken = 0;
    for (int round = 0; round < 3000; ++round) {
        std::wstring text = good;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = random() % text.size();
            switch (random() % 3) {
            case 0:
                text.erase(at, 1 + random() % 3);
                break;
            case 1:
                text.insert(at, 1, static_cast<wchar_t>(L' ' + random() % 90));
                break;
            default:
                text[at] = static_cast<wchar_t>(random() % 0x3000);
                break;
            }
        }
        text.resize(random() % (text.size() + 1));
        const GuardedBytes input(text.data(), text.size() * sizeof(wchar_t));
        ASSERT_NE(nullptr, input.Data());
        CertTrustMgr::Record record{};
        if (!ParsingTrustMgr::ParseTrustString(std::wstring_view(input.As<wchar_t>(), text.size()), record)) {
            const FINGERPRINT none{};
            EXPECT_EQ(0, std::memcmp(none.bytes, record.fingerprint.bytes, 20)) << "round " << round;
            continue;
        }
        ++taken;
        FINGERPRINT expected{};
        ASSERT_TRUE(FingerprintInText(text, expected)) << "round " << round << ": taken from beyond the text";
        EXPECT_EQ(0, std::memcmp(expected.bytes, record.fingerprint.bytes, 20)) << "round " << round;
        if (record.ftUntil.dwLowDateTime || record.ftUntil.dwHighDateTime) {
            EXPECT_EQ(0u, text.rfind(L"#LCIND# ", 0)) << "round " << round;
        }
    }
    // The edits leave some texts whole enough to be taken.
    EXPECT_LT(0, taken);
}

}  // namespace
}  // namespace Korvex::Test::CertTrustMgrTest
