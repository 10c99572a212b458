// The Inbox's out-of-office rules table: the one rule row in the caller's types and character set,
// edits refused, and (in the BES edition, through the client) the template message that GetTable
// makes from the server's reply and that carries the reply both ways.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <cstring>
#include <string>
#include <vector>

#include "Mapi/CEntryID.h"
#include "ObjectStoreFixture.h"
#include "Objects/CKorvexExchangeModifyTable.h"
#include "Objects/CKorvexExchangeRulesTable.h"

namespace Korvex::Test::StoreObjects {
namespace {

using Store::CKorvexExchangeModifyTable;
using Store::CKorvexExchangeRulesTable;

// Templates() finds the hidden messages by this class, and the test that saves a message in the
// Outbox sets it to show that the class alone does not make a message the template.
constexpr wchar_t kTemplateClass[] = L"IPM.Note.Rules.OofTemplate.Microsoft";
constexpr char kAccount[] = "alice@example.test";
constexpr ULONG kRowAdd = 1;  // a row to add

// The AddRef supplies the one reference that held then owns, since storing the pointer through
// Put() counts nothing. If creation fails, the failure is recorded and the result is null, so
// callers test it before use.
template <class T>
ComPtr<T> NewObject()
{
    KvxAtl::CComObject<T> *object = nullptr;
    EXPECT_EQ(S_OK, KvxAtl::CComObject<T>::CreateInstance(&object));
    ComPtr<T> held;
    if (object) {
        object->AddRef();
        *held.Put() = object;
    }
    return held;
}

// Frees the rows when the scope ends, which also covers the early return of a failed ASSERT.
// Pointers into a row are good only while its RowSet lives, so whatever must outlast it has to be
// copied.
struct RowSet {
    ~RowSet() { FreeProws(rows); }
    SRowSet *rows = nullptr;
};

// The value union of MAPI has no member for rule actions, so the pointer is read through lpszA and
// cast. The caller checks the tag first; the cast itself checks nothing.
const ACTIONS *ActionsOf(const SPropValue &value) { return reinterpret_cast<const ACTIONS *>(value.Value.lpszA); }

// The one action must be an out-of-office reply naming the template.
void ExpectReplyNaming(const SPropValue &value, const Bytes &eid)
{
    // A failed ASSERT leaves only this function. The two callers here go on with their next check
    // unless they wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(Store::PR_RULE_ACTIONS, value.ulPropTag);
    const ACTIONS *actions = ActionsOf(value);
    ASSERT_TRUE(actions);
    EXPECT_EQ(1u, actions->ulVersion);
    ASSERT_EQ(1u, actions->cActions);
    const ACTION &action = actions->lpAction[0];
    EXPECT_EQ(OP_OOF_REPLY, action.acttype);
    EXPECT_EQ(0u, action.ulActionFlavor);
    EXPECT_EQ(nullptr, action.lpRes);
    // The length is settled before the comparison, which reads eid.size() bytes from the action's
    // id.
    ASSERT_EQ(eid.size(), action.actReply.cbEntryId);
    EXPECT_EQ(0, std::memcmp(eid.data(), action.actReply.lpEntryId, eid.size()));
    // The template is named by its entry id alone; the GUID beside it stays zero.
    EXPECT_EQ(GUID{}, action.actReply.guidReplyTemplate);
}

// Tests reach the table in two ways: RulesTable builds it directly from a flag, a state and an id,
// while InboxRules goes through the Inbox, where GetTable depends on the server's preferences. For
// the second way the order is ServerPrefs to set the server, Refresh to make the store ask again,
// then ReadRule to call GetTable. Templates and ServerPrefs then show what that left in the store
// and on the server.
class OofRulesTableTest : public ObjectStoreTest {
protected:
    // The id is handed over as bytes and no message is opened here, so the tests can pass made-up
    // ids that name nothing.
    ComPtr<IMAPITable> RulesTable(ULONG flags, BOOL enabled, const Bytes &eid)
    {
        ComPtr<CKorvexExchangeRulesTable> table = NewObject<CKorvexExchangeRulesTable>();
        Mapi::CEntryID id(static_cast<ULONG>(eid.size()), reinterpret_cast<const ENTRYID *>(eid.data()));
        EXPECT_EQ(S_OK, table->Initialize(flags, enabled, id));
        return ComPtr<IMAPITable>::Share(table.Get());
    }

    // The Inbox's out-of-office rules through the store object's Inbox.
    ComPtr<IExchangeModifyTable> InboxRules()
    {
        Store::SpecialFolderEid inbox = m_store->GetInboxEid();
        EXPECT_NE(0u, inbox.cb);
        ComPtr<IMAPIFolder> folder = OpenWrappedFolder(Bytes(inbox.lpb, inbox.lpb + inbox.cb));
        ComPtr<IExchangeModifyTable> rules;
        // EXPECT is used because gtest's fatal assertions need a function that returns void. A
        // failure therefore shows up as a null result, which the tests catch with
        // ASSERT_TRUE(rules).
        EXPECT_TRUE(folder);
        if (folder) {
            EXPECT_EQ(S_OK, folder->OpenProperty(PR_RULES_TABLE, &IID_IExchangeModifyTable, 0, MAPI_DEFERRED_ERRORS,
                                                 reinterpret_cast<IUnknown **>(rules.Put())));
        }
        return rules;
    }
    // The template's entry id as the rule's action names it, and the rule's state.
    void ReadRule(IExchangeModifyTable *rules, Bytes &eid, LONG &state)
    {
        // Each call asks for a new table, so this is the step that makes the template or picks up
        // changed preferences. The results are assigned only after the last ASSERT; callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE so as not to go on with old values.
        ComPtr<IMAPITable> table;
        ASSERT_EQ(S_OK, rules->GetTable(MAPI_UNICODE, table.Put()));
        RowSet read;
        // Up to ten rows are asked for, so that a surplus second row would be seen and fail the
        // count.
        ASSERT_EQ(S_OK, table->QueryRows(10, 0, &read.rows));
        ASSERT_EQ(1u, read.rows->cRows);
        const SRow &row = read.rows->aRow[0];
        const SPropValue *actions = PpropFindProp(row.lpProps, row.cValues, Store::PR_RULE_ACTIONS);
        const SPropValue *ruleState = PpropFindProp(row.lpProps, row.cValues, Store::PR_RULE_STATE);
        ASSERT_TRUE(actions && ruleState && ActionsOf(*actions) && ActionsOf(*actions)->cActions == 1);
        const ACTION &action = ActionsOf(*actions)->lpAction[0];
        const BYTE *bytes = reinterpret_cast<const BYTE *>(action.actReply.lpEntryId);
        // The id is copied because its bytes belong to the row, which read frees on return.
        eid.assign(bytes, bytes + action.actReply.cbEntryId);
        state = ruleState->Value.l;
    }
    // The entry ids of the Inbox's hidden template messages.
    std::vector<Bytes> Templates()
    {
        Store::SpecialFolderEid inbox = m_store->GetInboxEid();
        // The folder is opened through StoreP() and not as a wrapped folder, so the search sees
        // what is stored without asking for the rules table.
        ComPtr<IMAPIFolder> folder = P::OpenFolder(StoreP(), Bytes(inbox.lpb, inbox.lpb + inbox.cb));
        std::vector<Bytes> found;
        ComPtr<IMAPITable> table;
        // Hidden messages are listed only in the associated contents, not in the normal contents
        // table.
        if (!folder || FAILED(folder->GetContentsTable(MAPI_ASSOCIATED, table.Put()))) {
            ADD_FAILURE() << "no hidden contents of the Inbox";
            return found;
        }
        SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_MESSAGE_CLASS_W}};
        RowSet read;
        EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0,
                                       &read.rows));
        for (ULONG r = 0; read.rows && r < read.rows->cRows; ++r) {
            const SPropValue *v = read.rows->aRow[r].lpProps;
            // A row without a class carries an error tag in this column, and its union then holds
            // a code instead of a pointer, so the tag is compared before the text is read. The
            // indexes follow the column order set above: 0 is the entry id, 1 the class.
            if (v[1].ulPropTag == PR_MESSAGE_CLASS_W && std::wstring(v[1].Value.lpszW) == kTemplateClass) {
                found.emplace_back(v[0].Value.bin.lpb, v[0].Value.bin.lpb + v[0].Value.bin.cb);
            }
        }
        return found;
    }
    // The account's preferences as the server holds them (JSON), after the given changes.
    std::string ServerPrefs(const std::string &changes = {})
    {
        // The changes are bare JSON members without outer braces, such as "prefs":
        // {"korvexPrefOutOfOfficeReply": "Away"}. With none given, the request names just the
        // account, which is how the tests read the present values.
        const std::string body =
            std::string("{\"account\": \"") + kAccount + "\"" + (changes.empty() ? "" : ", " + changes) + "}";
        const TestServer::Reply reply = m_server->Control(L"POST", L"/account", body);
        EXPECT_EQ(200u, reply.status) << reply.body;
        return reply.body;
    }
    // The server's preferences are read again at the next use, as after the refresh interval;
    // forget: the answer kept from an earlier read goes too (the client's copy keeps its store
    // between cases).
    void Refresh(bool forget = false)
    {
        SPropTagArray stamp{1, {Tag(NamedProps::PR_KORVEX_PREFS_LAST_SYNC_TIME, PT_SYSTIME)}};
        ASSERT_EQ(S_OK, StoreP()->DeleteProps(&stamp, nullptr));
        // The test of unreadable answers needs this: an answer kept from an earlier case could
        // otherwise stand in for the one that cannot be read.
        if (forget) {
            SPropTagArray kept{1, {Tag(NamedProps::PR_KORVEX_PREFS_SNAPSHOT, PT_BINARY)}};
            ASSERT_EQ(S_OK, StoreP()->DeleteProps(&kept, nullptr));
        }
    }
    static std::string Pref(const char *name, const char *value)
    {
        // Nothing is escaped, so neither part may hold a quote or a backslash. The tests also
        // search the server's answer for this exact text, including the single blank after the
        // colon.
        return std::string("\"") + name + "\": \"" + value + "\"";
    }
};

TEST_F(OofRulesTableTest, TheOneRowShowsTheRuleInTheCallersCharacterSetWithOneReplyNamingTheTemplate)
{
    // An entry id starts with four flag bytes, here zero; the five bytes after them are arbitrary.
    const Bytes eid = {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55};
    const struct {
        ULONG flags;
        BOOL enabled;
        LONG state;
    } cases[] = {{MAPI_UNICODE, TRUE, 13}, {0, FALSE, 12}, {MAPI_UNICODE, FALSE, 12}, {0, TRUE, 13}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " enabled " << c.enabled);
        const bool wide = c.flags & MAPI_UNICODE;
        ComPtr<IMAPITable> table = RulesTable(c.flags, c.enabled, eid);
        ASSERT_TRUE(table);
        RowSet read;
        ASSERT_EQ(S_OK, table->QueryRows(10, 0, &read.rows));
        ASSERT_EQ(1u, read.rows->cRows);
        const SRow &row = read.rows->aRow[0];
        std::vector<ULONG> tags;
        for (ULONG i = 0; i < row.cValues; ++i) {
            tags.push_back(row.lpProps[i].ulPropTag);
        }
        // The low half of a tag is its type. MAPI_UNICODE changes just the two text columns, from
        // 001E to 001F. The order matters too, because the values below are read by position.
        EXPECT_EQ((std::vector<ULONG>{PR_INSTANCE_KEY, 0x66740014, 0x66760003, wide ? 0x6681001Fu : 0x6681001Eu,
                                      0x66770003, 0x66780003, 0x66830003, wide ? 0x6682001Fu : 0x6682001Eu, 0x668000FE,
                                      0x667900FD}),
                  tags);
        // The comparison above does not stop the test, and with another number of columns the
        // fixed indexes below could run past the row.
        if (tags.size() != 10) {
            continue;
        }
        const SPropValue *v = row.lpProps;
        // The key is the number 1 in eight bytes, lowest byte first, the same number that the next
        // column gives as a 64-bit integer.
        EXPECT_EQ((Bytes{1, 0, 0, 0, 0, 0, 0, 0}), Bytes(v[0].Value.bin.lpb, v[0].Value.bin.lpb + v[0].Value.bin.cb));
        EXPECT_EQ(1, v[1].Value.li.QuadPart);
        EXPECT_EQ(0, v[2].Value.l);
        if (wide) {
            EXPECT_EQ(std::wstring(L"MSFT:TDX OOF Rules"), v[3].Value.lpszW);
            EXPECT_EQ(std::wstring(), v[7].Value.lpszW);
        } else {
            EXPECT_EQ(std::string("MSFT:TDX OOF Rules"), v[3].Value.lpszA);
            EXPECT_EQ(std::string(), v[7].Value.lpszA);
        }
        EXPECT_EQ(c.state, v[4].Value.l);
        EXPECT_EQ(2, v[5].Value.l);
        EXPECT_EQ(0, v[6].Value.l);
        ExpectReplyNaming(v[8], eid);
        // The rule has no condition: the column is present with its proper type, but its pointer
        // is null.
        EXPECT_EQ(nullptr, v[9].Value.lpszA);
    }
}

TEST_F(OofRulesTableTest, ColumnsSetWithTheRealTypesAreShownBackAndTheRowsFollowThem)
{
    const Bytes eid = {0, 0, 0, 0, 0xAB};
    ComPtr<IMAPITable> table = RulesTable(MAPI_UNICODE, TRUE, eid);
    ASSERT_TRUE(table);
    // The default row has the state at index 4, before the actions at 8 and the condition at 9.
    // Asking for the actions first shows that rows follow the caller's order and drop the other
    // seven columns.
    SizedSPropTagArray(3, columns) = {3, {Store::PR_RULE_ACTIONS, Store::PR_RULE_STATE, Store::PR_RULE_CONDITION}};
    ASSERT_EQ(S_OK, table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0));
    // The caller's list is left as it was given.
    EXPECT_EQ(Store::PR_RULE_ACTIONS, columns.aulPropTag[0]);
    SPropTagArray *shown = nullptr;
    ASSERT_EQ(S_OK, table->QueryColumns(0, &shown));
    EXPECT_EQ((std::vector<ULONG>{0x668000FE, 0x66770003, 0x667900FD}),
              std::vector<ULONG>(shown->aulPropTag, shown->aulPropTag + shown->cValues));
    MAPIFreeBuffer(shown);
    RowSet read;
    ASSERT_EQ(S_OK, table->QueryRows(10, 0, &read.rows));
    ASSERT_EQ(1u, read.rows->cRows);
    ASSERT_EQ(3u, read.rows->aRow[0].cValues);
    const SPropValue *v = read.rows->aRow[0].lpProps;
    ExpectReplyNaming(v[0], eid);
    EXPECT_EQ(13, v[1].Value.l);
    EXPECT_EQ(Store::PR_RULE_CONDITION, v[2].ulPropTag);
    // The forwarded calls reach the one-row view.
    ULONG count = 0;
    EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(1u, count);
}

TEST_F(OofRulesTableTest, EditsAreRefusedAndTheLastErrorIsAnEmptyTextOfTheCallersKind)
{
    ComPtr<CKorvexExchangeModifyTable> rules = NewObject<CKorvexExchangeModifyTable>();
    ASSERT_TRUE(rules);
    // The refused null store does not spoil the object: the same instance accepts a real store in
    // the next call.
    EXPECT_EQ(E_INVALIDARG, rules->Init(nullptr));
    EXPECT_EQ(S_OK, rules->Init(m_store));
    ROWLIST list{1, {{kRowAdd, 0, nullptr}}};
    EXPECT_EQ(MAPI_E_NO_SUPPORT, rules->ModifyTable(0, &list));
    // The answer is the same without a list, so the refusal does not depend on what the caller
    // wants to change.
    EXPECT_EQ(MAPI_E_NO_SUPPORT, rules->ModifyTable(0, nullptr));
    for (ULONG flags : {ULONG{MAPI_UNICODE}, ULONG{0}}) {
        MAPIERROR *error = nullptr;
        ASSERT_EQ(S_OK, rules->GetLastError(MAPI_E_NO_SUPPORT, flags, &error));
        ASSERT_TRUE(error && error->lpszError);
        EXPECT_EQ(0u, error->ulVersion);
        EXPECT_EQ(nullptr, error->lpszComponent);
        if (flags) {
            // Reading a whole wchar_t requires both of its bytes to be zero, whereas the other
            // branch looks at a single byte.
            EXPECT_EQ(L'\0', *reinterpret_cast<const wchar_t *>(error->lpszError));
        } else {
            EXPECT_EQ('\0', *reinterpret_cast<const char *>(error->lpszError));
        }
        // One call frees the structure together with its text, as MAPI callers expect of a
        // returned MAPIERROR.
        MAPIFreeBuffer(error);
    }
    IUnknown *other = nullptr;
    EXPECT_EQ(E_NOINTERFACE, rules->QueryInterface(IID_IMAPITable, reinterpret_cast<void **>(&other)));
}

// In the single-user BES edition of the agent's copy, whose session signs in to the test server:
// the cases below run only there.
TEST_F(OofRulesTableTest, WithoutATemplateTheFirstGetTableMakesOneWithTheServersTextAndTheSecondFindsIt)
{
    if (ClientChildEdition() != L"agent") {
        GTEST_SKIP() << "runs in the BES agent's copy";
    }
    ServerPrefs("\"prefs\": {" + Pref("korvexPrefOutOfOfficeReply", "Gone fishing") +
                ", " + Pref("korvexPrefOutOfOfficeReplyEnabled", "TRUE") + "}");
    Refresh();
    // The count of one below proves that GetTable made the template only if none was there before.
    ASSERT_TRUE(Templates().empty());
    ComPtr<IExchangeModifyTable> rules = InboxRules();
    ASSERT_TRUE(rules);
    Bytes first;
    LONG state = 0;
    ASSERT_NO_FATAL_FAILURE(ReadRule(rules.Get(), first, state));
    EXPECT_EQ(13, state);
    const std::vector<Bytes> made = Templates();
    ASSERT_EQ(1u, made.size());
    ComPtr<IMessage> stored = P::OpenMessage(StoreP(), made[0]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(L"Gone fishing", P::Text(stored.Get(), PR_BODY_W));
    ULONG same = 0;
    // MAPI may give one message entry ids with different bytes, so the id from the contents table
    // and the one in the rule are compared by the store and not byte by byte.
    ASSERT_EQ(S_OK, StoreP()->CompareEntryIDs(static_cast<ULONG>(first.size()), reinterpret_cast<ENTRYID *>(first.data()),
                                              static_cast<ULONG>(made[0].size()),
                                              reinterpret_cast<ENTRYID *>(const_cast<BYTE *>(made[0].data())), 0,
                                              &same));
    EXPECT_TRUE(same);

    Bytes second;
    ASSERT_NO_FATAL_FAILURE(ReadRule(rules.Get(), second, state));
    // Here the bytes themselves must agree: repeated reads name the template by the same id, and
    // the count shows that no second one was made.
    EXPECT_EQ(first, second);
    EXPECT_EQ(1u, Templates().size());

    ROWLIST list{1, {{kRowAdd, 0, nullptr}}};
    EXPECT_EQ(MAPI_E_NO_SUPPORT, rules->ModifyTable(0, &list));
    const std::string prefs = ServerPrefs();
    EXPECT_NE(std::string::npos, prefs.find(Pref("korvexPrefOutOfOfficeReply", "Gone fishing"))) << prefs;
    EXPECT_NE(std::string::npos, prefs.find(Pref("korvexPrefOutOfOfficeReplyEnabled", "TRUE"))) << prefs;
    // A later GetTable follows the server.
    ServerPrefs("\"prefs\": {" + Pref("korvexPrefOutOfOfficeReplyEnabled", "FALSE") + "}");
    // Without this the preferences read earlier could still count as fresh, and the rule would
    // stay on.
    Refresh();
    ASSERT_NO_FATAL_FAILURE(ReadRule(rules.Get(), second, state));
    EXPECT_EQ(12, state);
}

TEST_F(OofRulesTableTest, TheTemplatesBodyReadsAsTheServersReplyAndItsSaveSendsItsText)
{
    if (ClientChildEdition() != L"agent") {
        GTEST_SKIP() << "runs in the BES agent's copy";
    }
    ServerPrefs("\"prefs\": {" + Pref("korvexPrefOutOfOfficeReply", "Away") + "}");
    Refresh();
    ComPtr<IExchangeModifyTable> rules = InboxRules();
    ASSERT_TRUE(rules);
    Bytes eid;
    LONG state = 0;
    ASSERT_NO_FATAL_FAILURE(ReadRule(rules.Get(), eid, state));
    // The reply changes only after the template was made from "Away", so the new text in the
    // stream can have come only from the server.
    ServerPrefs("\"prefs\": {" + Pref("korvexPrefOutOfOfficeReply", "Back on Monday") + "}");
    Refresh();
    ComPtr<IMessage> message = OpenWrappedMessage(eid);
    ASSERT_TRUE(message);
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, message->OpenProperty(PR_BODY_W, &IID_IStream, STGM_READ, 0,
                                          reinterpret_cast<IUnknown **>(stream.Put())));
    wchar_t text[64] = {};
    ULONG read = 0;
    ASSERT_EQ(S_OK, stream->Read(text, sizeof(text), &read));
    // The count is in bytes and includes the terminator: 14 characters and a zero make 15, times 2
    // bytes, which is 30.
    EXPECT_EQ(sizeof(L"Back on Monday"), read);
    EXPECT_EQ(std::wstring(L"Back on Monday"), text);
    // The local copy keeps the text it was made with until it is saved.
    EXPECT_EQ(L"Away", P::Text(P::OpenMessage(StoreP(), eid).Get(), PR_BODY_W));

    P::SetText(message.Get(), PR_BODY_W, L"On leave until June");
    // Setting the body is not enough to reach the server; the text is looked for there only after
    // the save.
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    std::string prefs = ServerPrefs();
    EXPECT_NE(std::string::npos, prefs.find(Pref("korvexPrefOutOfOfficeReply", "On leave until June"))) << prefs;

    // A hidden message of the same class outside the Inbox is not the template.
    Store::SpecialFolderEid outbox = m_store->GetOutboxEid();
    ComPtr<IMAPIFolder> elsewhere = OpenWrappedFolder(Bytes(outbox.lpb, outbox.lpb + outbox.cb));
    ASSERT_TRUE(elsewhere);
    ComPtr<IMessage> other;
    ASSERT_EQ(S_OK, elsewhere->CreateMessage(nullptr, MAPI_ASSOCIATED, other.Put()));
    P::SetText(other.Get(), PR_MESSAGE_CLASS_W, kTemplateClass);
    P::SetText(other.Get(), PR_BODY_W, L"Not a reply");
    ASSERT_EQ(S_OK, other->SaveChanges(KEEP_OPEN_READWRITE));
    prefs = ServerPrefs();
    EXPECT_NE(std::string::npos, prefs.find(Pref("korvexPrefOutOfOfficeReply", "On leave until June"))) << prefs;
}

TEST_F(OofRulesTableTest, ReplyPreferencesMissingOnTheServerGiveARuleThatIsOffAndAnEmptyTemplate)
{
    if (ClientChildEdition() != L"agent") {
        GTEST_SKIP() << "runs in the BES agent's copy";
    }
    // The preferences are removed, not emptied, so the server's answer does not contain them at
    // all.
    ServerPrefs("\"removePrefs\": [\"korvexPrefOutOfOfficeReply\", \"korvexPrefOutOfOfficeReplyEnabled\"]");
    Refresh();
    ComPtr<IExchangeModifyTable> rules = InboxRules();
    ASSERT_TRUE(rules);
    Bytes eid;
    LONG state = 0;
    ASSERT_NO_FATAL_FAILURE(ReadRule(rules.Get(), eid, state));
    EXPECT_EQ(12, state);
    EXPECT_EQ(L"", P::Text(P::OpenMessage(StoreP(), eid).Get(), PR_BODY_W));
    const std::string prefs = ServerPrefs();
    // The name is searched for without its closing quote, so this also finds
    // korvexPrefOutOfOfficeReplyEnabled. Neither preference may have been created on the server by
    // making the template.
    EXPECT_EQ(std::string::npos, prefs.find("korvexPrefOutOfOfficeReply")) << prefs;
    // Both missing preferences are named in the log as errors.
    for (const wchar_t *name : {L"korvexPrefOutOfOfficeReply;", L"korvexPrefOutOfOfficeReplyEnabled;"}) {
        // The semicolon in the searched text ends the name. Without it the shorter name would also
        // match a line that reports only the longer one.
        bool named = false;
        for (const std::wstring &line : MainTexts()) {
            named = named || (line.find(L"### ERROR ###") != std::wstring::npos && line.find(name) != std::wstring::npos);
        }
        EXPECT_TRUE(named) << name;
    }
}

TEST_F(OofRulesTableTest, AnUnreadableAnswerToThePreferenceReadFailsGetTableAndMakesNoTemplate)
{
    if (ClientChildEdition() != L"agent") {
        GTEST_SKIP() << "runs in the BES agent's copy";
    }
    // Four ways to fail: a SOAP fault, a successful status with a body that is not SOAP, XML that
    // breaks off inside a preference, and a bare HTTP 500. The adjacent literals of the third join
    // into one string.
    const char *const answers[] = {
        R"({"call": "GetPrefsRequest", "fault": "service.FAILURE"})",
        R"({"call": "GetPrefsRequest", "status": 200, "body": "not a SOAP answer"})",
        // cut in the middle of a preference
        R"({"call": "GetPrefsRequest", "status": 200, "body": "<soap:Envelope )"
        R"(xmlns:soap='http://www.w3.org/2003/05/soap-envelope'><soap:Body><GetPrefsResponse )"
        R"(xmlns='urn:korvexAccount'><pref name='korvexPrefOutOfOfficeReply'>cut"})",
        R"({"call": "GetPrefsRequest", "status": 500})",
    };
    // One rules object serves all rounds and the final read, which shows that a failed GetTable
    // does not keep a later one from working.
    ComPtr<IExchangeModifyTable> rules = InboxRules();
    ASSERT_TRUE(rules);
    for (const char *answer : answers) {
        SCOPED_TRACE(answer);
        ASSERT_NO_FATAL_FAILURE(Refresh(true));
        ASSERT_EQ(200u, m_server->Control(L"POST", L"/inject", answer).status);
        ComPtr<IMAPITable> table;
        EXPECT_TRUE(FAILED(rules->GetTable(MAPI_UNICODE, table.Put())));
        EXPECT_FALSE(table);
        EXPECT_TRUE(Templates().empty());
        // The injected answer is withdrawn before the next round sets its own, and after the last
        // round so that the final read gets the server's real preferences.
        m_server->Control(L"DELETE", L"/inject");
    }
    Bytes eid;
    LONG state = 0;
    ASSERT_NO_FATAL_FAILURE(ReadRule(rules.Get(), eid, state));
    EXPECT_EQ(1u, Templates().size());
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects
