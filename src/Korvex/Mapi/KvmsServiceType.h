// The kind of store a service of the system opens, as the store provider derives it from the
// profile record and hands it to the support wrapper.
#pragma once

namespace Korvex::Mapi {

enum KVMS_SERVICE_TYPE {
    KVMS_SERVICE_PRIMARY = 0,
    KVMS_SERVICE_SECONDARY = 1,  // a delegate store
    KVMS_SERVICE_EMBEDDED = 2
};

}  // namespace Korvex::Mapi
