// The demo's steps through the client (bin/kvxclient) against the test server: the sample mailbox,
// seeded for an account of this process, synced into the store of a profile the client makes;
// every count the client prints is checked against the server's mailbox, the local changes are
// looked for on the server and the server's changes in the store. The account's password must not
// appear in what the client prints, in the profile or in the log files.
#include <windows.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RegistrySandbox.h"
#include "TempDir.h"
#include "TestServer.h"
#include "profile/ProfileRegistry.h"

namespace Korvex::Test::Demo {

namespace fs = std::filesystem;

// The whole case must end within the test runner's 300 s for one case.
constexpr unsigned kSyncTimeoutMs = 230000;
// Relative to HKEY_CURRENT_USER; SetUp writes the log switches here before any client process
// starts.
const wchar_t kLoggingKey[] = L"Software\\Korvex\\Logging";

// Converts character by character without an encoding, so only ASCII text comes through unchanged.
// Process ids, host names and the account names built here keep to that.
std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }
std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

// A parse error is recorded but does not stop the test: the caller gets the value back all the
// same, so it must check the shape it needs, as SeedSample does with isArray.
Json::Value ParseJson(const std::string &text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
    return value;
}

std::string WriteJson(const Json::Value &value)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer put the whole document on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The server folders whose items the store does not count as theirs: the root, the tags, and the
// Briefcase, whose documents become notes.
bool IsLocalFolder(const Json::Value &folder)
{
    static const char *const none[] = {"/", "/Briefcase", "/Tags"};
    for (const char *path : none) {
        if (folder["path"].asString() == path) {
            return false;
        }
    }
    // A folder with a link is left out too. On a const value a missing member reads as null, so
    // ordinary folders need no link entry.
    return folder["link"].isNull();
}

// The zero defaults matter: a folder that is only looked up in a map of these starts as an empty
// one.
struct Counts {
    unsigned items = 0;
    unsigned unread = 0;
    bool operator==(const Counts &other) const { return items == other.items && unread == other.unread; }
};

// Local path -> counts, from the client's folder tree ("  Inbox  30 items, 4 unread").
std::map<std::string, Counts> ClientFolders(const std::string &text)
{
    std::map<std::string, Counts> folders;
    // The names of the folders from the top level down to the current row; the rows carry only a
    // folder's own name, so the path has to be rebuilt from the indentation.
    std::vector<std::string> stack;
    // The name is matched lazily up to the two spaces before the numbers, so it may hold single
    // spaces itself. The optional \r is there because getline removes only the \n.
    const std::regex line(R"(^( +)(.+?)  (\d+) items, (\d+) unread\r?$)");
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        std::smatch m;
        // Headings, item rows and the GAL line do not have this form and are passed over, so a
        // whole client output can be given.
        if (!std::regex_match(row, m, line)) {
            continue;
        }
        // Two spaces are the top level and each further two go one level down. "  Archive" gives
        // depth 0; "    2023" below it gives (4 - 2) / 2 = 1, so the stack is cut to Archive, 2023
        // is added and the path is /Archive/2023.
        const size_t depth = (m[1].length() - 2) / 2;
        // Drops the previous row's name when it was a sibling, and its deeper ancestors when the
        // tree steps back up. This relies on a parent being printed before its children.
        stack.resize(depth);
        stack.push_back(m[2]);
        std::string path;
        for (const std::string &part : stack) {
            path += "/" + part;
        }
        folders[path] = {static_cast<unsigned>(std::stoul(m[3])), static_cast<unsigned>(std::stoul(m[4]))};
    }
    return folders;
}

// Local path -> counts of every server folder that is a local one.
std::map<std::string, Counts> ServerFolders(const Json::Value &box)
{
    std::map<std::string, Counts> folders;
    // Items name their folder by id and the result is keyed by path, so the ids are kept for the
    // second loop.
    std::map<int, std::string> paths;
    for (const Json::Value &folder : box["folders"]) {
        if (IsLocalFolder(folder)) {
            paths[folder["id"].asInt()] = folder["path"].asString();
            // Looking the path up creates its entry with zero counts, so a folder without items is
            // still expected in the client's tree.
            folders[paths[folder["id"].asInt()]];
        }
    }
    for (const Json::Value &item : box["items"]) {
        auto path = paths.find(item["folder"].asInt());
        // Items in folders that IsLocalFolder turned down have no path here and are not counted.
        if (path == paths.end()) {
            continue;
        }
        Counts &counts = folders[path->second];
        ++counts.items;
        // Only messages can be unread, marked by a 'u' among their flags; contacts, appointments
        // and other kinds add to the items alone.
        if (item["kind"].asString() == "message" && item["flags"].asString().find('u') != std::string::npos) {
            ++counts.unread;
        }
    }
    return folders;
}

// The hex id of the first listed item whose line holds the text (empty when none does).
std::string IdOfLine(const std::string &listing, const std::string &text, bool unreadOnly = false)
{
    std::istringstream in(listing);
    for (std::string row; std::getline(in, row);) {
        std::istringstream words(row);
        std::string id, flag;
        words >> id >> flag;
        // The long first word and the R or U after it tell an item row from a heading: "Inbox: 30
        // items, the newest 5" gives "Inbox:" and "30" and is skipped. An empty search text is
        // found in every row, so it selects by the flag alone.
        if (id.size() > 8 && (flag == "R" || flag == "U") && row.find(text) != std::string::npos &&
            (!unreadOnly || flag == "U")) {
            return id;
        }
    }
    return std::string();
}

bool Holds(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The rest of the line that starts with the prefix (empty when no line does).
std::string LineAfter(const std::string &text, const std::string &prefix)
{
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        // Searching backwards from position 0 can only match at the start of the row, so a prefix
        // further along the line does not count.
        if (row.rfind(prefix, 0) == 0) {
            row = row.substr(prefix.size());
            // Takes off the carriage return that getline leaves; the check for an empty rest comes
            // first because back() needs at least one character.
            return !row.empty() && row.back() == '\r' ? row.substr(0, row.size() - 1) : row;
        }
    }
    return std::string();
}

// Each test gets a fresh object, and with it its own server, folder and record of printed text.
// The steps of a test run as separate client processes that share only the profile, the store and
// the server.
class DemoSteps : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string pid = std::to_string(GetCurrentProcessId());
        m_account = "demo-" + pid + "@korvex.test";
        m_password = "Pw-" + pid + "-q7!Zx";
        m_profile = L"KvxDemo" + Wide(pid);
        // Every detail of the log, into a folder of the test's own, for the password search.
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLoggingKey, L"Enabled", 1);
        // The logs go into a folder of their own because ExpectNoPasswordAnywhere reads every file
        // below it, whatever its name.
        RegistrySandbox::SetString(HKEY_CURRENT_USER, kLoggingKey, L"FileName", (m_dir.Path() / L"logs\\kvx").wstring());
        for (const wchar_t *name : {L"AreaMAPI", L"AreaSync", L"AreaConn", L"AreaGen", L"AreaChanges", L"DetailFnAPI",
                                    L"DetailCmntGen", L"DetailCmntHTTP", L"DetailCmntProps", L"ThreadAllThreads"}) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLoggingKey, name, 1);
        }
        // Stores are created inside the temporary directory, where a test can list what a deleted
        // profile has left.
        RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"KorvexKDBFolder", (m_dir.Path() / L"stores").wstring());
        // Both folders must exist before they are walked: recursive_directory_iterator throws on a
        // missing directory.
        fs::create_directories(m_dir.Path() / L"stores");
        fs::create_directories(m_dir.Path() / L"logs");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a client reads it.
        std::ofstream(m_dir.Path() / L"password.txt") << m_password << "\n";
    }
    // Runs after a failed test as well. The result is not checked, because some tests end with no
    // profile to delete.
    void TearDown() override { Client({L"profile", L"delete", m_profile}); }

    // The sample mailbox under this process's account, with the sample's GAL as its own book.
    void SeedSample()
    {
        wchar_t root[MAX_PATH] = {};
        GetEnvironmentVariableW(L"KVX_SOURCE_DIR", root, MAX_PATH);
        std::ifstream file(fs::path(WinePathFromUnix(Narrow(root) + "/tests/server/fixtures/sample.json")));
        std::stringstream text;
        // A fixture that cannot be read leaves the text empty; ParseJson then reports the error
        // and the isArray check below ends the seeding.
        text << file.rdbuf();
        // The sample account's names, everywhere the fixture uses them, become this process's.
        std::string sample = text.str();
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"demo.user@korvex.test", "alias-" + m_account},
                                       {"demo@korvex.test", m_account}}) {
            // The replacement is done on the raw text, so it reaches each place that holds the
            // name. The search goes on behind the inserted text, which is therefore never scanned
            // again.
            for (size_t at = sample.find(from); at != std::string::npos; at = sample.find(from, at + to.size())) {
                sample.replace(at, from.size(), to);
            }
        }
        Json::Value fixture = ParseJson(sample);
        ASSERT_TRUE(fixture["accounts"].isArray());
        // A reference into the fixture: the edits below change the document that is sent to /seed.
        Json::Value &account = fixture["accounts"][0];
        account["password"] = m_password;
        // The fixture's fixed id is not sent, so accounts seeded from the same sample do not all
        // ask for it.
        account.removeMember("id");
        Json::Value gal;
        gal["account"] = m_account;
        gal["clear"] = true;
        // Copied before the member is removed from the fixture; the address book goes to the
        // server in a request of its own, after the account it names has been seeded.
        gal["entries"] = fixture["gal"];
        fixture.removeMember("gal");
        const TestServer::Reply seeded = m_server.Control(L"POST", L"/seed", WriteJson(fixture));
        ASSERT_EQ(200u, seeded.status) << seeded.body;
        const TestServer::Reply book = m_server.Control(L"POST", L"/gal", WriteJson(gal));
        ASSERT_EQ(200u, book.status) << book.body;
        // Kept for comparison with the number of GAL entries the client prints.
        m_galEntries = gal["entries"].size();
    }

    ProgramOutput Client(std::vector<std::wstring> args, unsigned timeoutMs = 120000)
    {
        // The arguments are taken by value so that the profile can be put in front of them without
        // changing the caller's list, which some tests use more than once.
        args.insert(args.begin(), {L"--profile", m_profile});
        ProgramOutput run = RunProgramOutput(BinDir() + L"\\kvxclient\\OUTLOOK.exe", args, timeoutMs);
        // Failed runs are recorded too, since error messages are also searched for the password.
        m_printed += run.out + run.err;
        return run;
    }
    // A client run that must succeed; its standard output.
    std::string Step(const char *step, std::vector<std::wstring> args, unsigned timeoutMs = 120000)
    {
        ProgramOutput run = Client(std::move(args), timeoutMs);
        // A failure is recorded but the test goes on with whatever was printed; a caller that
        // cannot continue without the result has to assert on it.
        EXPECT_TRUE(run.finished && run.exitCode == 0)
            << "step \"" << step << "\": exit " << run.exitCode << "\n" << run.out << run.err;
        return run.out;
    }
    // Asks the server anew on every call, so a value kept by a test is a snapshot that later
    // changes do not reach.
    Json::Value Mailbox()
    {
        TestServer::Reply reply = m_server.Control(L"GET", L"/mailbox?account=" + Wide(m_account));
        EXPECT_EQ(200u, reply.status);
        return ParseJson(reply.body);
    }
    // The pointer leads into the given mailbox and is valid only while that value lives unchanged,
    // so pass a named variable, not the result of Mailbox() directly. The first item with the
    // subject wins; null means none.
    const Json::Value *ServerItem(const Json::Value &box, const std::string &subject)
    {
        for (const Json::Value &item : box["items"]) {
            if (item["subject"].asString() == subject) {
                return &item;
            }
        }
        return nullptr;
    }
    // An unknown id gives an empty string, which equals no real path, so a comparison with an
    // expected folder fails.
    std::string FolderPath(const Json::Value &box, int id)
    {
        for (const Json::Value &folder : box["folders"]) {
            if (folder["id"].asInt() == id) {
                return folder["path"].asString();
            }
        }
        return std::string();
    }
    // Walks the server's folders and looks each one up in the listing; a folder that only the
    // client shows is not reported. A missing folder ends this function, not the calling test.
    void ExpectFolderCounts(const char *step, const std::string &listing)
    {
        const std::map<std::string, Counts> local = ClientFolders(listing);
        for (const auto &[path, counts] : ServerFolders(Mailbox())) {
            auto found = local.find(path);
            ASSERT_NE(local.end(), found) << "step \"" << step << "\": no folder " << path << " in\n" << listing;
            EXPECT_EQ(counts.items, found->second.items) << "step \"" << step << "\": items of " << path;
            EXPECT_EQ(counts.unread, found->second.unread) << "step \"" << step << "\": unread of " << path;
        }
    }
    // Whether the bytes hold the password as UTF-8 or UTF-16 text.
    bool HoldsPassword(const std::string &bytes) const
    {
        // The password is ASCII, so a zero byte after each character gives its UTF-16
        // little-endian form: "Ab" becomes 41 00 62 00.
        std::string wide;
        for (char c : m_password) {
            wide += c;
            wide += '\0';
        }
        return Holds(bytes, m_password) || Holds(bytes, wide);
    }
    // Neither what the client printed nor the log files hold the password; the logs exist.
    void ExpectNoPasswordAnywhere(const char *step)
    {
        // m_printed grows over the whole test, so each call covers all client runs up to that
        // point.
        EXPECT_FALSE(HoldsPassword(m_printed)) << "step \"" << step << "\": the client printed the password";
        size_t logs = 0;
        for (const auto &entry : fs::recursive_directory_iterator(m_dir.Path() / L"logs")) {
            if (entry.is_regular_file()) {
                ++logs;
                // Binary mode keeps the bytes as they are on disk, which the search for UTF-16
                // text needs.
                std::ifstream log(entry.path(), std::ios::binary);
                std::stringstream bytes;
                bytes << log.rdbuf();
                EXPECT_FALSE(HoldsPassword(bytes.str()))
                    << "step \"" << step << "\": " << entry.path().string() << " holds the password";
            }
        }
        // Without this the search would also pass when logging was off and there was nothing to
        // search.
        EXPECT_GT(logs, 0u) << "step \"" << step << "\": no log was written";
    }
    // Every value under the registry key, as bytes, with its subkeys'.
    static std::string RegistryBytes(HKEY root, const std::wstring &path)
    {
        std::string bytes;
        HKEY key = nullptr;
        // A key that cannot be opened gives an empty result, so the caller has to check that
        // something was read.
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return bytes;
        }
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD nameSize = 256;
            BYTE data[8192];
            // The call overwrites both sizes with the lengths it found, so they are set back to
            // the full buffers in every round.
            DWORD dataSize = sizeof data;
            if (RegEnumValueW(key, i, name, &nameSize, nullptr, nullptr, data, &dataSize) != ERROR_SUCCESS) {
                break;
            }
            bytes.append(reinterpret_cast<const char *>(data), dataSize);
        }
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD nameSize = 256;
            if (RegEnumKeyExW(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                break;
            }
            // The open key serves as the root for the next level, so the subkey's bare name is
            // enough as its path.
            bytes += RegistryBytes(key, name);
        }
        RegCloseKey(key);
        return bytes;
    }

    TestServer m_server;
    TempDir m_dir;
    std::string m_account;
    std::string m_password;
    std::wstring m_profile;
    unsigned m_galEntries = 0;
    std::string m_printed;
};

// The steps build on each other and cannot be reordered: the profile needs the seeded account, the
// listings need the finished sync, and the later changes use ids and subjects taken from earlier
// output.
TEST_F(DemoSteps, TheSampleMailboxSyncsBothWaysThroughTheClient)
{
    // An ASSERT inside the helper only leaves the helper; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(SeedSample());
    const std::wstring server = m_server.Host() + L":" + std::to_wstring(m_server.Port());
    Step("create the profile", {L"profile", L"create", m_profile, L"--server", server, L"--user", Wide(m_account),
                                L"--password-file", (m_dir.Path() / L"password.txt").wstring()});
    const std::string profileBytes =
        RegistryBytes(HKEY_CURRENT_USER, KvxMapi::Profiles::ProfileRegistry::ProfileKey(m_profile));
    // An empty result would let the password check below pass without having searched anything.
    EXPECT_FALSE(profileBytes.empty());
    EXPECT_FALSE(HoldsPassword(profileBytes)) << "the profile holds the password in the clear";
    ExpectNoPasswordAnywhere("create the profile");

    const std::string synced =
        Step("the initial sync", {L"logon", L"+", L"online", L"+", L"wait-sync", L"--timeout", L"200"}, kSyncTimeoutMs);
    // Fatal, because every later comparison expects a completely filled store.
    ASSERT_TRUE(Holds(synced, "sync: done")) << synced;

    const std::string folders = Step("the folder tree", {L"folders"});
    ExpectFolderCounts("the folder tree", folders);
    EXPECT_TRUE(Holds(folders, "GAL: " + std::to_string(m_galEntries) + " entries")) << folders;

    // Taken before the local changes, so it is the state the three listings below must agree with.
    const Json::Value box = Mailbox();
    const std::map<std::string, Counts> serverFolders = ServerFolders(box);
    const std::string inbox = Step("the newest Inbox subjects", {L"items", L"Inbox", L"--limit", L"5"});
    // The heading gives the size of the whole folder although only five items are listed.
    EXPECT_TRUE(Holds(inbox, "Inbox: " + std::to_string(serverFolders.at("/Inbox").items) + " items, the newest 5"))
        << inbox;
    const std::string contacts = Step("the contacts", {L"items", L"Contacts"});
    EXPECT_TRUE(Holds(contacts, "Contacts: " + std::to_string(serverFolders.at("/Contacts").items) + " items"))
        << contacts;
    EXPECT_TRUE(Holds(contacts, "Anna Adler")) << contacts;

    const std::string calendar = Step("the calendar", {L"items", L"Calendar"});
    EXPECT_TRUE(Holds(calendar, "Calendar: " + std::to_string(serverFolders.at("/Calendar").items) + " items"))
        << calendar;

    // Local changes, then the push.
    const std::string unread = IdOfLine(inbox, "", true);
    ASSERT_FALSE(unread.empty()) << inbox;
    // The item to move must differ from the one marked read, so that each change can be checked by
    // itself on the server.
    std::string moved;
    std::istringstream rows(inbox);
    for (std::string row; std::getline(rows, row) && moved.empty();) {
        // One row at a time is passed in, so the result is this row's id, or empty for a heading,
        // and then the loop goes on.
        const std::string id = IdOfLine(row, "");
        moved = id == unread ? std::string() : id;
    }
    ASSERT_FALSE(moved.empty()) << inbox;
    const std::string changed =
        Step("the local changes", {L"mark-read", Wide(unread), L"+", L"move", Wide(moved), L"Archive", L"+",
                                   L"new-contact", L"--name", L"Dana Demo", L"--email", L"dana.demo@korvex.test"});
    // The client's hex ids are not used on the server side; the subjects the client prints are
    // what ties its items to the server's.
    const std::string markedSubject = LineAfter(changed, "marked read: ");
    const std::string movedSubject = LineAfter(changed, "moved to Archive: ");
    // This is a new client process, so a change the previous run had not yet sent must have been
    // kept in the store to get through.
    Step("the push", {L"wait-sync", L"--timeout", L"60"}, kSyncTimeoutMs);
    // Must stay alive and unchanged to the end of the test: the item pointers below lead into it.
    const Json::Value pushed = Mailbox();
    const Json::Value *read = ServerItem(pushed, markedSubject);
    ASSERT_NE(nullptr, read) << markedSubject;
    EXPECT_EQ(std::string::npos, (*read)["flags"].asString().find('u')) << "step \"the push\": still unread";
    const Json::Value *archived = ServerItem(pushed, movedSubject);
    ASSERT_NE(nullptr, archived) << movedSubject;
    EXPECT_EQ("/Archive", FolderPath(pushed, (*archived)["folder"].asInt())) << "step \"the push\": the move";
    // The new contact is found by its name, with the address it was given.
    const Json::Value *contact = nullptr;
    // The name is accepted either whole or as first and last name. Items without attributes read
    // as empty strings and do not match.
    for (const Json::Value &item : pushed["items"]) {
        const Json::Value &attrs = item["attrs"];
        if (attrs["fullName"].asString() == "Dana Demo" ||
            (attrs["firstName"].asString() == "Dana" && attrs["lastName"].asString() == "Demo")) {
            contact = &item;
        }
    }
    EXPECT_NE(nullptr, contact) << "step \"the push\": the new contact is not on the server";
    // EXPECT_NE does not stop the test, so the pointer is checked before it is followed.
    if (contact) {
        EXPECT_EQ("dana.demo@korvex.test", (*contact)["attrs"]["email"].asString()) << "step \"the push\": the address";
    }

    // Changes by another client, then the delta sync.
    const Json::Value *lunch = ServerItem(pushed, "Lunch on Friday?");
    ASSERT_NE(nullptr, lunch);
    // Assigning by index builds the ops array as it goes. The two operations, a new message and a
    // move into a nested folder, are sent in one request for the next sync to bring down together.
    Json::Value change;
    change["account"] = m_account;
    change["ops"][0]["op"] = "add_message";
    change["ops"][0]["folder"] = "Inbox";
    change["ops"][0]["subject"] = "Written elsewhere";
    change["ops"][0]["from"] = "Ben Hahn <ben.hahn1@korvex.test>";
    change["ops"][0]["to"] = m_account;
    change["ops"][0]["body"] = "Sent while the demo ran.";
    change["ops"][1]["op"] = "move";
    change["ops"][1]["id"] = (*lunch)["id"];
    change["ops"][1]["folder"] = "/Archive/2023";
    ASSERT_EQ(200u, m_server.Control(L"POST", L"/change", WriteJson(change)).status);
    // The commands run in this order within one client process: the sync has to finish before the
    // lists are printed, and the tree comes last so that it can be cut off the end of the output.
    const std::string delta = Step("the delta sync", {L"wait-sync", L"--timeout", L"60", L"+", L"items", L"Inbox",
                                                      L"--limit", L"3", L"+", L"items", L"Archive/2023", L"+",
                                                      L"folders"},
                                   kSyncTimeoutMs);
    EXPECT_TRUE(Holds(delta, "Written elsewhere")) << delta;
    // Searching only from the Archive/2023 heading on leaves out the Inbox listing before it, so
    // the subject cannot be found in its old place.
    EXPECT_TRUE(Holds(delta.substr(delta.find("Archive/2023:")), "Lunch on Friday?")) << delta;
    // The part from the last such heading on ends with the folder tree. The server is asked again
    // here, so its counts include both changes made above.
    ExpectFolderCounts("the delta sync", delta.substr(delta.rfind("Archive/2023:")));

    // Errors name the call; the password is nowhere.
    ProgramOutput missing = Client({L"show", L"00112233"});
    // Exit code 1 stands for a call that failed, as opposed to 2 for a faulty command line. Client
    // is used because Step would count the exit code as a failure.
    EXPECT_EQ(1u, missing.exitCode);
    EXPECT_TRUE(Holds(missing.err, "IMsgStore::OpenEntry failed: MAPI_E_")) << missing.err;
    ExpectNoPasswordAnywhere("the end");
}

// A profile deleted and made again under its name gets a store of its own, which the initial sync
// fills: nothing the first store left (its id map, its database files) is read.
TEST_F(DemoSteps, AProfileMadeAgainUnderItsNameTakesTheWholeMailboxAgain)
{
    m_account = "again-" + m_account;  // the process's other case seeds its own account
    ASSERT_NO_FATAL_FAILURE(SeedSample());
    const std::wstring server = m_server.Host() + L":" + std::to_wstring(m_server.Port());
    const std::vector<std::wstring> create = {L"profile", L"create", m_profile, L"--server", server, L"--user",
                                              Wide(m_account), L"--password-file",
                                              (m_dir.Path() / L"password.txt").wstring()};
    // The client may wait 100 s in each round while the program limit is 230000 / 2 = 115000 ms,
    // so both syncs together stay within kSyncTimeoutMs.
    const std::vector<std::wstring> sync = {L"logon", L"+", L"online", L"+", L"wait-sync", L"--timeout", L"100", L"+",
                                            L"folders"};
    // Both rounds use identical arguments. The second is the real test: if anything of the first
    // store were taken for already synced, its counts would fall short of the server's.
    for (const char *round : {"the first profile", "the profile made again"}) {
        SCOPED_TRACE(round);
        Step("create the profile", create);
        const std::string folders = Step("the initial sync", sync, kSyncTimeoutMs / 2);
        ExpectFolderCounts(round, folders);
        Step("delete the profile", {L"profile", L"delete", m_profile});
    }
    // Names are collected first, so that a failure prints all leftover files at once. Empty
    // directories are not counted.
    std::vector<std::wstring> left;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(m_dir.Path() / L"stores")) {
        if (entry.is_regular_file()) {
            left.push_back(entry.path().filename().wstring());
        }
    }
    EXPECT_EQ(std::vector<std::wstring>{}, left) << "files the deleted profiles left";
}

// One refused command line: the name is for failure messages, says is a piece of text the error
// output must contain.
struct RefusedCase {
    const char *name;
    std::vector<std::wstring> args;
    unsigned long exitCode;
    const char *says;
};

// What the client refuses before it talks to a server, and how it says so.
TEST_F(DemoSteps, TheClientRefusesWhatItCannotDo)
{
    const std::wstring file = (m_dir.Path() / L"password.txt").wstring();
    const std::wstring server = m_server.Host() + L":" + std::to_wstring(m_server.Port());
    // SeedSample is not called here, so the account in the wrong password row was never seeded.
    // The order matters for the last row: it expects no profile under m_profile, so the two
    // creations before it must both have failed without leaving one.
    const RefusedCase cases[] = {
        {"password argument", {L"profile", L"create", L"X", L"--server", server, L"--user", L"u", L"--password", L"p"},
         2, "never from the command line"},
        {"unknown command", {L"frobnicate"}, 2, "unknown command frobnicate"},
        {"missing id", {L"show"}, 2, "show: ID missing"},
        {"no password file", {L"profile", L"create", m_profile, L"--server", server, L"--user", L"u",
                              L"--password-file", file + L".missing"},
         1, "cannot read the password file"},
        {"wrong password", {L"profile", L"create", m_profile, L"--server", server, L"--user",
                            L"nobody@example.test", L"--password-file", file},
         1, "IMsgServiceAdmin::ConfigureMsgService failed: "},
        {"no such profile", {L"folders"}, 1, "MAPILogonEx failed: "},
    };
    for (const RefusedCase &c : cases) {
        ProgramOutput run = Client(c.args);
        // The checks do not stop the loop, so one run reports every row that fails.
        EXPECT_TRUE(run.finished) << c.name;
        EXPECT_EQ(c.exitCode, run.exitCode) << c.name << "\n" << run.err;
        EXPECT_TRUE(Holds(run.err, c.says)) << c.name << "\n" << run.err;
    }
    // A refused account leaves no profile behind.
    EXPECT_FALSE(KvxMapi::Profiles::ProfileRegistry::Exists(m_profile));
    // The wrong password row was given the real password file, so its error text and the logs are
    // searched as well.
    ExpectNoPasswordAnywhere("the refused account");
}

}  // namespace Korvex::Test::Demo
