/*
 * Picks a random case's seed from KVX_FUZZ_SEED: unset or empty keeps the fixed one, and a seed
 * taken from it is printed so that the run can be repeated.
 */
#include "TestSeed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace Korvex::Test {

unsigned FreshSeed()
{
    return std::random_device()();
}

unsigned TestSeed(unsigned fixed)
{
    const char *mode = std::getenv("KVX_FUZZ_SEED");
    if (!mode || !*mode) {
        return fixed;
    }
    unsigned seed = 0;
    if (std::strcmp(mode, "fresh") == 0) {
        seed = FreshSeed();
    } else {
        char *end = nullptr;
        const unsigned long given = std::strtoul(mode, &end, 10);
        // Text left after the number, as in "12x", fails the test, which goes on with its fixed
        // seed.
        if (*end != '\0') {
            ADD_FAILURE() << "KVX_FUZZ_SEED is \"" << mode << "\": a seed or \"fresh\"";
            return fixed;
        }
        seed = static_cast<unsigned>(given);
    }
    // Null when no test is running, so the line then names a child process.
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "child process";
    std::printf("kvx-seed: %s seed %u (KVX_FUZZ_SEED=%u replays it)\n", name.c_str(), seed, seed);
    std::fflush(stdout);
    return seed;
}

}  // namespace Korvex::Test
