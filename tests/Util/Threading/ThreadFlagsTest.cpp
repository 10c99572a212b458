// The per-thread flags and the guard of the ignore-changes flag.
#include <gtest/gtest.h>

#include <thread>

#include "Threading/ThreadFlags.h"

namespace Korvex::Test {
namespace {

using Util::GetIgnoreChangesFlag;
using Util::IgnoreChangesSection;

TEST(ThreadFlags, NestedSectionsKeepTheFlagUntilTheOutermostEnds)
{
    EXPECT_EQ(0, GetIgnoreChangesFlag());
    {
        IgnoreChangesSection outer;
        EXPECT_EQ(1, GetIgnoreChangesFlag());
        {
            IgnoreChangesSection inner;
            // Two sections are open, yet the getter answers 1: it tells whether the flag is set,
            // not how deep the nesting is.
            EXPECT_EQ(1, GetIgnoreChangesFlag());
        }
        // The outer section's writes are still the system's own.
        EXPECT_EQ(1, GetIgnoreChangesFlag());
    }
    EXPECT_EQ(0, GetIgnoreChangesFlag());
}

TEST(ThreadFlags, AnExplicitFlagOutlivesASectionAndStaysZeroOrOne)
{
    // Reads back as 1 after the section has ended. The section takes away just what it added and
    // leaves the explicit flag standing.
    Util::SetIgnoreChangesFlag(5);
    {
        IgnoreChangesSection section;
    }
    EXPECT_EQ(1, GetIgnoreChangesFlag());
    Util::SetIgnoreChangesFlag(0);
    EXPECT_EQ(0, GetIgnoreChangesFlag());
    {
        IgnoreChangesSection section;
        Util::SetIgnoreChangesFlag(0);  // cleared inside: the section's end does not go below zero
    }
    EXPECT_EQ(0, GetIgnoreChangesFlag());
    {
        // Shows that nothing was left below zero: from -1, a new section would bring the flag to 0
        // and not to 1.
        IgnoreChangesSection section;
        EXPECT_EQ(1, GetIgnoreChangesFlag());
    }
}

TEST(ThreadFlags, EachThreadHasItsOwnFlags)
{
    IgnoreChangesSection section;
    // The value 3 is stored as plain on and read back as 1.
    Util::Set_InDispatchableWait(3);
    EXPECT_EQ(1, Util::Get_InDispatchableWait());
    int otherIgnore = -1;
    int otherWait = -1;
    // Both flags are set on the test's thread, so the zeros read here show that a new thread
    // starts with its own. What this thread sets before it ends must not show up outside either.
    std::thread([&] {
        otherIgnore = GetIgnoreChangesFlag();
        otherWait = Util::Get_InDispatchableWait();
        Util::Set_InDispatchableWait(1);
        IgnoreChangesSection own;
    }).join();
    EXPECT_EQ(0, otherIgnore);
    EXPECT_EQ(0, otherWait);
    EXPECT_EQ(1, GetIgnoreChangesFlag());
    // The flag has no guard here, and the test's thread lives on, so it is cleared by hand for
    // later tests.
    Util::Set_InDispatchableWait(0);
    EXPECT_EQ(0, Util::Get_InDispatchableWait());
}

}  // namespace
}  // namespace Korvex::Test
