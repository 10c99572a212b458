// The process's meeting stamp map: an entry per global id, replaced by a later stamp and handed
// over once, from any thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "SaxHandlers/MeetingStampMap.h"

namespace Korvex::Test {
namespace {

using Sync::SaxHandlers::MeetingStampMap;

// Both cases share the one process-wide map that Instance() returns, so an entry left behind would
// still be there for whatever runs next. Each case therefore takes out all that it put in, and the
// second measures against the size it found at its start. Their keys cannot meet: four bytes long
// in the first, three in the second.
TEST(ItemsMeetingStamp, ALaterStampReplacesTheEarlierAndATakeHandsItOverOnce)
{
    MeetingStampMap &map = MeetingStampMap::Instance();
    const std::vector<BYTE> meeting = {1, 2, 3, 4};
    const std::vector<BYTE> other = {1, 2, 3, 5};
    map.Put(meeting, 41, FILETIME{1, 0});
    map.Put(meeting, 42, FILETIME{2, 0});
    map.Put(other, 7, FILETIME{3, 0});
    MeetingStampMap::Stamp stamp;
    ASSERT_TRUE(map.Take(meeting, stamp));
    EXPECT_EQ(42, stamp.id);
    EXPECT_EQ(2u, stamp.time.dwLowDateTime);
    // The take above removed the entry, so the same key now finds nothing.
    EXPECT_FALSE(map.Take(meeting, stamp));
    ASSERT_TRUE(map.Take(other, stamp));
    EXPECT_EQ(7, stamp.id);
}

TEST(ItemsMeetingStamp, StoresOfSeveralThreadsStampWithoutLosingAnEntry)
{
    MeetingStampMap &map = MeetingStampMap::Instance();
    const size_t before = map.Size();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&map, t] {
            // With i below 250 the cast to BYTE loses nothing, so 4 threads times 250 keys make
            // 1000 distinct entries.
            for (int i = 0; i < 250; ++i) {
                map.Put({static_cast<BYTE>(t), static_cast<BYTE>(i), 9}, i, FILETIME{});
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(before + 1000, map.Size());
    MeetingStampMap::Stamp stamp;
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 250; ++i) {
            ASSERT_TRUE(map.Take({static_cast<BYTE>(t), static_cast<BYTE>(i), 9}, stamp));
        }
    }
    EXPECT_EQ(before, map.Size());
}

}  // namespace
}  // namespace Korvex::Test
