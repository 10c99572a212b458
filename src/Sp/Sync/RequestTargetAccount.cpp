#include "Sync/RequestTargetAccount.h"

#include "Context/IStoreContext.h"
#include "Rpc/Request.h"

namespace Korvex::Sync {

bool SetRequestTargetAccount(Rpc::Request *request, Store::IStoreContext *context)
{
    if (!request || !context) {
        return false;
    }
    // A zero id names no account.
    GUID owner{};
    if (context->GetStoreOwnerGuid(owner) && owner != GUID{}) {
        request->SetTargetAccount(owner);
    }
    return context->IsPrimaryStore() != FALSE;
}

}  // namespace Korvex::Sync
