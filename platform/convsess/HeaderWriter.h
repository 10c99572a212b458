// Writes header fields of a MIME entity: unstructured text as it stands or as RFC 2047 encoded
// words, mailbox lists, Content- fields with RFC 2231 parameters. Every field is folded under 78
// columns where it has room to fold and never reaches 998 bytes a line; CR, LF and NUL in a value
// never start a field of their own.
//   HeaderWriter h("iso-8859-1", 28591);
//   h.Text("Subject", L"Bericht M\u00e4rz");        // "Subject: =?iso-8859-1?Q?Bericht_M=E4rz?="
//   h.Mailboxes("To", {{L"Bob", L"bob@example.com"}});
//   std::string block = h.Str();
#pragma once

#include "AddressEntries.h"

#include <string>
#include <utility>
#include <vector>

namespace KvxConvSess {

class HeaderWriter {
public:
    // The charset (and its code page) header texts are encoded in when they fit it; UTF-8 else.
    HeaderWriter(std::string charset, unsigned codePage) : m_charset(std::move(charset)), m_codePage(codePage) {}

    // An unstructured field (Subject, Thread-Topic): plain words when the text is printable ASCII,
    // else encoded words.
    void Text(const char *name, const std::wstring &text);
    // A field of ASCII tokens (ids, dates, numbers), folded at blanks; other bytes dropped.
    void Raw(const char *name, const std::string &value);
    // A mailbox list; mailboxes without an address are left out, and so is a field without any.
    void Mailboxes(const char *name, const std::vector<SmtpAddress> &list);
    // "type/subtype" with parameters, one per folded line; a value outside printable ASCII takes
    // the RFC 2231 form (so does a long one).
    struct Param {
        std::string attribute;
        std::wstring value;
        bool encodedWords = false;  // a value outside printable ASCII as RFC 2047 words
    };
    void WithParams(const char *name, const std::string &value, const std::vector<Param> &params);
    const std::string &Str() const { return m_text; }

    // The encoded words of the text (each at most 75 bytes), never splitting a character.
    std::vector<std::string> EncodedWords(const std::wstring &text) const;
    // An address usable in a mailbox: control characters, blanks and "<>,;" dropped; empty when
    // no "@" is left.
    static std::string CleanAddress(const std::wstring &address);

private:
    void Fold(const char *name, const std::vector<std::string> &tokens);
    std::vector<std::string> Phrase(const std::wstring &name) const;
    std::string ParamLines(const Param &p) const;

    std::string m_charset;
    unsigned m_codePage;
    std::string m_text;
};

}  // namespace KvxConvSess
