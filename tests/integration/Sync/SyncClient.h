// The mail client's side of a sync scenario: MAPILogonEx to a KVMS profile, the default store
// opened through the store provider, that store's context from the provider module's own manager,
// sync runs as the context runs them (SyncStoreSynchronous), and local changes made through the
// store objects the client gets (each recorded by the provider as the client's change).
//   SyncClient client;
//   ASSERT_EQ(S_OK, client.Logon("KvxE2E"));
//   client.CreateMail(L"/Inbox", L"Hello", L"text");
//   client.Sync();
//   client.Logoff();
#pragma once

#include <windows.h>
#include <mapix.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Mapi/NamedProps.h"
#include "common/ComPtr.h"

namespace Korvex::Store {
class IStoreContext;
}

namespace Korvex::Test {

class OutlookHost;

class SyncClient {
public:
    SyncClient();
    ~SyncClient();
    SyncClient(const SyncClient &) = delete;
    SyncClient &operator=(const SyncClient &) = delete;

    // Lets the store provider sync in this process (it syncs only in the client's processes).
    static void AllowSync();

    HRESULT Logon(const std::string &profile);
    void Logoff();

    // One sync run of the store, as the context runs it.
    HRESULT Sync();
    // Runs until a run leaves nothing to do (no change records, the server's token reached), at
    // most maxRuns; the number of runs, or -1 when the last one still left work.
    int SyncUntilQuiet(const std::function<std::string()> &serverToken, int maxRuns = 3);

    // Changes through the client's store objects; folders are paths below the IPM subtree
    // ("/Inbox/Sub"), items are named by subject. Each answers the HRESULT of its MAPI call.
    HRESULT CreateMail(const std::wstring &folder, const std::wstring &subject, const std::wstring &body);
    // A note (its subject and text) and a contact (first and last name, shown as both).
    HRESULT CreateNote(const std::wstring &folder, const std::wstring &subject, const std::wstring &text);
    HRESULT CreateContact(const std::wstring &folder, const std::wstring &first, const std::wstring &last);
    HRESULT SetFlagged(const std::wstring &subject, bool flagged);
    HRESULT SetRead(const std::wstring &subject, bool read);
    // A new text of the message (plain, and as HTML): an edit of its content.
    HRESULT SetBody(const std::wstring &subject, const std::wstring &body);
    HRESULT Move(const std::wstring &subject, const std::wstring &folder);
    HRESULT Delete(const std::wstring &subject);
    HRESULT CreateFolder(const std::wstring &parent, const std::wstring &name);
    // A contact of one name (display name, given name and file-as).
    HRESULT CreateNamedContact(const std::wstring &folder, const std::wstring &name);
    // An unsent message saved in the Drafts folder.
    HRESULT CreateDraft(const std::wstring &subject, const std::wstring &body);
    HRESULT RenameFolder(const std::wstring &path, const std::wstring &name);
    HRESULT DeleteFolder(const std::wstring &path);
    // The message's categories (Keywords) replaced by these names.
    HRESULT SetCategories(const std::wstring &subject, const std::vector<std::wstring> &names);

    // Contacts, notes and calendar items. SetBody gives a note its new text and Delete removes
    // any of them by subject. A contact of one name renamed: its names, subject and file-as.
    HRESULT RenameContact(const std::wstring &name, const std::wstring &newName);
    // An appointment (times in UTC): a single one, or with weeks > 0 a weekly series of that many
    // occurrences on the start's weekday.
    HRESULT CreateAppointment(const std::wstring &folder, const std::wstring &subject, const FILETIME &start,
                              const FILETIME &end, ULONG weeks = 0);
    // The appointment's new subject and time; of a series, its pattern's first occurrence.
    HRESULT EditAppointment(const std::wstring &subject, const std::wstring &newSubject, const FILETIME &start,
                            const FILETIME &end);
    // A recurring appointment as the client writes one: the pattern blob, the zone record (and its
    // name) and the zone definition as given, the first occurrence's times and the clip end (UTC).
    struct Series {
        std::vector<BYTE> pattern;
        std::vector<BYTE> zoneRecord;
        std::vector<BYTE> zoneDefinition;
        std::wstring zoneName;
        FILETIME start{};
        FILETIME end{};
        FILETIME clipEnd{};
    };
    HRESULT CreateSeries(const std::wstring &folder, const std::wstring &subject, const Series &series);
    // One occurrence of the series (named by its original start) renamed and moved: an exception.
    HRESULT EditOccurrence(const std::wstring &series, const FILETIME &original, const std::wstring &subject,
                           const FILETIME &start, const FILETIME &end);

    // Opens the message through its folder as the client opens a message it shows.
    HRESULT Open(const std::wstring &subject);
    // The folder at the path moved below the folder at the other path, its name kept.
    HRESULT MoveFolder(const std::wstring &path, const std::wstring &parent);
    // Another company for the contact of the subject: an edit of its content.
    HRESULT SetCompany(const std::wstring &subject, const std::wstring &company);
    // A task not started, and a task's progress (whole percent; in progress from then on).
    HRESULT CreateTask(const std::wstring &folder, const std::wstring &subject);
    HRESULT SetTaskProgress(const std::wstring &subject, int percent);

    IMsgStore *ClientStore() const;
    // The client host of the logon: its scripted UI answers the message boxes of a run.
    OutlookHost &Host() const { return *m_host; }
    IMsgStore *InnerStore() const { return m_inner; }
    Store::IStoreContext *Context() const { return m_context; }

    // The store's sync token and its change records left (pending ones included).
    std::wstring Token() const;
    size_t ChangeRecords() const;
    // Every server id of the store's objects maps to that object in the store's id map, and back.
    bool VerifyIdMap(std::string &why) const;

    // A folder of the inner store by path; empty when there is none.
    KvxPlatform::ComPtr<IMAPIFolder> InnerFolder(const std::wstring &path) const;
    // New items saved into the inner store itself from now on: what a save leaves whose process
    // ended before the provider recorded the creation.
    void SaveNewItemsUnrecorded() { m_unrecorded = true; }

private:
    // The inner store's message of the subject (in any folder of the IPM subtree) and its folder.
    bool FindMessage(const std::wstring &subject, std::vector<BYTE> &eid, std::vector<BYTE> &folder) const;
    KvxPlatform::ComPtr<IMAPIFolder> ClientFolder(const std::vector<BYTE> &eid) const;
    // The client's folder of the message with the subject (null when there is none); eid gets its id.
    KvxPlatform::ComPtr<IMAPIFolder> ClientFolderOf(const std::wstring &subject, std::vector<BYTE> &eid) const;
    KvxPlatform::ComPtr<IMessage> ClientMessage(const std::vector<BYTE> &eid) const;
    // The client's message with the subject; null when there is none.
    KvxPlatform::ComPtr<IMessage> ClientMessageOf(const std::wstring &subject) const;
    // A new message of the client's folder at the path; SaveNew saves one with the values.
    HRESULT NewMessage(const std::wstring &folder, KvxPlatform::ComPtr<IMessage> &message) const;
    HRESULT SaveNew(const std::wstring &folder, std::vector<SPropValue> values) const;
    ULONG Tag(Mapi::NamedProps::PropIdx index, ULONG type) const;

    std::unique_ptr<OutlookHost> m_host;
    IMsgStore *m_inner = nullptr;
    Store::IStoreContext *m_context = nullptr;
    bool m_unrecorded = false;
};

}  // namespace Korvex::Test
