// Certificate trust: the persisted text of a timed trust, what a fresh manager reads back from the
// profile, the shared record of a this-session trust seen by another process, and damaged texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <random>
#include <string>

#include "ChildProcess.h"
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

TEST_F(CertTrustMgrTest, ATimedTrustIsPersistedAndReadBackByAFreshManager)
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
    // No manager holds the shared record any more: the next one loads the profile's text.
    CertTrustMgr fresh;
    int expired = -1;
    EXPECT_TRUE(fresh.IsWithinTrustPeriod(expired));
    EXPECT_EQ(0, expired);
    EXPECT_TRUE(fresh.IsFingerprintTrusted(fp));
    EXPECT_FALSE(fresh.IsFingerprintTrusted(TrustFingerprint(0x11)));
    EXPECT_FALSE(fresh.IsThisSession());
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

TEST(CertTrustMgrParse, FuzzedTextsNeverReadPastThemselves)
{
    const std::wstring good = L"#LCIND# 03:04:05 01/02/2030 #CHK# " + TrustHex(TrustFingerprint(0x60)) + L" ";
    std::mt19937 random(TestSeed(143));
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
        CertTrustMgr::Record record{};
        ParsingTrustMgr::ParseTrustString(text.substr(0, random() % (text.size() + 1)), record);
    }
}

}  // namespace
}  // namespace Korvex::Test::CertTrustMgrTest
