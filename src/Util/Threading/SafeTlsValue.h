// A value of its own in every thread, over one TLS slot: an integer flag or a pointer to a text
// that the storing thread keeps alive. Without a free TLS slot it reads empty and ignores writes.
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API SafeTlsValue {
public:
    SafeTlsValue();
    ~SafeTlsValue();
    // One object owns its slot: a copy would free it twice.
    SafeTlsValue(const SafeTlsValue &) = delete;
    SafeTlsValue &operator=(const SafeTlsValue &) = delete;

    int GetValue() const;  // 1 when this thread's slot is non-zero
    const wchar_t *GetValueStr() const;
    void SetValue(int value);
    void SetValueStr(const wchar_t *text);  // the pointer, not a copy

private:
    DWORD m_dwIndex;
};

}  // namespace Korvex::Util
