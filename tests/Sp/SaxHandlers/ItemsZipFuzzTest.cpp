// Zip batch answers that the test server changes a few bytes of (metas and MIME heads, entries kept
// whole) through the zip road, in a child process: nothing crashes, every batch ends with a clear
// result, and no message is ever written under the id of another.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Context/IStoreContext.h"
#include "IdMap/IdMapper.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "PstFixture.h"
#include "Rpc/RpcException.h"
#include "Rpc/UserSession.h"
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"
#include "Sync/Synchronizer.h"
#include "SyncedStore.h"
#include "TempDir.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace {

using KvxPlatform::ComPtr;
using P = KvxPstTest::PstTest;
using Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler;

// Downloads the same few messages again and again while the server damages its answers, and checks
// after each round what reached the local folder. ZipFuzz adds messages whose bodies carry
// numbered markers, maps a fresh local folder, then runs one handler per round, compares the
// marker of each written message with its stored id and empties the folder. Its result becomes the
// exit code of the child role, which the test compares with 0. The codes 11 to 16 tell which step
// failed.
constexpr int kRounds = 40;
constexpr int kMessages = 4;

std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }

// The search text is six characters long, quote to blank, so at + 6 is where the number starts:
// {"id": 12} gives 12. The blank after the colon is required, and a key such as "parent_id" does
// not match because of the leading quote. A body without a match gives an empty list.
std::vector<long> Ids(const std::string &body)
{
    std::vector<long> ids;
    for (size_t at = body.find("\"id\": "); at != std::string::npos; at = body.find("\"id\": ", at + 1)) {
        ids.push_back(std::atol(body.c_str() + at + 6));
    }
    return ids;
}

// ZipFuzz is a free function and not a fixture, so these public using declarations are its way to
// the helpers of the test base.
class FolderHelper : public P {
public:
    using P::Contents;
    using P::EntryIds;
    using P::Ipm;
    using P::Long;
    using P::NewFolder;
    using P::OpenMessage;
    using P::Text;
};

// The server changes the answers with the seeds from `seed` on, one per answer.
int ZipFuzz(const std::wstring &folder, unsigned seed)
{
    SyncedStore synced;
    if (FAILED(synced.Open(folder, "zipfuzz"))) {
        return 11;
    }
    const TestServer &server = synced.Server();
    const std::string account = Narrow(synced.Account());
    std::string ops = "[";
    for (int i = 0; i < kMessages; ++i) {
        // The marker stands past the bytes the server changes.
        ops += std::string(i ? "," : "") + "{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"f" +
               std::to_string(i) + "\", \"body\": \"" + std::string(700, 'p') + " marker-" + std::to_string(i) + "\"}";
    }
    // The check in the rounds pairs ids[i] with marker-i, so it relies on the ids coming back in
    // the order of the operations.
    const std::vector<long> ids =
        Ids(server.Control(L"POST", L"/change", "{\"account\": \"" + account + "\", \"ops\": " + ops + "]}").body);
    // Any other count would break that pairing, and a shorter list would make ids[i] run past its
    // end.
    if (ids.size() != kMessages) {
        return 12;
    }
    // Switched on after the messages exist and their ids are read, and limited to this account.
    server.Control(L"POST", L"/config",
                   "{\"zip_mutate\": " + std::to_string(seed) + ", \"zip_mutate_account\": \"" + account + "\"}");
    IMsgStore *store = synced.InnerStore();
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    const ULONG idTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    ComPtr<IMAPIFolder> inbox = FolderHelper::NewFolder(FolderHelper::Ipm(store).Get(), L"Fuzzed Inbox");
    // The folder carries the id 2 twice, as a saved property and in the mapper; both must name the
    // same number.
    SPropValue stamp{};
    stamp.ulPropTag = idTag;
    stamp.Value.l = 2;
    inbox->SetProps(1, &stamp, nullptr);
    inbox->SaveChanges(KEEP_OPEN_READWRITE);
    synced.Context()->GetIdMapper()->Put(2, inbox.Get(), 1);
    int result = 0;
    size_t writtenInAll = 0;
    // The first round with a result other than 0 is the last one. Within a round the read-back
    // still runs after a 14, and a 15 found there replaces it.
    for (int round = 0; round < kRounds && result == 0; ++round) {
        auto *handler = new DeltaSyncServerChangesSAXHandler(store, synced.Synchronizer()->GetConnection(), 0, 0, 1,
                                                             nullptr, nullptr, 0);
        // Paired with one Release on either way out: after a failed Initialize, or after the
        // download, where the catch makes sure that an exception still reaches it.
        handler->AddRef();
        if (FAILED(handler->Initialize())) {
            handler->Release();
            result = 13;
            break;
        }
        std::vector<long> done;
        int batch = 0;
        try {
            batch = handler->DownloadCreateMessages(ids, inbox.Get(), done, 0, 0);
        } catch (const Rpc::RpcException &e) {
            std::fprintf(stderr, "round %d: %ls\n", round, e.ExcepText() ? e.ExcepText() : L"");
            batch = 0;
        }
        handler->Release();
        if (batch != 0 && batch != 1 && batch != E_FAIL) {
            std::fprintf(stderr, "round %d: the batch gave %d\n", round, batch);
            result = 14;
        }
        // The folder is read whatever the batch gave, since a batch that failed may have written
        // some messages before.
        ComPtr<IMAPITable> table = FolderHelper::Contents(inbox.Get(), 0);
        std::vector<std::vector<BYTE>> written = FolderHelper::EntryIds(table.Get());
        writtenInAll += written.size();
        for (const std::vector<BYTE> &eid : written) {
            ComPtr<IMessage> message = FolderHelper::OpenMessage(store, eid);
            const LONG id = FolderHelper::Long(message.Get(), idTag);
            const std::wstring body = FolderHelper::Text(message.Get(), PR_BODY_W);
            for (int i = 0; i < kMessages; ++i) {
                // A body that lost its marker matches no i and passes; the fault looked for is a
                // marker under a foreign id, such as marker-2 in a message stamped ids[1]. With
                // four messages the numbers have one digit, so no marker is the beginning of
                // another.
                const bool holds = body.find(L"marker-" + std::to_wstring(i)) != std::wstring::npos;
                if (holds && id != ids[i]) {
                    std::fprintf(stderr, "round %d: the content of %ld was written under %ld\n", round, ids[i],
                                 static_cast<long>(id));
                    result = 15;
                }
            }
        }
        std::vector<SBinary> list;
        for (std::vector<BYTE> &eid : written) {
            // SBinary holds a pointer into the vector's bytes, so the loop takes references, and
            // written has to stay unchanged until DeleteMessages is done.
            list.push_back(SBinary{static_cast<ULONG>(eid.size()), eid.data()});
        }
        // Emptying the folder lets the next round count and check its own messages alone.
        if (!list.empty()) {
            ENTRYLIST entries{static_cast<ULONG>(list.size()), list.data()};
            inbox->DeleteMessages(&entries, 0, nullptr, 0);
        }
    }
    std::fprintf(stderr, "zip fuzz: %u messages written in %d rounds\n", static_cast<unsigned>(writtenInAll), kRounds);
    // Most changed bytes leave a message readable: a fuzz that wrote nothing tested nothing.
    if (result == 0 && writtenInAll == 0) {
        std::fprintf(stderr, "only %u messages written in %d rounds\n", static_cast<unsigned>(writtenInAll), kRounds);
        result = 16;
    }
    server.Control(L"POST", L"/config", "{\"zip_mutate\": null, \"zip_mutate_account\": \"" + account + "\"}");
    // The folder belongs to the store, so its reference is given up before the store closes.
    inbox = ComPtr<IMAPIFolder>();
    synced.Close();
    return result;
}

// Arguments: the store's folder, the seed.
KVX_CHILD_ROLE(zip_answer_fuzz)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int code = ZipFuzz(args.at(0), static_cast<unsigned>(std::stoul(args.at(1))));
    // The shared sessions go while COM is still initialized on this thread.
    Rpc::UserSession::ReleaseSharedSessions();
    CoUninitialize();
    return code;
}

TEST(ItemsZipFuzz, MutatedZipAnswersEndCleanlyAndNeverWriteUnderAWrongId)
{
    TempDir dir;
    EXPECT_EQ(0, RunChild("zip_answer_fuzz", {dir.Path().wstring(), std::to_wstring(TestSeed(1))}, 600000));
}

}  // namespace
}  // namespace Korvex::Test
