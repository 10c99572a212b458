// A forwarding IMAPISession that lives on the stack of the code that uses it: it holds no
// reference of its own on the inner session, never deletes itself, and its destructor forgets the
// inner session without releasing it.
//   IMAPISessionStackWrapperImpl session(mapiSession);
//   synchroniser.Run(&session);
#pragma once

#include <windows.h>
#include <mapix.h>

namespace Korvex::Store::Wrappers {

class IMAPISessionStackWrapperImpl : public IMAPISession {
public:
    explicit IMAPISessionStackWrapperImpl(IMAPISession *inner) : m_pInner(inner) {}
    virtual ~IMAPISessionStackWrapperImpl();
    IMAPISessionStackWrapperImpl(const IMAPISessionStackWrapperImpl &) = delete;
    IMAPISessionStackWrapperImpl &operator=(const IMAPISessionStackWrapperImpl &) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    // Counted for the callers' balance only: the object ends with its scope.
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    MAPI_IMAPISESSION_METHODS(override)

    IMAPISession *Inner() const { return m_pInner; }

private:
    IMAPISession *m_pInner;
    volatile LONG m_lRefCount = 1;
};

}  // namespace Korvex::Store::Wrappers
