#include "StoreFile.h"

#include <mapiutil.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwctype>
#include <vector>

#include "Base/StringUtil.h"
#include "CfgTrace.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Environment/StoreFileDeletion.h"
#include "Environment/StoreFileSet.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Profile.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Settings/RegUtil.h"
#include "StoreMove.h"
#include "Ui/UiSeam.h"

namespace Korvex::Cfg {

namespace {

const wchar_t kSource[] = L"KorvexMS";

using Mapi::Memory;
using Util::ScopedBuffer;
using Util::ScopedInterface;

constexpr size_t kMaxPath = 260;

bool SamePath(const std::wstring &a, const std::wstring &b)
{
    return a.size() == b.size() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool FileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether a new store may take the path: a store file there is another store's, and what a store
// that no longer exists left under its name (a map, the database's log) is removed first. Each
// case is logged.
bool FreeForNewStore(const std::wstring &path)
{
    const wchar_t *function = L"ComputeNewKDBPath";
    if (FileExists(path)) {
        KVX_CFG_COMMENT()(L"'%s' is another store's file: a new name is taken", path.c_str());
        return false;
    }
    bool cleared = true;
    for (const std::wstring &file : Util::FindStoreFileSet(path, TRUE)) {
        if (Util::DeleteStoreFile(file.c_str(), 1)) {
            KVX_CFG_WARNING(function)(L"Removed '%s', left by a store that no longer exists", file.c_str());
        } else {
            KVX_CFG_WARNING(function)(L"'%s', left by a store that no longer exists, cannot be removed: a new name "
                                      L"is taken",
                                      file.c_str());
            cleared = false;
        }
    }
    return cleared;
}

bool IsAbsolute(const std::wstring &path)
{
    return path.size() >= 3 && ((std::iswalpha(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
                                (path[0] == L'\\' && path[1] == L'\\'));
}

std::wstring Trimmed(const std::wstring &text)
{
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    const size_t last = text.find_last_not_of(L" \t");
    return text.substr(first, last - first + 1);
}

bool ReadLong(IMAPIProp *object, ULONG tag, ULONG &value)
{
    ScopedBuffer<SPropValue> v;
    if (FAILED(HrGetOneProp(object, tag, v.Out())) || !v || v->ulPropTag != tag) {
        return false;
    }
    value = v->Value.ul;
    return true;
}

bool ReadText(IMAPIProp *object, ULONG tag, std::wstring &value)
{
    ScopedBuffer<SPropValue> v;
    if (FAILED(HrGetOneProp(object, tag, v.Out())) || !v || v->ulPropTag != tag || !v->Value.lpszW) {
        return false;
    }
    value = v->Value.lpszW;
    return true;
}

enum class Roaming { None, Folder, TooLong };

// The chosen folder for store files: the profile's share path (unless place 1), else the setting.
Roaming RoamingFolder(IMAPIProp *object, std::wstring &folder)
{
    const wchar_t *function = L"GetKDBRoamingPath";
    ULONG place = 0;
    if (ReadLong(object, PR_KORVEX_KDB_STORE_PLACE, place) && place == 1) {
        return Roaming::None;
    }
    if (ReadText(object, PR_KORVEX_KDB_SHARE_PATH, folder)) {
        return folder.size() > kMaxPath ? Roaming::TooLong : Roaming::Folder;
    }
    Util::RegUtil reg(L"KorvexKDBFolder", KEY_READ, 0);
    if (reg.Status() != 0) {
        return Roaming::None;
    }
    wchar_t text[Util::RegLimits::cbTextBuffer / sizeof(wchar_t)] = {};
    DWORD size = sizeof text;
    reg.QueryValue(reinterpret_cast<BYTE *>(text), &size);
    text[std::size(text) - 1] = L'\0';
    const std::wstring setting = Trimmed(text);
    if (setting.empty()) {
        return Roaming::None;
    }
    if (wcslen(text) > 255) {
        KVX_CFG_WARNING(function)(L"Registry value 'KorvexKDBFolder' is longer than 255 characters; ignored");
        return Roaming::None;
    }
    const DWORD needed = ExpandEnvironmentStringsW(setting.c_str(), nullptr, 0);
    if (needed == 0) {
        return Roaming::None;
    }
    std::vector<wchar_t> expanded(needed + 1, L'\0');
    ExpandEnvironmentStringsW(setting.c_str(), expanded.data(), needed + 1);
    folder = expanded.data();
    if (!IsAbsolute(folder)) {
        KVX_CFG_WARNING(function)(L"KorvexKDBFolder '%s' is not a full path; ignored", folder.c_str());
        folder.clear();
        return Roaming::None;
    }
    return folder.size() > kMaxPath ? Roaming::TooLong : Roaming::Folder;
}

std::wstring WithoutTrailingSlash(std::wstring folder)
{
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    return folder;
}

bool UiAllowed()
{
    return (Rpc::UserSession::GetUIFlag() & (SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED)) != 0;
}

}  // namespace

bool GetPSTPath(const SPropValue &entryId, const SPropValue &provider, std::wstring &path)
{
    path.clear();
    if (entryId.ulPropTag != PR_ENTRYID || provider.ulPropTag != PR_MDB_PROVIDER || !entryId.Value.bin.lpb ||
        !provider.Value.bin.lpb || provider.Value.bin.cb != sizeof(MAPIUID)) {
        return false;
    }
    const BYTE *bytes = entryId.Value.bin.lpb;
    const size_t size = entryId.Value.bin.cb;
    const char *uid = ::memmem(reinterpret_cast<const char *>(bytes), size,
                                   reinterpret_cast<const char *>(provider.Value.bin.lpb), sizeof(MAPIUID));
    if (!uid) {
        return false;
    }
    size_t at = static_cast<size_t>(reinterpret_cast<const BYTE *>(uid) - bytes) + sizeof(MAPIUID) + 2;
    while (at + 1 < size) {
        wchar_t c;
        memcpy(&c, bytes + at, sizeof c);
        if (c == L'\0') {
            break;
        }
        path.push_back(c);
        at += sizeof(wchar_t);
    }
    return !path.empty();
}

bool GetPSTPath(IProfSect *section, std::wstring &path)
{
    path.clear();
    if (!section) {
        return false;
    }
    ScopedBuffer<SPropValue> id;
    if (FAILED(HrGetOneProp(section, PR_ENTRYID, id.Out())) || !id) {
        return false;
    }
    SPropValue provider{};
    provider.ulPropTag = PR_MDB_PROVIDER;
    provider.Value.bin.cb = sizeof kPstProviderUid;
    provider.Value.bin.lpb = const_cast<BYTE *>(kPstProviderUid);
    return GetPSTPath(*id.Get(), provider, path);
}

bool KDBFileExists(IProfSect *section)
{
    std::wstring path;
    return GetPSTPath(section, path) && FileExists(path);
}

bool IsCurrentPSTPath(const std::wstring &path, IProfSect *section)
{
    std::wstring current;
    return GetPSTPath(section, current) && SamePath(current, path);
}

bool IsKDBPathValid(IMAPIProp *config)
{
    const wchar_t *function = L"IsKDBPathValid";
    ULONG place = 0;
    if (!config || !ReadLong(config, PR_KORVEX_KDB_STORE_PLACE, place) || place != 2) {
        return true;
    }
    std::wstring folder;
    if (!ReadText(config, PR_KORVEX_KDB_SHARE_PATH, folder) || Trimmed(folder).empty()) {
        KVX_CFG_ERROR(function)(L"Korvex kdb external folder path is empty");
        return false;
    }
    if (!IsAbsolute(folder) || folder.size() > kMaxPath) {
        KVX_CFG_ERROR(function)(L"Open Directory Failed %s: %#010x", folder.c_str(),
                                static_cast<unsigned>(ERROR_BAD_PATHNAME));
        return false;
    }
    HANDLE handle = CreateFileW(folder.c_str(), FILE_ADD_SUBDIRECTORY, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        KVX_CFG_ERROR(function)(L"Open Directory Failed %s: %#010x", folder.c_str(),
                                static_cast<unsigned>(GetLastError()));
        return false;
    }
    const bool isFolder = (GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(handle);
    if (!isFolder) {
        KVX_CFG_ERROR(function)(L"Open Directory Failed %s: %#010x", folder.c_str(),
                                static_cast<unsigned>(ERROR_DIRECTORY));
        return false;
    }
    KVX_CFG_COMMENT()(L"Open Directory succeeded %s", folder.c_str());
    return true;
}

bool GetKDBRoamingPath(IMAPIProp *object, wchar_t *buffer, ULONG bufferBytes)
{
    if (!buffer || bufferBytes < sizeof(wchar_t) || IsBadWritePtr(buffer, bufferBytes)) {
        return false;
    }
    std::wstring folder;
    if (!object || RoamingFolder(object, folder) != Roaming::Folder || folder.size() > bufferBytes / 2 - 1) {
        return false;
    }
    memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
    return true;
}

ULONG GetKDBDownloadSettings(IMAPIProp *object)
{
    ScopedBuffer<SPropValue> h;
    ScopedBuffer<SPropValue> p;
    const bool hasH = object && SUCCEEDED(HrGetOneProp(object, PR_KORVEX_DOWNLOAD_HEADERS_FIRST, h.Out())) &&
                      h->ulPropTag == PR_KORVEX_DOWNLOAD_HEADERS_FIRST;
    const bool hasP = object && SUCCEEDED(HrGetOneProp(object, PR_KORVEX_PRESERVE_HEADERS, p.Out())) &&
                      p->ulPropTag == PR_KORVEX_PRESERVE_HEADERS;
    if (hasP && p->Value.b) {
        return 2;
    }
    if (hasP || hasH) {
        return hasH && h->Value.b ? 1 : 0;
    }
    Util::RegUtil reg(L"DownloadMode", KEY_READ, 0);
    DWORD mode = 0;
    DWORD size = sizeof mode;
    if (reg.Status() != 0) {
        return 0;
    }
    reg.QueryValue(reinterpret_cast<BYTE *>(&mode), &size);
    return mode;
}

std::wstring StoreFileName(const std::wstring &profileName)
{
    std::wstring name;
    Util::EscapeEmailAddress(profileName, name);
    std::wstring stem = name.substr(0, name.find(L'.'));
    for (wchar_t &c : stem) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    static const wchar_t *const kDevices[] = {L"CON",  L"PRN",  L"AUX",  L"NUL",  L"COM1", L"COM2", L"COM3", L"COM4",
                                              L"COM5", L"COM6", L"COM7", L"COM8", L"COM9", L"LPT1", L"LPT2", L"LPT3",
                                              L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9"};
    bool device = false;
    for (const wchar_t *d : kDevices) {
        device = device || Trimmed(stem) == d;
    }
    if (name.empty() || device || name.back() == L'.' || name.back() == L' ') {
        name += L'_';
    }
    return name;
}

bool ComputeNewKDBPath(IMAPIProp *object, std::wstring &path, const wchar_t *suffix, BOOL *moveTarget,
                       const wchar_t *accountName)
{
    const wchar_t *function = L"ComputeNewKDBPath";
    path.clear();
    if (!object) {
        return false;
    }
    if (moveTarget) {
        *moveTarget = FALSE;
    }
    ScopedBuffer<SPropValue> profile;
    HRESULT hr = HrGetOneProp(object, PR_PROFILE_NAME_W, profile.Out());
    if (FAILED(hr) || !profile->Value.lpszW) {
        KVX_CFG_ERROR(function)(L"HrGetOneProp(PR_PROFILE_NAME) %#010x", static_cast<unsigned>(hr));
        return false;
    }
    const std::wstring profileName = StoreFileName(profile->Value.lpszW);
    std::wstring target;
    std::wstring folder;
    if (moveTarget && ReadText(object, PR_KORVEX_KDB_MOVE_TO_PATH, target) && !target.empty()) {
        if (target.size() > kMaxPath) {
            KVX_CFG_ERROR(function)(L"Path '%s' is too long", target.c_str());
            return false;
        }
        *moveTarget = TRUE;
    } else {
        target.clear();
        const Roaming roaming = RoamingFolder(object, folder);
        if (roaming == Roaming::TooLong) {
            KVX_CFG_ERROR(function)(L"Path '%s' is too long", folder.c_str());
            return false;
        }
        if (roaming == Roaming::None) {
            wchar_t appData[MAX_PATH] = {};
            hr = SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, appData);
            if (FAILED(hr)) {
                KVX_CFG_ERROR(function)(L"SHGetFolderPath(CSIDL_LOCAL_APPDATA) returned %#010x",
                                        static_cast<unsigned>(hr));
                return false;
            }
            folder = appData;
        }
    }
    if (moveTarget && *moveTarget && !suffix) {
        path = target;
        return true;
    }
    std::wstring prefix;
    if (!target.empty()) {
        const size_t slash = target.find_last_of(L'\\');
        prefix = (slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1)) + profileName;
    } else {
        prefix = WithoutTrailingSlash(folder) + L"\\Microsoft\\Outlook\\" + profileName;
    }
    path = prefix;
    if (Mapi::IsBESKVX() && accountName && *accountName) {
        std::wstring escaped;
        Util::EscapeEmailAddress(accountName, escaped);
        path += L"(" + escaped + L")";
    }
    if (suffix) {
        path += suffix;
    }
    path += L".kdb";
    IProfSect *section = nullptr;
    object->QueryInterface(IID_IProfSect, reinterpret_cast<void **>(&section));
    ScopedInterface<IProfSect> held(section);
    auto current = [&](const std::wstring &candidate) { return section && IsCurrentPSTPath(candidate, section); };
    for (int n = 1; !current(path) && !FreeForNewStore(path); ++n) {
        path = prefix + L"-" + std::to_wstring(n) + L".kdb";
    }
    return true;
}

HRESULT SetPstPath(ULONG context, IProviderAdmin *admin, IMAPISupport *, ULONG *count, SPropValue **values,
                   const wchar_t *displayText, const wchar_t *accountName, const wchar_t *suffix,
                   const wchar_t **errorText)
{
    const wchar_t *function = L"SetPstPath";
    if (errorText) {
        *errorText = nullptr;
    }
    if (!count || !values) {
        return E_INVALIDARG;
    }
    *count = 0;
    *values = nullptr;
    ScopedInterface<IProfSect> section;
    HRESULT hr = OpenProviderSection(admin, MAPI_STORE_PROVIDER, nullptr, section.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"OpenProfileSection failed with hr(%#010x)", static_cast<unsigned>(hr));
        return hr;
    }
    std::wstring current;
    const bool hasCurrent = GetPSTPath(section.Get(), current);
    std::wstring movePath;
    const bool movePending = ReadText(section.Get(), PR_KORVEX_KDB_MOVE_TO_PATH, movePath) && !movePath.empty();
    std::wstring path;
    BOOL moveTarget = FALSE;
    bool computed = true;
    if (hasCurrent && !movePending && !suffix) {
        // The store file in use stays where it is unless it is moved.
        path = current;
    } else if (hasCurrent || !suffix) {
        computed = ComputeNewKDBPath(section.Get(), path, suffix, &moveTarget, accountName);
    } else {
        ScopedInterface<IProfSect> primary;
        hr = GetPrimaryProfileSection(admin, primary.Out());
        if (FAILED(hr)) {
            KVX_CFG_ERROR(function)(L"GetPrimaryProfileSection failed with hr(%#010x)", static_cast<unsigned>(hr));
            return hr;
        }
        computed = ComputeNewKDBPath(primary.Get(), path, suffix, &moveTarget, accountName);
    }
    if (!computed) {
        KVX_CFG_ERROR(function)(L"ComputeNewKDBPath: failed");
        return E_FAIL;
    }
    KVX_CFG_COMMENT()(L"computed new kdb path: '%s'", path.c_str());
    if (hasCurrent && SamePath(path, current) && !moveTarget) {
        KVX_CFG_COMMENT()(L"the file (%s) is the store in use: kept with its maps", path.c_str());
    }
    if (path.size() >= kMaxPath) {
        KVX_CFG_ERROR(function)(L"Path '%s' is too long", path.c_str());
        return E_FAIL;
    }

    // The values, in the PST provider's order, in one buffer.
    constexpr ULONG kRoom = 10;
    SPropValue *out = nullptr;
    hr = Memory::AllocateBuffer(kRoom * sizeof(SPropValue), reinterpret_cast<void **>(&out));
    if (FAILED(hr) || !out) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    ScopedBuffer<SPropValue> holder(out);
    memset(out, 0, kRoom * sizeof(SPropValue));
    ULONG n = 0;
    const bool configure = context == MSG_SERVICE_CONFIGURE;
    if (configure) {
        BOOL lossy = FALSE;
        const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, nullptr, 0, nullptr,
                                              &lossy);
        if (!lossy && bytes > 0 && bytes <= static_cast<int>(kMaxPath)) {
            char *narrow = Memory::new_CHAR(static_cast<ULONG>(bytes), out);
            if (!narrow) {
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, narrow, bytes, nullptr, nullptr);
            out[n].ulPropTag = PR_PST_PATH_A;
            out[n++].Value.lpszA = narrow;
        } else {
            // A path the code page cannot hold goes in its wide form.
            out[n].ulPropTag = PR_PST_PATH_W;
            Memory::CopyStringMore(out[n++].Value.lpszW, path.c_str(), out);
        }
    }
    wchar_t brand[Util::cchBrand] = {};
    Util::GetBrand(brand);
    std::wstring display = std::wstring(brand) + L" - " + (displayText ? displayText : L"");
    if (display.size() > 262) {
        display.resize(262);
    }
    out[n].ulPropTag = PR_DISPLAY_NAME_W;
    Memory::CopyStringMore(out[n++].Value.lpszW, display.c_str(), out);
    if (configure) {
        out[n].ulPropTag = PR_PST_PW_SZ_OLD_A;
        Memory::CopyStringMore(out[n++].Value.lpszA, "", out);
        out[n].ulPropTag = PR_PST_PW_SZ_NEW_A;
        Memory::CopyStringMore(out[n++].Value.lpszA, "", out);
        out[n].ulPropTag = PR_PST_REMEMBER_PW_B;
        out[n++].Value.b = TRUE;
        out[n].ulPropTag = PR_PST_ENCRYPTION_L;
        out[n++].Value.ul = 0x40000000;
    }
    out[n].ulPropTag = PR_PST_ENCRYPTION_L;
    out[n++].Value.ul = 0x10000000;
    out[n].ulPropTag = PR_MDB_PROVIDER;
    out[n].Value.bin.cb = sizeof kPstProviderUid;
    Memory::AllocateMore(sizeof kPstProviderUid, out, reinterpret_cast<void **>(&out[n].Value.bin.lpb));
    if (!out[n].Value.bin.lpb) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    memcpy(out[n++].Value.bin.lpb, kPstProviderUid, sizeof kPstProviderUid);
    for (ULONG i = 0; i < n; ++i) {
        if ((PROP_TYPE(out[i].ulPropTag) == PT_UNICODE || PROP_TYPE(out[i].ulPropTag) == PT_STRING8) &&
            !out[i].Value.lpszW) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
    }
    hr = section->SetProps(n, out, nullptr);
    if (SUCCEEDED(hr)) {
        hr = section->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"SetProps returned %#010x", static_cast<unsigned>(hr));
        return E_FAIL;
    }
    KVX_CFG_COMMENT()(L"Path '%s'", path.c_str());
    *count = n;
    *values = out;
    holder.m_pHeld = nullptr;
    return S_OK;
}

bool FinishMovingFile(IProfSect *section, const wchar_t *oldPath, BOOL move, HRESULT result)
{
    if (result == E_ACCESSDENIED) {
        if (UiAllowed() && (!Mapi::IsBESKVX() || Util::IsBESUIApplicationType())) {
            Util::UiSeam::ShowMessageBox(nullptr, Util::GetLocalizedString(L"MBOX_MOVE_KDB_NOACCESS"),
                                         Util::GetLocalizedString(L"MBOX_CAPTION_MOVEERR"), MB_ICONERROR | MB_OK);
        }
        return false;
    }
    if (!section) {
        return false;
    }
    SizedSPropTagArray(1, drop) = {1, {PR_KORVEX_KDB_MOVE_TO_PATH}};
    section->DeleteProps(reinterpret_cast<SPropTagArray *>(&drop), nullptr);
    section->SaveChanges(KEEP_OPEN_READWRITE);
    if (!move) {
        return true;
    }
    std::wstring newPath;
    if (!oldPath || !*oldPath || !GetPSTPath(section, newPath) || SamePath(newPath, oldPath)) {
        return false;
    }
    StoreMove files(oldPath, newPath);
    return files.Copy() && files.DeleteOriginals();
}

bool FinishUpdatingDelegateStores(IProfSect *section)
{
    if (section) {
        SizedSPropTagArray(1, drop) = {1, {PR_KORVEX_UPDATE_DELEGATE_STORES}};
        section->DeleteProps(reinterpret_cast<SPropTagArray *>(&drop), nullptr);
        section->SaveChanges(KEEP_OPEN_READWRITE);
    }
    return true;
}

}  // namespace Korvex::Cfg
