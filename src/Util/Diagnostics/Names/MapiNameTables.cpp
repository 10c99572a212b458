// The smaller name tables: interface identifiers, property types and the bits of MAPI flag words.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPISession
#define USES_IID_IMAPITable
#define USES_IID_IMAPIAdviseSink
#define USES_IID_IMAPIControl
#define USES_IID_IProfAdmin
#define USES_IID_IMsgServiceAdmin
#define USES_IID_IProviderAdmin
#define USES_IID_IMAPIProgress
#define USES_IID_IMAPIProp
#define USES_IID_IProfSect
#define USES_IID_IMAPIStatus
#define USES_IID_IMsgStore
#define USES_IID_IMessage
#define USES_IID_IAttachment
#define USES_IID_IAddrBook
#define USES_IID_IMailUser
#define USES_IID_IMAPIContainer
#define USES_IID_IMAPIFolder
#define USES_IID_IABContainer
#define USES_IID_IDistList
#define USES_IID_IMAPISup
#define USES_IID_IMSProvider
#define USES_IID_IABProvider
#define USES_IID_IXPProvider
#define USES_IID_IMSLogon
#define USES_IID_IABLogon
#define USES_IID_IXPLogon
#define USES_IID_IMAPITableData
#define USES_IID_IMAPISpoolerInit
#define USES_IID_IMAPISpoolerSession
#define USES_IID_ITNEF
#define USES_IID_IMAPIPropData
#define USES_IID_ISpoolerHook
#define USES_IID_IMAPISpoolerService
#define USES_IID_IMAPIViewContext
#define USES_IID_IMAPIFormMgr
#define USES_IID_IEnumMAPIFormProp
#define USES_IID_IMAPIFormInfo
#define USES_IID_IMAPIForm
#define USES_IID_IPersistMessage
#define USES_IID_IMAPIViewAdviseSink
#define USES_IID_IStreamDocfile
#define USES_IID_IMAPIFormProp
#define USES_IID_IMAPIFormContainer
#define USES_IID_IMAPIFormAdviseSink
#define USES_IID_IStreamTnef
#define USES_IID_IMAPIFormFactory
#include <mapiguid.h>

#include "Diagnostics/Names/MapiNameTables.h"

namespace Korvex::Util::NameTables {

const GuidName kInterfaceNames[] = {
    KVX_GUID_ROW(IID_IMAPISession),
    KVX_GUID_ROW(IID_IMAPITable),
    KVX_GUID_ROW(IID_IMAPIAdviseSink),
    KVX_GUID_ROW(IID_IMAPIControl),
    KVX_GUID_ROW(IID_IProfAdmin),
    KVX_GUID_ROW(IID_IMsgServiceAdmin),
    KVX_GUID_ROW(IID_IProviderAdmin),
    KVX_GUID_ROW(IID_IMAPIProgress),
    KVX_GUID_ROW(IID_IMAPIProp),
    KVX_GUID_ROW(IID_IProfSect),
    KVX_GUID_ROW(IID_IMAPIStatus),
    KVX_GUID_ROW(IID_IMsgStore),
    KVX_GUID_ROW(IID_IMessage),
    KVX_GUID_ROW(IID_IAttachment),
    KVX_GUID_ROW(IID_IAddrBook),
    KVX_GUID_ROW(IID_IMailUser),
    KVX_GUID_ROW(IID_IMAPIContainer),
    KVX_GUID_ROW(IID_IMAPIFolder),
    KVX_GUID_ROW(IID_IABContainer),
    KVX_GUID_ROW(IID_IDistList),
    KVX_GUID_ROW(IID_IMAPISup),
    KVX_GUID_ROW(IID_IMSProvider),
    KVX_GUID_ROW(IID_IABProvider),
    KVX_GUID_ROW(IID_IXPProvider),
    KVX_GUID_ROW(IID_IMSLogon),
    KVX_GUID_ROW(IID_IABLogon),
    KVX_GUID_ROW(IID_IXPLogon),
    KVX_GUID_ROW(IID_IMAPITableData),
    KVX_GUID_ROW(IID_IMAPISpoolerInit),
    KVX_GUID_ROW(IID_IMAPISpoolerSession),
    KVX_GUID_ROW(IID_ITNEF),
    KVX_GUID_ROW(IID_IMAPIPropData),
    KVX_GUID_ROW(IID_ISpoolerHook),
    KVX_GUID_ROW(IID_IMAPISpoolerService),
    KVX_GUID_ROW(IID_IMAPIViewContext),
    KVX_GUID_ROW(IID_IMAPIFormMgr),
    KVX_GUID_ROW(IID_IEnumMAPIFormProp),
    KVX_GUID_ROW(IID_IMAPIFormInfo),
    KVX_GUID_ROW(IID_IMAPIForm),
    KVX_GUID_ROW(IID_IPersistMessage),
    KVX_GUID_ROW(IID_IMAPIViewAdviseSink),
    KVX_GUID_ROW(IID_IStreamDocfile),
    KVX_GUID_ROW(IID_IMAPIFormProp),
    KVX_GUID_ROW(IID_IMAPIFormContainer),
    KVX_GUID_ROW(IID_IMAPIFormAdviseSink),
    KVX_GUID_ROW(IID_IStreamTnef),
    KVX_GUID_ROW(IID_IMAPIFormFactory),
    // Not in the headers: the personal-folders provider of the mail client, the provider shutdown.
    {{0xD9F7AEF8, 0x60B0, 0x11D3, {0x9A, 0x52, 0x00, 0x50, 0x04, 0x76, 0xD2, 0x3B}}, L"IID_IMagicPst1"},
    {{0x00020398, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}, L"IID_IMAPIProviderShutdown"},
};
const size_t kInterfaceNameCount = sizeof(kInterfaceNames) / sizeof(kInterfaceNames[0]);

const CodeName kPropTypeNames[] = {
    KVX_CODE_ROW(PT_UNSPECIFIED),
    KVX_CODE_ROW(PT_NULL),
    KVX_CODE_ROW(PT_SHORT),
    KVX_CODE_ROW(PT_LONG),
    KVX_CODE_ROW(PT_FLOAT),
    KVX_CODE_ROW(PT_DOUBLE),
    KVX_CODE_ROW(PT_CURRENCY),
    KVX_CODE_ROW(PT_APPTIME),
    KVX_CODE_ROW(PT_ERROR),
    KVX_CODE_ROW(PT_BOOLEAN),
    KVX_CODE_ROW(PT_OBJECT),
    KVX_CODE_ROW(PT_I8),
    KVX_CODE_ROW(PT_STRING8),
    KVX_CODE_ROW(PT_UNICODE),
    KVX_CODE_ROW(PT_SYSTIME),
    KVX_CODE_ROW(PT_CLSID),
    KVX_CODE_ROW(PT_BINARY),
    {0, nullptr},
};

// PR_STORE_SUPPORT_MASK, in bit order.
const FlagName kStoreSupportMaskNames[] = {
    KVX_FLAG_ROW(STORE_ENTRYID_UNIQUE),
    KVX_FLAG_ROW(STORE_READONLY),
    KVX_FLAG_ROW(STORE_SEARCH_OK),
    KVX_FLAG_ROW(STORE_MODIFY_OK),
    KVX_FLAG_ROW(STORE_CREATE_OK),
    KVX_FLAG_ROW(STORE_ATTACH_OK),
    KVX_FLAG_ROW(STORE_OLE_OK),
    KVX_FLAG_ROW(STORE_SUBMIT_OK),
    KVX_FLAG_ROW(STORE_NOTIFY_OK),
    KVX_FLAG_ROW(STORE_MV_PROPS_OK),
    KVX_FLAG_ROW(STORE_CATEGORIZE_OK),
    KVX_FLAG_ROW(STORE_RTF_OK),
    KVX_FLAG_ROW(STORE_RESTRICTION_OK),
    KVX_FLAG_ROW(STORE_SORT_OK),
    KVX_FLAG_ROW(STORE_PUBLIC_FOLDERS),
    KVX_FLAG_ROW(STORE_UNCOMPRESSED_RTF),
    {0x200000, L"STORE_ITEMPROC"},  // not in the headers
    {0, nullptr},
};

const FlagName kTransportLogonFlagNames[] = {
    KVX_FLAG_ROW(LOGON_NO_CONNECT),
    KVX_FLAG_ROW(LOGON_NO_DIALOG),
    KVX_FLAG_ROW(LOGON_NO_INBOUND),
    KVX_FLAG_ROW(LOGON_NO_OUTBOUND),
    KVX_FLAG_ROW(MAPI_UNICODE),
    {0, nullptr},
};

const FlagName kServiceEntryFlagNames[] = {
    KVX_FLAG_ROW(MAPI_UNICODE),
    KVX_FLAG_ROW(MSG_SERVICE_UI_READ_ONLY),
    KVX_FLAG_ROW(SERVICE_UI_ALLOWED),
    KVX_FLAG_ROW(UI_CURRENT_PROVIDER_FIRST),
    KVX_FLAG_ROW(SERVICE_UI_ALWAYS),
    {0, nullptr},
};

const FlagName kTransportNotifyFlagNames[] = {
    KVX_FLAG_ROW(NOTIFY_ABORT_DEFERRED),
    KVX_FLAG_ROW(NOTIFY_BEGIN_INBOUND),
    KVX_FLAG_ROW(NOTIFY_BEGIN_INBOUND_FLUSH),
    KVX_FLAG_ROW(NOTIFY_BEGIN_OUTBOUND),
    KVX_FLAG_ROW(NOTIFY_BEGIN_OUTBOUND_FLUSH),
    KVX_FLAG_ROW(NOTIFY_CANCEL_MESSAGE),
    KVX_FLAG_ROW(NOTIFY_END_INBOUND),
    KVX_FLAG_ROW(NOTIFY_END_INBOUND_FLUSH),
    KVX_FLAG_ROW(NOTIFY_END_OUTBOUND),
    KVX_FLAG_ROW(NOTIFY_END_OUTBOUND_FLUSH),
    {0, nullptr},
};

// Tentative entries of the id map.
const FlagName kTentFlagNames[] = {
    {0x1, L"ADD"},
    {0x2, L"DEL"},
    {0, nullptr},
};

const FlagName kSaveChangesFlagNames[] = {
    KVX_FLAG_ROW_SPACED(KEEP_OPEN_READONLY),
    KVX_FLAG_ROW_SPACED(KEEP_OPEN_READWRITE),
    KVX_FLAG_ROW_SPACED(FORCE_SAVE),
    KVX_FLAG_ROW_SPACED(MAPI_DEFERRED_ERRORS),
    {0x800, L"ITEMPROC_FORCE "},  // not in the headers
    {0x1000, L"NON_EMS_XP_SAVE "},  // not in the headers
    {0, nullptr},
};

const FlagName kFlushQueuesFlagNames[] = {
    KVX_FLAG_ROW_SPACED(FLUSH_UPLOAD),
    KVX_FLAG_ROW_SPACED(FLUSH_DOWNLOAD),
    KVX_FLAG_ROW_SPACED(FLUSH_FORCE),
    KVX_FLAG_ROW_SPACED(FLUSH_NO_UI),
    KVX_FLAG_ROW_SPACED(FLUSH_ASYNC_OK),
    {0, nullptr},
};

// PR_STATUS_CODE.
const FlagName kStatusCodeNames[] = {
    KVX_FLAG_ROW(STATUS_AVAILABLE),
    KVX_FLAG_ROW(STATUS_FAILURE),
    KVX_FLAG_ROW(STATUS_OFFLINE),
    KVX_FLAG_ROW(STATUS_INBOUND_ACTIVE),
    KVX_FLAG_ROW(STATUS_INBOUND_ENABLED),
    KVX_FLAG_ROW(STATUS_INBOUND_FLUSH),
    KVX_FLAG_ROW(STATUS_OUTBOUND_ACTIVE),
    KVX_FLAG_ROW(STATUS_OUTBOUND_ENABLED),
    KVX_FLAG_ROW(STATUS_OUTBOUND_FLUSH),
    KVX_FLAG_ROW(STATUS_REMOTE_ACCESS),
    {0, nullptr},
};

const FlagName kCreateFolderFlagNames[] = {
    KVX_FLAG_ROW(MAPI_DEFERRED_ERRORS),
    KVX_FLAG_ROW(MAPI_UNICODE),
    KVX_FLAG_ROW(OPEN_IF_EXISTS),
    {0, nullptr},
};

const CodeName kFuzzyOptionNames[] = {
    KVX_CODE_ROW(FL_IGNORECASE),
    KVX_CODE_ROW(FL_IGNORENONSPACE),
    KVX_CODE_ROW(FL_LOOSE),
    {0, nullptr},
};

const CodeName kFuzzyMatchNames[] = {
    KVX_CODE_ROW(FL_FULLSTRING),
    KVX_CODE_ROW(FL_SUBSTRING),
    KVX_CODE_ROW(FL_PREFIX),
    {0, nullptr},
};

const CodeName kRelopNames[] = {
    {0, L"<"}, {1, L"<="}, {2, L">"}, {3, L">="}, {4, L"=="}, {5, L"!="}, {6, L"LIKE"}, {0, nullptr},
};

const CodeName kBitmaskRelopNames[] = {
    {0, L"==0"},
    {1, L"!=0"},
    {0, nullptr},
};

// Node types of the id map.
const CodeName kNidTypeNames[] = {
    {0x02, L"NID_TYPE_NORMAL_FOLDER "},
    {0x04, L"NID_TYPE_NORMAL_MESSAGE"},
    {0x08, L"NID_TYPE_ASSOC_MESSAGE "},
    {0, nullptr},
};

const CodeName kObjectTypeNames[] = {
    KVX_CODE_ROW(MAPI_STORE),    KVX_CODE_ROW(MAPI_ADDRBOOK), KVX_CODE_ROW(MAPI_FOLDER),    KVX_CODE_ROW(MAPI_ABCONT),
    KVX_CODE_ROW(MAPI_MESSAGE),  KVX_CODE_ROW(MAPI_MAILUSER), KVX_CODE_ROW(MAPI_ATTACH),    KVX_CODE_ROW(MAPI_DISTLIST),
    KVX_CODE_ROW(MAPI_PROFSECT), KVX_CODE_ROW(MAPI_STATUS),  KVX_CODE_ROW(MAPI_SESSION),  KVX_CODE_ROW(MAPI_FORMINFO),
    {0, nullptr},
};

const CodeName kFolderTypeNames[] = {
    KVX_CODE_ROW(FOLDER_ROOT),
    KVX_CODE_ROW(FOLDER_GENERIC),
    KVX_CODE_ROW(FOLDER_SEARCH),
    {0, nullptr},
};

const CodeName kRestrictionTypeNames[] = {
    KVX_CODE_ROW(RES_AND),      KVX_CODE_ROW(RES_OR),     KVX_CODE_ROW(RES_NOT),   KVX_CODE_ROW(RES_CONTENT),
    KVX_CODE_ROW(RES_PROPERTY), KVX_CODE_ROW(RES_COMPAREPROPS),              KVX_CODE_ROW(RES_BITMASK),
    KVX_CODE_ROW(RES_SIZE),     KVX_CODE_ROW(RES_EXIST),  KVX_CODE_ROW(RES_SUBRESTRICTION),
    KVX_CODE_ROW(RES_COMMENT), {0, nullptr},
};

const CodeName kCertificateTagNames[] = {
    {0x0001, L"TAG 0x0001: Property Version"},
    {0x0002, L"TAG 0x0002: AsymetricCapabilities"},
    {0x0003, L"TAG 0x0003: KeyExchangeCertificate"},
    {0x0004, L"TAG 0x0004: ChainCertificate"},
    {0x0006, L"TAG 0x0006: Encryption Type"},
    {0x0008, L"TAG 0x0008: SignCertificate"},
    {0x0009, L"TAG 0x0009: SignSHA1Hash"},
    {0x000B, L"TAG 0x000b: ASCII Display Name"},
    {0x000D, L"TAG 0x000d: SavedTime"},
    {0x0020, L"TAG 0x0020: Defaults"},
    {0x0022, L"TAG 0x0022: KeyExSHA1Hash"},
    {0x0051, L"TAG 0x0051: Unicode Display Name"},
    {0, nullptr},
};

const CodeNameLookup &PropTypeNames()
{
    static const CodeNameLookup lookup(kPropTypeNames);
    return lookup;
}

}  // namespace Korvex::Util::NameTables
