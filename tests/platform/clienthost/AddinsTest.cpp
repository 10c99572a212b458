// The client's COM add-ins: found in the Addins keys, connected at start in the client's order,
// ended at shutdown (by Application.Quit from this thread or through a proxy from another, by the
// test, by the last window closing), failures recorded without stopping the start, and
// COMAddIn.Connect. The recording add-in of tests/fixtures/comaddin says what it was called with.
#include <gtest/gtest.h>

#include <algorithm>

#include "ClientFixture.h"
#include "ComAddins.h"
#include "KvxClientHost.h"

namespace KvxClientTest {
namespace {

using Korvex::Test::AddinKeysSandbox;
using Korvex::Test::Arg;
using Korvex::Test::OutlookHost;
using Korvex::Test::RecordingAddins;
using Lines = std::vector<std::wstring>;

const std::wstring kFirst = kComAddinProgId;
const std::wstring kSecond = kComAddin2ProgId;

// What the recording add-in writes for the start and the shutdown of one instance.
Lines Connected(const std::wstring &progId, const wchar_t *explorer = L"yes")
{
    return {progId + L" created",
            progId + L" OnConnection mode=1 application=_Application addin=" + progId +
                L" custom=VARIANT[0] explorer=" + explorer,
            progId + L" OnAddInsUpdate custom=VARIANT[0]", progId + L" OnStartupComplete custom=VARIANT[0]",
            progId + L" Application.Startup"};
}
Lines Ended(const std::wstring &progId)
{
    return {progId + L" Application.Quit", progId + L" OnBeginShutdown custom=VARIANT[0]",
            progId + L" OnDisconnection mode=0 custom=VARIANT[0]", progId + L" released"};
}
Lines Joined(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

VARIANT Bool(bool value)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BOOL;
    V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

std::vector<KvxClientAddin> Found()
{
    ULONG count = 0;
    KvxClientAddin *list = nullptr;
    EXPECT_EQ(S_OK, KvxClientAddins(&count, &list));
    std::vector<KvxClientAddin> found(list, list + count);
    CoTaskMemFree(list);
    return found;
}

std::wstring HostRecord()
{
    LPWSTR text = nullptr;
    EXPECT_EQ(S_OK, KvxClientRecord(&text));
    std::wstring record = text ? text : L"";
    CoTaskMemFree(text);
    return record;
}

// The add-in keys and the recording add-in around a client that a test starts.
struct AddinsCase {
    AddinKeysSandbox keys;
    RecordingAddins addins;
    ClientFixture f{16, false};

    HRESULT Start(bool firstExplorer = true)
    {
        EXPECT_TRUE(addins.Loaded());
        OutlookHost::ClientOptions options;
        options.firstExplorer = firstExplorer;
        options.loadAddins = true;
        KvxClientClearRecord();
        return f.Host().StartClient(options);
    }
};

TEST(ClientAddins, TheAddinConnectsAtStartAndEndsWithApplicationQuit)
{
    AddinsCase c;
    c.keys.Add(HKEY_CURRENT_USER, kFirst, 3, L"Recording add-in", L"Records its calls");
    c.keys.Add(HKEY_CURRENT_USER, kSecond, 2, L"Second add-in");
    ASSERT_EQ(S_OK, c.Start());
    EXPECT_EQ(Connected(kFirst), c.addins.Lines());
    std::vector<KvxClientAddin> found = Found();
    ASSERT_EQ(2u, found.size());
    EXPECT_STREQ(kComAddinProgId, found[0].progId);
    EXPECT_STREQ(L"Recording add-in", found[0].friendlyName);
    EXPECT_STREQ(L"Records its calls", found[0].description);
    EXPECT_FALSE(found[0].machine);
    EXPECT_EQ(3u, found[0].loadBehavior);
    EXPECT_EQ(KvxAddinConnected, found[0].state);
    EXPECT_STREQ(kComAddin2ProgId, found[1].progId);
    EXPECT_STREQ(L"Second add-in", found[1].friendlyName);
    EXPECT_EQ(2u, found[1].loadBehavior);
    EXPECT_EQ(KvxAddinListed, found[1].state);
    // The COMAddIn it was handed.
    LateBound instance(c.addins.Instance(kComAddinProgId));
    ASSERT_TRUE(instance);
    EXPECT_EQ(kFirst, instance.Text(L"ProgId"));
    EXPECT_EQ(L"{BA1E93D9-7C79-438F-AA61-8402F32B5AE6}", instance.Text(L"Guid"));
    EXPECT_EQ(L"Records its calls", instance.Text(L"Description"));
    EXPECT_TRUE(instance.Bool(L"Connect"));
    const std::wstring record = HostRecord();
    EXPECT_LT(record.find(L"Addin KvxTest.ComAddin.OnConnection 0x00000000\n"),
              record.find(L"Addin KvxTest.ComAddin.OnAddInsUpdate 0x00000000\n"));
    EXPECT_LT(record.find(L"Addin KvxTest.ComAddin.OnStartupComplete 0x00000000\n"),
              record.find(L"Application.Startup sinks=1\n"));

    // Nothing ends it until it is asked; Quit runs once its call has returned, the inspector's
    // window closing before the explorer's.
    IDispatch *opened = nullptr;
    ASSERT_EQ(S_OK, KvxClientOpenInspector(nullptr, &opened));
    LateBound inspector{ComPtr<IDispatch>(opened)};
    EXPECT_EQ(HRESULT_FROM_WIN32(WAIT_TIMEOUT), c.f.Host().RunClient(50));
    EXPECT_FALSE(c.f.Host().ClientQuitAsked());
    LateBound app = c.f.App();
    EXPECT_EQ(S_OK, app.Call(L"Quit", {}, nullptr));
    const Lines running = Joined({Connected(kFirst), {kFirst + L" Inspectors.NewInspector"}});
    EXPECT_EQ(running, c.addins.Lines());
    EXPECT_EQ(S_OK, c.f.Host().RunClient());
    EXPECT_TRUE(c.f.Host().ClientQuitAsked());
    EXPECT_EQ(nullptr, c.f.Host().Client());
    EXPECT_EQ(Joined({running, {kFirst + L" Inspector.Close", kFirst + L" Explorer.Close"}, Ended(kFirst)}),
              c.addins.Lines());
    found = Found();
    ASSERT_EQ(2u, found.size());
    EXPECT_EQ(KvxAddinDisconnected, found[0].state);
    EXPECT_EQ(RPC_E_DISCONNECTED, app.Call(L"Version", {}, nullptr));
    EXPECT_EQ(RPC_E_DISCONNECTED, instance.Call(L"ProgId", {}, nullptr));
    EXPECT_EQ(S_FALSE, c.f.Host().QuitClient());
}

TEST(ClientAddins, WithoutAWindowTheFirstExplorerComesAsNewExplorerAndItsCloseEndsTheClient)
{
    AddinsCase c;
    c.keys.Add(HKEY_CURRENT_USER, kFirst, 3);
    ASSERT_EQ(S_OK, c.Start(false));
    EXPECT_EQ(Connected(kFirst, L"none"), c.addins.Lines());
    IDispatch *opened = nullptr;
    ASSERT_EQ(S_OK, KvxClientOpenExplorer(0, nullptr, &opened));
    LateBound explorer{ComPtr<IDispatch>(opened)};
    ASSERT_EQ(S_OK, KvxClientCloseExplorer(opened));
    EXPECT_EQ(S_OK, c.f.Host().RunClient());
    EXPECT_FALSE(c.f.Host().ClientQuitAsked());
    EXPECT_EQ(Joined({Connected(kFirst, L"none"), {kFirst + L" Explorers.NewExplorer", kFirst + L" Explorer.Close"},
                      Ended(kFirst)}),
              c.addins.Lines());
}

TEST(ClientAddins, AQuitAskedInsideOnConnectionRunsOnceItReturned)
{
    AddinsCase c;
    c.keys.Add(HKEY_CURRENT_USER, kFirst, 3);
    c.keys.Add(HKEY_CURRENT_USER, kSecond, 3);
    c.addins.SetSwitches(kComAddinProgId, KvxComAddinQuitInConnection);
    EXPECT_EQ(S_FALSE, c.Start());
    EXPECT_EQ(nullptr, c.f.Host().Client());
    EXPECT_EQ(S_OK, c.f.Host().RunClient(1000));
    EXPECT_TRUE(c.f.Host().ClientQuitAsked());
    // The second add-in never came: the start ended after the first one's connection.
    const Lines connected = Connected(kFirst);
    EXPECT_EQ(Joined({{connected[0], connected[1], kFirst + L" Quit 0x00000000", kFirst + L" Explorer.Close"},
                      Ended(kFirst)}),
              c.addins.Lines());
    const std::vector<KvxClientAddin> found = Found();
    ASSERT_EQ(2u, found.size());
    EXPECT_EQ(KvxAddinDisconnected, found[0].state);
    EXPECT_EQ(KvxAddinListed, found[1].state);
}

TEST(ClientAddins, QuitThroughTheNamespaceOfTheGlobalTableOnAWorker)
{
    AddinsCase c;
    c.keys.Add(HKEY_LOCAL_MACHINE, kFirst, 3);
    c.addins.SetSwitches(kComAddinProgId, KvxComAddinQuitOnWorker);
    ASSERT_EQ(S_OK, c.Start());
    EXPECT_EQ(S_OK, c.f.Host().RunClient());
    EXPECT_TRUE(c.f.Host().ClientQuitAsked());
    // The worker's lines come as its thread runs; every other call came on the host's thread, in
    // the client's order.
    Lines lines = c.addins.Lines();
    const Lines worker = {kFirst + L" worker namespace=MAPI", kFirst + L" worker Quit 0x00000000"};
    for (const std::wstring &line : worker) {
        const auto found = std::find(lines.begin(), lines.end(), line);
        ASSERT_NE(lines.end(), found) << line;
        lines.erase(found);
    }
    EXPECT_EQ(Joined({Connected(kFirst), {kFirst + L" Explorer.Close"}, Ended(kFirst)}), lines);
}

TEST(ClientAddins, FailuresAreListedAndTheStartGoesOn)
{
    AddinsCase c;
    c.keys.Add(HKEY_LOCAL_MACHINE, L"KvxTest.NotRegistered", 3, L"Not registered");
    c.keys.Add(HKEY_LOCAL_MACHINE, kNotAnAddinProgId, 3);
    c.keys.Add(HKEY_CURRENT_USER, kFirst, 3);
    c.keys.Add(HKEY_CURRENT_USER, kSecond, 3);
    c.keys.SetValue(HKEY_CURRENT_USER, L"KvxTest.TextBehavior", L"LoadBehavior", REG_SZ, L"3", 4);
    c.addins.SetSwitches(kComAddinProgId, KvxComAddinFailConnection);
    ASSERT_EQ(S_OK, c.Start());
    const struct {
        const wchar_t *progId;
        KvxAddinState state;
        HRESULT result;
    } expected[] = {
        {kNotAnAddinProgId, KvxAddinFailed, E_NOINTERFACE},
        {L"KvxTest.NotRegistered", KvxAddinFailed, CO_E_CLASSSTRING},
        {kComAddinProgId, KvxAddinFailed, E_FAIL},
        {kComAddin2ProgId, KvxAddinConnected, S_OK},
        {L"KvxTest.TextBehavior", KvxAddinNotLoadable, HRESULT_FROM_WIN32(ERROR_DATATYPE_MISMATCH)},
    };
    const std::vector<KvxClientAddin> found = Found();
    ASSERT_EQ(std::size(expected), found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_STREQ(expected[i].progId, found[i].progId) << i;
        EXPECT_EQ(expected[i].state, found[i].state) << i;
        EXPECT_EQ(expected[i].result, found[i].result) << i;
    }
    // Each failed one was released; the next still connected.
    EXPECT_EQ(Joined({{std::wstring(kNotAnAddinProgId) + L" created", std::wstring(kNotAnAddinProgId) + L" released",
                       kFirst + L" created",
                       kFirst + L" OnConnection mode=1 application=_Application addin=" + kFirst +
                           L" custom=VARIANT[0] explorer=yes",
                       kFirst + L" released"},
                      Connected(kSecond)}),
              c.addins.Lines());
    EXPECT_NE(std::wstring::npos, HostRecord().find(L"Addin KvxTest.ComAddin.OnConnection 0x80004005: refused by its switch\n"));
    // The registry is left as it was.
    EXPECT_EQ(3, AddinKeysSandbox::LoadBehavior(HKEY_CURRENT_USER, kFirst));
    EXPECT_EQ(3, AddinKeysSandbox::LoadBehavior(HKEY_LOCAL_MACHINE, kNotAnAddinProgId));
    c.addins.Clear();
    EXPECT_EQ(S_OK, c.f.Host().QuitClient());
    EXPECT_EQ(Joined({{kSecond + L" Explorer.Close"}, Ended(kSecond)}), c.addins.Lines());
}

TEST(ClientAddins, ShutdownEndsEachAddinOnceInReverseOrderWhatEverItAnswers)
{
    AddinsCase c;
    c.keys.Add(HKEY_LOCAL_MACHINE, kFirst, 3, L"machine's");
    c.keys.Add(HKEY_CURRENT_USER, kFirst, 2, L"user's");  // the same ProgID: the machine's entry counts
    c.keys.Add(HKEY_CURRENT_USER, kSecond, 3);
    c.addins.SetSwitches(kComAddinProgId, KvxComAddinFailShutdown);
    ASSERT_EQ(S_OK, c.Start());
    const std::vector<KvxClientAddin> found = Found();
    ASSERT_EQ(2u, found.size());
    EXPECT_TRUE(found[0].machine);
    EXPECT_STREQ(L"machine's", found[0].friendlyName);
    EXPECT_EQ(KvxAddinConnected, found[0].state);
    EXPECT_EQ(KvxAddinConnected, found[1].state);
    c.addins.Clear();
    ASSERT_EQ(S_OK, c.f.Host().QuitClient());
    EXPECT_FALSE(c.f.Host().ClientQuitAsked());
    const Lines expected = {kFirst + L" Explorer.Close",
                            kSecond + L" Explorer.Close",
                            kFirst + L" Application.Quit",
                            kSecond + L" Application.Quit",
                            kFirst + L" OnBeginShutdown custom=VARIANT[0]",
                            kSecond + L" OnBeginShutdown custom=VARIANT[0]",
                            kSecond + L" OnDisconnection mode=0 custom=VARIANT[0]",
                            kSecond + L" released",
                            kFirst + L" OnDisconnection mode=0 custom=VARIANT[0]",
                            kFirst + L" released"};
    EXPECT_EQ(expected, c.addins.Lines());
    const std::wstring record = HostRecord();
    EXPECT_NE(std::wstring::npos, record.find(L"Addin KvxTest.ComAddin.OnBeginShutdown 0x80004005\n"));
    EXPECT_NE(std::wstring::npos, record.find(L"Addin KvxTest.ComAddin.OnDisconnection 0x80004005\n"));
}

TEST(ClientAddins, ConnectSetToFalseDisconnectsTheAddinAtOnce)
{
    AddinsCase c;
    c.keys.Add(HKEY_CURRENT_USER, kFirst, 3);
    c.keys.Add(HKEY_CURRENT_USER, kSecond, 3);
    ASSERT_EQ(S_OK, c.Start());
    LateBound instance(c.addins.Instance(kComAddinProgId));
    ASSERT_TRUE(instance);
    // Object: what the add-in offers other clients.
    EXPECT_EQ(nullptr, instance.Object(L"Object").Get());
    EXPECT_EQ(S_OK, instance.Put(L"Object", Arg(c.f.App().Get())));
    EXPECT_EQ(c.f.App().Get(), instance.Object(L"Object").Get());
    c.addins.Clear();
    EXPECT_EQ(S_OK, instance.Put(L"Connect", Bool(false)));
    EXPECT_EQ(Lines({kFirst + L" OnDisconnection mode=1 custom=VARIANT[0]", kFirst + L" released"}), c.addins.Lines());
    EXPECT_FALSE(instance.Bool(L"Connect"));
    EXPECT_EQ(nullptr, instance.Object(L"Object").Get());
    EXPECT_EQ(S_OK, instance.Put(L"Connect", Bool(false)));  // once only
    EXPECT_EQ(E_NOTIMPL, instance.Put(L"Connect", Bool(true)));  // not offered
    const std::vector<KvxClientAddin> found = Found();
    ASSERT_EQ(2u, found.size());
    EXPECT_EQ(KvxAddinDisconnected, found[0].state);
    EXPECT_EQ(KvxAddinConnected, found[1].state);
    // The shutdown leaves it alone.
    c.addins.Clear();
    EXPECT_EQ(S_OK, c.f.Host().QuitClient());
    EXPECT_EQ(Joined({{kSecond + L" Explorer.Close"}, Ended(kSecond)}), c.addins.Lines());
}

}  // namespace
}  // namespace KvxClientTest
