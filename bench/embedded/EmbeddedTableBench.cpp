// QueryRows of 10,000 rows through the embedded store's table wrapper, which rewrites the entry-id
// columns of every row, against the same QueryRows on the parent's table (goal: within 2x).
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "EmbeddedWrappers/IMsgStoreEmbeddedWrapperImpl.h"
#include "Mapi/Memory.h"
#include "PstFixture.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using KvxPstTest::ComPtr;
using Korvex::Store::EmbeddedColumnMapper;
using Korvex::Store::Wrappers::IMsgStoreEmbeddedWrapperImpl;

constexpr int kMessages = 10000;
constexpr int kRounds = 5;

double QueryAll(IMAPIFolder *folder)
{
    ComPtr<IMAPITable> table;
    folder->GetContentsTable(0, table.Put());
    SizedSPropTagArray(4, columns) = {4, {PR_ENTRYID, PR_PARENT_ENTRYID, PR_RECORD_KEY, PR_SUBJECT_W}};
    table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    Clock::time_point start = Clock::now();
    LONG total = 0;
    for (;;) {
        LPSRowSet rows = nullptr;
        if (FAILED(table->QueryRows(1000, 0, &rows)) || !rows || rows->cRows == 0) {
            FreeProws(rows);
            break;
        }
        total += static_cast<LONG>(rows->cRows);
        FreeProws(rows);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (total != kMessages) {
        std::printf("read %ld rows, expected %d\n", static_cast<long>(total), kMessages);
    }
    return seconds;
}

}  // namespace

int wmain()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    MAPIInitialize(nullptr);
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    {
        Korvex::Test::TempDir dir;
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(dir / L"bench.kdb");
        BYTE storeEid[68] = {};
        std::memcpy(storeEid + 4, &EmbeddedColumnMapper::kEmbeddedProvider, 16);
        MAPIUID key = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
        std::memcpy(storeEid + 20, &key, 16);
        Korvex::Mapi::ProfileParams params;
        params.wsDelegateFullEmailAddress = L"bench@example.test";
        logon.store->AddRef();
        ComPtr<IMsgStoreEmbeddedWrapperImpl> store(
            new IMsgStoreEmbeddedWrapperImpl(logon.store.Get(), params, storeEid, key));
        store->AddRef();
        if (FAILED(store->Initialize())) {
            std::printf("the embedded store did not initialise\n");
            return 1;
        }
        ULONG type = 0;
        ComPtr<IMAPIFolder> outer;
        store->OpenEntry(0, nullptr, nullptr, 0, &type, reinterpret_cast<LPUNKNOWN *>(outer.Put()));
        std::vector<BYTE> rootId(24);
        {
            LPSPropValue eid = nullptr;
            HrGetOneProp(outer.Get(), PR_ENTRYID, &eid);
            std::memcpy(rootId.data(), eid->Value.bin.lpb, 24);
            MAPIFreeBuffer(eid);
        }
        LPSPropValue parentKey = nullptr;
        HrGetOneProp(logon.store.Get(), PR_RECORD_KEY, &parentKey);
        std::memcpy(rootId.data() + 4, parentKey->Value.bin.lpb, 16);
        MAPIFreeBuffer(parentKey);
        ComPtr<IMAPIFolder> inner;
        logon.store->OpenEntry(24, reinterpret_cast<LPENTRYID>(rootId.data()), nullptr, MAPI_MODIFY, &type,
                               reinterpret_cast<LPUNKNOWN *>(inner.Put()));
        for (int i = 0; i < kMessages; ++i) {
            ComPtr<IMessage> message;
            inner->CreateMessage(nullptr, 0, message.Put());
            SPropValue subject{};
            subject.ulPropTag = PR_SUBJECT_W;
            subject.Value.lpszW = const_cast<wchar_t *>(L"Bench message");
            HrSetOneProp(message.Get(), &subject);
            message->SaveChanges(0);
        }
        double parent = 0, wrapped = 0;
        for (int round = 0; round < kRounds; ++round) {
            parent += QueryAll(inner.Get());
            wrapped += QueryAll(outer.Get());
        }
        std::printf("QueryRows of %d rows, %d rounds: parent %.3f s, embedded wrapper %.3f s, ratio %.2f%s\n",
                    kMessages, kRounds, parent, wrapped, parent > 0 ? wrapped / parent : 0.0,
                    parent > 0 && wrapped / parent <= 2.0 ? "" : "  (above 2x)");
    }
    MAPIUninitialize();
    return 0;
}
