#include "Provider/KorvexMSLogon.h"

#include <mapicode.h>
#include <mapiguid.h>

#include <cstdio>

#include "Context/StoreContextManager.h"
#include "Diagnostics/MapiDump.h"
#include "Diagnostics/MapiValueText.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/DDLWrapper.h"
#include "Mapi/Memory.h"
#include "Provider/KorvexMSProvider.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/LoggedRelease.h"
#include "Provider/ObjectManager.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

namespace {

using namespace Util::LogBits;

const wchar_t kFile[] = L"src\\Sp\\Provider\\KorvexMSLogon.cpp";

TraceVarArgs ErrorLine(int line)
{
    return TraceVarArgs(true, true, 0, Error, kFile, L"Korvex::Store::KorvexMSLogon::OpenEntry", line, false);
}
TraceVarArgs Note(DWORD area, DWORD level)
{
    return TraceVarArgs(true, false, area, level, nullptr, nullptr, 0, false);
}

volatile LONG g_lLogonsCreated = 0;

}  // namespace

KorvexMSLogon::KorvexMSLogon(IMSLogon *inner, KorvexMsgStore *store, KorvexMSProvider *provider, bool spooler)
    : IMSLogonWrapperImpl(inner), m_pPairedStore(store), m_pProvider(provider), m_bSpooler(spooler)
{
    if (store) {
        m_nInstance = static_cast<int>(InterlockedIncrement(&g_lLogonsCreated));
        SizedSPropTagArray(1, tags) = {1, {PR_DISPLAY_NAME_W}};
        ULONG count = 0;
        SPropValue *values = nullptr;
        if (SUCCEEDED(store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values)) &&
            values && count == 1 && values[0].ulPropTag == PR_DISPLAY_NAME_W) {
            const wchar_t *name = values[0].Value.lpszW ? values[0].Value.lpszW : L"";
            if (*name) {
                wchar_t buffer[512];
                swprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), L"p:%p i:%p t:%-4X MSLogon #%d '%ls'%ls",
                         static_cast<void *>(static_cast<IMSLogon *>(this)), static_cast<void *>(inner),
                         static_cast<unsigned>(GetCurrentThreadId()), m_nInstance, name, spooler ? L" SPOOLER" : L"");
                SetIdText(buffer);
            } else {
                SetIdText(L"");
            }
        }
        if (values) {
            Mapi::Memory::FreeBuffer(values);
        }
    }
    {
        CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMSLogon::KorvexMSLogon", IdText());
    }
    if (store) {
        store->AddRef();
        store->SetPairedLogon(this);
        m_storeEntryId = StoreContextManager::EntryId(store->GetInnerStore());
    }
    if (m_pProvider) {
        m_pProvider->AddToOpenProviderObjectsList(GetIdText());
    }
}

KorvexMSLogon::~KorvexMSLogon()
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMSLogon::~KorvexMSLogon", IdText());
    if (m_pProvider) {
        m_pProvider->RemoveFromOpenProviderObjectsList(GetIdText());
    }
    DropPairedStore();
}

void KorvexMSLogon::DropPairedStore()
{
    KorvexMsgStore *store = nullptr;
    {
        Util::AutoCriticalSection guard(m_csPairedStore);
        store = m_pPairedStore;
        m_pPairedStore = nullptr;
    }
    if (store) {
        store->ForgetPairedLogon(this);
        store->UninitMsgStore();
        store->Release();
    }
}

STDMETHODIMP_(ULONG) KorvexMSLogon::Release()
{
    return LoggedRelease(m_lRefCount, L"Korvex::Store::KorvexMSLogon::Release", IdText(),
                         [this] { return IMSLogonWrapperImpl::Release(); });
}

STDMETHODIMP KorvexMSLogon::Logoff(ULONG *lpulFlags)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMSLogon::Logoff", IdText());
    if (m_pPairedStore) {
        Note(AreaGeneral, General)(L"Paired msg store inner ref count 1 = %d", m_pPairedStore->GetInnerRefCount());
        // The pair ends before the context goes: the end of the store's use looks the context up.
        m_pPairedStore->ForgetPairedLogon(this);
        if (m_bStoreContextOwner) {
            g_StoreContextManager.RemoveStoreContext(m_storeEntryId);
        }
        DropPairedStore();
    }
    return m_pInner->Logoff(lpulFlags);
}

bool KorvexMSLogon::RepairStore()
{
    IStoreContext *context = nullptr;
    if (!g_StoreContextManager.GetContextForStore(m_storeEntryId, &context, 0) || !context) {
        ErrorLine(__LINE__)(L"Failed to get context for store");
        context = nullptr;
    }
    DropPairedStore();
    std::wstring profile;
    if (context) {
        context->GetProfileName(profile);
        context->Release();
    } else {
        profile = Rpc::UserSession::GetGlobalProfileName();
    }
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str());
    if (!support) {
        ErrorLine(__LINE__)(L"Invalid support object in the Rpc::usersession object");
        return false;
    }
    ULONG type = 0;
    Util::ScopedInterface<IUnknown> opened;
    support->OpenEntry(static_cast<ULONG>(m_storeEntryId.size()),
                       reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(m_storeEntryId.data())),
                       const_cast<LPIID>(&IID_IMsgStore), MAPI_BEST_ACCESS, &type, opened.Out());
    if (!opened) {
        ErrorLine(__LINE__)(
            L"Unable to open internal IMsgStore instance. Any objects opened from here on will not be wrapped");
        return false;
    }
    if (Mapi::DDLWrapper::IsWrappedObject(opened.Get())) {
        IUnknown *unwrapped = nullptr;
        if (SUCCEEDED(Mapi::DDLWrapper::UnwrapObject(opened.Get(), &unwrapped)) && unwrapped) {
            opened.Attach(unwrapped);
        }
    }
    KorvexMsgStore *store = KorvexMsgStore::FromObject(opened.Get());
    if (!store) {
        ErrorLine(__LINE__)(L"Failed to cast IMsgStore interface to KorvexMsgStore");
        return false;
    }
    // FromObject's reference becomes the logon's; the one OpenEntry returned goes with the holder.
    m_pPairedStore = store;
    return true;
}

STDMETHODIMP KorvexMSLogon::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                      ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMSLogon::OpenEntry", IdText());
    ::DumpBinary(L"", Props, kFile, L"Korvex::Store::KorvexMSLogon::OpenEntry", __LINE__, cbEntryID,
                 reinterpret_cast<const BYTE *>(lpEntryID), 1000);
    Note(AreaMAPI, Param)(L"Requested IID: %s", ::IIDString(lpInterface));
    Note(AreaMAPI, Param)(L"ulOpenFlags: 0x%x", static_cast<unsigned>(ulFlags));
    if (Mapi::IsBESKVX() && Util::GetApplicationType() == Util::AppTypeCalHelper && ulFlags == 0) {
        Note(AreaMAPI, General)(L"Upgrading to MAPI_BEST_ACCESS for CalHelper.");
        ulFlags = MAPI_BEST_ACCESS;
    }
    HRESULT hr = m_pInner->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
    if (FAILED(hr) || !lppUnk || !*lppUnk || !lpulObjType) {
        return hr;
    }
    // Held while wrapping, so that a concurrent re-pairing or log-off cannot free the store meanwhile.
    Util::AutoCriticalSection guard(m_csPairedStore);
    if (!m_pPairedStore || !m_pPairedStore->GetInnerStore()) {
        if (!RepairStore()) {
            return hr;
        }
    }
    ObjectManager::WrapObject(*lpulObjType, static_cast<IMsgStore *>(m_pPairedStore), lppUnk);
    return hr;
}

void KorvexMSLogon::ClearPairedMsgStore()
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::KorvexMSLogon::ClearPairedMsgStore", IdText());
    Util::AutoCriticalSection guard(m_csPairedStore);
    m_pPairedStore = nullptr;
}

void KorvexMSLogon::SetStoreContextOwner(bool owner)
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::KorvexMSLogon::SetStoreContextOwner", IdText());
    m_bStoreContextOwner = owner;
}

}  // namespace Korvex::Store
