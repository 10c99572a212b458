// Random edits on both sides converge: a seeded soak of rounds with conflicts, faults and kills,
// checked each round against a model of the mailbox. KVX_MODEL_SOAK_SEED and
// KVX_MODEL_SOAK_ROUNDS pick another run (seed 0: a fresh one); KVX_MODEL_SOAK_REPLAY names a
// file of printed rounds to run instead (a failing run's rounds, cut down by hand).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ModelSoak.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace {

TEST_F(ModelSoak, RandomEditsOnBothSidesConvergeWithTheModel)
{
    unsigned seed = TestSeed(76);
    if (const char *text = std::getenv("KVX_MODEL_SOAK_SEED")) {
        seed = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    }
    if (seed == 0) {
        seed = FreshSeed();
    }
    const int rounds = RoundsFromEnvironment("KVX_MODEL_SOAK_ROUNDS", 30);
    std::vector<SoakRound> given;
    if (const char *path = std::getenv("KVX_MODEL_SOAK_REPLAY")) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        given = ParseRounds(text.str());
        ASSERT_FALSE(given.empty()) << "no rounds in " << path;
    }
    const auto start = std::chrono::steady_clock::now();
    const Figures figures = Run(seed, rounds, given);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("model soak seed %u: %d rounds, %d ops, %d conflicts, %d faults, %d kills, %d sync runs, %lld s\n", seed,
                figures.rounds, figures.ops, figures.conflicts, figures.faults, figures.kills, figures.runs,
                static_cast<long long>(seconds));
}

}  // namespace
}  // namespace Korvex::Test
