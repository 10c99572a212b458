/*
 * Brings the contab containers of an Outlook profile's address book, and the address book search
 * path, in line with the contact folders of a store. FixContab does the full repair: registry
 * values, a list of wanted folders, then UpdateContabAndSearchPath; FixContabForOneFolder takes
 * the same last step with one folder. That step removes this store's rows whose folder is gone or
 * no contact folder, strikes folders already present from the list and adds the rest. Adding and
 * removing go through the search path cache of g_StoreContextManager, which RewriteSearchPath
 * merges with the path MAPI reports before writing it back.
 */
#include "Context/ContabRepair.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>

#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"
#include "ScopedRegKey.h"
#include "Settings/RegUtil.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Mapi::Memory;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\ContabRepair.cpp";

// AddEntryToContabAndSearchPath writes these properties on a new entry, and the hierarchy table is
// later read and searched by the same tags. Id and type must therefore stay the same for writer
// and reader, or existing rows are no longer recognised.
constexpr ULONG kTagFolderEid = PROP_TAG(PT_BINARY, 0x6610);
constexpr ULONG kTagSupportMask = PROP_TAG(PT_LONG, 0x6611);
constexpr ULONG kTagStoreName = PROP_TAG(PT_UNICODE, 0x6612);
constexpr ULONG kTagFolderName = PROP_TAG(PT_UNICODE, 0x6613);
constexpr ULONG kTagShown = PROP_TAG(PT_BOOLEAN, 0x6614);

const BYTE kContabProviderId[16] = {0xfd, 0x42, 0xaa, 0x0a, 0x18, 0xc7, 0x1a, 0x10,
                                    0xe8, 0x85, 0x0b, 0x65, 0x1c, 0x24, 0x00, 0x00};

constexpr const wchar_t *kAddrBookSection = L"9207f3e0a3b11019908b08002b2a56c2";
constexpr const wchar_t *kGlobalSection = L"0a0d020000000000c000000000000046";
// The value name is the property tag in hex with its halves swapped, type first: PR_AB_SEARCH_PATH
// is 0x3D051102, which gives 11023d05.
constexpr const wchar_t *kSearchPathValue = L"11023d05";
constexpr const wchar_t *kChooseDirAutoValue = L"000b3d1c";
constexpr const wchar_t *kServiceDllValue = L"001f300a";
constexpr const wchar_t *kSortFlagValue = L"000b6602";

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

TraceVarArgs WarningLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Warning, kSource, function, line, false);
}

TraceVarArgs Comment(DWORD area = AreaMAPI) { return TraceVarArgs(true, false, area, General, nullptr, nullptr, 0, false); }

// MAPI memory freed at the end of the scope.
template <class T>
struct Held {
    T *p = nullptr;
    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { Free(); }
    void Free()
    {
        if (p) {
            Memory::FreeBuffer(p);
            p = nullptr;
        }
    }
    // Lets the holder be passed directly as an out-parameter. It does not free what is already
    // held, so pass an empty holder or call Free first.
    T **operator&() { return &p; }
};

// Row sets from MAPI tables carry a separate allocation for the properties of each row, so they
// need FreeRows; Held would free only the outer block.
struct HeldRows {
    SRowSet *p = nullptr;
    HeldRows() = default;
    HeldRows(const HeldRows &) = delete;
    HeldRows &operator=(const HeldRows &) = delete;
    ~HeldRows() { Memory::FreeRows(p); }
};

// Writes two digits per byte, high half first: the bytes 0x0A 0xF1 become "0AF1". No bytes give an
// empty string.
std::string Hex(const BYTE *bytes, ULONG cb)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (ULONG i = 0; i < cb; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

const SPropValue *Find(const SRow &row, ULONG tag) { return PpropFindProp(row.lpProps, row.cValues, tag); }

// Entry IDs are compared by MAPI because different bytes can denote the same object. A null
// support object or a failed comparison counts as different, which makes UpdateContabAndSearchPath
// leave the row alone.
bool SameEntry(IMAPISupport *support, const SBinary &a, const SBinary &b)
{
    ULONG same = 0;
    return support &&
           SUCCEEDED(support->CompareEntryIDs(a.cb, reinterpret_cast<LPENTRYID>(a.lpb), b.cb,
                                              reinterpret_cast<LPENTRYID>(b.lpb), 0, &same)) &&
           same;
}

// Ignores case and accepts the class itself or a subclass after a dot: "IPF.Contact" and
// "ipf.contact.custom" match, "IPF.Contacts" does not. A null class is treated as empty and does
// not match.
bool IsContactClass(const wchar_t *containerClass)
{
    std::wstring upper = containerClass ? containerClass : L"";
    for (wchar_t &c : upper) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    return upper == L"IPF.CONTACT" || upper.rfind(L"IPF.CONTACT.", 0) == 0;
}

// The process-wide lock of UpdateContabAndSearchPath.
Util::CriticalSection &ContabLock()
{
    // As a function-local static the lock is built on first use, and the language guarantees that
    // this happens once even when threads race for it.
    static Util::CriticalSection lock;
    return lock;
}

// The search path merged with the cache (without the entry given), then written.
HRESULT RewriteSearchPath(IAddrBook *addrBook, const SBinary *removed)
{
    const wchar_t *function = L"Korvex::Store::WriteCacheToSearchPath";
    HeldRows path;
    HRESULT hr = addrBook->GetSearchPath(MAPI_UNICODE, &path.p);
    if (FAILED(hr) || !path.p) {
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    Comment()(L"GetSearchPath returned %d entries", static_cast<int>(path.p->cRows));
    // The entry leaves the cache before the merge; otherwise AddSearchPathCacheToPath could put
    // back the very entry that is being removed.
    if (removed) {
        g_StoreContextManager.RemoveEntryFromSearchPathCache(removed->cb, removed->lpb);
    }
    const ULONG cacheSize = g_StoreContextManager.SearchPathCacheSize();
    Comment()(L"Initial SearchPathCache size = %d", static_cast<int>(cacheSize));
    // Room for the worst case, in which no entry is dropped and all cached ones are appended: 3
    // path rows and 2 cached entries need 5 slots. The same number is handed to
    // AddSearchPathCacheToPath as the capacity, and at least one row is allocated even when both
    // are empty.
    const ULONG allocated = cacheSize + path.p->cRows;
    SRowSet *rows = nullptr;
    if (FAILED(Memory::AllocateBuffer(CbNewSRowSet(allocated ? allocated : 1), reinterpret_cast<void **>(&rows))) ||
        !rows) {
        return E_OUTOFMEMORY;
    }
    // Everything added to this row set is allocated with AllocateMore on the same block, so
    // freeing the block frees it all, on the early returns too. That is why Held suits it and
    // HeldRows does not.
    Held<SRowSet> merged;
    merged.p = rows;
    // cRows counts the slots filled so far and is also the next index to write. It falls behind i
    // when a row has no entry ID or is the one being removed, so the result has no gaps.
    rows->cRows = 0;
    for (ULONG i = 0; i < path.p->cRows; ++i) {
        const SPropValue *eid = Find(path.p->aRow[i], PR_ENTRYID);
        if (!eid) {
            continue;
        }
        if (removed) {
            ULONG same = 0;
            if (SUCCEEDED(addrBook->CompareEntryIDs(eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb),
                                                    removed->cb, reinterpret_cast<LPENTRYID>(removed->lpb), 0,
                                                    &same)) &&
                same) {
                continue;
            }
        }
        // Only the entry ID is carried over. The bytes are copied because the rows that were read
        // belong to path and are freed separately from the merged set.
        SPropValue *value = nullptr;
        if (FAILED(Memory::AllocateMore(sizeof(SPropValue), rows, reinterpret_cast<void **>(&value))) ||
            FAILED(Memory::AllocateMore(eid->Value.bin.cb, rows, reinterpret_cast<void **>(&value->Value.bin.lpb)))) {
            return E_OUTOFMEMORY;
        }
        value->ulPropTag = PR_ENTRYID;
        value->Value.bin.cb = eid->Value.bin.cb;
        std::memcpy(value->Value.bin.lpb, eid->Value.bin.lpb, eid->Value.bin.cb);
        rows->aRow[rows->cRows].cValues = 1;
        rows->aRow[rows->cRows].lpProps = value;
        ++rows->cRows;
    }
    const ULONG kept = rows->cRows;
    // If the cache cannot be merged, the stored path is left untouched and the call still reports
    // S_OK.
    if (FAILED(g_StoreContextManager.AddSearchPathCacheToPath(rows, allocated))) {
        return S_OK;
    }
    // Skips a write that would change nothing. With 3 path rows, the removed entry not among them
    // and nothing appended, kept and cRows are both 3 and the path stays; had the entry been
    // there, kept would be 2 and the path is written. Without an entry to remove, the path is
    // written each time this point is reached.
    if (removed && kept == path.p->cRows && rows->cRows == kept) {
        return S_OK;
    }
    hr = addrBook->SetSearchPath(MAPI_UNICODE, rows);
    if (SUCCEEDED(hr)) {
        Comment()(L"SetSearchPath set %d entries", static_cast<int>(rows->cRows));
    } else {
        ErrorLine(function, __LINE__)(L"SetSearchPath returned 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

// Opens the address book through the support object of the profile.
IAddrBook *OpenAddressBookOf(const wchar_t *profileName, const wchar_t *function, const wchar_t *noSupportText)
{
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profileName);
    if (!support) {
        ErrorLine(function, __LINE__)(L"%s", noSupportText);
        return nullptr;
    }
    Comment()(L"Obtaining IAddrBook...");
    IAddrBook *book = nullptr;
    HRESULT hr = support->OpenAddressBook(nullptr, 0, &book);
    if (FAILED(hr) || !book) {
        ErrorLine(function, __LINE__)(L"Failed to get IAddrBook. Error 0x%x", static_cast<unsigned>(hr));
        return nullptr;
    }
    Comment()(L"... done");
    // The reference passes to the caller; both callers put it in a ScopedInterface.
    return book;
}

// Repairs run neither in the calendar helper nor, in the BES edition, for stores other than the primary.
bool RepairsRunFor(BOOL primaryStore)
{
    return Util::GetApplicationType() != Util::AppTypeCalHelper && (primaryStore || !Mapi::IsBESKVX());
}

}  // namespace

// The result is relative to HKEY_CURRENT_USER. Version 16.0 and a profile "Work" give
// Software\Microsoft\Office\16.0\Outlook\Profiles\Work, while 14 and below use the Windows
// Messaging Subsystem key. If the version query throws and major is still 0, the older location is
// chosen.
std::wstring ContabProfileKeyPath(const wchar_t *profileName)
{
    unsigned char major = 0;
    unsigned char minor = 0;
    try {
        Util::GetOutlookVersion(major, minor);
    } catch (...) {
    }
    const std::wstring profile = profileName ? profileName : L"";
    if (major > 14) {
        wchar_t version[16] = {};
        std::swprintf(version, 16, L"%d.%d", major, minor);
        return std::wstring(L"Software\\Microsoft\\Office\\") + version + L"\\Outlook\\Profiles\\" + profile;
    }
    return L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles\\" + profile;
}

// The value holds a count, then one pair of length and offset per entry, with offsets measured
// from the start of the value. For example, 16 bytes with count 1, length 4 and offset 12 give one
// entry made of bytes 12 to 15. The output is filled only if every pair is valid; a count of zero
// succeeds with an empty list.
bool SplitSearchPathValue(const BYTE *data, DWORD size, std::vector<std::vector<BYTE>> &entryIds)
{
    entryIds.clear();
    if (!data || size < sizeof(ULONG)) {
        return false;
    }
    // Copies the bytes instead of casting the pointer, as the data need not be aligned. The lambda
    // checks no bounds: callers must know that four bytes exist at the position.
    auto read = [data](DWORD at) {
        ULONG v = 0;
        std::memcpy(&v, data + at, sizeof v);
        return v;
    };
    const ULONG count = read(0);
    // The pairs must fit before anything is read from them.
    if (count > (size - sizeof(ULONG)) / (2 * sizeof(ULONG))) {
        return false;
    }
    std::vector<std::vector<BYTE>> out;
    for (ULONG i = 0; i < count; ++i) {
        const DWORD at = static_cast<DWORD>(sizeof(ULONG) + i * 2 * sizeof(ULONG));
        const ULONG length = read(at);
        const ULONG offset = read(at + sizeof(ULONG));
        // Written as a subtraction because offset + length can wrap. With size 16, offset 12 and
        // length 0xFFFFFFFF the sum would wrap to 11 and pass, whereas 0xFFFFFFFF > 4 is rejected.
        // Testing offset first keeps size - offset from going below zero.
        if (offset > size || length > size - offset) {
            return false;
        }
        out.emplace_back(data + offset, data + offset + length);
    }
    entryIds.swap(out);
    return true;
}

// Returns the open key of the profile section whose DLL value names contab.dll or, failing that,
// KVXBOOK.DLL. The caller must close it; FixContab does so with a ScopedRegKey. Null means that
// the profile key could not be opened or no section matched.
HKEY FindContabProfSect(const std::wstring &profileKey)
{
    HKEY opened = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, profileKey.c_str(), 0, KEY_ALL_ACCESS, &opened);
    if (status != ERROR_SUCCESS) {
        ErrorLine(L"Korvex::Store::FindContabProfSect", __LINE__)(
            L"FindContabProfSect: opening key %ls returned error %#010x", profileKey.c_str(),
            static_cast<unsigned>(status));
        return nullptr;
    }
    Util::ScopedRegKey profile(opened);
    // One slot per name, in the order of names. A handle stored here stays open beyond its loop
    // turn, so at most two are held at a time.
    HKEY found[2] = {nullptr, nullptr};
    const wchar_t *names[2] = {L"contab.dll", L"KVXBOOK.DLL"};
    for (DWORD index = 0;; ++index) {
        wchar_t section[256] = {};
        // The length is counted in characters and overwritten by each enumeration call, so it must
        // be set anew for every section. 256 has room for the longest registry key name, 255
        // characters, and the terminator.
        DWORD length = 256;
        if (RegEnumKeyExW(profile.Get(), index, section, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        HKEY sub = nullptr;
        if (RegOpenKeyExW(profile.Get(), section, 0, KEY_ALL_ACCESS, &sub) != ERROR_SUCCESS) {
            continue;
        }
        // Both names are short: a longer value is not one of them and is not read.
        BYTE data[64] = {};
        DWORD type = REG_NONE;
        DWORD size = sizeof(data);
        bool kept = false;
        if (RegQueryValueExW(sub, kServiceDllValue, nullptr, &type, data, &size) == ERROR_SUCCESS &&
            type == REG_BINARY) {
            for (int n = 0; n < 2 && !kept; ++n) {
                // The size in bytes includes the terminating null: "contab.dll" has 10 characters,
                // so 11 * 2 = 22. The comparison is exact, so a different case or a missing
                // terminator does not match.
                const DWORD wanted = static_cast<DWORD>((std::wcslen(names[n]) + 1) * sizeof(wchar_t));
                if (!found[n] && size == wanted && std::memcmp(data, names[n], wanted) == 0) {
                    found[n] = sub;
                    kept = true;
                }
            }
        }
        if (!kept) {
            RegCloseKey(sub);
        }
        // A contab.dll section settles the search at once. A KVXBOOK.DLL section does not, because
        // a preferred one may still follow in the enumeration.
        if (found[0]) {
            break;
        }
    }
    // Only one handle is returned, so the fallback has to be closed here when both were found.
    if (found[0] && found[1]) {
        RegCloseKey(found[1]);
    }
    HKEY result = found[0] ? found[0] : found[1];
    if (!result) {
        Comment()(L"FindContabProfSect: no CONTAB profile section found");
    }
    return result;
}

// Deletes the stored search path when it holds fewer than two entries and logs its entries in
// either case. A missing key or value is logged and changes nothing.
void FixABSearchPath(const std::wstring &profileKey)
{
    const wchar_t *function = L"Korvex::Store::FixABSearchPath";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    const std::wstring path = profileKey + L"\\" + kAddrBookSection;
    HKEY opened = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &opened);
    if (status != ERROR_SUCCESS) {
        ErrorLine(function, __LINE__)(L"FixABSearchPath: opening key %ls returned error %#010x", path.c_str(),
                                      static_cast<unsigned>(status));
        return;
    }
    Util::ScopedRegKey section(opened);
    DWORD type = REG_NONE;
    DWORD size = 0;
    status = RegQueryValueExW(section.Get(), kSearchPathValue, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        WarningLine(function, __LINE__)(
            L"FixABSearchPath: PR_AB_SEARCH_PATH registry value %ls doesn't exist, QueryValue returned %#010x",
            kSearchPathValue, static_cast<unsigned>(status));
        return;
    }
    // The first query gave the size, this buffer takes the data. At least one byte is allocated so
    // that data() is a real pointer for an empty value too; with a null pointer the second query
    // would only ask for the size again. If the value grew in between, the query fails and the
    // value is kept.
    std::vector<BYTE> data(size ? size : 1);
    status = RegQueryValueExW(section.Get(), kSearchPathValue, nullptr, &type, data.data(), &size);
    std::vector<std::vector<BYTE>> entries;
    // A value that cannot be read or split is left as it is.
    if (status != ERROR_SUCCESS || type != REG_BINARY || !SplitSearchPathValue(data.data(), size, entries)) {
        ErrorLine(function, __LINE__)(L"FixABSearchPath: PR_AB_SEARCH_PATH registry value %ls is not a search path",
                                      kSearchPathValue);
        return;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        Comment()(L"FixABSearchPath: AB search path component #%d/%d ID %hs", static_cast<int>(i + 1),
                  static_cast<int>(entries.size()),
                  Hex(entries[i].data(), static_cast<ULONG>(entries[i].size())).c_str());
    }
    if (entries.size() < 2) {
        Comment()(L"FixABSearchPath: we have less than 2 entries in the search path - removing search path from "
                  L"registry");
        RegDeleteValueW(section.Get(), kSearchPathValue);
    }
}

// Writes a DWORD of 0, creating the value if it is absent. The section itself must exist, since
// the key is opened and not created; failures are only logged.
void UnsetChooseDirAuto(const std::wstring &profileKey)
{
    const wchar_t *function = L"Korvex::Store::UnsetChooseDirAuto";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    const std::wstring path = profileKey + L"\\" + kGlobalSection;
    HKEY opened = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &opened);
    if (status != ERROR_SUCCESS) {
        ErrorLine(function, __LINE__)(L"Opening key %ls returned error %x", path.c_str(), static_cast<unsigned>(status));
        return;
    }
    Util::ScopedRegKey section(opened);
    const DWORD zero = 0;
    status = RegSetValueExW(section.Get(), kChooseDirAutoValue, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&zero),
                            sizeof(zero));
    if (status != ERROR_SUCCESS) {
        ErrorLine(function, __LINE__)(L"SetValue returned error %x", static_cast<unsigned>(status));
    }
}

HRESULT GetRootAddrbookHT(IMAPIContainer *root, IMAPITable **table)
{
    if (!root || !table) {
        return E_INVALIDARG;
    }
    return root->GetHierarchyTable(MAPI_UNICODE, table);
}

// Opens the address book's root, finds the contab row in its hierarchy table by provider ID and
// opens that row's container. On success the caller owns the container; once the arguments are
// accepted, every failure leaves the output null.
HRESULT OpenContab(IAddrBook *addrBook, IABContainer **contab)
{
    const wchar_t *function = L"Korvex::Store::OpenContab";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!addrBook || !contab) {
        return E_INVALIDARG;
    }
    *contab = nullptr;
    Comment()(L"Opening root container");
    ULONG type = 0;
    IUnknown *unknown = nullptr;
    // An entry ID of length zero stands for the root container of the address book.
    HRESULT hr = addrBook->OpenEntry(0, nullptr, nullptr, 0, &type, &unknown);
    Util::ScopedInterface<IUnknown> rootHeld(unknown);
    if (FAILED(hr) || !unknown) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    auto *root = static_cast<IMAPIContainer *>(unknown);
    Comment()(L"Getting root's HT");
    Util::ScopedInterface<IMAPITable> table;
    hr = GetRootAddrbookHT(root, table.Out());
    if (FAILED(hr)) {
        return hr;
    }
    Comment()(L"Setting root HT columns");
    // The column order matters: the code below takes the entry ID from index 0 of the row.
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_AB_PROVIDER_ID}};
    hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    if (FAILED(hr)) {
        return hr;
    }
    Comment()(L"Searching root HT for contab");
    SPropValue provider{};
    provider.ulPropTag = PR_AB_PROVIDER_ID;
    provider.Value.bin.cb = sizeof(kContabProviderId);
    provider.Value.bin.lpb = const_cast<BYTE *>(kContabProviderId);
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_AB_PROVIDER_ID;
    restriction.res.resProperty.lpProp = &provider;
    // FindRow only moves the table's cursor to the match; the QueryRows call that follows reads
    // the row from there, so nothing may move the cursor in between.
    hr = table->FindRow(&restriction, BOOKMARK_BEGINNING, 0);
    if (FAILED(hr)) {
        return hr;
    }
    Comment()(L"Found contab in root HT");
    HeldRows rows;
    hr = table->QueryRows(1, 0, &rows.p);
    if (FAILED(hr)) {
        return hr;
    }
    if (!rows.p || rows.p->cRows == 0) {
        return MAPI_E_NOT_FOUND;
    }
    const SPropValue *eid = &rows.p->aRow[0].lpProps[0];
    // A column the provider cannot supply comes back with the type PT_ERROR and an error code in
    // place of the value. That code is returned if it is a failure, otherwise MAPI_E_NOT_FOUND.
    if (rows.p->aRow[0].cValues == 0 || eid->ulPropTag != PR_ENTRYID) {
        return rows.p->aRow[0].cValues && PROP_TYPE(eid->ulPropTag) == PT_ERROR && FAILED(eid->Value.err)
                   ? eid->Value.err
                   : MAPI_E_NOT_FOUND;
    }
    Comment()(L"Opening contab");
    // Cleared so that the check below cannot mistake the root pointer for the result of a call
    // that set nothing. The root itself stays alive through rootHeld.
    unknown = nullptr;
    hr = root->OpenEntry(eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb), &IID_IABContainer, 0,
                         &type, &unknown);
    if (FAILED(hr) || !unknown) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    *contab = static_cast<IABContainer *>(unknown);
    Comment()(L"Done");
    return S_OK;
}

// Works entries off as a to-do list: folders with a usable row are struck out, the rest are added,
// and the list is empty when the end is reached. Failures of single additions and removals are
// logged and do not stop the work; the returned code is that of the last one.
HRESULT UpdateContabAndSearchPath(IMAPISupport *support, IAddrBook *addrBook, IABContainer *contab, IMsgStore *store,
                                  ContabEntryList &entries)
{
    const wchar_t *function = L"Korvex::Store::UpdateContabAndSearchPath";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!support || !addrBook || !contab || !store) {
        return E_INVALIDARG;
    }
    Util::AutoCriticalSection guard(ContabLock());
    Comment()(L"Getting contab HT");
    Util::ScopedInterface<IMAPITable> table;
    HRESULT hr = contab->GetHierarchyTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr)) {
        return hr;
    }
    // The store's own entry ID is what ties table rows to this store, so without it no row may be
    // judged and the function gives up before changing anything.
    Held<SPropValue> storeEid;
    if (FAILED(HrGetOneProp(store, PR_ENTRYID, &storeEid)) || !storeEid.p || storeEid.p->Value.bin.cb == 0) {
        return MAPI_E_INVALID_ENTRYID;
    }
    SizedSPropTagArray(6, columns) = {6, {PR_ENTRYID, kTagShown, kTagFolderEid, PR_STORE_ENTRYID, kTagFolderName,
                                          PR_DISPLAY_NAME_W}};
    hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    if (FAILED(hr)) {
        return hr;
    }
    Comment()(L"Examining contab HT rows");
    // All rows are read before any is removed, so that removals do not move the table's cursor.
    std::vector<SRowSet *> read;
    for (;;) {
        SRowSet *rows = nullptr;
        if (FAILED(table->QueryRows(1, 0, &rows)) || !rows || rows->cRows == 0) {
            Memory::FreeRows(rows);
            break;
        }
        read.push_back(rows);
    }
    for (SRowSet *rows : read) {
        const SRow &row = rows->aRow[0];
        const SPropValue *entryId = Find(row, PR_ENTRYID);
        const SPropValue *shown = Find(row, kTagShown);
        const SPropValue *folderEid = Find(row, kTagFolderEid);
        const SPropValue *rowStore = Find(row, PR_STORE_ENTRYID);
        const SPropValue *folderName = Find(row, kTagFolderName);
        const SPropValue *display = Find(row, PR_DISPLAY_NAME_W);
        // A row needs all four properties and must be shown. Hidden or incomplete rows are
        // skipped: they are neither removed nor matched against entries.
        if (!entryId || !shown || !folderEid || !rowStore || !shown->Value.b) {
            if (display && shown && !shown->Value.b) {
                Comment()(L"Entry is not shown in the OAB");
            } else {
                WarningLine(function, __LINE__)(L"Not all information retrieved from Contab hierarchy table");
            }
            continue;
        }
        Comment()(L"Checking contab entry: '%s'", display ? display->Value.lpszW : L"");
        // Rows that belong to other stores are left as they are, because this store cannot tell
        // whether their folders still exist.
        if (!SameEntry(support, rowStore->Value.bin, storeEid.p->Value.bin)) {
            continue;
        }
        bool remove = false;
        ULONG type = 0;
        IUnknown *unknown = nullptr;
        HRESULT open = store->OpenEntry(folderEid->Value.bin.cb, reinterpret_cast<LPENTRYID>(folderEid->Value.bin.lpb),
                                        &IID_IMAPIFolder, 0, &type, &unknown);
        Util::ScopedInterface<IUnknown> folder(unknown);
        if (FAILED(open) || !unknown || type != MAPI_FOLDER) {
            Comment()(L" - unable to open -> flag for removal");
            remove = true;
        } else {
            Held<SPropValue> containerClass;
            if (FAILED(HrGetOneProp(static_cast<IMAPIFolder *>(unknown), PR_CONTAINER_CLASS_W, &containerClass)) ||
                !containerClass.p) {
                Comment()(L" - unknown type -> flag for removal");
                remove = true;
            } else if (!IsContactClass(containerClass.p->Value.lpszW)) {
                Comment()(L" - wrong type -> flag for removal");
                remove = true;
            }
            // Also runs for a row just flagged for its class. A wanted folder of the wrong class
            // is therefore removed and struck from the list, and not added again in the same pass.
            // The break is needed because erase invalidates the iterator.
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                ULONG same = 0;
                if (SUCCEEDED(store->CompareEntryIDs(static_cast<ULONG>(*it), static_cast<ENTRYID *>(*it),
                                                     folderEid->Value.bin.cb,
                                                     reinterpret_cast<LPENTRYID>(folderEid->Value.bin.lpb), 0,
                                                     &same)) &&
                    same) {
                    Comment()(L"Entry is already in OAB");
                    entries.erase(it);
                    break;
                }
            }
        }
        if (remove) {
            hr = RemoveEntryFromContabAndSearchPath(addrBook, contab, entryId->Value.bin.cb, entryId->Value.bin.lpb);
            if (FAILED(hr)) {
                ErrorLine(function, __LINE__)(L"Failed to remove Contab entry FolderName = '%s' ContabName='%s'",
                                              folderName ? folderName->Value.lpszW : L"Unknown",
                                              display ? display->Value.lpszW : L"Unknown");
            }
        }
    }
    // Freed only after the whole pass, as the entry IDs and names used above point into these row
    // sets.
    for (SRowSet *rows : read) {
        Memory::FreeRows(rows);
    }
    Comment()(L"We have %Id contact folders to add to contab HT", static_cast<INT_PTR>(entries.size()));
    while (!entries.empty()) {
        // The folder is taken off the list before it is added, so the loop ends even if every
        // addition fails.
        Mapi::CEntryID folder = entries.front();
        entries.erase(entries.begin());
        hr = AddEntryToContabAndSearchPath(addrBook, contab, store, static_cast<ULONG>(folder),
                                           reinterpret_cast<const BYTE *>(static_cast<ENTRYID *>(folder)), TRUE,
                                           support);
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"Failed to add Contab entry.");
        }
    }
    return hr;
}

// Creates and saves a contab entry for the folder, then finds its row in the hierarchy table and
// opens it, because the search path needs the entry ID of the resulting container and not that of
// the folder. A failure after SaveChanges leaves the new entry in contab but not in the cache.
HRESULT AddEntryToContabAndSearchPath(IAddrBook *addrBook, IABContainer *contab, IMsgStore *store, ULONG cbFolder,
                                      const BYTE *folderEntryId, BOOL writeSearchPath, IMAPISupport *support)
{
    const wchar_t *function = L"Korvex::Store::AddEntryToContabAndSearchPath";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!addrBook || !contab || !store || !cbFolder || !folderEntryId) {
        return E_INVALIDARG;
    }
    Util::ScopedInterface<IMAPIProp> entry;
    HRESULT hr = contab->CreateEntry(0, nullptr, 0, entry.Out());
    if (FAILED(hr) || !entry) {
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    SizedSPropTagArray(3, storeTags) = {3, {PR_ENTRYID, PR_STORE_SUPPORT_MASK, PR_DISPLAY_NAME_W}};
    ULONG count = 0;
    Held<SPropValue> storeProps;
    hr = store->GetProps(reinterpret_cast<LPSPropTagArray>(&storeTags), MAPI_UNICODE, &count, &storeProps);
    // Tested against S_OK and not with FAILED, because GetProps reports a missing property with
    // the success code MAPI_W_ERRORS_RETURNED. The code below reads all three values without
    // looking at their tags.
    if (hr != S_OK || !storeProps.p || count != 3) {
        return MAPI_E_UNABLE_TO_COMPLETE;
    }
    ULONG type = 0;
    IUnknown *unknown = nullptr;
    LPENTRYID folderArg = reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(folderEntryId));
    hr = store->OpenEntry(cbFolder, folderArg, &IID_IMAPIFolder, 0, &type, &unknown);
    Util::ScopedInterface<IUnknown> folder(unknown);
    if (FAILED(hr) || !unknown) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    Held<SPropValue> folderName;
    hr = HrGetOneProp(static_cast<IMAPIFolder *>(unknown), PR_DISPLAY_NAME_W, &folderName);
    if (FAILED(hr) || !folderName.p) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    // Indexes follow storeTags: 0 is the entry ID, 1 the support mask, 2 the display name. The
    // array below borrows its strings and binaries from storeProps, folderName and the caller, so
    // these must outlive its use, which includes the search restriction further down.
    const SPropValue *s = storeProps.p;
    SPropValue values[7]{};
    values[0].ulPropTag = kTagFolderEid;
    values[0].Value.bin = {cbFolder, const_cast<BYTE *>(folderEntryId)};
    values[1].ulPropTag = kTagSupportMask;
    values[1].Value.l = s[1].Value.l;
    values[2].ulPropTag = kTagStoreName;
    values[2].Value.lpszW = s[2].Value.lpszW;
    values[3].ulPropTag = kTagFolderName;
    values[3].Value.lpszW = folderName.p->Value.lpszW;
    values[4].ulPropTag = PR_DISPLAY_NAME_W;
    values[4].Value.lpszW = folderName.p->Value.lpszW;
    values[5].ulPropTag = kTagShown;
    // UpdateContabAndSearchPath skips rows without this flag, so an entry saved without it would
    // not be recognised on the next run.
    values[5].Value.b = TRUE;
    values[6].ulPropTag = PR_STORE_ENTRYID;
    values[6].Value.bin = s[0].Value.bin;
    hr = entry->SetProps(7, values, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    // The entry has to be saved before the hierarchy table is searched, as unsaved changes are not
    // visible there.
    hr = entry->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(hr)) {
        return hr;
    }

    Util::ScopedInterface<IMAPITable> table;
    HRESULT step = contab->GetHierarchyTable(MAPI_UNICODE, table.Out());
    if (FAILED(step)) {
        return step;
    }
    SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, kTagFolderEid, PR_STORE_ENTRYID}};
    step = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    if (FAILED(step)) {
        return step;
    }
    // The row must match both the folder and its store, so a row of another store is not taken for
    // the new one.
    SPropValue wanted[2]{};
    wanted[0].ulPropTag = kTagFolderEid;
    wanted[0].Value.bin = values[0].Value.bin;
    wanted[1].ulPropTag = PR_STORE_ENTRYID;
    wanted[1].Value.bin = s[0].Value.bin;
    SRestriction both[2]{};
    for (int i = 0; i < 2; ++i) {
        both[i].rt = RES_PROPERTY;
        both[i].res.resProperty.relop = RELOP_EQ;
        both[i].res.resProperty.ulPropTag = wanted[i].ulPropTag;
        both[i].res.resProperty.lpProp = &wanted[i];
    }
    SRestriction restriction{};
    restriction.rt = RES_AND;
    restriction.res.resAnd.cRes = 2;
    restriction.res.resAnd.lpRes = both;
    HeldRows rows;
    if (FAILED(table->FindRow(&restriction, BOOKMARK_BEGINNING, 0)) || FAILED(table->QueryRows(1, 0, &rows.p)) ||
        !rows.p || rows.p->cRows == 0) {
        return MAPI_E_UNABLE_TO_COMPLETE;
    }
    const SPropValue *rowEid = Find(rows.p->aRow[0], PR_ENTRYID);
    if (!rowEid) {
        return MAPI_E_UNABLE_TO_COMPLETE;
    }
    unknown = nullptr;
    step = contab->OpenEntry(rowEid->Value.bin.cb, reinterpret_cast<LPENTRYID>(rowEid->Value.bin.lpb),
                             &IID_IABContainer, 0, &type, &unknown);
    Util::ScopedInterface<IUnknown> container(unknown);
    Held<SPropValue> containerEid;
    if (FAILED(step) || !unknown ||
        FAILED(HrGetOneProp(static_cast<IABContainer *>(unknown), PR_ENTRYID, &containerEid)) || !containerEid.p ||
        containerEid.p->Value.bin.cb == 0) {
        return MAPI_E_UNABLE_TO_COMPLETE;
    }
    const SBinary &added = containerEid.p->Value.bin;
    // The cache is updated first, since WriteCacheToSearchPath takes new entries from it. With
    // writeSearchPath FALSE the entry stays in the cache until a later write, such as that of
    // CommitSearchPathCache.
    g_StoreContextManager.AddEntryToSearchPathCache(Mapi::CEntryID(added));
    if (writeSearchPath) {
        WriteCacheToSearchPath(addrBook);
    }

    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    Held<SPropValue> gal;
    // FixContab stores the ID of the Global Address List folder on the store under this property
    // before it starts the update. If the folder just added is that one, its container becomes the
    // default address list. Without the property or a support object this step is skipped and the
    // entry remains added.
    if (names && SUCCEEDED(HrGetOneProp(store, NAMED_PROP(Mapi::NamedProps::PR_KORVEX_GAL_FOLDER_ENTRY_ID, PT_BINARY, names),
                                        &gal)) &&
        gal.p && support) {
        ULONG same = 0;
        hr = support->CompareEntryIDs(gal.p->Value.bin.cb, reinterpret_cast<LPENTRYID>(gal.p->Value.bin.lpb), cbFolder,
                                      folderArg, 0, &same);
        if (SUCCEEDED(hr) && same) {
            Comment()(L"Have added GAL to AB");
            hr = addrBook->SetDefaultDir(added.cb, reinterpret_cast<LPENTRYID>(added.lpb));
            Comment()(L"SetDefaultDir returned 0x%x", static_cast<unsigned>(hr));
        }
    }
    return hr;
}

// Deletes the contab entry, then takes it out of the cache and the search path. The returned code
// speaks for the search path only, not for the deletion.
HRESULT RemoveEntryFromContabAndSearchPath(IAddrBook *addrBook, IABContainer *contab, ULONG cbEntry,
                                           const BYTE *entryId)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::RemoveEntryFromContabAndSearchPath", L"");
    if (!addrBook || !contab || !cbEntry || !entryId) {
        return E_INVALIDARG;
    }
    SBinary removed = {cbEntry, const_cast<BYTE *>(entryId)};
    ENTRYLIST list = {1, &removed};
    contab->DeleteEntries(&list, 0);
    return RewriteSearchPath(addrBook, &removed);
}

HRESULT WriteCacheToSearchPath(IAddrBook *addrBook)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::WriteCacheToSearchPath", L"");
    if (!addrBook) {
        return E_INVALIDARG;
    }
    return RewriteSearchPath(addrBook, nullptr);
}

// Registry values are corrected first, then the containers. For a store that is not primary the
// list of wanted folders stays empty, so the update only removes stale rows and adds none. A
// missing Global Address List folder ends the repair of a primary store early.
HRESULT FixContab(IMAPISupport *support, IMsgStore *innerStore, BOOL primaryStore, const wchar_t *profileName)
{
    const wchar_t *function = L"Korvex::Store::FixContab";
    CLogBlock block(AreaGeneral, FnInternal, function, L"");
    if (!support || !innerStore) {
        return E_INVALIDARG;
    }
    const std::wstring profileKey = ContabProfileKeyPath(profileName);
    unsigned char major = 0;
    unsigned char minor = 0;
    try {
        Util::GetOutlookVersion(major, minor);
    } catch (...) {
    }
    const bool bes = Mapi::IsBESKVX() != FALSE;
    if (bes) {
        FixABSearchPath(profileKey);
    }
    // Applies from version 14 on. If the version query failed and major is 0, the setting is not
    // touched.
    if (major > 13) {
        UnsetChooseDirAuto(profileKey);
    }

    ContabEntryList entries;
    if (primaryStore) {
        Comment(AreaGeneral)(L"Primary store -> adding GAL to entry list");
        Util::ScopedInterface<IMAPIFolder> gal(
            Mapi::GetKorvexFolder(innerStore, const_cast<wchar_t *>(L"Global Address List")));
        if (!gal) {
            Comment(AreaGeneral)(L"GAL folder does not exist");
            return MAPI_E_NOT_FOUND;
        }
        SizedSPropTagArray(3, tags) = {3, {PR_ENTRYID, PR_STORE_ENTRYID, PR_CONTAINER_CLASS_W}};
        ULONG count = 0;
        Held<SPropValue> values;
        HRESULT hr = gal->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values);
        // GetProps can succeed although single properties are missing, so the tags are checked one
        // by one. The first two are required; a missing container class is tolerated and set
        // below.
        if (FAILED(hr) || !values.p || count != 3 || values.p[0].ulPropTag != PR_ENTRYID ||
            values.p[1].ulPropTag != PR_STORE_ENTRYID) {
            const HRESULT code = FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
            Comment(AreaGeneral)(L"GAL folder has no ENTRYID?! hr(%#010x)", static_cast<unsigned>(code));
            return code;
        }
        // Without a contact class, UpdateContabAndSearchPath would flag this folder's row for
        // removal as unknown or wrong type.
        if (values.p[2].ulPropTag != PR_CONTAINER_CLASS_W) {
            SPropValue contact{};
            contact.ulPropTag = PR_CONTAINER_CLASS_W;
            contact.Value.lpszW = const_cast<wchar_t *>(L"IPF.Contact");
            HrSetOneProp(gal.Get(), &contact);
        }
        Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(innerStore);
        if (!names) {
            ErrorLine(function, __LINE__)(L"could not init name props...");
            return E_FAIL;
        }
        // Must be on the store before the update runs, because AddEntryToContabAndSearchPath
        // compares the added folder with it to choose the default address list.
        SPropValue galEid{};
        galEid.ulPropTag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_GAL_FOLDER_ENTRY_ID, PT_BINARY, names);
        galEid.Value.bin = values.p[0].Value.bin;
        hr = HrSetOneProp(innerStore, &galEid);
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"Failed to set GAL folder entry id on the store as a named prop. Error 0x%x",
                                          static_cast<unsigned>(hr));
            return hr;
        }
        entries.emplace_back(values.p[0].Value.bin);
        Comment(AreaGeneral)(L"Global Address List EID %hs",
                             Hex(values.p[0].Value.bin.lpb, values.p[0].Value.bin.cb).c_str());
        IStoreContext *context = nullptr;
        // In the BES edition only the Global Address List is wanted. Elsewhere the suggested
        // contacts folder joins it, and from version 15 the contacts folder too; a length of zero
        // means there is no such folder. The context is released once the IDs are read.
        if (!bes && g_StoreContextManager.GetContextForStore(innerStore, &context, 0) && context) {
            MapiSpecialFolders &folders = context->GetSpecialFolders();
            if (major > 14) {
                SpecialFolderEid contacts = folders.GetSpecialFolderEid(MapiSpecialFolders::Contacts);
                if (contacts.cb) {
                    entries.emplace_back(contacts);
                }
            }
            SpecialFolderEid suggested = folders.GetSpecialFolderEid(MapiSpecialFolders::SuggestedContacts);
            if (suggested.cb) {
                entries.emplace_back(suggested);
            }
            context->Release();
        }
    }

    Comment(AreaGeneral)(L"Obtaining IAddrBook...");
    Util::ScopedInterface<IAddrBook> book;
    HRESULT hr = support->OpenAddressBook(nullptr, 0, book.Out());
    if (FAILED(hr) || !book) {
        ErrorLine(function, __LINE__)(L"Failed to get IAddrBook. Error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    Comment(AreaGeneral)(L"... done");
    Util::ScopedInterface<IABContainer> contab;
    hr = OpenContab(book.Get(), contab.Out());
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Failed to open Outlook Address book root container. Error 0x%x",
                                      static_cast<unsigned>(hr));
        return hr;
    }
    // Kept in its own variable because it is the final result: the sort setting and the message
    // loop below do not alter it.
    const HRESULT updated = UpdateContabAndSearchPath(support, book.Get(), contab.Get(), innerStore, entries);
    if (FAILED(updated)) {
        ErrorLine(function, __LINE__)(L"Failed to check Outlook Address book containers. Error 0x%x",
                                      static_cast<unsigned>(updated));
        return updated;
    }

    if (Util::GetApplicationType() != Util::AppTypeSearchProtocolHost) {
        Util::RegUtil galSort(L"GalSort", KEY_ALL_ACCESS, 0);
        DWORD choice = 0;
        DWORD size = sizeof(choice);
        // Only 0 and 1 are choices to carry over. A 1 writes the bytes {1, 0} to the profile
        // section and a 0 writes {0, 0}; then GalSort is set to 2, which fails this test on the
        // next run, so a choice is not applied again over a later change in the profile.
        if (galSort.Status() == 0 && galSort.QueryValue(reinterpret_cast<BYTE *>(&choice), &size) == 0 &&
            choice <= 1) {
            Comment(AreaGeneral)(L"Overwriting PR_CONTAB_ADDRBOOKSORTFLAG to %d", static_cast<int>(choice));
            HKEY section = FindContabProfSect(profileKey);
            if (section) {
                Util::ScopedRegKey held(section);
                const BYTE flag[2] = {static_cast<BYTE>(choice == 1 ? 1 : 0), 0};
                RegSetValueExW(held.Get(), kSortFlagValue, 0, REG_BINARY, flag, sizeof(flag));
            }
            const long result = galSort.SetValue(2);
            if (result != 0) {
                ErrorLine(function, __LINE__)(L"Failed to set HKCU value of GalSort. Result %d", static_cast<int>(result));
            }
        }
    }
    if (bes) {
        MSG message;
        // Handles what is already queued and does not wait for more: PeekMessageW returns at once
        // when the queue is empty.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return updated;
}

// Passes a list of one folder to the same update as FixContab, so stale rows of the store are
// cleaned up as well, and a folder that already has a shown row is not added twice. Nothing is
// returned; failures are only logged.
void FixContabForOneFolder(IStoreContext &context, IMsgStore *store, IMAPIFolder *folder)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::FixContabForOneFolder";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!RepairsRunFor(context.IsPrimaryStore()) || !store || !folder) {
        return;
    }
    std::wstring profile;
    context.GetProfileName(profile);
    const wchar_t *profileName = profile.c_str();
    Held<SPropValue> eid;
    HRESULT hr = HrGetOneProp(folder, PR_ENTRYID, &eid);
    if (FAILED(hr) || !eid.p || eid.p->Value.bin.cb == 0) {
        ErrorLine(function, __LINE__)(L"Failed to retreive folder entry id. Error 0x%x",
                                      static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        return;
    }
    ContabEntryList entries{Mapi::CEntryID(eid.p->Value.bin)};
    // Needed here in addition to the address book, because the update compares store entry IDs
    // through the support object and rejects a null one.
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profileName);
    Util::ScopedInterface<IAddrBook> book(OpenAddressBookOf(profileName, function, L"Failed to get support object"));
    if (!book || !support) {
        return;
    }
    Util::ScopedInterface<IABContainer> contab;
    hr = OpenContab(book.Get(), contab.Out());
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Failed to open Outlook Address book root container. Error 0x%x",
                                      static_cast<unsigned>(hr));
        return;
    }
    hr = UpdateContabAndSearchPath(support, book.Get(), contab.Get(), store, entries);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Failed to check Outlook Address book container. Error 0x%x",
                                      static_cast<unsigned>(hr));
    }
}

// Writes the cached entries to the search path without touching the contab containers. It is the
// counterpart to adding folders with writeSearchPath FALSE: several can be added and the path then
// written once.
void CommitSearchPathCache(IStoreContext &context)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::CommitSearchPathCache";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!RepairsRunFor(context.IsPrimaryStore())) {
        return;
    }
    std::wstring profile;
    context.GetProfileName(profile);
    Util::ScopedInterface<IAddrBook> book(OpenAddressBookOf(profile.c_str(), function, L"Failed to get lpMAPISup"));
    if (book) {
        WriteCacheToSearchPath(book.Get());
    }
}

}  // namespace Korvex::Store
