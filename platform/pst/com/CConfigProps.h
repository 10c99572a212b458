// The property object behind the personal-folders service's sheet: the file's path and the store's
// name, read only, and the controls of the sheet's buttons (OpenProperty as IMAPIControl).
#pragma once

#include "common/PropForwarder.h"

#include <mapidefs.h>
#include <mapiguid.h>
#include <mapiutil.h>

#include <filesystem>

namespace KvxPst {

class CConfigProps final : public KvxPlatform::PropForwarder<CConfigProps, IMAPIProp> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIProp; }

    // The sheet's display table (BuildDisplayTable over PstSheet.rc): a page with the file and the
    // name, read only, and the "Compact Now" button.
    static HRESULT DisplayTable(LPALLOCATEBUFFER allocate, LPALLOCATEMORE more, LPFREEBUFFER free, bool unicode,
                                LPMAPITABLE *table);

    // Takes over the reference to values.
    CConfigProps(IPropData *values, std::filesystem::path path) : PropForwarder(values), m_path(std::move(path)) {}

    STDMETHODIMP SaveChanges(ULONG ulFlags) override;
    STDMETHODIMP OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                              LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems) override;

private:
    std::filesystem::path m_path;
};

}  // namespace KvxPst
