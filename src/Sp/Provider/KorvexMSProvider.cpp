#include "Provider/KorvexMSProvider.h"

#include <mapiutil.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "Com/COpenWrappers.h"
#include "Context/StoreContextManager.h"
#include "Diagnostics/CallStack.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/CLogSuppressThisThread.h"
#include "Logging/KorvexLogging.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/PrimaryStore.h"
#include "Provider/ProviderEntry.h"
#include "Rpc/ConnectionMgr.h"
#include "Threading/AutoCriticalSection.h"
#include "Ui/Progress/GenericProgressDlg.h"
#include "Ui/Progress/ProgressMonitorDlg.h"

#ifndef KVX_VERSION_TEXT
#define KVX_VERSION_TEXT "1.0.0.0"
#endif

namespace Korvex::Store {

namespace {

using namespace Util::LogBits;
using Util::AutoCriticalSection;

const wchar_t kSource[] = L"src\\Sp\\Provider\\KorvexMSProvider.cpp";
const wchar_t kEquals68[] = L"====================================================================";
const wchar_t kEquals117[] =
    L"=============================================================================================="
    L"=======================";

TraceVarArgs Note(DWORD area, DWORD level) { return TraceVarArgs(true, false, area, level, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, line, false);
}
TraceVarArgs WarningLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Warning, kSource, function, line, false);
}
TraceVarArgs DumpLine() { return Note(AreaGeneral, General); }

// The process-wide list of live providers and the counter that numbers them.
Util::CriticalSection &ProvidersLock()
{
    static Util::CriticalSection lock;
    return lock;
}
std::list<KorvexMSProvider *> &Providers()
{
    static std::list<KorvexMSProvider *> providers;
    return providers;
}
volatile LONG g_lProvidersCreated = 0;
// Providers that are alive and not shut down yet; the last one to shut down tidies up.
volatile LONG g_lProvidersRunning = 0;

void AddToOpenMSProvidersList(KorvexMSProvider *provider)
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::AddToOpenMSProvidersList", L"");
    AutoCriticalSection guard(ProvidersLock());
    Providers().push_back(provider);
}

void RemoveFromOpenMSProvidersList(KorvexMSProvider *provider)
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::RemoveFromOpenMSProvidersList", L"");
    AutoCriticalSection guard(ProvidersLock());
    auto it = std::find(Providers().begin(), Providers().end(), provider);
    if (it != Providers().end()) {
        Providers().erase(it);
    }
}

// The store's PR_ENTRYID; empty when it cannot be read.
std::vector<BYTE> StoreEntryId(IMAPIProp *store)
{
    std::vector<BYTE> id;
    if (!store) {
        return id;
    }
    SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    HRESULT hr = store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values);
    if (hr == S_OK && values && count == 1 && values[0].ulPropTag == PR_ENTRYID && values[0].Value.bin.lpb) {
        id.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    }
    if (values) {
        Mapi::Memory::FreeBuffer(values);
    }
    return id;
}

}  // namespace

KorvexMSProvider::KorvexMSProvider(IMSProvider *inner) : IMSProviderWrapperImpl(inner)
{
    m_nInstance = static_cast<int>(InterlockedIncrement(&g_lProvidersCreated));
    InterlockedIncrement(&g_lProvidersRunning);
    wchar_t text[128] = {};
    _snwprintf(text, std::size(text) - 1, L"p:%p i:%p t:%-4X MSProvider #%d", static_cast<void *>(this),
               static_cast<void *>(inner), static_cast<unsigned>(GetCurrentThreadId()), m_nInstance);
    SetIdText(text);
    {
        CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMSProvider::KorvexMSProvider", IdText());
        Note(AreaMAPI, General)(kEquals68);
        Note(AreaMAPI, General)(kEquals68);
        Note(AreaMAPI, General)(L"A new MSProvider has been instantiated: %s", GetIdText());
        Note(AreaMAPI, General)(kEquals68);
        Note(AreaMAPI, General)(kEquals68);
    }
    AddToOpenMSProvidersList(this);
}

KorvexMSProvider::~KorvexMSProvider()
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMSProvider::~KorvexMSProvider", IdText());
    if (m_bUIEnabled) {
        InterlockedDecrement(&Util::GenericProgressDlg::m_lUIEnabled);
        InterlockedDecrement(&Util::ProgressMonitorDlg::m_lUIEnabled);
    }
    Note(AreaMAPI, General)(kEquals68);
    Note(AreaMAPI, General)(kEquals68);
    Note(AreaMAPI, General)(L"~MSProvider: %s", GetIdText());
    Note(AreaMAPI, General)(kEquals68);
    Note(AreaMAPI, General)(kEquals68);
    Util::SetGloballySuppressCertTrustDlg(0);
    RemoveFromOpenMSProvidersList(this);
    // A provider released without a shutdown no longer keeps the process's modules in use.
    if (!m_bShutDown) {
        InterlockedDecrement(&g_lProvidersRunning);
    }
}

STDMETHODIMP KorvexMSProvider::QueryInterface(REFIID riid, void **ppvObj)
{
    if (!ppvObj) {
        return E_INVALIDARG;
    }
    CLogBlock block(AreaMAPI, FnIUnknown, L"Korvex::Store::KorvexMSProvider::QueryInterface", IdText());
    if (riid == IID_IMAPIProviderShutdown) {
        CLogBlock inner(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMSProvider::QueryInterface", IdText());
        Note(AreaMAPI, General)(L"Client requested IID_IMAPIProviderShutdown!");
        *ppvObj = ShutdownInterface();
        AddRef();
        return S_OK;
    }
    return IMSProviderWrapperImpl::QueryInterface(riid, ppvObj);
}

STDMETHODIMP_(ULONG) KorvexMSProvider::Release()
{
    if (m_lRefCount != 1) {
        return IMSProviderWrapperImpl::Release();
    }
    ULONG count = 0;
    bool lastAfterShutdown = false;
    {
        CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMSProvider::Release", IdText());
        const bool shutDown = m_bShutDown;
        count = IMSProviderWrapperImpl::Release();
        // Nothing of the object is read past this point.
        lastAfterShutdown = count == 0 && shutDown && OpenProviderCount() == 0;
    }
    if (lastAfterShutdown) {
        // The inner provider is gone: the modules the entry point loaded can go too.
        ProviderEntry::OnLastProviderReleased();
    }
    return count;
}

STDMETHODIMP KorvexMSProvider::Shutdown(ULONG *lpulFlags)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMSProvider::Shutdown", IdText());
    HRESULT hr = m_pInner->Shutdown(lpulFlags);
    MarkShutDown();
    return hr;
}

STDMETHODIMP KorvexMSProvider::CompareStoreIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                               LPENTRYID lpEntryID2, ULONG ulFlags, ULONG *lpulResult)
{
    CLogSuppressThisThread quiet;
    if (cbEntryID1 == kEmbeddedStoreEntryIdSize && cbEntryID2 == kEmbeddedStoreEntryIdSize && lpEntryID1 &&
        lpEntryID2 && std::memcmp(reinterpret_cast<const BYTE *>(lpEntryID1) + 4, &kEmbeddedStoreProvider, 16) == 0) {
        if (!lpulResult) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lpulResult = std::memcmp(lpEntryID1, lpEntryID2, kEmbeddedStoreEntryIdSize) == 0 ? TRUE : FALSE;
        return S_OK;
    }
    return m_pInner->CompareStoreIDs(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult);
}

STDMETHODIMP KorvexMSProvider::QueryFastShutdown()
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMSProvider::QueryFastShutdown", IdText());
    IMAPIProviderShutdown *inner = nullptr;
    HRESULT hr = m_pInner->QueryInterface(IID_IMAPIProviderShutdown, reinterpret_cast<void **>(&inner));
    Note(AreaMAPI, General)(L"Inner returned %08X", static_cast<unsigned>(hr));
    Note(AreaMAPI, General)(kEquals68);
    Note(AreaMAPI, General)(kEquals68);
    if (SUCCEEDED(hr)) {
        Note(AreaMAPI, General)(L"Returning FAST SHUTDOWN SUPPORTED for %s", GetIdText());
    } else {
        Note(AreaMAPI, General)(L"Returning FAST SHUTDOWN **NOT** SUPPORTED for %s", GetIdText());
    }
    Note(AreaMAPI, General)(kEquals68);
    Note(AreaMAPI, General)(kEquals68);
    if (SUCCEEDED(hr) && inner) {
        inner->Release();
    }
    return hr;
}

STDMETHODIMP KorvexMSProvider::NotifyProcessShutdown()
{
    const wchar_t *function = L"Korvex::Store::KorvexMSProvider::NotifyProcessShutdown";
    CLogBlock block(AreaMAPI, FnAPI, function, IdText());
    IMAPIProviderShutdown *inner = nullptr;
    HRESULT hr = m_pInner->QueryInterface(IID_IMAPIProviderShutdown, reinterpret_cast<void **>(&inner));
    if (FAILED(hr) || !inner) {
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    hr = inner->NotifyProcessShutdown();
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Inner NotifyProcessShutdown returned %8X", static_cast<unsigned>(hr));
    }
    inner->Release();
    return hr;
}

STDMETHODIMP KorvexMSProvider::DoFastShutdown()
{
    const wchar_t *function = L"Korvex::Store::KorvexMSProvider::DoFastShutdown";
    CLogBlock block(AreaMAPI, FnAPI, function, IdText());
    TraceVarArgs(false, true, AreaGeneral, General, nullptr, nullptr, 0, false)(L"FastShutdown for '%s'", GetIdText());
    IMAPIProviderShutdown *inner = nullptr;
    HRESULT hr = m_pInner->QueryInterface(IID_IMAPIProviderShutdown, reinterpret_cast<void **>(&inner));
    if (SUCCEEDED(hr) && inner) {
        hr = inner->DoFastShutdown();
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"Inner DoFastShutdown returned %8X", static_cast<unsigned>(hr));
        }
        inner->Release();
    } else if (SUCCEEDED(hr)) {
        hr = E_NOINTERFACE;
    }
    MarkShutDown();
    return hr;
}

void KorvexMSProvider::MarkShutDown()
{
    if (m_bShutDown) {
        return;
    }
    m_bShutDown = true;
    if (InterlockedDecrement(&g_lProvidersRunning) == 0) {
        ProviderEntry::OnLastProviderShutdown();
    }
}

IMsgStore *KorvexMSProvider::GetOpenStore(ULONG cbEntryID, LPENTRYID lpEntryID, IMAPISupport *support, bool spooler)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMSProvider::GetOpenStore", IdText());
    if (!support || cbEntryID == 0 || !lpEntryID) {
        return nullptr;
    }
    ULONG cbWrapped = 0;
    LPENTRYID wrapped = nullptr;
    if (FAILED(support->WrapStoreEntryID(cbEntryID, lpEntryID, &cbWrapped, &wrapped)) || !wrapped) {
        return nullptr;
    }
    const BYTE *bytes = reinterpret_cast<const BYTE *>(wrapped);
    EntryIdKey key(bytes, bytes + cbWrapped);
    Mapi::Memory::FreeBuffer(wrapped);
    return GetOpenStoreHelper(key, spooler);
}

IMsgStore *KorvexMSProvider::GetOpenStoreHelper(const EntryIdKey &key, bool spooler)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMSProvider::GetOpenStoreHelper", IdText());
    Util::CriticalSection &lock = spooler ? m_csOpenSpoolerStores : m_csOpenStores;
    StoreMap &stores = spooler ? m_openSpoolerStores : m_openStores;
    AutoCriticalSection guard(lock);
    auto it = stores.find(key);
    return it == stores.end() ? nullptr : it->second;
}

void KorvexMSProvider::AddOpenStore(IMsgStore *store, bool spooler)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMSProvider::AddOpenStore", IdText());
    EntryIdKey key = StoreEntryId(store);
    if (!key.empty()) {
        Util::CriticalSection &lock = spooler ? m_csOpenSpoolerStores : m_csOpenStores;
        AutoCriticalSection guard(lock);
        (spooler ? m_openSpoolerStores : m_openStores)[key] = store;
    }
    LogOpenStoreCounts();
}

void KorvexMSProvider::RemoveOpenStore(IMAPIProp *store, bool spooler)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMSProvider::RemoveOpenStore", IdText());
    EntryIdKey key = StoreEntryId(store);
    if (!key.empty()) {
        RemoveOpenStoreHelper(key, spooler);
    }
    LogOpenStoreCounts();
}

void KorvexMSProvider::RemoveOpenStoreHelper(const EntryIdKey &key, bool spooler)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMSProvider::RemoveOpenStoreHelper", IdText());
    Util::CriticalSection &lock = spooler ? m_csOpenSpoolerStores : m_csOpenStores;
    AutoCriticalSection guard(lock);
    (spooler ? m_openSpoolerStores : m_openStores).erase(key);
}

size_t KorvexMSProvider::OpenStoreCount(bool spooler)
{
    Util::CriticalSection &lock = spooler ? m_csOpenSpoolerStores : m_csOpenStores;
    AutoCriticalSection guard(lock);
    return (spooler ? m_openSpoolerStores : m_openStores).size();
}

void KorvexMSProvider::LogOpenStoreCounts()
{
    const size_t stores = OpenStoreCount(false);
    const size_t spooler = OpenStoreCount(true);
    Note(AreaMAPI, General)(L"There are now %d open store(s) and %d open spooler store(s) in this provider",
                               static_cast<int>(stores), static_cast<int>(spooler));
}

void KorvexMSProvider::AddToOpenProviderObjectsList(const wchar_t *idText)
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::KorvexMSProvider::AddToOpenProviderObjectsList", IdText());
    {
        AutoCriticalSection guard(m_csOpenObjects);
        m_openObjects.push_back(idText);
    }
    LogOpenObjects();
}

void KorvexMSProvider::RemoveFromOpenProviderObjectsList(const wchar_t *idText)
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::KorvexMSProvider::RemoveFromOpenProviderObjectsList",
                    IdText());
    bool nowEmpty = false;
    {
        AutoCriticalSection guard(m_csOpenObjects);
        auto it = std::find(m_openObjects.begin(), m_openObjects.end(), idText);
        if (it != m_openObjects.end()) {
            m_openObjects.erase(it);
            nowEmpty = m_openObjects.empty();
        }
    }
    LogOpenObjects();
    if (nowEmpty) {
        Mapi::ReleaseGlobalMAPISession();
    }
}

void KorvexMSProvider::LogOpenObjects()
{
    AutoCriticalSection guard(m_csOpenObjects);
    for (const wchar_t *text : m_openObjects) {
        DumpLine()(L"    '%s'", text ? text : L"");
    }
}

size_t KorvexMSProvider::OpenProviderCount()
{
    AutoCriticalSection guard(ProvidersLock());
    return Providers().size();
}

void KorvexMSProvider::DumpKVXState()
{
    DumpLine()(L" ");
    DumpLine()(kEquals117);
    DumpLine()(L"========================================== KVX INTERNAL STATE "
               L"=======================================================");
    DumpLine()(kEquals117);
    {
        AutoCriticalSection guard(ProvidersLock());
        DumpLine()(L" ");
        DumpLine()(L"Providers and associated objects");
        DumpLine()(L"--------------------------------");
        int number = 1;
        for (KorvexMSProvider *provider : Providers()) {
            DumpLine()(L"%-2d '%s'", number++, provider->GetIdText());
            provider->LogOpenObjects();
            DumpLine()(L" ");
        }
    }
    g_StoreContextManager.DumpStoreContexts();
    DumpLine()(L" ");
    Util::g_OpenWrappers.DumpWrappers(0);
    Rpc::gConnMgr.LogConnections();
    DumpLine()(kEquals117);
    DumpLine()(kEquals117);
    DumpLine()(kEquals117);
    DumpLine()(L" ");
}

const wchar_t *KorvexMSProvider::VersionText()
{
    static const std::wstring text = [] {
        const char *narrow = KVX_VERSION_TEXT;
        return std::wstring(narrow, narrow + std::strlen(narrow));
    }();
    return text.c_str();
}

void KorvexMSProvider::UpdateKVXHistory(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Store::KorvexMSProvider::UpdateKVXHistory";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!store) {
        return;
    }
    Mapi::NamedProps *np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    if (!np) {
        ErrorLine(function, __LINE__)(L"could not obtain named props...");
        return;
    }
    const ULONG lastTag = Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_KVX_LAST_VERSION, PT_UNICODE, np);
    const ULONG historyTag = Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_KVX_VERSION_HISTORY, PT_BINARY, np);
    const std::wstring version = VersionText();

    LPSPropValue last = nullptr;
    if (SUCCEEDED(HrGetOneProp(store, lastTag, &last)) && last && last->ulPropTag == lastTag && last->Value.lpszW &&
        _wcsicmp(last->Value.lpszW, version.c_str()) == 0) {
        MAPIFreeBuffer(last);
        return;
    }
    MAPIFreeBuffer(last);

    // The old history as text: its bytes up to the first zero.
    std::string history;
    LPSPropValue old = nullptr;
    if (SUCCEEDED(HrGetOneProp(store, historyTag, &old)) && old && old->ulPropTag == historyTag &&
        old->Value.bin.lpb) {
        const char *bytes = reinterpret_cast<const char *>(old->Value.bin.lpb);
        history.assign(bytes, strnlen(bytes, old->Value.bin.cb));
    }
    MAPIFreeBuffer(old);

    const time_t now = time(nullptr);
    tm local{};
    localtime_s(&local, &now);
    char entry[128] = {};
    const std::string narrowVersion(version.begin(), version.end());
    _snprintf(entry, sizeof(entry) - 1, "%s@%02d-%02d-%d %02d:%02d:%02d; ", narrowVersion.c_str(), local.tm_mday,
              local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    history += entry;

    SPropValue value{};
    value.ulPropTag = historyTag;
    value.Value.bin.cb = static_cast<ULONG>(history.size() + 1);
    value.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char *>(history.c_str()));
    HRESULT hr = HrSetOneProp(store, &value);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"could not set PR_KORVEX_KVX_VERSION_HISTORY. hr=0x%08x", static_cast<unsigned>(hr));
        return;
    }
    value.ulPropTag = lastTag;
    value.Value.lpszW = const_cast<wchar_t *>(version.c_str());
    hr = HrSetOneProp(store, &value);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"could not set PR_KORVEX_KVX_LAST_VERSION. hr=0x%08x", static_cast<unsigned>(hr));
    }
}

bool KorvexMSProvider::DetectIsAVGThread()
{
    static thread_local bool checked = false;
    static thread_local bool isAvg = false;
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMSProvider::DetectIsAVGThread", L"");
    if (!checked) {
        checked = true;
        isAvg = Util::StackIncludes("avgoutlookx") != 0;
        if (isAvg) {
            WarningLine(L"Korvex::Store::KorvexMSProvider::DetectIsAVGThread", __LINE__)(L"DETECTED AVG CALLING");
            g_logger.SetThreadName(L"AVG     ", 1, 1, 0, L"");
        }
    }
    return isAvg;
}

}  // namespace Korvex::Store
