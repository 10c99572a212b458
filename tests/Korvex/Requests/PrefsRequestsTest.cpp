// The preference, identity and sender-list calls as the server reads them, and their answers as
// the consumers receive them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Requests/CreateIdentityRequest.h"
#include "Requests/CreateIdentityResponse.h"
#include "Requests/DeleteIdentityRequest.h"
#include "Requests/GetIdentitiesRequest.h"
#include "Requests/GetIdentitiesResponse.h"
#include "Requests/GetPrefsRequest.h"
#include "Requests/GetPrefsResponse.h"
#include "Requests/GetWhiteBlackListRequest.h"
#include "Requests/GetWhiteBlackListResponse.h"
#include "Requests/IdentityConsumer.h"
#include "Requests/IdentityProvider.h"
#include "Requests/ModifyIdentityRequest.h"
#include "Requests/ModifyPrefsRequest.h"
#include "Requests/ModifyWhiteBlackListRequest.h"
#include "Requests/PrefsConsumer.h"
#include "Requests/WhiteBlackListConsumer.h"
#include "Requests/WhiteBlackListProvider.h"
#include "SoapTest.h"

namespace Korvex::Test::PrefsRequestsTest {

using namespace Korvex::Rpc;

using PrefsRequests = SoapTest;

class PairsIdentity : public IdentityProvider {
public:
    explicit PairsIdentity(std::vector<std::pair<const wchar_t *, const wchar_t *>> pairs) : m_pairs(std::move(pairs)) {}
    int GetCount() override { return static_cast<int>(m_pairs.size()); }
    const wchar_t *GetName(int i) override { return m_pairs[static_cast<size_t>(i)].first; }
    const wchar_t *GetValue(int i) override { return m_pairs[static_cast<size_t>(i)].second; }

private:
    std::vector<std::pair<const wchar_t *, const wchar_t *>> m_pairs;
};

class ChangeList : public WhiteBlackListProvider {
public:
    ChangeList(std::vector<std::pair<std::wstring, int>> changes, bool white) : m_changes(std::move(changes)), m_white(white) {}
    int GetCount() override { return static_cast<int>(m_changes.size()); }
    void GetEntry(int i, const wchar_t *&address, int &add) override
    {
        address = m_changes[static_cast<size_t>(i)].first.c_str();
        add = m_changes[static_cast<size_t>(i)].second;
    }
    bool IsWhiteList() override { return m_white; }

private:
    std::vector<std::pair<std::wstring, int>> m_changes;
    bool m_white;
};

const wchar_t kNinePrefs[] =
    L"<GetPrefsRequest xmlns='urn:korvexAccount'><pref name='korvexPrefFromDisplay'/>"
    L"<pref name='korvexPrefFromAddress'/><pref name='korvexPrefOutOfOfficeFromDate'/>"
    L"<pref name='korvexPrefOutOfOfficeUntilDate'/><pref name='korvexPrefOutOfOfficeReply'/>"
    L"<pref name='korvexPrefOutOfOfficeReplyEnabled'/><pref name='korvexPrefMailSendReadReceipts'/>"
    L"<pref name='korvexPrefMailRequestReadReceipts'/><pref name='korvexPrefCalendarAutoAddInvites'/>"
    L"</GetPrefsRequest>";

TEST_F(PrefsRequests, EachCallWritesItsElement)
{
    PairsIdentity none({});
    PairsIdentity two({{L"from", L"a@x"}, {L"reply", L""}});
    ChangeList mixed({{L"add1@x", 1}, {L"del1@x", 0}, {L"add2@x", 1}, {L"del2@x", 0}}, true);
    ChangeList empty({}, false);
    struct Case {
        const char *name;
        std::function<std::unique_ptr<Request>()> make;
        const wchar_t *callName;  // null: the bare path
        const wchar_t *call;
    };
    const Case cases[] = {
        {"prefs by name", [] { return std::make_unique<GetPrefsRequest>(L"korvexPrefFromDisplay"); },
         L"GetPrefsRequest", L"<GetPrefsRequest xmlns='urn:korvexAccount'><pref name='korvexPrefFromDisplay'/></GetPrefsRequest>"},
        {"the nine prefs without a session", [] { return std::make_unique<GetPrefsRequest>(); }, L"GetPrefsRequest",
         kNinePrefs},
        {"identities", [] { return std::make_unique<GetIdentitiesRequest>(); }, L"GetIdentitiesRequest",
         L"<GetIdentitiesRequest xmlns='urn:korvexAccount'/>"},
        {"create without attributes", [&] { return std::make_unique<CreateIdentityRequest>(&none, L"work"); }, nullptr,
         L"<CreateIdentityRequest xmlns='urn:korvexAccount'><identity name='work'/></CreateIdentityRequest>"},
        {"modify by id", [&] { return std::make_unique<ModifyIdentityRequest>(&two, L"id-1", 0); }, nullptr,
         L"<ModifyIdentityRequest xmlns='urn:korvexAccount'><identity id='id-1'><a name='from'>a@x</a>"
         L"<a name='reply'/></identity></ModifyIdentityRequest>"},
        {"delete by id", [] { return std::make_unique<DeleteIdentityRequest>(L"id-1", 0); }, nullptr,
         L"<DeleteIdentityRequest xmlns='urn:korvexAccount'><identity id='id-1'/></DeleteIdentityRequest>"},
        {"sender lists", [] { return std::make_unique<GetWhiteBlackListRequest>(); }, L"GetWhiteBlackListRequest",
         L"<GetWhiteBlackListRequest xmlns='urn:korvexAccount'/>"},
        {"removals before additions", [&] { return std::make_unique<ModifyWhiteBlackListRequest>(&mixed); },
         L"ModifyWhiteBlackListRequest",
         L"<ModifyWhiteBlackListRequest xmlns='urn:korvexAccount'><whiteList><addr op='-'>del1@x</addr>"
         L"<addr op='-'>del2@x</addr><addr op='+'>add1@x</addr><addr op='+'>add2@x</addr></whiteList>"
         L"</ModifyWhiteBlackListRequest>"},
        {"no changes", [&] { return std::make_unique<ModifyWhiteBlackListRequest>(&empty); },
         L"ModifyWhiteBlackListRequest", L"<ModifyWhiteBlackListRequest xmlns='urn:korvexAccount'/>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Request> request = c.make();
        if (c.callName) {
            EXPECT_STREQ(c.callName, request->CallName());
        } else {
            EXPECT_EQ(nullptr, request->CallName());
        }
        EXPECT_EQ(CanonicalElement(c.call), SentCall(*request));
    }
}

TEST_F(PrefsRequests, ModifyPrefsWritesWhatItWasGivenAndReportsIt)
{
    int written = -1;
    const int off = 0;
    ModifyPrefsRequest onlyFlag(&off, nullptr, nullptr, nullptr, written, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(1, written);
    EXPECT_EQ(CanonicalElement(L"<ModifyPrefsRequest xmlns='urn:korvexAccount'>"
                               L"<pref name='korvexPrefOutOfOfficeReplyEnabled'>FALSE</pref></ModifyPrefsRequest>"),
              SentCall(onlyFlag));
    EXPECT_EQ(nullptr, onlyFlag.CallName());

    const std::wstring longReply(9000, L'r');
    ModifyPrefsRequest reply(nullptr, longReply.c_str(), L"2024030112", nullptr, written, nullptr, nullptr, nullptr,
                             nullptr);
    Doc sent(LoadXml(Dom::Xml(reply.GetDocument())));
    EXPECT_EQ((std::vector<std::wstring>{std::wstring(8191, L'r'), L"2024030112"}),
              SelectTexts(sent.Get(), L"//account:pref"));

    // Without a session the server's version counts as 0: the read-receipt request is left out.
    ModifyPrefsRequest stripped({{L"KorvexPrefMailRequestReadReceipts", L"TRUE"}}, written);
    EXPECT_EQ(0, written);
    EXPECT_EQ(L"(no call) ", SentCall(stripped).substr(0, 10));
    ModifyPrefsRequest sorted({{L"b", L"2"}, {L"a", L"1"}, {L"korvexPrefMailRequestReadReceipts", L"x"}}, written);
    EXPECT_EQ(1, written);
    EXPECT_EQ(CanonicalElement(L"<ModifyPrefsRequest xmlns='urn:korvexAccount'><pref name='a'>1</pref>"
                               L"<pref name='b'>2</pref></ModifyPrefsRequest>"),
              SentCall(sorted));
    ModifyPrefsRequest empty(std::map<std::wstring, std::wstring>{}, written);
    EXPECT_EQ(0, written);

    const wchar_t *values[] = {L"x@y", L"z@y"};
    ModifyPrefsRequest several(L"korvexPrefMailForwardingAddress", values, 2, written);
    EXPECT_EQ(1, written);
    ModifyPrefsRequest clear(L"korvexPrefMailForwardingAddress", nullptr, 0, written);
    EXPECT_EQ(1, written);
    EXPECT_EQ(CanonicalElement(L"<ModifyPrefsRequest xmlns='urn:korvexAccount'>"
                               L"<pref name='korvexPrefMailForwardingAddress'/></ModifyPrefsRequest>"),
              SentCall(clear));
}

TIME_ZONE_INFORMATION FixedZone(LONG bias)
{
    TIME_ZONE_INFORMATION zone{};
    zone.Bias = bias;
    return zone;
}

TIME_ZONE_INFORMATION UsEastern()
{
    TIME_ZONE_INFORMATION zone = FixedZone(300);
    zone.DaylightBias = -60;
    zone.StandardDate = {0, 11, 0, 1, 2, 0, 0, 0};  // first Sunday of November
    zone.DaylightDate = {0, 3, 0, 2, 2, 0, 0, 0};   // second Sunday of March
    return zone;
}

TEST(PrefsOutOfOfficeDates, ALocalDateGoesOutAsTheUtcTimeOfItsMidnight)
{
    const TIME_ZONE_INFORMATION utc = FixedZone(0), west = FixedZone(300), east = FixedZone(-60),
                                india = FixedZone(-330), eastern = UsEastern();
    struct Case {
        const wchar_t *date;
        const TIME_ZONE_INFORMATION *zone;
        const wchar_t *sent;
    };
    for (const Case &c : {Case{L"20240301", &utc, L"20240301000000Z"}, Case{L"20240301", &west, L"20240301050000Z"},
                          Case{L"20240301", &east, L"20240229230000Z"}, Case{L"20240101", &india, L"20231231183000Z"},
                          Case{L"20240701", &eastern, L"20240701040000Z"}, Case{L"20240115", &eastern, L"20240115050000Z"},
                          Case{L"2024030112", &west, L"2024030112"}, Case{L"", &west, L""},
                          Case{L"2024ab01", &west, L"2024ab01"}, Case{L"20241301", &west, L"20241301"}}) {
        EXPECT_EQ(c.sent, ModifyPrefsRequest::OutOfOfficeDate(c.date, c.zone)) << c.date;
    }
    const std::wstring longDate(40, L'9');
    EXPECT_EQ(longDate, ModifyPrefsRequest::OutOfOfficeDate(longDate.c_str(), &west));
}

class PrefsRecorder : public PrefsConsumer, public IdentityConsumer, public WhiteBlackListConsumer {
public:
    int OnPref(const wchar_t *name, const wchar_t *value) override
    {
        lines.push_back(std::wstring(name) + L"=" + value);
        return 0;
    }
    void *BeginIdentity(const wchar_t *name, const wchar_t *id) override
    {
        lines.push_back(std::wstring(L"identity ") + name + L" " + (id ? id : L"(none)"));
        return this;
    }
    void AddAttribute(void *context, const wchar_t *name, const wchar_t *value) override
    {
        lines.push_back(std::wstring(context ? L"  " : L"  (null) ") + name + L"=" + value);
    }
    void AddBlackListEntry(const wchar_t *address) override { lines.push_back(std::wstring(L"black ") + address); }
    void AddWhiteListEntry(const wchar_t *address) override { lines.push_back(std::wstring(L"white ") + address); }
    std::vector<std::wstring> lines;
};

MadeResponse Answer(const std::wstring &body)
{
    Doc document(LoadXml(AnswerEnvelope(body)));
    return MadeResponse(document ? Response::Manager::NewResponse(document.Get()) : nullptr);
}

TEST_F(PrefsRequests, AnswersReachTheirConsumers)
{
    PrefsRecorder recorder;
    MadeResponse prefs = Answer(L"<GetPrefsResponse xmlns='urn:korvexAccount'><pref name='a'>1</pref>"
                                L"<pref name='empty'/><pref>no name</pref><pref name='b'>2</pref></GetPrefsResponse>");
    auto *prefsAnswer = dynamic_cast<GetPrefsResponse *>(prefs.get());
    ASSERT_NE(nullptr, prefsAnswer);
    EXPECT_EQ(0, prefsAnswer->Consume(nullptr));
    EXPECT_EQ(1, prefsAnswer->Consume(&recorder));
    EXPECT_EQ((std::vector<std::wstring>{L"a=1", L"b=2"}), recorder.lines);

    recorder.lines.clear();
    MadeResponse identities = Answer(
        L"<GetIdentitiesResponse xmlns='urn:korvexAccount'><identity name='w' id='1'><a name='from'>x@y</a>"
        L"<a name='empty'/></identity><identity><a name='orphan'>v</a></identity></GetIdentitiesResponse>");
    auto *identityAnswer = dynamic_cast<GetIdentitiesResponse *>(identities.get());
    ASSERT_NE(nullptr, identityAnswer);
    EXPECT_EQ(1, identityAnswer->Consume(&recorder));
    EXPECT_EQ((std::vector<std::wstring>{L"identity w 1", L"  from=x@y", L"  empty=", L"  (null) orphan=v"}),
              recorder.lines);

    recorder.lines.clear();
    MadeResponse lists = Answer(L"<GetWhiteBlackListResponse xmlns='urn:korvexAccount'><whiteList><addr>w1</addr>"
                                L"<addr>w2</addr></whiteList><blackList><addr>@b</addr></blackList>"
                                L"</GetWhiteBlackListResponse>");
    auto *listAnswer = dynamic_cast<GetWhiteBlackListResponse *>(lists.get());
    ASSERT_NE(nullptr, listAnswer);
    EXPECT_EQ(1, listAnswer->Consume(&recorder));
    EXPECT_EQ((std::vector<std::wstring>{L"black @b", L"white w1", L"white w2"}), recorder.lines);
    EXPECT_EQ(0, listAnswer->Consume(nullptr));
}

}  // namespace Korvex::Test::PrefsRequestsTest
