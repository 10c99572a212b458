// A registry value as read or to be written by RegKey: its type and its bytes.
//   RegValue value;
//   if (key.QueryValue(L"GalSyncDisableAliases", value) == ERROR_SUCCESS) { DWORD d = value.GetDword(); }
// GetDword and GetString throw std::runtime_error (an assertion text) when the value is not of
// their kind, so that a value of the wrong type in the registry is an error, not a wrong read.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

namespace Korvex::Util {

class RegValue {
public:
    RegValue() = default;
    // REG_SZ, or REG_EXPAND_SZ when asked, holding the text and its terminator.
    explicit RegValue(const std::wstring &text, bool expand = false)
        : m_dwType(expand ? REG_EXPAND_SZ : REG_SZ),
          m_data(reinterpret_cast<const BYTE *>(text.c_str()),
                 reinterpret_cast<const BYTE *>(text.c_str() + text.size() + 1))
    {
    }

    DWORD GetType() const { return m_dwType; }
    void SetType(DWORD type) { m_dwType = type; }
    std::vector<BYTE> &Data() { return m_data; }
    const std::vector<BYTE> &Data() const { return m_data; }
    void Clear()
    {
        m_dwType = REG_NONE;
        m_data.clear();
    }

    // The four bytes of a REG_DWORD value.
    DWORD &GetDword()
    {
        if (m_dwType != REG_DWORD) {
            throw std::runtime_error(AssertionText("Type == REG_DWORD"));
        }
        if (m_data.size() < sizeof(DWORD)) {
            throw std::runtime_error(AssertionText("Data.size() >= sizeof(DWORD)"));
        }
        return *reinterpret_cast<DWORD *>(m_data.data());
    }

    // Index 0 of a REG_SZ or REG_EXPAND_SZ value: its text. A REG_MULTI_SZ value: its index-th
    // text, or null past the last one.
    const wchar_t *GetString(std::size_t index = 0) const
    {
        const bool single = m_dwType == REG_SZ || m_dwType == REG_EXPAND_SZ;
        if (!(single && index == 0) && m_dwType != REG_MULTI_SZ) {
            throw std::runtime_error(AssertionText("Type == REG_MULTI_SZ"));
        }
        const wchar_t *at = Chars();
        const wchar_t *end = at + CharCount();
        if (single) {
            return at != end ? at : L"";
        }
        for (std::size_t n = 0; at < end && *at; ++n) {
            if (n == index) {
                return at;
            }
            at += wcsnlen(at, static_cast<std::size_t>(end - at)) + 1;
        }
        return nullptr;
    }

    // A text value that the registry returned without its terminator gets one.
    void Terminate()
    {
        if (m_dwType != REG_SZ && m_dwType != REG_EXPAND_SZ && m_dwType != REG_MULTI_SZ) {
            return;
        }
        m_data.resize((m_data.size() + 1) / sizeof(wchar_t) * sizeof(wchar_t));
        const std::size_t zeros = m_dwType == REG_MULTI_SZ ? 2 : 1;
        std::size_t have = 0;
        while (have < zeros && have < CharCount() && Chars()[CharCount() - 1 - have] == L'\0') {
            ++have;
        }
        m_data.insert(m_data.end(), (zeros - have) * sizeof(wchar_t), 0);
    }

private:
    static std::string AssertionText(const char *condition)
    {
        return std::string("RegValue.h(150 : assertion: \"") + condition + "\" failed";
    }
    const wchar_t *Chars() const { return reinterpret_cast<const wchar_t *>(m_data.data()); }
    std::size_t CharCount() const { return m_data.size() / sizeof(wchar_t); }

    DWORD m_dwType = REG_NONE;
    std::vector<BYTE> m_data;
};

}  // namespace Korvex::Util
