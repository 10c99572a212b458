// Two processes: what one process saved, a new process reads back identical; a process killed in
// the middle of its saves leaves every saved message whole and no unsaved one half there.
#include "AddressList.h"
#include "PropCases.h"
#include "PstFixture.h"

#include "ChildProcess.h"

#include <mapiguid.h>

#include <cstring>

namespace KvxPstTest {
namespace {

constexpr int kCrashMessages = 1000;
constexpr int kCrashProps = 20;

ComPtr<IMAPIFolder> Child(IMAPIFolder *parent, const wchar_t *name)
{
    ComPtr<IMAPIFolder> f;
    parent->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name)), nullptr, nullptr,
                         MAPI_UNICODE | OPEN_IF_EXISTS, f.Put());
    return f;
}

// The scenario both processes agree on.
void WriteScenario(IMsgStore *store)
{
    ULONG type = 0;
    ComPtr<IMAPIFolder> ipm;
    Buffer<SPropValue> eid;
    HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &eid);
    store->OpenEntry(eid->Value.bin.cb, (LPENTRYID)eid->Value.bin.lpb, nullptr, MAPI_MODIFY, &type,
                     reinterpret_cast<LPUNKNOWN *>(ipm.Put()));
    ComPtr<IMAPIFolder> work = Child(ipm.Get(), L"Work");
    ComPtr<IMAPIFolder> deep = Child(work.Get(), L"Projects");
    ComPtr<IMessage> m;
    deep->CreateMessage(nullptr, 0, m.Put());
    PropCases cases;
    m->SetProps(static_cast<ULONG>(cases.Values().size()), const_cast<SPropValue *>(cases.Values().data()), nullptr);
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<wchar_t *>(L"Scenario");
    m->SetProps(1, &subject, nullptr);
    Korvex::Test::AddressList list({{L"Ann", MAPI_TO}});
    m->ModifyRecipients(MODRECIP_ADD, list.Get());
    ULONG num = 0;
    ComPtr<IAttach> a;
    m->CreateAttach(nullptr, 0, &num, a.Put());
    SPropValue method{};
    method.ulPropTag = PR_ATTACH_METHOD;
    method.Value.l = ATTACH_EMBEDDED_MSG;
    a->SetProps(1, &method, nullptr);
    ComPtr<IMessage> inner;
    a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, reinterpret_cast<LPUNKNOWN *>(inner.Put()));
    PropCases innerCases(0x6700);
    inner->SetProps(static_cast<ULONG>(innerCases.Values().size()), const_cast<SPropValue *>(innerCases.Values().data()),
                    nullptr);
    inner->SaveChanges(0);
    a->SaveChanges(0);
    m->SaveChanges(0);
}

KVX_CHILD_ROLE(pst_writer)
{
    if (args.size() != 1 || FAILED(MAPIInitialize(nullptr))) {
        return 2;
    }
    int rc = 0;
    {
        Logon l = Provider::Open(args[0]);
        if (FAILED(l.hr)) {
            rc = 3;
        } else {
            WriteScenario(l.store.Get());
        }
    }
    MAPIUninitialize();
    return rc;
}

// Saves messages until killed; the shared counter says how many saves have returned.
KVX_CHILD_ROLE(pst_saver)
{
    if (args.size() != 2 || FAILED(MAPIInitialize(nullptr))) {
        return 2;
    }
    HANDLE map = OpenFileMappingW(FILE_MAP_WRITE, FALSE, args[1].c_str());
    auto *saved = static_cast<volatile LONG *>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    Logon l = Provider::Open(args[0]);
    if (FAILED(l.hr) || !saved) {
        return 3;
    }
    ULONG type = 0;
    ComPtr<IMAPIFolder> ipm;
    Buffer<SPropValue> eid;
    HrGetOneProp(l.store.Get(), PR_IPM_SUBTREE_ENTRYID, &eid);
    l.store->OpenEntry(eid->Value.bin.cb, (LPENTRYID)eid->Value.bin.lpb, nullptr, MAPI_MODIFY, &type,
                       reinterpret_cast<LPUNKNOWN *>(ipm.Put()));
    const std::wstring body(3000, L'b');
    for (int i = 0; i < kCrashMessages; ++i) {
        ComPtr<IMessage> m;
        ipm->CreateMessage(nullptr, 0, m.Put());
        std::vector<SPropValue> v(kCrashProps);
        for (int k = 0; k < kCrashProps; ++k) {
            v[k].ulPropTag = PROP_TAG(PT_LONG, 0x6600 + k);
            v[k].Value.l = i * 100 + k;
        }
        v[0].ulPropTag = PR_BODY_W;
        v[0].Value.lpszW = const_cast<wchar_t *>(body.c_str());
        m->SetProps(kCrashProps, v.data(), nullptr);
        Korvex::Test::AddressList list({{L"Ann", MAPI_TO}, {L"Ann", MAPI_TO}});
        m->ModifyRecipients(MODRECIP_ADD, list.Get());
        ComPtr<IAttach> a;
        ULONG num = 0;
        m->CreateAttach(nullptr, 0, &num, a.Put());
        std::vector<BYTE> data(5000, static_cast<BYTE>(i));
        SPropValue bin{};
        bin.ulPropTag = PR_ATTACH_DATA_BIN;
        bin.Value.bin = {static_cast<ULONG>(data.size()), data.data()};
        a->SetProps(1, &bin, nullptr);
        a->SaveChanges(0);
        if (SUCCEEDED(m->SaveChanges(0))) {
            InterlockedIncrement(saved);
        }
    }
    return 0;
}

class CrossProcessTest : public PstTest {
protected:
    // Starts this executable in a role; the caller waits and closes the handle.
    static HANDLE Start(const std::wstring &role, const std::vector<std::wstring> &args)
    {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --child=" + role;
        for (const auto &a : args) {
            command += L" \"" + a + L"\"";
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            return nullptr;
        }
        CloseHandle(process.hThread);
        return process.hProcess;
    }
};

// The store's own properties, written at once by one logon of the file, are what another logon
// (of this process or another) reads next, also after it read them before.
TEST_F(CrossProcessTest, StorePropertiesAnotherLogonWroteAreReadNext)
{
    Logon &first = Open();
    Logon second = Provider::Open(StorePath());
    ASSERT_EQ(S_OK, second.hr);
    auto comment = [](IMsgStore *store) {
        Buffer<SPropValue> value;
        return HrGetOneProp(store, PR_COMMENT_W, &value) == S_OK ? std::wstring(value->Value.lpszW) : std::wstring();
    };
    EXPECT_EQ(L"", comment(second.store.Get()));
    for (const wchar_t *text : {L"first run", L"second run"}) {
        SPropValue v{};
        v.ulPropTag = PR_COMMENT_W;
        v.Value.lpszW = const_cast<wchar_t *>(text);
        ASSERT_EQ(S_OK, first.store->SetProps(1, &v, nullptr));
        EXPECT_EQ(text, comment(second.store.Get()));
        EXPECT_EQ(text, comment(first.store.Get()));
    }
}

TEST_F(CrossProcessTest, WhatOneProcessSavedAnotherReadsBackIdentical)
{
    ASSERT_EQ(0, Korvex::Test::RunChild("pst_writer", {StorePath().wstring()}));
    Open();
    // Walk down by name, as a client would.
    auto child = [](IMAPIFolder *parent, const wchar_t *name) {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, parent->GetHierarchyTable(MAPI_UNICODE, table.Put()));
        SPropValue v{};
        v.ulPropTag = PR_DISPLAY_NAME_W;
        v.Value.lpszW = const_cast<wchar_t *>(name);
        SRestriction res{};
        res.rt = RES_PROPERTY;
        res.res.resProperty = {RELOP_EQ, PR_DISPLAY_NAME_W, &v};
        return EntryIds(table.Get(), &res);
    };
    auto work = child(Ipm(m_logon.store.Get()).Get(), L"Work");
    ASSERT_EQ(1u, work.size());
    auto projects = child(OpenFolder(m_logon.store.Get(), work[0]).Get(), L"Projects");
    ASSERT_EQ(1u, projects.size());
    ComPtr<IMAPIFolder> deep = OpenFolder(m_logon.store.Get(), projects[0]);
    ComPtr<IMAPITable> contents;
    ASSERT_EQ(S_OK, deep->GetContentsTable(0, contents.Put()));
    auto messages = EntryIds(contents.Get());
    ASSERT_EQ(1u, messages.size());
    ComPtr<IMessage> m = OpenMessage(m_logon.store.Get(), messages[0]);

    auto same = [](IMAPIProp *object, const PropCases &cases) {
        for (const auto &expected : cases.Values()) {
            Buffer<SPropValue> got;
            ASSERT_EQ(S_OK, HrGetOneProp(object, expected.ulPropTag, &got)) << std::hex << expected.ulPropTag;
            EXPECT_EQ(0, LPropCompareProp(const_cast<SPropValue *>(&expected), got.p)) << std::hex << expected.ulPropTag;
        }
    };
    PropCases cases;
    same(m.Get(), cases);
    EXPECT_EQ(L"Scenario", Text(m.Get(), PR_SUBJECT_W));
    EXPECT_EQ(L"Ann", Text(m.Get(), PR_DISPLAY_TO_W));
    ComPtr<IAttach> a;
    ASSERT_EQ(S_OK, m->OpenAttach(0, nullptr, 0, a.Put()));
    EXPECT_EQ(ATTACH_EMBEDDED_MSG, Long(a.Get(), PR_ATTACH_METHOD));
    ComPtr<IMessage> inner;
    ASSERT_EQ(S_OK, a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, reinterpret_cast<LPUNKNOWN *>(inner.Put())));
    PropCases innerCases(0x6700);
    same(inner.Get(), innerCases);
}

TEST_F(CrossProcessTest, AKilledWriterLeavesOnlyWholeMessages)
{
    Open();
    m_logon = Logon();
    const std::wstring name = L"Local\\kvx-pst-saved-" + std::to_wstring(GetCurrentProcessId());
    HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), name.c_str());
    ASSERT_NE(nullptr, map);
    auto *saved = static_cast<volatile LONG *>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    *saved = 0;
    HANDLE child = Start(L"pst_saver", {StorePath().wstring(), name});
    ASSERT_NE(nullptr, child);
    // Kill it in the middle of its saves.
    const DWORD start = GetTickCount();
    while (*saved < 150 && GetTickCount() - start < 60000 && WaitForSingleObject(child, 5) == WAIT_TIMEOUT) {
    }
    Sleep(37);
    TerminateProcess(child, 9);
    WaitForSingleObject(child, INFINITE);
    CloseHandle(child);
    const LONG reported = *saved;
    ASSERT_GE(reported, 150);
    ASSERT_LT(reported, kCrashMessages) << "the writer finished before it was killed";

    Open();
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, ipm->GetContentsTable(0, table.Put()));
    const auto ids = EntryIds(table.Get());
    EXPECT_GE(static_cast<LONG>(ids.size()), reported);
    EXPECT_LE(static_cast<LONG>(ids.size()), reported + 1);  // the save that committed as it was killed
    for (const auto &eid : ids) {
        ComPtr<IMessage> m = OpenMessage(m_logon.store.Get(), eid, 0);
        const LONG first = Long(m.Get(), PROP_TAG(PT_LONG, 0x6601));
        const LONG i = first / 100;
        for (int k = 1; k < kCrashProps; ++k) {
            ASSERT_EQ(i * 100 + k, Long(m.Get(), PROP_TAG(PT_LONG, 0x6600 + k))) << i;
        }
        ComPtr<IStream> body;
        ASSERT_EQ(S_OK, m->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN *>(body.Put())));
        STATSTG stat{};
        body->Stat(&stat, STATFLAG_NONAME);
        EXPECT_EQ(6000u, stat.cbSize.QuadPart);
        ComPtr<IMAPITable> recipients;
        ASSERT_EQ(S_OK, m->GetRecipientTable(0, recipients.Put()));
        ULONG count = 0;
        recipients->GetRowCount(0, &count);
        EXPECT_EQ(2u, count);
        ComPtr<IAttach> a;
        ASSERT_EQ(S_OK, m->OpenAttach(0, nullptr, 0, a.Put()));
        const auto data = Binary(a.Get(), PR_ATTACH_DATA_BIN);
        ASSERT_EQ(5000u, data.size());
        EXPECT_EQ(static_cast<BYTE>(i), data[4999]);
    }
    UnmapViewOfFile(const_cast<LONG *>(saved));
    CloseHandle(map);
}

}  // namespace
}  // namespace KvxPstTest
