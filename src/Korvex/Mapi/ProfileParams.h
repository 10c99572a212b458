// A profile's account and connection settings, read from the service's profile section, and the
// single properties of the current session's service section.
//   ProfileParams params;
//   HRESULT hr = GetProfileParams(support, &params);   // the calling provider's service
// The record's layout is shared by the deliverables, which build and destroy it themselves: add
// nothing, reorder nothing. Its password is wiped when it is destroyed or reassigned.
#pragma once

#include <windows.h>
#include <mapispi.h>

#include <string>

#include "KvxExports.h"
#include "Mapi/KvmsServiceType.h"
#include "Mapi/Memory.h"

// The system's properties of a service's profile section.
#define PR_KORVEX_SERVER_NAME PROP_TAG(PT_UNICODE, 0x6640)
#define PR_KORVEX_EMAIL_ADDRESS PROP_TAG(PT_UNICODE, 0x6641)
#define PR_KORVEX_ENCRYPTED_PWD PROP_TAG(PT_BINARY, 0x6642)
#define PR_KORVEX_SERVER_PORT PROP_TAG(PT_LONG, 0x6643)
#define PR_KORVEX_USE_SECURE_CONXN PROP_TAG(PT_BOOLEAN, 0x6644)
#define PR_KORVEX_DISPLAY_NAME PROP_TAG(PT_UNICODE, 0x6645)
#define PR_KORVEX_FULL_EMAIL_ADDRESS PROP_TAG(PT_UNICODE, 0x6646)
#define PR_KORVEX_USER_ID PROP_TAG(PT_BINARY, 0x6647)
#define PR_KORVEX_PRIMARY_STORE PROP_TAG(PT_BOOLEAN, 0x6648)
#define PR_KORVEX_DELEGATE_USER_DISPLAY_NAME PROP_TAG(PT_UNICODE, 0x6649)
#define PR_KORVEX_DELEGATE_USER_FULL_EMAIL_ADDRESS PROP_TAG(PT_UNICODE, 0x6650)
#define PR_KORVEX_DELEGATE_USER_ID PROP_TAG(PT_BINARY, 0x6651)
#define PR_KORVEX_DELEGATE_USER_ADDRESS_TYPE PROP_TAG(PT_UNICODE, 0x6652)
#define PR_KORVEX_PROXY_OPTION_SELECTION PROP_TAG(PT_LONG, 0x6655)
#define PR_KORVEX_PROXY_SERVER_NAME PROP_TAG(PT_UNICODE, 0x6656)
#define PR_KORVEX_PROXY_SERVER_PORT PROP_TAG(PT_UNICODE, 0x6657)
#define PR_KORVEX_SERVER_ADMIN_PORT PROP_TAG(PT_LONG, 0x6658)
#define PR_KORVEX_CALHELPER_STORE_OWNER_EMAIL_ADDRESS PROP_TAG(PT_UNICODE, 0x6664)
#define PR_KORVEX_CALHELPER_STORE_OWNER_FULL_EMAIL_ADDRESS PROP_TAG(PT_UNICODE, 0x6665)
#define PR_KORVEX_DOWNLOAD_HEADERS_FIRST PROP_TAG(PT_BOOLEAN, 0x6667)
#define PR_KORVEX_PRESERVE_HEADERS PROP_TAG(PT_BOOLEAN, 0x6668)
#define PR_KORVEX_PERSONA_INSTANCE PROP_TAG(PT_BOOLEAN, 0x6669)
#define PR_KORVEX_PERSONA_FROM_ADDRESS PROP_TAG(PT_UNICODE, 0x6670)
#define PR_KORVEX_PERSONA_FROM_NAME PROP_TAG(PT_UNICODE, 0x6671)
#define PR_KORVEX_PERSONA_REPLY_TO_ADDRESS PROP_TAG(PT_UNICODE, 0x6672)
#define PR_KORVEX_PERSONA_REPLY_TO_NAME PROP_TAG(PT_UNICODE, 0x6673)
#define PR_KORVEX_PERSONA_NAME PROP_TAG(PT_UNICODE, 0x6674)
#define PR_KORVEX_PERSONA_ID PROP_TAG(PT_UNICODE, 0x6675)
#define PR_KORVEX_EMBEDDED_STORE PROP_TAG(PT_BOOLEAN, 0x6682)
#define PR_KORVEX_TRUST_CERT_UNTIL PROP_TAG(PT_UNICODE, 0x6684)
#define PR_KORVEX_PROXY_CURL PROP_TAG(PT_UNICODE, 0x6687)
#define PR_KORVEX_SET_SYNC_MSG_TYPES PROP_TAG(PT_LONG, 0x6688)
#define PR_KORVEX_LAST_KDB_ERROR PROP_TAG(PT_LONG, 0x6689)
#define PR_KORVEX_2FA_TRUSTED_TOKEN PROP_TAG(PT_UNICODE, 0x668C)

namespace Korvex::Mapi {

struct KVXRPC_API ProfileParams {
    ProfileParams();
    ProfileParams(const ProfileParams &other) = default;
    ProfileParams &operator=(const ProfileParams &other);
    ~ProfileParams();

    // Primary unless it is an embedded store or not the account's primary store.
    KVMS_SERVICE_TYPE ServiceType() const;

    MapiWString wsEmailAddress;
    MapiWString wsPassword;
    MapiWString wsServerName;
    ULONG nServerPort;
    BOOL bUseSecureConnection;
    MapiWString wsDisplayName;
    MapiWString wsFullEmailAddress;
    GUID guidUserId;
    BOOL bPrimaryStore;
    BOOL bEmbeddedStore;
    ULONG nSyncMsgTypes;
    HRESULT hrLastKDBError;
    MapiWString wsDelegateDisplayName;
    MapiWString wsDelegateFullEmailAddress;
    GUID guidDelegateUserId;
    MapiWString wsDelegateAddressType;
    ULONG nProxySelection;
    MapiWString wsProxyServer;
    MapiWString wsProxyPort;
    MAPIUID uidService;
    MapiWString wsProfileName;
    ULONG nAdminPort;
    MapiWString wsCalHelperOwnerEmailAddress;
    MapiWString wsCalHelperOwnerFullEmailAddress;
    BOOL bDownloadHeadersFirst;
    BOOL bPreserveHeaders;
    BOOL bPersonaInstance;
    MapiWString wsPersonaFromAddress;
    MapiWString wsPersonaFromName;
    MapiWString wsPersonaReplyToAddress;
    MapiWString wsPersonaReplyToName;
    MapiWString wsPersonaName;
    MapiWString wsPersonaId;

private:
    void WipePassword();
};

// Positions in the array of GetProfileParamProps; callers read it by index.
enum ProfileParamIndex : ULONG {
    PPI_SERVER_NAME = 0,
    PPI_SERVER_PORT,
    PPI_EMAIL_ADDRESS,
    PPI_ENCRYPTED_PWD,
    PPI_USE_SECURE_CONXN,
    PPI_PROXY_OPTION_SELECTION,
    PPI_PROXY_SERVER_NAME,
    PPI_PROXY_SERVER_PORT,
    PPI_DISPLAY_NAME,
    PPI_FULL_EMAIL_ADDRESS,
    PPI_USER_ID,
    PPI_PRIMARY_STORE,
    PPI_EMBEDDED_STORE,
    PPI_SET_SYNC_MSG_TYPES,
    PPI_LAST_KDB_ERROR,
    PPI_DELEGATE_USER_DISPLAY_NAME,
    PPI_DELEGATE_USER_FULL_EMAIL_ADDRESS,
    PPI_DELEGATE_USER_ADDRESS_TYPE,
    PPI_DELEGATE_USER_ID,
    PPI_SERVICE_UID,
    PPI_PROFILE_NAME,
    PPI_SERVER_ADMIN_PORT,
    PPI_DOWNLOAD_HEADERS_FIRST,
    PPI_PRESERVE_HEADERS,
    PPI_PERSONA_INSTANCE,
    PPI_PERSONA_FROM_ADDRESS,
    PPI_PERSONA_FROM_NAME,
    PPI_PERSONA_REPLY_TO_ADDRESS,
    PPI_PERSONA_REPLY_TO_NAME,
    PPI_PERSONA_NAME,
    PPI_PERSONA_ID,
    PPI_COUNT
};

// The 31 tags of GetProfileParamProps, in the order of ProfileParamIndex.
const SPropTagArray &ProfileParamTags();

// The 31 values of the calling provider's service section (a persona service reads the primary
// service's section and its own persona strings) in one MAPI buffer, missing ones as PT_ERROR.
// Both outputs are reset first.
KVXRPC_API HRESULT GetProfileParamProps(IMAPISupport *support, ULONG *count, SPropValue **props);
// The record of the calling provider's service; a missing required property fails with its code.
KVXRPC_API HRESULT GetProfileParams(IMAPISupport *support, ProfileParams *params);

// The UID of the profile's primary service, found through the section's profile name.
HRESULT GetKorvexPrimaryServiceUID(IProfSect *ownSection, MAPIUID *uid);

// The service section of the current user session's provider; the caller releases it.
KVXRPC_API HRESULT OpenPrimaryServiceProfileSection(ULONG flags, IProfSect **section);

KVXRPC_API HRESULT ReadPR_KORVEX_TRUST_CERT_UNTILFromProfile(std::wstring &value);
KVXRPC_API HRESULT WritePR_KORVEX_TRUST_CERT_UNTILToProfile(const std::wstring &value);
KVXRPC_API HRESULT GetCURLFromProfile(std::wstring &url);
KVXRPC_API HRESULT SetCURLInProfile(const std::wstring &url);
// The token is kept protected for the current user; one that does not unprotect reads as empty.
KVXRPC_API HRESULT GetTrustedTokenFromProfile(MapiWString &token);
KVXRPC_API HRESULT SetTrustedTokenInProfile(const MapiWString &token);
// In the calling provider's own section.
KVXRPC_API HRESULT SetLastKDBErrorInProfile(IMAPISupport *support, HRESULT error);

}  // namespace Korvex::Mapi
