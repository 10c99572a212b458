#include "Logging/CAppendableWCharBuff.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

const wchar_t kTruncatedMark[] = L"***TRUNCATED***";
constexpr DWORD kMarkLength = 15;

struct ErrorName {
    DWORD code;
    const wchar_t *name;
};

const ErrorName kConversionErrors[] = {
    {ERROR_INVALID_PARAMETER, L"ERROR_INVALID_PARAMETER"},
    {ERROR_INSUFFICIENT_BUFFER, L"ERROR_INSUFFICIENT_BUFFER"},
    {ERROR_INVALID_FLAGS, L"ERROR_INVALID_FLAGS"},
    {ERROR_NO_UNICODE_TRANSLATION, L"ERROR_NO_UNICODE_TRANSLATION"},
};

}  // namespace

CAppendableWCharBuff::CAppendableWCharBuff(DWORD capacity)
    : m_dwCapacity(capacity), m_pStart(new wchar_t[capacity + 1]), m_pEnd(m_pStart)
{
    m_pStart[0] = L'\0';
}

CAppendableWCharBuff::~CAppendableWCharBuff()
{
    delete[] m_pStart;
}

void CAppendableWCharBuff::Rewind()
{
    m_pEnd = m_pStart;
    m_pStart[0] = L'\0';
}

void CAppendableWCharBuff::Terminate()
{
    *m_pEnd = L'\0';
}

DWORD CAppendableWCharBuff::BufRemain() const
{
    return m_dwCapacity - Used();
}

void CAppendableWCharBuff::Overflow()
{
    if (m_dwCapacity < kMarkLength) {
        m_pEnd = m_pStart + m_dwCapacity;
        *m_pEnd = L'\0';
        return;
    }
    wmemcpy(m_pStart + m_dwCapacity - kMarkLength, kTruncatedMark, kMarkLength);
    m_pEnd = m_pStart + m_dwCapacity;
    *m_pEnd = L'\0';
}

void CAppendableWCharBuff::AppendVarArgList(const wchar_t *format, va_list args)
{
    DWORD remain = BufRemain();
    if (!format) {
        return;
    }
    if (remain == 0) {
        Overflow();
        return;
    }
    // The runtime's own formatter: %s is a wide text, %hs a narrow one. -1 means it did not fit.
    int written = _vsnwprintf(m_pEnd, remain, format, args);
    if (written < 0 || static_cast<DWORD>(written) > remain) {
        Overflow();
        return;
    }
    m_pEnd += written;
    *m_pEnd = L'\0';
}

void CAppendableWCharBuff::AppendVarArg(const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    AppendVarArgList(format, args);
    va_end(args);
}

void CAppendableWCharBuff::AppendNullTerminated(const wchar_t *text)
{
    if (!text) {
        return;
    }
    size_t length = wcslen(text);
    if (length == 0) {
        return;
    }
    if (length > BufRemain()) {
        wmemcpy(m_pEnd, text, BufRemain());
        Overflow();
        return;
    }
    wmemcpy(m_pEnd, text, length);
    m_pEnd += length;
    *m_pEnd = L'\0';
}

void CAppendableWCharBuff::Assign(const wchar_t *text, size_t length)
{
    Rewind();
    if (length > m_dwCapacity) {
        wmemcpy(m_pStart, text, m_dwCapacity);
        Overflow();
        return;
    }
    wmemcpy(m_pStart, text, length);
    m_pEnd = m_pStart + length;
    *m_pEnd = L'\0';
}

void CAppendableWCharBuff::AppendSizedUTF8Buff(const char *bytes, size_t length)
{
    if (!bytes || length == 0) {
        return;
    }
    const int byteCount = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    int converted = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, byteCount, m_pEnd,
                                        static_cast<int>(BufRemain()));
    if (converted > 0) {
        m_pEnd += converted;
        *m_pEnd = L'\0';
        return;
    }
    DWORD error = GetLastError();
    if (error == ERROR_INSUFFICIENT_BUFFER) {
        // Longer than the room left: keep what fits and mark the cut.
        int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, byteCount, nullptr, 0);
        if (needed > 0) {
            std::wstring wide(static_cast<size_t>(needed), L'\0');
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, byteCount, wide.data(), needed);
            DWORD room = BufRemain();
            wmemcpy(m_pEnd, wide.data(), room);
            Overflow();
            return;
        }
        error = GetLastError();
    }
    wchar_t text[101];
    const wchar_t *name = nullptr;
    for (const ErrorName &row : kConversionErrors) {
        if (row.code == error) {
            name = row.name;
        }
    }
    if (name) {
        _snwprintf(text, 100, L"Failed to append to log buffer. %s", name);
    } else {
        _snwprintf(text, 100, L"Failed to append to log buffer. Error: %d", static_cast<int>(error));
    }
    text[100] = L'\0';
    AppendNullTerminated(text);
}
