// Where MAPI32.DLL is: its catalogue lies beside it and the MAPI path lookups answer with it.
#pragma once

#include <string>

namespace KvxMapi::Profiles {

class ModuleFolder {
public:
    // The full path of the module holding this code.
    static std::wstring ModulePath();
    // Its folder, without a trailing backslash.
    static std::wstring Folder();
};

}  // namespace KvxMapi::Profiles
