#include "SaxHandlers/FolderSyncServerChangesSAXHandler.h"

#include <mapiutil.h>

#include "IdMap/IdMapper.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "Sync/SynchronizerLog.h"
#include "Ui/Progress/ProgressTask.h"

namespace Korvex::Sync::SaxHandlers {

FolderSyncServerChangesSAXHandler::FolderSyncServerChangesSAXHandler(IMsgStore *store,
                                                                     Rpc::KorvexConnection *connection,
                                                                     ULONG maxInitialAgeDays, long folderId,
                                                                     int headersFirst, int preserveHeaders,
                                                                     HANDLE abortEvent, bool includeSubFolderContents,
                                                                     ULONG passFlags)
    : InitialSyncSAXHandler(store, connection, maxInitialAgeDays, headersFirst, preserveHeaders, abortEvent, passFlags)
{
    m_lTargetFolderId = folderId;
    m_bIncludeSubFolderContents = includeSubFolderContents;
}

FolderSyncServerChangesSAXHandler::~FolderSyncServerChangesSAXHandler() = default;

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\FolderSyncServerChangesSAXHandler.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

}  // namespace

HRESULT FolderSyncServerChangesSAXHandler::StartFolder(ISAXAttributes *attributes)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::FolderSyncServerChangesSAXHandler::StartFolder";
    ++m_nFolderDepthOrMode;
    FolderAttrs attrs;
    attrs.Read(attributes);
    if (m_bIncludeSubFolderContents) {
        if (m_folderStack.empty() && !(m_ulPassFlags & kCountingPass)) {
            ULONG type = 0;
            IUnknown *found = nullptr;
            if (!m_pIdMapper || !attrs.hasParent || !m_pIdMapper->Get(attrs.parent, &type, &found) || !found) {
                Error(function, __LINE__)(L"could not get parent folder");
                return E_FAIL;
            }
            Util::ScopedInterface<IUnknown> parent(found);
            if (type != MAPI_FOLDER) {
                Error(function, __LINE__)(L"IDM returned non-folder (id: %d  type: %d)", static_cast<int>(attrs.parent),
                                          static_cast<int>(type));
                return E_FAIL;
            }
            PushFolder(static_cast<IMAPIFolder *>(found));
        }
        return StartInitialFolder(attrs);
    }
    if (m_nFolderDepthOrMode != 1) {
        Comment()(L"Skipping child folder content. Depth = %d", m_nFolderDepthOrMode);
        return S_OK;
    }
    const bool named = attrs.hasName && !attrs.name.empty();
    if (m_ulPassFlags & kCountingPass) {
        m_folderCounts.push_back({named ? attrs.name : std::wstring(L"ROOT"), m_nDepth, 0});
    }
    if (attrs.hasId) {
        SetCurrentItemId(attrs.id);
    }
    const bool documents = m_pSession && m_pSession->SetSupportKXS8();
    if (attrs.IsSkippedView(documents)) {
        Warning(function, __LINE__)(L"skipping wiki/document folder '%s' with KorID %d", attrs.name.c_str(),
                                    static_cast<int>(attrs.id));
        m_bWikiFolder = true;
        return S_OK;
    }
    m_bWikiFolder = false;
    if (!attrs.hasId || attrs.id != m_lTargetFolderId) {
        Error(function, __LINE__)(L"the first folder %d doesn't match expected folder %d", static_cast<int>(attrs.id),
                                  static_cast<int>(m_lTargetFolderId));
        return E_FAIL;
    }
    if (m_pConnection && named) {
        if (Util::ProgressTask *task = m_pConnection->GetProgressTask()) {
            task->SetFolderName(attrs.name.c_str());
        }
    }
    if (m_ulPassFlags & kCountingPass) {
        return S_OK;
    }
    // The synced folder becomes the working folder that its items go into.
    ULONG type = 0;
    IUnknown *found = nullptr;
    if (m_pIdMapper && m_pIdMapper->Get(attrs.id, &type, &found) && found) {
        Util::ScopedInterface<IUnknown> held(found);
        if (type == MAPI_FOLDER) {
            PushFolder(static_cast<IMAPIFolder *>(found));
            m_bPushedTarget = true;
        }
    }
    return S_OK;
}

HRESULT FolderSyncServerChangesSAXHandler::EndFolder()
{
    const int depth = m_nFolderDepthOrMode--;
    if (m_bIncludeSubFolderContents) {
        return InitialSyncSAXHandler::EndFolder();
    }
    if (depth == 1 && m_bPushedTarget) {
        m_bPushedTarget = false;
        return InitialSyncSAXHandler::EndFolder();
    }
    return S_OK;
}

HRESULT FolderSyncServerChangesSAXHandler::EndSyncResponse()
{
    if ((m_ulPassFlags & kCountingPass) || !m_bHaveNewToken || !m_pNamedProps || !m_pStore) {
        return S_OK;
    }
    const ULONG chat = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_SYNC_CHAT_FOLDER, PT_BOOLEAN);
    Util::ScopedBuffer<SPropValue> value;
    if (SUCCEEDED(HrGetOneProp(m_pStore, chat, value.Out())) && value && value->ulPropTag == chat && value->Value.b) {
        return S_OK;
    }
    // Written once the document is complete, as every handler's token.
    m_bTokenDue = true;
    return S_OK;
}

bool FolderSyncServerChangesSAXHandler::ShouldSyncExistingItem(long id)
{
    DeleteItem(id, 0, 0);
    return true;
}

}  // namespace Korvex::Sync::SaxHandlers
