// The exception family: what each class reports, the message tables, the type names, and copies
// that own what they hold.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/FileUploadFaultException.h"
#include "Rpc/MailServiceException.h"
#include "Rpc/NginxException.h"
#include "Rpc/ServiceException.h"
#include "Rpc/ServiceFaultException.h"
#include "Rpc/WinHttpException.h"

namespace Korvex::Test {
namespace {

using namespace Korvex::Rpc;

// A self-signed certificate (CN=rpc.korvex.test), DER.
const BYTE kCertificate[] = {
    0x30, 0x82, 0x01, 0x8c, 0x30, 0x82, 0x01, 0x31, 0xa0, 0x03, 0x02, 0x01, 0x02, 0x02, 0x14, 0x5c, 0x02, 0xf4, 0x99, 0xa1,
    0x5a, 0xbc, 0xe2, 0x0c, 0x91, 0xa6, 0x60, 0xcb, 0x83, 0x99, 0x3a, 0x57, 0xde, 0xe2, 0x29, 0x30, 0x0a, 0x06, 0x08, 0x2a,
    0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02, 0x30, 0x1a, 0x31, 0x18, 0x30, 0x16, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0c, 0x0f,
    0x72, 0x70, 0x63, 0x2e, 0x6b, 0x6f, 0x72, 0x76, 0x65, 0x78, 0x2e, 0x74, 0x65, 0x73, 0x74, 0x30, 0x20, 0x17, 0x0d, 0x32,
    0x36, 0x31, 0x32, 0x31, 0x37, 0x30, 0x36, 0x34, 0x39, 0x35, 0x31, 0x5a, 0x18, 0x0f, 0x32, 0x31, 0x32, 0x36, 0x31, 0x31,
    0x32, 0x33, 0x30, 0x36, 0x34, 0x39, 0x35, 0x31, 0x5a, 0x30, 0x1a, 0x31, 0x18, 0x30, 0x16, 0x06, 0x03, 0x55, 0x04, 0x03,
    0x0c, 0x0f, 0x72, 0x70, 0x63, 0x2e, 0x6b, 0x6f, 0x72, 0x76, 0x65, 0x78, 0x2e, 0x74, 0x65, 0x73, 0x74, 0x30, 0x59, 0x30,
    0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,
    0x03, 0x42, 0x00, 0x04, 0xa0, 0xad, 0x9e, 0xb2, 0x56, 0x0f, 0xbd, 0xa7, 0xc5, 0xfa, 0xba, 0x19, 0xac, 0x79, 0x71, 0x76,
    0xd0, 0x4c, 0x2e, 0x91, 0xc1, 0x03, 0xa7, 0xfa, 0x12, 0x21, 0x11, 0xda, 0x9c, 0xb5, 0x2e, 0x57, 0xd8, 0x52, 0x16, 0xcc,
    0x66, 0x41, 0x73, 0x2b, 0x42, 0x7d, 0xb8, 0x46, 0xeb, 0xbc, 0xec, 0x22, 0x4c, 0xf7, 0xf7, 0xb0, 0x73, 0xe1, 0x2a, 0xe7,
    0xca, 0x58, 0xb9, 0x63, 0x4e, 0xbf, 0xfc, 0xfc, 0xa3, 0x53, 0x30, 0x51, 0x30, 0x1d, 0x06, 0x03, 0x55, 0x1d, 0x0e, 0x04,
    0x16, 0x04, 0x14, 0x5d, 0x15, 0xed, 0x33, 0x47, 0x5c, 0x40, 0x97, 0x2c, 0xbe, 0xfd, 0x81, 0xb8, 0x1c, 0x9c, 0x4e, 0xbc,
    0xeb, 0xf3, 0x7b, 0x30, 0x1f, 0x06, 0x03, 0x55, 0x1d, 0x23, 0x04, 0x18, 0x30, 0x16, 0x80, 0x14, 0x5d, 0x15, 0xed, 0x33,
    0x47, 0x5c, 0x40, 0x97, 0x2c, 0xbe, 0xfd, 0x81, 0xb8, 0x1c, 0x9c, 0x4e, 0xbc, 0xeb, 0xf3, 0x7b, 0x30, 0x0f, 0x06, 0x03,
    0x55, 0x1d, 0x13, 0x01, 0x01, 0xff, 0x04, 0x05, 0x30, 0x03, 0x01, 0x01, 0xff, 0x30, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48,
    0xce, 0x3d, 0x04, 0x03, 0x02, 0x03, 0x49, 0x00, 0x30, 0x46, 0x02, 0x21, 0x00, 0xf4, 0x62, 0x57, 0x23, 0x14, 0x4a, 0x3c,
    0xd6, 0x40, 0xb8, 0x8b, 0x96, 0x3a, 0xfa, 0x16, 0x73, 0x4b, 0x77, 0xa3, 0xf8, 0xa2, 0x8d, 0xb5, 0xde, 0xb5, 0x26, 0x81,
    0x6b, 0xfd, 0xb6, 0x75, 0xd7, 0x02, 0x21, 0x00, 0xdb, 0x8d, 0x4a, 0x11, 0x52, 0xe5, 0xd3, 0x6e, 0x08, 0x7f, 0x0f, 0xa2,
    0x1d, 0xc9, 0x4c, 0x11, 0xa5, 0x00, 0x0f, 0x2e, 0x1f, 0x90, 0x83, 0x3e, 0x11, 0x91, 0xe5, 0xc5, 0x4c, 0x2f, 0xbc, 0xe1,
};

// Each exception is read through a reference to RpcException, so the table checks what a handler
// for the base class would see, not what the concrete type might say.
TEST(RpcExceptions, EachClassReportsItsNumberTextAndSslFlag)
{
    // The row holds a reference because copying into an RpcException would slice off the derived
    // part. The objects are named locals declared before the table, so they outlive it.
    struct Case {
        const char *name;
        const RpcException &e;
        DWORD number;
        const wchar_t *text;
        BOOL ssl;
    };
    const RpcException base;
    const ServerResponseException server;
    const MailboxUnreachableException unreachable;
    // The four WinHttpException rows cross two codes with both flag values. They pin down that
    // number and flag are independent: 12175 with FALSE still reports no SSL failure, and 12002
    // with TRUE reports one while keeping its timeout text.
    const WinHttpException timeout(12002, FALSE);
    const WinHttpException secure(12175, TRUE);
    const WinHttpException insecure(12175, FALSE);
    const WinHttpException sslFlagOnly(12002, TRUE);
    const ServiceFaultException dos(L"DoSFilter", L"too many requests", "raw");
    // A null text must come back as an empty string. EXPECT_STREQ treats null and L"" as
    // different, so this row fails if null is passed through.
    const ServiceFaultException noText(L"x", nullptr, nullptr);
    // The status is text for an upload and a number for a download. Neither it nor the error text
    // reaches the base interface: 413 and 404 both report 12029 with empty text, and the details
    // are read from the classes' own methods.
    const FileUploadFaultException upload("413", "too large");
    const FileDownloadFaultException download(404, "not found");
    const Case cases[] = {
        {"RpcException", base, 12029, L"", FALSE},
        {"ServerResponseException", server, 12029, L"", FALSE},
        {"MailboxUnreachableException", unreachable, 12029, L"Unable to connect.", FALSE},
        {"WinHttpException 12002", timeout, 12002, L"The request has timed out.", FALSE},
        {"WinHttpException 12175 secure", secure, 12175, WinHttpException::pTERROR_WINHTTP_SECURE_FAILURE, TRUE},
        {"WinHttpException 12175 not secure", insecure, 12175, WinHttpException::pTERROR_WINHTTP_SECURE_FAILURE,
         FALSE},
        {"WinHttpException 12002 secure", sslFlagOnly, 12002, L"The request has timed out.", TRUE},
        {"ServiceFaultException", dos, 12029, L"too many requests", FALSE},
        {"ServiceFaultException without text", noText, 12029, L"", FALSE},
        {"FileUploadFaultException", upload, 12029, L"", FALSE},
        {"FileDownloadFaultException", download, 12029, L"", FALSE},
    };
    for (const Case &c : cases) {
        // All rows share the same three checks, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.number, c.e.ExcepNum());
        EXPECT_STREQ(c.text, c.e.ExcepText());
        EXPECT_EQ(c.ssl, c.e.IsSSLExcep());
    }
}

// The message depends on the code alone here: a fixed table first, then the system, then a
// numbered fallback.
TEST(RpcExceptions, WinHttpMessagesComeFromTheTableThenTheSystem)
{
    struct Case {
        DWORD code;
        const wchar_t *text;
    };
    // Whole strings are compared, so punctuation counts: the text for 12017 has no full stop at
    // its end, unlike the others.
    const Case table[] = {
        {12029, L"Unable to connect."},
        {12030, L"The connection with the server has been reset or terminated, or an incompatible SSL protocol was "
                L"encountered."},
        {12019, L"The requested operation cannot be carried out because the handle supplied is not in the correct "
                L"state."},
        {12018, L"The type of handle supplied is incorrect for this operation."},
        {12004, L"An internal WinHttp error has occurred."},
        {12005, L"The URL is invalid."},
        {12015, L"The WinHttp login attempt failed."},
        {12007, L"The server name could not be resolved."},
        {12017, L"The WinHttp operation was canceled"},
        {12184, L"The response exceeds an internal WinHTTP size limit."},
        {12175, L"One or more errors were found in the Secure Sockets Layer (SSL) certificate sent by the server."},
        {12012, L"The WinHTTP function support is being shut down or unloaded."},
        {12002, L"The request has timed out."},
        {12006, L"The URL specified a scheme other than \"http:\" and \"https:\" or the server did not return a "
                L"valid SOAP response."},
        {12152, L"Invalid server response."},
        {12150, L"Header not found."},
    };
    for (const Case &c : table) {
        // The temporary exception lives until the comparison is finished, so the pointer from
        // ExcepText is still valid when it is read.
        EXPECT_STREQ(c.text, WinHttpException(c.code, FALSE).ExcepText()) << c.code;
    }
    // Outside the table: the system's text, else "Unknown Error".
    WinHttpException denied(ERROR_ACCESS_DENIED, FALSE);
    // The first result is copied into a string so that a second call can be compared with it by
    // content. Its wording depends on the system and its language, so only its shape is checked.
    std::wstring text = denied.ExcepText();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text, denied.ExcepText());
    // System messages usually end in a line break, which must have been removed from the stored
    // text.
    EXPECT_NE(L'\n', text.back());
    // The fallback prints the code in decimal: 0x1FFFFFFF is 536870911.
    EXPECT_STREQ(L"Unknown Error 536870911", WinHttpException(0x1FFFFFFF, FALSE).ExcepText());
}

// The text is the status, a space and a name. A status without a name of its own, whether 599 or
// 404, gets "Unknown Error" after its number.
TEST(RpcExceptions, NginxPagesAreNamedByStatusAndLogged)
{
    struct Case {
        DWORD status;
        const wchar_t *text;
    };
    const Case cases[] = {
        {500, L"500 Internal server error"}, {501, L"501 Not implemented"}, {502, L"502 Bad gateway"},
        {503, L"503 Service unavailable"},   {504, L"504 Gateway timeout"}, {505, L"505 HTTP version not supported"},
        {599, L"599 Unknown Error"},         {404, L"404 Unknown Error"},
    };
    for (const Case &c : cases) {
        // A new capture for each round keeps the count to the line written for this status.
        LogCapture log;
        // Building the object is enough to write the log line; nothing is thrown in this test.
        NginxException e(c.status, L"src\\Korvex\\Rpc\\Connection.cpp", 321, nullptr);
        EXPECT_STREQ(c.text, e.ExcepText());
        EXPECT_EQ(c.status, e.ExcepNum());
        // With the argument 1 the number is the general 12029 whatever the status, while the call
        // without an argument gives the status itself.
        EXPECT_EQ(12029u, e.ExcepNum(1));
        EXPECT_FALSE(e.IsSSLExcep());
        // For 502 the line reads: '' at '#0' returned '502 Bad gateway' -> throw NginxException:
        // [src\Korvex\Rpc\Connection.cpp#321]. The two spaces after the colon belong to it, and
        // the file and line are the constructor's arguments.
        std::wstring line = L"'' at '#0' returned '" + std::wstring(c.text) +
                            L"' -> throw NginxException:  [src\\Korvex\\Rpc\\Connection.cpp#321]";
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, line)) << c.status;
        // The copy is made after the count, so the check above covers the log line of the first
        // construction alone.
        NginxException copy(e);
        EXPECT_STREQ(c.text, copy.ExcepText());
        EXPECT_EQ(c.status, copy.ExcepNum());
    }
}

// The name follows the object's real class and comes without its namespace, so
// Korvex::Rpc::WinHttpException gives "WinHttpException".
TEST(RpcExceptions, TypeNamesAreTheUnqualifiedClassNames)
{
    struct Case {
        const RpcException &e;
        const wchar_t *name;
    };
    const WinHttpException http(12002, FALSE);
    const MailboxUnreachableException unreachable;
    const ServiceFaultException fault(L"DoSFilter", nullptr, nullptr);
    const FileUploadFaultException upload("x");
    const Case cases[] = {
        {http, L"WinHttpException"},
        {unreachable, L"MailboxUnreachableException"},
        {fault, L"ServiceFaultException"},
        {upload, L"FileUploadFaultException"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(c.name, c.e.ExcepType());
    }
    // Through a base, after a copy, and for a fault class.
    const RpcException &asBase = http;
    // The static type here is RpcException, yet the name must be that of the object behind the
    // reference.
    EXPECT_STREQ(L"WinHttpException", asBase.ExcepType());
    WinHttpException copy(http);
    EXPECT_STREQ(L"WinHttpException", copy.ExcepType());
    // This compares addresses, not text: the copy must hold its name in storage of its own, or it
    // would point into an object that may be destroyed first.
    EXPECT_NE(http.ExcepType(), copy.ExcepType());
    MailServiceException_MUST_RESYNC resync(nullptr);
    EXPECT_STREQ(L"MailServiceException_MUST_RESYNC", resync.ExcepType());
}

// Certificate contexts are reference counted, so a copied exception needs a reference of its own.
// The test frees the original first and then reads the certificate from both kinds of copy.
TEST(RpcExceptions, ACopyOwnsItsCertificate)
{
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING, kCertificate, static_cast<DWORD>(sizeof(kCertificate)));
    ASSERT_NE(nullptr, certificate);
    auto *original = new WinHttpException(12175, TRUE);
    // Even with the SSL code and flag set there is no certificate until SetServerCertData supplies
    // one.
    EXPECT_EQ(nullptr, original->GetCertContext());
    original->SetServerCertData(0x21, certificate);
    CertFreeCertificateContext(certificate);  // the exception holds its own duplicate

    WinHttpException copy(*original);
    // Starting with another code and no certificate makes the assignment replace an existing
    // state, a different path from copy construction above.
    WinHttpException assigned(12029, FALSE);
    assigned = *original;
    delete original;  // frees only what the original held
    for (WinHttpException *e : {&copy, &assigned}) {
        EXPECT_EQ(0x21u, e->GetCertErr());
        // GetCertContext hands out a reference that the caller must release, hence the free at the
        // end of each round. Leaving it out would leak one context per call.
        PCCERT_CONTEXT held = e->GetCertContext();
        ASSERT_NE(nullptr, held);
        // The sizes are compared first because memcmp reads sizeof(kCertificate) bytes from the
        // held buffer. ASSERT stops the test before it could read past a shorter one.
        ASSERT_EQ(sizeof(kCertificate), held->cbCertEncoded);
        EXPECT_EQ(0, std::memcmp(kCertificate, held->pbCertEncoded, sizeof(kCertificate)));
        CertFreeCertificateContext(held);
    }
    // Passing null is the way to clear: the certificate held from the assignment goes, and the
    // error value returns to 0.
    assigned.SetServerCertData(0, nullptr);
    EXPECT_EQ(nullptr, assigned.GetCertContext());
    EXPECT_EQ(0u, assigned.GetCertErr());
}

// The constructors, copies and assignments must each duplicate the strings they are given, because
// callers may reuse or free their buffers afterwards.
TEST(RpcExceptions, FaultsAndTransfersKeepCopiesOfTheirTexts)
{
    char code[] = "DoSFilter";
    wchar_t wideCode[] = L"DoSFilter";
    ServiceFaultException fault(wideCode, L"refused", code);
    // Both source buffers are changed after construction. An exception that had kept the pointers
    // would now show "XoSFilter".
    wideCode[0] = L'X';
    code[0] = 'X';
    ServiceFaultException copy(fault);
    // A null fault code or response stays null, unlike a null text, which ExcepText reports as an
    // empty string. Callers must check these two before reading them.
    ServiceFaultException assigned(nullptr, nullptr, nullptr);
    EXPECT_EQ(nullptr, assigned.FaultCode());
    EXPECT_EQ(nullptr, assigned.Response());
    assigned = copy;
    for (const ServiceFaultException *e : {&fault, &copy, &assigned}) {
        EXPECT_STREQ(L"DoSFilter", e->FaultCode());
        EXPECT_STREQ("DoSFilter", e->Response());
        EXPECT_STREQ(L"refused", e->ExcepText());
    }
    // Equal texts at different addresses show that the copy does not share the buffer of its
    // source.
    EXPECT_NE(fault.FaultCode(), copy.FaultCode());

    FileUploadFaultException upload("413", "too large");
    FileUploadFaultException textOnly("broken");
    FileUploadFaultException uploadCopy(upload);
    // Assignment must replace both fields: the status goes from null to "413" and the text from
    // "broken" to "too large".
    textOnly = uploadCopy;
    EXPECT_STREQ("413", textOnly.StatusCode());
    EXPECT_STREQ("too large", textOnly.ErrorText());
    EXPECT_EQ(nullptr, FileUploadFaultException("broken").StatusCode());

    FileDownloadFaultException download(404, "not found");
    FileDownloadFaultException plain("gone");
    // The download status is a number, so its "not given" value is 0, where the upload class gives
    // null.
    EXPECT_EQ(0u, plain.StatusCode());
    plain = download;
    EXPECT_EQ(404u, plain.StatusCode());
    EXPECT_STREQ("not found", plain.ErrorText());
    EXPECT_NE(download.ErrorText(), plain.ErrorText());
}

// The constants are checked against the lists that define them, so a code added, removed or moved
// in a list shows up here as a changed count or position.
TEST(RpcExceptions, FaultCodeConstantsAreThePrefixAndTheirName)
{
    // Each list macro applies the macro it is given to every code it names. The collector has the
    // class name written into it, so it is defined anew for each of the three classes.
    std::vector<const wchar_t *> codes;
#define KVX_COLLECT_CODE(Code) codes.push_back(AccountServiceException::Code);
    KVX_ACCOUNT_FAULT_CODES(KVX_COLLECT_CODE)
#undef KVX_COLLECT_CODE
#define KVX_COLLECT_CODE(Code) codes.push_back(ServiceException::Code);
    KVX_SERVICE_FAULT_CODES(KVX_COLLECT_CODE)
#undef KVX_COLLECT_CODE
#define KVX_COLLECT_CODE(Code) codes.push_back(MailServiceException::Code);
    KVX_MAIL_FAULT_CODES(KVX_COLLECT_CODE)
#undef KVX_COLLECT_CODE
    ASSERT_EQ(81u, codes.size());
    // The 81 entries lie in list order: 28 account codes at 0 to 27, 12 service codes at 28 to 39
    // and 41 mail codes at 40 to 80. A new code shifts the indexes after it, so the numbers below
    // must move with it.
    EXPECT_STREQ(L"account.AUTH_FAILED", codes.front());
    EXPECT_STREQ(L"account.TWO_FACTOR_SETUP_REQUIRED", codes[27]);
    EXPECT_STREQ(L"service.FAILURE", codes[28]);
    EXPECT_STREQ(L"service.TOO_MANY_HOPS", codes[39]);
    EXPECT_STREQ(L"mail.MAINTENANCE", codes[40]);
    EXPECT_STREQ(L"mail.MUST_RESYNC", codes.back());
    EXPECT_STREQ(L"mail.CANNOT_CANCEL_INSTANCE_OF_EXCEPTION", MailServiceException::CANNOT_CANCEL_INSTANCE_OF_EXCEPTION);
    EXPECT_STREQ(L"service.NON_READONLY_OPERATION_DENIED", ServiceException::NON_READONLY_OPERATION_DENIED);
}

// The whole code is matched without regard to case: "mail.no_such_appt" counts,
// "mail.NO_SUCH_MSGX" does not. Folders and tags count as items; uploads, mailboxes and accounts
// do not, and an empty or null code gives false.
TEST(RpcExceptions, TheNoSuchCodesOfItemsSayTheItemIsGone)
{
    const struct {
        const wchar_t *code;
        bool gone;
    } cases[] = {
        {L"mail.NO_SUCH_MSG", true},      {L"mail.no_such_appt", true},    {L"mail.NO_SUCH_CONTACT", true},
        {L"mail.NO_SUCH_TASK", true},     {L"mail.NO_SUCH_NOTE", true},    {L"mail.NO_SUCH_ITEM", true},
        {L"mail.NO_SUCH_FOLDER", true},   {L"mail.NO_SUCH_TAG", true},     {L"mail.NO_SUCH_UPLOAD", false},
        {L"mail.NO_SUCH_MBOX", false},    {L"account.NO_SUCH_ACCOUNT", false}, {L"mail.NO_SUCH_MSGX", false},
        {L"", false},                     {nullptr, false},
    };
    for (const auto &c : cases) {
        // The null row needs a substitute text, as its code cannot be printed.
        EXPECT_EQ(c.gone, MailServiceException::IsDeletedOnServer(c.code)) << (c.code ? c.code : L"(null)");
    }
}

// Both handlers catch by reference, so the object keeps its real class and its overrides answer.
TEST(RpcExceptions, ThrownByValueAndCaughtByBase)
{
    try {
        // WinHttpException derives from MailboxUnreachableException, so a handler for
        // "unreachable" also receives timeouts and SSL failures. Handlers that must tell them
        // apart have to look at the number or the type name.
        throw WinHttpException(12030, TRUE);
    } catch (const MailboxUnreachableException &e) {
        EXPECT_EQ(12030u, e.ExcepNum());
        EXPECT_TRUE(e.IsSSLExcep());
        EXPECT_STREQ(L"WinHttpException", e.ExcepType());
    }
    try {
        throw ServiceFaultException(L"DoSFilter", L"slow down", nullptr);
    } catch (const RpcException &e) {
        EXPECT_STREQ(L"slow down", e.ExcepText());
    }
}

}  // namespace
}  // namespace Korvex::Test
