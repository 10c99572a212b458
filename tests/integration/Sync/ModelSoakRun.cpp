// The soak's rounds against the test server: the server's changes through the control endpoint,
// the client's through MAPI (in a child that is killed in some rounds), a fault on a random call,
// syncs until quiet, and the three-way comparison.
#include "ModelSoak.h"


#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>

#include "IdMap/DefaultStoreInbox.h"
#include "KillHarness.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"
#include "StoreHelpers.h"
#include "TestServer.h"

namespace Korvex::Test {


namespace {

// The inverse of SoakWide for plain ASCII. Any other character would lose its high bits here, so
// keys, paths, profile names and texts that pass through it have to stay ASCII.
std::string SoakNarrow(const std::wstring &s) { return std::string(s.begin(), s.end()); }

// Eight upper-case hex digits without a prefix: S_OK becomes "00000000", which RunRound compares
// as text, and E_INVALIDARG becomes "80070057".
std::string SoakHr(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(hr));
    return text;
}


// Adds the surrounding quotes as well as the escapes, so callers paste the result straight into
// their JSON: m4 comes back as "m4" with its quotes.
std::string Quoted(const std::string &text) { return Json::valueToQuotedString(text.c_str()); }

// The JSON of a control answer; false when it is no answer or no JSON.
bool ReadJson(const TestServer::Reply &reply, Json::Value &value)
{
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // The status is tested first, so the body of any answer but a 200 is never parsed and the
    // value stays as the caller passed it. The parser's error text is dropped; callers only learn
    // that there is nothing to read.
    return reply.status == 200 && reader->parse(reply.body.data(), reply.body.data() + reply.body.size(), &value, &errors);
}

// Faults of a round's first sync, on a random one of its calls.
struct SoakFault {
    const char *name;
    const char *injection;  // null: a zip entry with a bad CRC in the initial sync of a new store
    // Zero where nothing can land late. RunRound sleeps this long after the faulted sync before it
    // lets the round go on.
    DWORD lateMs;           // how long after the client's time-out the delayed call still lands
    bool answerLost;        // the server carries the call out; its answer never reaches the client
};
// A row's index is what SoakRound::fault holds and what a printed round carries, and Draw takes a
// random number modulo the table's size. Reordering the rows changes what a saved replay means,
// and adding one changes what a seed draws. For the late answer, the call is held 4000 ms against
// the 2000 ms receive time-out from SetUp, so it lands about 2000 ms after the client gave up;
// 2500 covers that with some room.
constexpr SoakFault kFaults[] = {
    {"connection reset", "\"call\": \"*\", \"reset\": true", 0, false},
    {"late answer", "\"call\": \"*\", \"delay_ms\": 4000", 2500, true},
    {"HTTP 500 page", "\"call\": \"*\", \"status\": 500", 0, false},
    {"DoSFilter", "\"call\": \"*\", \"dos\": true, \"times\": 2", 0, false},
    {"truncated body", "\"call\": \"*\", \"truncate_after\": 60", 0, true},
    {"quota", "\"call\": \"AddMsgRequest\", \"fault\": \"mail.QUOTA_EXCEEDED\"", 0, false},
    {"bad zip CRC", nullptr, 0, false},
};

// The server's mailbox with its tags, tag ids, contact names and flag letters.
SoakServer ServerState(const TestServer &server, const std::wstring &account, std::map<long, std::string> *flags = nullptr)
{
    SoakServer out;
    out.box = ServerSnapshot(server, account);
    const TestServer::Reply reply = server.Control(L"GET", L"/mailbox?account=" + account);
    Json::Value box;
    if (!ReadJson(reply, box)) {
        // The snapshot is kept, but tags, tag ids and names stay empty, as do the caller's flag
        // letters.
        return out;
    }
    for (const Json::Value &tag : box["tags"]) {
        out.tagIds[tag["name"].asString()] = static_cast<long>(tag["id"].asInt64());
    }
    for (const Json::Value &item : box["items"]) {
        const long id = static_cast<long>(item["id"].asInt64());
        // An item without tags gets no entry in the map at all, so a reader has to take a missing
        // id as an empty set.
        for (const Json::Value &tag : item["tags"]) {
            out.tags[id].insert(tag.asString());
        }
        if (item["kind"].asString() == "contact") {
            const Json::Value &attrs = item["attrs"];
            std::string name;
            // The first member that is a non-empty string wins: an empty fullName with firstName
            // "c2" gives "c2". The object check comes before the lookup because JsonCpp refuses a
            // lookup by name on a value such as an array or a string.
            for (const char *member : {"fullName", "fileAs", "firstName"}) {
                if (name.empty() && attrs.isObject() && attrs[member].isString()) {
                    name = attrs[member].asString();
                }
            }
            // Entered even when no name was found, so KeyOf then returns an empty key for the
            // contact and does not fall back to its subject.
            out.names[id] = name;
        }
        if (flags) {
            (*flags)[id] = item["flags"].asString();
        }
    }
    return out;
}

// Every way the store's Conflicts folder differs from the copies the model expects there, each a
// subject with the digest of its text (contacts by subject alone).
// The Conflicts folder against the model. One copy more than the model holds is taken for each
// optional key, with that item's subject and text; the keys taken go to `taken`.
std::vector<std::string> ConflictDifferences(SyncClient &client, const SoakModel &model,
                                             const std::set<std::string> &optional, std::set<std::string> &taken)
{
    // Multisets, because one item can lose more than one version with the same subject and text;
    // the number of equal copies has to match, not just their presence.
    std::multiset<std::pair<std::string, std::string>> store, expected;
    // When the folder does not open, the store side stays empty: each copy the model expects is
    // then reported as missing, and a model without conflicts sees no difference.
    if (KvxPlatform::ComPtr<IMAPIFolder> folder = client.InnerFolder(L"/Sync Issues/Conflicts")) {
        for (const std::vector<BYTE> &eid : P::EntryIds(P::Contents(folder.Get(), 0).Get())) {
            KvxPlatform::ComPtr<IMessage> message = P::OpenMessage(client.InnerStore(), eid, 0);
            if (message) {
                // A prefix match at position 0, so subclasses of the contact class count as
                // contacts too. Their text is replaced by "-" here and on the model's side, which
                // leaves the subject alone to be compared.
                const bool contact = P::Text(message.Get(), PR_MESSAGE_CLASS_W).rfind(L"IPM.Contact", 0) == 0;
                // An appointment's copy has no text at all.
                const std::wstring body =
                    P::PropError(message.Get(), PR_BODY_W) == S_OK ? P::Text(message.Get(), PR_BODY_W) : std::wstring();
                store.insert({SoakNarrow(P::Text(message.Get(), PR_SUBJECT_W)), contact ? "-" : BodyDigest(body)});
            }
        }
    }
    // An item that has since left the model has no subject to look up, so its key stands in for
    // it, and its text is compared as for any item that is not a contact.
    for (const auto &[key, text] : model.conflicts) {
        const auto item = model.items.find(key);
        const bool contact = item != model.items.end() && item->second.kind == "contact";
        expected.insert({item != model.items.end() ? item->second.subject : key, contact ? "-" : BodyDigest(text)});
    }
    // The copy an item would leave with the text the model holds for it now, in the same form as
    // the pairs above so that the two can be counted against each other.
    const auto copyOf = [&](const std::string &key) {
        const auto item = model.items.find(key);
        if (item == model.items.end()) {
            return std::make_pair(key, std::string());
        }
        return std::make_pair(item->second.subject, item->second.kind == "contact" ? "-" : BodyDigest(item->second.body));
    };
    // An optional copy that is absent is no difference; one that is present is accepted once. With
    // two equal copies in the store and one expected, the first key raises the expected count to
    // two, and a second key with the same pair finds no surplus and is not taken. This has to run
    // before the two loops below, which report whatever is still unbalanced.
    for (const std::string &key : optional) {
        const auto copy = copyOf(key);
        if (store.count(copy) > expected.count(copy)) {
            expected.insert(copy);
            taken.insert(key);
        }
    }
    std::vector<std::string> out;
    // Equal copies are visited one by one, so the line repeats: two in the store against one
    // expected prints two equal lines.
    for (const auto &copy : store) {
        if (store.count(copy) > expected.count(copy)) {
            out.push_back("'" + copy.first + "' (text " + copy.second + ") is there, not in the model");
        }
    }
    for (const auto &copy : expected) {
        if (expected.count(copy) > store.count(copy)) {
            out.push_back("'" + copy.first + "' (text " + copy.second + ") is in the model, not there");
        }
    }
    return out;
}

// The name by which the model knows a server item.
std::string KeyOf(const SoakServer &server, const SnapshotItem &item)
{
    const auto named = server.names.find(item.id);
    return named != server.names.end() ? named->second : item.subject;
}

}  // namespace

// ---- the client's commands

std::string LocalCommand(const SoakModel &view, const SoakOp &op)
{
    // Folders go into a command as paths, looked up in the view as it stands before the op is
    // applied: a rename or a folder delete needs the path the client still has. RunLocalCommand
    // splits the command at blanks, so no path, key or argument put in here may contain one.
    const auto path = [&](const std::string &folder) { return view.Path(folder); };
    if (op.kind == "add_mail") {
        return "create " + path(op.argument) + " " + op.target;
    }
    if (op.kind == "add_contact") {
        return "contact " + path(op.argument) + " " + op.target;
    }
    if (op.kind == "add_note") {
        return "note " + path(op.argument) + " " + op.target;
    }
    // The argument passes through whole, either a start alone or a start with the number of weeks
    // ("20250303T100000Z/4"); RunLocalCommand takes it apart.
    if (op.kind == "add_appt") {
        return "appt " + path("Calendar") + " " + op.target + " " + op.argument;
    }
    if (op.kind == "edit_appt") {
        return "when " + op.target + " " + op.argument;
    }
    if (op.kind == "except_appt") {
        return "except " + op.target + " " + op.argument;
    }
    if (op.kind == "edit_mail") {
        return "body " + op.target + " " + op.argument;
    }
    if (op.kind == "edit_note") {
        return "notetext " + op.target + " " + op.argument;
    }
    if (op.kind == "edit_contact") {
        return "company " + op.target + " " + op.argument;
    }
    if (op.kind == "move_folder") {
        return "mvfolder " + path(op.target) + " " + path(op.argument);
    }
    if (op.kind == "add_folder") {
        return "folder " + path(op.argument) + " " + op.target;
    }
    if (op.kind == "flag" || op.kind == "read") {
        return op.kind + " " + op.target + " " + op.argument;
    }
    if (op.kind == "move") {
        return "move " + op.target + " " + path(op.argument);
    }
    // The kinds differ only for the generator and the model. The client looks the item up by name
    // whatever it is, so they all end in one command.
    if (op.kind == "delete" || op.kind == "delete_note" || op.kind == "delete_appt" || op.kind == "delete_group" ||
        op.kind == "delete_task") {
        return "delete " + op.target;
    }
    if (op.kind == "add_task") {
        return "task " + path(op.argument) + " " + op.target;
    }
    if (op.kind == "edit_task") {
        return "progress " + op.target + " " + op.argument;
    }
    if (op.kind == "add_draft") {
        return "draft " + op.target;
    }
    if (op.kind == "tags") {
        return "categories " + op.target + " " + op.argument;
    }
    if (op.kind == "rename_folder") {
        return "rename " + path(op.target) + " " + op.argument;
    }
    if (op.kind == "delete_folder") {
        return "rmfolder " + path(op.target);
    }
    // Kinds that exist only on the server, such as add_group, edit_group and rename_tag, end here.
    // RunLocalCommand answers this line with E_INVALIDARG, so a local op of such a kind fails the
    // round and is not silently passed over.
    return "unknown " + op.kind;
}

HRESULT RunLocalCommand(SyncClient &client, const std::string &command)
{
    const std::vector<std::string> w = SoakWords(command);
    if (w.size() < 2) {
        return E_INVALIDARG;
    }
    // The first operand is a folder path for the commands that create something in a folder or
    // change a folder, and the item's name for the others. The second stays empty when the command
    // has only two words.
    const std::wstring a = SoakWide(w[1]);
    const std::wstring b = w.size() > 2 ? SoakWide(w[2]) : std::wstring();
    // The texts as the model writes them.
    const auto text = [&](const char *kind, const std::string &target, const std::string &argument) {
        // The op is put together again from the command's words, so that this process and the
        // child both write the text SoakBody gives for it. A command for an add no longer carries
        // the folder key and passes "-" in its place, so the text of an add must not depend on the
        // argument.
        return SoakBody(SoakOp{SoakSide::Local, kind, target, argument, "-"});
    };
    if (w[0] == "create") {
        return client.CreateMail(a, b, text("add_mail", w[2], "-"));
    }
    if (w[0] == "note") {
        return client.CreateNote(a, b, text("add_note", w[2], "-"));
    }
    if (w[0] == "body" || w[0] == "notetext") {
        return client.SetBody(a, text(w[0] == "body" ? "edit_mail" : "edit_note", w[1], w.size() > 2 ? w[2] : "-"));
    }
    // Appointments are an hour long; a moved occurrence starts three hours after its original.
    const auto utc = [](const std::string &text, int minutes) {
        FILETIME time{};
        ParseUtcText(SoakLater(text, minutes), time);
        return time;
    };
    if (w[0] == "appt" && w.size() > 3) {
        // "20250303T100000Z/4" has its slash at position 16: the start is the first 16 characters
        // and the series has 4 weeks. Without a slash substr takes the whole word and weeks is 0,
        // a single appointment.
        const size_t slash = w[3].find('/');
        const std::string start = w[3].substr(0, slash);
        const ULONG weeks = slash == std::string::npos ? 0 : static_cast<ULONG>(std::stoul(w[3].substr(slash + 1)));
        return client.CreateAppointment(a, b, utc(start, 0), utc(start, 60), weeks);
    }
    if (w[0] == "when" && w.size() > 2) {
        return client.EditAppointment(a, a, utc(w[2], 0), utc(w[2], 60));
    }
    if (w[0] == "except" && w.size() > 2) {
        // The original start names the occurrence: one at 10:00 moves to 13:00 until 14:00. The
        // subject's suffix and the 180 and 240 minutes have to match the exception that
        // ApplyServer builds, or the same op would have different results on the two sides.
        return client.EditOccurrence(a, utc(w[2], 0), a + L" (moved)", utc(w[2], 180), utc(w[2], 240));
    }
    if (w[0] == "task" && w.size() > 2) {
        return client.CreateTask(a, b);
    }
    if (w[0] == "progress" && w.size() > 2) {
        return client.SetTaskProgress(a, std::stoi(w[2]));
    }
    if (w[0] == "company") {
        // Worded differently from the server's "Company <n>", so edits of one contact from both
        // sides in a round can be told apart.
        return client.SetCompany(a, L"Local company " + b);
    }
    if (w[0] == "mvfolder") {
        return client.MoveFolder(a, b);
    }
    if (w[0] == "contact") {
        return client.CreateNamedContact(a, b);
    }
    if (w[0] == "folder") {
        return client.CreateFolder(a, b);
    }
    if (w[0] == "flag") {
        return client.SetFlagged(a, b == L"1");
    }
    if (w[0] == "read") {
        return client.SetRead(a, b == L"1");
    }
    if (w[0] == "move") {
        return client.Move(a, b);
    }
    if (w[0] == "delete") {
        return client.Delete(a);
    }
    if (w[0] == "draft") {
        return client.CreateDraft(a, text("add_draft", w[1], "-"));
    }
    if (w[0] == "categories") {
        std::vector<std::wstring> names;
        // A lone "-" means no tags: the stream is then empty, the loop does not run and the client
        // gets an empty list. "soak-red,soak-blue" gives two names.
        std::istringstream in(w.size() > 2 && w[2] != "-" ? w[2] : std::string());
        for (std::string name; std::getline(in, name, ',');) {
            names.push_back(SoakWide(name));
        }
        return client.SetCategories(a, names);
    }
    if (w[0] == "rename") {
        return client.RenameFolder(a, b);
    }
    if (w[0] == "rmfolder") {
        return client.DeleteFolder(a);
    }
    return E_INVALIDARG;
}

// The client of a killed round: args profile, then one command each; "B i" before command i,
// "F i <hresult>" after it, "S <hresult>" after the sync that follows them.
KVX_CHILD_ROLE(soak_client)
{
    if (args.empty()) {
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SyncClient client;
    if (FAILED(client.Logon(SoakNarrow(args[0])))) {
        // Nothing has been reported by then, so RunRound lists each command of the round as one
        // the child did not get to.
        return 3;
    }
    // Argument 0 is the profile, so the reported index is one less than the argument's and matches
    // the parent's list of commands: args[1] is reported as "F 0" and is commands[0] there.
    for (size_t i = 1; i < args.size(); ++i) {
        ReportLine("B " + std::to_string(i - 1));
        const HRESULT hr = RunLocalCommand(client, SoakNarrow(args[i]));
        ReportLine("F " + std::to_string(i - 1) + " " + SoakHr(hr));
    }
    // The kill is aimed at this sync, so the line may never be written. RunRound reads only the
    // "F" lines and does not depend on it.
    ReportLine("S " + SoakHr(client.Sync()));
    client.Logoff();
    return 0;
}

// ---- ModelSoak

void ModelSoak::SetUp()
{
    SyncScenario::SetUp();
    // A fatal assertion in the base set-up returns only from that function, so it has to be asked
    // for here before anything uses the account.
    if (HasFatalFailure()) {
        return;
    }
    // Answers later than the receive time-out count as failed.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, std::wstring(kProductKey) + L"\\Connection", L"ReceiveTimeout", 2000);
    Change("[{\"op\": \"add_tag\", \"name\": \"soak-red\"}, {\"op\": \"add_tag\", \"name\": \"soak-blue\"}, "
           "{\"op\": \"add_folder\", \"path\": \"/Soak-Notes\", \"view\": \"document\"}]");
    // The model has to name exactly the tags just added on the server, since Compare holds the two
    // against each other after each round.
    m_soakModel.tags = {"soak-red", "soak-blue"};
    // What the scenario left on the server: its probe, when a pull brings mail.
    for (const SnapshotItem &item : Server().items) {
        SoakModel::Item kept;
        kept.kind = item.kind;
        kept.subject = item.subject;
        kept.folder = "Inbox";
        kept.read = item.read;
        kept.flagged = item.flagged;
        kept.draft = true;  // its text is the server's own; the soak leaves it alone
        // The subject serves as the key here, not a generated one. KeyOf yields the same subject
        // for a server item without a contact name, so RefreshIds still finds its id.
        m_soakModel.items[item.subject] = kept;
    }
    SyncClient client;
    ASSERT_EQ(S_OK, client.Logon(m_profile));
    // The first round has to start from a store already in step with the server; otherwise what
    // the set-up left behind would show up among that round's differences.
    EXPECT_GT(client.SyncUntilQuiet([this] { return Server().token; }), 0);
    client.Logoff();
}

SoakRound ModelSoak::Draw(int number, SoakGenerator &generator)
{
    SoakRound round;
    round.round = number;
    round.ops = generator.Round(number, m_soakModel);
    // The same stream that drew the ops, so the order of the draws is part of what a seed means:
    // ops, kill, fault, skip. An extra draw anywhere changes everything after it.
    std::mt19937 &random = generator.Random();
    size_t local = 0;
    for (const SoakOp &op : round.ops) {
        local += op.side == SoakSide::Local ? 1 : 0;
    }
    // The second draw is made only when the round has local ops, since a child without commands
    // would have nothing to report. A kill is one round in six of those and excludes a fault,
    // which RunRound injects only when the client runs in this process. The 1 added keeps 0 free
    // for "no kill": a draw of 0 is stored as 1 and kills with no delay after the last report.
    if (local > 0 && random() % 6 == 0) {
        // After the child's changes, at a random instant of its logon and sync: every change it
        // reported is certain, so a replay meets the same model.
        round.kill = 1 + static_cast<int>(random() % 2500);
    } else if (random() % 3 != 0) {
        round.fault = static_cast<int>(random() % std::size(kFaults));
        // Zero to five calls pass before the fault. A sync that makes fewer calls than that is
        // never hit, though the round still counts in figures.faults. The zip fault ignores the
        // number.
        round.skip = static_cast<int>(random() % 6);
    }
    return round;
}

std::set<std::string> ModelSoak::EditsWithLostAnswers(const std::vector<SoakOp> &localOps) const
{
    // Only requests that can carry the content of an edit count. A fault on any other call leaves
    // no edit pending with its change already made on the server.
    static const char *const kEditCalls[] = {"SetAppointmentRequest", "SetTaskRequest", "ModifyContactRequest",
                                             "AddMsgRequest", "SaveDocumentRequest"};
    std::string tag = AgentTag();
    // The tag goes into a URL's query, where a blank has to be escaped. It must contain one, as
    // replace throws when find comes back empty-handed, and only the first is escaped.
    tag.replace(tag.find(' '), 1, "%20");
    Json::Value answer;
    std::set<std::string> out;
    if (!ReadJson(m_server.Control(L"GET", L"/requests?agent=" + SoakWide(tag)), answer)) {
        // With no readable record no edit is excused, and ConflictDifferences then accepts no copy
        // beyond the model's.
        return out;
    }
    for (const Json::Value &request : answer["requests"]) {
        const std::string call = request["call"].isString() ? request["call"].asString() : std::string();
        if (!request["injected"].asBool() ||
            std::none_of(std::begin(kEditCalls), std::end(kEditCalls), [&](const char *edit) { return call == edit; })) {
            continue;
        }
        const std::string body = request["body"].isString() ? request["body"].asString() : std::string();
        for (const SoakOp &op : localOps) {
            if (op.kind.rfind("edit_", 0) != 0 && op.kind != "except_appt") {
                continue;
            }
            const auto id = m_ids.find(op.target);
            const auto item = m_soakModel.items.find(op.target);
            // The closing quote is part of the search, so id 12 does not match a request for id
            // 123. The subject is tried as well, for a request that names the item without its id.
            // Both come from before the local edits: m_soakModel has not had the round applied yet
            // when RunRound calls this.
            const bool named = (id != m_ids.end() && body.find("id=\"" + std::to_string(id->second) + "\"") != std::string::npos) ||
                               (item != m_soakModel.items.end() && body.find("\"" + item->second.subject + "\"") != std::string::npos);
            if (named) {
                out.insert(op.target);
            }
        }
    }
    return out;
}

void ModelSoak::ForgetRequests() const { m_server.Control(L"DELETE", L"/requests"); }

std::string ModelSoak::Calls() const
{
    std::string tag = AgentTag();
    tag.replace(tag.find(' '), 1, "%20");
    const TestServer::Reply reply = m_server.Control(L"GET", L"/requests?agent=" + SoakWide(tag));
    Json::Value answer;
    std::string out;
    if (ReadJson(reply, answer)) {
        for (const Json::Value &request : answer["requests"]) {
            const std::string call = request["call"].isString() ? request["call"].asString() : request["path"].asString();
            // A request for which no status was recorded prints as "-". FastWriter ends its output
            // with a newline, which is cut off below to keep each call on one line.
            std::string status = request["status"].isNull() ? "-" : Json::FastWriter().write(request["status"]);
            if (!status.empty() && status.back() == '\n') {
                status.pop_back();
            }
            out += "\n    " + call + " " + status + (request["injected"].asBool() ? " (faulted)" : "");
            // What an action asked for.
            const std::string body = request["body"].isString() ? request["body"].asString() : std::string();
            // Copies the first action's opening tag up to and including its ">", so the line shows
            // the action's attributes but not its content.
            const size_t at = body.find("<action ");
            if (at != std::string::npos) {
                out += " " + body.substr(at, body.find('>', at) - at + 1);
            }
        }
    }
    return out;
}

void ModelSoak::RefreshIds()
{
    const SoakServer server = ServerState(m_server, m_account);
    for (const SnapshotItem &item : server.box.items) {
        // Entries are added or overwritten and never removed. This is how an item the client
        // created gets its id here: the server assigns one when a sync uploads it, and the next
        // round's refresh picks it up.
        m_ids[KeyOf(server, item)] = item.id;
    }
    for (const SnapshotFolder &folder : server.box.folders) {
        // Server folders that the model does not know give an empty key and are passed over.
        const std::string key = m_soakModel.FolderAt(folder.path);
        if (!key.empty()) {
            m_ids[key] = folder.id;
        }
    }
    for (const auto &[name, id] : server.tagIds) {
        // The prefix keeps a tag from taking the entry of an item or folder of the same name in
        // the shared map.
        m_ids["tag:" + name] = id;
    }
}

bool ModelSoak::ApplyServer(const SoakModel &view, const SoakOp &op, std::string &why)
{
    // A key without an id is sent as 0. The count comes first because operator[] would leave a
    // zero entry behind for the unknown key. The ops below read their texts, flags, tags and times
    // from the view, so the op must already have been applied to it; for an add, the lookup with
    // at() throws otherwise.
    const auto id = [&](const std::string &key) { return std::to_string(m_ids.count(key) ? m_ids[key] : 0); };
    std::string json;
    const std::string &k = op.kind;
    if (k == "add_mail") {
        json = "{\"op\": \"add_message\", \"folder\": " + id(op.argument) + ", \"subject\": " + Quoted(op.target) +
               ", \"body\": " + Quoted(SoakNarrow(view.items.at(op.target).body)) + "}";
    } else if (k == "edit_mail") {
        json = "{\"op\": \"replace_mime\", \"id\": " + id(op.target) + ", \"subject\": " + Quoted(op.target) +
               ", \"body\": " + Quoted(SoakNarrow(view.items.at(op.target).body));
    } else if (k == "flag" || k == "read") {
        // The item's other flag letters stay as the server has them.
        std::map<long, std::string> letters;
        ServerState(m_server, m_account, &letters);
        std::string flags;
        // The op replaces the whole string of letters, so the ones the soak does not model are
        // carried over and only "u" and "f" are set from the view. Server letters "ua" on an item
        // that becomes read and flagged give "af".
        for (char c : letters[std::stol(id(op.target))]) {
            if (c != 'u' && c != 'f') {
                flags += c;
            }
        }
        const SoakModel::Item &item = view.items.at(op.target);
        flags += std::string(item.read ? "" : "u") + (item.flagged ? "f" : "");
        json = "{\"op\": \"flags\", \"id\": " + id(op.target) + ", \"flags\": " + Quoted(flags);
    } else if (k == "tags") {
        std::string list;
        // The item's complete set after the change is sent, not the difference, so an empty list
        // takes the last tag away.
        for (const std::string &tag : view.items.at(op.target).tags) {
            list += (list.empty() ? "" : ", ") + Quoted(tag);
        }
        json = "{\"op\": \"tags\", \"id\": " + id(op.target) + ", \"tags\": [" + list + "]";
    } else if (k == "move") {
        json = "{\"op\": \"move\", \"id\": " + id(op.target) + ", \"folder\": " + id(op.argument);
    } else if (k == "add_note") {
        json = "{\"op\": \"add_document\", \"folder\": " + id(op.argument) + ", \"name\": " + Quoted(op.target) +
               ", \"flags\": \"t\", \"text\": " + Quoted(SoakNarrow(view.items.at(op.target).body)) + "}";
    } else if (k == "add_appt" || k == "except_appt") {
        // The whole item: its series (or single instance) and its moved occurrences.
        const SoakModel::Item &item = view.items.at(op.target);
        std::string invites = "{\"subject\": " + Quoted(op.target) + ", \"start\": " + Quoted(item.start) +
                              ", \"end\": " + Quoted(SoakLater(item.start, 60));
        // The rule repeats on Mondays, so a series has to start on one, as 3 March 2025 is. The
        // count is the number of occurrences, the first included.
        if (item.weeks) {
            invites += ", \"recur\": {\"freq\": \"WEE\", \"byday\": [\"MO\"], \"count\": " +
                       std::to_string(item.weeks) + "}";
        }
        invites += "}";
        // Since the whole item is sent, an except_appt has to repeat the occurrences moved in
        // earlier rounds along with the new one. Each is identified by its original start and
        // placed three hours later, as RunLocalCommand does on the client's side.
        for (const std::string &original : item.moved) {
            invites += ", {\"kind\": \"except\", \"recurId\": " + Quoted(original) + ", \"subject\": " +
                       Quoted(op.target + " (moved)") + ", \"start\": " + Quoted(SoakLater(original, 180)) +
                       ", \"end\": " + Quoted(SoakLater(original, 240)) + "}";
        }
        json = k == "add_appt" ? "{\"op\": \"add_appointment\", \"invites\": [" + invites + "]}"
                               : "{\"op\": \"edit_calendar\", \"id\": " + id(op.target) + ", \"invites\": [" + invites + "]}";
    } else if (k == "edit_appt") {
        const std::string &start = view.items.at(op.target).start;
        json = "{\"op\": \"edit_calendar\", \"id\": " + id(op.target) + ", \"subject\": " + Quoted(op.target) +
               ", \"start\": " + Quoted(start) + ", \"end\": " + Quoted(SoakLater(start, 60));
    } else if (k == "add_group" || k == "edit_group") {
        // A contact group of addresses written in.
        std::string members;
        for (const std::string &address : view.items.at(op.target).members) {
            members += std::string(members.empty() ? "" : ", ") + "{\"type\": \"I\", \"value\": " +
                       Quoted(op.target + " <" + address + ">") + "}";
        }
        // All three names are the key, so ServerState reads it from fullName and KeyOf finds the
        // group under it. An edit sends only the full member list and leaves the names alone.
        json = k == "add_group" ? "{\"op\": \"add_contact\", \"folder\": " + id(op.argument) +
                                      ", \"attrs\": {\"type\": \"group\", \"fileAs\": " + Quoted(op.target) +
                                      ", \"nickname\": " + Quoted(op.target) + ", \"fullName\": " + Quoted(op.target) +
                                      "}, \"members\": [" + members + "]}"
                                : "{\"op\": \"edit_contact\", \"id\": " + id(op.target) + ", \"members\": [" +
                                      members + "]}";
    } else if (k == "edit_note") {
        json = "{\"op\": \"edit_document\", \"id\": " + id(op.target) + ", \"text\": " +
               Quoted(SoakNarrow(view.items.at(op.target).body));
    } else if (k == "add_task" || k == "edit_task") {
        const int percent = view.items.at(op.target).percent;
        // The fields bring the closing brace of the op with them, so both forms below are complete
        // and take no date.
        const std::string fields = "\"subject\": " + Quoted(op.target) + ", \"percentComplete\": \"" +
                                   std::to_string(percent) + "\", \"status\": \"" + SoakTaskStatus(percent) + "\"}";
        json = k == "add_task" ? "{\"op\": \"add_task\", " + fields
                               : "{\"op\": \"edit_calendar\", \"id\": " + id(op.target) + ", " + fields;
    } else if (k == "delete" || k == "delete_folder" || k == "delete_note" || k == "delete_appt" || k == "delete_group" ||
               k == "delete_task") {
        json = "{\"op\": \"delete\", \"id\": " + id(op.target) + "}";
    } else if (k == "add_contact") {
        json = "{\"op\": \"add_contact\", \"folder\": " + id(op.argument) + ", \"attrs\": {\"fullName\": " +
               Quoted(op.target) + ", \"firstName\": " + Quoted(op.target) + "}}";
    } else if (k == "edit_contact") {
        json = "{\"op\": \"edit_contact\", \"id\": " + id(op.target) + ", \"attrs\": {\"company\": " +
               Quoted("Company " + op.argument) + "}";
    } else if (k == "add_folder") {
        json = "{\"op\": \"add_folder\", \"path\": " + Quoted(view.Path(op.target)) + "}";
    } else if (k == "rename_folder") {
        json = "{\"op\": \"rename\", \"id\": " + id(op.target) + ", \"name\": " + Quoted(op.argument) + "}";
    } else if (k == "move_folder") {
        json = "{\"op\": \"move\", \"id\": " + id(op.target) + ", \"folder\": " + id(op.argument) + "}";
    } else if (k == "rename_tag") {
        json = "{\"op\": \"rename\", \"id\": " + id("tag:" + op.target) + ", \"name\": " + Quoted(op.argument) + "}";
    } else {
        why = "no server op for " + k;
        return false;
    }
    // The branches for these kinds leave the object's last brace open, and it is closed here with
    // or without a date. SoakContentEdit therefore has to hold for edit_mail, edit_appt, edit_note
    // and edit_contact, and not for except_appt, edit_group and edit_task, which close themselves;
    // a mismatch gives broken JSON.
    if (k == "flag" || k == "read" || k == "tags" || k == "move" || SoakContentEdit(k)) {
        // The change's date decides a conflict: an hour ahead the server wins, an hour back the client.
        const long long now = static_cast<long long>(time(nullptr));
        json += op.winner == "S"   ? ", \"md\": " + std::to_string(now + 3600) + "}"
                : op.winner == "L" ? ", \"md\": " + std::to_string(now - 3600) + "}"
                                   : "}";
    }
    const TestServer::Reply reply =
        m_server.Control(L"POST", L"/change", "{\"account\": \"" + SoakNarrow(m_account) + "\", \"ops\": [" + json + "]}");
    if (reply.status != 200) {
        why = "the server refused " + op.Text() + ": " + reply.body;
        return false;
    }
    Json::Value answer;
    // One op is posted at a time, so the new id is in results[0]. It is kept at once because a
    // later op of the same round may already name the new item or folder.
    if ((k == "add_mail" || k == "add_contact" || k == "add_group" || k == "add_note" || k == "add_appt" ||
         k == "add_task" || k == "add_folder") &&
        ReadJson(reply, answer)) {
        m_ids[op.target] = static_cast<long>(answer["results"][0]["id"].asInt64());
    }
    if (k == "rename_tag") {
        // The id stays the same under the new name, so a later op on the renamed tag finds it
        // without waiting for the next RefreshIds.
        m_ids["tag:" + op.argument] = m_ids["tag:" + op.target];
    }
    return true;
}

std::vector<std::string> ModelSoak::Compare(SyncClient &client, const SoakModel &model)
{
    const SoakServer server = ServerState(m_server, m_account);
    MailboxSnapshot store = StoreSnapshot(client.InnerStore());
    // A contact group is a contact on the server; the store's snapshot knows only its contacts.
    for (SnapshotItem &item : store.items) {
        const auto found = model.items.find(item.subject);
        if (found != model.items.end() && found->second.kind == "group") {
            item.kind = "contact";
        }
    }
    // Store and model are each compared with the server, which makes a comparison of the two with
    // each other unnecessary.
    std::vector<std::string> out = Differences(store, server.box);
    for (std::string &line : out) {
        line = "store/server: " + line;
    }
    for (const std::string &line : model.Differences(server)) {
        out.push_back("model/server: " + line);
    }
    std::set<std::string> taken;
    for (const std::string &line : ConflictDifferences(client, model, m_lostAnswerEdits, taken)) {
        const std::string late = SpacedList(m_lostAnswerEdits);
        out.push_back("conflicts folder: " + line + (late.empty() ? "" : " (edits whose answer was lost:" + late + ")"));
    }
    // A copy accepted after a lost answer becomes part of the model. Without that the next round
    // would find it in the folder and report it, as m_lostAnswerEdits is cleared by then.
    for (const std::string &key : taken) {
        const auto item = model.items.find(key);
        m_soakModel.conflicts.emplace(key, item != model.items.end() ? item->second.body : std::wstring());
    }
    std::string why;
    if (!client.VerifyIdMap(why)) {
        out.push_back("id map: " + why);
    }
    // After a quiet sync nothing may still be waiting for upload, even when both mailboxes already
    // look the same.
    if (client.ChangeRecords() != 0) {
        out.push_back(std::to_string(client.ChangeRecords()) + " change records are left");
    }
    return out;
}

bool ModelSoak::RunRound(const SoakRound &round, Figures &figures, std::vector<std::string> &why)
{
    // KVX_MODEL_SOAK_LOG: fragments (comma-separated) of the lines this process logs that a
    // failing round prints.
    const char *fragments = std::getenv("KVX_MODEL_SOAK_LOG");
    std::unique_ptr<LogCapture> log = fragments ? std::make_unique<LogCapture>() : nullptr;
    ForgetRequests();
    // Comes before any op, since the server's ops address items, folders and tags by id.
    RefreshIds();
    // Also has to precede FreshStore, whose Compare would otherwise excuse copies on account of
    // the previous round's edits.
    m_lostAnswerEdits.clear();
    std::string faulted;
    const bool zipFault = round.fault >= 0 && !kFaults[round.fault].injection;
    if (zipFault) {
        ++figures.faults;
        // Runs before any change of this round, so the new store is measured against the model as
        // the previous round left it. The round's ops then run on that new store.
        if (!FreshStore(figures, why)) {
            faulted = Calls();
            why.push_back("the calls of the new store's initial sync: " + faulted);
            return false;
        }
    }
    // The server's changes, each on the mailbox as the server's earlier ones of the round left it.
    SoakModel serverView = m_soakModel;
    // Both views start from the same model and drift apart: the client has not synced yet, so its
    // commands must be resolved without the server's changes of this round.
    SoakModel localView = m_soakModel;
    std::vector<SoakOp> done;
    std::vector<std::string> commands;
    std::vector<SoakOp> localOps;
    for (const SoakOp &op : round.ops) {
        if (op.side == SoakSide::Server) {
            // Applied before the request is built, because ApplyServer reads the resulting values.
            // For a local op below the order is reversed: its command needs the paths from before
            // the change.
            serverView.ApplyOne(op);
            std::string refused;
            if (!ApplyServer(serverView, op, refused)) {
                why.push_back(refused);
                return false;
            }
            done.push_back(op);
            figures.conflicts += op.winner != "-" ? 1 : 0;
        } else {
            commands.push_back(LocalCommand(localView, op));
            localView.ApplyOne(op);
            localOps.push_back(op);
        }
    }
    figures.ops += static_cast<int>(round.ops.size());
    if (round.kill > 0) {
        ++figures.kills;
        std::vector<std::wstring> args{SoakWide(m_profile)};
        for (const std::string &command : commands) {
            args.push_back(SoakWide(command));
        }
        // Each command yields a "B" and an "F" line, so three commands make six lines to wait for.
        // A kill of 1500 then means 1499 ms after the sixth.
        const KilledRun run = RunWriterAndKill("soak_client", args, static_cast<int>(2 * commands.size()),
                                               static_cast<unsigned long>(round.kill - 1), 240000);
        std::set<size_t> finished;
        for (const std::string &line : run.reported) {
            const std::vector<std::string> w = SoakWords(line);
            if (w.size() >= 3 && w[0] == "F") {
                finished.insert(std::stoul(w[1]));
                // Compared with the text of S_OK, so in the child even a success code such as
                // S_FALSE is reported, while the branch for this process objects only to failures.
                if (w[2] != "00000000") {
                    why.push_back("the client's '" + commands[std::stoul(w[1])] + "' answered " + w[2]);
                }
            }
        }
        for (size_t i = 0; i < localOps.size(); ++i) {
            if (!finished.count(i)) {
                why.push_back("the child ended before it reported '" + commands[i] + "'");
            }
            // The op counts as made even when it was not reported. The round has already failed by
            // then, and the model simply follows the list.
            done.push_back(localOps[i]);
        }
    } else {
        SyncClient client;
        if (FAILED(client.Logon(m_profile))) {
            why.push_back("the client does not log on");
            return false;
        }
        for (size_t i = 0; i < localOps.size(); ++i) {
            const HRESULT hr = RunLocalCommand(client, commands[i]);
            if (FAILED(hr)) {
                why.push_back("the client's '" + commands[i] + "' answered " + SoakHr(hr));
            }
            done.push_back(localOps[i]);
        }
        if (round.fault >= 0 && !zipFault) {
            ++figures.faults;
            // Forgotten a second time so that the calls listed as faulted, and those
            // EditsWithLostAnswers reads, belong to this one sync. The fault is armed only after
            // the local changes, so it meets the sync that uploads them.
            ForgetRequests();
            Inject(std::string(kFaults[round.fault].injection) + ", \"skip\": " + std::to_string(round.skip));
            // The result is not checked, since a faulted sync may well fail. What counts is that
            // the later syncs bring everything into agreement.
            client.Sync();
            // Also removes a fault that never fired because the sync made too few calls; it would
            // otherwise hit the syncs that have to become quiet.
            ClearInjections();
            if (kFaults[round.fault].lateMs) {
                // The call the client gave up on still lands on the server, up to that long after
                // the client's time-out: the round goes on once it has, as another round would
                // meet it at a random point.
                Sleep(kFaults[round.fault].lateMs);
            }
            faulted = Calls();
            if (kFaults[round.fault].answerLost) {
                m_lostAnswerEdits = EditsWithLostAnswers(localOps);
            }
            ++figures.runs;
        }
        client.Logoff();
    }
    // Until here m_soakModel was the mailbox before the round, which both views and
    // EditsWithLostAnswers rely on. Only now do the server's ops and then the client's go in, with
    // their conflicts decided.
    m_soakModel.ApplyRound(done);
    SyncClient client;
    if (FAILED(client.Logon(m_profile))) {
        why.push_back("the client does not log on after the round");
        return false;
    }
    // At most four runs. A positive result is how many it took; a negative one means work was
    // left, and then four are added to the figures.
    const int runs = client.SyncUntilQuiet([this] { return Server().token; }, 4);
    figures.runs += runs > 0 ? runs : 4;
    if (runs < 0) {
        why.push_back("four runs still left work (" + std::to_string(client.ChangeRecords()) + " change records)");
    }
    for (const std::string &line : Compare(client, m_soakModel)) {
        why.push_back(line);
    }
    client.Logoff();
    if (!why.empty() && log) {
        std::string lines;
        for (const Util::LogLine &line : log->Lines()) {
            std::istringstream in(fragments);
            for (std::string fragment; std::getline(in, fragment, ',');) {
                // An empty fragment, as between the commas of "a,,b", is skipped because it would
                // match each line. The break prints a line once even when several fragments match.
                if (!fragment.empty() && line.text.find(SoakWide(fragment)) != std::wstring::npos) {
                    lines += "\n    " + std::string(line.text.begin(), line.text.end());
                    break;
                }
            }
        }
        why.push_back("the lines logged:" + lines);
    }
    if (!why.empty()) {
        why.push_back("the calls of the round" + std::string(faulted.empty() ? "" : " (faulted sync: " + faulted + "\n  )") +
                      ": " + Calls());
    }
    return why.empty();
}

bool ModelSoak::FreshStore(Figures &figures, std::vector<std::string> &why)
{
    // The copies the old store's Conflicts folder kept stay with it.
    m_soakModel.conflicts.clear();
    NewStore();
    // The process keeps the default store's entry ids, as a client does for its one store.
    Mapi::ForgetDefaultStoreInbox();
    SyncClient client;
    PrepareNewStore(client, m_profile);
    // PrepareNewStore reports trouble through fatal assertions, which return only from that
    // function, so the result has to be asked for here.
    if (HasFatalFailure()) {
        why.push_back("the new store does not log on");
        return false;
    }
    // The argument is pasted in as JSON, so a name comes with its own quotes and null switches the
    // fault off. The account in the request limits the damage to this test's mailbox.
    const auto steer = [this](const std::string &fault) {
        return m_server
            .Control(L"POST", L"/config", "{\"zip_fault\": " + fault + ", \"zip_fault_account\": \"" + SoakNarrow(m_account) + "\"}")
            .status;
    };
    if (steer("\"crc\"") != 200) {
        why.push_back("the server takes no zip fault");
        return false;
    }
    const int runs = client.SyncUntilQuiet([this] { return Server().token; }, 4);
    // Switched off before the results are looked at, so the round's later syncs do not meet the
    // fault, whether or not the runs became quiet.
    steer("null");
    figures.runs += runs > 0 ? runs : 4;
    if (runs < 0) {
        why.push_back("the new store's four runs still left work");
    }
    for (const std::string &line : Compare(client, m_soakModel)) {
        why.push_back("after the new store's initial sync: " + line);
    }
    return why.empty();
}

ModelSoak::Figures ModelSoak::Run(unsigned seed, int rounds, const std::vector<SoakRound> &given)
{
    Figures figures;
    SoakGenerator generator(seed);
    std::string log;
    const bool verbose = std::getenv("KVX_MODEL_SOAK_VERBOSE") != nullptr;
    const auto start = std::chrono::steady_clock::now();
    const int count = given.empty() ? rounds : static_cast<int>(given.size());
    for (int r = 1; r <= count; ++r) {
        // Rounds are drawn one at a time because the generator picks from the model as the round
        // before left it. A given round keeps its own number for its texts, while the messages
        // below count by position.
        SoakRound round = given.empty() ? Draw(r, generator) : given[static_cast<size_t>(r - 1)];
        // Added before the round runs, so the printed list includes the one that fails. It starts
        // at the first round because each one builds on the mailbox the earlier ones made.
        log += round.Text();
        std::vector<std::string> why;
        const bool ok = RunRound(round, figures, why);
        ++figures.rounds;
        if (verbose) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
            std::printf("model soak seed %u round %d: %zu ops, fault %d, kill %d, %lld s\n", seed, r, round.ops.size(),
                        round.fault, round.kill, static_cast<long long>(seconds));
            if (std::string(std::getenv("KVX_MODEL_SOAK_VERBOSE")) == "2") {
                std::printf("%s", round.Text().c_str());
            }
            // Shows the progress of a long run as it happens, even when the output goes to a pipe
            // or a file.
            std::fflush(stdout);
        }
        if (!ok) {
            std::string lines;
            for (const std::string &line : why) {
                lines += "\n  " + line;
            }
            ADD_FAILURE() << "model soak seed " << seed << " differs after round " << r << " (replay: KVX_MODEL_SOAK_SEED="
                          << seed << " KVX_MODEL_SOAK_ROUNDS=" << r << ", or the rounds below in a file named by "
                          << "KVX_MODEL_SOAK_REPLAY)\nrounds so far:\n"
                          << log << "differences:" << lines;
            // Once the sides disagree, later rounds would only report consequences of the same
            // difference. ADD_FAILURE does not return by itself, so the figures so far still reach
            // the caller.
            return figures;
        }
    }
    return figures;
}

}  // namespace Korvex::Test
