#include "SaxHandlers/ContactPhotosSyncSAXHandler.h"

namespace Korvex::Sync::SaxHandlers {

ContactPhotosSyncSAXHandler::ContactPhotosSyncSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection,
                                                         HANDLE abortEvent, ULONG passFlags)
    : DeltaSyncServerChangesSAXHandler(store, connection, 0, 0, 1, abortEvent, nullptr, passFlags)
{
}

ContactPhotosSyncSAXHandler::~ContactPhotosSyncSAXHandler() = default;

HRESULT ContactPhotosSyncSAXHandler::StartAppointment(ISAXAttributes *) { return S_OK; }
HRESULT ContactPhotosSyncSAXHandler::StartFolder(ISAXAttributes *) { return S_OK; }
HRESULT ContactPhotosSyncSAXHandler::StartTag(ISAXAttributes *) { return S_OK; }
HRESULT ContactPhotosSyncSAXHandler::StartDocument(ISAXAttributes *) { return S_OK; }
HRESULT ContactPhotosSyncSAXHandler::StartMessage(ISAXAttributes *, MessageAttrs *) { return S_OK; }
HRESULT ContactPhotosSyncSAXHandler::EndSyncResponse() { return S_OK; }

}  // namespace Korvex::Sync::SaxHandlers
