// Sync runs killed at random instants and at named points: a child logs on through MAPI, makes
// scripted local changes through the client's store objects and syncs, reporting each change as
// its MAPI call returns; after the kill this process syncs the store until nothing is left and
// checks store and server equal, the id map and the records, and every reported change present.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "ChildProcess.h"
#include "KillHarness.h"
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
