// The rows of the named-property schema. The row order is the PropIdx numbering and is stored in
// every local store: never reorder, change or remove a row.
#include "Mapi/NamedProps.h"

#include <cstddef>

namespace Korvex::Mapi {

namespace {

// The system's own property set.
GUID g_setKorvex = {0x20022104, 0x6842, 0x430D, {0xB1, 0x9C, 0x87, 0x39, 0xBF, 0xDB, 0x91, 0x88}};
// The client's standard sets.
GUID g_setAddress = {0x00062004, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
GUID g_setCommon = {0x00062008, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
GUID g_setTask = {0x00062003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
GUID g_setAppointment = {0x00062002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
GUID g_setMeeting = {0x6ED8DA90, 0x450B, 0x101B, {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05}};
GUID g_setRemote = {0x00062014, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
GUID g_setNote = {0x0006200E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
GUID g_setPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
GUID g_setInternetHeaders = {0x00020386, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The set of an antivirus add-in of the client, whose marks the system sets on downloaded mail.
GUID g_setAntivirus = {0x8B68CC02, 0x773B, 0x4851, {0x98, 0x9E, 0xBB, 0x80, 0x65, 0x18, 0xCC, 0xBB}};

}  // namespace

static_assert(offsetof(_MAPINAMEIDSTR, lpwstrName) == offsetof(MAPINAMEID, Kind.lpwstrName),
              "a string name must read as a MAPINAMEID");

const MAPINAMEID NamedProps::m_namesId[NamedProps::cNumericNames] = {
    {&g_setKorvex, MNID_ID, {0x8000}},  // 0 PR_KORVEX_LAST_SYNC_STATUS
    {&g_setKorvex, MNID_ID, {0x8001}},  // 1 PR_KORVEX_CURR_SYNCTOKEN
    {&g_setKorvex, MNID_ID, {0x8002}},  // 2 PR_KORVEX_SYNC_INPROGRESS
    {&g_setKorvex, MNID_ID, {0x8003}},  // 3 PR_KORVEX_PROP_8003
    {&g_setKorvex, MNID_ID, {0x8004}},  // 4 PR_KORVEX_PROP_8004
    {&g_setKorvex, MNID_ID, {0x8005}},  // 5 PR_KORVEX_CHANGE_OP
    {&g_setKorvex, MNID_ID, {0x8006}},  // 6 PR_KORVEX_CHANGE_TIME
    {&g_setKorvex, MNID_ID, {0x8019}},  // 7 PR_KORVEX_PROP_8019
    {&g_setKorvex, MNID_ID, {0x8007}},  // 8 PR_KORVEX_MOVECOPYSRC_ENTRYID
    {&g_setKorvex, MNID_ID, {0x8008}},  // 9 PR_KORVEX_EDIT_CONTENT
    {&g_setKorvex, MNID_ID, {0x8009}},  // 10 PR_KORVEX_FIX_SERVER_FOLDERS
    {&g_setKorvex, MNID_ID, {0x8010}},  // 11 PR_KORVEX_SYNC_CHAT_FOLDER
    {&g_setKorvex, MNID_ID, {0x8011}},  // 12 PR_KORVEX_ORIG_PARENT_FOLDER_ID
    {&g_setKorvex, MNID_ID, {0x8012}},  // 13 PR_KORVEX_SYNC_CONTACTS_FOLDER
    {&g_setKorvex, MNID_ID, {0x8017}},  // 14 PR_KORVEX_LINKS
    {&g_setKorvex, MNID_ID, {0x8018}},  // 15 PR_KORVEX_LAST_QUOTA_EXCEEDED_MSG_TIME
    {&g_setKorvex, MNID_ID, {0x8100}},  // 16 PR_KORVEX_ID
    {&g_setKorvex, MNID_ID, {0x8101}},  // 17 PR_KORVEX_CONV_ID
    {&g_setKorvex, MNID_ID, {0x8102}},  // 18 PR_KORVEX_PARENT_FID
    {&g_setKorvex, MNID_ID, {0x8103}},  // 19 PR_KORVEX_ID_LOCAL
    {&g_setKorvex, MNID_ID, {0x8110}},  // 20 PR_KORVEX_MAPI_ID
    {&g_setKorvex, MNID_ID, {0x8111}},  // 21 PR_KORVEX_ITEM_TYPED
    {&g_setKorvex, MNID_ID, {0x8200}},  // 22 PR_KORVEX_COPYOP
    {&g_setKorvex, MNID_ID, {0x8201}},  // 23 PR_KORVEX_SRC_ENTRYID
    {&g_setKorvex, MNID_ID, {0x8300}},  // 24 PR_KORVEX_MODIFIED_TOKEN
    {&g_setKorvex, MNID_ID, {0x8400}},  // 25 PR_KORVEX_IS_RESPONSE
    {&g_setKorvex, MNID_ID, {0x8401}},  // 26 PR_KORVEX_PREFS_SNAPSHOT
    {&g_setKorvex, MNID_ID, {0x8402}},  // 27 PR_KORVEX_PREFS_LAST_SYNC_TIME
    {&g_setKorvex, MNID_ID, {0x8403}},  // 28 PR_KORVEX_IS_EXISTING
    {&g_setKorvex, MNID_ID, {0x8404}},  // 29 PR_KORVEX_DLGT_MSG_RECIPS
    {&g_setKorvex, MNID_ID, {0x8150}},  // 30 PR_KORVEX_ID_LIST
    {&g_setKorvex, MNID_ID, {0x8151}},  // 31 PR_KORVEX_MAPI_ID_LIST
    {&g_setKorvex, MNID_ID, {0x8152}},  // 32 PR_KORVEX_IGNORE_LOCAL_CHANGES
    {&g_setKorvex, MNID_ID, {0x8153}},  // 33 PR_KORVEX_LOCAL_FOLDER
    {&g_setKorvex, MNID_ID, {0x8500}},  // 34 PR_KORVEX_ACL_RIGHTS
    {&g_setKorvex, MNID_ID, {0x8501}},  // 35 PR_KORVEX_ACL_GRANTEE_IDS
    {&g_setKorvex, MNID_ID, {0x8502}},  // 36 PR_KORVEX_ALARMS_ONLY_CHANGE
    {&g_setKorvex, MNID_ID, {0x8541}},  // 37 PR_KORVEX_PROP_8541
    {&g_setKorvex, MNID_ID, {0x8507}},  // 38 PR_KORVEX_PROP_8507
    {&g_setKorvex, MNID_ID, {0x8520}},  // 39 PR_KORVEX_HIDE_BAD_ADDINS
    {&g_setKorvex, MNID_ID, {0x8521}},  // 40 PR_KORVEX_PROP_8521
    {&g_setKorvex, MNID_ID, {0x8600}},  // 41 PR_KORVEX_GAL_ID
    {&g_setKorvex, MNID_ID, {0x8601}},  // 42 PR_KORVEX_GAL_REF
    {&g_setKorvex, MNID_ID, {0x8602}},  // 43 PR_KORVEX_M_NODES
    {&g_setKorvex, MNID_ID, {0x8603}},  // 44 PR_KORVEX_GAL_ID_MAP_STATE
    {&g_setKorvex, MNID_ID, {0x8604}},  // 45 PR_KORVEX_UNIQUE_ID
    {&g_setKorvex, MNID_ID, {0x8605}},  // 46 PR_KORVEX_RESETGAL_HELPER
    {&g_setKorvex, MNID_ID, {0x8650}},  // 47 PR_KORVEX_ITEM_REVISION
    {&g_setKorvex, MNID_ID, {0x8651}},  // 48 PR_KORVEX_LAST_SERVER_ITEM_REVISION
    {&g_setKorvex, MNID_ID, {0x8652}},  // 49 PR_KORVEX_LAST_MODIFICATION_TIME
    {&g_setKorvex, MNID_ID, {0x8653}},  // 50 PR_KORVEX_GAL_FOLDER_ENTRY_ID
    {&g_setKorvex, MNID_ID, {0x8654}},  // 51 PR_KORVEX_PRIMARY_STORE_IDX
    {&g_setKorvex, MNID_ID, {0x8655}},  // 52 PR_KORVEX_FOLDER_ACE
    {&g_setKorvex, MNID_ID, {0x8656}},  // 53 PR_KORVEX_DELEGATE_WASTEBASKET_ENTRYID
    {&g_setKorvex, MNID_ID, {0x8700}},  // 54 PR_KORVEX_KVX_VERSION_HISTORY
    {&g_setKorvex, MNID_ID, {0x8701}},  // 55 PR_KORVEX_KVX_LAST_VERSION
    {&g_setKorvex, MNID_ID, {0x8710}},  // 56 PR_KORVEX_REPLY_TO_NAME
    {&g_setKorvex, MNID_ID, {0x8711}},  // 57 PR_KORVEX_REPLY_TO_EMAIL_ADDRESS
    {&g_setKorvex, MNID_ID, {0x8702}},  // 58 PR_KORVEX_TAG_COLOR_ID
    {&g_setKorvex, MNID_ID, {0x8703}},  // 59 PR_KORVEX_TAG_UID_OF_ASSOCIATED_OLK_CAT
    {&g_setKorvex, MNID_ID, {0x8704}},  // 60 PR_KORVEX_PENDING_RENAME
    {&g_setKorvex, MNID_ID, {0x8705}},  // 61 PR_KORVEX_TAG_COLOR_RGB
    {&g_setKorvex, MNID_ID, {0x8712}},  // 62 PR_KORVEX_INHERIT_ACLS
    {&g_setKorvex, MNID_ID, {0x8713}},  // 63 PR_KORVEX_FOLDER_FLAGS
    {&g_setKorvex, MNID_ID, {0x8502}},  // 64 PR_KORVEX_ACL_GRANTEE_NAMES
    {&g_setKorvex, MNID_ID, {0x8505}},  // 65 PR_KORVEX_ACL_GRANTEE_INFO
    {&g_setKorvex, MNID_ID, {0x8503}},  // 66 PR_KORVEX_ACL_GRANTEE_TYPES
    {&g_setKorvex, MNID_ID, {0x8504}},  // 67 PR_KORVEX_ACL_GRANTEES_PASSWORD
    {&g_setKorvex, MNID_ID, {0x8720}},  // 68 PR_KORVEX_TASK_LOCATION
    {&g_setKorvex, MNID_ID, {0x8013}},  // 69 PR_KORVEX_PROP_8013
    {&g_setKorvex, MNID_ID, {0x8750}},  // 70 PR_KORVEX_BES_CONFIG_INITIALIZED
    {&g_setKorvex, MNID_ID, {0x8014}},  // 71 PR_KORVEX_PROP_8014
    {&g_setKorvex, MNID_ID, {0x8015}},  // 72 PR_KORVEX_PROP_8015
    {&g_setKorvex, MNID_ID, {0x8721}},  // 73 PR_KORVEX_ALARM_XPROP_NAME
    {&g_setKorvex, MNID_ID, {0x8722}},  // 74 PR_KORVEX_ALARM_XPROP_VALUE
    {&g_setKorvex, MNID_ID, {0x8723}},  // 75 PR_KORVEX_PROP_8723
    {&g_setKorvex, MNID_ID, {0x8724}},  // 76 PR_KORVEX_PROP_8724
    {&g_setKorvex, MNID_ID, {0x8725}},  // 77 PR_KORVEX_FAVORITES_FOLDER_ENTRYID
    {&g_setKorvex, MNID_ID, {0x8726}},  // 78 PR_KORVEX_LAST_KDB_COMPACT_TIME
    {&g_setKorvex, MNID_ID, {0x8727}},  // 79 PR_KORVEX_PROP_8727
    {&g_setKorvex, MNID_ID, {0x8728}},  // 80 PR_KORVEX_PROP_8728
    {&g_setKorvex, MNID_ID, {0x8729}},  // 81 PR_KORVEX_DOC_VERSION
    {&g_setKorvex, MNID_ID, {0x872A}},  // 82 PR_KORVEX_SYNC_BRIEFCASE
    {&g_setKorvex, MNID_ID, {0x872B}},  // 83 PR_KORVEX_GAL_INITIAL_SYNCED
    {&g_setKorvex, MNID_ID, {0x872C}},  // 84 PR_KORVEX_PROP_872C
    {&g_setKorvex, MNID_ID, {0x872D}},  // 85 PR_KORVEX_SKIP_PENDING_DOWNLOADS_SEARCH
    {&g_setKorvex, MNID_ID, {0x872E}},  // 86 PR_KORVEX_PROP_872E
    {&g_setKorvex, MNID_ID, {0x872F}},  // 87 PR_KORVEX_SHARE_XML
    {&g_setKorvex, MNID_ID, {0x8730}},  // 88 PR_KORVEX_SHARE_ACTION
    {&g_setKorvex, MNID_ID, {0x8731}},  // 89 PR_KORVEX_PERSONAS_LAST_SYNC_TIME
    {&g_setAddress, MNID_ID, {0x8083}},  // 90 PidLidEmail1EmailAddress
    {&g_setAddress, MNID_ID, {0x8085}},  // 91 PidLidEmail1OriginalEntryId
    {&g_setAddress, MNID_ID, {0x8082}},  // 92 PidLidEmail1AddressType
    {&g_setAddress, MNID_ID, {0x8080}},  // 93 PidLidEmail1DisplayName
    {&g_setAddress, MNID_ID, {0x8084}},  // 94 PidLidEmail1OriginalDisplayName
    {&g_setAddress, MNID_ID, {0x8093}},  // 95 PidLidEmail2EmailAddress
    {&g_setAddress, MNID_ID, {0x8095}},  // 96 PidLidEmail2OriginalEntryId
    {&g_setAddress, MNID_ID, {0x8092}},  // 97 PidLidEmail2AddressType
    {&g_setAddress, MNID_ID, {0x8090}},  // 98 PidLidEmail2DisplayName
    {&g_setAddress, MNID_ID, {0x8094}},  // 99 PidLidEmail2OriginalDisplayName
    {&g_setAddress, MNID_ID, {0x80A3}},  // 100 PidLidEmail3EmailAddress
    {&g_setAddress, MNID_ID, {0x80A5}},  // 101 PidLidEmail3OriginalEntryId
    {&g_setAddress, MNID_ID, {0x80A2}},  // 102 PidLidEmail3AddressType
    {&g_setAddress, MNID_ID, {0x80A0}},  // 103 PidLidEmail3DisplayName
    {&g_setAddress, MNID_ID, {0x80A4}},  // 104 PidLidEmail3OriginalDisplayName
    {&g_setAddress, MNID_ID, {0x8005}},  // 105 PidLidFileUnder
    {&g_setAddress, MNID_ID, {0x8006}},  // 106 PidLidFileUnderId
    {&g_setAddress, MNID_ID, {0x8015}},  // 107 PidLidHasPicture
    {&g_setAddress, MNID_ID, {0x802B}},  // 108 PidLidHtml
    {&g_setAddress, MNID_ID, {0x8062}},  // 109 PidLidInstantMessagingAddress
    {&g_setAddress, MNID_ID, {0x8046}},  // 110 PidLidWorkAddressCity
    {&g_setAddress, MNID_ID, {0x8049}},  // 111 PidLidWorkAddressCountry
    {&g_setAddress, MNID_ID, {0x8048}},  // 112 PidLidWorkAddressPostalCode
    {&g_setAddress, MNID_ID, {0x8047}},  // 113 PidLidWorkAddressState
    {&g_setAddress, MNID_ID, {0x8045}},  // 114 PidLidWorkAddressStreet
    {&g_setAddress, MNID_ID, {0x801A}},  // 115 PidLidHomeAddress
    {&g_setAddress, MNID_ID, {0x801B}},  // 116 PidLidWorkAddress
    {&g_setAddress, MNID_ID, {0x801C}},  // 117 PidLidOtherAddress
    {&g_setAddress, MNID_ID, {0x8028}},  // 118 PidLidAddressBookProviderEmailList
    {&g_setAddress, MNID_ID, {0x8029}},  // 119 PidLidAddressBookProviderArrayType
    {&g_setAddress, MNID_ID, {0x8053}},  // 120 PidLidDistributionListName
    {&g_setAddress, MNID_ID, {0x8054}},  // 121 PidLidDistributionListOneOffMembers
    {&g_setAddress, MNID_ID, {0x8055}},  // 122 PidLidDistributionListMembers
    {&g_setAddress, MNID_ID, {0x804C}},  // 123 PidLidDistributionListChecksum
    {&g_setAddress, MNID_ID, {0x804F}},  // 124 PidLidContactUserField1
    {&g_setAddress, MNID_ID, {0x8050}},  // 125 PidLidContactUserField2
    {&g_setAddress, MNID_ID, {0x8051}},  // 126 PidLidContactUserField3
    {&g_setAddress, MNID_ID, {0x8052}},  // 127 PidLidContactUserField4
    {&g_setAddress, MNID_ID, {0x8022}},  // 128 PidLidPostalAddressId
    {&g_setAddress, MNID_ID, {0x80DE}},  // 129 PidLidBirthdayLocal
    {&g_setAddress, MNID_ID, {0x80DF}},  // 130 PidLidWeddingAnniversaryLocal
    {&g_setKorvex, MNID_ID, {0x8657}},  // 131 PR_CONTACT_MAIL_ALIASES
    {&g_setCommon, MNID_ID, {0x8530}},  // 132 PidLidFlagRequest
    {&g_setCommon, MNID_ID, {0x8554}},  // 133 PidLidCurrentVersionName
    {&g_setCommon, MNID_ID, {0x8552}},  // 134 PidLidCurrentVersion
    {&g_setCommon, MNID_ID, {0x8520}},  // 135 PidLidVerbStream
    {&g_setCommon, MNID_ID, {0x8540}},  // 136 PidLidPropertyDefinitionStream
    {&g_setTask, MNID_ID, {0x8126}},  // 137 PidLidTaskFRecurring
    {&g_setTask, MNID_ID, {0x8116}},  // 138 PidLidTaskRecurrence
    {&g_setTask, MNID_ID, {0x811F}},  // 139 PidLidTaskOwner
    {&g_setTask, MNID_ID, {0x8101}},  // 140 PidLidTaskStatus
    {&g_setTask, MNID_ID, {0x8102}},  // 141 PidLidPercentComplete
    {&g_setTask, MNID_ID, {0x810F}},  // 142 PidLidTaskDateCompleted
    {&g_setTask, MNID_ID, {0x811C}},  // 143 PidLidTaskComplete
    {&g_setTask, MNID_ID, {0x8105}},  // 144 PidLidTaskDueDate
    {&g_setTask, MNID_ID, {0x8104}},  // 145 PidLidTaskStartDate
    {&g_setTask, MNID_ID, {0x8111}},  // 146 PidLidTaskEstimatedEffort
    {&g_setTask, MNID_ID, {0x8110}},  // 147 PidLidTaskActualEffort
    {&g_setTask, MNID_ID, {0x8116}},  // 148 PidLidTaskRecurrence_2
    {&g_setTask, MNID_ID, {0x8109}},  // 149 PidLidTaskDeadOccurrence
    {&g_setCommon, MNID_ID, {0x8539}},  // 150 PidLidCompanies
    {&g_setCommon, MNID_ID, {0x8534}},  // 151 PidLidMileage
    {&g_setCommon, MNID_ID, {0x8535}},  // 152 PidLidBilling
    {&g_setTask, MNID_ID, {0x8107}},  // 153 PidLidTaskResetReminder
    {&g_setAppointment, MNID_ID, {0x8204}},  // 154 PidLidChangeHighlight
    {&g_setAppointment, MNID_ID, {0x8205}},  // 155 PidLidBusyStatus
    {&g_setAppointment, MNID_ID, {0x8224}},  // 156 PidLidIntendedBusyStatus
    {&g_setAppointment, MNID_ID, {0x8217}},  // 157 PidLidAppointmentStateFlags
    {&g_setAppointment, MNID_ID, {0x8229}},  // 158 PidLidFInvited
    {&g_setAppointment, MNID_ID, {0x8218}},  // 159 PidLidResponseStatus
    {&g_setAppointment, MNID_ID, {0x8223}},  // 160 PidLidRecurring
    {&g_setAppointment, MNID_ID, {0x8216}},  // 161 PidLidAppointmentRecur
    {&g_setAppointment, MNID_ID, {0x8233}},  // 162 PidLidTimeZoneStruct
    {&g_setAppointment, MNID_ID, {0x8234}},  // 163 PidLidTimeZoneDescription
    {&g_setAppointment, MNID_ID, {0x8220}},  // 164 PidLidAppointmentReplyTime
    {&g_setAppointment, MNID_ID, {0x823B}},  // 165 PidLidToAttendeesString
    {&g_setAppointment, MNID_ID, {0x823C}},  // 166 PidLidCcAttendeesString
    {&g_setAppointment, MNID_ID, {0x8215}},  // 167 PidLidAppointmentSubType
    {&g_setCommon, MNID_ID, {0x8503}},  // 168 PidLidReminderSet
    {&g_setCommon, MNID_ID, {0x8501}},  // 169 PidLidReminderDelta
    {&g_setCommon, MNID_ID, {0x8510}},  // 170 PidLidSideEffects
    {&g_setAppointment, MNID_ID, {0x822B}},  // 171 PidLidFExceptionalAttendees
    {&g_setAppointment, MNID_ID, {0x8201}},  // 172 PidLidAppointmentSequence
    {&g_setAppointment, MNID_ID, {0x8203}},  // 173 PidLidAppointmentLastSequence
    {&g_setAppointment, MNID_ID, {0x8207}},  // 174 PidLidAppointmentAuxiliaryFlags
    {&g_setAppointment, MNID_ID, {0x8208}},  // 175 PidLidLocation
    {&g_setAppointment, MNID_ID, {0x8213}},  // 176 PidLidAppointmentDuration
    {&g_setAppointment, MNID_ID, {0x8214}},  // 177 PidLidAppointmentColor
    {&g_setAppointment, MNID_ID, {0x8238}},  // 178 PidLidAllAttendeesString
    {&g_setMeeting, MNID_ID, {0x0005}},  // 179 PidLidIsRecurring
    {&g_setMeeting, MNID_ID, {0x000A}},  // 180 PidLidIsException
    {&g_setAppointment, MNID_ID, {0x8206}},  // 181 PidLidFExceptionalBody
    {&g_setAppointment, MNID_ID, {0x8231}},  // 182 PidLidRecurrenceType
    {&g_setAppointment, MNID_ID, {0x8232}},  // 183 PidLidRecurrencePattern
    {&g_setCommon, MNID_ID, {0x8514}},  // 184 PidLidSmartNoAttach
    {&g_setAppointment, MNID_ID, {0x8228}},  // 185 PidLidExceptionReplaceTime
    {&g_setAppointment, MNID_ID, {0x825A}},  // 186 PidLidAppointmentNotAllowPropose
    {&g_setAppointment, MNID_ID, {0x820D}},  // 187 PidLidAppointmentStartWhole
    {&g_setAppointment, MNID_ID, {0x820E}},  // 188 PidLidAppointmentEndWhole
    {&g_setCommon, MNID_ID, {0x8502}},  // 189 PidLidReminderTime
    {&g_setCommon, MNID_ID, {0x8560}},  // 190 PidLidReminderSignalTime
    {&g_setCommon, MNID_ID, {0x8516}},  // 191 PidLidCommonStart
    {&g_setCommon, MNID_ID, {0x8517}},  // 192 PidLidCommonEnd
    {&g_setAppointment, MNID_ID, {0x825E}},  // 193 PidLidAppointmentTimeZoneDefinitionStartDisplay
    {&g_setAppointment, MNID_ID, {0x825F}},  // 194 PidLidAppointmentTimeZoneDefinitionEndDisplay
    {&g_setMeeting, MNID_ID, {0x0023}},  // 195 PidLidCleanGlobalObjectId
    {&g_setMeeting, MNID_ID, {0x0003}},  // 196 PidLidGlobalObjectId
    {&g_setCommon, MNID_ID, {0x8578}},  // 197 PR_ACCT_FLAG
    {&g_setCommon, MNID_ID, {0x8580}},  // 198 PidLidInternetAccountName
    {&g_setCommon, MNID_ID, {0x8581}},  // 199 PidLidInternetAccountStamp
    {&g_setRemote, MNID_ID, {0x8F03}},  // 200 PR_REMOTE_PROP_8F03
    {&g_setCommon, MNID_ID, {0x8506}},  // 201 PidLidPrivate
    {&g_setKorvex, MNID_ID, {0x8658}},  // 202 PR_KORVEX_DELETED_ON
    {&g_setMeeting, MNID_ID, {0x0001}},  // 203 PidLidAttendeeCriticalChange
    {&g_setMeeting, MNID_ID, {0x001A}},  // 204 PidLidOwnerCriticalChange
    {&g_setAppointment, MNID_ID, {0x8235}},  // 205 PidLidClipStart
    {&g_setAppointment, MNID_ID, {0x8236}},  // 206 PidLidClipEnd
    {&g_setAppointment, MNID_ID, {0x820F}},  // 207 PidLidAppointmentStartTime
    {&g_setAppointment, MNID_ID, {0x8210}},  // 208 PidLidAppointmentEndTime
    {&g_setAppointment, MNID_ID, {0x8212}},  // 209 PidLidAppointmentStartDate
    {&g_setAppointment, MNID_ID, {0x8211}},  // 210 PidLidAppointmentEndDate
    {&g_setKorvex, MNID_ID, {0x8659}},  // 211 PR_KORVEX_SOAP_FAULT_RESPONSE
    {&g_setKorvex, MNID_ID, {0x8660}},  // 212 PR_STORE_HAS_BEEN_INITIALISED
    {&g_setKorvex, MNID_ID, {0x8016}},  // 213 PR_KORVEX_PROP_8016
    {&g_setKorvex, MNID_ID, {0x8661}},  // 214 PR_KORVEX_PROP_8661
    {&g_setKorvex, MNID_ID, {0x8662}},  // 215 PR_KORVEX_SYNC_MSG_TYPES
    {&g_setNote, MNID_ID, {0x8B00}},  // 216 PidLidNoteColor
    {&g_setNote, MNID_ID, {0x8B02}},  // 217 PidLidNoteWidth
    {&g_setNote, MNID_ID, {0x8B03}},  // 218 PidLidNoteHeight
    {&g_setNote, MNID_ID, {0x8B04}},  // 219 PidLidNoteX
    {&g_setNote, MNID_ID, {0x8B05}},  // 220 PidLidNoteY
};

const _MAPINAMEIDSTR NamedProps::m_namesStr[NamedProps::cStringNames] = {
    {&g_setPublicStrings, MNID_STRING, const_cast<LPWSTR>(L"Keywords")},  // 221 PidNameKeywords
    {&g_setAntivirus, MNID_STRING, const_cast<LPWSTR>(L"AvgProcessed")},  // 222 PR_AVG_PROCESSED
    {&g_setKorvex, MNID_STRING, const_cast<LPWSTR>(L"OwnerGUID")},  // 223 PR_KORVEX_OWNER_GUID
    {&g_setKorvex, MNID_STRING, const_cast<LPWSTR>(L"OwnerName")},  // 224 PR_KORVEX_OWNER_NAME
    {&g_setKorvex, MNID_STRING, const_cast<LPWSTR>(L"OwnerEmail")},  // 225 PR_KORVEX_OWNER_EMAIL
    {&g_setKorvex, MNID_STRING, const_cast<LPWSTR>(L"Version")},  // 226 PR_KORVEX_KDB_VERSION
    {&g_setPublicStrings, MNID_STRING, const_cast<LPWSTR>(L"urn:schemas-microsoft-com:office:outlook#storetypeprivate")},  // 227 PR_STORE_TYPE_PRIVATE
    {&g_setKorvex, MNID_STRING, const_cast<LPWSTR>(L"KorvexFilters")},  // 228 PR_KORVEX_FILTERS
    {&g_setAntivirus, MNID_STRING, const_cast<LPWSTR>(L"AvgOrigSubject")},  // 229 PR_AVG_ORIG_SUBJECT
    {&g_setInternetHeaders, MNID_STRING, const_cast<LPWSTR>(L"x-antivirus")},  // 230 PR_X_ANTIVIRUS
};

}  // namespace Korvex::Mapi
