// The GAL wrappers in the BES edition. The edition is read once per process, so these cases run
// in a child of this test started with KVX_SP_BES_CHILD set (and are skipped elsewhere): the
// container shown as the global read-only list, the hierarchy table wrapped, the directory columns
// of the rows, and the mail user's home database names. The child also runs the other files' BES
// cases.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "GalTestKit.h"
#include "GalBesEdition.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Provider/GalDirectory.h"
#include "Provider/KorvexABContTable.h"
#include "Provider/KorvexABContainer2.h"
#include "Provider/KorvexBESABHierTable.h"
#include "Provider/ObjectManager.h"
#include "RegistrySandbox.h"
#include "Rpc/UserSession.h"

namespace Korvex::Test::Gal {
namespace GalBesEditionTestFile {

using Store::KorvexABContainer2;
using Store::KorvexABContTable;
using Store::KorvexBESABHierTable;

constexpr ULONG kSmtpW = PROP_TAG(PT_UNICODE, 0x39FE);
constexpr ULONG kHomeMdbW = PROP_TAG(PT_UNICODE, 0x8006);
constexpr ULONG kHomeMdbA = PROP_TAG(PT_STRING8, 0x8006);
constexpr ULONG kHomeMtaW = PROP_TAG(PT_UNICODE, 0x8007);

const std::wstring kMdb = L"/o=mail.example.test/ou=First Administrative Group/cn=Configuration/cn=Servers/"
                          L"cn=mail.example.test/cn=Microsoft Private MDB";
const std::wstring kMta = L"/o=mail.example.test/ou=First Administrative Group/cn=Configuration/cn=Servers/"
                          L"cn=mail.example.test/cn=Microsoft MTA";

class GalBesEdition : public testing::Test {
protected:
    void SetUp() override
    {
        if (!InBesChild()) {
            GTEST_SKIP() << "runs in the BES child (GalBesEditionRun.AllCasesPass)";
        }
        RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", 1);
        ASSERT_TRUE(Mapi::IsBESKVX());
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        m_mapi = true;
    }
    void TearDown() override
    {
        if (m_mapi) {
            MAPIUninitialize();
        }
    }
    bool m_mapi = false;
};

TEST_F(GalBesEdition, GalContainerOrOneAskedWithoutItsNameIsTheGlobalReadOnlyList)
{
    const LONG type = DT_NOT_SPECIFIC | 0x00050000;
    const LONG flags = AB_RECIPIENTS | AB_MODIFIABLE | 0x40;
    struct Case {
        const char *label;
        std::wstring name;  // empty: not asked
        bool rewritten;
    } cases[] = {
        {"GAL", L"Global Address List", true},
        {"no name asked", L"", true},
        {"other letter case", L"global address list", false},
        {"contacts", L"Contacts", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ContainerStub inner({Value::Text(PR_DISPLAY_NAME_W, c.name.empty() ? L"Contacts" : c.name),
                             Value::Long(PR_DISPLAY_TYPE, type), Value::Long(PR_CONTAINER_FLAGS, flags)},
                            nullptr);
        inner.AddRef();
        auto *container = new KorvexABContainer2(&inner);
        container->AddRef();
        std::vector<ULONG> tags = {PR_DISPLAY_TYPE, PR_CONTAINER_FLAGS};
        if (!c.name.empty()) {
            tags.insert(tags.begin(), PR_DISPLAY_NAME_W);
        }
        tags.insert(tags.begin(), static_cast<ULONG>(tags.size()));
        ULONG count = 0;
        LPSPropValue values = nullptr;
        ASSERT_EQ(S_OK, container->GetProps(reinterpret_cast<LPSPropTagArray>(tags.data()), 0, &count, &values));
        const SPropValue *shownType = nullptr;
        const SPropValue *shownFlags = nullptr;
        for (ULONG i = 0; i < count; ++i) {
            shownType = values[i].ulPropTag == PR_DISPLAY_TYPE ? &values[i] : shownType;
            shownFlags = values[i].ulPropTag == PR_CONTAINER_FLAGS ? &values[i] : shownFlags;
        }
        ASSERT_TRUE(shownType && shownFlags);
        EXPECT_EQ(c.rewritten ? DT_GLOBAL : type, shownType->Value.l);
        EXPECT_EQ(c.rewritten ? (AB_RECIPIENTS | AB_UNMODIFIABLE) : flags, shownFlags->Value.l);
        MAPIFreeBuffer(values);
        container->Release();
    }
}

TEST_F(GalBesEdition, HierarchyTableIsWrapped)
{
    RowTable hierarchy({PR_DISPLAY_NAME_W});
    ContainerStub inner({}, nullptr, &hierarchy);
    inner.AddRef();
    auto *container = new KorvexABContainer2(&inner);
    container->AddRef();
    IMAPITable *table = nullptr;
    ASSERT_EQ(S_OK, container->GetHierarchyTable(0, &table));
    EXPECT_NE(nullptr, dynamic_cast<KorvexBESABHierTable *>(table));
    EXPECT_EQ(nullptr, dynamic_cast<KorvexABContTable *>(table));
    table->Release();
    container->Release();
    EXPECT_EQ(1u, inner.References());
}

TEST_F(GalBesEdition, RowsGetTheSmtpAddressAndTheDirectoryNamesWhereTheyHaveNone)
{
    GalSupport support;
    RowTable rows({PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, kSmtpW, kHomeMdbW, kHomeMtaW});
    rows.Add({Value::Text(PR_DISPLAY_NAME_W, L"Kim Lee"), Value::Text(PR_EMAIL_ADDRESS_W, L"kim.lee@example.test")});
    rows.Add({Value::Text(PR_DISPLAY_NAME_W, L"Has Home"), Value::Text(PR_EMAIL_ADDRESS_W, L"home@example.test"),
              Value::Text(kSmtpW, L"old@example.test"), Value::Text(kHomeMdbW, L"/o=Own/cn=Home")});
    rows.Add({Value::Text(PR_DISPLAY_NAME_W, L"No Address")});
    auto *table = new KorvexABContTable(rows.View(), L"bes");
    table->AddRef();
    LPSRowSet got = nullptr;
    ASSERT_EQ(S_OK, table->QueryRows(10, 0, &got));
    ASSERT_EQ(3u, got->cRows);
    const SRow &kim = got->aRow[0];
    EXPECT_EQ(PROP_TAG(PT_STRING8, 0x39FE), kim.lpProps[3].ulPropTag);
    EXPECT_STREQ("kim.lee@example.test", kim.lpProps[3].Value.lpszA);
    EXPECT_EQ(kHomeMdbW, kim.lpProps[4].ulPropTag);
    EXPECT_EQ(kMdb, kim.lpProps[4].Value.lpszW);
    EXPECT_EQ(kHomeMtaW, kim.lpProps[5].ulPropTag);
    EXPECT_EQ(kMta, kim.lpProps[5].Value.lpszW);
    const SRow &home = got->aRow[1];
    EXPECT_STREQ("home@example.test", home.lpProps[3].Value.lpszA);  // whatever it held before
    EXPECT_STREQ(L"/o=Own/cn=Home", home.lpProps[4].Value.lpszW);
    const SRow &none = got->aRow[2];
    EXPECT_EQ(PROP_TAG(PT_ERROR, 0x39FE), none.lpProps[3].ulPropTag);
    EXPECT_EQ(kMdb, none.lpProps[4].Value.lpszW);
    FreeProws(got);
    table->Release();
}

TEST_F(GalBesEdition, RowsNeedTheProfileOnlyForTheDirectoryColumns)
{
    RowTable plain({PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W});
    plain.Add({Value::Text(PR_DISPLAY_NAME_W, L"Kim Lee"), Value::Text(PR_EMAIL_ADDRESS_W, L"kim.lee@example.test")});
    RowTable directory({PR_DISPLAY_NAME_W, kSmtpW});
    directory.Add({Value::Text(PR_DISPLAY_NAME_W, L"Kim Lee")});
    Rpc::UserSession::SetGlobalProfileName(kProfile);
    for (RowTable *rows : {&plain, &directory}) {
        auto *table = new KorvexABContTable(rows->View(), L"bes");
        table->AddRef();
        LPSRowSet got = reinterpret_cast<LPSRowSet>(1);
        const HRESULT hr = table->QueryRows(10, 0, &got);
        if (rows == &plain) {
            EXPECT_EQ(S_OK, hr);
            ASSERT_NE(nullptr, got);
            EXPECT_STREQ(L"kim.lee@example.test", got->aRow[0].lpProps[2].Value.lpszW);
            FreeProws(got);
        } else {
            EXPECT_EQ(E_FAIL, hr);  // no support object
            EXPECT_EQ(nullptr, got);
        }
        table->Release();
    }
}

TEST_F(GalBesEdition, MailUserGetsTheHomeDatabaseNameInTheAskedTypeAndTheInnerOneIsNotAsked)
{
    GalSupport support;
    MailUserStub inner({Value::Text(PR_DISPLAY_NAME_W, L"Kim Lee"), Value::Text(PR_EMAIL_ADDRESS_W, L"kim@example.test"),
                        Value::Text(kHomeMdbW, L"/o=Inner")});
    inner.AddRef();
    IUnknown *object = static_cast<IMailUser *>(&inner);
    ASSERT_EQ(S_OK, Store::ObjectManager::WrapObject(MAPI_MAILUSER, nullptr, &object));
    auto *user = static_cast<IMailUser *>(object);
    ULONG page[4] = {3, PR_DISPLAY_NAME_W, kHomeMdbA, PROP_TAG(PT_UNICODE, 0x8007)};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    ASSERT_EQ(S_OK, user->GetProps(reinterpret_cast<LPSPropTagArray>(page), 0, &count, &values));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(kHomeMdbA, values[1].ulPropTag);
    EXPECT_EQ(std::string(kMdb.begin(), kMdb.end()), values[1].Value.lpszA);
    EXPECT_EQ(kHomeMtaW, values[2].ulPropTag);
    EXPECT_EQ(kMta, values[2].Value.lpszW);
    EXPECT_EQ(kHomeMdbA, page[2]);
    ASSERT_FALSE(inner.asked.empty());
    EXPECT_EQ((std::vector<ULONG>{PR_DISPLAY_NAME_W, PR_NULL, PR_NULL}), inner.asked[0]);
    MAPIFreeBuffer(values);
    user->Release();
}

TEST(GalBesEditionRun, AllCasesPass)
{
    if (InBesChild()) {
        GTEST_SKIP() << "this is the child";
    }
    ExpectBesCasesPass(SelfPath(),
                       L"GalBesEdition.*:AddrBookHooksBesTest.*:StoreContextBes.*:SynchronizerBes.*:"
                       L"LocalFailureReportBes.*:DelegateObjectsBes.*:SynchronizerBesPush.*",
                       20);
}

// The cases that talk to the test server sign in on the agent's single-user session.
TEST(GalBesEditionRun, TheAgentsCasesPassInItsCopy)
{
    if (InBesChild()) {
        GTEST_SKIP() << "this is the child";
    }
    ExpectBesCasesPass(BinDir() + L"\\blackberryagent.exe", L"InitialSyncBes.*:HandlerDeletionsBes.*", 2);
}

}  // namespace GalBesEditionTestFile
}  // namespace Korvex::Test::Gal
