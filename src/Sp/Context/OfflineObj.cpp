#include "Context/OfflineObj.h"

#include "Context/StoreContextManager.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Rpc/ConnectionMgr.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }

}  // namespace

void COfflineObj::Notify(const MapiOfflineNotify *notification)
{
    if (!notification) {
        return;
    }
    g_logger.SetThreadName(L"ONOFFLIN", 1, 1, 0, L"");
    switch (notification->notifyType) {
    case kNotifyStateChangeStart:
        Comment()(L"-MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE_START");
        return;
    case kNotifyStateChangeDone:
        Comment()(L"-MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE_DONE");
        return;
    case kNotifyStateChange:
        Comment()(L"-MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE");
        break;
    default:
        return;
    }
    const ULONG state = notification->stateChange.ulStateNew & kOfflineStateMask;
    if (state == kOfflineStateOffline) {
        TraceVarArgs(true, true, 0, Warning, L"src\\Sp\\Context\\OfflineObj.cpp", L"Korvex::Store::COfflineObj::Notify",
                     __LINE__, false)(L"Outlook has transitioned from online to  offline");
        g_StoreContextManager.DestroyWaitSetMgr();
        Rpc::gConnMgr.NotifyOnlineOfflineTransition(false);
    } else if (state == kOfflineStateOnline) {
        Comment()(L"Outlook has transitioned from offline to online");
        Rpc::gConnMgr.NotifyOnlineOfflineTransition(true);
        g_StoreContextManager.InitializeStartThreads();
        g_StoreContextManager.SyncAll(0, 1);
    }
}

}  // namespace Korvex::Store
