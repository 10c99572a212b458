// The mail client's account manager as its public documentation lays it out: the manager, its
// account enumerator, the account, the helper that callers implement, the account variant, the
// error codes and the property tags. Only the slots this stand-in fills are described; the others
// answer E_NOTIMPL.
//
// Accounts are kept per profile in the current user's registry, below the profile's key (where the
// MAPI stand-in keeps the profile's sections):
//   <profile key>\Accounts\<account id as 8 hex digits>
// one value per property, named "%04x%04x" from the tag's type and then its id (0x000D001F gives
// "001f000d"): PT_LONG as REG_DWORD, PT_UNICODE as REG_SZ, PT_BINARY as REG_BINARY. Value
// "01022000" (PROP_MAPI_SERVICE_UID) ties the account to its message service. A value of another
// type, or shorter than its type, reads as absent.
//
// The GUIDs are declared with DEFINE_GUID: in exactly one source file of a module, include
// <initguid.h> before this header to define them.
#pragma once

#include <windows.h>
#include <unknwn.h>

// {ED475410-B0D6-11D2-8C3B-00104B2A6676}
DEFINE_GUID(CLSID_OlkAccountManager, 0xed475410, 0xb0d6, 0x11d2, 0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76);
// The account class of MAPI message services. {ED475414-B0D6-11D2-8C3B-00104B2A6676}
DEFINE_GUID(CLSID_OlkMAPIAccount, 0xed475414, 0xb0d6, 0x11d2, 0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76);
// The mail category. {ED475418-B0D6-11D2-8C3B-00104B2A6676}
DEFINE_GUID(CLSID_OlkMail, 0xed475418, 0xb0d6, 0x11d2, 0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76);

// {9240A6C0-AF41-11D2-8C3B-00104B2A6676}
DEFINE_GUID(IID_IOlkErrorUnknown, 0x9240a6c0, 0xaf41, 0x11d2, 0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76);
// {9240A6C1-AF41-11D2-8C3B-00104B2A6676}
DEFINE_GUID(IID_IOlkEnum, 0x9240a6c1, 0xaf41, 0x11d2, 0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76);
// {9240A6CB-AF41-11D2-8C3B-00104B2A6676}
DEFINE_GUID(IID_IOlkAccountHelper, 0x9240a6cb, 0xaf41, 0x11d2, 0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76);
// {9240A6CD-AF41-11D2-8C3B-00104B2A6676}
DEFINE_GUID(IID_IOlkAccountManager, 0x9240a6cd, 0xaf41, 0x11d2, 0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76);
// {9240A6D2-AF41-11D2-8C3B-00104B2A6676}
DEFINE_GUID(IID_IOlkAccount, 0x9240a6d2, 0xaf41, 0x11d2, 0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76);

#define E_OLK_REGISTRY ((HRESULT)0x800C8001)
#define E_OLK_ALREADY_INITIALIZED ((HRESULT)0x800C8002)
#define E_OLK_PARAM_NOT_SUPPORTED ((HRESULT)0x800C8003)
#define E_OLK_NOT_INITIALIZED ((HRESULT)0x800C8005)
#define E_OLK_PROP_READ_ONLY ((HRESULT)0x800C800D)
#define E_ACCT_NOT_FOUND ((HRESULT)0x800C8101)

// IOlkAccountManager::Init: do not bring the MAPI accounts in step with the profile. The stand-in
// rebuilds the list from the profile with either flag.
#define ACCT_INIT_NOSYNCH_MAPI_ACCTS 0x00000001

// Account properties (PROP_TAG(type, id)).
#define PROP_ACCT_NAME 0x0002001F
#define PROP_ACCT_SERVICE_NAME 0x0008001F
#define PROP_ACCT_STAMP 0x000D001F
#define PROP_ACCT_SEND_STAMP 0x000E001F
#define PROP_ACCT_DELIVERY_STORE 0x00180102
#define PROP_ACCT_PREFERENCES_UID 0x00220102
#define PROP_MAPI_SERVICE_UID 0x20000102

typedef struct {
    DWORD cb;
    BYTE *pb;
} ACCT_BIN;

// dwType is PT_LONG, PT_UNICODE or PT_BINARY.
typedef struct {
    DWORD dwType;
    union {
        DWORD dw;
        WCHAR *pwsz;
        ACCT_BIN bin;
    } Val;
} ACCT_VARIANT;

struct IOlkErrorUnknown : public IUnknown {
    STDMETHOD(GetLastError)(HRESULT hr, LPWSTR *ppwszError) PURE;
};

struct IOlkEnum : public IUnknown {
    STDMETHOD(GetCount)(DWORD *pulCount) PURE;
    STDMETHOD(Reset)() PURE;
    // S_FALSE and a null object after the last account.
    STDMETHOD(GetNext)(LPUNKNOWN *ppunk) PURE;
    STDMETHOD(Skip)(DWORD cSkip) PURE;
};

struct IOlkAccountNotify;

// What the caller of IOlkAccountManager::Init implements.
struct IOlkAccountHelper : public IUnknown {
    STDMETHOD(PlaceHolder1)(LPVOID) PURE;
    // The profile's name into the buffer of *pcch characters.
    STDMETHOD(GetIdentity)(LPWSTR pwszIdentity, DWORD *pcch) PURE;
    // The MAPI session, without a reference for the caller.
    STDMETHOD(GetMapiSession)(LPUNKNOWN *ppmsess) PURE;
    STDMETHOD(HandsOffSession)() PURE;
};

struct IOlkAccount : public IOlkErrorUnknown {
    STDMETHOD(PlaceHolder1)() PURE;
    STDMETHOD(PlaceHolder2)() PURE;
    STDMETHOD(PlaceHolder3)() PURE;
    STDMETHOD(PlaceHolder4)() PURE;
    STDMETHOD(PlaceHolder5)() PURE;
    STDMETHOD(PlaceHolder6)() PURE;
    // The account's class and its categories (an array the caller frees with FreeMemory).
    STDMETHOD(GetAccountInfo)(CLSID *pclsidType, DWORD *pcCategories, CLSID **prgclsidCategory) PURE;
    // E_ACCT_NOT_FOUND for an absent property; strings and binaries go back through FreeMemory.
    STDMETHOD(GetProp)(DWORD dwProp, ACCT_VARIANT *pVar) PURE;
    STDMETHOD(SetProp)(DWORD dwProp, ACCT_VARIANT *pVar) PURE;
    STDMETHOD(PlaceHolder7)() PURE;
    STDMETHOD(PlaceHolder8)() PURE;
    STDMETHOD(PlaceHolder9)() PURE;
    STDMETHOD(FreeMemory)(BYTE *pv) PURE;
    STDMETHOD(PlaceHolder10)() PURE;
    STDMETHOD(SaveChanges)(DWORD dwFlags) PURE;
};

struct IOlkAccountManager : public IOlkErrorUnknown {
    STDMETHOD(Init)(IOlkAccountHelper *pAcctHelper, DWORD dwFlags) PURE;
    STDMETHOD(DisplayAccountList)(HWND hwnd, DWORD dwFlags, LPCWSTR lpwszReserved, DWORD dwReserved,
                                  const CLSID *pclsidReserved1, const CLSID *pclsidReserved2) PURE;
    STDMETHOD(PlaceHolder1)() PURE;
    STDMETHOD(PlaceHolder2)() PURE;
    STDMETHOD(PlaceHolder3)() PURE;
    STDMETHOD(PlaceHolder4)() PURE;
    STDMETHOD(PlaceHolder5)() PURE;
    STDMETHOD(PlaceHolder6)() PURE;
    STDMETHOD(FindAccount)(DWORD dwProp, ACCT_VARIANT *pVar, IOlkAccount **ppAccount) PURE;
    STDMETHOD(PlaceHolder7)() PURE;
    STDMETHOD(PlaceHolder8)() PURE;
    STDMETHOD(PlaceHolder9)() PURE;
    STDMETHOD(DeleteAccount)(DWORD dwAcctID) PURE;
    STDMETHOD(PlaceHolder10)() PURE;
    STDMETHOD(SaveChanges)(DWORD dwAcctID, DWORD dwFlags) PURE;
    STDMETHOD(GetOrder)(const CLSID *pclsidCategory, DWORD *pcAccts, DWORD *prgAccts[]) PURE;
    STDMETHOD(SetOrder)(const CLSID *pclsidCategory, DWORD cAccts, DWORD *rgAccts) PURE;
    // The accounts of a category (and of a class, unless pclsidType is null).
    STDMETHOD(EnumerateAccounts)(const CLSID *pclsidCategory, const CLSID *pclsidType, DWORD dwFlags,
                                 IOlkEnum **ppEnum) PURE;
    STDMETHOD(PlaceHolder11)() PURE;
    STDMETHOD(PlaceHolder12)() PURE;
    STDMETHOD(FreeMemory)(BYTE *pv) PURE;
    STDMETHOD(Advise)(IOlkAccountNotify *pNotify, DWORD *pdwCookie) PURE;
    STDMETHOD(Unadvise)(DWORD *pdwCookie) PURE;
};

// Test switch of OLMAPI32.DLL: how many times the process's account managers were initialised with
// those flags. Looked up by name.
typedef ULONG(STDAPICALLTYPE *KvxTestAccountManagerInitsFn)(DWORD dwFlags);
