/*
 * Reads and writes the product's settings in the registry, with the type and default of each name
 * taken from a catalogue. A read tries the user's key, then the machine's key, then falls back to
 * the default; writes go to the user's side. OpenKey and CreateKey move the object from the
 * product key to a sub-key named by the current name, and SetName then chooses a value inside it.
 * Most failures are logged and returned as registry error codes, and m_lStatus keeps the result of
 * the last registry step that recorded one.
 */
#include "Settings/RegUtil.h"

#include <cwchar>

#include "Environment/ProcessIdentity.h"
#include "Logging/TraceVarArgs.h"
#include "Settings/SettingsCatalogue.h"

namespace Korvex::Util {

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\RegUtil.cpp";
const wchar_t kProductKey[] = L"Software\\Korvex";
// The registry's own limit for a value name.
constexpr size_t kMaxValueName = 16383;

const wchar_t *Printable(const wchar_t *name)
{
    return name ? name : L"(default)";
}

}  // namespace

// Opens the product key on both sides. The user's key is created when missing, with the access
// asked for; the machine's key takes over only the 32-bit or 64-bit view from that access. One
// opened key is enough for a good status. When both fail, the machine's error is reported.
RegUtil::RegUtil(const wchar_t *name, DWORD access, int quiet) : m_pszName(name), m_nQuiet(quiet)
{
    InitTypeAndDefault();
    // Nothing is written per machine, so the machine's key is opened for reading whatever the
    // caller asked; a writer still sees the machine's values.
    const DWORD view = access & (KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    HKEY opened = nullptr;
    LSTATUS machine = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ | view, &opened);
    if (machine == ERROR_SUCCESS) {
        m_hLMKey.Reset(opened);
    }
    LSTATUS user = RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                   nullptr, &opened, nullptr);
    if (user == ERROR_SUCCESS) {
        m_hCUKey.Reset(opened);
    }
    m_lStatus = (machine != ERROR_SUCCESS && user != ERROR_SUCCESS) ? machine : ERROR_SUCCESS;
}

RegUtil::~RegUtil() = default;

void RegUtil::CloseSubKeys()
{
    m_hCUSubKey.Reset();
    m_hLMSubKey.Reset();
}

// An unknown name leaves type 0, which QueryValue refuses until SetType supplies a type. The
// default text is not touched in that case.
void RegUtil::LookupTypeAndDefault(const wchar_t *name, DWORD &type, wchar_t (&defaultText)[RegLimits::cchDefault],
                                   int quiet)
{
    type = 0;
    const SettingRow *row = SettingsCatalogue::Find(name);
    if (!row) {
        if (!quiet) {
            TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::RegUtil::LookupTypeAndDefault", __LINE__,
                         false)(L"Registry value '%s' is not recognised by RegUtil", Printable(name));
        }
        return;
    }
    type = row->type;
    const wchar_t *text = IsBESKVX() ? row->besDefaultText : row->defaultText;
    // wcsncpy adds no terminator when the text fills the space, so the last place is set by hand.
    wcsncpy(defaultText, text, RegLimits::cchDefault - 1);
    defaultText[RegLimits::cchDefault - 1] = L'\0';
}

void RegUtil::InitTypeAndDefault()
{
    LookupTypeAndDefault(m_pszName, m_dwType, m_szDefault, m_nQuiet);
}

// Only the pointer is kept, so the text must outlive its use here. The type and default are looked
// up again, which replaces a type given by SetType; an opened sub-key stays in force.
void RegUtil::SetName(const wchar_t *name)
{
    m_pszName = name;
    InitTypeAndDefault();
}

void RegUtil::SetType(DWORD type)
{
    // An unsupported type is logged and the previous type stays.
    if (type != REG_DWORD && type != REG_SZ) {
        TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::RegUtil::SetType", __LINE__, false)(
            L"SetType called with unsupported type: %d", static_cast<int>(type));
        return;
    }
    m_dwType = type;
}

bool RegUtil::NameTooLong() const
{
    // The scan stops one character past the limit: 16383 characters pass, 16384 or more are
    // refused. A null name means the key's default value and passes.
    if (!m_pszName || wcsnlen(m_pszName, kMaxValueName + 1) <= kMaxValueName) {
        return false;
    }
    TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::RegUtil::NameTooLong", __LINE__, false)(
        L"Registry value name '%.64s...' is longer than %d characters; ignored", m_pszName,
        static_cast<int>(kMaxValueName));
    return true;
}

// Returns ERROR_SUCCESS only for a stored value. ERROR_NOT_FOUND for a supported type still means
// that the buffer holds the default. The size is set on return but not consulted beforehand, so
// the buffer must have room for a DWORD, or for a text of 260 characters and its terminator.
long RegUtil::QueryValue(BYTE *buffer, DWORD *size)
{
    if (m_dwType != REG_DWORD && m_dwType != REG_SZ) {
        TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::RegUtil::QueryValue", __LINE__, false)(
            L"QueryValue called for '%s' with unsupported type: %d", Printable(m_pszName),
            static_cast<int>(m_dwType));
        return ERROR_NOT_FOUND;
    }
    if (!buffer || !size) {
        TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::RegUtil::QueryValue", __LINE__, false)(
            L"QueryValue called for '%s' without a buffer", Printable(m_pszName));
        return ERROR_INVALID_PARAMETER;
    }
    if (!NameTooLong()) {
        // Once a sub-key has been asked for, only sub-keys are searched, even if neither could be
        // opened. A value of the same name in the product key is thus not mistaken for the
        // sub-key's.
        HKEY user = m_bSubKeyAsked ? m_hCUSubKey.Get() : m_hCUKey.Get();
        HKEY machine = m_bSubKeyAsked ? m_hLMSubKey.Get() : m_hLMKey.Get();
        if (m_bSubKeyAsked && !user && !machine && !m_nQuiet) {
            TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::RegUtil::QueryValue", __LINE__, false)(
                L"Registry key '%s' is missing; '%s' takes its default", m_subKeyPath.c_str(),
                Printable(m_pszName));
        }
        // The user's value wins over the machine's. A user value that is missing, of the wrong
        // type or too long does not end the search; the machine's value is tried next.
        for (HKEY source : {user, machine}) {
            if (!source) {
                continue;
            }
            long result = ReadFrom(source, buffer, size);
            m_lStatus = result;
            if (result == ERROR_SUCCESS) {
                return ERROR_SUCCESS;
            }
        }
    }
    WriteDefault(buffer, size);
    return ERROR_NOT_FOUND;
}

long RegUtil::ReadFrom(HKEY source, BYTE *buffer, DWORD *size) const
{
    long result = m_dwType == REG_DWORD ? ReadDword(source, buffer, size) : ReadText(source, buffer, size);
    // A missing value is normal, and the two readers have already logged a wrong type or an
    // over-long text, so only other errors are logged here.
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND && result != ERROR_INVALID_DATATYPE &&
        result != ERROR_MORE_DATA) {
        TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::RegUtil::ReadFrom", __LINE__, false)(
            L"Registry value '%s' could not be read. Error: %d", Printable(m_pszName), static_cast<int>(result));
    }
    return result;
}

// A DWORD setting is read only from a REG_DWORD: a text "0" must not read as the number 0x30.
long RegUtil::ReadDword(HKEY source, BYTE *buffer, DWORD *size) const
{
    DWORD stored = 0;
    DWORD storedType = REG_NONE;
    DWORD storedSize = sizeof(stored);
    LSTATUS result = RegQueryValueExW(source, m_pszName, nullptr, &storedType, reinterpret_cast<BYTE *>(&stored),
                                      &storedSize);
    // Both tests are needed. The text "10" takes 6 bytes with its terminator and fails with
    // ERROR_MORE_DATA, but "0" takes 4 bytes, fits, and is caught only by its type.
    if (result == ERROR_MORE_DATA || (result == ERROR_SUCCESS && (storedType != REG_DWORD || storedSize != 4))) {
        TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::RegUtil::ReadDword", __LINE__, false)(
            L"Registry value '%s' is not a REG_DWORD (type %d); ignored", Printable(m_pszName),
            static_cast<int>(storedType));
        return ERROR_INVALID_DATATYPE;
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // The caller's buffer is written only after all checks, so a failed read leaves it for the
    // next source or the default.
    memcpy(buffer, &stored, sizeof(stored));
    *size = sizeof(stored);
    return ERROR_SUCCESS;
}

// A text setting is read only from a REG_SZ or REG_EXPAND_SZ (not expanded) of at most
// 260 characters; a longer one is ignored rather than cut.
long RegUtil::ReadText(HKEY source, BYTE *buffer, DWORD *size) const
{
    // Room for one character more than a setting may hold, and a terminator, so that an over-long
    // text stored without its terminator is seen as such.
    wchar_t stored[RegLimits::cchMaxText + 2] = {};
    DWORD storedType = REG_NONE;
    DWORD storedSize = sizeof(stored);
    LSTATUS result = RegQueryValueExW(source, m_pszName, nullptr, &storedType, reinterpret_cast<BYTE *>(stored),
                                      &storedSize);
    if (result == ERROR_SUCCESS && storedType != REG_SZ && storedType != REG_EXPAND_SZ) {
        TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::RegUtil::ReadText", __LINE__, false)(
            L"Registry value '%s' is not a REG_SZ (type %d); ignored", Printable(m_pszName),
            static_cast<int>(storedType));
        return ERROR_INVALID_DATATYPE;
    }
    // The count is bounded by the bytes really stored, as a terminator may be missing. A text of
    // 260 characters passes; 261 characters fit into the 262 places, with or without a terminator,
    // and are refused by length; 262 with a terminator no longer fit and give ERROR_MORE_DATA.
    size_t length = result == ERROR_SUCCESS ? wcsnlen(stored, storedSize / sizeof(wchar_t)) : 0;
    if (result == ERROR_MORE_DATA || length > RegLimits::cchMaxText) {
        TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::RegUtil::ReadText", __LINE__, false)(
            L"Registry value '%s' is longer than %d characters; ignored", Printable(m_pszName),
            static_cast<int>(RegLimits::cchMaxText));
        return ERROR_MORE_DATA;
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // Supplies the terminator that the registry does not guarantee; length is at most 260 here, so
    // it stays inside the array.
    stored[length] = L'\0';
    memcpy(buffer, stored, (length + 1) * sizeof(wchar_t));
    *size = static_cast<DWORD>((length + 1) * sizeof(wchar_t));
    return ERROR_SUCCESS;
}

void RegUtil::WriteDefault(BYTE *buffer, DWORD *size) const
{
    if (m_dwType == REG_DWORD) {
        // Defaults are kept as decimal text: "90" becomes the number 90 for a REG_DWORD, while for
        // a REG_SZ the branch below copies 3 characters, 6 bytes.
        DWORD value = static_cast<DWORD>(wcstol(m_szDefault, nullptr, 10));
        memcpy(buffer, &value, sizeof(value));
        *size = sizeof(value);
        return;
    }
    size_t bytes = (wcsnlen(m_szDefault, RegLimits::cchDefault - 1) + 1) * sizeof(wchar_t);
    memcpy(buffer, m_szDefault, bytes);
    reinterpret_cast<wchar_t *>(buffer)[bytes / sizeof(wchar_t) - 1] = L'\0';
    *size = static_cast<DWORD>(bytes);
}

// Writes go to the user's side only. A sub-key from OpenKey is open for querying, so a SetValue on
// it is denied by the registry; CreateKey gives a handle that can be written.
HKEY RegUtil::WriteTarget() const
{
    return m_bSubKeyAsked ? m_hCUSubKey.Get() : m_hCUKey.Get();
}

long RegUtil::SetValue(DWORD value)
{
    HKEY target = WriteTarget();
    // This return and the next leave m_lStatus as it was, so the returned code is the one to
    // check.
    if (!target) {
        return ERROR_NOT_FOUND;
    }
    if (NameTooLong()) {
        return ERROR_INVALID_PARAMETER;
    }
    m_lStatus = RegSetValueExW(target, m_pszName, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                               sizeof(value));
    return m_lStatus;
}

long RegUtil::SetValue(const wchar_t *text)
{
    HKEY target = WriteTarget();
    if (!target) {
        return ERROR_NOT_FOUND;
    }
    if (NameTooLong()) {
        return ERROR_INVALID_PARAMETER;
    }
    // The count stops at 261 characters, enough to tell that a text is too long without walking
    // all of it.
    if (!text || wcsnlen(text, RegLimits::cchMaxText + 1) > RegLimits::cchMaxText) {
        // Readers would ignore such a text; keep what is stored instead.
        TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::RegUtil::SetValue", __LINE__, false)(
            L"Registry value '%s' not written: the text is missing or longer than %d characters",
            Printable(m_pszName), static_cast<int>(RegLimits::cchMaxText));
        return ERROR_INVALID_PARAMETER;
    }
    // The size counts the terminator, as REG_SZ data should: "abc" is written as 8 bytes.
    m_lStatus = RegSetValueExW(target, m_pszName, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                               static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    return m_lStatus;
}

// Uses the current name as the name of a sub-key and opens it on both sides for querying. Success
// on either side is success, whereas m_lStatus records the user's side alone. The flag is set
// before anything is opened, so later reads stay with the sub-key even after a failure.
long RegUtil::OpenKey(HKEY *key)
{
    CloseSubKeys();
    m_bSubKeyAsked = true;
    m_subKeyPath = std::wstring(kProductKey) + L"\\" + (m_pszName ? m_pszName : L"");
    HKEY opened = nullptr;
    LSTATUS user = RegOpenKeyExW(HKEY_CURRENT_USER, m_subKeyPath.c_str(), 0, KEY_QUERY_VALUE, &opened);
    m_lStatus = user;
    if (user == ERROR_SUCCESS) {
        m_hCUSubKey.Reset(opened);
    }
    LSTATUS machine = RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_subKeyPath.c_str(), 0, KEY_QUERY_VALUE, &opened);
    if (machine == ERROR_SUCCESS) {
        m_hLMSubKey.Reset(opened);
    }
    // The machine's handle is preferred here, unlike in QueryValue, and the result is null when
    // neither side opened. The object still holds the handle, so the caller must not close it.
    if (key) {
        *key = m_hLMSubKey ? m_hLMSubKey.Get() : m_hCUSubKey.Get();
    }
    return (user == ERROR_SUCCESS || machine == ERROR_SUCCESS) ? ERROR_SUCCESS : machine;
}

// Opens the user's sub-key for reading and writing, creating it when missing; m_dwDisposition
// tells which of the two happened. The handle given out is still held by this object and is null
// on failure.
long RegUtil::CreateKey(HKEY *key)
{
    m_hCUSubKey.Reset();
    m_bSubKeyAsked = true;
    m_subKeyPath = std::wstring(kProductKey) + L"\\" + (m_pszName ? m_pszName : L"");
    HKEY created = nullptr;
    m_lStatus = RegCreateKeyExW(HKEY_CURRENT_USER, m_subKeyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &created, &m_dwDisposition);
    if (m_lStatus == ERROR_SUCCESS) {
        m_hCUSubKey.Reset(created);
    }
    if (key) {
        *key = m_hCUSubKey.Get();
    }
    return m_lStatus;
}

// Deletes the value with the current name from the key passed in, not from the object's own keys.
// That key must have been opened with the right to set values.
long RegUtil::DeleteValue(HKEY key)
{
    m_lStatus = key ? RegDeleteValueW(key, m_pszName) : ERROR_INVALID_HANDLE;
    return m_lStatus;
}

// Works without an object, the catalogue or a default, and logs nothing. The access is passed on
// unchanged, so the caller picks the registry view and must include the right to query values.
bool RegUtil::ReadMachineDword(const wchar_t *name, DWORD &value, REGSAM access)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, access, &key) != ERROR_SUCCESS) {
        return false;
    }
    const bool read = ReadDwordValue(key, name, value);
    RegCloseKey(key);
    return read;
}

bool RegUtil::ReadDwordValue(HKEY key, const wchar_t *name, DWORD &value)
{
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    // Data goes into a local first, so value keeps what the caller put there whenever the result
    // is false. A type other than REG_DWORD counts as not read.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(data)) {
        return false;
    }
    value = data;
    return true;
}

}  // namespace Korvex::Util
