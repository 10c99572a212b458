#include "Convert/COutlookRecurrenceException.h"

#include <mapitags.h>
#include <mapiutil.h>

#include "Convert/ZoneFileTime.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/AttachmentHelpers.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"

#ifndef PR_ATTACHMENT_LINKID
#define PR_ATTACHMENT_LINKID PROP_TAG(PT_LONG, 0x7FFA)
#endif
#ifndef PR_ATTACHMENT_CONTACTPHOTO
#define PR_ATTACHMENT_CONTACTPHOTO PROP_TAG(PT_BOOLEAN, 0x7FFF)
#endif

namespace Korvex::Mapi {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::ScopedRowSet;

using Util::LogBits::AreaGeneral;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"OutlookAppointment";

// FILETIME ticks in a minute.
constexpr ULONGLONG kTicksPerMinute = 600000000ULL;
constexpr ULONG kExceptionAttachFlag = 0x2;
// PR_EXCEPTION_REPLACETIME: the original start (UTC) of the occurrence an attachment holds.
constexpr ULONG kPrExceptionReplaceTime = PROP_TAG(PT_SYSTIME, 0x7FF9);

FILETIME MinutesToFileTime(ULONG minutes)
{
    const ULONGLONG ticks = static_cast<ULONGLONG>(minutes) * kTicksPerMinute;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

ULONG FileTimeToMinutes(const FILETIME &time)
{
    const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<ULONG>(ticks / kTicksPerMinute);
}

HRESULT SetOne(IMAPIProp *object, ULONG tag, const SPropValue &value)
{
    SPropValue written = value;
    written.ulPropTag = tag;
    return HrSetOneProp(object, &written);
}

HRESULT SetLong(IMAPIProp *object, ULONG tag, LONG value)
{
    SPropValue prop{};
    prop.Value.l = value;
    return SetOne(object, tag, prop);
}

HRESULT SetBool(IMAPIProp *object, ULONG tag, BOOL value)
{
    SPropValue prop{};
    prop.Value.b = static_cast<unsigned short>(value ? TRUE : FALSE);
    return SetOne(object, tag, prop);
}

}  // namespace

COutlookRecurrenceException::COutlookRecurrenceException(Mail::TimeZone *zone) : m_pTZ(zone) {}

ULONG COutlookRecurrenceException::ZoneMinutes(const FILETIME &utc) const
{
    FILETIME local = utc;
    UTCFileTimeToZoneLocal(&local, m_pTZ);
    return FileTimeToMinutes(local);
}

FILETIME COutlookRecurrenceException::OriginalUtc() const
{
    FILETIME utc = MinutesToFileTime(m_ulOriginalDateTime);
    if (m_pTZ) {
        ZoneLocalFileTimeToUTC(utc, *m_pTZ);
    } else {
        TzLocalFileTimeToUTC(utc, nullptr);
    }
    return utc;
}

bool COutlookRecurrenceException::IsReplaceTimeOf(const FILETIME &replaced) const
{
    const FILETIME original = OriginalUtc();
    return ZoneMinutes(replaced) == m_ulOriginalDateTime ||
           FileTimeToMinutes(replaced) == FileTimeToMinutes(original);
}

void COutlookRecurrenceException::SetDeleted(BOOL deleted)
{
    m_bDeleted = deleted ? 1 : 0;
    m_wOverrideFlags = 0;
}

void COutlookRecurrenceException::SetStartDateTime(const FILETIME &utc)
{
    m_ulStartDateTime = ZoneMinutes(utc);
}

void COutlookRecurrenceException::SetEndDateTime(const FILETIME &utc)
{
    m_ulEndDateTime = ZoneMinutes(utc);
}

void COutlookRecurrenceException::SetSubject(const wchar_t *subject)
{
    m_strSubject = subject ? subject : L"";
    m_wOverrideFlags |= kOverrideSubject;
}

void COutlookRecurrenceException::SetMeetingType(ULONG type)
{
    m_ulMeetingType = type;
    m_wOverrideFlags |= kOverrideMeetingType;
}

void COutlookRecurrenceException::SetReminderDelta(ULONG minutes)
{
    m_ulReminderDelta = minutes;
    m_wOverrideFlags |= kOverrideReminderDelta;
}

void COutlookRecurrenceException::SetReminder(BOOL set)
{
    m_ulReminderSet = static_cast<ULONG>(set);
    m_wOverrideFlags |= kOverrideReminder;
}

void COutlookRecurrenceException::SetLocation(const wchar_t *location)
{
    m_strLocation = location ? location : L"";
    m_wOverrideFlags |= kOverrideLocation;
}

void COutlookRecurrenceException::SetBusyStatus(ULONG status)
{
    m_ulBusyStatus = status;
    m_wOverrideFlags |= kOverrideBusyStatus;
}

void COutlookRecurrenceException::SetAttachmentsPresent(BOOL present)
{
    m_ulAttachmentsPresent = static_cast<ULONG>(present);
    m_wOverrideFlags |= kOverrideAttachments;
}

void COutlookRecurrenceException::SetAllDay(BOOL allDay)
{
    m_ulAllDay = static_cast<ULONG>(allDay);
    m_wOverrideFlags |= kOverrideAllDay;
}

void COutlookRecurrenceException::SetApptColor(ULONG color)
{
    m_ulApptColor = color;
    m_wOverrideFlags |= kOverrideColor;
}

void COutlookRecurrenceException::SetBody(BOOL body)
{
    m_ulBody = static_cast<ULONG>(body);
    m_wOverrideFlags |= kOverrideBody;
}

HRESULT COutlookRecurrenceException::OpenAppointment(IMessage *series, IMessage **occurrence, IAttach **attachment)
{
    const wchar_t *name = L"Korvex::Mapi::COutlookRecurrenceException::OpenAppointment";
    CLogBlock block(AreaMAPI, FnInternal, name, L"");
    if (!series || !occurrence || !attachment) {
        return E_INVALIDARG;
    }
    *occurrence = nullptr;
    *attachment = nullptr;
    NamedProps *np = NamedPropsManager::GetNamedPropsFromMAPIProp(series);
    if (!np) {
        KVX_RPC_ERROR(name)(L"could not init name props...");
        return E_FAIL;
    }
    const ULONG replaceTag = NAMED_PROP(NamedProps::PidLidExceptionReplaceTime, PT_SYSTIME, np);

    ScopedInterface<IMAPITable> table;
    HRESULT hr = series->GetAttachmentTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr)) {
        return hr;
    }
    // The replace time on the attachment itself lets rows of other occurrences be passed over
    // without opening their messages; attachments written without it are opened as before.
    SizedSPropTagArray(5, columns) = {
        5, {PR_ATTACH_NUM, PR_ATTACHMENT_FLAGS, PR_ATTACHMENT_HIDDEN, PR_ATTACH_METHOD, kPrExceptionReplaceTime}};
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (FAILED(hr)) {
        return hr;
    }
    ExceptionAttachmentFilter filter;
    while (SUCCEEDED(table->FindRow(filter.Get(), BOOKMARK_CURRENT, 0))) {
        SRowSet *rows = nullptr;
        if (FAILED(table->QueryRows(1, 0, &rows))) {
            break;
        }
        ScopedRowSet heldRows(rows);
        if (!rows || rows->cRows == 0 || rows->aRow[0].cValues == 0 ||
            PROP_TYPE(rows->aRow[0].lpProps[0].ulPropTag) == PT_ERROR) {
            break;
        }
        const ULONG number = static_cast<ULONG>(rows->aRow[0].lpProps[0].Value.l);
        if (rows->aRow[0].cValues > 4 && rows->aRow[0].lpProps[4].ulPropTag == kPrExceptionReplaceTime) {
            if (!IsReplaceTimeOf(rows->aRow[0].lpProps[4].Value.ft)) {
                continue;
            }
        }
        ScopedInterface<IAttach> attach;
        ScopedInterface<IMessage> message;
        if (FAILED(series->OpenAttach(number, nullptr, MAPI_MODIFY, attach.Out())) ||
            FAILED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY,
                                        reinterpret_cast<IUnknown **>(message.Out())))) {
            break;
        }
        ScopedBuffer<SPropValue> messageClass;
        if (FAILED(HrGetOneProp(message.Get(), PR_MESSAGE_CLASS_W, messageClass.Out())) || !messageClass) {
            break;
        }
        if (_wcsicmp(messageClass->Value.lpszW ? messageClass->Value.lpszW : L"", kExceptionMessageClass) != 0) {
            continue;
        }
        ScopedBuffer<SPropValue> replaced;
        if (FAILED(HrGetOneProp(message.Get(), replaceTag, replaced.Out())) || !replaced) {
            break;
        }
        if (IsReplaceTimeOf(replaced->Value.ft)) {
            message->AddRef();
            attach->AddRef();
            *occurrence = message.Get();
            *attachment = attach.Get();
            return S_OK;
        }
    }

    ULONG number = 0;
    ScopedInterface<IAttach> attach;
    ScopedInterface<IMessage> message;
    hr = series->CreateAttach(nullptr, 0, &number, attach.Out());
    if (SUCCEEDED(hr)) {
        hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                  reinterpret_cast<IUnknown **>(message.Out()));
    }
    if (SUCCEEDED(hr)) {
        hr = SetBool(attach.Get(), PR_ATTACHMENT_HIDDEN, TRUE);
    }
    if (SUCCEEDED(hr)) {
        hr = SetLong(attach.Get(), PR_ATTACHMENT_FLAGS, kExceptionAttachFlag);
    }
    if (SUCCEEDED(hr)) {
        hr = SetLong(attach.Get(), PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
    }
    if (SUCCEEDED(hr)) {
        hr = SetLong(attach.Get(), PR_ATTACHMENT_LINKID, 0);
    }
    if (SUCCEEDED(hr)) {
        hr = SetBool(attach.Get(), PR_ATTACHMENT_CONTACTPHOTO, FALSE);
    }
    if (SUCCEEDED(hr)) {
        SPropValue value{};
        value.Value.lpszW = const_cast<wchar_t *>(kExceptionMessageClass);
        hr = SetOne(message.Get(), PR_MESSAGE_CLASS_W, value);
    }
    if (SUCCEEDED(hr)) {
        SPropValue value{};
        value.Value.ft = OriginalUtc();
        hr = SetOne(message.Get(), replaceTag, value);
        if (SUCCEEDED(hr)) {
            hr = SetOne(attach.Get(), kPrExceptionReplaceTime, value);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    message->AddRef();
    attach->AddRef();
    *occurrence = message.Get();
    *attachment = attach.Get();
    return S_OK;
}

}  // namespace Korvex::Mapi
