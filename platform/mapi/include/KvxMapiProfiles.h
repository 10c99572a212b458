// What the MAPI profile and session interfaces need beyond the mingw-w64 MAPI headers: the forced
// section access flag, the global profile section's UID, IMsgServiceAdmin2, the MAPI path lookup,
// and the record this MAPI32.DLL keeps of the forms a session was asked to show (no form viewer
// runs here; tests read what a client asked for).
#pragma once

#include <windows.h>
#include <mapix.h>
#include <mapispi.h>

#ifndef MAPI_FORCE_ACCESS
#define MAPI_FORCE_ACCESS ((ULONG)0x00080000)
#endif

#ifndef NOTIFY_SYNC
#define NOTIFY_SYNC ((ULONG)0x40000000)
#endif

#ifndef pbGlobalProfileSectionGuid
#define pbGlobalProfileSectionGuid "\x13\xDB\xB0\xC8\xAA\x05\x10\x1A\x9B\xB0\x00\xAA\x00\x2F\xC4\x5A"
#endif

#ifndef MAPI_IMSGSERVICEADMIN2_METHODS
// {00020387-0000-0000-C000-000000000046}
DEFINE_OLEGUID(IID_IMsgServiceAdmin2, 0x00020387, 0, 0);

#define MAPI_IMSGSERVICEADMIN2_METHODS(IPURE)                                                              \
    MAPIMETHOD(CreateMsgServiceEx)                                                                         \
    (THIS_ LPTSTR lpszService, LPTSTR lpszDisplayName, ULONG_PTR ulUIParam, ULONG ulFlags,                 \
     LPMAPIUID lpuidService) IPURE;

#undef INTERFACE
#define INTERFACE IMsgServiceAdmin2
DECLARE_MAPI_INTERFACE_(IMsgServiceAdmin2, IMsgServiceAdmin)
{
    BEGIN_INTERFACE
    MAPI_IUNKNOWN_METHODS(PURE)
    MAPI_IMSGSERVICEADMIN_METHODS(PURE)
    MAPI_IMSGSERVICEADMIN2_METHODS(PURE)
};
#undef INTERFACE
typedef IMsgServiceAdmin2 *LPSERVICEADMIN2;
#endif

// One ShowForm call of a session.
typedef struct _KVXSHOWNFORM {
    ULONG ulMessageToken;
    ULONG ulFlags;
    ULONG ulMessageStatus;
    ULONG ulMessageFlags;
    ULONG ulAccess;
    CHAR szMessageClass[256];
} KVXSHOWNFORM;

#ifdef __cplusplus
extern "C" {
#endif

// The folder of the MAPI component (the path of MAPI32.DLL); the component id and qualifier are
// accepted as given.
BOOL STDAPICALLTYPE FGetComponentPath(LPSTR szComponent, LPSTR szQualifier, LPSTR szDllPath, DWORD cchBufferSize,
                                      BOOL fInstall);

// The forms shown in this process so far, oldest first; MAPI_E_NOT_FOUND past the end.
STDAPI_(ULONG) KvxShownFormCount(void);
STDAPI KvxGetShownForm(ULONG iForm, KVXSHOWNFORM *lpForm);

#ifdef __cplusplus
}
#endif
