// The property object behind the personal-folders service's sheet: the file's path and the store's
// name, read only, and the controls of the sheet's buttons (OpenProperty as IMAPIControl).
#pragma once

#include "ComObject.h"

#include <mapidefs.h>
#include <mapiguid.h>
#include <mapiutil.h>

#include <filesystem>

namespace KvxPst {

class CConfigProps final : public ComObject<CConfigProps, IMAPIProp> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIProp; }

    // The sheet's display table: a page with the file and the name, and the "Compact Now" button.
    static HRESULT DisplayTable(LPALLOCATEBUFFER allocate, LPALLOCATEMORE more, LPFREEBUFFER free, bool unicode,
                                LPMAPITABLE *table);

    // Takes over the reference to values.
    CConfigProps(IPropData *values, std::filesystem::path path) : m_values(values), m_path(std::move(path)) {}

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
    ~CConfigProps() override { m_values->Release(); }

    IPropData *m_values;
    std::filesystem::path m_path;
};

}  // namespace KvxPst
