// Seeds of the random cases. In the suite a case runs with its fixed seed, so every run tests the
// same inputs. Fuzz mode takes other seeds: KVX_FUZZ_SEED=fresh gives each case a new one, a
// number replays that seed; the seed taken is printed with the case's name.
//   std::mt19937 random(TestSeed(20240601));
#pragma once

namespace Korvex::Test {

// The seed the running case uses in place of fixed.
unsigned TestSeed(unsigned fixed);

// A new seed on every call, for the fuzz and soak modes.
unsigned FreshSeed();

}  // namespace Korvex::Test
