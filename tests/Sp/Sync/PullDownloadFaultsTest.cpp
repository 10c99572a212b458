// Content downloads that fail on the way, by each kind of fault the wire can show (a body cut short
// by an orderly close, a Content-Length longer than the body, a connection reset in the middle of
// the body or before the answer, a server error page with an error status or in place of the
// message, an answer that is no HTTP): a new message, a replaced content and a new note of a delta
// run, each fetched on its own, and a zip batch of an initial run. The faulted run may fail or finish, but it
// keeps no message with part of its content, its token does not pass a change it did not take,
// and what it did not take the next clean run fetches once; what it took is not fetched again.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "DeltaSyncFixture.h"
#include "RegistrySandbox.h"

namespace Korvex::Test::ChangeTracking {
namespace {

struct Fault {
    const char *name;
    const char *injection;  // members added to the download's injection
    bool zipToo;            // a zip answer (sent chunked, without a length) can meet it too
};

// Each of these cut the body of a single download (some 4 kB) or of a zip answer of three such
// messages (some 7 kB compressed) short, refuse it, answer with an error page, or with what is no
// HTTP answer.
const Fault kFaults[] = {
    {"body cut short, orderly close", "\"truncate_after\": 2500", true},
    {"Content-Length past the body", "\"length_delta\": 700", false},
    {"reset in the middle of the body", "\"close_after\": 2500", true},
    {"reset before the answer", "\"reset\": true", true},
    {"server error page", "\"status\": 500", true},
    {"error page sent as a success", "\"status\": 200, \"body\": \"<html><head><title>Error 503 busy</title></head></html>\"",
     true},
    {"no status line", "\"raw\": \"HTTP/1.1 garbled\\r\\n\\r\\n\"", true},
    {"closed without an answer", "\"raw\": \"\"", true},
};

class PullDownloadFaults : public DeltaSyncTest {
protected:
    // A body of some 4 kB that does not compress much, told apart by the text it starts with.
    static std::string BodyOf(const std::string &text)
    {
        std::string body = text + ":";
        unsigned seed = 7;
        for (char c : text) {
            seed = seed * 31 + static_cast<unsigned char>(c);
        }
        for (int line = 0; line < 60; ++line) {
            for (int i = 0; i < 64; ++i) {
                seed = seed * 1103515245u + 12345u;
                body += static_cast<char>('a' + (seed >> 16) % 26);
            }
            body += "\\n";
        }
        return body + "end of " + text;
    }
    // Messages added to the server's Inbox, in order.
    std::vector<long> AddMessages(const std::string &prefix, int count)
    {
        std::string ops = "[";
        for (int i = 0; i < count; ++i) {
            const std::string subject = prefix + " " + std::to_string(i);
            ops += std::string(i ? ", " : "") + "{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"" +
                   subject + "\", \"body\": \"" + BodyOf(subject) + "\"}";
        }
        const std::vector<long> ids = ChangeIds(ops + "]");
        for (size_t i = 0; i < ids.size(); ++i) {
            const std::string subject = prefix + " " + std::to_string(i);
            m_subjects[ids[i]] = subject;
            m_bodies[ids[i]] = {BodyOf(subject)};
        }
        return ids;
    }
    // A new content for each message on the server; the one it had stays whole too until then.
    void ReplaceContents(const std::vector<long> &ids)
    {
        std::string ops = "[";
        for (long id : ids) {
            const std::string body = BodyOf(m_subjects[id] + " replaced");
            ops += std::string(ops.size() > 1 ? ", " : "") + "{\"op\": \"replace_mime\", \"id\": " +
                   std::to_string(id) + ", \"subject\": \"" + m_subjects[id] + "\", \"body\": \"" + body + "\"}";
            m_bodies[id].push_back(body);
        }
        Change(ops + "]");
    }
    // Notes (HTML documents) added to the server's Briefcase, in order.
    std::vector<long> AddNotes(const std::string &prefix, int count)
    {
        std::string ops = "[";
        std::vector<std::string> texts;
        for (int i = 0; i < count; ++i) {
            std::string text = "<p>" + BodyOf(prefix + " " + std::to_string(i)) + "</p>";
            for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at)) {
                text.replace(at, 2, "<br>");
            }
            ops += std::string(i ? ", " : "") + "{\"op\": \"add_document\", \"name\": \"" + prefix + " " +
                   std::to_string(i) + "\", \"flags\": \"t\", \"content_type\": \"text/html\", \"text\": \"" +
                   text + "\"}";
            texts.push_back(text);
        }
        const std::vector<long> ids = ChangeIds(ops + "]");
        for (size_t i = 0; i < ids.size(); ++i) {
            m_bodies[ids[i]] = {texts[i]};
            m_notes.insert(ids[i]);
        }
        return ids;
    }
    // The local messages stamped with the server id, anywhere under the message store's root.
    size_t LocalCopies(long id)
    {
        size_t count = 0;
        Walk(m_ipm.Get(), [&](IMessage *m) { count += P::Long(m, Tag(NamedProps::PR_KORVEX_ID, PT_LONG)) == id; });
        return count;
    }
    // Which of the id's contents so far (oldest first) the message the id map opens holds whole;
    // -1 without a message or with none of them.
    int Content(long id)
    {
        ULONG type = 0;
        IUnknown *object = nullptr;
        if (!m_context->GetIdMapper()->Get(id, &type, &object) || !object) {
            return -1;
        }
        ComPtr<IUnknown> held(object);
        ComPtr<IMessage> message;
        object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Put()));
        if (!message) {
            return -1;
        }
        std::wstring body;
        if (m_notes.count(id)) {
            const Bytes html = P::Binary(message.Get(), PROP_TAG(PT_BINARY, 0x1013));
            body.assign(html.begin(), html.end());
        } else {
            body = P::Text(message.Get(), PR_BODY_W);
        }
        body.erase(std::remove(body.begin(), body.end(), L'\r'), body.end());
        // The converter may end the text with a line break of its own.
        while (!body.empty() && body.back() == L'\n') {
            body.pop_back();
        }
        const std::vector<std::string> &bodies = m_bodies[id];
        for (size_t i = 0; i < bodies.size(); ++i) {
            std::string expected = bodies[i];
            for (size_t at = expected.find("\\n"); at != std::string::npos; at = expected.find("\\n", at)) {
                expected.replace(at, 2, "\n");
            }
            if (body == std::wstring(expected.begin(), expected.end())) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Whether the store holds the id's message once, with its latest content.
    bool Current(long id) { return LocalCopies(id) == 1 && Content(id) + 1 == static_cast<int>(m_bodies[id].size()); }
    // A message that is in the store is there once and holds one of its contents whole.
    void ExpectNoPartialCopy(long id)
    {
        const size_t copies = LocalCopies(id);
        EXPECT_LE(copies, 1u) << id;
        if (copies) {
            EXPECT_NE(-1, Content(id)) << id << " is in the store with part of its content";
        }
    }
    // The requests since the script began that fetched the id's content, alone or in a zip list.
    size_t Fetches(long id) const
    {
        const std::string text = std::to_string(id);
        size_t count = 0;
        for (const Json::Value &record : m_script->Requests()) {
            const std::string path = record["path"].asString();
            std::string list;
            if (path.find("fmt=sync&id=") != std::string::npos) {
                list = path.substr(path.find("fmt=sync&id=") + 12);
            } else if (path.rfind("/home/~/?id=", 0) == 0) {
                list = path.substr(12);
            } else if (path.find("fmt=zip") != std::string::npos && path.find("list=") != std::string::npos) {
                list = path.substr(path.find("list=") + 5);
            }
            std::stringstream items(list.substr(0, list.find('&')));
            for (std::string item; std::getline(items, item, ',');) {
                count += item == text ? 1 : 0;
            }
        }
        return count;
    }
    // The faulted run keeps no message in part; unless it took every latest content, its token
    // (when the store had one) stays where it was.
    void ExpectTheFaultedRunKeptNothingInPart(const std::vector<long> &ids, const std::wstring &before)
    {
        bool all = true;
        for (long id : ids) {
            ExpectNoPartialCopy(id);
            all = all && Current(id);
        }
        EXPECT_FALSE(all) << "the fault did not reach a download";
        if (!all && !before.empty()) {
            EXPECT_EQ(before, StoreToken()) << "the token moved past a change the run did not take";
        }
    }
    // After the fault is cleared: one clean run leaves every message in the store once with its
    // latest content; it fetches each one the faulted run did not take once, and none of the others.
    void ExpectTheCleanRunFetchesWhatIsMissingOnce(const std::vector<long> &ids)
    {
        std::map<long, bool> taken;
        for (long id : ids) {
            taken[id] = Current(id);
        }
        m_synced.ClearInjections();
        m_script = std::make_unique<ServerScript>();
        EXPECT_EQ(S_OK, m_sync->TrySync());
        for (long id : ids) {
            EXPECT_TRUE(Current(id)) << id;
            EXPECT_EQ(taken[id] ? 0u : 1u, Fetches(id)) << id;
        }
        EXPECT_EQ(ServerToken(), Narrow(StoreToken()));
    }

    std::map<long, std::string> m_subjects;
    std::map<long, std::vector<std::string>> m_bodies;
    std::set<long> m_notes;

private:
    template <class Each>
    void Walk(IMAPIFolder *root, const Each &each)
    {
        std::vector<ComPtr<IMAPIFolder>> folders{ComPtr<IMAPIFolder>(root)};
        root->AddRef();
        ComPtr<IMAPITable> hierarchy;
        if (SUCCEEDED(root->GetHierarchyTable(CONVENIENT_DEPTH, hierarchy.Put()))) {
            for (const Bytes &eid : P::EntryIds(hierarchy.Get())) {
                if (ComPtr<IMAPIFolder> sub = P::OpenFolder(StoreP(), eid)) {
                    folders.push_back(sub);
                }
            }
        }
        for (const ComPtr<IMAPIFolder> &folder : folders) {
            ComPtr<IMAPITable> contents = P::Contents(folder.Get(), 0);
            for (const Bytes &eid : P::EntryIds(contents.Get())) {
                if (ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid)) {
                    each(m.Get());
                }
            }
        }
    }
};

// The content downloads of a delta run, each by its own request.
struct DeltaDownload {
    const char *name;
    const char *path;  // of the download
    bool replaced;     // the content of messages the store has, else new items
    bool notes;
};

const DeltaDownload kDeltaDownloads[] = {
    {"new message", "/service/user/~/?fmt=sync&id=", false, false},
    {"content replaced", "/service/user/~/?fmt=sync&id=", true, false},
    {"new note", "/home/~/?id=", false, true},
};

class PullDeltaDownloadFaults : public PullDownloadFaults, public testing::WithParamInterface<size_t> {};

TEST_P(PullDeltaDownloadFaults, AContentDownloadThatFailsIsFetchedOnceByTheNextRunAndTheTokenWaits)
{
    const DeltaDownload &kind = kDeltaDownloads[GetParam()];
    Inbox();
    MappedFolder(m_ipm.Get(), L"Server Briefcase", 16);
    SyncOnce();
    for (const Fault &fault : kFaults) {
        SCOPED_TRACE(std::string(kind.name) + ": " + fault.name);
        const std::string prefix = std::string(kind.name) + " " + fault.name;
        const std::vector<long> ids = kind.notes ? AddNotes(prefix, 3) : AddMessages(prefix, 3);
        if (kind.replaced) {
            ASSERT_EQ(S_OK, m_sync->TrySync());
            ReplaceContents(ids);
        }
        const std::wstring before = StoreToken();
        // The first download passes; the later ones meet the fault until it is cleared.
        Inject(std::string("\"path\": \"") + kind.path + "\", \"skip\": 1, \"times\": 0, " + fault.injection);
        m_sync->TrySync();
        ExpectTheFaultedRunKeptNothingInPart(ids, before);
        ExpectTheCleanRunFetchesWhatIsMissingOnce(ids);
    }
}

INSTANTIATE_TEST_SUITE_P(EachKind, PullDeltaDownloadFaults, testing::Range<size_t>(0, std::size(kDeltaDownloads)));

// A page saying the message is gone is an answer about it: the token goes on, and the message is
// not asked for again (the server's next answers carry its deletion).
TEST_F(PullDownloadFaults, APageSayingTheMessageIsGoneLetsTheTokenGoOn)
{
    Inbox();
    SyncOnce();
    const long id = AddMessages("gone", 1).at(0);
    Inject("\"path\": \"/service/user/~/?fmt=sync&id=\", \"status\": 200, \"body\": "
           "\"<html><head><title>Error 404 no such message</title></head></html>\"");
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(0u, LocalCopies(id));
    EXPECT_EQ(ServerToken(), Narrow(StoreToken()));
    m_script = std::make_unique<ServerScript>();
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(0u, Fetches(id));
}

// An initial run whose zip batches hold three messages each; one fault per store.
class PullZipDownloadFaults : public PullDownloadFaults, public testing::WithParamInterface<size_t> {
protected:
    void BeforeSignIn() override { RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"ZipListSize", 3); }
    void SetUp() override
    {
        PullDownloadFaults::SetUp();
        // The fixture's store counts as synced; these cases start from a store that never was.
        SizedSPropTagArray(2, tags) = {2, {Tag(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2),
                                           Tag(NamedProps::PR_KORVEX_IS_RESPONSE, PT_BINARY)}};
        ASSERT_EQ(S_OK, StoreP()->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr));
        ASSERT_EQ(S_OK, StoreP()->SaveChanges(KEEP_OPEN_READWRITE));
    }
};

TEST_P(PullZipDownloadFaults, AZipBatchOfAnInitialRunThatFailsIsFetchedOnceByTheNextRun)
{
    const Fault &fault = kFaults[GetParam()];
    SCOPED_TRACE(fault.name);
    const std::vector<long> ids = AddMessages(std::string("initial ") + fault.name, 6);
    m_script = std::make_unique<ServerScript>();
    // The first batch passes; the second and its retry meet the fault until it is cleared.
    Inject(std::string("\"path\": \"/service/user/~/?fmt=zip\", \"skip\": 1, \"times\": 0, ") + fault.injection);
    m_sync->TrySync();
    ExpectTheFaultedRunKeptNothingInPart(ids, L"");
    for (long id : {ids[0], ids[1], ids[2]}) {
        EXPECT_TRUE(Current(id)) << id;
        EXPECT_EQ(1u, Fetches(id)) << id;
    }
    ExpectTheCleanRunFetchesWhatIsMissingOnce(ids);
}

std::vector<size_t> ZipFaults()
{
    std::vector<size_t> out;
    for (size_t i = 0; i < std::size(kFaults); ++i) {
        if (kFaults[i].zipToo) {
            out.push_back(i);
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(EachFault, PullZipDownloadFaults, testing::ValuesIn(ZipFaults()));

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
