// The folders of a delta answer: renames, moves, rights and flags of the folders the store has,
// and new folders under parents it has. A folder whose parent the store does not hold is left for
// the folder repair instead of stopping the answer.
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"

#include <mapiutil.h>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "IdMap/IdMapper.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/MailFolder.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "Sync/ChangeManager.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\DeltaSyncFolders.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

const wchar_t kSeparator[] = L"------------------------------------------------------------";
constexpr int kLastNumber = 65534;
constexpr ULONG kReadRight = 0x01;
constexpr ULONG kAllItemRights = 0x3F;
constexpr ULONG kPrivateRight = 0x80;

}  // namespace

HRESULT DeltaSyncServerChangesSAXHandler::SkipForRepair(const std::wstring &message)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler::SkipForRepair";
    Warning(function, __LINE__)(L"%s; left for the folder repair", message.c_str());
    SetItemMessage(message);
    MarkFolderRepair();
    // The frame records the failure line and goes on with the answer.
    return E_ABORT;
}

HRESULT DeltaSyncServerChangesSAXHandler::RenameFromServer(IMAPIFolder *folder, const FolderAttrs &attrs, bool primary)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler::RenameFromServer";
    std::wstring name = attrs.name;
    if (primary && IsStoreSpecialFolder(attrs.id)) {
        const wchar_t *special = Mail::Folder::GetFolderName(attrs.id);
        if (!special || !*special) {
            return S_OK;
        }
        name = special;
    }
    Mapi::Folder access(folder, m_pStore);
    wchar_t *current = nullptr;
    access.FolderName(&current);
    const bool same = current && name == current;
    Mapi::Memory::FreeBuffer(current);
    if (same) {
        return S_OK;
    }
    Util::ScopedInterface<IMAPIFolder> parent(OpenParentFolder(m_pStore, folder, MAPI_MODIFY));
    if (parent) {
        Mapi::Folder siblings(parent.Get(), m_pStore);
        SBinary other{};
        if (siblings.GetSubFolderByName(const_cast<wchar_t *>(name.c_str()), &other) == S_OK && other.lpb) {
            Util::ScopedBuffer<BYTE> heldOther(other.lpb);
            Util::ScopedBuffer<SPropValue> own;
            ULONG same = 0;
            const bool itself =
                SUCCEEDED(HrGetOneProp(folder, PR_ENTRYID, own.Out())) && own &&
                SUCCEEDED(m_pStore->CompareEntryIDs(own->Value.bin.cb, reinterpret_cast<LPENTRYID>(own->Value.bin.lpb),
                                                    other.cb, reinterpret_cast<LPENTRYID>(other.lpb), 0, &same)) &&
                same;
            if (!itself) {
                // The sibling that has the name gives way and takes the first free numbered one.
                Mapi::Folder sibling(&other, m_pStore);
                bool moved = false;
                for (int n = 1; n <= kLastNumber && !moved; ++n) {
                    wchar_t suffix[16];
                    swprintf(suffix, 16, L"%d", n);
                    const std::wstring numbered = name + suffix;
                    if (siblings.GetSubFolderByName(const_cast<wchar_t *>(numbered.c_str()), nullptr) == S_OK) {
                        continue;
                    }
                    const HRESULT hr = sibling.Update(const_cast<wchar_t *>(numbered.c_str()));
                    if (SUCCEEDED(hr)) {
                        Comment()(L"renamed the sibling '%s' to '%s'", name.c_str(), numbered.c_str());
                        moved = true;
                    } else if (hr != MAPI_E_COLLISION) {
                        Error(function, __LINE__)(L"could not rename the sibling '%s', hr: 0x%x", name.c_str(),
                                                  static_cast<unsigned>(hr));
                        break;
                    }
                }
            }
        }
    }
    const HRESULT hr = access.Update(const_cast<wchar_t *>(name.c_str()));
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not rename folder %d to '%s', hr: 0x%x", static_cast<int>(attrs.id),
                                  name.c_str(), static_cast<unsigned>(hr));
    }
    return hr;
}

void DeltaSyncServerChangesSAXHandler::ApplyDelegateRights(IMAPIFolder *folder, const FolderAttrs &attrs)
{
    Mapi::Folder access(folder, m_pStore);
    const ULONG before = access.Ace();
    const ULONG after = ConvertRightsToLong(attrs.rights);
    access.Ace(after);
    if ((after & kReadRight) && !(before & kReadRight)) {
        Comment()(L"gained read access to this shared folder");
        m_newDelegateFolderIds.push_back(attrs.id);
    } else if (!(after & kReadRight) && (before & kReadRight)) {
        Comment()(L"lost read access to this shared folder");
        RemoveFolderMessages(folder, false, false);
    }
    if (after != before && (before & kAllItemRights) == kAllItemRights && m_pNamedProps) {
        SizedSPropTagArray(2, acl) = {
            2,
            {m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_ACL_RIGHTS, PT_MV_LONG),
             m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_ACL_GRANTEE_IDS, PT_MV_UNICODE)}};
        folder->DeleteProps(reinterpret_cast<LPSPropTagArray>(&acl), nullptr);
        folder->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (!Mapi::IsBESKVX() && ((before ^ after) & kPrivateRight) && m_pNamedProps) {
        Comment()(L"Folder rights have changed from %d to %d.  Forcing initial sync.", static_cast<int>(before),
                  static_cast<int>(after));
        SizedSPropTagArray(2, state) = {
            2,
            {m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2),
             m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE)}};
        m_pStore->DeleteProps(reinterpret_cast<LPSPropTagArray>(&state), nullptr);
        m_pStore->SaveChanges(KEEP_OPEN_READWRITE);
        // The answer's token must not come back at its end: the next sync is an initial one.
        m_bTokenCancelled = true;
        if (before & kPrivateRight) {
            RemoveFolderMessages(folder, false, true);
        }
    }
}

HRESULT DeltaSyncServerChangesSAXHandler::StartFolder(ISAXAttributes *attributes)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler::StartFolder";
    FolderAttrs attrs;
    attrs.Read(attributes);
    // Every folder element counts for the progress of the applying pass.
    if (m_ulPassFlags & kCountingPass) {
        CountItem();
    }
    if (!attrs.hasName) {
        if (!attrs.hasId) {
            m_bFolderList = true;
        }
        return S_OK;
    }
    Comment()(L"%s", kSeparator);
    Comment()(L"StartFolder: '%s'", attrs.Shown());
    Comment()(L"%s", kSeparator);
    if (m_ulPassFlags & kCountingPass) {
        return S_OK;
    }
    if (!attrs.hasId) {
        return SkipForRepair(L"a folder of the answer has no id");
    }
    SetCurrentItemId(attrs.id);
    const bool documents = m_pSession && m_pSession->SetSupportKXS8();
    if (attrs.IsSkippedView(documents)) {
        Warning(function, __LINE__)(L"skipping wiki/document folder '%s' with KorID %d", attrs.name.c_str(),
                                    static_cast<int>(attrs.id));
        ReserveSubFoldName(attrs.parent, attrs.id, attrs.name);
        m_bWikiFolder = true;
        return S_OK;
    }
    m_bWikiFolder = false;
    if (attrs.id == 11) {
        Comment()(L"skipping folder on delta sync");
        return S_OK;
    }
    const bool primary = m_pContext && m_pContext->IsPrimaryStore();
    Util::ScopedInterface<IMAPIFolder> folder(LookUpFolder(attrs));
    if (!folder && IsStoreSpecialFolder(attrs.id)) {
        if (!m_pContext || !m_pContext->FixSpecialFolderIDMappings()) {
            Error(function, __LINE__)(L"MAJOR PROBLEM!!! special folder might not be in the ID Mapper");
            return E_FAIL;
        }
        folder.Reset(LookUpFolder(attrs));
        if (!folder && (Mapi::IsBESKVX() || primary)) {
            folder.Reset(TakeStoreSpecialFolder(attrs, primary));
        }
        if (!folder && (Mapi::IsBESKVX() || primary)) {
            Error(function, __LINE__)(
                L"MAJOR PROBLEM!!! special folder might not be in the ID Mapper even after an attempt to fix this problem.");
            return E_FAIL;
        }
    }
    if (!primary) {
        m_folderIds.insert(attrs.id);
    }
    HRESULT hr = folder ? UpdateFolder(folder.Get(), attrs, primary) : CreateFolder(attrs, primary);
    if (hr != S_OK) {
        return hr;
    }
    // The folder as the store holds it now takes the change's revision.
    folder.Reset(LookUpFolder(attrs));
    SetWorkingFolder(folder.Get());
    if (!attrs.revision.empty()) {
        AddKorvexReplicationId(attrs.id, attrs.revision.c_str(), 0);
    }
    return S_OK;
}

IMAPIFolder *DeltaSyncServerChangesSAXHandler::TakeStoreSpecialFolder(const FolderAttrs &attrs, bool primary)
{
    const SpecialFolder *special = FindSpecialFolder(attrs.id, primary);
    if (!special || !m_pContext) {
        return nullptr;
    }
    IMAPIFolder *folder = m_pContext->GetSpecialFolders().GetSpecialFolder(
        special->index, attrs.hasName && !attrs.name.empty() ? attrs.name.c_str() : nullptr, nullptr);
    if (!folder) {
        return nullptr;
    }
    Comment()(L"special folder %d is the store's own folder again", static_cast<int>(attrs.id));
    if (SUCCEEDED(Mapi::AddKorvexFolderId(folder, attrs.id))) {
        folder->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (m_pIdMapper) {
        m_pIdMapper->Put(attrs.id, folder, 1);
    }
    return folder;
}

IMAPIFolder *DeltaSyncServerChangesSAXHandler::LookUpFolder(const FolderAttrs &attrs)
{
    ULONG type = 0;
    IUnknown *found = nullptr;
    if (!m_pIdMapper || !m_pIdMapper->Get(attrs.id, &type, &found) || !found) {
        return nullptr;
    }
    if (type == MAPI_FOLDER) {
        return static_cast<IMAPIFolder *>(found);
    }
    found->Release();
    Comment()(L"Removing message '%s' with folder id %d", attrs.name.c_str(), static_cast<int>(attrs.id));
    DeleteItem(attrs.id, 1, 0);
    return nullptr;
}

// S_OK when the folder took the change; S_FALSE when it was up to date or the local change won.
HRESULT DeltaSyncServerChangesSAXHandler::UpdateFolder(IMAPIFolder *folder, const FolderAttrs &attrs, bool primary)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler::UpdateFolder";
    ULONG kinds = 0;
    if (DoesConflictingChangeRecordExist(attrs.id, &kinds, nullptr)) {
        if (!DoesServerWinConflict(folder, attrs.modified)) {
            Comment()(L"the local change of folder %d wins; it goes to the server", static_cast<int>(attrs.id));
            return S_FALSE;
        }
        RemoveLocalChangeRecords(attrs.id, kConflictMove | kConflictMetaDataEdit);
    }
    if (attrs.hasName) {
        RenameFromServer(folder, attrs, primary);
    }
    if (!primary && attrs.hasRights) {
        ApplyDelegateRights(folder, attrs);
    }
    SetFolderFlags(folder, attrs.hasFlags ? &attrs.flags : nullptr);
    if (!CheckReplicationIDForUpdate(attrs.id, attrs.revision.empty() ? nullptr : attrs.revision.c_str(), 0)) {
        Comment()(L"skipping update");
        return S_FALSE;
    }
    if (!attrs.hasParent) {
        return S_OK;
    }
    Util::ScopedInterface<IMAPIFolder> parent(OpenParentFolder(m_pStore, folder, MAPI_MODIFY));
    if (!parent) {
        Error(function, __LINE__)(L"could not get parent folder for folder:");
        Comment()(L"id %d '%s'", static_cast<int>(attrs.id), attrs.name.c_str());
        return S_OK;
    }
    if (ServerIdOf(parent.Get()) == attrs.parent) {
        return S_OK;
    }
    ULONG targetType = 0;
    IUnknown *target = nullptr;
    if (!m_pIdMapper->Get(attrs.parent, &targetType, &target) || !target) {
        return SkipForRepair(L"the new parent " + std::to_wstring(attrs.parent) + L" of folder " +
                             std::to_wstring(attrs.id) + L" is not in the store");
    }
    Util::ScopedInterface<IUnknown> heldTarget(target);
    if (targetType != MAPI_FOLDER) {
        return SkipForRepair(L"the new parent " + std::to_wstring(attrs.parent) + L" of folder " +
                             std::to_wstring(attrs.id) + L" is no folder");
    }
    Util::ScopedBuffer<SPropValue> own;
    if (FAILED(HrGetOneProp(folder, PR_ENTRYID, own.Out())) || !own) {
        return S_OK;
    }
    const HRESULT moved = TryMoveFolder(parent.Get(), attrs.parent, own->Value.bin);
    if (moved && _wcsicmp(attrs.view.c_str(), L"document") == 0) {
        Util::ScopedBuffer<SPropValue> hidden;
        const bool isHidden = SUCCEEDED(HrGetOneProp(folder, kPrAttrHidden, hidden.Out())) && hidden &&
                              hidden->ulPropTag == kPrAttrHidden && hidden->Value.b;
        if (!isHidden) {
            EnsureFolderIsVisible(static_cast<IMAPIFolder *>(target));
        }
    }
    return S_OK;
}

HRESULT DeltaSyncServerChangesSAXHandler::CreateFolder(const FolderAttrs &attrs, bool primary)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler::CreateFolder";
    Comment()(L"Looking for parent folder %d", static_cast<int>(attrs.parent));
    ULONG type = 0;
    IUnknown *found = nullptr;
    if (!attrs.hasParent || !m_pIdMapper || !m_pIdMapper->Get(attrs.parent, &type, &found) || !found) {
        Error(function, __LINE__)(L"could not open the parent folder of the new folder...");
        return SkipForRepair(L"the parent " + std::to_wstring(attrs.parent) + L" of the new folder " +
                             std::to_wstring(attrs.id) + L" is not in the store");
    }
    Util::ScopedInterface<IUnknown> parent(found);
    if (type != MAPI_FOLDER) {
        Error(function, __LINE__)(L"could not open parent folder because IDM returned non-folder (type: %d)",
                                  static_cast<int>(type));
        return SkipForRepair(L"the parent " + std::to_wstring(attrs.parent) + L" of the new folder " +
                             std::to_wstring(attrs.id) + L" is no folder");
    }
    int renamed = 0;
    Util::ScopedInterface<IMAPIFolder> folder(Mapi::CreateOrOpenFolderWithCollisionRename(
        m_pStore, static_cast<IMAPIFolder *>(found), const_cast<wchar_t *>(attrs.name.c_str()), attrs.id, renamed));
    if (!folder) {
        Error(function, __LINE__)(L"Could not create the new folder.");
        return SkipForRepair(L"the new folder " + std::to_wstring(attrs.id) + L" could not be created");
    }
    Mapi::UpdateChangeKey(folder.Get());
    m_pIdMapper->Put(attrs.id, folder.Get(), 1);
    Mapi::AddKorvexFolderId(folder.Get(), attrs.id);
    Mapi::Folder access(folder.Get(), m_pStore);
    access.SetContainerClass(const_cast<wchar_t *>(attrs.view.c_str()));
    if (renamed) {
        RecordFolderRename(folder.Get());
    }
    if (_wcsicmp(attrs.view.c_str(), L"contact") == 0 && m_pContext) {
        Comment()(L"New Contact folder to be added to AB: %s", attrs.name.c_str());
        m_pContext->FixContabForOneFolder(m_pStore, folder.Get());
    }
    if (m_pContext) {
        m_pContext->GetSpecialFolders().UpdateSpecialFolderEntryIds(attrs.id, attrs.name.c_str(), folder.Get());
    }
    if (!primary && attrs.hasRights) {
        const ULONG rights = ConvertRightsToLong(attrs.rights);
        access.Ace(rights);
        if (rights & kReadRight) {
            Comment()(L"we need to pull messages for new folder %d", static_cast<int>(attrs.id));
            m_newDelegateFolderIds.push_back(attrs.id);
        }
    }
    SetFolderFlags(folder.Get(), attrs.hasFlags ? &attrs.flags : nullptr);
    if (_wcsicmp(attrs.view.c_str(), L"document") == 0) {
        HideNewDocumentFolder(folder.Get(), attrs.name);
    }
    return S_OK;
}

HRESULT DeltaSyncServerChangesSAXHandler::EndFolder()
{
    SetWorkingFolder(nullptr);
    return S_OK;
}

}  // namespace Korvex::Sync::SaxHandlers
