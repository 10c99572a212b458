#include "SaxHandlers/FixFolderSyncSAXHandler.h"

#include <mapiutil.h>

#include "IdMap/IdMapper.h"
#include "Mapi/NamedProps.h"
#include "ScopedInterface.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

FixFolderSyncSAXHandler::FixFolderSyncSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection,
                                                 ULONG maxInitialAgeDays, int headersFirst, int preserveHeaders,
                                                 HANDLE abortEvent, int repairMode, ULONG passFlags)
    : InitialSyncSAXHandler(store, connection, maxInitialAgeDays, headersFirst, preserveHeaders, abortEvent, passFlags)
{
    m_nFolderDepthOrMode = repairMode;
}

FixFolderSyncSAXHandler::~FixFolderSyncSAXHandler() = default;

void FixFolderSyncSAXHandler::TargetTheWorkingFolder()
{
    const long id = ServerIdOf(m_pWorkingFolder);
    m_lTargetFolderId = m_pWorkingFolder ? id : -1;
}

HRESULT FixFolderSyncSAXHandler::StartFolder(ISAXAttributes *attributes)
{
    FolderAttrs attrs;
    attrs.Read(attributes);
    const bool named = attrs.hasName && !attrs.name.empty();
    if (m_ulPassFlags & kCountingPass) {
        m_folderCounts.push_back({named ? attrs.name : std::wstring(L"ROOT"), m_nDepth, 0});
        return S_OK;
    }
    SynchronizerLog::Comment()(L"------------------------------------------------------------");
    SynchronizerLog::Comment()(L"%s", attrs.Shown());
    SynchronizerLog::Comment()(L"------------------------------------------------------------");
    ULONG type = 0;
    IUnknown *found = nullptr;
    if (attrs.hasId && m_pIdMapper && m_pIdMapper->Get(attrs.id, &type, &found) && found) {
        Util::ScopedInterface<IUnknown> held(found);
        if (type == MAPI_FOLDER) {
            SynchronizerLog::Comment()(L"folder(%d) exists", static_cast<int>(attrs.id));
            auto *folder = static_cast<IMAPIFolder *>(found);
            PushFolder(folder);
            SetCurrentItemId(attrs.id);
            SetFolderFlags(folder, attrs.hasFlags ? &attrs.flags : nullptr);
            TargetTheWorkingFolder();
            return S_OK;
        }
        held.Reset();
        SynchronizerLog::Comment()(L"Removing message '%s' with folder id %d", attrs.name.c_str(),
                                   static_cast<int>(attrs.id));
        DeleteItem(attrs.id, 1, 0);
    }
    SynchronizerLog::Comment()(L"folder(%d) doesn't exist. Call InitialSyncSAXHandler::StartFolder",
                               static_cast<int>(attrs.id));
    const HRESULT hr = StartInitialFolder(attrs);
    if (SUCCEEDED(hr)) {
        TargetTheWorkingFolder();
    }
    return hr;
}

HRESULT FixFolderSyncSAXHandler::EndFolder()
{
    const HRESULT hr = InitialSyncSAXHandler::EndFolder();
    TargetTheWorkingFolder();
    return hr;
}

bool FixFolderSyncSAXHandler::ShouldSyncExistingItem(long id)
{
    if (m_lTargetFolderId < 0 || m_nFolderDepthOrMode != 0 || !m_pIdMapper || !m_pStore || !m_pNamedProps) {
        return false;
    }
    ULONG type = 0;
    IUnknown *object = nullptr;
    if (!m_pIdMapper->Get(id, &type, &object) || !object) {
        return false;
    }
    Util::ScopedInterface<IUnknown> held(object);
    if (type != MAPI_MESSAGE) {
        return false;
    }
    Util::ScopedInterface<IMessage> message;
    if (FAILED(object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Out()))) || !message) {
        return false;
    }
    LPSPropValue parentId = nullptr;
    Util::ScopedInterface<IMAPIFolder> parent;
    ULONG parentType = 0;
    if (SUCCEEDED(HrGetOneProp(message.Get(), PR_PARENT_ENTRYID, &parentId)) && parentId) {
        m_pStore->OpenEntry(parentId->Value.bin.cb, reinterpret_cast<LPENTRYID>(parentId->Value.bin.lpb),
                            &IID_IMAPIFolder, MAPI_MODIFY, &parentType, reinterpret_cast<IUnknown **>(parent.Out()));
    }
    MAPIFreeBuffer(parentId);
    if (!parent) {
        SynchronizerLog::Comment()(L"could not get parent folder for item:");
        SynchronizerLog::Comment()(L"id %d", static_cast<int>(id));
        return false;
    }
    const ULONG idTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    LPSPropValue folderId = nullptr;
    long parentServerId = -1;
    if (SUCCEEDED(HrGetOneProp(parent.Get(), idTag, &folderId)) && folderId && folderId->ulPropTag == idTag) {
        parentServerId = folderId->Value.l;
    }
    MAPIFreeBuffer(folderId);
    if (parentServerId == m_lTargetFolderId) {
        return false;
    }
    SynchronizerLog::Comment()(L"item Id = %d, parent folder Id = %d, current folder Id = %d.", static_cast<int>(id),
                               static_cast<int>(parentServerId), static_cast<int>(m_lTargetFolderId));
    LPSPropValue entryId = nullptr;
    if (SUCCEEDED(HrGetOneProp(message.Get(), PR_ENTRYID, &entryId)) && entryId) {
        SBinary one = entryId->Value.bin;
        ENTRYLIST list{1, &one};
        message.Reset();
        parent->DeleteMessages(&list, 0, nullptr, 0);
    }
    MAPIFreeBuffer(entryId);
    return true;
}

}  // namespace Korvex::Sync::SaxHandlers
