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

}  // namespace
}  // namespace KvxClientTest
