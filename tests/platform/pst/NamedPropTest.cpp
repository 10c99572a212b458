// Named properties: ids given out once per store, kept in the file, usable with any type.
#include "PstFixture.h"

#include <mapiguid.h>

namespace KvxPstTest {
namespace {

const GUID kOwnSet = {0x20022104, 0x6842, 0x430D, {0x8B, 0x9C, 0x87, 0x39, 0xBF, 0xDB, 0x91, 0x88}};
const GUID kPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class NamedPropTest : public PstTest {
protected:
    static std::vector<ULONG> Ids(IMAPIProp *object, std::vector<MAPINAMEID> names, ULONG flags, HRESULT &hr)
    {
        std::vector<LPMAPINAMEID> list;
        for (auto &n : names) {
            list.push_back(&n);
        }
        Buffer<SPropTagArray> tags;
        hr = object->GetIDsFromNames(static_cast<ULONG>(list.size()), list.data(), flags, &tags);
        std::vector<ULONG> out;
        for (ULONG i = 0; tags && i < tags->cValues; ++i) {
            out.push_back(tags->aulPropTag[i]);
        }
        return out;
    }
    static MAPINAMEID ById(const GUID &set, LONG lid)
    {
        MAPINAMEID n{};
        n.lpguid = const_cast<GUID *>(&set);
        n.ulKind = MNID_ID;
        n.Kind.lID = lid;
        return n;
    }
    static MAPINAMEID ByName(const GUID &set, const wchar_t *name)
    {
        MAPINAMEID n{};
        n.lpguid = const_cast<GUID *>(&set);
        n.ulKind = MNID_STRING;
        n.Kind.lpwstrName = const_cast<wchar_t *>(name);
        return n;
    }
};

TEST_F(NamedPropTest, UnknownNamesWithoutCreateComeBackAsErrors)
{
    Open();
    HRESULT hr = S_OK;
    auto ids = Ids(m_logon.store.Get(), {ById(kOwnSet, 0x8100), ByName(kPublicStrings, L"Keywords")}, 0, hr);
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, hr);
    ASSERT_EQ(2u, ids.size());
    EXPECT_EQ(static_cast<ULONG>(PT_ERROR), PROP_TYPE(ids[0]));
    EXPECT_EQ(static_cast<ULONG>(PT_ERROR), PROP_TYPE(ids[1]));
    // PS_MAPI names are the ids themselves.
    ids = Ids(m_logon.store.Get(), {ById(PS_MAPI, PROP_ID(PR_SUBJECT))}, 0, hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_SUBJECT)), ids[0]);
}

TEST_F(NamedPropTest, IdsAreStableAcrossObjectsAndSessions)
{
    Open();
    HRESULT hr = S_OK;
    const auto created = Ids(m_logon.store.Get(),
                             {ById(kOwnSet, 0x8100), ByName(kPublicStrings, L"Keywords"), ById(kOwnSet, 0x8502)},
                             MAPI_CREATE, hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(3u, created.size());
    for (ULONG tag : created) {
        EXPECT_GE(PROP_ID(tag), 0x8000u);
        EXPECT_EQ(static_cast<ULONG>(PT_UNSPECIFIED), PROP_TYPE(tag));
    }
    EXPECT_NE(created[0], created[1]);
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    ComPtr<IMessage> m = NewMessage(ipm.Get());
    // The same name from any object of the store, without creating.
    EXPECT_EQ(created, Ids(m.Get(), {ById(kOwnSet, 0x8100), ByName(kPublicStrings, L"Keywords"), ById(kOwnSet, 0x8502)},
                           0, hr));

    // One named id with different types on different objects.
    const ULONG id = PROP_ID(created[2]);
    SPropValue flag{};
    flag.ulPropTag = PROP_TAG(PT_BOOLEAN, id);
    flag.Value.b = TRUE;
    Set(m.Get(), flag);
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    wchar_t *names[] = {const_cast<wchar_t *>(L"Ann")};
    SPropValue list{};
    list.ulPropTag = PROP_TAG(PT_MV_UNICODE, id);
    list.Value.MVszW = {1, names};
    Set(ipm.Get(), list);
    const auto eid = Binary(m.Get(), PR_ENTRYID);
    const auto folderId = Binary(ipm.Get(), PR_ENTRYID);
    m = ComPtr<IMessage>();
    ipm = ComPtr<IMAPIFolder>();
    m_logon = Logon();

    Open();
    ComPtr<IMessage> again = OpenMessage(m_logon.store.Get(), eid);
    EXPECT_EQ(created, Ids(again.Get(), {ById(kOwnSet, 0x8100), ByName(kPublicStrings, L"Keywords"), ById(kOwnSet, 0x8502)},
                           0, hr));
    EXPECT_TRUE(Long(again.Get(), PROP_TAG(PT_BOOLEAN, id)));
    Buffer<SPropValue> mv;
    ASSERT_EQ(S_OK, HrGetOneProp(OpenFolder(m_logon.store.Get(), folderId).Get(), PROP_TAG(PT_MV_UNICODE, id), &mv));
    EXPECT_STREQ(L"Ann", mv->Value.MVszW.lppszW[0]);

    // And back to the names.
    SizedSPropTagArray(2, tags) = {2, {created[1], PROP_TAG(PT_LONG, 0x7FF0 + 0x800F)}};
    LPSPropTagArray asked = reinterpret_cast<LPSPropTagArray>(&tags);
    ULONG count = 0;
    Buffer<LPMAPINAMEID> back;
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, again->GetNamesFromIDs(&asked, nullptr, 0, &count, &back));
    ASSERT_EQ(2u, count);
    ASSERT_NE(nullptr, back[0]);
    EXPECT_EQ(static_cast<ULONG>(MNID_STRING), back[0]->ulKind);
    EXPECT_STREQ(L"Keywords", back[0]->Kind.lpwstrName);
    EXPECT_TRUE(IsEqualGUID(kPublicStrings, *back[0]->lpguid));
    EXPECT_EQ(nullptr, back[1]);
}

}  // namespace
}  // namespace KvxPstTest
