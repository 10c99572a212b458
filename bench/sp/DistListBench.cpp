// The message object's distribution-list expansion over a personal-folders store with its
// context: ConvertDistListToAttendees of an appointment whose one recipient is a list of 100,
// 250, 500 and 1,000 members, the cost per member (goal: flat from 100 to 1,000).
//   dist_list_bench.exe
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../../tests/Sp/Objects/DistListKit.h"
#include "Objects/KorvexMessage.h"
#include "WrappedStoreBench.h"

namespace {

using namespace Korvex;
using namespace Korvex::Test::ChangeTracking;
using namespace Korvex::Test::StoreObjects;
using Bench::Clock;
using KvxPstTest::ComPtr;

constexpr int kRounds = 5;

// A saved appointment whose one recipient is the list.
Bytes Appointment(IMAPIFolder *folder, const Bytes &list)
{
    ComPtr<IMessage> m = P::NewMessage(folder);
    P::SetText(m.Get(), PR_MESSAGE_CLASS_W, L"IPM.Appointment");
    P::SetText(m.Get(), PR_SUBJECT_W, L"Review");
    Bytes id = list;
    SPropValue values[4] = {};
    values[0].ulPropTag = PR_DISPLAY_NAME_W;
    values[0].Value.lpszW = const_cast<wchar_t *>(L"the list");
    values[1].ulPropTag = PR_ENTRYID;
    values[1].Value.bin = Bin(id);
    values[2].ulPropTag = PR_RECIPIENT_TYPE;
    values[2].Value.l = MAPI_TO;
    values[3].ulPropTag = PR_OBJECT_TYPE;
    values[3].Value.l = MAPI_DISTLIST;
    ADRLIST adr{1, {{0, 4, values}}};
    m->ModifyRecipients(MODRECIP_ADD, &adr);
    m->SaveChanges(KEEP_OPEN_READWRITE);
    return P::EntryIdOf(m.Get());
}

// The best of the rounds: microseconds per member of one expansion through the message object.
double PerMember(Store::KorvexMsgStore *wrapped, IMAPIFolder *folder, const Bytes &list, int members)
{
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const Bytes eid = Appointment(folder, list);
        ComPtr<IMessage> m;
        ULONG type = 0;
        wrapped->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<ENTRYID *>(const_cast<BYTE *>(eid.data())),
                           nullptr, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(m.Put()));
        Store::KorvexMessage *own = Store::KorvexMessage::FromObject(m.Get());
        if (!own) {
            return 0;
        }
        BOOL changed = FALSE;
        const auto start = Clock::now();
        const BOOL done = own->ConvertDistListToAttendees(nullptr, &changed);
        const double us = Bench::Micros(start, members);
        own->Release();
        if (!done || !changed) {
            std::printf("the expansion of %d members failed\n", members);
            return 0;
        }
        best = std::min(best, us);
    }
    return best;
}

}  // namespace

int wmain(int, wchar_t **)
{
    bool measured = false;
    const int result = Bench::RunOverWrappedStore([&](OpenedStore &s, Store::KorvexMsgStore *wrapped) {
        ComPtr<IMAPIFolder> folder = P::NewFolder(s.ipm.Get(), L"Meetings");
        std::vector<double> costs;
        {
            ListSupport support(s.context);
            const int sizes[] = {100, 250, 500, 1000};
            std::printf("ConvertDistListToAttendees, us per member:");
            for (int members : sizes) {
                std::vector<Entry> entries;
                for (int i = 0; i < members; ++i) {
                    entries.push_back(Member(L"m" + std::to_wstring(i)));
                }
                const std::string id = "list:" + std::to_string(members);
                support.Add(id, entries);
                costs.push_back(PerMember(wrapped, folder.Get(), IdOf(id), members));
                std::printf(" %.1f at %d", costs.back(), members);
            }
        }
        const double ratio = costs.front() > 0 ? costs.back() / costs.front() : 0;
        std::printf("\n  1,000 against 100: ratio %.2f (goal flat)\n", ratio);
        measured = ratio > 0;
    });
    return result != 0 || !measured ? 1 : 0;
}
