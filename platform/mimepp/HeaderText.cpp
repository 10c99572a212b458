// Decoding and encoding of encoded words in header texts.
#include "HeaderText.h"

#include "mimepp/Charset.h"
#include "Lexer.h"
#include "mimepp/EncodedWord.h"

namespace mimepp {

size_t HeaderText::EncodedWordLength(const String &text, size_t pos)
{
    // Words are at most 75 characters; longer ones are accepted up to a bound that keeps the
    // scan of a long text without any end of word linear.
    const size_t kMaxWord = 1024;
    const size_t n = text.length() - pos > kMaxWord ? pos + kMaxWord : text.length();
    if (pos + 1 >= n || text[pos] != '=' || text[pos + 1] != '?') {
        return 0;
    }
    size_t i = pos + 2;
    while (i < n && text[i] != '?' && !Lexer::IsFws(text[i])) {
        ++i;
    }
    if (i == pos + 2 || i + 2 >= n || text[i] != '?') {
        return 0;
    }
    char type = text[i + 1];
    if ((type != 'B' && type != 'b' && type != 'Q' && type != 'q') || text[i + 2] != '?') {
        return 0;
    }
    i += 3;
    while (i + 1 < n && !(text[i] == '?' && text[i + 1] == '=')) {
        if (Lexer::IsFws(text[i])) {
            return 0;
        }
        ++i;
    }
    if (i + 1 >= n) {
        return 0;
    }
    return i + 2 - pos;
}

String HeaderText::DecodeToUtf8(const String &raw)
{
    String text = Lexer::Unfold(raw);
    String out;
    out.reserve(text.length());
    String pendingBytes;    // decoded bytes of the current run of encoded words
    String pendingCharset;
    bool inRun = false;
    size_t gapStart = 0;    // white space after the run, dropped when another word follows

    auto flush = [&]() {
        if (inRun) {
            out.append(Charset::ToUtf8(pendingBytes, pendingCharset));
            pendingBytes.clear();
            inRun = false;
        }
    };

    size_t i = 0;
    const size_t n = text.length();
    while (i < n) {
        size_t len = EncodedWordLength(text, i);
        if (len) {
            EncodedWord word;
            word.setString(text.substr(i, len));
            word.parse();
            if (inRun && Strcasecmp(word.charset(), pendingCharset) != 0) {
                flush();
            }
            if (!inRun) {
                pendingCharset = word.charset();
                inRun = true;
            }
            pendingBytes.append(word.decodedText());
            i += len;
            continue;
        }
        if (inRun && Lexer::IsWsp(text[i])) {
            gapStart = i;
            while (i < n && Lexer::IsWsp(text[i])) {
                ++i;
            }
            if (i < n && EncodedWordLength(text, i)) {
                continue;  // white space between two encoded words
            }
            flush();
            out.append(text.data() + gapStart, i - gapStart);
            continue;
        }
        flush();
        out += text[i];
        ++i;
    }
    flush();
    return out;
}

String HeaderText::EncodeUtf8Words(const String &utf8)
{
    // "=?UTF-8?B?" + 60 base64 characters + "?=" is 72 characters: 45 bytes per word.
    const size_t kBytesPerWord = 45;
    String out;
    size_t pos = 0;
    while (pos < utf8.length()) {
        size_t take = utf8.length() - pos < kBytesPerWord ? utf8.length() - pos : kBytesPerWord;
        // Never cut inside a character: back off over continuation bytes.
        while (take > 0 && pos + take < utf8.length() &&
               (static_cast<unsigned char>(utf8[pos + take]) & 0xC0) == 0x80) {
            --take;
        }
        if (take == 0) {
            take = utf8.length() - pos < kBytesPerWord ? utf8.length() - pos : kBytesPerWord;
        }
        EncodedWord word("UTF-8", 'B', utf8.substr(pos, take));
        word.assemble();
        if (!out.empty()) {
            out += ' ';
        }
        out.append(word.getString());
        pos += take;
    }
    return out;
}

}  // namespace mimepp
