#include "ProviderLibrary.h"

#include "profile/ModuleFolder.h"
#include "profile/TextArg.h"

namespace KvxMapi::Support {

std::wstring ProviderLibrary::FileName(const std::wstring &profileName)
{
    const size_t slash = profileName.find_last_of(L"\\/");
    const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    size_t dot = profileName.find_last_of(L'.');
    if (dot == std::wstring::npos || dot < start) {
        dot = profileName.size();
    }
    std::wstring base = profileName.substr(0, dot);
    std::wstring extension = dot < profileName.size() ? profileName.substr(dot) : std::wstring(L".DLL");
    // A name that already carries the suffix keeps it.
    if (base.size() - start < 2 || base.compare(base.size() - 2, 2, L"32") != 0) {
        base += L"32";
    }
    return base + extension;
}

ModuleRef ProviderLibrary::Load(const std::wstring &profileName)
{
    if (profileName.empty()) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return ModuleRef();
    }
    const std::wstring file = FileName(profileName);
    if (file.find_first_of(L"\\/") == std::wstring::npos) {
        const std::wstring beside = Profiles::ModuleFolder::Folder() + L"\\" + file;
        if (HMODULE module = ::LoadLibraryExW(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
            return ModuleRef(module);
        }
    }
    return ModuleRef(::LoadLibraryW(file.c_str()));
}

FARPROC ProviderLibrary::Export(HMODULE module, const std::wstring &name)
{
    if (!module || name.empty()) {
        return nullptr;
    }
    return ::GetProcAddress(module, Profiles::NarrowText(name).c_str());
}

}  // namespace KvxMapi::Support
