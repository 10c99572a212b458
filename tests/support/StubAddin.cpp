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

LoadedStubAddin::LoadedStubAddin() : m_module(LoadLibraryW(StubAddin::Path().c_str())) {}

LoadedStubAddin::~LoadedStubAddin()
{
    if (m_module) {
        FreeLibrary(m_module);
    }
}

namespace {

using CountsFn = void(WINAPI *)(long *, long *);

CountsFn Counts(HMODULE module)
{
    return module ? reinterpret_cast<CountsFn>(reinterpret_cast<void *>(GetProcAddress(module, "GetStubCallCounts")))
                  : nullptr;
}

}  // namespace

long LoadedStubAddin::DoAutoUpdateCalls() const
{
    long calls = -1;
    if (CountsFn counts = Counts(m_module)) {
        counts(&calls, nullptr);
    }
    return calls;
}

long LoadedStubAddin::FlashLinkStatusCalls() const
{
    long calls = -1;
    if (CountsFn counts = Counts(m_module)) {
        counts(nullptr, &calls);
    }
    return calls;
}

}  // namespace Korvex::Test
