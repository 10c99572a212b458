// Search folders: SetSearchCriteria over a folder list (recursive or shallow, background or
// foreground, restart and stop), GetSearchCriteria with its state, fnevSearchComplete, matches kept
// up to date as messages change, multi-valued content restrictions, and criteria and matches that
// outlive the logon.
#include "NotifyRecorder.h"
#include "PstFixture.h"

#include "ChildProcess.h"

#include "store/Store.h"

#include <mapiguid.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

namespace KvxPstTest {
namespace {

const GUID kPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

std::wstring HexOf(const std::vector<BYTE> &bytes)
{
    std::wostringstream out;
    for (BYTE b : bytes) {
        out << std::hex << std::setw(2) << std::setfill(L'0') << int(b);
    }
    return out.str();
}

std::vector<BYTE> BytesOf(const std::wstring &hex)
{
    std::vector<BYTE> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Another process saves a message with one category into a folder: store path, folder entry id
// (hex), category.
KVX_CHILD_ROLE(pst_tagger)
{
    if (args.size() != 3 || FAILED(MAPIInitialize(nullptr))) {
        return 2;
    }
    int rc = 0;
    {
        Logon l = Provider::Open(args[0]);
        const auto folderId = BytesOf(args[1]);
        ULONG type = 0;
        ComPtr<IMAPIFolder> folder;
        ComPtr<IMessage> m;
        MAPINAMEID name{const_cast<GUID *>(&kPublicStrings), MNID_STRING, {}};
        name.Kind.lpwstrName = const_cast<wchar_t *>(L"Keywords");
        LPMAPINAMEID names[] = {&name};
        Buffer<SPropTagArray> tags;
        if (FAILED(l.hr) ||
            FAILED(l.store->OpenEntry(Cb(folderId), Eid(folderId), nullptr, MAPI_MODIFY, &type,
                                      reinterpret_cast<LPUNKNOWN *>(folder.Put()))) ||
            FAILED(folder->GetIDsFromNames(1, names, 0, &tags)) || FAILED(folder->CreateMessage(nullptr, 0, m.Put()))) {
            rc = 3;
        } else {
            LPWSTR values[] = {const_cast<wchar_t *>(args[2].c_str())};
            SPropValue v{};
            v.ulPropTag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_MV_UNICODE);
            v.Value.MVszW = {1, values};
            rc = SUCCEEDED(m->SetProps(1, &v, nullptr)) && SUCCEEDED(m->SaveChanges(0)) ? 0 : 4;
        }
    }
    MAPIUninitialize();
    return rc;
}

class SearchFolderTest : public PstTest {
protected:
    void SetUp() override
    {
        PstTest::SetUp();
        Open();
        Build();
    }
    void TearDown() override
    {
        Release();
        PstTest::TearDown();
    }
    void Release()
    {
        if (m_connection) {
            m_logon.store->Unadvise(m_connection);
            m_connection = 0;
        }
        m_search = m_work = m_deep = m_ipm = ComPtr<IMAPIFolder>();
    }
    void Build()
    {
        IMsgStore *store = m_logon.store.Get();
        m_ipm = Ipm(store);
        MAPINAMEID name{const_cast<GUID *>(&kPublicStrings), MNID_STRING, {}};
        name.Kind.lpwstrName = const_cast<wchar_t *>(L"Keywords");
        LPMAPINAMEID names[] = {&name};
        Buffer<SPropTagArray> tags;
        ASSERT_EQ(S_OK, store->GetIDsFromNames(1, names, MAPI_CREATE, &tags));
        m_keywords = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_MV_UNICODE);
        ULONG type = 0;
        const auto finder = Binary(store, PR_FINDER_ENTRYID);
        ComPtr<IMAPIFolder> root;
        ASSERT_EQ(S_OK, store->OpenEntry(Cb(finder), Eid(finder), nullptr, MAPI_MODIFY, &type,
                                         reinterpret_cast<LPUNKNOWN *>(root.Put())));
        ASSERT_EQ(S_OK, root->CreateFolder(FOLDER_SEARCH, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Tagged")),
                                           nullptr, nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, m_search.Put()));
        m_work = NewFolder(m_ipm.Get(), L"Work");
        m_deep = NewFolder(m_work.Get(), L"Deep");
    }
    std::vector<BYTE> Tagged(IMAPIFolder *folder, std::vector<std::wstring> categories, const std::wstring &subject)
    {
        ComPtr<IMessage> m = NewMessage(folder);
        SetText(m.Get(), PR_SUBJECT_W, subject);
        if (!categories.empty()) {
            SetCategories(m.Get(), categories);
        }
        EXPECT_EQ(S_OK, m->SaveChanges(0));
        return EntryIdOf(m.Get());
    }
    void SetCategories(IMessage *m, std::vector<std::wstring> categories)
    {
        std::vector<LPWSTR> values;
        for (auto &c : categories) {
            values.push_back(c.data());
        }
        SPropValue v{};
        v.ulPropTag = m_keywords;
        v.Value.MVszW.cValues = static_cast<ULONG>(values.size());
        v.Value.MVszW.lppszW = values.data();
        Set(m, v);
    }
    // A content restriction: some category contains text, ignoring case.
    SRestriction CategoryContains(SPropValue &pattern, const wchar_t *text) const
    {
        pattern = SPropValue{};
        pattern.ulPropTag = CHANGE_PROP_TYPE(m_keywords, PT_UNICODE);
        pattern.Value.lpszW = const_cast<wchar_t *>(text);
        SRestriction res{};
        res.rt = RES_CONTENT;
        res.res.resContent = {FL_SUBSTRING | FL_IGNORECASE, m_keywords, &pattern};
        return res;
    }
    ComPtr<NotifyRecorder> WatchSearch()
    {
        ComPtr<NotifyRecorder> sink(new NotifyRecorder());
        const auto id = EntryIdOf(m_search.Get());
        EXPECT_EQ(S_OK, m_logon.store->Advise(Cb(id), Eid(id), fnevSearchComplete, sink.Get(), &m_connection));
        return sink;
    }
    HRESULT Search(SRestriction *res, IMAPIFolder *container, ULONG flags)
    {
        const auto id = container ? EntryIdOf(container) : std::vector<BYTE>();
        EntryList list(container ? std::vector<std::vector<BYTE>>{id} : std::vector<std::vector<BYTE>>{});
        return m_search->SetSearchCriteria(res, container ? list.Get() : nullptr, flags);
    }
    std::vector<std::vector<BYTE>> Matches()
    {
        auto ids = EntryIds(Contents(m_search.Get()).Get());
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static std::vector<std::vector<BYTE>> Sorted(std::vector<std::vector<BYTE>> ids)
    {
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    ULONG State()
    {
        ULONG state = 0;
        EXPECT_EQ(S_OK, m_search->GetSearchCriteria(0, nullptr, nullptr, &state));
        return state;
    }

    ComPtr<IMAPIFolder> m_ipm, m_search, m_work, m_deep;
    ULONG m_keywords = 0;
    ULONG m_connection = 0;
};

TEST_F(SearchFolderTest, BackgroundSearchForACategoryCompletesAndFollowsLaterChanges)
{
    const auto apollo = Tagged(m_work.Get(), {L"Red", L"Project Apollo"}, L"one");
    Tagged(m_work.Get(), {L"Blue"}, L"two");
    const auto landing = Tagged(m_deep.Get(), {L"apollo landing"}, L"three");
    Tagged(m_work.Get(), {}, L"none");
    auto sink = WatchSearch();
    SPropValue pattern;
    SRestriction res = CategoryContains(pattern, L"APOLLO");
    ASSERT_EQ(S_OK, Search(&res, m_ipm.Get(), RESTART_SEARCH | RECURSIVE_SEARCH | BACKGROUND_SEARCH));
    ASSERT_TRUE(sink->WaitForCount(fnevSearchComplete, 1));
    const auto complete = sink->OfType(fnevSearchComplete)[0];
    EXPECT_EQ(EntryIdOf(m_search.Get()), complete.id);
    EXPECT_EQ(MAPI_FOLDER, complete.objType);
    EXPECT_EQ(Sorted({apollo, landing}), Matches());
    EXPECT_EQ(ULONG(SEARCH_RUNNING | SEARCH_RECURSIVE), State());
    EXPECT_EQ(2, Long(m_search.Get(), PR_CONTENT_COUNT));

    // A message given the category later joins; one that loses it leaves.
    ComPtr<IMAPITable> table = Contents(m_search.Get());
    ULONG count = 0;
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    ComPtr<NotifyRecorder> rows(new NotifyRecorder());
    ULONG tableConnection = 0;
    ASSERT_EQ(S_OK, table->Advise(fnevTableModified, rows.Get(), &tableConnection));
    const auto later = Tagged(m_work.Get(), {L"Green"}, L"later");
    ComPtr<IMessage> m = OpenMessage(m_logon.store.Get(), later);
    SetCategories(m.Get(), {L"Green", L"apollo 11"});
    ASSERT_EQ(S_OK, m->SaveChanges(0));
    ASSERT_TRUE(rows->WaitFor([&](const auto &) { return rows->HasRowEvent(TABLE_ROW_ADDED, later); }));
    EXPECT_EQ(Sorted({apollo, landing, later}), Matches());
    ComPtr<IMessage> first = OpenMessage(m_logon.store.Get(), apollo);
    SetCategories(first.Get(), {L"Red"});
    ASSERT_EQ(S_OK, first->SaveChanges(0));
    EXPECT_EQ(Sorted({landing, later}), Matches());
    table->Unadvise(tableConnection);
}

TEST_F(SearchFolderTest, CriteriaComeBackWithTheirStateAndTextWidth)
{
    SPropValue pattern;
    SRestriction res = CategoryContains(pattern, L"x");
    ASSERT_EQ(S_OK, Search(&res, m_work.Get(), RESTART_SEARCH | SHALLOW_SEARCH | FOREGROUND_SEARCH));
    for (ULONG flags : {ULONG(MAPI_UNICODE), ULONG(0)}) {
        SCOPED_TRACE(flags);
        Buffer<SRestriction> back;
        Buffer<ENTRYLIST> containers;
        ULONG state = 0;
        ASSERT_EQ(S_OK, m_search->GetSearchCriteria(flags, &back, &containers, &state));
        EXPECT_EQ(ULONG(SEARCH_RUNNING | SEARCH_FOREGROUND), state);
        ASSERT_EQ(ULONG(RES_CONTENT), back->rt);
        EXPECT_EQ(ULONG(FL_SUBSTRING | FL_IGNORECASE), back->res.resContent.ulFuzzyLevel);
        const ULONG text = flags ? PT_UNICODE : PT_STRING8;
        EXPECT_EQ(CHANGE_PROP_TYPE(m_keywords, MV_FLAG | text), back->res.resContent.ulPropTag);
        EXPECT_EQ(CHANGE_PROP_TYPE(m_keywords, text), back->res.resContent.lpProp->ulPropTag);
        if (flags) {
            EXPECT_STREQ(L"x", back->res.resContent.lpProp->Value.lpszW);
        } else {
            EXPECT_STREQ("x", back->res.resContent.lpProp->Value.lpszA);
        }
        ASSERT_EQ(1u, containers->cValues);
        EXPECT_EQ(EntryIdOf(m_work.Get()),
                  std::vector<BYTE>(containers->lpbin[0].lpb, containers->lpbin[0].lpb + containers->lpbin[0].cb));
    }
}

TEST_F(SearchFolderTest, ShallowLeavesSubFoldersOutAndForegroundIsDoneOnReturn)
{
    const auto top = Tagged(m_work.Get(), {L"find me"}, L"top");
    Tagged(m_deep.Get(), {L"find me"}, L"below");
    SPropValue pattern;
    SRestriction res = CategoryContains(pattern, L"find");
    ASSERT_EQ(S_OK, Search(&res, m_work.Get(), RESTART_SEARCH | SHALLOW_SEARCH | FOREGROUND_SEARCH));
    EXPECT_EQ(Sorted({top}), Matches());  // no waiting: a foreground search finishes first
    EXPECT_FALSE(State() & SEARCH_REBUILD);
    // Without RESTART_SEARCH new criteria of a running search start it over.
    ASSERT_EQ(S_OK, Search(nullptr, nullptr, RECURSIVE_SEARCH | FOREGROUND_SEARCH));
    EXPECT_EQ(2u, Matches().size());
}

TEST_F(SearchFolderTest, StoppedSearchKeepsItsMatchesAndStopsFollowing)
{
    const auto first = Tagged(m_work.Get(), {L"keep"}, L"first");
    SPropValue pattern;
    SRestriction res = CategoryContains(pattern, L"keep");
    ASSERT_EQ(S_OK, Search(&res, m_ipm.Get(), RESTART_SEARCH | RECURSIVE_SEARCH | FOREGROUND_SEARCH));
    ASSERT_EQ(S_OK, Search(nullptr, nullptr, STOP_SEARCH));
    EXPECT_EQ(ULONG(SEARCH_RECURSIVE | SEARCH_FOREGROUND), State());
    const auto second = Tagged(m_work.Get(), {L"keep"}, L"second");
    EXPECT_EQ(Sorted({first}), Matches());
    ASSERT_EQ(S_OK, Search(nullptr, nullptr, RESTART_SEARCH));
    EXPECT_EQ(Sorted({first, second}), Matches());
}

TEST_F(SearchFolderTest, MessagesLeaveWhenDeletedOrMovedAwayAndJoinWhenMovedIn)
{
    ComPtr<IMAPIFolder> outside = NewFolder(m_ipm.Get(), L"Outside");
    const auto a = Tagged(m_work.Get(), {L"tag"}, L"a");
    const auto b = Tagged(m_work.Get(), {L"tag"}, L"b");
    const auto c = Tagged(outside.Get(), {L"tag"}, L"c");
    SPropValue pattern;
    SRestriction res = CategoryContains(pattern, L"tag");
    ASSERT_EQ(S_OK, Search(&res, m_work.Get(), RESTART_SEARCH | RECURSIVE_SEARCH | FOREGROUND_SEARCH));
    ASSERT_EQ(Sorted({a, b}), Matches());
    EntryList gone({a});
    ASSERT_EQ(S_OK, m_work->DeleteMessages(gone.Get(), 0, nullptr, 0));
    EntryList away({b});
    ASSERT_EQ(S_OK, m_work->CopyMessages(away.Get(), nullptr, outside.Get(), 0, nullptr, MESSAGE_MOVE));
    EntryList in({c});
    ASSERT_EQ(S_OK, outside->CopyMessages(in.Get(), nullptr, m_deep.Get(), 0, nullptr, MESSAGE_MOVE));
    EXPECT_EQ(Sorted({c}), Matches());
    // Moving the folder it searches out of the way takes its messages along.
    const auto deep = EntryIdOf(m_deep.Get());
    ASSERT_EQ(S_OK, m_work->CopyFolder(Cb(deep), Eid(deep), nullptr, outside.Get(), nullptr, 0, nullptr, FOLDER_MOVE));
    EXPECT_TRUE(Matches().empty());
}

TEST_F(SearchFolderTest, MessageStatusBitsAndReadStateFollowToo)
{
    // The search a sync runs for messages marked for download.
    const auto marked = Tagged(m_work.Get(), {}, L"marked");
    Tagged(m_work.Get(), {}, L"plain");
    SRestriction res{};
    res.rt = RES_BITMASK;
    res.res.resBitMask = {BMR_NEZ, PR_MSG_STATUS, 0x1000};
    ASSERT_EQ(S_OK, Search(&res, m_ipm.Get(), RESTART_SEARCH | RECURSIVE_SEARCH | FOREGROUND_SEARCH));
    EXPECT_TRUE(Matches().empty());
    ULONG old = 0;
    ASSERT_EQ(S_OK, m_work->SetMessageStatus(Cb(marked), Eid(marked), 0x1000, 0x1000, &old));
    EXPECT_EQ(Sorted({marked}), Matches());
    EXPECT_EQ(0, Long(m_search.Get(), PR_CONTENT_UNREAD));  // new messages are read

    // Through the search folder the real messages are read and deleted.
    EntryList list({marked});
    ASSERT_EQ(S_OK, m_search->SetReadFlags(list.Get(), 0, nullptr, CLEAR_READ_FLAG));
    EXPECT_EQ(1, Long(m_search.Get(), PR_CONTENT_UNREAD));
    ASSERT_EQ(S_OK, m_search->DeleteMessages(list.Get(), 0, nullptr, 0));
    EXPECT_TRUE(Matches().empty());
    EXPECT_EQ(1u, EntryIds(Contents(m_work.Get()).Get()).size());
}

TEST_F(SearchFolderTest, CriteriaAndMatchesOutliveTheLogon)
{
    const auto first = Tagged(m_work.Get(), {L"lasting"}, L"first");
    SPropValue pattern;
    SRestriction res = CategoryContains(pattern, L"lasting");
    ASSERT_EQ(S_OK, Search(&res, m_ipm.Get(), RESTART_SEARCH | RECURSIVE_SEARCH | FOREGROUND_SEARCH));
    const auto search = EntryIdOf(m_search.Get());
    Release();
    m_logon = Logon();
    Open();
    m_work = NewFolder(Ipm(m_logon.store.Get()).Get(), L"Later");
    m_search = OpenFolder(m_logon.store.Get(), search);
    EXPECT_EQ(Sorted({first}), Matches());
    EXPECT_EQ(ULONG(SEARCH_RUNNING | SEARCH_RECURSIVE | SEARCH_FOREGROUND), State());
    const auto second = Tagged(m_work.Get(), {L"Lasting value"}, L"second");
    EXPECT_EQ(Sorted({first, second}), Matches());
}

TEST_F(SearchFolderTest, ARebuildLeftUnfinishedRunsAgainWhenTheStoreOpens)
{
    const auto first = Tagged(m_work.Get(), {L"again"}, L"first");
    SPropValue pattern;
    SRestriction res = CategoryContains(pattern, L"again");
    ASSERT_EQ(S_OK, Search(&res, m_ipm.Get(), RESTART_SEARCH | RECURSIVE_SEARCH | FOREGROUND_SEARCH));
    const auto search = EntryIdOf(m_search.Get());
    MAPIUID key;
    std::memcpy(&key, Binary(m_logon.store.Get(), PR_STORE_RECORD_KEY).data(), sizeof(key));
    Release();
    m_logon = Logon();
    {
        // As a process that died in the middle of the rebuild leaves it.
        auto store = KvxPst::Store::Open(StorePath(), false, key, L"");
        store->Db().Exec("UPDATE searches SET state = state | 2; DELETE FROM search_results;");
    }
    Open();
    m_search = OpenFolder(m_logon.store.Get(), search);
    for (int i = 0; i < 500 && (State() & SEARCH_REBUILD); ++i) {
        Sleep(10);
    }
    EXPECT_EQ(ULONG(SEARCH_RUNNING | SEARCH_RECURSIVE | SEARCH_FOREGROUND), State());
    EXPECT_EQ(Sorted({first}), Matches());
}

TEST_F(SearchFolderTest, MatchesFollowWritesOfAnotherProcess)
{
    SPropValue pattern;
    SRestriction res = CategoryContains(pattern, L"remote");
    ASSERT_EQ(S_OK, Search(&res, m_ipm.Get(), RESTART_SEARCH | RECURSIVE_SEARCH | FOREGROUND_SEARCH));
    ASSERT_TRUE(Matches().empty());
    ASSERT_EQ(0, Korvex::Test::RunChild("pst_tagger", {StorePath().wstring(), HexOf(EntryIdOf(m_deep.Get())),
                                                       L"from a remote process"}));
    ASSERT_EQ(0, Korvex::Test::RunChild("pst_tagger", {StorePath().wstring(), HexOf(EntryIdOf(m_deep.Get())),
                                                       L"unrelated"}));
    const auto found = Matches();
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(EntryIdOf(m_deep.Get()), Binary(OpenMessage(m_logon.store.Get(), found[0], 0).Get(), PR_PARENT_ENTRYID));
}

TEST_F(SearchFolderTest, RefusesWhatASearchFolderCannotDo)
{
    SPropValue pattern;
    SRestriction res = CategoryContains(pattern, L"x");
    ULONG state = 0;
    EXPECT_EQ(MAPI_E_NOT_INITIALIZED, m_search->GetSearchCriteria(0, nullptr, nullptr, &state));
    EXPECT_EQ(MAPI_E_NOT_INITIALIZED, Search(&res, nullptr, RESTART_SEARCH));
    EXPECT_EQ(MAPI_E_NO_SUPPORT, m_work->SetSearchCriteria(&res, nullptr, RESTART_SEARCH));
    EXPECT_EQ(MAPI_E_NO_SUPPORT, m_work->GetSearchCriteria(0, nullptr, nullptr, &state));
    struct {
        ULONG flags;
        HRESULT hr;
    } cases[] = {{STOP_SEARCH | RESTART_SEARCH, MAPI_E_INVALID_PARAMETER},
                 {RECURSIVE_SEARCH | SHALLOW_SEARCH, MAPI_E_INVALID_PARAMETER},
                 {FOREGROUND_SEARCH | BACKGROUND_SEARCH, MAPI_E_INVALID_PARAMETER},
                 {0x80000000, MAPI_E_UNKNOWN_FLAGS}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.hr, Search(&res, m_work.Get(), c.flags)) << std::hex << c.flags;
    }
    auto bad = EntryIdOf(m_work.Get());
    bad.pop_back();
    EntryList list({bad});
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, m_search->SetSearchCriteria(&res, list.Get(), RESTART_SEARCH));
    SRestriction regex{};
    regex.rt = RES_PROPERTY;
    regex.res.resProperty = {RELOP_RE, PR_SUBJECT_W, &pattern};
    EXPECT_EQ(MAPI_E_TOO_COMPLEX, Search(&regex, m_work.Get(), RESTART_SEARCH));
    ComPtr<IMessage> m;
    EXPECT_EQ(MAPI_E_NO_SUPPORT, m_search->CreateMessage(nullptr, 0, m.Put()));
    EXPECT_EQ(S_OK, m_search->CreateMessage(nullptr, MAPI_ASSOCIATED, m.Put()));  // a view of it
}

}  // namespace
}  // namespace KvxPstTest
