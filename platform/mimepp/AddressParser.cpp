// Address lists: tokens first, then mailboxes and groups over the tokens.
#include "AddressParser.h"

#include "HeaderText.h"
#include "Lexer.h"

namespace mimepp {

namespace {

enum class Kind { Atom, Quoted, Literal, Comment, Special };

struct Token {
    Kind kind;
    char special = 0;
    String text;
    size_t start = 0;
    size_t end = 0;
    bool spaceBefore = false;
};

bool IsSpecial(char c)
{
    switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case ':': case ';':
    case '@': case '\\': case ',': case '.': case '"':
        return true;
    default:
        return false;
    }
}

bool IsAtomChar(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u > 32 && u < 127 && !IsSpecial(c));
}

std::vector<Token> Tokenize(const String &s)
{
    std::vector<Token> tokens;
    const size_t n = s.length();
    size_t pos = 0;
    bool space = false;
    while (pos < n) {
        char c = s[pos];
        unsigned char u = static_cast<unsigned char>(c);
        if (Lexer::IsFws(c) || (u < 32 && u != 0) || u == 127 || u == 0) {
            space = true;
            ++pos;
            continue;
        }
        Token t;
        t.start = pos;
        t.spaceBefore = space;
        space = false;
        if (size_t len = HeaderText::EncodedWordLength(s, pos)) {
            t.kind = Kind::Atom;
            t.text = s.substr(pos, len);
            pos += len;
        } else if (c == '"') {
            t.kind = Kind::Quoted;
            t.text = Lexer::ReadQuoted(s, pos);
        } else if (c == '(') {
            t.kind = Kind::Comment;
            Lexer::SkipComment(s, pos, &t.text);
        } else if (c == '[') {
            size_t close = s.find(']', pos);
            size_t end = close == String::npos ? n : close + 1;
            t.kind = Kind::Literal;
            t.text = Lexer::Unfold(s.substr(pos, end - pos));
            pos = end;
        } else if (IsSpecial(c)) {
            t.kind = Kind::Special;
            t.special = c;
            t.text = String(1, c);
            ++pos;
        } else {
            size_t start = pos;
            while (pos < n && IsAtomChar(s[pos]) && !(pos > start && HeaderText::EncodedWordLength(s, pos))) {
                ++pos;
            }
            t.kind = Kind::Atom;
            t.text = s.substr(start, pos - start);
        }
        t.end = pos;
        tokens.push_back(std::move(t));
    }
    return tokens;
}

bool IsSpecialToken(const Token &t, char c)
{
    return t.kind == Kind::Special && t.special == c;
}

bool IsWordToken(const Token &t)
{
    return t.kind == Kind::Atom || t.kind == Kind::Quoted || IsSpecialToken(t, '.');
}

// Words joined as a display name: single spaces where the text had white space.
String JoinPhrase(const std::vector<Token> &tokens, size_t from, size_t to)
{
    String out;
    for (size_t i = from; i < to; ++i) {
        const Token &t = tokens[i];
        if (!IsWordToken(t)) {
            continue;
        }
        if (!out.empty() && t.spaceBefore) {
            out += ' ';
        }
        out.append(t.text);
    }
    return out;
}

// Words joined without spaces (a local part or a domain).
String JoinTight(const std::vector<Token> &tokens, size_t from, size_t to)
{
    String out;
    for (size_t i = from; i < to; ++i) {
        const Token &t = tokens[i];
        if (IsWordToken(t) || t.kind == Kind::Literal) {
            out.append(t.text);
        }
    }
    return out;
}

void ReadAddrSpec(const std::vector<Token> &tokens, size_t from, size_t to, AddressParser::Mailbox &m)
{
    size_t at = to;
    for (size_t i = from; i < to; ++i) {
        if (IsSpecialToken(tokens[i], '@')) {
            at = i;
            break;
        }
    }
    if (at == to) {
        m.localPart = JoinTight(tokens, from, to);
        return;
    }
    m.localPart = JoinTight(tokens, from, at);
    m.domain = JoinTight(tokens, at + 1, to);
}

// One mailbox over tokens [from, to).
AddressParser::Mailbox ReadMailbox(const std::vector<Token> &tokens, size_t from, size_t to)
{
    AddressParser::Mailbox m;
    if (from >= to) {
        return m;
    }
    m.start = tokens[from].start;
    m.end = tokens[to - 1].end;
    String lastComment;
    for (size_t i = from; i < to; ++i) {
        if (tokens[i].kind == Kind::Comment) {
            lastComment = tokens[i].text;
        }
    }
    size_t open = to;
    for (size_t i = from; i < to; ++i) {
        if (IsSpecialToken(tokens[i], '<')) {
            open = i;
            break;
        }
    }
    if (open < to) {
        m.displayName = JoinPhrase(tokens, from, open);
        size_t close = to;
        for (size_t i = open + 1; i < to; ++i) {
            if (IsSpecialToken(tokens[i], '>')) {
                close = i;
                break;
            }
        }
        size_t spec = open + 1;
        if (spec < close && IsSpecialToken(tokens[spec], '@')) {
            // Obsolete source route: "@a,@b:" before the address.
            size_t colon = spec;
            while (colon < close && !IsSpecialToken(tokens[colon], ':')) {
                ++colon;
            }
            if (colon < close) {
                for (size_t i = spec; i < colon; ++i) {
                    m.route.append(tokens[i].text);
                }
                spec = colon + 1;
            }
        }
        ReadAddrSpec(tokens, spec, close, m);
    } else {
        size_t at = to;
        for (size_t i = from; i < to; ++i) {
            if (IsSpecialToken(tokens[i], '@')) {
                at = i;
                break;
            }
        }
        size_t words = 0;
        for (size_t i = from; i < to; ++i) {
            words += IsWordToken(tokens[i]) && (tokens[i].spaceBefore || words == 0) ? 1 : 0;
        }
        if (at == to && words > 1) {
            // Only a name, no address.
            m.displayName = JoinPhrase(tokens, from, to);
        } else {
            // The local part is the run of words right before "@"; words before it, set apart
            // by white space, are taken as a display name.
            size_t localStart = from;
            if (at < to) {
                size_t k = at;
                while (k > from && IsWordToken(tokens[k - 1]) && (k == at || !tokens[k].spaceBefore)) {
                    --k;
                }
                localStart = k;
            }
            m.displayName = JoinPhrase(tokens, from, localStart);
            ReadAddrSpec(tokens, localStart, to, m);
        }
        if (m.displayName.empty()) {
            m.displayName = Lexer::TrimFws(lastComment);
        }
    }
    return m;
}

// The end of the element starting at i: a "," (or ";" inside a group) outside angle brackets.
size_t ElementEnd(const std::vector<Token> &tokens, size_t i, bool inGroup)
{
    int depth = 0;
    for (; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        if (IsSpecialToken(t, '<')) {
            ++depth;
        } else if (IsSpecialToken(t, '>')) {
            depth = depth > 0 ? depth - 1 : 0;
        } else if (depth == 0 && (IsSpecialToken(t, ',') || (inGroup && IsSpecialToken(t, ';')))) {
            break;
        }
    }
    return i;
}

bool HasWords(const std::vector<Token> &tokens, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        if (tokens[i].kind != Kind::Comment) {
            return true;
        }
    }
    return false;
}

String Quote(const String &text)
{
    String out("\"");
    for (size_t i = 0; i < text.length(); ++i) {
        char c = text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    out += '"';
    return out;
}

bool IsAtomText(const String &s)
{
    for (size_t i = 0; i < s.length(); ++i) {
        if (!IsAtomChar(s[i])) {
            return false;
        }
    }
    return !s.empty();
}

}  // namespace

std::vector<AddressParser::Address> AddressParser::Parse(const String &text)
{
    std::vector<Token> tokens = Tokenize(text);
    std::vector<Address> result;
    size_t i = 0;
    while (i < tokens.size()) {
        const Token &t = tokens[i];
        if (IsSpecialToken(t, ',') || IsSpecialToken(t, ';') || IsSpecialToken(t, '>')) {
            ++i;
            continue;
        }
        // A group: a ":" comes before any "<", "@" or "," of the element.
        size_t colon = tokens.size();
        for (size_t k = i; k < tokens.size(); ++k) {
            const Token &u = tokens[k];
            if (IsSpecialToken(u, ':')) {
                colon = k;
                break;
            }
            if (IsSpecialToken(u, '<') || IsSpecialToken(u, '@') || IsSpecialToken(u, ',') ||
                IsSpecialToken(u, ';')) {
                break;
            }
        }
        Address a;
        if (colon < tokens.size()) {
            a.isGroup = true;
            a.start = tokens[i].start;
            a.groupName = JoinPhrase(tokens, i, colon);
            size_t k = colon + 1;
            size_t end = tokens[colon].end;
            while (k < tokens.size() && !IsSpecialToken(tokens[k], ';')) {
                if (IsSpecialToken(tokens[k], ',')) {
                    ++k;
                    continue;
                }
                size_t e = ElementEnd(tokens, k, true);
                if (HasWords(tokens, k, e)) {
                    a.members.push_back(ReadMailbox(tokens, k, e));
                }
                end = tokens[e - 1].end;
                k = e;
            }
            a.membersStart = tokens[colon].end;
            a.membersEnd = end;
            if (k < tokens.size()) {
                a.membersEnd = tokens[k].start;
                end = tokens[k].end;  // the ";"
                ++k;
            }
            a.end = end;
            i = k;
        } else {
            size_t e = ElementEnd(tokens, i, false);
            if (!HasWords(tokens, i, e)) {
                i = e;
                continue;
            }
            a.mailbox = ReadMailbox(tokens, i, e);
            a.start = a.mailbox.start;
            a.end = a.mailbox.end;
            i = e;
        }
        result.push_back(std::move(a));
    }
    return result;
}

String AddressParser::FormatPhrase(const String &name)
{
    if (name.empty()) {
        return name;
    }
    // A run of atoms (encoded words included) separated by single spaces stays as it is.
    bool plain = name[0] != ' ' && name[name.length() - 1] != ' ';
    size_t start = 0;
    while (plain && start < name.length()) {
        size_t space = name.find(' ', start);
        size_t end = space == String::npos ? name.length() : space;
        plain = end > start && IsAtomText(name.substr(start, end - start));
        start = end + 1;
    }
    return plain ? name : Quote(name);
}

String AddressParser::FormatLocalPart(const String &localPart)
{
    bool dotAtom = !localPart.empty() && localPart[0] != '.' && localPart[localPart.length() - 1] != '.';
    for (size_t i = 0; dotAtom && i < localPart.length(); ++i) {
        char c = localPart[i];
        dotAtom = IsAtomChar(c) || (c == '.' && localPart[i - 1] != '.');
    }
    return dotAtom || localPart.empty() ? localPart : Quote(localPart);
}

}  // namespace mimepp
