// A support object that records every call with its arguments (as bits) and answers each method
// with a result of its own; its references are counted and never free it.
#pragma once

#include <mapispi.h>
#include <windows.h>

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
class RecordingSupport : public IMAPISupport {
public:
    std::vector<SupportCall> calls;
    LONG refs = 1;

    template <class... A>
    HRESULT Record(const char *method, A... args)
    {
        calls.push_back(SupportCall{method, {CallBits(args)...}});
        return ResultOf(method);
    }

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

    STDMETHODIMP GetLastError(HRESULT a, ULONG b, LPMAPIERROR *c) override { return Record("GetLastError", a, b, c); }
    STDMETHODIMP GetMemAllocRoutines(LPALLOCATEBUFFER *a, LPALLOCATEMORE *b, LPFREEBUFFER *c) override
    {
        return Record("GetMemAllocRoutines", a, b, c);
    }
    STDMETHODIMP Subscribe(LPNOTIFKEY a, ULONG b, ULONG c, LPMAPIADVISESINK d, ULONG *e) override
    {
        return Record("Subscribe", a, b, c, d, e);
    }
    STDMETHODIMP Unsubscribe(ULONG a) override { return Record("Unsubscribe", a); }
    STDMETHODIMP Notify(LPNOTIFKEY a, ULONG b, LPNOTIFICATION c, ULONG *d) override
    {
        return Record("Notify", a, b, c, d);
    }
    STDMETHODIMP ModifyStatusRow(ULONG a, LPSPropValue b, ULONG c) override
    {
        return Record("ModifyStatusRow", a, b, c);
    }
    STDMETHODIMP OpenProfileSection(LPMAPIUID a, ULONG b, LPPROFSECT *c) override
    {
        return Record("OpenProfileSection", a, b, c);
    }
    STDMETHODIMP RegisterPreprocessor(LPMAPIUID a, LPTSTR b, LPTSTR c, LPSTR d, LPSTR e, ULONG f) override
    {
        return Record("RegisterPreprocessor", a, b, c, d, e, f);
    }
    STDMETHODIMP NewUID(LPMAPIUID a) override { return Record("NewUID", a); }
    STDMETHODIMP MakeInvalid(ULONG a, LPVOID b, ULONG c, ULONG d) override { return Record("MakeInvalid", a, b, c, d); }
    STDMETHODIMP SpoolerYield(ULONG a) override { return Record("SpoolerYield", a); }
    STDMETHODIMP SpoolerNotify(ULONG a, LPVOID b) override { return Record("SpoolerNotify", a, b); }
    STDMETHODIMP CreateOneOff(LPTSTR a, LPTSTR b, LPTSTR c, ULONG d, ULONG *e, LPENTRYID *f) override
    {
        return Record("CreateOneOff", a, b, c, d, e, f);
    }
    STDMETHODIMP SetProviderUID(LPMAPIUID a, ULONG b) override { return Record("SetProviderUID", a, b); }
    STDMETHODIMP CompareEntryIDs(ULONG a, LPENTRYID b, ULONG c, LPENTRYID d, ULONG e, ULONG *f) override
    {
        return Record("CompareEntryIDs", a, b, c, d, e, f);
    }
    STDMETHODIMP OpenTemplateID(ULONG a, LPENTRYID b, ULONG c, LPMAPIPROP d, LPCIID e, LPMAPIPROP *f,
                                LPMAPIPROP g) override
    {
        return Record("OpenTemplateID", a, b, c, d, e, f, g);
    }
    STDMETHODIMP OpenEntry(ULONG a, LPENTRYID b, LPCIID c, ULONG d, ULONG *e, LPUNKNOWN *f) override
    {
        return Record("OpenEntry", a, b, c, d, e, f);
    }
    STDMETHODIMP GetOneOffTable(ULONG a, LPMAPITABLE *b) override { return Record("GetOneOffTable", a, b); }
    STDMETHODIMP Address(ULONG *a, LPADRPARM b, LPADRLIST *c) override { return Record("Address", a, b, c); }
    STDMETHODIMP Details(ULONG *a, LPFNDISMISS b, LPVOID c, ULONG d, LPENTRYID e, LPFNBUTTON f, LPVOID g, LPTSTR h,
                         ULONG i) override
    {
        return Record("Details", a, b, c, d, e, f, g, h, i);
    }
    STDMETHODIMP NewEntry(ULONG a, ULONG b, ULONG c, LPENTRYID d, ULONG e, LPENTRYID f, ULONG *g, LPENTRYID *h) override
    {
        return Record("NewEntry", a, b, c, d, e, f, g, h);
    }
    STDMETHODIMP DoConfigPropsheet(ULONG a, ULONG b, LPTSTR c, LPMAPITABLE d, LPMAPIPROP e, ULONG f) override
    {
        return Record("DoConfigPropsheet", a, b, c, d, e, f);
    }
    STDMETHODIMP CopyMessages(LPCIID a, LPVOID b, LPENTRYLIST c, LPCIID d, LPVOID e, ULONG f, LPMAPIPROGRESS g,
                              ULONG h) override
    {
        return Record("CopyMessages", a, b, c, d, e, f, g, h);
    }
    STDMETHODIMP CopyFolder(LPCIID a, LPVOID b, ULONG c, LPENTRYID d, LPCIID e, LPVOID f, LPTSTR g, ULONG h,
                            LPMAPIPROGRESS i, ULONG j) override
    {
        return Record("CopyFolder", a, b, c, d, e, f, g, h, i, j);
    }
    STDMETHODIMP DoCopyTo(LPCIID a, LPVOID b, ULONG c, LPCIID d, LPSPropTagArray e, ULONG f, LPMAPIPROGRESS g, LPCIID h,
                          LPVOID i, ULONG j, LPSPropProblemArray *k) override
    {
        return Record("DoCopyTo", a, b, c, d, e, f, g, h, i, j, k);
    }
    STDMETHODIMP DoCopyProps(LPCIID a, LPVOID b, LPSPropTagArray c, ULONG d, LPMAPIPROGRESS e, LPCIID f, LPVOID g,
                             ULONG h, LPSPropProblemArray *i) override
    {
        return Record("DoCopyProps", a, b, c, d, e, f, g, h, i);
    }
    STDMETHODIMP DoProgressDialog(ULONG a, ULONG b, LPMAPIPROGRESS *c) override
    {
        return Record("DoProgressDialog", a, b, c);
    }
    STDMETHODIMP ReadReceipt(ULONG a, LPMESSAGE b, LPMESSAGE *c) override { return Record("ReadReceipt", a, b, c); }
    STDMETHODIMP PrepareSubmit(LPMESSAGE a, ULONG *b) override { return Record("PrepareSubmit", a, b); }
    STDMETHODIMP ExpandRecips(LPMESSAGE a, ULONG *b) override { return Record("ExpandRecips", a, b); }
    STDMETHODIMP UpdatePAB(ULONG a, LPMESSAGE b) override { return Record("UpdatePAB", a, b); }
    STDMETHODIMP DoSentMail(ULONG a, LPMESSAGE b) override { return Record("DoSentMail", a, b); }
    STDMETHODIMP OpenAddressBook(LPCIID a, ULONG b, LPADRBOOK *c) override
    {
        return Record("OpenAddressBook", a, b, c);
    }
    STDMETHODIMP Preprocess(ULONG a, ULONG b, LPENTRYID c) override { return Record("Preprocess", a, b, c); }
    STDMETHODIMP CompleteMsg(ULONG a, ULONG b, LPENTRYID c) override { return Record("CompleteMsg", a, b, c); }
    STDMETHODIMP StoreLogoffTransports(ULONG *a) override { return Record("StoreLogoffTransports", a); }
    STDMETHODIMP StatusRecips(LPMESSAGE a, LPADRLIST b) override { return Record("StatusRecips", a, b); }
    STDMETHODIMP WrapStoreEntryID(ULONG a, LPENTRYID b, ULONG *c, LPENTRYID *d) override
    {
        return Record("WrapStoreEntryID", a, b, c, d);
    }
    STDMETHODIMP ModifyProfile(ULONG a) override { return Record("ModifyProfile", a); }
    STDMETHODIMP IStorageFromStream(LPUNKNOWN a, LPCIID b, ULONG c, LPSTORAGE *d) override
    {
        return Record("IStorageFromStream", a, b, c, d);
    }
    STDMETHODIMP GetSvcConfigSupportObj(ULONG a, LPMAPISUP *b) override
    {
        return Record("GetSvcConfigSupportObj", a, b);
    }
};

}  // namespace Korvex::Test
