// Distribution lists for the message object's tests and benches: read-only lists whose contents
// tables hold scripted entries, and a support object that opens them by entry id while it stands
// in for the profile's own (everything else goes to the one the profile had).
//   ListSupport support(context);
//   support.Add("list:A", {Member(L"ann"), Nested("list:B")});
#pragma once

#include <windows.h>
#include <mapispi.h>
#include <mapiutil.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../Korvex/support/OneOffSupport.h"
#include "../Sync/ChangeStoreFixture.h"
#include "Context/IStoreContext.h"
#include "PropStub.h"
#include "Rpc/UserSession.h"

namespace Korvex::Test::StoreObjects {

using ChangeTracking::Bytes;

inline Bytes IdOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// One row of a list: a member, or a nested list (its entry id names it).
struct Entry {
    std::wstring name;
    std::wstring addressType;  // empty: the row has none
    std::wstring address;
    Bytes entryId;
    bool list = false;
};

inline Entry Member(const std::wstring &name)
{
    return {name, L"SMTP", name + L"@x.test", IdOf("user:" + std::string(name.begin(), name.end()))};
}
inline Entry Nested(const std::string &id)
{
    return {L"list " + std::wstring(id.begin(), id.end()), L"MAPIPDL", L"", IdOf(id), true};
}

// IID_IDistList, which not every import library carries.
inline constexpr IID kDistListIid = {0x0002030E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A read-only distribution list whose contents table holds the entries.
class ScriptedList final : public PropStub<IDistList> {
public:
    explicit ScriptedList(std::vector<Entry> entries)
        : PropStub(MAPI_E_NO_SUPPORT, {&IID_IMAPIProp, &kDistListIid}), m_entries(std::move(entries))
    {
    }

    STDMETHODIMP GetContentsTable(ULONG, LPMAPITABLE *table) override
    {
        SizedSPropTagArray(6, columns) = {
            6, {PR_ROWID, PR_DISPLAY_NAME_W, PR_ADDRTYPE_W, PR_ENTRYID, PR_EMAIL_ADDRESS_W, PR_OBJECT_TYPE}};
        ITableData *data = nullptr;
        HRESULT hr = CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                 TBLTYPE_SNAPSHOT, PR_ROWID, reinterpret_cast<SPropTagArray *>(&columns), &data);
        if (FAILED(hr)) {
            return hr;
        }
        for (size_t i = 0; i < m_entries.size(); ++i) {
            Entry &e = m_entries[i];
            SPropValue values[6] = {};
            ULONG n = 0;
            values[n].ulPropTag = PR_ROWID;
            values[n++].Value.l = static_cast<LONG>(i);
            values[n].ulPropTag = PR_DISPLAY_NAME_W;
            values[n++].Value.lpszW = e.name.data();
            if (!e.addressType.empty()) {
                values[n].ulPropTag = PR_ADDRTYPE_W;
                values[n++].Value.lpszW = e.addressType.data();
            }
            values[n].ulPropTag = PR_ENTRYID;
            values[n++].Value.bin = ChangeTracking::Bin(e.entryId);
            values[n].ulPropTag = PR_EMAIL_ADDRESS_W;
            values[n++].Value.lpszW = e.address.data();
            values[n].ulPropTag = PR_OBJECT_TYPE;
            values[n++].Value.l = e.list ? MAPI_DISTLIST : MAPI_MAILUSER;
            SRow row{0, n, values};
            data->HrModifyRow(&row);
        }
        hr = data->HrGetView(nullptr, nullptr, 0, table);
        data->Release();
        return hr;
    }
    STDMETHODIMP GetHierarchyTable(ULONG, LPMAPITABLE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG *, LPUNKNOWN *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetSearchCriteria(ULONG, LPSRestriction *, LPENTRYLIST *, ULONG *) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP CreateEntry(ULONG, LPENTRYID, ULONG, LPMAPIPROP *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CopyEntries(LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DeleteEntries(LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ResolveNames(LPSPropTagArray, ULONG, LPADRLIST, LPFlagList) override { return MAPI_E_NO_SUPPORT; }

private:
    std::vector<Entry> m_entries;
};

// The profile's support object with scripted lists: OpenEntry answers the lists by entry id (an
// id "mailuser" opens as a mail user), CreateOneOff makes one-off ids as MAPI does, the rest goes to
// the support object the profile had. While it lives the store's profile and the global profile hand
// it out.
class ListSupport final : public IMAPISupport {
public:
    explicit ListSupport(Store::IStoreContext *context)
    {
        std::wstring profile;
        if (context) {
            context->GetProfileName(profile);
        }
        for (const std::wstring &name : {profile, std::wstring(Rpc::UserSession::GetGlobalProfileName())}) {
            if (std::find(m_profiles.begin(), m_profiles.end(), name) != m_profiles.end()) {
                continue;
            }
            IMAPISupport *previous = Rpc::UserSession::GetSupportObject(name.c_str());
            if (previous) {
                previous->AddRef();
                m_base = m_base == &m_oneOff ? previous : m_base;
            }
            m_profiles.push_back(name);
            m_previous.push_back(previous);
        }
        for (const std::wstring &name : m_profiles) {
            Rpc::UserSession::SetSupportObject(name.c_str(), this);
        }
    }
    ~ListSupport()
    {
        for (size_t i = 0; i < m_profiles.size(); ++i) {
            if (m_previous[i]) {
                Rpc::UserSession::SetSupportObject(m_profiles[i].c_str(), m_previous[i]);
                m_previous[i]->Release();
            } else {
                Rpc::UserSession::ReleaseSupportObject(m_profiles[i].c_str());
            }
        }
    }
    ListSupport(const ListSupport &) = delete;
    ListSupport &operator=(const ListSupport &) = delete;

    void Add(const std::string &id, std::vector<Entry> entries)
    {
        m_lists.emplace(IdOf(id), std::make_unique<ScriptedList>(std::move(entries)));
    }

    STDMETHODIMP QueryInterface(REFIID riid, LPVOID *ppv) override { return m_base->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG, ULONG *type, LPUNKNOWN *out) override
    {
        const Bytes key(reinterpret_cast<BYTE *>(id), reinterpret_cast<BYTE *>(id) + cb);
        auto found = m_lists.find(key);
        if (key == IdOf("mailuser") && !m_lists.empty()) {
            found = m_lists.begin();
        } else if (found == m_lists.end()) {
            return MAPI_E_NOT_FOUND;
        }
        *type = key == IdOf("mailuser") ? MAPI_MAILUSER : MAPI_DISTLIST;
        *out = found->second.get();
        (*out)->AddRef();
        return S_OK;
    }
    STDMETHODIMP CreateOneOff(LPWSTR name, LPWSTR type, LPWSTR address, ULONG flags, ULONG *cb, LPENTRYID *id) override
    {
        return m_oneOff.CreateOneOff(name, type, address, flags, cb, id);
    }
    STDMETHODIMP GetLastError(HRESULT a0, ULONG a1, LPMAPIERROR *a2) override
    {
        return m_base->GetLastError(a0, a1, a2);
    }
    STDMETHODIMP GetMemAllocRoutines(LPALLOCATEBUFFER *a0, LPALLOCATEMORE *a1, LPFREEBUFFER *a2) override
    {
        return m_base->GetMemAllocRoutines(a0, a1, a2);
    }
    STDMETHODIMP Subscribe(LPNOTIFKEY a0, ULONG a1, ULONG a2, LPMAPIADVISESINK a3, ULONG *a4) override
    {
        return m_base->Subscribe(a0, a1, a2, a3, a4);
    }
    STDMETHODIMP Unsubscribe(ULONG a0) override { return m_base->Unsubscribe(a0); }
    STDMETHODIMP Notify(LPNOTIFKEY a0, ULONG a1, LPNOTIFICATION a2, ULONG *a3) override
    {
        return m_base->Notify(a0, a1, a2, a3);
    }
    STDMETHODIMP ModifyStatusRow(ULONG a0, LPSPropValue a1, ULONG a2) override
    {
        return m_base->ModifyStatusRow(a0, a1, a2);
    }
    STDMETHODIMP OpenProfileSection(LPMAPIUID a0, ULONG a1, LPPROFSECT *a2) override
    {
        return m_base->OpenProfileSection(a0, a1, a2);
    }
    STDMETHODIMP RegisterPreprocessor(LPMAPIUID a0, LPWSTR a1, LPWSTR a2, LPSTR a3, LPSTR a4, ULONG a5) override
    {
        return m_base->RegisterPreprocessor(a0, a1, a2, a3, a4, a5);
    }
    STDMETHODIMP NewUID(LPMAPIUID a0) override { return m_base->NewUID(a0); }
    STDMETHODIMP MakeInvalid(ULONG a0, LPVOID a1, ULONG a2, ULONG a3) override
    {
        return m_base->MakeInvalid(a0, a1, a2, a3);
    }
    STDMETHODIMP SpoolerYield(ULONG a0) override { return m_base->SpoolerYield(a0); }
    STDMETHODIMP SpoolerNotify(ULONG a0, LPVOID a1) override { return m_base->SpoolerNotify(a0, a1); }
    STDMETHODIMP SetProviderUID(LPMAPIUID a0, ULONG a1) override { return m_base->SetProviderUID(a0, a1); }
    STDMETHODIMP CompareEntryIDs(ULONG a0, LPENTRYID a1, ULONG a2, LPENTRYID a3, ULONG a4, ULONG *a5) override
    {
        return m_base->CompareEntryIDs(a0, a1, a2, a3, a4, a5);
    }
    STDMETHODIMP OpenTemplateID(ULONG a0, LPENTRYID a1, ULONG a2, LPMAPIPROP a3, LPCIID a4, LPMAPIPROP *a5,
                                LPMAPIPROP a6) override
    {
        return m_base->OpenTemplateID(a0, a1, a2, a3, a4, a5, a6);
    }
    STDMETHODIMP GetOneOffTable(ULONG a0, LPMAPITABLE *a1) override { return m_base->GetOneOffTable(a0, a1); }
    STDMETHODIMP Address(ULONG *a0, LPADRPARM a1, LPADRLIST *a2) override { return m_base->Address(a0, a1, a2); }
    STDMETHODIMP Details(ULONG *a0, LPFNDISMISS a1, LPVOID a2, ULONG a3, LPENTRYID a4, LPFNBUTTON a5, LPVOID a6,
                         LPWSTR a7, ULONG a8) override
    {
        return m_base->Details(a0, a1, a2, a3, a4, a5, a6, a7, a8);
    }
    STDMETHODIMP NewEntry(ULONG a0, ULONG a1, ULONG a2, LPENTRYID a3, ULONG a4, LPENTRYID a5, LPULONG a6,
                          LPENTRYID *a7) override
    {
        return m_base->NewEntry(a0, a1, a2, a3, a4, a5, a6, a7);
    }
    STDMETHODIMP DoConfigPropsheet(ULONG a0, ULONG a1, LPWSTR a2, LPMAPITABLE a3, LPMAPIPROP a4, ULONG a5) override
    {
        return m_base->DoConfigPropsheet(a0, a1, a2, a3, a4, a5);
    }
    STDMETHODIMP CopyMessages(LPCIID a0, LPVOID a1, LPENTRYLIST a2, LPCIID a3, LPVOID a4, ULONG a5, LPMAPIPROGRESS a6,
                              ULONG a7) override
    {
        return m_base->CopyMessages(a0, a1, a2, a3, a4, a5, a6, a7);
    }
    STDMETHODIMP CopyFolder(LPCIID a0, LPVOID a1, ULONG a2, LPENTRYID a3, LPCIID a4, LPVOID a5, LPWSTR a6, ULONG a7,
                            LPMAPIPROGRESS a8, ULONG a9) override
    {
        return m_base->CopyFolder(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    }
    STDMETHODIMP DoCopyTo(LPCIID a0, LPVOID a1, ULONG a2, LPCIID a3, LPSPropTagArray a4, ULONG a5, LPMAPIPROGRESS a6,
                          LPCIID a7, LPVOID a8, ULONG a9, LPSPropProblemArray *a10) override
    {
        return m_base->DoCopyTo(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
    }
    STDMETHODIMP DoCopyProps(LPCIID a0, LPVOID a1, LPSPropTagArray a2, ULONG a3, LPMAPIPROGRESS a4, LPCIID a5,
                             LPVOID a6, ULONG a7, LPSPropProblemArray *a8) override
    {
        return m_base->DoCopyProps(a0, a1, a2, a3, a4, a5, a6, a7, a8);
    }
    STDMETHODIMP DoProgressDialog(ULONG a0, ULONG a1, LPMAPIPROGRESS *a2) override
    {
        return m_base->DoProgressDialog(a0, a1, a2);
    }
    STDMETHODIMP ReadReceipt(ULONG a0, LPMESSAGE a1, LPMESSAGE *a2) override { return m_base->ReadReceipt(a0, a1, a2); }
    STDMETHODIMP PrepareSubmit(LPMESSAGE a0, ULONG *a1) override { return m_base->PrepareSubmit(a0, a1); }
    STDMETHODIMP ExpandRecips(LPMESSAGE a0, ULONG *a1) override { return m_base->ExpandRecips(a0, a1); }
    STDMETHODIMP UpdatePAB(ULONG a0, LPMESSAGE a1) override { return m_base->UpdatePAB(a0, a1); }
    STDMETHODIMP DoSentMail(ULONG a0, LPMESSAGE a1) override { return m_base->DoSentMail(a0, a1); }
    STDMETHODIMP OpenAddressBook(LPCIID a0, ULONG a1, LPADRBOOK *a2) override
    {
        return m_base->OpenAddressBook(a0, a1, a2);
    }
    STDMETHODIMP Preprocess(ULONG a0, ULONG a1, LPENTRYID a2) override { return m_base->Preprocess(a0, a1, a2); }
    STDMETHODIMP CompleteMsg(ULONG a0, ULONG a1, LPENTRYID a2) override { return m_base->CompleteMsg(a0, a1, a2); }
    STDMETHODIMP StoreLogoffTransports(ULONG *a0) override { return m_base->StoreLogoffTransports(a0); }
    STDMETHODIMP StatusRecips(LPMESSAGE a0, LPADRLIST a1) override { return m_base->StatusRecips(a0, a1); }
    STDMETHODIMP WrapStoreEntryID(ULONG a0, LPENTRYID a1, ULONG *a2, LPENTRYID *a3) override
    {
        return m_base->WrapStoreEntryID(a0, a1, a2, a3);
    }
    STDMETHODIMP ModifyProfile(ULONG a0) override { return m_base->ModifyProfile(a0); }
    STDMETHODIMP IStorageFromStream(LPUNKNOWN a0, LPCIID a1, ULONG a2, LPSTORAGE *a3) override
    {
        return m_base->IStorageFromStream(a0, a1, a2, a3);
    }
    STDMETHODIMP GetSvcConfigSupportObj(ULONG a0, LPMAPISUP *a1) override
    {
        return m_base->GetSvcConfigSupportObj(a0, a1);
    }

private:
    OneOffSupport m_oneOff;
    IMAPISupport *m_base = &m_oneOff;
    std::map<Bytes, std::unique_ptr<ScriptedList>> m_lists;
    std::vector<std::wstring> m_profiles;
    std::vector<IMAPISupport *> m_previous;
    ULONG m_refs = 1;
};

}  // namespace Korvex::Test::StoreObjects
