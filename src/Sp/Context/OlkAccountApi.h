// The mail client's account manager as its public documentation describes it: the manager, its
// account enumeration, the account's property operations and the helper a caller gives the
// manager. The SDK headers do not declare it. Only the slots the store contexts use have names;
// the others keep their places.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace Korvex::Store {

// {ED475410-B0D6-11D2-8C3B-00104B2A6676}
inline constexpr CLSID kClsidOlkAccountManager = {
    0xed475410, 0xb0d6, 0x11d2, {0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76}};
// The account class of MAPI message services. {ED475414-B0D6-11D2-8C3B-00104B2A6676}
inline constexpr CLSID kClsidOlkMapiAccount = {
    0xed475414, 0xb0d6, 0x11d2, {0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76}};
// The mail category. {ED475418-B0D6-11D2-8C3B-00104B2A6676}
inline constexpr CLSID kClsidOlkMail = {0xed475418, 0xb0d6, 0x11d2, {0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76}};
// {9240A6CB-AF41-11D2-8C3B-00104B2A6676}
inline constexpr IID kIidOlkAccountHelper = {0x9240a6cb, 0xaf41, 0x11d2, {0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76}};
// {9240A6CD-AF41-11D2-8C3B-00104B2A6676}
inline constexpr IID kIidOlkAccountManager = {0x9240a6cd, 0xaf41, 0x11d2, {0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76}};
// {9240A6D2-AF41-11D2-8C3B-00104B2A6676}
inline constexpr IID kIidOlkAccount = {0x9240a6d2, 0xaf41, 0x11d2, {0x8c, 0x3b, 0x00, 0x10, 0x4b, 0x2a, 0x66, 0x76}};

// IOlkAccountManager::Init: leave the MAPI accounts as the profile has them.
constexpr DWORD kAcctInitNoSyncMapiAccts = 0x00000001;

// Account properties.
constexpr DWORD kPropAcctName = 0x0002001F;
constexpr DWORD kPropAcctServiceName = 0x0008001F;
constexpr DWORD kPropAcctStamp = 0x000D001F;
constexpr DWORD kPropAcctSendStamp = 0x000E001F;
// The 32-bit value a persona account carries as 1.
constexpr DWORD kPropAcctPersonaValue = 0x00150003;
constexpr DWORD kPropAcctDeliveryStore = 0x00180102;
constexpr DWORD kPropAcctPreferencesUid = 0x00220102;
constexpr DWORD kPropMapiServiceUid = 0x20000102;

struct OlkAccountBinary {
    DWORD cb;
    BYTE *pb;
};

// dwType is PT_LONG, PT_UNICODE or PT_BINARY.
struct OlkAccountVariant {
    DWORD dwType;
    union {
        DWORD dw;
        WCHAR *pwsz;
        OlkAccountBinary bin;
    } Val;
};

struct IOlkErrorUnknown : public IUnknown {
    STDMETHOD(GetLastError)(HRESULT hr, LPWSTR *ppwszError) PURE;
};

struct IOlkEnum : public IUnknown {
    STDMETHOD(GetCount)(DWORD *pulCount) PURE;
    STDMETHOD(Reset)() PURE;
    // S_FALSE after the last account.
    STDMETHOD(GetNext)(LPUNKNOWN *ppunk) PURE;
    STDMETHOD(Skip)(DWORD cSkip) PURE;
};

// What a caller of IOlkAccountManager::Init implements.
struct IOlkAccountHelper : public IUnknown {
    STDMETHOD(PlaceHolder1)(LPVOID) PURE;
    STDMETHOD(GetIdentity)(LPWSTR pwszIdentity, DWORD *pcch) PURE;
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
    STDMETHOD(GetAccountInfo)(CLSID *pclsidType, DWORD *pcCategories, CLSID **prgclsidCategory) PURE;
    // Texts and binaries come back in memory the account's FreeMemory releases.
    STDMETHOD(GetProp)(DWORD dwProp, OlkAccountVariant *pVar) PURE;
    STDMETHOD(SetProp)(DWORD dwProp, OlkAccountVariant *pVar) PURE;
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
    STDMETHOD(FindAccount)(DWORD dwProp, OlkAccountVariant *pVar, IOlkAccount **ppAccount) PURE;
    STDMETHOD(PlaceHolder7)() PURE;
    STDMETHOD(PlaceHolder8)() PURE;
    STDMETHOD(PlaceHolder9)() PURE;
    STDMETHOD(DeleteAccount)(DWORD dwAcctID) PURE;
    STDMETHOD(PlaceHolder10)() PURE;
    STDMETHOD(SaveChanges)(DWORD dwAcctID, DWORD dwFlags) PURE;
    STDMETHOD(GetOrder)(const CLSID *pclsidCategory, DWORD *pcAccts, DWORD *prgAccts[]) PURE;
    STDMETHOD(SetOrder)(const CLSID *pclsidCategory, DWORD cAccts, DWORD *rgAccts) PURE;
    STDMETHOD(EnumerateAccounts)(const CLSID *pclsidCategory, const CLSID *pclsidType, DWORD dwFlags,
                                 IOlkEnum **ppEnum) PURE;
    STDMETHOD(PlaceHolder11)() PURE;
    STDMETHOD(PlaceHolder12)() PURE;
    STDMETHOD(FreeMemory)(BYTE *pv) PURE;
    STDMETHOD(Advise)(void *pNotify, DWORD *pdwCookie) PURE;
    STDMETHOD(Unadvise)(DWORD *pdwCookie) PURE;
};

}  // namespace Korvex::Store
