// A support object that makes one-off entry ids as MAPI does (flags, MAPI's one-off UID, version,
// flags, then the three texts); an address containing "fail" is refused. Everything else is not
// supported. It lives on the stack: AddRef and Release only count.
#pragma once

#include <windows.h>
#include <mapispi.h>
#include <mapix.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace Korvex::Test {

inline const BYTE kOneOffUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                    0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};

class OneOffSupport : public IMAPISupport {
public:
    STDMETHODIMP QueryInterface(REFIID, LPVOID *out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetMemAllocRoutines(LPALLOCATEBUFFER *, LPALLOCATEMORE *, LPFREEBUFFER *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Subscribe(LPNOTIFKEY, ULONG, ULONG, LPMAPIADVISESINK, ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Unsubscribe(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Notify(LPNOTIFKEY, ULONG, LPNOTIFICATION, ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ModifyStatusRow(ULONG, LPSPropValue, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenProfileSection(LPMAPIUID, ULONG, LPPROFSECT *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP RegisterPreprocessor(LPMAPIUID, LPWSTR, LPWSTR, LPSTR, LPSTR, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP NewUID(LPMAPIUID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP MakeInvalid(ULONG, LPVOID, ULONG, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SpoolerYield(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SpoolerNotify(ULONG, LPVOID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CreateOneOff(LPWSTR name, LPWSTR type, LPWSTR address, ULONG, ULONG *cb, LPENTRYID *id) override
    {
        ++oneOffCalls;
        if (wcsstr(address, L"fail")) {
            return MAPI_E_INVALID_PARAMETER;
        }
        std::vector<BYTE> bytes(4, 0);
        bytes.insert(bytes.end(), kOneOffUid, kOneOffUid + 16);
        bytes.insert(bytes.end(), {0, 0, 0x01, 0x80});
        for (const wchar_t *text : {name, type, address}) {
            const BYTE *raw = reinterpret_cast<const BYTE *>(text);
            bytes.insert(bytes.end(), raw, raw + (wcslen(text) + 1) * sizeof(wchar_t));
        }
        MAPIAllocateBuffer(static_cast<ULONG>(bytes.size()), reinterpret_cast<void **>(id));
        std::memcpy(*id, bytes.data(), bytes.size());
        *cb = static_cast<ULONG>(bytes.size());
        return S_OK;
    }
    STDMETHODIMP SetProviderUID(LPMAPIUID, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenTemplateID(ULONG, LPENTRYID, ULONG, LPMAPIPROP, LPCIID, LPMAPIPROP *, LPMAPIPROP) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG *, LPUNKNOWN *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetOneOffTable(ULONG, LPMAPITABLE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Address(ULONG *, LPADRPARM, LPADRLIST *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Details(ULONG *, LPFNDISMISS, LPVOID, ULONG, LPENTRYID, LPFNBUTTON, LPVOID, LPWSTR, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP NewEntry(ULONG, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, LPULONG, LPENTRYID *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DoConfigPropsheet(ULONG, ULONG, LPWSTR, LPMAPITABLE, LPMAPIPROP, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CopyMessages(LPCIID, LPVOID, LPENTRYLIST, LPCIID, LPVOID, ULONG, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CopyFolder(LPCIID, LPVOID, ULONG, LPENTRYID, LPCIID, LPVOID, LPWSTR, ULONG, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DoCopyTo(LPCIID, LPVOID, ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DoCopyProps(LPCIID, LPVOID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DoProgressDialog(ULONG, ULONG, LPMAPIPROGRESS *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ReadReceipt(ULONG, LPMESSAGE, LPMESSAGE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP PrepareSubmit(LPMESSAGE, ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ExpandRecips(LPMESSAGE, ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP UpdatePAB(ULONG, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DoSentMail(ULONG, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenAddressBook(LPCIID, ULONG, LPADRBOOK *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Preprocess(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CompleteMsg(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP StoreLogoffTransports(ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP StatusRecips(LPMESSAGE, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP WrapStoreEntryID(ULONG, LPENTRYID, ULONG *, LPENTRYID *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ModifyProfile(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP IStorageFromStream(LPUNKNOWN, LPCIID, ULONG, LPSTORAGE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetSvcConfigSupportObj(ULONG, LPMAPISUP *) override { return MAPI_E_NO_SUPPORT; }

    int oneOffCalls = 0;

private:
    ULONG m_refs = 1;
};

}  // namespace Korvex::Test
