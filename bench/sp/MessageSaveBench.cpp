// The store's message and table objects over a personal-folders store with its context:
// - content edits saved through the message object, per 1,000 as the folder grows from 1,000 to
//   10,000 messages, against the inner save plus three record-message saves measured alone in the
//   same run (goals: at most that, and flat); beside it, one record-message save bare and one
//   carrying a whole change record;
// - FindMsg of the open-message list with 10,000 open messages against 100, the same keys looked
//   up (goal: flat);
// - QueryRows of 10,000 rows through a mapped contents table against the inner table (goal: 1.5x).
//   message_save_bench.exe
#include <cstdio>
#include <string>
#include <vector>

#include "Objects/COpenMsgs.h"
#include "Objects/KorvexMAPITable.h"
#include "Objects/KorvexMessage.h"
#include "Sync/ItemChangeRecords.h"
#include "WrappedStoreBench.h"

namespace {

using namespace Korvex;
using namespace Korvex::Bench;

constexpr int kBatch = 1000;
constexpr int kMessages = 10000;

Bytes NewMessage(IMsgStore *store, IMAPIFolder *folder, int serial)
{
    return P::EntryIdOf(ServerMessage(store, folder, L"m" + std::to_wstring(serial)).Get());
}

// One content edit saved through the message object.
void EditThroughObject(Store::KorvexMsgStore *wrapped, const Bytes &eid, int serial)
{
    ComPtr<IMessage> m = OpenWrapped<IMessage>(wrapped, eid);
    P::SetText(m.Get(), PR_SUBJECT_W, L"edit " + std::to_wstring(serial));
    m->SaveChanges(KEEP_OPEN_READWRITE);
}

// Deletes the messages the timing wrote.
void DeleteAll(IMAPIFolder *folder, const std::vector<Bytes> &written)
{
    std::vector<SBinary> bins;
    for (const Bytes &eid : written) {
        bins.push_back(Bin(eid));
    }
    ENTRYLIST list{static_cast<ULONG>(bins.size()), bins.data()};
    folder->DeleteMessages(&list, 0, nullptr, 0);
}

// The same edits saved on the inner messages, each with three associated messages saved in the
// folder where the change records go, alone; the associated messages are deleted afterwards.
double BaselineMicros(IMsgStore *store, IMAPIFolder *folder, const std::vector<Bytes> &eids)
{
    std::vector<Bytes> written;
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
        ComPtr<IMessage> m = P::OpenMessage(store, eids[eids.size() - kBatch + i]);
        P::SetText(m.Get(), PR_SUBJECT_W, L"plain " + std::to_wstring(i));
        m->SaveChanges(KEEP_OPEN_READWRITE);
        for (int r = 0; r < 3; ++r) {
            ComPtr<IMessage> record = P::NewMessage(folder, MAPI_ASSOCIATED);
            P::SetText(record.Get(), PR_MESSAGE_CLASS_W, L"IPM.Korvex.Bench");
            record->SaveChanges(KEEP_OPEN_READWRITE);
            written.push_back(P::EntryIdOf(record.Get()));
        }
    }
    const double us = Micros(start, kBatch);
    DeleteAll(folder, written);
    return us;
}

// us per new associated message saved alone in the folder: bare as above, or carrying what a
// change record carries (not a goal: it shows what the two recording saves weigh).
double RecordSaveMicros(IMsgStore *store, IMAPIFolder *folder, const Bytes &object, bool whole)
{
    SBinary eid = Bin(object);
    std::vector<Bytes> written;
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
        ComPtr<IMessage> record = P::NewMessage(folder, MAPI_ASSOCIATED);
        if (whole) {
            Sync::EditItemChangeRecord edit(store, &eid, Mail::Item_Message, TRUE, TRUE, 1, nullptr, FALSE, FALSE);
            edit.ToMapiMsg(record.Get());
        } else {
            P::SetText(record.Get(), PR_MESSAGE_CLASS_W, L"IPM.Korvex.Bench");
            record->SaveChanges(KEEP_OPEN_READWRITE);
        }
        written.push_back(P::EntryIdOf(record.Get()));
    }
    const double us = Micros(start, kBatch);
    DeleteAll(folder, written);
    return us;
}

void SaveBench(OpenedStore &s, Store::KorvexMsgStore *wrapped)
{
    IMsgStore *store = s.Store();
    ComPtr<IMAPIFolder> folder = ServerFolder(s, L"Items");
    std::vector<Bytes> eids;
    std::printf("content edits through the message object, us per save by thousands in the folder:\n ");
    double first = 0, last = 0, baselineFirst = 0, baselineLast = 0;
    int serial = 0;
    for (int n = kBatch; n <= kMessages; n += kBatch) {
        while (static_cast<int>(eids.size()) < n) {
            eids.push_back(NewMessage(store, folder.Get(), static_cast<int>(eids.size())));
        }
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            EditThroughObject(wrapped, eids[eids.size() - kBatch + i], ++serial);
        }
        const double us = Micros(start, kBatch);
        std::printf(" %.0f", us);
        first = first ? first : us;
        last = us;
        // The inner saves of the same batch, in the same folder as it now is.
        if (n == kBatch) {
            baselineFirst = BaselineMicros(store, folder.Get(), eids);
        } else if (n == kMessages) {
            baselineLast = BaselineMicros(store, folder.Get(), eids);
        }
    }
    std::printf("\n  inner save + three record saves: %.0f us at 1k, %.0f us at 10k; ratio %.2f at 1k, %.2f at 10k "
                "(goal 1x); last/first %.2f, inner last/first %.2f\n",
                baselineFirst, baselineLast, first / baselineFirst, last / baselineLast, last / first,
                baselineLast / baselineFirst);
    const double bare = RecordSaveMicros(store, folder.Get(), eids.front(), false);
    const double whole = RecordSaveMicros(store, folder.Get(), eids.front(), true);
    std::printf("  one associated message saved alone: %.0f us bare, %.0f us as a whole change record\n", bare, whole);
}

// us per FindMsg of the first keys entry ids in turn (all of them when keys is 0); without find,
// the same walk reads the entry id and takes and releases a reference of the open message, as a
// found one costs, but looks nothing up.
double LookupRunMicros(const std::vector<Bytes> &eids, const std::vector<ComPtr<IMessage>> &open, size_t keys,
                       bool find)
{
    const size_t span = keys ? keys : eids.size();
    const int lookups = 100000;
    volatile BYTE sink = 0;
    const auto start = Clock::now();
    for (int i = 0; i < lookups; ++i) {
        const size_t at = (static_cast<size_t>(i) * 7919) % span;
        SBinary bin = Bin(eids[at]);
        if (find) {
            IMessage *found = Store::COpenMsgs::Instance().FindMsg(bin);
            if (found) {
                found->Release();
            }
        } else {
            sink = sink + bin.lpb[bin.cb - 1];
            open[at].Get()->AddRef();
            open[at].Get()->Release();
        }
    }
    return Micros(start, lookups);
}

// The best of seven runs: one run takes milliseconds, which a single preemption on a busy machine
// doubles.
double LookupMicros(const std::vector<Bytes> &eids, const std::vector<ComPtr<IMessage>> &open, size_t keys, bool find)
{
    double best = 0;
    for (int run = 0; run < 7; ++run) {
        const double us = LookupRunMicros(eids, open, keys, find);
        best = run == 0 || us < best ? us : best;
    }
    return best;
}

void FindBench(OpenedStore &s)
{
    ComPtr<IMAPIFolder> folder = P::NewFolder(s.ipm.Get(), L"Open");
    std::vector<ComPtr<IMessage>> open;
    std::vector<Bytes> eids;
    double at100 = 0, hot = 0, spread = 0, walk = 0;
    for (int target : {100, 10000}) {
        while (static_cast<int>(open.size()) < target) {
            ComPtr<IMessage> m = P::NewMessage(folder.Get());
            m->SaveChanges(KEEP_OPEN_READWRITE);
            Store::COpenMsgs::Instance().AddMsg(m.Get());
            eids.push_back(P::EntryIdOf(m.Get()));
            open.push_back(m);
        }
        if (target == 100) {
            at100 = LookupMicros(eids, open, 100, true);
        } else {
            hot = LookupMicros(eids, open, 100, true);
            spread = LookupMicros(eids, open, 0, true);
            walk = LookupMicros(eids, open, 0, false);
        }
    }
    for (ComPtr<IMessage> &m : open) {
        Store::COpenMsgs::Instance().RemoveMsg(m.Get());
    }
    // The same 100 keys in both sizes isolate the index; looking up all 10,000 adds the memory
    // traffic of 10,000 messages and entry ids, shown by the walk that looks nothing up.
    std::printf("FindMsg: %.3f us with 100 open, %.3f us for the same 100 with 10,000 open; ratio %.2f (goal flat)\n"
                "  all 10,000 looked up: %.3f us, of which the walk without a lookup %.3f us\n",
                at100, hot, hot / at100, spread, walk);
}

void TableBench(OpenedStore &s)
{
    IMsgStore *store = s.Store();
    ComPtr<IMAPIFolder> folder = P::NewFolder(s.ipm.Get(), L"Rows");
    for (int i = 0; i < kMessages; ++i) {
        ComPtr<IMessage> m = P::NewMessage(folder.Get());
        P::SetText(m.Get(), PR_SUBJECT_W, L"row " + std::to_wstring(i));
        m->SaveChanges(0);
    }
    SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_SUBJECT_W, PR_LAST_MODIFICATION_TIME}};
    auto readAll = [&](IMAPITable *table) {
        table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
        table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
        const auto start = Clock::now();
        SRowSet *rows = nullptr;
        table->QueryRows(kMessages, 0, &rows);
        const double us = Micros(start, 1);
        FreeProws(rows);
        return us;
    };
    ComPtr<IMAPITable> inner = P::Contents(folder.Get());
    readAll(inner.Get());  // the first read builds the rows; both timed reads find them built
    const double plain = readAll(inner.Get());
    inner.Get()->AddRef();
    auto *mapped = new Store::KorvexMAPITable(Store::KorvexMAPITable::Cont, inner.Get(),
                                              Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store), L"Rows");
    mapped->AddRef();
    const double wrapped = readAll(mapped);
    mapped->Release();
    std::printf("QueryRows of %d rows: inner %.0f us, mapped %.0f us; ratio %.2f (goal 1.5x)\n", kMessages, plain,
                wrapped, wrapped / plain);
}

}  // namespace

int wmain(int, wchar_t **)
{
    return RunOverWrappedStore([](OpenedStore &s, Store::KorvexMsgStore *wrapped) {
        SaveBench(s, wrapped);
        FindBench(s);
        TableBench(s);
    });
}
