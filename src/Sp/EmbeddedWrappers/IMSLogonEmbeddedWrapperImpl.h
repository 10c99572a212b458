// The logon object of an embedded store: its calls go to the embedded store object, Logoff to the
// inner logon when there is one. It is not listed among the open wrappers.
#pragma once

#include <windows.h>
#include <mapispi.h>

#include "Com/ComRefCounted.h"
#include "ScopedInterface.h"

namespace Korvex::Store::Wrappers {

class IMSLogonEmbeddedWrapperImpl : public Util::ComRefCounted<IMSLogon> {
public:
    // Takes one reference on each object given (the inner logon may be null).
    IMSLogonEmbeddedWrapperImpl(IMsgStore *store, IMSLogon *innerLogon, IMAPISupport *support);
    ~IMSLogonEmbeddedWrapperImpl() override;

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    MAPI_IMSLOGON_METHODS(override)

private:
    // A failure while the store object goes (stores of a shutting-down parent) is logged, not raised.
    void ReleaseMsgStoreWithHandler();

    Util::ScopedInterface<IMsgStore> m_store;
    Util::ScopedInterface<IMSLogon> m_innerLogon;
    Util::ScopedInterface<IMAPISupport> m_support;
};

}  // namespace Korvex::Store::Wrappers
