// The mail client's offline state API: the per-profile offline object (IMAPIOffline,
// IMAPIOfflineMgr), its advise sink (IMAPIOfflineNotify), their records and constants, and the
// entry point HrOpenOfflineObj of the client's MAPI library. The SDK headers do not carry them.
//
// The GUIDs are declared with DEFINE_GUID: in exactly one source file of a module, include
// <initguid.h> before this header to define them.
#pragma once

#include <windows.h>
#include <unknwn.h>

// The global offline state of a profile, the only offline object HrOpenOfflineObj opens.
// {FBEFFD93-B11F-4094-842B-96DCD31E63D1}
DEFINE_GUID(GUID_GlobalState, 0xfbeffd93, 0xb11f, 0x4094, 0x84, 0x2b, 0x96, 0xdc, 0xd3, 0x1e, 0x63, 0xd1);
// {42175607-FF3E-4790-BC18-66C8643E6424}
DEFINE_GUID(IID_IMAPIOfflineMgr, 0x42175607, 0xff3e, 0x4790, 0xbc, 0x18, 0x66, 0xc8, 0x64, 0x3e, 0x64, 0x24);
// {0317BDE5-FC29-44CD-8DCD-36125A3BE9EC}
DEFINE_GUID(IID_IMAPIOfflineNotify, 0x0317bde5, 0xfc29, 0x44cd, 0x8d, 0xcd, 0x36, 0x12, 0x5a, 0x3b, 0xe9, 0xec);

// States and the mask of the part of the state they belong to.
#define MAPIOFFLINE_STATE_OFFLINE_MASK 0x00000003
#define MAPIOFFLINE_STATE_OFFLINE 0x00000001
#define MAPIOFFLINE_STATE_ONLINE 0x00000002
// Every state change a sink can ask for.
#define MAPIOFFLINE_STATE_ALL 0x003f037f

// IMAPIOffline::GetCapabilities.
#define MAPIOFFLINE_CAPABILITY_OFFLINE 0x00000001
#define MAPIOFFLINE_CAPABILITY_ONLINE 0x00000002

// IMAPIOffline::SetCurrentState: return at once, or only once the change has been announced.
#define MAPIOFFLINE_FLAG_DEFAULT 0x00000000
#define MAPIOFFLINE_FLAG_BLOCK 0x00002000

// IMAPIOfflineMgr::Advise and Unadvise.
#define MAPIOFFLINE_ADVISE_DEFAULT 0x00000000
#define MAPIOFFLINE_UNADVISE_DEFAULT 0x00000000
#define MAPIOFFLINE_ADVISE_TYPE_STATECHANGE 0x00000001

typedef enum {
    MAPIOFFLINE_CALLBACK_TYPE_NOTIFY = 0
} MAPIOFFLINE_CALLBACK_TYPE;

typedef enum {
    MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE_START = 1,
    MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE = 2,
    MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE_DONE = 3
} MAPIOFFLINE_NOTIFY_TYPE;

typedef struct {
    ULONG ulSize;         // sizeof(MAPIOFFLINE_ADVISEINFO)
    ULONG ulClientToken;  // handed back in every notification
    MAPIOFFLINE_CALLBACK_TYPE CallbackType;
    IUnknown *pCallback;  // answers IMAPIOfflineNotify
    ULONG ulAdviseType;   // MAPIOFFLINE_ADVISE_TYPE_STATECHANGE
    ULONG ulStateMask;    // the state changes the sink wants to hear of
} MAPIOFFLINE_ADVISEINFO;

typedef struct {
    ULONG ulSize;  // sizeof(MAPIOFFLINE_NOTIFY)
    MAPIOFFLINE_NOTIFY_TYPE NotifyType;
    ULONG ulClientToken;
    union {
        struct {
            ULONG ulMask;
            ULONG ulStateOld;
            ULONG ulStateNew;
        } StateChange;
    } Info;
} MAPIOFFLINE_NOTIFY;

struct IMAPIOffline : public IUnknown {
    STDMETHOD(SetCurrentState)(ULONG ulFlags, ULONG ulMask, ULONG ulState, void *pReserved) PURE;
    STDMETHOD(GetCapabilities)(ULONG *pulCapabilities) PURE;
    STDMETHOD(GetCurrentState)(ULONG *pulState) PURE;
    // Reserved slot of the interface; not supported.
    STDMETHOD(Placeholder)() PURE;
};

struct IMAPIOfflineMgr : public IMAPIOffline {
    STDMETHOD(Advise)(ULONG ulFlags, MAPIOFFLINE_ADVISEINFO *pAdviseInfo, ULONG *pulAdviseToken) PURE;
    STDMETHOD(Unadvise)(ULONG ulFlags, ULONG ulAdviseToken) PURE;
};

struct IMAPIOfflineNotify : public IUnknown {
    STDMETHOD_(void, Notify)(const MAPIOFFLINE_NOTIFY *pNotifyInfo) PURE;
};

typedef IMAPIOfflineMgr *LPMAPIOFFLINEMGR;

// ulFlags and pInstance are reserved (0, null); pGUID is &GUID_GlobalState.
typedef HRESULT(STDAPICALLTYPE HROPENOFFLINEOBJ)(ULONG ulFlags, LPCWSTR pwszProfileNameIn,
                                                 const GUID *pGUID, const GUID *pInstance,
                                                 IMAPIOfflineMgr **ppOffline);
STDAPI HrOpenOfflineObj(ULONG ulFlags, LPCWSTR pwszProfileNameIn, const GUID *pGUID,
                        const GUID *pInstance, IMAPIOfflineMgr **ppOffline);
