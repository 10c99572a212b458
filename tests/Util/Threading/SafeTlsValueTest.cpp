// A per-thread value: what one thread stores, another never sees.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "Threading/SafeTlsValue.h"

namespace {

using Korvex::Util::SafeTlsValue;

// One object shared by all threads of the program; what differs from thread to thread is the value
// read through it.
SafeTlsValue g_flag;
SafeTlsValue g_text;

TEST(SafeTlsValue, EachThreadSeesOnlyItsOwnValue)
{
    g_flag.SetValue(1);
    EXPECT_EQ(1, g_flag.GetValue());
    // Starts at a value the slot never holds, so 0 shows that the thread really read an unset
    // slot.
    int otherThread = -1;
    std::thread([&] {
        otherThread = g_flag.GetValue();
        g_flag.SetValue(5);
    }).join();
    EXPECT_EQ(0, otherThread);
    EXPECT_EQ(1, g_flag.GetValue());
    g_flag.SetValue(0);
    EXPECT_EQ(0, g_flag.GetValue());
}

TEST(SafeTlsValue, TextsAreStoredAsPointers)
{
    static const wchar_t text[] = L"hide passwords";
    g_text.SetValueStr(text);
    // Compares addresses, not characters: the very pointer comes back and no copy of the text is
    // made.
    EXPECT_EQ(text, g_text.GetValueStr());
    // Starts as non-null, so the null found afterwards must come from the other thread's read.
    const wchar_t *otherThread = text;
    std::thread([&] { otherThread = g_text.GetValueStr(); }).join();
    EXPECT_EQ(nullptr, otherThread);
    g_text.SetValueStr(nullptr);
    EXPECT_EQ(nullptr, g_text.GetValueStr());
}

TEST(SafeTlsValue, SlotsAreIndependent)
{
    SafeTlsValue a;
    SafeTlsValue b;
    a.SetValue(1);
    EXPECT_EQ(1, a.GetValue());
    // Stays 0 although the same thread has just set the other slot.
    EXPECT_EQ(0, b.GetValue());
}

}  // namespace
