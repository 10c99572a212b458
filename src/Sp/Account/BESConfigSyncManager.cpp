#include "Account/BESConfigSyncManager.h"

#include "Account/StubCallLog.h"

namespace Korvex::Sync {

BESConfigSyncManager *BESConfigSyncManager::GetInstance()
{
    static BESConfigSyncManager instance;
    return &instance;
}

HRESULT BESConfigSyncManager::UploadToServer(Store::IStoreContext *)
{
    StubCallLog::Record("BESConfigSyncManager::UploadToServer");
    return E_NOTIMPL;
}

HRESULT BESConfigSyncManager::DownloadFromServer(Store::IStoreContext *)
{
    StubCallLog::Record("BESConfigSyncManager::DownloadFromServer");
    return E_NOTIMPL;
}

HRESULT BESConfigSyncManager::UploadEmptyConfigToServer(Store::IStoreContext *)
{
    StubCallLog::Record("BESConfigSyncManager::UploadEmptyConfigToServer");
    return E_NOTIMPL;
}

}  // namespace Korvex::Sync
