// One MAPI message read once (its properties and recipients) for the system's own MAPI-to-MIME
// converter, and written as headers, bodies and attachments into a MIME message.
//   MapiMessageWrapper wrapper(&support);
//   if (SUCCEEDED(wrapper.Initialize(message))) wrapper.ToMime(mime, 0);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

#include "Convert/IMimeConvertSupport.h"
#include "KvxExports.h"

namespace mimepp {
class BodyPart;
class Entity;
class Mailbox;
class Message;
}  // namespace mimepp

namespace Korvex::Mail {

class KVXRPC_API MapiMessageWrapper {
public:
    explicit MapiMessageWrapper(IMimeConvertSupport *support);
    ~MapiMessageWrapper();
    MapiMessageWrapper(const MapiMessageWrapper &) = delete;
    MapiMessageWrapper &operator=(const MapiMessageWrapper &) = delete;

    HRESULT Initialize(IMessage *message);
    // The nested flag is handed on to the attachments' conversion; 0 at the top level.
    int ToMime(mimepp::Message &mime, int nested);

    bool IsMailMessage() const;
    bool IsCalendarThingy() const;
    bool IsContact() const;
    bool IsFromMe() const;
    bool IsUnread() const;
    bool HasAttach() const;
    bool IsUnsent() const;
    bool Forwarded() const;
    bool RepliedTo() const;
    bool HasHtmlPart() const;
    bool HasTextPart() const;
    const SBinary *UniqueId() const;
    // The 64-bit time, -1 when missing.
    LONGLONG Date() const;
    LONGLONG DeliveryDate() const;
    // "No Date" when the property is missing.
    const wchar_t *DateString();
    const wchar_t *DeliveryDateString();
    const wchar_t *Subject() const;
    UINT CodePageId() const;

    HRESULT TextBody(std::wstring &text);
    HRESULT TextBodyInCodePage(std::string &text);
    HRESULT HtmlBody(std::string &html);
    // The iCalendar text of a calendar item and its method name.
    HRESULT CalBody(std::string &calendar, std::string &method);
    HRESULT MessageToIcalStream(IStream *output, std::string &method);

    static constexpr ULONG kTagCount = 29;
    static constexpr ULONG kRecipientTagCount = 5;

    // The SMTP address of an address entry (an Exchange entry through its proxy addresses).
    HRESULT GetSmtpAddress(const wchar_t *addressType, const wchar_t *address, const SBinary *entryId,
                           std::wstring &smtp);

private:
    void Reset();
    const SPropValue *Prop(ULONG index, ULONG tag) const;
    bool TooLarge(ULONG index) const;
    HRESULT AddUid();
    void SetDate(mimepp::Message &mime);
    void SetFrom(mimepp::Message &mime);
    void SetSender(mimepp::Message &mime);
    void SetRecipients(mimepp::Message &mime);
    void SetReplyTo(mimepp::Message &mime);
    void SetSubject(mimepp::Message &mime);
    void SetConversation(mimepp::Message &mime);
    void SetXPriority(mimepp::Message &mime);
    void SetBodyAndAttachments(mimepp::Message &mime, int nested);
    void SetAttachments(mimepp::Message &mime, int nested);
    std::string Charset() const;
    HRESULT ReadStreamProperty(ULONG tag, std::string &bytes);

    static void MakeMimePPMailbox(mimepp::Mailbox &mailbox, const wchar_t *displayName, const wchar_t *address);
    static void AddBodyToPart(mimepp::Entity &part, const char *type, const std::string &charset, const std::string &body);
    static void AddCalBodyToPart(mimepp::Entity &part, const std::string &charset, const std::string &method,
                                 const std::string &body);

    IMimeConvertSupport *m_support;
    IMessage *m_message = nullptr;
    ULONG m_tags[kTagCount + 1] = {};  // an SPropTagArray: the count, then the tags
    SPropValue *m_props = nullptr;
    ULONG m_propCount = 0;
    SRowSet *m_recipients = nullptr;
    wchar_t m_date[33] = {};
    wchar_t m_deliveryDate[33] = {};
};

}  // namespace Korvex::Mail
