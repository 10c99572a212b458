// The SAX handler bases under MSXML's SAX reader: a handler without overrides reads any document,
// a handler that maps elements to the hooks reaches all eighteen, and a hook's E_ABORT stops the
// parse.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "Xml/MsxmlGuids.h"
#include "Xml/SAXContentHandler.h"
#include "Xml/SAXContentHandlerBase.h"

namespace Korvex::Test {
namespace {

// What the sync handlers do: one element name per hook kind, mapped in startElement/endElement.
class DispatchingHandler : public SAXContentHandler {
public:
    HRESULT STDMETHODCALLTYPE startElement(const wchar_t *, int, const wchar_t *localName, int cchLocalName,
                                           const wchar_t *, int, ISAXAttributes *attributes) override
    {
        std::wstring name(localName, static_cast<size_t>(cchLocalName));
        if (name == L"appt") return StartAppointment(attributes);
        if (name == L"folder") return StartFolder(attributes);
        if (name == L"m") return StartMessage(attributes);
        if (name == L"cn") return StartContact(attributes);
        if (name == L"tag") return StartTag(attributes);
        if (name == L"doc") return StartDocument(attributes);
        if (name == L"acl") return StartAcl(attributes);
        if (name == L"grant") return StartGrant(attributes);
        if (name == L"SyncResponse") return StartSyncResponse(attributes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE endElement(const wchar_t *, int, const wchar_t *localName, int cchLocalName,
                                         const wchar_t *, int) override
    {
        std::wstring name(localName, static_cast<size_t>(cchLocalName));
        if (name == L"appt") return EndAppointment();
        if (name == L"folder") return EndFolder();
        if (name == L"m") return EndMessage();
        if (name == L"cn") return EndContact();
        if (name == L"tag") return EndTag();
        if (name == L"doc") return EndDocument();
        if (name == L"acl") return EndAcl();
        if (name == L"grant") return EndGrant();
        if (name == L"SyncResponse") return EndSyncResponse();
        return S_OK;
    }
};

// Records every hook; the hook named abortAt answers E_ABORT.
class RecordingHandler : public DispatchingHandler {
public:
    static int s_deleted;
    explicit RecordingHandler(std::wstring abortAt = L"") : m_abortAt(std::move(abortAt)) {}
    ~RecordingHandler() override { ++s_deleted; }
    std::vector<std::wstring> m_hooks;

protected:
    HRESULT Start(const wchar_t *hook, ISAXAttributes *attributes)
    {
        std::wstring entry = hook;
        int count = 0;
        if (attributes && SUCCEEDED(attributes->getLength(&count)) && count > 0) {
            const wchar_t *value = nullptr;
            int cchValue = 0;
            if (SUCCEEDED(attributes->getValue(0, &value, &cchValue))) {
                entry += L"(" + std::wstring(value, static_cast<size_t>(cchValue)) + L")";
            }
        }
        return Record(entry, hook);
    }
    HRESULT Record(const std::wstring &entry, const wchar_t *hook)
    {
        m_hooks.push_back(entry);
        return m_abortAt == hook ? E_ABORT : S_OK;
    }
    HRESULT StartAppointment(ISAXAttributes *a) override { return Start(L"StartAppointment", a); }
    HRESULT StartFolder(ISAXAttributes *a) override { return Start(L"StartFolder", a); }
    HRESULT StartMessage(ISAXAttributes *a) override { return Start(L"StartMessage", a); }
    HRESULT StartContact(ISAXAttributes *a) override { return Start(L"StartContact", a); }
    HRESULT StartTag(ISAXAttributes *a) override { return Start(L"StartTag", a); }
    HRESULT StartDocument(ISAXAttributes *a) override { return Start(L"StartDocument", a); }
    HRESULT StartAcl(ISAXAttributes *a) override { return Start(L"StartAcl", a); }
    HRESULT StartGrant(ISAXAttributes *a) override { return Start(L"StartGrant", a); }
    HRESULT StartSyncResponse(ISAXAttributes *a) override { return Start(L"StartSyncResponse", a); }
    HRESULT EndAppointment() override { return Record(L"EndAppointment", L"EndAppointment"); }
    HRESULT EndFolder() override { return Record(L"EndFolder", L"EndFolder"); }
    HRESULT EndMessage() override { return Record(L"EndMessage", L"EndMessage"); }
    HRESULT EndContact() override { return Record(L"EndContact", L"EndContact"); }
    HRESULT EndTag() override { return Record(L"EndTag", L"EndTag"); }
    HRESULT EndDocument() override { return Record(L"EndDocument", L"EndDocument"); }
    HRESULT EndAcl() override { return Record(L"EndAcl", L"EndAcl"); }
    HRESULT EndGrant() override { return Record(L"EndGrant", L"EndGrant"); }
    HRESULT EndSyncResponse() override { return Record(L"EndSyncResponse", L"EndSyncResponse"); }

private:
    std::wstring m_abortAt;
};
int RecordingHandler::s_deleted = 0;

const wchar_t kAnswer[] =
    L"<?xml version=\"1.0\"?>"
    L"<SyncResponse xmlns=\"urn:korvexMail\" token=\"42\">"
    L"<folder id=\"1\"><appt id=\"2\"/><m id=\"3\">text &amp; more</m><cn id=\"4\"/></folder>"
    L"<tag id=\"5\"/><doc id=\"6\"/>"
    L"<acl><grant zid=\"7\"/></acl>"
    L"<!-- a comment --><?pi data?>"
    L"</SyncResponse>";

class SAXHandlers : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                                         reinterpret_cast<void **>(&m_reader)));
        RecordingHandler::s_deleted = 0;
    }
    void TearDown() override
    {
        if (m_reader) {
            m_reader->Release();
        }
        CoUninitialize();
    }

    HRESULT Parse(ISAXContentHandler *handler, const wchar_t *xml)
    {
        HRESULT hr = m_reader->putContentHandler(handler);
        if (FAILED(hr)) {
            return hr;
        }
        VARIANT input;
        VariantInit(&input);
        input.vt = VT_BSTR;
        input.bstrVal = SysAllocString(xml);
        hr = m_reader->parse(input);
        VariantClear(&input);
        m_reader->putContentHandler(nullptr);
        return hr;
    }

    ISAXXMLReader *m_reader = nullptr;
};

TEST_F(SAXHandlers, AHandlerWithoutOverridesReadsAnyDocument)
{
    for (auto *handler : {static_cast<SAXContentHandlerBase *>(new SAXContentHandlerBase),
                          static_cast<SAXContentHandlerBase *>(new SAXContentHandler)}) {
        handler->AddRef();
        EXPECT_EQ(S_OK, Parse(handler, kAnswer));
        EXPECT_EQ(S_OK, Parse(handler, L"<a><b c='d'>e</b><![CDATA[f]]></a>"));
        EXPECT_EQ(0u, handler->Release());  // the reader gave its references back
    }
}

TEST_F(SAXHandlers, AMappingHandlerReachesAllEighteenHooksInDocumentOrder)
{
    auto *handler = new RecordingHandler;
    handler->AddRef();
    EXPECT_EQ(S_OK, Parse(handler, kAnswer));
    const std::vector<std::wstring> expected = {
        L"StartSyncResponse(42)", L"StartFolder(1)", L"StartAppointment(2)", L"EndAppointment",
        L"StartMessage(3)",       L"EndMessage",     L"StartContact(4)",     L"EndContact",
        L"EndFolder",             L"StartTag(5)",    L"EndTag",              L"StartDocument(6)",
        L"EndDocument",           L"StartAcl",       L"StartGrant(7)",       L"EndGrant",
        L"EndAcl",                L"EndSyncResponse"};
    EXPECT_EQ(expected, handler->m_hooks);
    handler->Release();
    EXPECT_EQ(1, RecordingHandler::s_deleted);
}

TEST_F(SAXHandlers, AHookAnsweringAbortStopsTheParse)
{
    struct Case {
        const wchar_t *abortAt;
        size_t hooksSeen;
    };
    for (const Case &c : {Case{L"StartAppointment", 3}, Case{L"EndMessage", 6}, Case{L"EndSyncResponse", 18}}) {
        auto *handler = new RecordingHandler(c.abortAt);
        handler->AddRef();
        EXPECT_TRUE(FAILED(Parse(handler, kAnswer))) << std::string(c.abortAt, c.abortAt + wcslen(c.abortAt));
        EXPECT_EQ(c.hooksSeen, handler->m_hooks.size());
        ASSERT_FALSE(handler->m_hooks.empty());
        EXPECT_EQ(c.abortAt, handler->m_hooks.back().substr(0, wcslen(c.abortAt)));
        handler->Release();
    }
}

TEST_F(SAXHandlers, QueryInterfaceAnswersOnlyTheHandlerInterfaces)
{
    auto *handler = new RecordingHandler;
    handler->AddRef();
    for (const IID *iid : {&IID_IUnknown, &IID_ISAXContentHandler}) {
        void *out = nullptr;
        EXPECT_EQ(S_OK, handler->QueryInterface(*iid, &out));
        EXPECT_EQ(static_cast<void *>(static_cast<ISAXContentHandler *>(handler)), out);
    }
    EXPECT_EQ(2u, handler->Release());
    for (const IID *iid : {&IID_ISAXErrorHandler, &IID_IDispatch}) {
        void *out = reinterpret_cast<void *>(1);
        EXPECT_EQ(E_NOINTERFACE, handler->QueryInterface(*iid, &out));
        EXPECT_EQ(nullptr, out);
    }
    EXPECT_EQ(1u, handler->Release());
    EXPECT_EQ(0, RecordingHandler::s_deleted);
    EXPECT_EQ(0u, handler->Release());
    EXPECT_EQ(1, RecordingHandler::s_deleted);
}

}  // namespace
}  // namespace Korvex::Test
