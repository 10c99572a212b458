#include "Mapi/TemporaryMessages.h"

#include <imessage.h>
#include <mapiutil.h>

#include <cstring>

#include "KorvexTrace.h"
#include "Mapi/Folder.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/PrimaryStore.h"
#include "Mapi/TemporaryIMessageWrapper.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\TemporaryMessages.cpp";

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::General;

// "~Temporary" under the root, marked local-only on every use; else the root, whose associated
// messages then hold the temporary ones. Null when neither can be had.
IMAPIFolder *TemporaryFolder(IMsgStore *store, bool &associated, bool warnOnly)
{
    associated = false;
    IMAPIFolder *folder = GetKorvexFolder(store, const_cast<wchar_t *>(L"~Temporary"));
    if (folder) {
        Folder(folder, store).SetLocalFolder(TRUE, TRUE);
        return folder;
    }
    const wchar_t *text =
        L"could not get the primary store temporary folder for clone. Trying to clone message to root ";
    if (warnOnly) {
        KVX_RPC_WARNING(L"Korvex::Mapi::CreateTmpMsg")(L"%s", text);
    } else {
        KVX_RPC_ERROR(L"Korvex::Mapi::CloneMessage")(L"%s", text);
    }
    associated = true;
    return GetRootFolder(store);
}

// A new message of the temporary folder, wrapped (one reference for the caller).
HRESULT NewTemporaryMessage(IMsgStore *store, bool warnOnly, const wchar_t *function,
                            TemporaryIMessageWrapper **out)
{
    bool associated = false;
    ScopedInterface<IMAPIFolder> folder(TemporaryFolder(store, associated, warnOnly));
    if (!folder) {
        return MAPI_E_NOT_FOUND;
    }
    IMessage *message = nullptr;
    const HRESULT hr = folder->CreateMessage(nullptr, associated ? MAPI_ASSOCIATED : 0, &message);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"CreateMessage() failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    *out = new TemporaryIMessageWrapper(message, folder.Get());
    (*out)->AddRef();
    return S_OK;
}

}  // namespace

HRESULT CreateTmpMsg(IMessage **out, const wchar_t *profileName)
{
    const wchar_t *function = L"Korvex::Mapi::CreateTmpMsg";
    if (!out) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    ScopedInterface<IMsgStore> store;
    HRESULT hr = GetPrimaryStore(store.Out(), profileName);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"GetPrimaryStore() failed");
        return hr;
    }
    TemporaryIMessageWrapper *wrapper = nullptr;
    if (FAILED(hr = NewTemporaryMessage(store.Get(), true, function, &wrapper))) {
        return hr;
    }
    if (FAILED(hr = WrapSaveChanges(wrapper, KEEP_OPEN_READWRITE, FALSE))) {
        KVX_RPC_ERROR(function)(L"SaveChanges() failed, hr: %x", static_cast<unsigned>(hr));
        wrapper->Release();
        return hr;
    }
    *out = wrapper;
    return S_OK;
}

HRESULT CloneMessage(IMessage *source, IMessage **out, const wchar_t *profileName, IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Mapi::CloneMessage";
    if (!source || !out) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    ScopedInterface<IMsgStore> held;
    HRESULT hr = S_OK;
    if (store) {
        store->AddRef();
        held.Attach(store);
    } else {
        LPSPropValue storeId = nullptr;
        hr = HrGetOneProp(source, PR_STORE_ENTRYID, &storeId);
        ScopedBuffer<SPropValue> storeIdHeld(storeId);
        if (FAILED(hr) || !storeId) {
            KVX_RPC_ERROR(function)(L"Failed to get PR_STORE_ENTRYID from message. Error 0x%x",
                                    static_cast<unsigned>(hr));
            return FAILED(hr) ? hr : E_FAIL;
        }
        IMAPISupport *support = Rpc::UserSession::GetSupportObject(profileName);
        if (!support) {
            KVX_RPC_ERROR(function)(L"error getting the support object");
            return E_FAIL;
        }
        ULONG type = 0;
        hr = support->OpenEntry(storeId->Value.bin.cb, reinterpret_cast<LPENTRYID>(storeId->Value.bin.lpb),
                                &IID_IMsgStore, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN *>(held.Out()));
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"error opening the store, hr: %x", static_cast<unsigned>(hr));
            return hr;
        }
    }
    TemporaryIMessageWrapper *wrapper = nullptr;
    if (FAILED(hr = NewTemporaryMessage(held.Get(), false, function, &wrapper))) {
        return hr;
    }
    // Released on failure: the wrapper deletes the half-made copy.
    ScopedInterface<IMessage> clone(wrapper);
    hr = source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, static_cast<IMessage *>(wrapper), 0, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"CopyTo() failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    if (FAILED(hr = WrapSaveChanges(wrapper, KEEP_OPEN_READWRITE, FALSE))) {
        KVX_RPC_ERROR(function)(L"SaveChanges() failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    *out = clone.Get();
    clone.m_pHeld = nullptr;
    return S_OK;
}

HRESULT WriteMessageToFile(IMessage *message, wchar_t *path)
{
    const wchar_t *function = L"Korvex::Mapi::WriteMessageToFile";
    if (!message || !path) {
        return E_INVALIDARG;
    }
    ScopedInterface<IStorage> storage;
    HRESULT hr = StgCreateDocfile(path, STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                  storage.Out());
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"error - could not create the stg doc file, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedInterface<IMalloc> malloc;
    if (FAILED(hr = CoGetMalloc(1, malloc.Out()))) {
        KVX_RPC_ERROR(function)(L"error - could not create the memory allocation function pointer, hr: %x",
                                static_cast<unsigned>(hr));
        return hr;
    }
    ScopedInterface<IMessage> copy;
    hr = OpenIMsgOnIStg(nullptr, Memory::GetAllocateBuffer(), Memory::GetAllocateMore(), Memory::GetFreeBuffer(),
                        malloc.Get(), nullptr, storage.Get(), nullptr, 0, MAPI_UNICODE, copy.Out());
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"error - OpenIMsgOnIStg() failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    if (FAILED(hr = message->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr))) {
        KVX_RPC_ERROR(function)(L"error - CopyTo() failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    if (FAILED(hr = WrapSaveChanges(copy.Get(), KEEP_OPEN_READWRITE, FALSE))) {
        KVX_RPC_ERROR(function)(L"error - SaveChanges() failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    return S_OK;
}

HRESULT WriteMimeToFile(char *mime, wchar_t *path)
{
    const wchar_t *function = L"Korvex::Mapi::WriteMimeToFile";
    if (!mime || !path) {
        KVX_RPC_ERROR(function)(L"invalid parameters");
        return E_FAIL;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        KVX_RPC_ERROR(function)(L"CreateFile() file failed for %s", path);
        return E_FAIL;
    }
    HRESULT result = S_OK;
    const char *next = mime;
    size_t remaining = strlen(mime);
    KVX_RPC_COMMENT(AreaMAPI, General)(L"trying write %d bytes into %s", static_cast<int>(remaining), path);
    bool first = true;
    while (remaining > 0) {
        if (!first) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"need to write more, %d bytes to %s", static_cast<int>(remaining), path);
        }
        first = false;
        DWORD written = 0;
        const DWORD chunk = remaining > 0x40000000u ? 0x40000000u : static_cast<DWORD>(remaining);
        if (!WriteFile(file, next, chunk, &written, nullptr) || written == 0) {
            KVX_RPC_ERROR(function)(L"WriteFile() failed");
            result = E_FAIL;
            break;
        }
        next += written;
        remaining -= written;
    }
    CloseHandle(file);
    return result;
}

}  // namespace Korvex::Mapi
