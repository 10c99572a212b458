// Writes one message that the server sends as MIME into an empty message of the local store:
// Outlook's converter session converts the MIME, then the server's metadata (item id, conversation
// id, received time, flags, tags) becomes properties. The caller saves the message.
//   MimeToMapiConverter converter(mime, length, &support, tagMap, store, FALSE);
//   int ok = converter.ConvertViaIConvSess(message, 41, tagIds, tagNames, convId, received, flags, 0);
//   if (converter.HasLocalFailure()) report(converter.GetLocalFailureText(), converter.GetFailedMIMEBody());
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "Convert/IMimeConvertSupport.h"
#include "KvxExports.h"

namespace mimepp {
class Headers;
class Message;
class String;
}  // namespace mimepp

namespace Korvex::Mapi {
class NamedProps;
}

namespace Korvex::Mail {

class KVXRPC_API MimeToMapiConverter {
public:
    // Copies the bytes and terminates the copy.
    MimeToMapiConverter(const char *mime, ULONG length, IMimeConvertSupport *support, std::map<long, std::wstring> &tagMap,
                        IMsgStore *store, BOOL calendarTolerant);
    // Keeps the stream (converted whole) and a text copy of its first kMaxTextCopy bytes.
    MimeToMapiConverter(IStream *stream, IMimeConvertSupport *support, std::map<long, std::wstring> &tagMap,
                        IMsgStore *store, BOOL calendarTolerant);
    ~MimeToMapiConverter();
    MimeToMapiConverter(const MimeToMapiConverter &) = delete;
    MimeToMapiConverter &operator=(const MimeToMapiConverter &) = delete;

    // 1 on success (also after a reported partial conversion), 0 on failure.
    int ConvertViaIConvSess(IMessage *message, long itemId, const std::string &tagIds, const std::string &tagNames,
                            const std::string &convId, const std::string &received, const std::string &flags,
                            int isShare);
    // The metadata comes from the product's own headers in the text.
    int ConvertViaMimePP(IMessage *message, long itemId);

    bool HasLocalFailure() const { return m_localFailure; }
    bool HasLocalWarning() const { return m_localWarning; }
    const std::wstring &GetLocalFailureText() const { return m_localFailureText; }
    const std::string &GetFailedMIMEBody() const { return m_failedMimeBody; }

    // Empties anchor names that hold a single blank, in place (the text keeps its length).
    void CleanUpHTML();

    static constexpr ULONG kMaxTextCopy = 1048576;
    static constexpr ULONG kCleanUpWindow = 262144;

protected:
    int ConvertMimePP(mimepp::Message &parsed, IMessage *message, long itemId);
    // The session's part of both conversions; 0 when the conversion did not happen.
    int MimeToMAPIWrapper(IMessage *message, const char *text, ULONG length, bool viaIConvSess, int isShare);
    void ReportConversionFailure(long hr, const std::wstring &text, const std::string &mime);
    int ExtractShareXML(IMessage *message);
    int ParseShareXML(IMessage *message, const mimepp::String &xml);

    // Header setters: each appends to the caller's values and advances the count.
    void SetProcessed(IMessage *message, SPropValue *props, ULONG &count);
    void SetKorvexID(long itemId, IMessage *message, SPropValue *props, ULONG &count);
    void SetKorvexConvId(mimepp::Headers &headers, SPropValue *props, ULONG &count);
    void SetKorvexConvIdFromStr(const std::string &text, SPropValue *props, ULONG &count, IMessage *message);
    void SetDeliveryTime(mimepp::Headers &headers, SPropValue *props, ULONG &count);
    void SetDeliveryTimeFromStr(const std::string &text, SPropValue *props, ULONG &count, IMessage *message);
    void SetMessageFlags(mimepp::Headers &headers, SPropValue *props, ULONG &count);
    void SetMessageFlagsFromStr(const std::string &text, SPropValue *props, ULONG &count, IMessage *message);
    void SetKeywords(mimepp::Headers &headers, SPropValue *props, ULONG &count, IMessage *message);
    void SetKeywordsFromStr(const std::string &tagIds, const std::string &tagNames, SPropValue *props, ULONG &count,
                            IMessage *message);
    void SetSubject(mimepp::Headers &headers, SPropValue *props, ULONG &count);
    void SetMessageClass(SPropValue *props, ULONG &count);
    void SetImportance(mimepp::Headers &headers, SPropValue *props, ULONG &count);
    void SetSensitivity(mimepp::Headers &headers, SPropValue *props, ULONG &count);
    void SetSubmitTime(mimepp::Headers &headers, SPropValue *props, ULONG &count);
    void SetTransportHeaders(mimepp::Headers &headers, SPropValue *props, ULONG &count);
    void SetMessageId(mimepp::Headers &headers, SPropValue *props, ULONG &count);
    void SetFrom(mimepp::Headers &headers, SPropValue *props, ULONG &count);
    void SetSender(mimepp::Headers &headers, SPropValue *props, ULONG &count);
    void SetReplyTo(mimepp::Headers &headers, SPropValue *props, ULONG &count);
    void SetMAPIConversation(mimepp::Headers &headers, SPropValue *props, ULONG &count);
    static void normalizeSubject(std::string &subject);

    // The received time text as FILETIME, false when no value is to be set.
    static bool DeliveryFileTime(const std::string &milliseconds, FILETIME &time);
    // A C-style decimal prefix; 0 with a warning when it does not parse or does not fit.
    static long ParseLong(const std::string &text, const wchar_t *what);

private:
    struct OneOffMailbox {
        const char *name = nullptr;
        const char *address = nullptr;
        SBinary entryId{};
    };

    void LoadNamedProps();
    void RemoveSubjectLineBreaks(IMessage *message);
    void ReadStreamText();
    void ScanReadReceipt(ULONG &messageFlags);
    void AppendDeliveryTime(const FILETIME &time, SPropValue *props, ULONG &count);
    // A null or empty text: read, nothing else.
    void AppendFlagValues(const std::string *text, bool fromHeader, SPropValue *props, ULONG &count);
    void KeywordsFromNames(const std::vector<std::wstring> &names, SPropValue *props, ULONG &count);
    void KeywordsFromIds(const std::vector<long> &ids, SPropValue *props, ULONG &count);
    // Keeps a text or an entry id alive until the caller's SetProps.
    const char *Keep(const std::string &text);
    const wchar_t *Keep(const std::wstring &text);
    bool MakeOneOff(const std::string &name, const std::string &address, OneOffMailbox &mailbox);
    void CleanUpTextBuffer();
    void CleanUpStream();

    std::vector<char> m_text;  // the text and a terminating zero
    ULONG m_length = 0;
    IMimeConvertSupport *m_support;
    std::map<long, std::wstring> &m_tagMap;
    IMsgStore *m_store;
    Mapi::NamedProps *m_namedProps = nullptr;
    IStream *m_stream = nullptr;
    bool m_ownsStream = false;
    bool m_setMessageClass = false;
    void *m_keywordsFromIds = nullptr;
    void *m_keywordsFromNames = nullptr;
    BYTE *m_conversationIndex = nullptr;
    ULONG m_conversationIndexLength = 0;
    std::list<std::string> m_textsA;
    std::list<std::wstring> m_textsW;
    std::list<std::vector<BYTE>> m_bytes;
    std::vector<void *> m_entryIds;
    bool m_calendarTolerant;
    bool m_localFailure = false;
    bool m_localWarning = false;
    std::wstring m_localFailureText;
    std::string m_failedMimeBody;
    OneOffMailbox m_from;
};

}  // namespace Korvex::Mail
