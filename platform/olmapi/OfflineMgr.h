// The offline object HrOpenOfflineObj hands out: IMAPIOfflineMgr over one profile's
// OfflineState. It checks arguments and keeps its own sink registrations, which go when it does.
#pragma once

#include <memory>

#include "KvxMapiOffline.h"
#include "OfflineState.h"

namespace KvxOlmapi {

class OfflineMgr final : public IMAPIOfflineMgr {
public:
    explicit OfflineMgr(std::shared_ptr<OfflineState> state);
    OfflineMgr(const OfflineMgr &) = delete;
    OfflineMgr &operator=(const OfflineMgr &) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IMAPIOffline
    STDMETHODIMP SetCurrentState(ULONG flags, ULONG mask, ULONG state, void *reserved) override;
    STDMETHODIMP GetCapabilities(ULONG *capabilities) override;
    STDMETHODIMP GetCurrentState(ULONG *state) override;
    STDMETHODIMP Placeholder() override;
    // IMAPIOfflineMgr
    STDMETHODIMP Advise(ULONG flags, MAPIOFFLINE_ADVISEINFO *info, ULONG *token) override;
    STDMETHODIMP Unadvise(ULONG flags, ULONG token) override;

private:
    ~OfflineMgr();

    LONG m_refs = 1;  // the creator's reference
    std::shared_ptr<OfflineState> m_state;
};

}  // namespace KvxOlmapi
