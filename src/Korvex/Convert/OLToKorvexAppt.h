// An Outlook appointment or meeting (with its series rule, and one invitation per modified or
// deleted occurrence) as the server's item model, for upload. See OLToKorvex.
#pragma once

#include "Convert/OLToKorvex.h"

namespace Korvex::Mail {

class KVXRPC_API OLToKorvexAppt : public OLToKorvex {
public:
    explicit OLToKorvexAppt(IMAPISupport *support) : OLToKorvex(support) {}

    HRESULT ConvertAppt(IAddrBook *addrBook, IMsgStore *store, Mapi::Appt &appt, Appointment &appointment,
                        wchar_t *ownerName, wchar_t *ownerEmail);

private:
    HRESULT ProcessInv(Mapi::Appt &appt, Mapi::Appt *series, Inv *inv, wchar_t *ownerName, wchar_t *ownerEmail,
                       BOOL isException, double originalStart, const Comp *seriesComp);
    void SetApptCompProps(Mapi::Appt &appt, Comp *comp);
    void GetStartEndTimezones(Mapi::Appt &appt, Inv *inv, BOOL isException, TimeZone **start, TimeZone **end);
    HRESULT ProcessRecurringExceptions(Mapi::Appt &appt, Inv *inv, Appointment &appointment, wchar_t *ownerName,
                                       wchar_t *ownerEmail);
    // The message whose body an exception without one of its own is sent with: a clone carrying
    // the series' body and attachments, or the exception's own message.
    IMessage *BodyMessage(Mapi::Appt &appt, Mapi::Appt &series);
};

}  // namespace Korvex::Mail
