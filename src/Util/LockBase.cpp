#include "LockBase.h"

#include <cwchar>

#include "KVXLogging.h"
#include "LogBits.h"
#include "TraceVarArgs.h"

namespace Korvex::Util {

namespace {
std::wstring DefaultIdText(const void *object)
{
    wchar_t text[64];
    swprintf(text, 64, L"p:%p t:%-4X", object, static_cast<unsigned>(GetCurrentThreadId()));
    return text;
}

void LockComment(const wchar_t *format, const wchar_t *name)
{
    TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(format, name);
}
}  // namespace

LockBase::LockBase() : m_idText(DefaultIdText(this)) {}

LockBase::LockBase(const wchar_t *name, DWORD level)
    : m_idText(name && *name ? std::wstring(name) : DefaultIdText(this)), m_nTracked(1), m_dwLevel(level)
{
}

void LockBase::PreEnter() const
{
    if (m_nTracked && g_logger.LogLocks()) {
        LockComment(L"Acquiring '%s'...", m_idText.c_str());
    }
}

void LockBase::PostEnter() const
{
    if (m_nTracked) {
        g_logger.OnThreadAcquiredLock(this, m_idText.c_str(), m_dwLevel);
    }
}

void LockBase::PreLeave() const
{
    if (m_nTracked && g_logger.LogLocks()) {
        LockComment(L"Relinquishing '%s'...", m_idText.c_str());
    }
}

void LockBase::PostLeave() const
{
    if (m_nTracked) {
        g_logger.OnThreadRelinquishedLock(this);
    }
}

}  // namespace Korvex::Util
