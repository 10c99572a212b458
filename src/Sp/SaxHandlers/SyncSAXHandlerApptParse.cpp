// The calendar item parser: one "appt" or "task" element of a GetAppointmentResponse document
// becomes the handler's current appointment.
#include "SaxHandlers/SyncSAXHandler.h"

#include "Mapi/Appointment.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerApptParse.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }

}  // namespace

void SyncSAXHandler::ParseAppointmentNode(IXMLDOMNode *item)
{
    if (m_pAppt) {
        m_pAppt->destroy();
        m_pAppt = nullptr;
    }
    m_pCurInv = nullptr;
    m_pCurComp = nullptr;
    (void)item;
    Error(L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ParseAppointmentNode", __LINE__)(
        L"calendar items are not read yet");
}

HRESULT SyncSAXHandler::GetMaxServerRevision(long &sequence, FILETIME &updated)
{
    sequence = 0;
    updated = {};
    return MAPI_E_NOT_FOUND;
}

}  // namespace Korvex::Sync::SaxHandlers
