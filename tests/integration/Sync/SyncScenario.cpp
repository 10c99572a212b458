/*
 * Sets up an account, a profile and a store for a sync test, and judges after each round whether
 * client and server agree. SetUp creates them, runs a first sync and fills in by hand whatever
 * folders that run did not bring. Tests then change either side, through Change and Inject or
 * through the client, and feed the client's own changes to ChangeModel as report lines.
 * ExpectInStep compares store, server and model, and keeps the server snapshot it used in m_known,
 * from which the model is reset for the next round. ASSERT macros leave just the function they
 * stand in, so a caller that must stop has to check HasFatalFailure.
 */
#include "SyncScenario.h"

#include <mapiutil.h>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "Context/IStoreContext.h"
#include "IdMap/IdMapper.h"
#include "KillHarness.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "OutlookHost.h"
#include "ProfileSandbox.h"
#include "StoreHelpers.h"
#include "RegistrySandbox.h"

namespace Korvex::Test {

using KvxPlatform::ComPtr;


namespace {

constexpr wchar_t kTestModeKey[] = L"Software\\Korvex\\TestMode";
constexpr const wchar_t *kKillPoints[] = {L"TermAfterIDMPut", L"TermAfterPushAnswer", L"TermAfterTokenSet"};

// Turns each byte into one wide character without decoding, so it suits ASCII text only.
std::wstring Wide(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// Server folders the store's own default folders stand for.
constexpr struct {
    // The server's folder id. The path beside it is the place in the local store, which need not
    // be the path the server uses for that id.
    long id;
    const wchar_t *path;
} kDefaultFolders[] = {{2, L"/Inbox"},    {3, L"/Deleted Items"}, {5, L"/Sent Items"}, {6, L"/Drafts"},
                       {7, L"/Contacts"}, {10, L"/Calendar"},     {15, L"/Tasks"}};

// The Inbox as the receive folder of every class, as the client's set-up leaves it: a store made
// by the folder validation alone has it for "IPM" only, and the default class then answers the
// root, which the store context would take for the Inbox.
void NameTheInboxForEveryClass(SyncClient &client)
{
    IMsgStore *inner = client.InnerStore();
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    ASSERT_EQ(S_OK, inner->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"IPM")), MAPI_UNICODE, &cb,
                                            &eid, nullptr));
    for (const wchar_t *messageClass : {L"", L"IPM", L"Report.IPM"}) {
        // EXPECT, not ASSERT: an ASSERT would return from the function here and skip the
        // MAPIFreeBuffer below that releases the entry id.
        EXPECT_EQ(S_OK, inner->SetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(messageClass)),
                                                MAPI_UNICODE, cb, eid));
    }
    MAPIFreeBuffer(eid);
}

// A store whose own run did not bring the server's folders gets them as the initial sync leaves
// them: the special folders bound to the store's default folders, every other server folder at
// its path, each carrying its id and mapped, the Sync Issues tree, and the initial sync marked done.
void MirrorServerFolders(SyncClient &client, const MailboxSnapshot &server)
{
    IMsgStore *inner = client.InnerStore();
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner);
    ASSERT_NE(nullptr, names);
    // Taken once, before anything is made, so the loop skips the folders that already carried a
    // server id when the function was called.
    const MailboxSnapshot bound = StoreSnapshot(inner);
    std::vector<SnapshotFolder> folders = server.folders;
    // A parent's path is a prefix of its children's and so shorter: "/Inbox" (6 characters) comes
    // before "/Inbox/E2E-A" (12). Without this order the parent looked up below might not have
    // been made yet.
    std::sort(folders.begin(), folders.end(),
              [](const SnapshotFolder &a, const SnapshotFolder &b) { return a.path.size() < b.path.size(); });
    for (const SnapshotFolder &folder : folders) {
        if (bound.Folder(folder.id)) {
            continue;
        }
        std::wstring path = Wide(folder.path);
        for (const auto &standing : kDefaultFolders) {
            // The default folder's path replaces the server's only if the store really has a
            // folder there; otherwise the server's path stands and the folder is made at it.
            path = standing.id == folder.id && client.InnerFolder(standing.path) ? standing.path : path;
        }
        ComPtr<IMAPIFolder> here = client.InnerFolder(path);
        if (!here) {
            // "/Inbox/E2E-A" splits at 6 into the parent "/Inbox" and the name "E2E-A". A
            // top-level path such as "/Projects" splits at 0 and leaves an empty parent path, for
            // which InnerFolder has to answer a folder or the ASSERT below ends the run.
            const size_t slash = folder.path.find_last_of('/');
            ComPtr<IMAPIFolder> parent = client.InnerFolder(Wide(folder.path.substr(0, slash)));
            ASSERT_TRUE(parent) << folder.path;
            here = P::NewFolder(parent.Get(), Wide(folder.path.substr(slash + 1)));
        }
        ASSERT_TRUE(here) << folder.path;
        SPropValue id{};
        // A named property's tag is assigned by the store, so it is asked of this store's names
        // and cannot be a constant.
        id.ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
        id.Value.l = folder.id;
        ASSERT_EQ(S_OK, here->SetProps(1, &id, nullptr));
        ASSERT_EQ(S_OK, here->SaveChanges(KEEP_OPEN_READWRITE));
        // The id is kept in two places, as a property on the folder and as an entry in the id
        // mapper. HasServerFolders looks for the ids in a store snapshot, while ExpectInStep also
        // has the id map verified, so both must be filled.
        client.Context()->GetIdMapper()->Put(folder.id, here.Get(), 1);
    }
    // The local Sync Issues tree, where failure reports go, named in the Inbox as the client finds it.
    if (!client.InnerFolder(L"/Sync Issues")) {
        ComPtr<IMAPIFolder> ipm = P::Ipm(inner);
        ComPtr<IMAPIFolder> issues = P::NewFolder(ipm.Get(), L"Sync Issues");
        ComPtr<IMAPIFolder> conflicts = P::NewFolder(issues.Get(), L"Conflicts");
        ComPtr<IMAPIFolder> local = P::NewFolder(issues.Get(), L"Local Failures");
        ComPtr<IMAPIFolder> failures = P::NewFolder(issues.Get(), L"Server Failures");
        ComPtr<IMAPIFolder> inbox = client.InnerFolder(L"/Inbox");
        ASSERT_TRUE(issues && conflicts && local && failures && inbox);
        // Folders of this store only: no change of theirs goes to the server.
        SPropValue only{};
        only.ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_LOCAL_FOLDER, PT_BOOLEAN);
        only.Value.b = TRUE;
        for (IMAPIFolder *folder : {issues.Get(), conflicts.Get(), local.Get(), failures.Get()}) {
            ASSERT_EQ(S_OK, folder->SetProps(1, &only, nullptr));
            ASSERT_EQ(S_OK, folder->SaveChanges(KEEP_OPEN_READWRITE));
        }
        // The position in this list gives each folder its role: conflicts, sync issues, local
        // failures, server failures, junk e-mail. The order must therefore stay, and the last
        // place is left empty.
        std::vector<std::vector<BYTE>> ids = {P::EntryIdOf(conflicts.Get()), P::EntryIdOf(issues.Get()),
                                              P::EntryIdOf(local.Get()), P::EntryIdOf(failures.Get()),
                                              std::vector<BYTE>()};
        std::vector<SBinary> bins;
        for (std::vector<BYTE> &id : ids) {
            // Each SBinary points into a vector in ids and owns nothing, so ids must stay alive
            // and unchanged until SetProps has returned.
            bins.push_back({static_cast<ULONG>(id.size()), id.data()});
        }
        SPropValue ren{};
        ren.ulPropTag = PROP_TAG(PT_MV_BINARY, 0x36D8);  // PR_ADDITIONAL_REN_ENTRYIDS
        ren.Value.MVbin.cValues = static_cast<ULONG>(bins.size());
        ren.Value.MVbin.lpbin = bins.data();
        ASSERT_EQ(S_OK, inbox->SetProps(1, &ren, nullptr));
        ASSERT_EQ(S_OK, inbox->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // Written last: if an ASSERT above ends the function early, the store is not marked as done
    // with folders missing.
    SPropValue done{};
    done.ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
    // The value InitialSyncDone compares with; the two must change together.
    done.Value.i = 2;
    ASSERT_EQ(S_OK, inner->SetProps(1, &done, nullptr));
    ASSERT_EQ(S_OK, inner->SaveChanges(KEEP_OPEN_READWRITE));
}

bool InitialSyncDone(SyncClient &client)
{
    // A store for which no named properties can be had counts as not synced.
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(client.InnerStore());
    return names && P::Long(client.InnerStore(), names->GetPropTag(Mapi::NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2)) == 2;
}

// Whether each server folder is in the store under its id.
bool HasServerFolders(SyncClient &client, const MailboxSnapshot &server)
{
    // Folders are matched by id and not by path, so a default folder with a different local name
    // still counts. A server without folders gives true.
    const MailboxSnapshot store = StoreSnapshot(client.InnerStore());
    for (const SnapshotFolder &folder : server.folders) {
        if (!store.Folder(folder.id)) {
            return false;
        }
    }
    return true;
}

std::string Words(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &line : lines) {
        out += "\n  " + line;
    }
    return out;
}

}  // namespace

// The first logon serves to write the receive folders; the second opens the store with them
// already in place, which the store context depends on for finding its Inbox. On success the
// client is left logged on, and the caller has to log it off.
void PrepareNewStore(SyncClient &client, const std::string &profile)
{
    ASSERT_EQ(S_OK, client.Logon(profile));
    NameTheInboxForEveryClass(client);
    client.Logoff();
    ASSERT_EQ(S_OK, client.Logon(profile));
}

// The test mode is enabled under both registry roots, while the point itself is set for the
// current user alone. Points add up: a second call leaves the first one set until ClearKillPoints
// removes the whole key.
void SetKillPoint(const wchar_t *point)
{
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kTestModeKey, L"Enabled", 1);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kTestModeKey, L"Enabled", 1);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kTestModeKey, point, 1);
}

void ClearKillPoints()
{
    // The results are ignored on purpose of use: TearDown calls this for every test, and a key
    // that was not set makes the deletion fail harmlessly.
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestModeKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestModeKey);
}

// ---- ChangeModel

void ChangeModel::Reset(const MailboxSnapshot &server)
{
    // Changes still open from the last round are forgotten too, since the snapshot already shows
    // whether they landed. m_finished is not cleared and goes on counting across rounds.
    m_objects.clear();
    m_started.clear();
    for (const SnapshotItem &item : server.items) {
        const SnapshotFolder *folder = server.Folder(item.folder);
        // Items are keyed by subject, so a test needs distinct subjects: a later item with the
        // same one replaces the earlier. An item whose folder is not in the snapshot gets "?" as
        // its path.
        m_objects[item.subject] = {true, folder ? folder->path : "?", item.flagged, item.read, false, item.tags,
                                   item.digest, item.start, item.exceptions};
    }
    for (const SnapshotFolder &folder : server.folders) {
        // The prefix keeps a folder apart from an item whose subject equals the path.
        m_objects["folder:" + folder.path] = {true, folder.path, false, true, false};
    }
}

// "F flag in-1 1 00000000" splits into F, flag, in-1, 1 and the result, and sets flagged on in-1.
// An F line needs all five words, so an op without an argument must still carry a word in that
// place. Lines that are too short or of another kind change nothing.
void ChangeModel::Apply(const std::string &line)
{
    const std::vector<std::string> words = ReportWords(line);
    if (words.size() < 3) {
        return;
    }
    const std::string &op = words[1];
    const std::string &subject = words[2];
    if (words[0] == "B") {
        // Stays open until the F line arrives. If the client ends in between, the entry remains
        // and Missing leaves the object out, because either outcome is then acceptable.
        m_started[subject] = op;
        return;
    }
    if (words[0] != "F" || words.size() < 5) {
        return;
    }
    // Closed before the result is looked at: a call that returned an error is no longer uncertain,
    // and the expectation stays as it was.
    m_started.erase(subject);
    if (words[4] != "00000000") {
        return;
    }
    ++m_finished;
    const std::string &argument = words[3];
    // A folder is found by its path, which is the argument; other ops use the subject. An object
    // not seen before starts from the defaults of Expected.
    Expected &object = m_objects[op == "folder" ? "folder:" + argument : subject];
    if (op == "create") {
        object = {true, argument, false, true, false};
    } else if (op == "folder") {
        object = {true, argument, false, true, false};
    } else if (op == "flag") {
        object.flagged = argument == "1";
    } else if (op == "read") {
        object.read = argument == "1";
    } else if (op == "move") {
        object.folder = argument;
    } else if (op == "delete") {
        object.exists = false;
    } else if (op == "rename") {
        // Copied before the old name is marked as gone, so the new name inherits an existing
        // object with its folder, tags and flags. Renaming to the same subject writes the copy
        // back and changes nothing.
        Expected renamed = object;
        object.exists = false;
        m_objects[argument] = renamed;
    } else if (op == "tags") {
        object.tags.clear();
        // "Red,Blue" gives "Red" with the comma at 3, then "Blue" from 4 to the end at 8; at
        // becomes 9 and the loop ends. For "-" the loop is not entered and the set stays empty.
        for (size_t at = 0; argument != "-" && at <= argument.size();) {
            const size_t comma = std::min(argument.find(',', at), argument.size());
            object.tags.insert(argument.substr(at, comma - at));
            at = comma + 1;
        }
    } else if (op == "text") {
        object.digest = argument;
    } else if (op == "time") {
        object.start = argument;
    } else if (op == "exceptions") {
        object.exceptions = std::atoi(argument.c_str());
    }
}

// Gives one line of text per mismatch, so an item can appear several times; an empty result means
// that every settled change is there.
std::vector<std::string> ChangeModel::Missing(const MailboxSnapshot &server) const
{
    std::vector<std::string> out;
    for (const auto &[name, expected] : m_objects) {
        // A started folder change is noted under its bare path, while the object's key has the
        // prefix; the 7 characters of "folder:" are cut off to compare them.
        if (m_started.count(name) || (name.rfind("folder:", 0) == 0 && m_started.count(name.substr(7)))) {
            continue;
        }
        if (name.rfind("folder:", 0) == 0) {
            // Only a folder that should exist is checked; one expected to be gone is not looked
            // for.
            if (expected.exists && !server.FolderAt(expected.folder)) {
                out.push_back("folder " + expected.folder + " is not on the server");
            }
            continue;
        }
        const SnapshotItem *item = server.Item(name);
        if (!expected.exists) {
            if (item) {
                out.push_back("'" + name + "' was deleted but is on the server");
            }
            continue;
        }
        if (!item) {
            out.push_back("'" + name + "' is not on the server");
            continue;
        }
        const SnapshotFolder *folder = server.Folder(item->folder);
        // Paths are compared without regard to case, so "/inbox" and "/Inbox" are the same folder.
        if (!folder || _stricmp(folder->path.c_str(), expected.folder.c_str()) != 0) {
            out.push_back("'" + name + "' is in " + (folder ? folder->path : "?") + ", not " + expected.folder);
        }
        if (item->tags != expected.tags) {
            out.push_back("'" + name + "' has other tags on the server than reported");
        }
        // Compared only when both sides have a digest, as the server does not show one for each
        // item. The start below needs just the model's value.
        if (!expected.digest.empty() && !item->digest.empty() && item->digest != expected.digest) {
            out.push_back("'" + name + "' has another text on the server than reported");
        }
        if (!expected.start.empty() && item->start != expected.start) {
            out.push_back("'" + name + "' starts at " + item->start + " on the server, reported " + expected.start);
        }
        if (item->exceptions != expected.exceptions) {
            out.push_back("'" + name + "' has " + std::to_string(item->exceptions) + " exceptions on the server, reported " +
                          std::to_string(expected.exceptions));
        }
        if (item->flagged != expected.flagged || item->read != expected.read) {
            out.push_back("'" + name + "' has flagged " + std::to_string(item->flagged) + " read " +
                          std::to_string(item->read) + " on the server, reported " + std::to_string(expected.flagged) +
                          " and " + std::to_string(expected.read));
        }
    }
    return out;
}

// ---- SyncScenario

std::string SyncScenario::AgentTag()
{
    char tag[32];
    // The process id in hexadecimal: 4660 gives "P1234 T". Faults injected with this tag are
    // thereby tied to one test process.
    std::snprintf(tag, sizeof(tag), "P%X T", static_cast<unsigned>(GetCurrentProcessId()));
    return tag;
}

// A failure midway leaves m_mapi telling TearDown whether MAPI is still initialized. The model is
// reset last, from the server as it stands after the first syncs.
void SyncScenario::SetUp()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // MAPI for the profile's making only: each logon of the scenario starts MAPI and the store
    // provider afresh, as a new client process does.
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    m_mapi = true;
    ProfileSandbox::Clean();
    SyncClient::AllowSync();
    static int serial = 0;
    // The process id and the counter together keep accounts apart, both between test processes
    // running at once and between tests of one process.
    m_account = L"e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial) + L"@example.test";
    m_profile = "KvxE2E";
    m_accountInfo = KvmsAccount{m_account, L"Scenario Owner", L"secret", GUID{}, 1};
    CoCreateGuid(&m_accountInfo.id);
    ASSERT_EQ(S_OK, CreateKvmsProfile(m_server, m_dir.Path().wstring(), m_profile, m_accountInfo));
    {
        // The inner scope releases the admin object before MAPIUninitialize; a MAPI interface must
        // not outlive the session of the library it came from.
        ComPtr<IProfAdmin> admin;
        ASSERT_EQ(S_OK, MAPIAdminProfiles(0, admin.Put()));
        ASSERT_EQ(S_OK, admin->SetDefaultProfile(reinterpret_cast<LPTSTR>(const_cast<char *>(m_profile.c_str())), 0));
    }
    MAPIUninitialize();
    m_mapi = false;
    Change("[{\"op\": \"add_folder\", \"path\": \"/Inbox/E2E-A\"}, {\"op\": \"add_folder\", \"path\": \"/Inbox/E2E-B\"}]");
    // The first run; where it did not bring the server's folders, they are made as the initial sync
    // makes them.
    SyncClient client;
    PrepareNewStore(client, m_profile);
    // PrepareNewStore and its helper return nothing, so this is where their failed ASSERTs stop
    // the set-up before a sync is tried.
    ASSERT_FALSE(HasFatalFailure());
    client.Sync();
    if (!InitialSyncDone(client) || !HasServerFolders(client, Server())) {
        MirrorServerFolders(client, Server());
        // The folders made by hand are now in place, and this run lets the client sync with them
        // before the model takes its start.
        client.Sync();
    }
    client.Logoff();
    m_model.Reset(Server());
}

// Kill points and injections go first, so that neither can affect the clean-up or a later test.
void SyncScenario::TearDown()
{
    ClearKillPoints();
    ClearInjections();
    // If set-up stopped with MAPI initialized, that initialization is used; otherwise a new one is
    // made. Either way the single MAPIUninitialize below balances it.
    if (m_mapi || MAPIInitialize(nullptr) == S_OK) {
        ComPtr<IProfAdmin> admin;
        if (SUCCEEDED(MAPIAdminProfiles(0, admin.Put()))) {
            admin->DeleteProfile(reinterpret_cast<LPTSTR>(const_cast<char *>(m_profile.c_str())), 0);
        }
        // Releases the interface while MAPI is still up.
        admin = {};
        MAPIUninitialize();
        m_mapi = false;
    }
    ProfileSandbox::Clean();
    CoUninitialize();
}

// Keeps the account and its id, so the new store meets the same server mailbox. Clients must be
// logged off before, as the profile is deleted and made again under its old name.
void SyncScenario::NewStore()
{
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    m_mapi = true;
    {
        ComPtr<IProfAdmin> admin;
        ASSERT_EQ(S_OK, MAPIAdminProfiles(0, admin.Put()));
        admin->DeleteProfile(reinterpret_cast<LPTSTR>(const_cast<char *>(m_profile.c_str())), 0);
        // The counter gives each store a folder of its own, store1, store2 and so on, so no
        // earlier store file is opened again.
        const std::filesystem::path folder = m_dir.Path() / ("store" + std::to_string(++m_stores));
        std::filesystem::create_directories(folder);
        ASSERT_EQ(S_OK, CreateKvmsProfile(m_server, folder.wstring(), m_profile, m_accountInfo));
        // Deleting the profile also took away its place as the default, so it is named again.
        ASSERT_EQ(S_OK, admin->SetDefaultProfile(reinterpret_cast<LPTSTR>(const_cast<char *>(m_profile.c_str())), 0));
    }
    MAPIUninitialize();
    m_mapi = false;
}

long SyncScenario::LastRequest() const
{
    const TestServer::Reply reply = m_server.Control(L"GET", L"/requests");
    long last = 0;
    for (size_t at = reply.body.find("\"seq\": "); at != std::string::npos; at = reply.body.find("\"seq\": ", at + 1)) {
        // The 7 skips the key, its quotes, the colon and the space, and atol stops after the
        // digits. Taking the highest number makes the order of the records irrelevant; with no
        // records the result is 0.
        last = std::max(last, std::atol(reply.body.c_str() + at + 7));
    }
    return last;
}

// Meant to be paired with LastRequest: take the number before a sync and pass it here afterwards.
// Each matching request gives one list, in the order the server reports them.
std::vector<std::vector<long>> SyncScenario::ZipListsSince(long request) const
{
    const TestServer::Reply reply = m_server.Control(L"GET", L"/requests?since=" + std::to_wstring(request));
    Json::Value records;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::vector<std::vector<long>> out;
    if (!reader->parse(reply.body.data(), reply.body.data() + reply.body.size(), &records, &errors)) {
        ADD_FAILURE() << "the recorded requests do not parse: " << errors;
        return out;
    }
    // Takes either a bare array or an object that holds the array under "requests".
    const Json::Value &list = records.isArray() ? records : records["requests"];
    for (const Json::Value &record : list) {
        const std::string path = record["path"].asString();
        const size_t at = path.find("&list=");
        if (path.find("fmt=zip") == std::string::npos || at == std::string::npos) {
            continue;
        }
        std::vector<long> ids;
        // The list runs from behind "&list=" (6 characters) to the next "&", or to the end of the
        // path, where substr cuts the oversized count.
        std::string text = path.substr(at + 6, path.find('&', at + 6) - at - 6);
        for (size_t from = 0; from < text.size();) {
            size_t end = text.find(',', from);
            std::string one = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
            const size_t colon = one.find(':');
            // An entry may have a prefix before a colon, which is dropped: "5:257,258" gives 257
            // and 258.
            ids.push_back(std::atol(one.c_str() + (colon == std::string::npos ? 0 : colon + 1)));
            from = end == std::string::npos ? text.size() : end + 1;
        }
        out.push_back(ids);
    }
    return out;
}

// The text starts with a comma, so it must follow another op in the array. The prefix goes into
// the JSON unescaped and may not contain quotes or backslashes.
std::string SyncScenario::AppointmentOps(const std::string &prefix)
{
    return ", {\"op\": \"add_appointment\", \"subject\": \"" + prefix +
           " single\", \"start\": \"20250107T090000Z\", \"end\": \"20250107T100000Z\"}"
           ", {\"op\": \"add_appointment\", \"invites\": " + WeeklyInvites(prefix + " weekly", 1) + "}";
}

std::string SyncScenario::WeeklyInvites(const std::string &subject, int exceptions)
{
    std::string invites = "[{\"subject\": \"" + subject +
                          "\", \"start\": \"20250106T100000Z\", \"end\": \"20250106T110000Z\", "
                          "\"recur\": {\"freq\": \"WEE\", \"byday\": [\"MO\"], \"count\": 6}}";
    // Occurrence n + 1 falls on January 6 + 7n: 13, 20 and 27. The limit of 3 keeps the day inside
    // January, as n = 4 would give 34.
    for (int n = 1; n <= exceptions && n <= 3; ++n) {
        const std::string day = "202501" + std::string(6 + 7 * n < 10 ? "0" : "") + std::to_string(6 + 7 * n);
        // recurId names the occurrence by its original start, 10:00, while start and end carry the
        // new time, 14:00 to 15:00.
        invites += ", {\"kind\": \"except\", \"recurId\": \"" + day + "T100000Z\", \"subject\": \"" + subject +
                   " (moved)\", \"start\": \"" + day + "T140000Z\", \"end\": \"" + day + "T150000Z\"}";
    }
    return invites + "]";
}

// A small mailbox: mail in three folders (more than one zip batch in the Inbox), tags on some
// of it, a contact with a photo, a note and two appointments.
void SyncScenario::FillSmallMailbox()
{
    // The array stays open here; each later piece adds a comma and an op, and the closing bracket
    // comes after the appointments.
    std::string ops = "[{\"op\": \"add_tag\", \"name\": \"Red\"}, {\"op\": \"add_tag\", \"name\": \"Blue\"}, "
                      "{\"op\": \"add_folder\", \"path\": \"/Projects\"}, "
                      "{\"op\": \"add_folder\", \"path\": \"/E2E-Notes\", \"view\": \"document\"}";
    auto mail = [&ops](const std::string &folder, const std::string &subject, const std::string &extra) {
        ops += ", {\"op\": \"add_message\", \"folder\": \"" + folder + "\", \"subject\": \"" + subject +
               "\", \"body\": \"text of " + subject + "\"" + extra + "}";
    };
    for (int i = 1; i <= 7; ++i) {
        // Of the seven, 3 and 6 get the tag and 2, 4 and 6 the flag, so in-6 has both and in-1,
        // in-5 and in-7 have neither.
        mail("Inbox", "in-" + std::to_string(i),
             std::string(i % 3 == 0 ? ", \"tags\": [\"Red\"]" : "") + (i % 2 == 0 ? ", \"flags\": \"u\"" : ""));
    }
    mail("Projects", "pr-1", ", \"flags\": \"f\", \"tags\": [\"Blue\"]");
    mail("Projects", "pr-2", "");
    mail("Inbox/E2E-A", "a-1", "");
    ops += ", {\"op\": \"add_contact\", \"attrs\": {\"firstName\": \"Ada\", \"lastName\": \"Photo\", "
           "\"fullName\": \"Ada Photo\", \"email\": \"ada@example.test\"}, "
           "\"photo\": {\"filename\": \"ada.jpg\", \"content_type\": \"image/jpeg\", \"base64\": \"/9j/4AAQSkZJRgABAQ==\"}}";
    ops += ", {\"op\": \"add_document\", \"folder\": \"E2E-Notes\", \"name\": \"note one\", \"flags\": \"t\", "
           "\"content_type\": \"text/html\", \"text\": \"<html><body>remember</body></html>\"}" +
           AppointmentOps("cal") + "]";
    Change(ops);
    // Read back from the server, so that the model holds what the ops really produced, including
    // the digests and starts.
    m_model.Reset(Server());
}

// ops must be a complete JSON array, as it is pasted in as it is.
void SyncScenario::Change(const std::string &ops)
{
    const TestServer::Reply reply =
        m_server.Control(L"POST", L"/change", "{\"account\": \"" + Narrow(m_account) + "\", \"ops\": " + ops + "}");
    ASSERT_EQ(200u, reply.status) << reply.body;
}

// members are bare JSON members without braces, since they are joined to the agent inside one
// object.
void SyncScenario::Inject(const std::string &members)
{
    const TestServer::Reply reply =
        m_server.Control(L"POST", L"/inject", "{\"agent\": \"" + AgentTag() + "\", " + members + "}");
    ASSERT_EQ(200u, reply.status) << reply.body;
}

void SyncScenario::ClearInjections()
{
    std::string tag = AgentTag();
    // The tag's one space has to be escaped to stand in a query: "P1234 T" becomes "P1234%20T".
    // The reply is not checked.
    tag.replace(tag.find(' '), 1, "%20");
    m_server.Control(L"DELETE", L"/inject?agent=" + Wide(tag));
}

// The checks are EXPECTs, so one mismatch does not hide the others and m_known is set even in a
// failed round. The client must still be logged on.
void SyncScenario::ExpectInStep(SyncClient &client, const std::string &round, const std::set<std::string> &refused)
{
    const MailboxSnapshot server = Server();
    MailboxSnapshot store = StoreSnapshot(client.InnerStore());
    for (const std::string &subject : refused) {
        const SnapshotItem *here = store.Item(subject);
        // A refused item must still be in the store but without a server id, which reads as 0.
        EXPECT_TRUE(here && here->id == 0) << round << ": '" << subject << "' refused by the server is not kept here";
        EXPECT_FALSE(server.Item(subject)) << round << ": '" << subject << "' refused by the server is there";
        // Taken out of the snapshot, not the store, because Differences would otherwise report an
        // item that rightly exists on one side only.
        store.items.erase(std::remove_if(store.items.begin(), store.items.end(),
                                         [&](const SnapshotItem &item) { return item.subject == subject; }),
                          store.items.end());
        // Told before Missing is asked, which would otherwise report the item as absent from the
        // server.
        m_model.Refused(subject);
    }
    std::vector<std::string> differences = Differences(store, server);
    EXPECT_TRUE(differences.empty()) << round << ": store and server differ:" << Words(differences);
    std::string why;
    EXPECT_TRUE(client.VerifyIdMap(why)) << round << ": " << why;
    EXPECT_EQ(0u, client.ChangeRecords()) << round << ": change records are left";
    const std::vector<std::string> missing = m_model.Missing(server);
    // The same snapshot serves the comparison, the model's check and the later Reset, so all three
    // speak of one state of the server.
    m_known = server;
    EXPECT_TRUE(missing.empty()) << round << ": reported changes are missing:" << Words(missing);
}

void SyncScenario::Recover(const std::string &round)
{
    SyncClient client;
    ASSERT_EQ(S_OK, client.Logon(m_profile)) << round;
    // The token is read from the server again at each call, so changes the client's own pushes
    // cause there are taken into account. A result above 0 means that it came to rest.
    const int runs = client.SyncUntilQuiet([this] { return Server().token; });
    EXPECT_GT(runs, 0) << round << ": three runs still left work (" << client.ChangeRecords() << " records, token "
                       << Narrow(client.Token()) << " here, " << Server().token << " on the server)";
    ExpectInStep(client, round);
    client.Logoff();
    // Done after the checks: resetting earlier would wipe the reported changes that Missing has to
    // look for.
    m_model.Reset(m_known);
}

}  // namespace Korvex::Test
