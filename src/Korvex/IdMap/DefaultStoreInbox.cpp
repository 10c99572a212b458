#include "IdMap/DefaultStoreInbox.h"

#include <mapix.h>

#include <mutex>
#include <vector>

#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "Mapi/PrimaryStore.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\DefaultStoreInbox.cpp";

using Util::ScopedInterface;
using Util::ScopedRowSet;

// The entry ids, filled on first use. The lock only keeps two threads from writing a vector at once.
std::mutex g_lock;
std::vector<BYTE> g_storeEid;
std::vector<BYTE> g_inboxEid;

SBinary Bin(std::vector<BYTE> &bytes)
{
    return SBinary{static_cast<ULONG>(bytes.size()), bytes.data()};
}

HRESULT FindDefaultStore(std::vector<BYTE> &entryId)
{
    const wchar_t *function = L"Korvex::Mapi::FindDefaultStore";
    ScopedInterface<IMAPISession> session;
    HRESULT hr = GetGlobalMAPISession(session);
    if (FAILED(hr) || !session) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    ScopedInterface<IMAPITable> table;
    hr = session->GetMsgStoresTable(0, table.Out());
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"GetMsgStoresTable failed: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_DEFAULT_STORE, PR_ENTRYID}};
    SPropValue isDefault{};
    isDefault.ulPropTag = PR_DEFAULT_STORE;
    isDefault.Value.b = TRUE;
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_DEFAULT_STORE;
    restriction.res.resProperty.lpProp = &isDefault;
    ScopedRowSet rows;
    if (FAILED(hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0)) ||
        FAILED(hr = table->Restrict(&restriction, 0)) || FAILED(hr = table->QueryRows(1, 0, rows.Out()))) {
        KVX_RPC_ERROR(function)(L"failed to read the message stores table: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    if (!rows || rows->cRows != 1 || rows->aRow[0].cValues < 2 || rows->aRow[0].lpProps[1].ulPropTag != PR_ENTRYID ||
        rows->aRow[0].lpProps[1].Value.bin.cb == 0) {
        KVX_RPC_ERROR(function)(L"no default message store");
        return MAPI_E_NOT_FOUND;
    }
    const SBinary &bin = rows->aRow[0].lpProps[1].Value.bin;
    entryId.assign(bin.lpb, bin.lpb + bin.cb);
    return S_OK;
}

}  // namespace

HRESULT OpenEntryThroughSupport(IMAPISupport *support, const SBinary &entryId, ULONG wantedType, IUnknown **out)
{
    *out = nullptr;
    ULONG type = 0;
    IUnknown *opened = nullptr;
    HRESULT hr = support->OpenEntry(entryId.cb, reinterpret_cast<LPENTRYID>(entryId.lpb), nullptr, MAPI_MODIFY,
                                    &type, &opened);
    if (FAILED(hr)) {
        return hr;
    }
    if (type != wantedType || !opened) {
        if (opened) {
            opened->Release();
        }
        return MAPI_E_INVALID_ENTRYID;
    }
    *out = opened;
    return S_OK;
}

HRESULT OpenDefaultStoreInbox(IMsgStore **store, IMAPIFolder **inbox)
{
    const wchar_t *function = L"Korvex::Mapi::OpenDefaultStoreInbox";
    if (!store || !inbox) {
        return E_INVALIDARG;
    }
    *store = nullptr;
    *inbox = nullptr;
    std::vector<BYTE> storeEid, inboxEid;
    {
        std::lock_guard guard(g_lock);
        storeEid = g_storeEid;
        inboxEid = g_inboxEid;
    }
    HRESULT hr = S_OK;
    if (storeEid.empty()) {
        if (FAILED(hr = FindDefaultStore(storeEid))) {
            return hr;
        }
        std::lock_guard guard(g_lock);
        g_storeEid = storeEid;
    }
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(Rpc::UserSession::GetGlobalProfileName());
    if (!support) {
        KVX_RPC_ERROR(function)(L"no support object");
        return E_FAIL;
    }
    ScopedInterface<IMsgStore> opened;
    hr = OpenEntryThroughSupport(support, Bin(storeEid), MAPI_STORE, reinterpret_cast<IUnknown **>(opened.Out()));
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"failed to open the default store: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    if (inboxEid.empty()) {
        ULONG size = 0;
        LPENTRYID entryId = nullptr;
        hr = opened->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"IPM")), MAPI_UNICODE, &size,
                                      &entryId, nullptr);
        if (SUCCEEDED(hr) && entryId && size) {
            inboxEid.assign(reinterpret_cast<BYTE *>(entryId), reinterpret_cast<BYTE *>(entryId) + size);
        }
        Memory::FreeBuffer(entryId);
        if (inboxEid.empty()) {
            KVX_RPC_ERROR(function)(L"failed to find the inbox: 0x%x", static_cast<unsigned>(hr));
            return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
        }
        std::lock_guard guard(g_lock);
        g_inboxEid = inboxEid;
    }
    ScopedInterface<IMAPIFolder> folder;
    hr = OpenEntryThroughSupport(support, Bin(inboxEid), MAPI_FOLDER, reinterpret_cast<IUnknown **>(folder.Out()));
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"failed to open the inbox: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    *store = opened.Get();
    opened.m_pHeld = nullptr;
    *inbox = folder.Get();
    folder.m_pHeld = nullptr;
    return S_OK;
}

void ForgetDefaultStoreInbox()
{
    std::lock_guard guard(g_lock);
    g_storeEid.clear();
    g_inboxEid.clear();
}

}  // namespace Korvex::Mapi
