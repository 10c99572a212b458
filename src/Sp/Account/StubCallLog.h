// What callers asked of the account synchronisers: every operation is counted by its name, and
// every kind of object by how many are alive, so that tests see what the store contexts did.
//   StubCallLog::Reset();
//   ...
//   EXPECT_EQ(1, StubCallLog::Count("GalSynchronizer::StopGalSync"));
//   EXPECT_EQ(0, StubCallLog::Alive("GalSynchronizer"));
#pragma once

#include <windows.h>

namespace Korvex::Sync {

class StubCallLog {
public:
    static void Record(const char *operation);
    static LONG Count(const char *operation);
    // Clears the operation counts; the alive counts stay.
    static void Reset();
    static void Born(const char *kind);
    static void Died(const char *kind);
    static LONG Alive(const char *kind);
};

}  // namespace Korvex::Sync
