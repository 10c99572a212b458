#include "Provider/IAttachWrapperImpl.h"

#include "Provider/WrapperForwarding.h"

namespace Korvex::Store::Wrappers {

using Util::LogBits::AreaMAPI;

KVX_WRAP_CTOR_DTOR(IAttachWrapperImpl, IAttach, AreaMAPI)
KVX_WRAP_PROP_COMMON(KVX_WRAP_FORWARD, IAttachWrapperImpl)
KVX_WRAP_PROP_OPENPROPERTY(KVX_WRAP_FORWARD, IAttachWrapperImpl)
KVX_WRAP_PROP_SETPROPS(KVX_WRAP_FORWARD, IAttachWrapperImpl)
KVX_WRAP_PROP_DELETEPROPS(KVX_WRAP_FORWARD, IAttachWrapperImpl)

}  // namespace Korvex::Store::Wrappers
