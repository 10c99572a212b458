// A model-based soak over the sync scenario: each round a seeded generator picks a few changes on
// the server (through the control endpoint, as another client would) and in the client's store
// (through MAPI, some rounds in a child that is killed during its sync), some of them on one item
// from both sides; faults land on random calls; then syncs until quiet, and server, store and a
// plain model that applied the same changes by the sync's rules must agree.
//   SoakModel model;  SoakGenerator generator(seed);
//   for (const SoakOp &op : generator.Round(1, model)) ...
// An operation reads and writes as one line ("L flag m3 1"), so a run prints what it did and a
// list of lines replays without the generator.
#pragma once

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "MailboxSnapshot.h"
#include "SyncScenario.h"

namespace Korvex::Test {

enum class SoakSide { Server, Local };

struct SoakServer;

// The blank-separated words of a line; a text of plain ASCII widened.
std::vector<std::string> SoakWords(const std::string &line);
inline std::wstring SoakWide(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// One change. Items and folders are named by their model keys ("m4", "c2", "f1"); the argument
// is the op's value (a folder key, "0"/"1", a tag list, a new name, a text seed).
struct SoakOp {
    SoakSide side = SoakSide::Server;
    std::string kind;  // a row of the op table: "add_mail", "flag", "move", ...
    std::string target;
    std::string argument;
    // Server ops on an item the client also changes this round: who wins the conflict ("S"/"L"),
    // set through the server change's date; "-" elsewhere.
    std::string winner = "-";

    std::string Text() const;
    static bool Parse(const std::string &line, SoakOp &op);
};

// Whether an op edits an item's content (the kinds two sides may both edit in one round, the
// date rule deciding which version stays).
bool SoakContentEdit(const std::string &kind);
// The server's status of a soak task at that percent complete (the soak never completes one).
std::string SoakTaskStatus(int percent);
// The text a message or a note gets from the op that writes it (an add or an edit of its side).
std::wstring SoakBody(const SoakOp &op);
// The members a group gets from the op that writes them: one address of its own name when added;
// when edited, as many as the argument "<round>/<count>" says ("7/2": two, named after round 7).
std::set<std::string> SoakMembers(const SoakOp &op);
// A UTC time of the soak's appointments moved by that many minutes.
std::string SoakLater(const std::string &utc, int minutes);

// The mailbox as the rules leave it.
class SoakModel {
public:
    struct Folder {
        std::string parent;  // folder key; "" for the top of the tree
        std::string name;
        bool special = false;  // a default folder of the store (never renamed, moved or deleted)
    };
    struct Item {
        std::string kind;  // "message", "contact", "group", "note", "appointment", "task"
        std::string folder;
        std::string subject;  // the subject of a message or a note, the name of a contact
        bool read = true;
        bool flagged = false;
        std::set<std::string> tags;
        std::wstring body;  // messages and notes
        bool draft = false;
        // Appointments (an hour long): the start in UTC ("20250303T100000Z"), the occurrences of
        // a weekly series (0: a single one) and the original starts of its moved occurrences.
        std::string start;
        int weeks = 0;
        std::set<std::string> moved;
        // Tasks: the whole percent complete (not started at 0, in progress above).
        int percent = 0;
        // Contact groups: the members' addresses.
        std::set<std::string> members;
    };

    SoakModel();

    // The path of a folder key ("/Inbox/f1"), and the key of a path ("" when none).
    std::string Path(const std::string &folder) const;
    std::string FolderAt(const std::string &path) const;
    // Keys of the user's folders (not special ones), of every folder that holds mail, of items of a kind.
    std::vector<std::string> UserFolders() const;
    std::vector<std::string> MailFolders() const;
    std::vector<std::string> Items(const std::string &kind) const;
    bool IsBelow(const std::string &folder, const std::string &ancestor) const;

    // Applies one round: the server's ops, then the client's, conflicts decided per item by the
    // winner its server ops carry.
    void ApplyRound(const std::vector<SoakOp> &ops);
    // Applies one op to this model as its side alone sees it (no conflict).
    void ApplyOne(const SoakOp &op);

    // Every way the server differs from the model; empty when they agree.
    std::vector<std::string> Differences(const SoakServer &server) const;

    std::map<std::string, Folder> folders;
    std::map<std::string, Item> items;
    std::set<std::string> tags;  // tag names
    int serial = 0;              // the last number given to a new key
    // The texts the store's Conflicts folder keeps, by the key of the item each lost to; an item
    // with a copy there is left alone afterwards (the copy bears its subject).
    std::multimap<std::string, std::wstring> conflicts;

private:
    void DeleteFolder(const std::string &key);
};

// The server's mailbox with what the scenario's snapshot leaves out: tags of items, tag ids,
// contact names.
struct SoakServer {
    MailboxSnapshot box;
    std::map<long, std::set<std::string>> tags;  // by item id
    std::map<std::string, long> tagIds;          // by name
    std::map<long, std::string> names;           // contacts by id
};

// The seeded generator: each round two to five ops on each side, one or two of them changing an
// item the other side changes too. Kinds of item are rows of a table, so new kinds slot in.
class SoakGenerator {
public:
    explicit SoakGenerator(unsigned seed) : m_random(seed) {}
    std::vector<SoakOp> Round(int round, SoakModel &model);
    std::mt19937 &Random() { return m_random; }

private:
    unsigned Pick(unsigned n) { return n ? static_cast<unsigned>(m_random() % n) : 0; }
    std::mt19937 m_random;
};

// A round as it runs: its ops, the fault on a random call of its first sync (an index of the
// fault table and the calls passed before it; -1: none) and, for a round whose client changes run
// in a child, 1 + the milliseconds after its last reported change at which it is killed (0: the
// client's changes run in this process). It reads and writes as a header line
// "R <round> <fault> <skip> <kill>" followed by its ops.
struct SoakRound {
    int round = 0;
    int fault = -1;
    int skip = 0;
    int kill = 0;
    std::vector<SoakOp> ops;

    std::string Text() const;
};
// Rounds from their printed form (other lines are skipped).
std::vector<SoakRound> ParseRounds(const std::string &text);

// The soak's run over a scenario account.
class ModelSoak : public SyncScenario {
protected:
    struct Figures {
        int rounds = 0;
        int ops = 0;
        int conflicts = 0;
        int faults = 0;
        int kills = 0;
        int runs = 0;
    };
    void SetUp() override;

    // Rounds from the seed (or the rounds given, a replay of a printed run); stops at the first
    // difference with the seed, the round, the rounds so far and the differences.
    Figures Run(unsigned seed, int rounds, const std::vector<SoakRound> &given = {});
    // The round's fault, kill and ops drawn from the generator.
    SoakRound Draw(int round, SoakGenerator &generator);

private:
    bool RunRound(const SoakRound &round, Figures &figures, std::vector<std::string> &why);
    // The round's fault of the zip download: a store that never synced takes the mailbox, one
    // entry of a zip answer damaged, and ends equal to the server and the model.
    bool FreshStore(Figures &figures, std::vector<std::string> &why);
    bool ApplyServer(const SoakModel &view, const SoakOp &op, std::string &why);
    std::vector<std::string> Compare(SyncClient &client, const SoakModel &model);
    void RefreshIds();
    // The server's records of requests dropped, and the calls of this process recorded since.
    void ForgetRequests() const;
    std::string Calls() const;
    // The round's local edits that the faulted request carried when the server carried it out and
    // its answer was lost (held past the time-out, or cut short): the next pull meets the server's
    // change while the edit is still pending, and the Conflicts folder may keep a copy of the item
    // with the edit's own content.
    std::set<std::string> EditsWithLostAnswers(const std::vector<SoakOp> &localOps) const;

    SoakModel m_soakModel;
    // Server ids of the model's keys (items, folders, tags "tag:<name>").
    std::map<std::string, long> m_ids;
    std::set<std::string> m_lostAnswerEdits;
};

// The client's command of a local op, resolved against the model as the client sees it: words
// with paths and subjects ("create /Inbox m4"), which the child role runs too.
std::string LocalCommand(const SoakModel &view, const SoakOp &op);
HRESULT RunLocalCommand(SyncClient &client, const std::string &command);

}  // namespace Korvex::Test
