// The demo's steps as the integration tests run them: the client (bin/kvxclient) as a child
// process against the test server, for an account, a profile and a log folder of the test's own,
// and what the tests read from the client's output and the server's mailbox.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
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
inline constexpr unsigned kSyncTimeoutMs = 230000;
inline constexpr wchar_t kLoggingKey[] = L"Software\\Korvex\\Logging";

inline std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }
inline std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

inline Json::Value ParseJson(const std::string &text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
    return value;
}

inline std::string WriteJson(const Json::Value &value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The server folders whose items the store does not count as theirs: the root, the tags, and the
// Briefcase, whose documents become notes.
inline bool IsLocalFolder(const Json::Value &folder)
{
    static const char *const none[] = {"/", "/Briefcase", "/Tags"};
    for (const char *path : none) {
        if (folder["path"].asString() == path) {
            return false;
        }
    }
    return folder["link"].isNull();
}

struct Counts {
    unsigned items = 0;
    unsigned unread = 0;
    bool operator==(const Counts &other) const { return items == other.items && unread == other.unread; }
};

// Local path -> counts, from the client's folder tree ("  Inbox  30 items, 4 unread").
inline std::map<std::string, Counts> ClientFolders(const std::string &text)
{
    std::map<std::string, Counts> folders;
    std::vector<std::string> stack;
    const std::regex line(R"(^( +)(.+?)  (\d+) items, (\d+) unread\r?$)");
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        std::smatch m;
        if (!std::regex_match(row, m, line)) {
            continue;
        }
        const size_t depth = (m[1].length() - 2) / 2;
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
inline std::map<std::string, Counts> ServerFolders(const Json::Value &box)
{
    std::map<std::string, Counts> folders;
    std::map<int, std::string> paths;
    for (const Json::Value &folder : box["folders"]) {
        if (IsLocalFolder(folder)) {
            paths[folder["id"].asInt()] = folder["path"].asString();
            folders[paths[folder["id"].asInt()]];
        }
    }
    for (const Json::Value &item : box["items"]) {
        auto path = paths.find(item["folder"].asInt());
        if (path == paths.end()) {
            continue;
        }
        Counts &counts = folders[path->second];
        ++counts.items;
        if (item["kind"].asString() == "message" && item["flags"].asString().find('u') != std::string::npos) {
            ++counts.unread;
        }
    }
    return folders;
}

// The hex id of the first listed item whose line holds the text (empty when none does).
inline std::string IdOfLine(const std::string &listing, const std::string &text, bool unreadOnly = false)
{
    std::istringstream in(listing);
    for (std::string row; std::getline(in, row);) {
        std::istringstream words(row);
        std::string id, flag;
        words >> id >> flag;
        if (id.size() > 8 && (flag == "R" || flag == "U") && row.find(text) != std::string::npos &&
            (!unreadOnly || flag == "U")) {
            return id;
        }
    }
    return std::string();
}

inline bool Holds(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The rest of the line that starts with the prefix (empty when no line does).
inline std::string LineAfter(const std::string &text, const std::string &prefix)
{
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        if (row.rfind(prefix, 0) == 0) {
            row = row.substr(prefix.size());
            return !row.empty() && row.back() == '\r' ? row.substr(0, row.size() - 1) : row;
        }
    }
    return std::string();
}

class DemoSteps : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string pid = std::to_string(GetCurrentProcessId());
        // An account of each test's own: a server takes an account's seed once.
        const std::string unique = TestServer::UniqueSuffix();
        m_account = "demo-" + unique + "@korvex.test";
        m_password = "Pw-" + unique + "-q7!Zx";
        m_profile = L"KvxDemo" + Wide(pid);
        // Every detail of the log, into a folder of the test's own, for the password search.
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLoggingKey, L"Enabled", 1);
        RegistrySandbox::SetString(HKEY_CURRENT_USER, kLoggingKey, L"FileName", (m_dir.Path() / L"logs\\kvx").wstring());
        for (const wchar_t *name : {L"AreaMAPI", L"AreaSync", L"AreaConn", L"AreaGen", L"AreaChanges", L"DetailFnAPI",
                                    L"DetailCmntGen", L"DetailCmntHTTP", L"DetailCmntProps", L"ThreadAllThreads"}) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLoggingKey, name, 1);
        }
        RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"KorvexKDBFolder", (m_dir.Path() / L"stores").wstring());
        fs::create_directories(m_dir.Path() / L"stores");
        fs::create_directories(m_dir.Path() / L"logs");
        std::ofstream(m_dir.Path() / L"password.txt") << m_password << "\n";
    }
    void TearDown() override { Client({L"profile", L"delete", m_profile}); }

    // The sample mailbox under this process's account, with the sample's GAL as its own book.
    void SeedSample()
    {
        wchar_t root[MAX_PATH] = {};
        GetEnvironmentVariableW(L"KVX_SOURCE_DIR", root, MAX_PATH);
        std::ifstream file(fs::path(WinePathFromUnix(Narrow(root) + "/tests/server/fixtures/sample.json")));
        std::stringstream text;
        text << file.rdbuf();
        // The sample account's names, everywhere the fixture uses them, become this process's.
        std::string sample = text.str();
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"demo.user@korvex.test", "alias-" + m_account},
                                       {"demo@korvex.test", m_account}}) {
            for (size_t at = sample.find(from); at != std::string::npos; at = sample.find(from, at + to.size())) {
                sample.replace(at, from.size(), to);
            }
        }
        Json::Value fixture = ParseJson(sample);
        ASSERT_TRUE(fixture["accounts"].isArray());
        Json::Value &account = fixture["accounts"][0];
        account["password"] = m_password;
        account.removeMember("id");
        Json::Value gal;
        gal["account"] = m_account;
        gal["clear"] = true;
        gal["entries"] = fixture["gal"];
        fixture.removeMember("gal");
        const TestServer::Reply seeded = m_server.Control(L"POST", L"/seed", WriteJson(fixture));
        ASSERT_EQ(200u, seeded.status) << seeded.body;
        const TestServer::Reply book = m_server.Control(L"POST", L"/gal", WriteJson(gal));
        ASSERT_EQ(200u, book.status) << book.body;
        m_galEntries = gal["entries"].size();
    }

    // One client run on the test's profile (several may run at once).
    ProgramOutput Client(std::vector<std::wstring> args, unsigned timeoutMs = 120000)
    {
        args.insert(args.begin(), {L"--profile", m_profile});
        ProgramOutput run = RunProgramOutput(BinDir() + L"\\kvxclient\\OUTLOOK.exe", args, timeoutMs);
        std::lock_guard lock(m_printedLock);
        m_printed += run.out + run.err;
        return run;
    }
    // The profile for the test's account on the server (HOST:PORT), with the further arguments.
    ProgramOutput CreateProfile(const std::wstring &server, std::vector<std::wstring> more = {})
    {
        std::vector<std::wstring> args = {L"profile", L"create", m_profile, L"--server", server, L"--user",
                                          Wide(m_account), L"--password-file", (m_dir.Path() / L"password.txt").wstring()};
        args.insert(args.end(), more.begin(), more.end());
        return Client(args);
    }
    // A client run that must succeed; its standard output.
    std::string Step(const char *step, std::vector<std::wstring> args, unsigned timeoutMs = 120000)
    {
        ProgramOutput run = Client(std::move(args), timeoutMs);
        EXPECT_TRUE(run.finished && run.exitCode == 0)
            << "step \"" << step << "\": exit " << run.exitCode << "\n" << run.out << run.err;
        return run.out;
    }
    Json::Value Mailbox()
    {
        TestServer::Reply reply = m_server.Control(L"GET", L"/mailbox?account=" + Wide(m_account));
        EXPECT_EQ(200u, reply.status);
        return ParseJson(reply.body);
    }
    const Json::Value *ServerItem(const Json::Value &box, const std::string &subject)
    {
        for (const Json::Value &item : box["items"]) {
            if (item["subject"].asString() == subject) {
                return &item;
            }
        }
        return nullptr;
    }
    std::string FolderPath(const Json::Value &box, int id)
    {
        for (const Json::Value &folder : box["folders"]) {
            if (folder["id"].asInt() == id) {
                return folder["path"].asString();
            }
        }
        return std::string();
    }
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
        EXPECT_FALSE(HoldsPassword(m_printed)) << "step \"" << step << "\": the client printed the password";
        size_t logs = 0;
        for (const auto &entry : fs::recursive_directory_iterator(m_dir.Path() / L"logs")) {
            if (entry.is_regular_file()) {
                ++logs;
                std::ifstream log(entry.path(), std::ios::binary);
                std::stringstream bytes;
                bytes << log.rdbuf();
                EXPECT_FALSE(HoldsPassword(bytes.str()))
                    << "step \"" << step << "\": " << entry.path().string() << " holds the password";
            }
        }
        EXPECT_GT(logs, 0u) << "step \"" << step << "\": no log was written";
    }
    // Every value under the registry key, as bytes, with its subkeys'.
    static std::string RegistryBytes(HKEY root, const std::wstring &path)
    {
        std::string bytes;
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return bytes;
        }
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD nameSize = 256;
            BYTE data[8192];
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
    std::mutex m_printedLock;
    std::string m_printed;
};

}  // namespace Korvex::Test::Demo
