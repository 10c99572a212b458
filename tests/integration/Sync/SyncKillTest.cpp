// Sync runs killed at random instants and at named points: a child logs on through MAPI, makes
// scripted local changes through the client's store objects and syncs, reporting each change as
// its MAPI call returns; after the kill this process syncs the store until nothing is left and
// checks store and server equal, the id map and the records, and every reported change present.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "ChildProcess.h"
#include "KillHarness.h"
#include "RegistrySandbox.h"
#include "SyncScenario.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace {

constexpr const wchar_t *kFolders[] = {L"/Inbox", L"/Inbox/E2E-A", L"/Inbox/E2E-B"};

std::string Hr(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(hr));
    return text;
}
std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }

// One scripted local change after another, each reported as it starts ("B <op> <subject>") and as
// its MAPI call returns ("F <op> <subject> <argument> <hresult>", the ops of ChangeModel::Apply).
// The objects to change are the store's own: mail, contacts, notes and appointments by subject.
class PushChanges {
public:
    PushChanges(SyncClient &client, unsigned seed, const std::string &round) : m_client(client), m_random(seed), m_round(round)
    {
        for (const SnapshotItem &item : StoreSnapshot(client.InnerStore()).items) {
            if (item.kind == "message") {
                m_mail.push_back(item.subject);
            } else if (item.kind == "contact") {
                m_contacts.push_back(item.subject);
            } else if (item.kind == "note") {
                m_notes.push_back(item.subject);
            } else if (item.kind == "appointment") {
                (item.recurring ? m_series : m_singles).push_back(item.subject);
                m_exceptions[item.subject] = item.exceptions;
                m_starts[item.subject] = item.start;
            }
        }
    }

    // One change of a kind picked at random.
    void Step()
    {
        switch (m_random() % 17) {
        case 0:
        case 1:
            return CreateMail();
        case 2:
            return Mail("flag");
        case 3:
            return Mail("read");
        case 4:
            return Mail("move");
        case 5:
            return Mail("delete");
        case 6:
            return m_folders < 2 ? CreateFolder() : Mail("tags");
        case 7:
            return Mail("tags");
        case 8:
            return CreateContact();
        case 9:
            return Contact();
        case 10:
            return CreateNote();
        case 11:
            return Note();
        case 12:
            return CreateAppointment(false);
        case 13:
            return CreateAppointment(true);
        case 14:
            return MoveAppointment();
        case 15:
            return MoveOccurrence();
        default:
            return DeleteAppointment();
        }
    }

private:
    static std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }
    std::string Name(const char *kind) { return "r" + m_round + "-" + kind + std::to_string(++m_serial); }
    void Begin(const std::string &op, const std::string &subject) { ReportLine("B " + op + " " + subject); }
    void End(const std::string &op, const std::string &subject, const std::string &argument, HRESULT hr)
    {
        ReportLine("F " + op + " " + subject + " " + argument + " " + Hr(hr));
    }
    size_t Pick(size_t count) { return m_random() % count; }

    // A new object, its subject made of the kind, put in the folder by make and kept in list.
    void Create(const char *kind, const std::string &folder, std::vector<std::string> &list,
                const std::function<HRESULT(const std::wstring &)> &make)
    {
        const std::string subject = Name(kind);
        Begin("create", subject);
        const HRESULT hr = make(Wide(subject));
        End("create", subject, folder, hr);
        if (SUCCEEDED(hr)) {
            list.push_back(subject);
        }
    }
    void Delete(std::vector<std::string> &list, size_t pick)
    {
        const std::string subject = list[pick];
        Begin("delete", subject);
        const HRESULT hr = m_client.Delete(Wide(subject));
        End("delete", subject, "-", hr);
        if (SUCCEEDED(hr)) {
            list.erase(list.begin() + static_cast<long>(pick));
        }
    }

    void CreateMail()
    {
        const std::string folder = Narrow(kFolders[Pick(3)]);
        Create("m", folder, m_mail, [&](const std::wstring &subject) {
            return m_client.CreateMail(Wide(folder), subject, L"Text of " + subject + L"\r\nsecond line");
        });
    }
    void CreateFolder()
    {
        const std::string folder = Narrow(kFolders[Pick(3)]);
        const std::string name = Name("f");
        ++m_folders;
        Begin("folder", name);
        End("folder", name, folder + "/" + name, m_client.CreateFolder(Wide(folder), Wide(name)));
    }
    // A flag, read state, move, delete or categories of a mail of the store.
    void Mail(const std::string &op)
    {
        if (m_mail.empty()) {
            return CreateMail();
        }
        const size_t pick = Pick(m_mail.size());
        if (op == "delete") {
            return Delete(m_mail, pick);
        }
        const std::string subject = m_mail[pick];
        const std::wstring wide = Wide(subject);
        std::string argument = "-";
        HRESULT hr = S_OK;
        Begin(op, subject);
        if (op == "flag" || op == "read") {
            const bool on = m_random() % 2 == 0;
            argument = on ? "1" : "0";
            hr = op == "flag" ? m_client.SetFlagged(wide, on) : m_client.SetRead(wide, on);
        } else if (op == "move") {
            argument = Narrow(kFolders[Pick(3)]);
            hr = m_client.Move(wide, Wide(argument));
        } else if (op == "tags") {
            // The server's two tags, none, or a tag of this round's own that the push creates.
            const std::vector<std::vector<std::string>> choices = {
                {"Red"}, {"Blue"}, {"Blue", "Red"}, {}, {"r" + m_round + "-tag"}};
            const std::vector<std::string> &names = choices[Pick(choices.size())];
            std::vector<std::wstring> wideNames;
            argument.clear();
            for (const std::string &name : names) {
                wideNames.push_back(Wide(name));
                argument += (argument.empty() ? "" : ",") + name;
            }
            argument = argument.empty() ? "-" : argument;
            hr = m_client.SetCategories(wide, wideNames);
        }
        End(op, subject, argument, hr);
    }
    void CreateContact()
    {
        Create("c", "/Contacts", m_contacts,
               [&](const std::wstring &name) { return m_client.CreateNamedContact(L"/Contacts", name); });
    }
    // A contact of the store renamed or deleted.
    void Contact()
    {
        if (m_contacts.empty()) {
            return CreateContact();
        }
        const size_t pick = Pick(m_contacts.size());
        const std::string name = m_contacts[pick];
        if (m_random() % 2) {
            const std::string renamed = name + "r";
            Begin("rename", name);
            const HRESULT hr = m_client.RenameContact(Wide(name), Wide(renamed));
            End("rename", name, renamed, hr);
            if (SUCCEEDED(hr)) {
                m_contacts[pick] = renamed;
            }
        } else {
            Delete(m_contacts, pick);
        }
    }
    void CreateNote()
    {
        Create("n", "/E2E-Notes", m_notes, [&](const std::wstring &subject) {
            return m_client.CreateNote(L"/E2E-Notes", subject, L"words of " + subject);
        });
    }
    // A note of the store given a new text, or deleted.
    void Note()
    {
        if (m_notes.empty()) {
            return CreateNote();
        }
        const size_t pick = Pick(m_notes.size());
        const std::string subject = m_notes[pick];
        if (m_random() % 2) {
            const std::wstring text = L"new words " + std::to_wstring(++m_serial);
            Begin("text", subject);
            End("text", subject, BodyDigest(text), m_client.SetBody(Wide(subject), text));
        } else {
            Delete(m_notes, pick);
        }
    }
    // A single appointment of an hour on a day of February 2025, or a series of four Mondays
    // from a Monday of March.
    void CreateAppointment(bool series)
    {
        const std::string subject = Name(series ? "w" : "a");
        const WORD day = static_cast<WORD>(series ? 3 + 7 * Pick(4) : 1 + Pick(27));
        const FILETIME start = UtcAt(2025, series ? 3 : 2, day, static_cast<WORD>(8 + Pick(8)));
        Begin("create", subject);
        const HRESULT hr = m_client.CreateAppointment(L"/Calendar", Wide(subject), start, Later(start, 60),
                                                      series ? 4 : 0);
        End("create", subject, "/Calendar", hr);
        if (SUCCEEDED(hr)) {
            (series ? m_series : m_singles).push_back(subject);
            m_exceptions[subject] = 0;
            m_starts[subject] = UtcText(start);
        }
    }
    // A single appointment moved to another hour of another day.
    void MoveAppointment()
    {
        if (m_singles.empty()) {
            return CreateAppointment(false);
        }
        const std::string subject = m_singles[Pick(m_singles.size())];
        const FILETIME start = UtcAt(2025, 4, static_cast<WORD>(1 + Pick(28)), static_cast<WORD>(7 + Pick(10)));
        Begin("time", subject);
        const HRESULT hr = m_client.EditAppointment(Wide(subject), Wide(subject), start, Later(start, 90));
        End("time", subject, UtcText(start), hr);
    }
    // A single appointment or a series deleted.
    void DeleteAppointment()
    {
        std::vector<std::string> &list = m_random() % 2 ? m_series : m_singles;
        if (list.empty()) {
            return CreateAppointment(&list == &m_series);
        }
        Delete(list, Pick(list.size()));
    }
    // The first occurrence of a series that is not an exception yet moved by three hours.
    void MoveOccurrence()
    {
        FILETIME first{};
        std::vector<std::string> open;
        for (const std::string &subject : m_series) {
            if (m_exceptions[subject] < 3 && ParseUtcText(m_starts[subject], first)) {
                open.push_back(subject);
            }
        }
        if (open.empty()) {
            return CreateAppointment(true);
        }
        const std::string subject = open[Pick(open.size())];
        ParseUtcText(m_starts[subject], first);
        const int count = m_exceptions[subject];
        const FILETIME original = Later(first, count * 7 * 24 * 60);
        Begin("exceptions", subject);
        const HRESULT hr = m_client.EditOccurrence(Wide(subject), original, Wide(subject) + L" (moved)",
                                                   Later(original, 180), Later(original, 240));
        End("exceptions", subject, std::to_string(count + 1), hr);
        if (SUCCEEDED(hr)) {
            m_exceptions[subject] = count + 1;
        }
    }

    static FILETIME UtcAt(WORD year, WORD month, WORD day, WORD hour)
    {
        SYSTEMTIME st{year, month, 0, day, hour, 0, 0, 0};
        FILETIME ft{};
        SystemTimeToFileTime(&st, &ft);
        return ft;
    }
    static FILETIME Later(const FILETIME &time, long minutes)
    {
        ULARGE_INTEGER ticks{{time.dwLowDateTime, time.dwHighDateTime}};
        ticks.QuadPart += static_cast<ULONGLONG>(minutes) * 600000000ULL;
        return FILETIME{ticks.LowPart, ticks.HighPart};
    }

    SyncClient &m_client;
    std::mt19937 m_random;
    std::string m_round;
    int m_serial = 0;
    int m_folders = 0;
    std::vector<std::string> m_mail, m_contacts, m_notes, m_singles, m_series;
    std::map<std::string, int> m_exceptions;
    std::map<std::string, std::string> m_starts;
};

// The child of a push round: args profile, seed, round. It changes the store's mail, contacts,
// notes and appointments (its own of earlier rounds among them) and makes folders, with a sync
// after every third change.
KVX_CHILD_ROLE(push_client)
{
    if (args.size() < 3) {
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SyncClient client;
    if (FAILED(client.Logon(Narrow(args[0])))) {
        return 3;
    }
    ReportLine("L");
    PushChanges changes(client, static_cast<unsigned>(std::stoul(args[1])), Narrow(args[2]));
    for (int step = 1; step <= 12; ++step) {
        changes.Step();
        if (step % 3 == 0) {
            ReportLine("S " + Hr(client.Sync()));
        }
    }
    client.Logoff();
    return 0;
}

// The child of a pull round: args profile, and "new" for a store that never synced (its initial
// sync), else a synced store whose server mailbox changes meanwhile. Two runs.
KVX_CHILD_ROLE(pull_client)
{
    if (args.size() < 2) {
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SyncClient client;
    if (args[1] == L"new") {
        PrepareNewStore(client, Narrow(args[0]));
    } else {
        client.Logon(Narrow(args[0]));
    }
    if (!client.InnerStore()) {
        return 3;
    }
    ReportLine("L");
    ReportLine("S " + Hr(client.Sync()));
    ReportLine("S " + Hr(client.Sync()));
    client.Logoff();
    return 0;
}

// The child of the answered-create round: args profile, kind (mail, appointment, contact or
// note), subject. One new item of the kind, then a run. With a fourth arg "unrecorded" the item
// goes into the inner store and the process ends at once, as one killed between the store's save
// and the creation's record.
KVX_CHILD_ROLE(one_create_client)
{
    if (args.size() < 3) {
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SyncClient client;
    if (FAILED(client.Logon(Narrow(args[0])))) {
        return 3;
    }
    const bool unrecorded = args.size() > 3 && args[3] == L"unrecorded";
    if (unrecorded) {
        client.SaveNewItemsUnrecorded();
    }
    const std::wstring &kind = args[1];
    const std::string subject = Narrow(args[2]);
    SYSTEMTIME day{2025, 5, 0, 6, 9, 0, 0, 0};
    FILETIME start{}, end{};
    SystemTimeToFileTime(&day, &start);
    day.wHour = 10;
    SystemTimeToFileTime(&day, &end);
    const std::wstring folder = kind == L"mail" ? L"/Inbox" : kind == L"contact" ? L"/Contacts" : kind == L"note" ? L"/E2E-Notes" : L"/Calendar";
    ReportLine("B create " + subject);
    const HRESULT hr = kind == L"mail"      ? client.CreateMail(folder, args[2], L"created once")
                       : kind == L"contact" ? client.CreateNamedContact(folder, args[2])
                       : kind == L"note"    ? client.CreateNote(folder, args[2], L"written once")
                                            : client.CreateAppointment(folder, args[2], start, end);
    ReportLine("F create " + subject + " " + Narrow(folder) + " " + Hr(hr));
    if (unrecorded) {
        TerminateProcess(GetCurrentProcess(), 98);
    }
    ReportLine("S " + Hr(client.Sync()));
    client.Logoff();
    return 0;
}

// A child that hangs after its first line.
KVX_CHILD_ROLE(silent_writer)
{
    ReportLine("waiting");
    Sleep(120000);
    return 0;
}

TEST(KillHarness, AChildSilentForTheTimeOutIsEndedWithWhatItReported)
{
    const auto start = std::chrono::steady_clock::now();
    const KilledRun run = RunWriterAndKill("silent_writer", {}, 5, 0, 1500);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.killed);
    EXPECT_EQ(std::vector<std::string>{"waiting"}, run.reported);
    EXPECT_EQ(99u, run.exitCode);
}

class SyncKill : public SyncScenario {
protected:
    // One round: the child (its subjects start with tag) killed after `lines` report lines, or
    // ended at the named point set when lines is 0; then the recovery and its checks.
    KilledRun Round(const std::string &tag, const std::string &label, unsigned seed, int lines, unsigned long extraSleepMs)
    {
        const KilledRun run = RunWriterAndKill("push_client", {std::wstring(m_profile.begin(), m_profile.end()),
                                                               std::to_wstring(seed), std::wstring(tag.begin(), tag.end())},
                                               lines > 0 ? lines : 100000, extraSleepMs, 240000);
        EXPECT_TRUE(run.started) << label;
        ClearKillPoints();
        for (const std::string &line : run.reported) {
            m_model.Apply(line);
            const std::vector<std::string> words = ReportWords(line);
            m_finished[words.size() == 5 && words[0] == "F" ? words[1] : std::string()] += words.size() == 5 ? 1 : 0;
        }
        const bool failedBefore = HasFailure();
        Recover(label + " seed " + std::to_string(seed));
        if (HasFailure() && !failedBefore) {
            std::string lines;
            for (const std::string &line : run.reported) {
                lines += "\n  " + line;
            }
            ADD_FAILURE() << label << ": the child reported" << lines;
        }
        return run;
    }
    // The server's notes folder (and the ops' other additions) taken in by a sync.
    void Prepare(const std::string &moreOps = std::string())
    {
        Change("[{\"op\": \"add_folder\", \"path\": \"/E2E-Notes\", \"view\": \"document\"}" + moreOps + "]");
        m_model.Reset(Server());
        Recover("prepared");
    }
    // The store's items with the subject, read by a logon of its own.
    int StoreCount(const std::string &subject)
    {
        SyncClient client;
        EXPECT_EQ(S_OK, client.Logon(m_profile));
        const MailboxSnapshot store = StoreSnapshot(client.InnerStore());
        client.Logoff();
        return static_cast<int>(std::count_if(store.items.begin(), store.items.end(),
                                              [&](const SnapshotItem &item) { return item.subject == subject; }));
    }
    // The changes the children reported finished, by op: "create 12, delete 3, ...".
    std::string FinishedChanges() const
    {
        std::string out;
        for (const auto &[op, count] : m_finished) {
            out += op.empty() ? "" : (out.empty() ? "" : ", ") + op + " " + std::to_string(count);
        }
        return out;
    }

    std::map<std::string, int> m_finished;
};

class SyncKillPull : public SyncKill {
protected:
    // A long run (KVX_E2E_KILL_ROUNDS set) kills at every named point in each scenario.
    static bool LongRun() { return std::getenv("KVX_E2E_KILL_ROUNDS") != nullptr; }
    void SetUp() override
    {
        // Zip batches of three, so that the Inbox comes in several.
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"ZipListSize", 3);
        SyncKill::SetUp();
    }
    void TearDown() override
    {
        SyncKill::TearDown();
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kProductKey, L"ZipListSize");
    }
    // A child syncing a store that never synced, killed after `lines` report lines and the extra
    // time, or ended at the named point set when lines is 0; then the recovery and its checks.
    // At the zip point the recovery's zip lists must not ask again for what the store holds.
    KilledRun InitialRound(const std::string &label, int lines, unsigned long extraSleepMs, bool zipCheck)
    {
        NewStore();
        const KilledRun run = RunWriterAndKill("pull_client", {std::wstring(m_profile.begin(), m_profile.end()), L"new"},
                                               lines > 0 ? lines : 100000, extraSleepMs, 240000);
        EXPECT_TRUE(run.started) << label;
        ClearKillPoints();
        RecoverChecked(label, run, zipCheck);
        return run;
    }
    // The same for a delta round: before it and while the child runs the server's mailbox changes.
    KilledRun DeltaRound(const std::string &label, std::mt19937 &random, int lines, unsigned long extraSleepMs)
    {
        ChangeServer(random, label + "-before");
        const unsigned long changeAfter = random() % 1500;
        std::thread during([&] {
            Sleep(changeAfter);
            ChangeServer(random, label + "-during");
        });
        const KilledRun run = RunWriterAndKill("pull_client", {std::wstring(m_profile.begin(), m_profile.end()), L"synced"},
                                               lines > 0 ? lines : 100000, extraSleepMs, 240000);
        during.join();
        // No change of the client's: the server's mailbox is what the store must show.
        m_model.Reset(Server());
        EXPECT_TRUE(run.started) << label;
        ClearKillPoints();
        RecoverChecked(label, run, false);
        return run;
    }
    // Another client's changes: a new mail, a flag and a tag changed, a move, a delete, a content
    // replaced, calendar edits, a contact renamed and a folder renamed, on what the server holds.
    void ChangeServer(std::mt19937 &random, const std::string &tag)
    {
        const MailboxSnapshot server = Server();
        std::vector<const SnapshotItem *> mail;
        for (const SnapshotItem &item : server.items) {
            if (item.kind == "message") {
                mail.push_back(&item);
            }
        }
        std::vector<const SnapshotFolder *> targets;
        for (const SnapshotFolder &folder : server.folders) {
            if (folder.path.rfind("/Inbox", 0) == 0 || folder.path.rfind("/Projects", 0) == 0) {
                targets.push_back(&folder);
            }
        }
        std::string ops = "[{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"" + tag +
                          "\", \"body\": \"new text\", \"delivered\": true}";
        auto pick = [&]() { return mail[random() % mail.size()]; };
        if (mail.size() >= 4) {
            const SnapshotItem *flagged = pick();
            ops += ", {\"op\": \"flags\", \"id\": " + std::to_string(flagged->id) + ", \"flags\": \"" +
                   (flagged->flagged ? "" : "f") + (random() % 2 ? "u" : "") + "\"}";
            ops += ", {\"op\": \"tags\", \"id\": " + std::to_string(pick()->id) + ", \"tags\": [\"" +
                   (random() % 2 ? "Red" : "Blue") + "\"]}";
            ops += ", {\"op\": \"move\", \"id\": " + std::to_string(pick()->id) + ", \"folder\": " +
                   std::to_string(targets[random() % targets.size()]->id) + "}";
            ops += ", {\"op\": \"replace_mime\", \"id\": " + std::to_string(pick()->id) + ", \"subject\": \"" +
                   tag + "-replaced\", \"body\": \"replaced text\"}";
            ops += ", {\"op\": \"delete\", \"id\": " + std::to_string(pick()->id) + "}";
        }
        // Calendar edits: a single appointment to another day and hour, the series with one to
        // three moved occurrences, now and then a new appointment and the delete of a new one.
        for (const SnapshotItem &item : server.items) {
            if (item.kind != "appointment") {
                continue;
            }
            const std::string id = std::to_string(item.id);
            if (item.recurring) {
                ops += ", {\"op\": \"edit_calendar\", \"id\": " + id + ", \"invites\": " +
                       WeeklyInvites(item.subject, 1 + static_cast<int>(random() % 3)) + "}";
            } else if (item.subject != "cal single" && random() % 2) {
                ops += ", {\"op\": \"delete\", \"id\": " + id + "}";
            } else {
                const std::string day = "202501" + std::to_string(10 + random() % 19);
                const std::string hour = std::to_string(10 + random() % 10);
                ops += ", {\"op\": \"edit_calendar\", \"id\": " + id + ", \"subject\": \"" + item.subject +
                       "\", \"start\": \"" + day + "T" + hour + "0000Z\", \"end\": \"" + day + "T" + hour + "3000Z\"}";
            }
        }
        // The contact renamed back and forth.
        for (const SnapshotItem &item : server.items) {
            if (item.kind == "contact") {
                const std::string last = item.subject == "Ada Photo" ? "Photograph" : "Photo";
                ops += ", {\"op\": \"edit_contact\", \"id\": " + std::to_string(item.id) +
                       ", \"attrs\": {\"lastName\": \"" + last + "\", \"fullName\": \"Ada " + last + "\"}}";
            }
        }
        if (random() % 3 == 0) {
            ops += ", {\"op\": \"add_appointment\", \"subject\": \"" + tag +
                   "-appt\", \"start\": \"20250203T090000Z\", \"end\": \"20250203T100000Z\"}";
        }
        if (const SnapshotFolder *renamed = server.FolderAt("/Inbox/E2E-B")) {
            ops += ", {\"op\": \"rename\", \"id\": " + std::to_string(renamed->id) + ", \"name\": \"E2E-B2\"}";
        } else if (const SnapshotFolder *back = server.FolderAt("/Inbox/E2E-B2")) {
            ops += ", {\"op\": \"rename\", \"id\": " + std::to_string(back->id) + ", \"name\": \"E2E-B\"}";
        }
        // One id may have been picked twice: a change of an item already deleted is dropped.
        const TestServer::Reply reply = m_server.Control(
            L"POST", L"/change", "{\"account\": \"" + Narrow(m_account) + "\", \"ops\": " + ops + "]}");
        if (reply.status != 200) {
            Change("[{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"" + tag +
                   "\", \"body\": \"new text\"}]");
        }
    }
    void RecoverChecked(const std::string &label, const KilledRun &run, bool zipCheck)
    {
        const bool failedBefore = HasFailure();
        if (zipCheck) {
            SyncClient client;
            ASSERT_EQ(S_OK, client.Logon(m_profile)) << label;
            std::set<long> held;
            for (const SnapshotItem &item : StoreSnapshot(client.InnerStore()).items) {
                held.insert(item.id);
            }
            EXPECT_FALSE(held.empty()) << label << ": the killed batch left nothing in the store";
            const long since = LastRequest();
            const int runs = client.SyncUntilQuiet([this] { return Server().token; });
            EXPECT_GT(runs, 0) << label << ": three runs still left work";
            std::set<long> asked;
            for (const std::vector<long> &list : ZipListsSince(since)) {
                for (long id : list) {
                    EXPECT_FALSE(held.count(id)) << label << ": the zip download asks again for " << id;
                    EXPECT_TRUE(asked.insert(id).second) << label << ": " << id << " is fetched twice";
                }
            }
            EXPECT_FALSE(asked.empty()) << label << ": the recovery fetched nothing";
            ExpectInStep(client, label);
            client.Logoff();
            m_model.Reset(m_known);
        } else {
            Recover(label);
        }
        if (HasFailure() && !failedBefore) {
            std::string lines;
            for (const std::string &line : run.reported) {
                lines += "\n  " + line;
            }
            ADD_FAILURE() << label << ": the child reported" << lines;
        }
    }
};

TEST_F(SyncKillPull, AnInitialSyncKilledAnywhereEndsWithEveryItemOnce)
{
    const auto start = std::chrono::steady_clock::now();
    FillSmallMailbox();
    ASSERT_FALSE(HasFatalFailure());
    std::mt19937 random(TestSeed(6401));
    int hits = 0;
    // The points the push and delta scenarios hit too run here only in a long run.
    const std::vector<const wchar_t *> points =
        LongRun() ? std::vector<const wchar_t *>{L"TermInZipBatch", L"TermAfterIDMPut", L"TermAfterTokenSet"}
                  : std::vector<const wchar_t *>{L"TermInZipBatch"};
    for (const wchar_t *point : points) {
        SetKillPoint(point);
        const KilledRun run = InitialRound(Narrow(point), 0, 0, wcscmp(point, L"TermInZipBatch") == 0);
        EXPECT_EQ(0xFFFFFFFFul, run.exitCode) << Narrow(point) << " was not reached";
        hits += run.exitCode == 0xFFFFFFFFul ? 1 : 0;
        if (HasFatalFailure()) {
            return;
        }
    }
    const int rounds = RoundsFromEnvironment("KVX_E2E_KILL_ROUNDS", 1);
    int killed = 0;
    for (int r = 0; r < rounds; ++r) {
        const unsigned long after = random() % 4000;
        const KilledRun run = InitialRound("initial killed " + std::to_string(after) + " ms after logon", 1, after, false);
        killed += run.killed ? 1 : 0;
        if (HasFatalFailure()) {
            return;
        }
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("initial kill scenario: %d named points hit of %zu, %d of %d random rounds killed, %lld s\n", hits,
                points.size(), killed, rounds, static_cast<long long>(seconds));
}

TEST_F(SyncKillPull, AResumedInitialSyncSkipsWhatTheServerDeletedMeanwhileWithoutANotice)
{
    FillSmallMailbox();
    // Two of every kind, so that one of each can go.
    Change("[{\"op\": \"add_contact\", \"attrs\": {\"fullName\": \"Bo Gone\", \"firstName\": \"Bo\"}}, "
           "{\"op\": \"add_document\", \"folder\": \"E2E-Notes\", \"name\": \"note two\", \"flags\": \"t\", "
           "\"content_type\": \"text/html\", \"text\": \"<html><body>gone</body></html>\"}, "
           "{\"op\": \"add_task\", \"subject\": \"task one\", \"percentComplete\": \"0\", \"status\": \"NEED\"}, "
           "{\"op\": \"add_task\", \"subject\": \"task two\", \"percentComplete\": \"0\", \"status\": \"NEED\"}]");
    ASSERT_FALSE(HasFatalFailure());
    NewStore();
    SetKillPoint(L"TermInZipBatch");
    const KilledRun run =
        RunWriterAndKill("pull_client", {std::wstring(m_profile.begin(), m_profile.end()), L"new"}, 100000, 0, 240000);
    ClearKillPoints();
    ASSERT_EQ(0xFFFFFFFFul, run.exitCode) << "the initial sync did not reach its first zip batch";
    std::set<long> held;
    {
        SyncClient client;
        ASSERT_EQ(S_OK, client.Logon(m_profile));
        for (const SnapshotItem &item : StoreSnapshot(client.InnerStore()).items) {
            held.insert(item.id);
        }
        client.Logoff();
    }
    // Of every kind the store does not hold yet, all but one item is deleted on the server.
    std::map<std::string, int> kept;
    std::string ops;
    for (const SnapshotItem &item : Server().items) {
        if (!held.count(item.id) && kept[item.kind]++ > 0) {
            ops += (ops.empty() ? "[" : ", ") + std::string("{\"op\": \"delete\", \"id\": ") + std::to_string(item.id) + "}";
        }
    }
    for (const char *kind : {"message", "contact", "note", "appointment", "task"}) {
        ASSERT_LE(2, kept[kind]) << "the killed sync left no two " << kind << "s to fetch";
    }
    Change(ops + "]");
    m_model.Reset(Server());
    Recover("resumed after deletes on the server");
    SyncClient client;
    ASSERT_EQ(S_OK, client.Logon(m_profile));
    for (const std::string &subject : StoreSnapshot(client.InnerStore()).localOnly) {
        EXPECT_NE(0u, subject.rfind("Local Failure Notice", 0)) << subject;
    }
    client.Logoff();
}

TEST_F(SyncKillPull, ADeltaSyncKilledAnywhereWhileTheServerChangesEndsInStep)
{
    const auto start = std::chrono::steady_clock::now();
    FillSmallMailbox();
    Recover("filled");
    ASSERT_FALSE(HasFatalFailure());
    std::mt19937 random(TestSeed(6402));
    int hits = 0;
    int round = 0;
    const std::vector<const wchar_t *> points = LongRun()
                                                    ? std::vector<const wchar_t *>{L"TermAfterIDMPut", L"TermAfterTokenSet"}
                                                    : std::vector<const wchar_t *>{L"TermAfterTokenSet"};
    for (const wchar_t *point : points) {
        SetKillPoint(point);
        const KilledRun run = DeltaRound("d" + std::to_string(++round) + " " + Narrow(point), random, 0, 0);
        EXPECT_EQ(0xFFFFFFFFul, run.exitCode) << Narrow(point) << " was not reached";
        hits += run.exitCode == 0xFFFFFFFFul ? 1 : 0;
        if (HasFatalFailure()) {
            return;
        }
    }
    const int rounds = RoundsFromEnvironment("KVX_E2E_KILL_ROUNDS", 1);
    int killed = 0;
    for (int r = 0; r < rounds; ++r) {
        const unsigned long after = random() % 3000;
        const KilledRun run =
            DeltaRound("d" + std::to_string(++round) + " killed " + std::to_string(after) + " ms after logon", random, 1,
                       after);
        killed += run.killed ? 1 : 0;
        if (HasFatalFailure()) {
            return;
        }
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("delta kill scenario: %d named points hit of %zu, %d of %d random rounds killed, %lld s\n", hits,
                points.size(), killed, rounds, static_cast<long long>(seconds));
}

TEST_F(SyncKill, KilledAfterTheServerAnsweredACreateTheItemIsThereOnceOnBothSides)
{
    struct Case {
        const wchar_t *kind;
        const char *subject;
        const char *call;
    };
    const Case cases[] = {
        {L"mail", "answered-mail", "AddMsgRequest"},
        {L"appointment", "answered-appointment", "SetAppointmentRequest"},
        {L"contact", "answered-contact", "CreateContactRequest"},
        {L"note", "answered-note", "SaveDocumentRequest"},
    };
    Prepare();
    ASSERT_FALSE(HasFatalFailure());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subject);
        SetKillPoint(L"TermAfterPushAnswer");
        const long since = LastRequest();
        const KilledRun run = RunWriterAndKill(
            "one_create_client",
            {std::wstring(m_profile.begin(), m_profile.end()), c.kind, std::wstring(c.subject, c.subject + strlen(c.subject))},
            100000, 0, 240000);
        ClearKillPoints();
        ASSERT_TRUE(run.started);
        EXPECT_EQ(0xFFFFFFFFul, run.exitCode) << "the point after the answer was not reached";
        const TestServer::Reply sent = m_server.Control(L"GET", L"/requests?since=" + std::to_wstring(since));
        EXPECT_NE(std::string::npos, sent.body.rfind("\"call\": \"" + std::string(c.call) + "\"")) << "no create was answered";
        for (const std::string &line : run.reported) {
            m_model.Apply(line);
        }
        Recover(std::string("after the answered create of ") + c.subject);
        const MailboxSnapshot server = Server();
        EXPECT_EQ(1, std::count_if(server.items.begin(), server.items.end(),
                                   [&](const SnapshotItem &item) { return item.subject == c.subject; }));
        EXPECT_EQ(1, StoreCount(c.subject));
    }
}

// Each kind saved by a child that ended before the creation was recorded: the next logon finds the
// ended writer's session and records the item, which the sync then creates on the server once.
TEST_F(SyncKill, KilledBetweenTheLocalSaveAndItsRecordTheItemStillReachesTheServer)
{
    const std::pair<const wchar_t *, const char *> cases[] = {
        {L"mail", "unrecorded-mail"},
        {L"appointment", "unrecorded-appointment"},
        {L"contact", "unrecorded-contact"},
        {L"note", "unrecorded-note"},
    };
    Prepare();
    ASSERT_FALSE(HasFatalFailure());
    for (const auto &[kind, subject] : cases) {
        SCOPED_TRACE(subject);
        const KilledRun run = RunWriterAndKill("one_create_client",
                                               {std::wstring(m_profile.begin(), m_profile.end()), kind,
                                                std::wstring(subject, subject + strlen(subject)), L"unrecorded"},
                                               100000, 0, 240000);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(98u, run.exitCode);
        for (const std::string &line : run.reported) {
            m_model.Apply(line);
        }
        Recover(std::string("after the unrecorded create of ") + subject);
        const MailboxSnapshot server = Server();
        EXPECT_EQ(1, std::count_if(server.items.begin(), server.items.end(),
                                   [&](const SnapshotItem &item) { return item.subject == subject; }));
        EXPECT_EQ(1, StoreCount(subject));
    }
}

// Each kind arriving alone in a delta, the child ended right after the item's id went into the id
// map: the fresh sync leaves the item there once.
TEST_F(SyncKill, KilledRightAfterAnArrivingItemWasMappedTheItemIsThereOnce)
{
    struct Case {
        const char *subject;
        std::string op;
    };
    const Case cases[] = {
        {"arrived-mail", "{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"arrived-mail\", \"body\": \"b\"}"},
        {"arrived-series", "{\"op\": \"add_appointment\", \"invites\": " + WeeklyInvites("arrived-series", 2) + "}"},
        {"arrived-contact", "{\"op\": \"add_contact\", \"attrs\": {\"fullName\": \"arrived-contact\", "
                            "\"firstName\": \"arrived-contact\"}}"},
        {"arrived-note", "{\"op\": \"add_document\", \"folder\": \"E2E-Notes\", \"name\": \"arrived-note\", "
                         "\"flags\": \"t\", \"content_type\": \"text/html\", \"text\": \"<html><body>n</body></html>\"}"},
    };
    Prepare();
    ASSERT_FALSE(HasFatalFailure());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subject);
        Change("[" + c.op + "]");
        m_model.Reset(Server());
        SetKillPoint(L"TermAfterIDMPut");
        const KilledRun run =
            RunWriterAndKill("pull_client", {std::wstring(m_profile.begin(), m_profile.end()), L"synced"}, 100000, 0, 240000);
        ClearKillPoints();
        ASSERT_TRUE(run.started);
        EXPECT_EQ(0xFFFFFFFFul, run.exitCode) << "the point after the id map's put was not reached";
        Recover(std::string("after the mapped arrival of ") + c.subject);
        EXPECT_EQ(1, StoreCount(c.subject));
    }
}

TEST_F(SyncKill, APushOfLocalChangesKilledAnywhereLosesAndRepeatsNothing)
{
    const auto start = std::chrono::steady_clock::now();
    // The notes folder and the tags the child's categories name.
    Prepare(", {\"op\": \"add_tag\", \"name\": \"Red\"}, {\"op\": \"add_tag\", \"name\": \"Blue\"}");
    ASSERT_FALSE(HasFatalFailure());
    std::mt19937 random(TestSeed(6403));
    // The named points: the process ends itself there (exit code -1).
    int hits = 0;
    for (const wchar_t *point : {L"TermAfterIDMPut", L"TermAfterPushAnswer", L"TermAfterTokenSet"}) {
        SetKillPoint(point);
        const unsigned seed = random();
        const KilledRun run = Round("p" + std::to_string(hits), Narrow(point), seed, 0, 0);
        EXPECT_EQ(0xFFFFFFFFul, run.exitCode) << Narrow(point) << " was not reached (seed " << seed << ")";
        hits += run.exitCode == 0xFFFFFFFFul ? 1 : 0;
        if (HasFatalFailure()) {
            return;
        }
    }
    // Random instants.
    const int rounds = RoundsFromEnvironment("KVX_E2E_KILL_ROUNDS", 3);
    int killed = 0;
    for (int r = 0; r < rounds; ++r) {
        const unsigned seed = random();
        const int lines = 1 + static_cast<int>(random() % 30);
        const KilledRun run = Round("k" + std::to_string(r), "killed after " + std::to_string(lines) + " lines", seed,
                                    lines, random() % 400);
        killed += run.killed ? 1 : 0;
        if (HasFatalFailure()) {
            return;
        }
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("push kill scenario: %d named points hit of 3, %d of %d random rounds killed, %lld s; changes: %s\n",
                hits, killed, rounds, static_cast<long long>(seconds), FinishedChanges().c_str());
}

}  // namespace
}  // namespace Korvex::Test
