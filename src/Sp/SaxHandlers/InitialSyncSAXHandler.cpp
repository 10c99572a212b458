#include "SaxHandlers/InitialSyncSAXHandler.h"

#include <mapiutil.h>

#include "Mapi/ClientSwitches.h"
#include "Mapi/NamedProps.h"

namespace Korvex::Sync::SaxHandlers {

InitialSyncSAXHandler::InitialSyncSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection,
                                             ULONG maxInitialAgeDays, int headersFirst, int preserveHeaders,
                                             HANDLE abortEvent, ULONG passFlags)
    : SyncSAXHandler(store, connection, maxInitialAgeDays, headersFirst, preserveHeaders, abortEvent, passFlags)
{
    if (m_pStore) {
        m_pStore->AddRef();
    }
}

InitialSyncSAXHandler::~InitialSyncSAXHandler()
{
    while (!m_folderStack.empty()) {
        if (m_folderStack.back()) {
            m_folderStack.back()->Release();
        }
        m_folderStack.pop_back();
    }
    if (m_pStore) {
        m_pStore->Release();
    }
}

HRESULT InitialSyncSAXHandler::StartSyncResponse(ISAXAttributes *attributes)
{
    return SyncSAXHandler::StartSyncResponse(attributes);
}

HRESULT STDMETHODCALLTYPE InitialSyncSAXHandler::endDocument()
{
    if (m_bTokenDue && m_pNamedProps && m_pStore) {
        const ULONG tag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
        LPSPropValue value = nullptr;
        long long stored = 0;
        long long answered = 0;
        if (SUCCEEDED(HrGetOneProp(m_pStore, tag, &value)) && value && value->ulPropTag == tag && value->Value.lpszW &&
            ParseDecimal(value->Value.lpszW, stored) && ParseDecimal(m_newToken, answered) && answered <= stored) {
            m_bTokenDue = false;
        }
        MAPIFreeBuffer(value);
    }
    return SyncSAXHandler::endDocument();
}

bool InitialSyncSAXHandler::ShouldSyncExistingItem(long id)
{
    if (m_nExistingMailbox < 0) {
        m_nExistingMailbox = 0;
        if (Mapi::IsBESKVX() && m_pNamedProps && m_pStore) {
            const ULONG tag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_IS_EXISTING, PT_BOOLEAN);
            LPSPropValue value = nullptr;
            if (SUCCEEDED(HrGetOneProp(m_pStore, tag, &value)) && value && value->ulPropTag == tag && value->Value.b) {
                m_nExistingMailbox = 1;
            }
            MAPIFreeBuffer(value);
        }
    }
    if (m_nExistingMailbox == 1) {
        DeleteItem(id, 1, 0);
    }
    return m_nExistingMailbox == 1;
}

}  // namespace Korvex::Sync::SaxHandlers
