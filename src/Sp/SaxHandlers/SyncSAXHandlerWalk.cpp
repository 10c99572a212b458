// One id of an initial folder walk under the walk's failure handlers: what each server fault
// means for the id and for the rest of the walk.
#include "SaxHandlers/SyncSAXHandler.h"

#include "Errors/C_Exception.h"
#include "Errors/SETranslator.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/ServiceFaultException.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerWalk.cpp";
const wchar_t kFunction[] = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::WalkId";

TraceVarArgs Error(int line) { return SynchronizerLog::Error(kSource, kFunction, line); }

constexpr int kProgressReleased = 8;
constexpr DWORD kInvalidServerResponse = 12152;

}  // namespace

// Runs body and turns what it throws into a decision: true goes on with the next id, false ends
// the walk with the value in result. On the true paths result is not written, so the caller sets
// it beforehand. Handlers are tried from the top, so one for a derived exception type has to stand
// before the one for its base.
bool SyncSAXHandler::WalkId(long id, HRESULT &result, const std::function<void()> &body, bool photosPass)
{
    auto release = [this](const wchar_t *key) {
        if (m_pConnection) {
            m_pConnection->ReleaseProgressTask(kProgressReleased, key);
        }
    };
    try {
        body();
        return true;
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        release(L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC");
        Error(__LINE__)(L"Response is soap error exception (%s).", e.ErrorCode());
        // Maintenance mode ends the walk without recording a failure against the id or marking the
        // folder for repair, unlike the service fault below.
        result = E_FAIL;
        return false;
    } catch (const Rpc::ServiceFaultException &e) {
        release(L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC");
        Error(__LINE__)(L"ServiceFaultException: '%s', error message: '%s'", e.FaultCode(), e.ExcepText());
        RecordServiceFault(id, e);
        MarkFolderRepair();
        return true;
    } catch (const Rpc::FileDownloadFaultException &e) {
        release(L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC");
        // A download fault shows maintenance mode only in its text. The search is case-sensitive,
        // and the null check comes first because strstr must not be given a null pointer.
        if (e.ErrorText() && strstr(e.ErrorText(), "maintenance mode")) {
            Error(__LINE__)(L"caught FileDownload maintenance mode exception processing item id: %d",
                            static_cast<int>(id));
            result = E_FAIL;
            return false;
        }
        Error(__LINE__)(L"caught FileDownload exception processing item id: %d", static_cast<int>(id));
        RecordDownloadFailure(id, e);
        MarkFolderRepair();
        return true;
    } catch (const Rpc::RpcException &e) {
        release(Rpc::gConnMgr.IsOffline() ? L"ERROR_KORVEX_OUTLOOK_OFFLINE" : L"ERROR_KORVEX_NETWORK_CONNECTION_FAILURE");
        Error(__LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        MarkFolderRepair();
        // In the photos pass a failed call costs just this id; in another pass it ends the walk.
        if (photosPass) {
            RecordRpcFailure(id, e);
            return true;
        }
        if (e.ExcepNum() == kInvalidServerResponse) {
            SynchronizerLog::Comment()(L"allowing sync to continue");
            // False together with S_OK makes WalkEachId return success although later ids were not
            // visited; the folder has been marked for repair above.
            result = S_OK;
            return false;
        }
        result = RecordRpcFailure(id, e);
        return false;
    } catch (Util::C_Exception &e) {
        // This handler must stand before catch (...), which would otherwise record the exception
        // as an unexpected failure of the id and go on.
        Util::RethrowOriginalCException(e);
    } catch (...) {
        Error(__LINE__)(L"caught unexpected exception: ");
        Error(__LINE__)(L"EXCEPTION INFO: processing item id: %d", static_cast<int>(id));
        RecordUnexpectedFailure(id);
        MarkFolderRepair();
        return true;
    }
    return true;
}

// Takes the ids in order and stops at the first for which WalkId returns false, handing its result
// on; an empty list gives S_OK.
HRESULT SyncSAXHandler::WalkEachId(const std::vector<long> &ids, bool photosPass, const std::function<void(long)> &each)
{
    for (long id : ids) {
        HRESULT result = S_OK;
        bool aborted = false;
        const bool goOn = WalkId(
            id, result,
            [&] {
                if (IsAbortSignalled()) {
                    // A return from the lambda looks like success to WalkId, so the abort is
                    // carried in this flag and becomes E_FAIL after the call.
                    aborted = true;
                    return;
                }
                SetCurrentItemId(id);
                each(id);
                StepProgress();
            },
            photosPass);
        if (aborted) {
            return E_FAIL;
        }
        if (!goOn) {
            return result;
        }
    }
    return S_OK;
}

}  // namespace Korvex::Sync::SaxHandlers
