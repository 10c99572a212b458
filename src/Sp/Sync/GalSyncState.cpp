// What the GAL folder and the store keep of the GAL sync: the token of the last completed run, the
// initial-sync flag, and the state of the GAL id map's upgrade to unique ids.
#include "Sync/GalSynchronizerImpl.h"

#include <mapiutil.h>

#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedBuffer.h"
#include "Sync/GalSyncLog.h"

namespace Korvex::Sync {

namespace {

using namespace GalSyncLog;

Mapi::NamedProps *NamesOf(IMAPIProp *object)
{
    return object ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(object) : nullptr;
}

// Writes one value and saves the object; each failure logged under the caller's name.
HRESULT SetAndSave(IMAPIProp *object, SPropValue &value, const wchar_t *function)
{
    HRESULT hr = object->SetProps(1, &value, nullptr);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SetProps failed hr(%#010x)", static_cast<unsigned>(hr));
        return hr;
    }
    hr = object->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SaveChanges failed hr(%#010x)", static_cast<unsigned>(hr));
    }
    return hr;
}

}  // namespace

std::wstring GetSyncToken(IMAPIFolder *gal)
{
    Mapi::NamedProps *names = NamesOf(gal);
    if (!names) {
        Error(L"Korvex::Sync::GetSyncToken", __LINE__)(L"GetSyncToken - could not init name props...");
        return std::wstring();
    }
    LPSPropValue value = nullptr;
    const ULONG tag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
    const HRESULT hr = HrGetOneProp(gal, tag, &value);
    Util::ScopedBuffer<SPropValue> held(value);
    return SUCCEEDED(hr) && value && value->ulPropTag == tag && value->Value.lpszW ? value->Value.lpszW
                                                                                    : std::wstring();
}

HRESULT SetSyncToken(IMAPIFolder *gal, const std::wstring &token)
{
    Mapi::NamedProps *names = NamesOf(gal);
    if (!names) {
        return E_FAIL;
    }
    SPropValue value{};
    value.ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
    value.Value.lpszW = const_cast<wchar_t *>(token.c_str());
    return SetAndSave(gal, value, L"Korvex::Sync::SetSyncToken");
}

bool IsGALInitialSynced(IMAPIFolder *gal)
{
    Mapi::NamedProps *names = NamesOf(gal);
    if (!names) {
        Error(L"Korvex::Sync::IsGALInitialSynced", __LINE__)(L"could not init name props...");
        return false;
    }
    LPSPropValue value = nullptr;
    const ULONG tag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_GAL_INITIAL_SYNCED, PT_BOOLEAN);
    const HRESULT hr = HrGetOneProp(gal, tag, &value);
    Util::ScopedBuffer<SPropValue> held(value);
    return SUCCEEDED(hr) && value && value->ulPropTag == tag && value->Value.b;
}

HRESULT SetGALIsInitialSynced(IMAPIFolder *gal)
{
    const wchar_t *function = L"Korvex::Sync::SetGALIsInitialSynced";
    if (!gal) {
        Error(function, __LINE__)(L"pGal = NULL");
        return E_INVALIDARG;
    }
    if (IsGALInitialSynced(gal)) {
        Comment()(L"GAL has been already initial synced");
        return S_OK;
    }
    Mapi::NamedProps *names = NamesOf(gal);
    if (!names) {
        return E_FAIL;
    }
    SPropValue value{};
    value.ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_GAL_INITIAL_SYNCED, PT_BOOLEAN);
    value.Value.b = TRUE;
    const HRESULT hr = SetAndSave(gal, value, function);
    if (SUCCEEDED(hr)) {
        Comment()(L"set GAL initial synced flag...succeeded");
    } else {
        Error(function, __LINE__)(L"could not set GAL initial synced flag...");
    }
    return hr;
}

short GetGalIdState(IMsgStore *store)
{
    Mapi::NamedProps *names = store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
    if (!names) {
        return 0;
    }
    LPSPropValue value = nullptr;
    const ULONG tag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_GAL_ID_MAP_STATE, PT_I2);
    const HRESULT hr = HrGetOneProp(store, tag, &value);
    Util::ScopedBuffer<SPropValue> held(value);
    if (FAILED(hr) || !value || value->ulPropTag != tag) {
        Detail()(L"GetProps failed hr(%#010x)", static_cast<unsigned>(hr));
        return 0;
    }
    return value->Value.i;
}

HRESULT SetGalIdState(IMsgStore *store, short state)
{
    Mapi::NamedProps *names = store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
    if (!names) {
        return E_FAIL;
    }
    SPropValue value{};
    value.ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_GAL_ID_MAP_STATE, PT_I2);
    value.Value.i = state;
    return SetAndSave(store, value, L"Korvex::Sync::SetGalIdState");
}

}  // namespace Korvex::Sync
