// A store that passes every call to a real store, except the few a test replaces: named-property
// mapping, property reads and opening entries. It shows how the MAPI helpers treat a store that answers badly.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiguid.h>

#include "common/PropForwarder.h"

#include <functional>

namespace Korvex::Test {

class StoreFilter final : public KvxPlatform::PropForwarder<StoreFilter, IMsgStore> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIProp || riid == IID_IMsgStore; }

    using NamesHook = std::function<HRESULT(ULONG count, LPMAPINAMEID *names, ULONG flags, LPSPropTagArray *tags)>;
    using PropsHook = std::function<HRESULT(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values)>;
    using OpenHook = std::function<HRESULT(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG *type, LPUNKNOWN *out)>;

    // Holds one reference on the inner store; starts with one reference of its own.
    explicit StoreFilter(IMsgStore *inner);

    IMsgStore *Inner() const { return m_inner; }
    void OnGetIDsFromNames(NamesHook hook) { m_names = std::move(hook); }
    void OnGetProps(PropsHook hook) { m_props = std::move(hook); }
    void OnOpenEntry(OpenHook hook) { m_open = std::move(hook); }

    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) override
    {
        return m_props ? m_props(tags, flags, count, values) : m_inner->GetProps(tags, flags, count, values);
    }
    STDMETHODIMP GetIDsFromNames(ULONG count, LPMAPINAMEID *names, ULONG flags, LPSPropTagArray *tags) override
    {
        return m_names ? m_names(count, names, flags, tags) : m_inner->GetIDsFromNames(count, names, flags, tags);
    }
    STDMETHODIMP Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink, ULONG *connection) override
    {
        return m_inner->Advise(cb, id, mask, sink, connection);
    }
    STDMETHODIMP Unadvise(ULONG connection) override { return m_inner->Unadvise(connection); }
    STDMETHODIMP CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags,
                                 ULONG *result) override
    {
        return m_inner->CompareEntryIDs(cb1, id1, cb2, id2, flags, result);
    }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG *type, LPUNKNOWN *out) override
    {
        return m_open ? m_open(cb, id, iid, flags, type, out) : m_inner->OpenEntry(cb, id, iid, flags, type, out);
    }
    STDMETHODIMP SetReceiveFolder(LPTSTR cls, ULONG flags, ULONG cb, LPENTRYID id) override
    {
        return m_inner->SetReceiveFolder(cls, flags, cb, id);
    }
    STDMETHODIMP GetReceiveFolder(LPTSTR cls, ULONG flags, ULONG *cb, LPENTRYID *id, LPTSTR *explicitClass) override
    {
        return m_inner->GetReceiveFolder(cls, flags, cb, id, explicitClass);
    }
    STDMETHODIMP GetReceiveFolderTable(ULONG flags, LPMAPITABLE *table) override
    {
        return m_inner->GetReceiveFolderTable(flags, table);
    }
    STDMETHODIMP StoreLogoff(ULONG *flags) override { return m_inner->StoreLogoff(flags); }
    STDMETHODIMP AbortSubmit(ULONG cb, LPENTRYID id, ULONG flags) override
    {
        return m_inner->AbortSubmit(cb, id, flags);
    }
    STDMETHODIMP GetOutgoingQueue(ULONG flags, LPMAPITABLE *table) override
    {
        return m_inner->GetOutgoingQueue(flags, table);
    }
    STDMETHODIMP SetLockState(LPMESSAGE message, ULONG state) override { return m_inner->SetLockState(message, state); }
    STDMETHODIMP FinishedMsg(ULONG flags, ULONG cb, LPENTRYID id) override { return m_inner->FinishedMsg(flags, cb, id); }
    STDMETHODIMP NotifyNewMail(LPNOTIFICATION notification) override { return m_inner->NotifyNewMail(notification); }

private:
    IMsgStore *m_inner;  // the reference is the forwarder's
    NamesHook m_names;
    PropsHook m_props;
    OpenHook m_open;
};

}  // namespace Korvex::Test
