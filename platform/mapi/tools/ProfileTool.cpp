// kvxprofile: shows the MAPI profiles of the current user as the registry keeps them.
//   kvxprofile list                 the profiles (the default one marked with *)
//   kvxprofile services <profile>   its services and their providers
//   kvxprofile sections <profile>   every section with its values; damaged values are named
#include <windows.h>
#include <mapitags.h>

#include "common/HResultError.h"
#include "profile/Profile.h"
#include "profile/ProfileRegistry.h"
#include "profile/RegKey.h"

#include <cstdio>
#include <string>

using namespace KvxMapi::Profiles;

namespace {

void PrintValue(const SPropValue &v)
{
    std::wprintf(L"    %08lx  ", static_cast<unsigned long>(v.ulPropTag));
    switch (PROP_TYPE(v.ulPropTag)) {
    case PT_LONG: std::wprintf(L"%ld (0x%lx)\n", v.Value.l, static_cast<unsigned long>(v.Value.l)); break;
    case PT_I2: std::wprintf(L"%d\n", v.Value.i); break;
    case PT_BOOLEAN: std::wprintf(L"%ls\n", v.Value.b ? L"true" : L"false"); break;
    case PT_UNICODE: std::wprintf(L"\"%ls\"\n", v.Value.lpszW); break;
    case PT_STRING8: std::wprintf(L"\"%hs\"\n", v.Value.lpszA); break;
    case PT_ERROR: std::wprintf(L"damaged (0x%08lx)\n", static_cast<unsigned long>(v.Value.err)); break;
    case PT_BINARY:
        for (ULONG i = 0; i < v.Value.bin.cb; ++i) {
            std::wprintf(L"%02x", v.Value.bin.lpb[i]);
        }
        std::wprintf(L"\n");
        break;
    default:
        if (v.ulPropTag & MV_FLAG) {
            std::wprintf(L"%lu values\n", static_cast<unsigned long>(v.Value.MVl.cValues));
        } else {
            std::wprintf(L"(type %04lx)\n", static_cast<unsigned long>(PROP_TYPE(v.ulPropTag)));
        }
        break;
    }
}

int List()
{
    const std::wstring def = ProfileRegistry::DefaultProfile();
    std::wprintf(L"Profiles under HKCU\\%ls\n", ProfileRegistry::ProfilesKey().c_str());
    for (const auto &name : ProfileRegistry::List()) {
        std::wprintf(L"  %lc %ls\n", name == def ? L'*' : L' ', name.c_str());
    }
    return 0;
}

int Services(const std::wstring &name)
{
    Profile profile(name);
    for (const auto &s : profile.Services()) {
        std::wprintf(L"%ls  %ls \"%ls\"  %ls!%ls  flags 0x%lx\n", ProfileRegistry::UidText(s.uid).c_str(),
                     s.name.c_str(), s.displayName.c_str(), s.dllName.c_str(), s.entryName.c_str(),
                     static_cast<unsigned long>(s.resourceFlags));
        for (const auto &p : profile.Providers(s.uid)) {
            std::wprintf(L"    %ls  type %lu  %ls \"%ls\"  flags 0x%lx\n", ProfileRegistry::UidText(p.uid).c_str(),
                         static_cast<unsigned long>(p.resourceType), p.dllName.c_str(), p.displayName.c_str(),
                         static_cast<unsigned long>(p.resourceFlags));
        }
    }
    return 0;
}

int Sections(const std::wstring &name)
{
    Profile profile(name);
    RegKey key;
    if (key.Open(HKEY_CURRENT_USER, ProfileRegistry::ProfileKey(profile.Name()), KEY_READ) != ERROR_SUCCESS) {
        return 2;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t sub[256];
        DWORD length = 256;
        if (::RegEnumKeyExW(key.Get(), i, sub, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        MAPIUID uid;
        if (!ProfileRegistry::ParseUid(sub, uid)) {
            std::wprintf(L"%ls  (not a section)\n", sub);
            continue;
        }
        std::wprintf(L"%ls\n", sub);
        SectionContents contents = profile.Section(uid).Read();
        for (ULONG v = 0; v < contents.Count(); ++v) {
            PrintValue(contents.Values()[v]);
        }
        for (const auto &problem : contents.Problems()) {
            std::wprintf(L"    value %ls cannot be read (0x%08lx)\n", problem.valueName.c_str(),
                         static_cast<unsigned long>(problem.code));
        }
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    try {
        if (command == L"list") {
            return List();
        }
        if (command == L"services" && argc > 2) {
            return Services(argv[2]);
        }
        if (command == L"sections" && argc > 2) {
            return Sections(argv[2]);
        }
    } catch (const KvxPlatform::HResultError &e) {
        std::fwprintf(stderr, L"kvxprofile: failed with 0x%08lx (profile missing?)\n",
                      static_cast<unsigned long>(e.Code()));
        return 1;
    }
    std::fwprintf(stderr, L"usage: kvxprofile list | services <profile> | sections <profile>\n");
    return 2;
}
