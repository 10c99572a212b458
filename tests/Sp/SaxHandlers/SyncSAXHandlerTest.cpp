// The sync handler frame over answers of the test server and over answers kept from bytes: the
// element walk, the token written only at the end of a complete answer in the applying pass, the
// crash guard, document types refused, numbers that are no numbers, the failure records and their
// files, and the download paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../Sync/SyncedStoreFixture.h"
#include "Base/TimeUtil.h"
#include "LogCapture.h"
#include "Requests/SyncRequest.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/RpcException.h"
#include "Rpc/ServiceFaultException.h"
#include "Rpc/WinHttpException.h"
#include "SaxHandlers/ContactPhotosSyncSAXHandler.h"
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"
#include "SaxHandlers/GalSyncSAXHandler.h"
#include "SaxHandlers/InitialSyncSAXHandler.h"
#include "Sync/SyncAnswer.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;
using namespace Sync::SaxHandlers;

// Records what the walk reached.
class RecordingHandler : public SyncSAXHandler {
public:
    explicit RecordingHandler(IMsgStore *store, ULONG passFlags = 0)
        : SyncSAXHandler(store, nullptr, 0, 0, 1, nullptr, passFlags)
    {
    }
    std::vector<std::wstring> seen;
    // The id whose start throws what the fault throws, as a download that fails does.
    std::wstring failingOn;
    std::function<void()> fault;
    FILETIME AnswerDate() const { return m_ftAnswerDate; }
    using SyncSAXHandler::RecordDownloadFailure;
    using SyncSAXHandler::RecordItemError;
    using SyncSAXHandler::SetLastCall;
    using SyncSAXHandler::WriteSoapToTempFile;

protected:
    HRESULT StartMessage(ISAXAttributes *attributes, MessageAttrs *) override
    {
        std::wstring id;
        seen.push_back(L"StartMessage " + (Attribute(attributes, L"id", id) ? id : L"-"));
        if (!failingOn.empty() && id == failingOn && fault) {
            fault();
        }
        return S_OK;
    }
    HRESULT EndMessage() override
    {
        seen.push_back(L"EndMessage");
        return S_OK;
    }
    HRESULT StartFolder(ISAXAttributes *) override
    {
        seen.push_back(L"StartFolder");
        return S_OK;
    }
    HRESULT StartOtherTag(const std::wstring &name, ISAXAttributes *) override
    {
        seen.push_back(L"StartOtherTag " + name);
        return S_OK;
    }
    HRESULT EndOtherTag(const std::wstring &name) override
    {
        seen.push_back(L"EndOtherTag " + name);
        return S_OK;
    }
};

struct HeldRecorder {
    explicit HeldRecorder(RecordingHandler *h) : handler(h) { handler->AddRef(); }
    ~HeldRecorder() { handler->Release(); }
    RecordingHandler *handler;
};

std::string Envelope(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>\r\n" +
           body + "\r\n</soap:Body></soap:Envelope>";
}

class SyncFrame : public SyncedStoreTest {
protected:
    void SetUp() override
    {
        SyncedStoreTest::SetUp();
        m_log = std::make_unique<LogCapture>();
        WithoutCrashDumps();
    }
    void TearDown() override
    {
        SyncSAXHandler::SetCrashOnIdForTesting(0);
        SyncSAXHandler::SetCrashOnEndOfIdForTesting(0);
        m_log.reset();
        SyncedStoreTest::TearDown();
    }
    // The store's token set to a value (empty: removed).
    void SetToken(const std::wstring &token)
    {
        const ULONG tag = Tag(NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
        if (token.empty()) {
            SPropTagArray tags{1, {tag}};
            StoreP()->DeleteProps(&tags, nullptr);
        } else {
            SPropValue v{};
            v.ulPropTag = tag;
            v.Value.lpszW = const_cast<wchar_t *>(token.c_str());
            ASSERT_EQ(S_OK, StoreP()->SetProps(1, &v, nullptr));
        }
        ASSERT_EQ(S_OK, StoreP()->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // One pass of a new recording handler over the answer.
    HRESULT Pass(SyncAnswer &answer, ULONG flags, std::vector<std::wstring> *seen = nullptr,
                 std::vector<std::wstring> *failures = nullptr)
    {
        HeldRecorder held(new RecordingHandler(StoreP(), flags));
        HRESULT hr = held.handler->Initialize();
        if (SUCCEEDED(hr)) {
            hr = answer.Parse(held.handler, {});
        }
        if (seen) {
            *seen = held.handler->seen;
        }
        if (failures) {
            *failures = held.handler->GetFailureLines();
        }
        return hr;
    }
    void Keep(SyncAnswer &answer, const std::string &bytes)
    {
        ASSERT_EQ(S_OK, answer.Append(bytes.data(), static_cast<ULONG>(bytes.size())));
    }
    // The server's answer to a sync from the store's token.
    HRESULT Receive(SyncAnswer &answer)
    {
        Rpc::SyncRequest request(nullptr);
        return SyncAnswer::Receive(*m_sync->GetConnection(), request, nullptr, answer);
    }
    size_t Logged(const std::wstring &fragment) const
    {
        size_t count = 0;
        for (const Util::LogLine &line : m_log->Lines()) {
            count += line.text.find(fragment) != std::wstring::npos ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<LogCapture> m_log;
};

TEST_F(SyncFrame, TheWalkReachesTheHooksOfAServerAnswerWhateverTheCase)
{
    Inject("\"call\": \"SyncRequest\", \"insert_xml\": \"<M ID=\\\"5\\\"/><zz/><FOLDER/>\"");
    SyncAnswer answer;
    ASSERT_EQ(S_OK, Receive(answer));
    std::vector<std::wstring> seen;
    SetToken(L"");
    // The counting pass reads everything and writes no token.
    EXPECT_EQ(S_OK, Pass(answer, kCountingPass, &seen));
    EXPECT_EQ(L"", StoreToken());
    const auto at = std::find(seen.begin(), seen.end(), L"StartMessage 5");
    ASSERT_LE(5, seen.end() - at);
    EXPECT_EQ((std::vector<std::wstring>{L"StartMessage 5", L"EndMessage", L"StartOtherTag zz", L"EndOtherTag zz",
                                         L"StartFolder"}),
              std::vector<std::wstring>(at, at + 5));
    // The applying pass over the same bytes stores the answer's token.
    EXPECT_EQ(S_OK, Pass(answer, 0));
    const std::wstring stored = StoreToken();
    EXPECT_EQ(ServerToken(), std::string(stored.begin(), stored.end()));
    EXPECT_FALSE(StoreToken().empty());
}

TEST_F(SyncFrame, AnAnswerOnOneLineIsWalkedAsTheSame)
{
    std::vector<std::vector<std::wstring>> walks;
    for (bool oneLine : {false, true}) {
        SCOPED_TRACE(oneLine);
        if (oneLine) {
            Inject("\"call\": \"SyncRequest\", \"one_line\": true");
        }
        SetToken(L"");
        SyncAnswer answer;
        ASSERT_EQ(S_OK, Receive(answer));
        std::vector<std::wstring> seen;
        EXPECT_EQ(S_OK, Pass(answer, 0, &seen));
        const std::wstring stored = StoreToken();
        EXPECT_EQ(ServerToken(), std::string(stored.begin(), stored.end()));
        walks.push_back(seen);
    }
    EXPECT_FALSE(walks[0].empty());
    EXPECT_EQ(walks[0], walks[1]);
}

TEST_F(SyncFrame, AnAnswerThatStopsEarlyLeavesTheToken)
{
    SetToken(L"7");
    Inject("\"call\": \"SyncRequest\", \"truncate_after\": 200");
    SyncAnswer answer;
    EXPECT_THROW(Receive(answer), Rpc::RpcException);
    EXPECT_EQ(L"7", StoreToken());
    // Bytes cut anywhere before the end tag: the parse fails and the token stays.
    const std::string whole = Envelope("<SyncResponse xmlns=\"urn:korvexMail\" token=\"90\"><m id=\"1\"/></SyncResponse>");
    for (size_t cut : {size_t{10}, whole.find("<m "), whole.find("</SyncResponse>") + 5}) {
        SCOPED_TRACE(cut);
        SyncAnswer part;
        Keep(part, whole.substr(0, cut));
        EXPECT_TRUE(FAILED(Pass(part, 0)));
        EXPECT_EQ(L"7", StoreToken());
        EXPECT_FALSE(part.ParseError().empty());
    }
    // Hierarchy passes do not write it either; the applying pass of the whole answer does.
    SyncAnswer complete;
    Keep(complete, whole);
    EXPECT_EQ(S_OK, Pass(complete, kHierarchyPass));
    EXPECT_EQ(L"7", StoreToken());
    EXPECT_EQ(S_OK, Pass(complete, 0));
    EXPECT_EQ(L"90", StoreToken());
}

TEST_F(SyncFrame, AnItemGivenUpOnAnInvalidOrBusyAnswerLeavesTheTokenForTheNextSync)
{
    const std::string whole = Envelope("<SyncResponse xmlns=\"urn:korvexMail\" token=\"90\"><m id=\"1\"/><m id=\"2\"/>"
                                       "<m id=\"3\"/></SyncResponse>");
    const struct {
        const char *name;
        std::function<void()> fault;  // thrown at the start of item 2
        const wchar_t *token;         // the store's token after the pass
        bool handedOn;                // the pass gives its caller a new token
    } cases[] = {
        {"no fault", nullptr, L"90", true},
        {"invalid server answer", [] { throw Rpc::WinHttpException(12152, FALSE); }, L"7", false},
        {"busy past the retries", [] { throw Rpc::ServiceFaultException(L"DoSFilter", L"unavailable", ""); }, L"7",
         false},
        // A fault about the item itself is reported, and the token goes on past it.
        {"no such message", [] { throw Rpc::ServiceFaultException(L"mail.NO_SUCH_MSG", L"no such message", ""); },
         L"90", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetToken(L"7");
        SyncAnswer answer;
        Keep(answer, whole);
        HeldRecorder held(new RecordingHandler(StoreP(), 0));
        held.handler->failingOn = L"2";
        held.handler->fault = c.fault;
        ASSERT_EQ(S_OK, held.handler->Initialize());
        // The parse goes on past the item given up.
        EXPECT_EQ(S_OK, answer.Parse(held.handler, {}));
        EXPECT_EQ(1, std::count(held.handler->seen.begin(), held.handler->seen.end(), L"StartMessage 3"));
        EXPECT_EQ(c.token, StoreToken());
        EXPECT_EQ(c.handedOn, held.handler->HasNewSyncToken());
    }
}

TEST_F(SyncFrame, AnswersWithADocumentTypeAreRefusedBeforeAnyElement)
{
    SetToken(L"7");
    Inject("\"call\": \"SyncRequest\", \"doctype\": true");
    SyncAnswer answer;
    ASSERT_EQ(S_OK, Receive(answer));
    EXPECT_TRUE(answer.HasDoctype());
    std::vector<std::wstring> seen;
    EXPECT_EQ(E_SYNC_ANSWER_DOCTYPE, Pass(answer, 0, &seen));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(L"7", StoreToken());
    EXPECT_NE(std::wstring::npos, answer.ParseError().find(L"document type"));
}

TEST_F(SyncFrame, TokensAndIdsThatAreNoNumbersAreNeverReadAsZero)
{
    SetToken(L"7");
    for (const char *token : {"abc", "", "12x", "-", "99999999999999999999999"}) {
        SCOPED_TRACE(token);
        SyncAnswer answer;
        Keep(answer, Envelope(std::string("<SyncResponse token=\"") + token + "\"><m id=\"1\"/></SyncResponse>"));
        std::vector<std::wstring> failures;
        EXPECT_EQ(S_OK, Pass(answer, 0, nullptr, &failures));
        EXPECT_EQ(L"7", StoreToken());
    }
    struct Case {
        const wchar_t *text;
        bool number;
        long long value;
    } cases[] = {{L"42", true, 42},  {L"-1", true, -1},   {L"0", true, 0},    {L"", false, 0},
                 {L"4 2", false, 0}, {L"0x10", false, 0}, {L"+5", false, 0}, {L"99999999999999999999", false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        long long value = -7;
        EXPECT_EQ(c.number, ParseDecimal(c.text, value));
        EXPECT_EQ(c.number ? c.value : -7, value);
    }
}

// The server writes its dates ("md" of the answer, its folders and tags) as seconds since 1970:
// they are read as such, as the machine's local time, and never parsed as date texts.
TEST_F(SyncFrame, AnswerDatesInSecondsAreReadAsSecondsAndDateTextsAsText)
{
    auto local = [](const SYSTEMTIME &utc) {
        SYSTEMTIME machine{};
        EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &machine));
        FILETIME time{};
        EXPECT_TRUE(SystemTimeToFileTime(&machine, &time));
        return time;
    };
    SYSTEMTIME seconds{};
    FILETIME unix{};
    Util::UnixTimeToFileTime(1797671767, unix);
    ASSERT_TRUE(FileTimeToSystemTime(&unix, &seconds));
    const SYSTEMTIME text = {2026, 12, 0, 19, 9, 16, 0, 0};  // the text's seconds are not read
    struct Case {
        const wchar_t *value;
        bool read;
        FILETIME expected;
    } cases[] = {
        {L"1797671767", true, local(seconds)},
        {L"20261219T091607Z", true, local(text)},
        {L"17976x71767", false, FILETIME{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        m_log->Clear();
        FILETIME read{1, 1};
        EXPECT_EQ(c.read, ReadAnswerDate(c.value, read));
        EXPECT_EQ(c.expected.dwLowDateTime, read.dwLowDateTime);
        EXPECT_EQ(c.expected.dwHighDateTime, read.dwHighDateTime);
        EXPECT_EQ(c.read ? 0u : 1u, Logged(L"invalid date string"));
    }
    // The answer's own date, as the delta handler's conflict rule weighs it.
    m_log->Clear();
    SyncAnswer answer;
    Keep(answer, Envelope("<SyncResponse token=\"5\" md=\"1797671767\"><folder id=\"1\" md=\"1797671767\"/>"
                          "<tag id=\"64\" md=\"1797671767\"/></SyncResponse>"));
    HeldRecorder held(new RecordingHandler(StoreP(), kCountingPass));
    ASSERT_EQ(S_OK, held.handler->Initialize());
    EXPECT_EQ(S_OK, answer.Parse(held.handler, {}));
    const FILETIME date = held.handler->AnswerDate();
    EXPECT_EQ(local(seconds).dwLowDateTime, date.dwLowDateTime);
    EXPECT_EQ(local(seconds).dwHighDateTime, date.dwHighDateTime);
    EXPECT_EQ(0u, Logged(L"invalid date string"));
}

TEST_F(SyncFrame, AnItemThatCrashesTwiceInARowIsSkippedByLaterParsesUntilItChanges)
{
    auto has = [](const std::vector<std::wstring> &seen, const wchar_t *entry) {
        return std::find(seen.begin(), seen.end(), entry) != seen.end();
    };
    SyncSAXHandler::SetCrashOnIdForTesting(77);
    SetToken(L"7");
    SyncAnswer answer;
    Keep(answer, Envelope("<SyncResponse token=\"100\"><m id=\"1\" ms=\"90\"/><m id=\"77\" ms=\"120\"><x/></m>"
                          "<m id=\"2\" ms=\"95\"/></SyncResponse>"));
    std::vector<std::wstring> seen;
    std::vector<std::wstring> failures;
    EXPECT_EQ(E_FAIL, Pass(answer, 0, nullptr, &failures));
    EXPECT_TRUE(failures.empty());
    // The second crash in a row lists the item and leaves the token.
    EXPECT_EQ(E_FAIL, Pass(answer, 0, nullptr, &failures));
    EXPECT_EQ(L"7", StoreToken());
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ(L"77 : Multiple exceptions. Skipping sync for item.  Error code: -1073741819\n", failures[0]);
    // The next parse skips just that item (the hook would crash again) and completes.
    EXPECT_EQ(S_OK, Pass(answer, 0, &seen, &failures));
    EXPECT_EQ(L"100", StoreToken());
    EXPECT_TRUE(has(seen, L"StartMessage 1") && has(seen, L"StartMessage 2")) << seen.size();
    EXPECT_FALSE(has(seen, L"StartMessage 77"));
    ASSERT_EQ(1u, failures.size());
    EXPECT_NE(std::wstring::npos, failures[0].find(L"item 77 ms 120")) << failures[0];
    // A counting pass leaves it out too; a later change of the item is applied.
    SyncSAXHandler::SetCrashOnIdForTesting(0);
    EXPECT_EQ(S_OK, Pass(answer, kCountingPass, &seen));
    EXPECT_FALSE(has(seen, L"StartMessage 77"));
    EXPECT_TRUE(has(seen, L"StartMessage 2"));
    SyncAnswer changed;
    Keep(changed, Envelope("<SyncResponse token=\"101\"><m id=\"77\" ms=\"101\"/></SyncResponse>"));
    EXPECT_EQ(S_OK, Pass(changed, 0, &seen, &failures));
    EXPECT_TRUE(has(seen, L"StartMessage 77"));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(L"101", StoreToken());
}

TEST_F(SyncFrame, ACrashAtAnEndTagIsGuardedAsOneAtItsStartTag)
{
    auto has = [](const std::vector<std::wstring> &seen, const wchar_t *entry) {
        return std::find(seen.begin(), seen.end(), entry) != seen.end();
    };
    struct Case {
        const char *item;  // the element whose end tag crashes, with its id 77
        const wchar_t *listed;
    } cases[] = {
        {"<m id=\"77\" ms=\"120\"><x/></m>", L"item 77 ms 120"},
        {"<M ID=\"77\" Ms=\"121\"><x/></M>", L"item 77 ms 121"},
        // Without "ms" the element is named by its name and position with the answer's token.
        {"<m id=\"77\"><x/></m>", L"<m> #5 of token 100"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        SyncSAXHandler::SetCrashOnEndOfIdForTesting(77);
        SetToken(L"7");
        SyncAnswer answer;
        Keep(answer, Envelope(std::string("<SyncResponse token=\"100\"><m id=\"1\" ms=\"90\"/>") + c.item +
                              "<m id=\"2\" ms=\"95\"/></SyncResponse>"));
        std::vector<std::wstring> seen;
        std::vector<std::wstring> failures;
        EXPECT_EQ(E_FAIL, Pass(answer, 0, &seen, &failures));
        EXPECT_TRUE(failures.empty());
        EXPECT_TRUE(has(seen, L"StartMessage 77"));
        EXPECT_EQ(E_FAIL, Pass(answer, 0, nullptr, &failures));
        EXPECT_EQ(L"7", StoreToken());
        ASSERT_EQ(1u, failures.size());
        EXPECT_NE(std::wstring::npos, failures[0].find(L"Multiple exceptions. Skipping sync for item.")) << failures[0];
        // The next parse leaves out the whole element and completes.
        EXPECT_EQ(S_OK, Pass(answer, 0, &seen, &failures));
        EXPECT_EQ(L"100", StoreToken());
        EXPECT_TRUE(has(seen, L"StartMessage 1") && has(seen, L"StartMessage 2"));
        EXPECT_FALSE(has(seen, L"StartMessage 77"));
        ASSERT_EQ(1u, failures.size());
        EXPECT_NE(std::wstring::npos, failures[0].find(c.listed)) << failures[0];
    }
}

TEST_F(SyncFrame, TheSkipListKeepsTheNewestEntriesOnly)
{
    // One more listed item than the list keeps: each crashes twice in a row.
    constexpr long kItems = 33;
    for (long id = 1; id <= kItems; ++id) {
        SyncSAXHandler::SetCrashOnIdForTesting(id);
        SyncAnswer answer;
        const std::string text = std::to_string(id);
        Keep(answer, Envelope("<SyncResponse token=\"100\"><m id=\"" + text + "\" ms=\"" + text + "\"/></SyncResponse>"));
        ASSERT_EQ(E_FAIL, Pass(answer, 0));
        ASSERT_EQ(E_FAIL, Pass(answer, 0));
    }
    SyncSAXHandler::SetCrashOnIdForTesting(0);
    std::string body;
    for (long id = 1; id <= kItems; ++id) {
        const std::string text = std::to_string(id);
        body += "<m id=\"" + text + "\" ms=\"" + text + "\"/>";
    }
    SyncAnswer answer;
    Keep(answer, Envelope("<SyncResponse token=\"100\">" + body + "</SyncResponse>"));
    std::vector<std::wstring> seen;
    std::vector<std::wstring> failures;
    EXPECT_EQ(S_OK, Pass(answer, 0, &seen, &failures));
    // The oldest entry was dropped: that item is applied again, the others are skipped.
    std::vector<std::wstring> messages;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(messages),
                 [](const std::wstring &entry) { return entry.find(L"Message") != std::wstring::npos; });
    EXPECT_EQ((std::vector<std::wstring>{L"StartMessage 1", L"EndMessage"}), messages);
    EXPECT_EQ(static_cast<size_t>(kItems - 1), failures.size());
    EXPECT_NE(std::wstring::npos, failures.front().find(L"item 2 ms 2")) << failures.front();
    EXPECT_NE(std::wstring::npos, failures.back().find(L"item 33 ms 33")) << failures.back();
}

TEST_F(SyncFrame, TheRecordersWriteTheirLinesAndFilesWithSecretsMasked)
{
    HeldRecorder held(new RecordingHandler(StoreP()));
    RecordingHandler &h = *held.handler;
    ASSERT_EQ(S_OK, h.Initialize());
    h.SetItemType(L"message");
    h.RecordDownloadFailure(42, Rpc::FileDownloadFaultException(404, "not found"));
    h.RecordItemError(9, L"could not save", -5, 1, 0);
    h.RecordItemError(10, L"bad", 3, 0, 0);
    const std::vector<std::wstring> lines = h.GetFailureLines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(L"id=42 (type=message). Download failed.  Status code=404\n", lines[0]);
    EXPECT_EQ(L"9 : could not save  Korvex error code: -5\n", lines[1]);
    EXPECT_EQ(L"10 : bad  Error code: 3\n", lines[2]);
    // Files of the last call: the token never reaches them.
    h.SetLastCall(L"<soap:Envelope><soap:Header><context><authToken>0_SECRET_TOKEN</authToken></context>"
                  L"</soap:Header><soap:Body><SyncRequest/></soap:Body></soap:Envelope>",
                  L"<SyncResponse token='5'/>", std::string());
    EXPECT_EQ(S_OK, h.WriteSoapToTempFile(42, 0, 0));
    EXPECT_EQ(S_OK, h.WriteSoapToTempFile(42, 1, 1));
    EXPECT_EQ(S_OK, h.WriteSoapToTempFile(42, 2, 0));  // no MIME text: no file
    EXPECT_EQ(S_OK, h.WriteSoapToTempFile(42, 3, 0));  // no such mode
    ASSERT_EQ(1u, h.GetAttachmentFiles(0, false).size());
    ASSERT_EQ(1u, h.GetAttachmentFiles(1, true).size());
    EXPECT_TRUE(h.GetAttachmentFiles(2, false).empty());
    EXPECT_EQ(1u, Logged(L"No Mim RPC -- local failure tempfile not written"));
    EXPECT_EQ(1u, Logged(L"Illegal mode: 3"));
    const std::filesystem::path request = h.GetAttachmentFiles(0, false)[0];
    const std::wstring name = request.filename().wstring();
    EXPECT_EQ(0u, name.rfind(L"Req-", 0)) << name;
    EXPECT_EQ(name.size() - 7, name.rfind(L"-42.xml")) << name;
    std::ifstream in(request, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    EXPECT_EQ(std::string::npos, text.str().find("0_SECRET_TOKEN"));
    EXPECT_NE(std::string::npos, text.str().find("*****"));
    const std::filesystem::path response = h.GetAttachmentFiles(1, true)[0];
    EXPECT_EQ(0u, response.filename().wstring().rfind(L"Rsp-", 0));
}

TEST_F(SyncFrame, TheFailureFilesGoWithTheHandler)
{
    std::filesystem::path written;
    {
        HeldRecorder held(new RecordingHandler(StoreP()));
        held.handler->SetLastCall(L"<a/>", L"", std::string());
        ASSERT_EQ(S_OK, held.handler->WriteSoapToTempFile(1, 0, 0));
        written = held.handler->GetAttachmentFiles(0, false).at(0);
        EXPECT_TRUE(std::filesystem::exists(written));
    }
    EXPECT_FALSE(std::filesystem::exists(written));
}

TEST_F(SyncFrame, DownloadPathsAndZipMetadata)
{
    EXPECT_EQ(L"/service/user/~/?fmt=sync&id=42", SyncSAXHandler::BuildItemDownloadUrl(42, m_context, true, false));
    EXPECT_EQ(L"/service/user/~/?fmt=sync&id=42&body=0", SyncSAXHandler::BuildItemDownloadUrl(42, m_context, true, true));
    EXPECT_EQ(L"/service/user/~/?fmt=native&id=42", SyncSAXHandler::BuildItemDownloadUrl(42, m_context, false, true));
    EXPECT_EQ(L"/service/user/~/?fmt=zip&meta=1&zlv=3&list=1,2,3",
              SyncSAXHandler::BuildZipDownloadUrl({1, 2, 3}, m_context, 3, false));
    EXPECT_EQ(L"/service/user/~/?fmt=zip&meta=1&zlv=0&list=7&body=0",
              SyncSAXHandler::BuildZipDownloadUrl({7}, m_context, 0, true));
    EXPECT_EQ(L"/home/~/?id=9", SyncSAXHandler::BuildNoteDownloadUrl(9, m_context));
    struct Case {
        const char *json;
        long id;
    } cases[] = {{"{\"id\":\"512\",\"l\":\"2\"}", 512}, {"{\"l\":\"2\",\"id\":77}", 77},
                 {"{\"l\":\"2\"}", -1},               {"", -1},
                 {"{\"ids\":\"5\"}", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.id, SyncSAXHandler::IdFromJsonMeta(c.json));
    }
}

TEST_F(SyncFrame, AnswersBeyondTheMemoryBoundAreKeptInAFileThatGoesWithThem)
{
    std::string body;
    for (int i = 1; i <= 3000; ++i) {
        body += "<m id=\"" + std::to_string(i) + "\"/>\r\n";
    }
    const std::string whole = Envelope("<SyncResponse token=\"31\">" + body + "</SyncResponse>");
    SyncAnswer answer(4096);
    for (size_t at = 0; at < whole.size(); at += 1000) {
        const std::string piece = whole.substr(at, 1000);
        ASSERT_EQ(S_OK, answer.Append(piece.data(), static_cast<ULONG>(piece.size())));
    }
    EXPECT_TRUE(answer.InFile());
    EXPECT_EQ(whole.size(), answer.Size());
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::wstring> seen;
        EXPECT_EQ(S_OK, Pass(answer, 0, &seen));
        EXPECT_EQ(3000, std::count(seen.begin(), seen.end(), L"EndMessage"));
        EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), L"StartMessage 3000"));
    }
    EXPECT_EQ(L"31", StoreToken());
}

TEST_F(SyncFrame, TheFamilyCountsInItsCountingPassAndThePhotoPassKeepsTheToken)
{
    SetToken(L"7");
    SyncAnswer answer;
    Keep(answer, Envelope("<SyncResponse token=\"40\"><folder id=\"2\"><m id=\"1\"/><cn id=\"3\"/><appt id=\"4\"/>"
                          "<task id=\"5\"/><tag id=\"6\"/></folder></SyncResponse>"));
    auto run = [&](SyncSAXHandler *handler) {
        handler->AddRef();
        HRESULT hr = handler->Initialize();
        if (SUCCEEDED(hr)) {
            hr = answer.Parse(handler, {});
        }
        const int count = handler->GetItemCount();
        handler->Release();
        return SUCCEEDED(hr) ? count : -1;
    };
    EXPECT_EQ(6, run(new DeltaSyncServerChangesSAXHandler(StoreP(), nullptr, 0, 0, 1, nullptr, nullptr, kCountingPass)));
    EXPECT_EQ(L"7", StoreToken());
    EXPECT_EQ(0, run(new ContactPhotosSyncSAXHandler(StoreP(), nullptr, nullptr, 0)));
    EXPECT_EQ(L"7", StoreToken());
    // The GAL handler counts nothing and never writes the store's token.
    EXPECT_EQ(0, run(new GalSyncSAXHandler(StoreP(), nullptr, TRUE, nullptr, nullptr)));
    EXPECT_EQ(L"7", StoreToken());
    EXPECT_EQ(0, run(new InitialSyncSAXHandler(StoreP(), nullptr, 0, 0, 1, nullptr, kHierarchyPass)));
    EXPECT_EQ(L"7", StoreToken());
    EXPECT_EQ(0, run(new DeltaSyncServerChangesSAXHandler(StoreP(), nullptr, 0, 0, 1, nullptr, nullptr, 0)));
    EXPECT_EQ(L"40", StoreToken());
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
