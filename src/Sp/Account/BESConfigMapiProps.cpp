// The configuration message of the store's "BlackBerryHandheldInfo" folder: its properties of the
// configuration range read into attributes, and attributes written back into it.
#include <mapicode.h>
#include <mapiutil.h>

#include <vector>

#include "Account/AccountSyncSupport.h"
#include "Account/BESConfigSyncManager.h"
#include "Mapi/Folder.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Sync {

namespace {

using AccountSync::Comment;
using AccountSync::Error;
using Util::ScopedBuffer;
using Util::ScopedInterface;

constexpr const wchar_t *kSource = L"src\\Sp\\Account\\BESConfigMapiProps.cpp";
constexpr const wchar_t *kFolderName = L"BlackBerryHandheldInfo";
constexpr const wchar_t *kConfigClass = L"RIM.BlackBerry.Handheld.Config";
constexpr const wchar_t *kStatsClass = L"RIM.BlackBerry.Handheld.Stats";

#define KVX_BESPROPS_NAME(name) L"Korvex::Sync::BESConfigSyncManager::" L## #name

bool InRange(ULONG tag) { return tag >= BESConfigSyncManager::kFirstTag && tag <= BESConfigSyncManager::kLastTag; }

HRESULT OpenRoot(IMsgStore *store, ScopedInterface<IMAPIFolder> &root, const wchar_t *function)
{
    root.Attach(store ? Mapi::GetRootFolder(store) : nullptr);
    if (!root) {
        Error(kSource, function, __LINE__)(L"could not get the root folder, aborting.");
        return MAPI_E_NOT_FOUND;
    }
    return S_OK;
}

// The configuration folder below the root; MAPI_E_NOT_FOUND when there is none.
HRESULT OpenConfigFolder(IMsgStore *store, IMAPIFolder *root, ScopedInterface<IMAPIFolder> &folder,
                         const wchar_t *function)
{
    SBinary eid{};
    Mapi::Folder parent(root, store);
    HRESULT hr = parent.GetSubFolderByName(const_cast<wchar_t *>(kFolderName), &eid);
    if (FAILED(hr)) {
        return MAPI_E_NOT_FOUND;
    }
    ScopedBuffer<BYTE> held(eid.lpb);
    ULONG type = 0;
    hr = store->OpenEntry(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type,
                          reinterpret_cast<IUnknown **>(folder.Out()));
    if (FAILED(hr) || !folder) {
        Error(kSource, function, __LINE__)(L"could not open BlackBerryHandHeldInfo folder %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

// The entry id of the folder's configuration message; MAPI_E_NOT_FOUND when it has none.
HRESULT FindConfigMessage(IMAPIFolder *folder, std::vector<BYTE> &eid, const wchar_t *function)
{
    ScopedInterface<IMAPITable> table;
    HRESULT hr = folder->GetContentsTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        Error(kSource, function, __LINE__)(L"could not get the contents table %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    ULONG rows = 0;
    table->GetRowCount(0, &rows);
    Comment()(L"initial number of rows in mapi table is %d", static_cast<int>(rows));
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    SPropValue wanted{};
    wanted.ulPropTag = PR_MESSAGE_CLASS_W;
    wanted.Value.lpszW = const_cast<wchar_t *>(kConfigClass);
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_MESSAGE_CLASS_W;
    restriction.res.resProperty.lpProp = &wanted;
    SRowSet *found = nullptr;
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (SUCCEEDED(hr)) {
        hr = table->Restrict(&restriction, 0);
    }
    if (SUCCEEDED(hr)) {
        hr = table->QueryRows(1, 0, &found);
    }
    if (FAILED(hr)) {
        return hr;
    }
    hr = MAPI_E_NOT_FOUND;
    if (found && found->cRows && found->aRow[0].cValues && found->aRow[0].lpProps[0].ulPropTag == PR_ENTRYID) {
        const SBinary &bin = found->aRow[0].lpProps[0].Value.bin;
        eid.assign(bin.lpb, bin.lpb + bin.cb);
        hr = S_OK;
    }
    FreeProws(found);
    return hr;
}

HRESULT OpenMessage(IMsgStore *store, const std::vector<BYTE> &eid, ScopedInterface<IMessage> &message)
{
    ULONG type = 0;
    return store->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(eid.data())),
                            &IID_IMessage, MAPI_BEST_ACCESS, &type, reinterpret_cast<IUnknown **>(message.Out()));
}

// A value too large for GetProps, read in one piece from its stream and zero-terminated.
HRESULT ReadLarge(IMessage *message, ULONG tag, std::vector<BYTE> &bytes, const wchar_t *function)
{
    ScopedInterface<IStream> stream;
    HRESULT hr = message->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<IUnknown **>(stream.Out()));
    STATSTG stat{};
    if (SUCCEEDED(hr) && stream) {
        hr = stream->Stat(&stat, STATFLAG_NONAME);
    }
    if (FAILED(hr) || !stream) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    const ULONG size = stat.cbSize.HighPart ? 0xFFFFFFF0u : stat.cbSize.LowPart;
    bytes.assign(static_cast<size_t>(size) + 2, 0);
    ULONG read = 0;
    hr = stream->Read(bytes.data(), size, &read);
    if (FAILED(hr) || read < size) {
        Error(kSource, function, __LINE__)(L"Failed to read all bytes : %d, %d", static_cast<int>(read),
                                           static_cast<int>(size));
        return FAILED(hr) ? hr : E_FAIL;
    }
    bytes.resize(static_cast<size_t>(size) + 2);
    return S_OK;
}

// One configuration value of the attributes as a property of its tag's type, on the parent buffer.
HRESULT ToValue(const Mail::BESConfigAttributes &attributes, ULONG tag, void *parent, SPropValue &value)
{
    value = {};
    value.ulPropTag = tag;
    switch (PROP_TYPE(tag)) {
    case PT_LONG: {
        long number = 0;
        const HRESULT hr = attributes.get(tag, number);
        value.Value.l = number;
        return hr;
    }
    case PT_UNICODE:
        return attributes.get(tag, value.Value.lpszW, parent);
    case PT_SYSTIME:
        return attributes.get(tag, value.Value.ft);
    case PT_BINARY:
        return attributes.get(tag, value.Value.bin, parent);
    case PT_MV_UNICODE:
        return attributes.get(tag, value.Value.MVszW, parent);
    default:
        return MAPI_E_BAD_VALUE;
    }
}

}  // namespace

HRESULT BESConfigSyncManager::_ReadMAPIProperties(Mail::BESConfigAttributes &attributes, IMsgStore *store)
{
    const wchar_t *function = KVX_BESPROPS_NAME(_ReadMAPIProperties);
    ScopedInterface<IMAPIFolder> root;
    HRESULT hr = OpenRoot(store, root, function);
    ScopedInterface<IMAPIFolder> folder;
    if (SUCCEEDED(hr)) {
        hr = OpenConfigFolder(store, root.Get(), folder, function);
    }
    std::vector<BYTE> eid;
    if (SUCCEEDED(hr)) {
        hr = FindConfigMessage(folder.Get(), eid, function);
    }
    ScopedInterface<IMessage> message;
    if (SUCCEEDED(hr)) {
        hr = OpenMessage(store, eid, message);
    }
    ScopedBuffer<SPropTagArray> list;
    if (SUCCEEDED(hr)) {
        hr = message->GetPropList(MAPI_UNICODE, list.Out());
    }
    ULONG count = 0;
    ScopedBuffer<SPropValue> values;
    if (SUCCEEDED(hr) && list) {
        hr = message->GetProps(list.Get(), MAPI_UNICODE, &count, values.Out());
    }
    if (FAILED(hr) || !values) {
        Error(kSource, function, __LINE__)(L"failed : 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = S_OK;
    for (ULONG i = 0; i < count && i < list->cValues && SUCCEEDED(hr); ++i) {
        const ULONG tag = list->aulPropTag[i];
        const SPropValue &v = values.Get()[i];
        if (!InRange(tag)) {
            continue;
        }
        Comment()(L"read property 0x%x", static_cast<unsigned>(tag));
        const ULONG type = PROP_TYPE(tag);
        const bool large = PROP_TYPE(v.ulPropTag) == PT_ERROR && v.Value.err == E_OUTOFMEMORY &&
                           (type == PT_UNICODE || type == PT_BINARY);
        if (PROP_TYPE(v.ulPropTag) == PT_ERROR && !large) {
            continue;  // a value the store cannot give at all
        }
        switch (type) {
        case PT_LONG:
            attributes.put(tag, static_cast<long>(v.Value.l));
            break;
        case PT_SYSTIME:
            attributes.put(tag, v.Value.ft);
            break;
        case PT_MV_UNICODE:
            attributes.put(tag, v.Value.MVszW);
            break;
        case PT_UNICODE:
        case PT_BINARY: {
            std::vector<BYTE> bytes;
            if (large) {
                hr = ReadLarge(message.Get(), tag, bytes, function);
            }
            if (FAILED(hr)) {
                break;
            }
            if (type == PT_UNICODE) {
                attributes.put(tag, large ? reinterpret_cast<const wchar_t *>(bytes.data()) : v.Value.lpszW);
            } else {
                SBinary bin = v.Value.bin;
                if (large) {
                    bin.cb = static_cast<ULONG>(bytes.size() - 2);
                    bin.lpb = bytes.data();
                }
                attributes.put(tag, bin);
            }
            break;
        }
        default:
            Error(kSource, function, __LINE__)(L"Unhandled property type : 0x%x", static_cast<unsigned>(PROP_TYPE(tag)));
        }
    }
    return hr;
}

HRESULT BESConfigSyncManager::_WriteMAPIProperties(const Mail::BESConfigAttributes &attributes, IMsgStore *store)
{
    const wchar_t *function = KVX_BESPROPS_NAME(_WriteMAPIProperties);
    if (attributes.empty()) {
        _SetBESConfigInitialized(store);
        Comment()(L"there are no attributes to write");
        return MAPI_E_NOT_FOUND;
    }
    ScopedInterface<IMAPIFolder> root;
    HRESULT hr = OpenRoot(store, root, function);
    if (FAILED(hr)) {
        return hr;
    }
    ScopedInterface<IMAPIFolder> folder;
    ScopedInterface<IMessage> config;
    ScopedInterface<IMessage> stats;
    bool fresh = false;
    hr = OpenConfigFolder(store, root.Get(), folder, function);
    if (hr == MAPI_E_NOT_FOUND) {
        hr = root->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kFolderName)), nullptr,
                                nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, folder.Out());
        if (FAILED(hr)) {
            Error(kSource, function, __LINE__)(L"CreateFolder() failed. hr: %x", static_cast<unsigned>(hr));
        }
        fresh = true;
    } else if (SUCCEEDED(hr)) {
        std::vector<BYTE> eid;
        hr = FindConfigMessage(folder.Get(), eid, function);
        if (SUCCEEDED(hr)) {
            hr = OpenMessage(store, eid, config);
            if (FAILED(hr)) {
                Error(kSource, function, __LINE__)(L"could open entry of message with %s class", kConfigClass);
            }
        } else if (hr == MAPI_E_NOT_FOUND) {
            fresh = true;
            hr = S_OK;
        }
    }
    if (SUCCEEDED(hr) && fresh) {
        hr = folder->CreateMessage(nullptr, 0, config.Out());
        if (SUCCEEDED(hr)) {
            hr = folder->CreateMessage(nullptr, 0, stats.Out());
        }
    }
    if (FAILED(hr)) {
        Error(kSource, function, __LINE__)(L"failed : 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    void *parent = nullptr;
    if (FAILED(hr = Mapi::Memory::AllocateBuffer(1, &parent))) {
        return hr;
    }
    ScopedBuffer<BYTE> heldParent(static_cast<BYTE *>(parent));
    std::vector<SPropValue> values;
    for (const auto &[tag, text] : attributes) {
        if (!InRange(tag)) {
            continue;
        }
        SPropValue value{};
        const HRESULT converted = ToValue(attributes, tag, parent, value);
        if (converted == MAPI_E_BAD_VALUE) {
            Error(kSource, function, __LINE__)(L"Unhandled property type : 0x%x", static_cast<unsigned>(PROP_TYPE(tag)));
        } else if (converted == MAPI_E_NOT_FOUND || converted == MAPI_E_CORRUPT_DATA) {
            // A value that is no text of its type is left out; the others still go in.
            Error(kSource, function, __LINE__)(L"the value of 0x%x is no value of its type; it is left out",
                                               static_cast<unsigned>(tag));
        } else if (FAILED(converted)) {
            _SetBESConfigInitialized(store);
            return converted;
        } else {
            values.push_back(value);
        }
    }
    if (fresh) {
        SPropValue cls{};
        cls.ulPropTag = PR_MESSAGE_CLASS_W;
        cls.Value.lpszW = const_cast<wchar_t *>(kConfigClass);
        values.push_back(cls);
    }
    hr = values.empty() ? S_OK : config->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
    if (SUCCEEDED(hr)) {
        hr = Mapi::WrapSaveChanges(config.Get(), KEEP_OPEN_READWRITE, FALSE);
    }
    if (SUCCEEDED(hr) && fresh) {
        SPropValue cls{};
        cls.ulPropTag = PR_MESSAGE_CLASS_W;
        cls.Value.lpszW = const_cast<wchar_t *>(kStatsClass);
        hr = stats->SetProps(1, &cls, nullptr);
        if (SUCCEEDED(hr)) {
            hr = Mapi::WrapSaveChanges(stats.Get(), KEEP_OPEN_READWRITE, FALSE);
        }
    }
    _SetBESConfigInitialized(store);
    if (FAILED(hr)) {
        Error(kSource, function, __LINE__)(L"failed : 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT BESConfigSyncManager::_SetBESConfigInitialized(IMsgStore *store)
{
    const wchar_t *function = KVX_BESPROPS_NAME(_SetBESConfigInitialized);
    Mapi::NamedProps *names = store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
    if (!names) {
        Error(kSource, function, __LINE__)(L"could not init name props...");
        return E_FAIL;
    }
    SPropValue value{};
    value.ulPropTag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_BES_CONFIG_INITIALIZED, PT_BOOLEAN, names);
    value.Value.b = TRUE;
    const HRESULT hr = store->SetProps(1, &value, nullptr);
    if (FAILED(hr)) {
        Error(kSource, function, __LINE__)(
            L"Failed to set PR_KORVEX_BES_CONFIG_INITIALIZED named property on the store. Error 0x%x",
            static_cast<unsigned>(hr));
    } else {
        Comment()(L"BES config was initialized. PR_KORVEX_BES_CONFIG_INITIALIZED was set to 1");
    }
    return hr;
}

}  // namespace Korvex::Sync
