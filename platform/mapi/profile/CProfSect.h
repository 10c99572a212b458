// IProfSect over one section in the registry. Writes reach the registry at once; SaveChanges has
// nothing left to do. Every section answers PR_PROFILE_NAME (computed from the profile it is in).
#pragma once

#include "ProfileSection.h"
#include "common/ComObject.h"

#include <mapix.h>


namespace KvxMapi::Profiles {

class CProfSect final : public KvxPlatform::ComObject<CProfSect, IProfSect> {
public:
    static bool Answers(REFIID riid);

    CProfSect(ProfileSection section, bool writable) : m_section(std::move(section)), m_writable(writable) {}

    // MAPI_MODIFY, MAPI_FORCE_ACCESS, MAPI_DEFERRED_ERRORS; MAPI_E_UNKNOWN_FLAGS for others.
    static HRESULT Open(const std::wstring &profile, const MAPIUID &uid, const IID *iid, ULONG flags,
                        LPPROFSECT *out);

    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP SaveChanges(ULONG ulFlags) override;
    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                          LPSPropValue *lppPropArray) override;
    STDMETHODIMP GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray) override;
    STDMETHODIMP OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                              LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,
                        LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                        LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP CopyProps(LPSPropTagArray lpIncludeProps, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                           LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                           LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray *lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                 ULONG *lpcPropNames, LPMAPINAMEID **lpppPropNames) override;
    STDMETHODIMP GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID *lppPropNames, ULONG ulFlags,
                                 LPSPropTagArray *lppPropTags) override;

private:
    HRESULT Copy(const SPropTagArray *include, const SPropTagArray *exclude, LPCIID lpInterface, LPVOID lpDestObj,
                 ULONG ulFlags, LPSPropProblemArray *lppProblems);

    ProfileSection m_section;
    bool m_writable;
};

}  // namespace KvxMapi::Profiles
