#include "Wrappers/IMAPISupportWrapperImpl.h"

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"

namespace Korvex::Store::Wrappers {

using namespace Util::LogBits;

IMAPISupportWrapperImpl::IMAPISupportWrapperImpl(IMAPISupport *inner, BOOL addRef) : ComWrapper(inner, addRef)
{
    CLogBlock block(AreaMAPI, FnCtorDtor, L"Korvex::Store::Wrappers::IMAPISupportWrapperImpl::IMAPISupportWrapperImpl",
                    IdText());
}

IMAPISupportWrapperImpl::~IMAPISupportWrapperImpl()
{
    CLogBlock block(AreaMAPI, FnCtorDtor, L"Korvex::Store::Wrappers::IMAPISupportWrapperImpl::~IMAPISupportWrapperImpl",
                    IdText());
}

#define KVX_SUPPORT_FORWARD(Method, Params, Args)                                                                    \
    STDMETHODIMP IMAPISupportWrapperImpl::Method Params                                                              \
    {                                                                                                                \
        CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::Wrappers::IMAPISupportWrapperImpl::" #Method, IdText());    \
        return m_pInner->Method Args;                                                                                \
    }
KVX_SUPPORT_METHODS(KVX_SUPPORT_FORWARD)
#undef KVX_SUPPORT_FORWARD

}  // namespace Korvex::Store::Wrappers
