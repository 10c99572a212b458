// Switches the comment levels the diagnostic dumps see while the object lives.
#pragma once

#include <windows.h>

#include "Diagnostics/DumpGate.h"

namespace Korvex::Test {

class DumpLevels {
public:
    explicit DumpLevels(DWORD enabled)
    {
        m_previous = Util::DumpGate::SetQuery([enabled](DWORD levels) { return levels & enabled; });
    }
    ~DumpLevels() { Util::DumpGate::SetQuery(std::move(m_previous)); }
    DumpLevels(const DumpLevels &) = delete;
    DumpLevels &operator=(const DumpLevels &) = delete;

private:
    Util::DumpGate::Query m_previous;
};

}  // namespace Korvex::Test
