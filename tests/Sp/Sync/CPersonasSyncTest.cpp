// Server identities mirrored into the synced store's profile: one persona service per identity
// that keeps its id through a rename and goes with the identity, none for the default identity
// (whose sender values go to the user session) or a send-as target, services whose sections
// cannot be read kept, identity answers that are bad or large, the account manager told with
// flags 0, and the pass kept away by the persona lock or an interval of 0.
#include <mapiutil.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Account/CPersonasSync.h"
#include "AccountSyncFixture.h"
#include "KvxAccountMgr.h"
#include "Mapi/MsgServiceAdmin2.h"
#include "Mapi/PrimaryStore.h"
#include "Mapi/ProfileParams.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/PersonaLock.h"

namespace Korvex::Test::AccountSync {
namespace {

using Sync::CPersonasSync;

// One persona service of the profile: its UID and the texts of its provider's section.
struct PersonaService {
    MAPIUID uid{};
    MAPIUID provider{};
    std::map<ULONG, std::wstring> texts;
    bool instance = false;
};

class PersonasSync : public AccountSyncTest {
protected:
    void TearDown() override
    {
        Mapi::ReleaseGlobalMAPISession();
        AccountSyncTest::TearDown();
    }

    ComPtr<Mapi::IMsgServiceAdmin2> Services()
    {
        ComPtr<IProfAdmin> profiles;
        ComPtr<IMsgServiceAdmin> services;
        EXPECT_EQ(S_OK, MAPIAdminProfiles(0, profiles.Put()));
        EXPECT_EQ(S_OK, profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kProfile)), nullptr, 0,
                                                MAPI_UNICODE, services.Put()));
        ComPtr<Mapi::IMsgServiceAdmin2> admin;
        EXPECT_EQ(S_OK, services->QueryInterface(Mapi::kIidMsgServiceAdmin2, reinterpret_cast<void **>(admin.Put())));
        return admin;
    }
    std::vector<PersonaService> Personas()
    {
        std::vector<PersonaService> found;
        ComPtr<Mapi::IMsgServiceAdmin2> admin = Services();
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, admin->GetProviderTable(0, table.Put()));
        SRowSet *rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), nullptr, nullptr, nullptr, 0, &rows));
        for (ULONG r = 0; rows && r < rows->cRows; ++r) {
            const SRow &row = rows->aRow[r];
            const SPropValue *name = PpropFindProp(row.lpProps, row.cValues, PR_SERVICE_NAME_W);
            const SPropValue *service = PpropFindProp(row.lpProps, row.cValues, PR_SERVICE_UID);
            const SPropValue *provider = PpropFindProp(row.lpProps, row.cValues, PR_PROVIDER_UID);
            if (!name || std::wstring(name->Value.lpszW) != L"KVMS_Persona" || !service || !provider) {
                continue;
            }
            PersonaService persona;
            memcpy(persona.uid.ab, service->Value.bin.lpb, sizeof(MAPIUID));
            memcpy(persona.provider.ab, provider->Value.bin.lpb, sizeof(MAPIUID));
            ComPtr<IProfSect> section;
            EXPECT_EQ(S_OK, admin->OpenProfileSection(reinterpret_cast<LPMAPIUID>(provider->Value.bin.lpb), nullptr,
                                                      0, section.Put()));
            for (ULONG tag : {PR_KORVEX_PERSONA_NAME, PR_KORVEX_PERSONA_FROM_ADDRESS, PR_KORVEX_PERSONA_FROM_NAME,
                              PR_KORVEX_PERSONA_REPLY_TO_ADDRESS, PR_KORVEX_PERSONA_REPLY_TO_NAME, PR_DISPLAY_NAME_W,
                              PR_KORVEX_PERSONA_ID}) {
                SPropValue *value = nullptr;
                if (section && SUCCEEDED(HrGetOneProp(section.Get(), tag, &value)) && value) {
                    persona.texts[tag] = value->Value.lpszW;
                }
                MAPIFreeBuffer(value);
            }
            SPropValue *instance = nullptr;
            if (section && SUCCEEDED(HrGetOneProp(section.Get(), PR_KORVEX_PERSONA_INSTANCE, &instance)) && instance) {
                persona.instance = instance->Value.b != 0;
            }
            MAPIFreeBuffer(instance);
            found.push_back(persona);
        }
        FreeProws(rows);
        return found;
    }
    // The identities of the account on the server, the default one first.
    void Identities(const std::string &others)
    {
        Account(R"("identities": [{"name": "DEFAULT", "attrs": {"objectClass": "korvexIdentity", )"
                R"("korvexPrefFromDisplay": "Default Name", "korvexPrefReplyToEnabled": "TRUE", )"
                R"("korvexPrefReplyToAddress": "replies@example.test"}})" +
                (others.empty() ? "" : ", " + others) + "]");
    }
    // One pass as the sync run makes it, due whatever the stamp says.
    void Pass()
    {
        StampMinutesAgo(NamedProps::PR_KORVEX_PERSONAS_LAST_SYNC_TIME, -1);
        CPersonasSync personas(m_context, m_sync->GetConnection());
        personas.SyncPersonas();
    }
    // The account manager's Inits with flags 0 in this process.
    static ULONG Inits()
    {
        HMODULE module = GetModuleHandleW(L"OLMAPI32.dll");
        auto count = module ? reinterpret_cast<KvxTestAccountManagerInitsFn>(
                                  reinterpret_cast<void *>(GetProcAddress(module, "KvxTestAccountManagerInits")))
                            : nullptr;
        return count ? count(0) : 0;
    }
};

TEST_F(PersonasSync, AnIdentityGetsOneServiceThatFollowsItsRenameAndGoesWithIt)
{
    Identities(R"({"name": "Work", "id": "w1", "attrs": {"objectClass": "korvexIdentity", )"
               R"("korvexPrefFromAddress": "work@example.test", "korvexPrefFromDisplay": "Work Name", )"
               R"("korvexPrefReplyToEnabled": "FALSE", "korvexPrefReplyToAddress": "r@example.test", )"
               R"("korvexPrefReplyToDisplay": "R"}}, )"
               R"({"name": "Boss", "id": "b1", "attrs": {"objectClass": "korvexAclTarget"}}, )"
               R"({"name": "Odd", "id": "o1", "attrs": {"objectClass": "korvexSomethingElse"}})");
    const ULONG initsBefore = Inits();
    ASSERT_NO_FATAL_FAILURE(Pass());
    std::vector<PersonaService> services = Personas();
    ASSERT_EQ(1u, services.size());
    const PersonaService work = services[0];
    EXPECT_EQ(L"w1", work.texts.at(PR_KORVEX_PERSONA_ID));
    EXPECT_EQ(L"Work", work.texts.at(PR_KORVEX_PERSONA_NAME));
    EXPECT_EQ(L"Work", work.texts.at(PR_DISPLAY_NAME_W));
    EXPECT_EQ(L"work@example.test", work.texts.at(PR_KORVEX_PERSONA_FROM_ADDRESS));
    EXPECT_EQ(L"Work Name", work.texts.at(PR_KORVEX_PERSONA_FROM_NAME));
    EXPECT_EQ(L"r@example.test", work.texts.at(PR_KORVEX_PERSONA_REPLY_TO_ADDRESS));
    EXPECT_EQ(L"R", work.texts.at(PR_KORVEX_PERSONA_REPLY_TO_NAME));
    EXPECT_TRUE(work.instance);
    EXPECT_TRUE(HasStamp(NamedProps::PR_KORVEX_PERSONAS_LAST_SYNC_TIME));
    EXPECT_EQ(initsBefore + 1, Inits());
    // The default identity went to the session, its empty From address taken from the account.
    Rpc::UserSession *session = Rpc::UserSession::GetInstance(kProfile);
    ASSERT_TRUE(session);
    EXPECT_EQ(m_account, session->GetPrefFromAddress());
    EXPECT_EQ(std::wstring(L"replies@example.test"), session->GetPrefReplyToAddress());

    // Renamed on the server: the same service with the new name.
    Identities(R"({"name": "Work 2", "id": "W1", "attrs": {"objectClass": "korvexIdentity"}})");
    ASSERT_NO_FATAL_FAILURE(Pass());
    services = Personas();
    ASSERT_EQ(1u, services.size());
    EXPECT_EQ(0, memcmp(&work.uid, &services[0].uid, sizeof(MAPIUID)));
    EXPECT_EQ(L"Work 2", services[0].texts.at(PR_DISPLAY_NAME_W));

    // Deleted on the server: its service goes.
    Identities("");
    ASSERT_NO_FATAL_FAILURE(Pass());
    EXPECT_TRUE(Personas().empty());
    EXPECT_EQ(3u, CallCount("GetIdentitiesRequest"));
}

TEST_F(PersonasSync, TheDefaultInAnyCaseAndSendAsTargetsGetNoServiceAndLargeAnswersAreTakenWhole)
{
    std::string targets;
    for (int i = 0; i < 500; ++i) {
        targets += R"(, {"name": "Target )" + std::to_string(i) + R"(", "attrs": {"objectClass": "korvexAclTarget"}})";
    }
    const std::string longName(10000, 'n');
    Identities(R"({"name": "default", "attrs": {"objectClass": "korvexIdentity"}}, )"
               R"({"name": "Long", "id": "l1", "attrs": {"objectClass": "korvexIdentity", "korvexPrefFromDisplay": ")" +
               longName + "\"}}" + targets);
    ASSERT_NO_FATAL_FAILURE(Pass());
    const std::vector<PersonaService> services = Personas();
    ASSERT_EQ(1u, services.size());
    EXPECT_EQ(std::wstring(longName.begin(), longName.end()), services[0].texts.at(PR_KORVEX_PERSONA_FROM_NAME));
}

TEST_F(PersonasSync, IdentitiesWithoutANameOrAnIdMakeNoService)
{
    Identities(R"({"name": "Work", "id": "w1", "attrs": {"objectClass": "korvexIdentity"}})");
    m_script->Inject(R"({"call": "GetIdentitiesRequest", "insert_xml": "<identity id='x1'><a name='korvexPrefFromAddress'>)"
                     R"(x@example.test</a></identity><identity name='NoId'/>", "agent": ")" +
                     ServerScript::AgentTag() + "\"}");
    ASSERT_NO_FATAL_FAILURE(Pass());
    const std::vector<PersonaService> services = Personas();
    ASSERT_EQ(1u, services.size());
    EXPECT_EQ(L"w1", services[0].texts.at(PR_KORVEX_PERSONA_ID));
}

TEST_F(PersonasSync, AServiceWhoseSectionHasNoReadableIdIsKept)
{
    ComPtr<Mapi::IMsgServiceAdmin2> admin = Services();
    // Two services as a person could leave them: one without an id, one whose id is no text.
    for (int i = 0; i < 2; ++i) {
        MAPIUID uid{};
        ASSERT_EQ(S_OK, admin->CreateMsgServiceEx(reinterpret_cast<LPTSTR>(const_cast<char *>("KVMS_Persona")),
                                                  reinterpret_cast<LPTSTR>(const_cast<char *>("")), 0, 0, &uid));
        SPropValue name{PR_DISPLAY_NAME_W, 0, {}};
        name.Value.lpszW = const_cast<wchar_t *>(L"Hand made");
        ASSERT_EQ(S_OK, admin->ConfigureMsgService(&uid, 0, 0, 1, &name));
    }
    const std::vector<PersonaService> made = Personas();
    ASSERT_EQ(2u, made.size());
    ComPtr<IProfSect> section;
    ASSERT_EQ(S_OK, admin->OpenProfileSection(const_cast<LPMAPIUID>(&made[1].provider), nullptr, MAPI_MODIFY,
                                              section.Put()));
    BYTE bytes[] = {'w', 0, '1', 0};
    SPropValue binary{PROP_TAG(PT_BINARY, PROP_ID(PR_KORVEX_PERSONA_ID)), 0, {}};
    binary.Value.bin = {sizeof(bytes), bytes};
    ASSERT_EQ(S_OK, HrSetOneProp(section.Get(), &binary));
    section = ComPtr<IProfSect>();
    ASSERT_EQ(2u, Personas().size());
    Identities(R"({"name": "Work", "id": "w1", "attrs": {"objectClass": "korvexIdentity"}})");
    ASSERT_NO_FATAL_FAILURE(Pass());
    EXPECT_EQ(3u, Personas().size());
    EXPECT_EQ(2u, Logged(Util::LogBits::Error, L"a persona service's section cannot be read; it is kept"));
}

TEST_F(PersonasSync, ThePersonaLockHeldElsewhereOrAnIntervalOf0KeepThePassAway)
{
    Identities(R"({"name": "Work", "id": "w1", "attrs": {"objectClass": "korvexIdentity"}})");
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread dialog([&] {
        Util::AutoCriticalSection lock(Util::g_csPersonas);
        SetEvent(held);
        WaitForSingleObject(release, 30000);
    });
    WaitForSingleObject(held, 30000);
    ASSERT_NO_FATAL_FAILURE(Pass());
    SetEvent(release);
    dialog.join();
    CloseHandle(held);
    CloseHandle(release);
    EXPECT_TRUE(Personas().empty());
    EXPECT_FALSE(HasStamp(NamedProps::PR_KORVEX_PERSONAS_LAST_SYNC_TIME));
    EXPECT_EQ(0u, CallCount("GetIdentitiesRequest"));
    EXPECT_EQ(1u, Logged(Util::LogBits::General, L"Personas dialog/page open - skipping Persona sync."));

    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"PrefsResync", 0);
    ASSERT_NO_FATAL_FAILURE(Pass());
    EXPECT_TRUE(Personas().empty());
    EXPECT_EQ(0u, CallCount("GetIdentitiesRequest"));
    // Free again, the pass runs.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kProductKey, L"PrefsResync");
    ASSERT_NO_FATAL_FAILURE(Pass());
    EXPECT_EQ(1u, Personas().size());
}

}  // namespace
}  // namespace Korvex::Test::AccountSync
