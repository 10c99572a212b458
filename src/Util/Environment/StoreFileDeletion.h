// Deleting local store files (".kdb") and the id-map files beside them. A file that some process
// still holds open is put on the user's list (HKCU\Software\Korvex "StoreFilesForDeletion", a
// multi-string) and retried later by DeleteOldStoreFiles.
#pragma once

#include <string>

#include "KvxExports.h"

namespace Korvex::Util {

// Puts the path first on the list (a path may stand on it more than once).
KVXTOOLS_API void ScheduleStoreFileForDeletion(const wchar_t *path);
// 1 when the file is gone (or was never there); with schedule, a file that cannot be deleted is
// put on the list.
KVXTOOLS_API int DeleteStoreFile(const wchar_t *path, int schedule);
// Retries the list; what still cannot be deleted stays on it. Only files of the system's own kinds
// directly in a store folder (the user's Outlook data folder, or the KorvexKDBFolder setting) are
// deleted: any other path found on the list is dropped from it and left alone.
KVXTOOLS_API void DeleteOldStoreFiles();
// Deletes the files of the store's set (StoreFileSet.h): the store file, the database's files
// beside it, its id maps and, with includeGal, its GAL maps. 0 for a path that is empty or does
// not end in ".kdb"; otherwise 1 (failures are on the list).
KVXTOOLS_API int DeleteStoreFiles(std::wstring path, int includeGal);

}  // namespace Korvex::Util
