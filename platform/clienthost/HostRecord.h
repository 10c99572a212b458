// What the host recorded for the tests (events with their sink counts, calls from a wrong thread)
// and the fault switch; process-wide, any thread.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace KvxClient {

class HostRecord {
public:
    struct Fault {
        HRESULT hr = S_OK;
        bool accessViolation = false;
    };

    static void Add(const std::wstring &line);
    static std::wstring Text();
    static void Clear();

    static void SetFault(const std::wstring &kind, const std::wstring &member, Fault fault);
    static void ClearFaults();
    // Whether any fault is set (the switch is off most of the time).
    static bool AnyFault();
    // The fault set for the member of that kind (names without case).
    static std::optional<Fault> FaultFor(const wchar_t *kind, const wchar_t *member);
};

}  // namespace KvxClient
