// The persona service in stand-in profiles (added and configured the way the system's persona code
// does it, refused when a person adds one) and its entry called directly.
#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>
#include <mapiwz.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "KvxMapiProfiles.h"
#include "ProfileSandbox.h"
#include "PstProfile.h"
#include "RegistrySandbox.h"
#include "ScriptedUi.h"
#include "ServiceProps.h"
#include "ServiceValues.h"
#include "TempDir.h"

namespace Korvex::Test::PersonaServiceTest {

using CfgServiceValues::Values;
using KvxPlatform::ComPtr;

using EntryFn = HRESULT(WINAPI *)(HINSTANCE, LPMALLOC, LPMAPISUP, ULONG, ULONG, ULONG, ULONG, LPSPropValue,
                                  LPPROVIDERADMIN, LPMAPIERROR *);

const wchar_t kRefusal[] =
    L"You cannot add a Persona service using the profile manager. Use the Personas tab in Outlook.";

HMODULE SetupLibrary()
{
    return LoadLibraryW((BinDir() + L"\\KVXSETUP32.dll").c_str());
}

// The eight values the system's persona code writes.
Values PersonaValues()
{
    Values v;
    v.Text(PR_KORVEX_PERSONA_NAME, L"Work")
        .Text(PR_KORVEX_PERSONA_FROM, L"work@example.test")
        .Text(PR_KORVEX_PERSONA_FROM_NAME, L"Work Sender")
        .Text(PR_KORVEX_PERSONA_REPLYTO, L"reply@example.test")
        .Text(PR_KORVEX_PERSONA_REPLYTO_NAME, L"Reply Name")
        .Long(PR_KORVEX_PERSONA_INSTANCE, TRUE)
        .Text(PR_DISPLAY_NAME_W, L"Work")
        .Text(PR_KORVEX_PERSONA_ID, L"p-1");
    return v;
}

// Every value of a section, one text per value, for comparing states.
std::vector<std::wstring> Snapshot(IMAPIProp *section)
{
    std::vector<std::wstring> out;
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (!section || FAILED(section->GetProps(nullptr, MAPI_UNICODE, &count, &values))) {
        return out;
    }
    for (ULONG i = 0; i < count; ++i) {
        std::wstring text = std::to_wstring(values[i].ulPropTag) + L"=";
        switch (PROP_TYPE(values[i].ulPropTag)) {
        case PT_UNICODE: text += values[i].Value.lpszW; break;
        case PT_LONG:
        case PT_BOOLEAN: text += std::to_wstring(values[i].Value.l); break;
        case PT_BINARY: text += std::to_wstring(values[i].Value.bin.cb); break;
        default: break;
        }
        out.push_back(text);
    }
    MAPIFreeBuffer(values);
    return out;
}

class CfgPersona : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        ProfileSandbox::Clean();
        RegistrySandbox::Clean();
        RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"KorvexKDBFolder", m_folder.Path().wstring());
        ASSERT_EQ(S_OK, m_account.Create());
        ComPtr<IProfAdmin> profiles;
        ASSERT_EQ(S_OK, MAPIAdminProfiles(0, profiles.Put()));
        ComPtr<IMsgServiceAdmin> services;
        ASSERT_EQ(S_OK, profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>("CfgPersona")), nullptr, 0,
                                                0, services.Put()));
        ASSERT_EQ(S_OK, services->QueryInterface(IID_IMsgServiceAdmin2, reinterpret_cast<void **>(m_services.Put())));
    }
    void TearDown() override
    {
        m_services = ComPtr<IMsgServiceAdmin2>();
        ProfileSandbox::Clean();
        RegistrySandbox::Clean();
        MAPIUninitialize();
    }

    HRESULT CreatePersona(ULONG flags, MAPIUID &uid, ULONG_PTR window = 0)
    {
        return m_services->CreateMsgServiceEx(reinterpret_cast<LPTSTR>(const_cast<char *>("KVMS_Persona")),
                                              reinterpret_cast<LPTSTR>(const_cast<char *>("")), window, flags, &uid);
    }
    size_t PersonaServices()
    {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, m_services->GetMsgServiceTable(MAPI_UNICODE, table.Put()));
        SizedSPropTagArray(1, columns) = {1, {PR_SERVICE_NAME_W}};
        LPSRowSet rows = nullptr;
        size_t count = 0;
        if (table && SUCCEEDED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                                              nullptr, 0, &rows))) {
            for (ULONG i = 0; i < rows->cRows; ++i) {
                count += rows->aRow[i].lpProps[0].ulPropTag == PR_SERVICE_NAME_W &&
                         wcscmp(rows->aRow[i].lpProps[0].Value.lpszW, L"KVMS_Persona") == 0;
            }
            FreeProws(rows);
        }
        return count;
    }
    ComPtr<IProviderAdmin> Providers(MAPIUID uid)
    {
        ComPtr<IProviderAdmin> admin;
        EXPECT_EQ(S_OK, m_services->AdminProviders(&uid, 0, admin.Put()));
        return admin;
    }
    // The section of the service's first provider of the resource type.
    ComPtr<IProfSect> ProviderSection(MAPIUID service, ULONG resourceType)
    {
        ComPtr<IProviderAdmin> admin = Providers(service);
        ComPtr<IMAPITable> table;
        ComPtr<IProfSect> section;
        if (!admin || FAILED(admin->GetProviderTable(0, table.Put()))) {
            return section;
        }
        SizedSPropTagArray(2, columns) = {2, {PR_PROVIDER_UID, PR_RESOURCE_TYPE}};
        LPSRowSet rows = nullptr;
        if (FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                  &rows))) {
            return section;
        }
        for (ULONG i = 0; i < rows->cRows && !section; ++i) {
            const SPropValue *v = rows->aRow[i].lpProps;
            if (v[1].ulPropTag == PR_RESOURCE_TYPE && v[1].Value.l == static_cast<LONG>(resourceType) &&
                v[0].ulPropTag == PR_PROVIDER_UID) {
                admin->OpenProfileSection(reinterpret_cast<LPMAPIUID>(v[0].Value.bin.lpb), nullptr, MAPI_MODIFY,
                                          section.Put());
            }
        }
        FreeProws(rows);
        return section;
    }
    ComPtr<IProfSect> ServiceSection(MAPIUID service)
    {
        ComPtr<IProfSect> section;
        EXPECT_EQ(S_OK, m_services->OpenProfileSection(&service, nullptr, MAPI_MODIFY, section.Put()));
        return section;
    }
    static std::wstring Text(IMAPIProp *object, ULONG tag)
    {
        LPSPropValue v = nullptr;
        std::wstring out = L"<none>";
        if (object && SUCCEEDED(HrGetOneProp(object, tag, &v)) && v->ulPropTag == tag) {
            out = v->Value.lpszW;
        }
        MAPIFreeBuffer(v);
        return out;
    }

    ScriptedUi m_ui;  // boxes only where a case expects one
    TempDir m_folder;
    KvxPstTest::PstProfile m_account{"CfgPersona", "KVMS"};
    ComPtr<IMsgServiceAdmin2> m_services;
};

TEST_F(CfgPersona, TheSystemAddsConfiguresAndRemovesAPersona)
{
    MAPIUID uid{};
    ASSERT_EQ(S_OK, CreatePersona(0, uid));
    ASSERT_EQ(1u, PersonaServices());
    ComPtr<IProfSect> transport = ProviderSection(uid, MAPI_TRANSPORT_PROVIDER);
    ASSERT_TRUE(transport);

    Values v = PersonaValues();
    ASSERT_EQ(S_OK, m_services->ConfigureMsgService(&uid, 0, 0, v.Count(), v.Get()));
    transport = ProviderSection(uid, MAPI_TRANSPORT_PROVIDER);
    const struct {
        ULONG tag;
        const wchar_t *text;
    } expected[] = {{PR_KORVEX_PERSONA_NAME, L"Work"},          {PR_KORVEX_PERSONA_FROM, L"work@example.test"},
                    {PR_KORVEX_PERSONA_FROM_NAME, L"Work Sender"}, {PR_KORVEX_PERSONA_REPLYTO, L"reply@example.test"},
                    {PR_KORVEX_PERSONA_REPLYTO_NAME, L"Reply Name"}, {PR_DISPLAY_NAME_W, L"Work"},
                    {PR_KORVEX_PERSONA_ID, L"p-1"}};
    for (const auto &e : expected) {
        EXPECT_EQ(e.text, Text(transport.Get(), e.tag)) << std::hex << e.tag;
    }
    LPSPropValue instance = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(transport.Get(), PR_KORVEX_PERSONA_INSTANCE, &instance));
    EXPECT_TRUE(instance->Value.b);
    MAPIFreeBuffer(instance);
    ComPtr<IProfSect> service = ServiceSection(uid);
    EXPECT_EQ(L"Work", Text(service.Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(L"<none>", Text(service.Get(), PR_KORVEX_PERSONA_ID));  // the persona's values stay with its provider

    // Configuring without values is a person's attempt: refused, nothing written.
    const std::vector<std::wstring> transportBefore = Snapshot(transport.Get());
    const std::vector<std::wstring> serviceBefore = Snapshot(service.Get());
    EXPECT_EQ(MAPI_E_USER_CANCEL, m_services->ConfigureMsgService(&uid, 0, 0, 0, nullptr));
    EXPECT_EQ(transportBefore, Snapshot(ProviderSection(uid, MAPI_TRANSPORT_PROVIDER).Get()));
    EXPECT_EQ(serviceBefore, Snapshot(ServiceSection(uid).Get()));
    EXPECT_TRUE(m_ui.Requests().empty());

    ASSERT_EQ(S_OK, m_services->DeleteMsgService(&uid));
    EXPECT_EQ(0u, PersonaServices());
}

TEST_F(CfgPersona, UnusableValuesAreRefusedAndNothingIsWritten)
{
    MAPIUID uid{};
    ASSERT_EQ(S_OK, CreatePersona(0, uid));
    const std::vector<std::wstring> transportBefore = Snapshot(ProviderSection(uid, MAPI_TRANSPORT_PROVIDER).Get());
    const std::vector<std::wstring> serviceBefore = Snapshot(ServiceSection(uid).Get());
    auto withName = [](Values v) {
        v.Text(PR_DISPLAY_NAME_W, L"Work");
        return v;
    };
    struct Case {
        const char *name;
        Values values;
        HRESULT hr;
    } cases[] = {
        {"a persona value of another type", withName(std::move(Values().Long(PROP_TAG(PT_LONG, 0x6674), 1))),
         MAPI_E_INVALID_PARAMETER},
        {"a null text", withName(std::move(Values().Text(PR_KORVEX_PERSONA_ID, L""))), MAPI_E_INVALID_PARAMETER},
        {"an error slot", withName(std::move(Values().Long(PROP_TAG(PT_ERROR, 0x6675), MAPI_E_NOT_FOUND))),
         MAPI_E_INVALID_PARAMETER},
    };
    cases[1].values.Get()[0].Value.lpszW = nullptr;
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hr, m_services->ConfigureMsgService(&uid, 0, 0, c.values.Count(), c.values.Get()));
        EXPECT_EQ(transportBefore, Snapshot(ProviderSection(uid, MAPI_TRANSPORT_PROVIDER).Get()));
        EXPECT_EQ(serviceBefore, Snapshot(ServiceSection(uid).Get()));
    }

    // A value the section cannot hold: the write's failure is the result, and the display name is not
    // copied into the service section.
    Values v = PersonaValues();
    v.Long(PROP_TAG(PT_OBJECT, 0x6676), 0);
    const HRESULT hr = m_services->ConfigureMsgService(&uid, 0, 0, v.Count(), v.Get());
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(serviceBefore, Snapshot(ServiceSection(uid).Get()));
}

TEST_F(CfgPersona, DirectCallsWithTheServicesProviders)
{
    HMODULE library = SetupLibrary();
    ASSERT_NE(nullptr, library);
    auto entry = reinterpret_cast<EntryFn>(reinterpret_cast<void *>(GetProcAddress(library, "PersonaServiceEntry")));
    ASSERT_NE(nullptr, entry);
    MAPIUID uid{};
    ASSERT_EQ(S_OK, CreatePersona(0, uid));
    ComPtr<IProviderAdmin> persona = Providers(uid);
    const std::vector<std::wstring> before = Snapshot(ProviderSection(uid, MAPI_TRANSPORT_PROVIDER).Get());

    // A count with a null array: nothing to write.
    EXPECT_EQ(S_OK, entry(nullptr, nullptr, nullptr, 0, 0, MSG_SERVICE_CONFIGURE, 3, nullptr, persona.Get(), nullptr));
    EXPECT_EQ(before, Snapshot(ProviderSection(uid, MAPI_TRANSPORT_PROVIDER).Get()));

    // The account service has no transport provider.
    Values v = PersonaValues();
    ComPtr<IProviderAdmin> account = Providers(m_account.ServiceUid());
    EXPECT_EQ(MAPI_E_UNCONFIGURED,
              entry(nullptr, nullptr, nullptr, 0, 0, MSG_SERVICE_CONFIGURE, v.Count(), v.Get(), account.Get(),
                    nullptr));
    EXPECT_EQ(L"<none>", Text(ServiceSection(m_account.ServiceUid()).Get(), PR_KORVEX_PERSONA_ID));

    // A person deleting it is refused; MAPI's own delete (no UI flags) is not.
    for (ULONG flags : {static_cast<ULONG>(SERVICE_UI_ALLOWED), static_cast<ULONG>(SERVICE_UI_ALWAYS)}) {
        EXPECT_EQ(MAPI_E_USER_CANCEL,
                  entry(nullptr, nullptr, nullptr, 0, flags, MSG_SERVICE_DELETE, 0, nullptr, persona.Get(), nullptr));
    }
    EXPECT_EQ(S_OK, entry(nullptr, nullptr, nullptr, 0, 0, MSG_SERVICE_DELETE, 0, nullptr, persona.Get(), nullptr));
    EXPECT_EQ(1u, PersonaServices());
}

TEST_F(CfgPersona, APersonAddingOneIsRefused)
{
    m_ui.ExpectMessageBox(kRefusal, IDOK);
    MAPIUID uid{};
    const ULONG_PTR window = 0x4242;
    EXPECT_EQ(MAPI_E_USER_CANCEL, CreatePersona(SERVICE_UI_ALWAYS, uid, window));
    const std::vector<Util::UiRequest> requests = m_ui.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(kRefusal, requests[0].text);
    EXPECT_EQ(L"Korvex Persona Error", requests[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR | MB_OK), requests[0].type);
    EXPECT_EQ(reinterpret_cast<HWND>(window), requests[0].owner);
    EXPECT_EQ(0u, PersonaServices());
}

TEST_F(CfgPersona, WithoutTheAccountServiceNoneIsAdded)
{
    ComPtr<IProfAdmin> profiles;
    ASSERT_EQ(S_OK, MAPIAdminProfiles(0, profiles.Put()));
    ASSERT_EQ(S_OK, profiles->CreateProfile(reinterpret_cast<LPTSTR>(const_cast<char *>("CfgBare")), nullptr, 0, 0));
    ComPtr<IMsgServiceAdmin> bare;
    ASSERT_EQ(S_OK, profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>("CfgBare")), nullptr, 0, 0,
                                            bare.Put()));
    EXPECT_EQ(MAPI_E_USER_CANCEL,
              bare->CreateMsgService(reinterpret_cast<LPTSTR>(const_cast<char *>("KVMS_Persona")), nullptr, 0, 0));
    EXPECT_TRUE(m_ui.Requests().empty());
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, bare->GetMsgServiceTable(0, table.Put()));
    ULONG rows = 99;
    ASSERT_EQ(S_OK, table->GetRowCount(0, &rows));
    EXPECT_EQ(0u, rows);
}

TEST(CfgPersonaEntry, ContextsOutsideCreationAndConfiguration)
{
    HMODULE library = SetupLibrary();
    ASSERT_NE(nullptr, library);
    auto entry = reinterpret_cast<EntryFn>(reinterpret_cast<void *>(GetProcAddress(library, "PersonaServiceEntry")));
    ASSERT_NE(nullptr, entry);
    ScriptedUi ui;  // no box
    const struct {
        ULONG context;
        ULONG flags;
        HRESULT hr;
    } cases[] = {
        {MSG_SERVICE_INSTALL, 0, MAPI_E_NO_SUPPORT},         {MSG_SERVICE_UNINSTALL, 0, MAPI_E_NO_SUPPORT},
        {MSG_SERVICE_PROVIDER_CREATE, 0, MAPI_E_NO_SUPPORT}, {MSG_SERVICE_PROVIDER_DELETE, 0, MAPI_E_NO_SUPPORT},
        {9, 0, S_OK},                                        {0, SERVICE_UI_ALWAYS, S_OK},
        {MSG_SERVICE_DELETE, SERVICE_UI_ALLOWED, MAPI_E_USER_CANCEL},
        {MSG_SERVICE_DELETE, 0, S_OK},
        {MSG_SERVICE_CONFIGURE, 0, MAPI_E_USER_CANCEL},  // no provider administration: no account service
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.context << " " << c.flags);
        LPMAPIERROR error = reinterpret_cast<LPMAPIERROR>(static_cast<uintptr_t>(1));
        EXPECT_EQ(c.hr, entry(nullptr, nullptr, nullptr, 0, c.flags, c.context, 0, nullptr, nullptr, &error));
        EXPECT_EQ(nullptr, error);
    }
    EXPECT_TRUE(ui.Requests().empty());
}

TEST(CfgPersonaEntry, TheWizardEntryIsFoundByNameAndAddsNoPage)
{
    HMODULE library = SetupLibrary();
    ASSERT_NE(nullptr, library);
    auto wizard = reinterpret_cast<LPWIZARDENTRY>(reinterpret_cast<void *>(GetProcAddress(library, "KMWizardEntry")));
    ASSERT_NE(nullptr, wizard);
    EXPECT_EQ(0u, wizard(nullptr, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace Korvex::Test::PersonaServiceTest
