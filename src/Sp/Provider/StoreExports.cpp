#include "Provider/StoreExports.h"

#include <cstring>
#include <vector>

#include "Base/Guid.h"
#include "Context/OutlookOfflineState.h"
#include "Context/StoreContextManager.h"
#include "Logging/KorvexLogging.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Provider/KorvexMSProvider.h"
#include "Provider/ProviderEntry.h"
#include "Rpc/UserSession.h"

namespace Korvex::Store {

namespace {

using namespace Util::LogBits;

const wchar_t kSource[] = L"src\\Sp\\Provider\\StoreExports.cpp";

TraceVarArgs Note(DWORD area, DWORD level) { return TraceVarArgs(true, false, area, level, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, line, false);
}

// A context reference given up at the end of the scope.
class ContextRef {
public:
    ContextRef() = default;
    ~ContextRef()
    {
        if (m_context) {
            m_context->Release();
        }
    }
    ContextRef(const ContextRef &) = delete;
    ContextRef &operator=(const ContextRef &) = delete;
    IStoreContext **Out() { return &m_context; }
    IStoreContext *operator->() const { return m_context; }
    explicit operator bool() const { return m_context != nullptr; }

private:
    IStoreContext *m_context = nullptr;
};

}  // namespace

StoreContextManager *StoreExports::GetStoreContextManager() { return &g_StoreContextManager; }

void StoreExports::DumpKVXState()
{
    try {
        KorvexMSProvider::DumpKVXState();
    } catch (...) {
        ErrorLine(L"DumpKVXState_", __LINE__)(L"the state dump failed");
    }
}

bool StoreExports::IsOutlookOffline(const wchar_t *profileName)
{
    try {
        return Store::IsOutlookOffline(profileName);
    } catch (...) {
        return false;
    }
}

bool StoreExports::SetOutlookOffline(const wchar_t *profileName)
{
    try {
        return Store::SetOutlookOffline(profileName);
    } catch (...) {
        return false;
    }
}

void StoreExports::UpdateAllMasterCatListMsgs(const BYTE *bytes, ULONG size, void *sourceContext)
{
    try {
        g_StoreContextManager.UpdateAllMasterCatListMsgs(bytes, size, static_cast<IStoreContext *>(sourceContext));
    } catch (...) {
        ErrorLine(L"UpdateAllMasterCatListMsgs_", __LINE__)(L"copying the master category list failed");
    }
}

void StoreExports::SetForceSaveFlagOnMessage(BOOL value) { ProviderEntry::SetForceSaveFlag(value != FALSE); }

void StoreExports::ReinitializeOutlookAccounts(const wchar_t *profileName)
{
    try {
        ContextRef context;
        if (g_StoreContextManager.GetPrimaryStoreContext(profileName, context.Out()) && context) {
            context->RefreshPersonas(nullptr);
        }
    } catch (...) {
        ErrorLine(L"ReinitializeOutlookAccounts", __LINE__)(L"refreshing the accounts failed");
    }
}

void StoreExports::SyncSignatures(int pull, int push)
{
    try {
        ContextRef context;
        if (g_StoreContextManager.GetPrimaryStoreContext(Rpc::UserSession::GetGlobalProfileName(), context.Out()) &&
            context) {
            context->SyncSignatures(0, pull, push, nullptr);
        }
    } catch (...) {
        ErrorLine(L"SyncSignatures_", __LINE__)(L"the signature sync failed");
    }
}

HRESULT StoreExports::GetPrimaryStoreEid(BYTE **entryId, ULONG *size, const wchar_t *profileName)
{
    const wchar_t *function = L"GetPrimaryStoreEid";
    if (!entryId) {
        ErrorLine(function, __LINE__)(L"invalid entry id pointer");
        return E_POINTER;
    }
    if (!size) {
        ErrorLine(function, __LINE__)(L"invalid entry id count pointer");
        return E_INVALIDARG;
    }
    try {
        ContextRef context;
        if (!g_StoreContextManager.GetPrimaryStoreContext(profileName, context.Out()) || !context) {
            ErrorLine(function, __LINE__)(L"++++++++++++++++++++++++++++++++++++++");
            ErrorLine(function, __LINE__)(L"GetPrimaryStoreContext() failed.");
            ErrorLine(function, __LINE__)(L"++++++++++++++++++++++++++++++++++++++");
            return E_FAIL;
        }
        IMsgStore *store = context->GetInnerStore();
        SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
        ULONG count = 0;
        LPSPropValue values = nullptr;
        HRESULT hr = store ? store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values)
                           : MAPI_E_NOT_FOUND;
        if (hr != S_OK || !values || values[0].ulPropTag != PR_ENTRYID) {
            ErrorLine(function, __LINE__)(L"could not get the store entry id, hr: %x", static_cast<unsigned>(hr));
            if (values) {
                Mapi::Memory::FreeBuffer(values);
            }
            return E_FAIL;
        }
        void *buffer = nullptr;
        hr = Mapi::Memory::AllocateBuffer(values[0].Value.bin.cb, &buffer);
        if (FAILED(hr) || !buffer) {
            ErrorLine(function, __LINE__)(L"could not allocate memory for the store entry id, hr: %x",
                                      static_cast<unsigned>(hr));
            Mapi::Memory::FreeBuffer(values);
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
        std::memcpy(buffer, values[0].Value.bin.lpb, values[0].Value.bin.cb);
        *entryId = static_cast<BYTE *>(buffer);
        *size = values[0].Value.bin.cb;
        Mapi::Memory::FreeBuffer(values);
        return S_OK;
    } catch (...) {
        ErrorLine(function, __LINE__)(L"looking up the primary store failed");
        return E_FAIL;
    }
}

Mapi::IdMapper *StoreExports::IdMapperFromAcntGuid(const std::wstring &accountGuid)
{
    CLogBlock block(AreaGeneral, FnInternal, L"IdMapperFromAcntGuid_", L"");
    Note(AreaMAPI, Param)(L"%s", accountGuid.c_str());
    try {
        return g_StoreContextManager.GetIdMapperFromAccountGuid(accountGuid.c_str());
    } catch (...) {
        ErrorLine(L"IdMapperFromAcntGuid_", __LINE__)(L"looking up the id mapper failed");
        return nullptr;
    }
}

std::wstring StoreExports::AcntGuidFromStore(const SPropValue *storeEntryId)
{
    const wchar_t *function = L"AcntGuidFromStore_";
    CLogBlock block(AreaGeneral, FnInternal, function, L"");
    if (!storeEntryId) {
        return std::wstring();
    }
    try {
        std::vector<BYTE> id;
        if (PROP_TYPE(storeEntryId->ulPropTag) == PT_BINARY && storeEntryId->Value.bin.lpb) {
            id.assign(storeEntryId->Value.bin.lpb, storeEntryId->Value.bin.lpb + storeEntryId->Value.bin.cb);
        }
        ContextRef context;
        if (id.empty() || !g_StoreContextManager.GetContextForStore(id, context.Out(), 0) || !context) {
            ErrorLine(function, __LINE__)(L"Synchronizer failed to get store context.");
            return std::wstring();
        }
        GUID owner{};
        if (!context->GetStoreOwnerGuid(owner)) {
            ErrorLine(function, __LINE__)(L"Can't find StoreOwnerGuid");
            return std::wstring();
        }
        wchar_t text[Util::Guid::cchText] = {};
        return Util::Guid(owner).toString(text, Util::Guid::cchText);
    } catch (...) {
        ErrorLine(function, __LINE__)(L"looking up the store's account failed");
        return std::wstring();
    }
}

HRESULT StoreExports::OnStartup()
{
    CLogBlock block(AreaGeneral, FnAPI, L"OnStartup", L"");
    try {
        g_StoreContextManager.OnOutlookStartupComplete();
    } catch (...) {
        ErrorLine(L"OnStartup", __LINE__)(L"the start-up step failed");
    }
    return 0;
}

HRESULT StoreExports::OnShutdown()
{
    CLogBlock block(AreaGeneral, FnInternal, L"OnShutdown", L"");
    const ULONG previous = Mapi::GetPrevOLMaxAttSizeKB();
    if (previous != 0xFFFFFFFF) {
        Note(AreaGeneral, General)(L"Resetting Outlook 'MaximumAttachmentSize' to %d", static_cast<int>(previous));
        Mapi::SetOLMaxAttSizeKB(previous);
        Mapi::SetPrevOLMaxAttSizeKB(0xFFFFFFFF);
    }
    ProviderEntry::RestoreOLSendRcvDlg();
    try {
        g_StoreContextManager.OnShutdown_();
    } catch (...) {
        ErrorLine(L"OnShutdown", __LINE__)(L"the shutdown step failed");
    }
    return 0;
}

HRESULT StoreExports::OnAbortShutdown()
{
    CLogBlock block(AreaGeneral, FnAPI, L"OnAbortShutdown", L"");
    try {
        g_StoreContextManager.OnAbortShutdown_();
    } catch (...) {
        ErrorLine(L"OnAbortShutdown", __LINE__)(L"the abort step failed");
    }
    return 0;
}

}  // namespace Korvex::Store
