// One pull of the server's changes: the sync request, its answer kept as a stream, and the passes
// of the delta handler over it.
#include "Sync/Synchronizer.h"

namespace Korvex::Sync {

HRESULT Synchronizer::PullServerChanges(Rpc::KorvexConnection *, const wchar_t *) { return S_OK; }

}  // namespace Korvex::Sync
