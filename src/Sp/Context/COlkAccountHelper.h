// The helper the store context gives the client's account manager: the profile's name and a MAPI
// session. It lives on the stack of the code that initialises the manager, so its reference count
// is not kept; the session is handed out without a reference.
//   IMAPISessionStackWrapperImpl session(mapiSession);
//   COlkAccountHelper helper(profileName, &session);
//   manager->Init(&helper, kAcctInitNoSyncMapiAccts);
#pragma once

#include <windows.h>
#include <mapix.h>

#include <string>

#include "Context/OlkAccountApi.h"

namespace Korvex::Store {

class COlkAccountHelper : public IOlkAccountHelper {
public:
    COlkAccountHelper(std::wstring profileName, IMAPISession *session);
    virtual ~COlkAccountHelper() = default;
    COlkAccountHelper(const COlkAccountHelper &) = delete;
    COlkAccountHelper &operator=(const COlkAccountHelper &) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP PlaceHolder1(LPVOID) override { return E_NOTIMPL; }
    // The profile's name into a buffer of *length characters; E_OUTOFMEMORY when it does not fit
    // with its terminator.
    STDMETHODIMP GetIdentity(LPWSTR identity, DWORD *length) override;
    STDMETHODIMP GetMapiSession(LPUNKNOWN *session) override;
    STDMETHODIMP HandsOffSession() override { return S_OK; }

private:
    std::wstring m_profileName;
    IMAPISession *m_pSession;
};

}  // namespace Korvex::Store
