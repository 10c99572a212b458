// A support object that records every call with its arguments (as bits) and answers each method
// with a result of its own; its references are counted and never free it.
#pragma once

#include <windows.h>
#include <mapispi.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace Korvex::Test {

// One call a recording object received: the method and its arguments as bits.
struct SupportCall {
    std::string method;
    std::vector<uintptr_t> args;
    bool operator==(const SupportCall &) const = default;
};

template <class T>
uintptr_t CallBits(T value)
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<uintptr_t>(value);
    } else {
        return static_cast<uintptr_t>(value);
    }
}

// A support object that records every call and answers each method with a result of its own.
class RecordingSupport final : public IMAPISupport {
public:
    std::vector<SupportCall> calls;
    LONG refs = 1;

    static HRESULT ResultOf(const std::string &method)
    {
        return static_cast<HRESULT>(0x00070000u | static_cast<unsigned>(std::hash<std::string>()(method) & 0xFFFF));
    }

    STDMETHODIMP QueryInterface(REFIID, LPVOID *ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }

#define KVX_RECORD(name, ...)                     \
    {                                             \
        calls.push_back(SupportCall{name, {__VA_ARGS__}}); \
        return ResultOf(name);                    \
    }
    STDMETHODIMP GetLastError(HRESULT a, ULONG b, LPMAPIERROR *c) override KVX_RECORD("GetLastError", CallBits(a), CallBits(b), CallBits(c))
    STDMETHODIMP GetMemAllocRoutines(LPALLOCATEBUFFER *a, LPALLOCATEMORE *b, LPFREEBUFFER *c) override
        KVX_RECORD("GetMemAllocRoutines", CallBits(a), CallBits(b), CallBits(c))
    STDMETHODIMP Subscribe(LPNOTIFKEY a, ULONG b, ULONG c, LPMAPIADVISESINK d, ULONG *e) override
        KVX_RECORD("Subscribe", CallBits(a), CallBits(b), CallBits(c), CallBits(d), CallBits(e))
    STDMETHODIMP Unsubscribe(ULONG a) override KVX_RECORD("Unsubscribe", CallBits(a))
    STDMETHODIMP Notify(LPNOTIFKEY a, ULONG b, LPNOTIFICATION c, ULONG *d) override
        KVX_RECORD("Notify", CallBits(a), CallBits(b), CallBits(c), CallBits(d))
    STDMETHODIMP ModifyStatusRow(ULONG a, LPSPropValue b, ULONG c) override
        KVX_RECORD("ModifyStatusRow", CallBits(a), CallBits(b), CallBits(c))
    STDMETHODIMP OpenProfileSection(LPMAPIUID a, ULONG b, LPPROFSECT *c) override
        KVX_RECORD("OpenProfileSection", CallBits(a), CallBits(b), CallBits(c))
    STDMETHODIMP RegisterPreprocessor(LPMAPIUID a, LPTSTR b, LPTSTR c, LPSTR d, LPSTR e, ULONG f) override
        KVX_RECORD("RegisterPreprocessor", CallBits(a), CallBits(b), CallBits(c), CallBits(d), CallBits(e), CallBits(f))
    STDMETHODIMP NewUID(LPMAPIUID a) override KVX_RECORD("NewUID", CallBits(a))
    STDMETHODIMP MakeInvalid(ULONG a, LPVOID b, ULONG c, ULONG d) override
        KVX_RECORD("MakeInvalid", CallBits(a), CallBits(b), CallBits(c), CallBits(d))
    STDMETHODIMP SpoolerYield(ULONG a) override KVX_RECORD("SpoolerYield", CallBits(a))
    STDMETHODIMP SpoolerNotify(ULONG a, LPVOID b) override KVX_RECORD("SpoolerNotify", CallBits(a), CallBits(b))
    STDMETHODIMP CreateOneOff(LPTSTR a, LPTSTR b, LPTSTR c, ULONG d, ULONG *e, LPENTRYID *f) override
        KVX_RECORD("CreateOneOff", CallBits(a), CallBits(b), CallBits(c), CallBits(d), CallBits(e), CallBits(f))
    STDMETHODIMP SetProviderUID(LPMAPIUID a, ULONG b) override KVX_RECORD("SetProviderUID", CallBits(a), CallBits(b))
    STDMETHODIMP CompareEntryIDs(ULONG a, LPENTRYID b, ULONG c, LPENTRYID d, ULONG e, ULONG *f) override
        KVX_RECORD("CompareEntryIDs", CallBits(a), CallBits(b), CallBits(c), CallBits(d), CallBits(e), CallBits(f))
    STDMETHODIMP OpenTemplateID(ULONG a, LPENTRYID b, ULONG c, LPMAPIPROP d, LPCIID e, LPMAPIPROP *f,
                                LPMAPIPROP g) override
        KVX_RECORD("OpenTemplateID", CallBits(a), CallBits(b), CallBits(c), CallBits(d), CallBits(e), CallBits(f), CallBits(g))
    STDMETHODIMP OpenEntry(ULONG a, LPENTRYID b, LPCIID c, ULONG d, ULONG *e, LPUNKNOWN *f) override
        KVX_RECORD("OpenEntry", CallBits(a), CallBits(b), CallBits(c), CallBits(d), CallBits(e), CallBits(f))
    STDMETHODIMP GetOneOffTable(ULONG a, LPMAPITABLE *b) override KVX_RECORD("GetOneOffTable", CallBits(a), CallBits(b))
    STDMETHODIMP Address(ULONG *a, LPADRPARM b, LPADRLIST *c) override KVX_RECORD("Address", CallBits(a), CallBits(b), CallBits(c))
    STDMETHODIMP Details(ULONG *a, LPFNDISMISS b, LPVOID c, ULONG d, LPENTRYID e, LPFNBUTTON f, LPVOID g, LPTSTR h,
                         ULONG i) override
        KVX_RECORD("Details", CallBits(a), CallBits(b), CallBits(c), CallBits(d), CallBits(e), CallBits(f), CallBits(g), CallBits(h), CallBits(i))
    STDMETHODIMP NewEntry(ULONG a, ULONG b, ULONG c, LPENTRYID d, ULONG e, LPENTRYID f, ULONG *g, LPENTRYID *h) override
        KVX_RECORD("NewEntry", CallBits(a), CallBits(b), CallBits(c), CallBits(d), CallBits(e), CallBits(f), CallBits(g), CallBits(h))
    STDMETHODIMP DoConfigPropsheet(ULONG a, ULONG b, LPTSTR c, LPMAPITABLE d, LPMAPIPROP e, ULONG f) override
        KVX_RECORD("DoConfigPropsheet", CallBits(a), CallBits(b), CallBits(c), CallBits(d), CallBits(e), CallBits(f))
    STDMETHODIMP CopyMessages(LPCIID a, LPVOID b, LPENTRYLIST c, LPCIID d, LPVOID e, ULONG f, LPMAPIPROGRESS g,
                              ULONG h) override
        KVX_RECORD("CopyMessages", CallBits(a), CallBits(b), CallBits(c), CallBits(d), CallBits(e), CallBits(f), CallBits(g), CallBits(h))
    STDMETHODIMP CopyFolder(LPCIID a, LPVOID b, ULONG c, LPENTRYID d, LPCIID e, LPVOID f, LPTSTR g, ULONG h,
                            LPMAPIPROGRESS i, ULONG j) override
        KVX_RECORD("CopyFolder", CallBits(a), CallBits(b), CallBits(c), CallBits(d), CallBits(e), CallBits(f), CallBits(g), CallBits(h), CallBits(i),
                   CallBits(j))
    STDMETHODIMP DoCopyTo(LPCIID a, LPVOID b, ULONG c, LPCIID d, LPSPropTagArray e, ULONG f, LPMAPIPROGRESS g,
                          LPCIID h, LPVOID i, ULONG j, LPSPropProblemArray *k) override
        KVX_RECORD("DoCopyTo", CallBits(a), CallBits(b), CallBits(c), CallBits(d), CallBits(e), CallBits(f), CallBits(g), CallBits(h), CallBits(i),
                   CallBits(j), CallBits(k))
    STDMETHODIMP DoCopyProps(LPCIID a, LPVOID b, LPSPropTagArray c, ULONG d, LPMAPIPROGRESS e, LPCIID f, LPVOID g,
                             ULONG h, LPSPropProblemArray *i) override
        KVX_RECORD("DoCopyProps", CallBits(a), CallBits(b), CallBits(c), CallBits(d), CallBits(e), CallBits(f), CallBits(g), CallBits(h), CallBits(i))
    STDMETHODIMP DoProgressDialog(ULONG a, ULONG b, LPMAPIPROGRESS *c) override
        KVX_RECORD("DoProgressDialog", CallBits(a), CallBits(b), CallBits(c))
    STDMETHODIMP ReadReceipt(ULONG a, LPMESSAGE b, LPMESSAGE *c) override
        KVX_RECORD("ReadReceipt", CallBits(a), CallBits(b), CallBits(c))
    STDMETHODIMP PrepareSubmit(LPMESSAGE a, ULONG *b) override KVX_RECORD("PrepareSubmit", CallBits(a), CallBits(b))
    STDMETHODIMP ExpandRecips(LPMESSAGE a, ULONG *b) override KVX_RECORD("ExpandRecips", CallBits(a), CallBits(b))
    STDMETHODIMP UpdatePAB(ULONG a, LPMESSAGE b) override KVX_RECORD("UpdatePAB", CallBits(a), CallBits(b))
    STDMETHODIMP DoSentMail(ULONG a, LPMESSAGE b) override KVX_RECORD("DoSentMail", CallBits(a), CallBits(b))
    STDMETHODIMP OpenAddressBook(LPCIID a, ULONG b, LPADRBOOK *c) override
        KVX_RECORD("OpenAddressBook", CallBits(a), CallBits(b), CallBits(c))
    STDMETHODIMP Preprocess(ULONG a, ULONG b, LPENTRYID c) override KVX_RECORD("Preprocess", CallBits(a), CallBits(b), CallBits(c))
    STDMETHODIMP CompleteMsg(ULONG a, ULONG b, LPENTRYID c) override KVX_RECORD("CompleteMsg", CallBits(a), CallBits(b), CallBits(c))
    STDMETHODIMP StoreLogoffTransports(ULONG *a) override KVX_RECORD("StoreLogoffTransports", CallBits(a))
    STDMETHODIMP StatusRecips(LPMESSAGE a, LPADRLIST b) override KVX_RECORD("StatusRecips", CallBits(a), CallBits(b))
    STDMETHODIMP WrapStoreEntryID(ULONG a, LPENTRYID b, ULONG *c, LPENTRYID *d) override
        KVX_RECORD("WrapStoreEntryID", CallBits(a), CallBits(b), CallBits(c), CallBits(d))
    STDMETHODIMP ModifyProfile(ULONG a) override KVX_RECORD("ModifyProfile", CallBits(a))
    STDMETHODIMP IStorageFromStream(LPUNKNOWN a, LPCIID b, ULONG c, LPSTORAGE *d) override
        KVX_RECORD("IStorageFromStream", CallBits(a), CallBits(b), CallBits(c), CallBits(d))
    STDMETHODIMP GetSvcConfigSupportObj(ULONG a, LPMAPISUP *b) override
        KVX_RECORD("GetSvcConfigSupportObj", CallBits(a), CallBits(b))
#undef KVX_RECORD
};

}  // namespace Korvex::Test
