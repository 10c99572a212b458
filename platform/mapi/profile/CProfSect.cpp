#include "CProfSect.h"

#include "KvxMapiProfiles.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"
#include "core/PropCopier.h"
#include "core/PropStore.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>

#include <cstring>
#include <new>
#include <set>
#include <vector>

namespace KvxMapi::Profiles {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;


namespace {

constexpr ULONG kOpenFlags = MAPI_MODIFY | MAPI_FORCE_ACCESS | MAPI_DEFERRED_ERRORS;
constexpr ULONG kSaveFlags = KEEP_OPEN_READONLY | KEEP_OPEN_READWRITE | FORCE_SAVE | MAPI_DEFERRED_ERRORS;

// The section's values with the computed ones, in a property store that answers the IMAPIProp reads.
void Fill(const ProfileSection &section, PropStore &store, std::set<ULONG> &corrupt)
{
    SectionContents contents = section.Read();
    for (ULONG i = 0; i < contents.Count(); ++i) {
        const SPropValue &v = contents.Values()[i];
        if (PROP_TYPE(v.ulPropTag) == PT_ERROR) {
            corrupt.insert(PROP_ID(v.ulPropTag));
        }
    }
    HResultError::Check(store.Load(contents.Count(), contents.Values()));
    SPropValue name{};
    name.ulPropTag = PR_PROFILE_NAME_W;
    std::wstring text = section.Profile();
    name.Value.lpszW = text.data();
    HResultError::Check(store.Load(1, &name));
}

HRESULT ProblemArray(const std::vector<SPropProblem> &list, LPSPropProblemArray *out)
{
    if (!out) {
        return S_OK;
    }
    *out = nullptr;
    if (list.empty()) {
        return S_OK;
    }
    LPSPropProblemArray arr = nullptr;
    HRESULT hr = MAPIAllocateBuffer(CbNewSPropProblemArray(list.size()), reinterpret_cast<void **>(&arr));
    if (FAILED(hr)) {
        return hr;
    }
    arr->cProblem = static_cast<ULONG>(list.size());
    std::memcpy(arr->aProblem, list.data(), list.size() * sizeof(SPropProblem));
    *out = arr;
    return S_OK;
}

}  // namespace

HRESULT CProfSect::Open(const std::wstring &profile, const MAPIUID &uid, const IID *iid, ULONG flags,
                        LPPROFSECT *out)
{
    if (!out) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *out = nullptr;
    if (flags & ~kOpenFlags) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (iid && !IsEqualIID(*iid, IID_IProfSect) && !IsEqualIID(*iid, IID_IMAPIProp) &&
        !IsEqualIID(*iid, IID_IUnknown)) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    auto *section = new (std::nothrow) CProfSect(ProfileSection(profile, uid), (flags & MAPI_MODIFY) != 0);
    if (!section) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    *out = section;
    return S_OK;
}

bool CProfSect::Answers(REFIID riid) { return riid == IID_IMAPIProp || riid == IID_IProfSect; }

STDMETHODIMP CProfSect::GetLastError(HRESULT, ULONG, LPMAPIERROR *lppMAPIError)
{
    if (!lppMAPIError) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMAPIError = nullptr;
    return S_OK;
}

STDMETHODIMP CProfSect::SaveChanges(ULONG ulFlags)
{
    if (ulFlags & ~kSaveFlags) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    return S_OK;
}

STDMETHODIMP CProfSect::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                 LPSPropValue *lppPropArray)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpcValues || !lppPropArray) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lpcValues = 0;
        *lppPropArray = nullptr;
        PropStore store(Allocators{});
        std::set<ULONG> corrupt;
        Fill(m_section, store, corrupt);
        HRESULT hr = store.GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
        if (FAILED(hr)) {
            return hr;
        }
        bool errors = false;
        for (ULONG i = 0; i < *lpcValues; ++i) {
            SPropValue &v = (*lppPropArray)[i];
            if (PROP_TYPE(v.ulPropTag) == PT_ERROR) {
                errors = true;
                if (corrupt.count(PROP_ID(v.ulPropTag))) {
                    v.Value.err = MAPI_E_CORRUPT_DATA;
                }
            }
        }
        return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
    });
}

STDMETHODIMP CProfSect::GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lppPropTagArray) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppPropTagArray = nullptr;
        PropStore store(Allocators{});
        std::set<ULONG> corrupt;
        Fill(m_section, store, corrupt);
        return store.GetPropList(ulFlags, lppPropTagArray);
    });
}

STDMETHODIMP CProfSect::OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN *lppUnk)
{
    if (lppUnk) {
        *lppUnk = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CProfSect::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (lppProblems) {
            *lppProblems = nullptr;
        }
        if (!lpPropArray || cValues == 0) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        std::vector<SPropProblem> problems;
        for (ULONG i = 0; i < cValues; ++i) {
            const SPropValue &v = lpPropArray[i];
            const ULONG type = PROP_TYPE(v.ulPropTag);
            const ULONG id = PROP_ID(v.ulPropTag);
            if (type == PT_ERROR || type == PT_NULL || id == PROP_ID(PR_PROFILE_NAME_W)) {
                continue;  // nothing to keep; the profile name is computed
            }
            if (id == PROP_ID_NULL || id == PROP_ID_INVALID) {
                return MAPI_E_INVALID_PARAMETER;
            }
            SCODE sc = m_section.Write(v);
            if (FAILED(sc)) {
                problems.push_back({i, v.ulPropTag, sc});
            }
        }
        return ProblemArray(problems, lppProblems);
    });
}

STDMETHODIMP CProfSect::DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (lppProblems) {
            *lppProblems = nullptr;
        }
        if (!lpPropTagArray) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        std::vector<SPropProblem> problems;
        for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
            const ULONG tag = lpPropTagArray->aulPropTag[i];
            SCODE sc = PROP_ID(tag) == PROP_ID(PR_PROFILE_NAME_W) ? MAPI_E_COMPUTED : m_section.Remove(tag);
            if (FAILED(sc)) {
                problems.push_back({i, tag, sc});
            }
        }
        return ProblemArray(problems, lppProblems);
    });
}

HRESULT CProfSect::Copy(const SPropTagArray *include, const SPropTagArray *exclude, LPCIID lpInterface,
                        LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    if (lppProblems) {
        *lppProblems = nullptr;
    }
    if (ulFlags & ~(MAPI_MOVE | MAPI_NOREPLACE | MAPI_DIALOG | MAPI_DECLINE_OK)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    // A section copies to any property object, another section among them.
    if (lpInterface && IsEqualIID(*lpInterface, IID_IProfSect)) {
        lpInterface = nullptr;
    }
    IMAPIProp *dest = nullptr;
    HRESULT hr = PropCopier::DestinationProp(lpInterface, lpDestObj, &dest);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IMAPIProp> destination(dest);
    if (dest == static_cast<IMAPIProp *>(this)) {
        return MAPI_E_NO_ACCESS;
    }
    if ((ulFlags & MAPI_MOVE) && !m_writable) {
        return MAPI_E_NO_ACCESS;
    }
    Allocators alloc;
    std::vector<ULONG> tags;
    hr = PropCopier::SelectTags(this, include, exclude, tags, nullptr, alloc);
    if (FAILED(hr)) {
        return hr;
    }
    // The profile name belongs to the section where it is read.
    std::erase_if(tags, [](ULONG t) { return PROP_ID(t) == PROP_ID(PR_PROFILE_NAME_W); });
    if (tags.empty()) {
        return S_OK;
    }
    return PropCopier::Copy(this, tags, dest, ulFlags, alloc, lppProblems);
}

STDMETHODIMP CProfSect::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG,
                               LPMAPIPROGRESS, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                               LPSPropProblemArray *lppProblems)
{
    return HResultError::Guard([&]() -> HRESULT {
        return PropCopier::CopyUnlessExcluded(ciidExclude, rgiidExclude, IID_IProfSect, lppProblems, [&] {
            return Copy(nullptr, lpExcludeProps, lpInterface, lpDestObj, ulFlags, lppProblems);
        });
    });
}

STDMETHODIMP CProfSect::CopyProps(LPSPropTagArray lpIncludeProps, ULONG, LPMAPIPROGRESS, LPCIID lpInterface,
                                  LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpIncludeProps) {
            return MAPI_E_INVALID_PARAMETER;
        }
        return Copy(lpIncludeProps, nullptr, lpInterface, lpDestObj, ulFlags, lppProblems);
    });
}

STDMETHODIMP CProfSect::GetNamesFromIDs(LPSPropTagArray *, LPGUID, ULONG, ULONG *lpcPropNames,
                                        LPMAPINAMEID **lpppPropNames)
{
    if (lpcPropNames) {
        *lpcPropNames = 0;
    }
    if (lpppPropNames) {
        *lpppPropNames = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CProfSect::GetIDsFromNames(ULONG, LPMAPINAMEID *, ULONG, LPSPropTagArray *lppPropTags)
{
    if (lppPropTags) {
        *lppPropTags = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

}  // namespace KvxMapi::Profiles
