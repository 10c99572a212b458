// The rules of the local store file and of the values a caller passes: the path inside a store's
// entry id, the profile name as a file name, server names and ports, which id-map files belong to a
// store, which values are refused.
#include <windows.h>
#include <mapidefs.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Profile.h"
#include "Service.h"
#include "StoreFile.h"
#include "StoreMove.h"
#include "TestSeed.h"

namespace Korvex::Test::StoreFileTest {

using namespace Korvex::Cfg;

std::vector<BYTE> EntryId(const std::vector<BYTE> &before, bool withUid, const std::wstring &path, bool terminator,
                          size_t cut = 0)
{
    std::vector<BYTE> id = before;
    if (withUid) {
        id.insert(id.end(), kPstProviderUid, kPstProviderUid + 16);
        id.push_back(0);
        id.push_back(0);
    }
    const BYTE *p = reinterpret_cast<const BYTE *>(path.c_str());
    id.insert(id.end(), p, p + path.size() * sizeof(wchar_t));
    if (terminator) {
        id.push_back(0);
        id.push_back(0);
    }
    id.resize(id.size() - cut);
    return id;
}

bool PathOf(std::vector<BYTE> &id, std::wstring &path)
{
    SPropValue eid{};
    eid.ulPropTag = PR_ENTRYID;
    eid.Value.bin.cb = static_cast<ULONG>(id.size());
    eid.Value.bin.lpb = id.data();
    SPropValue mdb{};
    mdb.ulPropTag = PR_MDB_PROVIDER;
    mdb.Value.bin.cb = 16;
    mdb.Value.bin.lpb = const_cast<BYTE *>(kPstProviderUid);
    return GetPSTPath(eid, mdb, path);
}

TEST(CfgStoreFile, ThePathIsReadFromTheEntryIdAndNeverBeyondIt)
{
    struct Case {
        const char *what;
        std::vector<BYTE> id;
        bool found;
        std::wstring path;
    };
    const std::vector<BYTE> head(4, 0);
    const Case cases[] = {
        {"terminated", EntryId(head, true, L"C:\\a\\Main.kdb", true), true, L"C:\\a\\Main.kdb"},
        {"no terminator", EntryId(head, true, L"C:\\a\\b.kdb", false), true, L"C:\\a\\b.kdb"},
        {"odd length", EntryId(head, true, L"C:\\x.kdb", false, 1), true, L"C:\\x.kd"},
        {"no identifier", EntryId(head, false, L"C:\\a\\Main.kdb", true), false, L""},
        {"identifier at the end", EntryId(head, true, L"", false, 2), false, L""},
        {"identifier then nothing", EntryId(head, true, L"", false), false, L""},
        {"short", std::vector<BYTE>(3, 0x4E), false, L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> id = c.id;
        std::wstring path;
        EXPECT_EQ(c.found, PathOf(id, path));
        EXPECT_EQ(c.path, path);
    }
    // Other tags than the entry id and the provider are not read.
    std::vector<BYTE> id = EntryId(head, true, L"C:\\a.kdb", true);
    SPropValue eid{};
    eid.ulPropTag = PR_RECORD_KEY;
    eid.Value.bin.cb = static_cast<ULONG>(id.size());
    eid.Value.bin.lpb = id.data();
    SPropValue mdb{};
    mdb.ulPropTag = PR_MDB_PROVIDER;
    mdb.Value.bin.cb = 16;
    mdb.Value.bin.lpb = const_cast<BYTE *>(kPstProviderUid);
    std::wstring path;
    EXPECT_FALSE(GetPSTPath(eid, mdb, path));
}

TEST(CfgStoreFile, RandomEntryIdsGiveABoundedPathOrNone)
{
    std::mt19937 random(TestSeed(64));
    const std::vector<BYTE> good = EntryId(std::vector<BYTE>(4, 1), true, L"C:\\Users\\x\\Main.kdb", true);
    for (int round = 0; round < 2000; ++round) {
        std::vector<BYTE> id = good;
        id.resize(random() % (good.size() + 8));
        for (int flips = random() % 6; flips > 0 && !id.empty(); --flips) {
            id[random() % id.size()] = static_cast<BYTE>(random());
        }
        std::wstring path;
        const bool found = PathOf(id, path);
        EXPECT_EQ(found, !path.empty());
        EXPECT_LE(path.size() * sizeof(wchar_t), id.size());
    }
}

TEST(CfgStoreFile, TheProfileNameBecomesAFileName)
{
    const std::pair<const wchar_t *, const wchar_t *> cases[] = {
        {L"Main", L"Main"},
        {L"a<b>c:d/e\\f|g?h*i\"j", L"a_b_c_d_e_f_g_h_i_j"},
        {L"Ümlaut", L"_mlaut"},
        {L"CON", L"CON_"},
        {L"nul", L"nul_"},
        {L"COM1", L"COM1_"},
        {L"LPT9.x", L"LPT9.x_"},
        {L"Trailing.", L"Trailing._"},
        {L"Trailing ", L"Trailing _"},
        {L"CONSOLE", L"CONSOLE"},
        {L"Work.2024", L"Work.2024"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(std::wstring(c.second), StoreFileName(c.first)) << c.first;
    }
}

TEST(CfgStoreFile, ServerNamesAndPorts)
{
    struct Case {
        const wchar_t *typed;
        BOOL secure;
        HRESULT hr;
        const wchar_t *host;
        ULONG port;
    };
    const std::wstring longHost(256, L'h');
    const std::wstring maxHost(255, L'h');
    const Case cases[] = {
        {L"mail.example.test", TRUE, S_OK, L"mail.example.test", 443},
        {L"mail.example.test", FALSE, S_OK, L"mail.example.test", 80},
        {L"host:8443", FALSE, S_OK, L"host", 8443},
        {L"host:", TRUE, S_OK, L"host", 443},
        {L"host:0", FALSE, S_OK, L"host", 80},
        {L"host:65535", FALSE, S_OK, L"host", 65535},
        {L"host:65536", FALSE, MAPI_E_INVALID_PARAMETER, L"", 0},
        {L"host:70000", FALSE, MAPI_E_INVALID_PARAMETER, L"", 0},
        {L"host:x", FALSE, MAPI_E_INVALID_PARAMETER, L"", 0},
        {L"host:80x", FALSE, MAPI_E_INVALID_PARAMETER, L"", 0},
        {L"host:-1", FALSE, MAPI_E_INVALID_PARAMETER, L"", 0},
        {L":", FALSE, MAPI_E_INVALID_PARAMETER, L"", 0},
        {L":80", FALSE, MAPI_E_INVALID_PARAMETER, L"", 0},
        {L"", FALSE, MAPI_E_INVALID_PARAMETER, L"", 0},
        {longHost.c_str(), FALSE, MAPI_E_INVALID_PARAMETER, L"", 0},
        {maxHost.c_str(), FALSE, S_OK, maxHost.c_str(), 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.typed, c.typed + wcslen(c.typed)).substr(0, 20));
        std::wstring host;
        ULONG port = 0;
        EXPECT_EQ(c.hr, SplitServerName(c.typed, c.secure, host, port));
        if (c.hr == S_OK) {
            EXPECT_EQ(std::wstring(c.host), host);
            EXPECT_EQ(c.port, port);
        }
    }
    std::wstring host;
    ULONG port = 0;
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, SplitServerName(nullptr, FALSE, host, port));
    for (const wchar_t *bad : {L"", L"0", L"65536", L"8o", L"99999999999"}) {
        EXPECT_FALSE(IsValidPortText(bad)) << bad;
    }
    EXPECT_TRUE(IsValidPortText(L"3128"));
}

TEST(CfgStoreFile, PassedValuesOfTheWrongShapeAreRefused)
{
    wchar_t text[] = L"x";
    struct Case {
        const char *what;
        SPropValue value;
        HRESULT hr;
    };
    auto value = [&](ULONG tag) {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.lpszW = text;
        return v;
    };
    SPropValue nullText = value(PR_KORVEX_SERVER_NAME);
    nullText.Value.lpszW = nullptr;
    SPropValue nullBytes{};
    nullBytes.ulPropTag = PR_KORVEX_USER_ID;
    nullBytes.Value.bin.cb = 16;
    SPropValue error{};
    error.ulPropTag = PROP_TAG(PT_ERROR, 0x6640);
    error.Value.err = MAPI_E_NOT_FOUND;
    SPropValue port{};
    port.ulPropTag = PR_KORVEX_SERVER_PORT;
    port.Value.ul = 443;
    const Case cases[] = {
        {"a text", value(PR_KORVEX_SERVER_NAME), S_OK},
        {"the clear password", value(PR_KORVEX_ENCRYPTED_PWD_W), S_OK},
        {"another provider's property", value(PROP_TAG(PT_UNICODE, 0x6720)), S_OK},
        {"a number", port, S_OK},
        {"a number as text", value(PROP_TAG(PT_UNICODE, 0x6643)), MAPI_E_INVALID_PARAMETER},
        {"a text as a number", value(PROP_TAG(PT_LONG, 0x6640)), MAPI_E_INVALID_PARAMETER},
        {"the protected password", value(PR_KORVEX_ENCRYPTED_PWD), MAPI_E_INVALID_PARAMETER},
        {"an error slot", error, MAPI_E_INVALID_PARAMETER},
        {"a null text", nullText, MAPI_E_INVALID_PARAMETER},
        {"null bytes", nullBytes, MAPI_E_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.hr, CheckPassedValues(1, &c.value));
    }
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, CheckPassedValues(2, nullptr));
    EXPECT_EQ(S_OK, CheckPassedValues(0, nullptr));
}

}  // namespace Korvex::Test::StoreFileTest
