// The signature synchroniser: its snapshot forms (escaped names, the unescaped form of earlier
// releases, bad and long snapshots), the records it hands the request classes, the failure
// notice's text, and its runs. The runs need the client's process: SigSyncInClient's cases run in
// the copy of this test named as the client (SigSyncRun.TheClientsCasesPass), over a synced store
// of the test server with a signatures folder of their own.
#include <gtest/gtest.h>

#include <mapiutil.h>
#include <shlobj.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Account/CSignatureSync.h"
#include "Account/IMAPISessionStackWrapperImpl.h"
#include "AccountSyncFixture.h"
#include "ChildProcess.h"
#include "Context/COlkAccountHelper.h"
#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "Context/OlkAccount.h"
#include "Environment/OutlookEnvironment.h"
#include "Mapi/PrimaryStore.h"
#include "PrimaryStoreEid.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/UserSession.h"
#include "TempDir.h"
#include "TestSeed.h"

namespace Korvex::Test::SignatureSync {
namespace {

using Sync::CSignatureSync;
using Sync::SigLinkageRecord;
using Sync::SignatureRecord;
using Sync::SigSyncFailure;

using IdMap = std::map<std::wstring, std::wstring>;

// ---- snapshots

TEST(SigSnapshots, OutlookNamesWithSeparatorsRoundTripAndTheUnescapedFormStillReads)
{
    // The names cover a separator, an escape character, both in a row and an escape character at
    // the very end, which is the place where it could swallow the separator that ends the entry.
    const std::vector<std::wstring> names = {L"Plain", L"Semi;colon", L"Back\\slash", L"Both\\;\\", L"x"};
    const std::wstring written = CSignatureSync::FormatOLSnapshot(names);
    EXPECT_EQ(L"Plain;Semi\\;colon;Back\\\\slash;Both\\\\\\;\\\\;x;", written);
    EXPECT_EQ(names, CSignatureSync::ParseOLSnapshot(written));
    // No names give an empty text, not a lone ";".
    EXPECT_EQ(L"", CSignatureSync::FormatOLSnapshot({}));

    // The parser takes an entry when it meets an unescaped ";", trims the blanks around it and
    // drops it if nothing is left. So " Work ;;  ;Home;" yields two names, while "Work;Home"
    // yields Work alone because nothing closes Home.
    const struct {
        const wchar_t *snapshot;
        std::vector<std::wstring> names;
    } cases[] = {
        {L"Work;Home;", {L"Work", L"Home"}},
        // empty entries and blank padding
        {L" Work ;;  ;Home;", {L"Work", L"Home"}},
        // text after the last ";" is not an entry
        {L"Work;Home", {L"Work"}},
        {L"", {}},
        {L";;;", {}},
        {L"no separator", {}},
        // a "\" before anything but ";" or "\" stays as it is
        {L"a\\b;", {L"a\\b"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.names, CSignatureSync::ParseOLSnapshot(c.snapshot)) << c.snapshot;
    }
}

// The server form carries an id and a name in one entry, as id\name;. The id is written and read
// without escapes, so the first "\" can serve as the border; the name is escaped as in the Outlook
// form.
TEST(SigSnapshots, ServerEntriesSplitAtTheFirstBackslashAndSkipWhatHasNone)
{
    // In "junk;7\Work;;tail\x" the first entry has no "\", the third is empty and the last is not
    // closed, which leaves 7 alone. In "7\;" the "\" is the border after the id and does not
    // escape the ";" behind it, so the entry is 7 with an empty name.
    const struct {
        const wchar_t *snapshot;
        IdMap idToName;
    } cases[] = {
        {L"7\\Work;8\\Home;", {{L"7", L"Work"}, {L"8", L"Home"}}},
        // unescaped: the id ends at the first "\", the rest is the name
        {L"9\\Dept\\Team;", {{L"9", L"Dept\\Team"}}},
        {L"junk;7\\Work;;tail\\x", {{L"7", L"Work"}}},
        {L"", {}},
        {L"no backslash at all", {}},
        {L"7\\;", {{L"7", L""}}},
    };
    for (const auto &c : cases) {
        IdMap idToName;
        IdMap nameToId;
        CSignatureSync::ParseKXSSnapshot(c.snapshot, idToName, nameToId);
        EXPECT_EQ(c.idToName, idToName) << c.snapshot;
        // The sizes are compared before the loop because nameToId[name] would add a missing name
        // with an empty id.
        ASSERT_EQ(c.idToName.size(), nameToId.size()) << c.snapshot;
        for (const auto &[id, name] : c.idToName) {
            EXPECT_EQ(id, nameToId[name]);
        }
    }
    // Names with a separator, with an escape character at the end and with neither go through
    // formatting and parsing and must come back unchanged.
    std::vector<SignatureRecord> records(3);
    records[0].id = L"1";
    records[0].name = L"a;b";
    records[1].id = L"2";
    records[1].name = L"c\\";
    records[2].id = L"3";
    records[2].name = L"plain";
    const std::wstring written = CSignatureSync::FormatKXSSnapshot(records);
    // Record 2 shows both uses of "\": the first one ends the id, the following two are the
    // escaped "\" that ends the name, and the ";" after them closes the entry.
    EXPECT_EQ(L"1\\a\\;b;2\\c\\\\;3\\plain;", written);
    IdMap idToName;
    IdMap nameToId;
    CSignatureSync::ParseKXSSnapshot(written, idToName, nameToId);
    EXPECT_EQ((IdMap{{L"1", L"a;b"}, {L"2", L"c\\"}, {L"3", L"plain"}}), idToName);
}

TEST(SigSnapshots, LongAndRandomSnapshotsParseWithoutLossOrCrash)
{
    // 100,000 characters: 10,000 names.
    std::vector<std::wstring> names;
    std::vector<SignatureRecord> records;
    // The numbers run from 100000 to 109999, so each name is "n" and six digits. With its ";" an
    // entry takes 8 characters, and 10,000 entries make the 80,000 checked below.
    for (int i = 0; names.size() < 10000; ++i) {
        names.push_back(L"n" + std::to_wstring(100000 + i));
        SignatureRecord &record = records.emplace_back();
        record.id = std::to_wstring(i);
        record.name = names.back();
    }
    const std::wstring snapshot = CSignatureSync::FormatOLSnapshot(names);
    EXPECT_EQ(80000u, snapshot.size());
    // The 20,000 blanks bring the text to 100,000 characters. They stand after the last ";" and so
    // must add no name.
    EXPECT_EQ(names, CSignatureSync::ParseOLSnapshot(snapshot + std::wstring(20000, L' ')));
    IdMap idToName;
    IdMap nameToId;
    CSignatureSync::ParseKXSSnapshot(CSignatureSync::FormatKXSSnapshot(records), idToName, nameToId);
    EXPECT_EQ(10000u, idToName.size());

    // Random texts of the separators parse; what was formatted comes back whole.
    std::mt19937 random(TestSeed(74));
    // The literal holds eight characters, two of them ";" and two "\", so about half of a random
    // text is made of the characters with a meaning. std::size counts the closing null too, hence
    // the - 1 where a character is drawn.
    const wchar_t alphabet[] = L"ab ;\\\\;x";
    for (int round = 0; round < 2000; ++round) {
        std::wstring text;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            text += alphabet[random() % (std::size(alphabet) - 1)];
        }
        // These two calls have no expected value: the texts are mostly malformed, and the parsers
        // just have to get through them.
        CSignatureSync::ParseOLSnapshot(text);
        CSignatureSync::ParseKXSSnapshot(text, idToName, nameToId);
        // The Outlook parser trims blanks, so the expected name is trimmed as well. For a text of
        // blanks, find_first_not_of gives npos and the first erase empties the name; the second
        // then works from npos + 1, which is 0, and is harmless.
        std::wstring name = text;
        name.erase(0, name.find_first_not_of(L' '));
        name.erase(name.find_last_not_of(L' ') + 1);
        if (!name.empty()) {
            EXPECT_EQ(std::vector<std::wstring>{name}, CSignatureSync::ParseOLSnapshot(CSignatureSync::FormatOLSnapshot({name})))
                << text;
            // The server form keeps blanks at the ends of a name, so here the untrimmed text is
            // written and expected.
            SignatureRecord record;
            record.id = L"42";
            record.name = text;
            // The maps still hold whatever the random text above put into them. The exact
            // comparison that follows therefore also requires ParseKXSSnapshot to empty both maps
            // before it fills them.
            CSignatureSync::ParseKXSSnapshot(CSignatureSync::FormatKXSSnapshot({record}), idToName, nameToId);
            EXPECT_EQ((IdMap{{L"42", text}}), idToName) << text;
        }
    }
}

// ---- the records of the request classes

TEST(SigRecords, TheConsumerKeepsOnlyTheTextOfAKnownTypeAndTheProviderAnswersNullOutOfRange)
{
    // The consumer appends to the caller's vector, and the provider further down reads from the
    // same one, as records do when they pass from an answer to a request.
    std::vector<SignatureRecord> records;
    CSignatureSync::CSignatureConsumerImpl consumer(records);
    // The arguments are name, id, type and text. The type is matched without regard to case, so
    // TEXT/PLAIN fills the plain text.
    consumer.OnSignature(L"Plain", L"1", L"TEXT/PLAIN", L"Regards");
    consumer.OnSignature(L"Html", L"2", L"text/html", L"<b>Hi</b>");
    // An unknown type still yields a record with its type kept, which lets a later step name that
    // type in a failure; its text goes into neither field.
    consumer.OnSignature(L"Odd", L"3", L"image/png", L"bytes");
    // A null id or text is stored as an empty string.
    consumer.OnSignature(L"Empty", nullptr, L"", nullptr);
    ASSERT_EQ(4u, records.size());
    EXPECT_EQ(L"Regards", records[0].plain);
    EXPECT_EQ(L"", records[0].html);
    EXPECT_EQ(L"<b>Hi</b>", records[1].html);
    EXPECT_EQ(L"", records[1].plain);
    EXPECT_EQ(L"image/png", records[2].type);
    // Joining the two fields gives an empty string just when both are empty.
    EXPECT_EQ(L"", records[2].plain + records[2].html);
    EXPECT_EQ(L"", records[3].id);

    CSignatureSync::CSignatureProviderImpl provider(records);
    EXPECT_EQ(4, provider.GetCount());
    EXPECT_STREQ(L"2", provider.GetFirstExtra(1));
    EXPECT_STREQ(L"Html", provider.GetSecondExtra(1));
    EXPECT_STREQ(L"text/html", provider.GetContentType(1));
    EXPECT_STREQ(L"<b>Hi</b>", provider.GetHtmlText(1));
    EXPECT_STREQ(L"Regards", provider.GetPlainText(0));
    // One index below the first record and one past the last of four: each getter answers with a
    // null pointer instead of reading outside the vector.
    for (int index : {-1, 4}) {
        EXPECT_EQ(nullptr, provider.GetFirstExtra(index));
        EXPECT_EQ(nullptr, provider.GetSecondExtra(index));
        EXPECT_EQ(nullptr, provider.GetContentType(index));
        EXPECT_EQ(nullptr, provider.GetPlainText(index));
        EXPECT_EQ(nullptr, provider.GetHtmlText(index));
    }
}

// The provider turns one linkage record into name and value pairs for the server, and the consumer
// does the reverse for what the server lists.
TEST(SigRecords, IdentitiesCarryTheReplySignatureOnlyFromMajorSevenAndTheConsumerFillsByAttribute)
{
    SigLinkageRecord record;
    record.newSigId = L"11";
    record.replySigId = L"12";
    // The border is tested from both sides: 6 gives one pair and 7 gives two. A major of -1 is
    // treated like the low versions.
    for (int major : {-1, 6, 7, 8}) {
        CSignatureSync::CIdentityProviderImpl provider(record, major);
        ASSERT_EQ(major >= 7 ? 2 : 1, provider.GetCount()) << major;
        EXPECT_STREQ(L"korvexPrefDefaultSignatureId", provider.GetName(0));
        EXPECT_STREQ(L"11", provider.GetValue(0));
        if (major >= 7) {
            EXPECT_STREQ(L"korvexPrefForwardReplySignatureId", provider.GetName(1));
            EXPECT_STREQ(L"12", provider.GetValue(1));
        }
        // Index 2 is out of range whether the provider holds one pair or two, so the check fits
        // each version in the loop.
        EXPECT_EQ(nullptr, provider.GetName(2));
        EXPECT_EQ(nullptr, provider.GetValue(-1));
    }

    std::list<SigLinkageRecord> identities;
    CSignatureSync::CIdentityConsumerImpl consumer(identities);
    // BeginIdentity hands out the handle under which AddAttribute files what follows. The
    // lower-case "default" is enough to mark the record as the default identity.
    void *fallback = consumer.BeginIdentity(L"default", L"d1");
    // The attribute name is matched without regard to case as well. The address attribute two
    // lines on belongs to neither signature and must leave both ids alone.
    consumer.AddAttribute(fallback, L"KORVEXPREFDEFAULTSIGNATUREID", L"5");
    consumer.AddAttribute(fallback, L"korvexPrefForwardReplySignatureId", L"6");
    consumer.AddAttribute(fallback, L"korvexPrefFromAddress", L"x@example.test");
    void *work = consumer.BeginIdentity(L"Work", nullptr);  // without the two attributes
    // A null handle or a null attribute name is ignored. Otherwise the 9 would show up in one of
    // the two records checked below.
    consumer.AddAttribute(nullptr, L"korvexPrefDefaultSignatureId", L"9");
    consumer.AddAttribute(work, nullptr, L"9");
    ASSERT_EQ(2u, identities.size());
    EXPECT_TRUE(identities.front().isDefault);
    EXPECT_EQ(L"d1", identities.front().id);
    EXPECT_EQ(L"5", identities.front().newSigId);
    EXPECT_EQ(L"6", identities.front().replySigId);
    EXPECT_FALSE(identities.back().isDefault);
    EXPECT_EQ(L"", identities.back().newSigId + identities.back().replySigId + identities.back().id);
}

// The first ")" has to be the last character. In "(a)b)" it comes after the a, so this is taken
// for an ordinary signature name although it begins and ends like a placeholder.
TEST(SigRecords, PlaceholdersAreTextsInParenthesesEndingAtTheirFirstClosingOne)
{
    const struct {
        const wchar_t *name;
        bool placeholder;
    } cases[] = {{L"(none)", true}, {L"()", true}, {L"(a)b)", false}, {L"(open", false},
                 {L"a(b)", false},  {L"", false},   {L"Sales", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.placeholder, CSignatureSync::IsSigPlaceholder(c.name)) << c.name;
    }
}

// ---- the notice

TEST(SigNotice, TheTextListsEachFailureInItsOrderWithItsReason)
{
    // The first flag tells push (TRUE) from pull (FALSE), the second a signature (TRUE) from its
    // linkage (FALSE). An empty name turns the heading into "General failure" whatever the flags
    // say, as the third entry shows.
    const std::list<SigSyncFailure> failures = {
        {L"Sales", L"The server said no.", TRUE, TRUE},
        {L"Team Card", L"Failed to retrieve signature graphic from server.", FALSE, TRUE},
        {L"", L"Failed to generate Outlook signature", TRUE, TRUE},
        {L"Home", L"Failed to notify Outlook", FALSE, FALSE},
    };
    // The ruler has a fixed length of 69 dashes and does not follow the length of the heading
    // above it.
    const std::wstring rule(69, L'-');
    const std::wstring text = CSignatureSync::LocalFailuresMessageText(failures);
    const std::wstring expected =
        L"The following problems were encountered while synchronizing signatures:\n\n"
        L"\n\n1. Failed to push signature 'Sales' to the server\n" + rule + L"\n\nReason: The server said no.\n"
        L"\n\n2. Failed to pull signature 'Team Card' from the server\n" + rule +
        L"\n\nReason: Failed to retrieve signature graphic from server.\n"
        L"\n\n3. General failure\n" + rule + L"\n\nReason: Failed to generate Outlook signature\n"
        L"\n\n4. Failed to pull the linkage for signature 'Home' from the server\n" + rule +
        L"\n\nReason: Failed to notify Outlook\n"
        L"\n\n\n" + rule + L"\n\n\n";
    // This must be an ASSERT: with a text shorter than expected, the substr on the next line would
    // start past the end and throw.
    ASSERT_EQ(expected, text.substr(0, expected.size()));
    const std::wstring rest = text.substr(expected.size());
    // The part after the list depends on the machine, so it is searched for its labels instead of
    // compared whole; the computer name has to come first.
    EXPECT_EQ(0u, rest.find(L"Computer Name: ")) << rest;
    EXPECT_NE(std::wstring::npos, rest.find(L"\n\nKVX Version: 8.7.1.1661\n\n")) << rest;
    // Without a user session there is no server line.
    if (!Rpc::UserSession::GetInstance()) {
        // GetKXSVersion has no session to ask in this case and reports that with FALSE. With a
        // session in the process these checks do not apply, which is why they are conditional.
        EXPECT_EQ(std::wstring::npos, rest.find(L"Server Version: "));
        std::wstring version;
        EXPECT_FALSE(CSignatureSync::GetKXSVersion(version));
    }
}

// ---- runs refused before any work

// A run of an object that has nothing to work with: only its refusal can end it.
bool RefusedRun(const std::wstring &line)
{
    // The capture has to exist before the run, since the lines counted at the end are written
    // during it.
    LogCapture log;
    // The session pointer is not null but points to nothing, and the support object is null. A run
    // that went past its refusal and used the session would fault, so returning at all shows that
    // it stopped in time.
    auto *signatures = new CSignatureSync(reinterpret_cast<Rpc::UserSession *>(1), nullptr);
    signatures->AddRef();
    const bool result = signatures->SyncSignatures(FALSE, TRUE, TRUE, nullptr, nullptr, L"Work");
    signatures->Release();
    // The start line must be there once too: the run announces itself before it checks whether it
    // may go on.
    return !result && log.Count(Util::LogBits::General, line) == 1 && log.Count(Util::LogBits::General, L"SigSync Start") == 1;
}

// This test program is not named as the client, so the check on the process name answers before
// anything else is looked at.
TEST(SigSyncRun, AProcessThatIsNotTheClientRefusesAtOnce)
{
    EXPECT_TRUE(RefusedRun(L"SIGSYNC: disabled outside Outlook"));
}

// This body runs in a child process that bears the client's name. Only there does the run get past
// the check on the process and reach the one on the edition.
KVX_CHILD_ROLE(sig_sync_bes)
{
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", 1);
    // The result is taken before the sandbox is cleaned, because the isBES value has to be in
    // place while the run reads it. Exit code 0 means that the run was refused as expected.
    const int code = RefusedRun(L"SIGSYNC: disabled in BESKVX") ? 0 : 1;
    RegistrySandbox::Clean();
    return code;
}

TEST(SigSyncRun, TheBesEditionRefusesAtOnceInTheClientsProcess)
{
    // The parent sees nothing of the child but its end and its exit code, so both are checked; the
    // value 0 comes from the role above.
    const ProcessResult run = RunProgram(BinDir() + L"\\outlook.exe", {L"--child=sig_sync_bes"}, 120000);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
}

// ---- runs in the client's process

constexpr wchar_t kSigClientVariable[] = L"KVX_SIGSYNC_CLIENT";
// With no buffer the call returns the size needed, including the closing null, and 0 if the
// variable does not exist. The driver sets it to "1", which gives 2.
bool InSigClient() { return GetEnvironmentVariableW(kSigClientVariable, nullptr, 0) != 0; }

// The low word 0x001F is MAPI's Unicode string type, so both choices are read and written as text.
// The high words 0x0016 and 0x0017 are the property ids.
constexpr DWORD kPropSigNew = 0x0016001F;
constexpr DWORD kPropSigReply = 0x0017001F;
constexpr wchar_t kNotice[] = L"Local Failure Notice: Problem synchronizing Signatures";

using namespace AccountSync;

// Each case gets its own signatures folder and one CSignatureSync over the synced store. The
// helpers play the other parties: some write files and account choices as Outlook would, some read
// or change the profile section where the snapshots are kept, and some ask the test server what it
// holds.
class SigSyncInClient : public AccountSyncTest {
protected:
    void SetUp() override
    {
        // A skip ends SetUp but gtest still calls TearDown, so TearDown makes the same test before
        // it undoes anything.
        if (!InSigClient()) {
            GTEST_SKIP() << "runs in the client's copy (SigSyncRun.TheClientsCasesPass)";
        }
        AccountSyncTest::SetUp();
        // An ASSERT that fails in the base class returns from the base's SetUp alone; without this
        // check the rest would go on with half a fixture.
        if (HasFatalFailure()) {
            return;
        }
        // The profile name is set before the session for that profile is fetched further down.
        Rpc::UserSession::SetGlobalProfileName(kProfile);
        // The account starts with a default identity that has no signature attributes, so an id
        // found there later was put there by a run.
        Account(R"("identities": [{"name": "DEFAULT", "attrs": {"objectClass": "korvexIdentity"}}])");
        // A signatures folder of this case's own, named through Outlook's setting.
        static int s_count = 0;
        // Process id and counter keep the folders of parallel processes and of successive cases
        // apart: process 4120 uses KvxSigs4120_1 for its first case and KvxSigs4120_2 for its
        // second.
        const std::wstring folder =
            L"KvxSigs" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++s_count);
        unsigned char major = 0;
        unsigned char minor = 0;
        // Outlook keeps the setting under its own version, so the key is built from the version
        // found: major 14 and minor 0 give ...\Office\14.0\Common\General.
        Util::GetOutlookVersion(major, minor);
        m_generalKey = L"Software\\Microsoft\\Office\\" + std::to_wstring(major) + L"." + std::to_wstring(minor) +
                       L"\\Common\\General";
        // RegSetKeyValueW creates the key if it is missing. It wants the length in bytes with the
        // closing null counted, hence (size + 1) * sizeof(wchar_t).
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, m_generalKey.c_str(), L"Signatures", REG_SZ,
                                                 folder.c_str(),
                                                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))));
        wchar_t appData[MAX_PATH] = {};
        ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData));
        // The setting holds a bare folder name, which is looked up under Microsoft in the roaming
        // application data. The folder is not created here; WriteOutlookSig or a pull does that.
        m_sigs = std::filesystem::path(appData) / L"Microsoft" / folder;
        // The temporary messages of the Outlook files are made in the primary store, which the
        // store provider's stand-in names.
        m_primary = LoadLibraryW((BinDir() + L"\\" + kPrimaryStoreModuleFolder + L"\\KVXSTORE32.dll").c_str());
        ASSERT_NE(nullptr, m_primary);
        auto answer = reinterpret_cast<KvxPrimaryStoreAnswerFn>(
            reinterpret_cast<void *>(GetProcAddress(m_primary, "KvxPrimaryStoreAnswer")));
        ASSERT_NE(nullptr, answer);
        // The test's own store is presented as the primary store: its entry id becomes the answer
        // for this profile.
        const Bytes storeId = P::Binary(StoreP(), PR_STORE_ENTRYID);
        ASSERT_FALSE(storeId.empty());
        answer(kProfile, S_OK, storeId.data(), static_cast<ULONG>(storeId.size()), kPrimaryEidCopy);
        // Ids remembered from an earlier case would name a store that is gone, so they are dropped
        // once the new answer is in place.
        Mapi::ForgetPrimaryStoreEids();
        IMsgStore *inner = StoreP();
        // The previous handler is copied out before it is replaced. The new one passes other ids
        // on to it, and reading the member at that point would make it call itself.
        auto opened = m_synced.Support()->openEntry;
        m_synced.Support()->openEntry = [inner, storeId, opened](ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags,
                                                                 ULONG *type, LPUNKNOWN *out) -> HRESULT {
            // The lengths are compared first, so memcmp reads no more bytes than the caller's id
            // has.
            if (cb == storeId.size() && memcmp(id, storeId.data(), cb) == 0) {
                // The caller gets a reference that it will release, as COM requires of an out
                // pointer, so one is added for it.
                inner->AddRef();
                *out = inner;
                *type = MAPI_STORE;
                return S_OK;
            }
            return opened(cb, id, iid, flags, type, out);
        };
        m_signatures = new CSignatureSync(Rpc::UserSession::GetInstance(kProfile), m_synced.Support());
        // The fixture holds one reference for the length of the case, and TearDown gives it back.
        m_signatures->AddRef();
    }
    void TearDown() override
    {
        if (!InSigClient()) {
            return;
        }
        // The pointer is still null when an ASSERT ended SetUp before the object was made.
        if (m_signatures) {
            m_signatures->Release();
        }
        // The connection state belongs to the whole process. It is put back to online here so that
        // the offline case cannot affect those that follow.
        Rpc::gConnMgr.NotifyOnlineOfflineTransition(TRUE);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, m_generalKey.c_str(), L"Signatures");
        std::error_code ignored;
        // The error code overload does not throw, so a folder that was never made or a file still
        // in use does not stop the rest of the cleanup.
        std::filesystem::remove_all(m_sigs, ignored);
        // The global session and the remembered ids go before the base class takes down the store
        // and profile they refer to; the module is unloaded last.
        Mapi::ReleaseGlobalMAPISession();
        Mapi::ForgetPrimaryStoreEids();
        AccountSyncTest::TearDown();
        if (m_primary) {
            FreeLibrary(m_primary);
        }
    }

    // With no connection passed, the run has to make its own from the profile's parameters. The
    // arguments are pull first, then push.
    bool Run(BOOL pull, BOOL push) { return m_signatures->SyncSignatures(FALSE, pull, push, nullptr, StoreP(), kProfile); }

    // One Outlook signature as Outlook writes it: the three files.
    void WriteOutlookSig(const std::wstring &name, const std::string &html, const std::wstring &plain)
    {
        std::filesystem::create_directories(m_sigs);
        // The unnamed stream is destroyed at the end of the statement, so the file is written and
        // closed before the next one is begun.
        std::ofstream(m_sigs / (name + L".htm"), std::ios::binary) << html;
        std::ofstream text(m_sigs / (name + L".txt"), std::ios::binary);
        // The text file is UTF-16 little-endian with its byte order mark. wchar_t has two bytes on
        // Windows, so the characters can be written as they lie in memory, size * 2 bytes.
        text.write("\xFF\xFE", 2);
        text.write(reinterpret_cast<const char *>(plain.data()), static_cast<std::streamsize>(plain.size() * 2));
        text.close();
        // The characters are narrowed one by one, which is right for ASCII; the cases keep to such
        // texts.
        std::ofstream(m_sigs / (name + L".rtf"), std::ios::binary) << "{\\rtf1 " << std::string(plain.begin(), plain.end()) << "}";
    }
    // The .txt file alone decides whether a signature counts as present, so a case deletes one in
    // Outlook's sense by removing that file.
    bool HasOutlookSig(const std::wstring &name) const { return std::filesystem::exists(m_sigs / (name + L".txt")); }
    std::string Read(const std::wstring &file) const
    {
        // A file that cannot be opened reads as an empty string, so a comparison with real content
        // fails instead of throwing.
        std::ifstream in(m_sigs / file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The file's last write now: changed after the syncs so far.
    void Touch(const std::wstring &file)
    {
        // The system time moves in steps of up to about 16 ms. The wait makes sure that the new
        // stamp is later than the one the last sync saw.
        Sleep(20);
        // The right to write attributes is enough to set a time and leaves the contents alone.
        // OPEN_EXISTING makes a wrong file name fail here instead of creating an empty file.
        HANDLE handle = CreateFileW((m_sigs / file).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, handle);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &now));
        CloseHandle(handle);
    }

    // The store's own Outlook account and its two signature choices.
    template <class Work>
    void WithOurAccount(Work work)
    {
        // The client's mail accounts are searched for the one whose service uid equals the uid in
        // the store's own profile section. The work then runs on that account, once; if none
        // matches, it does not run and the case is marked as failed.
        Util::ScopedInterface<IMAPISession> session;
        ASSERT_EQ(S_OK, Mapi::GetGlobalMAPISession(session));
        Store::Wrappers::IMAPISessionStackWrapperImpl wrapper(session.Get());
        Store::COlkAccountHelper helper(kProfile, &wrapper);
        Util::ScopedInterface<Store::IOlkAccountManager> manager;
        ASSERT_EQ(S_OK, CoCreateInstance(Store::kClsidOlkAccountManager, nullptr, CLSCTX_INPROC_SERVER,
                                         Store::kIidOlkAccountManager, reinterpret_cast<void **>(manager.Out())));
        ASSERT_EQ(S_OK, manager->Init(&helper, Store::kAcctInitNoSyncMapiAccts));
        std::vector<Store::OlkAccount> accounts;
        ASSERT_EQ(S_OK, Store::OlkAccount::MailAccounts(manager.Get(), accounts));
        ComPtr<IProfSect> section;
        ASSERT_EQ(S_OK, m_synced.Support()->OpenProfileSection(nullptr, 0, section.Put()));
        SPropValue *uid = nullptr;
        ASSERT_EQ(S_OK, HrGetOneProp(section.Get(), PR_SERVICE_UID, &uid));
        // The bytes are copied because the property's memory is freed on the next line, before the
        // accounts are compared.
        const std::vector<BYTE> ours(uid->Value.bin.lpb, uid->Value.bin.lpb + uid->Value.bin.cb);
        MAPIFreeBuffer(uid);
        for (Store::OlkAccount &account : accounts) {
            if (account.Binary(Store::kPropMapiServiceUid) == ours) {
                work(account);
                return;
            }
        }
        ADD_FAILURE() << "the store's account is not among the client's accounts";
    }
    void ChooseSignatures(const std::wstring &newSig, const std::wstring &replySig)
    {
        WithOurAccount([&](Store::OlkAccount &account) {
            EXPECT_EQ(S_OK, account.SetText(kPropSigNew, newSig));
            EXPECT_EQ(S_OK, account.SetText(kPropSigReply, replySig));
            // The two texts reach the profile with Save; a run reads the accounts anew and would
            // not see them before.
            EXPECT_EQ(S_OK, account.Save());
        });
    }
    std::pair<std::wstring, std::wstring> ChosenSignatures()
    {
        std::pair<std::wstring, std::wstring> chosen;
        WithOurAccount([&](Store::OlkAccount &account) {
            // A property that is not there reads as "?", which keeps it apart from one that was
            // set to an empty text.
            chosen = {account.Text(kPropSigNew).value_or(L"?"), account.Text(kPropSigReply).value_or(L"?")};
        });
        return chosen;
    }

    // A profile property of the store provider's section; empty when it has none.
    std::wstring ProfileText(ULONG tag)
    {
        ComPtr<IProfSect> section;
        EXPECT_EQ(S_OK, m_synced.Support()->OpenProfileSection(nullptr, 0, section.Put()));
        SPropValue *value = nullptr;
        std::wstring text;
        // The type is checked before the string pointer is used, since another type would put
        // something else in that union.
        if (SUCCEEDED(HrGetOneProp(section.Get(), tag, &value)) && value && PROP_TYPE(value->ulPropTag) == PT_UNICODE) {
            text = value->Value.lpszW;
        }
        // MAPIFreeBuffer accepts null, so the case without the property needs no branch of its
        // own.
        MAPIFreeBuffer(value);
        return text;
    }
    void SetProfileText(ULONG tag, const std::wstring &text)
    {
        ComPtr<IProfSect> section;
        // The section must be opened with MAPI_MODIFY, and the change has to be saved below,
        // before a run can read it.
        ASSERT_EQ(S_OK, m_synced.Support()->OpenProfileSection(nullptr, MAPI_MODIFY, section.Put()));
        SPropValue value{};
        value.ulPropTag = tag;
        // SPropValue has no const string member. SetProps merely reads the text, so the cast
        // changes nothing in it.
        value.Value.lpszW = const_cast<wchar_t *>(text.c_str());
        ASSERT_EQ(S_OK, section->SetProps(1, &value, nullptr));
        ASSERT_EQ(S_OK, section->SaveChanges(0));
    }

    // A picture in the account's Briefcase under the name.
    void Picture(const std::wstring &name, const std::string &bytes)
    {
        const std::filesystem::path local = m_dir.Path() / L"picture.bin";
        std::ofstream(local, std::ios::binary) << bytes;
        // The upload goes over a copy of the synchronizer's connection and leaves the connection
        // itself alone.
        Rpc::KorvexConnection connection(L"SigPictures", *m_sync->GetConnection(), FALSE);
        ASSERT_EQ(1, connection.PersistImgFileToKXS(local.wstring(), name));
    }

    // The server's signatures by name, with their ids.
    IdMap ServerSignatures()
    {
        // A body with nothing but the account's name changes nothing and is answered with the
        // account's present state.
        const TestServer::Reply reply =
            m_server.Control(L"POST", L"/account", "{\"account\": \"" + Narrow(m_account) + "\"}");
        IdMap out;
        const Json::Value answer = Parse(reply.body);
        EXPECT_TRUE(answer.isMember("signatures")) << reply.body;
        for (const Json::Value &s : answer["signatures"]) {
            const std::string name = s["name"].asString();
            const std::string id = s["id"].asString();
            // Names are widened character by character, which is right for ASCII. Two signatures
            // of the same name would fall into one entry, so cases that care about duplicates also
            // count the create requests.
            out[std::wstring(name.begin(), name.end())] = std::wstring(id.begin(), id.end());
        }
        return out;
    }
    Json::Value ServerIdentity(const std::string &name)
    {
        const TestServer::Reply reply =
            m_server.Control(L"POST", L"/account", "{\"account\": \"" + Narrow(m_account) + "\"}");
        const Json::Value answer = Parse(reply.body);
        for (const Json::Value &i : answer["identities"]) {
            if (i["name"].asString() == name) {
                return i;
            }
        }
        // An identity that is not found gives a null value, and reading a text from it yields an
        // empty string.
        return Json::Value();
    }
    // The notices in the Inbox, newest last.
    std::vector<ComPtr<IMessage>> Notices()
    {
        ComPtr<IMAPIFolder> inbox(
            m_context->GetSpecialFolders().GetSpecialFolder(Store::MapiSpecialFolders::Inbox, nullptr, nullptr));
        // Without an Inbox there can be no notice, so the list is empty and the caller's count
        // check decides.
        return inbox ? Reports(inbox.Get(), kNotice) : std::vector<ComPtr<IMessage>>();
    }
    std::wstring Body(IMessage *message) { return P::Text(message, PR_BODY_W); }
    // The sum covers the requests that read or change signatures and identities; 0 means that a
    // run did not get as far as the first of them.
    size_t SignatureCalls() const
    {
        return CallCount("GetSignaturesRequest") + CallCount("CreateSignatureRequest") +
               CallCount("DeleteSignatureRequest") + CallCount("GetIdentitiesRequest") +
               CallCount("ModifyIdentityRequest");
    }

    // The registry key in which SetUp names the signatures folder, kept so that TearDown can
    // remove the value again.
    std::wstring m_generalKey;
    std::filesystem::path m_sigs;
    CSignatureSync *m_signatures = nullptr;
    HMODULE m_primary = nullptr;
};

TEST_F(SigSyncInClient, OfflineAndDisabledRunsEndAtOnceWithNothingSentAndNoNotice)
{
    // A signature and the account's choices are in place, so a run would have something to send.
    // The zero counts below then come from the refusal and not from a lack of work.
    WriteOutlookSig(L"Sales", "<html><body>Sales</body></html>", L"Sales");
    ChooseSignatures(L"Sales", L"Sales");
    Rpc::gConnMgr.NotifyOnlineOfflineTransition(FALSE);
    EXPECT_FALSE(Run(TRUE, TRUE));
    EXPECT_EQ(1u, Logged(Util::LogBits::Warning, L"SigSync suppressed because OL offline"));
    // The client goes back online before the second run; otherwise the offline check would answer
    // first and the switch would not be tested.
    Rpc::gConnMgr.NotifyOnlineOfflineTransition(TRUE);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"SigSyncEnabled", 0);
    EXPECT_FALSE(Run(TRUE, TRUE));
    EXPECT_EQ(1u, Logged(Util::LogBits::General, L"SIGSYNC: disabled by support dialog option"));
    EXPECT_EQ(0u, SignatureCalls());
    EXPECT_TRUE(Notices().empty());
    EXPECT_TRUE(ServerSignatures().empty());
    // A refused run must not write a snapshot either, as the next one would take it for the state
    // of a real sync.
    EXPECT_EQ(L"", ProfileText(Sync::PR_KORVEX_SIGS_SNAPSHOT_OL));
}

TEST_F(SigSyncInClient, TheFirstRunCreatesTheAccountsSignatureOnceLinksItToDefaultAndPullsItBack)
{
    WriteOutlookSig(L"Sales", "<html><body><p>Sales team</p></body></html>", L"Sales team");
    ChooseSignatures(L"Sales", L"Sales");
    // This is a pull, yet the first one also carries the account's local signature to the server;
    // without that the server's empty list would be all there was to take over.
    ASSERT_TRUE(Run(TRUE, FALSE));

    const IdMap server = ServerSignatures();
    ASSERT_EQ(1u, server.size());
    const std::wstring id = server.at(L"Sales");
    EXPECT_EQ(1u, CallCount("CreateSignatureRequest"));
    // The linkage went to the default identity after the create.
    const std::vector<Json::Value> modifies = Calls("ModifyIdentityRequest");
    // Sales is chosen for new messages and for replies, but both ids travel in a single change of
    // the identity.
    ASSERT_EQ(1u, modifies.size());
    EXPECT_NE(std::string::npos, modifies[0]["body"].asString().find("name=\"DEFAULT\""));
    const Json::Value identity = ServerIdentity("DEFAULT");
    EXPECT_EQ(Narrow(id), identity["attrs"]["korvexPrefDefaultSignatureId"].asString());
    // The pull wrote the server's copy back, and the account still names it.
    EXPECT_TRUE(HasOutlookSig(L"Sales"));
    EXPECT_NE(std::string::npos, Read(L"Sales.htm").find("Sales team"));
    EXPECT_EQ((std::pair<std::wstring, std::wstring>{L"Sales", L"Sales"}), ChosenSignatures());
    // Both snapshots describe the state after the run: the server's pairs the new id with the
    // name, Outlook's lists the names in the folder.
    EXPECT_EQ(id + L"\\Sales;", ProfileText(Sync::PR_KORVEX_SIGS_SNAPSHOT_KXS_NAME_TO_ID_MAP));
    EXPECT_EQ(L"Sales;", ProfileText(Sync::PR_KORVEX_SIGS_SNAPSHOT_OL));
    EXPECT_TRUE(Notices().empty());

    // A second pull creates nothing more.
    ASSERT_TRUE(Run(TRUE, FALSE));
    // With the snapshots in place, the signature is known on both sides and the count stays at
    // one.
    EXPECT_EQ(1u, CallCount("CreateSignatureRequest"));
    EXPECT_EQ(1u, ServerSignatures().size());
}

TEST_F(SigSyncInClient, AnEditedTextIsDeletedAndCreatedAndARefusedCreateKeepsTheFilesForTheNextPush)
{
    WriteOutlookSig(L"Sales", "<html><body>Sales v1</body></html>", L"Sales v1");
    ChooseSignatures(L"Sales", L"");
    ASSERT_TRUE(Run(TRUE, FALSE));
    ASSERT_EQ(1u, ServerSignatures().size());
    // The count so far is the base for the checks below, which then hold whatever the first run
    // sent.
    const size_t creates = CallCount("CreateSignatureRequest");

    // Edited in Outlook after the sync, and the server takes no more signatures.
    WriteOutlookSig(L"Sales", "<html><body>Sales v2</body></html>", L"Sales v2");
    Touch(L"Sales.txt");
    Account(R"("signatureLimits": {"count": 0})");
    // The run succeeds as a whole although the create is refused: a failure of one signature goes
    // into the notice, not into the result.
    ASSERT_TRUE(Run(FALSE, TRUE));
    // An edit is sent as a delete followed by a create. The delete went through and the create did
    // not, which leaves the server with no copy.
    EXPECT_EQ(1u, CallCount("DeleteSignatureRequest"));
    EXPECT_EQ(creates + 1, CallCount("CreateSignatureRequest"));
    EXPECT_TRUE(ServerSignatures().empty());
    // The user's files stay, the signature stays marked, and the notice tells why.
    EXPECT_TRUE(HasOutlookSig(L"Sales"));
    EXPECT_NE(std::string::npos, Read(L"Sales.htm").find("Sales v2"));
    // The mark is what protects the files: with the server copy gone but still in the server
    // snapshot, a pull could otherwise take this for a deletion on the server.
    EXPECT_EQ(L"Sales;", ProfileText(Sync::PR_KORVEX_SIGS_PENDING_PUSH));
    const std::vector<ComPtr<IMessage>> notices = Notices();
    ASSERT_EQ(1u, notices.size());
    const std::wstring body = Body(notices[0].Get());
    EXPECT_NE(std::wstring::npos, body.find(L"1. Failed to push signature 'Sales' to the server\n")) << body;
    EXPECT_NE(std::wstring::npos,
              body.find(L"Reason: The maximum number of signatures allowed on the server has been exceeded.\n"))
        << body;

    // A pull in between keeps the files; the next push, with room again, sends it whole.
    ASSERT_TRUE(Run(TRUE, FALSE));
    EXPECT_TRUE(HasOutlookSig(L"Sales"));
    Account(R"("signatureLimits": null)");
    ASSERT_TRUE(Run(FALSE, TRUE));
    // The mark alone brings about this create, since the text has not been edited again; once it
    // succeeds, the mark is cleared and the new id is in the snapshot.
    EXPECT_EQ(creates + 2, CallCount("CreateSignatureRequest"));
    const IdMap server = ServerSignatures();
    ASSERT_EQ(1u, server.size());
    EXPECT_EQ(server.at(L"Sales") + L"\\Sales;", ProfileText(Sync::PR_KORVEX_SIGS_SNAPSHOT_KXS_NAME_TO_ID_MAP));
    EXPECT_EQ(L"", ProfileText(Sync::PR_KORVEX_SIGS_PENDING_PUSH));
    // Nothing changed since: the push after sends no create.
    ASSERT_TRUE(Run(FALSE, TRUE));
    EXPECT_EQ(creates + 2, CallCount("CreateSignatureRequest"));
}

TEST_F(SigSyncInClient, APushThatEndsBetweenTheDeleteAndTheCreateLosesNoFilesToTheNextPull)
{
    WriteOutlookSig(L"Sales", "<html><body>Sales v1</body></html>", L"Sales v1");
    ChooseSignatures(L"Sales", L"");
    ASSERT_TRUE(Run(TRUE, FALSE));
    ASSERT_EQ(1u, ServerSignatures().size());
    // Edited, and its HTML file cannot be read: the run ends after the server copy went.
    Touch(L"Sales.txt");
    // The .txt file stays, so the signature still counts as present and edited, and the push
    // reaches its delete before it needs the HTML.
    std::filesystem::remove(m_sigs / L"Sales.htm");
    // Unlike a refusal by the server, an unreadable file ends the run with FALSE.
    EXPECT_FALSE(Run(FALSE, TRUE));
    EXPECT_EQ(1u, CallCount("DeleteSignatureRequest"));
    EXPECT_TRUE(ServerSignatures().empty());
    // The server snapshot of the last good run still names it; the pull keeps Outlook's files.
    ASSERT_TRUE(Run(TRUE, FALSE));
    EXPECT_TRUE(HasOutlookSig(L"Sales"));
    // The mark outlives the broken run and the pull after it, so it must have been saved before
    // the run ended.
    EXPECT_EQ(L"Sales;", ProfileText(Sync::PR_KORVEX_SIGS_PENDING_PUSH));
    // With the HTML file back, the marked signature can be sent whole.
    std::ofstream(m_sigs / L"Sales.htm", std::ios::binary) << "<html><body>Sales v2</body></html>";
    ASSERT_TRUE(Run(FALSE, TRUE));
    EXPECT_EQ(1u, ServerSignatures().size());
    EXPECT_EQ(L"", ProfileText(Sync::PR_KORVEX_SIGS_PENDING_PUSH));
}

TEST_F(SigSyncInClient, DeletionsOnEitherSideFollowAndBadSnapshotEntriesAreSkipped)
{
    Account(R"("signatures": [{"name": "Gone1", "id": "g1", "type": "text/plain", "content": "one"}, )"
            R"({"name": "Gone2", "id": "g2", "type": "text/plain", "content": "two"}, )"
            R"({"name": "Kept", "id": "k1", "type": "text/plain", "content": "kept"}, )"
            R"({"name": "Home", "id": "h1", "type": "text/plain", "content": "home"}])");
    // The first pull writes the files and both snapshots, so the later changes on either side have
    // a common state to be compared with.
    ASSERT_TRUE(Run(TRUE, FALSE));
    for (const wchar_t *name : {L"Gone1", L"Gone2", L"Kept", L"Home"}) {
        EXPECT_TRUE(HasOutlookSig(name)) << name;
    }
    // Two deleted in Outlook; the snapshot as an earlier release or a hand wrote it, with blanks,
    // an empty entry and a name the folder never had.
    std::filesystem::remove(m_sigs / L"Gone1.txt");
    std::filesystem::remove(m_sigs / L"Gone2.txt");
    // This reads as Gone1, Gone2, Kept and Never; Home has no closing ";" and is no entry. Of the
    // four, just Kept still has its .txt file, so the other three count as deleted in Outlook.
    SetProfileText(Sync::PR_KORVEX_SIGS_SNAPSHOT_OL, L" Gone1 ;; Gone2;Kept;Never;Home");
    // Home deleted on the server, still in the server snapshot (with an entry without "\").
    Account(R"("signatures": [{"name": "Gone1", "id": "g1", "type": "text/plain", "content": "one"}, )"
            R"({"name": "Gone2", "id": "g2", "type": "text/plain", "content": "two"}, )"
            R"({"name": "Kept", "id": "k1", "type": "text/plain", "content": "kept"}])");
    // Home is in the server snapshot but no longer on the server, so it was deleted there and its
    // local files have to go. The entry "junk" has no "\" and is passed over.
    SetProfileText(Sync::PR_KORVEX_SIGS_SNAPSHOT_KXS_NAME_TO_ID_MAP, L"g1\\Gone1;junk;g2\\Gone2;k1\\Kept;h1\\Home;");
    ASSERT_TRUE(Run(FALSE, TRUE));
    std::vector<std::string> deleted;
    for (const Json::Value &call : Calls("DeleteSignatureRequest")) {
        deleted.push_back(call["body"].asString());
    }
    ASSERT_EQ(3u, deleted.size());  // Gone1, Gone2 and Never, which the server does not have
    EXPECT_NE(std::string::npos, deleted[0].find("Gone1"));
    EXPECT_NE(std::string::npos, deleted[1].find("Gone2"));
    EXPECT_NE(std::string::npos, deleted[2].find("Never"));
    // Kept still has the id k1, which shows that it was left alone and not deleted and created
    // again.
    EXPECT_EQ((IdMap{{L"Kept", L"k1"}}), ServerSignatures());
    EXPECT_FALSE(HasOutlookSig(L"Home"));
    EXPECT_TRUE(HasOutlookSig(L"Kept"));
    EXPECT_EQ(L"k1\\Kept;", ProfileText(Sync::PR_KORVEX_SIGS_SNAPSHOT_KXS_NAME_TO_ID_MAP));
    // "no such signature" is no failure.
    EXPECT_TRUE(Notices().empty());
}

TEST_F(SigSyncInClient, OddServerSignaturesAndIdentitiesWithoutTheAttributesAreHandledOneByOne)
{
    // Three oddities in one answer: a type that cannot be shown, an empty text, and a name that
    // decodes to ..\x and would place its files in the folder above.
    Account(R"("signatures": [{"name": "Odd", "id": "o1", "type": "image/png", "content": "x"}, )"
            R"({"name": "Blank", "id": "b1", "type": "text/plain", "content": ""}, )"
            R"({"name": "..\\x", "id": "p1", "type": "text/plain", "content": "escape"}], )"
            R"("identities": [{"name": "DEFAULT", "attrs": {"objectClass": "korvexIdentity"}}])");
    ChooseSignatures(L"(none)", L"");
    ASSERT_TRUE(Run(TRUE, FALSE));
    EXPECT_FALSE(HasOutlookSig(L"Odd"));
    // Had the name been joined to the folder as it is, the file would lie here.
    EXPECT_FALSE(std::filesystem::exists(m_sigs.parent_path() / L"x.txt"));
    // The two refused signatures are not recorded, while the empty one is valid and gets its
    // entry.
    EXPECT_EQ(L"b1\\Blank;", ProfileText(Sync::PR_KORVEX_SIGS_SNAPSHOT_KXS_NAME_TO_ID_MAP));
    // The identity without the attributes names no signature for the account.
    EXPECT_EQ((std::pair<std::wstring, std::wstring>{L"", L""}), ChosenSignatures());
    const std::vector<ComPtr<IMessage>> notices = Notices();
    ASSERT_EQ(1u, notices.size());
    const std::wstring body = Body(notices[0].Get());
    EXPECT_NE(std::wstring::npos, body.find(L"Failed to pull signature 'Odd' from the server\n")) << body;
    EXPECT_NE(std::wstring::npos, body.find(L"Reason: Unknown signature type: image/png\n")) << body;
    EXPECT_NE(std::wstring::npos, body.find(L"Failed to pull signature '..\\x' from the server\n")) << body;

    // A placeholder is not looked up on push and sends an empty id; an unknown name is reported.
    ChooseSignatures(L"(none)", L"Missing");
    ASSERT_TRUE(Run(FALSE, TRUE));
    const Json::Value identity = ServerIdentity("DEFAULT");
    EXPECT_EQ("", identity["attrs"]["korvexPrefDefaultSignatureId"].asString());
    const std::vector<ComPtr<IMessage>> after = Notices();
    ASSERT_EQ(2u, after.size());
    // The earlier notice stays in the Inbox. Joining both bodies makes the checks independent of
    // the order in which the two are listed.
    const std::wstring second = Body(after.back().Get()) + Body(after.front().Get());
    EXPECT_NE(std::wstring::npos, second.find(L"Failed to push the linkage for signature 'Missing' to the server\n"));
    EXPECT_NE(std::wstring::npos, second.find(L"' chosen for REPLY/FORWARD messages for account '"));
}

// Counts matches that do not overlap, going on behind each one found. The part must not be empty,
// as the search would then stay where it is.
size_t Occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST_F(SigSyncInClient, AServerSignatureWithTwoBriefcasePicturesArrivesWithItsFilesAndAPaddingMarkerOnce)
{
    // The first picture's name has the form of one sent from Outlook, the second is a plain
    // Briefcase file. Both must arrive under the numbered local names.
    Picture(L"KvxSignatureImage_team card_image001.png", "\x89PNG first");
    Picture(L"Logo.gif", "GIF89a second");
    Account(R"("signatures": [{"name": "Team Card", "id": "t1", "type": "text/html", "content": )"
            R"("<p>Kim Lee</p><img src=\"/home/x/Briefcase/a\" dfsrc=\"doc:briefcase/KvxSignatureImage_team )"
            R"(card_image001.png\"><p>Sales</p><img dfsrc=\"doc:briefcase/Logo.gif\">"}])");
    // The second pull works on a signature that already exists. It must write the same files again
    // without adding a further marker or further pictures.
    for (int pull = 0; pull < 2; ++pull) {
        ASSERT_TRUE(Run(TRUE, FALSE)) << pull;
        ASSERT_TRUE(HasOutlookSig(L"Team Card")) << pull;
        EXPECT_EQ("\xFF\xFE", Read(L"Team Card.txt").substr(0, 2));
        EXPECT_FALSE(Read(L"Team Card.rtf").empty());
        const std::string htm = Read(L"Team Card.htm");
        EXPECT_EQ(1u, Occurrences(htm, "<br kvx-padding=\"1\">")) << htm;
        // The marker is 20 characters long, so a last match at size - 20 means that nothing
        // follows it.
        EXPECT_EQ(htm.size() - 20, htm.rfind("<br kvx-padding=\"1\">")) << htm;
        EXPECT_EQ(2u, Occurrences(htm, "<img"));
        // Pictures are numbered in the order of their tags and keep their extension, so the gif
        // becomes Image002.gif. The folder takes the signature's name in lower case, and its blank
        // is written as %20 in the link.
        EXPECT_EQ(1u, Occurrences(htm, "src=\"team%20card_files/Image001.png\"")) << htm;
        EXPECT_EQ(1u, Occurrences(htm, "src=\"team%20card_files/Image002.gif\"")) << htm;
        EXPECT_EQ("\x89PNG first", Read(L"team card_files\\Image001.png"));
        EXPECT_EQ("GIF89a second", Read(L"team card_files\\Image002.gif"));
    }
    EXPECT_EQ(L"t1\\Team Card;", ProfileText(Sync::PR_KORVEX_SIGS_SNAPSHOT_KXS_NAME_TO_ID_MAP));
    EXPECT_TRUE(Notices().empty());
}

TEST_F(SigSyncInClient, APulledSignatureWhoseSecondPictureIsMissingLeavesOutlooksCopyAndTellsWhy)
{
    Picture(L"one.png", "first");
    Account(R"("signatures": [{"name": "Card", "id": "c1", "type": "text/html", "content": )"
            R"("<p>Card</p><img dfsrc=\"doc:briefcase/one.png\">"}])");
    ASSERT_TRUE(Run(TRUE, FALSE));
    ASSERT_TRUE(HasOutlookSig(L"Card"));
    // The three files of the good pull are kept as the reference for what must remain after the
    // failed one.
    const std::string htm = Read(L"Card.htm");
    const std::string txt = Read(L"Card.txt");
    const std::string picture = Read(L"card_files\\Image001.png");
    ASSERT_EQ("first", picture);

    Account(R"("signatures": [{"name": "Card", "id": "c1", "type": "text/html", "content": )"
            R"("<p>Card v2</p><img dfsrc=\"doc:briefcase/one.png\"><img dfsrc=\"doc:briefcase/missing.png\">"}])");
    // One signature that cannot be fetched does not fail the run; the result stays TRUE and the
    // notice carries the reason.
    ASSERT_TRUE(Run(TRUE, FALSE));
    EXPECT_EQ(htm, Read(L"Card.htm"));
    EXPECT_EQ(txt, Read(L"Card.txt"));
    EXPECT_EQ(picture, Read(L"card_files\\Image001.png"));
    // The new version's first picture could be fetched, but nothing of an incomplete signature may
    // reach Outlook's folder.
    EXPECT_FALSE(std::filesystem::exists(m_sigs / L"card_files" / L"Image002.png"));
    const std::vector<ComPtr<IMessage>> notices = Notices();
    ASSERT_EQ(1u, notices.size());
    const std::wstring body = Body(notices[0].Get());
    const std::wstring rule(69, L'-');
    // The missing picture gives two entries, one for the signature and a general one. The searches
    // begin at ". " and so do not depend on the entries' numbers.
    EXPECT_NE(std::wstring::npos,
              body.find(L". Failed to pull signature 'Card' from the server\n" + rule +
                        L"\n\nReason: Failed to retrieve signature graphic from server.\n"))
        << body;
    EXPECT_NE(std::wstring::npos,
              body.find(L". General failure\n" + rule + L"\n\nReason: Failed to generate Outlook signature\n"))
        << body;
}

TEST_F(SigSyncInClient, UnreadableProfileParametersOrAccountLinksEndTheRunBeforeAnythingIsSent)
{
    WriteOutlookSig(L"Sales", "<html><body>Sales</body></html>", L"Sales");
    // The choices have to be made before the uid is deleted, because ChooseSignatures finds the
    // account by that uid.
    ChooseSignatures(L"Sales", L"Sales");
    // The provider's section no longer says which service is this store's.
    ComPtr<IProfSect> section;
    ASSERT_EQ(S_OK, m_synced.Support()->OpenProfileSection(nullptr, MAPI_MODIFY, section.Put()));
    SPropTagArray tags{1, {PR_SERVICE_UID}};
    ASSERT_EQ(S_OK, section->DeleteProps(&tags, nullptr));
    ASSERT_EQ(S_OK, section->SaveChanges(0));
    // A run of its own cannot read the profile's parameters for its connection.
    EXPECT_FALSE(Run(TRUE, FALSE));
    EXPECT_EQ(1u, Logged(Util::LogBits::Error, L"could not get profile params, hr: "));
    EXPECT_EQ(0u, SignatureCalls());
    // Over a connection given, the accounts cannot be told apart.
    EXPECT_FALSE(m_signatures->SyncSignatures(TRUE, TRUE, FALSE, m_sync->GetConnection(), StoreP(), kProfile));
    EXPECT_EQ(1u, Logged(Util::LogBits::Error, L"SIGSYNC: Caught SigSyncExceptionFatal. Failed to read PR_SERVICE_UID."));
    // Only requests that change something are counted here, since the run had a working connection
    // this time.
    EXPECT_EQ(0u, CallCount("CreateSignatureRequest") + CallCount("ModifyIdentityRequest"));
    EXPECT_TRUE(Notices().empty());
    EXPECT_TRUE(HasOutlookSig(L"Sales"));
}

TEST_F(SigSyncInClient, AWaitingConnectionGivenIsUsedAsItIsSoThatItsCallerCanCutTheRun)
{
    // The server hangs on the list; past a second the caller cuts its connection's requests.
    m_script->Inject(R"({"call": "GetSignaturesRequest", "delay_ms": 3000})");
    Rpc::KorvexConnection given(L"SigCut", *m_sync->GetConnection(), FALSE);
    std::atomic<bool> done{false};
    // The answer is held back for 3 seconds and the cutting starts after 1, so it falls into the
    // wait. It is repeated every 200 ms because a single cut could come between two requests.
    std::thread cutter([&given, &done] {
        Sleep(1000);
        while (!done) {
            given.CloseRequest();
            Sleep(200);
        }
    });
    EXPECT_FALSE(m_signatures->SyncSignatures(FALSE, TRUE, FALSE, &given, StoreP(), kProfile));
    // The flag is set before the join; the thread loops until it sees it, and the join would not
    // return otherwise.
    done = true;
    cutter.join();
    EXPECT_EQ(1u, Logged(Util::LogBits::Error, L"Caught 'WinHttpException: "));
    EXPECT_TRUE(Notices().empty());
    // The synchronizer's own connection reads its answers as streams: the run goes over a copy.
    ASSERT_TRUE(m_sync->GetConnection()->IsAsynchronous());
    EXPECT_TRUE(m_signatures->SyncSignatures(TRUE, TRUE, FALSE, m_sync->GetConnection(), StoreP(), kProfile));
}

// A server of major version 6: the reply signature is not sent.
class SigSyncInClientSix : public SigSyncInClient {
protected:
    // The version is set before the sign-in, when the client learns it.
    void BeforeSignIn() override { Account(R"("version": "6.0.0")"); }
};

TEST_F(SigSyncInClientSix, AServerOfMajorSixGetsOnlyTheDefaultSignatureId)
{
    WriteOutlookSig(L"Sales", "<html><body>Sales</body></html>", L"Sales");
    ChooseSignatures(L"Sales", L"Sales");
    ASSERT_TRUE(Run(TRUE, FALSE));
    const std::vector<Json::Value> modifies = Calls("ModifyIdentityRequest");
    // One request is enough for this server too; what differs is its content, which names just the
    // signature for new messages.
    ASSERT_EQ(1u, modifies.size());
    const std::string body = modifies[0]["body"].asString();
    EXPECT_NE(std::string::npos, body.find("korvexPrefDefaultSignatureId")) << body;
    EXPECT_EQ(std::string::npos, body.find("korvexPrefForwardReplySignatureId")) << body;
}

TEST_F(SigSyncInClient, AServerOfMajorSevenOrLaterGetsBothSignatureIds)
{
    WriteOutlookSig(L"Sales", "<html><body>Sales</body></html>", L"Sales");
    ChooseSignatures(L"Sales", L"Sales");
    ASSERT_TRUE(Run(FALSE, TRUE));  // no snapshot yet: content waits, the linkage goes
    ASSERT_TRUE(Run(TRUE, FALSE));
    const std::vector<Json::Value> modifies = Calls("ModifyIdentityRequest");
    // How many changes the two runs send is left open; the last one is examined, as it describes
    // the final linkage.
    ASSERT_FALSE(modifies.empty());
    EXPECT_NE(std::string::npos, modifies.back()["body"].asString().find("korvexPrefForwardReplySignatureId"));
}

// ---- the driver of the client's cases

constexpr int kSigClientCases = 12;  // the SigSyncInClient cases above

TEST(SigSyncRun, TheClientsCasesPass)
{
    // The child carries the variable as well, so it must not start a child of its own if this case
    // is run there.
    if (InSigClient()) {
        GTEST_SKIP() << "this is the child";
    }
    // The child inherits this process's environment, so the variable has to be set before it
    // starts. It is removed afterwards so that InSigClient is false again for the cases that
    // follow here.
    SetEnvironmentVariableW(kSigClientVariable, L"1");
    // The pattern also matches SigSyncInClientSix: eleven cases of the one fixture and one of the
    // other make the 12 expected. The number has to change along with the cases.
    ExpectChildCasesPass(BinDir() + L"\\outlook.exe", L"SigSyncInClient*.*", kSigClientCases);
    SetEnvironmentVariableW(kSigClientVariable, nullptr);
}

}  // namespace
}  // namespace Korvex::Test::SignatureSync
