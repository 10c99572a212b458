// The recurrence pattern's byte layout: the reader over a stream and the in-memory writer.
#include "Convert/COutlookRecurrencePattern.h"

#include <mapicode.h>

#include <algorithm>
#include <new>
#include <string>

#include "Base/StringUtil.h"
#include "Convert/COutlookRecurrenceException.h"
#include "Convert/RecurrenceBlobWriter.h"
#include "Environment/OutlookEnvironment.h"
#include "Holders/ScopedConvertedString.h"
#include "KorvexTrace.h"

namespace Korvex::Mapi {

namespace {

// Loads a recurrence pattern field by field from an IStream and puts the same fields, in the same
// order, into a RecurrenceBlobWriter. Loading runs from InitFromRecurrenceStream through
// ReadField, which charges what it reads against m_ullStreamLeft, and goes through the modified
// occurrences twice with ReadException: first for times and overrides, then for the wide texts.
// BuildRecurrenceBlob and WriteException mirror this, so a change of layout has to be made on both
// sides. Task patterns stop after the end date in both directions. The writer stores derived dates
// as it finds them, so CalculateFields belongs before it.
const wchar_t kSource[] = L"OutlookAppointment";
const wchar_t kInitName[] = L"Korvex::Mapi::COutlookRecurrencePattern::InitFromRecurrenceStream";
const wchar_t kReadName[] = L"Korvex::Mapi::COutlookRecurrencePattern::ReadException";
const wchar_t kWriteName[] = L"Korvex::Mapi::COutlookRecurrencePattern::WriteException";

constexpr ULONG kSignature = 0x30043004;
constexpr WORD kVersion = 0x3004;
constexpr ULONG kReaderVersion2 = 0x3006;
constexpr ULONG kHighlightVersion = 0x3009;
constexpr ULONG kUnsetEndType = 0xFFFFFFFF;
constexpr ULONG kMaxDailyPeriod = 1438560;  // 999 days
// Without a size to check against, no count may ask for more than this.
constexpr ULONGLONG kUnknownSizeLimit = 16ULL * 1024 * 1024;

// Dates and times here are minutes, 1440 to a day, so dropping the remainder leaves the start of
// the day: 1500 gives 1440.
constexpr ULONG Midnight(ULONG minutes) { return minutes - minutes % 1440; }

// The unit of the period depends on the frequency: minutes for daily, weeks for weekly, months for
// monthly and yearly. A daily 2880 (two days) passes and 1500 does not, while 1 is let through
// although it is no whole day. Zero passes in each branch, which is why the date code divides by
// SafePeriod() and not by the field itself.
bool PeriodValid(WORD frequency, ULONG period)
{
    switch (frequency) {
    case COutlookRecurrencePattern::kDaily:
        return period == 1 || (period % 1440 == 0 && period <= kMaxDailyPeriod);
    case COutlookRecurrencePattern::kWeekly:
    case COutlookRecurrencePattern::kMonthly:
        return period <= 99;
    default:
        return period % 12 == 0;
    }
}

// Each text carries exactly one %d, because the caller passes the period as its single int
// argument. The switch has the same cases as PeriodValid, so the message names the rule that
// refused the value.
const wchar_t *PeriodError(WORD frequency)
{
    switch (frequency) {
    case COutlookRecurrencePattern::kDaily:
        return L"Daily recurrence stream format is invalid: m_ulPeriod is %d";
    case COutlookRecurrencePattern::kWeekly:
        return L"Weekly recurrence stream format is invalid: m_ulPeriod is %d";
    case COutlookRecurrencePattern::kMonthly:
        return L"Monthly recurrence stream format is invalid: m_ulPeriod is %d";
    default:
        return L"Yearly recurrence stream format is invalid: m_ulPeriod is %d";
    }
}

// These three tests decide which optional fields follow the sliding flag, for the reader and the
// writer alike. Types 1, 3 and 11 store a weekday mask, 3 and 11 add the instance in the month,
// and 2, 4, 10 and 12 store a day of the month. Type 0 stores none of them. If the two sides
// disagreed on a type, every later field would be read from the wrong offset.
bool HasMask(WORD type) { return type == 1 || type == 3 || type == 11; }
bool HasInstance(WORD type) { return type == 3 || type == 11; }
bool HasDay(WORD type) { return type == 2 || type == 4 || type == 10 || type == 12; }

// Logs the field and returns the error code, so that a caller can report and leave in one
// statement.
HRESULT Corrupt(const wchar_t *function, const wchar_t *field)
{
    KVX_RPC_ERROR(function)(L"Recurrence stream format is invalid: %s", field);
    return MAPI_E_CORRUPT_DATA;
}

// The text in what is appended directly to the message, so callers pass either an empty string or
// one that brings its own colon and space.
HRESULT OutOfMemory(const wchar_t *what)
{
    KVX_RPC_ERROR(kReadName)(L"Not enough memory to read recurence pattern stream%s", what);
    return E_OUTOFMEMORY;
}

// A text of at most 0xFFFE units, so that its length and length + 1 fit 16 bits.
template <class Text>
Text Capped(const Text &text)
{
    return text.size() > 0xFFFE ? text.substr(0, 0xFFFE) : text;
}

}  // namespace

// Succeeds only if the full size was read. A request larger than m_ullStreamLeft fails without
// touching the stream, and the budget shrinks only after a complete read. Nothing is logged here;
// reporting is left to the caller. After a short read the stream position and the budget no longer
// agree, so callers must give up and not try again.
bool COutlookRecurrencePattern::ReadField(IStream *stream, void *out, ULONG size, const wchar_t *, const wchar_t *)
{
    ULONG read = 0;
    const HRESULT hr = size > m_ullStreamLeft ? E_FAIL : stream->Read(out, size, &read);
    if (FAILED(hr) || read != size) {
        return false;
    }
    m_ullStreamLeft -= size;
    return true;
}

// Reads straight into the members, so a failure leaves the pattern partly filled; m_bLoaded is set
// only on the two successful ways out. The order of the reads is the layout itself. In the
// combined conditions ReadField has to come first, since the range checks after it look at the
// value just read.
HRESULT COutlookRecurrencePattern::InitFromRecurrenceStream(IStream *stream)
{
    if (!stream) {
        return E_INVALIDARG;
    }
    // Counts are checked against what the stream still holds before anything is allocated.
    m_ullStreamLeft = kUnknownSizeLimit;
    STATSTG stat{};
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    // STATFLAG_NONAME spares an allocated name that would have to be freed, and seeking by zero
    // from the current position reports it without moving. The budget is what lies between that
    // position and the end, or 0 if the position is already past it. If either call fails, the
    // fixed limit stays in force.
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && SUCCEEDED(stream->Seek(zero, STREAM_SEEK_CUR, &position))) {
        m_ullStreamLeft = stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
    }
    const wchar_t *fn = kInitName;
    ULONG signature = 0;
    if (!ReadField(stream, &signature, 4, fn, L"ulSignature") || signature != kSignature) {
        return Corrupt(fn, L"ulSignature");
    }
    if (!ReadField(stream, &m_wRecurFrequency, 2, fn, L"m_wRecurFrequency") || m_wRecurFrequency < kDaily ||
        m_wRecurFrequency > kYearly) {
        return Corrupt(fn, L"m_wRecurFrequency");
    }
    // Accepts 0 to 4 and 10 to 12. The type must be known before the pattern's own fields are
    // reached, because it decides which of them are present.
    if (!ReadField(stream, &m_wPatternType, 2, fn, L"m_wPatternType") ||
        !(m_wPatternType <= 4 || (m_wPatternType >= 10 && m_wPatternType <= 12))) {
        return Corrupt(fn, L"m_wPatternType");
    }
    if (!ReadField(stream, &m_wCalendarType, 2, fn, L"m_wCalendarType") ||
        !(m_wCalendarType <= 16 || m_wCalendarType == 20)) {
        return Corrupt(fn, L"m_wCalendarType");
    }
    if (!ReadField(stream, &m_ulFirstDateTime, 4, fn, L"m_ulFirstDateTime") ||
        !ReadField(stream, &m_ulPeriod, 4, fn, L"unable to read m_ulPeriod")) {
        return Corrupt(fn, L"unable to read m_ulPeriod");
    }
    // Needs the frequency read earlier, as the same number can be valid for one frequency and not
    // for another: 100 is refused for weekly, and 1440 is accepted for daily.
    if (!PeriodValid(m_wRecurFrequency, m_ulPeriod)) {
        KVX_RPC_ERROR(fn)(PeriodError(m_wRecurFrequency), static_cast<int>(m_ulPeriod));
        return MAPI_E_CORRUPT_DATA;
    }
    if (!ReadField(stream, &m_ulSlidingFlag, 4, fn, L"m_ulSlidingFlag")) {
        return Corrupt(fn, L"m_ulSlidingFlag");
    }
    // The mask holds one bit per weekday with Sunday as bit 0, so 62 is Monday to Friday and 127
    // the whole week; 0 would match no day and is refused. The instance runs from 1 to 5, where
    // CalculateMonthNthOccurence takes 5 as the last match in the month.
    if (HasMask(m_wPatternType)) {
        if (!ReadField(stream, &m_ulWeekDayMask, 4, fn, L"m_ulWeekDayMask") || m_ulWeekDayMask < 1 ||
            m_ulWeekDayMask > 127) {
            return Corrupt(fn, L"m_ulWeekDayMask");
        }
        if (HasInstance(m_wPatternType) && (!ReadField(stream, &m_ulMonthOccurence, 4, fn, L"m_ulMonthOccurence") ||
                                            m_ulMonthOccurence < 1 || m_ulMonthOccurence > 5)) {
            return Corrupt(fn, L"m_ulMonthOccurence");
        }
    } else if (HasDay(m_wPatternType)) {
        if (!ReadField(stream, &m_ulDayOfMonth, 4, fn, L"m_ulDayOfMonth") || m_ulDayOfMonth < 1 || m_ulDayOfMonth > 31) {
            return Corrupt(fn, L"m_ulDayOfMonth");
        }
    }
    if (!ReadField(stream, &m_ulEndType, 4, fn, L"m_ulEndType")) {
        return Corrupt(fn, L"m_ulEndType");
    }
    // An end type of all ones is taken as a series without end. The replacement must come before
    // the range check, which would refuse the raw value.
    if (m_ulEndType == kUnsetEndType) {
        m_ulEndType = kEndNever;
    }
    if (m_ulEndType < kEndByDate || m_ulEndType > kEndNever) {
        return Corrupt(fn, L"m_ulEndType");
    }
    if (!ReadField(stream, &m_ulOccurrenceCount, 4, fn, L"m_ulOccurrenceCount")) {
        return Corrupt(fn, L"m_ulOccurrenceCount");
    }
    if (!ReadField(stream, &m_ulFirstDayOfWeek, 4, fn, L"m_ulFirstDayOfWeek") || m_ulFirstDayOfWeek > 6) {
        return Corrupt(fn, L"m_ulFirstDayOfWeek");
    }
    // Marks the first weekday as the pattern's own. Without this, FirstDay() would put the
    // environment's setting in its place, and rules that skip weeks could be counted from
    // different week boundaries.
    m_bOwnFirstDayOfWeek = true;

    ULONG deletedCount = 0;
    if (!ReadField(stream, &deletedCount, 4, fn, L"ulDeletedInstanceCount")) {
        return Corrupt(fn, L"ulDeletedInstanceCount");
    }
    if (deletedCount) {
        // Each date takes four bytes, so with 40 bytes left at most 10 can follow. Dividing the
        // budget, not multiplying the count, keeps the check free of overflow, and it comes before
        // the allocation that the count controls.
        if (deletedCount > m_ullStreamLeft / 4) {
            return Corrupt(fn, L"ulDeletedInstanceCount");
        }
        try {
            m_ExceptionDates.assign(deletedCount, 0);
        } catch (const std::bad_alloc &) {
            return OutOfMemory(L"");
        }
        for (ULONG i = 0; i < deletedCount; ++i) {
            if (!ReadField(stream, &m_ExceptionDates[i], 4, fn, nullptr) || m_ExceptionDates[i] == 0) {
                KVX_RPC_ERROR(fn)(L"Recurrence stream format is invalid: ulExceptionDate[%d]", static_cast<int>(i));
                return MAPI_E_CORRUPT_DATA;
            }
        }
    }
    ULONG modifiedCount = 0;
    // A modified occurrence is also listed among the deleted dates, so this count cannot be the
    // larger one. That also bounds the allocation below, since the deleted dates have already been
    // read in full.
    if (!ReadField(stream, &modifiedCount, 4, fn, L"ulModifiedExceptionCount") || modifiedCount > deletedCount) {
        return Corrupt(fn, L"ulModifiedExceptionCount");
    }
    if (modifiedCount) {
        try {
            m_ModifiedExceptionDates.assign(modifiedCount, 0);
        } catch (const std::bad_alloc &) {
            return OutOfMemory(L"");
        }
        // For appointments these dates are provisional: ReadException replaces each one with the
        // day of the occurrence's original start.
        for (ULONG i = 0; i < modifiedCount; ++i) {
            if (!ReadField(stream, &m_ModifiedExceptionDates[i], 4, fn, nullptr) || m_ModifiedExceptionDates[i] == 0) {
                KVX_RPC_ERROR(fn)(L"Recurrence stream format is invalid: ulModifiedExceptionDate[%d]",
                                  static_cast<int>(i));
                return MAPI_E_CORRUPT_DATA;
            }
        }
    }
    if (!ReadField(stream, &m_ulStartDate, 4, fn, L"m_ulStartDate") || m_ulStartDate == 0) {
        return Corrupt(fn, L"m_ulStartDate");
    }
    // The blob has no field for the month of a yearly rule, so it is taken from the start date.
    // Minutes become 100-nanosecond ticks by the factor 600000000; the cast to 64 bits comes first
    // because the product does not fit in 32.
    if (m_wRecurFrequency == kYearly) {
        const ULONGLONG ticks = static_cast<ULONGLONG>(m_ulStartDate) * 600000000ULL;
        const FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        SYSTEMTIME st{};
        FileTimeToSystemTime(&ft, &st);
        m_ulMonthOfYear = st.wMonth;
    }
    if (!ReadField(stream, &m_ulEndDate, 4, fn, L"m_ulEndDate") || m_ulEndDate == 0 || m_ulEndDate < m_ulStartDate ||
        m_ulEndDate == kEndNever) {
        return Corrupt(fn, L"m_ulEndDate");
    }
    // The lists now hold the stream's order. Unless the flag is cleared, MakeSureExceptionsSorted
    // returns at once and the binary searches would run over unsorted dates.
    m_bSorted = false;
    // A task's blob ends with the end date: no versions, times of day or exception records follow.
    // BuildRecurrenceBlob returns at the same point.
    if (m_bIsTask) {
        MakeSureExceptionsSorted();
        m_bLoaded = 1;
        return S_OK;
    }

    ULONG readerVersion2 = 0;
    if (!ReadField(stream, &readerVersion2, 4, fn, L"ulReaderVersion2") || readerVersion2 != kReaderVersion2) {
        return Corrupt(fn, L"ulReaderVersion2");
    }
    // The writer version is kept in a member because ReadException consults it in the extended
    // pass to decide whether a highlight block is present.
    if (!ReadField(stream, &m_ulWriterVersion2, 4, fn, nullptr) || m_ulWriterVersion2 < kReaderVersion2 ||
        m_ulWriterVersion2 > kHighlightVersion) {
        KVX_RPC_ERROR(fn)(L"Recurrence stream format is invalid: m_ulWriterVersion2 is %x", m_ulWriterVersion2);
        return MAPI_E_CORRUPT_DATA;
    }
    if (!ReadField(stream, &m_ulStartTime, 4, fn, L"m_ulStartTime") || m_ulStartTime > 1440) {
        return Corrupt(fn, L"m_ulStartTime");
    }
    // The end counts minutes from the midnight that begins the occurrence's day, so it may exceed
    // 1440: 1380 to 1500 runs from 23:00 to 01:00 the next day.
    if (!ReadField(stream, &m_ulEndTime, 4, fn, L"m_ulEndTime") || m_ulEndTime < m_ulStartTime) {
        return Corrupt(fn, L"m_ulEndTime");
    }
    WORD exceptionCount = 0;
    // This 16-bit count must repeat the earlier 32-bit one, since records and modified dates are
    // paired by index.
    if (!ReadField(stream, &exceptionCount, 2, fn, L"wExceptionCount") || exceptionCount != modifiedCount) {
        return Corrupt(fn, L"wExceptionCount");
    }
    if (exceptionCount) {
        ClearExceptions();
        try {
            // Null slots mark records not read yet. ReadException deletes whatever a slot holds
            // before filling it, which does nothing for null, and a failure half-way leaves the
            // remaining slots null.
            m_ModifiedExceptionsDetails.assign(exceptionCount, nullptr);
        } catch (const std::bad_alloc &) {
            return OutOfMemory(L"");
        }
        for (ULONG i = 0; i < exceptionCount; ++i) {
            const HRESULT hr = ReadException(stream, i, FALSE);
            if (FAILED(hr)) {
                KVX_RPC_ERROR(fn)(L"Recurrence stream format is invalid: ReadException[%d]", static_cast<int>(i));
                return hr;
            }
        }
    }
    ULONG reserved = 0;
    ULONG read = 0;
    // The stream may end here. ReadField cannot tell an ended stream from a failed read, so this
    // calls Read directly: with fewer than four bytes left, or none delivered, the blob is
    // accepted without its extended part. A partial read or a reserved size other than zero is
    // refused.
    HRESULT hr = m_ullStreamLeft >= 4 ? stream->Read(&reserved, 4, &read) : S_OK;
    if (FAILED(hr) || (read != 0 && read != 4) || (read == 4 && reserved != 0)) {
        return Corrupt(fn, L"ulReservedBlock1Size");
    }
    if (read == 4) {
        // The direct read above bypassed ReadField, so the budget has to be reduced by hand.
        m_ullStreamLeft -= 4;
        for (ULONG i = 0; i < exceptionCount; ++i) {
            hr = ReadException(stream, i, TRUE);
            if (FAILED(hr)) {
                KVX_RPC_ERROR(fn)(L"Recurrence stream format is invalid: extended ReadException[%d]",
                                  static_cast<int>(i));
                return hr;
            }
        }
        if (!ReadField(stream, &reserved, 4, fn, L"ulReservedBlock2Size") || reserved != 0) {
            return Corrupt(fn, L"ulReservedBlock2Size");
        }
    }
    // Sorting waits until both passes are over. ReadException finds records by their index in the
    // stream, so an earlier sort would match extended parts with the wrong records.
    MakeSureExceptionsSorted();
    m_bLoaded = 1;
    return S_OK;
}

// The first pass (extended false) creates the record and reads its times, flags and overrides. The
// second finds the same record by index, checks that the repeated times match and fills in the
// wide texts. Both lists must already have their full size.
HRESULT COutlookRecurrencePattern::ReadException(IStream *stream, ULONG index, BOOL extended)
{
    const wchar_t *fn = kReadName;
    if (index >= m_ModifiedExceptionsDetails.size() || index >= m_ModifiedExceptionDates.size()) {
        return Corrupt(fn, L"m_ModifiedExceptionsDetails[ulIndex]");
    }
    if (!extended) {
        auto *record = new (std::nothrow) COutlookRecurrenceException(&m_TimeZone);
        if (!record) {
            return OutOfMemory(L"");
        }
        delete m_ModifiedExceptionsDetails[index];
        // The list takes ownership before the first field is read, so the error returns below need
        // no cleanup of their own.
        m_ModifiedExceptionsDetails[index] = record;
        ULONG start = 0, end = 0, original = 0;
        if (!ReadField(stream, &start, 4, fn, L"Exception ulStartDateTime") || start == 0) {
            return Corrupt(fn, L"Exception ulStartDateTime");
        }
        if (!ReadField(stream, &end, 4, fn, L"Exception ulEndDateTime") || end == 0) {
            return Corrupt(fn, L"Exception ulEndDateTime");
        }
        if (!ReadField(stream, &original, 4, fn, L"Exception ulOriginalStartDate") || original == 0) {
            return Corrupt(fn, L"Exception ulOriginalStartDate");
        }
        record->SetStartDateTime(start);
        record->SetEndDateTime(end);
        record->SetOriginalDateTime(original);
        // The modified date is keyed by the day of the original start, not of the moved one,
        // because GetOccurrence and GetException search by the day the rule produces.
        m_ModifiedExceptionDates[index] = Midnight(original);

        WORD flags = 0;
        // The flags tell which of the following fields exist. An absent field takes no bytes at
        // all, so the tests below must keep the order of the layout.
        if (!ReadField(stream, &flags, 2, fn, L"Exception wOverrideFlags") || flags > COutlookRecurrenceException::kOverrideAll) {
            return Corrupt(fn, L"Exception wOverrideFlags");
        }
        // An 8-bit text: its two lengths checked, its bytes skipped (the wide text follows later).
        auto skipText = [&](const wchar_t *lengthName, const wchar_t *length2Name, const wchar_t *textName,
                            const wchar_t *memoryName) -> HRESULT {
            // The first length counts a terminator that is not stored: a four-byte text has
            // lengths 5 and 4, an empty one 1 and 0. The sum is computed as int, so a second
            // length of 65535 gives 65536, matches no 16-bit value and is refused.
            WORD length = 0, length2 = 0;
            if (!ReadField(stream, &length, 2, fn, lengthName) || length == 0) {
                return Corrupt(fn, lengthName);
            }
            if (!ReadField(stream, &length2, 2, fn, length2Name) || length != length2 + 1) {
                return Corrupt(fn, length2Name);
            }
            if (length2 > m_ullStreamLeft) {
                return Corrupt(fn, textName);
            }
            std::string bytes;
            try {
                bytes.resize(length);
            } catch (const std::bad_alloc &) {
                return OutOfMemory(memoryName);
            }
            // An empty text has no bytes to read, so the read is skipped and counts as success.
            return length2 && !ReadField(stream, bytes.data(), length2, fn, textName) ? Corrupt(fn, textName) : S_OK;
        };
        auto readLong = [&](const wchar_t *field, ULONG &value) {
            if (!ReadField(stream, &value, 4, fn, field)) {
                Corrupt(fn, field);
                return false;
            }
            return true;
        };
        ULONG value = 0;
        HRESULT hr = S_OK;
        if (flags & COutlookRecurrenceException::kOverrideSubject) {
            hr = skipText(L"Exception wSubjectLength", L"Exception wSubjectLength2", L"Exception lpszSubject",
                          L": lpszSubject");
            if (FAILED(hr)) {
                return hr;
            }
            // Holds the place until the extended pass supplies the wide text. If the stream ends
            // before that part, the subject stays empty although its override flag is set.
            record->SetSubject(L"");
        }
        if (flags & COutlookRecurrenceException::kOverrideMeetingType) {
            if (!readLong(L"Exception ulMeetingType", value)) {
                return MAPI_E_CORRUPT_DATA;
            }
            record->SetMeetingType(value);
        }
        if (flags & COutlookRecurrenceException::kOverrideReminderDelta) {
            if (!readLong(L"Exception ulReminderDelta", value)) {
                return MAPI_E_CORRUPT_DATA;
            }
            record->SetReminderDelta(value);
        }
        if (flags & COutlookRecurrenceException::kOverrideReminder) {
            if (!readLong(L"Exception ulReminder", value)) {
                return MAPI_E_CORRUPT_DATA;
            }
            record->SetReminder(static_cast<BOOL>(value));
        }
        if (flags & COutlookRecurrenceException::kOverrideLocation) {
            hr = skipText(L"Exception wLocationLength", L"Exception wLocationLength2", L"Exception lpszLocation",
                          L": lpszLocation");
            if (FAILED(hr)) {
                return hr;
            }
            record->SetLocation(L"");
        }
        if (flags & COutlookRecurrenceException::kOverrideBusyStatus) {
            if (!readLong(L"Exception ulBusyStatus", value)) {
                return MAPI_E_CORRUPT_DATA;
            }
            record->SetBusyStatus(value);
        }
        if (flags & COutlookRecurrenceException::kOverrideAttachments) {
            if (!readLong(L"Exception ulAttachment", value)) {
                return MAPI_E_CORRUPT_DATA;
            }
            record->SetAttachmentsPresent(static_cast<BOOL>(value));
        }
        if (flags & COutlookRecurrenceException::kOverrideAllDay) {
            if (!readLong(L"Exception ulAllDay", value)) {
                return MAPI_E_CORRUPT_DATA;
            }
            record->SetAllDay(static_cast<BOOL>(value));
        }
        if (flags & COutlookRecurrenceException::kOverrideColor) {
            if (!readLong(L"Exception ulApptColor", value)) {
                return MAPI_E_CORRUPT_DATA;
            }
            record->SetApptColor(value);
        }
        // A changed body has no data in this layout; the flag alone is recorded.
        if (flags & COutlookRecurrenceException::kOverrideBody) {
            record->SetBody(TRUE);
        }
        // The extended pass asks the record for these flags to learn which texts to read, so they
        // must be stored before it runs.
        record->SetOverrideFlags(flags);
        return S_OK;
    }

    // Streams with a writer version above kWriterVersion put a sized block first. The size
    // includes the four-byte value, so 4 means the value alone and 12 means eight more bytes to
    // skip. Testing for less than 4 first keeps size - 4 from wrapping around. The value is read
    // past and not kept.
    if (m_ulWriterVersion2 > kWriterVersion) {
        ULONG size = 0, highlight = 0;
        if (!ReadField(stream, &size, 4, fn, L"ulChangeHighlightSize") || size < 4 || size - 4 > m_ullStreamLeft) {
            return Corrupt(fn, L"ulChangeHighlightSize");
        }
        if (!ReadField(stream, &highlight, 4, fn, L"ulChangeHighlightValue")) {
            return Corrupt(fn, L"ulChangeHighlightValue");
        }
        if (size > 4) {
            // Skipped in pieces: the reserved part is never held whole.
            BYTE skipped[256];
            // A remainder of 600 bytes is taken as 256, 256 and 88.
            for (ULONG left = size - 4; left;) {
                const ULONG piece = std::min<ULONG>(left, sizeof(skipped));
                if (!ReadField(stream, skipped, piece, fn, L"ulChangeHighlightValue Reserved")) {
                    return Corrupt(fn, L"ulChangeHighlightValue Reserved");
                }
                left -= piece;
            }
        }
    }
    ULONG reserved = 0;
    // This reserved size is present for every exception, even one without texts, so it has to be
    // consumed before the early return below.
    if (!ReadField(stream, &reserved, 4, fn, L"ulReservedBlockEE1Size") || reserved != 0) {
        return Corrupt(fn, L"ulReservedBlockEE1Size");
    }
    COutlookRecurrenceException *record = m_ModifiedExceptionsDetails[index];
    if (!record) {
        return Corrupt(fn, L"m_ModifiedExceptionsDetails[ulIndex]");
    }
    const WORD flags = record->GetOverrideFlags();
    // With neither subject nor location overridden, the extended part ends here: no repeated times
    // and no second reserved size. WriteException leaves them out under the same condition.
    if (!(flags & (COutlookRecurrenceException::kOverrideSubject | COutlookRecurrenceException::kOverrideLocation))) {
        return S_OK;
    }
    ULONG start = 0, end = 0, original = 0;
    // Start and end must repeat the first pass exactly; a difference means that this part does not
    // belong to the record at this index. A different original start is only logged, and the first
    // one is kept.
    if (!ReadField(stream, &start, 4, fn, L"Exception Extended ulStartDateTime") || start != record->GetStartDateTime()) {
        return Corrupt(fn, L"Exception Extended ulStartDateTime");
    }
    if (!ReadField(stream, &end, 4, fn, L"Exception Extended ulEndDateTime") || end != record->GetEndDateTime()) {
        return Corrupt(fn, L"Exception Extended ulEndDateTime");
    }
    if (!ReadField(stream, &original, 4, fn, L"Exception ulOriginalStartDate")) {
        return Corrupt(fn, L"Exception ulOriginalStartDate");
    }
    if (original != record->GetOriginalDateTime()) {
        KVX_RPC_ERROR(fn)(L"Recurrence stream format is invalid: Exception Extended ulOriginalStartDate do not match");
    }
    // The record's own original start keeps the date list in step with the records.
    m_ModifiedExceptionDates[index] = Midnight(record->GetOriginalDateTime());
    auto readWide = [&](const wchar_t *lengthName, const wchar_t *textName, const wchar_t *memoryName,
                        std::wstring &text) -> HRESULT {
        // The length counts 16-bit units, so 5 needs 10 bytes. The check against the budget
        // precedes the allocation. The buffer gets one unit more than needed and is cut back to
        // the stored length after the read.
        WORD length = 0;
        if (!ReadField(stream, &length, 2, fn, lengthName)) {
            return MAPI_E_CORRUPT_DATA;
        }
        if (static_cast<ULONGLONG>(length) * 2 > m_ullStreamLeft) {
            return Corrupt(fn, textName);
        }
        try {
            text.assign(static_cast<size_t>(length) + 1, L'\0');
        } catch (const std::bad_alloc &) {
            return OutOfMemory(memoryName);
        }
        if (length && !ReadField(stream, text.data(), length * 2u, fn, textName)) {
            return Corrupt(fn, textName);
        }
        text.resize(length);
        return S_OK;
    };
    std::wstring text;
    if (flags & COutlookRecurrenceException::kOverrideSubject) {
        const HRESULT hr = readWide(L"Exception Extended wSubjectLength", L"Exception Extended lpszSubject",
                                    L": Extended lpszSubject", text);
        if (FAILED(hr)) {
            return hr;
        }
        record->SetSubject(text.c_str());
    }
    if (flags & COutlookRecurrenceException::kOverrideLocation) {
        const HRESULT hr = readWide(L"Exception Extended wLocationLength", L"Exception Extended lpszLocation",
                                    L": Extended lpszLocation", text);
        if (FAILED(hr)) {
            return hr;
        }
        record->SetLocation(text.c_str());
    }
    if (!ReadField(stream, &reserved, 4, fn, L"ulReservedBlockEE2Size") || reserved != 0) {
        return Corrupt(fn, L"ulReservedBlockEE2Size");
    }
    return S_OK;
}

// Puts the fields in the order InitFromRecurrenceStream expects. It neither sorts nor calculates,
// but it does update m_ulFirstDayOfWeek and, for appointments, m_ulWriterVersion2. On E_FAIL the
// writer already holds the first part of a blob, which must not be used.
HRESULT COutlookRecurrencePattern::BuildRecurrenceBlob(RecurrenceBlobWriter &writer)
{
    m_ulFirstDayOfWeek = FirstDay();
    // The reader takes these two 16-bit values as one 32-bit signature. Both halves are equal, so
    // together they give 0x30043004.
    writer.Put16(kVersion, L"ulSignature");
    writer.Put16(kVersion, L"ulSignature");
    writer.Put16(m_wRecurFrequency, L"m_wRecurFrequency");
    writer.Put16(m_wPatternType, L"m_wPatternType");
    writer.Put16(m_wCalendarType, L"m_wCalendarType");
    writer.Put32(m_ulFirstDateTime, L"m_ulFirstDateTime");
    writer.Put32(m_ulPeriod, L"m_ulPeriod");
    writer.Put32(m_ulSlidingFlag, L"m_ulSlidingFlag");
    if (HasMask(m_wPatternType)) {
        writer.Put32(m_ulWeekDayMask, L"m_ulWeekDayMask");
        if (HasInstance(m_wPatternType)) {
            writer.Put32(m_ulMonthOccurence, L"m_ulMonthOccurence");
        }
    } else if (HasDay(m_wPatternType)) {
        writer.Put32(m_ulDayOfMonth, L"m_ulDayOfMonth");
    }
    writer.Put32(m_ulEndType, L"m_ulEndType");
    writer.Put32(m_ulOccurrenceCount, L"m_ulOccurrenceCount");
    writer.Put32(m_ulFirstDayOfWeek, L"m_ulFirstDayOfWeek");
    writer.Put32(static_cast<ULONG>(m_ExceptionDates.size()), L"ulDeletedInstanceCount");
    for (size_t i = 0; i < m_ExceptionDates.size(); ++i) {
        writer.Put32(m_ExceptionDates[i], L"ulExceptionDate[%d]", static_cast<long>(i));
    }
    writer.Put32(static_cast<ULONG>(m_ModifiedExceptionDates.size()), L"ulModifiedExceptionCount");
    for (size_t i = 0; i < m_ModifiedExceptionDates.size(); ++i) {
        const COutlookRecurrenceException *record =
            i < m_ModifiedExceptionsDetails.size() ? m_ModifiedExceptionsDetails[i] : nullptr;
        if (!record) {
            KVX_RPC_ERROR(kWriteName)(L"Failed to write recurrence stream: m_ModifiedExceptionsDetails[ulIndex]");
            return E_FAIL;
        }
        // Writes the day the occurrence now starts on, while the list in memory holds its original
        // day. For an occurrence moved from the 10th to the 12th, the 12th goes here and the 10th
        // is kept in the record's original start, from which the reader restores the list.
        writer.Put32(Midnight(record->GetStartDateTime()), L"ulModifiedExceptionDate[%d]", static_cast<long>(i));
    }
    writer.Put32(m_ulStartDate, L"m_ulStartDate");
    writer.Put32(m_ulEndDate, L"m_ulEndDate");
    if (m_bIsTask) {
        return S_OK;
    }
    // Must be set before the WriteException calls, which test it. A version read from a stream is
    // replaced, so the blob declares the layout that is written here.
    m_ulWriterVersion2 = kWriterVersion;
    writer.Put32(kReaderVersion2, L"ulReaderVersion2");
    writer.Put32(m_ulWriterVersion2, L"m_ulWriterVersion2");
    writer.Put32(m_ulStartTime, L"m_ulStartTime");
    writer.Put32(m_ulEndTime, L"m_ulEndTime");
    const ULONG count = static_cast<ULONG>(m_ModifiedExceptionDates.size());
    writer.Put16(static_cast<WORD>(count), L"wExceptionCount");
    // All basic parts come first and all extended parts after the reserved size, matching the
    // reader's two passes. Both loops must use the same order of records.
    for (ULONG i = 0; i < count; ++i) {
        if (FAILED(WriteException(writer, i, FALSE))) {
            return E_FAIL;
        }
    }
    writer.Put32(0, L"ulReservedBlock1Size");
    for (ULONG i = 0; i < count; ++i) {
        if (FAILED(WriteException(writer, i, TRUE))) {
            return E_FAIL;
        }
    }
    writer.Put32(0, L"ulReservedBlock2Size");
    return S_OK;
}

HRESULT COutlookRecurrencePattern::WriteException(RecurrenceBlobWriter &writer, ULONG index, BOOL extended)
{
    // The extended part begins with fields that do not depend on the record. The highlight size of
    // 4 covers just the value after it.
    if (extended) {
        if (m_ulWriterVersion2 >= kHighlightVersion) {
            writer.Put32(4, L"ulChangeHighlightSize");
            writer.Put32(0, L"ulChangeHighlightValue");
        }
        writer.Put32(0, L"ulReservedBlockEE1Size");
    }
    const COutlookRecurrenceException *record =
        index < m_ModifiedExceptionsDetails.size() ? m_ModifiedExceptionsDetails[index] : nullptr;
    if (!record) {
        KVX_RPC_ERROR(kWriteName)(L"Failed to write recurrence stream: m_ModifiedExceptionsDetails[ulIndex]");
        return E_FAIL;
    }
    const WORD flags = record->GetOverrideFlags();
    const bool texts = flags & (COutlookRecurrenceException::kOverrideSubject | COutlookRecurrenceException::kOverrideLocation);
    // Stops where ReadException stops. Writing the times here for a record without texts would
    // shift everything after them.
    if (extended && !texts) {
        return S_OK;
    }
    writer.Put32(record->GetStartDateTime(), L"Exception ulStartDateTime");
    writer.Put32(record->GetEndDateTime(), L"Exception ulStartDateTime");
    writer.Put32(record->GetOriginalDateTime(), L"Exception ulStartDateTime");
    if (extended) {
        auto putWide = [&](const std::wstring &value, const wchar_t *lengthName, const wchar_t *textName) {
            // The text is shortened before its length is taken, so the count and the bytes agree:
            // "Lunch" gives a length of 5 and 10 bytes.
            const std::wstring text = Capped(value);
            writer.Put16(static_cast<WORD>(text.size()), lengthName);
            writer.PutBytes(text.data(), text.size() * sizeof(wchar_t), textName);
        };
        if (flags & COutlookRecurrenceException::kOverrideSubject) {
            putWide(record->GetSubject(), L"Exception Extended wSubjectLength", L"Exception Extended lpszSubject");
        }
        if (flags & COutlookRecurrenceException::kOverrideLocation) {
            putWide(record->GetLocation(), L"Exception Extended wLocationLength", L"Exception Extended lpszLocation");
        }
        writer.Put32(0, L"ulReservedBlockEE2Size");
        return S_OK;
    }
    writer.Put16(flags, L"Exception wOverrideFlags");
    auto putNarrow = [&](const std::wstring &value, const wchar_t *lengthName, const wchar_t *length2Name,
                         const wchar_t *textName) {
        // The ANSI code page may lack some of the characters, so this copy can lose text; the
        // extended part carries the wide one, which the reader uses. A null conversion result is
        // written as an empty text with lengths 1 and 0. The limit applies to the converted bytes,
        // and "Lunch" is stored with lengths 6 and 5.
        Util::ScopedConvertedString<char> narrow(Util::UnicodeToAnsii(value.c_str(), CP_ACP));
        const std::string text = Capped(std::string(narrow.Get() ? narrow.Get() : ""));
        writer.Put16(static_cast<WORD>(text.size() + 1), lengthName);
        writer.Put16(static_cast<WORD>(text.size()), length2Name);
        writer.PutBytes(text.data(), text.size(), textName);
    };
    if (flags & COutlookRecurrenceException::kOverrideSubject) {
        putNarrow(record->GetSubject(), L"Exception wSubjectLength", L"Exception wSubjectLength2", L"Exception lpszSubject");
    }
    // From here each field is written only if its flag is set, in the order ReadException tests
    // the flags. A body override adds nothing beyond its bit.
    if (flags & COutlookRecurrenceException::kOverrideMeetingType) {
        writer.Put32(record->GetMeetingType(), L"Exception ulMeetingType");
    }
    if (flags & COutlookRecurrenceException::kOverrideReminderDelta) {
        writer.Put32(record->GetReminderDelta(), L"Exception ulReminderDelta");
    }
    if (flags & COutlookRecurrenceException::kOverrideReminder) {
        writer.Put32(record->GetReminder(), L"Exception ulReminder");
    }
    if (flags & COutlookRecurrenceException::kOverrideLocation) {
        putNarrow(record->GetLocation(), L"Exception wLocationLength", L"Exception wLocationLength2",
                  L"Exception lpszLocation");
    }
    if (flags & COutlookRecurrenceException::kOverrideBusyStatus) {
        writer.Put32(record->GetBusyStatus(), L"Exception ulBusyStatus");
    }
    if (flags & COutlookRecurrenceException::kOverrideAttachments) {
        writer.Put32(record->GetAttachmentsPresent(), L"Exception ulAttachment");
    }
    if (flags & COutlookRecurrenceException::kOverrideAllDay) {
        writer.Put32(record->GetAllDay(), L"Exception ulAllDay");
    }
    if (flags & COutlookRecurrenceException::kOverrideColor) {
        writer.Put32(record->GetApptColor(), L"Exception ulApptColor");
    }
    return S_OK;
}

}  // namespace Korvex::Mapi
