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

// {0317BDE5-FC29-44CD-8DCD-36125A3BE9EC}
inline constexpr IID kIidMAPIOfflineNotify = {0x0317bde5, 0xfc29, 0x44cd, {0x8d, 0xcd, 0x36, 0x12, 0x5a, 0x3b, 0xe9, 0xec}};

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

constexpr ULONG kOfflineStateAll = 0x003F037F;
constexpr ULONG kOfflineCapabilityOffline = 0x00000001;
constexpr ULONG kOfflineCapabilityOnline = 0x00000002;
constexpr ULONG kOfflineAdviseTypeStateChange = 0x00000001;

enum OfflineNotifyType : ULONG {
    kNotifyStateChangeStart = 1,
    kNotifyStateChange = 2,
    kNotifyStateChangeDone = 3,
};

struct MapiOfflineAdviseInfo {
    ULONG ulSize;
    ULONG ulClientToken;
    ULONG callbackType;  // 0: notify
    IUnknown *pCallback;
    ULONG ulAdviseType;
    ULONG ulStateMask;
};

struct MapiOfflineNotify {
    ULONG ulSize;
    ULONG notifyType;
    ULONG ulClientToken;
    struct {
        ULONG ulMask;
        ULONG ulStateOld;
        ULONG ulStateNew;
    } stateChange;
};

struct IMAPIOfflineNotify : public IUnknown {
    STDMETHOD_(void, Notify)(const MapiOfflineNotify *pNotifyInfo) PURE;
};

// The entry point's exported name: decorated on i686 only.
#if defined(_WIN64)
inline constexpr const char *kHrOpenOfflineObjName = "HrOpenOfflineObj";
#else
inline constexpr const char *kHrOpenOfflineObjName = "HrOpenOfflineObj@20";
#endif

using HrOpenOfflineObjFn = HRESULT(STDAPICALLTYPE *)(ULONG ulFlags, LPCWSTR pwszProfileNameIn, const GUID *pGUID,
                                                   const GUID *pInstance, IMAPIOfflineMgr **ppOffline);

}  // namespace Korvex::Store
