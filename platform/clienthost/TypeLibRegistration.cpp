#include "TypeLibRegistration.h"

#include <oleauto.h>
#include <olectl.h>

#include <string>

#include "KvxClientIds.h"
#include "common/ComPtr.h"

namespace KvxClient {

namespace {

constexpr wchar_t kPsDispatch[] = L"{00020420-0000-0000-C000-000000000046}";

const struct {
    const IID *id;
    const wchar_t *name;
} kInterfaces[] = {
    {&IID_OlkApplication, L"_Application"},     {&IID_OlkNameSpace, L"_NameSpace"},
    {&IID_OlkExplorer, L"_Explorer"},           {&IID_OlkInspector, L"_Inspector"},
    {&IID_OlkMAPIFolder, L"MAPIFolder"},        {&IID_OlkInspectors, L"_Inspectors"},
    {&IID_OlkExplorers, L"_Explorers"},         {&IID_OlkContactItem, L"_ContactItem"},
    {&IID_OlkJournalItem, L"_JournalItem"},     {&IID_OlkPostItem, L"_PostItem"},
    {&IID_OlkAppointmentItem, L"_AppointmentItem"}, {&IID_OlkMailItem, L"_MailItem"},
    {&IID_OlkTaskItem, L"_TaskItem"},           {&IID_OlkFolders, L"_Folders"},
    {&IID_OlkItems, L"_Items"},                 {&IID_OlkMeetingItem, L"_MeetingItem"},
    {&IID_OlkDistListItem, L"_DistListItem"},   {&IID_OlkSelection, L"Selection"},
    {&IID_OlkCOMAddIn, L"COMAddIn"},
    {&DIID_ApplicationEvents, L"ApplicationEvents"}, {&DIID_ExplorerEvents, L"ExplorerEvents"},
    {&DIID_ExplorersEvents, L"ExplorersEvents"}, {&DIID_InspectorsEvents, L"InspectorsEvents"},
    {&DIID_InspectorEvents, L"InspectorEvents"}, {&DIID_NameSpaceEvents, L"NameSpaceEvents"},
};

std::wstring Text(const GUID &id)
{
    wchar_t text[40] = {};
    StringFromGUID2(id, text, 40);
    return text;
}

bool SetText(const std::wstring &key, const wchar_t *name, const std::wstring &value)
{
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::wstring ModulePath()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModulePath), &self)) {
        return {};
    }
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(path, length);
}

}  // namespace

HRESULT RegisterTypeLibrary()
{
    const std::wstring path = ModulePath();
    if (path.empty()) {
        return SELFREG_E_TYPELIB;
    }
    KvxPlatform::ComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_REGISTER, library.Put());
    if (FAILED(hr)) {
        return SELFREG_E_TYPELIB;
    }
    const std::wstring libraryId = Text(LIBID_KvxClient);
    for (const auto &entry : kInterfaces) {
        const std::wstring key = L"Interface\\" + Text(*entry.id);
        if (!SetText(key, nullptr, entry.name) || !SetText(key + L"\\ProxyStubClsid32", nullptr, kPsDispatch) ||
            !SetText(key + L"\\ProxyStubClsid", nullptr, kPsDispatch) ||
            !SetText(key + L"\\TypeLib", nullptr, libraryId) || !SetText(key + L"\\TypeLib", L"Version", L"9.2")) {
            return SELFREG_E_CLASS;
        }
    }
    return S_OK;
}

HRESULT UnregisterTypeLibrary()
{
#ifdef _WIN64
    UnRegisterTypeLib(LIBID_KvxClient, 9, 2, 0, SYS_WIN64);
#else
    UnRegisterTypeLib(LIBID_KvxClient, 9, 2, 0, SYS_WIN32);
#endif
    for (const auto &entry : kInterfaces) {
        const std::wstring key = L"Interface\\" + Text(*entry.id);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    }
    return S_OK;
}

}  // namespace KvxClient
