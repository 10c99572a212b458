// The stub add-in (bin/fixtures/addin/KVXAddin.dll, never beside the real add-in) registered as the
// add-in's in-process server for a test, where the store provider looks its path up; its explorer
// count comes from HKCU\Software\KorvexTest\Addin, value "ExplorerCount" (REG_DWORD, 0 when absent).
// Registration and count are put back as they were when the object goes.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "ClassesValue.h"

namespace Korvex::Test {

inline constexpr wchar_t kAddinClassPath[] = L"CLSID\\{0AFAD56A-7862-4B6D-8E13-0554C78BBFA6}\\InprocServer32";
inline constexpr wchar_t kStubAddinKey[] = L"Software\\KorvexTest\\Addin";

class StubAddin {
public:
    StubAddin();
    ~StubAddin();
    StubAddin(const StubAddin &) = delete;
    StubAddin &operator=(const StubAddin &) = delete;

    static std::wstring Path();
    static void SetExplorerCount(DWORD count);

private:
    ClassesValue m_registration;
    std::optional<DWORD> m_count;
};

// The stub add-in registered and loaded into the process, as the client loads the add-in, with the
// call counts of its exports; unloaded when the object goes.
class LoadedStubAddin {
public:
    LoadedStubAddin();
    ~LoadedStubAddin();
    LoadedStubAddin(const LoadedStubAddin &) = delete;
    LoadedStubAddin &operator=(const LoadedStubAddin &) = delete;

    bool Loaded() const { return m_module != nullptr; }
    long DoAutoUpdateCalls() const;
    long FlashLinkStatusCalls() const;

private:
    StubAddin m_registered;
    HMODULE m_module = nullptr;
};

}  // namespace Korvex::Test
