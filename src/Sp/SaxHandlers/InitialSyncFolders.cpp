// The folders of an initial sync: the whole hierarchy is built on the handler's folder stack, the
// server's special folders are the store's own, and every folder keeps its id, class, flags and
// rights. The folder-sync and fix-folder handlers build on the same steps.
#include "SaxHandlers/InitialSyncSAXHandler.h"

#include <mapiutil.h>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "IdMap/IdMapper.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "Sync/ChangeManager.h"
#include "Sync/SynchronizerLog.h"
#include "Ui/Progress/ProgressTask.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\InitialSyncFolders.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }
TraceVarArgs Summary() { return SynchronizerLog::Summary(); }

const wchar_t kSeparator[] = L"------------------------------------------------------------";

}  // namespace

// Gives a borrowed pointer. Null means either that the stack is empty or that its top entry is
// itself null, so a null result does not prove that the stack is empty.
IMAPIFolder *InitialSyncSAXHandler::TopFolder() const { return m_folderStack.empty() ? nullptr : m_folderStack.back(); }

// A null folder is pushed as well: EndFolder takes off one entry per call, so an element without a
// folder still needs an entry to keep the stack in step.
void InitialSyncSAXHandler::PushFolder(IMAPIFolder *folder)
{
    if (folder) {
        folder->AddRef();
    }
    m_folderStack.push_back(folder);
    SetWorkingFolder(folder);
}

HRESULT InitialSyncSAXHandler::StartFolder(ISAXAttributes *attributes)
{
    FolderAttrs folder;
    folder.Read(attributes);
    return StartInitialFolder(folder);
}

// Undoes one PushFolder: the entry's reference is released and the parent becomes the working
// folder again. The empty check matters because a counting pass pushes nothing, and a null entry
// is popped without a release.
HRESULT InitialSyncSAXHandler::EndFolder()
{
    if (!m_folderStack.empty()) {
        if (m_folderStack.back()) {
            m_folderStack.back()->Release();
        }
        m_folderStack.pop_back();
    }
    SetWorkingFolder(TopFolder());
    return S_OK;
}

// Writes the server's id onto a special folder, and its name too unless idOnly is set. A name
// collision is solved once, by renaming the other folder and stamping again; any other result goes
// straight back to StartInitialFolder, which logs a failure and goes on with the folder.
HRESULT InitialSyncSAXHandler::StampSpecialFolder(IMAPIFolder *folder, const FolderAttrs &attrs, bool idOnly)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::InitialSyncSAXHandler::StampSpecialFolder";
    if (idOnly) {
        HRESULT hr = Mapi::AddKorvexFolderId(folder, attrs.id);
        return SUCCEEDED(hr) ? folder->SaveChanges(KEEP_OPEN_READWRITE) : hr;
    }
    // The owner's name is passed only for a store that is not the primary one; a primary store or
    // a missing context gives null.
    const wchar_t *owner = m_pContext && !m_pContext->IsPrimaryStore() ? m_pContext->GetStoreOwnerDisplayName() : nullptr;
    std::wstring stamped;
    // A lambda because it may run twice. It also fills stamped with the name that was tried, which
    // RenameFolder needs to find the folder in the way. The save is part of it, so a collision
    // reported only on saving counts too.
    auto stamp = [&] {
        HRESULT hr = Mapi::AddKorvexFolderId(folder, attrs.id, const_cast<wchar_t *>(attrs.name.c_str()), owner, stamped);
        return SUCCEEDED(hr) ? folder->SaveChanges(KEEP_OPEN_READWRITE) : hr;
    };
    HRESULT hr = stamp();
    if (hr != MAPI_E_COLLISION) {
        return hr;
    }
    // Another folder of the parent has the name: it gives way, and its new name goes to the server.
    Util::ScopedInterface<IMAPIFolder> parent(OpenParentFolder(m_pStore, folder, MAPI_MODIFY));
    // From here on the early returns give back the first collision code in hr, not the error of
    // opening the parent or of the rename.
    if (!parent) {
        Error(function, __LINE__)(L"could not open the parent of special folder %d", static_cast<int>(attrs.id));
        return hr;
    }
    int wasLocal = 0;
    IMAPIFolder *renamed = nullptr;
    const HRESULT renaming =
        Mapi::RenameFolder(m_pStore, parent.Get(), const_cast<wchar_t *>(stamped.c_str()), wasLocal, &renamed);
    if (FAILED(renaming) || !renamed) {
        Error(function, __LINE__)(L"could not rename the folder that has the name of special folder %d, hr: 0x%x",
                                  static_cast<int>(attrs.id), static_cast<unsigned>(renaming));
        return hr;
    }
    Util::ScopedInterface<IMAPIFolder> heldRenamed(renamed);
    RecordFolderRename(renamed);
    // The second result is final: another collision is returned and not solved again.
    return stamp();
}

// Looks for the folder in a fixed order: the id mapper, then the store's special folders, then
// creation under the top of the stack. The counting pass stops after adding a count entry. The
// folder is pushed only as the last step, so an error return leaves the stack as it was.
HRESULT InitialSyncSAXHandler::StartInitialFolder(const FolderAttrs &attrs)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::InitialSyncSAXHandler::StartFolder";
    const bool named = attrs.hasName && !attrs.name.empty();
    // Id 11 is the only folder accepted without a name, and further down the only one accepted
    // without a parent. Id 7 with an empty name ends here; id 7 with a name but no parent gets
    // past this test and fails below, unless its view is skipped.
    if (!named && !(attrs.hasId && attrs.id == 11)) {
        // Nothing is built; the folder's end tag still finds one entry to take off the stack.
        if (!(m_ulPassFlags & kCountingPass)) {
            // The parent goes on a second time: a stack of root, A becomes root, A, A, so nested
            // folders are built in A and the end tag restores root, A.
            PushFolder(TopFolder());
        }
        return S_OK;
    }
    if (m_ulPassFlags & kCountingPass) {
        // The count starts at 0; CountWalk later writes the number of ids into the last entry of
        // this list.
        m_folderCounts.push_back({named ? attrs.name : std::wstring(L"ROOT"), m_nDepth, 0});
        return S_OK;
    }
    const bool hierarchy = (m_ulPassFlags & kHierarchyPass) != 0;
    Comment()(L"%s", kSeparator);
    Comment()(L"%s'%s'", hierarchy ? L"Creating folder " : L"Populating folder ", attrs.Shown());
    if (!hierarchy) {
        Summary()(L"%s'%s'", L"Populating folder ", attrs.Shown());
    }
    Comment()(L"%s", kSeparator);
    if (attrs.hasId) {
        SetCurrentItemId(attrs.id);
    }
    const bool documents = m_pSession && m_pSession->SetSupportKXS8();
    if (attrs.IsSkippedView(documents)) {
        Warning(function, __LINE__)(L"skipping %s folder '%s' with KorID %d", attrs.view.c_str(), attrs.name.c_str(),
                                    static_cast<int>(attrs.id));
        PushFolder(TopFolder());
        ReserveSubFoldName(attrs.parent, attrs.id, attrs.name);
        // Stays set until a later folder gets past the skip test above and clears it.
        m_bWikiFolder = true;
        return S_OK;
    }
    m_bWikiFolder = false;
    if (!attrs.hasId || ((!attrs.hasParent || !named) && attrs.id != 11)) {
        Error(function, __LINE__)(L"folder '%s' lacks its id, parent or name", attrs.Shown());
        SetItemMessage(L"The folder lacks its id, parent or name");
        return E_FAIL;
    }
    if (m_pConnection) {
        if (Util::ProgressTask *task = m_pConnection->GetProgressTask()) {
            task->SetFolderName(named ? attrs.name.c_str() : L"MailboxRoot");
        }
    }
    const bool primary = m_pContext && m_pContext->IsPrimaryStore();
    Util::ScopedInterface<IMAPIFolder> folder;
    bool created = false;
    bool special = false;
    int renamed = 0;
    ULONG type = 0;
    IUnknown *found = nullptr;
    if (m_pIdMapper && m_pIdMapper->Get(attrs.id, &type, &found) && found) {
        // Get hands over a reference: the scoped pointer takes it for a folder, and it is released
        // by hand for anything else. An item that holds the folder's id is then deleted, and
        // folder stays empty so that the steps below find or build one for the id.
        if (type == MAPI_FOLDER) {
            folder.Reset(static_cast<IMAPIFolder *>(found));
        } else {
            found->Release();
            Comment()(L"Removing message '%s' with folder id %d", attrs.name.c_str(), static_cast<int>(attrs.id));
            DeleteItem(attrs.id, 1, 0);
        }
    }
    if (!folder) {
        if (const SpecialFolder *entry = FindSpecialFolder(attrs.id, primary)) {
            // Only id 10 in a store that is not primary gets the owner's name as a prefix.
            const wchar_t *prefix = attrs.id == 10 && !primary && m_pContext ? m_pContext->GetStoreOwnerDisplayName() : nullptr;
            folder.Reset(m_pContext ? m_pContext->GetSpecialFolders().GetSpecialFolder(
                                          entry->index, named ? attrs.name.c_str() : nullptr, prefix)
                                    : nullptr);
            if (!folder) {
                Error(function, __LINE__)(L"%s", entry->failure);
                SetItemMessage(entry->failure);
                return E_FAIL;
            }
            special = true;
            if (!entry->idOnly) {
                // The store's own folder keeps its class; one made just now gets that of its kind.
                m_pContext->GetSpecialFolders().UpdateSpecialFolderClass(folder.Get(), entry->index);
            }
            const HRESULT hr = StampSpecialFolder(folder.Get(), attrs, entry->idOnly);
            // A failed stamp is logged and no more: the folder itself is there, so the walk goes
            // on with it.
            if (FAILED(hr)) {
                Error(function, __LINE__)(L"could not stamp special folder %d, hr: 0x%x", static_cast<int>(attrs.id),
                                          static_cast<unsigned>(hr));
            }
        } else {
            // With no parent on the stack nothing can be created, and the null result fails below.
            // The call sets renamed when a collision made it give the folder another name.
            folder.Reset(TopFolder() ? Mapi::CreateOrOpenFolderWithCollisionRename(
                                           m_pStore, TopFolder(), const_cast<wchar_t *>(attrs.name.c_str()), attrs.id,
                                           renamed)
                                     : nullptr);
            if (!folder) {
                Error(function, __LINE__)(L"Failed to get/create the folder: %s", attrs.name.c_str());
                SetItemMessage(L"Failed to get/create the " + attrs.name + L" folder");
                return E_FAIL;
            }
            // Means that the folder came from this branch, which includes an existing folder that
            // the call opened; its container class is set below either way.
            created = true;
            if (_wcsicmp(attrs.view.c_str(), L"document") == 0) {
                HideNewDocumentFolder(folder.Get(), attrs.name);
            }
        }
    }
    if (m_bHaveNewToken) {
        Mapi::KorvexMailItemBase(folder.Get()).ReplicationId(const_cast<wchar_t *>(m_newToken.c_str()));
    }
    if (created) {
        Mapi::Folder(folder.Get(), m_pStore).SetContainerClass(const_cast<wchar_t *>(attrs.view.c_str()));
    }
    // In a primary store only a contact folder from the creation branch is added, because mapped
    // and special folders are excluded. In other stores mapped and special contact folders are
    // added as well.
    if (!(primary && (!created || special)) && _wcsicmp(attrs.view.c_str(), L"contact") == 0 && m_pContext) {
        Comment()(L"New Contact folder to be added to AB: %s", attrs.name.c_str());
        m_pContext->FixContabForOneFolder(m_pStore, folder.Get());
    }
    if (renamed) {
        RecordFolderRename(folder.Get());
    }
    if (!primary && attrs.hasRights) {
        Mapi::Folder(folder.Get(), m_pStore).Ace(ConvertRightsToLong(attrs.rights));
    }
    if (m_pIdMapper) {
        // A later pass with this mapper finds the folder under its id and skips both the
        // special-folder lookup and the creation.
        m_pIdMapper->Put(attrs.id, folder.Get(), 1);
    }
    if (m_pContext) {
        m_pContext->GetSpecialFolders().UpdateSpecialFolderEntryIds(attrs.id, attrs.name.c_str(), folder.Get());
    }
    SetFolderFlags(folder.Get(), attrs.hasFlags ? &attrs.flags : nullptr);
    // PushFolder takes its own reference, which keeps the folder alive after the scoped one is
    // released on return.
    PushFolder(folder.Get());
    return S_OK;
}

void InitialSyncSAXHandler::LogFolderItemCounts()
{
    for (const FolderCount &entry : m_folderCounts) {
        // Depths from 3 up are counted from 3: depth 3 gets no indent and depth 5 gets two marks.
        // Depths up to 2 are used as they are.
        const int repeats = entry.depth <= 2 ? entry.depth : entry.depth - 3;
        std::wstring indent;
        for (int i = 0; i < repeats; ++i) {
            indent += L"- ";
        }
        Comment()(L"%s%s [%d]", indent.c_str(), entry.path.c_str(), entry.count);
        Summary()(L"%s%s [%d]", indent.c_str(), entry.path.c_str(), entry.count);
    }
}

}  // namespace Korvex::Sync::SaxHandlers
