// One named setting under Software\Korvex: read per user, then per machine, then the catalogue
// default (the BES edition has its own defaults); written per user only.
//   RegUtil reg(L"Connection", KEY_READ, 0);
//   HKEY key;
//   if (reg.Status() == 0 && reg.OpenKey(&key) == 0) {
//       reg.SetName(L"ConnectTimeout");
//       DWORD value = 0, size = sizeof(value);
//       reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size);  // the default on ERROR_NOT_FOUND
//   }
// Nothing here throws; bad stored data (wrong type, over-long text) is ignored with a warning.
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"
#include "ScopedRegKey.h"

namespace Korvex::Util {

// Sizes of setting texts (outside the exported class, so that users need no imported data).
namespace RegLimits {
constexpr DWORD cchDefault = 12;     // the catalogue default as text, terminator included
constexpr DWORD cchMaxText = 260;    // longest text setting, without the terminator
constexpr DWORD cbTextBuffer = 522;  // what a text reader's buffer must hold
}  // namespace RegLimits

class KVXTOOLS_API RegUtil {
public:
    // The name is not copied: the caller keeps it alive. Readers pass KEY_READ, writers
    // KEY_ALL_ACCESS; the per-machine key is only ever read.
    RegUtil(const wchar_t *name, DWORD access, int quiet);
    ~RegUtil();
    RegUtil(const RegUtil &) = delete;
    RegUtil &operator=(const RegUtil &) = delete;

    long Status() const { return m_lStatus; }
    long Disposition() const { return static_cast<long>(m_dwDisposition); }
    HKEY LMKey() const { return m_hLMKey.Get(); }
    HKEY CUKey() const { return m_hCUKey.Get(); }

    void SetName(const wchar_t *name);
    void SetType(DWORD type);  // REG_DWORD or REG_SZ

    // REG_DWORD: 4 bytes; REG_SZ: a terminated text, the buffer holds RegLimits::cbTextBuffer bytes. The size
    // receives the bytes written. 0 when the value came from the registry, ERROR_NOT_FOUND when
    // the default was used (or the type is not supported).
    long QueryValue(BYTE *buffer, DWORD *size);
    long SetValue(DWORD value);
    long SetValue(const wchar_t *text);

    // Opens Software\Korvex\<name> on both sides, read-only; values are then read there.
    long OpenKey(HKEY *key);
    // Creates or opens Software\Korvex\<name> per user; values are then read and written there.
    long CreateKey(HKEY *key);
    long DeleteValue(HKEY key);

    static void LookupTypeAndDefault(const wchar_t *name, DWORD &type, wchar_t (&defaultText)[RegLimits::cchDefault],
                                     int quiet);
    // A REG_DWORD directly under HKLM\Software\Korvex alone (no per-user value, no default), the
    // key opened with the access; false when the key does not open or the value is missing or of
    // another type, the value then untouched.
    static bool ReadMachineDword(const wchar_t *name, DWORD &value, REGSAM access = KEY_READ);
    // The same read of a value of an open key.
    static bool ReadDwordValue(HKEY key, const wchar_t *name, DWORD &value);

private:
    void InitTypeAndDefault();
    long ReadFrom(HKEY source, BYTE *buffer, DWORD *size) const;
    long ReadDword(HKEY source, BYTE *buffer, DWORD *size) const;
    long ReadText(HKEY source, BYTE *buffer, DWORD *size) const;
    void WriteDefault(BYTE *buffer, DWORD *size) const;
    HKEY WriteTarget() const;
    bool NameTooLong() const;
    void CloseSubKeys();

    ScopedRegKey m_hCUKey;
    ScopedRegKey m_hLMKey;
    ScopedRegKey m_hCUSubKey;
    ScopedRegKey m_hLMSubKey;
    const wchar_t *m_pszName = nullptr;
    DWORD m_dwType = 0;
    wchar_t m_szDefault[RegLimits::cchDefault] = {};
    long m_lStatus = 0;
    DWORD m_dwDisposition = 0;
    int m_nQuiet = 0;
    // Set once OpenKey or CreateKey ran: values then live only in the sub-key, never directly
    // under the product key, even when the sub-key is missing.
    bool m_bSubKeyAsked = false;
    std::wstring m_subKeyPath;
};

}  // namespace Korvex::Util
