#include "Threading/CriticalSection.h"

namespace Korvex::Util {

CriticalSection::CriticalSection() { InitializeCriticalSection(&m_cs); }

CriticalSection::CriticalSection(const wchar_t *name, DWORD level) : LockBase(name, level)
{
    InitializeCriticalSection(&m_cs);
}

CriticalSection::CriticalSection(const CriticalSection &other) : LockBase(other) { InitializeCriticalSection(&m_cs); }

CriticalSection &CriticalSection::operator=(const CriticalSection &other)
{
    LockBase::operator=(other);
    return *this;
}

CriticalSection::~CriticalSection() { DeleteCriticalSection(&m_cs); }

void CriticalSection::Enter()
{
    PreEnter();
    EnterCriticalSection(&m_cs);
    PostEnter();
}

int CriticalSection::TryEnter()
{
    PreEnter();
    int taken = TryEnterCriticalSection(&m_cs) ? 1 : 0;
    if (taken) {
        PostEnter();
    }
    return taken;
}

void CriticalSection::Leave()
{
    PreLeave();
    LeaveCriticalSection(&m_cs);
    PostLeave();
}

}  // namespace Korvex::Util
