// Objects of this module outlive a FreeLibrary of their caller (offline objects, whose states'
// threads run until the process ends, and wrappers): once one is handed out, the module stays
// loaded.
#pragma once

#include <windows.h>

namespace KvxOlmapi {

inline void PinModule()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&PinModule), &self);
}

}  // namespace KvxOlmapi
