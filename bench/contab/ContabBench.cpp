// Creates 20,000 contacts of one e-mail address each in a contact folder, then reads every row of
// the folder's own contents table (the columns the address book reads of each item) and every row
// of the address book's contents table over the same folder, and prints both times and the ratio
// (the goal: within 2x).
#include "BenchStore.h"
#include "ContactRowSource.h"
#include "ContactSchema.h"

#include <windows.h>
#include <mapiguid.h>
#include <mapiutil.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using KvxPlatform::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr int kContacts = 20000;
const GUID kAddressSet = {0x00062004, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The first e-mail slot's display name, address type and address in this store.
std::vector<ULONG> SlotTags(IMAPIProp *object)
{
    MAPINAMEID names[3] = {{const_cast<GUID *>(&kAddressSet), MNID_ID, {0x8080}},
                           {const_cast<GUID *>(&kAddressSet), MNID_ID, {0x8082}},
                           {const_cast<GUID *>(&kAddressSet), MNID_ID, {0x8083}}};
    LPMAPINAMEID list[3] = {&names[0], &names[1], &names[2]};
    LPSPropTagArray tags = nullptr;
    std::vector<ULONG> out;
    if (SUCCEEDED(object->GetIDsFromNames(3, list, MAPI_CREATE, &tags))) {
        for (ULONG i = 0; i < tags->cValues; ++i) {
            out.push_back(CHANGE_PROP_TYPE(tags->aulPropTag[i], PT_UNICODE));
        }
    }
    MAPIFreeBuffer(tags);
    return out;
}

size_t ReadAll(IMAPITable *table)
{
    size_t rows = 0;
    for (;;) {
        LPSRowSet set = nullptr;
        if (FAILED(table->QueryRows(500, 0, &set))) {
            return rows;
        }
        const ULONG n = set ? set->cRows : 0;
        rows += n;
        FreeProws(set);
        if (n == 0) {
            return rows;
        }
    }
}

}  // namespace

int wmain()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    MAPIInitialize(nullptr);
    {
        KvxPstBench::Scratch scratch(L"kvx-contab-bench");
        KvxPstBench::Logon l = KvxPstBench::Open(scratch.Dir() / L"store.kdb");
        ComPtr<IMAPIFolder> ipm = l.store ? KvxPstBench::OpenFolder(l.store.Get(), PR_IPM_SUBTREE_ENTRYID)
                                          : ComPtr<IMAPIFolder>();
        ComPtr<IMAPIFolder> folder;
        if (!ipm || FAILED(ipm->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Contacts")),
                                             nullptr, nullptr, MAPI_UNICODE, folder.Put()))) {
            std::printf("no folder\n");
            return 1;
        }
        const std::vector<ULONG> slot = SlotTags(folder.Get());
        if (slot.size() != 3) {
            std::printf("no named properties\n");
            return 1;
        }
        auto start = Clock::now();
        for (int i = 0; i < kContacts; ++i) {
            const std::wstring name = L"Contact " + std::to_wstring(i);
            const std::wstring display = name + L" (c" + std::to_wstring(i) + L"@example.com)";
            const std::wstring address = L"c" + std::to_wstring(i) + L"@example.com";
            SPropValue v[6]{};
            v[0].ulPropTag = PR_MESSAGE_CLASS_W;
            v[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Contact");
            v[1].ulPropTag = PR_DISPLAY_NAME_W;
            v[1].Value.lpszW = const_cast<wchar_t *>(name.c_str());
            v[2].ulPropTag = PR_SUBJECT_W;
            v[2].Value.lpszW = const_cast<wchar_t *>(name.c_str());
            v[3].ulPropTag = slot[0];
            v[3].Value.lpszW = const_cast<wchar_t *>(display.c_str());
            v[4].ulPropTag = slot[1];
            v[4].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
            v[5].ulPropTag = slot[2];
            v[5].Value.lpszW = const_cast<wchar_t *>(address.c_str());
            ComPtr<IMessage> m;
            if (FAILED(folder->CreateMessage(nullptr, 0, m.Put())) || FAILED(m->SetProps(6, v, nullptr)) ||
                FAILED(m->SaveChanges(0))) {
                std::printf("contact %d failed\n", i);
                return 1;
            }
        }
        std::printf("%d contacts created in %.3f s\n", kContacts, Seconds(start));

        start = Clock::now();
        ComPtr<IMAPITable> own;
        folder->GetContentsTable(MAPI_UNICODE, own.Put());
        SizedSPropTagArray(8, columns) = {8,
                                          {PR_ENTRYID, PR_INSTANCE_KEY, PR_MESSAGE_CLASS_W, PR_DISPLAY_NAME_W,
                                           PR_SUBJECT_W, slot[0], slot[1], slot[2]}};
        own->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
        const size_t ownRows = ReadAll(own.Get());
        const double ownTime = Seconds(start);

        start = Clock::now();
        ComPtr<IMAPITable> book;
        const HRESULT hr = KvxContab::ContactRowSource::CreateTable(
            folder.Get(), KvxContab::ContactSchema::Resolve(folder.Get()), KvxContab::Key{}, MAPI_UNICODE, book.Put());
        const size_t bookRows = SUCCEEDED(hr) ? ReadAll(book.Get()) : 0;
        const double bookTime = Seconds(start);

        std::printf("folder contents table, %u rows          %9.3f s\n", static_cast<unsigned>(ownRows), ownTime);
        std::printf("address book contents table, %u rows    %9.3f s  ratio %5.2f%s\n", static_cast<unsigned>(bookRows),
                    bookTime, ownTime > 0 ? bookTime / ownTime : 0.0,
                    ownTime > 0 && bookTime / ownTime <= 2.0 ? "" : "  (above 2x)");
    }
    MAPIUninitialize();
    return 0;
}
