// The account manager's COM objects: the manager (CLSID_OlkAccountManager), its enumerator and
// the accounts it hands out. The behaviour lives in AccountStore; these keep the per-object state
// (an account's unsaved changes) and check arguments. Every live object holds the module.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "AccountStore.h"
#include "KvxAccountMgr.h"
#include "common/ComObject.h"

namespace KvxOlmapi {

// Live objects and server locks, for DllCanUnloadNow.
class ModuleUsers {
public:
    static void Add() { InterlockedIncrement(&s_count); }
    static void Remove() { InterlockedDecrement(&s_count); }
    static LONG Count() { return InterlockedCompareExchange(&s_count, 0, 0); }

private:
    static inline LONG s_count = 0;
};

// The accounts of one Init, shared by the manager, its enumerators and their accounts.
struct AccountList {
    std::shared_ptr<AccountStore> store;
    std::vector<std::shared_ptr<AccountRecord>> records;
};

class CAccount final : public KvxPlatform::ComObject<CAccount, IOlkAccount> {
public:
    static constexpr HRESULT kNullOutPointer = E_POINTER;
    static bool Answers(REFIID riid) { return riid == IID_IOlkAccount || riid == IID_IOlkErrorUnknown; }

    CAccount(std::shared_ptr<AccountStore> store, std::shared_ptr<AccountRecord> record);

    STDMETHODIMP GetLastError(HRESULT hr, LPWSTR *ppwszError) override;
    STDMETHODIMP PlaceHolder1() override;
    STDMETHODIMP PlaceHolder2() override;
    STDMETHODIMP PlaceHolder3() override;
    STDMETHODIMP PlaceHolder4() override;
    STDMETHODIMP PlaceHolder5() override;
    STDMETHODIMP PlaceHolder6() override;
    STDMETHODIMP GetAccountInfo(CLSID *pclsidType, DWORD *pcCategories, CLSID **prgclsidCategory) override;
    STDMETHODIMP GetProp(DWORD dwProp, ACCT_VARIANT *pVar) override;
    STDMETHODIMP SetProp(DWORD dwProp, ACCT_VARIANT *pVar) override;
    STDMETHODIMP PlaceHolder7() override;
    STDMETHODIMP PlaceHolder8() override;
    STDMETHODIMP PlaceHolder9() override;
    STDMETHODIMP FreeMemory(BYTE *pv) override;
    STDMETHODIMP PlaceHolder10() override;
    STDMETHODIMP SaveChanges(DWORD dwFlags) override;

private:
    ~CAccount() override;

    std::shared_ptr<AccountStore> m_store;
    std::shared_ptr<AccountRecord> m_record;
    AccountProps m_props;
    std::set<DWORD> m_changed;
};

class CAccountEnum final : public KvxPlatform::ComObject<CAccountEnum, IOlkEnum> {
public:
    static constexpr HRESULT kNullOutPointer = E_POINTER;
    static bool Answers(REFIID riid) { return riid == IID_IOlkEnum; }

    CAccountEnum(std::shared_ptr<AccountStore> store, std::vector<std::shared_ptr<AccountRecord>> records);

    STDMETHODIMP GetCount(DWORD *pulCount) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP GetNext(LPUNKNOWN *ppunk) override;
    STDMETHODIMP Skip(DWORD cSkip) override;

private:
    ~CAccountEnum() override;

    std::shared_ptr<AccountStore> m_store;
    std::vector<std::shared_ptr<AccountRecord>> m_records;
    std::mutex m_mutex;
    size_t m_next = 0;
};

// The Inits of the process's managers, counted by their flags, for tests.
struct InitRecord {
    static void Note(DWORD flags);
    static ULONG Count(DWORD flags);
};

class CAccountManager final : public KvxPlatform::ComObject<CAccountManager, IOlkAccountManager> {
public:
    static constexpr HRESULT kNullOutPointer = E_POINTER;
    static bool Answers(REFIID riid) { return riid == IID_IOlkAccountManager || riid == IID_IOlkErrorUnknown; }

    CAccountManager();

    STDMETHODIMP GetLastError(HRESULT hr, LPWSTR *ppwszError) override;
    STDMETHODIMP Init(IOlkAccountHelper *pAcctHelper, DWORD dwFlags) override;
    STDMETHODIMP DisplayAccountList(HWND hwnd, DWORD dwFlags, LPCWSTR lpwszReserved, DWORD dwReserved,
                                    const CLSID *pclsidReserved1, const CLSID *pclsidReserved2) override;
    STDMETHODIMP PlaceHolder1() override;
    STDMETHODIMP PlaceHolder2() override;
    STDMETHODIMP PlaceHolder3() override;
    STDMETHODIMP PlaceHolder4() override;
    STDMETHODIMP PlaceHolder5() override;
    STDMETHODIMP PlaceHolder6() override;
    STDMETHODIMP FindAccount(DWORD dwProp, ACCT_VARIANT *pVar, IOlkAccount **ppAccount) override;
    STDMETHODIMP PlaceHolder7() override;
    STDMETHODIMP PlaceHolder8() override;
    STDMETHODIMP PlaceHolder9() override;
    STDMETHODIMP DeleteAccount(DWORD dwAcctID) override;
    STDMETHODIMP PlaceHolder10() override;
    STDMETHODIMP SaveChanges(DWORD dwAcctID, DWORD dwFlags) override;
    STDMETHODIMP GetOrder(const CLSID *pclsidCategory, DWORD *pcAccts, DWORD *prgAccts[]) override;
    STDMETHODIMP SetOrder(const CLSID *pclsidCategory, DWORD cAccts, DWORD *rgAccts) override;
    STDMETHODIMP EnumerateAccounts(const CLSID *pclsidCategory, const CLSID *pclsidType, DWORD dwFlags,
                                   IOlkEnum **ppEnum) override;
    STDMETHODIMP PlaceHolder11() override;
    STDMETHODIMP PlaceHolder12() override;
    STDMETHODIMP FreeMemory(BYTE *pv) override;
    STDMETHODIMP Advise(IOlkAccountNotify *pNotify, DWORD *pdwCookie) override;
    STDMETHODIMP Unadvise(DWORD *pdwCookie) override;

    // The profile name a helper gives, checked; throws HResultError.
    static std::wstring IdentityOf(IOlkAccountHelper *helper);
    // The profile's message services in service order; throws HResultError.
    static std::vector<ServiceEntry> ServicesOf(IOlkAccountHelper *helper);

private:
    ~CAccountManager() override;

    std::mutex m_mutex;
    std::shared_ptr<AccountList> m_list;  // null until Init succeeds
};

}  // namespace KvxOlmapi
