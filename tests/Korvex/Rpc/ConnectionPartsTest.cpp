// The pieces of the connection that need no server: LF to CR LF across pieces, the readers of
// answer headers and error pages (with a bounded fuzz), the masking of secrets in whole texts and
// in pieces, and the user agent.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Rpc/CrLfConverter.h"
#include "Rpc/HttpAnswerParser.h"
#include "Rpc/HttpSecrets.h"
#include "Rpc/PieceMasker.h"
#include "Rpc/UserAgent.h"

namespace Korvex::Test {
namespace {

using namespace Korvex::Rpc;

// One converter serves all pieces of a case, because it has to remember between calls whether the
// last character was a CR. Each call of this helper starts with a fresh one.
std::string Converted(const std::vector<std::string> &pieces)
{
    CrLfConverter converter;
    std::string out;
    for (const std::string &piece : pieces) {
        // In the worst case every character is a bare LF and takes two places, as "\n\n" shows by
        // becoming four characters. The buffer must be sized before the conversion, since Convert
        // is given only a pointer to write to.
        std::vector<char> buffer(CrLfConverter::MaxOutput(piece.size()));
        size_t n = converter.Convert(piece.data(), piece.size(), buffer.data());
        EXPECT_LE(n, 2 * piece.size());
        out.append(buffer.data(), n);
    }
    return out;
}

TEST(CrLfConverter, BareLineFeedsGetACarriageReturnAlsoAcrossPieces)
{
    struct Case {
        std::vector<std::string> pieces;
        std::string converted;
    };
    // An LF gets a CR only if the character before it was not one, so "\r\r\n" stays as it is. The
    // case with an empty piece in the middle shows that such a piece must not make the converter
    // forget the CR before it.
    const Case cases[] = {
        {{"a\nb"}, "a\r\nb"},
        {{"a\r\nb"}, "a\r\nb"},
        {{"a\r\nb\nc"}, "a\r\nb\r\nc"},
        {{"a\r", "\nb"}, "a\r\nb"},  // the CR of one piece counts for the LF of the next
        {{"a", "\nb"}, "a\r\nb"},
        {{"\n\n"}, "\r\n\r\n"},
        {{"\r\r\n"}, "\r\r\n"},
        {{"a\r", "", "\n"}, "a\r\n"},
        {{""}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.converted);
        EXPECT_EQ(c.converted, Converted(c.pieces));
    }
}

TEST(HttpAnswerParser, TheRedirectPortIsTheOneAfterTheServerName)
{
    using R = HttpAnswerParser::Redirect;
    struct Case {
        const wchar_t *location;
        unsigned port;
        R why;
    };
    // The server name must be the whole host: a longer name that begins with it, or the same name
    // further on in the path, does not count. Upper case and a user before "@" are accepted. A
    // port must be all digits and lie between 1 and 65535, so 65536 and "84x3" are invalid,
    // whereas a missing colon is reported as NoPort.
    const Case cases[] = {
        {L"https://mail.example.test:8443/service/soap", 8443, R::Port},
        {L"http://MAIL.example.test:80", 80, R::Port},
        {L"https://user@mail.example.test:9071/x?y", 9071, R::Port},
        {L"https://mail.example.test/service/soap", 0, R::NoPort},  // "/" after the name
        {L"https://mail.example.test", 0, R::NoPort},
        {L"https://mail.example.test:/x", 0, R::InvalidPort},
        {L"https://mail.example.test:0/", 0, R::InvalidPort},
        {L"https://mail.example.test:65536/", 0, R::InvalidPort},
        {L"https://mail.example.test:123456/", 0, R::InvalidPort},
        {L"https://mail.example.test:84x3/", 0, R::InvalidPort},
        {L"https://other.example.test:8443/", 0, R::NoServerName},
        {L"https://mail.example.test.evil.test:8443/", 0, R::NoServerName},
        {L"https://evil.test/mail.example.test:8443/", 0, R::NoServerName},
        {L"/service/soap", 0, R::NoServerName},
        {L"", 0, R::NoServerName},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.location);
        // The refused cases must overwrite this start value, or they would report Port together
        // with the number 0.
        R why = R::Port;
        EXPECT_EQ(c.port, HttpAnswerParser::RedirectPort(c.location, L"mail.example.test", why));
        EXPECT_EQ(c.why, why);
    }
    R why = R::Port;
    EXPECT_EQ(0u, HttpAnswerParser::RedirectPort(nullptr, L"mail.example.test", why));
}

TEST(HttpAnswerParser, OnlyTheAuthCookieGivesAToken)
{
    struct Case {
        const wchar_t *cookie;
        bool found;
        const wchar_t *token;
    };
    // The cookie name must stand at the very start and match in case. The value runs up to the
    // first ";" or to the end of the text, and an empty value counts as no token. A second cookie
    // behind JSESSIONID is not searched for.
    const Case cases[] = {
        {L"KX_AUTH_TOKEN=0_abc; Path=/; HttpOnly", true, L"0_abc"},
        {L"KX_AUTH_TOKEN=0_abc", true, L"0_abc"},  // no ";"
        {L"KX_AUTH_TOKEN=; Path=/", false, L""},
        {L"JSESSIONID=1; KX_AUTH_TOKEN=0_abc", false, L""},
        {L"kx_auth_token=0_abc", false, L""},
        {L"KX_ADMIN_AUTH_TOKEN=0_abc", false, L""},
        {L"", false, L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cookie);
        std::wstring token;
        EXPECT_EQ(c.found, HttpAnswerParser::AuthTokenFromSetCookie(c.cookie, token));
        EXPECT_EQ(c.token, token);
    }
}

TEST(HttpAnswerParser, AFaultNeedsBothHeadersOrAnUnavailableDoSFilter)
{
    struct Case {
        const wchar_t *code;
        const wchar_t *message;
        const wchar_t *dos;
        bool fault;
        const wchar_t *faultCode;
        const wchar_t *faultMessage;
    };
    // An unavailable filter wins over a complete pair of code and message, is recognised in any
    // case, and its text is passed on as received. Any other filter value is ignored, and then the
    // pair decides: with only one of the two there is no fault and both outputs stay empty.
    const Case cases[] = {
        {L"mail.MAINTENANCE", L"down", nullptr, true, L"mail.MAINTENANCE", L"down"},
        {L"mail.MAINTENANCE", nullptr, nullptr, false, L"", L""},
        {nullptr, L"down", nullptr, false, L"", L""},
        {nullptr, nullptr, L"unavailable", true, L"DoSFilter", L"unavailable"},
        {nullptr, nullptr, L"UNAVAILABLE", true, L"DoSFilter", L"UNAVAILABLE"},
        {L"c", L"m", L"Unavailable", true, L"DoSFilter", L"Unavailable"},
        {nullptr, nullptr, L"blocked", false, L"", L""},
        {L"c", L"m", L"blocked", true, L"c", L"m"},
        {nullptr, nullptr, nullptr, false, L"", L""},
    };
    for (const Case &c : cases) {
        std::wstring code;
        std::wstring message;
        EXPECT_EQ(c.fault, HttpAnswerParser::FaultFromHeaders(c.code, c.message, c.dos, code, message));
        EXPECT_EQ(c.faultCode, code);
        EXPECT_EQ(c.faultMessage, message);
    }
}

TEST(HttpAnswerParser, AnHtmlErrorPageGivesItsTitleAndStatus)
{
    struct Case {
        const char *body;
        int status;
        const char *title;
    };
    // The page must begin with exactly "<html>", in lower case and with no blank before it, and
    // the title must be closed. The title is what follows "Error ", and the status is the number
    // at its start. "Error x" has no number and gives 0, which differs from -1 for a page that is
    // not recognised.
    const Case cases[] = {
        {"<html>\n<head><title>Error 502 Bad Gateway</title></head></html>", 502, "502 Bad Gateway"},
        {"<html><title>Error 401 Unauthorized</title>", 401, "401 Unauthorized"},
        {"<html><title>Error x</title>", 0, "x"},
        {"<html><head></head><body>no title</body></html>", -1, ""},  // "<html>" without a title
        {"<html><title>Error 500 never closed", -1, ""},
        {"<HTML><title>Error 502 Bad Gateway</title>", -1, ""},
        {" <html><title>Error 502 x</title>", -1, ""},
        {"<soap:Envelope/>", -1, ""},
        {"", -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        std::string title;
        EXPECT_EQ(c.status, HttpAnswerParser::ParseHtmlError(c.body, title));
        EXPECT_EQ(c.title, title);
    }
    std::string title;
    EXPECT_EQ(-1, HttpAnswerParser::ParseHtmlError(nullptr, title));
}

// A small deterministic generator, so that a failing case can be found again.
class Lcg {
public:
    explicit Lcg(uint32_t seed) : m_state(seed) {}
    // The unsigned state wraps modulo 2^32 by definition, so the sequence is the same everywhere.
    // The lowest bits of such a generator repeat after short periods, so they are shifted out
    // before the remainder is taken. The bound must not be 0.
    uint32_t Next(uint32_t bound)
    {
        m_state = m_state * 1664525u + 1013904223u;
        return (m_state >> 8) % bound;
    }

private:
    uint32_t m_state;
};

template <class Char>
std::basic_string<Char> Mutated(const std::basic_string<Char> &seed, Lcg &random)
{
    // The alphabet is made of the characters the parsers look for, plus line ends and a byte
    // outside ASCII, so that edits often hit a delimiter. One character is picked at a time, not a
    // whole word.
    static const char kAlphabet[] = ":/;=<>@?#0123456789 KX_AUTH_TOKEN<html><title>Error </title>\r\n\xff";
    std::basic_string<Char> text = seed;
    const uint32_t edits = 1 + random.Next(6);
    for (uint32_t i = 0; i < edits; ++i) {
        // The step through unsigned char keeps 0xff at 255 in a wide string. A signed char would
        // be extended to 0xffff. The - 1 leaves out the terminating zero.
        const Char c = static_cast<Char>(static_cast<unsigned char>(kAlphabet[random.Next(sizeof(kAlphabet) - 1)]));
        // The position may be one past the last character: inserting there appends, while erasing
        // and replacing skip it. The text can be empty after a cut, and then the position is 0.
        const size_t at = text.empty() ? 0 : random.Next(static_cast<uint32_t>(text.size() + 1));
        switch (random.Next(4)) {
        case 0:
            text.insert(at, 1, c);
            break;
        case 1:
            if (at < text.size()) {
                text.erase(at, 1);
            }
            break;
        case 2:
            if (at < text.size()) {
                text[at] = c;
            }
            break;
        default:
            // The text is cut off at the position, which imitates a header or page that ends too
            // early.
            text.resize(at);
            break;
        }
    }
    return text;
}

TEST(HttpAnswerParser, DamagedHeadersAndPagesNeverGiveMoreThanTheyHold)
{
    const std::vector<std::wstring> locations = {L"https://mail.example.test:8443/service/soap",
                                                 L"http://u@mail.example.test:80/"};
    const std::vector<std::wstring> cookies = {L"KX_AUTH_TOKEN=0_abc; Path=/", L"JSESSIONID=1"};
    const std::vector<std::string> pages = {"<html><head><title>Error 502 Bad Gateway</title></head></html>"};
    // With a fixed seed each run goes through the same 3000 rounds, so the round number in a
    // failure message is enough to find the damaged text again.
    Lcg random(20240527u);
    for (int round = 0; round < 3000; ++round) {
        const std::wstring location = Mutated(locations[round % locations.size()], random);
        HttpAnswerParser::Redirect why = HttpAnswerParser::Redirect::Port;
        const unsigned port = HttpAnswerParser::RedirectPort(location.c_str(), L"mail.example.test", why);
        EXPECT_LE(port, 65535u) << round;
        // Port and reason must agree: a number other than 0 comes with Port and 0 with one of the
        // refusals. The number must also occur in the damaged text, so it cannot be made up from
        // other digits.
        EXPECT_EQ(port != 0, why == HttpAnswerParser::Redirect::Port) << round;
        if (port) {
            EXPECT_NE(std::wstring::npos, location.find(std::to_wstring(port))) << round;
        }

        const std::wstring cookie = Mutated(cookies[round % cookies.size()], random);
        std::wstring token;
        if (HttpAnswerParser::AuthTokenFromSetCookie(cookie.c_str(), token)) {
            // Putting the name back in front of the token must give the start of the cookie, which
            // proves that the token was cut from the right place and not altered.
            EXPECT_EQ(0u, cookie.find(L"KX_AUTH_TOKEN=" + token)) << round;
            EXPECT_EQ(std::wstring::npos, token.find(L';')) << round;
            EXPECT_FALSE(token.empty()) << round;
        }

        const std::string page = Mutated(pages[0], random);
        std::string title;
        // A result of -1 with an empty title means that nothing was found. Anything else must be
        // backed by the page: with the title "502 Bad Gateway" the page has to contain
        // "<title>Error 502 Bad Gateway</title>".
        if (HttpAnswerParser::ParseHtmlError(page.c_str(), title) != -1 || !title.empty()) {
            EXPECT_EQ(0u, page.find("<html>")) << round;
            EXPECT_NE(std::string::npos, page.find("<title>Error " + title + "</title>")) << round;
        }

        std::wstring code;
        std::wstring message;
        const std::wstring value = Mutated(std::wstring(L"unavailable"), random);
        // Code and message are null here, so a fault can come only from the filter value, and only
        // when that still spells the word, whatever its case.
        if (HttpAnswerParser::FaultFromHeaders(nullptr, nullptr, value.c_str(), code, message)) {
            EXPECT_EQ(L"DoSFilter", code);
            EXPECT_EQ(0, _wcsicmp(message.c_str(), L"unavailable")) << round;
        }
    }
}

TEST(HttpSecrets, LogCopiesShowNineStarsAndTraceCopiesOnePerCharacter)
{
    // The password has six characters. The trace copy shows six stars, so lengths stay visible
    // there, while the log copy shows nine whatever the length. The last argument decides about
    // deviceId: with false it stays readable, with true it is masked as well.
    const std::string body = "<AuthRequest><account>a</account><password>pw-123</password>"
                             "<deviceId>dev-1</deviceId></AuthRequest>";
    EXPECT_EQ("<AuthRequest><account>a</account><password>*********</password><deviceId>dev-1</deviceId></AuthRequest>",
              HttpSecrets::Masked(body.data(), body.size(), HttpSecrets::Copy::Log, false));
    EXPECT_EQ("<AuthRequest><account>a</account><password>******</password><deviceId>*****</deviceId></AuthRequest>",
              HttpSecrets::Masked(body.data(), body.size(), HttpSecrets::Copy::Trace, true));
    // In headers the value of the cookie ends at the ";", so Path stays readable. For
    // Authorization the scheme word Basic is kept and only what follows it is masked.
    const std::wstring headers = L"Set-Cookie: KX_AUTH_TOKEN=0_tok; Path=/\r\nAuthorization: Basic YWJj\r\n";
    EXPECT_EQ(L"Set-Cookie: KX_AUTH_TOKEN=*********; Path=/\r\nAuthorization: Basic *********\r\n",
              HttpSecrets::Masked(headers.data(), headers.size(), HttpSecrets::Copy::Log, false));
    // Text without a secret comes back byte for byte, even when it is not valid UTF-8.
    const std::string plain = "<a>\xff\xfe</a>";
    EXPECT_EQ(plain, HttpSecrets::Masked(plain.data(), plain.size(), HttpSecrets::Copy::Trace, true));
}

TEST(HttpSecrets, EveryKindOfSecretIsFoundInAnyCase)
{
    // Texts without a secret word are passed on unscanned: none of these may be among them.
    const char *const texts[] = {
        "<a:PassWord>x</a:PassWord>", "<OLDPASSWORD>x</OLDPASSWORD>", "<twoFactorCode>1</twoFactorCode>",
        "<TrustedToken>t</TrustedToken>", "<authTOKEN>t</authTOKEN>", "Cookie: kx_auth_token=t",
        "Cookie: KX_ADMIN_AUTH_TOKEN=t", "GET /x?KAUTHTOKEN=t", "Proxy-Authorization: Basic eA==",
        "<grant PW='guest'/>", "<deviceID>d</deviceID>",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const size_t n = strlen(text);
        // None of these values contains a star, so masking always changes the text, even for a
        // secret of one character. The narrow text is checked as a log copy and the wide one as a
        // trace copy.
        EXPECT_NE(std::string(text), HttpSecrets::Masked(text, n, HttpSecrets::Copy::Log, true));
        const std::wstring wide(text, text + n);
        EXPECT_NE(wide, HttpSecrets::Masked(wide.data(), wide.size(), HttpSecrets::Copy::Trace, true));
    }
}

TEST(PieceMasker, ASecretSplitBetweenPiecesIsMaskedWhole)
{
    // Besides the two secrets the body holds characters of two bytes each, so some of the splits
    // below fall inside a character and must not damage it.
    const std::string body = "<r><authToken>0_secret-token</authToken><x>\xc3\xa9t\xc3\xa9</x>"
                             "<password>pw</password></r>";
    // The first piece ends at every possible position, and the second cut starts at the same place
    // and moves on in steps of 7. When both are equal, the middle piece is empty.
    for (size_t split = 1; split < body.size(); ++split) {
        for (size_t second = split; second < body.size(); second += 7) {
            PieceMasker masker(HttpSecrets::Copy::Trace, false);
            std::string out = masker.Feed(body.data(), split);
            out += masker.Feed(body.data() + split, second - split);
            // Feed may hold back an end that could belong to a secret, so only the outputs of all
            // calls plus Finish, joined in order, can equal the text masked in one go. Without
            // Finish the held rest would be lost.
            out += masker.Feed(body.data() + second, body.size() - second);
            out += masker.Finish();
            ASSERT_EQ(HttpSecrets::Masked(body.data(), body.size(), HttpSecrets::Copy::Trace, false), out)
                << split << " " << second;
        }
    }
    // What is held stays bounded.
    PieceMasker masker(HttpSecrets::Copy::Log, false);
    // Three characters and kMaxHeld + 10 more exceed the limit by 13. An element that is still
    // open then no longer keeps the text back: Feed returns all of it at once and nothing is left
    // for Finish.
    std::string text = "<a>" + std::string(PieceMasker::kMaxHeld + 10, 'x');
    EXPECT_EQ(text, masker.Feed(text.data(), text.size()));
    EXPECT_EQ("", masker.Finish());
}

TEST(UserAgent, TheVersionTextThreadAndRequestNumber)
{
    const std::wstring &version = UserAgent::VersionText();
    // The wide empty literal in front makes the joined literal wide, even if the macro itself is a
    // narrow string.
    EXPECT_EQ(0u, version.find(L"" KVX_VERSION_TEXT L" ("));
    wchar_t process[24];
    swprintf(process, 24, L") P%X", static_cast<unsigned>(GetCurrentProcessId()));
    // The last occurrence must begin exactly its own length before the end, which means that the
    // text ends with the process id in hexadecimal.
    EXPECT_EQ(version.size() - wcslen(process), version.rfind(process));
    // Both calls give the same object, so the text is not built anew for each request and the
    // reference taken above stays good.
    EXPECT_EQ(&version, &UserAgent::VersionText());

    wchar_t thread[24];
    swprintf(thread, 24, L" T%X", static_cast<unsigned>(GetCurrentThreadId()));
    // The parts come in a fixed order: prefix, version, thread id in hexadecimal, request number.
    // With 0 and false neither the prefix nor an R part appears.
    EXPECT_EQ(L"Korvex-KVX/" + version + thread + L" R7", UserAgent::ForRequest(7, true));
    EXPECT_EQ(version + thread, UserAgent::ForRequest(0, false));
    EXPECT_STREQ(L"Korvex-KXB/", UserAgent::Prefix(true));
    EXPECT_STREQ(L"Korvex-KVX/", UserAgent::Prefix(false));
    EXPECT_EQ(L"SP1", UserAgent::ShortServicePack(L"Service Pack 1"));
    EXPECT_EQ(L"", UserAgent::ShortServicePack(L""));
    // Every occurrence is shortened, not just the first, and the text between them is kept.
    EXPECT_EQ(L"SP2, SP3", UserAgent::ShortServicePack(L"Service Pack 2, Service Pack 3"));
}

}  // namespace
}  // namespace Korvex::Test
