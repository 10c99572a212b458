// The recipients of an Outlook calendar item as the organizer and attendees of a component: all
// rows of the item's recipient table, read once, each completed from the address book when it
// lacks its name or address. In an exception, recipients removed from the occurrence are left out
// and the series' attendees and organizer fill what the occurrence does not have.
//   RecipientsToAttendees recipients(message, addrBook);
//   recipients.AddAttendees(comp, ownerName, ownerEmail, sender, response, nullptr, FALSE);
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapix.h>

#include "Convert/OlkEnums.h"
#include "Mapi/Memory.h"
#include "ScopedRowSet.h"

#ifndef PR_RECIPIENT_TRACKSTATUS
#define PR_RECIPIENT_TRACKSTATUS PROP_TAG(PT_LONG, 0x5FFF)
#endif
#ifndef PR_RECIPIENT_FLAGS
#define PR_RECIPIENT_FLAGS PROP_TAG(PT_LONG, 0x5FFD)
#endif

namespace Korvex::Mail {

class Attendee;
class Comp;

class RecipientsToAttendees {
public:
    // Both borrowed for the object's life; a null address book completes nothing.
    RecipientsToAttendees(IMessage *message, IAddrBook *addrBook);
    RecipientsToAttendees(const RecipientsToAttendees &) = delete;
    RecipientsToAttendees &operator=(const RecipientsToAttendees &) = delete;

    void AddAttendees(Comp *comp, const wchar_t *ownerName, const wchar_t *ownerEmail, const wchar_t *senderEmail,
                      Olk::OlResponseStatus response, const Comp *seriesComp, BOOL isException);

private:
    void CompleteFromAddressBook(Attendee &attendee, const SBinary &entryId);

    IAddrBook *m_pAddrBook = nullptr;
    Util::ScopedRowSet m_rows;
};

}  // namespace Korvex::Mail
