// The module's entry points: the offline object and the test switch.
#include <windows.h>

#include "KvxMapiOffline.h"
#include "KvxOfflineTestSwitch.h"
#include "ModulePin.h"
#include "OfflineMgr.h"
#include "OfflineState.h"
#include "StateSwitch.h"
#include "common/HResultError.h"

using namespace KvxOlmapi;

STDAPI HrOpenOfflineObj(ULONG ulFlags, LPCWSTR pwszProfileNameIn, const GUID *pGUID,
                        const GUID *pInstance, IMAPIOfflineMgr **ppOffline)
{
    if (ppOffline != nullptr) {
        *ppOffline = nullptr;
    }
    if (ulFlags != 0 || !StateSwitch::IsValidProfileName(pwszProfileNameIn) || pGUID == nullptr ||
        *pGUID != GUID_GlobalState || pInstance != nullptr || ppOffline == nullptr) {
        return E_INVALIDARG;
    }
    return HResultError::Guard([&] {
        PinModule();
        *ppOffline = new OfflineMgr(OfflineState::ForProfile(pwszProfileNameIn));
        return S_OK;
    });
}

STDAPI KvxTestSetOfflineState(LPCWSTR pwszProfileName, ULONG ulState)
{
    if (!StateSwitch::IsValidProfileName(pwszProfileName) || !StateSwitch::IsValidState(ulState)) {
        return E_INVALIDARG;
    }
    return HResultError::Guard([&] {
        if (auto state = OfflineState::Find(pwszProfileName)) {
            state->Flip(ulState);
        } else {
            StateSwitch::FlipFor(pwszProfileName, ulState);
        }
        return S_OK;
    });
}
