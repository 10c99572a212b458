/*
 * Holds the shared steps of writing a server appointment into an Outlook message: conversion
 * state, error text, reminder settings, attendees and recurrence rules. StartConversion comes
 * first, since it stores the item's objects and loads the named properties from which Named builds
 * its tags. Failures along the way are logged, and those that matter to the caller are appended to
 * m_wsError, which CopyOut hands over together with any warnings. Recipient and reminder changes
 * are made on the open message and become permanent only when it is saved.
 */
#include "Convert/KorvexToOL.h"

#include <mapiutil.h>

#include <cstdarg>
#include <cwchar>
#include <string>

#include "Base/StringUtil.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "Convert/EnumConversions.h"
#include "Convert/IMimeConvertSupport.h"
#include "Convert/ZoneFileTime.h"
#include "Environment/OutlookEnvironment.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Mapi/Appointment.h"
#include "Mapi/Attendee.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/CompRecords.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/InfoDumps.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"

namespace Korvex::Mail {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"CalendarConverter";

constexpr ULONG kPrRecipientFlags = PROP_TAG(PT_LONG, 0x5FFD);
constexpr ULONG kPrRecipientTrackStatus = PROP_TAG(PT_LONG, 0x5FFF);

// Formats into a fixed buffer and cuts the result at 127 characters. _vsnwprintf returns a
// negative count when the text does not fit and then writes no terminator; the zero set at index
// 127 ends the text in that case, and the string is built up to it.
std::wstring Format(const wchar_t *format, ...)
{
    wchar_t buffer[128];
    va_list args;
    va_start(args, format);
    const int length = _vsnwprintf(buffer, 127, format, args);
    va_end(args);
    buffer[127] = L'\0';
    return length < 0 ? std::wstring(buffer) : std::wstring(buffer, static_cast<size_t>(length));
}

// "SMTP:" and the address in the narrow code page with its ASCII letters upper-cased, as many
// bytes as it takes, with the terminating zero.
std::string SearchKey(const wchar_t *address)
{
    std::string key = "SMTP:";
    if (address && *address) {
        const int size = WideCharToMultiByte(CP_ACP, 0, address, -1, nullptr, 0, nullptr, nullptr);
        // The size counts the terminating zero, so 1 means empty text and 0 a failed conversion;
        // both leave the bare "SMTP:" prefix.
        if (size > 1) {
            std::string narrow(static_cast<size_t>(size), '\0');
            WideCharToMultiByte(CP_ACP, 0, address, -1, narrow.data(), size, nullptr, nullptr);
            // The conversion wrote its own terminating zero into the string; it is cut off here
            // because one is added after the upper-casing.
            narrow.resize(static_cast<size_t>(size - 1));
            key += narrow;
        }
    }
    for (char &c : key) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    key.push_back('\0');
    return key;
}

const wchar_t *OrEmpty(const wchar_t *text) { return text ? text : L""; }

bool Empty(const wchar_t *text) { return !text || !*text; }

// _wcsicmp must not be given null, so null is compared as empty text; a null and an empty address
// count as the same.
bool SameNocase(const wchar_t *a, const wchar_t *b) { return _wcsicmp(OrEmpty(a), OrEmpty(b)) == 0; }

// Reads one DWORD value of an HKCU key; false when the key cannot be opened.
bool ReadOutlookDword(const std::wstring &path, const wchar_t *name, unsigned long &value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    // A value of another type or size is ignored, which leaves the caller's default in place.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&data), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(data)) {
        value = data;
    }
    RegCloseKey(key);
    // True tells only that the key was opened; a missing value is not reported, and the output
    // then keeps what the caller put in it.
    return true;
}

}  // namespace

KorvexToOL::KorvexToOL()
{
    // Without a session the server is taken not to support alarms.
    Rpc::UserSession *session = Rpc::UserSession::GetInstance();
    m_bServerSupportsAlarms = session ? session->SetSupportApptAlarm() : 0;
}

KorvexToOL::~KorvexToOL() = default;

// Puts the objects and settings of one item into the members and readies the named properties. On
// false the error text has already been copied out, so the caller only has to stop; the members do
// then hold the new item's values.
bool KorvexToOL::StartConversion(const wchar_t *function, const wchar_t *failure, IMsgStore *store,
                                 IMAPITable *contentsTable, Appointment &item, IMessage *message, IAddrBook *addrBook,
                                 IMimeConvertSupport *support, const wchar_t *accountAddress, int update,
                                 wchar_t **error, wchar_t **warning)
{
    m_pAppointment = &item;
    m_pMsgStore = store;
    m_pContentsTable = contentsTable;
    m_pAddrBook = addrBook;
    m_pConvertSupport = support;
    m_pszAccountAddress = accountAddress;
    m_bUpdate = update;
    TakeTags(item);
    // The error text starts empty for each item, so CopyOut never reports an earlier item's
    // errors.
    m_wsError.clear();
    // The named properties are taken from the first message and kept for later ones. Their ids are
    // assigned per store, so one converter object must stay with messages that share that mapping.
    if (!m_pNamedProps && message) {
        m_pNamedProps = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(message);
    }
    if (!m_pNamedProps || !message) {
        KVX_RPC_ERROR(function)(L"%s", failure);
        AppendError(L"Could not init name props... ");
        CopyOut(error, warning, true);
        return false;
    }
    return true;
}

void KorvexToOL::TakeTags(Appointment &item)
{
    m_tagIds = item.TagIds();
    m_tagNames = item.TagNames();
}

// Each entry ends in a full stop and a space so that several can follow one another in m_wsError;
// E_FAIL is added as "0x80004005. ".
void KorvexToOL::AppendHr(const wchar_t *text, HRESULT hr)
{
    m_wsError += text;
    m_wsError += Format(L"0x%x. ", static_cast<unsigned>(hr));
}

// The two outputs follow different rules: a warning is copied only when there is one, while the
// error text is copied whenever withError is set, even if it is empty. Null output pointers are
// skipped.
void KorvexToOL::CopyOut(wchar_t **error, wchar_t **warning, bool withError)
{
    if (warning && !m_wsWarning.empty()) {
        Util::CopyString(*warning, m_wsWarning.c_str());
    }
    if (error && withError) {
        Util::CopyString(*error, m_wsError.c_str());
    }
}

ULONG KorvexToOL::Named(Mapi::NamedProps::PropIdx index, ULONG type) const
{
    // Without named properties the tag keeps its type but has id 0, which names no property.
    return m_pNamedProps ? Mapi::NAMED_PROP(index, type, m_pNamedProps) : PROP_TAG(type, 0);
}

void KorvexToOL::Dump(IMAPIProp *object, IMsgStore *store, const char *caption)
{
    if (object && g_logger.GetLogDetailCmntMsgInfo()) {
        Mapi::DumpMessageInfo(object, store, caption);
    }
}

void KorvexToOL::GetOutlookReminderValues(unsigned long &remindersOn, unsigned long &minutes)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOL::GetOutlookReminderValues";
    // These defaults, reminders on and 15 minutes ahead, stand wherever the registry has no usable
    // value.
    remindersOn = 1;
    minutes = 15;
    unsigned char major = 0;
    unsigned char minor = 0;
    try {
        Util::GetOutlookVersion(major, minor);
    } catch (...) {
        // When the version cannot be found, the settings are looked up under 11.0.
        major = 11;
        minor = 0;
    }
    const std::wstring version = Format(L"%d.%d", major, minor);
    if (!ReadOutlookDword(L"Software\\Microsoft\\Office\\" + version + L"\\Outlook\\Preferences", L"ApptReminders",
                          remindersOn)) {
        KVX_RPC_WARNING(function)(L"Cannot get Outlook's Reminder setting");
        // Leaving here skips the second key too, so the minutes stay at 15.
        return;
    }
    if (!ReadOutlookDword(L"Software\\Microsoft\\Office\\" + version + L"\\Outlook\\Options\\Calendar",
                          L"RemindDefault", minutes)) {
        KVX_RPC_WARNING(function)(L"Cannot get Outlook's Reminder minutes");
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Outlook's ApptReminders = %x ", remindersOn);
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Outlook's RemindDefault = %x ", minutes);
}

void KorvexToOL::SetReminderFlagDueBy(IUnknown *object, const FILETIME &time)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOL::SetReminderFlagDueBy";
    if (!object) {
        return;
    }
    ScopedInterface<IMessage> message;
    // The object may be any COM object; one that is not a message is left alone without an error.
    if (FAILED(object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Out()))) || !message) {
        return;
    }
    const ULONG tag = Named(Mapi::NamedProps::PidLidReminderSignalTime, PT_SYSTIME);
    SPropValue *read = nullptr;
    if (SUCCEEDED(HrGetOneProp(message.Get(), tag, &read)) && read) {
        // The tag is checked first because a property that could not be read comes back with an
        // error type, and its value is then no time.
        const bool same = read->ulPropTag == tag && read->Value.ft.dwLowDateTime == time.dwLowDateTime &&
                          read->Value.ft.dwHighDateTime == time.dwHighDateTime;
        // The comparison has to be finished before this, since read points into the freed buffer.
        Mapi::Memory::FreeBuffer(read);
        // An equal time is not written again, so an unchanged reminder does not modify the
        // message.
        if (same) {
            return;
        }
    }
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.ft = time;
    const HRESULT hr = HrSetOneProp(message.Get(), &value);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"HrSetOneProp failed: %x", hr);
    }
}

// ---- Attendees.

int KorvexToOL::AddAttendee(IMessage *message, Attendee &attendee, long flags)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOL::AddAttendee";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!message) {
        return 0;
    }
    const wchar_t *address = OrEmpty(attendee.GetEmail());
    const wchar_t *name = Empty(attendee.GetDisplayName()) ? address : attendee.GetDisplayName();
    // The row holds bare pointers to this key, the one-off entry id and the attendee's strings, so
    // all of them must outlive ModifyRecipients at the end.
    std::string key = SearchKey(address);
    ULONG oneOffSize = 0;
    LPENTRYID oneOffRaw = nullptr;
    // A missing support object is turned into E_POINTER and takes the same failure path as a
    // failed call.
    HRESULT hr = m_pConvertSupport ? m_pConvertSupport->CreateOneOff(name, L"SMTP", address, MAPI_UNICODE, &oneOffSize,
                                                                      &oneOffRaw)
                                   : E_POINTER;
    ScopedBuffer<ENTRYID> oneOff(oneOffRaw);
    if (FAILED(hr) || !oneOffRaw) {
        KVX_RPC_ERROR(function)(L"KorvexToOOMAppt::AddAttendee() - could not create the one off, hr: %x", hr);
        Dump(message, m_pMsgStore, "Korvex::Mail::KorvexToOL::AddAttendee");
        AppendHr(L"CreateOneOff() failed in AddAttendee(), hr: ", FAILED(hr) ? hr : E_FAIL);
        return 0;
    }
    SPropValue *rowRaw = nullptr;
    // At most 8 of the 20 slots are filled; count tells ModifyRecipients how many are valid.
    if (FAILED(Mapi::Memory::AllocateBuffer(20 * sizeof(SPropValue), reinterpret_cast<void **>(&rowRaw))) || !rowRaw) {
        AppendHr(L"ModifyRecipients() failed in AddAttendee(), hr: ", E_OUTOFMEMORY);
        return 0;
    }
    ScopedBuffer<SPropValue> row(rowRaw);
    ZeroMemory(rowRaw, 20 * sizeof(SPropValue));
    rowRaw[0].ulPropTag = PR_DISPLAY_NAME_W;
    rowRaw[0].Value.lpszW = const_cast<wchar_t *>(name);
    rowRaw[1].ulPropTag = PR_ADDRTYPE_W;
    rowRaw[1].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
    rowRaw[2].ulPropTag = PR_EMAIL_ADDRESS_W;
    rowRaw[2].Value.lpszW = const_cast<wchar_t *>(address);
    rowRaw[3].ulPropTag = PR_ENTRYID;
    rowRaw[3].Value.bin.cb = oneOffSize;
    rowRaw[3].Value.bin.lpb = reinterpret_cast<BYTE *>(oneOffRaw);
    rowRaw[4].ulPropTag = PR_SEARCH_KEY;
    rowRaw[4].Value.bin.cb = static_cast<ULONG>(key.size());
    rowRaw[4].Value.bin.lpb = reinterpret_cast<BYTE *>(key.data());
    ULONG count = 5;
    const bool resource = attendee.GetUserType().GetUserTypeValue() == Attendee::UserType::Resource;
    const Attendee::Role::Value role = attendee.GetRole().GetRoleValue();
    const long track = static_cast<long>(Mapi::ConvertPartStatusToOlkValue(attendee.GetPartStatus()));
    // A resource takes this branch even when its role is Chair, so a room never becomes the
    // sender.
    if (resource || role != Attendee::Role::Chair) {
        long type = MAPI_TO;
        // On a meeting the recipient type carries the kind of attendee: required is To, optional
        // is Cc, and a resource or non-participant is Bcc.
        if (resource || role == Attendee::Role::NonParticipant) {
            type = MAPI_BCC;
        } else if (role == Attendee::Role::Optional) {
            type = MAPI_CC;
        }
        rowRaw[count].ulPropTag = PR_RECIPIENT_TYPE;
        rowRaw[count++].Value.l = type;
        rowRaw[count].ulPropTag = kPrRecipientFlags;
        rowRaw[count++].Value.l = flags;
        rowRaw[count].ulPropTag = kPrRecipientTrackStatus;
        rowRaw[count++].Value.l = track;
    } else {
        rowRaw[count].ulPropTag = PR_RECIPIENT_TYPE;
        rowRaw[count++].Value.l = MAPI_TO;
        rowRaw[count].ulPropTag = kPrRecipientFlags;
        rowRaw[count++].Value.l = flags;
        // The chair is the meeting's sender.
        SizedSPropTagArray(2, senderTags) = {2, {PR_SENDER_EMAIL_ADDRESS_W, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W}};
        ULONG read = 0;
        SPropValue *senderRaw = nullptr;
        hr = message->GetProps(reinterpret_cast<SPropTagArray *>(&senderTags), MAPI_UNICODE, &read, &senderRaw);
        ScopedBuffer<SPropValue> sender(senderRaw);
        // S_OK is demanded because GetProps reports a missing property with a success-class
        // warning, and the entry then holds an error code where the comparison below expects a
        // string. Unless both addresses are present, the sender is left as it is.
        if (hr == S_OK && senderRaw && read == 2) {
            const wchar_t *sentBy = attendee.GetSentBy();
            // A sent-by address counts only when it differs from the chair's own, ignoring case.
            const bool useSentBy = !Empty(sentBy) && !SameNocase(sentBy, address);
            if (!SameNocase(senderRaw[0].Value.lpszW, address) || !SameNocase(senderRaw[1].Value.lpszW, address) ||
                useSentBy) {
                // Declared outside the next block because the values array points to the entry id
                // and key until SetProps has run.
                ScopedBuffer<ENTRYID> sentByOneOff;
                ULONG sentBySize = 0;
                std::string sentByKey;
                if (useSentBy) {
                    LPENTRYID raw = nullptr;
                    // The support object cannot be null here: the first one-off was made through
                    // it.
                    hr = m_pConvertSupport->CreateOneOff(sentBy, L"SMTP", sentBy, MAPI_UNICODE, &sentBySize, &raw);
                    sentByOneOff.Reset(raw);
                    if (FAILED(hr) || !raw) {
                        KVX_RPC_ERROR(function)(
                            L"KorvexToOOMAppt::AddAttendee() - could not create the one off from sentBy, hr: %x", hr);
                        Dump(message, m_pMsgStore, "Korvex::Mail::KorvexToOL::AddAttendee");
                        AppendHr(L"CreateOneOff() failed in AddAttendee(), hr: ", FAILED(hr) ? hr : E_FAIL);
                        return 0;
                    }
                    sentByKey = SearchKey(sentBy);
                }
                SPropValue values[10] = {};
                values[0].ulPropTag = PR_SENDER_NAME_W;
                values[0].Value.lpszW = const_cast<wchar_t *>(useSentBy ? sentBy : name);
                values[1].ulPropTag = PR_SENDER_EMAIL_ADDRESS_W;
                values[1].Value.lpszW = const_cast<wchar_t *>(useSentBy ? sentBy : address);
                values[2].ulPropTag = PR_SENDER_ENTRYID;
                values[2].Value.bin.cb = useSentBy ? sentBySize : oneOffSize;
                values[2].Value.bin.lpb =
                    reinterpret_cast<BYTE *>(useSentBy ? sentByOneOff.Get() : static_cast<ENTRYID *>(oneOffRaw));
                values[3].ulPropTag = PR_SENDER_SEARCH_KEY;
                std::string &senderKey = useSentBy ? sentByKey : key;
                values[3].Value.bin.cb = static_cast<ULONG>(senderKey.size());
                values[3].Value.bin.lpb = reinterpret_cast<BYTE *>(senderKey.data());
                values[4].ulPropTag = PR_SENDER_ADDRTYPE_W;
                values[4].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
                values[5].ulPropTag = PR_SENT_REPRESENTING_NAME_W;
                values[5].Value.lpszW = const_cast<wchar_t *>(name);
                values[6].ulPropTag = PR_SENT_REPRESENTING_EMAIL_ADDRESS_W;
                values[6].Value.lpszW = const_cast<wchar_t *>(address);
                values[7].ulPropTag = PR_SENT_REPRESENTING_ADDRTYPE_W;
                values[7].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
                values[8].ulPropTag = PR_SENT_REPRESENTING_ENTRYID;
                values[8].Value.bin.cb = oneOffSize;
                values[8].Value.bin.lpb = reinterpret_cast<BYTE *>(oneOffRaw);
                values[9].ulPropTag = PR_SENT_REPRESENTING_SEARCH_KEY;
                values[9].Value.bin.cb = static_cast<ULONG>(key.size());
                values[9].Value.bin.lpb = reinterpret_cast<BYTE *>(key.data());
                hr = message->SetProps(10, values, nullptr);
                // A failure here is only logged; the attendee is still added below.
                if (FAILED(hr)) {
                    KVX_RPC_ERROR(function)(L"failed to set sender properties, hr: %x", hr);
                }
            }
            // The save also runs when the sender already matched. KEEP_OPEN_READWRITE lets the
            // message take further changes, and the recipient row added below comes after this
            // save, so it needs a later one.
            Mapi::WrapSaveChanges(message, KEEP_OPEN_READWRITE, FALSE);
        }
    }
    // Has the layout of an ADRLIST with exactly one entry, which lets the list live on the stack.
    struct {
        ULONG cEntries;
        ADRENTRY aEntries[1];
    } list{1, {{0, count, rowRaw}}};
    // MODRECIP_ADD appends without looking for an existing row, so adding the same attendee twice
    // gives two recipients; RemoveRecipients clears the old ones.
    hr = message->ModifyRecipients(MODRECIP_ADD, reinterpret_cast<ADRLIST *>(&list));
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"KorvexToOOMAppt::AddAttendee() - ModifyRecipients() failed: %x", hr);
        Dump(message, m_pMsgStore, "Korvex::Mail::KorvexToOL::AddAttendee");
        AppendHr(L"ModifyRecipients() failed in AddAttendee(), hr: ", hr);
        return 0;
    }
    return 1;
}

int KorvexToOL::IsMatchingUser(const std::wstring &account, const std::wstring &address) const
{
    // The alias set has to be present even for a comparison with the account's own address;
    // without it the answer is 0.
    if (!m_pAliases || account.empty() || address.empty()) {
        KVX_RPC_ERROR(L"Korvex::Mail::KorvexToOL::IsMatchingUser")(L"Invalid parameters.");
        return 0;
    }
    // Mail addresses are compared without regard to case, the account's as its aliases.
    if (_wcsicmp(account.c_str(), address.c_str()) == 0) {
        return 1;
    }
    return m_pAliases->count(address) ? 1 : 0;
}

// Takes all recipients off the open message by reading their row ids and passing them back for
// removal. Failures are logged and not returned, so a caller cannot tell whether any rows remain.
void KorvexToOL::RemoveRecipients(IMessage *message)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOL::RemoveRecipients";
    if (!message) {
        return;
    }
    ScopedInterface<IMAPITable> table;
    HRESULT hr = message->GetRecipientTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(function)(L"GetRecipientTable() failed, hr: %x", hr);
        Dump(message, m_pMsgStore, "Korvex::Mail::KorvexToOL::RemoveRecipients");
        return;
    }
    // The row id is the one column needed, because MODRECIP_REMOVE finds the recipients by it.
    SizedSPropTagArray(1, columns) = {1, {PR_ROWID}};
    table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    ULONG rows = 0;
    if (FAILED(table->GetRowCount(0, &rows)) || rows == 0) {
        return;
    }
    SRowSet *set = nullptr;
    hr = table->QueryRows(static_cast<LONG>(rows), 0, &set);
    if (SUCCEEDED(hr) && set && set->cRows) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"calling ModifyRecipients");
        // A row set and an address list have the same memory layout, which is what makes this cast
        // work.
        hr = message->ModifyRecipients(MODRECIP_REMOVE, reinterpret_cast<ADRLIST *>(set));
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"ModifyRecipients() failed, hr: %x", hr);
            Dump(message, m_pMsgStore, "Korvex::Mail::KorvexToOL::RemoveRecipients");
        }
    }
    Mapi::Memory::FreeAdrList(reinterpret_cast<ADRLIST *>(set));
}

// Spreads the rule's three general numbers over the pattern; their meaning depends on the type.
// For MonthlyByWeekday 2, 3, 4 sets interval 2, instance 3 and day mask 4, while YearlyByDay with
// 24 and 12 sets day 24 of month 12. A number of 0 means not given and leaves the pattern's own
// value.
void KorvexToOL::SetRuleProperties(Mapi::COutlookRecurrencePattern &pattern, const _Recurrence &rule)
{
    const ULONG a = static_cast<ULONG>(rule.first);
    const ULONG b = static_cast<ULONG>(rule.second);
    const ULONG c = static_cast<ULONG>(rule.third);
    pattern.SetFirstDayOfWeek(static_cast<ULONG>(rule.weekStart));
    // Yearly rules use the three numbers for the date itself, so their interval comes from this
    // separate field; anything below 2 counts as every year.
    const ULONG years = rule.yearInterval > 1 ? static_cast<ULONG>(rule.yearInterval) : 1;
    switch (rule.type.GetRecurrenceTypeValue()) {
    case RecurrenceType::Daily:
        if (a) pattern.SetInterval(a);
        break;
    case RecurrenceType::Weekly:
        if (a) pattern.SetInterval(a);
        if (b) pattern.SetDayOfWeekMask(b);
        break;
    case RecurrenceType::MonthlyByDay:
        if (a) pattern.SetInterval(a);
        if (b) pattern.SetDayOfMonth(b);
        break;
    case RecurrenceType::MonthlyByWeekday:
        if (a) pattern.SetInterval(a);
        if (b) pattern.SetInstance(b);
        if (c) pattern.SetDayOfWeekMask(c);
        break;
    case RecurrenceType::YearlyByDay:
        pattern.SetInterval(years);
        if (a) pattern.SetDayOfMonth(a);
        if (b) pattern.SetMonthOfYear(b);
        break;
    case RecurrenceType::YearlyByWeekday:
        pattern.SetInterval(years);
        if (a) pattern.SetInstance(a);
        if (b) pattern.SetDayOfWeekMask(b);
        if (c) pattern.SetMonthOfYear(c);
        break;
    default:
        break;
    }
}

// Gives the last day on which an occurrence can start, as minutes since 1601 at midnight. The
// pattern's time zone and start time must be set beforehand, since both decide which day that is.
ULONG KorvexToOL::UntilDate(const Mapi::COutlookRecurrencePattern &pattern, const _Recurrence &rule)
{
    FILETIME until = rule.until;
    // An end given in UTC is moved into the pattern's zone before it is cut to a day; near
    // midnight the two can fall on different dates.
    if (rule.untilUtc) {
        Mapi::UTCFileTimeToZoneLocal(until, pattern.GetRefOutlookRecurrencePatternTZ());
    }
    const ULONGLONG ticks = (static_cast<ULONGLONG>(until.dwHighDateTime) << 32) | until.dwLowDateTime;
    // A FILETIME counts units of 100 nanoseconds, 600,000,000 to the minute.
    const ULONG minutes = static_cast<ULONG>(ticks / 600000000ULL);
    ULONG day = minutes - minutes % 1440;
    // When the end falls before the start time of day, that day's occurrence would begin too late,
    // so the day before is the last. With a start at 09:00 (540), an end on 10 March at 08:00
    // (480) gives 9 March, and one at 09:00 keeps 10 March. The check on day stops the unsigned
    // value from wrapping below 0.
    if (minutes % 1440 < pattern.GetStartTime() && day >= 1440) {
        day -= 1440;
    }
    return day;
}

}  // namespace Korvex::Mail
