#include "Logging/LogRedactor.h"

#include <cwchar>
#include <cwctype>
#include <vector>

namespace Korvex::Util {

namespace {

// Element names (the part after a namespace prefix) whose text is a secret.
const wchar_t *const kSecretElements[] = {L"password", L"oldPassword", L"twoFactorCode", L"trustedToken",
                                          L"authToken"};
// "name=value" pairs whose value is a secret: the auth cookies, and the token in a URL.
const wchar_t *const kSecretAssignments[] = {L"KX_AUTH_TOKEN=", L"KX_ADMIN_AUTH_TOKEN=", L"kauthtoken="};
// Headers whose value after the scheme word is a credential ("Proxy-Authorization" ends in it).
const wchar_t kAuthorizationHeader[] = L"authorization:";
// The guest password attribute of a share grant.
const wchar_t kGuestPasswordAttribute[] = L"pw";

struct Span {
    size_t begin;
    size_t end;
};

wchar_t Lower(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// The text at pos starts with the word, without regard to case.
bool StartsWithNoCase(const wchar_t *text, size_t length, size_t pos, const wchar_t *word)
{
    for (size_t i = 0; word[i]; ++i) {
        if (pos + i >= length || Lower(text[pos + i]) != Lower(word[i])) {
            return false;
        }
    }
    return true;
}

bool IsNameChar(wchar_t c)
{
    return std::iswalnum(c) || c == L'_' || c == L'-' || c == L'.' || c == L':';
}

bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

bool IsSecretName(const wchar_t *text, size_t length, size_t local, size_t nameEnd, const wchar_t *name)
{
    size_t n = wcslen(name);
    return nameEnd - local == n && StartsWithNoCase(text, length, local, name);
}

// "<prefix:name ...>text<": the span of the text when the element is secret.
bool SecretElement(const wchar_t *text, size_t length, size_t at, const LogRedactor::Options &options, Span &span,
                   size_t &resume)
{
    size_t nameStart = at + 1;
    size_t nameEnd = nameStart;
    while (nameEnd < length && IsNameChar(text[nameEnd])) {
        ++nameEnd;
    }
    if (nameEnd == nameStart) {
        return false;
    }
    size_t local = nameStart;
    for (size_t i = nameStart; i < nameEnd; ++i) {
        if (text[i] == L':') {
            local = i + 1;
        }
    }
    bool secret = false;
    for (const wchar_t *name : kSecretElements) {
        secret = secret || IsSecretName(text, length, local, nameEnd, name);
    }
    for (size_t i = 0; i < options.extraCount; ++i) {
        secret = secret || IsSecretName(text, length, local, nameEnd, options.extraElements[i]);
    }
    if (!secret) {
        return false;
    }
    size_t close = nameEnd;
    while (close < length && text[close] != L'>') {
        ++close;
    }
    if (close >= length || text[close - 1] == L'/') {
        return false;  // cut off inside the tag, or an empty element
    }
    size_t contentStart = close + 1;
    size_t contentEnd = contentStart;
    if (StartsWithNoCase(text, length, contentStart, L"<![CDATA[")) {
        const wchar_t *found = nullptr;
        for (size_t i = contentStart + 9; i + 2 < length && !found; ++i) {
            if (text[i] == L']' && text[i + 1] == L']' && text[i + 2] == L'>') {
                found = text + i;
            }
        }
        contentEnd = found ? static_cast<size_t>(found - text) + 3 : length;
    } else {
        while (contentEnd < length && text[contentEnd] != L'<') {
            ++contentEnd;
        }
    }
    resume = contentEnd;
    if (contentEnd == contentStart) {
        return false;
    }
    span = {contentStart, contentEnd};
    return true;
}

bool SecretAssignment(const wchar_t *text, size_t length, size_t at, Span &span, size_t &resume)
{
    for (const wchar_t *name : kSecretAssignments) {
        if (!StartsWithNoCase(text, length, at, name) || (at > 0 && IsNameChar(text[at - 1]))) {
            continue;
        }
        size_t valueStart = at + wcslen(name);
        size_t valueEnd = valueStart;
        while (valueEnd < length && !IsSpace(text[valueEnd]) && !wcschr(L";,\"'<&", text[valueEnd])) {
            ++valueEnd;
        }
        resume = valueEnd;
        if (valueEnd == valueStart) {
            return false;
        }
        span = {valueStart, valueEnd};
        return true;
    }
    return false;
}

bool SecretHeader(const wchar_t *text, size_t length, size_t at, Span &span, size_t &resume)
{
    if (!StartsWithNoCase(text, length, at, kAuthorizationHeader) ||
        (at > 0 && text[at - 1] != L'-' && IsNameChar(text[at - 1]))) {
        return false;
    }
    size_t pos = at + wcslen(kAuthorizationHeader);
    while (pos < length && (text[pos] == L' ' || text[pos] == L'\t')) {
        ++pos;
    }
    size_t lineEnd = pos;
    while (lineEnd < length && text[lineEnd] != L'\r' && text[lineEnd] != L'\n') {
        ++lineEnd;
    }
    // Keep the scheme word ("Basic", "Negotiate") when a credential follows it.
    size_t word = pos;
    while (word < lineEnd && std::iswalpha(text[word])) {
        ++word;
    }
    if (word > pos && word < lineEnd && text[word] == L' ') {
        pos = word + 1;
    }
    resume = lineEnd;
    if (lineEnd == pos) {
        return false;
    }
    span = {pos, lineEnd};
    return true;
}

bool SecretAttribute(const wchar_t *text, size_t length, size_t at, Span &span, size_t &resume)
{
    if (at == 0 || !IsSpace(text[at - 1]) || !StartsWithNoCase(text, length, at, kGuestPasswordAttribute)) {
        return false;
    }
    size_t pos = at + wcslen(kGuestPasswordAttribute);
    while (pos < length && IsSpace(text[pos])) {
        ++pos;
    }
    if (pos >= length || text[pos] != L'=') {
        return false;
    }
    ++pos;
    while (pos < length && IsSpace(text[pos])) {
        ++pos;
    }
    if (pos >= length || (text[pos] != L'"' && text[pos] != L'\'')) {
        return false;
    }
    const wchar_t quote = text[pos];
    size_t valueStart = pos + 1;
    size_t valueEnd = valueStart;
    while (valueEnd < length && text[valueEnd] != quote) {
        ++valueEnd;
    }
    resume = valueEnd;
    if (valueEnd == valueStart) {
        return false;
    }
    span = {valueStart, valueEnd};
    return true;
}

}  // namespace

bool LogRedactor::Redact(const wchar_t *text, size_t length, std::wstring &out)
{
    return Redact(text, length, out, Options());
}

bool LogRedactor::Redact(const wchar_t *text, size_t length, std::wstring &out, const Options &options)
{
    if (!text) {
        return false;
    }
    std::vector<Span> spans;
    size_t i = 0;
    while (i < length) {
        Span span{};
        size_t resume = i;
        bool found = false;
        switch (Lower(text[i])) {
        case L'<':
            found = SecretElement(text, length, i, options, span, resume);
            break;
        case L'k':
            found = SecretAssignment(text, length, i, span, resume);
            break;
        case L'a':
            found = SecretHeader(text, length, i, span, resume);
            break;
        case L'p':
            found = SecretAttribute(text, length, i, span, resume);
            break;
        default:
            break;
        }
        if (found) {
            spans.push_back(span);
        }
        i = resume > i ? resume : i + 1;
    }
    if (spans.empty()) {
        return false;
    }
    std::wstring masked;
    masked.reserve(length + spans.size() * 9);
    size_t copied = 0;
    for (const Span &span : spans) {
        masked.append(text + copied, span.begin - copied);
        if (options.keepLength) {
            masked.append(span.end - span.begin, L'*');
        } else {
            masked.append(Mask());
        }
        copied = span.end;
    }
    masked.append(text + copied, length - copied);
    out = std::move(masked);
    return true;
}

}  // namespace Korvex::Util
