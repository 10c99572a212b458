// The object model over the store provider's store of the test server's mailbox (major version
// 16): the session, a selected item's message, a folder's path and store id, an occurrence against
// its series, header-only, submitted and private items, an unsaved new mail, and the namespace on
// a worker thread after the switch to offline.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <atomic>
#include <thread>

#include "ClientFixture.h"
#include "KvxClientHost.h"
#include "KvxClientIds.h"
#include "LateBound.h"
#include "ChildProcess.h"
#include "OutlookHost.h"
#include "ProfileSandbox.h"
#include "RegistrySandbox.h"
#include "TempDir.h"
#include "TestServer.h"

namespace KvxClientTest {
namespace {

using Korvex::Test::Arg;
using Korvex::Test::OutlookHost;

// The store provider's own property set and its server id in it.
const GUID kProviderSet = {0x20022104, 0x6842, 0x430D, {0xB1, 0x9C, 0x87, 0x39, 0xBF, 0xDB, 0x91, 0x88}};
constexpr LONG kServerId = 0x8100;

// The server id of the object, 0 when it has none.
long ServerId(IUnknown *object)
{
    ComPtr<IMAPIProp> prop;
    if (!object || FAILED(object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Put())))) {
        return -1;
    }
    MAPINAMEID name{const_cast<GUID *>(&kProviderSet), MNID_ID, {}};
    name.Kind.lID = kServerId;
    LPMAPINAMEID names[] = {&name};
    LPSPropTagArray tags = nullptr;
    long id = 0;
    if (SUCCEEDED(prop->GetIDsFromNames(1, names, 0, &tags)) && tags->cValues == 1 &&
        PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR) {
        LPSPropValue value = nullptr;
        if (SUCCEEDED(HrGetOneProp(prop.Get(), CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_LONG), &value))) {
            id = value->Value.l;
        }
        MAPIFreeBuffer(value);
    }
    MAPIFreeBuffer(tags);
    return id;
}

Bytes EntryIdOf(IUnknown *object)
{
    ComPtr<IMAPIProp> prop;
    LPSPropValue value = nullptr;
    Bytes id;
    if (object && SUCCEEDED(object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Put()))) &&
        SUCCEEDED(HrGetOneProp(prop.Get(), PR_ENTRYID, &value))) {
        id.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    }
    MAPIFreeBuffer(value);
    return id;
}

// The item of the folder with that subject.
LateBound ItemNamed(const LateBound &folder, const std::wstring &subject)
{
    LateBound items = folder.Object(L"Items");
    for (long i = 1; i <= items.Long(L"Count"); ++i) {
        LateBound item = items.Object(L"Item", {Arg(i)});
        if (item.Text(L"Subject") == subject) {
            return item;
        }
    }
    return {};
}

// The store provider syncs as in the client only in a process of the client's file name: this case
// runs in the copy of this executable under that name, and is skipped elsewhere.
bool InTheClientsProcess()
{
    const std::wstring self = Korvex::Test::SelfPath();
    return _wcsicmp(self.substr(self.find_last_of(L"\\/") + 1).c_str(), L"OUTLOOK.EXE") == 0;
}

TEST(ClientOnServerMailbox, TheObjectModelShowsTheSyncedMailbox)
{
    const Korvex::Test::ProgramOutput run = Korvex::Test::RunProgramOutput(
        Korvex::Test::BinDir() + L"\\OUTLOOK.exe", {L"--gtest_filter=ClientInTheClientsProcess.*"}, 300000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("[  PASSED  ] 1 test")) << run.out;
}

TEST(ClientInTheClientsProcess, ServerMailbox)
{
    if (!InTheClientsProcess()) {
        GTEST_SKIP() << "runs in the client's process only";
    }
    Korvex::Test::ProfileSandbox profiles;
    Korvex::Test::RegistrySandbox registry;
    Korvex::Test::TestServer server;
    Korvex::Test::TempDir folder;
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    {
        OutlookHost host(16);
        // A fresh account of the server, whose mailbox outlives the test.
        GUID id{};
        CoCreateGuid(&id);
        const std::wstring address = L"client-" + std::to_wstring(GetTickCount64()) + L"@example.test";
        Korvex::Test::KvmsAccount account{address, L"Client", L"client-secret", id};
        account.headersFirst = true;
        ASSERT_EQ(S_OK, Korvex::Test::CreateKvmsProfile(server, folder.Path().wstring(), "KvxClientServer", account));
        host.UseProfile("KvxClientServer");
        const std::string ops =
            "[{\"op\": \"add_folder\", \"path\": \"/Inbox/Sub\"},"
            " {\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"headers only\", \"body\": \"later\"},"
            " {\"op\": \"add_appointment\", \"subject\": \"private lunch\", \"class\": \"PRI\","
            "  \"start\": \"20250107T120000Z\", \"end\": \"20250107T130000Z\"},"
            " {\"op\": \"add_appointment\", \"invites\": [{\"subject\": \"weekly review\", \"start\": \"20250106T100000Z\","
            "  \"end\": \"20250106T110000Z\", \"recur\": {\"freq\": \"WEE\", \"byday\": [\"MO\"], \"count\": 6}}]}]";
        const Korvex::Test::TestServer::Reply reply = server.Control(
            L"POST", L"/change", "{\"account\": \"" + std::string(address.begin(), address.end()) + "\", \"ops\": " + ops + "}");
        ASSERT_EQ(200u, reply.status) << reply.body;
        ASSERT_EQ(S_OK, host.Logon());
        ASSERT_EQ(S_OK, host.OpenDefaultStore());
        ASSERT_EQ(S_OK, host.FirstUse());
        ASSERT_EQ(S_OK, host.StartClient());
        ASSERT_EQ(S_OK, host.GoOffline());
        ASSERT_EQ(S_OK, host.GoOnline());
        LateBound space = LateBound(host.Client()).Object(L"GetNamespace", {Arg(L"mapi")});
        LateBound inbox = space.Object(L"GetDefaultFolder", {Arg(6)});
        LateBound calendar = space.Object(L"GetDefaultFolder", {Arg(9)});
        ASSERT_TRUE(host.PumpUntil(
            [&] {
                return inbox.Object(L"Folders").Long(L"Count") >= 1 && ItemNamed(inbox, L"headers only") &&
                       ItemNamed(calendar, L"weekly review") && ItemNamed(calendar, L"private lunch");
            },
            120000))
            << inbox.Object(L"Folders").Long(L"Count") << " " << inbox.Object(L"Items").Long(L"Count") << " "
            << calendar.Object(L"Items").Long(L"Count");

        // The namespace's MAPIOBJECT is the fixture's session.
        ComPtr<IUnknown> session = space.Unknown(L"MAPIOBJECT");
        IUnknown *identity = nullptr;
        ASSERT_EQ(S_OK, host.Session()->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)));
        EXPECT_EQ(identity, session.Get());
        identity->Release();

        // Inbox\Sub's path and store id.
        LateBound sub = inbox.Object(L"Folders").Object(L"Item", {Arg(L"Sub")});
        ASSERT_TRUE(sub);
        LPSPropValue storeName = nullptr;
        ASSERT_EQ(S_OK, HrGetOneProp(host.Store(), PR_DISPLAY_NAME_W, &storeName));
        EXPECT_EQ(std::wstring(L"\\\\") + storeName->Value.lpszW + L"\\Inbox\\Sub", sub.Text(L"FolderPath"));
        MAPIFreeBuffer(storeName);
        Bytes storeId = FromHex(sub.Text(L"StoreID"));
        ComPtr<IMsgStore> opened;
        ASSERT_EQ(S_OK, host.Session()->OpenMsgStore(0, static_cast<ULONG>(storeId.size()),
                                                     reinterpret_cast<LPENTRYID>(storeId.data()), nullptr,
                                                     MAPI_BEST_ACCESS | MDB_NO_DIALOG, opened.Put()));

        // A selected item's message by dispid 0xF100 has the item's entry id.
        LateBound explorer = LateBound(host.Client()).Object(L"ActiveExplorer");
        LateBound headers = ItemNamed(inbox, L"headers only");
        Bytes headersId = FromHex(headers.Text(L"EntryID"));
        SBinary one{static_cast<ULONG>(headersId.size()), headersId.data()};
        ASSERT_EQ(S_OK, KvxClientSelect(explorer.Get(), 1, &one));
        LateBound selected = explorer.Object(L"Selection").Object(L"Item", {Arg(1)});
        VARIANT object;
        VariantInit(&object);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        ASSERT_EQ(S_OK, selected.Get()->Invoke(0xF100, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &object, nullptr, nullptr));
        ASSERT_EQ(VT_UNKNOWN, V_VT(&object));
        ComPtr<IMessage> message;
        EXPECT_EQ(S_OK, V_UNKNOWN(&object)->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Put())));
        EXPECT_EQ(headersId, EntryIdOf(V_UNKNOWN(&object)));
        VariantClear(&object);
        EXPECT_EQ(0, selected.Long(L"DownloadState"));  // olHeaderOnly
        EXPECT_EQ(43, selected.Long(L"Class"));

        // Private and recurring appointments; an occurrence against its series.
        EXPECT_EQ(2, ItemNamed(calendar, L"private lunch").Long(L"Sensitivity"));
        LateBound series = ItemNamed(calendar, L"weekly review");
        EXPECT_TRUE(series.Bool(L"IsRecurring"));
        Bytes seriesId = FromHex(series.Text(L"EntryID"));
        SBinary seriesBinary{static_cast<ULONG>(seriesId.size()), seriesId.data()};
        SYSTEMTIME third{2025, 1, 1, 20, 10, 0, 0, 0};
        FILETIME start{};
        SystemTimeToFileTime(&third, &start);
        EXPECT_EQ(E_INVALIDARG, KvxClientSwitchFolder(explorer.Get(), 0, nullptr));
        ComPtr<IUnknown> calendarObject = calendar.Unknown(L"MAPIOBJECT");
        Bytes calendarId = EntryIdOf(calendarObject.Get());
        ASSERT_EQ(S_OK, KvxClientSwitchFolder(explorer.Get(), static_cast<ULONG>(calendarId.size()),
                                              reinterpret_cast<LPENTRYID>(calendarId.data())));
        ASSERT_EQ(S_OK, KvxClientSelectOccurrence(explorer.Get(), &seriesBinary, start));
        LateBound occurrence = explorer.Object(L"Selection").Object(L"Item", {Arg(1)});
        EXPECT_TRUE(occurrence.Bool(L"IsRecurring"));
        EXPECT_EQ(0, ServerId(occurrence.Unknown(L"MAPIOBJECT").Get()));
        EXPECT_GT(ServerId(occurrence.Object(L"Parent").Unknown(L"MAPIOBJECT").Get()), 0);

        // A submitted mail of the store.
        {
            ComPtr<IUnknown> inboxObject = inbox.Unknown(L"MAPIOBJECT");
            ComPtr<IMAPIFolder> inboxFolder;
            ASSERT_EQ(S_OK, inboxObject->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(inboxFolder.Put())));
            ComPtr<IMessage> mail;
            ASSERT_EQ(S_OK, inboxFolder->CreateMessage(nullptr, 0, mail.Put()));
            SPropValue values[3]{};
            values[0].ulPropTag = PR_MESSAGE_CLASS_W;
            values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
            values[1].ulPropTag = PR_SUBJECT_W;
            values[1].Value.lpszW = const_cast<wchar_t *>(L"on its way");
            values[2].ulPropTag = PR_MESSAGE_FLAGS;
            values[2].Value.l = MSGFLAG_SUBMIT | MSGFLAG_UNSENT;
            ASSERT_EQ(S_OK, mail->SetProps(3, values, nullptr));
            ASSERT_EQ(S_OK, mail->SaveChanges(KEEP_OPEN_READWRITE));
            LateBound item = space.Object(L"GetItemFromID", {Arg(Hex(EntryIdOf(mail.Get())).c_str())});
            EXPECT_TRUE(item.Bool(L"Submitted"));
        }

        // CreateItem(0) released unsaved leaves Drafts as it was.
        LateBound drafts = space.Object(L"GetDefaultFolder", {Arg(16)});
        const long before = drafts.Object(L"Items").Long(L"Count");
        {
            LateBound mail = LateBound(host.Client()).Object(L"CreateItem", {Arg(0)});
            EXPECT_EQ(S_OK, mail.Put(L"Subject", Arg(L"never saved")));
        }
        EXPECT_EQ(before, drafts.Object(L"Items").Long(L"Count"));

        // On a worker thread the namespace from the Global Interface Table reads Offline true after
        // the fixture's GoOffline; the host's own pointer called there is refused.
        ComPtr<IGlobalInterfaceTable> table;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IGlobalInterfaceTable, reinterpret_cast<void **>(table.Put())));
        DWORD cookie = 0;
        ASSERT_EQ(S_OK, table->RegisterInterfaceInGlobal(space.Get(), IID_OlkNameSpace, &cookie));
        ASSERT_EQ(S_OK, host.GoOffline());
        std::atomic<bool> done{false};
        bool offline = false;
        HRESULT direct = S_OK;
        std::thread worker([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            IDispatch *proxy = nullptr;
            if (SUCCEEDED(table->GetInterfaceFromGlobal(cookie, IID_OlkNameSpace, reinterpret_cast<void **>(&proxy)))) {
                offline = LateBound(ComPtr<IDispatch>(proxy)).Bool(L"Offline");
            }
            direct = space.Call(L"Offline", {}, nullptr);
            CoUninitialize();
            done = true;
        });
        EXPECT_TRUE(host.PumpUntil([&] { return done.load(); }));
        worker.join();
        EXPECT_TRUE(offline);
        EXPECT_EQ(RPC_E_WRONG_THREAD, direct);
        table->RevokeInterfaceFromGlobal(cookie);
    }
    if (com) {
        CoUninitialize();
    }
}

}  // namespace
}  // namespace KvxClientTest
