// A test-server account with a KVMS profile of its own, for the sync benches that run through the
// real provider (MAPILogonEx, the default store, its context's sync runs): a new account name per
// process, the profile's store file in a fresh folder, the server's generated mailbox and changes,
// and what the server saw of a run (its requests by kind, the bytes it sent, the zip id lists).
//   BenchAccount account;
//   account.Generate(10000);
//   SyncClient client;
//   PrepareNewStore(client, account.Profile());
//   const long since = account.LastRequest();
//   client.Sync();
//   const BenchAccount::Requests seen = account.RequestsSince(since);
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "OutlookHost.h"
#include "TempDir.h"
#include "TestServer.h"

namespace Korvex::Test {

class BenchAccount {
public:
    // What the server saw of this process after a request: counts by kind (the SOAP call, "zip" for a zip
    // download, "fmt=<f>" for another download, else "<method>_<path>"), the answer bytes it sent
    // and each zip id list.
    struct Requests {
        std::map<std::string, int> byKind;
        int total = 0;
        uint64_t bytes = 0;
        std::vector<std::vector<long>> zipLists;
        // How often each item was downloaded, in a zip list or on its own.
        std::map<long, int> fetched;
        long last = 0;  // the newest record's sequence number (the one given when none is newer)
        int Downloads() const;
    };

    BenchAccount();
    ~BenchAccount();
    BenchAccount(const BenchAccount &) = delete;
    BenchAccount &operator=(const BenchAccount &) = delete;

    // Empty when the account and its profile were made; else why not.
    const std::string &Error() const { return m_error; }
    const std::string &Profile() const { return m_profile; }
    const std::string &Address() const { return m_address; }
    const TestServer &Server() const { return m_server; }

    // The server's generated mails (the sample's folders and tags come with the first call, also
    // with no mails); false when the server refused. first and last get the new ids.
    bool Generate(int count, int seed, long &first, long &last);
    // One /change call of the ops (a JSON list); the answer's body, empty on a refusal.
    std::string Change(const std::string &ops);
    // The account's mailbox as the control endpoint dumps it.
    std::string Mailbox() const;
    std::string ServerToken() const;

    long LastRequest() const;
    Requests RequestsSince(long request) const;

private:
    TempDir m_dir;
    TestServer m_server;
    std::string m_address;
    std::string m_profile = "KvxSyncBench";
    std::string m_error;
};

// The working set now, and the peak working set and the peak private bytes of this process so
// far, in MB.
double WorkingSetMb();
double PeakWorkingSetMb();
double PeakPrivateMb();

// Figures of a child process for its parent: one "name value" line each.
void WriteFigures(const std::wstring &file, const std::map<std::string, double> &figures);
std::map<std::string, double> ReadFigures(const std::wstring &file);

}  // namespace Korvex::Test
