// Outlook global object ids and iCalendar UIDs both ways, hex texts, and the map from UIDs to
// local appointments.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "GuardedBytes.h"
#include "LogCapture.h"
#include "Mapi/Memory.h"
#include "Mapi/OutlookUid.h"
#include "Mapi/UidMapper.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace {

using namespace Korvex::Mapi;
using Bytes = std::vector<BYTE>;

const Bytes kClassId = {0x04, 0x00, 0x00, 0x00, 0x82, 0x00, 0xE0, 0x00,
                        0x74, 0xC5, 0xB7, 0x10, 0x1A, 0x82, 0xE0, 0x08};

class OutlookUid : public testing::Test {
protected:
    void SetUp() override { Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE); }

    // The id of the UID (empty when the call fails), its buffer freed.
    static Bytes Olk(const std::string &uid)
    {
        SBinary id{};
        if (!ICalUidToOlkUid(uid.c_str(), id)) {
            return {};
        }
        Bytes bytes(id.lpb, id.lpb + id.cb);
        Memory::FreeBuffer(id.lpb);
        return bytes;
    }
    static Bytes OlkOn(const std::string &uid, unsigned short year, unsigned long month, unsigned short day)
    {
        SBinary id{};
        EXPECT_EQ(1, ICalUidToOlkUid(uid.c_str(), id, year, month, day));
        Bytes bytes(id.lpb, id.lpb + id.cb);
        Memory::FreeBuffer(id.lpb);
        return bytes;
    }
    // The UID text of the id, read from bytes that end at a no-access page.
    static std::string ICal(const Bytes &id)
    {
        GuardedBytes guarded(id);
        SBinary binary{guarded.Size(), guarded.Data()};
        char *text = OlkUidToICalUid(binary);
        EXPECT_NE(nullptr, text);
        std::string uid = text ? text : "";
        Memory::FreeBuffer(text);
        return uid;
    }
    static std::string Hex(const Bytes &bytes)
    {
        char *text = HexEncodeA(bytes.data(), static_cast<ULONG>(bytes.size()));
        std::string hex = text;
        delete[] text;
        return hex;
    }
    // An Outlook id of the size: the class id, then counting bytes.
    static Bytes OutlookId(size_t size)
    {
        Bytes id = kClassId;
        for (size_t i = id.size(); i < size; ++i) {
            id.push_back(static_cast<BYTE>(i * 7));
        }
        id.resize(size);
        return id;
    }
};

TEST_F(OutlookUid, ANewIdHoldsTheDataBehindTheHeader)
{
    const Bytes data(16, 0xAB);
    SBinary binary{static_cast<ULONG>(data.size()), const_cast<BYTE *>(data.data())};
    ULONG size = 0;
    LPBYTE bytes = nullptr;
    ASSERT_EQ(S_OK, CreateOutlookUid(&size, &bytes, binary, 1));
    ASSERT_EQ(56u, size);
    const Bytes id(bytes, bytes + size);
    Memory::FreeBuffer(bytes);
    EXPECT_EQ(kClassId, Bytes(id.begin(), id.begin() + 16));
    EXPECT_EQ(Bytes(20, 0), Bytes(id.begin() + 16, id.begin() + 36));
    EXPECT_EQ((Bytes{16, 0, 0, 0}), Bytes(id.begin() + 36, id.begin() + 40));
    EXPECT_EQ(data, Bytes(id.begin() + 40, id.end()));

    FILETIME before{};
    GetSystemTimeAsFileTime(&before);
    ASSERT_EQ(S_OK, CreateOutlookUid(&size, &bytes, binary, 0));
    ULONGLONG created = 0;
    std::memcpy(&created, bytes + 20, 8);
    Memory::FreeBuffer(bytes);
    EXPECT_GE(created, (static_cast<ULONGLONG>(before.dwHighDateTime) << 32) | before.dwLowDateTime);
    EXPECT_EQ(E_INVALIDARG, CreateOutlookUid(nullptr, &bytes, binary, 0));
}

TEST_F(OutlookUid, ATextUidTravelsAsVCalUidData)
{
    const std::string uid = "6f1c2a3e-90ab-4cde-8f01-23456789abcd";
    const Bytes id = Olk(uid);
    ASSERT_EQ(89u, id.size());
    EXPECT_EQ(kClassId, Bytes(id.begin(), id.begin() + 16));
    EXPECT_EQ(Bytes(20, 0), Bytes(id.begin() + 16, id.begin() + 36));
    EXPECT_EQ((Bytes{49, 0, 0, 0}), Bytes(id.begin() + 36, id.begin() + 40));
    EXPECT_EQ("vCal-Uid", std::string(id.begin() + 40, id.begin() + 48));
    EXPECT_EQ((Bytes{1, 0, 0, 0}), Bytes(id.begin() + 48, id.begin() + 52));
    EXPECT_EQ(uid, std::string(id.begin() + 52, id.begin() + 88));
    EXPECT_EQ(0, id[88]);
    EXPECT_EQ(uid, ICal(id));
    EXPECT_EQ(53u, Olk("").size());
}

TEST_F(OutlookUid, TheHexTextOfAnOutlookIdGivesItsBytes)
{
    const Bytes outlook = OutlookId(56);
    std::string lower = Hex(outlook);
    for (char &c : lower) {
        c = static_cast<char>(tolower(c));
    }
    EXPECT_EQ(outlook, Olk(lower));
    EXPECT_EQ(Hex(outlook), ICal(outlook));  // upper case
    EXPECT_EQ(Hex(outlook), ICal(Olk(lower)));

    // Only an even-length all-hex text that starts with the class id is an Outlook id.
    const std::string head = Hex(kClassId);
    for (const std::string &uid : {head + "0", head + "ZZ", head.substr(0, 30), head + "0g", std::string("0") + head}) {
        const Bytes id = Olk(uid);
        ASSERT_EQ(uid.size() + 53, id.size()) << uid;
        EXPECT_EQ(uid, ICal(id)) << uid;
    }
    EXPECT_EQ(kClassId, Olk(head));  // the class id alone is a (short) Outlook id
    SBinary none{};
    EXPECT_EQ(0, ICalUidToOlkUid(nullptr, none));
}

TEST_F(OutlookUid, TheDateFormMarksOneOccurrence)
{
    const Bytes id = OlkOn("meeting-1", 2017, 3, 9);
    EXPECT_EQ((Bytes{0x07, 0xE1, 0x03, 0x09}), Bytes(id.begin() + 16, id.begin() + 20));
    EXPECT_EQ(Olk("meeting-1").size(), id.size());
    const Bytes wide = OlkOn("meeting-1", 2024, 0x112, 0x10F);
    EXPECT_EQ((Bytes{0x07, 0xE8, 0x12, 0x0F}), Bytes(wide.begin() + 16, wide.begin() + 20));

    LogCapture log;
    const std::string shortId = Hex(OutlookId(20));
    EXPECT_EQ(OutlookId(20), OlkOn(shortId, 2017, 3, 9));  // too short for a date: unchanged
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Error. Bad UID buffer length : 20"));
    const std::string dated = Hex(OutlookId(21));
    EXPECT_EQ(0x09, OlkOn(dated, 2017, 3, 9)[19]);
}

TEST_F(OutlookUid, IdsOfAnySizeGiveATextReadWithinTheirBytes)
{
    Bytes vcal = Olk("abc");
    const struct {
        const char *what;
        Bytes id;
        std::string text;
    } cases[] = {
        {"empty", {}, ""},
        {"15 bytes", OutlookId(15), Hex(OutlookId(15))},
        {"16 bytes", OutlookId(16), Hex(OutlookId(16))},
        {"20 bytes", OutlookId(20), Hex(OutlookId(20))},
        {"49 bytes of vCal-Uid", Bytes(vcal.begin(), vcal.begin() + 49), ""},
        {"52 bytes of vCal-Uid", Bytes(vcal.begin(), vcal.begin() + 52), ""},
        {"text without its zero", Bytes(vcal.begin(), vcal.begin() + 54), "ab"},
        {"48 bytes ending in vCal-Uid", Bytes(vcal.begin(), vcal.begin() + 48), Hex(Bytes(vcal.begin(), vcal.begin() + 48))},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, ICal(c.id)) << c.what;
    }
}

TEST_F(OutlookUid, HexTextsAreDecodedOnlyWhenEveryCharacterIsADigit)
{
    const struct {
        const char *hex;
        bool ok;
        Bytes bytes;
    } cases[] = {
        {"", true, {}},
        {"00ff", true, {0x00, 0xFF}},
        {"AbCd09", true, {0xAB, 0xCD, 0x09}},
        {"abc", true, {0xAB, 0xC0}},
        {"0g", false, {}},
        {"12 4", false, {}},
        {"GG", false, {}},
        {"@@", false, {}},
    };
    for (const auto &c : cases) {
        LPBYTE decoded = HexDecodeA(c.hex);
        EXPECT_EQ(c.ok, decoded != nullptr) << c.hex;
        if (decoded) {
            EXPECT_EQ(c.bytes, Bytes(decoded, decoded + c.bytes.size())) << c.hex;
            delete[] decoded;
        }
    }
    BYTE buffer[2] = {0x55, 0x55};
    EXPECT_EQ(buffer, HexDecodeA("a1", buffer));
    EXPECT_EQ(0xA1, buffer[0]);
    EXPECT_EQ(0x55, buffer[1]);
    EXPECT_EQ(nullptr, HexDecodeA(nullptr));

    char text[7] = "xxxxxx";
    const BYTE bytes[] = {0x0A, 0xF0, 0x7E};
    EXPECT_EQ(text, HexEncodeA(bytes, 3, text));
    EXPECT_STREQ("0AF07E", text);
}

// Random UID texts survive the round trip; random ids give a text that leads back to them.
TEST_F(OutlookUid, RandomUidsAndIdsConvertSafely)
{
    std::mt19937 random(TestSeed(515));
    const std::string alphabet = "0123456789abcdefABCDEF-@{}.xyz";
    LogCapture quiet;
    for (int round = 0; round < 400; ++round) {
        std::string uid;
        if (random() % 2) {
            uid = Hex(kClassId);
        }
        for (size_t n = random() % 80; n > 0; --n) {
            uid += alphabet[random() % alphabet.size()];
        }
        const Bytes id = Olk(uid);
        ASSERT_FALSE(id.empty()) << uid;
        const std::string back = ICal(id);
        if (id.size() == uid.size() + 53) {
            EXPECT_EQ(uid, back) << uid;
        } else {
            EXPECT_EQ(uid.size() / 2, id.size()) << uid;
            EXPECT_EQ(0, _stricmp(uid.c_str(), back.c_str())) << uid;
        }

        Bytes binary(random() % 90);
        for (BYTE &b : binary) {
            b = static_cast<BYTE>(random());
        }
        if (random() % 2 && binary.size() >= 16) {
            std::copy(kClassId.begin(), kClassId.end(), binary.begin());
        }
        if (random() % 3 == 0 && binary.size() >= 48) {
            std::memcpy(binary.data() + 40, "vCal-Uid", 8);
        }
        const std::string text = ICal(binary);
        const bool vcal = binary.size() > 48 && std::memcmp(binary.data() + 40, "vCal-Uid", 8) == 0;
        if (!vcal) {
            EXPECT_EQ(Hex(binary), text);
        } else {
            EXPECT_LE(text.size(), binary.size() - std::min<size_t>(binary.size(), 52));
        }
    }
}

TEST_F(OutlookUid, TheMapFindsBinaryUidsByTheirHexText)
{
    UidMapper map;
    EXPECT_TRUE(map.IsEmpty());
    const Bytes outlook = OutlookId(56);
    SBinary uid{static_cast<ULONG>(outlook.size()), const_cast<BYTE *>(outlook.data())};
    const BYTE first[] = {1, 2, 3};
    const BYTE second[] = {9, 8};
    map.Put(uid, sizeof(first), first, false);
    map.Put(Hex(outlook).c_str(), sizeof(second), second, true);  // the same key: replaced
    map.Put("text-uid", sizeof(first), first, false);

    UidMapEntry entry;
    ASSERT_TRUE(map.Get(uid, entry));
    EXPECT_TRUE(entry.GetFound());
    std::vector<BYTE> id;
    entry.GetEntryId(id);
    EXPECT_EQ((Bytes{9, 8}), id);
    SBinary view{};
    entry.GetEntryId(view);
    EXPECT_EQ(2u, view.cb);
    EXPECT_EQ(id, Bytes(view.lpb, view.lpb + view.cb));

    ASSERT_TRUE(map.Get("text-uid", entry));
    EXPECT_FALSE(entry.GetFound());
    EXPECT_TRUE(map.find(uid) != map.end());
    EXPECT_TRUE(map.find(Hex(outlook).c_str()) == map.find(uid));

    std::string lower = Hex(outlook);
    lower[0] = 'a';
    UidMapEntry untouched(1, first, true);
    EXPECT_FALSE(map.Get(lower.c_str(), untouched));
    EXPECT_TRUE(untouched.GetFound());
    EXPECT_TRUE(map.find("missing") == map.end());

    int entries = 0;
    for (auto &[key, value] : map) {
        EXPECT_EQ(key.size(), std::strlen(key.data()));
        value.SetFound(true);
        ++entries;
    }
    EXPECT_EQ(2, entries);
    UidMapper copy = map;
    map.Empty();
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_FALSE(map.Get(uid, entry));
    ASSERT_TRUE(copy.Get("text-uid", entry));
    EXPECT_TRUE(entry.GetFound());
    ASSERT_TRUE(copy.Get(uid, entry));
    EXPECT_EQ(Hex(outlook), copy.find(uid)->first);
}

// Many entries, keys of every length (one longer than the map's blocks), entry ids held inside the
// entry and beyond it, and a map filled again after Empty.
TEST_F(OutlookUid, TheMapHoldsManyEntriesOfAnySize)
{
    UidMapper map;
    const std::string huge(70000, 'h');
    Bytes longId(300);
    for (size_t i = 0; i < longId.size(); ++i) {
        longId[i] = static_cast<BYTE>(i);
    }
    for (int round = 0; round < 2; ++round) {
        map.Empty();
        for (unsigned i = 0; i < 5000; ++i) {
            const Bytes id = OutlookId(16 + i % 60);
            Bytes uid = id;
            uid.push_back(static_cast<BYTE>(i));
            uid.push_back(static_cast<BYTE>(i >> 8));
            const BYTE entryId[4] = {static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), 1, 2};
            map.Put(SBinary{static_cast<ULONG>(uid.size()), uid.data()}, sizeof(entryId), entryId, i % 2 == 0);
        }
        map.Put(huge.c_str(), static_cast<ULONG>(longId.size()), longId.data(), true);
        map.Put("", 0, nullptr, false);
        for (unsigned i = 0; i < 5000; ++i) {
            Bytes uid = OutlookId(16 + i % 60);
            uid.push_back(static_cast<BYTE>(i));
            uid.push_back(static_cast<BYTE>(i >> 8));
            UidMapEntry entry;
            ASSERT_TRUE(map.Get(Hex(uid).c_str(), entry)) << i;
            std::vector<BYTE> bytes;
            entry.GetEntryId(bytes);
            ASSERT_EQ((Bytes{static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), 1, 2}), bytes) << i;
            EXPECT_EQ(i % 2 == 0, entry.GetFound());
        }
        UidMapEntry entry;
        ASSERT_TRUE(map.Get(huge.c_str(), entry));
        SBinary view{};
        entry.GetEntryId(view);
        EXPECT_EQ(longId, Bytes(view.lpb, view.lpb + view.cb));
        ASSERT_TRUE(map.Get("", entry));
        entry.GetEntryId(view);
        EXPECT_EQ(0u, view.cb);
        EXPECT_EQ(nullptr, view.lpb);
    }
    UidMapper moved = std::move(map);
    UidMapEntry entry;
    EXPECT_TRUE(moved.Get(huge.c_str(), entry));
    UidMapper assigned;
    assigned.Put("old", 0, nullptr, false);
    assigned = moved;
    EXPECT_FALSE(assigned.Get("old", entry));
    EXPECT_TRUE(assigned.Get(huge.c_str(), entry));
}

}  // namespace
}  // namespace Korvex::Test
