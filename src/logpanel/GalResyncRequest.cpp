#include "GalResyncRequest.h"

#include "Settings/RegUtil.h"

namespace Korvex::LogPanel {

std::vector<std::wstring> GalResyncRequest::Executables(bool deviceServer)
{
    if (deviceServer) {
        return {L"BlackBerryMailStoreSrvr.exe", L"BlackBerryAgent.exe"};
    }
    return {L"Outlook.exe"};
}

bool GalResyncRequest::DeviceServerEdition()
{
    DWORD value = 0;
    return Util::RegUtil::ReadMachineDword(L"isBES", value) && value != 0;
}

GalResyncRequest::Result GalResyncRequest::Send(const wchar_t *prefix)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        Result result;
        result.status = Result::Status::KeyFailed;
        return result;
    }
    Result result = Write(key, prefix, DeviceServerEdition());
    RegCloseKey(key);
    return result;
}

GalResyncRequest::Result GalResyncRequest::Write(HKEY key, const wchar_t *prefix, bool deviceServer)
{
    Result result;
    const DWORD one = 1;
    for (const std::wstring &executable : Executables(deviceServer)) {
        const std::wstring name = prefix + executable;
        if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof(one)) !=
            ERROR_SUCCESS) {
            result.status = Result::Status::ValueFailed;
            result.value = name;
            return result;
        }
    }
    return result;
}

}  // namespace Korvex::LogPanel
