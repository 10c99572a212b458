// The soak's operations, its model of the mailbox and its generator.
#include "ModelSoak.h"

#include <algorithm>
#include <sstream>

namespace Korvex::Test {

namespace {


// "-" stands for no tags, because a written operation needs a word in that place. Empty names are
// dropped: "a,,b" gives a and b.
std::set<std::string> SoakTagList(const std::string &text)
{
    std::set<std::string> out;
    if (text == "-") {
        return out;
    }
    std::istringstream in(text);
    for (std::string name; std::getline(in, name, ',');) {
        if (!name.empty()) {
            out.insert(name);
        }
    }
    return out;
}


}  // namespace

// These are the kinds ApplyRound handles as content: it counts them as a change even if no value
// differs and looks for a conflict when both sides make one. Edits of tasks and groups are not
// among them.
bool SoakContentEdit(const std::string &kind)
{
    return kind == "edit_mail" || kind == "edit_contact" || kind == "edit_note" || kind == "edit_appt";
}

// The model keeps the percentage alone and derives the status. The generator stays between 10 and
// 90 for an edit, so complete does not arise.
std::string SoakTaskStatus(int percent) { return percent ? "INPR" : "NEED"; }

// The text depends on nothing but the operation, so whoever carries it out and the model that
// predicts it arrive at the same body.
std::wstring SoakBody(const SoakOp &op)
{
    const bool edit = op.kind == "edit_mail" || op.kind == "edit_note";
    // A note's text is one line: the client writes its HTML as the text itself, where a line end
    // is a blank, and a store that takes the note from the server reads it so.
    const bool note = op.kind == "add_note" || op.kind == "edit_note";
    if (op.side == SoakSide::Local) {
        // A new local mail "lm3" reads "Local text of lm3" and a second line. An edit in round 7
        // puts " version 7" after the name.
        return L"Local text of " + SoakWide(op.target) + (edit ? L" version " + SoakWide(op.argument) : L"") +
               (note ? L"" : L"\r\nsecond line");
    }
    // A server text carries a version from the start, 0 for a new item, so that the first edit
    // already differs from it.
    return L"Server text of " + SoakWide(op.target) + L" version " + SoakWide(edit ? op.argument : "0");
}

std::set<std::string> SoakMembers(const SoakOp &op)
{
    if (op.kind == "add_group") {
        return {op.target + "@example.test"};
    }
    std::set<std::string> out;
    // An edit's argument is "<round>/<count>". For group sg3 "5/2" gives two members beginning
    // with sg3-5-1 and sg3-5-2. The round in the name makes them differ from the members of
    // earlier rounds.
    const size_t slash = op.argument.find('/');
    // A count of 0 or an argument without a slash gives an empty set, which empties the group.
    const int count = slash == std::string::npos ? 0 : std::stoi(op.argument.substr(slash + 1));
    for (int i = 1; i <= count; ++i) {
        out.insert(op.target + "-" + op.argument.substr(0, slash) + "-" + std::to_string(i) + "@example.test");
    }
    return out;
}

namespace {

// Decides in ApplyRound whether a side has changed an item. A new field that operations can change
// has to be added here, or the merge takes such a change for none. Subject and draft are left out,
// since ApplyOne sets them just when it creates an item.
bool SameItem(const SoakModel::Item &a, const SoakModel::Item &b)
{
    return a.kind == b.kind && a.folder == b.folder && a.read == b.read && a.flagged == b.flagged &&
           a.tags == b.tags && a.body == b.body && a.start == b.start && a.weeks == b.weeks && a.moved == b.moved &&
           a.percent == b.percent && a.members == b.members;
}

}  // namespace

// Returns a text it cannot parse unchanged. "20250303T090000Z" and 10080 minutes, one week, give
// "20250310T090000Z".
std::string SoakLater(const std::string &utc, int minutes)
{
    FILETIME time{};
    if (!ParseUtcText(utc, time)) {
        return utc;
    }
    ULARGE_INTEGER value{};
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    // The product needs 64 bits: three weeks are already about 18 million million ticks.
    value.QuadPart += static_cast<ULONGLONG>(minutes) * 60ull * 10000000ull;
    time.dwLowDateTime = value.LowPart;
    time.dwHighDateTime = value.HighPart;
    return UtcText(time);
}

// Splits at runs of blanks, so the indent SoakRound::Text puts before an operation vanishes when
// it is read back.
std::vector<std::string> SoakWords(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

// ---- SoakOp

std::string SoakOp::Text() const
{
    // Writes exactly five words, the number Parse asks for. An empty argument therefore becomes
    // "-", the winner must not be empty, and no field may contain a blank.
    return std::string(side == SoakSide::Server ? "S " : "L ") + kind + " " + target + " " +
           (argument.empty() ? "-" : argument) + " " + winner;
}

bool SoakOp::Parse(const std::string &line, SoakOp &op)
{
    const std::vector<std::string> words = SoakWords(line);
    // Leaves op untouched on failure. A round's header has five words too, but its first is "R",
    // so it is refused here.
    if (words.size() != 5 || (words[0] != "S" && words[0] != "L")) {
        return false;
    }
    op.side = words[0] == "S" ? SoakSide::Server : SoakSide::Local;
    op.kind = words[1];
    op.target = words[2];
    // A "-" is kept as it stands and is not turned back into an empty argument. Writing the
    // operation again gives the same line.
    op.argument = words[3];
    op.winner = words[4];
    return true;
}

std::string SoakRound::Text() const
{
    std::string out = "R " + std::to_string(round) + " " + std::to_string(fault) + " " + std::to_string(skip) + " " +
                      std::to_string(kill) + "\n";
    for (const SoakOp &op : ops) {
        out += "  " + op.Text() + "\n";
    }
    return out;
}

std::vector<SoakRound> ParseRounds(const std::string &text)
{
    std::vector<SoakRound> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> words = SoakWords(line);
        SoakOp op;
        // The header is tested first and opens a round, to which the operation lines after it are
        // added.
        if (words.size() == 5 && words[0] == "R") {
            SoakRound round;
            round.round = std::stoi(words[1]);
            round.fault = std::stoi(words[2]);
            round.skip = std::stoi(words[3]);
            round.kill = std::stoi(words[4]);
            out.push_back(round);
        } else if (!out.empty() && SoakOp::Parse(line, op)) {
            out.back().ops.push_back(op);
        }
    }
    return out;
}

// ---- SoakModel

SoakModel::SoakModel()
{
    // The key of a folder stays the same for its whole life, while name and parent may change.
    // Items and child folders refer to it by key, so a rename or a move needs no change in them.
    folders["Inbox"] = {"", "Inbox", true};
    folders["Contacts"] = {"", "Contacts", true};
    folders["Drafts"] = {"", "Drafts", true};
    folders["Soak-Notes"] = {"", "Soak-Notes", true};
    folders["Calendar"] = {"", "Calendar", true};
    folders["Tasks"] = {"", "Tasks", true};
    // These two are not special, so from the first round on there are folders to rename, move or
    // delete.
    folders["E2E-A"] = {"Inbox", "E2E-A", false};
    folders["E2E-B"] = {"Inbox", "E2E-B", false};
}

// Climbs from the folder to the top and puts each name in front: E2E-A gives "/Inbox/E2E-A".
std::string SoakModel::Path(const std::string &folder) const
{
    std::string path;
    std::string at = folder;
    // The limit ends the climb should the parents ever form a ring.
    for (int depth = 0; !at.empty() && depth < 64; ++depth) {
        const auto found = folders.find(at);
        if (found == folders.end()) {
            // A folder or ancestor that no longer exists gives "?" and the key asked for, so the
            // trouble can be read in a list of differences.
            return "?" + folder;
        }
        path = "/" + found->second.name + path;
        at = found->second.parent;
    }
    return path;
}

// Paths are not stored but worked out anew for each folder, so a rename higher up takes effect at
// once.
std::string SoakModel::FolderAt(const std::string &path) const
{
    for (const auto &[key, folder] : folders) {
        if (_stricmp(Path(key).c_str(), path.c_str()) == 0) {
            return key;
        }
    }
    return std::string();
}

// The keys come out in the map's order, so the same model and the same random numbers lead to the
// same choice.
std::vector<std::string> SoakModel::UserFolders() const
{
    std::vector<std::string> out;
    for (const auto &[key, folder] : folders) {
        if (!folder.special) {
            out.push_back(key);
        }
    }
    return out;
}

std::vector<std::string> SoakModel::MailFolders() const
{
    std::vector<std::string> out;
    for (const auto &[key, folder] : folders) {
        // IsBelow does not count a folder as below itself, so the Inbox has to be named
        // separately.
        if (key == "Inbox" || IsBelow(key, "Inbox")) {
            out.push_back(key);
        }
    }
    return out;
}

std::vector<std::string> SoakModel::Items(const std::string &kind) const
{
    std::vector<std::string> out;
    for (const auto &[key, item] : items) {
        if (item.kind == kind) {
            out.push_back(key);
        }
    }
    return out;
}

// Follows the parents upwards and tests each one. A top-level folder, an unknown key and a climb
// of 64 steps without a match all give false.
bool SoakModel::IsBelow(const std::string &folder, const std::string &ancestor) const
{
    std::string at = folder;
    for (int depth = 0; depth < 64; ++depth) {
        const auto found = folders.find(at);
        if (found == folders.end() || found->second.parent.empty()) {
            return false;
        }
        at = found->second.parent;
        if (at == ancestor) {
            return true;
        }
    }
    return false;
}

void SoakModel::DeleteFolder(const std::string &key)
{
    // The whole subtree is collected before anything is erased, because IsBelow needs the parent
    // links that erasing would break.
    std::vector<std::string> doomed{key};
    for (const auto &[other, folder] : folders) {
        if (IsBelow(other, key)) {
            doomed.push_back(other);
        }
    }
    for (const std::string &folder : doomed) {
        for (auto it = items.begin(); it != items.end();) {
            // erase returns the next element, which keeps the iterator usable after a removal.
            it = it->second.folder == folder ? items.erase(it) : std::next(it);
        }
    }
    for (const std::string &folder : doomed) {
        folders.erase(folder);
    }
}

// Carries out one operation as if nothing else happened; the meeting of two sides is ApplyRound's
// work. A folder operation expects its target to exist, since folders[...] would otherwise create
// a nameless one.
void SoakModel::ApplyOne(const SoakOp &op)
{
    const std::string &kind = op.kind;
    if (kind == "add_mail" || kind == "add_draft") {
        Item item;
        item.kind = "message";
        item.folder = op.argument;
        item.subject = op.target;
        item.body = SoakBody(op);
        item.draft = kind == "add_draft";
        items[op.target] = item;
    } else if (kind == "add_contact" || kind == "add_note" || kind == "add_group" || kind == "add_task") {
        Item item;
        item.kind = kind == "add_note" ? "note" : kind == "add_group" ? "group" : kind == "add_task" ? "task" : "contact";
        item.folder = op.argument;
        item.subject = op.target;
        item.body = kind == "add_note" ? SoakBody(op) : std::wstring();
        item.members = kind == "add_group" ? SoakMembers(op) : std::set<std::string>();
        items[op.target] = item;
    } else if (kind == "add_appt") {
        // "<start>" or "<start>/<weeks>".
        Item item;
        item.kind = "appointment";
        // The argument holds the time, so the folder is fixed here and not taken from the
        // operation.
        item.folder = "Calendar";
        item.subject = op.target;
        const size_t slash = op.argument.find('/');
        // "20250303T090000Z/4" gives that start and four weeks. Without a slash substr takes the
        // whole text and weeks is 0, a single appointment.
        item.start = op.argument.substr(0, slash);
        item.weeks = slash == std::string::npos ? 0 : std::stoi(op.argument.substr(slash + 1));
        items[op.target] = item;
    } else if (kind == "add_folder") {
        folders[op.target] = {op.argument, op.target, false};
    } else if (kind == "rename_folder") {
        // Just the shown name changes, the key remains.
        folders[op.target].name = op.argument;
    } else if (kind == "move_folder") {
        folders[op.target].parent = op.argument;
    } else if (kind == "delete_folder") {
        DeleteFolder(op.target);
    } else if (kind == "rename_tag") {
        tags.erase(op.target);
        tags.insert(op.argument);
        for (auto &[key, item] : items) {
            // erase tells whether the item had the old tag, so the new one goes to those items and
            // no others.
            if (item.tags.erase(op.target)) {
                item.tags.insert(op.argument);
            }
        }
    } else if (kind == "delete" || kind == "delete_note" || kind == "delete_appt" || kind == "delete_group" ||
               kind == "delete_task") {
        items.erase(op.target);
    } else if (items.count(op.target)) {
        // The test before this line makes an edit of a missing item do nothing, where items[...]
        // alone would create an empty one. An edit_contact matches no case below and changes no
        // value, so ApplyRound has to learn of it from its kind.
        Item &item = items[op.target];
        if (kind == "edit_mail" || kind == "edit_note") {
            item.body = SoakBody(op);
        } else if (kind == "edit_appt") {
            item.start = op.argument;
        } else if (kind == "edit_task") {
            item.percent = std::stoi(op.argument);
        } else if (kind == "edit_group") {
            item.members = SoakMembers(op);
        } else if (kind == "except_appt") {
            // Kept by the occurrence's original start, so moving the same one twice still counts
            // once.
            item.moved.insert(op.argument);
        } else if (kind == "flag") {
            item.flagged = op.argument == "1";
        } else if (kind == "read") {
            item.read = op.argument == "1";
        } else if (kind == "tags") {
            item.tags = SoakTagList(op.argument);
        } else if (kind == "move") {
            item.folder = op.argument;
        }
    }
}

// A merge of three states: this model as the round began, a copy with the server's operations and
// a copy with the client's. The members stay as they were until the merge is done, because each
// step compares against them.
void SoakModel::ApplyRound(const std::vector<SoakOp> &ops)
{
    // Each side's view of its own changes; tag renames on the server reach every item at the end.
    SoakModel server = *this;
    SoakModel local = *this;
    std::map<std::string, std::string> winner;
    std::set<std::string> serverMoved, localMoved, localMeta, touched[2], edited[2];
    std::vector<const SoakOp *> renames;
    for (const SoakOp &op : ops) {
        // Renames wait until the merge is over. Applied to one copy they would make each item with
        // that tag look changed by that side.
        if (op.kind == "rename_tag") {
            renames.push_back(&op);
            continue;
        }
        (op.side == SoakSide::Server ? server : local).ApplyOne(op);
        // A change that leaves a value as it was is still one the client records; the server
        // makes nothing of it but a content edit.
        if (op.side == SoakSide::Local || SoakContentEdit(op.kind)) {
            // Index 0 is the server and 1 the client, here and in edited.
            touched[op.side == SoakSide::Server ? 0 : 1].insert(op.target);
        }
        if (op.winner != "-") {
            // The generator puts the winner on the server's operation of a conflict, so it is
            // stored by target and found whichever side is looked at.
            winner[op.target] = op.winner;
        }
        std::set<std::string> &moved = op.side == SoakSide::Server ? serverMoved : localMoved;
        if (op.kind == "move") {
            moved.insert(op.target);
        }
        if (SoakContentEdit(op.kind)) {
            edited[op.side == SoakSide::Server ? 0 : 1].insert(op.target);
        }
        if (op.side == SoakSide::Local && (op.kind == "flag" || op.kind == "read" || op.kind == "tags")) {
            localMeta.insert(op.target);
        }
    }
    // Folders: the server's changes, then the client's (a round changes a folder on one side only).
    std::map<std::string, Folder> merged = server.folders;
    for (const auto &[key, folder] : local.folders) {
        const auto before = folders.find(key);
        // Only what the client added, renamed or moved replaces the server's entry. A folder the
        // client left alone does not bring back one the server deleted.
        if (before == folders.end() || before->second.name != folder.name || before->second.parent != folder.parent) {
            merged[key] = folder;
        }
    }
    for (const auto &[key, folder] : folders) {
        // A folder that was there before and is missing from the client's copy was deleted by the
        // client.
        if (!local.folders.count(key)) {
            merged.erase(key);
        }
    }
    // An item may exist in just one of the three states, so the keys of all of them are gathered.
    std::set<std::string> keys;
    for (const SoakModel *side : {this, &server, &local}) {
        for (const auto &[key, item] : side->items) {
            keys.insert(key);
        }
    }
    std::map<std::string, Item> result;
    for (const std::string &key : keys) {
        const auto before = items.find(key);
        const auto s = server.items.find(key);
        const auto l = local.items.find(key);
        const bool had = before != items.end();
        // For a known item a deletion, a recorded touch or a changed value counts as a change; for
        // a new one its presence does. The deletion is tested first, because s points to no item
        // then.
        const bool serverChanged = had ? (s == server.items.end() || touched[0].count(key) || !SameItem(s->second, before->second))
                                       : s != server.items.end();
        const bool localChanged = had ? (l == local.items.end() || touched[1].count(key) || !SameItem(l->second, before->second))
                                      : l != local.items.end();
        if (!serverChanged && !localChanged) {
            // Before is valid here: a key that was not in the model has to come from one side, and
            // that side then counts as changed.
            result[key] = before->second;
            continue;
        }
        if (!localChanged) {
            // If the side deleted the item, the key is simply not carried into the result.
            if (s != server.items.end()) {
                result[key] = s->second;
            }
            continue;
        }
        if (!serverChanged) {
            if (l != local.items.end()) {
                result[key] = l->second;
            }
            continue;
        }
        // Changed on both sides: a deletion on either side stands; else the date rule's winner
        // keeps its metadata (the client's only when it has a metadata edit to push), each side's
        // move stands unless both moved, and the content is the server's.
        if (s == server.items.end() || l == local.items.end()) {
            // The item stays away even if the other side edited, flagged or moved it in the same
            // round.
            continue;
        }
        // Without a recorded winner the server's version counts as the winning one. The count test
        // keeps winner[key] from adding an entry.
        const bool localWins = winner.count(key) && winner[key] == "L";
        if (edited[0].count(key) && edited[1].count(key)) {
            // Both edited the content: the winner's text stays, the Conflicts folder keeps the
            // loser's (the store's version of it, with the store's flags).
            Item item = localWins ? l->second : s->second;
            // With "L" the client's item stays and the server's text is noted here, with "S" the
            // other way round. The generator leaves items in this map alone afterwards.
            conflicts.emplace(key, localWins ? s->second.body : l->second.body);
            result[key] = item;
            continue;
        }
        Item item = s->second;
        // Metadata goes over as a whole. If the server marks a message read, the client flags it
        // and "L" wins, the client's read state, flag and tags all replace the server's.
        if (localWins && localMeta.count(key)) {
            item.read = l->second.read;
            item.flagged = l->second.flagged;
            item.tags = l->second.tags;
        }
        // A move made by the client alone stands whoever wins. If both moved the item, the
        // client's folder is taken only with "L".
        if (localMoved.count(key) && (!serverMoved.count(key) || localWins)) {
            item.folder = l->second.folder;
        }
        result[key] = item;
    }
    // From here on the state before the round is gone, so these lines have to follow the loop.
    items = result;
    folders = merged;
    tags = server.tags;
    // Now the rename also reaches tags that either side set in this round.
    for (const SoakOp *rename : renames) {
        ApplyOne(*rename);
    }
}

// Lists the differences between the model and the server's state, with the model as what is
// expected. An empty list means that they agree.
std::vector<std::string> SoakModel::Differences(const SoakServer &server) const
{
    std::vector<std::string> out;
    std::set<std::string> paths;
    for (const auto &[key, folder] : folders) {
        paths.insert(Path(key));
        if (!server.box.FolderAt(Path(key))) {
            out.push_back("model folder " + Path(key) + " is not on the server");
        }
    }
    for (const SnapshotFolder &folder : server.box.folders) {
        // Unknown server folders are reported below the Inbox alone, whereas the loop above looks
        // for each model folder wherever it is.
        if (folder.path.rfind("/Inbox/", 0) == 0 && !FolderAt(folder.path).size()) {
            out.push_back("server folder " + folder.path + " is not in the model");
        }
    }
    std::set<std::string> seen;
    for (const SnapshotItem &item : server.box.items) {
        const auto named = server.names.find(item.id);
        // The model's key comes from the name recorded for the server id, and from the subject
        // where none is recorded.
        const std::string key = named != server.names.end() ? named->second : item.subject;
        const auto found = items.find(key);
        if (found == items.end()) {
            // What the client found on the server before the soak began.
            if (key.rfind("e2e-", 0) != 0) {
                out.push_back("server " + item.kind + " '" + key + "' (" + std::to_string(item.id) + ") is not in the model");
            }
            continue;
        }
        // The first item with a key is compared. Further ones are reported as doubles and not
        // compared.
        if (!seen.insert(key).second) {
            out.push_back("the server holds '" + key + "' twice");
            continue;
        }
        const Item &model = found->second;
        const SnapshotFolder *folder = server.box.Folder(item.folder);
        // An item in a folder the snapshot does not contain gets "?", which then shows in the
        // message about its place.
        const std::string path = folder ? folder->path : "?";
        const std::string name = "'" + key + "' (" + std::to_string(item.id) + ")";
        if (_stricmp(path.c_str(), Path(model.folder).c_str()) != 0) {
            out.push_back(name + " is in " + path + " on the server, in " + Path(model.folder) + " in the model");
        }
        // The model tells groups from contacts, while the server's dump calls both "contact".
        if (item.kind != (model.kind == "group" ? "contact" : model.kind)) {
            out.push_back(name + " is a " + item.kind + " on the server, a " + model.kind + " in the model");
        }
        if (model.kind == "message") {
            if (item.read != model.read || item.flagged != model.flagged) {
                out.push_back(name + " is " + (item.read ? "read" : "unread") + (item.flagged ? " flagged" : "") +
                              " on the server, " + (model.read ? "read" : "unread") + (model.flagged ? " flagged" : "") +
                              " in the model");
            }
            const auto tagged = server.tags.find(item.id);
            const std::set<std::string> serverTags = tagged != server.tags.end() ? tagged->second : std::set<std::string>();
            if (serverTags != model.tags) {
                out.push_back(name + " has the tags [" + SpacedList(serverTags) + " ] on the server, [" +
                              SpacedList(model.tags) + " ] in the model");
            }
            // The text of a draft is not compared, nor one for which the server gave no digest.
            if (!model.draft && !item.digest.empty() && item.digest != BodyDigest(model.body)) {
                out.push_back(name + " has another text on the server than in the model");
            }
        }
        if (model.kind == "note" && !item.digest.empty() && item.digest != BodyDigest(model.body)) {
            out.push_back(name + " has another text on the server than in the model");
        }
        const std::string status = SoakTaskStatus(model.percent);
        if (model.kind == "task" && (item.percent != model.percent || item.status != status)) {
            out.push_back(name + " is " + std::to_string(item.percent) + "% " + item.status + " on the server, " +
                          std::to_string(model.percent) + "% " + status + " in the model");
        }
        if (item.members != model.members) {
            out.push_back(name + " has the members [" + SpacedList(item.members) + " ] on the server, [" +
                          SpacedList(model.members) + " ] in the model");
        }
        // A series is recognised by its weeks being above 0. Moved occurrences are compared by
        // number and not by date.
        if (model.kind == "appointment" &&
            (item.start != model.start || item.recurring != (model.weeks > 0) ||
             item.exceptions != static_cast<int>(model.moved.size()))) {
            out.push_back(name + " starts " + item.start + (item.recurring ? " weekly" : "") + " with " +
                          std::to_string(item.exceptions) + " moved on the server, " + model.start +
                          (model.weeks ? " weekly" : "") + " with " + std::to_string(model.moved.size()) +
                          " moved in the model");
        }
    }
    // seen holds the model keys that the server's items led to, so the rest are missing there.
    for (const auto &[key, item] : items) {
        if (!seen.count(key)) {
            out.push_back("model " + item.kind + " '" + key + "' in " + Path(item.folder) + " is not on the server");
        }
    }
    for (const std::string &tag : tags) {
        if (!server.tagIds.count(tag)) {
            out.push_back("model tag '" + tag + "' is not on the server");
        }
    }
    return out;
}

// ---- SoakGenerator

namespace {

// The kinds of change each side makes, with their weights. A new kind of item adds its rows here
// and its case in SoakModel::ApplyOne, the server's op and the client's command.
struct OpRow {
    SoakSide side;
    const char *kind;
    // A share relative to the sum of all rows. Round adds the rows up itself, so a weight can
    // change without another number being adjusted.
    int weight;
};
// The order matters as well: a random number is mapped to a row by walking down the table, so a
// row put in the middle changes what the same numbers produce.
constexpr OpRow kOpRows[] = {
    {SoakSide::Server, "add_mail", 3},     {SoakSide::Server, "edit_mail", 1},     {SoakSide::Server, "flag", 2},
    {SoakSide::Server, "read", 2},         {SoakSide::Server, "tags", 2},          {SoakSide::Server, "move", 2},
    {SoakSide::Server, "delete", 1},       {SoakSide::Server, "add_contact", 1},   {SoakSide::Server, "edit_contact", 1},
    {SoakSide::Server, "add_folder", 1},   {SoakSide::Server, "rename_folder", 1}, {SoakSide::Server, "move_folder", 1},
    {SoakSide::Server, "delete_folder", 1}, {SoakSide::Server, "rename_tag", 1},   {SoakSide::Server, "add_note", 1},
    {SoakSide::Server, "delete_note", 1},    {SoakSide::Server, "add_appt", 1},      {SoakSide::Server, "edit_appt", 1},
    {SoakSide::Server, "except_appt", 1},   {SoakSide::Server, "delete_appt", 1},   {SoakSide::Server, "add_group", 1},
    {SoakSide::Server, "delete_group", 1},  {SoakSide::Server, "edit_group", 1},    {SoakSide::Server, "edit_note", 1},
    {SoakSide::Server, "add_task", 1},      {SoakSide::Server, "edit_task", 1},     {SoakSide::Server, "delete_task", 1},
    {SoakSide::Local, "add_mail", 3},      {SoakSide::Local, "flag", 2},           {SoakSide::Local, "read", 2},
    {SoakSide::Local, "move", 2},          {SoakSide::Local, "delete", 1},         {SoakSide::Local, "add_folder", 1},
    {SoakSide::Local, "add_contact", 1},    {SoakSide::Local, "add_draft", 1},       {SoakSide::Local, "tags", 2},
    {SoakSide::Local, "rename_folder", 1}, {SoakSide::Local, "delete_folder", 1},   {SoakSide::Local, "move_folder", 1},
    {SoakSide::Local, "edit_mail", 1},     {SoakSide::Local, "edit_contact", 1},    {SoakSide::Local, "add_note", 1},
    {SoakSide::Local, "edit_note", 1},     {SoakSide::Local, "delete_note", 1},     {SoakSide::Local, "add_appt", 1},
    {SoakSide::Local, "edit_appt", 1},     {SoakSide::Local, "except_appt", 1},     {SoakSide::Local, "delete_appt", 1},
    {SoakSide::Local, "delete_group", 1},   {SoakSide::Local, "add_task", 1},       {SoakSide::Local, "edit_task", 1},
    {SoakSide::Local, "delete_task", 1},
};

// The kind of item an op on an existing item changes.
std::string ItemKindOf(const std::string &op)
{
    if (op == "edit_contact") {
        return "contact";
    }
    if (op == "edit_appt" || op == "except_appt" || op == "delete_appt") {
        return "appointment";
    }
    if (op == "delete_group" || op == "edit_group") {
        return "group";
    }
    if (op == "edit_task" || op == "delete_task") {
        return "task";
    }
    // The general kinds flag, read, tags, move and delete end here, so they are applied to
    // messages. A new operation on another kind of item needs its own test above.
    return op == "edit_note" || op == "delete_note" ? "note" : "message";
}

// Changes that meet on one message from both sides, for the conflicts made on purpose.
constexpr const char *kServerConflicts[] = {"flag", "read", "tags", "move", "delete"};
constexpr const char *kLocalConflicts[] = {"flag", "read", "tags", "move", "delete"};

}  // namespace

// Chooses a round's operations from the model as it stands and does not apply them; in the model
// it advances just the serial number. Since earlier choices do not show in the model, the sets
// below remember them and keep later ones from clashing.
std::vector<SoakOp> SoakGenerator::Round(int round, SoakModel &model)
{
    std::vector<SoakOp> ops;
    // One change per item a round (two for the conflicts made on purpose); folders an item
    // change uses are never renamed, moved or deleted in the same round, and nothing is changed
    // in or below a folder that is.
    std::set<std::string> busyItems, usedFolders, structural;
    // A folder one side has just made is unknown to the other until they sync, so it is offered as
    // a target to its own side alone.
    std::set<std::string> added[2];  // folders each side made this round
    // The serial number runs on through all rounds and is shared by items, folders and tags, so a
    // key such as "sm12" is not given twice.
    const auto newKey = [&](const char *prefix) { return prefix + std::to_string(++model.serial); };
    const auto changed = [&](const std::string &folder) {
        for (const std::string &key : structural) {
            // Both tests are needed, as IsBelow is false for the folder itself.
            if (folder == key || model.IsBelow(folder, key)) {
                return true;
            }
        }
        return false;
    };
    const auto mailFolder = [&](int side) {
        std::vector<std::string> folders;
        for (const std::string &key : model.MailFolders()) {
            if (!changed(key)) {
                folders.push_back(key);
            }
        }
        // Folders made this round are not in the model yet and are added by hand. The Inbox is
        // special and so is never renamed or deleted, which keeps the list from being empty.
        folders.insert(folders.end(), added[side].begin(), added[side].end());
        return folders[Pick(static_cast<unsigned>(folders.size()))];
    };
    const auto freeItem = [&](const std::string &kind) {
        std::vector<std::string> keys;
        for (const std::string &key : model.Items(kind)) {
            const SoakModel::Item &item = model.items[key];
            // Drafts are left out, as are items with an earlier conflict and those already changed
            // this round. An empty key means that no item is free.
            if (!busyItems.count(key) && !changed(item.folder) && !item.draft && !model.conflicts.count(key)) {
                keys.push_back(key);
            }
        }
        return keys.empty() ? std::string() : keys[Pick(static_cast<unsigned>(keys.size()))];
    };
    // An empty result means that the change cannot be made now and the caller drops it. "-" means
    // that the operation is possible and needs no argument.
    const auto argumentOf = [&](const std::string &kind, const std::string &key, int side) -> std::string {
        const SoakModel::Item &item = model.items[key];
        if (kind == "flag") {
            // The opposite of the present value, so that the operation really changes something.
            return item.flagged ? "0" : "1";
        }
        if (kind == "read") {
            return item.read ? "0" : "1";
        }
        if (kind == "tags") {
            std::string list;
            for (const std::string &tag : model.tags) {
                // Each tag is taken with a chance of one in two. If none is taken the list is "-",
                // which clears the item's tags.
                if (Pick(2)) {
                    list += (list.empty() ? "" : ",") + tag;
                }
            }
            return list.empty() ? "-" : list;
        }
        if (kind == "move") {
            const std::string to = mailFolder(side);
            // A move to the folder the item is already in is given up and not drawn again.
            return to == item.folder ? std::string() : to;
        }
        if (kind == "edit_appt") {
            // A single one to an hour of a day of April.
            char start[20];
            // The days run from 1 to 28 and the hours from 7 to 16, so each combination is a valid
            // time.
            std::snprintf(start, sizeof start, "202504%02uT%02u0000Z", 1 + Pick(28), 7 + Pick(10));
            return item.weeks ? std::string() : std::string(start);
        }
        if (kind == "except_appt") {
            // An occurrence after the first that is not moved yet (it moves three hours later).
            std::vector<std::string> open;
            // For a series of four from 3 March the candidates are the 10th, 17th and 24th. A
            // single appointment has weeks 0, so the loop does not run and the result is empty.
            for (int week = 1; week < item.weeks; ++week) {
                const std::string original = SoakLater(item.start, week * 7 * 24 * 60);
                if (!item.moved.count(original)) {
                    open.push_back(original);
                }
            }
            return open.empty() ? std::string() : open[Pick(static_cast<unsigned>(open.size()))];
        }
        if (kind == "edit_mail" || kind == "edit_contact" || kind == "edit_note") {
            // The round number makes the new text differ from that of earlier rounds.
            return std::to_string(round);
        }
        if (kind == "edit_task") {
            // Another whole ten percent short of complete.
            const int percent = 10 * static_cast<int>(1 + Pick(9));
            // If the draw equals the present value the next step is taken: 50 becomes 60, and 90
            // becomes 10. The result stays between 10 and 90.
            return std::to_string(percent == item.percent ? percent % 90 + 10 : percent);
        }
        if (kind == "edit_group") {
            // None to three members.
            return std::to_string(round) + "/" + std::to_string(Pick(4));
        }
        return "-";
    };
    const auto add = [&](SoakSide side, const std::string &kind, const std::string &target, const std::string &argument,
                         const std::string &winner) {
        ops.push_back(SoakOp{side, kind, target, argument, winner});
        // An operation on an existing item marks the folder the item is in, so that a later draw
        // does not rename, move or delete that folder in the same round.
        if (model.items.count(target)) {
            usedFolders.insert(model.items[target].folder);
        }
        // For these kinds the argument is the target folder, which has to stay as it is too.
        if (kind == "move" || kind == "add_mail" || kind == "add_contact" || kind == "add_note" || kind == "add_folder") {
            usedFolders.insert(argument);
        }
    };

    // Up to two messages changed from both sides; the server's change carries the winner.
    const unsigned conflicts = Pick(3);
    for (unsigned c = 0; c < conflicts; ++c) {
        // One in four: both sides edit the content, of a message, a contact, a note or a single
        // appointment.
        static constexpr const char *kContentEdits[] = {"edit_mail", "edit_contact", "edit_note", "edit_appt"};
        const bool content = Pick(4) == 0;
        const char *edit = content ? kContentEdits[Pick(std::size(kContentEdits))] : "edit_mail";
        // A content conflict needs an item of the kind its edit applies to, the others need a
        // message.
        const std::string key = freeItem(content ? ItemKindOf(edit) : "message");
        if (key.empty()) {
            break;
        }
        const std::string serverKind = content ? edit : kServerConflicts[Pick(std::size(kServerConflicts))];
        const std::string localKind = content ? edit : kLocalConflicts[Pick(std::size(kLocalConflicts))];
        const std::string serverArgument = argumentOf(serverKind, key, 0);
        const std::string localArgument = argumentOf(localKind, key, 1);
        // Both arguments are worked out before anything is recorded, so a refused one does not
        // leave half a conflict behind.
        if (serverArgument.empty() || localArgument.empty()) {
            continue;
        }
        // Marked as busy, so the ordinary operations below leave the item alone and exactly two
        // changes meet on it.
        busyItems.insert(key);
        add(SoakSide::Server, serverKind, key, serverArgument, Pick(2) ? "S" : "L");
        add(SoakSide::Local, localKind, key, localArgument, "-");
    }

    int weights = 0;
    for (const OpRow &row : kOpRows) {
        weights += row.weight;
    }
    // Three to eight draws. One that finds nothing suitable is not repeated, so a round can have
    // fewer operations.
    const unsigned count = 3 + Pick(6);
    for (unsigned n = 0; n < count; ++n) {
        unsigned pick = Pick(static_cast<unsigned>(weights));
        const OpRow *row = &kOpRows[0];
        for (const OpRow &r : kOpRows) {
            // Walks down the table by weight: a pick of 4 passes add_mail with 3 and edit_mail
            // with 1, and lands on flag with 0 left.
            if (pick < static_cast<unsigned>(r.weight)) {
                row = &r;
                break;
            }
            pick -= static_cast<unsigned>(r.weight);
        }
        const std::string kind = row->kind;
        const SoakSide side = row->side;
        const int s = side == SoakSide::Server ? 0 : 1;
        if (kind == "add_mail") {
            // The first letter of a key names the side that made the item, "l" for the client and
            // "s" for the server.
            add(side, kind, newKey(s ? "lm" : "sm"), mailFolder(s), "-");
        } else if (kind == "add_contact") {
            add(side, kind, newKey(s ? "lc" : "sc"), "Contacts", "-");
        } else if (kind == "add_note") {
            add(side, kind, newKey(s ? "ln" : "sn"), "Soak-Notes", "-");
        } else if (kind == "add_group") {
            add(side, kind, newKey("sg"), "Contacts", "-");
        } else if (kind == "add_task") {
            add(side, kind, newKey(s ? "lt" : "st"), "Tasks", "-");
        } else if (kind == "add_appt") {
            // A single one on a day of February 2025, or four Mondays from one in March.
            const bool series = Pick(2) == 0;
            // A series starts on 3, 10, 17 or 24 March, a single one on 1 to 27 February. Since
            // edit_appt uses April, the first edit of a single appointment always changes its
            // date.
            const int day = series ? 3 + 7 * static_cast<int>(Pick(4)) : 1 + static_cast<int>(Pick(27));
            char start[20];
            std::snprintf(start, sizeof start, "2025%02d%02dT%02u0000Z", series ? 3 : 2, day, 8 + Pick(8));
            add(side, kind, newKey(s ? "la" : "sa"), std::string(start) + (series ? "/4" : ""), "-");
        } else if (kind == "add_draft") {
            add(side, kind, newKey("ld"), "Drafts", "-");
        } else if (kind == "add_folder") {
            const std::string key = newKey("f");
            add(side, kind, key, mailFolder(s), "-");
            // From now on this side can put mail and further folders into it. Its parent has been
            // marked as used by add.
            added[s].insert(key);
        } else if (kind == "rename_folder" || kind == "move_folder" || kind == "delete_folder") {
            std::vector<std::string> free;
            for (const std::string &key : model.UserFolders()) {
                bool touched = changed(key);
                for (const std::string &used : usedFolders) {
                    // A folder is ruled out if it, or one below it, is in use this round. A folder
                    // just added is unknown to IsBelow, but its parent is marked and rules out
                    // those above.
                    touched = touched || used == key || model.IsBelow(used, key);
                }
                for (const std::string &other : structural) {
                    // changed looks upwards; this looks down, for a folder below that has been
                    // changed already.
                    touched = touched || model.IsBelow(other, key);
                }
                if (!touched) {
                    free.push_back(key);
                }
            }
            if (free.empty()) {
                continue;
            }
            const std::string key = free[Pick(static_cast<unsigned>(free.size()))];
            std::string argument = "-";
            if (kind == "rename_folder") {
                // The new serial number makes the name unique, as in "r12-E2E-A", so no two
                // folders end up with the same path.
                argument = newKey("r") + "-" + key;
            } else if (kind == "move_folder") {
                std::vector<std::string> parents;
                for (const std::string &parent : model.MailFolders()) {
                    // A folder cannot go into itself or below itself, which would cut it off in a
                    // ring. Its present parent would be no move, and a parent that is itself
                    // changing is ruled out.
                    if (parent != key && parent != model.folders[key].parent && !model.IsBelow(parent, key) &&
                        !changed(parent)) {
                        parents.push_back(parent);
                    }
                }
                if (parents.empty()) {
                    continue;
                }
                argument = parents[Pick(static_cast<unsigned>(parents.size()))];
                // The new parent has to keep its place for the rest of the round as well.
                usedFolders.insert(argument);
            }
            structural.insert(key);
            add(side, kind, key, argument, "-");
        } else if (kind == "rename_tag") {
            bool tagsUsed = false;
            for (const SoakOp &op : ops) {
                // A round has one tag rename at most, and none together with a tags operation,
                // whose argument lists the tags by their present names. The test for renames
                // further down keeps the same rule in the other order.
                tagsUsed = tagsUsed || op.kind == "tags" || op.kind == "rename_tag";
            }
            if (tagsUsed || model.tags.empty()) {
                continue;
            }
            std::vector<std::string> names(model.tags.begin(), model.tags.end());
            add(side, kind, names[Pick(static_cast<unsigned>(names.size()))], newKey("tag"), "-");
        } else {
            const std::string key = freeItem(ItemKindOf(kind));
            bool renames = false;
            for (const SoakOp &op : ops) {
                renames = renames || op.kind == "rename_tag";
            }
            if (key.empty() || (kind == "tags" && renames)) {
                continue;
            }
            const std::string argument = argumentOf(kind, key, s);
            // The item has not been marked as busy yet, so it stays free for a later draw.
            if (argument.empty()) {
                continue;
            }
            busyItems.insert(key);
            add(side, kind, key, argument, "-");
        }
    }
    // The server's changes first, as the round runs them.
    std::stable_sort(ops.begin(), ops.end(),
                     [](const SoakOp &a, const SoakOp &b) { return a.side == SoakSide::Server && b.side == SoakSide::Local; });
    // The sort is stable, so each side's own order remains and a folder added this round still
    // comes before the mail put into it.
    return ops;
}

}  // namespace Korvex::Test
