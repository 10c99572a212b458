// The handlers' revision bookkeeping and date rule: which server change is written over a local
// object, where the revision goes, and which side wins against a pending local change.
#include <gtest/gtest.h>

#include "HandlerStoreFixture.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using Sync::SaxHandlers::SyncSAXHandler;

class HandlerRevisions : public HandlerStoreTest {};

TEST_F(HandlerRevisions, TheServerRevisionIsWrittenOnlyWhenItIsGreaterThanTheStoredNumber)
{
    const Bytes eid = MappedMessage(Inbox(), L"revised", 5001);
    ComPtr<IMessage> message = P::OpenMessage(StoreP(), eid);
    ComPtr<IMAPIFolder> bare = MappedFolder(m_ipm.Get(), L"No revision", 5002);
    HandlerHold<TestDeltaHandler> handler(NewDelta());
    Init(handler.handler);
    // A result of 1 lets the server's version be written, 0 keeps what is stored. Revisions
    // compare as numbers: "9" against "10" gives 1, although as text "9" sorts higher. A side that
    // is absent or does not read as a number ("1x", "abc") gives 1 too, while "-20" does read as
    // one and loses to 12.
    struct Case {
        const wchar_t *stored;  // null: none stored
        long id;
        const wchar_t *server;
        int expected;
    } cases[] = {
        {L"12", 5001, L"12", 0}, {L"12", 5001, L"11", 0},   {L"12", 5001, L"13", 1},
        {L"12", 5001, nullptr, 1}, {L"12", 5001, L"1x", 1}, {L"12", 5001, L"-20", 0},
        {L"9", 5001, L"10", 1},   {L"abc", 5001, L"5", 1},  {nullptr, 5002, L"5", 1},
        {L"12", 5999, L"1", 1},  // not mapped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_wstring(c.id) + L" " + (c.stored ? c.stored : L"-") + L" vs " +
                     (c.server ? c.server : L"-"));
        // The rows share one message, so a row with a stored value sets it afresh, and the folder
        // behind 5002 is never given one. The 5999 row leaves "12" on the message, and its lower
        // "1" still yields 1 because that id leads to no object.
        if (c.stored) {
            SetRevision(message.Get(), c.stored);
        }
        EXPECT_EQ(c.expected, handler->CheckReplicationIDForUpdate(c.id, c.server, 0));
    }
}

TEST_F(HandlerRevisions, TheRevisionGoesOnTheMappedObjectOrOnEveryInstanceOfAnOrphan)
{
    const Bytes mapped = MappedMessage(Inbox(), L"mapped", 5011);
    const Bytes first = Message(Inbox(), L"instance 1", 0);
    const Bytes second = Message(Inbox(), L"instance 2", 0);
    HandlerHold<TestDeltaHandler> handler(NewDelta());
    Init(handler.handler);
    // The last argument picks the path: 0 finds the object through its id, 1 goes to the instances
    // in the handler's uid map.
    handler->AddKorvexReplicationId(5011, L"77", 0);
    EXPECT_EQ(L"77", RevisionOf(P::OpenMessage(StoreP(), mapped).Get()));
    // An id the map does not know writes nothing and fails nothing.
    handler->AddKorvexReplicationId(5999, L"78", 0);
    // An orphan with an empty map writes nothing; with its instances, every one.
    handler->AddKorvexReplicationId(5011, L"79", 1);
    // The orphan path does not fall back on the id: 5011 is mapped, yet its message keeps 77, and
    // the check below answers 1 for "1" although 77 is greater.
    EXPECT_EQ(L"77", RevisionOf(P::OpenMessage(StoreP(), mapped).Get()));
    EXPECT_EQ(1, handler->CheckReplicationIDForUpdate(5011, L"1", 1));
    // The calls above need an empty map, so the instances are entered only now.
    handler->UidMap().Put("uid-1", static_cast<ULONG>(first.size()), first.data(), false);
    handler->UidMap().Put("uid-2", static_cast<ULONG>(second.size()), second.data(), false);
    handler->AddKorvexReplicationId(5011, L"80", 1);
    EXPECT_EQ(L"80", RevisionOf(P::OpenMessage(StoreP(), first).Get()));
    EXPECT_EQ(L"80", RevisionOf(P::OpenMessage(StoreP(), second).Get()));
    // Instances follow the same greater-than rule: 80 against the stored 80 gives 0, 81 gives 1.
    EXPECT_EQ(0, handler->CheckReplicationIDForUpdate(5011, L"80", 1));
    EXPECT_EQ(1, handler->CheckReplicationIDForUpdate(5011, L"81", 1));
}

TEST_F(HandlerRevisions, TheDateRuleWeighsEachSidesAgeOnItsOwnClockAndATieGoesToTheServer)
{
    const Bytes eid = Message(Inbox(), L"conflicted", 0);
    // The two FILETIME halves are joined into one 64-bit count of 100 ns units, so that ages can
    // be subtracted directly.
    const long long start = (static_cast<long long>(m_start.dwHighDateTime) << 32) | m_start.dwLowDateTime;
    // The server's clock runs a day behind: skew does not decide.
    const long long serverNow = start - 24 * 60 * kMinute;
    // In "local change older" the local change lies 30 minutes before start and the server's 10
    // minutes before serverNow, which is a day earlier in raw time. Comparing raw times would keep
    // the local change; comparing the ages, 30 against 10, gives the server the win. A missing
    // time on either side also gives 1.
    struct Case {
        const char *name;
        long long localAgeMinutes;  // -1: no modification time
        bool ownTime;               // the product's own modification time instead of MAPI's
        long long serverAgeMinutes;
        bool serverTimeKnown;
        bool answerDateKnown;
        int expected;
    } cases[] = {
        {"equal ages", 10, false, 10, true, true, 1},
        {"local change older", 30, false, 10, true, true, 1},
        {"server change older", 10, false, 30, true, true, 0},
        {"only the product's own time", 10, true, 30, true, true, 0},
        {"no local modification time", -1, false, 30, true, true, 1},
        {"server change time unknown", 10, false, 30, false, true, 1},
        {"answer date unknown", 10, false, 30, true, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HandlerHold<TestDeltaHandler> handler(NewDelta());
        Init(handler.handler);
        handler->SetAnswerDate(c.answerDateKnown ? FileTimeOf(serverNow) : FILETIME{});
        ComPtr<IMessage> message = P::OpenMessage(StoreP(), eid);
        const ULONG own = Tag(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME);
        // The rows reuse one message, so both times are removed first; a time left from an earlier
        // row would otherwise decide this one. The macro declares its own two-entry struct, hence
        // the cast to LPSPropTagArray.
        SizedSPropTagArray(2, both) = {2, {PR_LAST_MODIFICATION_TIME, own}};
        ASSERT_TRUE(SUCCEEDED(message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&both), nullptr)));
        if (c.localAgeMinutes >= 0) {
            SPropValue v{};
            v.ulPropTag = c.ownTime ? own : PR_LAST_MODIFICATION_TIME;
            v.Value.ft = FileTimeOf(start - c.localAgeMinutes * kMinute);
            // Nothing is saved: the handler is given this same open message and reads the time
            // from it.
            ASSERT_EQ(S_OK, message->SetProps(1, &v, nullptr));
        }
        const FILETIME serverChange = c.serverTimeKnown ? FileTimeOf(serverNow - c.serverAgeMinutes * kMinute) : FILETIME{};
        EXPECT_EQ(c.expected, handler->DoesServerWinConflict(message.Get(), serverChange));
    }
}

TEST_F(HandlerRevisions, TheServerClockIsReadFromTheAnswersDateInSeconds)
{
    const Bytes eid = Message(Inbox(), L"dated", 0);
    ComPtr<IMessage> message = P::OpenMessage(StoreP(), eid);
    const long long start = (static_cast<long long>(m_start.dwHighDateTime) << 32) | m_start.dwLowDateTime;
    SPropValue v{};
    v.ulPropTag = PR_LAST_MODIFICATION_TIME;
    v.Value.ft = FileTimeOf(start - 10 * kMinute);
    ASSERT_EQ(S_OK, message->SetProps(1, &v, nullptr));
    // The answer is dated 1,800,000,000 s after 1970; its change is 30 minutes older.
    const long long answered = 1800000000LL * 10000000LL + 116444736000000000LL;
    // The answer's date comes to 134,444,736,000,000,000 units of 100 ns since 1601, the second
    // term being the distance from 1601 to 1970.
    const FILETIME change = FileTimeOf(answered - 30 * kMinute);
    HandlerHold<TestDeltaHandler> handler(NewDelta());
    Init(handler.handler);
    // The parse has to come first, because here the answer's md attribute is the handler's source
    // for the date; SetAnswerDate is not called. The server's change is then 30 minutes old
    // against 10 for the local one.
    ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope("", "900", " md=\"1800000000\"")));
    // The older server change loses; without the answer's date the server would win.
    EXPECT_EQ(0, handler->DoesServerWinConflict(message.Get(), change));
}

// Collects what the "ids" of each deleted element read as.
class IdsReader : public SyncSAXHandler {
public:
    explicit IdsReader(IMsgStore *store) : SyncSAXHandler(store, nullptr, 0, 0, 1, nullptr, 1) {}
    std::vector<std::vector<long>> read;

protected:
    HRESULT DeleteItems(ISAXAttributes *attributes) override
    {
        // The list is added before reading, so an element whose ids hold nothing usable still
        // takes its place and the results stay aligned with the cases.
        read.emplace_back();
        ReadIdsAttribute(attributes, read.back());
        return S_OK;
    }
};

TEST_F(HandlerRevisions, IdListsKeepTheirNumbersInOrderAndLeaveOutWhatIsNoId)
{
    std::string many;
    std::vector<long> manyIds;
    for (long i = 1; i <= 100000; ++i) {
        // The finished list is 588,894 characters long, so it also tries an attribute far larger
        // than the other cases.
        many += (i > 1 ? "," : "") + std::to_string(i);
        manyIds.push_back(i);
    }
    // Duplicates and negative numbers stay. 99999999999 is dropped because it exceeds 2147483647,
    // the largest value of a 32-bit long, and the entries around it survive.
    const std::vector<std::pair<std::string, std::vector<long>>> cases = {
        {"5,6,7", {5, 6, 7}},
        {" 5 , 6,7 ", {5, 6, 7}},
        {"5,x,7", {5, 7}},
        {"5,,7,", {5, 7}},
        {"5,5,5", {5, 5, 5}},
        {"-3,99999999999,4", {-3, 4}},
        {"", {}},
        {many, manyIds},
    };
    std::string inner;
    for (const auto &c : cases) {
        inner += "<deleted ids=\"" + c.first + "\"/>";
    }
    HandlerHold<IdsReader> reader(new IdsReader(StoreP()));
    Init(reader.handler);
    ASSERT_EQ(S_OK, Feed(reader.handler, SyncEnvelope(inner)));
    // This must stop the test on a mismatch, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(cases.size(), reader->read.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first.substr(0, 40));
        EXPECT_EQ(cases[i].second, reader->read[i]);
    }
    // Of the eight lists only "5,x,7" contains an x, so exactly one warning may name it.
    EXPECT_EQ(1u, m_log->Count(Util::LogBits::Warning, L"entries of ids are no item ids (the first: 'x')"));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
