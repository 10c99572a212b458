// The filters a sync answer passes before its handler: the server's Conversations folder dropped
// with its inside, the messages marked for download added before the end of SyncResponse.
#include <gtest/gtest.h>

#include <objbase.h>

#include <string>
#include <vector>

#include "SaxHandlers/SyncSAXHandler.h"
#include "Sync/ConversationsFolderFilter.h"
#include "Sync/PendingDownloadsFilter.h"
#include "Sync/SyncAnswer.h"
#include "Xml/SAXContentHandlerBase.h"

namespace Korvex::Test {
namespace {

using Sync::ConversationsFolderFilter;
using Sync::PendingDownloadsFilter;
using Sync::SyncAnswer;

// What reaches the handler: "<name id=.. pd=..>" and "</name>" per element.
class Recorder : public SAXContentHandlerBase {
public:
    HRESULT STDMETHODCALLTYPE startElement(const wchar_t *, int, const wchar_t *localName, int cchLocalName,
                                           const wchar_t *, int, ISAXAttributes *attributes) override
    {
        std::wstring line = L"<" + std::wstring(localName, static_cast<size_t>(cchLocalName));
        for (const wchar_t *name : {L"id", L"name", L"pd"}) {
            std::wstring value;
            if (Sync::SaxHandlers::FindSaxAttribute(attributes, name, value)) {
                line += L" " + std::wstring(name) + L"=" + value;
            }
        }
        events.push_back(line + L">");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE endElement(const wchar_t *, int, const wchar_t *localName, int cchLocalName,
                                         const wchar_t *, int) override
    {
        events.push_back(L"</" + std::wstring(localName, static_cast<size_t>(cchLocalName)) + L">");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE characters(const wchar_t *chars, int cchChars) override
    {
        const std::wstring text(chars, static_cast<size_t>(cchChars));
        if (text.find_first_not_of(L" \r\n\t") != std::wstring::npos) {
            events.push_back(L"text " + text);
        }
        return S_OK;
    }
    std::vector<std::wstring> events;
};

class SyncAnswerFilters : public ::testing::Test {
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }

    // The events of one pass over the answer through the filters.
    std::vector<std::wstring> Pass(const std::string &body, const std::vector<Sync::SaxFilter *> &filters)
    {
        const std::string xml = "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                                "<SyncResponse xmlns=\"urn:korvexMail\" token=\"9\">" +
                                body + "</SyncResponse></soap:Body></soap:Envelope>";
        SyncAnswer answer;
        EXPECT_EQ(S_OK, answer.Append(xml.data(), static_cast<ULONG>(xml.size())));
        auto *recorder = new Recorder;
        recorder->AddRef();
        EXPECT_EQ(S_OK, answer.Parse(recorder, filters));
        std::vector<std::wstring> events;
        for (const std::wstring &event : recorder->events) {
            if (event != L"<Envelope>" && event != L"</Envelope>" && event != L"<Body>" && event != L"</Body>") {
                events.push_back(event);
            }
        }
        recorder->Release();
        return events;
    }
};

TEST_F(SyncAnswerFilters, TheConversationsFolderGoesWithWhatItHoldsAndNothingElseDoes)
{
    struct Case {
        const char *body;
        std::vector<std::wstring> events;
    } cases[] = {
        {"<folder id=\"9\" name=\"Conversations\" l=\"1\"><m ids=\"5\"/><folder id=\"300\" name=\"In\"/>"
         "<acl><grant perm=\"r\"/></acl>text</folder><folder id=\"2\" name=\"Inbox\"/>",
         {L"<SyncResponse>", L"<folder id=2 name=Inbox>", L"</folder>", L"</SyncResponse>"}},
        // Another case of the name is a user's folder, and only the first Conversations folder goes.
        {"<folder id=\"301\" name=\"conversations\"/><folder id=\"9\" name=\"Conversations\"/>"
         "<folder id=\"302\" name=\"Conversations\"/>",
         {L"<SyncResponse>", L"<folder id=301 name=conversations>", L"</folder>",
          L"<folder id=302 name=Conversations>", L"</folder>", L"</SyncResponse>"}},
        {"<m id=\"7\" name=\"Conversations\"/>", {L"<SyncResponse>", L"<m id=7 name=Conversations>", L"</m>",
                                                    L"</SyncResponse>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        ConversationsFolderFilter *filter = Sync::MakeFilter<ConversationsFolderFilter>();
        EXPECT_EQ(c.events, Pass(c.body, {filter}));
        filter->Release();
    }
}

TEST_F(SyncAnswerFilters, MarkedMessagesJoinTheEndOfEveryPassOnceBehindTheOtherFilters)
{
    struct Case {
        std::list<long> ids;
        std::vector<std::wstring> events;
    } cases[] = {
        {{}, {L"<SyncResponse>", L"<m id=4>", L"</m>", L"</SyncResponse>"}},
        {{201, 202},
         {L"<SyncResponse>", L"<m id=4>", L"</m>", L"<m id=201 pd=1>", L"</m>", L"<m id=202 pd=1>", L"</m>",
          L"</SyncResponse>"}},
    };
    for (const Case &c : cases) {
        ConversationsFolderFilter *conversations = Sync::MakeFilter<ConversationsFolderFilter>();
        PendingDownloadsFilter *downloads = Sync::MakeFilter<PendingDownloadsFilter>(c.ids);
        // The counting pass and the applying pass go through the same filters.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(c.events,
                      Pass("<m id=\"4\"/><folder id=\"9\" name=\"Conversations\"/>", {conversations, downloads}));
        }
        downloads->Release();
        conversations->Release();
    }
}

}  // namespace
}  // namespace Korvex::Test
