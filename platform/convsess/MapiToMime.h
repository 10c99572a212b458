// Writes a MAPI message as MIME text into a stream: the envelope from the message's properties,
// the recipient table, the bodies and the attachments (embedded messages converted the same way),
// or, for a meeting message, one text/calendar entity. The message is only read.
//   MapiToMime converter(addressBook, CCSF_NO_MSGID | CCSF_INCLUDE_BCC);
//   HRESULT hr = converter.Convert(message, stream);  // S_OK or MAPI_W_PARTIAL_COMPLETION
// Failures of the message or the stream are thrown as HResultError.
#pragma once

#include "AddressEntries.h"
#include "MimeOut.h"
#include "SmtpResolver.h"

#include "ical/MeetingCalendar.h"

#include <windows.h>
#include <mapix.h>

#include <functional>
#include <string>
#include <vector>

namespace KvxConvSess {

class MapiToMime {
public:
    // Embedded messages nested deeper are left out (partial completion).
    static constexpr int kMaxEmbeddedDepth = 20;

    MapiToMime(IAddrBook *book, ULONG flags) : m_resolver(book), m_flags(flags) {}

    HRESULT Convert(IMessage *message, IStream *stream);

private:
    struct Recipient {
        SmtpAddress address;  // address empty: none could be found
        ULONG type = MAPI_TO;
    };
    struct Attachment {
        LONG number = 0;
        LONG method = NO_ATTACHMENT;
        std::wstring fileName;
        std::wstring displayName;
        std::wstring mimeTag;
        std::wstring contentId;
        std::wstring contentLocation;
        std::wstring disposition;
        bool inlineRelated = false;  // hidden, with a content id, shown by the HTML body
    };
    struct Content {
        std::wstring messageClass;
        bool hasPlain = false;
        std::wstring plain;
        bool hasHtml = false;
        std::string html;
        unsigned codePage = CP_UTF8;
        std::string charset = "utf-8";
        std::vector<Recipient> recipients;
        std::vector<Attachment> attachments;
    };
    using PartWriter = std::function<void(MimeOut &out)>;

    void WriteMessage(IMessage *message, MimeOut &out, int depth);
    std::vector<Recipient> ReadRecipients(IMessage *message) const;
    std::vector<Attachment> ReadAttachments(IMessage *message, bool hasHtml);
    void WriteCalendar(IMessage *message, const Content &c, const SmtpAddress &organizer, MimeOut &out);
    void WriteBody(IMessage *message, const Content &c, MimeOut &out, int depth);
    // An S/MIME message: its one attachment is the whole signed or enveloped entity.
    void WriteSmime(IMessage *message, const Attachment &a, MimeOut &out);
    void WriteText(const std::wstring &text, const Content &c, MimeOut &out) const;
    void WriteHtml(const Content &c, MimeOut &out) const;
    void WriteAttachment(IMessage *message, const Attachment &a, MimeOut &out, int depth);
    static void WriteMultipart(const char *subtype, const std::vector<PartWriter> &parts, MimeOut &out);
    static std::string NewBoundary();

    SmtpResolver m_resolver;
    ULONG m_flags;
    bool m_partial = false;
};

}  // namespace KvxConvSess
