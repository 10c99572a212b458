// Credentials never reach a log: the masking applied to every message.
#include <gtest/gtest.h>

#include <string>

#include "Logging/LogRedactor.h"
#include "LoggingFixture.h"
#include "Logging/TraceBuf.h"

namespace {

using namespace Korvex::Test;
using Korvex::Util::LogRedactor;
namespace LogBits = Korvex::Util::LogBits;

// Redact returns false when it found nothing to mask and then leaves out alone, so the original
// text has to be used in that case.
std::wstring Masked(const std::wstring &text)
{
    std::wstring out;
    return LogRedactor::Redact(text.data(), text.size(), out) ? out : text;
}

TEST(LogRedactor, SecretsAreMaskedWhereverTheyStand)
{
    struct Case {
        const char *name;
        std::wstring text;
        std::wstring masked;
    };
    // The mask has nine asterisks whatever the length of the secret, so it does not give the
    // length away. A value ends where its surroundings say so: at the closing tag, the quote, ";"
    // or "&", the line break, or the end of the text when a body was cut off. An authorization
    // header keeps its scheme, so "Basic" stays readable and only what follows is masked.
    const Case cases[] = {
        {"password element", L"<password>s3cret</password>", L"<password>*********</password>"},
        {"prefixed with attributes", L"<a:Password xmlns:a=\"urn:korvexAccount\">p w</a:Password>",
         L"<a:Password xmlns:a=\"urn:korvexAccount\">*********</a:Password>"},
        {"old password", L"<oldPassword>x</oldPassword>", L"<oldPassword>*********</oldPassword>"},
        {"two-factor code", L"<twoFactorCode>123456</twoFactorCode>", L"<twoFactorCode>*********</twoFactorCode>"},
        {"trusted token", L"<trustedToken>t0k</trustedToken>", L"<trustedToken>*********</trustedToken>"},
        {"auth token", L"<authToken>0_abc</authToken><lifetime>1</lifetime>",
         L"<authToken>*********</authToken><lifetime>1</lifetime>"},
        {"CDATA", L"<password><![CDATA[a<b]]></password>", L"<password>*********</password>"},
        {"cut off body", L"<authToken>0_abcdef", L"<authToken>*********"},
        {"cookie", L"Cookie: KX_AUTH_TOKEN=0_abc; other=1", L"Cookie: KX_AUTH_TOKEN=*********; other=1"},
        {"admin cookie", L"Set-Cookie: KX_ADMIN_AUTH_TOKEN=0_x\r\nNext: y", L"Set-Cookie: KX_ADMIN_AUTH_TOKEN=*********\r\nNext: y"},
        {"token in a URL", L"/freebusy.ifb?acct=a&kauthtoken=0_abc&s=1", L"/freebusy.ifb?acct=a&kauthtoken=*********&s=1"},
        {"authorization header", L"Authorization: Negotiate YIIBhg==\r\nHost: x",
         L"Authorization: Negotiate *********\r\nHost: x"},
        {"proxy authorization", L"Proxy-Authorization: Basic dXNlcjpwdw==", L"Proxy-Authorization: Basic *********"},
        {"guest password attribute", L"<grant pw=\"guestpw\" d=\"Guest\" gt=\"guest\"/>",
         L"<grant pw=\"*********\" d=\"Guest\" gt=\"guest\"/>"},
        {"single quotes", L"<grant pw = 'x' gt='guest'/>", L"<grant pw = '*********' gt='guest'/>"},
        {"several", L"<password>a</password><authToken>b</authToken>",
         L"<password>*********</password><authToken>*********</authToken>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.masked, Masked(c.text));
    }
}

TEST(LogRedactor, LookAlikesAreLeftAlone)
{
    // Names have to match as a whole: a longer element name, a letter before "pw" or "MY_" before
    // the cookie name is enough to rule a match out. Elements without content have nothing to mask
    // and do not count as a hit.
    const std::wstring texts[] = {
        L"<passwordPolicy>8</passwordPolicy>",
        L"<authTokenLifetime>3600</authTokenLifetime>",
        L"<password/>",
        L"<password></password>",
        L"password reset for the user",
        L"kpw=\"x\" npw='y'",
        L"MY_KX_AUTH_TOKEN=abc",
        L"Unauthorization: none",
        L"",
    };
    for (const std::wstring &text : texts) {
        // Filled beforehand to show that a call without a hit does not even clear the output.
        std::wstring out = L"untouched";
        EXPECT_FALSE(LogRedactor::Redact(text.data(), text.size(), out)) << text;
        EXPECT_EQ(L"untouched", out);
    }
}

TEST(LogRedactor, CallersMayAddElementsAndKeepTheLength)
{
    const wchar_t *const extra[] = {L"deviceId"};
    LogRedactor::Options options;
    options.extraElements = extra;
    // The array carries no end mark, so the count has to agree with its number of entries.
    options.extraCount = 1;
    const std::wstring text = L"<deviceId>dev-42</deviceId><password>pw</password>KX_AUTH_TOKEN=0_ab;";
    std::wstring out;
    ASSERT_TRUE(LogRedactor::Redact(text.data(), text.size(), out, options));
    EXPECT_EQ(L"<deviceId>*********</deviceId><password>*********</password>KX_AUTH_TOKEN=*********;", out);
    // From here the mask has one asterisk per character: six for "dev-42", two for "pw", four for
    // "0_ab". The string still holds the first result, so the exact comparison also shows that
    // Redact replaces the content and does not append.
    options.keepLength = true;
    ASSERT_TRUE(LogRedactor::Redact(text.data(), text.size(), out, options));
    EXPECT_EQ(L"<deviceId>******</deviceId><password>**</password>KX_AUTH_TOKEN=****;", out);
    // Without the option the element is no secret.
    EXPECT_EQ(L"<deviceId>dev-42</deviceId>", Masked(L"<deviceId>dev-42</deviceId>"));
}

// These tests go through the running logger and its files and need the fixture; the tests above
// call the redactor directly and do without.
class LogRedaction : public LoggingTest {};

// Sends secrets through a raw buffer, format arguments, an error and the parameters of a block.
// Each planted value contains the word SECRET, so one search per file covers them all.
TEST_F(LogRedaction, BodiesHeadersAndParametersReachTheFileMasked)
{
    Start({{L"PrettyPrint", 1}});
    // The logger masks on its own: no thread has to ask for it.
    const std::string body =
        "<soap:Envelope><soap:Header><context><authToken>0_SECRETTOKEN</authToken></context></soap:Header>"
        "<soap:Body><AuthRequest><password>SECRETPW</password></AuthRequest></soap:Body></soap:Envelope>";
    TraceBuf(LogBits::AreaConn, LogBits::Http)(body.data(), body.size());
    // The secrets arrive as arguments and the format string holds only "%s" in their place, so
    // masking has to work on the finished message.
    TraceVarArgs(true, false, LogBits::AreaConn, LogBits::Http, nullptr, nullptr, 0, false)(
        L"Cookie: KX_AUTH_TOKEN=%s\r\nAuthorization: Basic %s", L"0_SECRETCOOKIE", L"SECRETBASIC");
    // Errors also go to the summary, so this message gives the search of that file something to
    // find if masking failed.
    TraceVarArgs(true, true, 0, LogBits::Error, L"x.cpp", L"F", 1, false)(L"failed <grant pw=\"SECRETGUEST\"/>");
    { CLogBlock block(LogBits::AreaConn, LogBits::FnAPI, L"Auth", L"<password>SECRETPARAM</password>"); }
    // at(0) throws when there is no summary file, so the test fails instead of passing with that
    // log unchecked.
    for (const std::wstring &path : {MainLogPath(), LogDir() + FilesMatching(LogDir(), L"*-SUMMARY.log").at(0)}) {
        std::string bytes = ReadFileBytes(path);
        EXPECT_EQ(std::string::npos, bytes.find("SECRET")) << FromUtf8(bytes);
    }
    // An empty log would contain no secrets either. These checks prove that the messages were
    // written, with the text around each secret kept and only the value masked.
    std::wstring text = FromUtf8(ReadFileBytes(MainLogPath()));
    EXPECT_NE(std::wstring::npos, text.find(L"\t\t\t*********"));  // the token's text at its tag depth
    EXPECT_NE(std::wstring::npos, text.find(L"KX_AUTH_TOKEN=*********"));
    EXPECT_NE(std::wstring::npos, text.find(L"Authorization: Basic *********"));
    EXPECT_NE(std::wstring::npos, text.find(L"A>Auth[<password>*********</password>]"));
}

}  // namespace
