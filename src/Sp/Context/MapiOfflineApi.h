// Outlook's offline state object as its public documentation describes it: HrOpenOfflineObj of
// Outlook's MAPI library opens a profile's global state, answering IMAPIOfflineMgr. The SDK
// headers do not declare it.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace Korvex::Store {

// {FBEFFD93-B11F-4094-842B-96DCD31E63D1}
inline constexpr GUID kGuidGlobalState = {0xfbeffd93, 0xb11f, 0x4094, {0x84, 0x2b, 0x96, 0xdc, 0xd3, 0x1e, 0x63, 0xd1}};
// {42175607-FF3E-4790-BC18-66C8643E6424}
inline constexpr IID kIidMAPIOfflineMgr = {0x42175607, 0xff3e, 0x4790, {0xbc, 0x18, 0x66, 0xc8, 0x64, 0x3e, 0x64, 0x24}};

constexpr ULONG kOfflineStateMask = 0x00000003;
constexpr ULONG kOfflineStateOffline = 0x00000001;
constexpr ULONG kOfflineStateOnline = 0x00000002;

struct IMAPIOffline : public IUnknown {
    STDMETHOD(SetCurrentState)(ULONG ulFlags, ULONG ulMask, ULONG ulState, void *pReserved) PURE;
    STDMETHOD(GetCapabilities)(ULONG *pulCapabilities) PURE;
    STDMETHOD(GetCurrentState)(ULONG *pulState) PURE;
    STDMETHOD(Placeholder)() PURE;
};

struct IMAPIOfflineMgr : public IMAPIOffline {
    STDMETHOD(Advise)(ULONG ulFlags, void *pAdviseInfo, ULONG *pulAdviseToken) PURE;
    STDMETHOD(Unadvise)(ULONG ulFlags, ULONG ulAdviseToken) PURE;
};

using HrOpenOfflineObjFn = HRESULT(STDAPICALLTYPE *)(ULONG ulFlags, LPCWSTR pwszProfileNameIn, const GUID *pGUID,
                                                   const GUID *pInstance, IMAPIOfflineMgr **ppOffline);

}  // namespace Korvex::Store
