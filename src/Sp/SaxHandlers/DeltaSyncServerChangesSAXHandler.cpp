#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"

namespace Korvex::Sync::SaxHandlers {

DeltaSyncServerChangesSAXHandler::DeltaSyncServerChangesSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection,
                                                                   ULONG maxInitialAgeDays, int headersFirst,
                                                                   int preserveHeaders, HANDLE abortEvent,
                                                                   const FILETIME *syncStart, ULONG passFlags)
    : SyncSAXHandler(store, connection, maxInitialAgeDays, headersFirst, preserveHeaders, abortEvent, passFlags)
{
    if (syncStart) {
        m_ftSyncStart = *syncStart;
    } else {
        GetSystemTimeAsFileTime(&m_ftSyncStart);
    }
}

DeltaSyncServerChangesSAXHandler::~DeltaSyncServerChangesSAXHandler() = default;

HRESULT DeltaSyncServerChangesSAXHandler::CountItem()
{
    if (m_ulPassFlags & kCountingPass) {
        ++m_nItemCount;
    }
    return S_OK;
}

HRESULT DeltaSyncServerChangesSAXHandler::StartAppointment(ISAXAttributes *) { return CountItem(); }
HRESULT DeltaSyncServerChangesSAXHandler::StartFolder(ISAXAttributes *) { return CountItem(); }
HRESULT DeltaSyncServerChangesSAXHandler::StartContact(ISAXAttributes *) { return CountItem(); }
HRESULT DeltaSyncServerChangesSAXHandler::StartTag(ISAXAttributes *) { return CountItem(); }
HRESULT DeltaSyncServerChangesSAXHandler::StartDocument(ISAXAttributes *) { return CountItem(); }
HRESULT DeltaSyncServerChangesSAXHandler::StartMessage(ISAXAttributes *, MessageAttrs *) { return CountItem(); }
HRESULT DeltaSyncServerChangesSAXHandler::StartNewEditMessage() { return S_OK; }
bool DeltaSyncServerChangesSAXHandler::ProcessEditInboxMessages() { return true; }

}  // namespace Korvex::Sync::SaxHandlers
