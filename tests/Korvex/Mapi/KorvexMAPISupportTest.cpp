// The support wrapper around the real support object of a provider that MAPI logged on: status
// rows kept from the status table during the inner logon and named after the store type after
// it, the parent provider's section for an embedded store in the calendar helper, read receipts,
// forwarding and the last release.
#include <gtest/gtest.h>

#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPISup
#include <mapiguid.h>
#include <mapiutil.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HostProcess.h"
#include "KeeperStoreTest.h"
#include "Mapi/KorvexMAPISupport.h"
#include "Mapi/ProfileParams.h"
#include "ProfileServices.h"
#include "TempDir.h"

namespace Korvex::Test::KorvexMAPISupportTest {
namespace {

using KvxPlatform::ComPtr;
using Mapi::KorvexMAPISupport;

// The wrapper with the creator's one reference.
ComPtr<KorvexMAPISupport> Wrap(IMAPISupport *inner, Mapi::KVMS_SERVICE_TYPE kind, const MAPIUID &parent = {})
{
    auto *wrapper = new KorvexMAPISupport(inner, kind, parent);
    wrapper->AddRef();
    return ComPtr<KorvexMAPISupport>(wrapper);
}

ULONG CountOf(IUnknown *object)
{
    object->AddRef();
    return object->Release();
}

struct StatusRow {
    std::string display;
    std::vector<BYTE> provider;
    std::wstring status;
};

// The status rows that carry a status text, by that text.
std::vector<StatusRow> MarkedRows(IMAPISession *session)
{
    std::vector<StatusRow> found;
    ComPtr<IMAPITable> table;
    if (FAILED(session->GetStatusTable(0, table.Put()))) {
        return found;
    }
    SizedSPropTagArray(3, columns) = {3, {PR_PROVIDER_DISPLAY_A, PR_MDB_PROVIDER, PR_STATUS_STRING_W}};
    LPSRowSet rows = nullptr;
    if (FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
        return found;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[2].ulPropTag != PR_STATUS_STRING_W) {
            continue;
        }
        StatusRow row;
        row.status = v[2].Value.lpszW;
        if (v[0].ulPropTag == PR_PROVIDER_DISPLAY_A) {
            row.display = v[0].Value.lpszA;
        }
        if (v[1].ulPropTag == PR_MDB_PROVIDER) {
            row.provider.assign(v[1].Value.bin.lpb, v[1].Value.bin.lpb + v[1].Value.bin.cb);
        }
        found.push_back(row);
    }
    FreeProws(rows);
    return found;
}

std::vector<BYTE> GuidBytes(const GUID &guid)
{
    const BYTE *bytes = reinterpret_cast<const BYTE *>(&guid);
    return std::vector<BYTE>(bytes, bytes + sizeof guid);
}

using SupportWrapper = KeeperStoreTest;

TEST_F(SupportWrapper, StatusRowsWaitForTheInnerLogonAndNameTheStoreType)
{
    struct Case {
        Mapi::KVMS_SERVICE_TYPE kind;
        GUID provider;
        const char *display;
    };
    const Case cases[] = {
        {Mapi::KVMS_SERVICE_SECONDARY,
         {0xFA9628A0, 0xF223, 0x4D5D, {0xB3, 0x14, 0xE0, 0x1B, 0xC8, 0x10, 0x05, 0x72}},
         "Korvex Private Delegate Mailbox"},
        {Mapi::KVMS_SERVICE_PRIMARY,
         {0xD00FDE68, 0x3E80, 0x4F8C, {0x89, 0x9D, 0xD9, 0xDD, 0x16, 0xBA, 0x7D, 0x1D}},
         "Korvex Private Primary Mailbox"},
        {Mapi::KVMS_SERVICE_EMBEDDED,
         {0x10314ABE, 0x0B2A, 0x46DC, {0xB4, 0xB2, 0x49, 0x2A, 0xEB, 0xB3, 0x84, 0xCB}},
         "Korvex Private Delegate Mailbox"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.display);
        ComPtr<KorvexMAPISupport> wrapper = Wrap(m_support.Get(), c.kind);
        const std::vector<StatusRow> before = MarkedRows(m_session.Get());
        BYTE shortProvider[3] = {1, 2, 3};
        wchar_t display[] = L"Personal Folders";
        wchar_t status[] = L"marked";
        SPropValue row[3] = {};
        row[0].ulPropTag = PR_PROVIDER_DISPLAY_W;
        row[0].Value.lpszW = display;
        row[1].ulPropTag = PR_MDB_PROVIDER;
        row[1].Value.bin.cb = sizeof shortProvider;
        row[1].Value.bin.lpb = shortProvider;
        row[2].ulPropTag = PR_STATUS_STRING_W;
        row[2].Value.lpszW = status;
        SPropValue copy[3];
        memcpy(copy, row, sizeof row);

        wrapper->SetCallingInnerLogon(true);
        EXPECT_TRUE(wrapper->GetCallingInnerLogon());
        EXPECT_EQ(S_OK, wrapper->ModifyStatusRow(3, row, 0));
        EXPECT_EQ(before.size(), MarkedRows(m_session.Get()).size());
        wrapper->SetCallingInnerLogon(false);

        ASSERT_EQ(S_OK, wrapper->ModifyStatusRow(3, row, 0));
        EXPECT_EQ(0, memcmp(copy, row, sizeof row));
        const std::vector<StatusRow> after = MarkedRows(m_session.Get());
        ASSERT_EQ(1u, after.size());
        EXPECT_EQ(c.display, after[0].display);
        EXPECT_EQ(GuidBytes(c.provider), after[0].provider);
        EXPECT_EQ(L"marked", after[0].status);
    }
}

TEST_F(SupportWrapper, ItForwardsAndAnswersItsInterface)
{
    const ULONG innerBefore = CountOf(m_support.Get());
    {
        ComPtr<KorvexMAPISupport> wrapper = Wrap(m_support.Get(), Mapi::KVMS_SERVICE_PRIMARY);
        EXPECT_EQ(innerBefore + 1, CountOf(m_support.Get()));
        IMAPISupport *asked = nullptr;
        ASSERT_EQ(S_OK, wrapper->QueryInterface(IID_IMAPISup, reinterpret_cast<void **>(&asked)));
        EXPECT_EQ(static_cast<IMAPISupport *>(wrapper.Get()), asked);
        asked->Release();
        const std::wstring id = wrapper->GetObjID();
        EXPECT_EQ(0u, id.find(L"p:"));
        EXPECT_NE(std::wstring::npos, id.find(L" i:"));
        EXPECT_NE(std::wstring::npos, id.find(L"KorvexMAPISupport #"));
        ComPtr<KorvexMAPISupport> second = Wrap(m_support.Get(), Mapi::KVMS_SERVICE_PRIMARY);
        const auto number = [](const std::wstring &text) { return std::stoi(text.substr(text.find(L'#') + 1)); };
        EXPECT_EQ(number(id) + 1, number(second->GetObjID()));

        BYTE inner[24] = {0, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1};
        ULONG cbDirect = 0, cbWrapped = 0;
        LPENTRYID direct = nullptr, wrapped = nullptr;
        ASSERT_EQ(S_OK, m_support->WrapStoreEntryID(sizeof inner, reinterpret_cast<LPENTRYID>(inner), &cbDirect, &direct));
        ASSERT_EQ(S_OK, wrapper->WrapStoreEntryID(sizeof inner, reinterpret_cast<LPENTRYID>(inner), &cbWrapped, &wrapped));
        ASSERT_EQ(cbDirect, cbWrapped);
        EXPECT_EQ(0, memcmp(direct, wrapped, cbDirect));
        MAPIFreeBuffer(direct);
        MAPIFreeBuffer(wrapped);
        LPALLOCATEBUFFER allocate = nullptr;
        LPALLOCATEMORE more = nullptr;
        LPFREEBUFFER free = nullptr;
        EXPECT_EQ(S_OK, wrapper->GetMemAllocRoutines(&allocate, &more, &free));
        EXPECT_NE(nullptr, allocate);
        MAPIUID uid{};
        EXPECT_EQ(S_OK, wrapper->NewUID(&uid));
    }
    EXPECT_EQ(innerBefore, CountOf(m_support.Get()));
}

TEST_F(SupportWrapper, TwoLastReleasesDestroyOnce)
{
    const ULONG innerBefore = CountOf(m_support.Get());
    for (int round = 0; round < 50; ++round) {
        auto *wrapper = new KorvexMAPISupport(m_support.Get(), Mapi::KVMS_SERVICE_SECONDARY, MAPIUID{});
        wrapper->AddRef();
        wrapper->AddRef();
        ULONG results[2] = {99, 99};
        std::thread first([&] { results[0] = wrapper->Release(); });
        std::thread second([&] { results[1] = wrapper->Release(); });
        first.join();
        second.join();
        EXPECT_EQ(1u, results[0] + results[1]);
        EXPECT_EQ(0u, results[0] * results[1]);
    }
    EXPECT_EQ(innerBefore, CountOf(m_support.Get()));
}

TEST_F(SupportWrapper, ReadReceiptsSayHowTheMessageWasRead)
{
    ComPtr<IMessage> message = SavedMessage(Ipm().Get(), L"read me");
    ComPtr<KorvexMAPISupport> wrapper = Wrap(m_support.Get(), Mapi::KVMS_SERVICE_PRIMARY);
    LPMESSAGE receipt = nullptr;
    EXPECT_EQ(S_OK, wrapper->ReadReceipt(0, message.Get(), &receipt));
    if (receipt) {
        receipt->Release();
    }
    EXPECT_EQ(L"displayed", Text(message.Get(), PROP_TAG(PT_UNICODE, 0x0080)));
    EXPECT_EQ(L"automatic-action/MDN-sent-automatically", Text(message.Get(), PROP_TAG(PT_UNICODE, 0x0081)));

    ComPtr<IMessage> answered = SavedMessage(Ipm().Get(), L"already answered");
    SPropValue both[2] = {};
    both[0].ulPropTag = PROP_TAG(PT_UNICODE, 0x0080);
    both[0].Value.lpszW = const_cast<wchar_t *>(L"deleted");
    both[1].ulPropTag = PROP_TAG(PT_UNICODE, 0x0081);
    both[1].Value.lpszW = const_cast<wchar_t *>(L"manual-action/MDN-sent-manually");
    ASSERT_EQ(S_OK, answered->SetProps(2, both, nullptr));
    EXPECT_EQ(S_OK, wrapper->ReadReceipt(0, answered.Get(), &receipt));
    if (receipt) {
        receipt->Release();
    }
    EXPECT_EQ(L"deleted", Text(answered.Get(), PROP_TAG(PT_UNICODE, 0x0080)));
    EXPECT_EQ(L"manual-action/MDN-sent-manually", Text(answered.Get(), PROP_TAG(PT_UNICODE, 0x0081)));
}

constexpr ULONG kMarkTag = PROP_TAG(PT_UNICODE, 0x6640);

class ChildFixture : public KeeperStoreTest {
public:
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    IMAPISupport *Support() const { return m_support.Get(); }

    // The value of the mark in the section an embedded-kind wrapper opens for "no UID" during the
    // inner logon, in this process (empty when the section has none).
    static std::wstring MarkSeenByEmbeddedLogon(IMAPISupport *support)
    {
        ProfileServices services(kProfileW);
        const MAPIUID parentService = services.Add("KVMS_Secondary");
        const MAPIUID parentProvider = services.StoreProvider(parentService);
        if (services.SetText(parentProvider, kMarkTag, L"parent provider") != S_OK) {
            return L"no parent";
        }
        ComPtr<KorvexMAPISupport> wrapper = Wrap(support, Mapi::KVMS_SERVICE_EMBEDDED, parentProvider);
        wrapper->SetCallingInnerLogon(true);
        ComPtr<IProfSect> section;
        if (FAILED(wrapper->OpenProfileSection(nullptr, MAPI_MODIFY, section.Put())) || !section) {
            return L"no section";
        }
        wrapper->SetCallingInnerLogon(false);
        return Text(section.Get(), kMarkTag);
    }
};

// Arguments: the result file; its one line is the mark the embedded logon saw.
KVX_CHILD_ROLE(support_wrapper_embedded_section)
{
    if (args.empty()) {
        return 2;
    }
    ChildFixture fixture;
    fixture.Start();
    if (!fixture.Support()) {
        return 3;
    }
    const std::wstring mark = ChildFixture::MarkSeenByEmbeddedLogon(fixture.Support());
    fixture.Stop();
    WriteLines(args[0], {mark.empty() ? L"(none)" : mark});
    return 0;
}

TEST_F(SupportWrapper, AnEmbeddedStoreOutsideTheCalendarHelperOpensItsOwnSection)
{
    EXPECT_EQ(L"", ChildFixture::MarkSeenByEmbeddedLogon(m_support.Get()));
}

TEST(SupportWrapperCalHelper, AnEmbeddedStoreInTheCalendarHelperGetsItsParentsSection)
{
    TempDir dir;
    const std::wstring results = (dir / L"mark.txt").wstring();
    const ProcessResult run =
        RunProgram(BinDir() + L"\\CALHELPER.EXE", {L"--child=support_wrapper_embedded_section", results});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(0u, run.exitCode);
    EXPECT_EQ(std::vector<std::wstring>{L"parent provider"}, ReadLines(results));
}

}  // namespace
}  // namespace Korvex::Test::KorvexMAPISupportTest
