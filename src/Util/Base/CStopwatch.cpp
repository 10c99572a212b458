#include "Base/CStopwatch.h"

#include "Base/StringUtil.h"

namespace {

LONGLONG Frequency()
{
    static const LONGLONG frequency = [] {
        LARGE_INTEGER value{};
        // The usual counter rate when the system reports none.
        return QueryPerformanceFrequency(&value) && value.QuadPart ? value.QuadPart : 14318180LL;
    }();
    return frequency;
}

LONGLONG Now()
{
    LARGE_INTEGER value{};
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

}  // namespace

CStopwatch::CStopwatch() : m_llStart(Now())
{
}

DWORD CStopwatch::GetElapsedMillisecs() const
{
    return static_cast<DWORD>((Now() - m_llStart) * 1000 / Frequency());
}

std::wstring CStopwatch::GetElapsedString() const
{
    return L"[" + Korvex::Util::FormatElapsedTime(GetElapsedMillisecs()) + L"]";
}
