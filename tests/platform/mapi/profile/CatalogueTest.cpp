// The service catalogue beside MAPI32.DLL and the module names MAPI loads.
#include <gtest/gtest.h>

#include "KvxMapiProfiles.h"
#include "profile/ServiceCatalogue.h"
#include "support/ProviderLibrary.h"

#include <mapitags.h>
#include <mapix.h>

using KvxMapi::Profiles::ServiceCatalogue;

namespace {

TEST(CatalogueTest, NamesTheSystemsServices)
{
    struct Case {
        const char *service;
        const wchar_t *dll;
        const wchar_t *entry;
        std::vector<std::pair<ULONG, std::wstring>> providers;
    };
    const Case cases[] = {
        {"KVMS", L"KVXSETUP.DLL", L"KMServiceEntry", {{33, L"KVXSTORE.DLL"}, {MAPI_AB_PROVIDER, L"KVXBOOK.DLL"}}},
        {"KVMS_Secondary", L"KVXSETUP.DLL", L"KMServiceEntryDelegateStore", {{33, L"KVXSTORE.DLL"}}},
        {"KVMS_Embedded", L"KVXSETUP.DLL", L"KMServiceEntryEmbeddedStore", {{33, L"KVXSTORE.DLL"}}},
        {"KVMS_Persona", L"KVXSETUP.DLL", L"PersonaServiceEntry", {{MAPI_TRANSPORT_PROVIDER, L"KVXXPRT.DLL"}}},
        {"KVMS_BES", L"KVXSETUP.DLL", L"KMServiceEntryBES", {{33, L"KVXSTORE.DLL"}}},
        {"MSPST MS", L"mspst.dll", L"PSTServiceEntry", {{33, L"mspst.dll"}}},
        {"CONTAB", L"contab.dll", L"ServiceEntry", {{MAPI_AB_PROVIDER, L"contab.dll"}}},
    };
    auto catalogue = ServiceCatalogue::Load();
    for (const auto &c : cases) {
        auto service = catalogue.Service(c.service);
        ASSERT_TRUE(service) << c.service;
        EXPECT_EQ(c.dll, service->props.Text(PROP_TAG(PT_UNICODE, 0x3D0A)).value_or(L"")) << c.service;
        EXPECT_EQ(c.entry, service->props.Text(PR_SERVICE_ENTRY_NAME).value_or(L"")) << c.service;
        ASSERT_EQ(c.providers.size(), service->providers.size()) << c.service;
        for (size_t i = 0; i < c.providers.size(); ++i) {
            EXPECT_EQ(c.providers[i].first, service->providers[i].props.Long(PR_RESOURCE_TYPE).value_or(0));
            EXPECT_EQ(c.providers[i].second,
                      service->providers[i].props.Text(PROP_TAG(PT_UNICODE, 0x300A)).value_or(L""));
        }
    }
    EXPECT_FALSE(catalogue.Service("NO_SUCH"));
}

TEST(CatalogueTest, ModuleNamesGetTheirSuffix)
{
    struct Case {
        const wchar_t *profile;
        const wchar_t *file;
    };
    const Case cases[] = {{L"KVXSTORE.DLL", L"KVXSTORE32.DLL"}, {L"mspst.dll", L"mspst32.dll"},
                          {L"contab.dll", L"contab32.dll"},      {L"MSPST32.DLL", L"MSPST32.DLL"},
                          {L"KVXBOOK", L"KVXBOOK32.DLL"}};
    for (const auto &c : cases) {
        EXPECT_EQ(std::wstring(c.file), KvxMapi::Support::ProviderLibrary::FileName(c.profile)) << c.profile;
    }
}

TEST(CatalogueTest, NumbersAndFlagNames)
{
    EXPECT_EQ(0x1002, ServiceCatalogue::ParseNumber("STATUS_DEFAULT_STORE|STATUS_PRIMARY_STORE"));
    EXPECT_EQ(33, ServiceCatalogue::ParseNumber("MAPI_STORE_PROVIDER"));
    EXPECT_EQ(0x110, ServiceCatalogue::ParseNumber("0x100|16"));
    EXPECT_FALSE(ServiceCatalogue::ParseNumber("NOT_A_FLAG"));
}

TEST(CatalogueTest, ComponentPathIsTheMapiModule)
{
    char path[MAX_PATH] = {};
    ASSERT_TRUE(FGetComponentPath(const_cast<LPSTR>("{FF1D0740-D227-11D1-A4B0-006008AF820E}"), nullptr, path,
                                  sizeof path, TRUE));
    std::string text = path;
    ASSERT_GT(text.size(), 11u);
    EXPECT_EQ(0, _stricmp(text.substr(text.size() - 11).c_str(), "\\MAPI32.dll"));
    char small[4];
    EXPECT_FALSE(FGetComponentPath(nullptr, nullptr, small, sizeof small, FALSE));
}

}  // namespace
