// The offline object HrOpenOfflineObj hands out: IMAPIOfflineMgr over one profile's
// OfflineState. It checks arguments and keeps its own sink registrations, which go when it does.
#pragma once

#include <memory>

#include "KvxMapiOffline.h"
#include "OfflineState.h"
#include "common/ComObject.h"

namespace KvxOlmapi {

class OfflineMgr final : public KvxPlatform::ComObject<OfflineMgr, IMAPIOfflineMgr> {
public:
    static bool Answers(REFIID riid);
    static constexpr HRESULT kNullOutPointer = E_POINTER;

    explicit OfflineMgr(std::shared_ptr<OfflineState> state);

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

    std::shared_ptr<OfflineState> m_state;
};

}  // namespace KvxOlmapi
