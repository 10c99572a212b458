// Announces the store provider to the client's scheduling settings (shared calendars and free/busy
// for each Office version) and to Windows Search, and takes the announcement back.
#pragma once

#include <windows.h>

namespace Korvex::Store {

class StoreRegistration {
public:
    StoreRegistration() = delete;

    // The Office versions whose scheduling keys are written, in order.
    static constexpr const wchar_t *kOfficeVersions[] = {L"11.0", L"12.0", L"14.0", L"15.0", L"16.0"};
    static constexpr const wchar_t kValueName[] = L"KVMS";
    static constexpr const wchar_t kSharedCalendarKey[] =
        L"Software\\Microsoft\\Office\\%ls\\Outlook\\SchedulingInformation\\SharedCalendarSupport";
    static constexpr const wchar_t kFreeBusyKey[] =
        L"Software\\Microsoft\\Office\\%ls\\Outlook\\SchedulingInformation\\FreeBusySupport";
    static constexpr const wchar_t kSearchPreferencesKey[] = L"Software\\Microsoft\\Windows\\Windows Search\\Preferences";
    static constexpr const wchar_t kSharedCalendarBES[] =
        L"{D00FDE68-3E80-4f8c-899D-D9DD16BA7D1D};{FA9628A0-F223-4d5d-B314-E01BC8100572}";
    static constexpr const wchar_t kSharedCalendar[] =
        L"{4154494E-BFF9-01B8-00AA-0037D96E0000};{4154494E-BFF9-01B8-00AA-0037D96E0000}";
    static constexpr const wchar_t kFreeBusy[] = L"{0006F049-0000-0000-C000-000000000046}";
    static constexpr const wchar_t *kSearchValues[] = {L"{D00FDE68-3E80-4f8c-899D-D9DD16BA7D1D}",
                                                       L"{FA9628A0-F223-4d5d-B314-E01BC8100572}"};

    // E_FAIL at the first key that cannot be created (the versions before it stay registered).
    static HRESULT Register();
    // Never fails.
    static HRESULT Unregister();
};

}  // namespace Korvex::Store
