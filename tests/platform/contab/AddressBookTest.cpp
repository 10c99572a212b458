// The contacts address book as a client meets it after a new logon: the provider in the root of the
// session's address book, the registered folder in its hierarchy, the contents of that container,
// ambiguous-name lookups, mail users opened by a row's id, name resolution along the search path.
#include "ContabFixture.h"

#include <mapiguid.h>
#include <mapiutil.h>

#include <algorithm>

namespace ContabTest {
namespace {

using ContabAddressBookTest = ContabSessionFixture;

TEST_F(ContabAddressBookTest, RootShowsTheProviderAndItsHierarchyTheFolder)
{
    EXPECT_EQ(L"Outlook Address Book", TextOf(m_contab.Get(), PR_DISPLAY_NAME_W));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, m_contab->GetHierarchyTable(MAPI_UNICODE, table.Put()));
    SizedSPropTagArray(9, columns) = {9,
                                      {PR_ENTRYID, kFolderIdTag, kSupportMaskTag, kStoreNameTag, kFolderNameTag,
                                       PR_DISPLAY_NAME_W, kShownTag, PR_STORE_ENTRYID, PR_CONTAINER_FLAGS}};
    Rows rows;
    ASSERT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows));
    ASSERT_EQ(1u, rows->cRows);
    EXPECT_EQ(m_galId, rows.Bytes(0, kFolderIdTag));
    EXPECT_EQ(0x40000, rows.Long(0, kSupportMaskTag));
    EXPECT_EQ(m_storeName, rows.Text(0, kStoreNameTag));
    EXPECT_EQ(kGalName, rows.Text(0, kFolderNameTag));
    EXPECT_EQ(kGalName, rows.Text(0, PR_DISPLAY_NAME_W));
    ASSERT_NE(nullptr, rows.Find(0, kShownTag));
    EXPECT_TRUE(rows.Find(0, kShownTag)->Value.b);
    EXPECT_EQ(m_storeId, rows.Bytes(0, PR_STORE_ENTRYID));
    EXPECT_EQ(AB_RECIPIENTS | AB_MODIFIABLE, rows.Long(0, PR_CONTAINER_FLAGS));
    // The container is opened by the row's id and carries that id.
    EXPECT_EQ(rows.Bytes(0, PR_ENTRYID), BytesOf(m_gal.Get(), PR_ENTRYID));
}

TEST_F(ContabAddressBookTest, ContainerDescribesItselfAsAContactsAddressBook)
{
    SizedSPropTagArray(6, tags) = {6,
                                   {PR_DISPLAY_NAME_A, kMultiAddressTag, PR_DISPLAY_TYPE, PR_CONTAINER_FLAGS,
                                    PR_AB_PROVIDER_ID, PR_OBJECT_TYPE}};
    ULONG count = 0;
    Buffer<SPropValue> v;
    ASSERT_EQ(S_OK, m_gal->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &v));
    ASSERT_EQ(6u, count);
    EXPECT_STREQ("Global Address List", v[0].Value.lpszA);
    EXPECT_TRUE(v[1].Value.b);
    EXPECT_EQ(DT_NOT_SPECIFIC, v[2].Value.l);
    EXPECT_EQ(AB_RECIPIENTS | AB_MODIFIABLE, v[3].Value.l);
    EXPECT_EQ(std::vector<BYTE>(KvxContab::ContabIds::ProviderUid().ab, KvxContab::ContabIds::ProviderUid().ab + 16),
              BytesOf(v[4]));
    EXPECT_EQ(MAPI_ABCONT, v[5].Value.l);
}

TEST_F(ContabAddressBookTest, ContentsHaveARowPerAddressAndPerList)
{
    Rows rows;
    ASSERT_EQ(S_OK, Contents(m_gal.Get(),
                             {PR_DISPLAY_TYPE, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W,
                              PR_NORMALIZED_SUBJECT_W, PR_OBJECT_TYPE, PR_INSTANCE_KEY, PR_RECORD_KEY, PR_ENTRYID},
                             nullptr, rows));
    ASSERT_EQ(5u, rows->cRows);
    std::vector<LONG> types;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        types.push_back(rows.Long(i, PR_DISPLAY_TYPE));
    }
    EXPECT_EQ((std::vector<LONG>{0, 0, 0, 0, 1}), types);
    EXPECT_EQ(L"Ann Lee (ann.lee@work.example)", rows.Text(1, PR_DISPLAY_NAME_W));
    EXPECT_EQ(L"ann.lee@work.example", rows.Text(1, PR_EMAIL_ADDRESS_W));
    EXPECT_EQ(L"SMTP", rows.Text(1, PR_ADDRTYPE_W));
    EXPECT_EQ(L"Ann Lee", rows.Text(1, PR_NORMALIZED_SUBJECT_W));
    EXPECT_EQ(L"Board Room (Location)", rows.Text(3, PR_NORMALIZED_SUBJECT_W));
    EXPECT_EQ(MAPI_MAILUSER, rows.Long(0, PR_OBJECT_TYPE));
    EXPECT_EQ(L"Project Team", rows.Text(4, PR_DISPLAY_NAME_W));
    EXPECT_EQ(MAPI_DISTLIST, rows.Long(4, PR_OBJECT_TYPE));
    // Every row has its own instance key and entry id; the record key is the entry id.
    std::vector<std::vector<BYTE>> keys, ids;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        keys.push_back(rows.Bytes(i, PR_INSTANCE_KEY));
        ids.push_back(rows.Bytes(i, PR_ENTRYID));
        EXPECT_EQ(ids.back(), rows.Bytes(i, PR_RECORD_KEY));
        EXPECT_GT(ids.back().size(), 39u);
    }
    std::sort(keys.begin(), keys.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(keys.end(), std::adjacent_find(keys.begin(), keys.end()));
    EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
}

TEST_F(ContabAddressBookTest, RowsGiveTheContactsOtherPropertiesAndNotFoundForWhatItLacks)
{
    const ULONG smtp = PROP_TAG(PT_UNICODE, 0x39FE);
    const ULONG homeMdb = PROP_TAG(PT_UNICODE, 0x8006);
    const ULONG displayTypeEx = PROP_TAG(PT_LONG, 0x3905);
    Rows rows;
    ASSERT_EQ(S_OK, Contents(m_gal.Get(),
                             {PR_DEPARTMENT_NAME_W, PR_TITLE_W, PR_BUSINESS_TELEPHONE_NUMBER_W, PR_OFFICE_LOCATION_W,
                              smtp, homeMdb, displayTypeEx, PR_DISPLAY_NAME_A},
                             nullptr, rows));
    ASSERT_EQ(5u, rows->cRows);
    EXPECT_EQ(L"Sales", rows.Text(0, PR_DEPARTMENT_NAME_W));
    EXPECT_EQ(L"Manager", rows.Text(2, PR_TITLE_W));
    EXPECT_EQ(L"+1 555 0100", rows.Text(1, PR_BUSINESS_TELEPHONE_NUMBER_W));
    for (ULONG tag : {PR_OFFICE_LOCATION_W, smtp, homeMdb, displayTypeEx}) {
        const SPropValue *v = rows.Find(0, PROP_TAG(PT_ERROR, PROP_ID(tag)));
        ASSERT_NE(nullptr, v) << std::hex << tag;
        EXPECT_EQ(MAPI_E_NOT_FOUND, v->Value.err);
    }
    // A text asked in 8 bits comes in 8 bits.
    ASSERT_NE(nullptr, rows.Find(3, PR_DISPLAY_NAME_A));
    EXPECT_STREQ("Board Room (Location)", rows.Find(3, PR_DISPLAY_NAME_A)->Value.lpszA);
}

TEST_F(ContabAddressBookTest, AmbiguousNamesMatchWordsOfTheNameOrTheAddress)
{
    struct Case {
        const wchar_t *text;
        std::vector<std::wstring> names;
    };
    const Case cases[] = {
        {L"room", {L"Board Room (Location)"}},
        {L"LEE",
         {L"Ann Lee (ann.lee@example.com)", L"Ann Lee (ann.lee@work.example)", L"Ann Lee (al@home.example)"}},
        {L"ann.lee@work", {L"Ann Lee (ann.lee@work.example)"}},
        {L"proj te", {L"Project Team"}},
        {L"oom", {}},
        {L"", {}},
    };
    for (const auto &c : cases) {
        PropertyRestriction anr(RELOP_EQ, PR_ANR_W, c.text);
        Rows rows;
        ASSERT_EQ(S_OK, Contents(m_gal.Get(), {PR_DISPLAY_NAME_W}, anr.Get(), rows)) << c.text;
        std::vector<std::wstring> names;
        for (ULONG i = 0; i < rows->cRows; ++i) {
            names.push_back(rows.Text(i, PR_DISPLAY_NAME_W));
        }
        EXPECT_EQ(c.names, names) << c.text;
    }
}

TEST_F(ContabAddressBookTest, EmailEqualityAndOtherRestrictionsGoThroughTheTableEngine)
{
    PropertyRestriction email(RELOP_EQ, PR_EMAIL_ADDRESS_W, L"BOARDROOM@example.com");
    Rows rows;
    ASSERT_EQ(S_OK, Contents(m_gal.Get(), {PR_DISPLAY_NAME_W}, email.Get(), rows));
    ASSERT_EQ(1u, rows->cRows);
    EXPECT_EQ(L"Board Room (Location)", rows.Text(0, PR_DISPLAY_NAME_W));

    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, m_gal->GetContentsTable(MAPI_UNICODE, table.Put()));
    SizedSSortOrderSet(1, order) = {1, 0, 0, {{PR_DISPLAY_NAME_W, TABLE_SORT_DESCEND}}};
    ASSERT_EQ(S_OK, table->SortTable(reinterpret_cast<LPSSortOrderSet>(&order), 0));
    SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
    ASSERT_EQ(S_OK, table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0));
    PropertyRestriction board(RELOP_EQ, PR_DISPLAY_NAME_W, L"Board Room (Location)");
    ASSERT_EQ(S_OK, table->FindRow(board.Get(), BOOKMARK_BEGINNING, 0));
    Rows found;
    ASSERT_EQ(S_OK, table->QueryRows(2, 0, &found));
    ASSERT_EQ(2u, found->cRows);
    EXPECT_EQ(L"Board Room (Location)", found.Text(0, PR_DISPLAY_NAME_W));
    EXPECT_EQ(L"Ann Lee (ann.lee@work.example)", found.Text(1, PR_DISPLAY_NAME_W));
    LONG sought = 0;
    ASSERT_EQ(S_OK, table->SeekRow(BOOKMARK_BEGINNING, 0, &sought));
    ULONG count = 0;
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(5u, count);
    // A restriction the engine cannot judge is refused as the engine refuses it.
    SRestriction bad{};
    bad.rt = 0x77;
    EXPECT_EQ(MAPI_E_TOO_COMPLEX, table->Restrict(&bad, 0));
}

// Every kind of restriction over the contents, alone and around an ambiguous-name part.
TEST_F(ContabAddressBookTest, RestrictionsOfEveryKindAreJudgedOverTheRows)
{
    SPropValue listType{};
    listType.ulPropTag = PR_DISPLAY_TYPE;
    listType.Value.l = DT_DISTLIST;
    SPropValue partial{};
    partial.ulPropTag = PR_EMAIL_ADDRESS_W;
    partial.Value.lpszW = const_cast<wchar_t *>(L"EXAMPLE.COM");
    SPropValue narrowAnr{};
    narrowAnr.ulPropTag = PR_ANR_A;
    narrowAnr.Value.lpszA = const_cast<char *>("board");
    SPropValue wideAnr{};
    wideAnr.ulPropTag = PR_ANR_W;
    wideAnr.Value.lpszW = const_cast<wchar_t *>(L"lee");
    SRestriction anrRoom{}, anrLee{};
    anrRoom.rt = RES_PROPERTY;
    anrRoom.res.resProperty = {RELOP_EQ, PR_ANR_A, &narrowAnr};
    anrLee.rt = RES_CONTENT;
    anrLee.res.resContent = {FL_PREFIX, PR_ANR_W, &wideAnr};

    struct Case {
        const char *what;
        SRestriction res;
        ULONG rows;
    };
    std::vector<Case> cases;
    SRestriction r{};
    r.rt = RES_PROPERTY;
    r.res.resProperty = {RELOP_EQ, PR_DISPLAY_TYPE, &listType};
    cases.push_back({"property", r, 1});
    r = {};
    r.rt = RES_CONTENT;
    r.res.resContent = {FL_SUBSTRING | FL_IGNORECASE, PR_EMAIL_ADDRESS_W, &partial};
    cases.push_back({"content", r, 2});
    r = {};
    r.rt = RES_BITMASK;
    r.res.resBitMask = {BMR_NEZ, PR_DISPLAY_TYPE, DT_DISTLIST};
    cases.push_back({"bitmask", r, 1});
    r = {};
    r.rt = RES_EXIST;
    r.res.resExist = {0, PR_EMAIL_ADDRESS_W, 0};
    cases.push_back({"exist", r, 4});
    r = {};
    r.rt = RES_SIZE;
    r.res.resSize = {RELOP_GT, PR_EMAIL_ADDRESS_W, 40};
    cases.push_back({"size", r, 2});
    r = {};
    r.rt = RES_COMPAREPROPS;
    r.res.resCompareProps = {RELOP_EQ, PR_DISPLAY_NAME_W, PR_NORMALIZED_SUBJECT_W};
    cases.push_back({"compare", r, 2});
    cases.push_back({"ambiguous 8-bit", anrRoom, 1});
    cases.push_back({"ambiguous content", anrLee, 3});
    SRestriction both[2] = {anrLee, {}};
    both[1].rt = RES_PROPERTY;
    both[1].res.resProperty = {RELOP_EQ, PR_DISPLAY_TYPE, &listType};
    r = {};
    r.rt = RES_OR;
    r.res.resOr = {2, both};
    cases.push_back({"or of ambiguous and property", r, 4});
    r = {};
    r.rt = RES_NOT;
    r.res.resNot = {0, &anrLee};
    cases.push_back({"not ambiguous", r, 2});
    SPropValue comment{};
    comment.ulPropTag = PR_DISPLAY_NAME_W;
    comment.Value.lpszW = const_cast<wchar_t *>(L"note");
    r = {};
    r.rt = RES_COMMENT;
    r.res.resComment = {1, &anrRoom, &comment};
    cases.push_back({"comment around ambiguous", r, 1});
    r = {};
    r.rt = RES_AND;
    r.res.resAnd = {0, nullptr};
    cases.push_back({"empty and", r, 5});
    for (auto &c : cases) {
        Rows rows;
        ASSERT_EQ(S_OK, Contents(m_gal.Get(), {PR_DISPLAY_NAME_W}, &c.res, rows)) << c.what;
        EXPECT_EQ(c.rows, rows->cRows) << c.what;
    }
}

TEST_F(ContabAddressBookTest, RowIdOpensAMailUserWhoseOriginalIdOpensTheContact)
{
    PropertyRestriction anr(RELOP_EQ, PR_ANR_W, L"ann.lee@work.example");
    Rows rows;
    ASSERT_EQ(S_OK, Contents(m_gal.Get(), {PR_ENTRYID}, anr.Get(), rows));
    ASSERT_EQ(1u, rows->cRows);
    const std::vector<BYTE> id = rows.Bytes(0, PR_ENTRYID);
    ULONG type = 0;
    ComPtr<IMailUser> user;
    ASSERT_EQ(S_OK, m_book->OpenEntry(Cb(id), Eid(id), nullptr, 0, &type, reinterpret_cast<LPUNKNOWN *>(user.Put())));
    EXPECT_EQ(MAPI_MAILUSER, type);
    EXPECT_EQ(L"Ann Lee (ann.lee@work.example)", TextOf(user.Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(L"ann.lee@work.example", TextOf(user.Get(), PR_EMAIL_ADDRESS_W));
    EXPECT_EQ(L"SMTP", TextOf(user.Get(), PR_ADDRTYPE_W));
    EXPECT_EQ(L"Sales", TextOf(user.Get(), PR_DEPARTMENT_NAME_W));
    EXPECT_EQ(id, BytesOf(user.Get(), PR_ENTRYID));
    const std::vector<BYTE> key = BytesOf(user.Get(), PR_SEARCH_KEY);
    EXPECT_EQ("SMTP:ANN.LEE@WORK.EXAMPLE", std::string(key.begin(), key.end() - 1));
    EXPECT_EQ(MAPI_E_NOT_FOUND, ErrorOf(user.Get(), PROP_TAG(PT_UNICODE, 0x39FE)));
    // Other modules read the contact's own id at byte 36, its length at byte 32.
    const std::vector<BYTE> original = BytesOf(user.Get(), PR_ORIGINAL_ENTRYID);
    ASSERT_EQ(m_annId, original);
    ULONG length = 0;
    std::memcpy(&length, id.data() + 32, 4);
    EXPECT_EQ(original, std::vector<BYTE>(id.begin() + 36, id.begin() + 36 + length));
    ComPtr<IMessage> contact;
    ASSERT_EQ(S_OK, m_session->OpenEntry(Cb(original), Eid(original), &IID_IMessage, 0, &type,
                                         reinterpret_cast<LPUNKNOWN *>(contact.Put())));
    EXPECT_EQ(L"Ann Lee", TextOf(contact.Get(), PR_SUBJECT_W));
    // The session compares the row's id with the user's own.
    ULONG same = FALSE;
    const std::vector<BYTE> own = BytesOf(user.Get(), PR_ENTRYID);
    ASSERT_EQ(S_OK, m_session->CompareEntryIDs(Cb(id), Eid(id), Cb(own), Eid(own), 0, &same));
    EXPECT_TRUE(same);
}

TEST_F(ContabAddressBookTest, ResolveNameFindsTheAddressAlongTheSearchPath)
{
    SizedSRowSet(1, path);
    const std::vector<BYTE> gal = BytesOf(m_gal.Get(), PR_ENTRYID);
    SPropValue id{};
    id.ulPropTag = PR_ENTRYID;
    id.Value.bin = {Cb(gal), const_cast<BYTE *>(gal.data())};
    path.cRows = 1;
    path.aRow[0] = {0, 1, &id};
    ASSERT_EQ(S_OK, m_book->SetSearchPath(0, reinterpret_cast<LPSRowSet>(&path)));
    LPADRLIST list = nullptr;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void **>(&list)));
    list->cEntries = 1;
    list->aEntries[0] = {};
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void **>(&list->aEntries[0].rgPropVals)));
    list->aEntries[0].cValues = 1;
    list->aEntries[0].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_W;
    list->aEntries[0].rgPropVals[0].Value.lpszW = const_cast<wchar_t *>(L"ann.lee@work.example");
    ASSERT_EQ(S_OK, m_book->ResolveName(0, MAPI_UNICODE, nullptr, list));
    const ADRENTRY &entry = list->aEntries[0];
    const SPropValue *resolved = PpropFindProp(entry.rgPropVals, entry.cValues, PR_ENTRYID);
    const SPropValue *address = PpropFindProp(entry.rgPropVals, entry.cValues, PR_EMAIL_ADDRESS_W);
    ASSERT_NE(nullptr, resolved);
    ASSERT_NE(nullptr, address);
    EXPECT_STREQ(L"ann.lee@work.example", address->Value.lpszW);
    std::vector<BYTE> resolvedId = BytesOf(*resolved);
    FreePadrlist(list);
    ULONG type = 0;
    ComPtr<IMailUser> user;
    ASSERT_EQ(S_OK, m_book->OpenEntry(Cb(resolvedId), Eid(resolvedId), nullptr, 0, &type,
                                      reinterpret_cast<LPUNKNOWN *>(user.Put())));
    EXPECT_EQ(m_annId, BytesOf(user.Get(), PR_ORIGINAL_ENTRYID));
}

// Stands in for a client that replaced GetContentsTable in the root container's vtable.
struct VtableSwap {
    using Method = HRESULT(STDMETHODCALLTYPE *)(IABContainer *, ULONG, LPMAPITABLE *);
    static inline Method s_original = nullptr;
    static inline int s_calls = 0;

    static HRESULT STDMETHODCALLTYPE Replacement(IABContainer *self, ULONG flags, LPMAPITABLE *table)
    {
        ++s_calls;
        return s_original(self, flags, table);
    }
    static void Write(void **slot, void *value)
    {
        DWORD old = 0;
        ASSERT_TRUE(::VirtualProtect(slot, sizeof(void *), PAGE_EXECUTE_READWRITE, &old));
        *slot = value;
        ::VirtualProtect(slot, sizeof(void *), old, &old);
    }
};

TEST_F(ContabAddressBookTest, AReplacedRootSlotRunsForTheContactContainers)
{
    constexpr int kGetContentsTable = 14;
    ULONG type = 0;
    ComPtr<IABContainer> root;
    ASSERT_EQ(S_OK, m_book->OpenEntry(0, nullptr, &IID_IABContainer, 0, &type, reinterpret_cast<LPUNKNOWN *>(root.Put())));
    void **vtable = *reinterpret_cast<void ***>(root.Get());
    EXPECT_EQ(vtable, *reinterpret_cast<void ***>(m_gal.Get()));
    VtableSwap::s_original = reinterpret_cast<VtableSwap::Method>(vtable[kGetContentsTable]);
    VtableSwap::s_calls = 0;
    VtableSwap::Write(&vtable[kGetContentsTable], reinterpret_cast<void *>(&VtableSwap::Replacement));
    ComPtr<IMAPITable> table;
    const HRESULT hr = m_gal->GetContentsTable(MAPI_UNICODE, table.Put());
    VtableSwap::Write(&vtable[kGetContentsTable], reinterpret_cast<void *>(VtableSwap::s_original));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(1, VtableSwap::s_calls);
    ULONG count = 0;
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(5u, count);
    // Restored: the next call runs the container's own method only.
    ASSERT_EQ(S_OK, m_gal->GetContentsTable(0, table.Put()));
    EXPECT_EQ(1, VtableSwap::s_calls);
}

}  // namespace
}  // namespace ContabTest
