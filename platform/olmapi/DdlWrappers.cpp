#include "DdlWrappers.h"

#include <mapiguid.h>

namespace KvxOlmapi {

namespace {

HRESULT HandOut(IUnknown *wrapped, IUnknown **ppUnwrapped)
{
    if (!ppUnwrapped) {
        return E_INVALIDARG;
    }
    wrapped->AddRef();
    *ppUnwrapped = wrapped;
    return S_OK;
}

}  // namespace

bool WrappedFolder::Answers(REFIID riid)
{
    return riid == IID_IMAPIProp || riid == IID_IMAPIContainer || riid == IID_IMAPIFolder;
}

void *WrappedFolder::AnswerOther(REFIID riid)
{
    return riid == IID_IKvxDdlWrapped ? static_cast<IKvxDdlWrapped *>(this) : nullptr;
}

STDMETHODIMP WrappedFolder::GetWrapped(IUnknown **ppUnwrapped)
{
    return HandOut(m_folder, ppUnwrapped);
}

STDMETHODIMP WrappedFolder::GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    return m_folder->GetContentsTable(ulFlags, lppTable);
}

STDMETHODIMP WrappedFolder::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    return m_folder->GetHierarchyTable(ulFlags, lppTable);
}

STDMETHODIMP WrappedFolder::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                      ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    return m_folder->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

STDMETHODIMP WrappedFolder::SetSearchCriteria(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList,
                                              ULONG ulSearchFlags)
{
    return m_folder->SetSearchCriteria(lpRestriction, lpContainerList, ulSearchFlags);
}

STDMETHODIMP WrappedFolder::GetSearchCriteria(ULONG ulFlags, LPSRestriction *lppRestriction,
                                              LPENTRYLIST *lppContainerList, ULONG *lpulSearchState)
{
    return m_folder->GetSearchCriteria(ulFlags, lppRestriction, lppContainerList, lpulSearchState);
}

STDMETHODIMP WrappedFolder::CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE *lppMessage)
{
    return m_folder->CreateMessage(lpInterface, ulFlags, lppMessage);
}

STDMETHODIMP WrappedFolder::CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder,
                                         ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    return m_folder->CopyMessages(lpMsgList, lpInterface, lpDestFolder, ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP WrappedFolder::DeleteMessages(LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                           ULONG ulFlags)
{
    return m_folder->DeleteMessages(lpMsgList, ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP WrappedFolder::CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment,
                                         LPCIID lpInterface, ULONG ulFlags, LPMAPIFOLDER *lppFolder)
{
    return m_folder->CreateFolder(ulFolderType, lpszFolderName, lpszFolderComment, lpInterface, ulFlags, lppFolder);
}

STDMETHODIMP WrappedFolder::CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder,
                                       LPTSTR lpszNewFolderName, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                       ULONG ulFlags)
{
    return m_folder->CopyFolder(cbEntryID, lpEntryID, lpInterface, lpDestFolder, lpszNewFolderName, ulUIParam,
                                lpProgress, ulFlags);
}

STDMETHODIMP WrappedFolder::DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulUIParam,
                                         LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    return m_folder->DeleteFolder(cbEntryID, lpEntryID, ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP WrappedFolder::SetReadFlags(LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                         ULONG ulFlags)
{
    return m_folder->SetReadFlags(lpMsgList, ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP WrappedFolder::GetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags,
                                             ULONG *lpulMessageStatus)
{
    return m_folder->GetMessageStatus(cbEntryID, lpEntryID, ulFlags, lpulMessageStatus);
}

STDMETHODIMP WrappedFolder::SetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus,
                                             ULONG ulNewStatusMask, ULONG *lpulOldStatus)
{
    return m_folder->SetMessageStatus(cbEntryID, lpEntryID, ulNewStatus, ulNewStatusMask, lpulOldStatus);
}

STDMETHODIMP WrappedFolder::SaveContentsSort(LPSSortOrderSet lpSortCriteria, ULONG ulFlags)
{
    return m_folder->SaveContentsSort(lpSortCriteria, ulFlags);
}

STDMETHODIMP WrappedFolder::EmptyFolder(ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    return m_folder->EmptyFolder(ulUIParam, lpProgress, ulFlags);
}

bool WrappedMessage::Answers(REFIID riid)
{
    return riid == IID_IMAPIProp || riid == IID_IMessage;
}

void *WrappedMessage::AnswerOther(REFIID riid)
{
    return riid == IID_IKvxDdlWrapped ? static_cast<IKvxDdlWrapped *>(this) : nullptr;
}

STDMETHODIMP WrappedMessage::GetWrapped(IUnknown **ppUnwrapped)
{
    return HandOut(m_message, ppUnwrapped);
}

STDMETHODIMP WrappedMessage::GetAttachmentTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    return m_message->GetAttachmentTable(ulFlags, lppTable);
}

STDMETHODIMP WrappedMessage::OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH *lppAttach)
{
    return m_message->OpenAttach(ulAttachmentNum, lpInterface, ulFlags, lppAttach);
}

STDMETHODIMP WrappedMessage::CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG *lpulAttachmentNum,
                                          LPATTACH *lppAttach)
{
    return m_message->CreateAttach(lpInterface, ulFlags, lpulAttachmentNum, lppAttach);
}

STDMETHODIMP WrappedMessage::DeleteAttach(ULONG ulAttachmentNum, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                          ULONG ulFlags)
{
    return m_message->DeleteAttach(ulAttachmentNum, ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP WrappedMessage::GetRecipientTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    return m_message->GetRecipientTable(ulFlags, lppTable);
}

STDMETHODIMP WrappedMessage::ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods)
{
    return m_message->ModifyRecipients(ulFlags, lpMods);
}

STDMETHODIMP WrappedMessage::SubmitMessage(ULONG ulFlags)
{
    return m_message->SubmitMessage(ulFlags);
}

STDMETHODIMP WrappedMessage::SetReadFlag(ULONG ulFlags)
{
    return m_message->SetReadFlag(ulFlags);
}

}  // namespace KvxOlmapi
