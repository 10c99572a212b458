/*
 * Reads and writes the calendar properties of a MAPI message, either a whole item or one changed
 * occurrence of a series. Reads go from the typed getters through GetValue to GetOneProp, and in
 * exception mode some of them fall back to the series' master message. Most writes go through
 * SetOneProp; in exception mode several also update the attachment that holds the occurrence or
 * the exception record of the recurrence pattern. The setters do not save, so Save has to follow
 * them.
 */
#include "Mapi/Appt.h"

#include <cstring>
#include <vector>

#include "Base/StringUtil.h"
#include "Convert/COutlookRecurrenceException.h"
#include "Convert/ZoneFileTime.h"
#include "KorvexTrace.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/AttachmentHelpers.h"
#include "Mapi/OutlookUid.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"

namespace Korvex::Mapi {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::ScopedRowSet;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\Appt.cpp";

// The clip end of a series without end: 4500-12-31 23:59:00 UTC.
constexpr FILETIME kNeverEndingClip = {0x8019FA00, 0x0CB34557};
// An end type with this value is treated by SetClipEndTime like a series without end.
constexpr ULONG kUnsetEndType = 0xFFFFFFFF;
constexpr LONG kAppointmentIcon = 0x400;

bool IsText(ULONG type)
{
    return type == PT_UNICODE || type == PT_STRING8;
}

// Copies the bytes into a MAPI buffer that the caller frees. An empty value gives a count of 0 and
// a null pointer, and *out is touched only once nothing can fail any more.
HRESULT CopyBinaryOut(const SBinary &from, SBinary *out)
{
    void *block = nullptr;
    if (from.cb) {
        const HRESULT hr = Memory::AllocateBuffer(from.cb, &block);
        if (FAILED(hr) || !block) {
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
        std::memcpy(block, from.lpb, from.cb);
    }
    out->cb = from.cb;
    out->lpb = static_cast<BYTE *>(block);
    return S_OK;
}

// The numbers of the hidden embedded exception attachments that the table's restriction matches,
// collected before anything is deleted.
HRESULT CollectExceptionRows(IMAPITable *table, SRestriction *restriction, std::vector<ULONG> &numbers)
{
    HRESULT hr = S_OK;
    for (;;) {
        // FindRow puts the cursor on the next match and QueryRows reads that row and steps past
        // it, so each round starts behind the last match. The walk ends when FindRow fails, which
        // it also does when no match is left; the numbers found up to then stay in the vector.
        hr = table->FindRow(restriction, BOOKMARK_CURRENT, 0);
        if (FAILED(hr)) {
            return hr;
        }
        SRowSet *rows = nullptr;
        hr = table->QueryRows(1, 0, &rows);
        ScopedRowSet held(rows);
        if (FAILED(hr) || !rows || rows->cRows == 0) {
            return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
        }
        const SRow &row = rows->aRow[0];
        // The caller must have made PR_ATTACH_NUM the first column.
        if (row.cValues == 0 || row.lpProps[0].ulPropTag != PR_ATTACH_NUM) {
            return hr;
        }
        numbers.push_back(static_cast<ULONG>(row.lpProps[0].Value.l));
    }
}

}  // namespace

Appt::Appt(IMAPIProp *message, IMsgStore *store) : KorvexMailItem(message, store), m_recurrencePattern(*this) {}

Appt::Appt(SBinary *entryId, IMsgStore *store) : KorvexMailItem(entryId, store), m_recurrencePattern(*this) {}

// Opens one occurrence of a series: its own message, the attachment that carries it, the series'
// master and the exception record. The attachment and the master get a reference here, which the
// destructor gives back. The record is kept as a plain pointer, so it must outlive this object.
Appt::Appt(IMAPIProp *exceptionMessage, IMsgStore *store, COutlookRecurrenceException *exception,
           IMAPIProp *attachment, IMAPIProp *master)
    : KorvexMailItem(exceptionMessage, store), m_recurrencePattern(*this), m_pExceptionAttach(attachment),
      m_pMasterMsg(master), m_pException(exception), m_bExceptionMode(TRUE)
{
    if (m_pExceptionAttach) {
        m_pExceptionAttach->AddRef();
    }
    if (m_pMasterMsg) {
        m_pMasterMsg->AddRef();
    }
}

Appt::~Appt()
{
    if (m_pMasterMsg) {
        m_pMasterMsg->Release();
    }
    if (m_pExceptionAttach) {
        m_pExceptionAttach->Release();
    }
}

// The single read path. The value is filled exactly when S_OK is returned and is empty after every
// failure, which is why callers may test either the code or the value.
HRESULT Appt::GetOneProp(IMAPIProp *object, ULONG tag, ScopedBuffer<SPropValue> &value)
{
    value.Reset();
    if (!object) {
        return E_FAIL;
    }
    // The placeholder of a name the store has not mapped names no property.
    if (PROP_ID(tag) == 0) {
        return MAPI_E_NOT_FOUND;
    }
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT hr = object->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &values);
    value.Attach(values);
    if (FAILED(hr)) {
        value.Reset();
        return hr;
    }
    // Only the ids are compared, because the type may rightly differ: an error entry or the other
    // text type comes back under the same id.
    if (!values || count != 1 || PROP_ID(values[0].ulPropTag) != PROP_ID(tag)) {
        value.Reset();
        return MAPI_E_NOT_FOUND;
    }
    const ULONG type = PROP_TYPE(values[0].ulPropTag);
    // GetProps can succeed although the property is missing; the reason then sits in the value as
    // an error code. It becomes the result, and an entry whose code is no failure is reported as
    // not found.
    if (type == PT_ERROR) {
        hr = FAILED(values[0].Value.err) ? values[0].Value.err : MAPI_E_NOT_FOUND;
        value.Reset();
        return hr;
    }
    // A value of another type than asked for is not read as if it were one.
    if (type != PROP_TYPE(tag) && !(IsText(type) && IsText(PROP_TYPE(tag)))) {
        value.Reset();
        return MAPI_E_INVALID_TYPE;
    }
    return S_OK;
}

// The single-property write path. The tag argument replaces the one in the caller's value, so
// callers fill in only the data. Nothing is saved here.
HRESULT Appt::SetOneProp(IMAPIProp *object, ULONG tag, const SPropValue &value)
{
    if (!object) {
        return E_FAIL;
    }
    // Id 0 stands for a name without a mapping, and there is no property to write it to.
    if (PROP_ID(tag) == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    SPropValue written = value;
    written.ulPropTag = tag;
    SPropProblemArray *problems = nullptr;
    HRESULT hr = object->SetProps(1, &written, &problems);
    ScopedBuffer<SPropProblemArray> held(problems);
    // SetProps may return success and still refuse the property, naming it in the problem list.
    // That refusal is turned into the result, so success means the value was taken.
    if (SUCCEEDED(hr) && problems && problems->cProblem > 0) {
        hr = problems->aProblem[0].scode;
    }
    return hr;
}

// Reads the item itself and, for an occurrence that has no readable value of its own, the master.
// An occurrence without a location thus reports the series' location, and the code returned is
// then that of the master's read. The same tag is used on both messages, so a named property must
// have the same id in both.
HRESULT Appt::GetValue(ULONG tag, Fallback fallback, ScopedBuffer<SPropValue> &value)
{
    const HRESULT hr = GetOneProp(m_pInner, tag, value);
    if (FAILED(hr) && fallback == Fallback::Master && m_bExceptionMode && m_pMasterMsg) {
        return GetOneProp(m_pMasterMsg, tag, value);
    }
    return hr;
}

HRESULT Appt::GetLongProp(ULONG tag, Fallback fallback, long *out)
{
    if (!m_pInner || !out) {
        return m_pInner ? E_INVALIDARG : E_FAIL;
    }
    // Cleared makes a missing value read as 0 even though the call fails. With the other fallbacks
    // *out keeps what it held, so the caller must set it beforehand or check the code.
    if (fallback == Fallback::Cleared) {
        *out = 0;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = GetValue(tag, fallback, value);
    if (value) {
        *out = value->Value.l;
    }
    return hr;
}

// Follows the same rules as GetLongProp, but reads the 16-bit boolean member of the value and
// widens it to int.
HRESULT Appt::GetBoolProp(ULONG tag, Fallback fallback, int *out)
{
    if (!m_pInner || !out) {
        return m_pInner ? E_INVALIDARG : E_FAIL;
    }
    if (fallback == Fallback::Cleared) {
        *out = 0;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = GetValue(tag, fallback, value);
    if (value) {
        *out = value->Value.b;
    }
    return hr;
}

// Has no zero default: when neither the item nor an allowed fallback has the time, *out stays as
// it was.
HRESULT Appt::GetTimeProp(ULONG tag, Fallback fallback, FILETIME *out)
{
    if (!m_pInner || !out) {
        return m_pInner ? E_INVALIDARG : E_FAIL;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = GetValue(tag, fallback, value);
    if (value) {
        *out = value->Value.ft;
    }
    return hr;
}

// Hands out a copy that the caller frees, since the value read here is released on return. *out is
// set only on success.
HRESULT Appt::GetTextProp(ULONG tag, Fallback fallback, wchar_t **out)
{
    if (!m_pInner || !out) {
        return m_pInner ? E_INVALIDARG : E_FAIL;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = GetValue(tag, fallback, value);
    if (value) {
        wchar_t *copy = nullptr;
        // A value with a null text pointer is returned as an empty string, so success never comes
        // with a null pointer.
        Memory::CopyString(copy, value->Value.lpszW ? value->Value.lpszW : L"");
        if (!copy) {
            return E_OUTOFMEMORY;
        }
        *out = copy;
    }
    return hr;
}

HRESULT Appt::SetLongProp(ULONG tag, long value)
{
    SPropValue prop{};
    prop.Value.l = value;
    return m_pInner ? SetOneProp(m_pInner, tag, prop) : E_FAIL;
}

HRESULT Appt::SetBoolProp(ULONG tag, int value)
{
    SPropValue prop{};
    // Only 1 is written as TRUE. 2 or -1 is written as FALSE, so callers must pass exactly 1.
    prop.Value.b = static_cast<unsigned short>(value == 1 ? TRUE : FALSE);
    return m_pInner ? SetOneProp(m_pInner, tag, prop) : E_FAIL;
}

HRESULT Appt::SetTimeProp(ULONG tag, const FILETIME *value)
{
    if (!m_pInner || !value) {
        return m_pInner ? E_INVALIDARG : E_FAIL;
    }
    SPropValue prop{};
    prop.Value.ft = *value;
    return SetOneProp(m_pInner, tag, prop);
}

HRESULT Appt::SetTextProp(ULONG tag, const wchar_t *value)
{
    if (!m_pInner) {
        return E_FAIL;
    }
    SPropValue prop{};
    // Null is written as an empty text and does not remove the property. An occurrence can
    // therefore hold a blank value of its own, which stops the fallback to the master. The
    // const_cast is needed only because SPropValue has no const text member.
    prop.Value.lpszW = const_cast<wchar_t *>(value ? value : L"");
    return SetOneProp(m_pInner, tag, prop);
}

ULONG Appt::GetRecurringStreamTag()
{
    return NamedTag(NamedProps::PidLidAppointmentRecur, PT_BINARY);
}

// Asks the item alone. The master of an occurrence is a recurring series, so falling back to it
// would make the occurrence look like a series too.
HRESULT Appt::GetIsRecurring(int *out)
{
    return GetBoolProp(NamedTag(NamedProps::PidLidRecurring, PT_BOOLEAN), Fallback::Cleared, out);
}

HRESULT Appt::SetIsRecurring(int recurring)
{
    return SetBoolProp(NamedTag(NamedProps::PidLidRecurring, PT_BOOLEAN), recurring);
}

HRESULT Appt::GetStartTime(FILETIME *out)
{
    return GetTimeProp(NamedTag(NamedProps::PidLidAppointmentStartWhole, PT_SYSTIME), Fallback::Master, out);
}

HRESULT Appt::SetStartTime(FILETIME *start, Mail::TimeZone *zone)
{
    return SetWholeTime(start, zone, true);
}

HRESULT Appt::GetEndTime(FILETIME *out)
{
    return GetTimeProp(NamedTag(NamedProps::PidLidAppointmentEndWhole, PT_SYSTIME), Fallback::Master, out);
}

HRESULT Appt::SetEndTime(FILETIME *end, Mail::TimeZone *zone)
{
    return SetWholeTime(end, zone, false);
}

// Sets the start or the end in all the places that hold it: the appointment's own property, the
// common one and the standard MAPI date, written in one call. For an occurrence the attachment and
// the exception record follow. The time comes in as UTC.
HRESULT Appt::SetWholeTime(FILETIME *time, Mail::TimeZone *zone, bool start)
{
    if (!m_pInner || !time) {
        return m_pInner ? E_INVALIDARG : E_FAIL;
    }
    const ULONG whole = start ? NamedTag(NamedProps::PidLidAppointmentStartWhole, PT_SYSTIME)
                              : NamedTag(NamedProps::PidLidAppointmentEndWhole, PT_SYSTIME);
    const ULONG common = start ? NamedTag(NamedProps::PidLidCommonStart, PT_SYSTIME)
                               : NamedTag(NamedProps::PidLidCommonEnd, PT_SYSTIME);
    // This write does not go through SetOneProp, so the test for unmapped names has to be repeated
    // here, before anything is written.
    if (PROP_ID(whole) == 0 || PROP_ID(common) == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    SPropValue values[3] = {};
    values[0].ulPropTag = whole;
    values[1].ulPropTag = common;
    values[2].ulPropTag = start ? PR_START_DATE : PR_END_DATE;
    for (SPropValue &value : values) {
        value.Value.ft = *time;
    }
    HRESULT hr = m_pInner->SetProps(3, values, nullptr);
    if (FAILED(hr) || !m_bExceptionMode) {
        return hr;
    }
    // The attachment stores the occurrence's time as local time, while the message and the
    // exception record get the time as passed. For 08:00 UTC and a zone one hour ahead of UTC the
    // attachment gets 09:00 and the other two 08:00.
    FILETIME local = *time;
    if (zone) {
        UTCFileTimeToZoneLocal(&local, zone);
    } else {
        UTCFileTimeToTzLocal(&local, nullptr);
    }
    SPropValue exception{};
    exception.Value.ft = local;
    // From here on the result is that of the attachment write; without an attachment it is E_FAIL,
    // although the message itself has been written.
    hr = SetOneProp(m_pExceptionAttach, start ? PR_EXCEPTION_STARTTIME : PR_EXCEPTION_ENDTIME, exception);
    if (m_pException) {
        if (start) {
            m_pException->SetStartDateTime(*time);
        } else {
            m_pException->SetEndDateTime(*time);
        }
    }
    return hr;
}

HRESULT Appt::GetDuration(long *out)
{
    return GetLongProp(NamedTag(NamedProps::PidLidAppointmentDuration, PT_LONG), Fallback::Master, out);
}

HRESULT Appt::SetDuration(long minutes)
{
    return SetLongProp(NamedTag(NamedProps::PidLidAppointmentDuration, PT_LONG), minutes);
}

HRESULT Appt::GetClipStartTime(FILETIME *out)
{
    return GetTimeProp(NamedTag(NamedProps::PidLidClipStart, PT_SYSTIME), Fallback::None, out);
}

HRESULT Appt::SetClipStartTime(FILETIME *start)
{
    return SetTimeProp(NamedTag(NamedProps::PidLidClipStart, PT_SYSTIME), start);
}

HRESULT Appt::GetClipEndTime(FILETIME *out)
{
    return GetTimeProp(NamedTag(NamedProps::PidLidClipEnd, PT_SYSTIME), Fallback::None, out);
}

// Depends on the recurrence pattern, so the pattern's end type must be set before this is called.
// For a series that never ends, or whose end type is unset, the argument is ignored and the fixed
// far date is written.
HRESULT Appt::SetClipEndTime(FILETIME *end)
{
    const ULONG endType = m_recurrencePattern.GetEndType();
    const bool never = endType == COutlookRecurrencePattern::kEndNever || endType == kUnsetEndType;
    return SetTimeProp(NamedTag(NamedProps::PidLidClipEnd, PT_SYSTIME), never ? &kNeverEndingClip : end);
}

HRESULT Appt::GetLocation(wchar_t **out)
{
    return GetTextProp(NamedTag(NamedProps::PidLidLocation, PT_UNICODE), Fallback::Master, out);
}

HRESULT Appt::SetLocation(wchar_t *location)
{
    return SetOverridableText(NamedTag(NamedProps::PidLidLocation, PT_UNICODE), location, false);
}

HRESULT Appt::GetSubject(wchar_t **out)
{
    return GetTextProp(PR_SUBJECT_W, Fallback::Master, out);
}

HRESULT Appt::SetSubject(wchar_t *subject)
{
    return SetOverridableText(PR_SUBJECT_W, subject, true);
}

// Writes the text to the message and, for an occurrence, notes in the exception record that it
// differs from the series. The message gets the text in either case; only the record depends on
// the comparison.
HRESULT Appt::SetOverridableText(ULONG tag, wchar_t *text, bool subject)
{
    HRESULT hr = SetTextProp(tag, text);
    if (SUCCEEDED(hr) && subject) {
        // The conversation topic is kept equal to the subject, and if it cannot be written the
        // exception record is not touched.
        hr = SetTextProp(PR_CONVERSATION_TOPIC_W, text);
    }
    if (FAILED(hr) || !m_bExceptionMode || !m_pException) {
        return hr;
    }
    // An occurrence that repeats the series' value records no override.
    if (m_pMasterMsg) {
        ScopedBuffer<SPropValue> master;
        // The result can be ignored: a master without this property leaves the value empty, the
        // comparison is skipped and the override is recorded.
        GetOneProp(m_pMasterMsg, tag, master);
        // The comparison is exact, including case, and null counts as empty. With the series'
        // subject "Standup", an occurrence set to "Standup" records nothing, while "standup" is
        // recorded as an override.
        if (master && master->Value.lpszW && wcscmp(master->Value.lpszW, text ? text : L"") == 0) {
            return hr;
        }
    }
    if (subject) {
        m_pException->SetSubject(text);
    } else {
        m_pException->SetLocation(text);
    }
    return hr;
}

HRESULT Appt::GetAllDay(int *out)
{
    return GetBoolProp(NamedTag(NamedProps::PidLidAppointmentSubType, PT_BOOLEAN), Fallback::Master, out);
}

// For an occurrence the exception record is updated only after the message has accepted the value,
// so a refused write leaves both as they were. Unlike subject and location, the value is recorded
// without comparing it with the master's.
HRESULT Appt::SetAllDay(int allDay)
{
    const HRESULT hr = SetBoolProp(NamedTag(NamedProps::PidLidAppointmentSubType, PT_BOOLEAN), allDay);
    if (SUCCEEDED(hr) && m_bExceptionMode && m_pException) {
        m_pException->SetAllDay(allDay);
    }
    return hr;
}

HRESULT Appt::GetReminderSet(int *out)
{
    return GetBoolProp(NamedTag(NamedProps::PidLidReminderSet, PT_BOOLEAN), Fallback::Master, out);
}

HRESULT Appt::SetReminderSet(int set)
{
    const HRESULT hr = SetBoolProp(NamedTag(NamedProps::PidLidReminderSet, PT_BOOLEAN), set);
    if (SUCCEEDED(hr) && m_bExceptionMode && m_pException) {
        m_pException->SetReminder(set);
    }
    return hr;
}

HRESULT Appt::GetReminderTime(FILETIME *out)
{
    return GetTimeProp(NamedTag(NamedProps::PidLidReminderTime, PT_SYSTIME), Fallback::Master, out);
}

// Writes this one property only. The signal time and the minutes are not recalculated from it, so
// a caller that moves a reminder has to set them as well.
HRESULT Appt::SetReminderTime(FILETIME *time)
{
    return SetTimeProp(NamedTag(NamedProps::PidLidReminderTime, PT_SYSTIME), time);
}

HRESULT Appt::GetReminderSignalTime(FILETIME *out)
{
    return GetTimeProp(NamedTag(NamedProps::PidLidReminderSignalTime, PT_SYSTIME), Fallback::Master, out);
}

HRESULT Appt::SetReminderSignalTime(FILETIME *time)
{
    return SetTimeProp(NamedTag(NamedProps::PidLidReminderSignalTime, PT_SYSTIME), time);
}

HRESULT Appt::GetReminderMinutes(long *out)
{
    return GetLongProp(NamedTag(NamedProps::PidLidReminderDelta, PT_LONG), Fallback::Master, out);
}

HRESULT Appt::SetReminderMinutes(long minutes)
{
    return SetLongProp(NamedTag(NamedProps::PidLidReminderDelta, PT_LONG), minutes);
}

HRESULT Appt::GetSensitivity(long *out)
{
    return GetLongProp(PR_SENSITIVITY, Fallback::Master, out);
}

HRESULT Appt::SetSensitivity(long sensitivity)
{
    return SetLongProp(PR_SENSITIVITY, sensitivity);
}

HRESULT Appt::GetResponseRequested(int *out)
{
    return GetBoolProp(PR_RESPONSE_REQUESTED, Fallback::Master, out);
}

HRESULT Appt::SetResponseRequested(int requested)
{
    return SetBoolProp(PR_RESPONSE_REQUESTED, requested);
}

// A missing property reads as 0, no changes highlighted. The master is not asked, because its
// highlights are not those of the occurrence.
HRESULT Appt::GetChangeHighlight(long *out)
{
    return GetLongProp(NamedTag(NamedProps::PidLidChangeHighlight, PT_LONG), Fallback::Cleared, out);
}

HRESULT Appt::SetChangeHighlight(long highlight)
{
    return SetLongProp(NamedTag(NamedProps::PidLidChangeHighlight, PT_LONG), highlight);
}

HRESULT Appt::GetBusyStatus(long *out)
{
    return GetLongProp(NamedTag(NamedProps::PidLidBusyStatus, PT_LONG), Fallback::Master, out);
}

// The same scheme as SetAllDay: first the message, then the exception record if that worked.
HRESULT Appt::SetBusyStatus(long status)
{
    const HRESULT hr = SetLongProp(NamedTag(NamedProps::PidLidBusyStatus, PT_LONG), status);
    if (SUCCEEDED(hr) && m_bExceptionMode && m_pException) {
        m_pException->SetBusyStatus(static_cast<ULONG>(status));
    }
    return hr;
}

HRESULT Appt::GetIntendedBusyStatus(long *out)
{
    return GetLongProp(NamedTag(NamedProps::PidLidIntendedBusyStatus, PT_LONG), Fallback::Master, out);
}

HRESULT Appt::SetIntendedBusyStatus(long status)
{
    return SetLongProp(NamedTag(NamedProps::PidLidIntendedBusyStatus, PT_LONG), status);
}

HRESULT Appt::GetMeetingStatus(long *out)
{
    return GetLongProp(NamedTag(NamedProps::PidLidAppointmentStateFlags, PT_LONG), Fallback::Master, out);
}

// The value is kept in two places for an occurrence: as state flags on the message and as the
// meeting type in the exception record.
HRESULT Appt::SetMeetingStatus(long status)
{
    const HRESULT hr = SetLongProp(NamedTag(NamedProps::PidLidAppointmentStateFlags, PT_LONG), status);
    if (SUCCEEDED(hr) && m_bExceptionMode && m_pException) {
        m_pException->SetMeetingType(static_cast<ULONG>(status));
    }
    return hr;
}

HRESULT Appt::GetImportance(long *out)
{
    return GetLongProp(PR_IMPORTANCE, Fallback::Master, out);
}

HRESULT Appt::SetImportance(long importance)
{
    return SetLongProp(PR_IMPORTANCE, importance);
}

// An object opened as an occurrence counts as an exception even if its message lacks the flag:
// *out is then 1 while the code still reports the failed read. A flag that is present wins, also
// when it is FALSE.
HRESULT Appt::GetIsException(int *out)
{
    const HRESULT hr = GetBoolProp(NamedTag(NamedProps::PidLidIsException, PT_BOOLEAN), Fallback::Cleared, out);
    if (FAILED(hr) && m_pInner && out && m_bExceptionMode) {
        *out = 1;
    }
    return hr;
}

HRESULT Appt::SetIsException(int isException)
{
    return SetBoolProp(NamedTag(NamedProps::PidLidIsException, PT_BOOLEAN), isException);
}

// Fallback::None leaves *out unchanged when the property is missing, and an occurrence does not
// take over the type of its series.
HRESULT Appt::GetRecurrenceType(long *out)
{
    return GetLongProp(NamedTag(NamedProps::PidLidRecurrenceType, PT_LONG), Fallback::None, out);
}

HRESULT Appt::SetRecurrenceType(long type)
{
    return SetLongProp(NamedTag(NamedProps::PidLidRecurrenceType, PT_LONG), type);
}

HRESULT Appt::GetSmartNoAttach(int *out)
{
    return GetBoolProp(NamedTag(NamedProps::PidLidSmartNoAttach, PT_BOOLEAN), Fallback::Cleared, out);
}

HRESULT Appt::SetSmartNoAttach(int noAttach)
{
    return SetBoolProp(NamedTag(NamedProps::PidLidSmartNoAttach, PT_BOOLEAN), noAttach);
}

HRESULT Appt::GetResponseStatus(long *out)
{
    return GetLongProp(NamedTag(NamedProps::PidLidResponseStatus, PT_LONG), Fallback::Master, out);
}

HRESULT Appt::SetResponseStatus(long status)
{
    return SetLongProp(NamedTag(NamedProps::PidLidResponseStatus, PT_LONG), status);
}

// The item's own number or a failure, without a default. Items set up by InitializeNew start with
// sequence 0.
HRESULT Appt::GetSequenceId(long *out)
{
    return GetLongProp(NamedTag(NamedProps::PidLidAppointmentSequence, PT_LONG), Fallback::None, out);
}

HRESULT Appt::SetSequenceId(long sequence)
{
    return SetLongProp(NamedTag(NamedProps::PidLidAppointmentSequence, PT_LONG), sequence);
}

HRESULT Appt::GetOwnerCriticalChange(FILETIME *out)
{
    return GetTimeProp(NamedTag(NamedProps::PidLidOwnerCriticalChange, PT_SYSTIME), Fallback::None, out);
}

HRESULT Appt::SetOwnerCriticalChange(FILETIME *time)
{
    return SetTimeProp(NamedTag(NamedProps::PidLidOwnerCriticalChange, PT_SYSTIME), time);
}

HRESULT Appt::GetRecurrencePatternText(wchar_t **out)
{
    return GetTextProp(NamedTag(NamedProps::PidLidRecurrencePattern, PT_UNICODE), Fallback::None, out);
}

HRESULT Appt::SetRecurrencePatternText(wchar_t *text)
{
    return SetTextProp(NamedTag(NamedProps::PidLidRecurrencePattern, PT_UNICODE), text);
}

HRESULT Appt::GetInvitationsSent(int *out)
{
    return GetBoolProp(NamedTag(NamedProps::PidLidFInvited, PT_BOOLEAN), Fallback::Cleared, out);
}

HRESULT Appt::SetInvitationsSent(int sent)
{
    return SetBoolProp(NamedTag(NamedProps::PidLidFInvited, PT_BOOLEAN), sent);
}

HRESULT Appt::GetSenderEmail(wchar_t **out)
{
    return GetTextProp(PR_SENDER_EMAIL_ADDRESS_W, Fallback::Master, out);
}

// Detects a lone occurrence by two flags that disagree: the item is not recurring itself, yet its
// meeting is marked as part of a recurring one. FALSE and TRUE give 1; TRUE and TRUE, a whole
// series, give 0.
HRESULT Appt::GetIsOrphan(int *out)
{
    if (!m_pInner || !out) {
        return m_pInner ? E_INVALIDARG : E_FAIL;
    }
    *out = 0;
    const ULONG recurring = NamedTag(NamedProps::PidLidRecurring, PT_BOOLEAN);
    const ULONG meetingRecurring = NamedTag(NamedProps::PidLidIsRecurring, PT_BOOLEAN);
    SizedSPropTagArray(2, tags) = {2, {recurring, meetingRecurring}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    const HRESULT hr = m_pInner->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &values);
    ScopedBuffer<SPropValue> held(values);
    // A flag that is missing comes back with an error type in its tag, so the tag comparison fails
    // and the answer stays 0. Both flags must really be there for a 1.
    if (SUCCEEDED(hr) && values && count == 2 && values[0].ulPropTag == recurring &&
        values[1].ulPropTag == meetingRecurring && !values[0].Value.b && values[1].Value.b == 1) {
        *out = 1;
    }
    return hr;
}

// Turns the item's binary Outlook id into the iCalendar UID text. The result is a copy the caller
// frees; null stands for every failure, including an item without the id.
wchar_t *Appt::Uid()
{
    if (!CheckInner(L"Korvex::Mapi::Appt::Uid")) {
        return nullptr;
    }
    ScopedBuffer<SPropValue> value;
    // The clean id is the same for a series and its occurrences, whereas the id UidBinary returns
    // can carry the date of a single occurrence.
    if (GetOneProp(m_pInner, NamedTag(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY), value) != S_OK || !value) {
        return nullptr;
    }
    char *text = OlkUidToICalUid(value->Value.bin);
    if (!text) {
        return nullptr;
    }
    wchar_t *wide = Util::AnsiiToUnicode(text, CP_ACP);
    // The two intermediate texts come from different allocators, so each needs its own release
    // function, and the last copy puts the result into the kind of buffer callers expect.
    Memory::FreeBuffer(text);
    wchar_t *uid = nullptr;
    if (wide) {
        Memory::CopyString(uid, wide);
        Util::FreeConvertedString(wide);
    }
    return uid;
}

// Returns the raw id, as a copy the caller frees. If it is missing, *out is not touched and the
// code of the read is returned.
HRESULT Appt::UidBinary(SBinary *out)
{
    if (!CheckInner(L"Korvex::Mapi::Appt::UidBinary")) {
        return E_FAIL;
    }
    if (!out) {
        return E_INVALIDARG;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = GetOneProp(m_pInner, NamedTag(NamedProps::PidLidGlobalObjectId, PT_BINARY), value);
    return value ? CopyBinaryOut(value->Value.bin, out) : hr;
}

// Works like UidBinary, for the message's MAPI search key.
HRESULT Appt::SearchKey(SBinary *out)
{
    if (!CheckInner(L"Korvex::Mapi::Appt::SearchKey")) {
        return E_FAIL;
    }
    if (!out) {
        return E_INVALIDARG;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = GetOneProp(m_pInner, PR_SEARCH_KEY, value);
    return value ? CopyBinaryOut(value->Value.bin, out) : hr;
}

HRESULT Appt::InitializeNew()
{
    if (!m_pInner) {
        return E_FAIL;
    }
    // The zeroed array supplies the values that are not set explicitly: auxiliary flags, colour,
    // sequence and recurrence type all start at 0. The caller still has to save.
    SPropValue values[6] = {};
    values[0].ulPropTag = NamedTag(NamedProps::PidLidAppointmentAuxiliaryFlags, PT_LONG);
    values[1].ulPropTag = NamedTag(NamedProps::PidLidPrivate, PT_BOOLEAN);
    values[1].Value.b = FALSE;
    values[2].ulPropTag = NamedTag(NamedProps::PidLidAppointmentColor, PT_LONG);
    values[3].ulPropTag = NamedTag(NamedProps::PidLidAppointmentSequence, PT_LONG);
    values[4].ulPropTag = NamedTag(NamedProps::PidLidRecurrenceType, PT_LONG);
    values[5].ulPropTag = PR_ICON_INDEX;
    values[5].Value.l = kAppointmentIcon;
    return m_pInner->SetProps(6, values, nullptr);
}

// Turns a series back into a single item in two steps: first the recurrence properties are
// deleted, then the attachments that hold changed occurrences. A failure of the first step leaves
// the attachments alone.
HRESULT Appt::ClearRecurrencePattern()
{
    if (!m_pInner) {
        return E_FAIL;
    }
    SizedSPropTagArray(5, recurrence) = {5,
                                         {NamedTag(NamedProps::PidLidAppointmentRecur, PT_BINARY),
                                          NamedTag(NamedProps::PidLidRecurring, PT_BOOLEAN),
                                          NamedTag(NamedProps::PidLidIsException, PT_BOOLEAN),
                                          NamedTag(NamedProps::PidLidTaskRecurrence, PT_BINARY),
                                          NamedTag(NamedProps::PidLidTaskRecurrence_2, PT_BINARY)}};
    SPropProblemArray *problems = nullptr;
    HRESULT hr = m_pInner->DeleteProps(reinterpret_cast<SPropTagArray *>(&recurrence), &problems);
    // The problem list is held only so that it gets freed; a property that could not be deleted
    // does not stop the rest.
    ScopedBuffer<SPropProblemArray> heldProblems(problems);
    if (FAILED(hr)) {
        return hr;
    }
    // Attachments belong to messages; an access object over something else has none.
    IMessage *message = nullptr;
    hr = m_pInner->QueryInterface(IID_IMessage, reinterpret_cast<void **>(&message));
    if (FAILED(hr) || !message) {
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    ScopedInterface<IMessage> heldMessage(message);
    IMAPITable *table = nullptr;
    hr = message->GetAttachmentTable(MAPI_UNICODE, &table);
    if (FAILED(hr) || !table) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    ScopedInterface<IMAPITable> heldTable(table);
    // PR_ATTACH_NUM has to stay first, since CollectExceptionRows takes the number from the first
    // column.
    SizedSPropTagArray(4, columns) = {4, {PR_ATTACH_NUM, PR_ATTACHMENT_FLAGS, PR_ATTACHMENT_HIDDEN, PR_ATTACH_METHOD}};
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (FAILED(hr)) {
        return hr;
    }
    ExceptionAttachmentFilter filter;
    // Deleting while the table is walked would move its rows: the numbers are collected first.
    std::vector<ULONG> numbers;
    hr = CollectExceptionRows(table, filter.Get(), numbers);
    // The walk normally ends with a failure code, so the numbers are worked through whatever hr
    // says.
    for (const ULONG number : numbers) {
        std::wstring cls;
        // The table match alone is not enough to delete: the embedded message is opened and its
        // class checked, so an attachment that cannot be read or has another class stays.
        if (SUCCEEDED(ReadEmbeddedClass(message, number, MAPI_MODIFY, cls)) && IsExceptionClass(cls, false)) {
            message->DeleteAttach(number, 0, nullptr, 0);
        }
    }
    return hr;
}

// An ordinary item is saved directly. An occurrence lives inside an attachment, so its message is
// saved first and the attachment after it; in the reverse order the attachment would be saved
// without the message's changes. MAPI keeps attachment changes only when the parent message is
// saved as well. The master is not saved here, so the caller must do that last.
HRESULT Appt::Save()
{
    if (!m_pInner) {
        return E_FAIL;
    }
    if (!m_bExceptionMode) {
        return WrapSaveChanges(m_pInner, KEEP_OPEN_READWRITE, FALSE);
    }
    m_pInner->SaveChanges(KEEP_OPEN_READWRITE);
    return m_pExceptionAttach ? m_pExceptionAttach->SaveChanges(KEEP_OPEN_READWRITE) : E_FAIL;
}

}  // namespace Korvex::Mapi
