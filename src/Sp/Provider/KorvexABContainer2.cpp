#include "Provider/KorvexABContainer2.h"

#include <mapicode.h>
#include <mapitags.h>

#include <cwchar>
#include <string>

#include "Diagnostics/MapiDump.h"
#include "Diagnostics/MapiValueText.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Provider/GalDirectory.h"
#include "Provider/KorvexABContTable.h"
#include "Provider/KorvexBESABHierTable.h"
#include "Provider/LoggedRelease.h"
#include "Provider/WrapperComment.h"
#include "Provider/WrapperForwarding.h"
#include "ScopedBuffer.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Wrappers::WrapperComment;

#define KVX_ABCONT_NAME(Method) L"Korvex::Store::KorvexABContainer2::" #Method
#define KVX_ABCONT_FORWARD(Class, Method, Params, Args)                                     \
    STDMETHODIMP Class::Method Params                                                       \
    {                                                                                       \
        CLogBlock block(AreaMAPI, FnAPI, KVX_ABCONT_NAME(Method), IdText());                \
        return m_pInner->Method Args;                                                       \
    }

namespace {

constexpr DWORD kDisplayTypeClear = 0x00050000;
constexpr DWORD kContainerFlagsClear = AB_MODIFIABLE | 0x40;

// The BES edition shows the GAL container, or any container asked without its name, as the
// global, read-only list.
void RewriteForBes(ULONG count, SPropValue *values)
{
    for (ULONG i = 0; i < count; ++i) {
        if (values[i].ulPropTag == PR_DISPLAY_NAME_W &&
            (!values[i].Value.lpszW || std::wcscmp(values[i].Value.lpszW, kGalContainerName) != 0)) {
            return;
        }
    }
    for (ULONG i = 0; i < count; ++i) {
        if (values[i].ulPropTag == PR_DISPLAY_TYPE) {
            values[i].Value.l = static_cast<LONG>((static_cast<ULONG>(values[i].Value.l) & ~kDisplayTypeClear) | DT_GLOBAL);
        } else if (values[i].ulPropTag == PR_CONTAINER_FLAGS) {
            values[i].Value.l =
                static_cast<LONG>((static_cast<ULONG>(values[i].Value.l) & ~kContainerFlagsClear) | AB_UNMODIFIABLE);
        }
    }
    ::DumpPropValues(Props, count, values, false);
}

}  // namespace

KorvexABContainer2::KorvexABContainer2(IABContainer *inner) : ComWrapper(inner, FALSE)
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_ABCONT_NAME(KorvexABContainer2), IdText());
    if (!inner) {
        return;
    }
    SizedSPropTagArray(1, nameTag) = {1, {PR_DISPLAY_NAME_W}};
    ULONG count = 0;
    Util::ScopedBuffer<SPropValue> values;
    LPSPropValue raw = nullptr;
    HRESULT hr = inner->GetProps(reinterpret_cast<LPSPropTagArray>(&nameTag), 0, &count, &raw);
    values.Attach(raw);
    if (FAILED(hr)) {
        return;
    }
    const bool named = raw && count >= 1 && raw[0].ulPropTag == PR_DISPLAY_NAME_W && raw[0].Value.lpszW;
    wchar_t text[256];
    swprintf(text, 256, L"p:%p i:%p t:%-4X ABCont '%ls'", static_cast<void *>(static_cast<IABContainer *>(this)),
             static_cast<void *>(inner), static_cast<unsigned>(GetCurrentThreadId()), named ? raw[0].Value.lpszW : L"ROOT");
    SetIdText(text);
}

KorvexABContainer2::~KorvexABContainer2()
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_ABCONT_NAME(~KorvexABContainer2), IdText());
}

STDMETHODIMP_(ULONG) KorvexABContainer2::Release()
{
    return LoggedRelease(m_lRefCount, KVX_ABCONT_NAME(Release), IdText(), [this] { return ComWrapper::Release(); });
}

KVX_ABCONT_FORWARD(KorvexABContainer2, GetLastError, (HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError),
                   (hResult, ulFlags, lppMAPIError))
KVX_ABCONT_FORWARD(KorvexABContainer2, SaveChanges, (ULONG ulFlags), (ulFlags))
KVX_ABCONT_FORWARD(KorvexABContainer2, GetPropList, (ULONG ulFlags, LPSPropTagArray *lppPropTagArray),
                   (ulFlags, lppPropTagArray))
KVX_ABCONT_FORWARD(KorvexABContainer2, CopyTo,
                   (ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,
                    LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                    LPSPropProblemArray *lppProblems),
                   (ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags,
                    lppProblems))
KVX_ABCONT_FORWARD(KorvexABContainer2, CopyProps,
                   (LPSPropTagArray lpIncludeProps, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                    LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems),
                   (lpIncludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, lppProblems))
KVX_ABCONT_FORWARD(KorvexABContainer2, GetNamesFromIDs,
                   (LPSPropTagArray *lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags, ULONG *lpcPropNames,
                    LPMAPINAMEID **lpppPropNames),
                   (lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames))
KVX_ABCONT_FORWARD(KorvexABContainer2, GetIDsFromNames,
                   (ULONG cPropNames, LPMAPINAMEID *lppPropNames, ULONG ulFlags, LPSPropTagArray *lppPropTags),
                   (cPropNames, lppPropNames, ulFlags, lppPropTags))
KVX_WRAP_PROP_SETPROPS(KVX_ABCONT_FORWARD, KorvexABContainer2)
KVX_WRAP_PROP_DELETEPROPS(KVX_ABCONT_FORWARD, KorvexABContainer2)

STDMETHODIMP KorvexABContainer2::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                          LPSPropValue *lppPropArray)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_ABCONT_NAME(GetProps), IdText());
    HRESULT hr = m_pInner->GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
    if (hr >= 0 && Mapi::IsBESKVX() && lpcValues && lppPropArray && *lppPropArray) {
        RewriteForBes(*lpcValues, *lppPropArray);
    }
    return hr;
}

STDMETHODIMP KorvexABContainer2::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                              LPUNKNOWN *lppUnk)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_ABCONT_NAME(OpenProperty), IdText());
    WrapperComment(AreaMAPI, Param)(L"this(%x) tag(%#010x) IID(%s)",
                                    static_cast<unsigned>(reinterpret_cast<UINT_PTR>(this)), ulPropTag, ::IIDString(lpiid));
    return m_pInner->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
}

STDMETHODIMP KorvexABContainer2::GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_ABCONT_NAME(GetContentsTable), IdText());
    WrapperComment(AreaMAPI, General)(L"%ls Calling inner GetCT", std::wstring(84, L'>').c_str());
    HRESULT hr = m_pInner->GetContentsTable(ulFlags, lppTable);
    WrapperComment(AreaMAPI, General)(L"%ls Inner GetCT returned", std::wstring(84, L'<').c_str());
    if (FAILED(hr)) {
        Mapi::ProcessLastError(m_pInner, hr, KVX_ABCONT_NAME(GetContentsTable), __LINE__);
        return hr;
    }
    if (lppTable && *lppTable) {
        auto *table = new KorvexABContTable(*lppTable, IdText());
        table->AddRef();
        *lppTable = table;
    }
    return hr;
}

STDMETHODIMP KorvexABContainer2::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_ABCONT_NAME(GetHierarchyTable), IdText());
    HRESULT hr = m_pInner->GetHierarchyTable(ulFlags, lppTable);
    if (SUCCEEDED(hr) && lppTable && *lppTable && Mapi::IsBESKVX()) {
        auto *table = new KorvexBESABHierTable(*lppTable, IdText());
        table->AddRef();
        *lppTable = table;
    }
    return hr;
}

KVX_ABCONT_FORWARD(KorvexABContainer2, OpenEntry,
                   (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,
                    LPUNKNOWN *lppUnk),
                   (cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk))
KVX_ABCONT_FORWARD(KorvexABContainer2, SetSearchCriteria,
                   (LPSRestriction lpRestriction, LPENTRYLIST lpContainerList, ULONG ulSearchFlags),
                   (lpRestriction, lpContainerList, ulSearchFlags))
KVX_ABCONT_FORWARD(KorvexABContainer2, GetSearchCriteria,
                   (ULONG ulFlags, LPSRestriction *lppRestriction, LPENTRYLIST *lppContainerList, ULONG *lpulSearchState),
                   (ulFlags, lppRestriction, lppContainerList, lpulSearchState))

STDMETHODIMP KorvexABContainer2::CreateEntry(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulCreateFlags,
                                             LPMAPIPROP *lppMAPIPropEntry)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_ABCONT_NAME(CreateEntry), IdText());
    WrapperComment(AreaMAPI, Param)(L"eid(%hs) flags(%x)", ::EntryIdPrintable(cbEntryID, lpEntryID), ulCreateFlags);
    return m_pInner->CreateEntry(cbEntryID, lpEntryID, ulCreateFlags, lppMAPIPropEntry);
}

STDMETHODIMP KorvexABContainer2::CopyEntries(LPENTRYLIST lpEntries, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                             ULONG ulFlags)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_ABCONT_NAME(CopyEntries), IdText());
    WrapperComment(AreaMAPI, Param)(L"count(%d) flags(%x)", lpEntries ? static_cast<int>(lpEntries->cValues) : 0, ulFlags);
    return m_pInner->CopyEntries(lpEntries, ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP KorvexABContainer2::DeleteEntries(LPENTRYLIST lpEntries, ULONG ulFlags)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_ABCONT_NAME(DeleteEntries), IdText());
    WrapperComment(AreaMAPI, Param)(L"count(%d) flags(%x)", lpEntries ? static_cast<int>(lpEntries->cValues) : 0, ulFlags);
    return m_pInner->DeleteEntries(lpEntries, ulFlags);
}

STDMETHODIMP KorvexABContainer2::ResolveNames(LPSPropTagArray lpPropTagArray, ULONG ulFlags, LPADRLIST lpAdrList,
                                              LPFlagList lpFlagList)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_ABCONT_NAME(ResolveNames), IdText());
    WrapperComment(AreaMAPI, Param)(L"count(%d) flags(%x)", lpAdrList ? static_cast<int>(lpAdrList->cEntries) : 0, ulFlags);
    return m_pInner->ResolveNames(lpPropTagArray, ulFlags, lpAdrList, lpFlagList);
}

}  // namespace Korvex::Store
