// MAPI memory: the hand-over of the host's allocators, and the helpers that allocate, copy and free
// through them. Counting routines over MAPI's own ones show what each helper asks for.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>

#include <cstring>
#include <new>
#include <vector>

#include "ChildProcess.h"
#include "Mapi/Memory.h"

namespace Korvex::Test {
namespace {

using Mapi::Memory;

struct Calls {
    std::vector<ULONG> buffers;                  // sizes asked of AllocateBuffer
    std::vector<std::pair<ULONG, void *>> more;  // sizes and parents asked of AllocateMore
    std::vector<void *> freed;
    bool fail = false;
};
Calls g_calls;

SCODE WINAPI CountingAllocate(ULONG size, LPVOID *out)
{
    g_calls.buffers.push_back(size);
    if (g_calls.fail) {
        *out = nullptr;
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    return MAPIAllocateBuffer(size, out);
}

SCODE WINAPI CountingAllocateMore(ULONG size, LPVOID parent, LPVOID *out)
{
    g_calls.more.emplace_back(size, parent);
    if (g_calls.fail) {
        *out = nullptr;
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    return MAPIAllocateMore(size, parent, out);
}

ULONG WINAPI CountingFree(LPVOID buffer)
{
    g_calls.freed.push_back(buffer);
    return MAPIFreeBuffer(buffer);
}

SCODE WINAPI OtherAllocate(ULONG, LPVOID *)
{
    return E_FAIL;
}

// Every test runs on the counting routines and hands MAPI's own back at the end.
class MemoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_calls = Calls();
        Memory::SetMemAllocRoutines(nullptr, CountingAllocate, CountingAllocateMore, CountingFree, TRUE);
    }
    void TearDown() override
    {
        Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    }
};

TEST_F(MemoryTest, ALaterHandOverWithoutReplaceKeepsTheFirstRoutines)
{
    Memory::SetMemAllocRoutines(nullptr, OtherAllocate, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    EXPECT_EQ(&CountingAllocate, Memory::GetAllocateBuffer());
    EXPECT_EQ(&CountingAllocateMore, Memory::GetAllocateMore());
    EXPECT_EQ(&CountingFree, Memory::GetFreeBuffer());

    Memory::SetMemAllocRoutines(nullptr, OtherAllocate, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    EXPECT_EQ(&OtherAllocate, Memory::GetAllocateBuffer());
    EXPECT_EQ(&MAPIFreeBuffer, Memory::GetFreeBuffer());
}

// A fresh process: nothing set; a hand-over without replace sets all, a second one changes nothing.
KVX_CHILD_ROLE(first_hand_over)
{
    if (Memory::AreMemAllocRoutinesSet() || Memory::GetAllocateBuffer()) {
        return 1;
    }
    Memory::SetMemAllocRoutines(nullptr, CountingAllocate, CountingAllocateMore, CountingFree, FALSE);
    if (!Memory::AreMemAllocRoutinesSet() || Memory::GetAllocateBuffer() != &CountingAllocate) {
        return 2;
    }
    Memory::SetMemAllocRoutines(nullptr, OtherAllocate, nullptr, nullptr, FALSE);
    if (Memory::GetAllocateBuffer() != &CountingAllocate || Memory::GetFreeBuffer() != &CountingFree) {
        return 3;
    }
    // Allocate-more missing: the routines do not count as set.
    Memory::SetMemAllocRoutines(nullptr, CountingAllocate, nullptr, CountingFree, TRUE);
    return Memory::AreMemAllocRoutinesSet() ? 4 : 0;
}

TEST(MemoryHandOver, TheFirstHandOverWithoutReplaceSetsAllRoutines)
{
    EXPECT_EQ(0, RunChild("first_hand_over", {}));
}

TEST_F(MemoryTest, CopyStringAllocatesLengthPlusOneAndCopiesTheTerminator)
{
    wchar_t *wide = reinterpret_cast<wchar_t *>(1);
    Memory::CopyString(wide, L"");
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(L'\0', wide[0]);
    ASSERT_EQ(1u, g_calls.buffers.size());
    EXPECT_EQ(2u, g_calls.buffers[0]);
    Memory::SafeDelete(wide);

    char *narrow = nullptr;
    Memory::CopyString(narrow, "abc");
    ASSERT_NE(nullptr, narrow);
    EXPECT_STREQ("abc", narrow);
    EXPECT_EQ(4u, g_calls.buffers.back());
    Memory::SafeDelete(narrow);
    EXPECT_EQ(2u, g_calls.freed.size());

    wide = reinterpret_cast<wchar_t *>(1);
    Memory::CopyString(wide, static_cast<const wchar_t *>(nullptr));
    EXPECT_EQ(nullptr, wide);
    EXPECT_EQ(2u, g_calls.buffers.size());
    Memory::SafeDelete(static_cast<wchar_t *>(nullptr));
    EXPECT_EQ(2u, g_calls.freed.size());
}

TEST_F(MemoryTest, LinkedCopiesAndArraysAreAllocatedWithTheirParent)
{
    void *parent = nullptr;
    ASSERT_EQ(S_OK, Memory::AllocateBuffer(16, &parent));
    wchar_t *text = nullptr;
    Memory::CopyStringMore(text, L"linked", parent);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ(L"linked", text);
    char *bytes = Memory::new_CHAR(3, parent);
    wchar_t *chars = Memory::new_WCHAR(5, parent);
    EXPECT_NE(nullptr, bytes);
    EXPECT_NE(nullptr, chars);
    ASSERT_EQ(3u, g_calls.more.size());
    EXPECT_EQ(std::make_pair(14ul, parent), g_calls.more[0]);
    EXPECT_EQ(std::make_pair(3ul, parent), g_calls.more[1]);
    EXPECT_EQ(std::make_pair(10ul, parent), g_calls.more[2]);
    EXPECT_EQ(1u, g_calls.buffers.size());
    Memory::FreeBuffer(parent);  // frees the linked blocks too
    EXPECT_EQ(1u, g_calls.freed.size());
}

TEST_F(MemoryTest, NewArraysAskForTheirSizeInBytes)
{
    wchar_t *wide = Memory::new_WCHAR(5);
    char *narrow = Memory::new_CHAR(5);
    EXPECT_NE(nullptr, wide);
    EXPECT_NE(nullptr, narrow);
    EXPECT_EQ((std::vector<ULONG>{10, 5}), g_calls.buffers);
    Memory::SafeDelete(wide);
    Memory::SafeDelete(narrow);
}

TEST_F(MemoryTest, FailedAllocationsGiveNullAndCopyNothing)
{
    g_calls.fail = true;
    EXPECT_EQ(nullptr, Memory::new_WCHAR(5));
    EXPECT_EQ(nullptr, Memory::new_CHAR(5));
    wchar_t *text = reinterpret_cast<wchar_t *>(1);
    Memory::CopyString(text, L"lost");
    EXPECT_EQ(nullptr, text);
    void *block = reinterpret_cast<void *>(1);
    EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, Memory::AllocateBuffer(8, &block));
    EXPECT_THROW(Mapi::MapiWString(L"a text longer than any small-string buffer"), std::bad_alloc);
    // A count whose byte size does not fit 32 bits is refused before it reaches the allocator.
    g_calls = Calls();
    EXPECT_EQ(nullptr, Memory::new_WCHAR(0x80000001));
    EXPECT_TRUE(g_calls.buffers.empty());
}

// A row set whose rows each own one property block, as QueryRows returns it.
SRowSet *RowSet(ULONG rows)
{
    void *block = nullptr;
    EXPECT_EQ(S_OK, MAPIAllocateBuffer(CbNewSRowSet(rows), &block));
    auto *set = static_cast<SRowSet *>(block);
    set->cRows = rows;
    for (ULONG i = 0; i < rows; ++i) {
        void *props = nullptr;
        EXPECT_EQ(S_OK, MAPIAllocateBuffer(sizeof(SPropValue), &props));
        set->aRow[i].cValues = 1;
        set->aRow[i].lpProps = static_cast<SPropValue *>(props);
    }
    return set;
}

TEST_F(MemoryTest, FreeRowsFreesEachRowThenTheSet)
{
    Memory::FreeRows(nullptr);
    Memory::FreeAdrList(nullptr);
    EXPECT_TRUE(g_calls.freed.empty());

    SRowSet *empty = RowSet(0);
    Memory::FreeRows(empty);
    EXPECT_EQ((std::vector<void *>{empty}), g_calls.freed);

    g_calls.freed.clear();
    SRowSet *two = RowSet(2);
    void *first = two->aRow[0].lpProps;
    void *second = two->aRow[1].lpProps;
    Memory::FreeAdrList(reinterpret_cast<ADRLIST *>(two));
    EXPECT_EQ((std::vector<void *>{first, second, two}), g_calls.freed);
}

TEST_F(MemoryTest, MapiStringsAllocateAndFreeThroughTheRoutines)
{
    {
        Mapi::MapiWString text(L"a text longer than any small-string buffer");
        text += L" and more";
        EXPECT_EQ(L"a text longer than any small-string buffer and more", std::wstring(text.c_str()));
        EXPECT_FALSE(g_calls.buffers.empty());
    }
    EXPECT_EQ(g_calls.buffers.size(), g_calls.freed.size());
}

}  // namespace
}  // namespace Korvex::Test
