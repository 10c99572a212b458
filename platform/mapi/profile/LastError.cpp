#include "LastError.h"

#include "TextArg.h"

#include <mapicode.h>
#include <mapix.h>

#include <cstring>

namespace KvxMapi::Profiles {

void LastError::Set(const MAPIERROR *error, bool wide)
{
    std::lock_guard guard(m_lock);
    if (!error) {
        m_saved.reset();
        return;
    }
    const ULONG flags = wide ? MAPI_UNICODE : 0;
    m_saved = Saved{ArgText(error->lpszError, flags), ArgText(error->lpszComponent, flags), error->ulLowLevelError,
                    error->ulContext};
}

void LastError::Clear()
{
    std::lock_guard guard(m_lock);
    m_saved.reset();
}

HRESULT LastError::Get(ULONG flags, LPMAPIERROR *out) const
{
    if (!out) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *out = nullptr;
    if (flags & ~MAPI_UNICODE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    std::lock_guard guard(m_lock);
    if (!m_saved) {
        return S_OK;
    }
    LPMAPIERROR error = nullptr;
    HRESULT hr = MAPIAllocateBuffer(sizeof(MAPIERROR), reinterpret_cast<void **>(&error));
    if (FAILED(hr)) {
        return hr;
    }
    *error = {};
    error->ulVersion = MAPI_ERROR_VERSION;
    error->ulLowLevelError = m_saved->lowLevel;
    error->ulContext = m_saved->context;
    auto copy = [&](const std::wstring &text) -> LPTSTR {
        void *p = nullptr;
        if (flags & MAPI_UNICODE) {
            MAPIAllocateMore(static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t)), error, &p);
            if (p) {
                std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
            }
        } else {
            std::string narrow = NarrowText(text);
            MAPIAllocateMore(static_cast<ULONG>(narrow.size() + 1), error, &p);
            if (p) {
                std::memcpy(p, narrow.c_str(), narrow.size() + 1);
            }
        }
        return static_cast<LPTSTR>(p);
    };
    error->lpszError = copy(m_saved->error);
    error->lpszComponent = copy(m_saved->component);
    *out = error;
    return S_OK;
}

}  // namespace KvxMapi::Profiles
