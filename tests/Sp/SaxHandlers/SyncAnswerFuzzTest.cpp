// A bounded fuzz of the sync handlers: recorded answers (initial, delta, GAL), cut, flipped,
// duplicated, with unknown, huge or deeply nested elements, wrong numbers and document types,
// through each handler family over a scratch store in a child process. Nothing crashes, every
// pass ends with an HRESULT, and the store's token changes only after a complete parse, to the
// answer's own token.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "ChildProcess.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/NamedProps.h"
#include "RegistrySandbox.h"
#include "Rpc/UserSession.h"
#include "SaxHandlers/ContactPhotosSyncSAXHandler.h"
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"
#include "SaxHandlers/FixFolderSyncSAXHandler.h"
#include "SaxHandlers/FolderSyncServerChangesSAXHandler.h"
#include "SaxHandlers/GalSyncSAXHandler.h"
#include "SaxHandlers/InitialSyncSAXHandler.h"
#include "Sync/SyncAnswer.h"
#include "../Sync/SynchronizerFixture.h"
#include "TempDir.h"
#include "TestSeed.h"
#include "TestServer.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;
using namespace Sync::SaxHandlers;

// Both children loop from round 0 up to and including this number, so an answer runs 31 times:
// once as recorded and 30 times mutated.
constexpr int kMutationsPerAnswer = 30;

// Mutate relies on this frame: it looks for the literal "<soap:Envelope" and for '>' characters in
// the text built here.
std::string FuzzEnvelope(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>\r\n" +
           body + "\r\n</soap:Body></soap:Envelope>\r\n";
}

// Answers as the server sends them, with the token each one carries and the families (bits by
// their place in Families()) that must apply the answer whole; answers with bad input need only
// end cleanly elsewhere.
struct Recorded {
    const char *name;
    std::string bytes;
    const wchar_t *token;
    // Bit n stands for the handler at index n of Families(). The default sets every bit, so an
    // answer that names no mask must parse without failure in each family, in its unmutated round.
    unsigned applyingFamilies = ~0u;
};

// These shifts repeat positions in Families(): index 1 is the folder sync handler, 3 and 4 are the
// delta handler without and with kCountingPass. Reordering that list without changing the bits
// would hold the wrong handlers to the strict check.
constexpr unsigned kFolderSyncFamily = 1u << 1;
constexpr unsigned kDeltaFamilies = (1u << 3) | (1u << 4);

// A folder, tag and deletion answer of a delta with the bad input the handlers must survive.
std::string BadFolderAnswer()
{
    std::string manyIds;
    // The ids run from 1001 to 3000, which gives one attribute of 9,999 characters.
    for (int i = 1; i <= 2000; ++i) {
        manyIds += (i > 1 ? "," : "") + std::to_string(1000 + i);
    }
    // Each element breaks one expectation, so a failure can be traced to it: a missing id, name or
    // parent, a parent that is the folder itself (43), grants lacking perm, gt or kvd, and colours
    // of the wrong length or with non-hex digits. Tag 74 is an ordinary one among them. The
    // document itself is well-formed, so the delta families must still parse it to the end.
    return FuzzEnvelope(
        "<SyncResponse xmlns=\"urn:korvexMail\" token=\"304\" md=\"1700000300\">\r\n"
        "<folder name=\"no id\" l=\"1\"/>\r\n<folder id=\"40\" l=\"1\"/>\r\n<folder id=\"41\" name=\"no parent\"/>\r\n"
        "<folder id=\"42\" l=\"257\" name=\"below a message\"/>\r\n<folder id=\"43\" l=\"43\" name=\"below itself\"/>\r\n"
        "<folder id=\"44\" l=\"1\" name=\"odd\" view=\"hologram\" perm=\"rwzq\" f=\"" + std::string(1000, 'u') + "i\"/>\r\n"
        "<folder id=\"45\" l=\"1\" name=\"tab&#9;and&#13;line&#10;breaks\"/>\r\n"
        "<folder id=\"46\" l=\"1\" name=\"" + std::string(1000, 'n') + "\"/>\r\n"
        "<folder id=\"47\" l=\"1\" name=\"grants\"><acl><grant gt=\"usr\" kvd=\"u\" d=\"U\"/>"
        "<grant perm=\"r\" kvd=\"u\" d=\"U\"/><grant perm=\"r\" gt=\"martian\"/><grant perm=\"r\" gt=\"guest\" kvd=\"g@x.test\" pw=\"pw\"/>"
        "<grant perm=\"r\" gt=\"pub\"/></acl></folder>\r\n"
        "<folder id=\"48\" l=\"1\" name=\"wiki\" view=\"wiki\"/>\r\n<link id=\"49\" owner=\"bob@example.test\" view=\"wiki\"/>\r\n"
        "<tag id=\"70\" name=\"a,b\" rgb=\"#12\"/>\r\n<tag id=\"71\" name=\"z\" rgb=\"zzzzzz\"/>\r\n"
        "<tag id=\"72\" name=\"long\" rgb=\"#1234567\"/>\r\n<tag id=\"73\" name=\"far\" color=\"99999\"/>\r\n"
        "<tag id=\"74\" name=\"ok\" rgb=\"#A0B0C0\" ms=\"303\"/>\r\n<tag name=\"no id\"/>\r\n"
        "<deleted ids=\" 5 , x,5,,-1,99999999999\"/>\r\n<deleted ids=\"" + manyIds + "\"/>\r\n"
        "</SyncResponse>");
}

std::vector<Recorded> Corpus()
{
    // The tokens inside these answers (300 to 304) all differ from the "7" the child stores before
    // a pass, so a token that moved can be told from one that stayed.
    return {
        {"initial",
         FuzzEnvelope("<SyncResponse xmlns=\"urn:korvexMail\" token=\"300\" md=\"1700000000\">\r\n"
                  "<folder id=\"1\" name=\"USER_ROOT\" l=\"11\">\r\n<folder id=\"2\" name=\"Inbox\" view=\"message\" l=\"1\">"
                  "\r\n<m ids=\"257,258,259\"/>\r\n</folder>\r\n<folder id=\"7\" name=\"Contacts\" view=\"contact\" l=\"1\">\r\n"
                  "<cn ids=\"260\"/>\r\n</folder>\r\n<folder id=\"10\" name=\"Calendar\" view=\"appointment\" l=\"1\">\r\n"
                  "<appt ids=\"261,262\"/>\r\n<acl><grant perm=\"r\" gt=\"usr\" kvd=\"x\" d=\"a@b\"/></acl>\r\n</folder>\r\n"
                  "</folder>\r\n<tag id=\"64\" name=\"Work\" color=\"2\"/>\r\n</SyncResponse>"),
         L"300", ~kFolderSyncFamily},
        {"one folder",
         FuzzEnvelope("<SyncResponse xmlns=\"urn:korvexMail\" token=\"303\" md=\"1700000200\">\r\n"
                      "<folder id=\"2\" name=\"Inbox\" view=\"message\" l=\"1\" f=\"i\">\r\n<m ids=\"257\"/>\r\n"
                      "<folder id=\"30\" name=\"Sub\" l=\"2\" view=\"document\" ms=\"303\"/>\r\n</folder>\r\n</SyncResponse>"),
         L"303"},
        {"bad folders, tags and deletions", BadFolderAnswer(), L"304", kDeltaFamilies},
        {"delta",
         FuzzEnvelope("<SyncResponse xmlns=\"urn:korvexMail\" token=\"301\" md=\"1700000100\" more=\"1\">\r\n"
                  "<m id=\"263\" l=\"2\" f=\"u\" t=\"64\" tn=\"Work\" ms=\"301\" rev=\"301\" cid=\"-263\"/>\r\n"
                  "<cn id=\"264\" l=\"7\" ms=\"299\" rev=\"299\"/>\r\n<appt id=\"265\" l=\"10\" ms=\"300\" uid=\"u-1\"/>\r\n"
                  "<deleted ids=\"258,259\"/>\r\n<link id=\"20\" owner=\"bob@example.test\" view=\"message\"/>\r\n"
                  "<doc id=\"266\" l=\"16\" name=\"a.txt\" ms=\"300\" ver=\"1\"/>\r\n<chat id=\"267\" l=\"14\"/>\r\n"
                  "</SyncResponse>"),
         L"301"},
        {"gal",
         FuzzEnvelope("<SyncGalResponse xmlns=\"urn:korvexAccount\" token=\"302\" more=\"0\">\r\n"
                  "<cn id=\"g1\" md=\"1700000000\"><a n=\"email\">a@example.test</a><a n=\"fullName\">A</a></cn>\r\n"
                  "<cn id=\"g2\"><a n=\"email\">b@example.test</a></cn>\r\n<deleted><cn id=\"g3\"/></deleted>\r\n"
                  "</SyncGalResponse>"),
         L"7"},
    };
}

// Returns a copy with one change. The draws come from the caller's generator, so the same seed,
// corpus and order of calls give the same mutations again. Some kinds find no place to apply and
// return the bytes unchanged.
std::string Mutate(const std::string &bytes, std::mt19937 &random)
{
    // The range includes both ends, so bytes must not be empty: size() - 1 would wrap round to the
    // largest size_t.
    std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
    std::string out = bytes;
    switch (random() % 9) {
    case 0:  // cut anywhere
        // The new length is at most size() - 1, so at least one byte is lost; a draw of 0 leaves
        // an empty answer.
        out.resize(at(random));
        break;
    case 1:  // a byte changed
        // The literal has ten characters plus its terminating zero, and % 11 reaches that too, so
        // index 10 writes a NUL byte. The \x80 is a UTF-8 continuation byte without a lead byte,
        // which makes the encoding itself invalid.
        out[at(random)] = static_cast<char>(" <>\"=/&x0\x80"[random() % 11]);
        break;
    case 2: {  // a slice repeated
        const size_t from = at(random);
        // Capping at what is left after from keeps the slice inside the text. With "abcdef", from
        // 1 and length 2 the result is "abcbcdef". A length of 0 changes nothing.
        const size_t length = std::min<size_t>(random() % 200, out.size() - from);
        out.insert(from, out.substr(from, length));
        break;
    }
    case 3: {  // an unknown element with unknown attributes after some tag
        // The search starts at a random place, and past the last '>' it finds nothing. The tag
        // found may also be the XML declaration or the closing envelope tag, which puts the new
        // element outside the root.
        const size_t close = out.find('>', at(random));
        if (close != std::string::npos) {
            out.insert(close + 1, "<zz unknown=\"1\" id=\"\" ms=\"x\"><YY/></zz>");
        }
        break;
    }
    case 4: {  // a number that is none
        const size_t quote = out.find("=\"", at(random));
        if (quote != std::string::npos) {
            // Skipping the two characters =" puts the text inside the value, so id="257" becomes
            // id="x-257". Names, namespaces and the declaration's version can be hit as well.
            out.insert(quote + 2, "x-");
        }
        break;
    }
    case 5: {  // an attribute of 2 MB
        // An answer with neither tag, such as the one with bad folders, passes through unchanged.
        // The value is 2,097,152 characters long.
        const size_t tag = out.find("<m", 0) != std::string::npos ? out.find("<m", 0) : out.find("<cn");
        if (tag != std::string::npos) {
            out.insert(tag + 2, " big=\"" + std::string(2u << 20, 'a') + "\"");
        }
        break;
    }
    case 6: {  // nesting deeper than anything real
        // The 400 levels are balanced and go directly inside the response element, so only the
        // depth is unusual there. GAL answers have no "<SyncResponse", and for them the nest goes
        // to offset 0, before the XML declaration.
        const size_t body = out.find("<SyncResponse");
        std::string open, close;
        for (int i = 0; i < 400; ++i) {
            open += "<d>";
            close += "</d>";
        }
        out.insert(body == std::string::npos ? 0 : out.find('>', body) + 1, open + close);
        break;
    }
    case 7:  // a document type with entities
        // The search cannot fail, as out is still an unchanged FuzzEnvelope text here; insert with
        // npos would throw. The type declares one internal and one external entity, the latter on
        // the loopback address, and no text refers to either.
        out.insert(out.find("<soap:Envelope"),
                   "<!DOCTYPE soap:Envelope [<!ENTITY e \"x\"> <!ENTITY f SYSTEM \"http://127.0.0.1:9/f\">]>");
        break;
    default: {  // an element without a name and a duplicated end tag
        const size_t close = out.find('>', at(random));
        if (close != std::string::npos) {
            // Either choice breaks well-formedness: "< />" has no element name, and the two end
            // tags have no matching start tags.
            out.insert(close + 1, random() % 2 ? "< />" : "</m></m>");
        }
        break;
    }
    }
    return out;
}

// A new account of the test server and this profile's session signed in to it: 0, else the
// child's exit code.
int SignIn(const std::string &prefix)
{
    TestServer server;
    // The process id keeps account names of different child processes apart.
    const std::string name = prefix + std::to_string(GetCurrentProcessId()) + "@example.test";
    if (server.Control(L"POST", L"/seed", "{\"accounts\": [{\"name\": \"" + name + "\", \"password\": \"secret\"}]}")
            .status != 200) {
        return 10;
    }
    // Widening character by character is enough because the name consists of ASCII characters
    // only.
    const std::wstring account(name.begin(), name.end());
    if (!Rpc::UserSession::CreateInstance(kProfile, account.c_str(), L"secret", server.Host().c_str(), server.Port(),
                                          FALSE, 1, nullptr, false, 0, FALSE)) {
        return 11;
    }
    return 0;
}

// The families as the synchronizer makes them, one per pass.
std::vector<std::function<SyncSAXHandler *(IMsgStore *)>> Families()
{
    // The order is part of the contract with the masks in Corpus(): the place in this list is the
    // bit number. The factories hand out bare pointers; the caller takes a reference with AddRef
    // and gives it back with Release.
    return {
        [](IMsgStore *s) { return new InitialSyncSAXHandler(s, nullptr, 0, 0, 1, nullptr, 0); },
        [](IMsgStore *s) { return new FolderSyncServerChangesSAXHandler(s, nullptr, 0, 2, 0, 1, nullptr, false, 0); },
        [](IMsgStore *s) { return new FixFolderSyncSAXHandler(s, nullptr, 0, 0, 1, nullptr, 0, 0); },
        [](IMsgStore *s) { return new DeltaSyncServerChangesSAXHandler(s, nullptr, 0, 0, 1, nullptr, nullptr, 0); },
        [](IMsgStore *s) {
            // This is the same class as the entry before, but with kCountingPass as its last
            // argument, so it has a bit of its own.
            return new DeltaSyncServerChangesSAXHandler(s, nullptr, 0, 0, 1, nullptr, nullptr, kCountingPass);
        },
        [](IMsgStore *s) { return new ContactPhotosSyncSAXHandler(s, nullptr, nullptr, 0); },
        [](IMsgStore *s) { return new GalSyncSAXHandler(s, nullptr, FALSE, nullptr, nullptr); },
    };
}

// Arguments: the store's folder, the seed.
KVX_CHILD_ROLE(sync_answer_fuzz)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const auto seed = static_cast<unsigned>(std::stoul(args.at(1)));
    // The lambda's result becomes the child's exit code: 10 and 11 come from SignIn, 12 is a
    // handler that did not initialize, and 13 to 15 are the three checks in the loop.
    const int code = WithChangeStore(args.at(0) + L"\\fuzz.kdb", [seed](OpenedStore &opened) {
        IMsgStore *store = opened.Store();
        KeepStoreSupport(opened.pst, store);
        const int signedIn = SignIn("fuzz-");
        if (signedIn != 0) {
            return signedIn;
        }
        Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
        // The tag is looked up on this store, because a named property's id is assigned by the
        // store and is not a constant.
        const ULONG tokenTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
        auto token = [&] { return P::Text(store, tokenTag); };
        auto setToken = [&](const wchar_t *text) {
            SPropValue v{};
            v.ulPropTag = tokenTag;
            // lpszW is not const in SPropValue, hence the cast; SetProps only reads the text.
            // KEEP_OPEN_READWRITE leaves the store writable for the passes that follow.
            v.Value.lpszW = const_cast<wchar_t *>(text);
            store->SetProps(1, &v, nullptr);
            store->SaveChanges(KEEP_OPEN_READWRITE);
        };
        // The tag hooks read their answers too.
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", L"TagSyncEnabled", 1);
        // One generator serves all answers, so a round's mutation depends on every draw before it.
        // Repeating a failure takes the same seed and the whole run, not just the round.
        std::mt19937 random(seed);
        int result = 0;
        for (const Recorded &recorded : Corpus()) {
            // The test on result ends the run after the first failing round. The loop over the
            // families has no such test, so the rest of that round still runs and a later failure
            // replaces the code of an earlier one.
            for (int round = 0; round <= kMutationsPerAnswer && result == 0; ++round) {
                const std::string bytes = round == 0 ? recorded.bytes : Mutate(recorded.bytes, random);
                // One answer object is parsed once for each family, so Parse must be repeatable
                // and the handlers all see identical bytes.
                SyncAnswer answer(64u << 10);
                answer.Append(bytes.data(), static_cast<ULONG>(bytes.size()));
                int family = -1;
                for (const auto &make : Families()) {
                    ++family;
                    // The token is reset before every pass, since a family that applied the answer
                    // has moved it.
                    setToken(L"7");
                    SyncSAXHandler *handler = make(store);
                    handler->AddRef();
                    HRESULT hr = handler->Initialize();
                    if (FAILED(hr)) {
                        handler->Release();
                        return 12;
                    }
                    hr = answer.Parse(handler, {});
                    // A pass that carries no token or was aborted has no right to move the store's
                    // token, even if its parse succeeded. This and the token are read now because
                    // the handler may not be touched after Release.
                    const bool counting = handler->GetNewSyncToken().empty() || handler->IsAborted();
                    const std::wstring answered = handler->GetNewSyncToken();
                    handler->Release();
                    // The store is read after Release, so a write made while the handler goes away
                    // is caught as well.
                    const std::wstring now = token();
                    // Only a complete parse moves the token, and only to the answer's own.
                    if (FAILED(hr) && now != L"7") {
                        std::fprintf(stderr, "token moved by a failed parse: %s round %d family %d hr %08lx now %ls\n", recorded.name, round, family, static_cast<unsigned long>(hr), now.c_str());
                        result = 13;
                    } else if (SUCCEEDED(hr) && now != L"7" && (counting || now != answered)) {
                        // For the delta answer a store token of "301" passes and "300" would end
                        // here. A successful parse that leaves "7" in place is accepted too.
                        std::fprintf(stderr, "token not the answer's: %s\n", recorded.name);
                        result = 14;
                    } else if (round == 0 && FAILED(hr) && (recorded.applyingFamilies & (1u << family))) {
                        // The bad folder answer's mask is binary 11000: family 3 gives 1 << 3 = 8,
                        // which is set, so a failure counts; family 0 may fail. Mutated rounds are
                        // never held to success.
                        std::fprintf(stderr, "a recorded answer failed: %s\n", recorded.name);
                        result = 15;
                    }
                }
            }
        }
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Korvex", L"TagSyncEnabled");
        Rpc::UserSession::ReleaseSharedSessions();
        return result;
    });
    // COM is shut down only after WithChangeStore has returned and the lambda's MAPI objects are
    // out of use.
    CoUninitialize();
    return code;
}

// Answers of a GAL run, each with the state the run reads it in.
struct GalRecorded {
    const char *name;
    std::string bytes;
    LONG state;
};

std::vector<GalRecorded> GalCorpus()
{
    // The counts here matter to the child: "ids only" holds four cn elements, with a repeated and
    // an empty id among them, and "members" holds three dlm elements. Id 17 is the distribution
    // list whose members the handler is told to fill.
    return {
        {"ids only",
         FuzzEnvelope("<SyncGalResponse xmlns=\"urn:korvexAccount\" token=\"40\" fullSyncRecommended=\"1\">\r\n"
                      "<cn id=\"g1\"/>\r\n<cn id=\"17\"/>\r\n<cn id=\"g1\"/>\r\n<cn id=\"\"/>\r\n"
                      "<deleted id=\"acct:17\"/>\r\n<deleted id=\"gal:zed\"/>\r\n<deleted id=\"#x\"/>\r\n"
                      "</SyncGalResponse>"),
         GalSyncSAXHandler::kReadingSyncGal},
        {"throttled", FuzzEnvelope("<SyncGalResponse xmlns=\"urn:korvexAccount\" throttled=\"1\"/>"),
         GalSyncSAXHandler::kReadingSyncGal},
        {"contacts",
         FuzzEnvelope("<GetContactsResponse xmlns=\"urn:korvexMail\">\r\n<cn id=\"g1\">"
                      "<a n=\"email\">a@gal.test</a><a n=\"fullName\">A</a></cn>\r\n"
                      "<cn id=\"17\" tooManyMembers=\"1\"><a n=\"email\">l@gal.test</a>"
                      "<a n=\"objectClass\">korvexDistributionList</a><a>x</a></cn>\r\n"
                      "<cn id=\"g9\"><a n=\"objectClass\">korvexAlias</a></cn>\r\n</GetContactsResponse>"),
         GalSyncSAXHandler::kReadingContacts},
        {"members",
         FuzzEnvelope("<GetDistributionListMembersResponse xmlns=\"urn:korvexAccount\" more=\"1\">\r\n"
                      "<dlm>m1@gal.test</dlm>\r\n<dlm> m2@gal.test </dlm>\r\n<dlm></dlm>\r\n"
                      "</GetDistributionListMembersResponse>"),
         GalSyncSAXHandler::kReadingAttributes},
        {"fault",
         FuzzEnvelope("<soap:Fault><soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code><soap:Reason>"
                      "<soap:Text>no</soap:Text></soap:Reason></soap:Fault>"),
         GalSyncSAXHandler::kReadingSyncGal},
    };
}

// Arguments: the store's folder, the seed. Every GAL answer, mutated, through the GAL handler of a
// full run with the store's GAL folder, in the state the run reads it in: nothing crashes, every
// parse ends with an HRESULT, the member list stays bounded, and the store's own token never moves.
KVX_CHILD_ROLE(gal_answer_fuzz)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const auto seed = static_cast<unsigned>(std::stoul(args.at(1)));
    const int code = WithChangeStore(args.at(0) + L"\\galfuzz.kdb", [seed](OpenedStore &opened) {
        IMsgStore *store = opened.Store();
        KeepStoreSupport(opened.pst, store);
        const int signedIn = SignIn("galfuzz-");
        if (signedIn != 0) {
            return signedIn;
        }
        // The folder comes back as a bare pointer that this lambda releases at the end. In this
        // child 12 means that the folder is missing and 13 that a handler did not initialize,
        // unlike in the other child.
        IMAPIFolder *gal = Mapi::GetKorvexFolder(store, const_cast<wchar_t *>(L"Global Address List"));
        if (!gal) {
            return 12;
        }
        Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
        const ULONG tokenTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
        SPropValue token{};
        token.ulPropTag = tokenTag;
        // The token is set once for the whole run, not for each round: no GAL answer may move it,
        // so it must still read "7" after the last.
        token.Value.lpszW = const_cast<wchar_t *>(L"7");
        store->SetProps(1, &token, nullptr);
        store->SaveChanges(KEEP_OPEN_READWRITE);
        std::mt19937 random(seed);
        // The set is declared outside the loops because handlers receive its address; it has to
        // outlive each of them.
        std::unordered_set<long> received;
        int result = 0;
        for (const GalRecorded &recorded : GalCorpus()) {
            for (int round = 0; round <= kMutationsPerAnswer && result == 0; ++round) {
                const std::string bytes = round == 0 ? recorded.bytes : Mutate(recorded.bytes, random);
                SyncAnswer answer(64u << 10);
                answer.Append(bytes.data(), static_cast<ULONG>(bytes.size()));
                auto *handler = new GalSyncSAXHandler(store, nullptr, TRUE, nullptr, nullptr);
                handler->AddRef();
                if (FAILED(handler->Initialize())) {
                    handler->Release();
                    result = 13;
                    // This leaves the rounds, and with result set no further answer starts one, so
                    // control still reaches the release of the folder and the sessions.
                    break;
                }
                handler->SetGalFolder(gal);
                handler->SetContactIdSet(&received);
                handler->SetDLBeingFilled(L"17");
                // The folder, the id set, the list being filled and the state are all given before
                // Parse, as the handler works with them while it reads.
                handler->SetState(recorded.state);
                const HRESULT hr = answer.Parse(handler, {});
                handler->FlushIdMapper(0);
                // The limits are the corpus's own counts: three dlm elements in "members" and four
                // cn elements in "ids only".
                if (handler->GetDLMemberCount() > 3 || handler->GetIdList().size() > 4) {
                    std::fprintf(stderr, "more than the answer held: %s round %d\n", recorded.name, round);
                    result = 14;
                }
                // The list is saved after mutated answers too, so saving is tried with whatever a
                // broken parse left behind. It has to happen before Release.
                handler->SaveDLMemberList();
                handler->Release();
                if (round == 0 && FAILED(hr)) {
                    std::fprintf(stderr, "a recorded GAL answer failed: %s %08lx\n", recorded.name,
                                 static_cast<unsigned long>(hr));
                    result = 15;
                }
                // Reading the token here covers the parse, the flush, the saving of the list and
                // the handler's release. Unlike in the other child, a successful parse gives no
                // right to move it.
                if (P::Text(store, tokenTag) != L"7") {
                    std::fprintf(stderr, "a GAL answer moved the store's token: %s round %d\n", recorded.name, round);
                    result = 16;
                }
            }
        }
        gal->Release();
        Rpc::UserSession::ReleaseSharedSessions();
        return result;
    });
    CoUninitialize();
    return code;
}

TEST(SyncAnswerFuzz, MutatedGalAnswersThroughTheGalHandlerEndCleanly)
{
    TempDir dir;
    // A crash ends only the child and shows up here as an exit code other than 0. The directory
    // object lives until the test ends, so the child's store has its folder for the whole run.
    EXPECT_EQ(0, RunChild("gal_answer_fuzz", {dir.Path().wstring(), std::to_wstring(TestSeed(20261219))}, 600000));
}

TEST(SyncAnswerFuzz, MutatedAnswersThroughEveryHandlerFamilyEndCleanly)
{
    TempDir dir;
    // The seed travels as the second argument, which the child reads with args.at(1); the numbers
    // 10 to 15 in a failure are the codes set in sync_answer_fuzz.
    EXPECT_EQ(0, RunChild("sync_answer_fuzz", {dir.Path().wstring(), std::to_wstring(TestSeed(20261218))}, 600000));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
