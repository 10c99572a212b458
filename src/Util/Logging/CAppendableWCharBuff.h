// The logger's message buffer: one message is assembled here, piece by piece, and cut with a
// fixed truncation mark when it does not fit.
#pragma once

#include <windows.h>

#include <cstdarg>

#include "KvxExports.h"

class KVXTOOLS_API CAppendableWCharBuff {
public:
    explicit CAppendableWCharBuff(DWORD capacity);
    ~CAppendableWCharBuff();
    CAppendableWCharBuff(const CAppendableWCharBuff &) = delete;
    CAppendableWCharBuff &operator=(const CAppendableWCharBuff &) = delete;

    void Rewind();
    void Terminate();
    DWORD BufRemain() const;
    void AppendVarArgList(const wchar_t *format, va_list args);
    void AppendVarArg(const wchar_t *format, ...);
    void AppendNullTerminated(const wchar_t *text);
    // UTF-8 bytes converted to wide characters; invalid input appends an error text instead.
    void AppendSizedUTF8Buff(const char *bytes, size_t length);
    // Writes the truncation mark at the end of the buffer's room.
    void Overflow();

    const wchar_t *Start() const { return m_pStart; }
    wchar_t *End() const { return m_pEnd; }
    DWORD Used() const { return static_cast<DWORD>(m_pEnd - m_pStart); }
    // Replaces the whole content (cut with the mark when too long).
    void Assign(const wchar_t *text, size_t length);

private:
    DWORD m_dwCapacity;
    wchar_t *m_pStart;
    wchar_t *m_pEnd;
};
