/*
 * Reads the zone mapping through MSXML into hash maps keyed by lower-case id and answers lookups
 * from them. Each lookup first passes through LoadFromWindowsZonesXML, which runs Load under the
 * lock until it has succeeded once. Load turns a file into UTF-16 text, the text into a DOM
 * document, and the nodes chosen by an XPath query into map entries. After that the maps no longer
 * change, which is why lookups read them outside the lock.
 */
#include "Mapi/WinZonesTZMapper.h"

#include <mapicode.h>
#include <msxml2.h>
#include <objbase.h>

#include <functional>
#include <new>
#include <vector>

#include "Threading/AutoCriticalSection.h"
#include "KorvexTrace.h"
#include "Mapi/LowerText.h"
#include "Xml/MsxmlGuids.h"
#include "ScopedBSTR.h"
#include "ScopedInterface.h"
#include "Xml/XmlUtil.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\WinZonesTZMapper.cpp";
const wchar_t kLoadName[] = L"Korvex::Mapi::WinZonesTZMapper::LoadFromWindowsZonesXML";

// MSXML's version-independent DOM document.
const CLSID kDomDocument = {0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};

const wchar_t kWinToOlsonNodes[] =
    L"/supplementalData/windowsZones/mapTimezones/mapZone[@territory='001' or @territory='Z-LEGACY']";
const wchar_t kOlsonToWinNodes[] = L"/supplementalData/windowsZones/mapTimezones/mapZone[@territory!='Z-LEGACY']";
const wchar_t kAliasNodes[] = L"/ldmlBCP47/keyword/key[@name='tz']/type[@alias]";

using Util::LogBits::AreaGeneral;

// COM for this thread while the file is read, when the caller has not set it up.
class ComForThisThread {
public:
    // S_FALSE, for a thread that already has COM in this mode, passes SUCCEEDED and has to be
    // balanced as well. On a single-threaded apartment the call fails with RPC_E_CHANGED_MODE;
    // that apartment is then used and not uninitialized here.
    ComForThisThread() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComForThisThread()
    {
        if (SUCCEEDED(m_hr)) {
            CoUninitialize();
        }
    }
    ComForThisThread(const ComForThisThread &) = delete;
    ComForThisThread &operator=(const ComForThisThread &) = delete;

private:
    HRESULT m_hr;
};

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    ~FileHandle()
    {
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

HRESULT LastError()
{
    const DWORD error = GetLastError();
    // An error code of 0 would turn into S_OK, so a failure without a code becomes E_FAIL.
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// The folder of this module, a backslash and the file name.
std::wstring BesideThisModule(const wchar_t *fileName)
{
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = {};
    // The address of a function in this module finds the handle whatever the file is called. The
    // reference count is left unchanged, so there is nothing to release.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&BesideThisModule), &module)) {
        module = GetModuleHandleW(L"KVXRPC32.DLL");
    }
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring folder(path, length < MAX_PATH ? length : 0);
    // "C:\App\KVXRPC32.DLL" is cut to "C:\App"; the backslash comes back on the next line.
    folder.erase(folder.find_last_of(L'\\') == std::wstring::npos ? 0 : folder.find_last_of(L'\\'));
    return folder + L"\\" + fileName;
}

// The file as text (UTF-8 to UTF-16); no more than the largest file the mapper takes.
HRESULT ReadText(const std::wstring &path, std::wstring &text)
{
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        // Taken before the trace call, which might change the thread's last error.
        const DWORD error = GetLastError();
        KVX_RPC_ERROR(kLoadName)(L"Cannot open '%s' : 0x%x", path.c_str(), error);
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size)) {
        const HRESULT hr = LastError();
        KVX_RPC_ERROR(kLoadName)(L"Failed to read '%s' : 0x%x", path.c_str(), hr);
        return hr;
    }
    // Checked ahead of the casts below: sizes up to 4,194,304 fit both the DWORD of ReadFile and
    // the int of MultiByteToWideChar.
    if (static_cast<ULONGLONG>(size.QuadPart) > WinZonesTZMapper::kLargestFile) {
        KVX_RPC_ERROR(kLoadName)(L"'%s' is too large: %I64u bytes", path.c_str(), size.QuadPart);
        return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    }
    const DWORD bytes = static_cast<DWORD>(size.QuadPart);
    std::vector<char> utf8;
    try {
        utf8.assign(bytes + 1, '\0');
        // UTF-16 takes no more units than UTF-8 takes bytes (a 4-byte sequence gives 2 units), so
        // the byte count is room enough. The extra element keeps the buffers non-empty for an
        // empty file.
        text.assign(static_cast<size_t>(bytes) + 1, L'\0');
    } catch (const std::bad_alloc &) {
        KVX_RPC_ERROR(kLoadName)(L"Failed to allocate XML file buffers");
        return E_OUTOFMEMORY;
    }
    DWORD read = 0;
    if (!ReadFile(file.Get(), utf8.data(), bytes, &read, nullptr) || read != bytes) {
        const HRESULT hr = LastError();
        KVX_RPC_ERROR(kLoadName)(L"Failed to read '%s' : 0x%x", path.c_str(), hr);
        return hr;
    }
    const bool bom = read >= 3 && static_cast<BYTE>(utf8[0]) == 0xEF && static_cast<BYTE>(utf8[1]) == 0xBB &&
                     static_cast<BYTE>(utf8[2]) == 0xBF;
    const int skip = bom ? 3 : 0;
    // MultiByteToWideChar fails on a length of 0, so a file that is empty or holds only the byte
    // order mark is taken as empty text here. In other cases a result of 0 is a real failure, such
    // as malformed UTF-8.
    const int chars = read == static_cast<DWORD>(skip)
                          ? 0
                          : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data() + skip,
                                                static_cast<int>(read) - skip, text.data(),
                                                static_cast<int>(text.size()));
    if (chars == 0 && read != static_cast<DWORD>(skip)) {
        const HRESULT hr = LastError();
        KVX_RPC_ERROR(kLoadName)(L"MultiByteToWideChar failed : 0x%x", hr);
        return hr;
    }
    text.resize(static_cast<size_t>(chars));
    return S_OK;
}

// The value stays the caller's, to be cleared by the caller if it holds a string.
HRESULT SetProperty(IXMLDOMDocument2 *document, const wchar_t *name, const VARIANT &value)
{
    Util::ScopedBSTR property(SysAllocString(name));
    return property ? document->setProperty(property.Get(), value) : E_OUTOFMEMORY;
}

// A DOM document of the text: DTDs allowed, never validated, no external resource read.
HRESULT LoadDocument(const std::wstring &text, Util::ScopedInterface<IXMLDOMDocument2> &document)
{
    IXMLDOMDocument2 *made = nullptr;
    HRESULT hr = CoCreateInstance(kDomDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                  reinterpret_cast<void **>(&made));
    if (FAILED(hr) || !made) {
        KVX_RPC_ERROR(kLoadName)(L"CoCreateInstance failed : 0x%x", hr);
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    document.Attach(made);
    VARIANT prohibit{};
    prohibit.vt = VT_BOOL;
    prohibit.boolVal = VARIANT_FALSE;
    SetProperty(made, L"ProhibitDTD", prohibit);
    made->put_validateOnParse(VARIANT_FALSE);
    made->put_resolveExternals(VARIANT_FALSE);
    made->put_async(VARIANT_FALSE);
    Util::ScopedBSTR xml(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    if (!xml) {
        return E_OUTOFMEMORY;
    }
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadXML reports a parse error as S_FALSE, which SUCCEEDED lets through, so the loaded flag
    // has to be tested as well.
    hr = made->loadXML(xml.Get(), &loaded);
    // A document that does not parse is a failure, not an empty map.
    return SUCCEEDED(hr) && loaded != VARIANT_TRUE ? E_FAIL : hr;
}

// The ids of a list attribute ("America/New_York America/Detroit").
std::vector<std::wstring> Ids(const wchar_t *list)
{
    std::vector<std::wstring> ids;
    std::wstring id;
    for (const wchar_t *at = list;; ++at) {
        if (*at && *at != L' ') {
            id += *at;
            continue;
        }
        // Reached at a space or at the end. Repeated spaces add no empty id, and the last id is
        // stored before the return.
        if (!id.empty()) {
            ids.push_back(id);
            id.clear();
        }
        if (!*at) {
            return ids;
        }
    }
}

// Calls add(key attribute, value attribute) for every selected node that has both.
void EachNode(IXMLDOMDocument2 *document, const wchar_t *query, const wchar_t *mapName, const wchar_t *keyName,
              const wchar_t *valueName, const std::function<void(const wchar_t *, const wchar_t *)> &add)
{
    Util::ScopedBSTR selection(SysAllocString(query));
    IXMLDOMNodeList *list = nullptr;
    // A query that fails counts as one without nodes: the map gets nothing and the caller is not
    // told.
    if (!selection || FAILED(document->selectNodes(selection.Get(), &list)) || !list) {
        KVX_RPC_COMMENT(AreaGeneral, Util::LogBits::General)(L"Populating %s - %d nodes", mapName, 0);
        return;
    }
    Util::ScopedInterface<IXMLDOMNodeList> nodes(list);
    long count = 0;
    nodes->get_length(&count);
    KVX_RPC_COMMENT(AreaGeneral, Util::LogBits::General)(L"Populating %s - %d nodes", mapName, count);
    for (long i = 0; i < count; ++i) {
        IXMLDOMNode *item = nullptr;
        if (FAILED(nodes->get_item(i, &item)) || !item) {
            continue;
        }
        Util::ScopedInterface<IXMLDOMNode> node(item);
        wchar_t *key = nullptr;
        wchar_t *value = nullptr;
        Util::XmlUtil::GetSingleAttribute(node.Get(), keyName, key);
        Util::XmlUtil::GetSingleAttribute(node.Get(), valueName, value);
        if (key && value) {
            KVX_RPC_COMMENT(AreaGeneral, Util::LogBits::Detailed)(L"  %-30s >> %s", key, value);
            // Both strings are freed right after this call, so add must copy what it wants to
            // keep.
            add(key, value);
        }
        Util::XmlUtil::Free(key);
        Util::XmlUtil::Free(value);
    }
}

// Adds lower-case key -> value for every selected node; with list, a key of several Olson ids
// adds each.
void Populate(IXMLDOMDocument2 *document, const wchar_t *query, const wchar_t *mapName, const wchar_t *keyName,
              const wchar_t *valueName, bool list, std::unordered_map<std::wstring, std::wstring> &map)
{
    EachNode(document, query, mapName, keyName, valueName, [&map, list](const wchar_t *key, const wchar_t *value) {
        // With list, "America/New_York America/Detroit" gives two keys with the same value;
        // without it the attribute is one key, as Windows ids contain spaces themselves. emplace
        // keeps the value already there, so the first node selected for an id wins.
        for (const std::wstring &id : list ? Ids(key) : std::vector<std::wstring>{key}) {
            map.emplace(LowerText(id.c_str()), value);
        }
    });
}

// The DOM document of a file, XPath selections on.
HRESULT LoadFile(const std::wstring &path, Util::ScopedInterface<IXMLDOMDocument2> &document)
{
    std::wstring text;
    HRESULT hr = ReadText(path, text);
    if (SUCCEEDED(hr)) {
        hr = LoadDocument(text, document);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Has to be set before the first selectNodes, since the queries above are written in XPath.
    VARIANT xpath{};
    xpath.vt = VT_BSTR;
    xpath.bstrVal = SysAllocString(L"XPath");
    SetProperty(document.Get(), L"SelectionLanguage", xpath);
    VariantClear(&xpath);
    return S_OK;
}

}  // namespace

WinZonesTZMapper &WinZonesTZMapper::Instance()
{
    // The empty path makes Load look beside this module. Initialization of a local static is
    // thread-safe, so simultaneous first calls get one mapper.
    static WinZonesTZMapper mapper(L"");
    return mapper;
}

WinZonesTZMapper::WinZonesTZMapper(const std::wstring &path) : m_path(path) {}

WinZonesTZMapper::~WinZonesTZMapper() = default;

HRESULT WinZonesTZMapper::LoadFromWindowsZonesXML()
{
    // Held during the whole load: a second thread waits, then finds the flag set and the maps
    // filled. After a failure the flag is still false, which is what makes the next lookup try
    // again.
    Util::AutoCriticalSection guard(m_lock);
    if (m_bLoaded) {
        return S_OK;
    }
    CLogBlock block(AreaGeneral, Util::LogBits::FnInternal, kLoadName, L"");
    const HRESULT hr = Load();
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kLoadName)(L"Failed to load timezone maps: 0x%x", hr);
    }
    return hr;
}

HRESULT WinZonesTZMapper::Load()
{
    const std::wstring path = m_path.empty() ? BesideThisModule(kFileName) : m_path;
    // Declared ahead of the documents so that it is destroyed after them: they must be released
    // before COM is uninitialized.
    ComForThisThread com;
    Util::ScopedInterface<IXMLDOMDocument2> document;
    HRESULT hr = LoadFile(path, document);
    if (FAILED(hr)) {
        return hr;
    }
    // The two directions read the same attributes with the roles swapped. Only the Olson side can
    // list several ids, hence list is true just for the second.
    Populate(document.Get(), kWinToOlsonNodes, L"m_mapWinToOlson", L"other", L"type", false, m_mapWinToOlson);
    Populate(document.Get(), kOlsonToWinNodes, L"m_mapOlsonToWin", L"type", L"other", true, m_mapOlsonToWin);
    // The other names of each zone; without the file, ids are looked up as they are.
    const size_t folder = path.find_last_of(L'\\');
    // "D:\data\zones.xml" leads to "D:\data\timezone.xml"; a path without a backslash leads to the
    // bare file name.
    const std::wstring aliases = (folder == std::wstring::npos ? std::wstring() : path.substr(0, folder + 1)) + kAliasesFileName;
    Util::ScopedInterface<IXMLDOMDocument2> names;
    // The attributes are asked for first so that an absent optional file does not trace an error
    // in ReadText.
    if (GetFileAttributesW(aliases.c_str()) != INVALID_FILE_ATTRIBUTES && SUCCEEDED(LoadFile(aliases, names))) {
        // Every id in the list becomes a key to the whole list, so any of the names leads to all
        // the others. The name attribute is not used, but EachNode skips nodes that lack it.
        EachNode(names.Get(), kAliasNodes, L"m_mapAliases", L"alias", L"name", [this](const wchar_t *list, const wchar_t *) {
            const std::vector<std::wstring> ids = Ids(list);
            for (const std::wstring &id : ids) {
                m_mapAliases.emplace(LowerText(id.c_str()), ids);
            }
        });
    }
    // Set last, after the maps are filled, and also when the alias file is absent or fails to
    // load.
    m_bLoaded = true;
    return S_OK;
}

HRESULT WinZonesTZMapper::Lookup(const std::unordered_map<std::wstring, std::wstring> &map, const wchar_t *id,
                                 std::wstring &mapped)
{
    // A null id counts as not mapped. On failure mapped keeps its old value.
    const auto found = id ? map.find(LowerText(id)) : map.end();
    if (found == map.end()) {
        return MAPI_E_NOT_FOUND;
    }
    mapped = found->second;
    return S_OK;
}

HRESULT WinZonesTZMapper::WinToOlson(const wchar_t *windowsId, std::wstring &olsonId)
{
    const HRESULT hr = LoadFromWindowsZonesXML();
    return FAILED(hr) ? hr : Lookup(m_mapWinToOlson, windowsId, olsonId);
}

HRESULT WinZonesTZMapper::OlsonToWin(const wchar_t *olsonId, std::wstring &windowsId)
{
    HRESULT hr = LoadFromWindowsZonesXML();
    // Ends here on a failed load, a direct match or a null id, which LowerText below must not get.
    // Otherwise hr now holds MAPI_E_NOT_FOUND, the result if no other name matches either.
    if (FAILED(hr) || SUCCEEDED(hr = Lookup(m_mapOlsonToWin, olsonId, windowsId)) || !olsonId) {
        return hr;
    }
    const auto names = m_mapAliases.find(LowerText(olsonId));
    if (names != m_mapAliases.end()) {
        // Asia/Kolkata, absent from the mapping, has a list that includes Asia/Calcutta, and that
        // name gives the Windows id. The first name that is mapped wins.
        for (const std::wstring &name : names->second) {
            if (SUCCEEDED(Lookup(m_mapOlsonToWin, name.c_str(), windowsId))) {
                return S_OK;
            }
        }
    }
    return hr;
}

}  // namespace Korvex::Mapi
