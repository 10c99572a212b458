// The logon's check whether the local store was written by an older release: the store's version
// tag is compared with the running code's, part by part as numbers, and every migration step
// between the two runs in order, each followed by its own version as the tag, so that a step
// broken off is the only one run again. The steps only prepare the store (flags, change records,
// a forced initial sync); the following syncs do the work. Only one process migrates a store at
// a time (a lock named after its record key); a busy lock leaves the check to a later logon.
//   CheckSetMigrateKDB(innerStore, session->SetSupportKXS8() != FALSE);   // result only logged
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

namespace Korvex::Sync {

// The version of this code: release 8 servers get the 1.8 steps.
const wchar_t *MigrationCodeVersion(bool serverSupportsKxs8);

// A version tag as its numbers; false for a text that is not one to four or more dot-separated
// decimal numbers.
bool ParseKDBVersion(const wchar_t *text, std::vector<unsigned long> &parts);
// Negative, 0 or positive as a is below, equal to or above b; missing parts count as 0.
int CompareKDBVersions(const std::vector<unsigned long> &a, const std::vector<unsigned long> &b);

// E_INVALIDARG for a null store; S_OK after a comparison; S_FALSE when another process holds the
// store's migration lock; the record key's read failure or E_FAIL otherwise (a store without a
// tag is stamped with the code version and answers E_FAIL).
HRESULT CheckSetMigrateKDB(IMsgStore *store, bool serverSupportsKxs8);
HRESULT UpdateKDBVersion(IMsgStore *store, ULONG tag, const wchar_t *version);
// Runs the steps above the stored version and not above the code version, writing each step's
// version as the tag after it.
HRESULT RunMigrationSteps(IMsgStore *store, const wchar_t *storedVersion, const wchar_t *codeVersion);

// The steps of the table, in order (version and name), for tests and logs.
struct MigrationStepInfo {
    const wchar_t *version;
    const wchar_t *name;
};
std::vector<MigrationStepInfo> MigrationStepTable();

// Test switch: called after each step with its version (null: none); it may end the process.
using MigrationStepHook = void (*)(const wchar_t *version);
void SetMigrationStepHook(MigrationStepHook hook);

}  // namespace Korvex::Sync
