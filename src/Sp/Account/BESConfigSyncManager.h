// The process-wide manager of the BlackBerry server's handheld configuration, as a stand-in: it
// records its calls (StubCallLog) and answers E_NOTIMPL.
#pragma once

#include <windows.h>

namespace Korvex::Store {
class IStoreContext;
}

namespace Korvex::Sync {

class BESConfigSyncManager {
public:
    static BESConfigSyncManager *GetInstance();

    HRESULT UploadToServer(Store::IStoreContext *context);
    HRESULT DownloadFromServer(Store::IStoreContext *context);
    HRESULT UploadEmptyConfigToServer(Store::IStoreContext *context);

private:
    BESConfigSyncManager() = default;
};

}  // namespace Korvex::Sync
