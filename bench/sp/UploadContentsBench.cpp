// The upload contents of an appointment with five 20 MB attachments over a personal-folders store:
// preparing the record and getting the five contents hands the attachments' streams on instead of
// copying them (goal: the bytes held beyond those of the same five streams opened directly stay
// below one attachment; the stand-in keeps an opened property stream in memory, so the streams
// themselves are counted on both sides; the same for the peak each side reaches), and takes at
// most 1.5x the time of opening the five attachment streams directly.
//   upload_contents_bench.exe
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ChangeStoreFixture.h"
#include "Rpc/UserSession.h"
#include "Sync/ItemChangeRecords.h"
#include "TempDir.h"

#ifndef PR_INTERNET_CPID
#define PR_INTERNET_CPID PROP_TAG(PT_LONG, 0x3FDE)
#endif

namespace {

using namespace Korvex;
using namespace Korvex::Test::ChangeTracking;
using Clock = std::chrono::steady_clock;

constexpr ULONG kAttachmentBytes = 20u * 1024u * 1024u;
constexpr int kAttachments = 5;
constexpr int kRounds = 3;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

SIZE_T PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters);
    return counters.PagefileUsage;
}

// The highest private bytes seen while it runs, sampled every millisecond on a thread of its own
// (the process's recorded peak only grows, so it cannot tell one phase's peak from an earlier one).
class PeakSampler {
public:
    PeakSampler() : m_start(PrivateBytes()), m_max(m_start), m_thread([this] {
        while (!m_stop) {
            SIZE_T now = PrivateBytes();
            SIZE_T seen = m_max;
            while (now > seen && !m_max.compare_exchange_weak(seen, now)) {
            }
            Sleep(1);
        }
    }) {}
    // How far the private bytes rose above their value at the start.
    SIZE_T Stop()
    {
        m_stop = true;
        m_thread.join();
        const SIZE_T last = PrivateBytes();
        const SIZE_T top = std::max<SIZE_T>(m_max, last);
        return top > m_start ? top - m_start : 0;
    }

private:
    SIZE_T m_start;
    std::atomic<SIZE_T> m_max;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// An appointment whose attachments are written through streams, 1 MB at a time.
Bytes MakeAppointment(IMAPIFolder *folder)
{
    auto appointment = P::NewMessage(folder);
    P::SetText(appointment.Get(), PR_MESSAGE_CLASS_W, L"IPM.Appointment");
    P::SetText(appointment.Get(), PR_SUBJECT_W, L"Large attachments");
    std::vector<char> chunk(1024 * 1024, 'a');
    for (int i = 0; i < kAttachments; ++i) {
        ULONG number = 0;
        KvxPstTest::ComPtr<IAttach> attach;
        appointment->CreateAttach(nullptr, 0, &number, attach.Put());
        std::wstring name = L"file" + std::to_wstring(i) + L".bin";
        SPropValue v[2] = {};
        v[0].ulPropTag = PR_ATTACH_METHOD;
        v[0].Value.l = ATTACH_BY_VALUE;
        v[1].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
        v[1].Value.lpszW = name.data();
        attach->SetProps(2, v, nullptr);
        KvxPstTest::ComPtr<IStream> data;
        attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_WRITE, MAPI_CREATE | MAPI_MODIFY,
                             reinterpret_cast<IUnknown **>(data.Put()));
        for (ULONG written = 0; data && written < kAttachmentBytes; written += static_cast<ULONG>(chunk.size())) {
            data->Write(chunk.data(), static_cast<ULONG>(chunk.size()), nullptr);
        }
        if (data) {
            data->Commit(STGC_DEFAULT);
        }
        attach->SaveChanges(KEEP_OPEN_READWRITE);
    }
    appointment->SaveChanges(KEEP_OPEN_READWRITE);
    return P::EntryIdOf(appointment.Get());
}

// Opens every attachment's data stream and reads its size, as the context does (the item for
// modification with the code page the conversion stamps, its attachment table, the attachments
// with best access), holding them all until the last is open. The personal-folders stand-in holds an opened property stream in memory.
ULONGLONG OpenDirectly(IMsgStore *store, const Bytes &item, SIZE_T *heldBytes = nullptr)
{
    const SIZE_T before = PrivateBytes();
    KvxPstTest::ComPtr<IMessage> message;
    ULONG type = 0;
    if (FAILED(store->OpenEntry(static_cast<ULONG>(item.size()), reinterpret_cast<ENTRYID *>(const_cast<BYTE *>(item.data())),
                                nullptr, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(message.Put())))) {
        return 0;
    }
    // The conversion stamps the code page on the item it reads.
    SPropValue cpid{};
    cpid.ulPropTag = PR_INTERNET_CPID;
    cpid.Value.l = 65001;
    HrSetOneProp(message.Get(), &cpid);
    ULONGLONG total = 0;
    std::vector<KvxPstTest::ComPtr<IStream>> held;
    KvxPstTest::ComPtr<IMAPITable> table;
    SRowSet *rows = nullptr;
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
    if (SUCCEEDED(message->GetAttachmentTable(MAPI_UNICODE, table.Put()))) {
        HrQueryAllRows(table.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows);
    }
    FreeProws(rows);
    for (ULONG i = 0; i < kAttachments; ++i) {
        KvxPstTest::ComPtr<IAttach> attach;
        if (FAILED(message->OpenAttach(i, nullptr, MAPI_BEST_ACCESS, attach.Put()))) {
            continue;
        }
        KvxPstTest::ComPtr<IStream> data;
        if (SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_READ, 0,
                                           reinterpret_cast<IUnknown **>(data.Put())))) {
            STATSTG stat{};
            data->Stat(&stat, STATFLAG_NONAME);
            total += stat.cbSize.QuadPart;
            held.push_back(data);
        }
    }
    if (heldBytes) {
        *heldBytes = PrivateBytes() - before;
    }
    return total;
}

}  // namespace

int wmain()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!StartChangeMapi() || FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 2;
    }
    int rc = 0;
    Test::TempDir dir;
    {
        OpenedStore s;
        if (!s.Open(dir / L"uploads.kdb")) {
            std::printf("the store did not open\n");
            return 1;
        }
        Rpc::UserSession::SetSupportObject(kProfile, s.pst.support);
        std::printf("making an appointment with %d attachments of %lu bytes ...\n", kAttachments,
                    static_cast<unsigned long>(kAttachmentBytes));
        Bytes item = MakeAppointment(s.ipm.Get());
        OpenDirectly(s.Store(), item);  // warm the store's caches for both sides alike
        double direct = 1e9, contents = 1e9;
        SIZE_T contentsGrowth = 0, directGrowth = 0, held = 0, directHeld = 0;
        ULONGLONG handed = 0;
        for (int round = 0; round < kRounds; ++round) {
            PeakSampler directPeak;
            Clock::time_point start = Clock::now();
            SIZE_T heldNow = 0;
            ULONGLONG opened = OpenDirectly(s.Store(), item, &heldNow);
            direct = std::min(direct, Seconds(start));
            directHeld = std::max(directHeld, heldNow);
            directGrowth = std::max(directGrowth, directPeak.Stop());
            const SIZE_T privateBefore = PrivateBytes();
            PeakSampler contentsPeak;
            start = Clock::now();
            SBinary eid = Bin(item);
            Sync::CreateItemChangeRecord record(s.Store(), Mail::Item_Appointment, &eid, 0, nullptr);
            handed = 0;
            if (record.PreRpcInit()) {
                for (unsigned i = 0; i < record.RequiresFileUpload(); ++i) {
                    unsigned size = 0;
                    if (record.FileUploadContents(i, size)) {
                        handed += size;
                    }
                }
            }
            contents = std::min(contents, Seconds(start));
            const SIZE_T privateNow = PrivateBytes();
            held = std::max(held, privateNow > privateBefore ? privateNow - privateBefore : 0);
            contentsGrowth = std::max(contentsGrowth, contentsPeak.Stop());
            if (handed != opened) {
                std::printf("the contents hold %llu bytes, the attachments %llu\n", handed, opened);
                rc = 1;
            }
        }
        const double ratio = direct > 0 ? contents / direct : 0;
        std::printf("FileUploadContents of %d attachments: %.3f s; opened directly %.3f s; ratio %.2f (goal 1.5x)%s\n",
                    kAttachments, contents, direct, ratio, ratio <= 1.5 ? "" : "  ABOVE GOAL");
        // The stand-in keeps an opened property stream in memory: what counts is what the context
        // holds beyond the five streams themselves.
        const SIZE_T extra = held > directHeld ? held - directHeld : 0;
        std::printf("private bytes held with the five contents: %lu; with the five streams opened directly: %lu;"
                    " beyond them %lu (goal below %lu)%s\n",
                    static_cast<unsigned long>(held), static_cast<unsigned long>(directHeld),
                    static_cast<unsigned long>(extra), static_cast<unsigned long>(kAttachmentBytes),
                    extra < kAttachmentBytes ? "" : "  ABOVE GOAL");
        const SIZE_T peakExtra = contentsGrowth > directGrowth ? contentsGrowth - directGrowth : 0;
        std::printf("peak private bytes rose by %lu with the five contents, by %lu opening the streams directly;"
                    " beyond them %lu (goal below %lu)%s\n",
                    static_cast<unsigned long>(contentsGrowth), static_cast<unsigned long>(directGrowth),
                    static_cast<unsigned long>(peakExtra), static_cast<unsigned long>(kAttachmentBytes),
                    peakExtra < kAttachmentBytes ? "" : "  ABOVE GOAL");
        Rpc::UserSession::ReleaseSupportObject(kProfile);
    }
    CoUninitialize();
    MAPIUninitialize();
    return rc;
}
