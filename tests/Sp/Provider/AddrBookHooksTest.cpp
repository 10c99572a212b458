// The address-book hooks over a profile with the personal-folders store and the contacts address
// book, whose "Global Address List" and "Contacts" folders are registered containers: what the
// patched OpenEntry hands out, the GAL's contents columns and rows, patching once, and the slots
// put back by the unpatching.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ContabFixture.h"
#include "GalBesEdition.h"
#include "Mapi/ClientSwitches.h"
#include "RegistrySandbox.h"
#include "Context/CVTBLPatcher.h"
#include "Context/StoreContextManager.h"
#include "Mapi/Memory.h"
#include "Provider/AddrBookHooks.h"
#include "Provider/KorvexABContTable.h"
#include "Provider/KorvexABContainer2.h"
#include "Provider/KorvexMailUser.h"
#include "SupportDouble.h"

namespace Korvex::Test {
namespace AddrBookHooksTestFile {

using ContabTest::ComPtr;
using ContabTest::Rows;
using Store::CVTBLPatcher;
using Store::KorvexABContainer2;
using Store::KorvexABContTable;
using Store::KorvexMailUser;

constexpr ULONG kDisplayTypeEx = 0x39050003;

void *Slot(void *object, int slot)
{
    return (*static_cast<void ***>(object))[slot];
}

class AddrBookHooksTest : public ContabTest::ContabFixture {
protected:
    void SetUp() override
    {
        ContabFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        {
            ComPtr<IMAPISession> session;
            ComPtr<IMsgStore> store;
            OpenStore(session, store);
            ASSERT_TRUE(store);
            ULONG type = 0;
            ComPtr<IMAPIFolder> gal;
            ASSERT_EQ(S_OK, store->OpenEntry(ContabTest::Cb(m_galId), ContabTest::Eid(m_galId), &IID_IMAPIFolder,
                                             MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN *>(gal.Put())));
            AddContact(gal.Get(), L"Beamer (Equipment)", {L"beamer@example.com"}, {}, false);
            AddContact(gal.Get(), L"Kim Lee", {L"kim.lee@example.com"}, {}, false);
            ComPtr<IMAPIFolder> contacts = NewContactFolder(store.Get(), L"Contacts");
            ASSERT_TRUE(contacts);
            AddContact(contacts.Get(), L"Lee Contact (Location)", {L"lee@example.com"}, {}, false);
            m_contactsId = ContabTest::BytesOf(contacts.Get(), PR_ENTRYID);
            ComPtr<IABContainer> contab = OpenContab(Book(session.Get()).Get());
            ASSERT_TRUE(contab);
            ASSERT_EQ(S_OK, Register(contab.Get(), m_contactsId, L"Contacts"));
            session->Logoff(0, 0, 0);
        }
        ASSERT_EQ(S_OK, Logon(m_session));
        m_book = Book(m_session.Get());
        ASSERT_TRUE(m_book);
        m_contab = OpenContab(m_book.Get());
        m_gal = OpenContainer(m_contab.Get(), ContabTest::kGalName);
        m_contacts = OpenContainer(m_contab.Get(), L"Contacts");
        ASSERT_TRUE(m_gal && m_contacts);
        ULONG type = 0;
        ASSERT_EQ(S_OK, m_book->OpenEntry(0, nullptr, &IID_IABContainer, 0, &type,
                                          reinterpret_cast<LPUNKNOWN *>(m_root.Put())));
        m_original = {Slot(m_book.Get(), 14), Slot(m_book.Get(), 31), Slot(m_root.Get(), 14)};
        m_support = new KvxPstTest::SupportDouble;
        IAddrBook *book = m_book.Get();
        m_support->openAddressBook = [book](LPADRBOOK *out) {
            book->AddRef();
            *out = book;
            return S_OK;
        };
    }
    void TearDown() override
    {
        Store::UnpatchAddrBook(false);
        if (m_support) {
            m_support->Release();
        }
        m_root = {};
        m_contacts = {};
        m_gal = {};
        m_contab = {};
        m_book = {};
        if (m_session) {
            m_session->Logoff(0, 0, 0);
        }
        m_session = {};
        ContabFixture::TearDown();
    }

    std::vector<void *> Slots() { return {Slot(m_book.Get(), 14), Slot(m_book.Get(), 31), Slot(m_root.Get(), 14)}; }

    // The address book's OpenEntry with a container's own entry id.
    HRESULT OpenThroughBook(IMAPIProp *container, IUnknown **out)
    {
        const std::vector<BYTE> id = ContabTest::BytesOf(container, PR_ENTRYID);
        ULONG type = 0;
        return m_book->OpenEntry(ContabTest::Cb(id), ContabTest::Eid(id), nullptr, 0, &type, out);
    }

    static std::vector<ULONG> Columns(IMAPITable *table)
    {
        LPSPropTagArray tags = nullptr;
        EXPECT_EQ(S_OK, table->QueryColumns(0, &tags));
        std::vector<ULONG> columns(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        MAPIFreeBuffer(tags);
        return columns;
    }

    ComPtr<IMAPISession> m_session;
    ComPtr<IAddrBook> m_book;
    ComPtr<IABContainer> m_contab, m_gal, m_contacts, m_root;
    std::vector<BYTE> m_contactsId;
    std::vector<void *> m_original;
    KvxPstTest::SupportDouble *m_support = nullptr;
};

TEST_F(AddrBookHooksTest, OpenEntryHandsOutTheWrappersAndUnpatchPutsTheSlotsBack)
{
    ASSERT_EQ(S_OK, Store::PatchAddrBook(m_support));
    EXPECT_TRUE(Store::IsAddrBookPatched());
    const std::vector<void *> patched = Slots();
    for (size_t i = 0; i < patched.size(); ++i) {
        EXPECT_NE(m_original[i], patched[i]) << i;
    }

    ULONG type = 0;
    IUnknown *root = nullptr;
    ASSERT_EQ(S_OK, m_book->OpenEntry(0, nullptr, nullptr, 0, &type, &root));
    auto *rootWrapper = dynamic_cast<KorvexABContainer2 *>(static_cast<IABContainer *>(static_cast<void *>(root)));
    ASSERT_NE(nullptr, rootWrapper);
    EXPECT_NE(std::wstring::npos, rootWrapper->Identity().find(L"ABCont '"));
    EXPECT_EQ(0u, root->Release());  // the caller's one reference

    IUnknown *gal = nullptr;
    ASSERT_EQ(S_OK, OpenThroughBook(m_gal.Get(), &gal));
    auto *galWrapper = dynamic_cast<KorvexABContainer2 *>(static_cast<IABContainer *>(static_cast<void *>(gal)));
    ASSERT_NE(nullptr, galWrapper);
    EXPECT_NE(std::wstring::npos, galWrapper->Identity().find(L"ABCont 'Global Address List'"));
    EXPECT_EQ(0u, gal->Release());

    // The provider's own top container has no multi-address flag: it comes back as it is.
    IUnknown *top = nullptr;
    ASSERT_EQ(S_OK, OpenThroughBook(m_contab.Get(), &top));
    EXPECT_EQ(nullptr, dynamic_cast<KorvexABContainer2 *>(static_cast<IABContainer *>(static_cast<void *>(top))));
    top->Release();

    // A mail user of the GAL, asked as IMailUser.
    Rows rows;
    ASSERT_EQ(S_OK, Contents(m_gal.Get(), {PR_ENTRYID, PR_DISPLAY_TYPE}, nullptr, rows));
    const std::vector<BYTE> userId = rows.Bytes(0, PR_ENTRYID);
    IUnknown *user = nullptr;
    ASSERT_EQ(S_OK, m_book->OpenEntry(ContabTest::Cb(userId), ContabTest::Eid(userId), &IID_IMailUser, 0, &type, &user));
    EXPECT_EQ(static_cast<ULONG>(MAPI_MAILUSER), type);
    EXPECT_NE(nullptr, dynamic_cast<KorvexMailUser *>(static_cast<IMailUser *>(static_cast<void *>(user))));
    EXPECT_EQ(0u, user->Release());

    // Patched once per process.
    ASSERT_EQ(S_OK, Store::PatchAddrBook(m_support));
    EXPECT_EQ(patched, Slots());
    EXPECT_EQ(1, CVTBLPatcher::PatchClass(m_book.Get(), &Store::AddrBookPatchTable()));

    // The context manager's unpatching reaches the hooks' own.
    Store::g_StoreContextManager.UnpatchAddrBookWithHandler(false);
    EXPECT_FALSE(Store::IsAddrBookPatched());
    EXPECT_EQ(m_original, Slots());
    EXPECT_EQ(1, CVTBLPatcher::UnPatchClass(m_book.Get(), &Store::AddrBookPatchTable(), false));
    EXPECT_EQ(1, CVTBLPatcher::UnPatchClass(m_root.Get(), &Store::ABContainerPatchTable(), false));
    EXPECT_EQ(S_OK, Store::UnpatchAddrBook(false));

    // A later logon patches again.
    ASSERT_EQ(S_OK, Store::PatchAddrBook(m_support));
    EXPECT_EQ(patched, Slots());
}

TEST_F(AddrBookHooksTest, GalContentsTableGetsTheDirectoryColumnsOthersKeepTheirs)
{
    ComPtr<IMAPITable> before;
    ASSERT_EQ(S_OK, m_contacts->GetContentsTable(MAPI_UNICODE, before.Put()));
    const std::vector<ULONG> contactsColumns = Columns(before.Get());
    ComPtr<IMAPITable> galBefore;
    ASSERT_EQ(S_OK, m_gal->GetContentsTable(MAPI_UNICODE, galBefore.Put()));
    const std::vector<ULONG> galColumns = Columns(galBefore.Get());

    ASSERT_EQ(S_OK, Store::PatchAddrBook(m_support));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, m_gal->GetContentsTable(MAPI_UNICODE, table.Put()));
    std::vector<ULONG> expected = galColumns;
    expected.insert(expected.end(), {0x3A18001F, 0x3A19001F, 0x3A17001F, 0x3A08001F, 0x3A09001F, 0x39050003});
    EXPECT_EQ(expected, Columns(table.Get()));
    ComPtr<IMAPITable> contacts;
    ASSERT_EQ(S_OK, m_contacts->GetContentsTable(MAPI_UNICODE, contacts.Put()));
    EXPECT_EQ(contactsColumns, Columns(contacts.Get()));
}

TEST_F(AddrBookHooksTest, GalRowsTellUsersListsRoomsAndEquipmentApart)
{
    ASSERT_EQ(S_OK, Store::PatchAddrBook(m_support));
    IUnknown *opened = nullptr;
    ASSERT_EQ(S_OK, OpenThroughBook(m_gal.Get(), &opened));
    ComPtr<IABContainer> gal(static_cast<IABContainer *>(static_cast<void *>(opened)));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, gal->GetContentsTable(MAPI_UNICODE, table.Put()));
    ASSERT_NE(nullptr, dynamic_cast<KorvexABContTable *>(table.Get()));
    SizedSPropTagArray(3, columns) = {3, {PR_DISPLAY_TYPE, kDisplayTypeEx, PR_NORMALIZED_SUBJECT_W}};
    ASSERT_EQ(S_OK, table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0));
    Rows rows;
    ASSERT_EQ(S_OK, table->QueryRows(100, 0, &rows));
    std::map<std::wstring, LONG> shown;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        shown[rows.Text(i, PR_NORMALIZED_SUBJECT_W)] = rows.Long(i, kDisplayTypeEx);
    }
    EXPECT_EQ(7, shown[L"Board Room"]);
    EXPECT_EQ(8, shown[L"Beamer"]);
    EXPECT_EQ(0x40000000, shown[L"Kim Lee"]);
    EXPECT_EQ(0x40000000, shown[L"Ann Lee"]);
    EXPECT_EQ(1, shown[L"Project Team"]);
    EXPECT_EQ(0u, shown.count(L"Board Room (Location)"));
}

TEST_F(AddrBookHooksTest, PrepareRecipsOutsideTheBesEditionIsTheAddressBooksOwn)
{
    Rows rows;
    ASSERT_EQ(S_OK, Contents(m_gal.Get(), {PR_ENTRYID}, nullptr, rows));
    const std::vector<BYTE> id = rows.Bytes(0, PR_ENTRYID);
    ASSERT_EQ(S_OK, Store::PatchAddrBook(m_support));
    LPADRLIST list = nullptr;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void **>(&list)));
    list->cEntries = 1;
    list->aEntries[0].cValues = 1;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void **>(&list->aEntries[0].rgPropVals)));
    list->aEntries[0].rgPropVals[0].ulPropTag = PR_ENTRYID;
    list->aEntries[0].rgPropVals[0].Value.bin = {ContabTest::Cb(id), ContabTest::Eid(id) ? reinterpret_cast<BYTE *>(ContabTest::Eid(id)) : nullptr};
    SizedSPropTagArray(2, tags) = {2, {PR_EMAIL_ADDRESS_W, PROP_TAG(PT_MV_UNICODE, 0x800F)}};
    EXPECT_EQ(S_OK, m_book->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&tags), list));
    ASSERT_GE(list->aEntries[0].cValues, 2u);
    EXPECT_NE(PROP_TAG(PT_MV_UNICODE, 0x800F), list->aEntries[0].rgPropVals[1].ulPropTag);
    FreePadrlist(list);
}

// The BES edition, in the child of GalBesEditionRun.AllCasesPass.
class AddrBookHooksBesTest : public InBesChildOf<AddrBookHooksTest> {
protected:

    // A new entry id list of one recipient: the first GAL row's entry id.
    LPADRLIST OneRecipient()
    {
        Rows rows;
        EXPECT_EQ(S_OK, Contents(m_gal.Get(), {PR_ENTRYID, PR_EMAIL_ADDRESS_W}, nullptr, rows));
        const std::vector<BYTE> id = rows.Bytes(0, PR_ENTRYID);
        LPADRLIST list = nullptr;
        MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void **>(&list));
        list->cEntries = 1;
        list->aEntries[0].cValues = 1;
        MAPIAllocateBuffer(sizeof(SPropValue) + static_cast<ULONG>(id.size()),
                           reinterpret_cast<void **>(&list->aEntries[0].rgPropVals));
        SPropValue &value = list->aEntries[0].rgPropVals[0];
        value.ulPropTag = PR_ENTRYID;
        value.Value.bin.cb = static_cast<ULONG>(id.size());
        value.Value.bin.lpb = reinterpret_cast<BYTE *>(&value + 1);
        std::copy(id.begin(), id.end(), value.Value.bin.lpb);
        return list;
    }
};

TEST_F(AddrBookHooksBesTest, EmailEqualityBecomesAViewOfTheExactMatches)
{
    {
        ComPtr<IMsgStore> store;
        ASSERT_EQ(S_OK, m_session->OpenMsgStore(0, ContabTest::Cb(m_storeId), ContabTest::Eid(m_storeId), nullptr,
                                                MDB_WRITE | MDB_NO_DIALOG, store.Put()));
        ULONG type = 0;
        ComPtr<IMAPIFolder> gal;
        ASSERT_EQ(S_OK, store->OpenEntry(ContabTest::Cb(m_galId), ContabTest::Eid(m_galId), &IID_IMAPIFolder,
                                         MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN *>(gal.Put())));
        AddContact(gal.Get(), L"Ann Exact", {L"ann.lee@example.test"}, {}, false);
        AddContact(gal.Get(), L"Ann Upper", {L"ANN.LEE@EXAMPLE.TEST"}, {}, false);
        AddContact(gal.Get(), L"Ann Longer", {L"ann.lee@example.test.au"}, {}, false);
    }
    ASSERT_EQ(S_OK, Store::PatchAddrBook(m_support));
    IUnknown *opened = nullptr;
    ASSERT_EQ(S_OK, OpenThroughBook(m_gal.Get(), &opened));
    ComPtr<IABContainer> gal(static_cast<IABContainer *>(static_cast<void *>(opened)));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, gal->GetContentsTable(MAPI_UNICODE, table.Put()));
    auto *wrapper = dynamic_cast<KorvexABContTable *>(table.Get());
    ASSERT_NE(nullptr, wrapper);
    SizedSPropTagArray(3, columns) = {3, {PR_INSTANCE_KEY, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W}};
    ASSERT_EQ(S_OK, table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0));
    ContabTest::PropertyRestriction byAddress(RELOP_EQ, PR_EMAIL_ADDRESS_W, L"Ann.Lee@Example.test");
    ASSERT_EQ(S_OK, table->Restrict(byAddress.Get(), 0));
    ASSERT_TRUE(wrapper->HasView());
    Rows rows;
    ASSERT_EQ(S_OK, table->QueryRows(50, 0, &rows));
    std::vector<std::wstring> names;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        names.push_back(rows.Text(i, PR_DISPLAY_NAME_W));
        ASSERT_EQ(4u, rows->aRow[i].cValues);
        EXPECT_EQ(0x3A16u, PROP_ID(rows->aRow[i].lpProps[3].ulPropTag));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::wstring>{L"Ann Exact", L"Ann Upper"}), names);
    ASSERT_EQ(S_OK, table->Restrict(nullptr, 0));
    EXPECT_FALSE(wrapper->HasView());
}

TEST_F(AddrBookHooksBesTest, PrepareRecipsGivesTheOneSmtpProxyAddress)
{
    ASSERT_EQ(S_OK, Store::PatchAddrBook(m_support));
    LPADRLIST list = OneRecipient();
    SizedSPropTagArray(2, tags) = {2, {PR_EMAIL_ADDRESS_W, PROP_TAG(PT_MV_UNICODE, 0x800F)}};
    ASSERT_EQ(S_OK, m_book->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&tags), list));
    ASSERT_GE(list->aEntries[0].cValues, 2u);
    const SPropValue *values = list->aEntries[0].rgPropVals;
    ASSERT_EQ(PR_EMAIL_ADDRESS_W, values[0].ulPropTag);
    ASSERT_EQ(PROP_TAG(PT_MV_UNICODE, 0x800F), values[1].ulPropTag);
    ASSERT_EQ(1u, values[1].Value.MVszW.cValues);
    EXPECT_EQ(std::wstring(L"SMTP:") + values[0].Value.lpszW, values[1].Value.MVszW.lppszW[0]);
    FreePadrlist(list);

    // Without the e-mail address among the asked tags the rows stay as the address book made them.
    list = OneRecipient();
    SizedSPropTagArray(2, proxyOnly) = {2, {PR_DISPLAY_NAME_W, PROP_TAG(PT_MV_UNICODE, 0x800F)}};
    ASSERT_EQ(S_OK, m_book->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&proxyOnly), list));
    ASSERT_GE(list->aEntries[0].cValues, 2u);
    EXPECT_NE(PROP_TAG(PT_MV_UNICODE, 0x800F), list->aEntries[0].rgPropVals[1].ulPropTag);
    FreePadrlist(list);
}

}  // namespace AddrBookHooksTestFile
}  // namespace Korvex::Test
