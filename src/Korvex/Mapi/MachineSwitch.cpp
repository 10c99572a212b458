#include "Mapi/MachineSwitch.h"

#include "Holders/RegKey.h"

namespace Korvex::Mapi::MachineSwitch {

State Read(const wchar_t *name)
{
    Util::RegKey key(HKEY_LOCAL_MACHINE);
    if (key.Open(L"Software\\Korvex", KEY_QUERY_VALUE) != ERROR_SUCCESS) {
        return NoKey;
    }
    Util::RegValue value;
    if (key.QueryValue(name, value) != ERROR_SUCCESS || value.GetType() != REG_DWORD ||
        value.Data().size() != sizeof(DWORD)) {
        return NoValue;
    }
    return value.GetDword() != 0 ? On : Off;
}

}  // namespace Korvex::Mapi::MachineSwitch
