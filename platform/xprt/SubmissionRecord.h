// What the transport records of a submitted message, one small UTF-8 text per message:
//   Subject: <subject>
//   Sender: <represented sender's name> <address>
//   To: <name> <address>            one line per recipient, To, Cc or Bcc by its type
//   Attachments: <count>
// Records are named by sequence number ("submission-00000001.txt"), never by message text.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

namespace KvxXprt {

class SubmissionRecord {
public:
    struct Person {
        std::wstring name;
        std::wstring address;
    };
    struct Recipient {
        ULONG type = MAPI_TO;
        Person person;
    };
    // The test switches, read afresh at each submission.
    struct Switches {
        std::wstring dropFolder;  // empty: record nothing
        HRESULT failure = S_OK;   // a failure code to answer instead
    };

    static Switches ReadSwitches();
    // Reads the message's subject, represented sender, recipients and attachment count. Throws
    // HResultError.
    static SubmissionRecord Read(IMessage *message);

    std::string Text() const;
    // Writes the record as the next free sequence number in folder and returns that number.
    // Throws HResultError.
    ULONG WriteInto(const std::wstring &folder) const;

    std::wstring subject;
    Person sender;
    std::vector<Recipient> recipients;
    ULONG attachments = 0;
};

}  // namespace KvxXprt
