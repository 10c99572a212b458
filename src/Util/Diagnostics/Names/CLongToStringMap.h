// A lookup from numeric codes to texts over one table, built on the first Find and only read
// afterwards, from any thread. A table ends with a row whose text is null; where a code stands in
// two rows the first one counts. A map belongs to one table: it is built from the table of its
// first Find and never rebuilt.
#pragma once

#include <windows.h>

#include <atomic>
#include <unordered_map>

#include "KvxExports.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Util {

class KVXTOOLS_API CLongToStringMap {
public:
    struct LongToStringTableEntry {
        long code;
        const wchar_t *text;
    };

    CLongToStringMap();
    ~CLongToStringMap();
    CLongToStringMap(const CLongToStringMap &) = delete;
    CLongToStringMap &operator=(const CLongToStringMap &) = delete;

    // The text of the code, or null when no row holds it.
    const wchar_t *Find(const LongToStringTableEntry *table, long code);

private:
    std::atomic<bool> m_bBuilt{false};
    CriticalSection m_csBuild;
    std::unordered_map<long, const wchar_t *> m_map;
};

}  // namespace Korvex::Util
