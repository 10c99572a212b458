// The filters a sync answer passes before its handler: the server's Conversations folder dropped
// with its inside, the messages marked for download added before the end of SyncResponse.
#include <gtest/gtest.h>

#include <objbase.h>

#include <string>
#include <thread>
#include <vector>

#include "SaxHandlers/SyncSAXHandler.h"
#include "Sync/ApplyLock.h"
#include "Sync/ConversationsFolderFilter.h"
#include "Sync/FolderOrderFilter.h"
#include "Sync/PendingDownloadsFilter.h"
#include "Sync/RedundantFoldersFilter.h"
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
    // Records one start as a single line: the local name, then whichever of id, name and pd the
    // element has, in that fixed order. Other attributes leave no trace, so <m ids="1"/> is
    // recorded as plain <m>, and an attribute that is present but empty still shows, as in "id=".
    HRESULT STDMETHODCALLTYPE startElement(const wchar_t *, int, const wchar_t *localName, int cchLocalName,
                                           const wchar_t *, int, ISAXAttributes *attributes) override
    {
        // SAX hands over names with a length and no promised terminator, so the string is built
        // from both.
        std::wstring line = L"<" + std::wstring(localName, static_cast<size_t>(cchLocalName));
        for (const wchar_t *name : {L"id", L"name", L"pd"}) {
            std::wstring value;
            if (Sync::SaxHandlers::FindSaxAttribute(attributes, name, value)) {
                line += L" " + std::wstring(name) + L"=" + value;
            }
        }
        if (lock) {
            // Whether another thread could take the lock while the element is handled.
            bool free = false;
            // The probe needs a second thread because a critical section lets the thread that owns
            // it enter again, so a try from the handler's own thread would succeed even while the
            // filter holds the lock. The probe leaves what it took on the same thread, and the
            // join comes before free is read.
            std::thread other([&] {
                free = lock->TryEnter() != 0;
                if (free) {
                    lock->Leave();
                }
            });
            other.join();
            line += free ? L" free" : L" held";
        }
        events.push_back(line + L">");
        return S_OK;
    }
    // Null by default, which turns the probe off, so starts carry no " free" or " held" suffix.
    Util::CriticalSection *lock = nullptr;
    HRESULT STDMETHODCALLTYPE endElement(const wchar_t *, int, const wchar_t *localName, int cchLocalName,
                                         const wchar_t *, int) override
    {
        events.push_back(L"</" + std::wstring(localName, static_cast<size_t>(cchLocalName)) + L">");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE characters(const wchar_t *chars, int cchChars) override
    {
        const std::wstring text(chars, static_cast<size_t>(cchChars));
        // Text made only of blanks and line breaks is not recorded; anything else becomes a "text
        // ..." event, so text escaping from a dropped folder would show up in the comparison.
        if (text.find_first_not_of(L" \r\n\t") != std::wstring::npos) {
            events.push_back(L"text " + text);
        }
        return S_OK;
    }
    std::vector<std::wstring> events;
};

class SyncAnswerFilters : public ::testing::Test {
protected:
    // The SAX parser is a COM component, so each test enters COM before it parses and leaves it in
    // TearDown.
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }

    // The events of one pass over the answer through the filters.
    std::vector<std::wstring> Pass(const std::string &body, const std::vector<Sync::SaxFilter *> &filters,
                                   Util::CriticalSection *lock = nullptr)
    {
        // The body inherits the default namespace of SyncResponse, so the cases can write bare
        // elements. The soap prefix does not show in the events, since the recorder takes local
        // names.
        const std::string xml = "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                                "<SyncResponse xmlns=\"urn:korvexMail\" token=\"9\">" +
                                body + "</SyncResponse></soap:Body></soap:Envelope>";
        SyncAnswer answer;
        EXPECT_EQ(S_OK, answer.Append(xml.data(), static_cast<ULONG>(xml.size())));
        auto *recorder = new Recorder;
        // This reference keeps the recorder alive after Parse, so its events can be copied before
        // the Release below.
        recorder->AddRef();
        recorder->lock = lock;
        EXPECT_EQ(S_OK, answer.Parse(recorder, filters));
        std::vector<std::wstring> events;
        for (const std::wstring &event : recorder->events) {
            // The comparison is exact. With a lock the starts read "<Envelope free>" and "<Body
            // free>" and stay in the result, while their ends, which have no suffix, are still
            // removed.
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
        // Each case gets its own filter, so a folder dropped in one case cannot affect the next.
        ConversationsFolderFilter *filter = Sync::MakeFilter<ConversationsFolderFilter>();
        EXPECT_EQ(c.events, Pass(c.body, {filter}));
        filter->Release();
    }
}

TEST_F(SyncAnswerFilters, MarkedMessagesJoinTheEndOfEveryPassOnceBehindTheOtherFilters)
{
    // ids are the marked messages. An empty list adds nothing, while 201 and 202 arrive in list
    // order, with pd=1, after the body's own elements and just before the end of SyncResponse.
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

// Folder elements below the mailbox root, with ids as given.
std::string RootWith(const std::vector<std::string> &ids, const std::string &inside = "")
{
    // Each folder's name repeats its id, so 7 becomes name="f7" and an element that lost its own
    // attributes while being moved would be noticed. No ids gives an empty root.
    std::string out = "<folder id=\"1\" name=\"USER_ROOT\">";
    for (const std::string &id : ids) {
        out += "<folder id=\"" + id + "\" name=\"f" + id + "\">" + inside + "</folder>";
    }
    return out + "</folder>";
}

TEST_F(SyncAnswerFilters, TheFolderPassGetsTheSystemFoldersFirstAndNoItemLists)
{
    using Ids = std::vector<std::string>;
    // before is the order in the answer, after the order the handler must see. From 300, 1, 17,
    // 16, 200 only 16 lies within 2 to 16, so it moves ahead and the others keep their order. Of
    // 9, 5, 9, 5 the first 5 and first 9 are sorted to the front and the repeats follow as they
    // came. "07" does not count as 7.
    struct Case {
        const char *name;
        Ids before;
        Ids after;
    } cases[] = {
        {"the example", {"7", "100", "2", "15"}, {"2", "7", "15", "100"}},
        {"already in order", {"2", "3", "16", "17"}, {"2", "3", "16", "17"}},
        {"outside 2 to 16 kept in place", {"300", "1", "17", "16", "200"}, {"16", "300", "1", "17", "200"}},
        {"repeated ids", {"9", "5", "9", "5"}, {"5", "9", "9", "5"}},
        {"non-numeric ids", {"x", "4", "", "07"}, {"4", "x", "", "07"}},
        {"none", {}, {}},
    };
    // The acl and the subfolder 900 must come through with their parent, whereas the m and cn
    // lists must vanish at both levels.
    const std::string inside = "<acl><grant perm=\"r\"/></acl><m ids=\"300,301\"/><folder id=\"900\" name=\"sub\">"
                               "<cn ids=\"5\"/></folder>";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sync::FolderOrderFilter *filter = Sync::MakeFilter<Sync::FolderOrderFilter>();
        // The m before the root is outside any folder and must pass, unlike the lists within the
        // folders.
        const std::vector<std::wstring> events = Pass("<m ids=\"1\"/>" + RootWith(c.before, inside), {filter});
        std::vector<std::wstring> expected = {L"<SyncResponse>", L"<m>", L"</m>", L"<folder id=1 name=USER_ROOT>"};
        for (const std::string &id : c.after) {
            const std::wstring w(id.begin(), id.end());
            expected.insert(expected.end(), {L"<folder id=" + w + L" name=f" + w + L">", L"<acl>", L"<grant>", L"</grant>",
                                             L"</acl>", L"<folder id=900 name=sub>", L"</folder>", L"</folder>"});
        }
        expected.insert(expected.end(), {L"</folder>", L"</SyncResponse>"});
        EXPECT_EQ(expected, events);
        // Four element starts per folder are held, never the items.
        EXPECT_LE(filter->HeldAtMost(), c.before.size() * 4);
        filter->Release();
    }
}

// Folder elements themselves all pass. Inbox (2) keeps its m, folder 300 loses both m and appt,
// and folder 301 with view="contact" keeps its cn although its parent's lists are dropped.
TEST_F(SyncAnswerFilters, TheAgentKeepsTheItemListsOfTheFoldersItServesOnly)
{
    Sync::RedundantFoldersFilter *filter = Sync::MakeFilter<Sync::RedundantFoldersFilter>();
    const std::vector<std::wstring> events =
        Pass("<folder id=\"1\" name=\"USER_ROOT\"><folder id=\"2\" name=\"Inbox\"><m ids=\"1\"/></folder>"
             "<folder id=\"300\" name=\"Mine\"><m ids=\"2\"/><appt ids=\"3\"/><folder id=\"301\" name=\"People\" "
             "view=\"contact\"><cn ids=\"4\"/></folder></folder></folder>",
             {filter});
    const std::vector<std::wstring> expected = {
        L"<SyncResponse>", L"<folder id=1 name=USER_ROOT>", L"<folder id=2 name=Inbox>", L"<m>", L"</m>", L"</folder>",
        L"<folder id=300 name=Mine>", L"<folder id=301 name=People>", L"<cn>", L"</cn>", L"</folder>", L"</folder>",
        L"</folder>", L"</SyncResponse>"};
    EXPECT_EQ(expected, events);
    filter->Release();
}

TEST_F(SyncAnswerFilters, TheApplyLockIsHeldAroundEveryItemAndNeverAcrossAFolder)
{
    // One lock serves both sides: the filter takes it and the recorder probes it. It is declared
    // first so that it outlives both filters.
    Util::CriticalSection lock;
    Sync::ApplyLockFilter *filter = Sync::MakeFilter<Sync::ApplyLockFilter>(lock);
    const std::vector<std::wstring> events =
        Pass("<folder id=\"2\" name=\"Inbox\"><m ids=\"1\"><inv/></m><acl><grant/></acl></folder><tag id=\"64\"/>",
             {filter}, &lock);
    // The hold covers an item's children too, so inv is held under m and grant under acl. A folder
    // start is free, yet the acl inside it is held, as is the tag outside any folder.
    const std::vector<std::wstring> expected = {
        L"<Envelope free>", L"<Body free>", L"<SyncResponse free>", L"<folder id=2 name=Inbox free>", L"<m held>", L"<inv held>", L"</inv>", L"</m>",
        L"<acl held>", L"<grant held>", L"</grant>", L"</acl>", L"</folder>", L"<tag id=64 held>", L"</tag>",
        L"</SyncResponse>"};
    EXPECT_EQ(expected, events);
    EXPECT_FALSE(filter->Holding());
    filter->Release();
    // A pass that fails inside an element leaves the lock to Unlock.
    Sync::ApplyLockFilter *broken = Sync::MakeFilter<Sync::ApplyLockFilter>(lock);
    // The m has started, so the lock is taken, but the text stops inside the inv tag and the end
    // of m never comes to release it.
    const std::string truncated = "<SyncResponse xmlns=\"urn:korvexMail\"><m ids=\"1\"><inv";
    SyncAnswer answer;
    ASSERT_EQ(S_OK, answer.Append(truncated.data(), static_cast<ULONG>(truncated.size())));
    auto *recorder = new Recorder;
    recorder->AddRef();
    EXPECT_TRUE(FAILED(answer.Parse(recorder, {broken})));
    EXPECT_TRUE(broken->Holding());
    // Unlock comes from the thread that ran the parse, as a critical section must be left by its
    // owner, and before the lock goes out of scope.
    broken->Unlock();
    EXPECT_FALSE(broken->Holding());
    recorder->Release();
    broken->Release();
}

}  // namespace
}  // namespace Korvex::Test
