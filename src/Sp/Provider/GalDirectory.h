// What the GAL wrappers share: the GAL container's name, the directory properties they fill and
// the distinguished names of the home message database and transfer agent built from the
// profile's mail server.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include <memory>
#include <string>

namespace Korvex::Store {

inline constexpr const wchar_t *kGalContainerName = L"Global Address List";

// Property ids of the directory entries.
inline constexpr ULONG kIdEmailAddress = 0x3003;
inline constexpr ULONG kIdAddrType = 0x3002;
inline constexpr ULONG kIdSmtpAddress = 0x39FE;
inline constexpr ULONG kIdOriginalEntryId = 0x3A12;
inline constexpr ULONG kIdProxyAddresses = 0x800F;
inline constexpr ULONG kIdHomeMdb = 0x8006;
inline constexpr ULONG kIdHomeMta = 0x8007;
inline constexpr ULONG kIdDisplayTypeEx = 0x3905;
inline constexpr ULONG kIdNormalizedSubject = 0x0E1D;

inline constexpr ULONG kTagDisplayTypeEx = 0x39050003;
inline constexpr ULONG kTagContabMultiAddrFlag = 0x6614000B;
inline constexpr ULONG kTagCompanyNameW = 0x3A16001F;
inline constexpr ULONG kTagAnrA = 0x360C001E;
inline constexpr ULONG kTagAnrW = 0x360C001F;

// The BES edition's directory names, the server's host name in both places.
std::wstring HomeMdbName(const std::wstring &server);
std::wstring HomeMtaName(const std::wstring &server);

// The profile values the GAL wrappers read: the mail server and the account's full address.
struct GalProfile {
    std::wstring server;
    std::wstring account;
};

// From the profile of the support object: E_FAIL with the error line "could not get the profile
// params" when they cannot be read. Kept per global profile and support object, so a session
// reads them once.
HRESULT ReadGalProfile(IMAPISupport *support, std::shared_ptr<const GalProfile> &profile);
// Forgets what ReadGalProfile kept.
void ForgetGalProfiles();

// The 8-bit form of a text (the system's code page).
std::string NarrowText(const wchar_t *text);
std::wstring WideText(const char *text);

}  // namespace Korvex::Store
