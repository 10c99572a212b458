#include "Diagnostics/Names/CLongToStringMap.h"

#include "Threading/AutoCriticalSection.h"

namespace Korvex::Util {

CLongToStringMap::CLongToStringMap() = default;

CLongToStringMap::~CLongToStringMap() = default;

const wchar_t *CLongToStringMap::Find(const LongToStringTableEntry *table, long code)
{
    if (!m_bBuilt.load(std::memory_order_acquire)) {
        AutoCriticalSection lock(m_csBuild);
        if (!m_bBuilt.load(std::memory_order_relaxed)) {
            for (const LongToStringTableEntry *row = table; row && row->text; ++row) {
                m_map.emplace(row->code, row->text);  // a code already present keeps its first text
            }
            m_bBuilt.store(true, std::memory_order_release);
        }
    }
    auto found = m_map.find(code);
    return found == m_map.end() ? nullptr : found->second;
}

}  // namespace Korvex::Util
