// The response factory: the body's first element picks the response class, a fault's code the
// fault class; answers that are no SOAP answer throw WinHttpException 12006.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "LogCapture.h"
#include "Requests/ActionResponse.h"
#include "Requests/AuthResponse.h"
#include "Requests/GetAppointmentResponse.h"
#include "Requests/GetShareInfoResponse.h"
#include "Requests/SetAppointmentResponse.h"
#include "Requests/SyncResponse.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/MailServiceException.h"
#include "Rpc/Response.h"
#include "Rpc/ServiceException.h"
#include "Rpc/WinHttpException.h"
#include "SoapTest.h"

namespace Korvex::Test {
namespace {

using Rpc::Response;


// The soap prefix is used here but not declared, so the result has to go inside an envelope that
// binds it. An empty code leaves out the whole Detail element instead of giving an empty Code; the
// empty Code is a case of its own further down. Code and reason go in unescaped, so callers pass
// text that is already valid XML.
std::wstring Fault(const std::wstring &code, const std::wstring &reason = L"the reason")
{
    std::wstring detail = code.empty() ? L"" : L"<soap:Detail><Error xmlns=\"urn:korvex\"><Code>" + code +
                                                   L"</Code></Error></soap:Detail>";
    return L"<soap:Fault><soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code><soap:Reason><soap:Text>" +
           reason + L"</soap:Text></soap:Reason>" + detail + L"</soap:Fault>";
}

// The references a document holds besides the caller's.
class ResponseFactory : public SoapTest {
protected:
    // Each call replaces the fixture's document, so a response made earlier in the same test lives
    // on only by the reference it holds itself. A parse failure is recorded without ending the
    // test, and the caller gets an empty MadeResponse.
    MadeResponse Make(const std::wstring &envelope)
    {
        m_document.Reset(LoadXml(envelope));
        EXPECT_TRUE(m_document) << envelope;
        // NewResponse throws on a null document, so text that did not parse must not get that far;
        // it would show up as a stray 12006 instead of as bad XML.
        return MadeResponse(m_document ? Response::Manager::NewResponse(m_document.Get()) : nullptr);
    }
    MadeResponse MakeAnswer(const std::wstring &body, const std::wstring &context = L"")
    {
        return Make(AnswerEnvelope(body, context));
    }

    Doc m_document;
};

TEST_F(ResponseFactory, TheBodyElementPicksTheResponseClass)
{
    struct Case {
        const wchar_t *element;
        // A reference is enough here, because type_info objects live until the program ends.
        const std::type_info &type;
    };
    // Besides the plain matches, the rows pin down the rule: case is ignored (syncresponse,
    // SYNCRESPONSE), a prefix does not count (m:ItemActionResponse), and the task answers share
    // the appointment classes. A name without a class of its own gives a plain Response.
    // BatchResponse is judged by its own name, not by the element inside it.
    const Case cases[] = {
        {L"<AuthResponse xmlns=\"urn:korvexAccount\"/>", typeid(Rpc::AuthResponse)},
        {L"<syncresponse xmlns=\"urn:korvexMail\"/>", typeid(Rpc::SyncResponse)},
        {L"<SYNCRESPONSE/>", typeid(Rpc::SyncResponse)},
        {L"<m:ItemActionResponse xmlns:m=\"urn:korvexMail\"/>", typeid(Rpc::ActionResponse)},
        {L"<ContactActionResponse xmlns=\"urn:korvexMail\"/>", typeid(Rpc::ActionResponse)},
        {L"<SetTaskResponse xmlns=\"urn:korvexMail\"/>", typeid(Rpc::SetAppointmentResponse)},
        {L"<GetTaskResponse xmlns=\"urn:korvexMail\"/>", typeid(Rpc::GetAppointmentResponse)},
        {L"<GetShareInfoResponse xmlns=\"urn:korvexAccount\"/>", typeid(Rpc::GetShareInfoResponse)},
        {L"<NoOpResponse xmlns=\"urn:korvexMail\"/>", typeid(Response)},
        {L"<GetMailboxMetadataResponse xmlns=\"urn:korvexMail\"/>", typeid(Response)},
        {L"<BatchResponse xmlns=\"urn:korvex\"><NoOpResponse/></BatchResponse>", typeid(Response)},
        // Names alone decide, whatever the namespace.
        {L"<AuthResponse xmlns=\"urn:korvexAdmin\"/>", typeid(Rpc::AuthResponse)},
        {L"<AuthResponse xmlns=\"urn:elsewhere\"/>", typeid(Rpc::AuthResponse)},
        // Comments and text before the first element are passed over.
        {L"<!-- first -->\n  text <SyncResponse/><AuthResponse/>", typeid(Rpc::SyncResponse)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element);
        MadeResponse response = MakeAnswer(c.element);
        ASSERT_TRUE(response);
        // typeid on the dereferenced pointer gives the object's exact class. A dynamic_cast would
        // also accept a class derived from the expected one. The ASSERT before it matters, since
        // typeid of a dereferenced null pointer throws std::bad_typeid.
        EXPECT_EQ(c.type, typeid(*response));
    }
}

TEST_F(ResponseFactory, TheFaultCodePicksTheFaultClass)
{
    struct Case {
        const wchar_t *code;
        const std::type_info &type;
    };
    // Several codes can share a class: ACCOUNT_INACTIVE and service.TEMPORARILY_UNAVAILABLE both
    // end in MAINTENANCE_MODE. Case is ignored, but the code must match in full:
    // mail.MUST_RESYNC_LATER begins like a known code and still gives the base SoapFaultResponse,
    // as does the unlisted mail.NO_SUCH_ITEM.
    const Case cases[] = {
        {L"account.AUTH_FAILED", typeid(Rpc::AccountServiceException_AUTH_FAILED)},
        {L"account.CHANGE_PASSWORD", typeid(Rpc::AccountServiceException_CHANGE_PASSWORD)},
        {L"account.MAINTENANCE_MODE", typeid(Rpc::AccountServiceException_MAINTENANCE_MODE)},
        {L"account.ACCOUNT_INACTIVE", typeid(Rpc::AccountServiceException_MAINTENANCE_MODE)},
        {L"service.TEMPORARILY_UNAVAILABLE", typeid(Rpc::AccountServiceException_MAINTENANCE_MODE)},
        {L"account.TWO_FACTOR_AUTH_FAILED", typeid(Rpc::AccountServiceException_TWO_FACTOR_AUTH_FAILED)},
        {L"account.TWO_FACTOR_SETUP_REQUIRED", typeid(Rpc::AccountServiceException_TWO_FACTOR_SETUP_REQUIRED)},
        {L"service.UNKNOWN_DOCUMENT", typeid(Rpc::ServiceException_UNKNOWN_DOCUMENT)},
        {L"service.AUTH_REQUIRED", typeid(Rpc::ServiceException_AUTH_REQUIRED)},
        {L"service.AUTH_EXPIRED", typeid(Rpc::ServiceException_AUTH_EXPIRED)},
        {L"service.INVALID_REQUEST", typeid(Rpc::ServiceException_INVALID_REQUEST)},
        {L"service.PERM_DENIED", typeid(Rpc::ServiceException_PERM_DENIED)},
        {L"mail.MAINTENANCE", typeid(Rpc::MailServiceException_MAINTENANCE)},
        {L"mail.MUST_BE_ORGANIZER", typeid(Rpc::MailServiceException_MUST_BE_ORGANIZER)},
        {L"mail.ICALENDAR_PARSE_ERROR", typeid(Rpc::MailServiceException_ICALENDAR_PARSE_ERROR)},
        {L"mail.UPLOAD_REJECTED", typeid(Rpc::MailServiceException_UPLOAD_REJECTED)},
        {L"mail.ALREADY_EXISTS", typeid(Rpc::MailServiceException_ALREADY_EXISTS)},
        {L"mail.MUST_RESYNC", typeid(Rpc::MailServiceException_MUST_RESYNC)},
        {L"MAIL.must_resync", typeid(Rpc::MailServiceException_MUST_RESYNC)},
        {L"mail.NO_SUCH_ITEM", typeid(Rpc::SoapFaultResponse)},
        {L"mail.MUST_RESYNC_LATER", typeid(Rpc::SoapFaultResponse)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        MadeResponse response = MakeAnswer(Fault(c.code));
        ASSERT_TRUE(response);
        EXPECT_EQ(c.type, typeid(*response));
        // This pointer only looks into the object; response still owns it.
        auto *fault = dynamic_cast<Rpc::SoapFaultResponse *>(response.get());
        ASSERT_NE(nullptr, fault);
        // The code comes back as the document spells it, even where the class was found regardless
        // of case: the MAIL.must_resync row expects exactly that text.
        EXPECT_STREQ(c.code, fault->ErrorCode());
        EXPECT_STREQ(L"the reason", fault->ExcepText());
        EXPECT_EQ(12029u, fault->ExcepNum());
        EXPECT_FALSE(fault->IsSSLExcep());
    }
}

TEST_F(ResponseFactory, FaultsWithoutCodeOrReasonAnswerUnknown)
{
    struct Case {
        const char *name;
        std::wstring fault;
        const wchar_t *code;
        const wchar_t *text;
    };
    // Code and reason fall back to "Unknown" independently of each other, as "no detail" and "no
    // reason" show. The last two rows separate the two decisions: an element named fault in any
    // case is enough to get a fault object, even in urn:other, but code and reason are then only
    // found in their proper namespaces. So mail.MUST_RESYNC in an Error outside urn:korvex picks
    // no special class.
    const Case cases[] = {
        {"no detail", Fault(L""), L"Unknown", L"the reason"},
        {"empty code", L"<soap:Fault><soap:Reason><soap:Text>r</soap:Text></soap:Reason><soap:Detail>"
                       L"<Error xmlns=\"urn:korvex\"><Code/></Error></soap:Detail></soap:Fault>", L"Unknown", L"r"},
        {"no reason", L"<soap:Fault><soap:Detail><Error xmlns=\"urn:korvex\"><Code>mail.X</Code></Error></soap:Detail>"
                      L"</soap:Fault>", L"mail.X", L"Unknown"},
        {"empty fault", L"<soap:Fault/>", L"Unknown", L"Unknown"},
        {"code outside urn:korvex", L"<soap:Fault><soap:Detail><Error><Code>mail.MUST_RESYNC</Code></Error>"
                                    L"</soap:Detail></soap:Fault>", L"Unknown", L"Unknown"},
        {"fault in another namespace", L"<fault xmlns=\"urn:other\"><Reason>r</Reason></fault>", L"Unknown",
         L"Unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MadeResponse response = MakeAnswer(c.fault);
        auto *fault = dynamic_cast<Rpc::SoapFaultResponse *>(response.get());
        ASSERT_NE(nullptr, fault);
        // The cast above would also succeed for a derived fault, so the exact type is compared
        // too: without a code that is known, the object must be the base class itself.
        EXPECT_EQ(typeid(Rpc::SoapFaultResponse), typeid(*fault));
        EXPECT_STREQ(c.code, fault->ErrorCode());
        EXPECT_STREQ(c.text, fault->ExcepText());
        EXPECT_STREQ(L"SoapFaultResponse", fault->ExcepType());
    }
}

TEST_F(ResponseFactory, AnswersThatAreNoSoapAnswerThrow12006)
{
    struct Case {
        const char *name;
        std::wstring envelope;  // empty: a null document
        const wchar_t *logged;
    };
    const Case cases[] = {
        {"null document", L"", L"NULL response. Throwing ERROR_WINHTTP_UNRECOGNIZED_SCHEME"},
        {"empty body", AnswerEnvelope(L""), L"No SOAP body in response. Throwing ERROR_WINHTTP_UNRECOGNIZED_SCHEME"},
        {"only text in the body", AnswerEnvelope(L"<!-- c --> text"), L"No SOAP body in response."},
        {"no body", L"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"/>",
         L"No SOAP body in response."},
        {"SOAP 1.1 envelope",
         L"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><AuthResponse/>"
         L"</soap:Body></soap:Envelope>",
         L"No SOAP body in response."},
        {"no envelope", L"<html><body>502 Bad Gateway</body></html>", L"No SOAP body in response."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Doc document(c.envelope.empty() ? nullptr : LoadXml(c.envelope));
        // Checks both directions: the null case really is null, and every other envelope did
        // parse. Otherwise a typo in the XML would quietly test the null path instead.
        ASSERT_EQ(c.envelope.empty(), !document);
        LogCapture log;
        try {
            MadeResponse made(Response::Manager::NewResponse(document.Get()));
            // Reached only when NewResponse returns instead of throwing.
            ADD_FAILURE() << "no exception";
        } catch (const Rpc::WinHttpException &e) {
            EXPECT_EQ(12006u, e.ExcepNum());
            EXPECT_FALSE(e.IsSSLExcep());
            EXPECT_STREQ(Rpc::WinHttpException::pTERROR_WINHTTP_UNRECOGNIZED_SCHEME, e.ExcepText());
        }
        // The failure is logged exactly once. Most rows give only the start of the message, while
        // two spell out the constant's name as well.
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, c.logged));
        if (document) {
            // A constructor that throws gets no destructor call for its object, so whatever was
            // taken on the document before the throw has to be given back on the way out.
            EXPECT_EQ(0u, ExtraReferences(document.Get()));
        }
    }
}

TEST_F(ResponseFactory, TheChangeTokenComesFromTheHeader)
{
    // The four responses are alive together, although each MakeAnswer call replaces the fixture's
    // document. The token is read from the context for plain answers and faults alike.
    MadeResponse plain = MakeAnswer(L"<NoOpResponse xmlns=\"urn:korvexMail\"/>", L"<change token=\"731\"/>");
    EXPECT_STREQ(L"731", plain->GetChangeToken());
    MadeResponse fault = MakeAnswer(Fault(L"mail.MUST_RESYNC"), L"<change token=\"12\"/>");
    EXPECT_STREQ(L"12", fault->GetChangeToken());
    // A change element without the token attribute gives a null pointer, not an empty string.
    MadeResponse none = MakeAnswer(L"<NoOpResponse/>", L"<change/>");
    EXPECT_EQ(nullptr, none->GetChangeToken());
    // The change element has to sit directly in the context; one nested in another element is not
    // found.
    MadeResponse outside = MakeAnswer(L"<NoOpResponse/>", L"<other><change token=\"5\"/></other>");
    EXPECT_EQ(nullptr, outside->GetChangeToken());
}

// A fault class whose destruction the test sees.
bool g_destroyed = false;
class WatchedFault : public Rpc::MailServiceException_MUST_RESYNC {
public:
    using MailServiceException_MUST_RESYNC::MailServiceException_MUST_RESYNC;
    // The override compiles only while the base destructor is virtual, which is also what deleting
    // through a Response pointer depends on.
    ~WatchedFault() override { g_destroyed = true; }
};

TEST_F(ResponseFactory, DeletingAFaultDestroysTheWholeObject)
{
    Doc document(LoadXml(AnswerEnvelope(Fault(L"mail.MUST_RESYNC"))));
    ASSERT_TRUE(document);
    g_destroyed = false;
    // Converting to Response* may move the address, so the pointer handed to DeleteResponse is not
    // necessarily the one that new returned. Only a virtual destructor finds the whole object
    // again from there.
    Response *part = new WatchedFault(document.Get());
    EXPECT_EQ(1u, ExtraReferences(document.Get()));
    Response::Manager::DeleteResponse(part);
    EXPECT_TRUE(g_destroyed);
    EXPECT_EQ(0u, ExtraReferences(document.Get()));

    Response *made = Response::Manager::NewResponse(document.Get());
    auto *fault = dynamic_cast<Rpc::MailServiceException_MUST_RESYNC *>(made);
    ASSERT_NE(nullptr, fault);
    EXPECT_NE(static_cast<void *>(fault), static_cast<void *>(made));  // the Response part is not the object's start
    Response::Manager::DeleteResponse(made);
    EXPECT_EQ(0u, ExtraReferences(document.Get()));
    // Deleting null must do nothing; getting past this call is the check.
    Response::Manager::DeleteResponse(nullptr);
}

TEST_F(ResponseFactory, CopiesShareTheDocumentAndReadAgain)
{
    MadeResponse made = MakeAnswer(Fault(L"service.PERM_DENIED", L"denied"), L"<change token=\"9\"/>");
    // A cast to a reference throws std::bad_cast on the wrong class, which fails the test without
    // a separate null check.
    auto &fault = dynamic_cast<Rpc::ServiceException_PERM_DENIED &>(*made);
    Rpc::ServiceException_PERM_DENIED copy(fault);
    EXPECT_EQ(fault.GetDocument(), copy.GetDocument());
    EXPECT_STREQ(L"service.PERM_DENIED", copy.ErrorCode());
    // Equal text at different addresses: the copy keeps strings of its own, so it does not depend
    // on the original staying alive.
    EXPECT_NE(fault.ErrorCode(), copy.ErrorCode());
    EXPECT_STREQ(L"denied", copy.ExcepText());
    EXPECT_STREQ(L"9", copy.GetChangeToken());
    EXPECT_STREQ(L"ServiceException_PERM_DENIED", copy.ExcepType());
    // One reference belongs to fault and one to copy; the fixture's own is not counted.
    EXPECT_EQ(2u, ExtraReferences(m_document.Get()));

    Doc other(LoadXml(AnswerEnvelope(Fault(L"service.PERM_DENIED", L"other"))));
    Rpc::ServiceException_PERM_DENIED assigned(other.Get());
    // The assignment has to let go of the old document and take the new one. The count of 0 on
    // other, checked below, shows the first half.
    assigned = copy;
    EXPECT_STREQ(L"denied", assigned.ExcepText());
    EXPECT_EQ(0u, ExtraReferences(other.Get()));
    assigned = assigned;
    EXPECT_STREQ(L"denied", assigned.ExcepText());

    // A fault is thrown by value and caught as what its class is.
    try {
        // The throw copies the object again, so the handler sees a third object built by the copy
        // constructor. Catching by reference keeps it whole, without slicing it down to
        // ServiceException.
        throw copy;
    } catch (const Rpc::ServiceException &caught) {
        EXPECT_STREQ(L"service.PERM_DENIED", caught.ErrorCode());
    }
    // A plain Response can be built directly on a fault document; choosing the class is up to
    // NewResponse, not to the constructor.
    Response plain(m_document.Get());
    Response plainCopy(plain);
    plainCopy = plain;
    EXPECT_STREQ(L"9", plainCopy.GetChangeToken());
}

}  // namespace
}  // namespace Korvex::Test
