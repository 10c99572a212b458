// Creates the attachments of one message: by value, with the data written through a stream in
// slices, or as an embedded message. Each attachment is saved; the message is not.
#pragma once

#include <windows.h>
#include <mapix.h>

#include <functional>
#include <string>

namespace KvxConvSess {

struct AttachmentInfo {
    std::wstring longName;  // the file name, already cleaned; empty for none
    std::wstring displayName;
    std::string mimeTag;    // "type/subtype"
    std::wstring contentId;
    std::wstring contentLocation;
    std::wstring disposition;
    bool hidden = false;    // referenced from the HTML body
};

class AttachmentWriter {
public:
    using Sink = std::function<void(const char *data, size_t length)>;
    using Producer = std::function<void(const Sink &sink)>;

    explicit AttachmentWriter(IMessage *message) : m_message(message) {}

    // An attachment by value whose data produce hands to its sink. Messages that give no stream
    // for the data get it in one SetProps.
    void ByValue(const AttachmentInfo &info, const Producer &produce);
    // An embedded message that fill writes; false (and nothing added) when the message cannot
    // hold one.
    bool Embedded(const std::wstring &displayName, const std::function<void(IMessage *inner)> &fill);

private:
    IMessage *m_message;  // borrowed
};

}  // namespace KvxConvSess
