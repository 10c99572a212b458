// The provider as MAPI drives it, over a support object of the test's own with no stores: its
// logon registers both UIDs, refuses what it does not offer, checks every id it is given, keeps
// the registered containers in its profile section and ends with Logoff.
#include "ContabIds.h"
#include "ContainerList.h"
#include "SupportDouble.h"

#include "common/ComPtr.h"

#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiguid.h>
#include <mapispi.h>
#include <mapiutil.h>

#include <cstring>
#include <cwchar>

namespace ContabLogonTest {
namespace {

using KvxContab::ContabIds;
using KvxPlatform::ComPtr;

LPENTRYID EntryOf(const std::vector<BYTE> &id) { return reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id.data())); }
ULONG SizeOf(const std::vector<BYTE> &id) { return static_cast<ULONG>(id.size()); }

class ContabLogonTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_module = LoadLibraryW(L"contab32.dll");
        ASSERT_NE(nullptr, m_module);
        auto *init = reinterpret_cast<ABPROVIDERINIT *>(reinterpret_cast<void *>(GetProcAddress(m_module, "ABProviderInit")));
        ASSERT_NE(nullptr, init);
        ULONG version = 0;
        ASSERT_EQ(S_OK, init(m_module, nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, 0,
                             CURRENT_SPI_VERSION, &version, m_provider.Put()));
        EXPECT_EQ(CURRENT_SPI_VERSION, version);
        m_support = new KvxPstTest::SupportDouble();
        ASSERT_EQ(S_OK, m_provider->Logon(m_support, 0, nullptr, 0, nullptr, nullptr, nullptr, m_logon.Put()));
    }
    void TearDown() override
    {
        m_logon = {};
        if (m_provider) {
            ULONG flags = 0;
            m_provider->Shutdown(&flags);
        }
        m_provider = {};
        if (m_support) {
            m_support->Release();
        }
        if (m_module) {
            FreeLibrary(m_module);
        }
    }

    HRESULT Open(const std::vector<BYTE> &id, ULONG &type, ComPtr<IUnknown> &object)
    {
        return m_logon->OpenEntry(SizeOf(id), EntryOf(id), nullptr, 0, &type, object.Put());
    }
    ComPtr<IABContainer> Top()
    {
        ULONG type = 0;
        ComPtr<IUnknown> object;
        ComPtr<IABContainer> top;
        EXPECT_EQ(S_OK, Open(ContabIds::Top(), type, object));
        EXPECT_EQ(MAPI_ABCONT, type);
        if (object) {
            object->QueryInterface(IID_IABContainer, reinterpret_cast<void **>(top.Put()));
        }
        return top;
    }
    // Registers a folder of a store this support object cannot open.
    std::vector<BYTE> Register(IABContainer *top, BYTE seed)
    {
        ComPtr<IMAPIProp> entry;
        EXPECT_EQ(S_OK, top->CreateEntry(0, nullptr, 0, entry.Put()));
        if (!entry) {
            return {};
        }
        BYTE folder[] = {0, 0, 0, 0, seed, 1, 2, 3};
        BYTE store[] = {0, 0, 0, 0, seed, 4, 5, 6};
        SPropValue values[3]{};
        values[0].ulPropTag = PROP_TAG(PT_BINARY, 0x6610);
        values[0].Value.bin = {sizeof folder, folder};
        values[1].ulPropTag = PR_STORE_ENTRYID;
        values[1].Value.bin = {sizeof store, store};
        values[2].ulPropTag = PR_DISPLAY_NAME_W;
        values[2].Value.lpszW = const_cast<wchar_t *>(L"Rooms");
        EXPECT_EQ(S_OK, entry->SetProps(3, values, nullptr));
        EXPECT_EQ(S_OK, entry->SaveChanges(0));
        LPSPropValue id = nullptr;
        std::vector<BYTE> out;
        if (SUCCEEDED(HrGetOneProp(entry.Get(), PR_ENTRYID, &id))) {
            out.assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
        }
        MAPIFreeBuffer(id);
        return out;
    }
    ULONG HierarchyRows(IABContainer *top)
    {
        ComPtr<IMAPITable> table;
        ULONG count = 0;
        EXPECT_EQ(S_OK, top->GetHierarchyTable(0, table.Put()));
        EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
        return count;
    }

    HMODULE m_module = nullptr;
    ComPtr<IABProvider> m_provider;
    KvxPstTest::SupportDouble *m_support = nullptr;
    ComPtr<IABLogon> m_logon;
};

TEST_F(ContabLogonTest, LogonRegistersTheProviderAndTheWrappedIdUids)
{
    const auto &uids = m_support->ProviderUids();
    ASSERT_EQ(2u, uids.size());
    EXPECT_EQ(0, std::memcmp(&uids[0], &ContabIds::ProviderUid(), sizeof(MAPIUID)));
    EXPECT_EQ(0, std::memcmp(&uids[1], &ContabIds::WrappedUid(), sizeof(MAPIUID)));
    const BYTE expected[16] = {0xC0, 0x91, 0xAD, 0xD3, 0x51, 0x9D, 0xCF, 0x11,
                               0xA4, 0xA9, 0x00, 0xAA, 0x00, 0x47, 0xFA, 0xA4};
    EXPECT_EQ(0, std::memcmp(uids[1].ab, expected, 16));
}

TEST_F(ContabLogonTest, TemplatesAndOneOffTablesAreNotOffered)
{
    ComPtr<IMAPIProp> made;
    EXPECT_EQ(MAPI_E_NO_SUPPORT, m_logon->OpenTemplateID(0, nullptr, 0, nullptr, nullptr, made.Put(), nullptr));
    EXPECT_FALSE(made);
    ComPtr<IMAPITable> table;
    EXPECT_EQ(MAPI_E_NO_SUPPORT, m_logon->GetOneOffTable(0, table.Put()));
    EXPECT_FALSE(table);
    LPMAPIERROR error = reinterpret_cast<LPMAPIERROR>(1);
    EXPECT_EQ(S_OK, m_logon->GetLastError(MAPI_E_NO_SUPPORT, 0, &error));
    EXPECT_EQ(nullptr, error);
}

TEST_F(ContabLogonTest, StatusEntryDescribesTheProvider)
{
    ULONG type = 0;
    ComPtr<IMAPIStatus> status;
    ASSERT_EQ(S_OK, m_logon->OpenStatusEntry(nullptr, 0, &type, status.Put()));
    EXPECT_EQ(MAPI_STATUS, type);
    LPSPropValue value = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(status.Get(), PR_DISPLAY_NAME_W, &value));
    EXPECT_STREQ(L"Outlook Address Book", value->Value.lpszW);
    MAPIFreeBuffer(value);
    ASSERT_EQ(S_OK, HrGetOneProp(status.Get(), PR_RESOURCE_TYPE, &value));
    EXPECT_EQ(MAPI_AB_PROVIDER, value->Value.l);
    MAPIFreeBuffer(value);
    EXPECT_EQ(S_OK, status->ValidateState(0, 0));
}

TEST_F(ContabLogonTest, IdsThatAreShortForeignOrDamagedAreInvalid)
{
    const std::vector<BYTE> top = ContabIds::Top();
    std::vector<BYTE> foreignUid = top;
    foreignUid[6] ^= 0x40;
    std::vector<BYTE> wrappedBare = ContabIds::Wrap(0x03, nullptr, 0);
    const BYTE inner[] = {0, 0, 0, 0, 1, 2, 3};
    std::vector<BYTE> wrappedTwice = ContabIds::Wrap(0x03, inner, sizeof inner);
    wrappedTwice = ContabIds::Wrap(0x03, wrappedTwice.data(), SizeOf(wrappedTwice));
    std::vector<BYTE> wrappedForeign = ContabIds::Wrap(0x03, inner, sizeof inner);
    wrappedForeign[19] ^= 1;
    const std::vector<std::vector<BYTE>> bad = {
        std::vector<BYTE>(top.begin(), top.begin() + 19), foreignUid, wrappedBare, wrappedTwice, wrappedForeign,
        std::vector<BYTE>(top.begin(), top.end() - 1)};
    for (const auto &id : bad) {
        ULONG type = 0;
        ComPtr<IUnknown> object;
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, Open(id, type, object)) << id.size();
        EXPECT_FALSE(object);
        ULONG same = TRUE;
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID,
                  m_logon->CompareEntryIDs(SizeOf(id), EntryOf(id), SizeOf(top), EntryOf(top), 0, &same));
    }
    ULONG same = FALSE;
    ASSERT_EQ(S_OK, m_logon->CompareEntryIDs(SizeOf(top), EntryOf(top), SizeOf(top), EntryOf(top), 0, &same));
    EXPECT_TRUE(same);
}

TEST_F(ContabLogonTest, RegisteredContainersPersistAndOneWhoseFolderIsGoneStaysUntilDeleted)
{
    ComPtr<IABContainer> top = Top();
    ASSERT_TRUE(top);
    const std::vector<BYTE> rooms = Register(top.Get(), 0x11);
    const std::vector<BYTE> other = Register(top.Get(), 0x22);
    ASSERT_FALSE(rooms.empty());
    EXPECT_NE(rooms, other);
    EXPECT_EQ(2u, HierarchyRows(top.Get()));
    EXPECT_EQ(2u, KvxContab::ContainerList::Read(m_support->Section()).size());
    // Registering the same folder again changes its row.
    EXPECT_EQ(rooms, Register(top.Get(), 0x11));
    EXPECT_EQ(2u, HierarchyRows(top.Get()));

    // The store does not open here: the container cannot be opened, its row stays.
    ULONG type = 0;
    ComPtr<IUnknown> object;
    EXPECT_EQ(MAPI_E_NOT_FOUND, Open(rooms, type, object));
    EXPECT_EQ(2u, HierarchyRows(top.Get()));

    std::vector<BYTE> unknown = ContabIds::Top();
    SBinary ids[] = {{SizeOf(rooms), const_cast<BYTE *>(rooms.data())}, {SizeOf(unknown), unknown.data()}};
    ENTRYLIST list = {2, ids};
    EXPECT_EQ(MAPI_W_PARTIAL_COMPLETION, top->DeleteEntries(&list, 0));
    EXPECT_EQ(1u, HierarchyRows(top.Get()));
    list.cValues = 1;
    EXPECT_EQ(MAPI_W_PARTIAL_COMPLETION, top->DeleteEntries(&list, 0));
    const auto records = KvxContab::ContainerList::Read(m_support->Section());
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(other, ContabIds::Container(records[0].key));
    EXPECT_EQ(MAPI_E_NOT_FOUND, Open(rooms, type, object));
}

TEST_F(ContabLogonTest, CreateEntryNeedsTheFolderAndTheStore)
{
    ComPtr<IABContainer> top = Top();
    ASSERT_TRUE(top);
    ComPtr<IMAPIProp> entry;
    ASSERT_EQ(S_OK, top->CreateEntry(0, nullptr, 0, entry.Put()));
    BYTE folder[] = {0, 0, 0, 0, 9};
    SPropValue value{};
    value.ulPropTag = PROP_TAG(PT_BINARY, 0x6610);
    value.Value.bin = {sizeof folder, folder};
    ASSERT_EQ(S_OK, entry->SetProps(1, &value, nullptr));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, entry->SaveChanges(0));
    EXPECT_EQ(0u, HierarchyRows(top.Get()));
    // A template is not something containers are made from.
    const std::vector<BYTE> templateId = ContabIds::Top();
    ComPtr<IMAPIProp> fromTemplate;
    EXPECT_EQ(MAPI_E_NO_SUPPORT, top->CreateEntry(SizeOf(templateId), EntryOf(templateId), 0, fromTemplate.Put()));
}

TEST_F(ContabLogonTest, PrepareRecipsFillsAWrappedOneOffAndLeavesOtherEntriesAlone)
{
    std::vector<BYTE> oneOff(4, 0);
    const BYTE uid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19, 0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
    oneOff.insert(oneOff.end(), uid, uid + 16);
    const BYTE header[4] = {0, 0, 0x01, 0x80};
    oneOff.insert(oneOff.end(), header, header + 4);
    for (const wchar_t *text : {L"Guest", L"SMTP", L"guest@partner.example"}) {
        const auto *b = reinterpret_cast<const BYTE *>(text);
        oneOff.insert(oneOff.end(), b, b + (std::wcslen(text) + 1) * sizeof(wchar_t));
    }
    const std::vector<BYTE> wrapped = ContabIds::Wrap(ContabIds::kWrappedOneOff, oneOff.data(), SizeOf(oneOff));
    const std::vector<BYTE> foreign = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    LPADRLIST list = nullptr;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(CbNewADRLIST(2), reinterpret_cast<void **>(&list)));
    list->cEntries = 2;
    const std::vector<BYTE> *ids[] = {&wrapped, &foreign};
    for (ULONG i = 0; i < 2; ++i) {
        list->aEntries[i] = {};
        ASSERT_EQ(S_OK, MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<void **>(&list->aEntries[i].rgPropVals)));
        list->aEntries[i].cValues = 2;
        list->aEntries[i].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_W;
        list->aEntries[i].rgPropVals[0].Value.lpszW = const_cast<wchar_t *>(L"typed");
        list->aEntries[i].rgPropVals[1].ulPropTag = PR_ENTRYID;
        list->aEntries[i].rgPropVals[1].Value.bin = {SizeOf(*ids[i]), const_cast<BYTE *>(ids[i]->data())};
    }
    SizedSPropTagArray(3, tags) = {3, {PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W, PR_COMPANY_NAME_W}};
    ASSERT_EQ(S_OK, m_logon->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&tags), list));
    const ADRENTRY &guest = list->aEntries[0];
    ASSERT_EQ(4u, guest.cValues);
    EXPECT_STREQ(L"guest@partner.example", guest.rgPropVals[0].Value.lpszW);
    EXPECT_STREQ(L"Guest", guest.rgPropVals[1].Value.lpszW);
    EXPECT_EQ(PR_ENTRYID, guest.rgPropVals[3].ulPropTag);
    const ADRENTRY &other = list->aEntries[1];
    ASSERT_EQ(2u, other.cValues);
    EXPECT_STREQ(L"typed", other.rgPropVals[0].Value.lpszW);
    FreePadrlist(list);
}

TEST_F(ContabLogonTest, LogoffEndsTheLogon)
{
    ComPtr<IABContainer> top = Top();
    ASSERT_TRUE(top);
    ASSERT_EQ(S_OK, m_logon->Logoff(0));
    ULONG type = 0;
    ComPtr<IUnknown> object;
    EXPECT_EQ(MAPI_E_END_OF_SESSION, Open(ContabIds::Top(), type, object));
    ComPtr<IMAPITable> table;
    EXPECT_EQ(MAPI_E_END_OF_SESSION, top->GetHierarchyTable(0, table.Put()));
}

}  // namespace
}  // namespace ContabLogonTest
