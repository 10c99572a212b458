// One side of a sync scenario's comparison, taken without the client's own view: the server's from
// the control endpoint's mailbox dump, the store's from a walk of the personal-folders store inside
// the provider. Differences lists every way the two disagree.
#pragma once

#include <windows.h>
#include <mapix.h>

#include <set>
#include <string>
#include <vector>

namespace Korvex::Test {

class TestServer;

struct SnapshotFolder {
    long id = 0;       // 0: the folder has no server id
    std::string path;  // "/Inbox/Sub"
};

struct SnapshotItem {
    std::string kind;  // "message", "contact", "note", "appointment", "task"
    std::string subject;
    long id = 0;
    long folder = 0;
    bool read = true;
    bool flagged = false;
    std::string digest;  // messages and notes: SHA-1 of the plain text (BodyDigest)
    std::set<std::string> tags;
    // Appointments: start and end in UTC ("20250106T100000Z"; empty where the server's date is
    // floating or all-day), whether it repeats, and its modified occurrences.
    std::string start;
    std::string end;
    bool recurring = false;
    int exceptions = 0;
    // Tasks: the whole percent complete and the status as the server names it ("NEED", "INPR").
    int percent = -1;
    std::string status;
    // Contact groups: the members' addresses.
    std::set<std::string> members;
};

struct MailboxSnapshot {
    std::vector<SnapshotFolder> folders;
    std::vector<SnapshotItem> items;
    std::string token;
    // The names of the server's tags; in the store the names of its tag messages.
    std::set<std::string> tagNames;
    // The store's messages that never go to the server (failure reports): their subjects.
    std::vector<std::string> localOnly;

    const SnapshotItem *Item(const std::string &subject) const;
    const SnapshotFolder *Folder(long id) const;
    const SnapshotFolder *FolderAt(const std::string &path) const;
};

// The SHA-1 (lower-case hex) of a text with LF line ends, trailing blanks and trailing empty
// lines stripped, as UTF-8: the server's digest of a message's plain text.
std::string BodyDigest(const std::wstring &text);
// A UTC time as the snapshots write it: "20250106T100000Z", and back (false for another text).
std::string UtcText(const FILETIME &time);
bool ParseUtcText(const std::string &text, FILETIME &time);

MailboxSnapshot ServerSnapshot(const TestServer &server, const std::wstring &account);
// The IPM subtree of the store: its folders (not the local Sync Issues tree) and their items.
MailboxSnapshot StoreSnapshot(IMsgStore *inner);

// Names of a set, each after a blank (" a b"), for the texts of differences.
std::string SpacedList(const std::set<std::string> &names);

// Folders by path (the special ones by id), tags by name, items by kind with subject, flags, tags,
// digest, for appointments times and recurrence, for tasks progress and status, for contact groups
// their members; no local item without a server id, no server id twice in the store, no subject
// twice on the server.
std::vector<std::string> Differences(const MailboxSnapshot &store, const MailboxSnapshot &server);

}  // namespace Korvex::Test
