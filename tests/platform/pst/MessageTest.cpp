// Messages: property values of every type, GetProps / SetProps / DeleteProps, large values and
// streams, saving and its conflicts, entry ids.
#include "PropCases.h"
#include "PstFixture.h"

#include <mapiguid.h>

#include <cstring>
#include <functional>
#include <set>

namespace KvxPstTest {
namespace {

class MessageTest : public PstTest {
protected:
    std::vector<BYTE> SavedMessage(const std::function<void(IMessage *)> &fill, ULONG flags = 0)
    {
        Logon &l = m_logon.store ? m_logon : Open();
        ComPtr<IMessage> m = NewMessage(Ipm(l.store.Get()).Get(), flags);
        fill(m.Get());
        EXPECT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        return Binary(m.Get(), PR_ENTRYID);
    }
    void Reopen()
    {
        m_logon = Logon();
        Open();
    }
    static ComPtr<IStream> Stream(IMAPIProp *object, ULONG tag, ULONG options, ULONG flags, HRESULT expect = S_OK)
    {
        ComPtr<IStream> s;
        EXPECT_EQ(expect, object->OpenProperty(tag, &IID_IStream, options, flags, reinterpret_cast<LPUNKNOWN *>(s.Put())));
        return s;
    }
};

TEST_F(MessageTest, EveryPropertyTypeSurvivesTheFile)
{
    PropCases cases;
    const auto eid = SavedMessage([&](IMessage *m) {
        LPSPropProblemArray problems = nullptr;
        ASSERT_EQ(S_OK, m->SetProps(static_cast<ULONG>(cases.Values().size()),
                                    const_cast<SPropValue *>(cases.Values().data()), &problems));
        EXPECT_EQ(nullptr, problems);
    });
    Reopen();
    ComPtr<IMessage> m = OpenMessage(m_logon.store.Get(), eid);
    const auto tags = cases.Tags();
    std::vector<BYTE> buffer(CbNewSPropTagArray(tags.size()));
    auto *list = reinterpret_cast<SPropTagArray *>(buffer.data());
    list->cValues = static_cast<ULONG>(tags.size());
    std::copy(tags.begin(), tags.end(), list->aulPropTag);
    ULONG n = 0;
    Buffer<SPropValue> got;
    ASSERT_EQ(S_OK, m->GetProps(list, 0, &n, &got));
    ASSERT_EQ(tags.size(), n);
    for (ULONG i = 0; i < n; ++i) {
        SCOPED_TRACE(testing::Message() << std::hex << tags[i]);
        ASSERT_EQ(tags[i], got[i].ulPropTag);
        EXPECT_EQ(0, LPropCompareProp(const_cast<SPropValue *>(&cases.Values()[i]), &got[i]));
    }
}

TEST_F(MessageTest, StringsComeInTheWidthAsked)
{
    const auto eid = SavedMessage([](IMessage *m) {
        SPropValue v{};
        v.ulPropTag = PR_SUBJECT_A;
        v.Value.lpszA = const_cast<char *>("Hello");
        Set(m, v);
    });
    ComPtr<IMessage> m = OpenMessage(m_logon.store.Get(), eid);
    EXPECT_EQ(L"Hello", Text(m.Get(), PR_SUBJECT_W));
    SizedSPropTagArray(2, tags) = {2, {PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_SUBJECT)), PR_SUBJECT_A}};
    for (ULONG flags : {0ul, static_cast<ULONG>(MAPI_UNICODE)}) {
        ULONG n = 0;
        Buffer<SPropValue> v;
        ASSERT_EQ(S_OK, m->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), flags, &n, &v));
        EXPECT_EQ(flags ? PR_SUBJECT_W : PR_SUBJECT_A, v[0].ulPropTag);
        EXPECT_STREQ("Hello", v[1].Value.lpszA);
    }
    // Another type under the same id is not there.
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(m.Get(), PROP_TAG(PT_LONG, PROP_ID(PR_SUBJECT))));
}

TEST_F(MessageTest, GetPropsWithoutAListGivesStoredAndComputedValues)
{
    const auto eid = SavedMessage([](IMessage *m) {
        SPropValue v{};
        v.ulPropTag = PR_SUBJECT_W;
        v.Value.lpszW = const_cast<wchar_t *>(L"All");
        Set(m, v);
    });
    ComPtr<IMessage> m = OpenMessage(m_logon.store.Get(), eid);
    ULONG n = 0;
    Buffer<SPropValue> all;
    ASSERT_EQ(S_OK, m->GetProps(nullptr, MAPI_UNICODE, &n, &all));
    std::set<ULONG> tags;
    for (ULONG i = 0; i < n; ++i) {
        tags.insert(all[i].ulPropTag);
    }
    for (ULONG tag : {PR_SUBJECT_W, PR_ENTRYID, PR_PARENT_ENTRYID, PR_RECORD_KEY, PR_STORE_ENTRYID, PR_STORE_RECORD_KEY,
                      PR_MAPPING_SIGNATURE, PR_OBJECT_TYPE, PR_MESSAGE_FLAGS, PR_MESSAGE_SIZE, PR_SEARCH_KEY,
                      PR_CREATION_TIME, PR_LAST_MODIFICATION_TIME}) {
        EXPECT_TRUE(tags.count(tag)) << std::hex << tag;
    }
    Buffer<SPropTagArray> list;
    ASSERT_EQ(S_OK, m->GetPropList(MAPI_UNICODE, &list));
    EXPECT_EQ(n, list->cValues);
    // The store's mapping signature is on every object.
    EXPECT_EQ(Binary(m_logon.store.Get(), PR_MAPPING_SIGNATURE), Binary(m.Get(), PR_MAPPING_SIGNATURE));
}

TEST_F(MessageTest, SetPropsSkipsNullValuesAndReportsWhatItRefuses)
{
    Open();
    ComPtr<IMessage> m = NewMessage(Ipm(m_logon.store.Get()).Get());
    SPropValue values[4]{};
    values[0].ulPropTag = PR_NULL;
    values[1].ulPropTag = PR_ENTRYID;
    values[1].Value.bin = {0, nullptr};
    values[2].ulPropTag = PR_ATTACH_DATA_OBJ;
    values[3].ulPropTag = PR_BODY_W;
    values[3].Value.lpszW = const_cast<wchar_t *>(L"kept");
    LPSPropProblemArray problems = nullptr;
    ASSERT_EQ(S_OK, m->SetProps(4, values, &problems));
    ASSERT_NE(nullptr, problems);
    ASSERT_EQ(2u, problems->cProblem);
    EXPECT_EQ(1u, problems->aProblem[0].ulIndex);
    EXPECT_EQ(MAPI_E_COMPUTED, problems->aProblem[0].scode);
    EXPECT_EQ(2u, problems->aProblem[1].ulIndex);
    EXPECT_EQ(MAPI_E_INVALID_TYPE, problems->aProblem[1].scode);
    MAPIFreeBuffer(problems);
    EXPECT_EQ(L"kept", Text(m.Get(), PR_BODY_W));
}

TEST_F(MessageTest, DeletedPropertiesStayDeleted)
{
    const auto eid = SavedMessage([](IMessage *m) {
        SPropValue v[2]{};
        v[0].ulPropTag = PR_SUBJECT_W;
        v[0].Value.lpszW = const_cast<wchar_t *>(L"s");
        v[1].ulPropTag = PR_IMPORTANCE;
        v[1].Value.l = 2;
        ASSERT_EQ(S_OK, m->SetProps(2, v, nullptr));
    });
    {
        ComPtr<IMessage> m = OpenMessage(m_logon.store.Get(), eid);
        SizedSPropTagArray(1, tags) = {1, {PR_SUBJECT_W}};
        ASSERT_EQ(S_OK, m->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr));
        ASSERT_EQ(S_OK, m->SaveChanges(0));
    }
    Reopen();
    ComPtr<IMessage> m = OpenMessage(m_logon.store.Get(), eid);
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(m.Get(), PR_SUBJECT_W));
    EXPECT_EQ(2, Long(m.Get(), PR_IMPORTANCE));
}

TEST_F(MessageTest, LargeValuesAreReadThroughTheStream)
{
    const std::wstring body(60000, L'x');
    const auto eid = SavedMessage([&](IMessage *m) {
        SPropValue v{};
        v.ulPropTag = PR_BODY_W;
        v.Value.lpszW = const_cast<wchar_t *>(body.c_str());
        Set(m, v);
        EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, PropError(m, PR_BODY_W));
    });
    Reopen();
    ComPtr<IMessage> m = OpenMessage(m_logon.store.Get(), eid);
    SizedSPropTagArray(2, tags) = {2, {PR_BODY_W, PR_MESSAGE_CLASS_W}};
    ULONG n = 0;
    Buffer<SPropValue> v;
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, m->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &n, &v));
    EXPECT_EQ(PROP_TAG(PT_ERROR, PROP_ID(PR_BODY_W)), v[0].ulPropTag);
    EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, v[0].Value.err);

    ComPtr<IStream> s = Stream(m.Get(), PR_BODY_W, STGM_READ, 0);
    ASSERT_TRUE(s);
    STATSTG stat{};
    ASSERT_EQ(S_OK, s->Stat(&stat, STATFLAG_NONAME));
    EXPECT_EQ(body.size() * 2, stat.cbSize.QuadPart);
    std::wstring read(body.size(), L'\0');
    ULONG got = 0;
    ASSERT_EQ(S_OK, s->Read(read.data(), static_cast<ULONG>(body.size() * 2), &got));
    EXPECT_EQ(body, read);
    EXPECT_EQ(STG_E_ACCESSDENIED, s->Write(L"y", 2, nullptr));
}

TEST_F(MessageTest, StreamsCreateAndChangeValues)
{
    const auto eid = SavedMessage([&](IMessage *m) {
        ComPtr<IStream> s = Stream(m, PR_BODY_W, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY);
        ASSERT_TRUE(s);
        ASSERT_EQ(S_OK, s->Write(L"Hello world", 22, nullptr));
        ULARGE_INTEGER size;
        size.QuadPart = 10;
        ASSERT_EQ(S_OK, s->SetSize(size));
        ASSERT_EQ(S_OK, s->Commit(STGC_DEFAULT));
        EXPECT_EQ(L"Hello", Text(m, PR_BODY_W));
        ComPtr<IStream> bin = Stream(m, PR_RTF_COMPRESSED, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY);
        ASSERT_EQ(S_OK, bin->Write("\x01\x02\x03", 3, nullptr));
        // Not committed: released with its changes.
    });
    Reopen();
    ComPtr<IMessage> m = OpenMessage(m_logon.store.Get(), eid);
    EXPECT_EQ(L"Hello", Text(m.Get(), PR_BODY_W));
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3}), Binary(m.Get(), PR_RTF_COMPRESSED));
    Stream(m.Get(), PROP_TAG(PT_BINARY, 0x1013), STGM_READ, 0, MAPI_E_NOT_FOUND);
    Buffer<SPropValue> ansi;
    ASSERT_EQ(S_OK, HrGetOneProp(m.Get(), PR_BODY_A, &ansi));
    EXPECT_STREQ("Hello", ansi->Value.lpszA);
}

TEST_F(MessageTest, ValuesPastTheLimitAreRefused)
{
    Open();
    ComPtr<IMessage> m = NewMessage(Ipm(m_logon.store.Get()).Get());
    std::vector<BYTE> huge(64u * 1024 * 1024 + 1, 0x5A);
    SPropValue v{};
    v.ulPropTag = PR_ATTACH_DATA_BIN;
    v.Value.bin = {static_cast<ULONG>(huge.size()), huge.data()};
    LPSPropProblemArray problems = nullptr;
    ASSERT_EQ(S_OK, m->SetProps(1, &v, &problems));
    ASSERT_NE(nullptr, problems);
    EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, problems->aProblem[0].scode);
    MAPIFreeBuffer(problems);
    ComPtr<IStream> s = Stream(m.Get(), PR_BODY_W, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY);
    ULARGE_INTEGER size;
    size.QuadPart = huge.size();
    EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, s->SetSize(size));
}

TEST_F(MessageTest, SaveFlagsDecideWhatTheObjectMayDoAfterwards)
{
    Open();
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    SPropValue v{};
    v.ulPropTag = PR_SUBJECT_W;
    v.Value.lpszW = const_cast<wchar_t *>(L"x");
    struct Case {
        ULONG flags;
        HRESULT next;
    } cases[] = {{KEEP_OPEN_READWRITE, S_OK}, {KEEP_OPEN_READONLY, MAPI_E_NO_ACCESS}, {0, MAPI_E_NO_ACCESS}};
    for (const auto &c : cases) {
        ComPtr<IMessage> m = NewMessage(ipm.Get());
        ASSERT_EQ(S_OK, m->SaveChanges(c.flags));
        EXPECT_EQ(c.next, m->SetProps(1, &v, nullptr)) << c.flags;
        EXPECT_FALSE(Binary(m.Get(), PR_ENTRYID).empty());
    }
}

TEST_F(MessageTest, AnotherCopySavedFirstGivesObjectChangedUnlessForced)
{
    const auto eid = SavedMessage([](IMessage *) {});
    ComPtr<IMessage> a = OpenMessage(m_logon.store.Get(), eid);
    ComPtr<IMessage> b = OpenMessage(m_logon.store.Get(), eid);
    SPropValue v{};
    v.ulPropTag = PR_SUBJECT_W;
    v.Value.lpszW = const_cast<wchar_t *>(L"from a");
    Set(a.Get(), v);
    ASSERT_EQ(S_OK, a->SaveChanges(KEEP_OPEN_READWRITE));
    v.Value.lpszW = const_cast<wchar_t *>(L"from b");
    Set(b.Get(), v);
    EXPECT_EQ(MAPI_E_OBJECT_CHANGED, b->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(L"from a", Text(OpenMessage(m_logon.store.Get(), eid).Get(), PR_SUBJECT_W));
    ASSERT_EQ(S_OK, b->SaveChanges(KEEP_OPEN_READWRITE | FORCE_SAVE));
    EXPECT_EQ(L"from b", Text(OpenMessage(m_logon.store.Get(), eid).Get(), PR_SUBJECT_W));
    // a's copy is now the old one; and the forced copy saves normally again.
    EXPECT_EQ(MAPI_E_OBJECT_CHANGED, a->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(S_OK, b->SaveChanges(KEEP_OPEN_READWRITE));
    // A deleted message cannot be saved.
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    SBinary bin{static_cast<ULONG>(eid.size()), const_cast<BYTE *>(eid.data())};
    ENTRYLIST list{1, &bin};
    ASSERT_EQ(S_OK, ipm->DeleteMessages(&list, 0, nullptr, 0));
    EXPECT_EQ(MAPI_E_OBJECT_DELETED, b->SaveChanges(KEEP_OPEN_READWRITE));
}

TEST_F(MessageTest, EntryIdsNameTheKindOfNode)
{
    Open();
    IMsgStore *store = m_logon.store.Get();
    ComPtr<IMAPIFolder> ipm = Ipm(store);
    ComPtr<IMessage> normal = NewMessage(ipm.Get());
    ComPtr<IMessage> hidden = NewMessage(ipm.Get(), MAPI_ASSOCIATED);
    const auto key = Binary(store, PR_STORE_RECORD_KEY);
    struct Case {
        IMAPIProp *object;
        ULONG kind;
    } cases[] = {{normal.Get(), 4}, {hidden.Get(), 8}, {ipm.Get(), 2}};
    for (const auto &c : cases) {
        const auto eid = Binary(c.object, PR_ENTRYID);
        ASSERT_EQ(24u, eid.size());
        EXPECT_EQ(0, std::memcmp(eid.data() + 4, key.data(), 16));
        ULONG nid;
        std::memcpy(&nid, eid.data() + 20, 4);
        EXPECT_EQ(c.kind, nid & 0x1F);
    }
    EXPECT_EQ(MSGFLAG_ASSOCIATED, Long(hidden.Get(), PR_MESSAGE_FLAGS) & MSGFLAG_ASSOCIATED);

    auto a = Binary(normal.Get(), PR_ENTRYID);
    auto b = a;
    b[0] = 0xFF;
    ULONG equal = 0;
    ASSERT_EQ(S_OK, store->CompareEntryIDs(24, (LPENTRYID)a.data(), 24, (LPENTRYID)b.data(), 0, &equal));
    EXPECT_TRUE(equal);
    auto other = Binary(hidden.Get(), PR_ENTRYID);
    ASSERT_EQ(S_OK, m_logon.logon->CompareEntryIDs(24, (LPENTRYID)a.data(), 24, (LPENTRYID)other.data(), 0, &equal));
    EXPECT_FALSE(equal);

    ULONG type = 0;
    ComPtr<IUnknown> object;
    for (ULONG cb : {23u, 25u}) {
        std::vector<BYTE> wrong(cb, 0);
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, store->OpenEntry(cb, (LPENTRYID)wrong.data(), nullptr, 0, &type, object.Put()));
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID,
                  store->CompareEntryIDs(cb, (LPENTRYID)wrong.data(), 24, (LPENTRYID)a.data(), 0, &equal));
    }
    auto foreign = a;
    foreign[5] ^= 0xFF;
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, store->OpenEntry(24, (LPENTRYID)foreign.data(), nullptr, 0, &type, object.Put()));
    // A message not saved yet has its id already but cannot be opened by it.
    EXPECT_EQ(MAPI_E_NOT_FOUND, store->OpenEntry(24, (LPENTRYID)a.data(), nullptr, 0, &type, object.Put()));
}

}  // namespace
}  // namespace KvxPstTest
