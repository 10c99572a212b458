// The objects live in the host thread's apartment: another thread reaches them through proxies (the
// Global Interface Table, a marshalled stream), a direct call from there is refused and recorded,
// and the MAPI objects they hand out stay the same in-process objects.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <atomic>
#include <thread>

#include "ClientFixture.h"
#include "KvxClientHost.h"
#include "KvxClientIds.h"

namespace KvxClientTest {
namespace {

using Korvex::Test::Arg;

IUnknown *Identity(IUnknown *object)
{
    IUnknown *identity = nullptr;
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity));
    identity->Release();
    return identity;
}

// Runs work on a thread of the multi-threaded apartment while this thread serves the host's calls.
void OnWorker(ClientFixture &f, const std::function<void()> &work)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        work();
        CoUninitialize();
        done = true;
    });
    EXPECT_TRUE(f.Host().PumpUntil([&] { return done.load(); }));
    worker.join();
}

TEST(ClientThreads, TheNameSpaceFromTheGlobalTableWorksOnAnotherThread)
{
    ClientFixture f;
    LateBound space = f.Space();
    ComPtr<IGlobalInterfaceTable> table;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGlobalInterfaceTable, reinterpret_cast<void **>(table.Put())));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, table->RegisterInterfaceInGlobal(space.Get(), IID_OlkNameSpace, &cookie));
    ASSERT_EQ(S_OK, f.Host().GoOffline());
    IUnknown *session = Identity(f.Session());
    KvxClientClearRecord();

    HRESULT got = E_FAIL;
    bool offline = false;
    IUnknown *mapiObject = nullptr;
    HRESULT direct = S_OK;
    HRESULT directName = S_OK;
    bool proxied = false;
    OnWorker(f, [&] {
        IDispatch *proxy = nullptr;
        got = table->GetInterfaceFromGlobal(cookie, IID_OlkNameSpace, reinterpret_cast<void **>(&proxy));
        if (SUCCEEDED(got)) {
            LateBound remote{ComPtr<IDispatch>(proxy)};
            proxied = remote.Get() != space.Get();
            offline = remote.Bool(L"Offline");
            ComPtr<IUnknown> object = remote.Unknown(L"MAPIOBJECT");
            mapiObject = object ? Identity(object.Get()) : nullptr;
        }
        // The host's own pointer, called from here.
        VARIANT result;
        VariantInit(&result);
        direct = space.Call(L"Offline", {}, &result);
        DISPID id = 0;
        LPOLESTR name[] = {const_cast<LPOLESTR>(L"Folders")};
        directName = space.Get()->GetIDsOfNames(IID_NULL, name, 1, 0, &id);
    });
    ASSERT_EQ(S_OK, got);
    EXPECT_TRUE(proxied);
    EXPECT_TRUE(offline);
    EXPECT_EQ(session, mapiObject);
    EXPECT_EQ(RPC_E_WRONG_THREAD, direct);
    EXPECT_EQ(RPC_E_WRONG_THREAD, directName);
    LPWSTR record = nullptr;
    ASSERT_EQ(S_OK, KvxClientRecord(&record));
    EXPECT_NE(nullptr, wcsstr(record, L"wrong thread: NameSpace.Folders")) << record;
    CoTaskMemFree(record);
    EXPECT_EQ(S_OK, table->RevokeInterfaceFromGlobal(cookie));
    EXPECT_EQ(S_OK, f.Host().GoOnline());
}

TEST(ClientThreads, AFolderMarshalledToALoadingThread)
{
    ClientFixture f;
    LateBound sub = f.Space().Object(L"GetFolderFromID", {Arg(Hex(f.sub).c_str())});
    ASSERT_TRUE(sub);
    IStream *stream = nullptr;
    ASSERT_EQ(S_OK, CoMarshalInterThreadInterfaceInStream(IID_OlkMAPIFolder, sub.Get(), &stream));
    HRESULT unmarshalled = E_FAIL;
    ULONG stores = 0;
    Bytes entryId;
    std::wstring name;
    OnWorker(f, [&] {
        EXPECT_EQ(S_OK, MAPIInitialize(nullptr));
        IDispatch *folder = nullptr;
        unmarshalled = CoGetInterfaceAndReleaseStream(stream, IID_OlkMAPIFolder, reinterpret_cast<void **>(&folder));
        if (SUCCEEDED(unmarshalled)) {
            LateBound remote{ComPtr<IDispatch>(folder)};
            name = remote.Text(L"Name");
            ComPtr<IUnknown> object = remote.Object(L"Session").Unknown(L"MAPIOBJECT");
            ComPtr<IMAPISession> session;
            ComPtr<IMAPITable> table;
            if (object && SUCCEEDED(object->QueryInterface(IID_IMAPISession, reinterpret_cast<void **>(session.Put()))) &&
                SUCCEEDED(session->GetMsgStoresTable(0, table.Put()))) {
                table->GetRowCount(0, &stores);
            }
            ComPtr<IUnknown> mapi = remote.Unknown(L"MAPIOBJECT");
            ComPtr<IMAPIProp> prop;
            LPSPropValue id = nullptr;
            if (mapi && SUCCEEDED(mapi->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Put()))) &&
                SUCCEEDED(HrGetOneProp(prop.Get(), PR_ENTRYID, &id))) {
                entryId.assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
            }
            MAPIFreeBuffer(id);
        }
        MAPIUninitialize();
    });
    ASSERT_EQ(S_OK, unmarshalled);
    EXPECT_EQ(L"Sub", name);
    EXPECT_EQ(1u, stores);
    EXPECT_EQ(f.sub, entryId);
}

// The free-threaded marshaler's class, as an in-process object unmarshals.
const CLSID kFreeMarshaler = {0x0000033A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

TEST(ClientThreads, MapiObjectsAnswerTheFreeThreadedMarshaler)
{
    ClientFixture f;
    ComPtr<IAddrBook> book;
    ASSERT_EQ(S_OK, f.Session()->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book.Put()));
    ComPtr<IMAPITable> stores;
    ASSERT_EQ(S_OK, f.Session()->GetMsgStoresTable(0, stores.Put()));
    ComPtr<IPropData> props;
    ASSERT_EQ(S_OK, CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                props.Put()));
    ComPtr<IMAPIFolder> folder = f.Folder(f.inbox);
    ComPtr<IMessage> message;
    ULONG type = 0;
    ASSERT_EQ(S_OK, f.Store()->OpenEntry(static_cast<ULONG>(f.mail1.size()), reinterpret_cast<LPENTRYID>(f.mail1.data()),
                                         &IID_IMessage, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN *>(message.Put())));
    const struct {
        const char *name;
        IUnknown *object;
    } cases[] = {{"session", f.Session()},   {"address book", book.Get()},  {"table", stores.Get()},
                 {"property object", props.Get()}, {"store", f.Store()}, {"folder", folder.Get()},
                 {"message", message.Get()}};
    for (const auto &c : cases) {
        ComPtr<IMarshal> marshal;
        ASSERT_EQ(S_OK, c.object->QueryInterface(IID_IMarshal, reinterpret_cast<void **>(marshal.Put()))) << c.name;
        CLSID unmarshal{};
        EXPECT_EQ(S_OK, marshal->GetUnmarshalClass(IID_IUnknown, c.object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL,
                                                   &unmarshal))
            << c.name;
        EXPECT_TRUE(IsEqualCLSID(kFreeMarshaler, unmarshal)) << c.name;
    }
    // The host's own objects stay in their apartment.
    ComPtr<IMarshal> none;
    EXPECT_EQ(E_NOINTERFACE, f.Space().Get()->QueryInterface(IID_IMarshal, reinterpret_cast<void **>(none.Put())));
}

}  // namespace
}  // namespace KvxClientTest
