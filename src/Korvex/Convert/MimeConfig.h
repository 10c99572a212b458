// Which converter turns a MAPI message of a given class into MIME: the system's own or Outlook's
// converter session. Three values under the product's "Mime" key (per user, then per machine),
// loaded once per process at the first question and never re-read, also after a failed load:
//   "KorvexMapiToMimeEnabled"   DWORD, non-zero switches the own converter on (default 0)
//   "MapiToMimeEnabledClasses"  class prefixes for the own converter, ";"-separated
//   "MapiToMimeDisabledClasses" class prefixes that always use Outlook's converter
// A class matches a prefix when it begins with it, ignoring case.
//   if (MimeConfig::GetInstance().UseKorvexMapiToMimeConverter(L"IPM.Note")) ...
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Threading/CriticalSection.h"
#include "KvxExports.h"

class KVXRPC_API MimeConfig {
public:
    static MimeConfig &GetInstance();
    ~MimeConfig();
    MimeConfig(const MimeConfig &) = delete;
    MimeConfig &operator=(const MimeConfig &) = delete;

    // Loads the values on the first call; later calls return S_OK. The failure to open the key
    // (as an HRESULT) comes back from the first call only, the defaults staying in force.
    HRESULT InitMimeConfig();
    // Non-zero when the own converter is on, the class matches no disabled prefix and matches an
    // enabled one; zero when loading failed.
    BOOL UseKorvexMapiToMimeConverter(const wchar_t *messageClass);

protected:
    // The process has one, GetInstance's; tests make their own.
    MimeConfig();

private:
    // Each loads first and returns a failure of loading unchanged.
    HRESULT IsKorvexMapiToMimeEnabled(int *enabled);
    HRESULT IsMapiToMimeEnabledClass(const wchar_t *messageClass, int *match);
    HRESULT IsMapiToMimeDisabledClass(const wchar_t *messageClass, int *match);
    static bool MatchesAny(const std::vector<std::wstring> &prefixes, const wchar_t *messageClass);

    Korvex::Util::CriticalSection m_csLoad;
    bool m_bLoaded = false;
    DWORD m_dwEnabled = 0;
    std::vector<std::wstring> m_enabledClasses;
    std::vector<std::wstring> m_disabledClasses;
};
