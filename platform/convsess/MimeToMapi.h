// Writes a MIME message into a MAPI message: the envelope, the recipients, the bodies and the
// attachments (embedded messages converted the same way). The message is never saved; its
// attachments are.
//   MimeToMapi converter(addressBook, CCSF_SMTP | CCSF_INCLUDE_BCC);
//   HRESULT hr = converter.Convert(text, message);  // S_OK or MAPI_W_PARTIAL_COMPLETION
// Failures of the message are thrown as HResultError.
#pragma once

#include "AddressEntries.h"
#include "AttachmentWriter.h"
#include "PartHeaders.h"
#include "PropList.h"

#include "mimepp/Message.h"

#include <windows.h>
#include <mapix.h>

namespace KvxConvSess {

class MimeToMapi {
public:
    // Embedded messages nested deeper are kept as attachments of their bytes.
    static constexpr int kMaxEmbeddedDepth = 20;

    MimeToMapi(IAddrBook *book, ULONG flags) : m_entries(book), m_flags(flags) {}

    // Parses the text (taken over, so that its bytes are held once) and writes it.
    HRESULT Convert(mimepp::String text, IMessage *message);
    HRESULT Convert(mimepp::Message &parsed, IMessage *message);

private:
    // What one message collects while its parts are walked.
    struct Content {
        Content(IMessage *target, int nesting) : message(target), depth(nesting), attachments(target) {}
        IMessage *message;
        int depth;  // embedded messages above this one
        PropList props;
        bool hasPlain = false;
        bool hasHtml = false;
        unsigned codePage = 0;  // of the text body, or of the HTML body when there is one
        int unnamed = 0;        // attachments given a made-up name
        AttachmentWriter attachments;
    };
    enum class Role { Mixed, Alternative, BodiesOnly };

    void WriteMessage(mimepp::Message &message, IMessage *target, int depth);
    void Walk(mimepp::Entity &entity, Content &c, Role role);
    void WalkRelated(mimepp::Entity &entity, Content &c, Role role);
    void WalkSigned(mimepp::Entity &entity, Content &c, Role role);
    void Leaf(mimepp::Entity &entity, const PartHeaders &h, Content &c, Role role);
    void TakeBody(mimepp::Entity &entity, const PartHeaders &h, Content &c);
    void Attach(mimepp::Entity &entity, const PartHeaders &h, Content &c, bool hidden);
    void AttachMessage(mimepp::Entity &part, mimepp::Message &inner, Content &c);
    // Bytes that no rule can represent, kept whole as application/octet-stream.
    void AttachRaw(const std::string &bytes, const std::wstring &name, Content &c);
    void AttachBareCalendar(mimepp::Entity &entity, const PartHeaders &h, Content &c);
    static std::wstring MadeUpName(Content &c, const std::string &mimeTag);

    AddressEntries m_entries;
    ULONG m_flags;
    bool m_partial = false;
};

}  // namespace KvxConvSess
