#include "Provider/AddrBookHooks.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "Context/StoreContextManager.h"
#include "Diagnostics/MapiDump.h"
#include "Errors/C_Exception.h"
#include "Logging/CLogBlock.h"
#include "Logging/CLoggingTempThreadName.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Provider/GalDirectory.h"
#include "Provider/KorvexABContainer2.h"
#include "Provider/ObjectManager.h"
#include "Provider/WrapperComment.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Wrappers::WrapperComment;

namespace {

const wchar_t kHooksSource[] = L"src\\Sp\\Provider\\AddrBookHooks.cpp";
const wchar_t kPatchName[] = L"Korvex::Store::KorvexMSProvider::PatchAddrBook";
const wchar_t kUnpatchName[] = L"Korvex::Store::KorvexMSProvider::UnpatchAddrBook";

constexpr int kSlotOpenEntry = 14;
constexpr int kSlotPrepareRecips = 31;
constexpr int kSlotGetContentsTable = 14;

using OpenEntryFn = HRESULT(STDMETHODCALLTYPE *)(IAddrBook *, ULONG, LPENTRYID, LPCIID, ULONG, ULONG *, LPUNKNOWN *);
using PrepareRecipsFn = HRESULT(STDMETHODCALLTYPE *)(IAddrBook *, ULONG, LPSPropTagArray, LPADRLIST);
using GetContentsTableFn = HRESULT(STDMETHODCALLTYPE *)(IABContainer *, ULONG, LPMAPITABLE *);

// The six columns Outlook's directory views show for the GAL container.
constexpr ULONG kGalColumns[] = {0x3A18001F, 0x3A19001F, 0x3A17001F, 0x3A08001F, 0x3A09001F, 0x39050003};

const VtblPatchTable kAddrBookTable = {
    &IID_IAddrBook,
    {{kSlotOpenEntry, reinterpret_cast<void *>(&Hook_AddrBookOpenEntry)},
     {kSlotPrepareRecips, reinterpret_cast<void *>(&Hook_AddrBookPrepareRecips)},
     {0, nullptr}}};
const VtblPatchTable kContainerTable = {
    &IID_IABContainer, {{kSlotGetContentsTable, reinterpret_cast<void *>(&Hook_ABContainerGetContentsTable)}, {0, nullptr}}};

// The address-book lock and what it guards.
struct PatchState {
    Util::CriticalSection lock;
    bool patched = false;
    bool bookPatched = false;        // also after a failed container patch
    IMAPISupport *support = nullptr;  // one reference while remembered
};

PatchState &State()
{
    static PatchState state;
    return state;
}

TraceVarArgs HookError(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kHooksSource, function, line, false);
}

void ForgetSupport(PatchState &state)
{
    IMAPISupport *support = state.support;
    state.support = nullptr;
    if (support) {
        support->Release();
    }
}

void UnpatchHook(bool withoutLock)
{
    UnpatchAddrBook(withoutLock);
}

// The root container through the address book's own OpenEntry, not the hook.
HRESULT OpenRootContainer(IAddrBook *book, IABContainer **root)
{
    *root = nullptr;
    auto original = reinterpret_cast<OpenEntryFn>(CVTBLPatcher::GetOriginalMethod(book, kSlotOpenEntry));
    ULONG type = 0;
    IUnknown *opened = nullptr;
    HRESULT hr = original ? original(book, 0, nullptr, &IID_IABContainer, 0, &type, &opened)
                          : book->OpenEntry(0, nullptr, &IID_IABContainer, 0, &type, &opened);
    if (FAILED(hr) || !opened) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    *root = static_cast<IABContainer *>(opened);
    return S_OK;
}

// The container of the contacts address book carries PR_CONTAB_MULTI_ADDR_FLAG set.
bool IsContactsContainer(IABContainer *container, std::string *nameA)
{
    SizedSPropTagArray(2, tags) = {2, {kTagContabMultiAddrFlag, PR_DISPLAY_NAME_A}};
    ULONG count = 0;
    LPSPropValue raw = nullptr;
    HRESULT hr = container->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &raw);
    Util::ScopedBuffer<SPropValue> values(raw);
    if (FAILED(hr) || !raw || count < 2) {
        return false;
    }
    if (nameA && raw[1].ulPropTag == PR_DISPLAY_NAME_A && raw[1].Value.lpszA) {
        *nameA = raw[1].Value.lpszA;
    }
    return raw[0].ulPropTag == kTagContabMultiAddrFlag && raw[0].Value.b;
}

// A one-element list of "SMTP:<address>" on the row's values.
template <class Char>
Char **ProxyList(const Char *address, void *parent)
{
    static constexpr char kPrefix[] = "SMTP:";
    size_t length = 0;
    while (address[length]) {
        ++length;
    }
    const size_t total = (sizeof(kPrefix) - 1) + length + 1;
    Char **list = nullptr;
    Char *text = nullptr;
    if (FAILED(Mapi::Memory::AllocateMore(sizeof(Char *), parent, reinterpret_cast<void **>(&list))) || !list ||
        FAILED(Mapi::Memory::AllocateMore(static_cast<ULONG>(total * sizeof(Char)), parent,
                                          reinterpret_cast<void **>(&text))) ||
        !text) {
        return nullptr;
    }
    for (size_t i = 0; i + 1 < sizeof(kPrefix); ++i) {
        text[i] = static_cast<Char>(kPrefix[i]);
    }
    std::memcpy(text + sizeof(kPrefix) - 1, address, (length + 1) * sizeof(Char));
    list[0] = text;
    return list;
}

void FillProxyAddresses(ADRENTRY &entry, ULONG proxyTag, int proxyAt, int emailAt)
{
    SPropValue &proxy = entry.rgPropVals[proxyAt];
    const SPropValue &email = entry.rgPropVals[emailAt];
    const ULONG emailType = PROP_TYPE(email.ulPropTag);
    if (PROP_TYPE(proxyTag) == PT_MV_UNICODE && emailType == PT_UNICODE) {
        WrapperComment(AreaMAPI, Detailed)(L"asked for unicode");
        if (!email.Value.lpszW) {
            HookError(L"Hook_AddrBookPrepareRecips", __LINE__)(L"email is null");
            return;
        }
        if (wchar_t **list = ProxyList(email.Value.lpszW, entry.rgPropVals)) {
            proxy.ulPropTag = proxyTag;
            proxy.Value.MVszW.cValues = 1;
            proxy.Value.MVszW.lppszW = list;
        }
    } else if (PROP_TYPE(proxyTag) == PT_MV_STRING8 && emailType == PT_STRING8) {
        TraceVarArgs(true, false, AreaGeneral, Detailed, nullptr, nullptr, 0, false)(L"asked for ansii");
        if (!email.Value.lpszA) {
            HookError(L"Hook_AddrBookPrepareRecips", __LINE__)(L"email is null");
            return;
        }
        if (char **list = ProxyList(email.Value.lpszA, entry.rgPropVals)) {
            proxy.ulPropTag = proxyTag;
            proxy.Value.MVszA.cValues = 1;
            proxy.Value.MVszA.lppszA = list;
        }
    } else {
        HookError(L"Hook_AddrBookPrepareRecips", __LINE__)(
            L"the type of the proxy addresses (%x) and the email address (%x) didn't match",
            static_cast<unsigned>(PROP_TYPE(proxyTag)), static_cast<unsigned>(emailType));
    }
}

}  // namespace

const VtblPatchTable &AddrBookPatchTable()
{
    return kAddrBookTable;
}

const VtblPatchTable &ABContainerPatchTable()
{
    return kContainerTable;
}

bool IsAddrBookPatched()
{
    Util::AutoCriticalSection guard(State().lock);
    return State().patched;
}

HRESULT PatchAddrBook(IMAPISupport *support)
{
    CLogBlock block(AreaMAPI, FnAPI, kPatchName, L"");
    PatchState &state = State();
    Util::AutoCriticalSection guard(state.lock);
    if (state.patched || !support) {
        return S_OK;
    }
    if (state.support != support) {
        support->AddRef();
        ForgetSupport(state);
        state.support = support;
    }
    g_StoreContextManager.SetUnpatchAddrBookHook(&UnpatchHook);

    IAddrBook *rawBook = nullptr;
    if (FAILED(support->OpenAddressBook(nullptr, 0, &rawBook)) || !rawBook) {
        return S_OK;
    }
    Util::ScopedInterface<IAddrBook> book(rawBook);
    HRESULT hr = CVTBLPatcher::PatchClass(rawBook, &kAddrBookTable);
    if (FAILED(hr)) {
        HookError(kPatchName, __LINE__)(L"Failed to patch IAddrBook. Error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    state.bookPatched = true;
    IABContainer *rawRoot = nullptr;
    if (FAILED(OpenRootContainer(rawBook, &rawRoot))) {
        HookError(kPatchName, __LINE__)(L"Can't patch the AB due to failure to open root");
        HookError(kPatchName, __LINE__)(L"Failed to patch IABContainer. Error 0x%x", static_cast<unsigned>(E_FAIL));
        return E_FAIL;
    }
    Util::ScopedInterface<IABContainer> root(rawRoot);
    hr = CVTBLPatcher::PatchClass(rawRoot, &kContainerTable);
    if (FAILED(hr)) {
        HookError(kPatchName, __LINE__)(L"Failed to patch IABContainer. Error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    state.patched = true;
    return S_OK;
}

HRESULT UnpatchAddrBook(bool withoutLock)
{
    CLogBlock block(AreaMAPI, FnAPI, kUnpatchName, L"");
    PatchState &state = State();
    bool reraise = false;
    Util::C_Exception translated(0, nullptr);
    {
        Util::AutoCriticalSection guard(state.lock);
        if (!state.patched && !state.bookPatched) {
            return S_OK;
        }
        try {
            IAddrBook *rawBook = nullptr;
            if (!state.support) {
                HookError(kUnpatchName, __LINE__)(L"Can't unpatch the AB due to lack of sup obj");
            } else if (FAILED(state.support->OpenAddressBook(nullptr, 0, &rawBook)) || !rawBook) {
                HookError(kUnpatchName, __LINE__)(L"Can't unpatch the AB due to failure to open AB");
            } else {
                Util::ScopedInterface<IAddrBook> book(rawBook);
                CVTBLPatcher::UnPatchClass(rawBook, &kAddrBookTable, withoutLock);
                IABContainer *rawRoot = nullptr;
                if (FAILED(OpenRootContainer(rawBook, &rawRoot))) {
                    HookError(kUnpatchName, __LINE__)(L"Can't unpatch the AB due to failure to open root");
                } else {
                    Util::ScopedInterface<IABContainer> root(rawRoot);
                    CVTBLPatcher::UnPatchClass(rawRoot, &kContainerTable, withoutLock);
                }
            }
        } catch (Util::C_Exception &e) {
            translated = e;
            reraise = true;
        } catch (...) {
        }
        state.patched = false;
        state.bookPatched = false;
        ForgetSupport(state);
    }
    if (reraise) {
        Util::RaiseOriginalException(translated);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Hook_AddrBookOpenEntry(IAddrBook *self, ULONG cbEntryID, LPENTRYID lpEntryID,
                                                 LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,
                                                 LPUNKNOWN *lppUnk)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Hook_AddrBookOpenEntry", L"");
    ::DumpBinary(L"entry id", Props, kHooksSource, L"Hook_AddrBookOpenEntry", __LINE__, cbEntryID,
                 reinterpret_cast<const BYTE *>(lpEntryID), 1000);
    auto original = reinterpret_cast<OpenEntryFn>(CVTBLPatcher::GetOriginalMethod(self, kSlotOpenEntry));
    if (!original) {
        return MAPI_E_CALL_FAILED;
    }
    HRESULT hr = original(self, cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
    if (FAILED(hr) || !lppUnk || !*lppUnk) {
        return hr;
    }
    IUnknown *opened = *lppUnk;
    void *asked = nullptr;
    if (SUCCEEDED(opened->QueryInterface(IID_IMailUser, &asked)) && asked) {
        // The caller's one reference moves onto the mail user interface, then into the wrapper.
        opened->Release();
        IUnknown *object = static_cast<IMailUser *>(asked);
        ObjectManager::WrapObject(lpulObjType && *lpulObjType ? *lpulObjType : MAPI_MAILUSER, nullptr, &object);
        if (lpInterface) {
            void *answer = nullptr;
            if (SUCCEEDED(object->QueryInterface(*lpInterface, &answer)) && answer) {
                object->Release();
                object = static_cast<IUnknown *>(answer);
            }
        }
        *lppUnk = object;
        return hr;
    }
    asked = nullptr;
    if (SUCCEEDED(opened->QueryInterface(IID_IABContainer, &asked)) && asked) {
        auto *container = static_cast<IABContainer *>(asked);
        if (cbEntryID == 0) {
            WrapperComment(AreaMAPI, Detailed)(L"Opening ROOT AB container");
        }
        if (cbEntryID == 0 || IsContactsContainer(container, nullptr)) {
            WrapperComment(AreaMAPI, Detailed)(L"Wrapping container");
            opened->Release();
            auto *wrapper = new KorvexABContainer2(container);
            wrapper->AddRef();
            *lppUnk = static_cast<IABContainer *>(wrapper);
        } else {
            container->Release();
        }
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE Hook_AddrBookPrepareRecips(IAddrBook *self, ULONG ulFlags, LPSPropTagArray lpPropTagArray,
                                                     LPADRLIST lpRecipList)
{
    CLoggingTempThreadName threadName(1, L"ABPRPREC", 0);
    CLogBlock block(AreaMAPI, FnAPI, L"Hook_AddrBookPrepareRecips", L"");
    ::DumpPropTags(lpPropTagArray, Props);
    const bool bes = Mapi::IsBESKVX() != FALSE;
    int proxyAt = -1;
    int emailAt = -1;
    if (bes && lpPropTagArray) {
        for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
            const ULONG id = PROP_ID(lpPropTagArray->aulPropTag[i]);
            if (id == kIdProxyAddresses) {
                proxyAt = static_cast<int>(i);
                WrapperComment(AreaMAPI, Detailed)(L"found index of PR_EMS_AB_PROXY_ADDRESSES at: %d", proxyAt);
            } else if (id == kIdEmailAddress) {
                emailAt = static_cast<int>(i);
                WrapperComment(AreaMAPI, Detailed)(L"this prop is the PR_EMAIL_ADDRESS at: %d", emailAt);
            }
        }
    }
    auto original = reinterpret_cast<PrepareRecipsFn>(CVTBLPatcher::GetOriginalMethod(self, kSlotPrepareRecips));
    if (!original) {
        return MAPI_E_CALL_FAILED;
    }
    HRESULT hr = original(self, ulFlags, lpPropTagArray, lpRecipList);
    if (FAILED(hr)) {
        HookError(L"Hook_AddrBookPrepareRecips", __LINE__)(L"the original failed with hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    if (!bes) {
        return hr;
    }
    if (proxyAt < 0) {
        WrapperComment(AreaMAPI, Detailed)(L" the reason why there is no proxy address is because it was not in the props");
    }
    if (emailAt < 0) {
        WrapperComment(AreaMAPI, Detailed)(
            L" the reason why there is no proxy address is because PR_EMAIL_ADDRESS was not in the props");
    }
    if (proxyAt < 0 || emailAt < 0) {
        return hr;
    }
    const ULONG proxyTag = lpPropTagArray->aulPropTag[proxyAt];
    for (ULONG r = 0; lpRecipList && r < lpRecipList->cEntries; ++r) {
        ADRENTRY &entry = lpRecipList->aEntries[r];
        if (!entry.rgPropVals || entry.cValues <= static_cast<ULONG>(proxyAt) || entry.cValues <= static_cast<ULONG>(emailAt)) {
            continue;
        }
        FillProxyAddresses(entry, proxyTag, proxyAt, emailAt);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Hook_ABContainerGetContentsTable(IABContainer *self, ULONG ulFlags, LPMAPITABLE *lppTable)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Hook_ABContainerGetContentsTable", L"");
    auto original = reinterpret_cast<GetContentsTableFn>(CVTBLPatcher::GetOriginalMethod(self, kSlotGetContentsTable));
    if (!original) {
        return MAPI_E_CALL_FAILED;
    }
    HRESULT hr = original(self, ulFlags, lppTable);
    if (FAILED(hr)) {
        HookError(L"Hook_ABContainerGetContentsTable", __LINE__)(L"the original failed with hr: %x",
                                                                 static_cast<unsigned>(hr));
        return hr;
    }
    std::string name;
    if (!lppTable || !*lppTable || !IsContactsContainer(self, &name) || name != "Global Address List") {
        return hr;
    }
    WrapperComment(AreaMAPI, Detailed)(L"Updating GAL column set");
    LPSPropTagArray rawColumns = nullptr;
    if (FAILED((*lppTable)->QueryColumns(0, &rawColumns)) || !rawColumns) {
        return hr;
    }
    Util::ScopedBuffer<SPropTagArray> columns(rawColumns);
    std::vector<ULONG> buffer;
    buffer.push_back(rawColumns->cValues + static_cast<ULONG>(std::size(kGalColumns)));
    buffer.insert(buffer.end(), rawColumns->aulPropTag, rawColumns->aulPropTag + rawColumns->cValues);
    buffer.insert(buffer.end(), std::begin(kGalColumns), std::end(kGalColumns));
    (*lppTable)->SetColumns(reinterpret_cast<LPSPropTagArray>(buffer.data()), 0);
    return hr;
}

}  // namespace Korvex::Store
