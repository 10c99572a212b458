/*
 * Covers what a first sync does outside its folder and item lists: holding the store and folder
 * references, writing tags, settling the final token and deciding about items already stored. Tags
 * are written into the working folder as the parse meets them and are given the answer's token. At
 * the end of the document that token is compared with the stored one before the base handler
 * finishes. Whether known items are synced again depends on a store property that is read once and
 * then cached for later calls.
 */
#include "SaxHandlers/InitialSyncSAXHandler.h"

#include <mapiutil.h>

#include "IdMap/IdMapper.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/NamedProps.h"
#include "Sync/SynchronizerLog.h"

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
    // A parse that breaks off leaves folders on the stack; their references are released here.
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
        // The tokens are compared as numbers, since as text 99 would come after 100. With 100
        // stored and 99 answered the token is no longer due; a stored value that is missing or
        // unreadable leaves it due.
        if (SUCCEEDED(HrGetOneProp(m_pStore, tag, &value)) && value && value->ulPropTag == tag && value->Value.lpszW &&
            ParseDecimal(value->Value.lpszW, stored) && ParseDecimal(m_newToken, answered) && answered <= stored) {
            m_bTokenDue = false;
        }
        MAPIFreeBuffer(value);
    }
    return SyncSAXHandler::endDocument();
}

HRESULT InitialSyncSAXHandler::StartTag(ISAXAttributes *attributes)
{
    if (IsCountingOrHierarchyPass() || !TagSyncAllowed()) {
        return S_OK;
    }
    TagAttrs tag;
    tag.Read(attributes);
    if (!tag.hasId || !tag.hasName) {
        SetItemMessage(L"The tag lacks its id or name");
        RecordItemFailure(tag.hasId ? tag.id : 0);
        return S_OK;
    }
    SetCurrentItemId(tag.id);
    if (!m_pIdMapper || !m_pIdMapper->Contains(tag.id) || ShouldSyncExistingItem(tag.id)) {
        CreateTag(m_pWorkingFolder, tag.id, tag.name, tag.rgb, nullptr);
        if (m_pIdMapper && m_pIdMapper->Contains(tag.id)) {
            if (m_bHaveNewToken) {
                AddKorvexReplicationId(tag.id, m_newToken.c_str(), 0);
            }
        } else {
            RecordItemFailure(tag.id);
            SynchronizerLog::Error(L"src\\Sp\\SaxHandlers\\InitialSyncSAXHandler.cpp",
                                   L"Korvex::Sync::SaxHandlers::InitialSyncSAXHandler::StartTag",
                                   __LINE__)(L"CreateTag failed to init sync tag id(%d)", static_cast<int>(tag.id));
        }
    }
    // Outside the test above, so it also applies to a tag that the store already holds.
    if (tag.commaReplaced) {
        AddChangeRecForSubstBadTagChar(tag.id);
    }
    return S_OK;
}

// A true answer has a side effect: the stored item is deleted first, so the caller has to fetch it
// again.
bool InitialSyncSAXHandler::ShouldSyncExistingItem(long id)
{
    // -1 means that the store has not been asked yet; 0 and 1 are the cached answer.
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
