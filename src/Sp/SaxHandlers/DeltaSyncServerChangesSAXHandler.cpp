#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"

#include "IdMap/IdMapper.h"
#include "Sync/SynchronizerLog.h"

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

HRESULT DeltaSyncServerChangesSAXHandler::StartTag(ISAXAttributes *attributes)
{
    if (m_ulPassFlags & kCountingPass) {
        SynchronizerLog::Comment()(L"exiting early, only counting for now.");
        return CountItem();
    }
    if (!TagSyncAllowed()) {
        return S_OK;
    }
    SynchronizerLog::Comment()(L"Getting tag attrs...");
    TagAttrs tag;
    tag.Read(attributes);
    if (!tag.hasId || !tag.hasName) {
        SetItemMessage(L"The tag lacks its id or name");
        return E_ABORT;
    }
    SetCurrentItemId(tag.id);
    SynchronizerLog::Comment()(L"Looking for existing tag...");
    const wchar_t *revision = tag.revision.empty() ? nullptr : tag.revision.c_str();
    HRESULT hr = S_OK;
    if (m_pIdMapper && m_pIdMapper->Contains(tag.id)) {
        if (!CheckReplicationIDForUpdate(tag.id, revision, 0)) {
            SynchronizerLog::Comment()(L"skipping update");
            return S_OK;
        }
        ULONG kinds = 0;
        if (DoesConflictingChangeRecordExist(tag.id, &kinds, nullptr)) {
            ULONG type = 0;
            IUnknown *found = nullptr;
            bool serverWins = true;
            if (m_pIdMapper->Get(tag.id, &type, &found) && found) {
                serverWins = DoesServerWinConflict(static_cast<IMAPIProp *>(found), tag.modified) != 0;
                found->Release();
            }
            if (!serverWins) {
                // The local name goes to the server with the pending record.
                SynchronizerLog::Comment()(L"the local change of tag %d wins", static_cast<int>(tag.id));
                return S_OK;
            }
            RemoveLocalChangeRecords(tag.id, kConflictMetaDataEdit);
        }
        hr = UpdateTag(tag);
    } else {
        SynchronizerLog::Comment()(L"...not found -> create new");
        hr = CreateTagInTagFolder(tag.id, tag.name, tag.rgb, nullptr);
        if (FAILED(hr)) {
            SetItemMessage(L"The tag could not be created");
            return E_ABORT;
        }
    }
    if (tag.commaReplaced) {
        AddChangeRecForSubstBadTagChar(tag.id);
    }
    if (revision) {
        AddKorvexReplicationId(tag.id, revision, 0);
    }
    return hr;
}


}  // namespace Korvex::Sync::SaxHandlers
