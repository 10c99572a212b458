// The small MAPI helpers: growing multi-valued properties in place, deep restriction copies in
// one MAPI buffer, the server's special folder names, message ids, CRC-32, the provider's store
// entry id inside a wrapped one (with a bounded fuzz), node ids, and the registry value texts.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <cstring>
#include <cwctype>
#include <random>
#include <string>
#include <vector>

#include "Holders/RegKey.h"
#include "Holders/RegValue.h"
#include "Mapi/MailFolder.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/Memory.h"
#include "RegistrySandbox.h"
#include "TestSeed.h"

namespace Korvex::Test::MapiUtilTest {

using Mapi::Memory;

struct AllocationCount {
    int buffers = 0;
    int freed = 0;
};
AllocationCount g_mapiUtilAllocations;

SCODE WINAPI CountedAllocate(ULONG size, LPVOID *out)
{
    ++g_mapiUtilAllocations.buffers;
    return MAPIAllocateBuffer(size, out);
}

ULONG WINAPI CountedFree(LPVOID buffer)
{
    g_mapiUtilAllocations.freed += buffer != nullptr;
    return MAPIFreeBuffer(buffer);
}

class MapiUtil : public testing::Test {
protected:
    void SetUp() override
    {
        g_mapiUtilAllocations = {};
        Memory::SetMemAllocRoutines(nullptr, CountedAllocate, MAPIAllocateMore, CountedFree, TRUE);
    }
    void TearDown() override
    {
        Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    }

    // A property array of one MAPI buffer: element 0 of the tag with the values given.
    static SPropValue *Props(ULONG tag)
    {
        void *block = nullptr;
        EXPECT_EQ(S_OK, Memory::AllocateBuffer(2 * sizeof(SPropValue), &block));
        auto *props = static_cast<SPropValue *>(block);
        std::memset(props, 0, 2 * sizeof(SPropValue));
        props[0].ulPropTag = tag;
        props[1].ulPropTag = PR_SUBJECT_W;
        return props;
    }
};

TEST_F(MapiUtil, ALongIsAppendedAfterTheValuesAndTheCountIsTheCallersToRaise)
{
    SPropValue *props = Props(PROP_TAG(PT_MV_LONG, 0x8001));
    LONG values[] = {7, 8, 9};
    props[0].Value.MVl = {3, values};
    Mapi::ExtendMVLong(props, 0, 42);
    ASSERT_NE(values, props[0].Value.MVl.lpl);  // a new array, linked to props
    EXPECT_EQ(3u, props[0].Value.MVl.cValues);
    EXPECT_EQ((std::vector<LONG>{7, 8, 9, 42}),
              std::vector<LONG>(props[0].Value.MVl.lpl, props[0].Value.MVl.lpl + 4));
    props[0].Value.MVl.cValues = 4;
    Mapi::ExtendMVLong(props, 0);  // a copy of the first value
    EXPECT_EQ(7, props[0].Value.MVl.lpl[4]);
    EXPECT_EQ(1, g_mapiUtilAllocations.buffers);  // everything else hangs on props
    Memory::FreeBuffer(props);
}

TEST_F(MapiUtil, WithoutAFirstValueTheCopiesAreEmpty)
{
    SPropValue *longs = Props(PROP_TAG(PT_MV_LONG, 0x8001));
    Mapi::ExtendMVLong(longs, 0);
    EXPECT_EQ(0, longs[0].Value.MVl.lpl[0]);
    SPropValue *texts = Props(PROP_TAG(PT_MV_UNICODE, 0x8002));
    Mapi::ExtendMVUnicode(texts, 0, nullptr);
    EXPECT_STREQ(L"", texts[0].Value.MVszW.lppszW[0]);
    SPropValue *binaries = Props(PROP_TAG(PT_MV_BINARY, 0x8003));
    Mapi::ExtendMVBinary(binaries, 0, 0, nullptr);
    EXPECT_EQ(0u, binaries[0].Value.MVbin.lpbin[0].cb);
    for (SPropValue *props : {longs, texts, binaries}) {
        Memory::FreeBuffer(props);
    }
}

TEST_F(MapiUtil, TextsAndBinariesAreCopiedIntoTheArraysMemory)
{
    SPropValue *texts = Props(PROP_TAG(PT_MV_UNICODE, 0x8002));
    wchar_t first[] = L"first";
    wchar_t *strings[] = {first};
    texts[0].Value.MVszW = {1, strings};
    wchar_t added[] = L"added";
    Mapi::ExtendMVUnicode(texts, 0, added);
    added[0] = L'X';  // the array holds its own copy
    EXPECT_STREQ(L"added", texts[0].Value.MVszW.lppszW[1]);
    texts[0].Value.MVszW.cValues = 2;
    Mapi::ExtendMVUnicode(texts, 0, nullptr);
    EXPECT_STREQ(L"first", texts[0].Value.MVszW.lppszW[2]);
    EXPECT_NE(first, texts[0].Value.MVszW.lppszW[2]);

    SPropValue *binaries = Props(PROP_TAG(PT_MV_BINARY, 0x8003));
    BYTE bytes[] = {1, 2, 3};
    SBinary one[] = {{3, bytes}};
    binaries[0].Value.MVbin = {1, one};
    BYTE more[] = {4, 5};
    Mapi::ExtendMVBinary(binaries, 0, 2, more);
    const SBinary &appended = binaries[0].Value.MVbin.lpbin[1];
    ASSERT_EQ(2u, appended.cb);
    EXPECT_NE(more, appended.lpb);
    EXPECT_EQ(0, std::memcmp(more, appended.lpb, 2));
    binaries[0].Value.MVbin.cValues = 2;
    Mapi::ExtendMVBinary(binaries, 0, 0, nullptr);
    EXPECT_EQ(3u, binaries[0].Value.MVbin.lpbin[2].cb);
    EXPECT_EQ(0, std::memcmp(bytes, binaries[0].Value.MVbin.lpbin[2].lpb, 3));
    Memory::FreeBuffer(texts);
    Memory::FreeBuffer(binaries);
}

TEST_F(MapiUtil, AnElementOfAnotherTypeIsLeftAsItWas)
{
    SPropValue *props = Props(PROP_TAG(PT_MV_UNICODE, 0x8002));
    wchar_t text[] = L"kept";
    wchar_t *strings[] = {text};
    props[0].Value.MVszW = {1, strings};
    Mapi::ExtendMVLong(props, 0, 5);
    Mapi::ExtendMVBinary(props, 0, 0, nullptr);
    Mapi::ExtendMVUnicode(props, 1, text);  // PR_SUBJECT_W is no list
    EXPECT_EQ(strings, props[0].Value.MVszW.lppszW);
    EXPECT_EQ(1u, props[0].Value.MVszW.cValues);
    EXPECT_EQ(nullptr, props[1].Value.lpszW);
    Memory::FreeBuffer(props);
}

// An AND of a property restriction, a NOT of an exists restriction, and a comment over an OR of
// a content and a bitmask restriction.
struct RestrictionTree {
    wchar_t subject[8] = L"Report";
    SPropValue value{PR_SUBJECT_W, 0, {}};
    SPropValue content{PR_SUBJECT_W, 0, {}};
    SPropValue comments[2] = {{PR_DISPLAY_NAME_W, 0, {}}, {PR_IMPORTANCE, 0, {}}};
    SRestriction exists{}, notExists{}, property{}, orChildren[2]{}, orR{}, comment{}, children[3]{}, top{};

    RestrictionTree()
    {
        value.Value.lpszW = subject;
        content.Value.lpszW = subject;
        comments[0].Value.lpszW = subject;
        comments[1].Value.l = 2;
        exists.rt = RES_EXIST;
        exists.res.resExist.ulPropTag = PR_BODY_W;
        notExists.rt = RES_NOT;
        notExists.res.resNot.lpRes = &exists;
        property.rt = RES_PROPERTY;
        property.res.resProperty = {RELOP_EQ, PR_SUBJECT_W, &value};
        orChildren[0].rt = RES_CONTENT;
        orChildren[0].res.resContent = {FL_SUBSTRING | FL_IGNORECASE, PR_SUBJECT_W, &content};
        orChildren[1].rt = RES_BITMASK;
        orChildren[1].res.resBitMask = {BMR_NEZ, PR_MESSAGE_FLAGS, MSGFLAG_READ};
        orR.rt = RES_OR;
        orR.res.resOr = {2, orChildren};
        comment.rt = RES_COMMENT;
        comment.res.resComment = {2, &orR, comments};
        children[0] = property;
        children[1] = notExists;
        children[2] = comment;
        top.rt = RES_AND;
        top.res.resAnd = {3, children};
    }
};

TEST_F(MapiUtil, ARestrictionIsCopiedDeeplyIntoOneBuffer)
{
    RestrictionTree tree;
    SRestriction *copy = nullptr;
    ASSERT_EQ(S_OK, Mapi::CopySRestriction(&tree.top, &copy));
    ASSERT_NE(nullptr, copy);
    std::wcscpy(tree.subject, L"Change");  // the copy holds its own values

    ASSERT_EQ(ULONG{RES_AND}, copy->rt);
    ASSERT_EQ(3u, copy->res.resAnd.cRes);
    const SRestriction *children = copy->res.resAnd.lpRes;
    EXPECT_NE(tree.children, children);
    EXPECT_EQ(ULONG{RES_PROPERTY}, children[0].rt);
    EXPECT_STREQ(L"Report", children[0].res.resProperty.lpProp->Value.lpszW);
    ASSERT_EQ(ULONG{RES_NOT}, children[1].rt);
    EXPECT_NE(&tree.exists, children[1].res.resNot.lpRes);
    EXPECT_EQ(PR_BODY_W, children[1].res.resNot.lpRes->res.resExist.ulPropTag);
    ASSERT_EQ(ULONG{RES_COMMENT}, children[2].rt);
    const SCommentRestriction &comment = children[2].res.resComment;
    ASSERT_EQ(2u, comment.cValues);
    EXPECT_STREQ(L"Report", comment.lpProp[0].Value.lpszW);
    EXPECT_EQ(2, comment.lpProp[1].Value.l);
    ASSERT_NE(nullptr, comment.lpRes);
    ASSERT_EQ(ULONG{RES_OR}, comment.lpRes->rt);
    ASSERT_EQ(2u, comment.lpRes->res.resOr.cRes);
    const SContentRestriction &content = comment.lpRes->res.resOr.lpRes[0].res.resContent;
    EXPECT_EQ(ULONG{FL_SUBSTRING | FL_IGNORECASE}, content.ulFuzzyLevel);
    EXPECT_STREQ(L"Report", content.lpProp->Value.lpszW);
    EXPECT_EQ(ULONG{MSGFLAG_READ}, comment.lpRes->res.resOr.lpRes[1].res.resBitMask.ulMask);

    EXPECT_EQ(1, g_mapiUtilAllocations.buffers);
    Memory::FreeBuffer(copy);
    EXPECT_EQ(1, g_mapiUtilAllocations.freed);
}

TEST_F(MapiUtil, AFailedCopyIsFreedAndNothingIsHandedOut)
{
    struct Case {
        const char *name;
        void (*spoil)(RestrictionTree &);
    } cases[] = {
        {"property without a value", [](RestrictionTree &t) { t.children[0].res.resProperty.lpProp = nullptr; }},
        {"NOT without a restriction", [](RestrictionTree &t) { t.children[1].res.resNot.lpRes = nullptr; }},
        {"comment without values", [](RestrictionTree &t) {
             t.comment.res.resComment.cValues = 0;
             t.children[2] = t.comment;
         }},
        {"unknown type", [](RestrictionTree &t) { t.children[2].rt = 0x77; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RestrictionTree tree;
        c.spoil(tree);
        g_mapiUtilAllocations = {};
        SRestriction *copy = reinterpret_cast<SRestriction *>(&tree);  // must be overwritten
        EXPECT_EQ(E_INVALIDARG, Mapi::CopySRestriction(&tree.top, &copy));
        EXPECT_EQ(nullptr, copy);
        EXPECT_EQ(g_mapiUtilAllocations.buffers, g_mapiUtilAllocations.freed);
    }
    SRestriction *copy = nullptr;
    EXPECT_EQ(S_OK, Mapi::CopySRestriction(nullptr, &copy));
    EXPECT_EQ(nullptr, copy);
}

TEST(MapiUtilFolders, SpecialFoldersHaveTheirNames)
{
    struct Case {
        long id;
        BOOL special;
        const wchar_t *name;
    } cases[] = {
        {0, FALSE, L""},          {1, TRUE, L"user root"},  {2, TRUE, L"Inbox"},   {3, TRUE, L"Trash"},
        {4, TRUE, L"Junk"},       {5, TRUE, L"Sent"},       {6, TRUE, L"Drafts"},  {7, TRUE, L"Contacts"},
        {8, TRUE, L"Tags"},       {9, TRUE, L"Conversations"}, {10, TRUE, L"Calendar"}, {11, TRUE, L""},
        {12, TRUE, L"wiki"},      {13, TRUE, L"Emailed Contacts"}, {14, TRUE, L"Chats"}, {15, TRUE, L"Tasks"},
        {16, FALSE, L""},         {-2, FALSE, L""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.special, Mail::Folder::IsSpecialFolder(c.id)) << c.id;
        EXPECT_STREQ(c.name, Mail::Folder::GetFolderName(c.id)) << c.id;
    }
}

TEST(MapiUtilIds, MessageIdsCountTheirCallsAndFitTheBuffer)
{
    wchar_t first[128] = {}, second[128] = {};
    EXPECT_TRUE(Mapi::InitializeMessageId(first, ARRAYSIZE(first)));
    EXPECT_TRUE(Mapi::InitializeMessageId(second, ARRAYSIZE(second)));
    const std::wstring a = first, b = second;
    // <time.thread.sequence@host>
    ASSERT_GT(a.size(), 30u);
    EXPECT_EQ(L'<', a[0]);
    EXPECT_EQ(L'>', a.back());
    EXPECT_EQ(L'.', a[9]);
    EXPECT_EQ(L'.', a[18]);
    EXPECT_EQ(L'@', a[27]);
    for (size_t i : {1u, 10u, 19u}) {
        for (size_t k = i; k < i + 8; ++k) {
            EXPECT_TRUE(std::iswxdigit(a[k]) && !std::iswupper(a[k])) << a;
        }
    }
    wchar_t thread[9];
    swprintf(thread, 9, L"%08x", static_cast<unsigned>(GetCurrentThreadId()));
    EXPECT_EQ(thread, a.substr(10, 8));
    EXPECT_EQ(std::stoul(a.substr(19, 8), nullptr, 16) + 1, std::stoul(b.substr(19, 8), nullptr, 16));
    EXPECT_EQ(a.substr(27), b.substr(27));  // the same host

    wchar_t small[12];
    std::wmemset(small, L'#', ARRAYSIZE(small));
    EXPECT_TRUE(Mapi::InitializeMessageId(small, 10));
    EXPECT_EQ(9u, std::wcslen(small));
    EXPECT_EQ(L'#', small[10]);  // nothing past the size
}

TEST(MapiUtilIds, Crc32IsZlibsAndContinues)
{
    BYTE text[] = "123456789";
    EXPECT_EQ(static_cast<long>(0xCBF43926), Mapi::CRC32(0, text, 9));
    const long half = Mapi::CRC32(0, text, 4);
    EXPECT_EQ(static_cast<long>(0xCBF43926), Mapi::CRC32(half, text + 4, 5));
    EXPECT_EQ(0, Mapi::CRC32(0, text, 0));
}

TEST(MapiUtilIds, NodeIdsSplitIntoTypeAndIndex)
{
    struct Case {
        long nid, index;
        BYTE type;
    } cases[] = {{0x21, 1, 1}, {0, 0, 0}, {0x1F, 0, 31}, {0x122, 9, 2}, {-1, -1, 31}, {-64, -2, 0}};
    for (const Case &c : cases) {
        long index = 99;
        BYTE type = 99;
        Mapi::DecodeNID(c.nid, index, type);
        EXPECT_EQ(c.index, index) << c.nid;
        EXPECT_EQ(c.type, type) << c.nid;
    }
}

const MAPIUID kProviderUid = {{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED,
                               0xFE, 0x0F}};

// Bytes at the very end of a readable page, followed by one that cannot be read: a read past
// the last byte faults.
class FencedBytes {
public:
    explicit FencedBytes(const std::vector<BYTE> &bytes)
    {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        m_page = info.dwPageSize;
        m_base = static_cast<BYTE *>(VirtualAlloc(nullptr, 2 * m_page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(m_base + m_page, m_page, PAGE_NOACCESS, &old);
        m_data = m_base + m_page - bytes.size();
        if (!bytes.empty()) {
            std::memcpy(m_data, bytes.data(), bytes.size());
        }
    }
    ~FencedBytes() { VirtualFree(m_base, 0, MEM_RELEASE); }
    FencedBytes(const FencedBytes &) = delete;
    FencedBytes &operator=(const FencedBytes &) = delete;
    BYTE *Data() const { return m_data; }

private:
    DWORD m_page = 0;
    BYTE *m_base = nullptr;
    BYTE *m_data = nullptr;
};

std::vector<BYTE> WithUidAt(size_t offset, size_t tail)
{
    std::vector<BYTE> bytes(offset, 0xEE);
    const BYTE *uid = kProviderUid.ab;
    bytes.insert(bytes.end(), uid, uid + sizeof(MAPIUID));
    bytes.insert(bytes.end(), tail, 0x5A);
    return bytes;
}

TEST(MapiUtilEntryIds, TheProvidersEntryIdStartsFourBytesBeforeItsUid)
{
    struct Case {
        const char *name;
        std::vector<BYTE> bytes;
        HRESULT result;
        ULONG start;
    } cases[] = {
        {"wrapped", WithUidAt(26, 12), S_OK, 22},
        {"at offset 5", WithUidAt(5, 0), S_OK, 1},
        {"bare (offset 4)", WithUidAt(4, 8), MAPI_E_INVALID_ENTRYID, 0},
        {"at the start", WithUidAt(0, 8), MAPI_E_INVALID_ENTRYID, 0},
        {"truncated uid", [] { auto b = WithUidAt(20, 0); b.pop_back(); return b; }(), MAPI_E_INVALID_ENTRYID, 0},
        {"no uid", std::vector<BYTE>(40, 0x10), MAPI_E_INVALID_ENTRYID, 0},
        {"empty", {}, MAPI_E_INVALID_ENTRYID, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FencedBytes fenced(c.bytes);
        ULONG length = 77;
        ENTRYID *inner = reinterpret_cast<ENTRYID *>(&length);
        EXPECT_EQ(c.result, Mapi::UnwrapStoreEntryID(static_cast<ULONG>(c.bytes.size()), fenced.Data(), kProviderUid,
                                                     length, inner));
        if (c.result == S_OK) {
            EXPECT_EQ(fenced.Data() + c.start, reinterpret_cast<BYTE *>(inner));
            EXPECT_EQ(c.bytes.size() - c.start, length);
        } else {
            EXPECT_EQ(nullptr, inner);
            EXPECT_EQ(0u, length);
        }
    }
    ULONG length = 0;
    ENTRYID *inner = nullptr;
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, Mapi::UnwrapStoreEntryID(40, nullptr, kProviderUid, length, inner));
}

TEST(MapiUtilEntryIds, OnlyEntryIdValuesAreUnwrapped)
{
    std::vector<BYTE> bytes = WithUidAt(10, 4);
    for (ULONG tag : {PR_ENTRYID, PR_STORE_ENTRYID, PR_PARENT_ENTRYID}) {
        SPropValue value{};
        value.ulPropTag = tag;
        value.Value.bin = {static_cast<ULONG>(bytes.size()), bytes.data()};
        ULONG length = 0;
        ENTRYID *inner = nullptr;
        const HRESULT expected = tag == PR_PARENT_ENTRYID ? MAPI_E_INVALID_ENTRYID : S_OK;
        EXPECT_EQ(expected, Mapi::UnwrapStoreEntryID(&value, kProviderUid, length, inner)) << std::hex << tag;
        EXPECT_EQ(expected == S_OK ? bytes.data() + 6 : nullptr, reinterpret_cast<BYTE *>(inner));
    }
    ULONG length = 0;
    ENTRYID *inner = nullptr;
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, Mapi::UnwrapStoreEntryID(nullptr, kProviderUid, length, inner));
}

TEST(MapiUtilEntryIds, RandomEntryIdsNeverReadPastTheirEnd)
{
    std::mt19937 random(TestSeed(20));
    for (int round = 0; round < 3000; ++round) {
        const size_t size = random() % 64;
        std::vector<BYTE> bytes(size);
        for (BYTE &b : bytes) {
            b = static_cast<BYTE>(random());
        }
        // Now and then the UID, or a part of it, somewhere inside (also cut off at the end).
        if (size && random() % 2) {
            const size_t at = random() % size;
            const size_t take = std::min(sizeof(MAPIUID), size - at);
            std::memcpy(bytes.data() + at, kProviderUid.ab, take);
        }
        FencedBytes fenced(bytes);
        ULONG length = 0;
        ENTRYID *inner = nullptr;
        const HRESULT hr =
            Mapi::UnwrapStoreEntryID(static_cast<ULONG>(size), fenced.Data(), kProviderUid, length, inner);
        if (hr == S_OK) {
            const BYTE *start = reinterpret_cast<BYTE *>(inner);
            ASSERT_GE(start, fenced.Data() + 1);
            ASSERT_EQ(fenced.Data() + size, start + length);
            ASSERT_GE(length, 20u);
            ASSERT_EQ(0, std::memcmp(start + 4, kProviderUid.ab, sizeof(MAPIUID)));
        } else {
            ASSERT_EQ(MAPI_E_INVALID_ENTRYID, hr);
            ASSERT_EQ(nullptr, inner);
        }
    }
}

Util::RegValue Value(DWORD type, std::vector<BYTE> bytes)
{
    Util::RegValue value;
    value.SetType(type);
    value.Data() = std::move(bytes);
    return value;
}

std::vector<BYTE> Wide(const std::wstring &text)
{
    const BYTE *bytes = reinterpret_cast<const BYTE *>(text.data());
    return std::vector<BYTE>(bytes, bytes + text.size() * sizeof(wchar_t));
}

TEST(MapiUtilRegistry, EveryTypeOfValueHasItsText)
{
    struct Case {
        const char *name;
        Util::RegValue value;
        std::wstring text;
    } cases[] = {
        {"none", Value(REG_NONE, {1, 2}), L"<REG_NONE>"},
        {"text", Util::RegValue(std::wstring(L"Pacific")), L"Pacific"},
        {"text without terminator", Value(REG_SZ, Wide(L"abc")), L"abc"},
        {"text of odd size", Value(REG_EXPAND_SZ, [] { auto b = Wide(L"ab"); b.push_back('c'); return b; }()), L"ab"},
        {"empty text", Value(REG_SZ, {}), L""},
        {"number", Value(REG_DWORD, {0x2A, 0, 0, 0}), L"42"},
        {"short number", Value(REG_DWORD, {0x2A, 0}), L"2a00"},
        {"big number", Value(REG_QWORD, {0, 0, 0, 0, 1, 0, 0, 0}), L"4294967296"},
        {"list", Value(REG_MULTI_SZ, Wide(std::wstring(L"one\0two\0\0", 9))), L"one\ntwo\n"},
        {"list without terminator", Value(REG_MULTI_SZ, Wide(std::wstring(L"one\0tw", 6))), L"one\ntw\n"},
        {"binary", Value(REG_BINARY, {0x00, 0xAB, 0x10}), L"00ab10"},
        {"link", Value(REG_LINK, {0x41, 0x00}), L"REG_LINK: 4100"},
        {"unknown", Value(0x99, {0xFF}), L"Unknown reg type (153): ff"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, Mapi::RegValueText(c.value)) << c.name;
    }
}

TEST(MapiUtilRegistry, ANamedValueIsReadOrLeftEmpty)
{
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"Zone", L"Pacific");
    Util::RegKey key(HKEY_CURRENT_USER);
    ASSERT_EQ(ERROR_SUCCESS, key.Open(kProductKey, KEY_READ));
    const Util::RegValue read = Mapi::QueryRegValue(key, L"Zone");
    EXPECT_EQ(DWORD{REG_SZ}, read.GetType());
    EXPECT_EQ(L"Pacific", Mapi::RegValueText(read));
    const Util::RegValue missing = Mapi::QueryRegValue(key, L"Missing");
    EXPECT_EQ(DWORD{REG_NONE}, missing.GetType());
    EXPECT_TRUE(missing.Data().empty());
}

TEST(MapiUtilRegistry, ZoneDisplayNamesLoseALeadingUtcOrGmt)
{
    struct Case {
        const wchar_t *name, *stripped;
    } cases[] = {
        {L"(utc-08:00) pacific time", L"-08:00) pacific time"},
        {L"(gmt) greenwich", L") greenwich"},
        {L"(UTC) Coordinated", L"(UTC) Coordinated"},  // the mapper lowers names first
        {L"(ut", L"(ut"},
        {L"", L""},
        {L"pacific (utc)", L"pacific (utc)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.stripped, Mapi::StripUtcPrefix(c.name)) << c.name;
    }
}

}  // namespace Korvex::Test::MapiUtilTest
