#include "Provider/GalDirectory.h"

#include <map>
#include <utility>

#include "Base/StringUtil.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ProfileParams.h"
#include "Rpc/UserSession.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Store {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Provider\\GalDirectory.cpp";

std::wstring DistinguishedName(const wchar_t *format, const std::wstring &server)
{
    wchar_t text[512];
    int written = swprintf(text, 512, format, server.c_str(), server.c_str());
    return written < 0 ? std::wstring() : std::wstring(text, static_cast<size_t>(written));
}

Util::CriticalSection &ProfileLock()
{
    static Util::CriticalSection lock;
    return lock;
}

// By the global profile's name and its support object, which the user session holds (no
// reference is kept here: the session's support object may go with its logon).
using ProfileKey = std::pair<std::wstring, IMAPISupport *>;
std::map<ProfileKey, std::shared_ptr<const GalProfile>> &Profiles()
{
    static std::map<ProfileKey, std::shared_ptr<const GalProfile>> profiles;
    return profiles;
}

ProfileKey KeyOf(IMAPISupport *support)
{
    const wchar_t *name = Rpc::UserSession::GetGlobalProfileName();
    return {name ? name : L"", support};
}

}  // namespace

std::wstring HomeMdbName(const std::wstring &server)
{
    return DistinguishedName(
        L"/o=%ls/ou=First Administrative Group/cn=Configuration/cn=Servers/cn=%ls/cn=Microsoft Private MDB", server);
}

std::wstring HomeMtaName(const std::wstring &server)
{
    return DistinguishedName(L"/o=%ls/ou=First Administrative Group/cn=Configuration/cn=Servers/cn=%ls/cn=Microsoft MTA",
                             server);
}

HRESULT ReadGalProfile(IMAPISupport *support, std::shared_ptr<const GalProfile> &profile)
{
    if (support) {
        Util::AutoCriticalSection guard(ProfileLock());
        auto found = Profiles().find(KeyOf(support));
        if (found != Profiles().end()) {
            profile = found->second;
            return S_OK;
        }
    }
    Mapi::ProfileParams params;
    if (!support || FAILED(Mapi::GetProfileParams(support, &params))) {
        TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, L"Korvex::Store::ReadGalProfile", __LINE__, false)(
            L"could not get the profile params");
        return E_FAIL;
    }
    auto read = std::make_shared<GalProfile>();
    read->server = params.wsServerName.c_str();
    read->account = params.wsFullEmailAddress.c_str();
    profile = read;
    Util::AutoCriticalSection guard(ProfileLock());
    Profiles()[KeyOf(support)] = read;
    return S_OK;
}

void ForgetGalProfiles()
{
    Util::AutoCriticalSection guard(ProfileLock());
    Profiles().clear();
}

std::string NarrowText(const wchar_t *text)
{
    char *narrow = Util::UnicodeToAnsii(text ? text : L"", CP_ACP);
    std::string result = narrow ? narrow : "";
    Util::FreeConvertedString(narrow);
    return result;
}

std::wstring WideText(const char *text)
{
    wchar_t *wide = Util::AnsiiToUnicode(text ? text : "", CP_ACP);
    std::wstring result = wide ? wide : L"";
    Util::FreeConvertedString(wide);
    return result;
}

}  // namespace Korvex::Store
