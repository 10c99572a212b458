// Events through the connection points, in the order a client's sinks see them; windows, the close
// modes of an inspector, the fault switch and the type library the sinks read.
#include <gtest/gtest.h>

#include <csetjmp>
#include <functional>
#include <memory>
#include <ocidl.h>
#include <olectl.h>

#include "ClientFixture.h"
#include "KvxClientHost.h"
#include "KvxClientIds.h"
#include "common/ComObject.h"

namespace KvxClientTest {
namespace {

using Korvex::Test::Arg;

// A sink that records each call as "<label>.<dispid in hex>" and may act on it.
class RecordingSink final : public KvxPlatform::ComObject<RecordingSink, IDispatch> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IDispatch; }
    RecordingSink(std::wstring label, std::vector<std::wstring> &log) : m_label(std::move(label)), m_log(log) {}

    std::function<HRESULT(DISPID, DISPPARAMS *)> onCall;

    STDMETHODIMP GetTypeInfoCount(UINT *count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *, EXCEPINFO *, UINT *) override
    {
        wchar_t text[16];
        swprintf(text, 16, L"%X", static_cast<unsigned>(id));
        m_log.push_back(m_label + L"." + text + (flags == DISPATCH_METHOD ? L"" : L"?"));
        return onCall ? onCall(id, params) : S_OK;
    }

private:
    std::wstring m_label;
    std::vector<std::wstring> &m_log;
};

struct Connection {
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
};

Connection Advise(IDispatch *source, REFIID id, IUnknown *sink)
{
    Connection c;
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(S_OK, source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(container.Put())));
    EXPECT_EQ(S_OK, container->FindConnectionPoint(id, c.point.Put()));
    EXPECT_EQ(S_OK, c.point->Advise(sink, &c.cookie));
    return c;
}

ULONG Sinks(IDispatch *object, REFIID source)
{
    ULONG count = 99;
    EXPECT_EQ(S_OK, KvxClientSinkCount(object, source, &count));
    return count;
}

TEST(ClientEvents, SinksOfEverySourceSeeTheClientsOrder)
{
    ClientFixture f;
    std::vector<std::wstring> log;
    LateBound explorers = f.App().Object(L"Explorers");
    LateBound inspectors = f.App().Object(L"Inspectors");
    ComPtr<RecordingSink> explorersSink(new RecordingSink(L"Explorers", log));
    ComPtr<RecordingSink> explorerSink(new RecordingSink(L"Explorer", log));
    ComPtr<RecordingSink> inspectorsSink(new RecordingSink(L"Inspectors", log));
    ComPtr<RecordingSink> leaving(new RecordingSink(L"Leaving", log));
    ComPtr<RecordingSink> staying(new RecordingSink(L"Inspector", log));
    Connection explorersConnection = Advise(explorers.Get(), DIID_ExplorersEvents, explorersSink.Get());
    std::vector<Connection> connections;
    // The second explorer's sink connects when it is announced, as an add-in's does.
    explorersSink->onCall = [&](DISPID, DISPPARAMS *params) {
        EXPECT_EQ(1u, params->cArgs);
        EXPECT_EQ(VT_DISPATCH, V_VT(&params->rgvarg[0]));
        connections.push_back(Advise(V_DISPATCH(&params->rgvarg[0]), DIID_ExplorerEvents, explorerSink.Get()));
        return S_OK;
    };
    inspectorsSink->onCall = [&](DISPID, DISPPARAMS *params) {
        IDispatch *inspector = V_DISPATCH(&params->rgvarg[0]);
        connections.push_back(Advise(inspector, DIID_InspectorEvents, leaving.Get()));
        connections.push_back(Advise(inspector, DIID_InspectorEvents, staying.Get()));
        return S_OK;
    };
    // The first of the inspector's sinks leaves in Close and fails: the next is still called.
    leaving->onCall = [&](DISPID id, DISPPARAMS *) {
        if (id == 0xF008) {
            EXPECT_EQ(S_OK, connections[1].point->Unadvise(connections[1].cookie));
            return E_FAIL;
        }
        return S_OK;
    };
    Connection inspectorsConnection = Advise(inspectors.Get(), DIID_InspectorsEvents, inspectorsSink.Get());

    IDispatch *second = nullptr;
    ASSERT_EQ(S_OK, KvxClientOpenExplorer(0, nullptr, &second));
    LateBound explorer{ComPtr<IDispatch>(second)};
    EXPECT_EQ(2, explorers.Long(L"Count"));
    EXPECT_EQ(1u, Sinks(second, DIID_ExplorerEvents));
    SBinary two[] = {{static_cast<ULONG>(f.mail1.size()), f.mail1.data()}, {static_cast<ULONG>(f.mail2.size()), f.mail2.data()}};
    ASSERT_EQ(S_OK, KvxClientSelect(second, 2, two));
    EXPECT_EQ(2, explorer.Object(L"Selection").Long(L"Count"));
    ASSERT_EQ(S_OK, KvxClientSwitchFolder(second, static_cast<ULONG>(f.contacts.size()),
                                          reinterpret_cast<LPENTRYID>(f.contacts.data())));
    EXPECT_EQ(L"Contacts", explorer.Object(L"CurrentFolder").Text(L"Name"));
    EXPECT_EQ(0, explorer.Object(L"Selection").Long(L"Count"));
    SBinary mail{static_cast<ULONG>(f.mail1.size()), f.mail1.data()};
    IDispatch *opened = nullptr;
    ASSERT_EQ(S_OK, KvxClientOpenInspector(&mail, &opened));
    LateBound inspector{ComPtr<IDispatch>(opened)};
    EXPECT_EQ(2u, Sinks(opened, DIID_InspectorEvents));
    EXPECT_EQ(f.App().Get(), inspector.Object(L"Application").Get());
    EXPECT_EQ(nullptr, f.App().Object(L"ActiveInspector").Get());
    ASSERT_EQ(S_OK, KvxClientActivateInspector(opened));
    EXPECT_EQ(opened, f.App().Object(L"ActiveInspector").Get());
    EXPECT_EQ(opened, f.App().Object(L"ActiveWindow").Get());
    EXPECT_EQ(L"First mail", inspector.Object(L"CurrentItem").Text(L"Subject"));
    VARIANT none;
    VariantInit(&none);
    EXPECT_EQ(S_OK, inspector.Call(L"Close", {Arg(1)}, &none));
    EXPECT_EQ(0, inspectors.Long(L"Count"));

    const std::vector<std::wstring> expected = {L"Explorers.F001", L"Explorer.F007", L"Explorer.F002", L"Inspectors.F001",
                                                L"Leaving.F001",   L"Inspector.F001", L"Leaving.F008", L"Inspector.F008"};
    EXPECT_EQ(expected, log);
    EXPECT_EQ(1u, Sinks(second, DIID_ExplorerEvents));
    EXPECT_EQ(S_OK, explorersConnection.point->Unadvise(explorersConnection.cookie));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, explorersConnection.point->Unadvise(explorersConnection.cookie));
    EXPECT_EQ(0u, Sinks(explorers.Get(), DIID_ExplorersEvents));
    EXPECT_EQ(S_OK, inspectorsConnection.point->Unadvise(inspectorsConnection.cookie));
    // The host's record names each event with the sinks it reached.
    LPWSTR record = nullptr;
    ASSERT_EQ(S_OK, KvxClientRecord(&record));
    EXPECT_NE(nullptr, wcsstr(record, L"Explorer.SelectionChange sinks=1\n"));
    EXPECT_NE(nullptr, wcsstr(record, L"Inspector.Close sinks=2\n"));
    CoTaskMemFree(record);
    // Sources of other objects and unknown ids.
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, f.App().Get()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(container.Put())));
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(S_OK, container->FindConnectionPoint(DIID_ApplicationEvents, point.Put()));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(DIID_ExplorerEvents, point.Put()));
    ASSERT_EQ(S_OK, f.Space().Get()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(container.Put())));
    EXPECT_EQ(S_OK, container->FindConnectionPoint(DIID_NameSpaceEvents, point.Put()));
    EXPECT_EQ(S_OK, KvxClientCloseExplorer(second));
    EXPECT_EQ(1, explorers.Long(L"Count"));
}

TEST(ClientEvents, WindowsAreTheClientsOwn)
{
    ClientFixture f;
    LateBound explorer = f.App().Object(L"ActiveExplorer");
    ComPtr<IOleWindow> window;
    ASSERT_EQ(S_OK, explorer.Get()->QueryInterface(IID_IOleWindow, reinterpret_cast<void **>(window.Put())));
    HWND hwnd = nullptr;
    ASSERT_EQ(S_OK, window->GetWindow(&hwnd));
    EXPECT_EQ(f.Host().MainWindow(), hwnd);
    EXPECT_EQ(L"Inbox", explorer.Object(L"CurrentFolder").Text(L"Name"));
    // CurrentFolder takes this host's folders only.
    LateBound calendar = f.Space().Object(L"GetDefaultFolder", {Arg(9)});
    KvxClientClearRecord();
    EXPECT_EQ(S_OK, explorer.Put(L"CurrentFolder", Arg(calendar.Get())));
    EXPECT_EQ(L"Calendar", explorer.Object(L"CurrentFolder").Text(L"Name"));
    EXPECT_EQ(DISP_E_TYPEMISMATCH, explorer.Put(L"CurrentFolder", Arg(f.App().Get())));
    LPWSTR record = nullptr;
    ASSERT_EQ(S_OK, KvxClientRecord(&record));
    EXPECT_STREQ(L"Explorer.FolderSwitch sinks=0\n", record);
    CoTaskMemFree(record);
    IDispatch *opened = nullptr;
    ASSERT_EQ(S_OK, KvxClientOpenInspector(nullptr, &opened));
    LateBound inspector{ComPtr<IDispatch>(opened)};
    ASSERT_EQ(S_OK, opened->QueryInterface(IID_IOleWindow, reinterpret_cast<void **>(window.Put())));
    ASSERT_EQ(S_OK, window->GetWindow(&hwnd));
    wchar_t className[64] = {};
    GetClassNameW(hwnd, className, 64);
    EXPECT_STREQ(L"rctrl_renwnd32", className);
    EXPECT_EQ(nullptr, GetParent(hwnd));
    EXPECT_NE(nullptr, GetDlgItem(hwnd, 4106));
    EXPECT_NE(nullptr, GetWindow(hwnd, GW_CHILD));
    EXPECT_NE(std::wstring::npos, inspector.Text(L"Caption").find(L"Message"));
    EXPECT_EQ(43, inspector.Object(L"CurrentItem").Long(L"Class"));
    EXPECT_EQ(S_OK, KvxClientCloseInspector(opened, 1));
    EXPECT_FALSE(IsWindow(hwnd));
    // The UI language for the host's life.
    DWORD language = 0;
    DWORD size = sizeof language;
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\16.0\\Outlook", L"LastUILanguage",
                                          RRF_RT_REG_DWORD, nullptr, &language, &size));
    EXPECT_EQ(1033u, language);
    ASSERT_EQ(S_OK, f.Host().QuitClient());
    EXPECT_NE(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\16.0\\Outlook", L"LastUILanguage",
                                          RRF_RT_REG_DWORD, nullptr, &language, &size));
    // An object kept past the host's end is disconnected; the fixture's window stays.
    EXPECT_EQ(RPC_E_DISCONNECTED, explorer.Call(L"Caption", {}, nullptr));
    EXPECT_TRUE(IsWindow(f.Host().MainWindow()));
    // Started without a first explorer, over a language the user had: put back at the end.
    const wchar_t *outlook = L"Software\\Microsoft\\Office\\16.0\\Outlook";
    const DWORD german = 1031;
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, outlook, L"LastUILanguage", REG_DWORD, &german, sizeof german));
    Korvex::Test::OutlookHost::ClientOptions bare;
    bare.firstExplorer = false;
    ASSERT_EQ(S_OK, f.Host().StartClient(bare));
    LateBound app(f.Host().Client());
    EXPECT_EQ(0, app.Object(L"Explorers").Long(L"Count"));
    EXPECT_EQ(nullptr, app.Object(L"ActiveExplorer").Get());
    EXPECT_EQ(S_OK, app.LastResult());
    EXPECT_EQ(S_OK, RegGetValueW(HKEY_CURRENT_USER, outlook, L"LastUILanguage", RRF_RT_REG_DWORD, nullptr, &language, &size));
    EXPECT_EQ(1033u, language);
    ASSERT_EQ(S_OK, f.Host().QuitClient());
    EXPECT_EQ(S_OK, RegGetValueW(HKEY_CURRENT_USER, outlook, L"LastUILanguage", RRF_RT_REG_DWORD, nullptr, &language, &size));
    EXPECT_EQ(german, language);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, outlook, L"LastUILanguage");
}

TEST(ClientEvents, AnInspectorClosesWithEachSaveMode)
{
    ClientFixture f;
    const struct {
        const char *name;
        long mode;
        int answer;  // to the prompt; 0: none
        bool saved;
        bool closed;
    } cases[] = {
        {"olSave", 0, 0, true, true},
        {"olDiscard", 1, 0, false, true},
        {"prompt, Yes", 2, IDYES, true, true},
        {"prompt, No", 2, IDNO, false, true},
        {"prompt, Cancel", 2, IDCANCEL, false, false},
    };
    for (const auto &c : cases) {
        SBinary mail{static_cast<ULONG>(f.mail2.size()), f.mail2.data()};
        IDispatch *opened = nullptr;
        ASSERT_EQ(S_OK, KvxClientOpenInspector(&mail, &opened)) << c.name;
        LateBound inspector{ComPtr<IDispatch>(opened)};
        const std::wstring subject = std::wstring(L"Edited ") + std::wstring(c.name, c.name + strlen(c.name));
        EXPECT_EQ(S_OK, inspector.Object(L"CurrentItem").Put(L"Subject", Arg(subject.c_str()))) << c.name;
        if (c.answer) {
            f.Host().Ui().ExpectPlatformMessageBox(L"save changes", c.answer);
        }
        VARIANT none;
        VariantInit(&none);
        EXPECT_EQ(S_OK, inspector.Call(L"Close", {Arg(c.mode)}, &none)) << c.name;
        EXPECT_EQ(c.closed ? 0 : 1, f.App().Object(L"Inspectors").Long(L"Count")) << c.name;
        const std::wstring stored = f.Space().Object(L"GetItemFromID", {Arg(Hex(f.mail2).c_str())}).Text(L"Subject");
        EXPECT_EQ(c.saved, stored == subject) << c.name;
        if (!c.closed) {
            EXPECT_EQ(S_OK, KvxClientCloseInspector(opened, 1));
        }
    }
    VARIANT none;
    VariantInit(&none);
    EXCEPINFO exception{};
    IDispatch *opened = nullptr;
    ASSERT_EQ(S_OK, KvxClientOpenInspector(nullptr, &opened));
    LateBound fresh{ComPtr<IDispatch>(opened)};
    EXPECT_EQ(DISP_E_EXCEPTION, fresh.Call(L"Close", {Arg(3)}, &none, DISPATCH_METHOD, &exception));
    EXPECT_EQ(E_INVALIDARG, exception.scode);
    SysFreeString(exception.bstrSource);
}

std::jmp_buf g_recover;
LONG CALLBACK Recover(EXCEPTION_POINTERS *info)
{
    if (info->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        std::longjmp(g_recover, 1);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST(ClientEvents, TheFaultSwitchFailsANamedMember)
{
    ClientFixture f;
    LateBound space = f.Space();
    ASSERT_EQ(S_OK, KvxClientSetFault(L"namespace", L"OFFLINE", E_ACCESSDENIED, FALSE));
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(E_ACCESSDENIED, space.Call(L"Offline", {}, &result));
    EXPECT_EQ(S_OK, space.Call(L"Type", {}, &result));
    VariantClear(&result);
    EXPECT_EQ(S_OK, f.App().Call(L"Version", {}, &result));
    VariantClear(&result);
    // An access violation reaches the caller's own guard.
    ASSERT_EQ(S_OK, KvxClientSetFault(L"MailItem", L"Subject", S_OK, TRUE));
    LateBound mail = space.Object(L"GetItemFromID", {Arg(Hex(f.mail1).c_str())});
    void *handler = AddVectoredExceptionHandler(1, Recover);
    volatile bool faulted = false;
    if (setjmp(g_recover) == 0) {
        mail.Text(L"Subject");
    } else {
        faulted = true;
    }
    RemoveVectoredExceptionHandler(handler);
    EXPECT_TRUE(faulted);
    ASSERT_EQ(S_OK, KvxClientSetFault(nullptr, nullptr, S_OK, FALSE));
    EXPECT_EQ(L"First mail", mail.Text(L"Subject"));
    EXPECT_FALSE(space.Bool(L"Offline"));
}

TEST(ClientEvents, TheTypeLibraryDescribesTheSources)
{
    ClientFixture f;
    ComPtr<ITypeLib> library;
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_KvxClient, 9, 2, 0, library.Put()));
    const struct {
        const IID *id;
        UINT functions;
        MEMBERID first;
        UINT firstParams;
    } sources[] = {{&DIID_ApplicationEvents, 6, 0xF002, 2}, {&DIID_NameSpaceEvents, 1, 0xF005, 2},
                   {&DIID_ExplorersEvents, 1, 0xF001, 1},   {&DIID_ExplorerEvents, 8, 0xF001, 0},
                   {&DIID_InspectorsEvents, 1, 0xF001, 1},  {&DIID_InspectorEvents, 3, 0xF001, 0}};
    for (const auto &s : sources) {
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(*s.id, info.Put()));
        TYPEATTR *attr = nullptr;
        ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
        EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
        EXPECT_EQ(s.functions, attr->cFuncs);
        info->ReleaseTypeAttr(attr);
        FUNCDESC *function = nullptr;
        ASSERT_EQ(S_OK, info->GetFuncDesc(0, &function));
        EXPECT_EQ(s.first, function->memid);
        EXPECT_EQ(s.firstParams, static_cast<UINT>(function->cParams));
        info->ReleaseFuncDesc(function);
    }
    // Each object's interface id is registered for dispatch marshalling.
    wchar_t proxy[64] = {};
    DWORD size = sizeof proxy;
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CLASSES_ROOT, L"Interface\\{00063002-0000-0000-C000-000000000046}\\ProxyStubClsid32",
                                          nullptr, RRF_RT_REG_SZ, nullptr, proxy, &size));
    EXPECT_STREQ(L"{00020420-0000-0000-C000-000000000046}", proxy);
}

}  // namespace
}  // namespace KvxClientTest
