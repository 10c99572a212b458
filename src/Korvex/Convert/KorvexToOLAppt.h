// Writes a server appointment (the first component of its default invitation, its exceptions
// and its cancelled or excluded occurrences) into an Outlook appointment message of the local
// store and saves it. One converter converts one item; the caller reads the report afterwards.
//   KorvexToOLAppt converter;
//   int ok = converter.ConvertAppt(store, table, item, message, book, support, account, &aliases,
//                                  update, &error, &warning);
#pragma once

#include "Convert/KorvexToOL.h"

namespace Korvex::Mapi {
class Appt;
}

namespace Korvex::Mail {

class TimeZone;

class KVXRPC_API KorvexToOLAppt : public KorvexToOL {
public:
    KorvexToOLAppt();
    KorvexToOLAppt(const KorvexToOLAppt &) = default;
    KorvexToOLAppt &operator=(const KorvexToOLAppt &) = default;
    ~KorvexToOLAppt() override;

    // 1 when the item was written and saved, else 0 with the error text copied out; the warning
    // text is copied out whenever it is not empty. Both copies are freed with Util::SafeDelete.
    int ConvertAppt(IMsgStore *store, IMAPITable *contentsTable, Appointment &item, IMessage *message,
                    IAddrBook *addrBook, IMimeConvertSupport *support, const wchar_t *accountAddress,
                    const AliasSet *aliases, int update, wchar_t **error, wchar_t **warning);

protected:
    int ConvertAppt_(IMsgStore *store, Appointment &item, IMessage *message, IAddrBook *addrBook, int update,
                     wchar_t **error, wchar_t **warning);
    int SetProperties(Comp &comp, Mapi::Appt &appt, int exception, int mimeReminder);
    void SetApptProps(Mapi::Appt &appt, Comp &comp, FILETIME *end, FILETIME *start, FILETIME *now);
    int SetMAPIProperties(IMsgStore *store, Comp &comp, Mapi::Appt &appt, const wchar_t *uid, int exception, int save);
    void DoDelegatePrivateCheck(IMsgStore *store, IMessage *message);
    HRESULT GetStoreForMessage(IMessage *message, IMsgStore **store, IMAPISupport *support);
    int SetMAPIBusyProps(Mapi::Appt &appt, Comp &comp, IMessage *message);
    // Organizer, attendees and the account's own response, into the value array (two values at
    // most are added).
    int AddInviteeInfo(IMessage *message, Mapi::Appt &appt, Comp &comp, SPropValue *values, ULONG &count,
                       int removeRecipients);

    // Series exceptions.
    int DealWithExceptions(Mapi::Appt &appt, Comp &comp, Appointment &item);
    int MakeExceptionToRecurrence(Mapi::Appt &appt, Inv &inv, const wchar_t *uid, Comp &seriesComp);
    // The id's date-time is read in the zone it names (a zone of the series invite), else in the
    // series' zone.
    int MakeExcFromCnclOrExclNode(Mapi::Appt &appt, const wchar_t *recurId, const Inv *series = nullptr,
                                  const TimeZone *seriesZone = nullptr);

private:
    // The folder rights of the message's parent folder; false (logged, dumped, error text) when
    // the folder cannot be found or opened.
    bool ParentFolderRights(IMsgStore *store, IMessage *message, ULONG &rights, bool reportErrors);
    // The series pattern with its end rule from the component, as SetProperties writes it.
    void SetSeriesRule(Mapi::Appt &appt, const Comp &comp);
};

// The message's reminder flag; 0 when it is missing or cannot be read.
KVXRPC_API short GetMAPIReminderValues(IMessage *message, Mapi::NamedProps *namedProps);

}  // namespace Korvex::Mail
