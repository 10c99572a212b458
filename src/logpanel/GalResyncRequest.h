// A request to a running GAL synchroniser: a DWORD 1 under HKCU\Software\Korvex named by the
// request's prefix and the executable name of the process that is to synchronise (the value names
// compare without regard to case). The synchroniser resets it to 0 when it takes it up.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Korvex::LogPanel {

class GalResyncRequest {
public:
    static constexpr wchar_t kDeltaPrefix[] = L"ForceGalSyncDelta_";
    static constexpr wchar_t kFullPrefix[] = L"ForceGalSync_";
    static constexpr wchar_t kKeyPath[] = L"Software\\Korvex";
    static constexpr wchar_t kKeyName[] = L"HKEY_CURRENT_USER\\Software\\Korvex";

    struct Result {
        enum class Status { Sent, KeyFailed, ValueFailed };
        Status status = Status::Sent;
        std::wstring value;  // ValueFailed: the value whose write failed
    };

    // The processes asked: the mail client, or the device-server edition's two agents.
    static std::vector<std::wstring> Executables(bool deviceServer);
    // The device-server edition as the machine's settings say now.
    static bool DeviceServerEdition();

    // Sends the request with the prefix to the processes of the edition installed now.
    static Result Send(const wchar_t *prefix);
    // Writes the request's values in the open key; a failed write leaves the later ones unwritten.
    static Result Write(HKEY key, const wchar_t *prefix, bool deviceServer);
};

}  // namespace Korvex::LogPanel
