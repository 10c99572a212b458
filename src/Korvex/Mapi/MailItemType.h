// The kinds of items the system tells apart, by their stored numbers (2 is never produced).
#pragma once

namespace Korvex::Mail {

enum MailItemType {
    Item_Folder = 0,
    Item_Message = 1,
    Item_Contact = 3,  // contacts and contact groups
    Item_Tag = 4,
    Item_Appointment = 5,
    Item_Task = 6,
    Item_StickyNote = 7,
    Item_Unknown = 8
};

}  // namespace Korvex::Mail
