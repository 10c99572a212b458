/*
 * Keeps one pointer-sized value per thread in a TLS slot. The number and text methods share that
 * slot, so a thread's latest setter call decides what both getters read.
 */
#include "Threading/SafeTlsValue.h"

namespace Korvex::Util {

SafeTlsValue::SafeTlsValue() : m_dwIndex(TlsAlloc())
{
}

SafeTlsValue::~SafeTlsValue()
{
    if (m_dwIndex != TLS_OUT_OF_INDEXES) {
        TlsFree(m_dwIndex);
        m_dwIndex = TLS_OUT_OF_INDEXES;
    }
}

int SafeTlsValue::GetValue() const
{
    return m_dwIndex != TLS_OUT_OF_INDEXES && TlsGetValue(m_dwIndex) != nullptr ? 1 : 0;
}

const wchar_t *SafeTlsValue::GetValueStr() const
{
    return m_dwIndex != TLS_OUT_OF_INDEXES ? static_cast<const wchar_t *>(TlsGetValue(m_dwIndex)) : nullptr;
}

// After a non-zero number, GetValueStr must not be used on this thread: it would return the number
// as a pointer.
void SafeTlsValue::SetValue(int value)
{
    if (m_dwIndex != TLS_OUT_OF_INDEXES) {
        TlsSetValue(m_dwIndex, reinterpret_cast<LPVOID>(static_cast<INT_PTR>(value)));
    }
}

void SafeTlsValue::SetValueStr(const wchar_t *text)
{
    if (m_dwIndex != TLS_OUT_OF_INDEXES) {
        TlsSetValue(m_dwIndex, const_cast<wchar_t *>(text));
    }
}

}  // namespace Korvex::Util
