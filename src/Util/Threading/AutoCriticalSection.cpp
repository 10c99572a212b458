#include "Threading/AutoCriticalSection.h"

namespace Korvex::Util {

AutoCriticalSection::AutoCriticalSection(CriticalSection &section, int tryOnly) : m_section(section)
{
    if (tryOnly) {
        m_nLeft = m_section.TryEnter() ? 0 : 1;
    } else {
        m_section.Enter();
    }
}

AutoCriticalSection::~AutoCriticalSection()
{
    if (!m_nLeft) {
        m_section.Leave();
    }
}

void AutoCriticalSection::Leave()
{
    if (!m_nLeft) {
        m_section.Leave();
        m_nLeft = 1;
    }
}

}  // namespace Korvex::Util
