// Tag messages on their own and with Outlook 2003's registry list, the tag cache and the tag
// prefixes excluded from sync.
#include <windows.h>
#include <mapiutil.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "IdMap/TagAssocMsg.h"
#include "IdMap/TagCache.h"
#include "IdMap/TagSyncExclusionList.h"
#include "Mapi/CEntryID.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "ProfileSandbox.h"
#include "RegistrySandbox.h"
#include "StoreTest.h"
#include "TestSeed.h"

namespace Korvex::Test::TagMessageTest {

using KvxPlatform::ComPtr;
using Mapi::TagAssocMsg;

const wchar_t kCategoriesKey[] = L"Software\\Microsoft\\Office\\11.0\\Outlook\\Categories";

// The value's bytes; empty when it is missing.
std::vector<BYTE> MasterListBytes()
{
    std::vector<BYTE> bytes(1 << 16);
    DWORD size = static_cast<DWORD>(bytes.size());
    if (RegGetValueW(HKEY_CURRENT_USER, kCategoriesKey, L"MasterList", RRF_RT_REG_BINARY, nullptr, bytes.data(),
                     &size) != ERROR_SUCCESS) {
        return {};
    }
    bytes.resize(size);
    return bytes;
}

std::vector<BYTE> Utf16(const std::wstring &text, bool terminated = true)
{
    std::vector<BYTE> bytes(reinterpret_cast<const BYTE *>(text.c_str()),
                            reinterpret_cast<const BYTE *>(text.c_str() + text.size() + (terminated ? 1 : 0)));
    return bytes;
}

void SetMasterList(const std::vector<BYTE> &bytes)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kCategoriesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    RegSetValueExW(key, L"MasterList", 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
}

// Outlook 2003 installed, its registry list empty.
class Outlook2003 : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        RegDeleteTreeW(HKEY_CURRENT_USER, kCategoriesKey);
        ProfileSandbox::SetClientVersion(L"Outlook.Application.11");
    }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, kCategoriesKey);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Outlook.Application");
        StoreTest::TearDown();
    }
};

TEST_F(Outlook2003, EntriesMatchWholeAndNamesWithSemicolonsAreNeverListed)
{
    SetMasterList(Utf16(L"Home;Homework;"));
    TagAssocMsg::UpdateOL2003MCLAdd(L"Home");
    EXPECT_EQ(Utf16(L"Home;Homework;"), MasterListBytes());
    TagAssocMsg::UpdateOL2003MCLAdd("work");
    EXPECT_EQ(Utf16(L"Home;Homework;work;"), MasterListBytes());
    TagAssocMsg::UpdateOL2003MCLDel(L"work");
    EXPECT_EQ(Utf16(L"Home;Homework;"), MasterListBytes());
    TagAssocMsg::UpdateOL2003MCLDel(L"Home");
    EXPECT_EQ(Utf16(L"Homework;"), MasterListBytes());
    TagAssocMsg::UpdateOL2003MCLMod(L"Homework", L"Study");
    EXPECT_EQ(Utf16(L"Study;"), MasterListBytes());
    TagAssocMsg::UpdateOL2003MCLMod(L"Absent", L"Other");
    EXPECT_EQ(Utf16(L"Study;"), MasterListBytes());

    SetMasterList(Utf16(L"x;y;"));  // as if "x;y" had been two names
    TagAssocMsg::UpdateOL2003MCLAdd(L"x;y");
    TagAssocMsg::UpdateOL2003MCLDel(L"x;y");
    TagAssocMsg::UpdateOL2003MCLMod(L"x", L"a;b");
    TagAssocMsg::UpdateOL2003MCLMod(L"x;y", L"z");
    EXPECT_EQ(Utf16(L"x;y;"), MasterListBytes());
}

// The stored value is read within its bytes, however it ends.
TEST_F(Outlook2003, OddShortAndUnterminatedValuesAreReadWithinTheirBytes)
{
    const struct {
        std::vector<BYTE> stored;
        std::wstring after;  // once "New" is added
    } cases[] = {
        {{}, L"New;"},
        {Utf16(L"A;", false), L"A;New;"},
        {[] { auto b = Utf16(L"A;", false); b.push_back(0x41); return b; }(), L"A;New;"},  // odd length
        {Utf16(L"A;\0B;"), L"A;New;"},  // text ends at the first zero
        {Utf16(L"A", false), L"A;New;"},  // a fragment without its separator stays apart
    };
    for (const auto &c : cases) {
        SetMasterList(c.stored);
        TagAssocMsg::UpdateOL2003MCLAdd(L"New");
        EXPECT_EQ(Utf16(c.after), MasterListBytes()) << c.after.size();
    }
}

TEST_F(Outlook2003, RandomValuesNeverBreakTheReader)
{
    std::mt19937 random(TestSeed(2003));
    for (int round = 0; round < 80; ++round) {
        std::vector<BYTE> bytes(random() % 64);
        for (BYTE &b : bytes) {
            b = static_cast<BYTE>(random() % 4 == 0 ? ';' : random() % 256);
        }
        SetMasterList(bytes);
        TagAssocMsg::UpdateOL2003MCLAdd(L"Fuzz");
        TagAssocMsg::UpdateOL2003MCLDel(L"Fuzz");
        const std::vector<BYTE> after = MasterListBytes();
        ASSERT_GE(after.size(), 2u);
        EXPECT_EQ(0, after[after.size() - 1]);
        EXPECT_EQ(0, after[after.size() - 2]);
    }
}

TEST_F(Outlook2003, CreatedAndDeletedTagsFollowInTheRegistryList)
{
    IMsgStore *store = OpenRegisteredStore();
    TagAssocMsg alpha = TagAssocMsg::CreateTagAssocMsgAndUpdateMCL(1, L"Alpha", 0x000BA12C, nullptr, store);
    TagAssocMsg beta = TagAssocMsg::CreateTagAssocMsgAndUpdateMCL(2, L"Beta", 0x000BA12C, nullptr, store);
    TagAssocMsg both = TagAssocMsg::CreateTagAssocMsgAndUpdateMCL(3, L"x;y", 0x000BA12C, nullptr, store);
    ASSERT_TRUE(alpha.Exists() && beta.Exists() && both.Exists());
    EXPECT_EQ(Utf16(L"Alpha;Beta;"), MasterListBytes());
    EXPECT_EQ(S_OK, alpha.UpdateMCLFollowingKXSTagDelete());
    EXPECT_EQ(Utf16(L"Beta;"), MasterListBytes());
    // Before Outlook 12 no colour or category GUID is stamped.
    MAPIUID *uid = nullptr;
    EXPECT_TRUE(FAILED(beta.GetUidOfAssociatedOlkCat(&uid)));
    EXPECT_EQ(nullptr, uid);
}

TEST(TagColors, ServerColourNumbers)
{
    const struct {
        long number;
        DWORD rgb;
    } cases[] = {{0, 0xFFFFFFFF}, {1, 0x00D45202}, {5, 0x001717E5}, {9, 0x000278F5}, {10, 0xFFFFFFFF}, {-1, 0xFFFFFFFF}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.rgb, TagAssocMsg::KorvexTagColorIDToRGB(c.number)) << c.number;
    }
}

class TagMessage : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        ComPtr<IMAPIFolder> tags(Mapi::GetTagFolder(m_store));
        ASSERT_TRUE(tags);
        ASSERT_EQ(S_OK, tags->CreateMessage(nullptr, MAPI_ASSOCIATED, m_message.Put()));
        SetText(m_message.Get(), PR_DISPLAY_NAME_W, L"Red");
    }
    IMsgStore *m_store = nullptr;
    ComPtr<IMessage> m_message;
};

TEST_F(TagMessage, ColourGuidAndPendingNameAreKeptOnTheMessage)
{
    TagAssocMsg tag(m_message.Get(), m_store);
    EXPECT_EQ(0xFFFFFFFFu, tag.GetTagColorRGB());
    ASSERT_EQ(S_OK, tag.SetTagColorID(5));
    EXPECT_EQ(0x001717E5u, tag.GetTagColorRGB());  // the number, while no colour is set
    ASSERT_EQ(S_OK, tag.SetTagColorRGB(0x00123456));
    EXPECT_EQ(0x00123456u, tag.GetTagColorRGB());

    EXPECT_EQ(E_INVALIDARG, tag.SetUidOfAssociatedOlkCat(L"not a guid"));
    EXPECT_EQ(E_INVALIDARG, tag.GetUidOfAssociatedOlkCat(nullptr));
    ASSERT_EQ(S_OK, tag.SetUidOfAssociatedOlkCat(L"{12345678-9ABC-DEF0-0123-456789ABCDEF}"));
    MAPIUID *uid = nullptr;
    ASSERT_EQ(S_OK, tag.GetUidOfAssociatedOlkCat(&uid));
    const BYTE expected[16] = {0x78, 0x56, 0x34, 0x12, 0xbc, 0x9a, 0xf0, 0xde,
                               0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(0, memcmp(expected, uid, 16));
    Mapi::Memory::FreeBuffer(uid);

    EXPECT_FALSE(tag.IsPendingNewName());
    EXPECT_TRUE(FAILED(tag.CommitPendingNewName()));
    ASSERT_EQ(S_OK, tag.SetPendingNewName(L"Crimson"));
    EXPECT_TRUE(tag.IsPendingNewName());
    ASSERT_EQ(S_OK, tag.CommitPendingNewName());
    EXPECT_FALSE(tag.IsPendingNewName());
    wchar_t *name = tag.TagNameW();
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ(L"Crimson", name);
    Mapi::Memory::FreeBuffer(name);

    TagAssocMsg copy(tag);
    EXPECT_EQ(tag.MapiMsg(), copy.MapiMsg());
}

TEST_F(TagMessage, AnEmptyObjectFailsEveryOperation)
{
    TagAssocMsg empty(static_cast<IMessage *>(nullptr), m_store);
    MAPIUID *uid = reinterpret_cast<MAPIUID *>(1);
    EXPECT_EQ(MAPI_E_NOT_FOUND, empty.GetUidOfAssociatedOlkCat(&uid));
    EXPECT_EQ(nullptr, uid);
    EXPECT_EQ(MAPI_E_INVALID_OBJECT, empty.CommitPendingNewName());
    EXPECT_EQ(E_FAIL, empty.SetTagColorRGB(1));
    EXPECT_EQ(E_FAIL, empty.SetPendingNewName(L"x"));
    EXPECT_EQ(E_FAIL, empty.UpdateTagAssocMsgAndMCLAndDependentMsgs(L"x", FALSE));
    EXPECT_EQ(E_FAIL, empty.UpdateMCLFollowingKXSTagDelete());
    EXPECT_EQ(nullptr, empty.TagNameW());
    EXPECT_EQ(0xFFFFFFFFu, empty.GetTagColorRGB());
}

TEST_F(TagMessage, TheCacheFindsTagsIgnoringCaseAndUnderTheirPendingNames)
{
    TagAssocMsg tag(m_message.Get(), m_store);
    tag.KorvexId(70);
    ASSERT_EQ(S_OK, tag.SetPendingNewName(L"Crimson"));
    ASSERT_EQ(S_OK, m_message->SaveChanges(KEEP_OPEN_READWRITE));
    Mapi::TagAssocMsg::CreateTagAssocMsgAndUpdateMCL(71, L"blue", 0, nullptr, m_store);

    Mapi::TagCache cache(m_store);
    cache.Initialize();
    const struct {
        const wchar_t *asked;
        long id;
    } cases[] = {{L"RED", 70}, {L"red", 70}, {L"crimson", 70}, {L"Blue", 71}, {L"green", 0}};
    for (const auto &c : cases) {
        long id = -5;
        EXPECT_EQ(c.id != 0, cache.TagId(c.asked, id, nullptr) != FALSE) << c.asked;
        EXPECT_EQ(c.id, id) << c.asked;
        Mapi::CEntryID entryId;
        EXPECT_EQ(c.id != 0, cache.TagEntryID(c.asked, entryId) != FALSE) << c.asked;
        EXPECT_EQ(c.id == 0, entryId.IsEmpty() != FALSE) << c.asked;
    }
    Mapi::CEntryID red, crimson;
    cache.TagEntryID(L"Red", red);
    cache.TagEntryID(L"Crimson", crimson);
    EXPECT_TRUE(red == crimson);
    EXPECT_EQ((std::vector<std::wstring>{L"blue", L"Crimson", L"Red"}), cache.GetTagList());
}

TEST(TagSyncExclusion, PrefixesFromTheSettingOrTheDefault)
{
    RegistrySandbox::Clean();
    Mapi::TagSyncExclusionList missing;
    EXPECT_EQ((std::vector<std::wstring>{L"[CRM] Parent record"}), missing.Prefixes());
    EXPECT_TRUE(missing.IsTagExcludedFromSync(L"[crm] PARENT RECORD 42"));
    EXPECT_FALSE(missing.IsTagExcludedFromSync(L"[CRM] Parent"));
    EXPECT_FALSE(missing.IsTagExcludedFromSync(L"Work"));

    RegistrySandbox::SetString(HKEY_CURRENT_USER, L"Software\\Korvex", L"SyncExcludeTagPrefixes", L"A;;B;");
    Mapi::TagSyncExclusionList set;
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"B"}), set.Prefixes());
    EXPECT_TRUE(set.IsTagExcludedFromSync(L"apple"));
    EXPECT_TRUE(set.IsTagExcludedFromSync(L"B"));
    EXPECT_FALSE(set.IsTagExcludedFromSync(L"[CRM] Parent record"));
    EXPECT_FALSE(set.IsTagExcludedFromSync(nullptr));
    EXPECT_EQ((std::vector<std::wstring>{L" x "}), Mapi::TagSyncExclusionList(L";; x ;").Prefixes());
    RegistrySandbox::Clean();
}

}  // namespace Korvex::Test::TagMessageTest
