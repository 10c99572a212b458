// IMsgServiceAdmin2, the service administration that reports the UID of a service it creates.
// The SDK headers do not declare it; MAPI implements it.
//   ScopedInterface<Mapi::IMsgServiceAdmin2> services2;
//   services->QueryInterface(Mapi::kIidMsgServiceAdmin2, reinterpret_cast<void **>(services2.Out()));
#pragma once

#include <windows.h>
#include <mapix.h>

namespace Korvex::Mapi {

// {00020387-0000-0000-C000-000000000046}
inline constexpr IID kIidMsgServiceAdmin2 = {0x00020387, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IMsgServiceAdmin2 : public IMsgServiceAdmin {
    virtual HRESULT STDMETHODCALLTYPE CreateMsgServiceEx(LPTSTR lpszService, LPTSTR lpszDisplayName,
                                                         ULONG_PTR ulUIParam, ULONG ulFlags, LPMAPIUID lpuidService) = 0;
};

}  // namespace Korvex::Mapi
