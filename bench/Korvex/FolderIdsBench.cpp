// The folder access object's id lists against a raw read of the same column: MessageIds over a
// folder of 1,000 and of 100,000 messages, SubFolderIds over 1,000 and 100,000 sub-folders (four
// in five with a server id). Each read runs in a process of its own, so that its peak memory is
// its own; time per row and peak memory must stay flat from the small to the large store. Then
// 10,000 guarded writes and saves of messages against raw SetProps and SaveChanges, interleaved in
// one run: within 1.2 times.
//   rpc_folder_ids_bench [small large]
#include "PstFixture.h"

#include <windows.h>
#include <mapix.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "Mapi/Folder.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvex::Mapi::NAMED_PROP;
using Korvex::Mapi::NamedProps;
using KvxPlatform::ComPtr;

// The write test alternates guarded and raw blocks of 100 and divides each side's time by kWrites
// / 2, so the two halves are equal only while this is a multiple of 200.
constexpr int kWrites = 10000;
// Signed because QueryRows takes a signed count, where a negative one would read backwards.
constexpr LONG kBatch = 256;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The high-water mark of the process's committed memory. It never falls, so two reads in one
// process could not be told apart.
double PeakMegabytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakPagefileUsage / (1024.0 * 1024.0);
}

// One logon with what the reads and writes need from it. A failed step in the constructor shows as
// an empty ipm or a null props, so callers test both before using Named or IdTag. ipm is declared
// after logon and is therefore released before it.
struct Opened {
    KvxPstTest::Logon logon;
    NamedProps *props = nullptr;
    ComPtr<IMAPIFolder> ipm;

    explicit Opened(const std::wstring &path)
    {
        logon = KvxPstTest::Provider::Open(path);
        if (FAILED(logon.hr)) {
            return;
        }
        // The named properties are registered for this store first; the lookup on the next line
        // asks for them by the same store.
        Korvex::Mapi::NamedPropsManager::SetNamedProps(logon.store.Get());
        props = Korvex::Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(logon.store.Get());
        // Starts as null so that the free below is harmless when the property could not be read.
        LPSPropValue id = nullptr;
        if (SUCCEEDED(HrGetOneProp(logon.store.Get(), PR_IPM_SUBTREE_ENTRYID, &id))) {
            ipm = Child(id->Value.bin);
        }
        MAPIFreeBuffer(id);
    }
    // Opens an entry for writing, since messages and sub-folders are created below the result. The
    // call's result is not returned: the folder pointer is what callers test.
    ComPtr<IMAPIFolder> Child(const SBinary &id)
    {
        ComPtr<IMAPIFolder> folder;
        ULONG type = 0;
        logon.store->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, MAPI_MODIFY, &type,
                               reinterpret_cast<LPUNKNOWN *>(folder.Put()));
        return folder;
    }
    // The first sub-folder of the IPM subtree with the name, created when missing.
    ComPtr<IMAPIFolder> Named(const wchar_t *name)
    {
        // OPEN_IF_EXISTS is what lets the measuring process get the very folders that Fill made in
        // an earlier process, rather than a name collision.
        ComPtr<IMAPIFolder> folder;
        ipm->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name)), nullptr, nullptr,
                          MAPI_UNICODE | OPEN_IF_EXISTS, folder.Put());
        return folder;
    }
    // The id part of a named property's tag is assigned by the store, so the tag is worked out
    // through props and cannot be a constant. Needs a non-null props.
    ULONG IdTag() const { return NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, props); }
};

// A store with count messages in "Messages" and count sub-folders in "Folders".
bool Fill(const std::wstring &path, int count)
{
    // Expects a new store: the sub-folders are created without OPEN_IF_EXISTS, so a second fill of
    // the same path would collide at F0 and return false.
    Opened store(path);
    if (!store.ipm || !store.props) {
        return false;
    }
    ComPtr<IMAPIFolder> messages = store.Named(L"Messages");
    ComPtr<IMAPIFolder> folders = store.Named(L"Folders");
    for (int i = 0; i < count; ++i) {
        SPropValue id{};
        id.ulPropTag = store.IdTag();
        id.Value.l = 1000 + i;
        // Every fifth item gets no id: of 1,000 items, those at 4, 9, ... 999 are left out, which
        // leaves 800 with one. Measure works out its expected count from the same rule, so the two
        // must change together.
        const bool known = i % 5 != 4;
        ComPtr<IMessage> message;
        // A new message joins the folder only when it is saved, so SaveChanges runs for messages
        // without an id too. The chain stops at the first failure.
        if (FAILED(messages->CreateMessage(nullptr, 0, message.Put())) ||
            (known && FAILED(message->SetProps(1, &id, nullptr))) || FAILED(message->SaveChanges(0))) {
            return false;
        }
        const std::wstring name = L"F" + std::to_wstring(i);
        ComPtr<IMAPIFolder> folder;
        if (FAILED(folders->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name.c_str())),
                                         nullptr, nullptr, MAPI_UNICODE, folder.Put())) ||
            (known && (FAILED(folder->SetProps(1, &id, nullptr)) || FAILED(folder->SaveChanges(0))))) {
            return false;
        }
    }
    Korvex::Mapi::NamedPropsManager::Cleanup();
    return true;
}

// The server ids of the table's first column, read in batches.
size_t RawIds(IMAPITable *table, ULONG idTag)
{
    // The macro declares a one-tag struct with the memory layout of SPropTagArray, hence the cast
    // in SetColumns. With a single column the id is at lpProps[0] of a row.
    SizedSPropTagArray(1, columns) = {1, {idTag}};
    table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    std::vector<long> ids;
    // QueryRows moves the table's cursor on, so the loop needs no position of its own and ends at
    // an empty batch. With full batches 1,000 rows come as 256, 256, 256, 232 and then 0.
    for (;;) {
        LPSRowSet rows = nullptr;
        if (FAILED(table->QueryRows(kBatch, 0, &rows)) || !rows) {
            break;
        }
        const ULONG got = rows->cRows;
        for (ULONG i = 0; i < got; ++i) {
            // A row without the property comes back with an error type in its tag, so comparing
            // the whole tag skips it instead of reading a meaningless value.
            if (rows->aRow[i].lpProps[0].ulPropTag == idTag) {
                ids.push_back(rows->aRow[i].lpProps[0].Value.l);
            }
        }
        // Freed before the test for the end, because an empty row set is an allocation as well.
        FreeProws(rows);
        if (!got) {
            break;
        }
    }
    return ids.size();
}

// In a process of its own: one read of the store at path ("raw-messages", "messages",
// "raw-folders" or "folders"); prints the microseconds per row and the peak megabytes.
int Measure(const std::wstring &path, const std::wstring &what, int count)
{
    Opened store(path);
    if (!store.ipm || !store.props) {
        return 1;
    }
    // Matches both "messages" and "raw-messages"; any other word selects the folders.
    const bool messages = what.find(L"messages") != std::wstring::npos;
    ComPtr<IMAPIFolder> folder = store.Named(messages ? L"Messages" : L"Folders");
    // Taken after the store and the folder are open, so the difference printed later is what the
    // read added to the peak. It is zero when the read stays below a peak reached while opening.
    const double before = PeakMegabytes();
    const auto start = Clock::now();
    size_t ids = 0;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    if (what.rfind(L"raw-", 0) == 0) {
        ComPtr<IMAPITable> table;
        if (messages) {
            folder->GetContentsTable(MAPI_UNICODE, table.Put());
        } else {
            folder->GetHierarchyTable(MAPI_UNICODE, table.Put());
        }
        ids = table ? RawIds(table.Get(), store.IdTag()) : 0;
    } else {
        Korvex::Mapi::Folder access(folder.Get(), store.logon.store.Get());
        Korvex::Mapi::Folder::IdList *list = nullptr;
        if (messages) {
            access.MessageIds(&list);
        } else {
            access.SubFolderIds(&list, TRUE);
        }
        // Counted before FreeIds gives the list back. Making the access object and freeing the
        // list both fall inside the timed span.
        ids = list ? list->size() : 0;
        access.FreeIds(list);
    }
    const double elapsed = Seconds(start);
    // The ids Fill set: 1,000 - 200 = 800. The integer division also fits counts that are no
    // multiple of five: of 7 items just the one at index 4 lacks an id, and 7 / 5 is 1.
    const size_t expected = static_cast<size_t>(count) - count / 5;
    std::printf("  %-13ls %7d rows: %6.2f us per row, peak %7.1f MB (%+.1f MB in the read)%s\n", what.c_str(), count,
                elapsed * 1e6 / count, PeakMegabytes(), PeakMegabytes() - before,
                ids == expected ? "" : "  WRONG COUNT");
    Korvex::Mapi::NamedPropsManager::Cleanup();
    // Becomes the exit code that RunSelf reads: 0 for the right count, 2 for a wrong one, and 1
    // above when the store did not open.
    return ids == expected ? 0 : 2;
}

int RunSelf(const std::wstring &path, const wchar_t *what, int count)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The quotes keep paths with spaces whole, so that wmain sees exactly five arguments.
    // CreateProcessW may write into its command line, which is why it gets the string's own buffer
    // and not a constant.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --measure \"" + path + L"\" " + what + L" " +
                           std::to_wstring(count);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return 1;
    }
    WaitForSingleObject(process.hThread, INFINITE);
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so an exit code that cannot be read is not taken for success.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// 10,000 messages written and saved, through the guarded writes and raw, in alternating blocks.
int Writes(const std::wstring &path)
{
    Opened store(path);
    if (!store.ipm || !store.props) {
        return 1;
    }
    ComPtr<IMAPIFolder> folder = store.Named(L"Writes");
    double guarded = 0, raw = 0;
    for (int i = 0; i < kWrites; ++i) {
        ComPtr<IMessage> message;
        // Creating the message and building its values stay outside the timed span, which covers
        // setting the properties and saving.
        if (FAILED(folder->CreateMessage(nullptr, 0, message.Put()))) {
            return 1;
        }
        const std::wstring subject = L"Message " + std::to_wstring(i);
        SPropValue values[2] = {};
        values[0].ulPropTag = PR_SUBJECT_W;
        // The property points into subject without copying it; subject lives to the end of this
        // pass, past the save.
        values[0].Value.lpszW = const_cast<wchar_t *>(subject.c_str());
        values[1].ulPropTag = store.IdTag();
        values[1].Value.l = i;
        // Messages 0-99 go through the guard, 100-199 raw, 200-299 through the guard again. Costs
        // that drift as the folder grows so fall on both sides alike.
        const bool throughGuard = (i / 100) % 2 == 0;
        const auto start = Clock::now();
        HRESULT hr = S_OK;
        if (throughGuard) {
            hr = Korvex::Mapi::WrapSetProps(message.Get(), 2, values, nullptr, store.props);
            hr = SUCCEEDED(hr) ? Korvex::Mapi::WrapSaveChanges(message.Get(), 0, FALSE) : hr;
        } else {
            hr = message->SetProps(2, values, nullptr);
            hr = SUCCEEDED(hr) ? message->SaveChanges(0) : hr;
        }
        (throughGuard ? guarded : raw) += Seconds(start);
        if (FAILED(hr)) {
            std::printf("write %d failed: %08lx\n", i, static_cast<unsigned long>(hr));
            return 1;
        }
    }
    const double ratio = raw > 0 ? guarded / raw : 0;
    std::printf("writes: guarded %.1f us, raw %.1f us per message; ratio %.2f (%s)\n", guarded * 1e6 / (kWrites / 2),
                raw * 1e6 / (kWrites / 2), ratio, ratio <= 1.2 ? "within 1.2" : "ABOVE 1.2");
    Korvex::Mapi::NamedPropsManager::Cleanup();
    return ratio <= 1.2 ? 0 : 2;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (FAILED(MAPIInitialize(nullptr))) {
        return 1;
    }
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    int result = 0;
    // The program starts itself with these arguments for a single read; any other command line
    // runs the whole bench.
    if (argc == 5 && std::wcscmp(argv[1], L"--measure") == 0) {
        result = Measure(argv[2], argv[3], _wtoi(argv[4]));
    } else {
        // The sizes are taken from the command line only as a pair: with a single argument both
        // defaults apply.
        const int sizes[] = {argc >= 3 ? _wtoi(argv[1]) : 1000, argc >= 3 ? _wtoi(argv[2]) : 100000};
        Korvex::Test::TempDir dir;
        for (int count : sizes) {
            const std::wstring path = (dir / (L"ids" + std::to_wstring(count) + L".kdb")).wstring();
            const auto made = Clock::now();
            // Fill's logon ends with its return, so the store is no longer held here when the
            // child processes open it.
            if (!Fill(path, count)) {
                std::printf("the store of %d could not be made\n", count);
                result = 1;
                break;
            }
            std::printf("store of %d messages and %d folders made in %.1f s\n", count, count, Seconds(made));
            for (const wchar_t *what : {L"raw-messages", L"messages", L"raw-folders", L"folders"}) {
                // One failed read makes the result 1 and a later good one does not clear it; the
                // remaining reads still run, so all their lines are printed.
                result = RunSelf(path, what, count) ? 1 : result;
            }
        }
        const std::wstring writes = (dir / L"writes.kdb").wstring();
        // An earlier failure keeps its own code; a failure of the writes alone gives 2.
        result = Writes(writes) ? (result ? result : 2) : result;
    }
    MAPIUninitialize();
    return result;
}
