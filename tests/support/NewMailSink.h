// Counts the new-mail notifications an advise sink of a store is given.
//   NewMailSink sink;
//   store->Advise(0, nullptr, fnevNewMail, &sink, &connection);
#pragma once

#include <windows.h>
#include <mapidefs.h>

namespace Korvex::Test {

class NewMailSink : public IMAPIAdviseSink {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IMAPIAdviseSink) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&m_refs); }
    STDMETHODIMP_(ULONG) OnNotify(ULONG count, LPNOTIFICATION notifications) override
    {
        for (ULONG i = 0; i < count; ++i) {
            if (notifications[i].ulEventType == fnevNewMail) {
                InterlockedIncrement(&m_newMail);
            }
        }
        return 0;
    }
    LONG NewMail() const { return m_newMail; }

private:
    volatile LONG m_refs = 1;
    volatile LONG m_newMail = 0;
};

}  // namespace Korvex::Test
