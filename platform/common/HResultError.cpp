#include "common/HResultError.h"

namespace KvxPlatform {

const char *HResultError::what() const noexcept { return "call failed"; }

HRESULT HResultError::Check(HRESULT hr)
{
    if (FAILED(hr)) {
        throw HResultError(hr);
    }
    return hr;
}

void HResultError::CheckWin32(LONG error)
{
    if (error != ERROR_SUCCESS) {
        throw HResultError(HRESULT_FROM_WIN32(static_cast<DWORD>(error)));
    }
}

}  // namespace KvxPlatform
