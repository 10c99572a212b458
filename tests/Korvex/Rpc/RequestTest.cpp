// The envelope of a request: the template chosen by call name and flag, the header context and
// its replace rules, the target account, and the call element as it is serialised for the server.
#include <gtest/gtest.h>

#include <cwchar>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "RegistrySandbox.h"
#include "Requests/NoOpRequest.h"
#include "Rpc/Request.h"
#include "SoapTest.h"

namespace Korvex::Test {
namespace {

using Rpc::Request;

// The names of the context's children, in document order.
std::vector<std::wstring> ContextChildren(const Request &request)
{
    return SelectNames(request.GetDocument(), L"//soap:Header/l:context/*");
}

using RequestEnvelope = SoapTest;

TEST_F(RequestEnvelope, TheTemplateFollowsTheCallNameAndTheFlag)
{
    using Names = std::vector<std::wstring>;
    struct Case {
        const wchar_t *callName;
        int flag;
        Names context;
    };
    // The flag removes noqualify for GetContactsRequest but changes nothing for SyncRequest, so it
    // works just together with certain names. SyncGalRequest has an empty context with either
    // flag, and a null name gets the general template.
    const Case cases[] = {
        {nullptr, 0, {L"nonotify", L"noqualify"}},
        {L"SyncRequest", 0, {L"nonotify", L"noqualify"}},
        {L"SyncRequest", 1, {L"nonotify", L"noqualify"}},
        {L"GetContactsRequest", 0, {L"nonotify", L"noqualify"}},
        {L"GetContactsRequest", 1, {L"nonotify"}},
        {L"SyncGalRequest", 0, {}},
        {L"SyncGalRequest", 1, {}},
        {L"syncgalrequest", 0, {L"nonotify", L"noqualify"}},  // the name is compared exactly
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.callName ? c.callName : L"(none)");
        Request request(c.callName, c.flag);
        EXPECT_EQ(c.context, ContextChildren(request));
        // The texts are counted, not read: one entry means one Body element, even though it is
        // still empty.
        EXPECT_EQ(1u, SelectTexts(request.GetDocument(), L"/soap:Envelope/soap:Body").size());
    }
    EXPECT_EQ(nullptr, Request().CallName());
}

TEST_F(RequestEnvelope, TemplatesAreOneLineEnvelopesAndTheEditionsShareThem)
{
    // Each pair holds the plain template and its BES twin. They are compared by content, since the
    // two need not be the same pointer.
    const std::pair<const wchar_t *, const wchar_t *> twins[] = {
        {Request::_pRequestTemplate, Request::_pRequestTemplateBES},
        {Request::_pRequestTemplateMinusNoQualify, Request::_pRequestTemplateBESMinusNoQualify},
        {Request::_pRequestTemplateSyncGal, Request::_pRequestTemplateSyncGalBES},
    };
    for (const auto &[plain, bes] : twins) {
        EXPECT_STREQ(plain, bes);
        EXPECT_EQ(nullptr, wcschr(plain, L'\n'));
        EXPECT_EQ(nullptr, wcsstr(plain, L"<?xml"));
        // A blank between two tags would become part of the envelope that is sent, so the
        // templates must have none. The same goes for line breaks and an XML declaration.
        EXPECT_EQ(nullptr, wcsstr(plain, L"> <"));
        Doc document(LoadXml(plain));
        ASSERT_TRUE(document) << plain;
    }
    EXPECT_EQ(CanonicalText(L"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header>"
                            L"<context xmlns=\"urn:korvex\"><nonotify/><noqualify/></context></soap:Header>"
                            L"<soap:Body/></soap:Envelope>"),
              CanonicalText(Request::_pRequestTemplate));
}

TEST_F(RequestEnvelope, NoOpSerialisesToTheStandardEnvelope)
{
    Rpc::NoOpRequest request;
    EXPECT_STREQ(L"NoOpRequest", request.CallName());
    std::wstring xml = Rpc::Dom::Xml(request.GetDocument());
    EXPECT_EQ(CanonicalText(L"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header>"
                            L"<context xmlns=\"urn:korvex\"><nonotify/><noqualify/></context></soap:Header>"
                            L"<soap:Body><NoOpRequest xmlns=\"urn:korvexMail\"/></soap:Body></soap:Envelope>"),
              CanonicalText(xml));
    // The canonical form can hide differences in how the text is written, so the call element is
    // also looked for in the raw output.
    EXPECT_NE(std::wstring::npos, xml.find(L"<NoOpRequest xmlns=\"urn:korvexMail\"/>")) << xml;
}

// A call class that writes children into its call element, as every call class does.
class ChildrenRequest : public Request {
public:
    // The base constructor loads the envelope first, and the document it makes is the one that all
    // the new elements are created in. The finished call element is hung into the Body last.
    ChildrenRequest() : Request(L"ChildrenRequest", 0)
    {
        Util::ScopedInterface<IXMLDOMElement> call;
        NewCallElement(L"ChildrenRequest", Rpc::SoapNames::kAccountNs, &call.m_pHeld);
        Rpc::Dom::SetAttribute(call.Get(), L"flag", L"1");
        // The null text makes an element without any text, which serves here as a parent for
        // inner.
        Util::ScopedInterface<IXMLDOMElement> outer(Rpc::Dom::NewTextElement(GetDocument(), L"outer", nullptr));
        Rpc::Dom::AppendOwned(outer.Get(), Rpc::Dom::NewTextElement(GetDocument(), L"inner", L"text"));
        Rpc::Dom::AppendChild(call.Get(), outer.Get());
        AppendToSoapBody(call.Get());
    }
};

TEST_F(RequestEnvelope, ChildrenOfTheCallElementStandInItsNamespaceOnceSerialised)
{
    ChildrenRequest request;
    std::wstring xml = Rpc::Dom::Xml(request.GetDocument());
    // MSXML writes xmlns="" on a child that has no namespace below a parent that has one. The
    // server would then look for the child outside the account namespace.
    EXPECT_EQ(std::wstring::npos, xml.find(L"xmlns=\"\"")) << xml;
    EXPECT_NE(std::wstring::npos, xml.find(L"<ChildrenRequest xmlns=\"urn:korvexAccount\" flag=\"1\">")) << xml;
    // The text is parsed again because that is how a receiver sees it: outer and inner inherit the
    // default namespace of the call element, and the account: prefix in the path matches them just
    // in that case.
    Doc sent(LoadXml(xml));
    ASSERT_TRUE(sent);
    EXPECT_EQ(std::vector<std::wstring>{L"text"},
              SelectTexts(sent.Get(), L"/soap:Envelope/soap:Body/account:ChildrenRequest/account:outer/account:inner"));
}

TEST_F(RequestEnvelope, ReplacedContextChildrenStandOnceWithTheLastValue)
{
    Request request(L"SyncRequest", 0);
    // Every setter is called twice, with different values where it takes one. A setter that merely
    // appended would leave two nodes, and the one-element lists below would not match.
    EXPECT_EQ(S_OK, request.SetAuthTokenNode(L"a"));
    EXPECT_EQ(S_OK, request.SetAuthTokenNode(L"b"));
    EXPECT_EQ(S_OK, request.SetNoSessionNode());
    EXPECT_EQ(S_OK, request.SetNoSessionNode());
    EXPECT_EQ(S_OK, request.SetSessionId(L"s1"));
    EXPECT_EQ(S_OK, request.SetSessionId(L"s2"));
    EXPECT_EQ(S_OK, request.SetUserAgentNode(L"1.0"));
    EXPECT_EQ(S_OK, request.SetUserAgentNode(L"2.0 (x86)"));
    IXMLDOMDocument2 *document = request.GetDocument();
    EXPECT_EQ(std::vector<std::wstring>{L"b"}, SelectTexts(document, L"//soap:Header/l:context/l:authToken"));
    EXPECT_EQ(1u, SelectTexts(document, L"//soap:Header/l:context/l:nosession").size());
    EXPECT_EQ(std::vector<std::wstring>{L"s2"}, SelectTexts(document, L"//soap:Header/l:context/l:sessionId"));
    EXPECT_EQ(std::vector<std::wstring>{L"Korvex-KVX"}, SelectTexts(document, L"//l:context/l:userAgent/@name"));
    EXPECT_EQ(std::vector<std::wstring>{L"2.0 (x86)"}, SelectTexts(document, L"//l:context/l:userAgent/@version"));
    // The pairs are set one after the other, so the children follow the two from the template in
    // the order of the calls, whether a setter replaces a node in place or removes it and appends
    // a new one.
    EXPECT_EQ((std::vector<std::wstring>{L"nonotify", L"noqualify", L"authToken", L"nosession", L"sessionId",
                                         L"userAgent"}),
              ContextChildren(request));
    // The attributes stand name first, then version.
    std::wstring xml = Rpc::Dom::Xml(document);
    EXPECT_NE(std::wstring::npos, xml.find(L"name=\"Korvex-KVX\" version=\"2.0 (x86)\"")) << xml;
}

TEST_F(RequestEnvelope, TargetAccountsAddUpAndIdsAreWrittenInLowerCase)
{
    Request request(L"SyncRequest", 0);
    // The cast picks the overload for a name, as the other one takes a GUID. A null name is no
    // error but answers S_FALSE and adds nothing, so just two accounts are found below.
    EXPECT_EQ(S_FALSE, request.SetTargetAccount(static_cast<const wchar_t *>(nullptr)));
    EXPECT_EQ(S_OK, request.SetTargetAccount(L"bob@example.test"));
    // {0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3}: the last groups are the trailing bytes in order.
    const GUID id = {0x0A1B2C3D, 0x4E5F, 0x6A7B, {0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3}};
    EXPECT_EQ(S_OK, request.SetTargetAccount(id));
    IXMLDOMDocument2 *document = request.GetDocument();
    // Unlike the token or the session id, accounts are added and do not replace each other. The
    // GUID is written without braces and in lower case, and the by attribute tells a name from an
    // id.
    EXPECT_EQ((std::vector<std::wstring>{L"bob@example.test", L"0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3"}),
              SelectTexts(document, L"//soap:Header/l:context/l:account"));
    EXPECT_EQ((std::vector<std::wstring>{L"name", L"id"}), SelectTexts(document, L"//l:context/l:account/@by"));
}

// A request whose header lost its context, as a call class could leave it.
class ContextlessRequest : public Request {
public:
    // The context is taken out through its parent, because the DOM removes a node just from the
    // node that holds it. The removed node comes back as a reference, which the scoped pointer
    // takes.
    ContextlessRequest() : Request(L"SyncRequest", 0)
    {
        Util::ScopedInterface<IXMLDOMNode> context;
        Rpc::Dom::SelectSingle(GetDocument(), L"//soap:Header/l:context", &context.m_pHeld);
        Util::ScopedInterface<IXMLDOMNode> header;
        context->get_parentNode(&header.m_pHeld);
        Util::ScopedInterface<IXMLDOMNode> removed;
        header->removeChild(context.Get(), &removed.m_pHeld);
    }
};

TEST_F(RequestEnvelope, AMissingContextIsMadeInTheHeader)
{
    ContextlessRequest request;
    // Makes sure that the header really lost its context, or the test would pass without any new
    // one having been made.
    ASSERT_TRUE(SelectTexts(request.GetDocument(), L"//soap:Header/l:context").empty());
    EXPECT_EQ(S_OK, request.SetAuthTokenNode(L"t"));
    // Parsing the output again shows that the new context stands in the right namespace in the
    // text as well, not just in the DOM tree.
    Doc sent(LoadXml(Rpc::Dom::Xml(request.GetDocument())));
    ASSERT_TRUE(sent);
    EXPECT_EQ(std::vector<std::wstring>{L"t"}, SelectTexts(sent.Get(), L"/soap:Envelope/soap:Header/l:context/l:authToken"));
}

TEST_F(RequestEnvelope, CallNamesAndCopies)
{
    Request request(L"GetAppointmentRequest", 0);
    // A null name leaves the present one as it is and does not clear it.
    request.InitCallName(nullptr);
    EXPECT_STREQ(L"GetAppointmentRequest", request.CallName());
    request.InitCallName(L"GetTaskRequest");
    EXPECT_STREQ(L"GetTaskRequest", request.CallName());

    Request copy(request);
    // A copy shares the DOM document with its source, so a change made through one request is seen
    // in the other. The call name is a separate string, which the pointer comparison below
    // confirms.
    EXPECT_EQ(request.GetDocument(), copy.GetDocument());
    EXPECT_STREQ(L"GetTaskRequest", copy.CallName());
    EXPECT_NE(request.CallName(), copy.CallName());
    Request other(L"NoOpRequest", 0);
    other = copy;
    EXPECT_EQ(request.GetDocument(), other.GetDocument());
    EXPECT_STREQ(L"GetTaskRequest", other.CallName());
    // An assignment that freed its old name before copying the new one would read freed memory
    // when both sides are the same object.
    other = other;
    EXPECT_STREQ(L"GetTaskRequest", other.CallName());
}

// A thread that never joined COM (one of the host's that tells of the offline state) still makes
// its requests: it joins the multithreaded apartment.
TEST(RequestWithoutCom, AThreadWithoutComJoinsItToMakeTheDocument)
{
    bool made = false;
    std::string message;
    std::thread([&] {
        // An exception that left the thread function would end the process, so it is caught here
        // and its text kept for the failure message.
        try {
            Request request(L"NoOpRequest", 0);
            made = request.GetDocument() != nullptr;
        } catch (const std::runtime_error &e) {
            message = e.what();
        }
        // Balances the apartment that making the request joined. The request has been destroyed at
        // the end of the try block by then, so its document is released while COM is still up.
        CoUninitialize();
    }).join();
    EXPECT_TRUE(made) << message;
}

// A class factory of the DOM document that makes nothing, as where the component is missing.
class NoDocuments : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        *object = riid == IID_IUnknown || riid == IID_IClassFactory ? static_cast<IClassFactory *>(this) : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    // The factory lives on the stack of the test thread, so the counts are fixed values and
    // Release deletes nothing.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown *, REFIID, void **object) override
    {
        *object = nullptr;
        // The same error that COM itself gives for a class that is not registered, so the request
        // meets the case of a missing component.
        return REGDB_E_CLASSNOTREG;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

TEST(RequestWithoutCom, ADocumentThatCannotBeMadeThrowsTheMessage)
{
    // CLSID_DOMDocument, MSXML 3's version-independent class.
    const CLSID document = {0x2933bf90, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
    std::string message;
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        NoDocuments factory;
        DWORD cookie = 0;
        // While it is registered, this factory is asked when the process creates the class,
        // although the real MSXML may be installed. If the registration fails, the message stays
        // empty and the checks at the end fail.
        if (SUCCEEDED(CoRegisterClassObject(document, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
            try {
                Request request(L"NoOpRequest", 0);
            } catch (const std::runtime_error &e) {
                message = e.what();
            }
            // COM holds a pointer to the local factory, so it must be withdrawn before the factory
            // goes out of scope.
            CoRevokeClassObject(cookie);
        }
        CoUninitialize();
    }).join();
    // Position 0 means that the message begins with this sentence; what follows it is left open
    // except for the mention of MSXML.
    EXPECT_EQ(0u, message.find("DOM object could not be created.")) << message;
    EXPECT_NE(std::string::npos, message.find("MSXML")) << message;
}

KVX_CHILD_ROLE(bes_user_agent)
{
    // The exit code tells the cases apart: 2 when COM could not be started, 1 when the name or the
    // context is wrong, and 0 when both are right.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 2;
    }
    int result = 1;
    {
        // The inner block ends the life of the request, and with it the DOM document, before
        // CoUninitialize.
        Request request(L"NoOpRequest", 0);
        request.SetUserAgentNode(L"9");
        std::vector<std::wstring> names = SelectTexts(request.GetDocument(), L"//l:context/l:userAgent/@name");
        if (names == std::vector<std::wstring>{L"Korvex-KXB"} &&
            ContextChildren(request) == std::vector<std::wstring>{L"nonotify", L"noqualify", L"userAgent"}) {
            result = 0;
        }
    }
    CoUninitialize();
    return result;
}

TEST(RequestEdition, TheBesEditionNamesItselfKorvexKxb)
{
    // Written before the child starts, so its process finds the edition set from the first time it
    // looks. The edition of the test process itself is not touched by what the child does.
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, L"Software\\Korvex", L"isBES", 1);
    EXPECT_EQ(0, RunChild("bes_user_agent", {}));
}

}  // namespace
}  // namespace Korvex::Test
