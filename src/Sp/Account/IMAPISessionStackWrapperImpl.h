// A forwarding IMAPISession that lives on the stack of the code that uses it: it holds no
// reference on the inner session, counts none of its own (AddRef and Release answer 1), never
// deletes itself, and its destructor forgets the inner session without releasing it. Every call
// is logged as a call block and forwarded unchanged.
//   IMAPISessionStackWrapperImpl session(mapiSession);
//   COlkAccountHelper helper(profileName, &session);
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

    // IID_IUnknown and IID_IMAPISession give the wrapper itself, with no reference added.
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    MAPI_IMAPISESSION_METHODS(override)

    IMAPISession *Inner() const { return m_pInner; }

private:
    IMAPISession *m_pInner;
};

}  // namespace Korvex::Store::Wrappers
