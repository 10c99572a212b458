// The local changes the client makes as a user would: through the store's folders and messages,
// so that the store records them for its next push.
#pragma once

#include <windows.h>
#include <mapix.h>

#include <string>

namespace KvxClient {

struct ContactArgs {
    std::wstring name;  // "Given Surname"
    std::wstring email;
    std::wstring company;
    std::wstring phone;
};

struct DraftArgs {
    std::wstring to;
    std::wstring subject;
    std::wstring body;
};

struct AppointmentEdit {
    std::wstring subject;   // empty: unchanged
    std::wstring location;  // empty: unchanged
};

void MarkRead(IMsgStore *store, const std::wstring &id);
void MoveItem(IMsgStore *store, const std::wstring &id, const std::wstring &folder);
void DeleteItem(IMsgStore *store, const std::wstring &id);
void NewMailDraft(IMsgStore *store, const DraftArgs &draft);
void NewContact(IMsgStore *store, const ContactArgs &contact);
void EditAppointment(IMsgStore *store, const std::wstring &id, const AppointmentEdit &edit);

}  // namespace KvxClient
