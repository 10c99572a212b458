#include "Sync/CheckSetMigrateKDB.h"

#include "Logging/KorvexLogging.h"

namespace Korvex::Sync {

void CheckSetMigrateKDB(IMsgStore *store, bool serverSupportsKxs8)
{
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, L"Korvex::Sync::CheckSetMigrateKDB", L"");
    TraceVarArgs(true, false, Util::LogBits::AreaSync, Util::LogBits::General, nullptr, nullptr, 0, false)(
        L"store(%p) KXS8(%d): no migration needed", static_cast<void *>(store), serverSupportsKxs8 ? 1 : 0);
}

}  // namespace Korvex::Sync
