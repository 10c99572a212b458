#include "Provider/GalDirectory.h"

#include <map>

#include "Base/StringUtil.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ProfileParams.h"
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

// Each entry holds a reference on its support object, so its address cannot be reused while kept.
std::map<IMAPISupport *, std::shared_ptr<const GalProfile>> &Profiles()
{
    static std::map<IMAPISupport *, std::shared_ptr<const GalProfile>> profiles;
    return profiles;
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
        auto found = Profiles().find(support);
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
    if (Profiles().emplace(support, profile).second) {
        support->AddRef();
    }
    return S_OK;
}

void ForgetGalProfiles()
{
    std::map<IMAPISupport *, std::shared_ptr<const GalProfile>> kept;
    {
        Util::AutoCriticalSection guard(ProfileLock());
        kept.swap(Profiles());
    }
    for (auto &entry : kept) {
        entry.first->Release();
    }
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
