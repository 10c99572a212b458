// The base of the converters that write a server calendar item (appointment or task) into an
// Outlook message of the local store: the arguments of one conversion, the MIME step that fills
// body and recipients from the item's MIME text, the attendees, and the report the caller reads
// afterwards. A converter converts one item on the thread that made it; every failing step logs,
// appends its own text to the error text (inner steps first) and returns 0, and nothing is thrown.
//   KorvexToOLAppt converter;
//   wchar_t *error = nullptr, *warning = nullptr;
//   if (!converter.ConvertAppt(store, table, item, message, book, support, account, &aliases, 0, &error, &warning))
//       report(error, converter.HasReportableLocalFailure());
//   Util::SafeDelete(error); Util::SafeDelete(warning);
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>
#include <mapix.h>

#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "KvxExports.h"
#include "Mapi/NamedProps.h"
#include "ScopedInterface.h"

class IMimeConvertSupport;

namespace mimepp {
class Body;
class BodyPart;
class Headers;
}  // namespace mimepp

namespace Korvex::Mapi {
class Appt;
class COutlookRecurrencePattern;
}

namespace Korvex::Mail {

class Appointment;
class Attendee;
class Comp;
class Inv;
struct _Recurrence;

// Orders the account's addresses without regard to case.
struct CNocaseCmp {
    bool operator()(const std::wstring &a, const std::wstring &b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};
using AliasSet = std::set<std::wstring, CNocaseCmp>;

class KVXRPC_API KorvexToOL {
public:
    KorvexToOL();
    KorvexToOL(const KorvexToOL &) = default;
    KorvexToOL &operator=(const KorvexToOL &) = default;
    virtual ~KorvexToOL();

    void SetSupportApptAlarm(int supported) { m_bServerSupportsAlarms = supported; }

    // The report of the last conversion.
    bool HasReportableLocalFailure() const { return m_nLocalFailure == 1; }
    bool HasReportableLocalWarning() const { return m_nLocalWarning == 1; }
    const std::wstring &GetMimeToMapiErrorMessage() const { return m_wsMimeToMapiError; }
    const std::string &GetMimeMessage() const { return m_sFailedMime; }
    int HasLocalFailure() { return m_bHasLocalFailure; }
    int isStopSyncError() { return m_bStopSync; }

    // The calendar HTML clean-up: span styles as plain tags. Each pass is one linear scan.
    static void CleanUpCalendarHTML(std::wstring &html);
    // The styles SubstituteHTMLStyle knows besides plain declarations.
    static const wchar_t kColorStylePattern[];
    static void SubstituteHTMLStyle(std::wstring &html, const std::wstring &style, const std::wstring &open,
                                    const std::wstring &close);
    static void RemoveEmptySpans(std::wstring &html);
    static void MakeAllSpansLC(std::wstring &html);
    static void MakeAllSpansUC(std::wstring &html);
    // The closing span tag that pairs with the span open before the position; npos when none.
    static size_t FindPairedSpanEnd(const std::wstring &html, size_t start);
    // Where the text after the meeting summary starts, or null when there is no summary (or its
    // end cannot be told).
    static const wchar_t *StripMeetingSummary(const wchar_t *body);
    // Strips the part's body text in place; 1 when it stripped.
    static int StripMeetingSummary(mimepp::BodyPart &part);

protected:
    // The rule's interval, days, instance and month on the pattern, by the rule's type; values of
    // 0 are left as the pattern has them. The week starts on the rule's first day of the week.
    static void SetRuleProperties(Mapi::COutlookRecurrencePattern &pattern, const _Recurrence &rule);
    // The date (minutes since 1601 at midnight, the pattern's zone) of the last day a rule that
    // ends by its until time can have an occurrence on: the until's day, or the day before when
    // the until comes before that day's start time.
    static ULONG UntilDate(const Mapi::COutlookRecurrencePattern &pattern, const _Recurrence &rule);
    // The MIME step: repairs the invitation's MIME text, converts it into the message and writes
    // class, reminder flag and bodies. mimeReminder: the reminder flag the conversion left.
    int ConvertMimeIntoMessage(Inv &inv, IMessage *message, IAddrBook *addrBook, int &mimeReminder, int save);
    int FixMimeWithHTMLAndCalendar(const char *mime, char **repaired, int &changed);
    int InjectHTMLAndRemoveCalendarPart(mimepp::Body &body, mimepp::Headers &headers, int &changed);
    int NormalizeMultipartAlternative(mimepp::Body &body, int &changed);
    // PR_BODY_W read through a stream, in a zeroed MAPI buffer (Memory::FreeBuffer); null on failure.
    wchar_t *GetApptBody(IMessage *message);

    // Attendees.
    int AddAttendee(IMessage *message, Attendee &attendee, long flags);
    int IsMatchingUser(const std::wstring &account, const std::wstring &address) const;
    void RemoveRecipients(IMessage *message);

    // The reminder signal time of a new task, written when it differs.
    void SetReminderFlagDueBy(IUnknown *object, const FILETIME &time);
    // Outlook's reminder defaults for a new item (1 and 15 without its settings).
    void GetOutlookReminderValues(unsigned long &remindersOn, unsigned long &minutes);

    // A COM error thrown during a conversion: logs, dumps, and appends the error text (the task
    // form ends in a blank).
    void HandleComError(long hr, IMessage *message, IMsgStore *store, bool taskForm);
    void DumpComExceptionToFile(IMessage *message, IMsgStore *store, long hr);
    int WriteToFile(HANDLE file, const BYTE *bytes, DWORD count);
    int WriteStringToFile(HANDLE file, const std::wstring &text);

    // Arguments and texts shared by the steps.
    void TakeTags(Appointment &item);
    // Takes a conversion's arguments and the message's named properties. Without them it logs
    // failure under function, hands the error out and answers false.
    bool StartConversion(const wchar_t *function, const wchar_t *failure, IMsgStore *store, IMAPITable *contentsTable,
                         Appointment &item, IMessage *message, IAddrBook *addrBook, IMimeConvertSupport *support,
                         const wchar_t *accountAddress, int update, wchar_t **error, wchar_t **warning);
    void AppendError(const wchar_t *text) { m_wsError += text; }
    void AppendHr(const wchar_t *text, HRESULT hr);
    // The texts handed out at the end of a conversion (Util::CopyString).
    void CopyOut(wchar_t **error, wchar_t **warning, bool withError);
    ULONG Named(Mapi::NamedProps::PropIdx index, ULONG type) const;
    static void Dump(IMAPIProp *object, IMsgStore *store, const char *caption);

    Appointment *m_pAppointment = nullptr;
    IMsgStore *m_pMsgStore = nullptr;
    IAddrBook *m_pAddrBook = nullptr;
    IMimeConvertSupport *m_pConvertSupport = nullptr;
    const wchar_t *m_pszAccountAddress = nullptr;
    const AliasSet *m_pAliases = nullptr;
    Mapi::NamedProps *m_pNamedProps = nullptr;
    IMAPITable *m_pContentsTable = nullptr;
    int m_bServerSupportsAlarms = 0;
    int m_bUpdate = 0;
    short m_nKeptReminder = 0;
    int m_bStopSync = 0;
    int m_bHasLocalFailure = 0;
    int m_nLocalFailure = 0;
    int m_nLocalWarning = 0;
    std::wstring m_wsMimeToMapiError;
    std::string m_sFailedMime;
    std::wstring m_wsError;
    std::wstring m_wsWarning;
    std::vector<long> m_tagIds;
    std::vector<std::wstring> m_tagNames;
};

}  // namespace Korvex::Mail
