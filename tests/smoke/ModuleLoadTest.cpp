// Each module loads from the build's bin folder and offers its entry points.
#include <windows.h>

#include <gtest/gtest.h>

namespace {

struct ModuleCase {
    const wchar_t *file;
    const char *exportName;  // nullptr: a module with no plain-named export
};

const ModuleCase kModules[] = {
    {L"KVXTOOLS32.dll", "DllAttachReason"},
    {L"KVXRPC32.dll", nullptr},
    {L"KVXSTORE32.dll", "MSProviderInit"},
    {L"KVXSETUP32.dll", "KMServiceEntry"},
    {L"KVXSETUP32.dll", "KMServiceEntryBES"},
    {L"KVXSETUP32.dll", "KMServiceEntryDelegateStore"},
    {L"KVXSETUP32.dll", "KMServiceEntryEmbeddedStore"},
    {L"KVXSETUP32.dll", "PersonaServiceEntry"},
    {L"KVXSETUP32.dll", "KMWizardEntry"},
    {L"KVXBOOK32.dll", "ABProviderInit"},
    {L"KVXBOOK32.dll", "ServiceEntry"},
    {L"KVXAddin.dll", "DllGetClassObject"},
    {L"KVXAddin.dll", "DllRegisterServer"},
    {L"KVXAddin.dll", "ExchEntryPoint"},
    {L"MAPI32.dll", "MAPIInitialize"},
    {L"mspst32.dll", "MSProviderInit"},
    {L"mspst32.dll", "PSTServiceEntry"},
    {L"KVXMIME32.dll", nullptr},
    {L"OLMAPI32.dll", "HrOpenOfflineObj"},
    {L"OLMAPI32.dll", "DllGetClassObject"},
    {L"OLMAPI32.dll", "DllCanUnloadNow"},
    {L"MSMAPI32.dll", "HrOpenOfflineObj"},
    {L"fixtures\\addin\\KVXAddin.dll", "GetExplorerCount"},
};

class ModuleLoad : public testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleLoad, LoadsAndExports)
{
    const ModuleCase &module = GetParam();
    HMODULE handle = LoadLibraryW(module.file);
    ASSERT_NE(nullptr, handle) << "LoadLibrary failed: " << GetLastError();
    if (module.exportName) {
        EXPECT_NE(nullptr, reinterpret_cast<void *>(GetProcAddress(handle, module.exportName)));
    }
    FreeLibrary(handle);
}

std::string CaseName(const testing::TestParamInfo<ModuleCase> &info)
{
    std::string name;
    for (const wchar_t *p = info.param.file; *p && *p != L'.'; ++p) {
        name += *p == L'\\' ? '_' : static_cast<char>(*p);
    }
    return name + "_" + (info.param.exportName ? info.param.exportName : "load");
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleLoad, testing::ValuesIn(kModules), CaseName);

#ifdef _WIN64
const bool kWin64 = true;
#else
const bool kWin64 = false;
#endif

// On i686 the MAPI stand-in also answers to the stdcall-decorated spellings some callers use.
TEST(ModuleLoadMapi, ExportsDecoratedNamesOnI686)
{
    HMODULE handle = LoadLibraryW(L"MAPI32.dll");
    ASSERT_NE(nullptr, handle);
    FARPROC decorated = GetProcAddress(handle, "MAPIInitialize@4");
    if (kWin64) {
        EXPECT_EQ(nullptr, reinterpret_cast<void *>(decorated));
    } else {
        EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(handle, "MAPIInitialize")),
                  reinterpret_cast<void *>(decorated));
    }
    FreeLibrary(handle);
}

// The offline object's entry point as the store provider looks it up: the decorated name on both
// architectures, in both libraries; the stub add-in's count under both spellings on i686.
TEST(ModuleLoadOffline, DecoratedEntryPointsAsCallersLookThemUp)
{
    const struct {
        const wchar_t *file;
        const char *plain;
        const char *decorated;
        bool decoratedOnWin64;
    } cases[] = {{L"OLMAPI32.dll", "HrOpenOfflineObj", "HrOpenOfflineObj@20", true},
                 {L"MSMAPI32.dll", "HrOpenOfflineObj", "HrOpenOfflineObj@20", true},
                 {L"fixtures\\addin\\KVXAddin.dll", "GetExplorerCount", "GetExplorerCount@4", false}};
    for (const auto &c : cases) {
        HMODULE handle = LoadLibraryW(c.file);
        ASSERT_NE(nullptr, handle) << c.plain;
        FARPROC decorated = GetProcAddress(handle, c.decorated);
        if (kWin64 && !c.decoratedOnWin64) {
            EXPECT_EQ(nullptr, reinterpret_cast<void *>(decorated)) << c.decorated;
        } else {
            EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(handle, c.plain)), reinterpret_cast<void *>(decorated))
                << c.decorated;
        }
        FreeLibrary(handle);
    }
}

// The store provider's plain exports, bound by name by the other modules: undecorated on both
// architectures.
TEST(ModuleLoadStore, ExportsEveryPlainName)
{
    HMODULE handle = LoadLibraryW(L"KVXSTORE32.dll");
    ASSERT_NE(nullptr, handle) << GetLastError();
    for (const char *name :
         {"MSProviderInit", "DllRegisterServer", "DllUnregisterServer", "GetStoreContextManager", "DumpKVXState_",
          "IsOutlookOffline_", "SetOutlookOffline_", "UpdateAllMasterCatListMsgs_", "SetForceSaveFlagOnMessage",
          "ReinitializeOutlookAccounts", "SyncSignatures_", "GetPrimaryStoreEid", "IdMapperFromAcntGuid_",
          "AcntGuidFromStore_", "OnStartup", "OnShutdown", "OnAbortShutdown"}) {
        EXPECT_NE(nullptr, reinterpret_cast<void *>(GetProcAddress(handle, name))) << name;
    }
    FreeLibrary(handle);
}

// The log settings program is a valid executable image.
TEST(ModuleLoadProgram, LogPanelIsAnImage)
{
    HMODULE image = LoadLibraryExW(L"KVXLogPanel.exe", nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(nullptr, image) << GetLastError();
    FreeLibrary(image);
}

}  // namespace
