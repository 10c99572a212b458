#include "Sync/StoreCompaction.h"

#include <mapiutil.h>
#include <mapix.h>

#include "Mapi/Memory.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Sync\\StoreCompaction.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

}  // namespace

HRESULT ConfigureStoreCompaction(const std::wstring &profileName, const wchar_t *function)
{
    Comment()(L"getting the IProfAdmin interface.");
    Util::ScopedInterface<IProfAdmin> profiles;
    HRESULT hr = MAPIAdminProfiles(0, profiles.Out());
    if (FAILED(hr) || !profiles) {
        Error(function, __LINE__)(L"Failed to retreive IProfAdmin interface. Error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    Comment()(L"getting the IMsgServiceAdmin interface for profile: %s.", profileName.c_str());
    Util::ScopedInterface<IMsgServiceAdmin> admin;
    hr = profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(profileName.c_str())), nullptr, 0,
                                 MAPI_UNICODE, admin.Out());
    if (FAILED(hr) || !admin) {
        Error(function, __LINE__)(L"Failed to retreive AdminServices interface for profile %ls. Error 0x%x",
                                  profileName.c_str(), static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    Util::ScopedInterface<IMAPITable> services;
    hr = admin->GetMsgServiceTable(MAPI_UNICODE, services.Out());
    if (FAILED(hr) || !services) {
        Error(function, __LINE__)(L"IMsgServiceAdmin::GetMsgServiceTable failed with error 0x%x",
                                  static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_SERVICE_NAME_W, PR_SERVICE_UID}};
    services->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    ULONG count = 0;
    hr = services->GetRowCount(0, &count);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"GetRowCount failed with error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    Comment()(L"there are %d rows in the msg services table. analyzing the rows...", static_cast<int>(count));
    Util::ScopedRowSet rows;
    hr = services->QueryRows(static_cast<LONG>(count), 0, rows.Out());
    if (FAILED(hr) || !rows || rows->cRows == 0) {
        Error(function, __LINE__)(L"IMAPITable::QueryRows failed on Message service table. Error 0x%x",
                                  static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    ULONG index = 0;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue &name = rows->aRow[i].lpProps[0];
        if (name.ulPropTag == PR_SERVICE_NAME_W && name.Value.lpszW && _wcsicmp(name.Value.lpszW, L"KVMS") == 0) {
            index = i;
        }
    }
    Comment()(L"ulIndexOfDelegationService is %d.", static_cast<int>(index));
    const SPropValue &uid = rows->aRow[index].lpProps[1];
    if (uid.ulPropTag != PR_SERVICE_UID || uid.Value.bin.cb != sizeof(MAPIUID)) {
        Error(function, __LINE__)(L"Failed to configure store . Error 0x%x", static_cast<unsigned>(MAPI_E_NOT_FOUND));
        return MAPI_E_NOT_FOUND;
    }
    Comment()(L"trying to configure this message service.");
    SPropValue compact{};
    compact.ulPropTag = kKdbCompactProp;
    hr = admin->ConfigureMsgService(reinterpret_cast<LPMAPIUID>(uid.Value.bin.lpb), 0, SERVICE_UI_ALWAYS, 1, &compact);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"Failed to configure store . Error 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

}  // namespace Korvex::Sync
