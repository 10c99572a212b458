#include "OfflineMgr.h"

#include "StateSwitch.h"
#include "common/HResultError.h"

namespace KvxOlmapi {

using KvxPlatform::HResultError;

// The records' layout is the platform's: 32-bit callers pass a 24-byte advise record.
static_assert(sizeof(void *) != 4 || sizeof(MAPIOFFLINE_ADVISEINFO) == 24);
static_assert(sizeof(void *) != 4 || sizeof(MAPIOFFLINE_NOTIFY) == 24);

namespace {

constexpr ULONG kSetStateFlags = MAPIOFFLINE_FLAG_BLOCK;
constexpr ULONG kCapabilities = MAPIOFFLINE_CAPABILITY_OFFLINE | MAPIOFFLINE_CAPABILITY_ONLINE;

bool IsValidAdviseInfo(const MAPIOFFLINE_ADVISEINFO &info)
{
    return info.ulSize >= sizeof(MAPIOFFLINE_ADVISEINFO) &&
           info.CallbackType == MAPIOFFLINE_CALLBACK_TYPE_NOTIFY && info.pCallback != nullptr &&
           info.ulAdviseType == MAPIOFFLINE_ADVISE_TYPE_STATECHANGE && info.ulStateMask != 0 &&
           (info.ulStateMask & ~static_cast<ULONG>(MAPIOFFLINE_STATE_ALL)) == 0;
}

}  // namespace

OfflineMgr::OfflineMgr(std::shared_ptr<OfflineState> state) : m_state(std::move(state)) {}

OfflineMgr::~OfflineMgr()
{
    m_state->Sinks().RemoveAll(this);
}

bool OfflineMgr::Answers(REFIID riid) { return riid == IID_IMAPIOfflineMgr; }

STDMETHODIMP OfflineMgr::SetCurrentState(ULONG flags, ULONG mask, ULONG state, void *reserved)
{
    if ((flags & ~kSetStateFlags) != 0 || mask != MAPIOFFLINE_STATE_OFFLINE_MASK ||
        !StateSwitch::IsValidState(state) || reserved != nullptr) {
        return E_INVALIDARG;
    }
    return HResultError::Guard([&] {
        m_state->Change(state, (flags & MAPIOFFLINE_FLAG_BLOCK) != 0);
        return S_OK;
    });
}

STDMETHODIMP OfflineMgr::GetCapabilities(ULONG *capabilities)
{
    if (capabilities == nullptr) {
        return E_INVALIDARG;
    }
    *capabilities = kCapabilities;
    return S_OK;
}

STDMETHODIMP OfflineMgr::GetCurrentState(ULONG *state)
{
    if (state == nullptr) {
        return E_INVALIDARG;
    }
    *state = m_state->Current();
    return S_OK;
}

STDMETHODIMP OfflineMgr::Placeholder()
{
    return E_NOTIMPL;
}

STDMETHODIMP OfflineMgr::Advise(ULONG flags, MAPIOFFLINE_ADVISEINFO *info, ULONG *token)
{
    if (token != nullptr) {
        *token = 0;
    }
    if (flags != MAPIOFFLINE_ADVISE_DEFAULT || info == nullptr || token == nullptr ||
        !IsValidAdviseInfo(*info)) {
        return E_INVALIDARG;
    }
    return HResultError::Guard([&] {
        IMAPIOfflineNotify *sink = nullptr;
        HRESULT hr = info->pCallback->QueryInterface(IID_IMAPIOfflineNotify, reinterpret_cast<void **>(&sink));
        if (FAILED(hr) || sink == nullptr) {
            return E_NOINTERFACE;
        }
        try {
            *token = m_state->Sinks().Add(sink, info->ulClientToken, info->ulStateMask, this);
        } catch (...) {
            sink->Release();
            throw;
        }
        sink->Release();  // the registration holds its own reference
        return S_OK;
    });
}

STDMETHODIMP OfflineMgr::Unadvise(ULONG flags, ULONG token)
{
    if (flags != MAPIOFFLINE_UNADVISE_DEFAULT) {
        return E_INVALIDARG;
    }
    return HResultError::Guard([&] { return m_state->Sinks().Remove(token, this) ? S_OK : E_INVALIDARG; });
}

}  // namespace KvxOlmapi
