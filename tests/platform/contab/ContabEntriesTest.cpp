// What the contacts address book opens and keeps up to date: distribution lists and their members,
// wrapped ids through the session and the address book, contacts with odd or missing addresses,
// the contents following the folder, recipients prepared from their entries, the hierarchy's change
// notification and the service's sort flag in its provider's profile section.
#include "ContabFixture.h"

#include "common/ComObject.h"

#include <mapiguid.h>
#include <mapiutil.h>

#include <atomic>
#include <cstring>

namespace ContabTest {
namespace {

using ContabEntriesTest = ContabSessionFixture;

constexpr ULONG kSortFlagTag = PROP_TAG(PT_BOOLEAN, 0x6602);

template <class T>
ComPtr<T> OpenAs(IAddrBook *book, const std::vector<BYTE> &id, ULONG expectedType)
{
    ULONG type = 0;
    ComPtr<T> object;
    const HRESULT hr = book->OpenEntry(Cb(id), Eid(id), nullptr, 0, &type, reinterpret_cast<LPUNKNOWN *>(object.Put()));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(expectedType, type);
    return object;
}

// Waits up to five seconds for the condition (table notifications arrive on MAPI's own thread).
template <class Condition>
bool Eventually(Condition condition)
{
    for (int i = 0; i < 100; ++i) {
        if (condition()) {
            return true;
        }
        Sleep(50);
    }
    return condition();
}

ULONG RowCount(IMAPITable *table)
{
    ULONG count = 0;
    return SUCCEEDED(table->GetRowCount(0, &count)) ? count : ~0u;
}

TEST_F(ContabEntriesTest, ListShowsItsPresentMembersAndItsOneOffOpensWithItsAddress)
{
    PropertyRestriction named(RELOP_EQ, PR_DISPLAY_NAME_W, L"Project Team");
    Rows rows;
    ASSERT_EQ(S_OK, Contents(m_gal.Get(), {PR_ENTRYID}, named.Get(), rows));
    ASSERT_EQ(1u, rows->cRows);
    ComPtr<IDistList> list = OpenAs<IDistList>(m_book.Get(), rows.Bytes(0, PR_ENTRYID), MAPI_DISTLIST);
    ASSERT_TRUE(list);
    EXPECT_EQ(L"Project Team", TextOf(list.Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(m_listId, BytesOf(list.Get(), PR_ORIGINAL_ENTRYID));

    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, list->GetContentsTable(MAPI_UNICODE, table.Put()));
    Rows members;
    SizedSPropTagArray(5, columns) = {5, {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W, PR_DISPLAY_TYPE}};
    ASSERT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &members));
    // The deleted contact is left out; a contact kept by type 0xC3 shows its first address.
    ASSERT_EQ(2u, members->cRows);
    EXPECT_EQ(L"ann.lee@example.com", members.Text(0, PR_EMAIL_ADDRESS_W));
    EXPECT_EQ(L"Guest Speaker", members.Text(1, PR_DISPLAY_NAME_W));
    EXPECT_EQ(L"guest@partner.example", members.Text(1, PR_EMAIL_ADDRESS_W));
    EXPECT_EQ(DT_MAILUSER, members.Long(1, PR_DISPLAY_TYPE));

    ComPtr<IMailUser> guest = OpenAs<IMailUser>(m_book.Get(), members.Bytes(1, PR_ENTRYID), MAPI_MAILUSER);
    ASSERT_TRUE(guest);
    EXPECT_EQ(L"guest@partner.example", TextOf(guest.Get(), PR_EMAIL_ADDRESS_W));
    EXPECT_EQ(L"SMTP", TextOf(guest.Get(), PR_ADDRTYPE_W));
    EXPECT_EQ(L"Guest Speaker", TextOf(guest.Get(), PR_DISPLAY_NAME_W));
    ComPtr<IMailUser> ann = OpenAs<IMailUser>(m_book.Get(), members.Bytes(0, PR_ENTRYID), MAPI_MAILUSER);
    ASSERT_TRUE(ann);
    EXPECT_EQ(m_annId, BytesOf(ann.Get(), PR_ORIGINAL_ENTRYID));
}

TEST_F(ContabEntriesTest, WrappedIdsOpenThroughTheSessionAndTheAddressBook)
{
    struct Case {
        BYTE type;
        const wchar_t *address;
    };
    for (const Case &c : {Case{0x03, L"ann.lee@example.com"}, Case{0x13, L"ann.lee@work.example"},
                          Case{0x23, L"al@home.example"}, Case{0xC3, L"ann.lee@example.com"}}) {
        const std::vector<BYTE> id = Wrapped(c.type, m_annId);
        ULONG type = 0;
        ComPtr<IMailUser> user;
        ASSERT_EQ(S_OK, m_session->OpenEntry(Cb(id), Eid(id), nullptr, 0, &type, reinterpret_cast<LPUNKNOWN *>(user.Put())))
            << int(c.type);
        EXPECT_EQ(MAPI_MAILUSER, type);
        EXPECT_EQ(c.address, TextOf(user.Get(), PR_EMAIL_ADDRESS_W));
        ComPtr<IMailUser> again = OpenAs<IMailUser>(m_book.Get(), id, MAPI_MAILUSER);
        EXPECT_EQ(c.address, TextOf(again.Get(), PR_EMAIL_ADDRESS_W));
    }
    // What the item is decides: a list wrapped as a contact still opens as a list.
    ComPtr<IDistList> list = OpenAs<IDistList>(m_book.Get(), Wrapped(0x03, m_listId), MAPI_DISTLIST);
    EXPECT_EQ(L"Project Team", TextOf(list.Get(), PR_DISPLAY_NAME_W));

    // The session compares a wrapped id with the row's id of the same address.
    PropertyRestriction first(RELOP_EQ, PR_EMAIL_ADDRESS_W, L"ann.lee@example.com");
    Rows rows;
    ASSERT_EQ(S_OK, Contents(m_gal.Get(), {PR_ENTRYID}, first.Get(), rows));
    ASSERT_EQ(1u, rows->cRows);
    const std::vector<BYTE> row = rows.Bytes(0, PR_ENTRYID), wrapped = Wrapped(0x03, m_annId),
                            other = Wrapped(0x13, m_annId);
    ULONG same = FALSE;
    ASSERT_EQ(S_OK, m_session->CompareEntryIDs(Cb(row), Eid(row), Cb(wrapped), Eid(wrapped), 0, &same));
    EXPECT_TRUE(same);
    ASSERT_EQ(S_OK, m_session->CompareEntryIDs(Cb(row), Eid(row), Cb(other), Eid(other), 0, &same));
    EXPECT_FALSE(same);

    // Nothing wrapped, or a contact that is gone.
    const std::vector<BYTE> bare = Wrapped(0x03, {});
    ULONG type = 0;
    ComPtr<IUnknown> object;
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, m_book->OpenEntry(Cb(bare), Eid(bare), nullptr, 0, &type, object.Put()));
    const std::vector<BYTE> gone = Wrapped(0x03, m_goneId);
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_book->OpenEntry(Cb(gone), Eid(gone), nullptr, 0, &type, object.Put()));
    EXPECT_FALSE(object);
}

TEST_F(ContabEntriesTest, ContactsGiveRowsForTheAddressesTheyHaveAsTheyKeepThem)
{
    ComPtr<IMAPISession> session;
    ComPtr<IMsgStore> store;
    OpenStore(session, store);
    ComPtr<IMAPIFolder> folder = NewContactFolder(store.Get(), L"Odd Contacts");
    ASSERT_TRUE(folder);
    const std::wstring longName(5000, L'w');
    AddContact(folder.Get(), L"No Mail", {});
    AddContact(folder.Get(), L"Second Only", {L"", L"second@example.com"});
    AddContact(folder.Get(), longName, {L"long@example.com"}, {}, false);
    const std::vector<BYTE> x400 = AddContact(folder.Get(), L"Old System", {L"c=us;a=mail;o=old;s=system"});
    // An empty address is no address; the third slot keeps an X.400 address type.
    const std::vector<ULONG> tags = AddressTags(folder.Get(), {0x8083, 0x8092}, PT_UNICODE);
    SPropValue values[2]{};
    values[0].ulPropTag = tags[0];
    values[0].Value.lpszW = const_cast<wchar_t *>(L"");
    values[1].ulPropTag = tags[1];
    values[1].Value.lpszW = const_cast<wchar_t *>(L"X400");
    ULONG type = 0;
    ComPtr<IMessage> message;
    ASSERT_EQ(S_OK, folder->OpenEntry(Cb(x400), Eid(x400), &IID_IMessage, MAPI_MODIFY, &type,
                                      reinterpret_cast<LPUNKNOWN *>(message.Put())));
    const std::vector<ULONG> secondSlot = AddressTags(message.Get(), {0x8093}, PT_UNICODE);
    SPropValue second{};
    second.ulPropTag = secondSlot[0];
    second.Value.lpszW = const_cast<wchar_t *>(L"c=us;a=mail;o=old;s=system");
    ASSERT_EQ(S_OK, message->SetProps(2, values, nullptr));
    ASSERT_EQ(S_OK, HrSetOneProp(message.Get(), &second));
    ASSERT_EQ(S_OK, message->SaveChanges(0));
    ASSERT_EQ(S_OK, Register(m_contab.Get(), BytesOf(folder.Get(), PR_ENTRYID), L"Odd Contacts"));

    ComPtr<IABContainer> odd = OpenContainer(m_contab.Get(), L"Odd Contacts");
    ASSERT_TRUE(odd);
    SizedSSortOrderSet(1, order) = {1, 0, 0, {{PR_EMAIL_ADDRESS_W, TABLE_SORT_ASCEND}}};
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, odd->GetContentsTable(MAPI_UNICODE, table.Put()));
    SizedSPropTagArray(3, columns) = {3, {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W}};
    Rows rows;
    ASSERT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                                   reinterpret_cast<LPSSortOrderSet>(&order), 0, &rows));
    ASSERT_EQ(3u, rows->cRows);
    EXPECT_EQ(L"c=us;a=mail;o=old;s=system", rows.Text(0, PR_EMAIL_ADDRESS_W));
    EXPECT_EQ(L"X400", rows.Text(0, PR_ADDRTYPE_W));
    EXPECT_EQ(longName, rows.Text(1, PR_DISPLAY_NAME_W));
    EXPECT_EQ(L"Second Only (second@example.com)", rows.Text(2, PR_DISPLAY_NAME_W));
    // A long name is found by its words like any other.
    PropertyRestriction anr(RELOP_EQ, PR_ANR_W, longName.substr(0, 4000));
    Rows found;
    ASSERT_EQ(S_OK, Contents(odd.Get(), {PR_EMAIL_ADDRESS_W}, anr.Get(), found));
    ASSERT_EQ(1u, found->cRows);
    EXPECT_EQ(L"long@example.com", found.Text(0, PR_EMAIL_ADDRESS_W));
}

TEST_F(ContabEntriesTest, ContentsFollowTheFolder)
{
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, m_gal->GetContentsTable(MAPI_UNICODE, table.Put()));
    ASSERT_EQ(5u, RowCount(table.Get()));
    ComPtr<IMAPISession> session;
    ComPtr<IMsgStore> store;
    OpenStore(session, store);
    ULONG type = 0;
    ComPtr<IMAPIFolder> gal;
    ASSERT_EQ(S_OK, store->OpenEntry(Cb(m_galId), Eid(m_galId), &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                     reinterpret_cast<LPUNKNOWN *>(gal.Put())));
    const std::vector<BYTE> added = AddContact(gal.Get(), L"New Hire", {L"new@example.com", L"hire@example.com"});
    EXPECT_TRUE(Eventually([&] { return RowCount(table.Get()) == 7; })) << RowCount(table.Get());
    KvxPstTest::EntryList gone({m_roomId, added});
    ASSERT_EQ(S_OK, gal->DeleteMessages(gone.Get(), 0, nullptr, 0));
    EXPECT_TRUE(Eventually([&] { return RowCount(table.Get()) == 4; })) << RowCount(table.Get());
}

TEST_F(ContabEntriesTest, PrepareRecipsFillsInTheAskedPropertiesOfItsEntries)
{
    PropertyRestriction work(RELOP_EQ, PR_EMAIL_ADDRESS_W, L"ann.lee@work.example");
    Rows rows;
    ASSERT_EQ(S_OK, Contents(m_gal.Get(), {PR_ENTRYID}, work.Get(), rows));
    ASSERT_EQ(1u, rows->cRows);
    const std::vector<BYTE> id = rows.Bytes(0, PR_ENTRYID);
    LPADRLIST list = nullptr;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void **>(&list)));
    list->cEntries = 1;
    list->aEntries[0] = {};
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<void **>(&list->aEntries[0].rgPropVals)));
    list->aEntries[0].cValues = 2;
    list->aEntries[0].rgPropVals[0].ulPropTag = PR_ENTRYID;
    list->aEntries[0].rgPropVals[0].Value.bin = {Cb(id), const_cast<BYTE *>(id.data())};
    list->aEntries[0].rgPropVals[1].ulPropTag = PR_RECIPIENT_TYPE;
    list->aEntries[0].rgPropVals[1].Value.l = MAPI_TO;
    SizedSPropTagArray(3, tags) = {3, {PR_EMAIL_ADDRESS_W, PR_DEPARTMENT_NAME_W, PR_OFFICE_LOCATION_W}};
    ASSERT_EQ(S_OK, m_book->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&tags), list));
    const ADRENTRY &entry = list->aEntries[0];
    ASSERT_GE(entry.cValues, 4u);
    EXPECT_EQ(PR_EMAIL_ADDRESS_W, entry.rgPropVals[0].ulPropTag);
    EXPECT_STREQ(L"ann.lee@work.example", entry.rgPropVals[0].Value.lpszW);
    EXPECT_STREQ(L"Sales", entry.rgPropVals[1].Value.lpszW);
    EXPECT_EQ(PT_ERROR, PROP_TYPE(entry.rgPropVals[2].ulPropTag));
    const SPropValue *recipientType = PpropFindProp(entry.rgPropVals, entry.cValues, PR_RECIPIENT_TYPE);
    ASSERT_NE(nullptr, recipientType);
    EXPECT_EQ(MAPI_TO, recipientType->Value.l);
    FreePadrlist(list);
}

// Counts the changes of the top container it hears.
class HierarchySink final : public KvxPlatform::ComObject<HierarchySink, IMAPIAdviseSink> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIAdviseSink; }
    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override
    {
        for (ULONG i = 0; i < cNotif; ++i) {
            if (lpNotifications[i].ulEventType == fnevObjectModified) {
                ++changes;
            }
        }
        return 0;
    }
    std::atomic<int> changes{0};
};

TEST_F(ContabEntriesTest, RegisteringAFolderTellsTheTopContainersListeners)
{
    const std::vector<BYTE> top = BytesOf(m_contab.Get(), PR_ENTRYID);
    ComPtr<HierarchySink> sink(new HierarchySink());
    ULONG connection = 0;
    ASSERT_EQ(S_OK, m_book->Advise(Cb(top), Eid(top), fnevObjectModified, sink.Get(), &connection));
    ComPtr<IMAPISession> session;
    ComPtr<IMsgStore> store;
    OpenStore(session, store);
    ComPtr<IMAPIFolder> folder = NewContactFolder(store.Get(), L"Suggested Contacts");
    ASSERT_TRUE(folder);
    ASSERT_EQ(S_OK, Register(m_contab.Get(), BytesOf(folder.Get(), PR_ENTRYID), L"Suggested Contacts", false));
    EXPECT_TRUE(Eventually([&] { return sink->changes > 0; }));
    EXPECT_EQ(S_OK, m_book->Unadvise(connection));
    // The new row is there, not shown in the address book.
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, m_contab->GetHierarchyTable(MAPI_UNICODE, table.Put()));
    PropertyRestriction named(RELOP_EQ, PR_DISPLAY_NAME_W, L"Suggested Contacts");
    SizedSPropTagArray(1, columns) = {1, {kShownTag}};
    Rows rows;
    ASSERT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), named.Get(), nullptr, 0, &rows));
    ASSERT_EQ(1u, rows->cRows);
    EXPECT_FALSE(rows->aRow[0].lpProps[0].Value.b);
}

TEST_F(ContabEntriesTest, ServiceKeepsItsSortFlagInItsProvidersSection)
{
    ComPtr<IProfAdmin> admin;
    ComPtr<IMsgServiceAdmin> services;
    ASSERT_EQ(S_OK, MAPIAdminProfiles(0, admin.Put()));
    ASSERT_EQ(S_OK, admin->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>(kProfileName)), nullptr, 0, 0,
                                         services.Put()));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, services->GetProviderTable(0, table.Put()));
    SizedSPropTagArray(3, columns) = {3, {PR_PROVIDER_UID, PR_SERVICE_UID, PR_RESOURCE_TYPE}};
    SPropValue book{};
    book.ulPropTag = PR_RESOURCE_TYPE;
    book.Value.l = MAPI_AB_PROVIDER;
    SRestriction res{};
    res.rt = RES_PROPERTY;
    res.res.resProperty = {RELOP_EQ, PR_RESOURCE_TYPE, &book};
    Rows rows;
    ASSERT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), &res, nullptr, 0, &rows));
    ASSERT_EQ(1u, rows->cRows);
    MAPIUID provider{}, service{};
    std::memcpy(&provider, rows.Bytes(0, PR_PROVIDER_UID).data(), sizeof provider);
    std::memcpy(&service, rows.Bytes(0, PR_SERVICE_UID).data(), sizeof service);
    auto flag = [&]() -> int {
        ComPtr<IProfSect> section;
        Buffer<SPropValue> value;
        if (FAILED(services->OpenProfileSection(&provider, nullptr, 0, section.Put())) ||
            FAILED(HrGetOneProp(section.Get(), kSortFlagTag, &value))) {
            return -1;
        }
        return value->Value.b ? 1 : 0;
    };
    {
        ComPtr<IProfSect> section;
        ASSERT_EQ(S_OK, services->OpenProfileSection(&provider, nullptr, 0, section.Put()));
        EXPECT_EQ(L"contab.dll", TextOf(section.Get(), PR_PROVIDER_DLL_NAME_W));
    }
    EXPECT_EQ(0, flag());
    SPropValue value{};
    value.ulPropTag = kSortFlagTag;
    value.Value.b = TRUE;
    ASSERT_EQ(S_OK, services->ConfigureMsgService(&service, 0, 0, 1, &value));
    EXPECT_EQ(1, flag());
    // Configuring without values changes nothing; a flag of another type is refused.
    ASSERT_EQ(S_OK, services->ConfigureMsgService(&service, 0, 0, 0, nullptr));
    EXPECT_EQ(1, flag());
    value.ulPropTag = PROP_TAG(PT_LONG, 0x6602);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, services->ConfigureMsgService(&service, 0, 0, 1, &value));
    EXPECT_EQ(1, flag());
    // The section goes with the service.
    ASSERT_EQ(S_OK, services->DeleteMsgService(&service));
    EXPECT_EQ(-1, flag());
}

}  // namespace
}  // namespace ContabTest
