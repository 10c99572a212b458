// The registered containers as the provider keeps them in its profile section: written and read
// back whole, a damaged or repeated entry skipped with a log line while the rest loads, and a
// bounded fuzz of the record reader.
#include "ContabLog.h"
#include "ContainerList.h"

#include "common/ComPtr.h"
#include "TestSeed.h"

#include <gtest/gtest.h>

#include <mapiguid.h>
#include <mapiutil.h>
#include <mapix.h>

#include <random>

namespace ContainerListTest {
namespace {

using KvxContab::ContainerList;
using KvxContab::ContainerRecord;
using KvxPlatform::ComPtr;

ContainerRecord Record(BYTE seed, const std::wstring &name)
{
    ContainerRecord r;
    for (size_t i = 0; i < r.key.size(); ++i) {
        r.key[i] = static_cast<BYTE>(seed + i);
    }
    r.folderId = {0, 0, 0, 0, seed, 1, 2, 3};
    r.storeId = {0, 0, 0, 0, seed, 9, 8, 7, 6};
    r.supportMask = 0x40000;
    r.storeName = L"Personal Folders";
    r.folderName = name;
    r.displayName = name;
    r.shown = seed % 2 == 0;
    return r;
}

class ContainerListTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                    m_section.Put()));
        KvxContab::ContabLog::Clear();
    }

    // Puts these encoded records into the section as the list.
    void Store(std::vector<std::vector<BYTE>> values)
    {
        std::vector<SBinary> bins;
        for (auto &v : values) {
            bins.push_back({static_cast<ULONG>(v.size()), v.data()});
        }
        SPropValue list{};
        list.ulPropTag = ContainerList::kRecordsTag;
        list.Value.MVbin = {static_cast<ULONG>(bins.size()), bins.data()};
        ASSERT_EQ(S_OK, HrSetOneProp(m_section.Get(), &list));
    }

    ComPtr<IPropData> m_section;
};

TEST_F(ContainerListTest, RecordsReadBackAsWritten)
{
    const std::wstring longName(5000, L'n');
    std::vector<ContainerRecord> records = {Record(0x10, L"Global Address List"), Record(0x21, longName)};
    ContainerList::Write(m_section.Get(), records);
    const auto read = ContainerList::Read(m_section.Get());
    ASSERT_EQ(2u, read.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(records[i].key, read[i].key);
        EXPECT_EQ(records[i].folderId, read[i].folderId);
        EXPECT_EQ(records[i].storeId, read[i].storeId);
        EXPECT_EQ(records[i].supportMask, read[i].supportMask);
        EXPECT_EQ(records[i].storeName, read[i].storeName);
        EXPECT_EQ(records[i].folderName, read[i].folderName);
        EXPECT_EQ(records[i].displayName, read[i].displayName);
        EXPECT_EQ(records[i].shown, read[i].shown);
    }
    // An empty list leaves no property behind.
    ContainerList::Write(m_section.Get(), {});
    LPSPropValue value = nullptr;
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(m_section.Get(), ContainerList::kRecordsTag, &value));
    MAPIFreeBuffer(value);
    EXPECT_TRUE(ContainerList::Read(m_section.Get()).empty());
}

TEST_F(ContainerListTest, DamagedEntriesAreSkippedWithALogLineAndTheRestLoads)
{
    const std::vector<BYTE> good = ContainerList::Encode(Record(0x10, L"Contacts"));
    const std::vector<BYTE> other = ContainerList::Encode(Record(0x30, L"Rooms"));
    std::vector<BYTE> version = good;
    version[0] = 7;
    std::vector<BYTE> overlong = good;
    overlong[26] = 0xFF;  // the folder id's byte count
    std::vector<BYTE> trailing = good;
    trailing.push_back(0);
    std::vector<BYTE> oddText = ContainerList::Encode(Record(0x40, L"x"));
    oddText.pop_back();
    ContainerRecord noFolder = Record(0x50, L"Nothing");
    noFolder.folderId.clear();
    Store({version, good, overlong, std::vector<BYTE>(good.begin(), good.begin() + 10), trailing, oddText,
           ContainerList::Encode(noFolder), good, other, {}});
    const auto read = ContainerList::Read(m_section.Get());
    ASSERT_EQ(2u, read.size());
    EXPECT_EQ(L"Contacts", read[0].folderName);
    EXPECT_EQ(L"Rooms", read[1].folderName);
    const auto lines = KvxContab::ContabLog::Recent();
    ASSERT_EQ(8u, lines.size());
    EXPECT_EQ(L"skipped damaged container entry 0 of the profile section", lines[0]);
    EXPECT_EQ(L"skipped container entry 7: its key is taken", lines[6]);
}

TEST_F(ContainerListTest, FuzzedRecordsDecodeOrAreRefused)
{
    const std::vector<BYTE> seed = ContainerList::Encode(Record(0x10, L"Global Address List"));
    std::mt19937 random(Korvex::Test::TestSeed(4040));
    for (int round = 0; round < 3000; ++round) {
        std::vector<BYTE> data = seed;
        for (int e = 0; e < 3; ++e) {
            if (random() % 2) {
                data[random() % data.size()] = static_cast<BYTE>(random());
            } else {
                data.resize(1 + random() % data.size());
            }
        }
        std::unique_ptr<BYTE[]> exact(new BYTE[data.size()]);
        std::copy(data.begin(), data.end(), exact.get());
        auto record = ContainerList::Decode(exact.get(), static_cast<ULONG>(data.size()));
        if (record) {
            EXPECT_FALSE(record->folderId.empty());
            EXPECT_EQ(data, ContainerList::Encode(*record));
        }
    }
}

}  // namespace
}  // namespace ContainerListTest
