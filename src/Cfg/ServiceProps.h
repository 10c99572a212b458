// The profile properties of the system's message services that only the configuration library
// writes (the ones every deliverable reads are in Mapi/ProfileParams.h), the store kinds written
// as PR_MDB_PROVIDER, and the PST provider's published properties.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapitags.h>

#include "Mapi/ProfileParams.h"

// The password in the clear: only in the configuration object and what the readers return.
#define PR_KORVEX_ENCRYPTED_PWD_W PROP_TAG(PT_UNICODE, 0x6642)
#define PR_KORVEX_DELEGATE_USER_ENTRY_ID PROP_TAG(PT_BINARY, 0x6653)
#define PR_KORVEX_SERVICE_COUNT PROP_TAG(PT_LONG, 0x6654)
#define PR_KORVEX_KDB_STORE_PLACE PROP_TAG(PT_LONG, 0x6659)
#define PR_KORVEX_KDB_SHARE_PATH PROP_TAG(PT_UNICODE, 0x6660)
#define PR_KORVEX_KDB_BROWSE PROP_TAG(PT_OBJECT, 0x6661)
#define PR_KORVEX_KDB_MOVE PROP_TAG(PT_OBJECT, 0x6662)
#define PR_KORVEX_KDB_MOVE_TO_PATH PROP_TAG(PT_UNICODE, 0x6663)
#define PR_KORVEX_KDB_COMPACT PROP_TAG(PT_OBJECT, 0x6666)
#define PR_KORVEX_UPDATE_DELEGATE_STORES PROP_TAG(PT_LONG, 0x6676)
#define PR_KORVEX_DELEGATE_STORE_NAME_NEEDS_FIXING PROP_TAG(PT_BOOLEAN, 0x6683)
#define PR_KORVEX_TRUST_CERT_UNTIL_CLEAR PROP_TAG(PT_OBJECT, 0x6685)
#define PR_KORVEX_EMBEDDED_STORE_COUNT PROP_TAG(PT_LONG, 0x6686)
#define PR_KORVEX_TRUST_CERT_UNTIL_LOCAL PROP_TAG(PT_UNICODE, 0x668A)
#define PR_KORVEX_TRUST_CERT_VIEWCERT PROP_TAG(PT_OBJECT, 0x668B)

// The persona values of a persona service's transport provider, under the names the service
// configuration gives them (Mapi/ProfileParams.h names two pairs apart: _FROM_ADDRESS, _REPLY_TO_*).
#define PR_KORVEX_PERSONA_FROM PROP_TAG(PT_UNICODE, 0x6670)
#define PR_KORVEX_PERSONA_REPLYTO PROP_TAG(PT_UNICODE, 0x6672)
#define PR_KORVEX_PERSONA_REPLYTO_NAME PROP_TAG(PT_UNICODE, 0x6673)

// The global section's values that the BES edition writes.
#define PR_PROFILE_USER_A PROP_TAG(PT_STRING8, 0x6603)
#define PR_PROFILE_HOME_SERVER_DN_A PROP_TAG(PT_STRING8, 0x6612)
#define PR_PROFILE_CONNECT_FLAGS_L PROP_TAG(PT_LONG, 0x6604)
#define PR_PROFILE_6606_L PROP_TAG(PT_LONG, 0x6606)
#define PR_PROFILE_6619_L PROP_TAG(PT_LONG, 0x6619)

// The PST provider's properties (its published names).
#define PR_PST_PATH_A PROP_TAG(PT_STRING8, 0x6700)
#define PR_PST_PATH_W PROP_TAG(PT_UNICODE, 0x6700)
#define PR_PST_REMEMBER_PW_B PROP_TAG(PT_BOOLEAN, 0x6701)
#define PR_PST_ENCRYPTION_L PROP_TAG(PT_LONG, 0x6702)
#define PR_PST_PW_SZ_OLD_A PROP_TAG(PT_STRING8, 0x6703)
#define PR_PST_PW_SZ_NEW_A PROP_TAG(PT_STRING8, 0x6704)

#ifndef MAPI_FORCE_ACCESS
#define MAPI_FORCE_ACCESS ((ULONG)0x00080000)
#endif
// The profile's global section {C8B0DB13-05AA-1A10-9BB0-00AA002FC45A}.
#ifndef pbGlobalProfileSectionGuid
#define pbGlobalProfileSectionGuid "\x13\xDB\xB0\xC8\xAA\x05\x10\x1A\x9B\xB0\x00\xAA\x00\x2F\xC4\x5A"
#endif

namespace Korvex::Cfg {

// Kinds of service (SetServiceProfileInfo).
enum ServiceKind : ULONG { kKindPrimary = 0, kKindDelegate = 1, kKindEmbedded = 2 };

// PR_MDB_PROVIDER of the store provider's section.
inline constexpr BYTE kAccountStoreUid[16] = {0x68, 0xDE, 0x0F, 0xD0, 0x80, 0x3E, 0x8C, 0x4F,
                                              0x89, 0x9D, 0xD9, 0xDD, 0x16, 0xBA, 0x7D, 0x1D};
inline constexpr BYTE kDelegateStoreUid[16] = {0xA0, 0x28, 0x96, 0xFA, 0x23, 0xF2, 0x5D, 0x4D,
                                               0xB3, 0x14, 0xE0, 0x1B, 0xC8, 0x10, 0x05, 0x72};
inline constexpr BYTE kEmbeddedStoreUid[16] = {0xBE, 0x4A, 0x31, 0x10, 0x2A, 0x0B, 0xDC, 0x46,
                                               0xB4, 0xB2, 0x49, 0x2A, 0xEB, 0xB3, 0x84, 0xCB};
inline constexpr BYTE kPstProviderUid[16] = {0x4E, 0x49, 0x54, 0x41, 0xF9, 0xBF, 0xB8, 0x01,
                                             0x00, 0xAA, 0x00, 0x37, 0xD9, 0x6E, 0x00, 0x00};

}  // namespace Korvex::Cfg
