// An item of a store by its message class: mail, appointment, meeting, task, contact, list,
// journal, else a plain item; each answers its kind's public interface id. The message opens on
// first use and is released with the item. An occurrence of a series is a message on storage of
// its own (subject and times, none of the store's named properties) whose Parent is the series.
#pragma once

#include <imessage.h>

#include "DispatchObject.h"

namespace KvxClient {

class ClientFolder;

class ClientItem final : public DispatchObject<ClientItem> {
public:
    static bool AnswersId(REFIID) { return false; }
    static const MemberList<ClientItem> &Members();
    void *AnswerOther(REFIID riid);

    static ComPtr<ClientItem> Make(std::shared_ptr<ClientHost> host, ComPtr<IMsgStore> store, Bytes storeId,
                                   Bytes entryId);
    // An unsaved mail in the default store's Drafts.
    static ComPtr<ClientItem> NewMail(std::shared_ptr<ClientHost> host);
    // The occurrence of the series item that starts at start.
    static ComPtr<ClientItem> Occurrence(ClientItem *series, FILETIME start);

    long ClassId();
    IDispatch *ParentObject();
    const wchar_t *Kind();

    // The message, opened on first use (throws MAPI_E_NOT_FOUND when the entry is no message).
    IMessage *Open();
    std::wstring Subject();
    void Save();
    // Ends the item's editing: olSave 0, olDiscard 1, olPromptForSave 2 (asked through the
    // window seam, owner given). False when the user cancelled.
    bool CloseWith(long mode, HWND owner);

private:
    enum class Sort { Unknown, Mail, Appointment, Meeting, Task, Contact, DistList, Journal, Plain };

    ClientItem(std::shared_ptr<ClientHost> host, ComPtr<IMsgStore> store, Bytes storeId, Bytes entryId);
    ~ClientItem() override;
    Sort ItemSort();
    ULONG Named(const GUID &set, LONG id, ULONG type);

    void EntryId(DispCall &call);
    void MessageClass(DispCall &call);
    void GetSubject(DispCall &call);
    void PutSubject(DispCall &call);
    void MapiObject(DispCall &call);
    void GetCategories(DispCall &call);
    void PutCategories(DispCall &call);
    void GetSensitivity(DispCall &call);
    void PutSensitivity(DispCall &call);
    void Submitted(DispCall &call);
    void Sent(DispCall &call);
    void DownloadState(DispCall &call);
    void IsRecurring(DispCall &call);
    void SaveItem(DispCall &call);
    void Close(DispCall &call);
    void Display(DispCall &call);

    ComPtr<IMsgStore> m_store;
    Bytes m_storeId;
    Bytes m_entryId;
    ComPtr<IMessage> m_message;
    Sort m_sort = Sort::Unknown;
    ComPtr<ClientItem> m_series;  // an occurrence's series
    LPMSGSESS m_storage = nullptr;  // an occurrence's message session
    ComPtr<ILockBytes> m_bytes;
};

}  // namespace KvxClient
