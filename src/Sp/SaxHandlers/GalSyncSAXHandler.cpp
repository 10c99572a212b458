#include "SaxHandlers/GalSyncSAXHandler.h"

namespace Korvex::Sync::SaxHandlers {

GalSyncSAXHandler::GalSyncSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection, HANDLE abortEvent,
                                     const FILETIME *syncStart, ULONG passFlags)
    : SyncSAXHandler(store, connection, 0, 0, 1, abortEvent, passFlags)
{
    if (syncStart) {
        m_ftSyncStart = *syncStart;
    } else {
        GetSystemTimeAsFileTime(&m_ftSyncStart);
    }
}

GalSyncSAXHandler::~GalSyncSAXHandler() = default;

HRESULT STDMETHODCALLTYPE GalSyncSAXHandler::characters(const wchar_t *, int) { return S_OK; }
HRESULT GalSyncSAXHandler::StartContact(ISAXAttributes *)
{
    if (m_ulPassFlags & kCountingPass) {
        ++m_nItemCount;
    }
    return S_OK;
}
HRESULT GalSyncSAXHandler::EndContact() { return S_OK; }
HRESULT GalSyncSAXHandler::StartOtherTag(const std::wstring &, ISAXAttributes *) { return S_OK; }
HRESULT GalSyncSAXHandler::EndOtherTag(const std::wstring &) { return S_OK; }
HRESULT GalSyncSAXHandler::DeleteItems(ISAXAttributes *) { return S_OK; }
HRESULT GalSyncSAXHandler::DeleteItem(long) { return S_OK; }

}  // namespace Korvex::Sync::SaxHandlers
