// The server preference cache of a synced store: when a refresh is due, what a read of single
// preferences gives (the marker for one the server leaves out, switches only for an exact "TRUE"),
// writes that send and make the next read download, a server away, stored answers that are bad,
// and the out-of-office template's text read in whole characters.
#include <mapiutil.h>

#include <cwchar>
#include <string>

#include "Account/PrefsSyncManager.h"
#include "AccountSyncFixture.h"
#include "Mapi/Memory.h"

namespace Korvex::Test::AccountSync {
namespace {

using Sync::PrefsMap;
using Sync::PrefsSyncManager;

constexpr wchar_t kSendReceipts[] = L"korvexPrefMailSendReadReceipts";
constexpr wchar_t kRequestReceipts[] = L"korvexPrefMailRequestReadReceipts";

// The user's product key moved aside for a scope, and put back.
class KeyAway {
public:
    // With false the object does nothing, so a loop can declare it for each row and let the row
    // decide.
    explicit KeyAway(bool away) : m_away(away)
    {
        if (m_away) {
            HKEY backup = nullptr;
            // The copy is made before the key is deleted; the other way round there would be
            // nothing left to put back.
            RegCreateKeyExW(HKEY_CURRENT_USER, kBackup, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &backup, nullptr);
            RegCopyTreeW(HKEY_CURRENT_USER, kProductKey, backup);
            RegCloseKey(backup);
            RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey);
        }
    }
    // Does the same in reverse: the product key is created again and filled from the copy before
    // the copy is deleted. As a destructor it also runs when a failed ASSERT leaves the scope
    // early.
    ~KeyAway()
    {
        if (m_away) {
            HKEY product = nullptr;
            RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &product, nullptr);
            RegCopyTreeW(HKEY_CURRENT_USER, kBackup, product);
            RegCloseKey(product);
            RegDeleteTreeW(HKEY_CURRENT_USER, kBackup);
        }
    }

private:
    static constexpr wchar_t kBackup[] = L"Software\\KorvexTestBackup";
    bool m_away;
};

// The cases steer the preference manager by three things: the cached answer and the time stamp in
// the store, and the PrefsResync interval in the registry. What the manager then does is judged by
// the values it returns and by the number of requests that reach the server.
class ServerPrefs : public AccountSyncTest {
protected:
    PrefsSyncManager *Prefs() { return PrefsSyncManager::GetInstance(); }
    // The value of one preference as a read of the store's context gives it.
    std::wstring Read(const wchar_t *name, HRESULT expected = S_OK)
    {
        // The map is both request and answer: its keys name the wanted preferences and the call
        // fills in the values. A failed call is reported but does not stop the test, and the value
        // then is whatever the map holds.
        PrefsMap prefs{{name, L""}};
        EXPECT_EQ(expected, Prefs()->GetKXSPrefs(m_context, prefs)) << Narrow(name);
        return prefs[name];
    }
    // The cached answer replaced by the text, stored now.
    void Cache(const std::wstring &xml)
    {
        SPropValue v{};
        v.ulPropTag = Tag(NamedProps::PR_KORVEX_PREFS_SNAPSHOT, PT_BINARY);
        // The answer is kept as UTF-16 with its terminator counted in. "not an answer" has 13
        // characters and takes 14 * 2 = 28 bytes.
        v.Value.bin.cb = static_cast<ULONG>((xml.size() + 1) * sizeof(wchar_t));
        v.Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<wchar_t *>(xml.c_str()));
        ASSERT_EQ(S_OK, StoreP()->SetProps(1, &v, nullptr));
        // A stamp of this moment makes the cache fresh, so a read uses the text just stored and no
        // download replaces it.
        StampMinutesAgo(NamedProps::PR_KORVEX_PREFS_LAST_SYNC_TIME, 0);
    }
};

TEST_F(ServerPrefs, ARefreshIsDueAsTheIntervalAndTheStoresStampSay)
{
    // Without a usable interval, 3 minutes are too early and 5 are due, so the default lies
    // between them. An interval of 0 turns the refresh off, even for a store that was never
    // stamped.
    struct Case {
        const char *what;
        int setting;  // -1: no value, -2: the product key gone, -3: a text instead of a DWORD
        int age;      // minutes; -1: no stamp
        bool downloads;
    } cases[] = {
        {"a first read", -1, -1, true},
        {"3 minutes after a download", -1, 3, false},
        {"5 minutes after a download", -1, 5, true},
        {"an interval of 10 minutes", 10, 5, false},
        {"an interval of 0 and no stamp", 0, -1, false},
        {"a text for the interval", -3, 5, true},
        {"no product key for the user", -2, 5, true},
        {"no product key, 3 minutes", -2, 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"PrefsResync", 4);
        // Each row starts with no interval, whatever the row before left behind. The settings -1
        // and -2 write none afterwards either.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kProductKey, L"PrefsResync");
        if (c.setting >= 0) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"PrefsResync", static_cast<DWORD>(c.setting));
        } else if (c.setting == -3) {
            // The text is "0" on purpose. Taken as a number it would turn the refresh off, yet the
            // row expects a download after 5 minutes, so a value of the wrong type must count as
            // no value.
            RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"PrefsResync", L"0");
        }
        StampMinutesAgo(NamedProps::PR_KORVEX_PREFS_LAST_SYNC_TIME, c.age);
        const size_t before = CallCount("GetPrefsRequest");
        {
            // The other settings below the key go back after the read.
            KeyAway away(c.setting == -2);
            // Asked before DoSync(), because a download writes a new stamp and the answer would
            // then be no.
            EXPECT_EQ(c.downloads, Prefs()->IsResyncDue(m_context));
            EXPECT_EQ(S_OK, Prefs()->DoSync(m_context, nullptr));
        }
        EXPECT_EQ(before + (c.downloads ? 1 : 0), CallCount("GetPrefsRequest"));
        // After a download there is a stamp, and a skipped one leaves the old stamp alone. The one
        // row that may end without a stamp is the interval of 0, which had none and downloads
        // nothing.
        EXPECT_TRUE(HasStamp(NamedProps::PR_KORVEX_PREFS_LAST_SYNC_TIME) || (c.age < 0 && !c.downloads));
    }
    // With an interval of 0 and no answer kept a read fails.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"PrefsResync", 0);
    // SPropTagArray has room for a single tag, so no sized variant is needed here.
    SPropTagArray cached{1, {Tag(NamedProps::PR_KORVEX_PREFS_SNAPSHOT, PT_BINARY)}};
    StoreP()->DeleteProps(&cached, nullptr);
    PrefsMap answer;
    // ProcessResponse() works from the cached answer, so with the cache deleted it has nothing to
    // read. The read after it fails too, because the interval of 0 forbids the download that would
    // fill the cache.
    EXPECT_EQ(MAPI_E_NOT_FOUND, Prefs()->ProcessResponse(m_context, answer));
    Read(kSendReceipts, MAPI_E_NOT_FOUND);
}

TEST_F(ServerPrefs, ANameTheServerLeavesOutReadsAsTheMarker)
{
    Account(R"("prefs": {"korvexPrefMailSendReadReceipts": "prompt"}, "removePrefs": ["korvexPrefMailRequestReadReceipts"])");
    // One name the server has, one removed from the account and one that never existed. The second
    // starts as "left" to show that the marker replaces a value the caller put in.
    PrefsMap prefs{{kSendReceipts, L""}, {kRequestReceipts, L"left"}, {L"korvexPrefNobodyHas", L""}};
    ASSERT_EQ(S_OK, Prefs()->GetKXSPrefs(m_context, prefs));
    EXPECT_EQ(L"prompt", prefs[kSendReceipts]);
    EXPECT_EQ(34u, std::wcslen(PrefsSyncManager::kNoSupportMarker));
    EXPECT_EQ(PrefsSyncManager::kNoSupportMarker, prefs[kRequestReceipts]);
    EXPECT_EQ(PrefsSyncManager::kNoSupportMarker, prefs[L"korvexPrefNobodyHas"]);
    EXPECT_EQ(1u, Logged(Util::LogBits::Warning, L"KXS did not return requested pref 'korvexPrefNobodyHas'"));
    // An empty request asks nothing.
    PrefsMap none;
    // The refresh is made due first. Had the last download still been fresh, an unchanged count
    // would say nothing about the empty request.
    const size_t before = CallCount("GetPrefsRequest");
    Prefs()->ForceResync(m_context);
    EXPECT_EQ(S_OK, Prefs()->GetKXSPrefs(m_context, none));
    EXPECT_EQ(before, CallCount("GetPrefsRequest"));
}

TEST_F(ServerPrefs, SwitchesAreOnOnlyForAnExactTRUEAndTheSenderComesFromItsTwoPrefs)
{
    struct Case {
        const char *value;
        BOOL on;
    } cases[] = {{"TRUE", TRUE}, {"true", FALSE}, {"True", FALSE}, {"yes", FALSE}, {"FALSE", FALSE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // The same value goes into both switches, so one download serves both reads below.
        Account(std::string(R"("prefs": {"korvexPrefOutOfOfficeReply": "Away", "korvexPrefOutOfOfficeReplyEnabled": ")") +
                c.value + R"(", "korvexPrefCalendarAutoAddInvites": ")" + c.value + "\"}");
        // The download of the row before is still fresh, and without this the new value would not
        // be fetched.
        Prefs()->ForceResync(m_context);
        std::wstring reply;
        // Starts as the opposite of what is expected, so a call that leaves the output untouched
        // fails the check.
        BOOL enabled = !c.on;
        ASSERT_EQ(S_OK, Prefs()->GetOOFSettings(m_context, reply, enabled));
        EXPECT_EQ(L"Away", reply);
        EXPECT_EQ(c.on, enabled);
        BOOL autoAdd = !c.on;
        ASSERT_EQ(S_OK, Prefs()->GetAutoAddInvites(m_context, autoAdd));
        EXPECT_EQ(c.on, autoAdd);
    }
    // The display name has two values on the server, and the first must win.
    Account(R"("prefs": {"korvexPrefFromDisplay": ["First", "Second"], "korvexPrefFromAddress": "first@example.test"})");
    Prefs()->ForceResync(m_context);
    Mapi::MapiWString name(L"kept");
    Mapi::MapiWString address(L"kept");
    ASSERT_EQ(S_OK, Prefs()->GetSenderDetails(m_context, nullptr, name, address));
    EXPECT_STREQ(L"First", name.c_str());
    EXPECT_STREQ(L"first@example.test", address.c_str());
}

TEST_F(ServerPrefs, WritesReachTheServerAndTheNextReadDownloadsAgain)
{
    Account(R"("prefs": {"korvexPrefMailSendReadReceipts": "always"})");
    ASSERT_EQ(L"always", Read(kSendReceipts));
    ASSERT_EQ(S_OK, Prefs()->SetKXSPrefs(m_context, {{kSendReceipts, L"never"}}));
    // The write removes the stamp, and a missing stamp makes the next read download. That is how
    // "never" comes back from the server and not from the old cached answer.
    EXPECT_FALSE(HasStamp(NamedProps::PR_KORVEX_PREFS_LAST_SYNC_TIME));
    EXPECT_EQ("never", ServerPrefValues()[Narrow(kSendReceipts)].asString());
    EXPECT_EQ(L"never", Read(kSendReceipts));

    ASSERT_EQ(S_OK, Prefs()->SetOOFText(m_context, L"Back on Monday"));
    const std::vector<Json::Value> sent = Calls("ModifyPrefsRequest");
    ASSERT_FALSE(sent.empty());
    // The last request is the one of SetOOFText(); the list also holds the earlier write of the
    // read receipts.
    const std::string body = sent.back()["body"].asString();
    // The closing quote in the search text keeps the longer name ending in Enabled from matching.
    // The line after it checks that writing the text does not touch the switch.
    EXPECT_NE(std::string::npos, body.find("korvexPrefOutOfOfficeReply\">Back on Monday")) << body;
    EXPECT_EQ(std::string::npos, body.find("korvexPrefOutOfOfficeReplyEnabled")) << body;
    std::wstring reply;
    BOOL enabled = TRUE;
    ASSERT_EQ(S_OK, Prefs()->GetOOFSettings(m_context, reply, enabled));
    EXPECT_EQ(L"Back on Monday", reply);

    ASSERT_EQ(S_OK, Prefs()->SetAutoAddInvites(m_context, TRUE));
    BOOL autoAdd = FALSE;
    ASSERT_EQ(S_OK, Prefs()->GetAutoAddInvites(m_context, autoAdd));
    EXPECT_TRUE(autoAdd);
    // Nothing to write sends nothing.
    const size_t before = CallCount("ModifyPrefsRequest");
    // An empty map succeeds without a request, so callers need not test for it.
    EXPECT_EQ(S_OK, Prefs()->SetKXSPrefs(m_context, {}));
    EXPECT_EQ(before, CallCount("ModifyPrefsRequest"));
}

TEST_F(ServerPrefs, AServerAwayKeepsTheCacheAndWithoutOneTheTemplateIsNotMadeFromNothing)
{
    Account(R"("prefs": {"korvexPrefMailSendReadReceipts": "always", "korvexPrefOutOfOfficeReply": "Away"})");
    // The fault stands until it is deleted further down, so each download up to there fails. The
    // agent tag ties it to the requests of this test's own agent.
    const std::string fault = R"({"call": "GetPrefsRequest", "fault": "service.FAILURE", "times": 0, "agent": ")" +
                              ServerScript::AgentTag() + "\"}";
    // No answer kept yet: the download reports the failure as a warning and nothing is known.
    m_script->Inject(fault);
    // MAPI_W_ERRORS_RETURNED is a warning and passes SUCCEEDED(), so a caller cannot tell by that
    // macro that nothing was downloaded.
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, Prefs()->DownloadFromServer(m_context, nullptr));
    // The read itself still succeeds; the unknown value shows as the marker.
    EXPECT_EQ(PrefsSyncManager::kNoSupportMarker, Read(kSendReceipts));
    std::wstring reply = L"kept";
    BOOL enabled = TRUE;
    // Unlike the plain read, this call fails when the text is unknown, and it clears both outputs:
    // the "kept" and TRUE set above must not survive as if they were settings.
    EXPECT_EQ(MAPI_E_NOT_FOUND, Prefs()->GetOOFSettings(m_context, reply, enabled));
    EXPECT_EQ(L"", reply);
    EXPECT_FALSE(enabled);
    m_server.Control(L"DELETE", L"/inject?agent=" + SyncedStore::AgentQuery());
    // A kept answer, stale, with the server away again: the old values stay in use.
    EXPECT_EQ(L"always", Read(kSendReceipts));
    Account(R"("prefs": {"korvexPrefMailSendReadReceipts": "never"})");
    // 60 minutes are well past the interval, so the next read does try the server and meets the
    // fault.
    StampMinutesAgo(NamedProps::PR_KORVEX_PREFS_LAST_SYNC_TIME, 60);
    m_script->Inject(fault);
    // The server holds "never" by now, so "always" can come from nowhere but the kept answer.
    EXPECT_EQ(L"always", Read(kSendReceipts));
    ASSERT_EQ(S_OK, Prefs()->GetOOFSettings(m_context, reply, enabled));
    EXPECT_EQ(L"Away", reply);
}

TEST_F(ServerPrefs, StoredAnswersAreReadAsDataAndADocumentTypeIsRefused)
{
    const std::wstring head = L"<soap:Envelope xmlns:soap='http://www.w3.org/2003/05/soap-envelope'><soap:Body>"
                              L"<GetPrefsResponse xmlns='urn:korvexAccount'>";
    const std::wstring tail = L"</GetPrefsResponse></soap:Body></soap:Envelope>";
    // 1 << 20 is 1,048,576 characters, twice as many bytes in the UTF-16 of the cache.
    const std::wstring large(1 << 20, L'x');
    struct Case {
        const char *what;
        std::wstring xml;
        HRESULT result;
        // The whole map a good answer must give. A pref without a name is skipped, the first of
        // two equal names wins, and an empty element gives an empty value and not a missing one.
        PrefsMap expected;
    } cases[] = {
        {"a pref without a name", head + L"<pref>x</pref><pref name='a'>1</pref>" + tail, S_OK, {{L"a", L"1"}}},
        {"a repeated name", head + L"<pref name='a'>first</pref><pref name='a'>second</pref>" + tail, S_OK,
         {{L"a", L"first"}}},
        {"an empty value", head + L"<pref name='a'/>" + tail, S_OK, {{L"a", L""}}},
        {"a value of 1 MB", head + L"<pref name='a'>" + large + L"</pref>" + tail, S_OK, {{L"a", large}}},
        {"a document type with an entity",
         L"<!DOCTYPE e [<!ENTITY x 'expanded'>]>" + head + L"<pref name='a'>&x;</pref>" + tail, E_FAIL, {}},
        {"no XML", L"not an answer", E_FAIL, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Cache(c.xml);
        // Starts with an entry that no answer contains. On success the maps are compared as a
        // whole, so it must be gone.
        PrefsMap prefs{{L"stale", L"value"}};
        EXPECT_EQ(c.result, Prefs()->ProcessResponse(m_context, prefs));
        if (SUCCEEDED(c.result)) {
            EXPECT_EQ(c.expected, prefs);
        } else {
            // A refused answer must not leave a value behind, neither the raw entity nor its
            // expanded text.
            EXPECT_EQ(0u, prefs.count(L"a"));
        }
    }
}

TEST_F(ServerPrefs, TheTemplatesTextIsReadInWholeCharacters)
{
    // 5001 characters make 10002 bytes. A reader that took an odd-sized piece for whole characters
    // would go out of step: the bytes E9 00 E9 00, read one byte late, give U+E900 in place of
    // U+00E9.
    const std::wstring across(5001, L'\x00e9');
    struct Case {
        const char *what;
        // The rows give the length explicitly because the bytes contain zeros. With 5 bytes the
        // last one is half a character and is dropped, which leaves "ab"; a zero character inside
        // ends the text, so "b" is lost after "a".
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"a short text", std::string("G\0o\0n\0e\0", 8), L"Gone"},
        {"pieces that end inside a character", std::string(reinterpret_cast<const char *>(across.data()), 10002),
         across},
        {"an odd byte at the end", std::string("a\0b\0c", 5), L"ab"},
        {"a terminator inside", std::string("a\0\0\0b\0", 6), L"a"},
    };
    ComPtr<IMAPIFolder> folder = P::NewFolder(P::Ipm(StoreP()).Get(), L"Templates");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IMessage> message = P::NewMessage(folder.Get());
        ComPtr<IStream> body;
        // The body is written as raw bytes through a stream. Set as a string property it would
        // have to be whole, terminated text, and the odd byte could not be stored.
        ASSERT_EQ(S_OK, message->OpenProperty(PR_BODY_W, &IID_IStream, STGM_WRITE, MAPI_CREATE | MAPI_MODIFY,
                                              reinterpret_cast<IUnknown **>(body.Put())));
        ASSERT_EQ(S_OK, body->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), nullptr));
        ASSERT_EQ(S_OK, body->Commit(0));
        // The stream is released before the message is saved, so the body is complete when the
        // message is read back.
        body = ComPtr<IStream>();
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        // The old text must be replaced and not added to.
        std::wstring text = L"old";
        EXPECT_EQ(S_OK, Prefs()->GetMAPIOOFText(message.Get(), text));
        EXPECT_EQ(c.text, text);
    }
    std::wstring text = L"old";
    // A message without a body is no error: the call succeeds and clears the text.
    EXPECT_EQ(S_OK, Prefs()->GetMAPIOOFText(P::NewMessage(folder.Get()).Get(), text));
    EXPECT_EQ(L"", text);
}

}  // namespace
}  // namespace Korvex::Test::AccountSync
