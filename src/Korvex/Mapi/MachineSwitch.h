// One machine-wide switch: a DWORD value directly under HKLM\Software\Korvex.
#pragma once

#include <windows.h>

namespace Korvex::Mapi::MachineSwitch {

enum State {
    NoKey,    // the product key cannot be opened
    NoValue,  // the value is missing or not a DWORD
    Off,      // a DWORD of 0
    On        // a non-zero DWORD
};

State Read(const wchar_t *name);

}  // namespace Korvex::Mapi::MachineSwitch
