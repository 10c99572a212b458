// The test interface (KvxClientHost.h), the module's registration and its window seam.
#include <windows.h>
#include <olectl.h>

#include <algorithm>

#include "Application.h"
#include "ClientFolder.h"
#include "ClientItem.h"
#include "EventSource.h"
#include "Explorers.h"
#include "Inspectors.h"
#include "MapiProps.h"
#include "TypeLibRegistration.h"
#include "common/HResultError.h"

using namespace KvxClient;
using KvxPlatform::HResultError;

namespace {

// Runs body with the running host on its thread.
template <typename Body>
HRESULT WithHost(Body &&body)
{
    std::shared_ptr<ClientHost> host = ClientHost::Current();
    if (!host) {
        return E_UNEXPECTED;
    }
    if (!host->OnThread()) {
        return RPC_E_WRONG_THREAD;
    }
    return HResultError::Guard([&] { return body(*host); });
}

Bytes BytesOf(ULONG size, const void *data)
{
    if (size == 0 || data == nullptr) {
        throw HResultError(E_INVALIDARG);
    }
    return Bytes(static_cast<const BYTE *>(data), static_cast<const BYTE *>(data) + size);
}

// A folder of the session by entry id.
ComPtr<ClientFolder> FolderById(ClientHost &host, const Bytes &entryId)
{
    ULONG type = 0;
    ComPtr<IUnknown> object;
    HResultError::Check(host.Session()->OpenEntry(static_cast<ULONG>(entryId.size()),
                                                  reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(entryId.data())),
                                                  nullptr, MAPI_BEST_ACCESS, &type, object.Put()));
    ComPtr<IMAPIProp> prop;
    if (type != MAPI_FOLDER ||
        FAILED(object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Put())))) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    const Bytes storeId = BinaryProp(prop.Get(), PR_STORE_ENTRYID);
    return ClientFolder::Make(host.shared_from_this(), host.Store(storeId), storeId, entryId);
}

}  // namespace

extern "C" {

HRESULT WINAPI KvxClientStart(IMAPISession *session, const KvxClientOptions *options)
{
    return options ? ClientHost::Start(session, *options) : E_INVALIDARG;
}

HRESULT WINAPI KvxClientQuit() { return ClientHost::Quit(); }

HRESULT WINAPI KvxClientRun(DWORD timeoutMs) { return ClientHost::Run(timeoutMs); }

HRESULT WINAPI KvxClientQuitAsked(BOOL *asked)
{
    if (asked == nullptr) {
        return E_POINTER;
    }
    *asked = ClientHost::QuitAsked() ? TRUE : FALSE;
    return S_OK;
}

HRESULT WINAPI KvxClientAddins(ULONG *count, KvxClientAddin **addins)
{
    if (count == nullptr || addins == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    *addins = nullptr;
    std::shared_ptr<ClientHost> host = ClientHost::Current();
    if (host && !host->OnThread()) {
        return RPC_E_WRONG_THREAD;
    }
    const std::vector<KvxClientAddin> list = ClientHost::AddinRecord();
    if (list.empty()) {
        return S_OK;
    }
    *addins = static_cast<KvxClientAddin *>(CoTaskMemAlloc(list.size() * sizeof(KvxClientAddin)));
    if (*addins == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::copy(list.begin(), list.end(), *addins);
    *count = static_cast<ULONG>(list.size());
    return S_OK;
}

HRESULT WINAPI KvxClientApplication(IDispatch **application)
{
    if (application == nullptr) {
        return E_POINTER;
    }
    *application = nullptr;
    return WithHost([&](ClientHost &host) {
        *application = host.ApplicationObject();
        return S_OK;
    });
}

HRESULT WINAPI KvxClientOpenExplorer(ULONG cbFolder, LPENTRYID folder, IDispatch **explorer)
{
    if (explorer) {
        *explorer = nullptr;
    }
    return WithHost([&](ClientHost &host) {
        ComPtr<ClientFolder> at;
        if (folder == nullptr) {
            const Bytes storeId = host.DefaultStoreId();
            ComPtr<IMsgStore> store = host.Store(storeId);
            at = ClientFolder::Make(host.shared_from_this(), store, storeId, ClientFolder::DefaultFolderId(store.Get(), 6));
        } else {
            at = FolderById(host, BytesOf(cbFolder, folder));
        }
        // The options' window serves the first explorer only.
        ComPtr<Explorer> opened = host.ExplorerList().Open(std::move(at), nullptr, false);
        if (explorer) {
            *explorer = opened->NewRef();
        }
        return S_OK;
    });
}

HRESULT WINAPI KvxClientActivateExplorer(IDispatch *explorer)
{
    return WithHost([&](ClientHost &host) {
        host.ExplorerList().Find(explorer)->Activate();
        return S_OK;
    });
}

HRESULT WINAPI KvxClientCloseExplorer(IDispatch *explorer)
{
    return WithHost([&](ClientHost &host) {
        host.ExplorerList().Close(host.ExplorerList().Find(explorer));
        return S_OK;
    });
}

HRESULT WINAPI KvxClientSwitchFolder(IDispatch *explorer, ULONG cbFolder, LPENTRYID folder)
{
    return WithHost([&](ClientHost &host) {
        Explorer *target = host.ExplorerList().Find(explorer);
        target->SwitchTo(FolderById(host, BytesOf(cbFolder, folder)));
        return S_OK;
    });
}

HRESULT WINAPI KvxClientSelect(IDispatch *explorer, ULONG count, const SBinary *entryIds)
{
    return WithHost([&](ClientHost &host) {
        Explorer *target = host.ExplorerList().Find(explorer);
        if (count > 0 && entryIds == nullptr) {
            return E_INVALIDARG;
        }
        std::vector<Bytes> ids;
        ids.reserve(count);
        for (ULONG i = 0; i < count; ++i) {
            ids.push_back(BytesOf(entryIds[i].cb, entryIds[i].lpb));
        }
        target->Select(std::move(ids));
        return S_OK;
    });
}

HRESULT WINAPI KvxClientSelectOccurrence(IDispatch *explorer, const SBinary *series, FILETIME start)
{
    return WithHost([&](ClientHost &host) {
        Explorer *target = host.ExplorerList().Find(explorer);
        if (series == nullptr) {
            return E_INVALIDARG;
        }
        ComPtr<ClientItem> item = ClientItem::Make(host.shared_from_this(), ComPtr<IMsgStore>::Share(target->Folder()->Store()),
                                                   target->Folder()->StoreId(), BytesOf(series->cb, series->lpb));
        target->Select({}, ClientItem::Occurrence(item.Get(), start));
        return S_OK;
    });
}

HRESULT WINAPI KvxClientOpenInspector(const SBinary *entryId, IDispatch **inspector)
{
    if (inspector) {
        *inspector = nullptr;
    }
    return WithHost([&](ClientHost &host) {
        ComPtr<ClientItem> item;
        if (entryId == nullptr) {
            item = ClientItem::NewMail(host.shared_from_this());
        } else {
            const Bytes storeId = host.DefaultStoreId();
            item = ClientItem::Make(host.shared_from_this(), host.Store(storeId), storeId, BytesOf(entryId->cb, entryId->lpb));
            item->Open();
        }
        ComPtr<Inspector> opened = host.InspectorList().Open(item.Get());
        if (inspector) {
            *inspector = opened->NewRef();
        }
        return S_OK;
    });
}

HRESULT WINAPI KvxClientActivateInspector(IDispatch *inspector)
{
    return WithHost([&](ClientHost &host) {
        host.InspectorList().Find(inspector)->Activate();
        return S_OK;
    });
}

HRESULT WINAPI KvxClientCloseInspector(IDispatch *inspector, LONG saveMode)
{
    return WithHost([&](ClientHost &host) {
        host.InspectorList().Close(inspector, saveMode);
        return S_OK;
    });
}

HRESULT WINAPI KvxClientRecord(LPWSTR *text)
{
    if (text == nullptr) {
        return E_POINTER;
    }
    const std::wstring record = HostRecord::Text();
    *text = static_cast<LPWSTR>(CoTaskMemAlloc((record.size() + 1) * sizeof(wchar_t)));
    if (*text == nullptr) {
        return E_OUTOFMEMORY;
    }
    wcscpy(*text, record.c_str());
    return S_OK;
}

HRESULT WINAPI KvxClientClearRecord()
{
    HostRecord::Clear();
    return S_OK;
}

HRESULT WINAPI KvxClientSinkCount(IUnknown *object, REFIID source, ULONG *count)
{
    if (object == nullptr || count == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    return WithHost([&](ClientHost &) {
        ComPtr<IConnectionPointContainer> container;
        ComPtr<IConnectionPoint> point;
        HResultError::Check(
            object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(container.Put())));
        HResultError::Check(container->FindConnectionPoint(source, point.Put()));
        *count = SinksOf(point.Get());
        return S_OK;
    });
}

HRESULT WINAPI KvxClientSetFault(LPCWSTR kind, LPCWSTR member, HRESULT hr, BOOL accessViolation)
{
    if (kind == nullptr) {
        HostRecord::ClearFaults();
        return S_OK;
    }
    if (member == nullptr) {
        return E_INVALIDARG;
    }
    HostRecord::SetFault(kind, member, {hr, accessViolation != FALSE});
    return S_OK;
}

STDAPI DllRegisterServer() { return RegisterTypeLibrary(); }
STDAPI DllUnregisterServer() { return UnregisterTypeLibrary(); }

}  // extern "C"
