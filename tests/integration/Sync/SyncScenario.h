// A sync scenario against the test server: a fresh account, a KVMS profile for it with its store
// file in a fresh folder, the client's logon through MAPI (SyncClient), and the checks every round
// ends with: store and server equal (MailboxSnapshot), the id map verified, no change record left,
// and each change a client reported present on the server (ChangeModel).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "MailboxSnapshot.h"
#include "OutlookHost.h"
#include "SyncClient.h"
#include "TempDir.h"
#include "TestServer.h"

namespace Korvex::Test {

// What the reported changes leave for each object, by subject (folders by path, "folder:" first).
class ChangeModel {
public:
    struct Expected {
        bool exists = true;
        std::string folder;  // path of the folder it is in
        bool flagged = false;
        bool read = true;
        bool uncertain = false;  // a change was under way when the client ended
        std::set<std::string> tags;
        std::string digest;  // the text's digest where a change set it and the server shows one
        std::string start;   // an appointment's start in UTC where a change set it
        int exceptions = 0;  // an appointment's modified occurrences
    };

    // The server's state as the truth the next round starts from.
    void Reset(const MailboxSnapshot &server);
    // A report line of the client: "B <op> <subject>" when a change starts, "F <op> <subject>
    // <argument> <hresult>" when its MAPI call returned. The ops and their arguments: create
    // (folder path), folder (path), flag and read (1 or 0), move (folder path), delete, rename
    // (the new subject), tags (names joined by commas, "-" for none), text (the BodyDigest of the
    // new text), time (an appointment's new start, UtcText) and exceptions (a series' modified
    // occurrences after one more was moved).
    void Apply(const std::string &line);
    // The reported changes that the server does not show.
    std::vector<std::string> Missing(const MailboxSnapshot &server) const;
    size_t Finished() const { return m_finished; }
    // A change the server refused for good: the object is not expected there.
    void Refused(const std::string &subject) { m_objects[subject].exists = false; }

private:
    std::map<std::string, Expected> m_objects;
    std::map<std::string, std::string> m_started;
    size_t m_finished = 0;
};

class SyncScenario : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Narrow(const std::wstring &text) const { return std::string(text.begin(), text.end()); }
    // Control calls for the account.
    void Change(const std::string &ops);
    void Inject(const std::string &members);
    void ClearInjections();
    MailboxSnapshot Server() const { return ServerSnapshot(m_server, m_account); }

    // Logs on, syncs until quiet and checks the store against the server and the model; logs off.
    void Recover(const std::string &round);
    // Store and server equal, the id map verified and no record left, for the logged-on client;
    // the messages the server refused for good stay only here, without a server id.
    void ExpectInStep(SyncClient &client, const std::string &round, const std::set<std::string> &refused = {});

    // The agent text this process's requests carry.
    static std::string AgentTag();
    // The profile again with a store of its own in a new folder: the next logon opens a store
    // that never synced.
    void NewStore();
    // A small mailbox: mail in three folders (more than one zip batch of three in the Inbox), tags
    // on some of it, a contact with a photo, a note and two appointments (AppointmentOps "cal");
    // the model starts from it.
    void FillSmallMailbox();
    // Control ops (each after a comma) adding "<prefix> single", an appointment on 7 January 2025,
    // and "<prefix> weekly", six Mondays from 6 January 2025 whose second one is moved and renamed.
    static std::string AppointmentOps(const std::string &prefix);
    // The invites (a JSON array) of a weekly series of six Mondays from 6 January 2025 at 10:00
    // UTC whose 2nd to (exceptions + 1)th occurrences (at most three) are moved by four hours and
    // renamed.
    static std::string WeeklyInvites(const std::string &subject, int exceptions);
    // The sequence number of the server's last recorded request.
    long LastRequest() const;
    // The id lists of the zip downloads the server saw after the request.
    std::vector<std::vector<long>> ZipListsSince(long request) const;

    TempDir m_dir;
    TestServer m_server;
    std::wstring m_account;
    std::string m_profile;
    KvmsAccount m_accountInfo;
    int m_stores = 0;
    ChangeModel m_model;
    bool m_mapi = false;
    // The server's side as the last check saw it.
    MailboxSnapshot m_known;
};

// A store's first logon as the client's set-up leaves it: the Inbox named the receive folder of
// every class; the client is logged on again afterwards.
void PrepareNewStore(SyncClient &client, const std::string &profile);

// The test-mode switch of a named kill point, set for the processes started afterwards.
void SetKillPoint(const wchar_t *point);
void ClearKillPoints();

}  // namespace Korvex::Test
