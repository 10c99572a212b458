// The system's named properties: the fixed list of 231 names (221 by numeric id, 10 by string
// name) that every local store maps to property ids, and, per store, the tags the store gave them.
// The list is the persisted schema of every local store: rows are never changed, removed or
// reordered, and no row is added elsewhere. Rows of one set with one id name one property:
// PR_KORVEX_ALARMS_ONLY_CHANGE / PR_KORVEX_ACL_GRANTEE_NAMES (0x8502) and the two
// PidLidTaskRecurrence rows (0x8116).
//
// Code asks for a tag by index and type:
//   NamedProps *np = NamedPropsManager::GetNamedPropsFromMAPIProp(message);
//   ULONG tag = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, np);
// A name the store could not map, or an instance without tags, gives a tag that no property has,
// so the read finds nothing and the write fails.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

// A string name in the form GetIDsFromNames takes (a MAPINAMEID of kind MNID_STRING).
struct _MAPINAMEIDSTR {
    LPGUID lpguid;
    ULONG ulKind;
    LPWSTR lpwstrName;
};

class KVXRPC_API NamedProps {
public:
    // 0 to 220 address m_namesId, 221 to 230 address m_namesStr in order.
    enum PropIdx {
        PR_KORVEX_LAST_SYNC_STATUS = 0,
        PR_KORVEX_CURR_SYNCTOKEN = 1,
        PR_KORVEX_SYNC_INPROGRESS = 2,
        PR_KORVEX_PROP_8003 = 3,
        PR_KORVEX_PROP_8004 = 4,
        PR_KORVEX_CHANGE_OP = 5,
        PR_KORVEX_CHANGE_TIME = 6,
        PR_KORVEX_PROP_8019 = 7,
        PR_KORVEX_MOVECOPYSRC_ENTRYID = 8,
        PR_KORVEX_EDIT_CONTENT = 9,
        PR_KORVEX_FIX_SERVER_FOLDERS = 10,
        PR_KORVEX_SYNC_CHAT_FOLDER = 11,
        PR_KORVEX_ORIG_PARENT_FOLDER_ID = 12,
        PR_KORVEX_SYNC_CONTACTS_FOLDER = 13,
        PR_KORVEX_LINKS = 14,
        PR_KORVEX_LAST_QUOTA_EXCEEDED_MSG_TIME = 15,
        PR_KORVEX_ID = 16,
        PR_KORVEX_CONV_ID = 17,
        PR_KORVEX_PARENT_FID = 18,
        PR_KORVEX_ID_LOCAL = 19,
        PR_KORVEX_MAPI_ID = 20,
        PR_KORVEX_ITEM_TYPED = 21,
        PR_KORVEX_COPYOP = 22,
        PR_KORVEX_SRC_ENTRYID = 23,
        PR_KORVEX_MODIFIED_TOKEN = 24,
        PR_KORVEX_IS_RESPONSE = 25,
        PR_KORVEX_PREFS_SNAPSHOT = 26,
        PR_KORVEX_PREFS_LAST_SYNC_TIME = 27,
        PR_KORVEX_IS_EXISTING = 28,
        PR_KORVEX_DLGT_MSG_RECIPS = 29,
        PR_KORVEX_ID_LIST = 30,
        PR_KORVEX_MAPI_ID_LIST = 31,
        PR_KORVEX_IGNORE_LOCAL_CHANGES = 32,
        PR_KORVEX_LOCAL_FOLDER = 33,
        PR_KORVEX_ACL_RIGHTS = 34,
        PR_KORVEX_ACL_GRANTEE_IDS = 35,
        PR_KORVEX_ALARMS_ONLY_CHANGE = 36,
        PR_KORVEX_PROP_8541 = 37,
        PR_KORVEX_PROP_8507 = 38,
        PR_KORVEX_HIDE_BAD_ADDINS = 39,
        PR_KORVEX_PROP_8521 = 40,
        PR_KORVEX_GAL_ID = 41,
        PR_KORVEX_GAL_REF = 42,
        PR_KORVEX_M_NODES = 43,
        PR_KORVEX_GAL_ID_MAP_STATE = 44,
        PR_KORVEX_UNIQUE_ID = 45,
        PR_KORVEX_RESETGAL_HELPER = 46,
        PR_KORVEX_ITEM_REVISION = 47,
        PR_KORVEX_LAST_SERVER_ITEM_REVISION = 48,
        PR_KORVEX_LAST_MODIFICATION_TIME = 49,
        PR_KORVEX_GAL_FOLDER_ENTRY_ID = 50,
        PR_KORVEX_PRIMARY_STORE_IDX = 51,
        PR_KORVEX_FOLDER_ACE = 52,
        PR_KORVEX_DELEGATE_WASTEBASKET_ENTRYID = 53,
        PR_KORVEX_KVX_VERSION_HISTORY = 54,
        PR_KORVEX_KVX_LAST_VERSION = 55,
        PR_KORVEX_REPLY_TO_NAME = 56,
        PR_KORVEX_REPLY_TO_EMAIL_ADDRESS = 57,
        PR_KORVEX_TAG_COLOR_ID = 58,
        PR_KORVEX_TAG_UID_OF_ASSOCIATED_OLK_CAT = 59,
        PR_KORVEX_PENDING_RENAME = 60,
        PR_KORVEX_TAG_COLOR_RGB = 61,
        PR_KORVEX_INHERIT_ACLS = 62,
        PR_KORVEX_FOLDER_FLAGS = 63,
        PR_KORVEX_ACL_GRANTEE_NAMES = 64,
        PR_KORVEX_ACL_GRANTEE_INFO = 65,
        PR_KORVEX_ACL_GRANTEE_TYPES = 66,
        PR_KORVEX_ACL_GRANTEES_PASSWORD = 67,
        PR_KORVEX_TASK_LOCATION = 68,
        PR_KORVEX_PROP_8013 = 69,
        PR_KORVEX_BES_CONFIG_INITIALIZED = 70,
        PR_KORVEX_PROP_8014 = 71,
        PR_KORVEX_PROP_8015 = 72,
        PR_KORVEX_ALARM_XPROP_NAME = 73,
        PR_KORVEX_ALARM_XPROP_VALUE = 74,
        PR_KORVEX_PROP_8723 = 75,
        PR_KORVEX_PROP_8724 = 76,
        PR_KORVEX_FAVORITES_FOLDER_ENTRYID = 77,
        PR_KORVEX_LAST_KDB_COMPACT_TIME = 78,
        PR_KORVEX_PROP_8727 = 79,
        PR_KORVEX_PROP_8728 = 80,
        PR_KORVEX_DOC_VERSION = 81,
        PR_KORVEX_SYNC_BRIEFCASE = 82,
        PR_KORVEX_GAL_INITIAL_SYNCED = 83,
        PR_KORVEX_PROP_872C = 84,
        PR_KORVEX_SKIP_PENDING_DOWNLOADS_SEARCH = 85,
        PR_KORVEX_PROP_872E = 86,
        PR_KORVEX_SHARE_XML = 87,
        PR_KORVEX_SHARE_ACTION = 88,
        PR_KORVEX_PERSONAS_LAST_SYNC_TIME = 89,
        PidLidEmail1EmailAddress = 90,
        PidLidEmail1OriginalEntryId = 91,
        PidLidEmail1AddressType = 92,
        PidLidEmail1DisplayName = 93,
        PidLidEmail1OriginalDisplayName = 94,
        PidLidEmail2EmailAddress = 95,
        PidLidEmail2OriginalEntryId = 96,
        PidLidEmail2AddressType = 97,
        PidLidEmail2DisplayName = 98,
        PidLidEmail2OriginalDisplayName = 99,
        PidLidEmail3EmailAddress = 100,
        PidLidEmail3OriginalEntryId = 101,
        PidLidEmail3AddressType = 102,
        PidLidEmail3DisplayName = 103,
        PidLidEmail3OriginalDisplayName = 104,
        PidLidFileUnder = 105,
        PidLidFileUnderId = 106,
        PidLidHasPicture = 107,
        PidLidHtml = 108,
        PidLidInstantMessagingAddress = 109,
        PidLidWorkAddressCity = 110,
        PidLidWorkAddressCountry = 111,
        PidLidWorkAddressPostalCode = 112,
        PidLidWorkAddressState = 113,
        PidLidWorkAddressStreet = 114,
        PidLidHomeAddress = 115,
        PidLidWorkAddress = 116,
        PidLidOtherAddress = 117,
        PidLidAddressBookProviderEmailList = 118,
        PidLidAddressBookProviderArrayType = 119,
        PidLidDistributionListName = 120,
        PidLidDistributionListOneOffMembers = 121,
        PidLidDistributionListMembers = 122,
        PidLidDistributionListChecksum = 123,
        PidLidContactUserField1 = 124,
        PidLidContactUserField2 = 125,
        PidLidContactUserField3 = 126,
        PidLidContactUserField4 = 127,
        PidLidPostalAddressId = 128,
        PidLidBirthdayLocal = 129,
        PidLidWeddingAnniversaryLocal = 130,
        PR_CONTACT_MAIL_ALIASES = 131,
        PidLidFlagRequest = 132,
        PidLidCurrentVersionName = 133,
        PidLidCurrentVersion = 134,
        PidLidVerbStream = 135,
        PidLidPropertyDefinitionStream = 136,
        PidLidTaskFRecurring = 137,
        PidLidTaskRecurrence = 138,
        PidLidTaskOwner = 139,
        PidLidTaskStatus = 140,
        PidLidPercentComplete = 141,
        PidLidTaskDateCompleted = 142,
        PidLidTaskComplete = 143,
        PidLidTaskDueDate = 144,
        PidLidTaskStartDate = 145,
        PidLidTaskEstimatedEffort = 146,
        PidLidTaskActualEffort = 147,
        PidLidTaskRecurrence_2 = 148,
        PidLidTaskDeadOccurrence = 149,
        PidLidCompanies = 150,
        PidLidMileage = 151,
        PidLidBilling = 152,
        PidLidTaskResetReminder = 153,
        PidLidChangeHighlight = 154,
        PidLidBusyStatus = 155,
        PidLidIntendedBusyStatus = 156,
        PidLidAppointmentStateFlags = 157,
        PidLidFInvited = 158,
        PidLidResponseStatus = 159,
        PidLidRecurring = 160,
        PidLidAppointmentRecur = 161,
        PidLidTimeZoneStruct = 162,
        PidLidTimeZoneDescription = 163,
        PidLidAppointmentReplyTime = 164,
        PidLidToAttendeesString = 165,
        PidLidCcAttendeesString = 166,
        PidLidAppointmentSubType = 167,
        PidLidReminderSet = 168,
        PidLidReminderDelta = 169,
        PidLidSideEffects = 170,
        PidLidFExceptionalAttendees = 171,
        PidLidAppointmentSequence = 172,
        PidLidAppointmentLastSequence = 173,
        PidLidAppointmentAuxiliaryFlags = 174,
        PidLidLocation = 175,
        PidLidAppointmentDuration = 176,
        PidLidAppointmentColor = 177,
        PidLidAllAttendeesString = 178,
        PidLidIsRecurring = 179,
        PidLidIsException = 180,
        PidLidFExceptionalBody = 181,
        PidLidRecurrenceType = 182,
        PidLidRecurrencePattern = 183,
        PidLidSmartNoAttach = 184,
        PidLidExceptionReplaceTime = 185,
        PidLidAppointmentNotAllowPropose = 186,
        PidLidAppointmentStartWhole = 187,
        PidLidAppointmentEndWhole = 188,
        PidLidReminderTime = 189,
        PidLidReminderSignalTime = 190,
        PidLidCommonStart = 191,
        PidLidCommonEnd = 192,
        PidLidAppointmentTimeZoneDefinitionStartDisplay = 193,
        PidLidAppointmentTimeZoneDefinitionEndDisplay = 194,
        PidLidCleanGlobalObjectId = 195,
        PidLidGlobalObjectId = 196,
        PR_ACCT_FLAG = 197,
        PidLidInternetAccountName = 198,
        PidLidInternetAccountStamp = 199,
        PR_REMOTE_PROP_8F03 = 200,
        PidLidPrivate = 201,
        PR_KORVEX_DELETED_ON = 202,
        PidLidAttendeeCriticalChange = 203,
        PidLidOwnerCriticalChange = 204,
        PidLidClipStart = 205,
        PidLidClipEnd = 206,
        PidLidAppointmentStartTime = 207,
        PidLidAppointmentEndTime = 208,
        PidLidAppointmentStartDate = 209,
        PidLidAppointmentEndDate = 210,
        PR_KORVEX_SOAP_FAULT_RESPONSE = 211,
        PR_STORE_HAS_BEEN_INITIALISED = 212,
        PR_KORVEX_PROP_8016 = 213,
        PR_KORVEX_PROP_8661 = 214,
        PR_KORVEX_SYNC_MSG_TYPES = 215,
        PidLidNoteColor = 216,
        PidLidNoteWidth = 217,
        PidLidNoteHeight = 218,
        PidLidNoteX = 219,
        PidLidNoteY = 220,
        PidNameKeywords = 221,
        PR_AVG_PROCESSED = 222,
        PR_KORVEX_OWNER_GUID = 223,
        PR_KORVEX_OWNER_NAME = 224,
        PR_KORVEX_OWNER_EMAIL = 225,
        PR_KORVEX_KDB_VERSION = 226,
        PR_STORE_TYPE_PRIVATE = 227,
        PR_KORVEX_FILTERS = 228,
        PR_AVG_ORIG_SUBJECT = 229,
        PR_X_ANTIVIRUS = 230,
    };

    static constexpr ULONG cNumericNames = 221;
    static constexpr ULONG cStringNames = 10;
    // Indexes 0 to 89: the system's own data on an item.
    static constexpr ULONG cKorvexTags = 90;

    static const MAPINAMEID m_namesId[cNumericNames];
    static const _MAPINAMEIDSTR m_namesStr[cStringNames];

    // Maps every name in the store (creating the ids it lacks); null on failure.
    static NamedProps *CreateInstance(IMsgStore *store);
    static void DeleteInstance(NamedProps *props);

    bool IsInitialized() const { return m_bNumericTags; }
    // The store's tag with the type in it; a tag no property has when the name is not mapped.
    ULONG GetPropTag(PropIdx index, ULONG type) const;
    // New tag arrays (MAPI buffers, freed with Memory::FreeBuffer) of indexes 0 to 89, as the
    // store gave them; null when the instance holds no tags.
    SPropTagArray *GetKorvexMetaTags() const;
    SPropTagArray *GetAllKorvexTags() const;

protected:
    NamedProps();
    ~NamedProps();
    NamedProps(const NamedProps &) = delete;
    NamedProps &operator=(const NamedProps &) = delete;

private:
    bool MapNames(IMsgStore *store);

    // The tags the store returned, in index order; copied out of MAPI's buffers, so that an
    // instance owns no MAPI memory and may outlive MAPI.
    ULONG m_aNumericTags[cNumericNames] = {};
    ULONG m_aStringTags[cStringNames] = {};
    bool m_bNumericTags = false;
    bool m_bStringTags = false;
};

// The tag for the index with the type in it. Null props: an error line and the tag 1.
KVXRPC_API ULONG NAMED_PROP(NamedProps::PropIdx index, ULONG type, const NamedProps *props);

}  // namespace Korvex::Mapi
