// Loading the modules a profile names. The profile records a provider or service module by its
// short name ("KVXSTORE.DLL", "mspst.dll"); 32-bit MAPI loads the name with "32" added to its base
// ("KVXSTORE32.DLL", "mspst32.dll"). The module is looked for beside MAPI32.DLL first, then along the
// usual search path.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace KvxMapi::Support {

// Owns one reference to a loaded module.
class ModuleRef {
public:
    ModuleRef() = default;
    explicit ModuleRef(HMODULE module) : m_module(module) {}
    ModuleRef(const ModuleRef &) = delete;
    ModuleRef &operator=(const ModuleRef &) = delete;
    ModuleRef(ModuleRef &&other) noexcept : m_module(std::exchange(other.m_module, nullptr)) {}
    ModuleRef &operator=(ModuleRef &&other) noexcept
    {
        std::swap(m_module, other.m_module);
        return *this;
    }
    ~ModuleRef()
    {
        if (m_module) {
            ::FreeLibrary(m_module);
        }
    }
    HMODULE Get() const { return m_module; }
    explicit operator bool() const { return m_module != nullptr; }

private:
    HMODULE m_module = nullptr;
};

class ProviderLibrary {
public:
    static std::wstring FileName(const std::wstring &profileName);
    // An empty holder when the module cannot be loaded.
    static ModuleRef Load(const std::wstring &profileName);
    // The address of an export, or null.
    static FARPROC Export(HMODULE module, const std::wstring &name);
    template <class Function>
    static Function *ExportAs(HMODULE module, const std::wstring &name)
    {
        return reinterpret_cast<Function *>(reinterpret_cast<void (*)()>(Export(module, name)));
    }
};

}  // namespace KvxMapi::Support
