// Identifying texts of objects and locks, and the code-to-text lookup.
#include <gtest/gtest.h>

#include <cwchar>
#include <thread>

#include "Diagnostics/Names/CLongToStringMap.h"
#include "Logging/KorObj.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Test {
namespace {

using Util::CLongToStringMap;
using Util::KorObj;

// Checks the text by which KorObj identifies objects and locks, and the lookup of texts by code in
// CLongToStringMap. Expected builds the text of an unnamed object from its address and the id of
// its constructing thread, in hex and padded with spaces to four places. The map tests share the
// tables but use a fresh map each, because a map stays with the table of its first Find.
std::wstring Expected(const void *object, DWORD thread)
{
    wchar_t text[48];
    swprintf(text, 48, L"p:%p t:%-4X", object, static_cast<unsigned>(thread));
    return text;
}

TEST(KorObj, TheTextNamesTheAddressAndTheConstructingThreadAndIsCopied)
{
    KorObj object;
    EXPECT_EQ(Expected(&object, GetCurrentThreadId()), object.GetIdText());
    KorObj *made = nullptr;
    DWORD maker = 0;
    // The join comes before made and maker are read, so both are complete by then.
    std::thread([&] {
        made = new KorObj;
        maker = GetCurrentThreadId();
    }).join();
    EXPECT_EQ(Expected(made, maker), made->GetIdText());
    // The copy keeps the address and thread of the original in its text, not its own; assignment
    // below does the same.
    KorObj copy(*made);
    EXPECT_STREQ(made->GetIdText(), copy.GetIdText());
    object = copy;
    EXPECT_STREQ(made->GetIdText(), object.GetIdText());
    delete made;
}

TEST(KorObj, ALockIsNamedByItsNameOrElseByItsAddress)
{
    Util::CriticalSection named(L"m_csNamed", 500);
    // An empty name counts as none for the text, yet the lock is still tracked, unlike the one
    // built without arguments.
    Util::CriticalSection empty(L"", 500);
    Util::CriticalSection untracked;
    EXPECT_STREQ(L"m_csNamed", named.GetIdText());
    EXPECT_EQ(Expected(&empty, GetCurrentThreadId()), empty.GetIdText());
    EXPECT_EQ(1, empty.IsTracked());
    EXPECT_EQ(Expected(&untracked, GetCurrentThreadId()), untracked.GetIdText());
    EXPECT_EQ(0, untracked.IsTracked());
}

const CLongToStringMap::LongToStringTableEntry kTable[] = {
    {1, L"one"}, {2, L"two"}, {1, L"uno"}, {-5, L"minus five"}, {3, nullptr}, {4, L"after the end"}};
const CLongToStringMap::LongToStringTableEntry kOther[] = {{7, L"seven"}, {0, nullptr}};

TEST(CLongToStringMap, TheFirstRowOfACodeCountsAndTheTableEndsAtANullText)
{
    CLongToStringMap map;
    EXPECT_STREQ(L"one", map.Find(kTable, 1));
    EXPECT_STREQ(L"two", map.Find(kTable, 2));
    EXPECT_STREQ(L"minus five", map.Find(kTable, -5));
    EXPECT_EQ(nullptr, map.Find(kTable, 3));
    EXPECT_EQ(nullptr, map.Find(kTable, 4));
    // Bound to its first table for good.
    EXPECT_EQ(nullptr, map.Find(kOther, 7));
    EXPECT_STREQ(L"two", map.Find(kOther, 2));
}

TEST(CLongToStringMap, ThreadsFindingAtOnceBuildItOnce)
{
    // The map is still unbuilt when the four threads start, so their first lookups may meet while
    // it is being built.
    CLongToStringMap map;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const wchar_t *text = map.Find(kTable, 2);
                if (!text || wcscmp(text, L"two") != 0) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
}  // namespace Korvex::Test
