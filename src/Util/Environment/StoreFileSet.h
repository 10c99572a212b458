// The files that belong to one local store, by the names they are given: the store file
// ("<base>.kdb"), the database's own companions ("-wal", "-shm", "-journal" after it) and the id
// maps beside it ("<base>" [+ "_GAL" | "_GAL2"] [+ "(<store name>)"] + ".idm" | ".idmv"). A file
// that reads as a map of another store whose base is longer (store "A" and store "A_GAL") is
// that store's.
//   for (const std::wstring &file : FindStoreFileSet(L"C:\\x\\Main.kdb", TRUE)) DeleteStoreFile(file.c_str(), 1);
#pragma once

#include <string>
#include <vector>

#include "KvxExports.h"

namespace Korvex::Util {

// Whether the rest of a file name after a store's base names one of its id maps; gal, when given,
// tells whether it is a GAL map.
KVXTOOLS_API bool IsStoreMapSuffix(const std::wstring &rest, bool *gal = nullptr);
// The existing files of the store's set, the store file first when it exists; the GAL maps only
// with includeGal. Empty for a path that does not end in ".kdb".
KVXTOOLS_API std::vector<std::wstring> FindStoreFileSet(const std::wstring &storePath, int includeGal);

}  // namespace Korvex::Util
