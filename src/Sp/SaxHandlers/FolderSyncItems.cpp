// The one-folder initial sync's items: the synced folder's own items, and those of its sub-folders
// only when the handler takes the whole sub-tree.
#include "SaxHandlers/FolderSyncServerChangesSAXHandler.h"

#include "IdMap/IdMapper.h"
#include "ScopedInterface.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\FolderSyncItems.cpp";
const wchar_t kFunction[] = L"Korvex::Sync::SaxHandlers::FolderSyncServerChangesSAXHandler::WalkTargetFolder";

}  // namespace

HRESULT FolderSyncServerChangesSAXHandler::WalkTargetFolder(const std::function<HRESULT()> &walk)
{
    if (!m_bIncludeSubFolderContents && m_nFolderDepthOrMode > 1) {
        SynchronizerLog::Comment()(L"Skipping child folder content. Depth = %d", m_nFolderDepthOrMode);
        return S_OK;
    }
    if (TopFolder() || (m_ulPassFlags & (kCountingPass | kHierarchyPass))) {
        return walk();
    }
    ULONG type = 0;
    IUnknown *found = nullptr;
    // A folder the store does not hold: the items are recorded as failed and left for the folder
    // repair, and the answer goes on (E_ABORT).
    if (!m_pIdMapper || !m_pIdMapper->Get(m_lTargetFolderId, &type, &found) || !found) {
        SynchronizerLog::Error(kSource, kFunction, __LINE__)(L"folder doesn't exist");
        SetItemMessage(L"folder " + std::to_wstring(m_lTargetFolderId) + L" doesn't exist");
        MarkFolderRepair();
        return E_ABORT;
    }
    Util::ScopedInterface<IUnknown> held(found);
    if (type != MAPI_FOLDER) {
        SynchronizerLog::Error(kSource, kFunction, __LINE__)(L"IDM returned non-folder (id: %d  type: %d)",
                                                             static_cast<int>(m_lTargetFolderId),
                                                             static_cast<int>(type));
        SetItemMessage(L"folder id " + std::to_wstring(m_lTargetFolderId) + L" names no folder");
        MarkFolderRepair();
        return E_ABORT;
    }
    PushFolder(static_cast<IMAPIFolder *>(found));
    const HRESULT hr = walk();
    if (m_folderStack.back()) {
        m_folderStack.back()->Release();
    }
    m_folderStack.pop_back();
    SetWorkingFolder(TopFolder());
    return hr;
}

HRESULT FolderSyncServerChangesSAXHandler::StartMessage(ISAXAttributes *attributes, MessageAttrs *queued)
{
    return WalkTargetFolder([&] { return InitialSyncSAXHandler::StartMessage(attributes, queued); });
}

HRESULT FolderSyncServerChangesSAXHandler::StartContact(ISAXAttributes *attributes)
{
    return WalkTargetFolder([&] { return InitialSyncSAXHandler::StartContact(attributes); });
}

HRESULT FolderSyncServerChangesSAXHandler::StartAppointment(ISAXAttributes *attributes)
{
    return WalkTargetFolder([&] {
        InitialSyncSAXHandler::StartAppointment(attributes);
        return S_OK;
    });
}

HRESULT FolderSyncServerChangesSAXHandler::StartDocument(ISAXAttributes *attributes)
{
    return WalkTargetFolder([&] { return InitialSyncSAXHandler::StartDocument(attributes); });
}

}  // namespace Korvex::Sync::SaxHandlers
