// The folder of a delegate store: the store owner's rights checked before the folder object's own
// operations, the second confirmation before a shared folder leaves, and the BES edition's end of
// a user's handheld configuration.
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cwchar>
#include <string>
#include <vector>

#include "Account/BESConfigSyncManager.h"
#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Errors/C_Exception.h"
#include "Locale/KorvexLocale.h"
#include "Logging/KVXLogging.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/InfoDumps.h"
#include "Mapi/MailFolder.h"
#include "Mapi/Memory.h"
#include "Objects/DelegateRights.h"
#include "Objects/KorvexMAPIFolder.h"
#include "Objects/ObjectLog.h"
#include "Provider/KorvexMsgStore.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Threading/AutoCriticalSection.h"
#include "Ui/UiSeam.h"

namespace Korvex::Store {

using namespace DelegateRights;
using Mapi::NamedProps;
using Util::ScopedInterface;

namespace {

constexpr const wchar_t *kDelegateSource = L"src\\Sp\\Objects\\KorvexMAPIDelegateFolder.cpp";

#define KVX_DELEGATE_NAME(Method) L"Korvex::Store::KorvexMAPIDelegateFolder::" #Method

// Sets the flag for a scope and clears it on every way out.
struct FlagScope {
    explicit FlagScope(bool &flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    bool &m_flag;
};

bool MovesMessages(ULONG flags) { return (flags & MESSAGE_MOVE) != 0; }

}  // namespace

KorvexMAPIDelegateFolder::KorvexMAPIDelegateFolder(IMAPIFolder *inner, KorvexMsgStore *store)
    : KorvexMAPIFolder(inner, store)
{
}

bool KorvexMAPIDelegateFolder::IsGuarded()
{
    Mapi::Folder access(m_pInner, InnerStore());
    return IsSynchronised(access);
}

ULONG KorvexMAPIDelegateFolder::OwnRights()
{
    Mapi::Folder access(m_pInner, InnerStore());
    return Of(access);
}

HRESULT KorvexMAPIDelegateFolder::OpenSubFolder(ULONG cb, LPENTRYID entryId, const wchar_t *function,
                                                const wchar_t *openFailure, IMAPIFolder **out)
{
    ULONG type = 0;
    HRESULT hr = m_pStore ? static_cast<IMsgStore *>(m_pStore)->OpenEntry(cb, entryId, &IID_IMAPIFolder,
                                                                          MAPI_BEST_ACCESS, &type,
                                                                          reinterpret_cast<IUnknown **>(out))
                          : E_UNEXPECTED;
    if (SUCCEEDED(hr) && !*out) {
        hr = MAPI_E_NOT_FOUND;
    }
    if (FAILED(hr)) {
        ObjectLog::Error(kDelegateSource, function, __LINE__)(openFailure, static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT KorvexMAPIDelegateFolder::RightsForRemoval(ULONG cb, LPENTRYID entryId, const wchar_t *function,
                                                   const wchar_t *openFailure, ULONG *rights)
{
    IMsgStore *store = InnerStore();
    Mapi::Folder access(m_pInner, store);
    *rights = Of(access);
    Mapi::Folder parent = access.ParentFolder();
    if (!parent.MapiMsg()) {
        ObjectLog::Error(kDelegateSource, function, __LINE__)(L"could not get parent folder for folder.");
        Mapi::DumpFolderInfo(m_pInner, store, "the folder without a parent", 0);
        return S_OK;
    }
    if (!parent.IsRootFolder()) {
        return S_OK;
    }
    // This is the IPM subtree: a top-level folder of the owner's mailbox answers for itself.
    ScopedInterface<IMAPIFolder> target;
    const HRESULT hr = OpenSubFolder(cb, entryId, function, openFailure, target.Out());
    if (FAILED(hr)) {
        return hr;
    }
    Mapi::Folder removed(target.Get(), store);
    *rights = Of(removed);
    return S_OK;
}

bool KorvexMAPIDelegateFolder::ConfirmSharedFolderRemoval()
{
    const int answer = Util::UiSeam::ShowMessageBox(nullptr,
                                                    Util::GetLocalizedString(L"MBOX_DELEGATE_FOLDER_DELETION_WARNING"),
                                                    Util::GetLocalizedString(L"MBOX_CAPTION_DELEGATE_FOLDER_DELETION"),
                                                    MB_YESNO | MB_ICONWARNING);
    if (answer == IDYES) {
        return true;
    }
    ObjectLog::Comment()(L"User cancelled after second warning.");
    return false;
}

// --- properties -----------------------------------------------------------------------------------

STDMETHODIMP KorvexMAPIDelegateFolder::SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                                LPSPropProblemArray *lppProblems)
{
    ObjectLog::ApiBlock block(KVX_DELEGATE_NAME(SetProps), IdText());
    if (Mapi::IsBESKVX() || !cValues || !lpPropArray) {
        return KorvexMAPIFolder::SetProps(cValues, lpPropArray, lppProblems);
    }
    // The server id is the sync's alone: every value of its property id is skipped on a copy, the
    // caller's array stays as it was.
    std::vector<SPropValue> values(lpPropArray, lpPropArray + cValues);
    const ULONG serverIdTag = Tag(NamedProps::PR_KORVEX_ID, PT_LONG);
    for (SPropValue &value : values) {
        if (m_pNamedProps && PROP_ID(value.ulPropTag) == PROP_ID(serverIdTag)) {
            if (value.ulPropTag == serverIdTag) {
                ObjectLog::Comment()(L"Skipped attempt to set PR_KORVEX_ID to %d", static_cast<int>(value.Value.l));
            } else {
                ObjectLog::Comment()(L"Skipped attempt to set PR_KORVEX_ID as type 0x%x",
                                     static_cast<unsigned>(PROP_TYPE(value.ulPropTag)));
            }
            value.ulPropTag = PT_NULL;
        }
    }
    long serverId = 0;
    Mapi::Folder access(m_pInner, InnerStore());
    if (IsSynchronised(access) && access.HasKorvexId(&serverId) && !Mail::Folder::IsSpecialFolder(serverId)) {
        for (ULONG i = 0; i < cValues; ++i) {
            if (PROP_ID(values[i].ulPropTag) != PROP_ID(PR_DISPLAY_NAME)) {
                continue;
            }
            const ULONG rights = Of(access);
            if (rights & kAdminister) {
                break;
            }
            LogRefusal(L"ADMINISTER", rights);
            if (lppProblems) {
                // Nothing was written, so no array came back from the local store to be grown.
                SPropProblemArray *problems = nullptr;
                if (SUCCEEDED(Mapi::Memory::AllocateBuffer(CbNewSPropProblemArray(1),
                                                           reinterpret_cast<void **>(&problems))) &&
                    problems) {
                    problems->cProblem = 1;
                    problems->aProblem[0].ulIndex = i;
                    problems->aProblem[0].ulPropTag = values[i].ulPropTag;
                    problems->aProblem[0].scode = E_ACCESSDENIED;
                }
                *lppProblems = problems;
            }
            return E_ACCESSDENIED;
        }
    }
    return KorvexMAPIFolder::SetProps(cValues, values.data(), lppProblems);
}

// --- messages -------------------------------------------------------------------------------------

STDMETHODIMP KorvexMAPIDelegateFolder::CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE *lppMessage)
{
    ObjectLog::ApiBlock block(KVX_DELEGATE_NAME(CreateMessage), IdText());
    if (!Mapi::IsBESKVX() && IsGuarded()) {
        const ULONG rights = OwnRights();
        if (!(rights & kInsert)) {
            LogRefusal(L"INSERT", rights);
            return E_ACCESSDENIED;
        }
    }
    return KorvexMAPIFolder::CreateMessage(lpInterface, ulFlags, lppMessage);
}

STDMETHODIMP KorvexMAPIDelegateFolder::DeleteMessages(LPENTRYLIST lpMsgList, ULONG ulUIParam,
                                                      LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_DELEGATE_NAME(DeleteMessages), IdText());
    if (!Mapi::IsBESKVX() && IsGuarded()) {
        const ULONG rights = OwnRights();
        if (!(rights & kDelete)) {
            LogRefusal(L"DELETE", rights);
            return E_ACCESSDENIED;
        }
    }
    return KorvexMAPIFolder::DeleteMessages(lpMsgList, ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP KorvexMAPIDelegateFolder::SetReadFlags(LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                                    ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_DELEGATE_NAME(SetReadFlags), IdText());
    if (!Mapi::IsBESKVX() && IsGuarded()) {
        const ULONG rights = OwnRights();
        if (!(rights & kWrite)) {
            LogRefusal(L"WRITE", rights);
            return E_ACCESSDENIED;
        }
    }
    return KorvexMAPIFolder::SetReadFlags(lpMsgList, ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP KorvexMAPIDelegateFolder::CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder,
                                                    ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    const wchar_t *function = KVX_DELEGATE_NAME(CopyMessages);
    ObjectLog::ApiBlock block(function, IdText());
    if (!Mapi::IsBESKVX()) {
        const ULONG rights = OwnRights();
        // Private items stay with their owner, wherever in the store they are.
        if (lpMsgList && lpMsgList->lpbin && !(rights & kPrivate)) {
            for (ULONG i = 0; i < lpMsgList->cValues; ++i) {
                SBinary &eid = lpMsgList->lpbin[i];
                if (!eid.cb) {
                    ObjectLog::Error(kDelegateSource, function, __LINE__)(L"skipping this entry id because it is invalid");
                    continue;
                }
                if (!eid.lpb) {
                    ObjectLog::Error(kDelegateSource, function, __LINE__)(
                        L"skipping this entry id because it is invalid, null pointer");
                    continue;
                }
                Mapi::KorvexMailItem item(&eid, InnerStore());
                if (item.Exists() && item.Sensitivity() == SENSITIVITY_PRIVATE) {
                    return E_ACCESSDENIED;
                }
            }
        }
        if (MovesMessages(ulFlags) && IsGuarded() && !(rights & kDelete)) {
            LogRefusal(L"DELETE", rights);
            return E_ACCESSDENIED;
        }
    }
    return KorvexMAPIFolder::CopyMessages(lpMsgList, lpInterface, lpDestFolder, ulUIParam, lpProgress, ulFlags);
}

// --- folders --------------------------------------------------------------------------------------

STDMETHODIMP KorvexMAPIDelegateFolder::CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName,
                                                    LPTSTR lpszFolderComment, LPCIID lpInterface, ULONG ulFlags,
                                                    LPMAPIFOLDER *lppFolder)
{
    ObjectLog::ApiBlock block(KVX_DELEGATE_NAME(CreateFolder), IdText());
    if (!Mapi::IsBESKVX() && IsGuarded()) {
        const ULONG rights = OwnRights();
        if ((rights & (kInsert | kCreateSubFolders)) != (kInsert | kCreateSubFolders)) {
            LogRefusal(L"WRITE", rights);
            return E_ACCESSDENIED;
        }
    }
    return KorvexMAPIFolder::CreateFolder(ulFolderType, lpszFolderName, lpszFolderComment, lpInterface, ulFlags,
                                          lppFolder);
}

STDMETHODIMP KorvexMAPIDelegateFolder::DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulUIParam,
                                                    LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    const wchar_t *function = KVX_DELEGATE_NAME(DeleteFolder);
    ObjectLog::ApiBlock block(function, IdText());
    if (Mapi::IsBESKVX()) {
        const HRESULT hr = BesBeforeDelete(cbEntryID, lpEntryID);
        if (FAILED(hr)) {
            return hr;
        }
    } else if (IsGuarded()) {
        ULONG rights = 0;
        const HRESULT hr =
            RightsForRemoval(cbEntryID, lpEntryID, function, L"Failed to open folder being deleted. Error 0x%x", &rights);
        if (FAILED(hr)) {
            return hr;
        }
        if (!(rights & kDelete)) {
            LogRefusal(L"DELETE", rights);
            return E_ACCESSDENIED;
        }
        // A move into another store confirmed already in CopyFolder.
        if (!m_bMoveConfirmed && !ConfirmSharedFolderRemoval()) {
            return MAPI_E_CANCEL;
        }
    }
    return KorvexMAPIFolder::DeleteFolder(cbEntryID, lpEntryID, ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP KorvexMAPIDelegateFolder::CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                                  LPVOID lpDestFolder, LPTSTR lpszNewFolderName, ULONG ulUIParam,
                                                  LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    const wchar_t *function = KVX_DELEGATE_NAME(CopyFolder);
    ObjectLog::ApiBlock block(function, IdText());
    FlagScope confirmed(m_bMoveConfirmed);
    if (!Mapi::IsBESKVX() && (ulFlags & FOLDER_MOVE) && IsGuarded()) {
        ULONG rights = 0;
        const HRESULT hr =
            RightsForRemoval(cbEntryID, lpEntryID, function, L"Failed to open folder being moved. Error 0x%x", &rights);
        if (FAILED(hr)) {
            return hr;
        }
        if (!(rights & kDelete)) {
            LogRefusal(L"DELETE", rights);
            return E_ACCESSDENIED;
        }
        IMAPIFolder *destination = nullptr;
        auto *given = static_cast<IUnknown *>(lpDestFolder);
        if (given && SUCCEEDED(given->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(&destination))) &&
            destination) {
            ScopedInterface<IMAPIFolder> held(destination);
            BOOL systemStore = FALSE;
            if (IsFolderAnotherStore(destination, &systemStore) && !ConfirmSharedFolderRemoval()) {
                return MAPI_E_CANCEL;
            }
        }
    }
    return KorvexMAPIFolder::CopyFolder(cbEntryID, lpEntryID, lpInterface, lpDestFolder, lpszNewFolderName, ulUIParam,
                                        lpProgress, ulFlags);
}

HRESULT KorvexMAPIDelegateFolder::BesBeforeDelete(ULONG cb, LPENTRYID entryId)
{
    const wchar_t *function = KVX_DELEGATE_NAME(DeleteFolder);
    IMsgStore *store = InnerStore();
    if (!Mapi::Folder(m_pInner, store).IsRootFolder()) {
        return S_OK;
    }
    ScopedInterface<IMAPIFolder> target;
    const HRESULT hr = OpenSubFolder(cb, entryId, function, L"Failed to open folder being deleted. Error 0x%x",
                                     target.Out());
    if (FAILED(hr)) {
        return hr;
    }
    if (_wcsicmp(DisplayName(target.Get()).c_str(), L"BlackBerryHandheldInfo") != 0) {
        return S_OK;
    }
    target.Reset();
    if (Rpc::UserSession::IsBESConfigUpdateSupported()) {
        IStoreContext *found = nullptr;
        if (m_pStore && g_StoreContextManager.GetContextForStore(m_pStore->ContextKey(), &found, 1) && found) {
            ScopedInterface<IStoreContext> context(found);
            try {
                Util::AutoCriticalSection hold(context->GetBESConfigSyncLock());
                Sync::BESConfigSyncManager::GetInstance()->UploadEmptyConfigToServer(context.Get());
            } catch (Util::C_Exception &exception) {
                Util::RethrowOriginalCException(exception);
            } catch (...) {
                ObjectLog::Error(kDelegateSource, function, __LINE__)(
                    L"Unexpected exception caught while uploading BES Config data");
            }
        }
    }
    if (store) {
        g_StoreContextManager.RemoveBESUser(store);
    }
    return S_OK;
}

}  // namespace Korvex::Store
