// Sync runs killed at random instants and at named points: a child logs on through MAPI, makes
// scripted local changes through the client's store objects and syncs, reporting each change as
// its MAPI call returns; after the kill this process syncs the store until nothing is left and
// checks store and server equal, the id map and the records, and every reported change present.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "ChildProcess.h"
#include "KillHarness.h"
#include "RegistrySandbox.h"
#include "SyncScenario.h"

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

// The child of a push round: args profile, seed, round. Its own mail of earlier rounds is the
// mail of the store; it creates, flags, reads, moves and deletes mail and makes folders, with a
// sync after every third change.
KVX_CHILD_ROLE(push_client)
{
    if (args.size() < 3) {
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::mt19937 random(static_cast<unsigned>(std::stoul(args[1])));
    const std::string round = Narrow(args[2]);
    SyncClient client;
    if (FAILED(client.Logon(Narrow(args[0])))) {
        return 3;
    }
    ReportLine("L");
    std::vector<std::string> mail;
    for (const SnapshotItem &item : StoreSnapshot(client.InnerStore()).items) {
        if (item.kind == "message") {
            mail.push_back(item.subject);
        }
    }
    int serial = 0;
    for (int step = 1; step <= 9; ++step) {
        const int kind = mail.empty() ? 0 : static_cast<int>(random() % 7);
        const std::string folder = Narrow(kFolders[random() % 3]);
        if (kind <= 1) {
            const std::string subject = "r" + round + "-m" + std::to_string(++serial);
            ReportLine("B create " + subject);
            const HRESULT hr = client.CreateMail(std::wstring(folder.begin(), folder.end()), std::wstring(subject.begin(), subject.end()),
                                                 L"Text of " + std::wstring(subject.begin(), subject.end()) + L"\r\nsecond line");
            ReportLine("F create " + subject + " " + folder + " " + Hr(hr));
            if (SUCCEEDED(hr)) {
                mail.push_back(subject);
            }
        } else if (kind == 6 && serial < 2) {
            const std::string name = "r" + round + "-f" + std::to_string(++serial);
            const std::string path = folder + "/" + name;
            ReportLine("B folder " + name);
            const HRESULT hr = client.CreateFolder(std::wstring(folder.begin(), folder.end()), std::wstring(name.begin(), name.end()));
            ReportLine("F folder " + name + " " + path + " " + Hr(hr));
        } else {
            const size_t pick = random() % mail.size();
            const std::string subject = mail[pick];
            const std::wstring wide(subject.begin(), subject.end());
            HRESULT hr = S_OK;
            std::string op, argument;
            if (kind == 2 || kind == 6) {
                const bool on = random() % 2 == 0;
                op = "flag";
                argument = on ? "1" : "0";
                ReportLine("B " + op + " " + subject);
                hr = client.SetFlagged(wide, on);
            } else if (kind == 3) {
                const bool on = random() % 2 == 0;
                op = "read";
                argument = on ? "1" : "0";
                ReportLine("B " + op + " " + subject);
                hr = client.SetRead(wide, on);
            } else if (kind == 4) {
                op = "move";
                argument = folder;
                ReportLine("B " + op + " " + subject);
                hr = client.Move(wide, std::wstring(folder.begin(), folder.end()));
            } else {
                op = "delete";
                argument = "-";
                ReportLine("B " + op + " " + subject);
                hr = client.Delete(wide);
                if (SUCCEEDED(hr)) {
                    mail.erase(mail.begin() + static_cast<long>(pick));
                }
            }
            ReportLine("F " + op + " " + subject + " " + argument + " " + Hr(hr));
        }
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

// The child of the answered-create round: args profile, subject. One new mail, then a run.
KVX_CHILD_ROLE(one_create_client)
{
    if (args.size() < 2) {
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SyncClient client;
    if (FAILED(client.Logon(Narrow(args[0])))) {
        return 3;
    }
    const std::string subject = Narrow(args[1]);
    ReportLine("B create " + subject);
    const HRESULT hr = client.CreateMail(L"/Inbox", args[1], L"created once");
    ReportLine("F create " + subject + " /Inbox " + Hr(hr));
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
    // One round: the child killed after `lines` report lines (0: at the named point set), then
    // the recovery and its checks. True when the child ended before finishing.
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
};

class SyncKillPull : public SyncKill {
protected:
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
    // replaced and a folder renamed, on what the server holds.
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
    std::mt19937 random(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    int hits = 0;
    for (const wchar_t *point : {L"TermInZipBatch", L"TermAfterIDMPut", L"TermAfterTokenSet"}) {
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
    std::printf("initial kill scenario: %d named points hit of 3, %d of %d random rounds killed, %lld s\n", hits, killed,
                rounds, static_cast<long long>(seconds));
}

TEST_F(SyncKillPull, ADeltaSyncKilledAnywhereWhileTheServerChangesEndsInStep)
{
    const auto start = std::chrono::steady_clock::now();
    FillSmallMailbox();
    Recover("filled");
    ASSERT_FALSE(HasFatalFailure());
    std::mt19937 random(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    int hits = 0;
    int round = 0;
    for (const wchar_t *point : {L"TermAfterIDMPut", L"TermAfterTokenSet"}) {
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
    std::printf("delta kill scenario: %d named points hit of 2, %d of %d random rounds killed, %lld s\n", hits, killed,
                rounds, static_cast<long long>(seconds));
}

TEST_F(SyncKill, KilledAfterTheServerAnsweredAMailCreateTheMailIsThereOnceOnBothSides)
{
    SetKillPoint(L"TermAfterPushAnswer");
    const long since = LastRequest();
    const KilledRun run =
        RunWriterAndKill("one_create_client", {std::wstring(m_profile.begin(), m_profile.end()), L"answered once"},
                         100000, 0, 240000);
    ClearKillPoints();
    ASSERT_TRUE(run.started);
    EXPECT_EQ(0xFFFFFFFFul, run.exitCode) << "the point after the answer was not reached";
    const TestServer::Reply sent = m_server.Control(L"GET", L"/requests?since=" + std::to_wstring(since));
    EXPECT_NE(std::string::npos, sent.body.rfind("\"call\": \"AddMsgRequest\"")) << "no create was answered";
    for (const std::string &line : run.reported) {
        m_model.Apply(line);
    }
    Recover("after the answered create");
    const MailboxSnapshot server = Server();
    EXPECT_EQ(1, std::count_if(server.items.begin(), server.items.end(),
                               [](const SnapshotItem &item) { return item.subject == "answered once"; }));
    SyncClient client;
    ASSERT_EQ(S_OK, client.Logon(m_profile));
    const MailboxSnapshot store = StoreSnapshot(client.InnerStore());
    EXPECT_EQ(1, std::count_if(store.items.begin(), store.items.end(),
                               [](const SnapshotItem &item) { return item.subject == "answered once"; }));
    client.Logoff();
}

TEST_F(SyncKill, APushOfLocalChangesKilledAnywhereLosesAndRepeatsNothing)
{
    const auto start = std::chrono::steady_clock::now();
    std::mt19937 random(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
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
        const int lines = 1 + static_cast<int>(random() % 24);
        const KilledRun run = Round("k" + std::to_string(r), "killed after " + std::to_string(lines) + " lines", seed,
                                    lines, random() % 400);
        killed += run.killed ? 1 : 0;
        if (HasFatalFailure()) {
            return;
        }
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("push kill scenario: %d named points hit of 3, %d of %d random rounds killed, %lld s\n", hits, killed,
                rounds, static_cast<long long>(seconds));
}

}  // namespace
}  // namespace Korvex::Test
