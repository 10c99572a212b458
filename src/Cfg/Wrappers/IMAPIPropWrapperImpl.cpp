#include "Wrappers/IMAPIPropWrapperImpl.h"

#include "Diagnostics/MapiDump.h"
#include "Diagnostics/MapiValueText.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"

#define KVX_PROP_NAME(Method) L"Korvex::Config::Wrappers::IMAPIPropWrapperImpl::" #Method

namespace Korvex::Config::Wrappers {

using namespace Util::LogBits;

namespace {

constexpr ULONG kSharePathId = 0x6660;
constexpr ULONG kStorePlaceTag = PROP_TAG(PT_LONG, 0x6659);
constexpr ULONG kTrustUntilLocalId = 0x668A;
constexpr ULONG kTrustUntilLocalW = PROP_TAG(PT_UNICODE, 0x668A);

TraceVarArgs PropComment(DWORD level)
{
    return TraceVarArgs(true, false, AreaMAPI, level, nullptr, nullptr, 0, false);
}

// One value of the inner object, exactly as asked for (S_OK and the tag itself).
bool ReadExactly(IMAPIProp *object, ULONG tag, Util::ScopedBuffer<SPropValue> &out)
{
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG count = 0;
    const HRESULT hr = object->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, out.Out());
    return hr == S_OK && count == 1 && out && out->ulPropTag == tag;
}

}  // namespace

IMAPIPropWrapperImpl::IMAPIPropWrapperImpl(IMAPIProp *config) : ComWrapper(config, TRUE)
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_PROP_NAME(IMAPIPropWrapperImpl), IdText());
}

IMAPIPropWrapperImpl::~IMAPIPropWrapperImpl()
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_PROP_NAME(~IMAPIPropWrapperImpl), IdText());
}

#define KVX_CONFIG_PROP_FORWARD(Method, Params, Args)                                                               \
    STDMETHODIMP IMAPIPropWrapperImpl::Method Params                                                                \
    {                                                                                                               \
        CLogBlock block(AreaMAPI, FnAPI, KVX_PROP_NAME(Method), IdText());                                          \
        return m_pInner->Method Args;                                                                               \
    }
KVX_CONFIG_PROP_FORWARDS(KVX_CONFIG_PROP_FORWARD)
#undef KVX_CONFIG_PROP_FORWARD

STDMETHODIMP IMAPIPropWrapperImpl::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                                LPUNKNOWN *lppUnk)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_PROP_NAME(OpenProperty), IdText());
    PropComment(Param)(L"tag(%#010x) iid(%s)", static_cast<unsigned>(ulPropTag), IIDString(lpiid));
    return m_pInner->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
}

STDMETHODIMP IMAPIPropWrapperImpl::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_PROP_NAME(SetProps), IdText());
    DumpPropValues(Props, lpPropArray ? cValues : 0, lpPropArray, false);
    return m_pInner->SetProps(cValues, lpPropArray, lppProblems);
}

STDMETHODIMP IMAPIPropWrapperImpl::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                            LPSPropValue *lppPropArray)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_PROP_NAME(GetProps), IdText());
    const HRESULT hr = m_pInner->GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
    if (FAILED(hr) || !lpcValues || !lppPropArray || !*lppPropArray) {
        return hr;
    }
    // Both edits read the configuration object again and copy into the caller's array; a caller
    // asking for every value gets them as they are.
    if (lpPropTagArray && Mapi::Memory::AreMemAllocRoutinesSet()) {
        for (ULONG i = 0; i < *lpcValues; ++i) {
            EditReturned((*lppPropArray)[i], *lppPropArray);
        }
    }
    DumpPropValues(Props, *lpcValues, *lppPropArray, false);
    return hr;
}

void IMAPIPropWrapperImpl::EditReturned(SPropValue &value, SPropValue *array)
{
    const ULONG type = PROP_TYPE(value.ulPropTag);
    if (type == PT_ERROR) {
        return;
    }
    const ULONG id = PROP_ID(value.ulPropTag);
    if (id == kSharePathId && (type == PT_STRING8 || type == PT_UNICODE)) {
        Util::ScopedBuffer<SPropValue> place;
        if (ReadExactly(m_pInner, kStorePlaceTag, place) && place->Value.l == 1) {
            // Allocated on the caller's array: the caller owns (and may write or relocate) it.
            if (type == PT_STRING8) {
                char *empty = nullptr;
                Mapi::Memory::CopyStringMore(empty, "", array);
                if (empty) {
                    value.Value.lpszA = empty;
                }
            } else {
                wchar_t *empty = nullptr;
                Mapi::Memory::CopyStringMore(empty, L"", array);
                if (empty) {
                    value.Value.lpszW = empty;
                }
            }
        }
    } else if (id == kTrustUntilLocalId) {
        Util::ScopedBuffer<SPropValue> wide;
        if (ReadExactly(m_pInner, kTrustUntilLocalW, wide) && wide->Value.lpszW) {
            wchar_t *copy = nullptr;
            Mapi::Memory::CopyStringMore(copy, wide->Value.lpszW, array);
            if (copy) {
                value.ulPropTag = kTrustUntilLocalW;
                value.Value.lpszW = copy;
                PropComment(General)(L"Replacing PR_KORVEX_TRUST_CERT_UNTIL_LOCAL_A with ..._LOCAL_W");
            }
        }
    }
}

}  // namespace Korvex::Config::Wrappers
