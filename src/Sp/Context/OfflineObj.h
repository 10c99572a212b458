// Outlook's offline notifications for the store provider: the sink the connection-state thread
// registers with the profile's offline manager. Going offline drops the waitsets; going online
// starts the service threads and syncs every store.
//   KvxAtl::CComObject<COfflineObj> *sink = nullptr;
//   KvxAtl::CComObject<COfflineObj>::CreateInstance(&sink);
#pragma once

#include <windows.h>

#include "Context/MapiOfflineApi.h"
#include "atlite/AtlLite.h"

namespace Korvex::Store {

class COfflineObj : public KvxAtl::CComObjectRootEx<KvxAtl::CComSingleThreadModel>, public IMAPIOfflineNotify {
public:
    BEGIN_COM_MAP(COfflineObj)
        COM_INTERFACE_ENTRY_IID(kIidMAPIOfflineNotify, IMAPIOfflineNotify)
    END_COM_MAP()

    COfflineObj() = default;
    STDMETHOD_(void, Notify)(const MapiOfflineNotify *notification) override;
};

}  // namespace Korvex::Store
