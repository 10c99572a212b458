// The round loop of the random-kill tests of the store's objects: per round the writer role gets
// the store file, a seed and a serial (100 apart from round to round), is killed once it has
// reported 2 + random() % lineSpan lines and must have reported "R" first; the check then gets the
// round and every line after "R", under a trace of the whole transcript. The rounds come from the
// environment variable (fallback when unset); the loop stops at the first failure.
//   RunKillRounds("KVX_X_KILL_ROUNDS", 5, 5801, "x_writer", path, 24, [&](int round, const auto &lines) {...});
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "KillHarness.h"

namespace Korvex::Test::StoreObjects {

inline void RunKillRounds(const char *variable, int fallback, unsigned seed, const std::string &role,
                          const std::filesystem::path &path, int lineSpan,
                          const std::function<void(int, const std::vector<std::string> &)> &check)
{
    const int rounds = RoundsFromEnvironment(variable, fallback);
    std::mt19937 random(seed);
    int serial = 0;
    for (int round = 0; round < rounds; ++round) {
        const int lines = 2 + static_cast<int>(random() % static_cast<unsigned>(lineSpan));
        const unsigned writerSeed = random();
        const KilledRun run =
            RunWriterAndKill(role, {path.wstring(), std::to_wstring(writerSeed), std::to_wstring(serial)}, lines,
                             random() % 12);
        serial += 100;
        ASSERT_TRUE(run.started);
        ASSERT_FALSE(run.reported.empty()) << "round " << round << ": the writer ended with " << run.exitCode;
        ASSERT_EQ("R", run.reported.front()) << "round " << round;
        std::string transcript;
        for (const std::string &line : run.reported) {
            transcript += line + "\n";
        }
        SCOPED_TRACE(transcript);
        check(round, std::vector<std::string>(run.reported.begin() + 1, run.reported.end()));
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

}  // namespace Korvex::Test::StoreObjects
