// Switches off, for this user, Outlook's regeneration of meeting requests and its notifications of
// forwarded meetings (Outlook 2010 and later), and in the BES edition CDO's regeneration too. Run
// while the primary store initialises; each value is written whatever the others did.
#pragma once

namespace Korvex::Store {

void FixMeetingRegenerationAndFwdNotifs();

}  // namespace Korvex::Store
