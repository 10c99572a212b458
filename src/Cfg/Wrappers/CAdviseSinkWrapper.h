// The sheet's advise sink as the display table sees it: a row-modified notification names the row
// by its PR_CONTROL_ID in place of its PR_ROWID, which is how the sheet finds the control. The
// wrapper holds one reference on the inner sink for each reference on itself.
#pragma once

#include <windows.h>
#include <mapidefs.h>

class CAdviseSinkWrapper : public IMAPIAdviseSink {
public:
    // Count 0; the creator adds the first reference.
    explicit CAdviseSinkWrapper(IMAPIAdviseSink *inner);
    CAdviseSinkWrapper(const CAdviseSinkWrapper &) = delete;
    CAdviseSinkWrapper &operator=(const CAdviseSinkWrapper &) = delete;

    // The inner sink answers; IID_IUnknown and IID_IAdviseSink are then handed out as the wrapper.
    STDMETHODIMP QueryInterface(REFIID riid, LPVOID *ppvObj) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // One row-modified notification indexed by PR_ROWID reaches the inner sink as a copy indexed by
    // the row's PR_CONTROL_ID; everything else passes unchanged.
    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override;

private:
    virtual ~CAdviseSinkWrapper() = default;

    volatile LONG m_cRef = 0;
    IMAPIAdviseSink *m_pInner;
};
