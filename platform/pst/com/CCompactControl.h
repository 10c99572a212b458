// The "Compact Now" button of the personal-folders service's sheet (an IMAPIControl): enabled while
// the store file exists; Activate compacts the file, keeping every object.
#pragma once

#include "common/ComObject.h"
#include "common/ComPtr.h"

#include <mapidefs.h>
#include <mapiguid.h>

#include <filesystem>

namespace KvxPst {

using KvxPlatform::ComObject;

class CCompactControl final : public ComObject<CCompactControl, IMAPIControl> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIControl; }

    explicit CCompactControl(std::filesystem::path path) : m_path(std::move(path)) {}

    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP Activate(ULONG ulFlags, ULONG ulUIParam) override;
    STDMETHODIMP GetState(ULONG ulFlags, ULONG *lpulState) override;

private:
    std::filesystem::path m_path;
};

}  // namespace KvxPst
