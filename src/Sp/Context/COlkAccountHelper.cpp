#include "Context/COlkAccountHelper.h"

#include <cwchar>
#include <utility>

namespace Korvex::Store {

COlkAccountHelper::COlkAccountHelper(std::wstring profileName, IMAPISession *session)
    : m_profileName(std::move(profileName)), m_pSession(session)
{
}

STDMETHODIMP COlkAccountHelper::QueryInterface(REFIID iid, void **out)
{
    if (!out || IsBadWritePtr(out, sizeof(*out))) {
        return E_INVALIDARG;
    }
    if (iid == IID_IUnknown || iid == kIidOlkAccountHelper) {
        *out = static_cast<IOlkAccountHelper *>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP COlkAccountHelper::GetIdentity(LPWSTR identity, DWORD *length)
{
    if (!identity || !length || IsBadReadPtr(length, sizeof(*length)) ||
        IsBadReadPtr(identity, static_cast<UINT_PTR>(*length) * sizeof(wchar_t))) {
        return E_INVALIDARG;
    }
    if (m_profileName.size() >= *length) {
        return E_OUTOFMEMORY;
    }
    std::wmemcpy(identity, m_profileName.c_str(), m_profileName.size() + 1);
    return S_OK;
}

STDMETHODIMP COlkAccountHelper::GetMapiSession(LPUNKNOWN *session)
{
    if (!session || IsBadWritePtr(session, sizeof(*session))) {
        return E_INVALIDARG;
    }
    *session = m_pSession;
    return S_OK;
}

}  // namespace Korvex::Store
