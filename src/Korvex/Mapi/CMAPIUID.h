// One 16-byte MAPIUID as a value: the key of per-store data (a store's mapping signature).
// Ordered by its bytes as unsigned bytes in memory order.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

class KVXRPC_API CMAPIUID : public MAPIUID {
public:
    CMAPIUID();  // 16 zero bytes
    CMAPIUID(const MAPIUID &uid);
    CMAPIUID(const CMAPIUID &other);
    ~CMAPIUID() = default;

    CMAPIUID &operator=(const MAPIUID &uid);
    CMAPIUID &operator=(const CMAPIUID &other);

    bool operator==(const MAPIUID &uid) const;
    bool operator==(const CMAPIUID &other) const;
    bool operator<(const MAPIUID &uid) const;
    bool operator<(const CMAPIUID &other) const;
};

static_assert(sizeof(CMAPIUID) == sizeof(MAPIUID), "a CMAPIUID is exactly one MAPIUID");

}  // namespace Korvex::Mapi
