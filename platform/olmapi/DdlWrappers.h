// The wrappers HrCreateNewWrappedObject hands out: a folder or a message that passes every call
// to the object it wraps. Each holds the wrapped object with one reference and answers
// IID_IKvxDdlWrapped.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxMapiWrapping.h"
#include "common/PropForwarder.h"

namespace KvxOlmapi {

class WrappedFolder final : public KvxPlatform::PropForwarder<WrappedFolder, IMAPIFolder, IKvxDdlWrapped> {
public:
    static bool Answers(REFIID riid);
    void *AnswerOther(REFIID riid);
    // Takes over the reference to folder.
    explicit WrappedFolder(IMAPIFolder *folder) : PropForwarder(folder), m_folder(folder) {}

    STDMETHODIMP GetWrapped(IUnknown **ppUnwrapped) override;

    STDMETHODIMP GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                           ULONG *lpulObjType, LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetSearchCriteria(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList,
                                   ULONG ulSearchFlags) override;
    STDMETHODIMP GetSearchCriteria(ULONG ulFlags, LPSRestriction *lppRestriction, LPENTRYLIST *lppContainerList,
                                   ULONG *lpulSearchState) override;
    STDMETHODIMP CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE *lppMessage) override;
    STDMETHODIMP CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder, ULONG ulUIParam,
                              LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;
    STDMETHODIMP DeleteMessages(LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                ULONG ulFlags) override;
    STDMETHODIMP CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment,
                              LPCIID lpInterface, ULONG ulFlags, LPMAPIFOLDER *lppFolder) override;
    STDMETHODIMP CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder,
                            LPTSTR lpszNewFolderName, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                            ULONG ulFlags) override;
    STDMETHODIMP DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                              ULONG ulFlags) override;
    STDMETHODIMP SetReadFlags(LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                              ULONG ulFlags) override;
    STDMETHODIMP GetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags,
                                  ULONG *lpulMessageStatus) override;
    STDMETHODIMP SetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus, ULONG ulNewStatusMask,
                                  ULONG *lpulOldStatus) override;
    STDMETHODIMP SaveContentsSort(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) override;
    STDMETHODIMP EmptyFolder(ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;

private:
    IMAPIFolder *m_folder;  // the reference is held by the forwarder
};

class WrappedMessage final : public KvxPlatform::PropForwarder<WrappedMessage, IMessage, IKvxDdlWrapped> {
public:
    static bool Answers(REFIID riid);
    void *AnswerOther(REFIID riid);
    // Takes over the reference to message.
    explicit WrappedMessage(IMessage *message) : PropForwarder(message), m_message(message) {}

    STDMETHODIMP GetWrapped(IUnknown **ppUnwrapped) override;

    STDMETHODIMP GetAttachmentTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH *lppAttach) override;
    STDMETHODIMP CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG *lpulAttachmentNum,
                              LPATTACH *lppAttach) override;
    STDMETHODIMP DeleteAttach(ULONG ulAttachmentNum, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                              ULONG ulFlags) override;
    STDMETHODIMP GetRecipientTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) override;
    STDMETHODIMP SubmitMessage(ULONG ulFlags) override;
    STDMETHODIMP SetReadFlag(ULONG ulFlags) override;

private:
    IMessage *m_message;  // the reference is held by the forwarder
};

}  // namespace KvxOlmapi
