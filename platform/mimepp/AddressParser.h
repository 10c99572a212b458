// Lenient reading of address lists: mailboxes, groups, routes, comments (internal).
#pragma once

#include <vector>

#include "mimepp/String.h"

namespace mimepp {

class AddressParser {
public:
    struct Mailbox {
        size_t start = 0;  // the mailbox's text in the parsed text
        size_t end = 0;
        String displayName;  // phrase words, unquoted, joined by single spaces
        String localPart;    // unquoted
        String domain;
        String route;        // obsolete source route ("@a,@b"), without the ":"
    };
    struct Address {
        bool isGroup = false;
        size_t start = 0;
        size_t end = 0;
        Mailbox mailbox;               // when not a group
        String groupName;              // when a group
        std::vector<Mailbox> members;  // when a group
        size_t membersStart = 0;       // the text between the group's ":" and ";"
        size_t membersEnd = 0;
    };

    // Never fails: whatever cannot be read as an address is skipped or read as well as it can.
    static std::vector<Address> Parse(const String &text);
    // A display name as written in a header: as it is when it is a run of atoms, else quoted.
    static String FormatPhrase(const String &name);
    // A local part as written: as it is when it is a dot-atom, else quoted.
    static String FormatLocalPart(const String &localPart);
};

}  // namespace mimepp
