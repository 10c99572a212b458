// The store's folder object over a personal-folders store with its context:
// - SetReadFlags over a whole folder of 1,000 and of 10,000 messages (a folder and messages the
//   server has), per message, against the
//   inner SetReadFlags plus the same number of record-message saves measured alone in the same run
//   (goals: within 3x, and flat);
// - CopyMessages of 100 and of 1,000 messages within the store, per message (goal: flat).
//   folder_bench.exe
#include <cstdio>
#include <string>
#include <vector>

#include "WrappedStoreBench.h"

namespace {

using namespace Korvex;
using namespace Korvex::Bench;

// A folder the server has, of unread messages the server has.
ComPtr<IMAPIFolder> Filled(OpenedStore &s, const std::wstring &name, int count, std::vector<Bytes> *eids = nullptr)
{
    ComPtr<IMAPIFolder> folder = ServerFolder(s, name);
    for (int i = 0; i < count; ++i) {
        ComPtr<IMessage> m = ServerMessage(s.Store(), folder.Get(), L"m" + std::to_wstring(i));
        m->SetReadFlag(CLEAR_READ_FLAG | SUPPRESS_RECEIPT);
        if (eids) {
            eids->push_back(P::EntryIdOf(m.Get()));
        }
    }
    return folder;
}

void ReadFlagsBench(OpenedStore &s, Store::KorvexMsgStore *wrapped)
{
    std::printf("SetReadFlags over a whole folder, us per message:\n");
    double first = 0;
    for (int count : {1000, 10000}) {
        ComPtr<IMAPIFolder> plain = Filled(s, L"Read " + std::to_wstring(count), count);
        ComPtr<IMAPIFolder> baseline = Filled(s, L"Base " + std::to_wstring(count), count);
        auto start = Clock::now();
        baseline->SetReadFlags(nullptr, 0, nullptr, SUPPRESS_RECEIPT);
        for (int r = 0; r < count; ++r) {
            ComPtr<IMessage> record = P::NewMessage(baseline.Get(), MAPI_ASSOCIATED);
            P::SetText(record.Get(), PR_MESSAGE_CLASS_W, L"IPM.Korvex.Bench");
            record->SaveChanges(0);
        }
        const double alone = Micros(start, count);
        ComPtr<IMAPIFolder> folder = OpenWrapped<IMAPIFolder>(wrapped, P::EntryIdOf(plain.Get()));
        start = Clock::now();
        folder->SetReadFlags(nullptr, 0, nullptr, SUPPRESS_RECEIPT);
        const double through = Micros(start, count);
        first = first ? first : through;
        std::printf("  %d messages: %.0f us through the folder, %.0f us inner call + record saves; ratio %.2f (goal 3x); "
                    "against 1,000 %.2f (goal flat)\n",
                    count, through, alone, through / alone, through / first);
    }
}

void CopyBench(OpenedStore &s, Store::KorvexMsgStore *wrapped)
{
    std::printf("CopyMessages within the store, us per message:\n");
    double first = 0, innerFirst = 0;
    for (int count : {100, 1000}) {
        std::vector<Bytes> eids;
        ComPtr<IMAPIFolder> source = Filled(s, L"Copy " + std::to_wstring(count), count, &eids);
        ComPtr<IMAPIFolder> dest = P::NewFolder(s.ipm.Get(), L"Into " + std::to_wstring(count));
        std::vector<SBinary> bins;
        for (Bytes &eid : eids) {
            bins.push_back(Bin(eid));
        }
        ENTRYLIST list{static_cast<ULONG>(bins.size()), bins.data()};
        ComPtr<IMAPIFolder> from = OpenWrapped<IMAPIFolder>(wrapped, P::EntryIdOf(source.Get()));
        ComPtr<IMAPIFolder> into = OpenWrapped<IMAPIFolder>(wrapped, P::EntryIdOf(dest.Get()));
        auto start = Clock::now();
        from->CopyMessages(&list, nullptr, into.Get(), 0, nullptr, 0);
        const double us = Micros(start, count);
        first = first ? first : us;
        // The local store's own copy of the same messages into a folder of its own, for reference.
        ComPtr<IMAPIFolder> plainDest = P::NewFolder(s.ipm.Get(), L"Plain " + std::to_wstring(count));
        start = Clock::now();
        source->CopyMessages(&list, nullptr, plainDest.Get(), 0, nullptr, 0);
        const double inner = Micros(start, count);
        innerFirst = innerFirst ? innerFirst : inner;
        std::printf("  %d messages: %.0f us; against 100 %.2f (goal flat); the inner call alone %.0f us, against 100 "
                    "%.2f\n",
                    count, us, us / first, inner, inner / innerFirst);
    }
}

}  // namespace

int wmain(int, wchar_t **)
{
    return RunOverWrappedStore([](OpenedStore &s, Store::KorvexMsgStore *wrapped) {
        ReadFlagsBench(s, wrapped);
        CopyBench(s, wrapped);
    });
}
