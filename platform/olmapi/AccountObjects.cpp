#include "AccountObjects.h"

#include "common/ComPtr.h"
#include "profile/ProfileRegistry.h"

#include <mapix.h>
#include <mapiutil.h>

#include <atomic>
#include <cstring>

namespace KvxOlmapi {

using KvxMapi::Profiles::ProfileRegistry;
using KvxPlatform::ComPtr;

namespace {

// The longest profile name the helper may give, and its terminator.
constexpr DWORD kIdentityChars = 256;

bool IsAccountType(DWORD type) { return type == PT_LONG || type == PT_UNICODE || type == PT_BINARY; }

void *Allocate(size_t size)
{
    void *p = CoTaskMemAlloc(size ? size : 1);
    if (p == nullptr) {
        throw HResultError(E_OUTOFMEMORY);
    }
    return p;
}

// Several processes may rebuild one profile's accounts at once.
class RebuildLock {
public:
    RebuildLock() : m_mutex(CreateMutexW(nullptr, FALSE, L"Local\\KvxOlkAccountRebuild"))
    {
        if (m_mutex != nullptr) {
            WaitForSingleObject(m_mutex, INFINITE);
        }
    }
    ~RebuildLock()
    {
        if (m_mutex != nullptr) {
            ReleaseMutex(m_mutex);
            CloseHandle(m_mutex);
        }
    }
    RebuildLock(const RebuildLock &) = delete;
    RebuildLock &operator=(const RebuildLock &) = delete;

private:
    HANDLE m_mutex;
};

std::mutex g_recordMutex;  // guards AccountRecord::stored between accounts of one record

}  // namespace

// --- account ---

CAccount::CAccount(std::shared_ptr<AccountStore> store, std::shared_ptr<AccountRecord> record)
    : m_store(std::move(store)), m_record(std::move(record))
{
    ModuleUsers::Add();
    std::lock_guard lock(g_recordMutex);
    m_props = m_record->Visible();
}

CAccount::~CAccount() { ModuleUsers::Remove(); }

STDMETHODIMP CAccount::GetLastError(HRESULT, LPWSTR *) { return E_NOTIMPL; }
STDMETHODIMP CAccount::PlaceHolder1() { return E_NOTIMPL; }
STDMETHODIMP CAccount::PlaceHolder2() { return E_NOTIMPL; }
STDMETHODIMP CAccount::PlaceHolder3() { return E_NOTIMPL; }
STDMETHODIMP CAccount::PlaceHolder4() { return E_NOTIMPL; }
STDMETHODIMP CAccount::PlaceHolder5() { return E_NOTIMPL; }
STDMETHODIMP CAccount::PlaceHolder6() { return E_NOTIMPL; }
STDMETHODIMP CAccount::PlaceHolder7() { return E_NOTIMPL; }
STDMETHODIMP CAccount::PlaceHolder8() { return E_NOTIMPL; }
STDMETHODIMP CAccount::PlaceHolder9() { return E_NOTIMPL; }
STDMETHODIMP CAccount::PlaceHolder10() { return E_NOTIMPL; }

STDMETHODIMP CAccount::GetAccountInfo(CLSID *pclsidType, DWORD *pcCategories, CLSID **prgclsidCategory)
{
    if (pclsidType == nullptr || pcCategories == nullptr || prgclsidCategory == nullptr) {
        return E_INVALIDARG;
    }
    return HResultError::Guard([&] {
        auto *categories = static_cast<CLSID *>(Allocate(sizeof(CLSID)));
        categories[0] = CLSID_OlkMail;
        *pclsidType = CLSID_OlkMAPIAccount;
        *pcCategories = 1;
        *prgclsidCategory = categories;
        return S_OK;
    });
}

STDMETHODIMP CAccount::GetProp(DWORD dwProp, ACCT_VARIANT *pVar)
{
    if (pVar == nullptr) {
        return E_INVALIDARG;
    }
    return HResultError::Guard([&] {
        auto found = m_props.find(dwProp);
        if (found == m_props.end()) {
            return E_ACCT_NOT_FOUND;
        }
        const AccountValue &value = found->second;
        ACCT_VARIANT out{};
        out.dwType = value.type;
        if (value.type == PT_LONG) {
            out.Val.dw = value.number;
        } else if (value.type == PT_UNICODE) {
            const size_t bytes = (value.text.size() + 1) * sizeof(wchar_t);
            out.Val.pwsz = static_cast<WCHAR *>(Allocate(bytes));
            std::memcpy(out.Val.pwsz, value.text.c_str(), bytes);
        } else {
            out.Val.bin.cb = static_cast<DWORD>(value.bytes.size());
            out.Val.bin.pb = static_cast<BYTE *>(Allocate(value.bytes.size()));
            std::memcpy(out.Val.bin.pb, value.bytes.data(), value.bytes.size());
        }
        *pVar = out;
        return S_OK;
    });
}

STDMETHODIMP CAccount::SetProp(DWORD dwProp, ACCT_VARIANT *pVar)
{
    if (pVar == nullptr || !IsAccountType(PROP_TYPE(dwProp)) || pVar->dwType != PROP_TYPE(dwProp)) {
        return E_INVALIDARG;
    }
    if ((pVar->dwType == PT_UNICODE && pVar->Val.pwsz == nullptr) ||
        (pVar->dwType == PT_BINARY && pVar->Val.bin.cb != 0 && pVar->Val.bin.pb == nullptr)) {
        return E_INVALIDARG;
    }
    // The profile owns the service's identity.
    if (dwProp == PROP_MAPI_SERVICE_UID || dwProp == PROP_ACCT_SERVICE_NAME) {
        return E_OLK_PROP_READ_ONLY;
    }
    return HResultError::Guard([&] {
        switch (pVar->dwType) {
        case PT_LONG:
            m_props[dwProp] = AccountValue::Long(pVar->Val.dw);
            break;
        case PT_UNICODE:
            m_props[dwProp] = AccountValue::Text(pVar->Val.pwsz);
            break;
        default:
            m_props[dwProp] = AccountValue::Binary(pVar->Val.bin.pb, pVar->Val.bin.cb);
            break;
        }
        m_changed.insert(dwProp);
        return S_OK;
    });
}

STDMETHODIMP CAccount::FreeMemory(BYTE *pv)
{
    CoTaskMemFree(pv);
    return S_OK;
}

STDMETHODIMP CAccount::SaveChanges(DWORD)
{
    return HResultError::Guard([&] {
        AccountProps changed;
        for (DWORD tag : m_changed) {
            changed[tag] = m_props.at(tag);
        }
        m_store->Save(m_record->keyName, changed);
        std::lock_guard lock(g_recordMutex);
        for (auto &[tag, value] : changed) {
            m_record->stored[tag] = value;
        }
        m_changed.clear();
        return S_OK;
    });
}

// --- enumerator ---

CAccountEnum::CAccountEnum(std::shared_ptr<AccountStore> store, std::vector<std::shared_ptr<AccountRecord>> records)
    : m_store(std::move(store)), m_records(std::move(records))
{
    ModuleUsers::Add();
}

CAccountEnum::~CAccountEnum() { ModuleUsers::Remove(); }

STDMETHODIMP CAccountEnum::GetCount(DWORD *pulCount)
{
    if (pulCount == nullptr) {
        return E_INVALIDARG;
    }
    *pulCount = static_cast<DWORD>(m_records.size());
    return S_OK;
}

STDMETHODIMP CAccountEnum::Reset()
{
    std::lock_guard lock(m_mutex);
    m_next = 0;
    return S_OK;
}

STDMETHODIMP CAccountEnum::GetNext(LPUNKNOWN *ppunk)
{
    if (ppunk == nullptr) {
        return E_INVALIDARG;
    }
    *ppunk = nullptr;
    return HResultError::Guard([&] {
        std::lock_guard lock(m_mutex);
        if (m_next >= m_records.size()) {
            return S_FALSE;
        }
        *ppunk = static_cast<IOlkAccount *>(new CAccount(m_store, m_records[m_next]));
        ++m_next;
        return S_OK;
    });
}

STDMETHODIMP CAccountEnum::Skip(DWORD cSkip)
{
    std::lock_guard lock(m_mutex);
    const size_t left = m_records.size() - m_next;
    if (cSkip > left) {
        m_next = m_records.size();
        return S_FALSE;
    }
    m_next += cSkip;
    return S_OK;
}

// --- manager ---

CAccountManager::CAccountManager() { ModuleUsers::Add(); }

CAccountManager::~CAccountManager() { ModuleUsers::Remove(); }

std::wstring CAccountManager::IdentityOf(IOlkAccountHelper *helper)
{
    wchar_t name[kIdentityChars + 1] = {};
    DWORD length = kIdentityChars;
    HResultError::Check(helper->GetIdentity(name, &length));
    // Only an answer terminated inside the buffer is taken.
    const wchar_t *end = std::wmemchr(name, L'\0', kIdentityChars);
    if (end == nullptr || end == name || std::wmemchr(name, L'\\', end - name) != nullptr) {
        throw HResultError(E_INVALIDARG);
    }
    std::wstring profile(name, static_cast<size_t>(end - name));
    if (!ProfileRegistry::Exists(profile)) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    return ProfileRegistry::CanonicalName(profile);
}

std::vector<ServiceEntry> CAccountManager::ServicesOf(IOlkAccountHelper *helper)
{
    IUnknown *unknown = nullptr;  // the helper keeps its reference
    HResultError::Check(helper->GetMapiSession(&unknown));
    if (unknown == nullptr) {
        throw HResultError(E_FAIL);
    }
    ComPtr<IMAPISession> session;
    HResultError::Check(unknown->QueryInterface(IID_IMAPISession, reinterpret_cast<void **>(session.Put())));
    ComPtr<IMsgServiceAdmin> admin;
    HResultError::Check(session->AdminServices(0, admin.Put()));
    ComPtr<IMAPITable> table;
    HResultError::Check(admin->GetMsgServiceTable(MAPI_UNICODE, table.Put()));
    SizedSPropTagArray(3, columns) = {3, {PR_SERVICE_UID, PR_SERVICE_NAME_W, PR_DISPLAY_NAME_W}};
    LPSRowSet rows = nullptr;
    HResultError::Check(
        HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows));
    std::vector<ServiceEntry> services;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[0].ulPropTag != PR_SERVICE_UID || v[0].Value.bin.cb != sizeof(MAPIUID) ||
            v[1].ulPropTag != PR_SERVICE_NAME_W) {
            continue;
        }
        ServiceEntry service;
        std::memcpy(service.uid.ab, v[0].Value.bin.lpb, sizeof(MAPIUID));
        service.name = v[1].Value.lpszW;
        if (v[2].ulPropTag == PR_DISPLAY_NAME_W) {
            service.displayName = v[2].Value.lpszW;
        }
        services.push_back(std::move(service));
    }
    FreeProws(rows);
    return services;
}

STDMETHODIMP CAccountManager::GetLastError(HRESULT, LPWSTR *) { return E_NOTIMPL; }

STDMETHODIMP CAccountManager::Init(IOlkAccountHelper *pAcctHelper, DWORD dwFlags)
{
    InitRecord::Note(dwFlags);
    if (pAcctHelper == nullptr || (dwFlags & ~static_cast<DWORD>(ACCT_INIT_NOSYNCH_MAPI_ACCTS)) != 0) {
        return E_INVALIDARG;
    }
    std::lock_guard lock(m_mutex);
    m_list.reset();
    return HResultError::Guard([&] {
        const std::wstring profile = IdentityOf(pAcctHelper);
        const std::vector<ServiceEntry> services = ServicesOf(pAcctHelper);
        auto list = std::make_shared<AccountList>();
        list->store = std::make_shared<AccountStore>(ProfileRegistry::ProfileKey(profile));
        RebuildLock rebuild;
        for (auto &record : list->store->Rebuild(services)) {
            list->records.push_back(std::make_shared<AccountRecord>(std::move(record)));
        }
        m_list = std::move(list);
        return S_OK;
    });
}

STDMETHODIMP CAccountManager::EnumerateAccounts(const CLSID *pclsidCategory, const CLSID *pclsidType, DWORD,
                                                IOlkEnum **ppEnum)
{
    if (ppEnum == nullptr) {
        return E_INVALIDARG;
    }
    *ppEnum = nullptr;
    if (pclsidCategory == nullptr) {
        return E_INVALIDARG;
    }
    std::lock_guard lock(m_mutex);
    if (!m_list) {
        return E_OLK_NOT_INITIALIZED;
    }
    return HResultError::Guard([&] {
        // Every account is a MAPI mail account.
        const bool matches =
            *pclsidCategory == CLSID_OlkMail && (pclsidType == nullptr || *pclsidType == CLSID_OlkMAPIAccount);
        std::vector<std::shared_ptr<AccountRecord>> records;
        if (matches) {
            records = m_list->records;
        }
        *ppEnum = new CAccountEnum(m_list->store, std::move(records));
        return S_OK;
    });
}

STDMETHODIMP CAccountManager::FreeMemory(BYTE *pv)
{
    CoTaskMemFree(pv);
    return S_OK;
}

STDMETHODIMP CAccountManager::DisplayAccountList(HWND, DWORD, LPCWSTR, DWORD, const CLSID *, const CLSID *)
{
    return E_NOTIMPL;
}
STDMETHODIMP CAccountManager::PlaceHolder1() { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::PlaceHolder2() { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::PlaceHolder3() { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::PlaceHolder4() { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::PlaceHolder5() { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::PlaceHolder6() { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::FindAccount(DWORD, ACCT_VARIANT *, IOlkAccount **) { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::PlaceHolder7() { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::PlaceHolder8() { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::PlaceHolder9() { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::DeleteAccount(DWORD) { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::PlaceHolder10() { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::SaveChanges(DWORD, DWORD) { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::GetOrder(const CLSID *, DWORD *, DWORD *[]) { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::SetOrder(const CLSID *, DWORD, DWORD *) { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::PlaceHolder11() { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::PlaceHolder12() { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::Advise(IOlkAccountNotify *, DWORD *) { return E_NOTIMPL; }
STDMETHODIMP CAccountManager::Unadvise(DWORD *) { return E_NOTIMPL; }

namespace {
// By the flags Init was given: 0 and ACCT_INIT_NOSYNCH_MAPI_ACCTS (any other is refused).
std::atomic<ULONG> g_inits[2];
}  // namespace

void InitRecord::Note(DWORD flags)
{
    if (flags <= ACCT_INIT_NOSYNCH_MAPI_ACCTS) {
        ++g_inits[flags];
    }
}

ULONG InitRecord::Count(DWORD flags) { return flags <= ACCT_INIT_NOSYNCH_MAPI_ACCTS ? g_inits[flags].load() : 0; }

}  // namespace KvxOlmapi
