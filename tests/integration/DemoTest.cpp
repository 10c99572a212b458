// The demo's steps through the client (bin/kvxclient) against the test server: the sample mailbox,
// seeded for an account of this process, synced into the store of a profile the client makes;
// every count the client prints is checked against the server's mailbox, the local changes are
// looked for on the server and the server's changes in the store. The account's password must not
// appear in what the client prints, in the profile or in the log files.
#include "DemoSteps.h"

namespace Korvex::Test::Demo {

TEST_F(DemoSteps, TheSampleMailboxSyncsBothWaysThroughTheClient)
{
    ASSERT_NO_FATAL_FAILURE(SeedSample());
    const std::wstring server = m_server.Host() + L":" + std::to_wstring(m_server.Port());
    Step("create the profile", {L"profile", L"create", m_profile, L"--server", server, L"--user", Wide(m_account),
                                L"--password-file", (m_dir.Path() / L"password.txt").wstring()});
    const std::string profileBytes =
        RegistryBytes(HKEY_CURRENT_USER, KvxMapi::Profiles::ProfileRegistry::ProfileKey(m_profile));
    EXPECT_FALSE(profileBytes.empty());
    EXPECT_FALSE(HoldsPassword(profileBytes)) << "the profile holds the password in the clear";
    ExpectNoPasswordAnywhere("create the profile");

    const std::string synced =
        Step("the initial sync", {L"logon", L"+", L"online", L"+", L"wait-sync", L"--timeout", L"200"}, kSyncTimeoutMs);
    ASSERT_TRUE(Holds(synced, "sync: done")) << synced;

    const std::string folders = Step("the folder tree", {L"folders"});
    ExpectFolderCounts("the folder tree", folders);
    EXPECT_TRUE(Holds(folders, "GAL: " + std::to_string(m_galEntries) + " entries")) << folders;

    const Json::Value box = Mailbox();
    const std::map<std::string, Counts> serverFolders = ServerFolders(box);
    const std::string inbox = Step("the newest Inbox subjects", {L"items", L"Inbox", L"--limit", L"5"});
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
    std::string moved;
    std::istringstream rows(inbox);
    for (std::string row; std::getline(rows, row) && moved.empty();) {
        const std::string id = IdOfLine(row, "");
        moved = id == unread ? std::string() : id;
    }
    ASSERT_FALSE(moved.empty()) << inbox;
    const std::string changed =
        Step("the local changes", {L"mark-read", Wide(unread), L"+", L"move", Wide(moved), L"Archive", L"+",
                                   L"new-contact", L"--name", L"Dana Demo", L"--email", L"dana.demo@korvex.test"});
    const std::string markedSubject = LineAfter(changed, "marked read: ");
    const std::string movedSubject = LineAfter(changed, "moved to Archive: ");
    Step("the push", {L"wait-sync", L"--timeout", L"60"}, kSyncTimeoutMs);
    const Json::Value pushed = Mailbox();
    const Json::Value *read = ServerItem(pushed, markedSubject);
    ASSERT_NE(nullptr, read) << markedSubject;
    EXPECT_EQ(std::string::npos, (*read)["flags"].asString().find('u')) << "step \"the push\": still unread";
    const Json::Value *archived = ServerItem(pushed, movedSubject);
    ASSERT_NE(nullptr, archived) << movedSubject;
    EXPECT_EQ("/Archive", FolderPath(pushed, (*archived)["folder"].asInt())) << "step \"the push\": the move";
    // The new contact is found by its name, with the address it was given.
    const Json::Value *contact = nullptr;
    for (const Json::Value &item : pushed["items"]) {
        const Json::Value &attrs = item["attrs"];
        if (attrs["fullName"].asString() == "Dana Demo" ||
            (attrs["firstName"].asString() == "Dana" && attrs["lastName"].asString() == "Demo")) {
            contact = &item;
        }
    }
    EXPECT_NE(nullptr, contact) << "step \"the push\": the new contact is not on the server";
    if (contact) {
        EXPECT_EQ("dana.demo@korvex.test", (*contact)["attrs"]["email"].asString()) << "step \"the push\": the address";
    }

    // Changes by another client, then the delta sync.
    const Json::Value *lunch = ServerItem(pushed, "Lunch on Friday?");
    ASSERT_NE(nullptr, lunch);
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
    const std::string delta = Step("the delta sync", {L"wait-sync", L"--timeout", L"60", L"+", L"items", L"Inbox",
                                                      L"--limit", L"3", L"+", L"items", L"Archive/2023", L"+",
                                                      L"folders"},
                                   kSyncTimeoutMs);
    EXPECT_TRUE(Holds(delta, "Written elsewhere")) << delta;
    EXPECT_TRUE(Holds(delta.substr(delta.find("Archive/2023:")), "Lunch on Friday?")) << delta;
    ExpectFolderCounts("the delta sync", delta.substr(delta.rfind("Archive/2023:")));

    // Errors name the call; the password is nowhere.
    ProgramOutput missing = Client({L"show", L"00112233"});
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
    const std::vector<std::wstring> sync = {L"logon", L"+", L"online", L"+", L"wait-sync", L"--timeout", L"100", L"+",
                                            L"folders"};
    for (const char *round : {"the first profile", "the profile made again"}) {
        SCOPED_TRACE(round);
        Step("create the profile", create);
        const std::string folders = Step("the initial sync", sync, kSyncTimeoutMs / 2);
        ExpectFolderCounts(round, folders);
        Step("delete the profile", {L"profile", L"delete", m_profile});
    }
    std::vector<std::wstring> left;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(m_dir.Path() / L"stores")) {
        if (entry.is_regular_file()) {
            left.push_back(entry.path().filename().wstring());
        }
    }
    EXPECT_EQ(std::vector<std::wstring>{}, left) << "files the deleted profiles left";
}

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
    const RefusedCase cases[] = {
        {"password argument", {L"profile", L"create", L"X", L"--server", server, L"--user", L"u", L"--password", L"p"},
         2, "never from the command line"},
        {"unknown command", {L"frobnicate"}, 2, "unknown command frobnicate"},
        {"missing id", {L"show"}, 2, "show: ID missing"},
        {"no password file", {L"profile", L"create", m_profile, L"--server", server, L"--user", L"u",
                              L"--password-file", file + L".missing"},
         1, "password.txt.missing does not exist"},
        {"wrong password", {L"profile", L"create", m_profile, L"--server", server, L"--user",
                            L"nobody@example.test", L"--password-file", file},
         1, "IMsgServiceAdmin::ConfigureMsgService failed: "},
        {"no such profile", {L"folders"}, 1, "MAPILogonEx failed: "},
    };
    for (const RefusedCase &c : cases) {
        ProgramOutput run = Client(c.args);
        EXPECT_TRUE(run.finished) << c.name;
        EXPECT_EQ(c.exitCode, run.exitCode) << c.name << "\n" << run.err;
        EXPECT_TRUE(Holds(run.err, c.says)) << c.name << "\n" << run.err;
    }
    // A refused account leaves no profile behind.
    EXPECT_FALSE(KvxMapi::Profiles::ProfileRegistry::Exists(m_profile));
    ExpectNoPasswordAnywhere("the refused account");
}

}  // namespace Korvex::Test::Demo
