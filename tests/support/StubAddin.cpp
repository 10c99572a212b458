#include "StubAddin.h"

#include "ChildProcess.h"

namespace Korvex::Test {

namespace {

std::optional<DWORD> ReadCount()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kStubAddinKey, L"ExplorerCount", RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::wstring StubAddin::Path() { return BinDir() + L"\\fixtures\\addin\\KVXAddin.dll"; }

StubAddin::StubAddin() : m_registration(kAddinClassPath, L"", Path()), m_count(ReadCount()) {}

StubAddin::~StubAddin()
{
    if (m_count) {
        SetExplorerCount(*m_count);
    } else {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kStubAddinKey, L"ExplorerCount");
        RegDeleteKeyW(HKEY_CURRENT_USER, kStubAddinKey);
    }
}

void StubAddin::SetExplorerCount(DWORD count)
{
    RegSetKeyValueW(HKEY_CURRENT_USER, kStubAddinKey, L"ExplorerCount", REG_DWORD, &count, sizeof count);
}

}  // namespace Korvex::Test
