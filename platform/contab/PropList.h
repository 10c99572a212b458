// Property values with their own storage, for the property objects of the provider's containers
// and entries (texts are kept in Unicode only: a property object answers either width from one).
#pragma once

#include "common/ComPtr.h"

#include <windows.h>
#include <mapidefs.h>

#include <deque>
#include <string>
#include <vector>

namespace KvxContab {

class PropList {
public:
    PropList() = default;
    PropList(const PropList &) = delete;
    PropList &operator=(const PropList &) = delete;

    PropList &Text(ULONG id, const std::wstring &text);
    PropList &Long(ULONG id, LONG value);
    PropList &Bool(ULONG id, bool value);
    PropList &Bytes(ULONG id, const void *data, size_t cb);
    PropList &Bytes(ULONG id, const std::vector<BYTE> &bytes) { return Bytes(id, bytes.data(), bytes.size()); }
    PropList &Texts(ULONG id, std::vector<std::wstring> texts);
    // Any value as it is (what it points to must outlive the list's use).
    PropList &Value(const SPropValue &value);

    void Clear();
    ULONG Count() const { return static_cast<ULONG>(m_values.size()); }
    SPropValue *Values() { return m_values.data(); }
    const SPropValue *Find(ULONG id) const;

    // A read-only property data object holding the values; throws HResultError.
    KvxPlatform::ComPtr<IMAPIProp> ReadOnly();

private:
    std::vector<SPropValue> m_values;
    std::deque<std::wstring> m_texts;
    std::deque<std::vector<BYTE>> m_bytes;
    std::deque<std::vector<LPWSTR>> m_lists;
};

}  // namespace KvxContab
