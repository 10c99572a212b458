// The store as clients reach it: a profile with the personal-folders service, MAPILogonEx, the
// stores table, OpenMsgStore, and what one process saved read back by a new process, with entry ids
// routed and compared by the session.
#include "AddressList.h"
#include "PropCases.h"
#include "PstFixture.h"
#include "PstProfile.h"

#include "ChildProcess.h"
#include "ProfileSandbox.h"

#include <mapiguid.h>
#include <mspst.h>

#include <cstdio>
#include <cstring>

namespace KvxPstTest {
namespace {

// Writes a message into a store through a MAPI session, then has a child process log on to the
// same profile and check what comes back. MakeProfile sets up the profile; WithStore logs on,
// finds the store's row, opens the store and hands session and store to a body function, which
// leads to WriteScenario in the test process and ReadScenario in the child. Failures travel as
// step numbers: 1 to 8 for writing, 20 to 26 for logon and 30 to 40 for reading. What ReadScenario
// expects must match what WriteScenario stores.
LPTSTR W(const wchar_t *s) { return reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(s)); }

const char kProfile[] = "PstThroughMapi";
const wchar_t kProfileW[] = L"PstThroughMapi";  // MAPI_UNICODE logons take it wide
const wchar_t kDisplay[] = L"Archive \x00e9t\x00e9";
// MAPI_NEW_SESSION keeps a logon from joining a session that already exists, and with no logon UI
// flag a bad profile fails instead of showing a dialog.
constexpr ULONG kSessionFlags = MAPI_EXTENDED | MAPI_UNICODE | MAPI_NO_MAIL | MAPI_NEW_SESSION;
const BYTE kPstProvider[] = MSPST_UID_PROVIDER;

// Adds the service and names the store file through the service's entry, as its configurator does.
HRESULT MakeProfile(const std::wstring &path)
{
    PstProfile profile(kProfile);
    HRESULT hr = profile.Create();
    if (FAILED(hr)) {
        return hr;
    }
    char narrow[MAX_PATH * 2] = {};
    ::WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
    SPropValue props[2]{};
    props[0].ulPropTag = PR_PST_PATH;
    props[0].Value.lpszA = narrow;
    props[1].ulPropTag = PR_DISPLAY_NAME_W;
    props[1].Value.lpszW = const_cast<wchar_t *>(kDisplay);
    return profile.Configure(2, props);
}

// The personal-folders row of the stores table.
struct StoreRow {
    // Stays a failure until a matching row is found; the two ids are filled only together with
    // S_OK.
    HRESULT hr = MAPI_E_NOT_FOUND;
    std::vector<BYTE> entryId;
    std::vector<BYTE> mdbProvider;
};

StoreRow FindStore(IMAPISession *session)
{
    StoreRow out;
    ComPtr<IMAPITable> table;
    out.hr = session->GetMsgStoresTable(MAPI_UNICODE, table.Put());
    if (FAILED(out.hr)) {
        return out;
    }
    SizedSPropTagArray(3, columns) = {3, {PR_DISPLAY_NAME_W, PR_ENTRYID, PR_MDB_PROVIDER}};
    LPSRowSet rows = nullptr;
    out.hr = HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
    if (FAILED(out.hr)) {
        return out;
    }
    out.hr = MAPI_E_NOT_FOUND;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        // A column the row lacks comes back with an error type in its tag, so the tags are checked
        // before the values are read. A row that matches in name but lacks an id is passed over.
        if (v[0].ulPropTag == PR_DISPLAY_NAME_W && std::wcscmp(v[0].Value.lpszW, kDisplay) == 0 &&
            v[1].ulPropTag == PR_ENTRYID && v[2].ulPropTag == PR_MDB_PROVIDER) {
            out.entryId.assign(v[1].Value.bin.lpb, v[1].Value.bin.lpb + v[1].Value.bin.cb);
            out.mdbProvider.assign(v[2].Value.bin.lpb, v[2].Value.bin.lpb + v[2].Value.bin.cb);
            out.hr = S_OK;
        }
    }
    FreeProws(rows);
    return out;
}

std::vector<BYTE> Bytes(IMAPIProp *object, ULONG tag)
{
    Buffer<SPropValue> v;
    // A failed read gives an empty vector, which a comparison with a real id then shows as a
    // mismatch. The tag must be of binary type, because the value is read as one.
    if (FAILED(HrGetOneProp(object, tag, &v))) {
        return {};
    }
    return std::vector<BYTE>(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
}

std::wstring Text(IMAPIProp *object, ULONG tag)
{
    Buffer<SPropValue> v;
    // A missing property reads as an empty string, so callers compare with text that is not empty.
    return SUCCEEDED(HrGetOneProp(object, tag, &v)) ? std::wstring(v->Value.lpszW) : std::wstring();
}

// MAPI takes ids by non-const pointer, hence the cast. The result points into the vector and is
// valid only while that vector lives unchanged.
LPENTRYID Id(const std::vector<BYTE> &id) { return reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id.data())); }
ULONG Cb(const std::vector<BYTE> &id) { return static_cast<ULONG>(id.size()); }

// T must be the interface that belongs to the object the id names: no interface is asked for, and
// the type that comes back is not compared.
template <class T>
ComPtr<T> OpenAs(IMsgStore *store, const std::vector<BYTE> &id, ULONG flags = MAPI_MODIFY)
{
    ULONG type = 0;
    ComPtr<T> out;
    if (FAILED(store->OpenEntry(Cb(id), Id(id), nullptr, flags, &type, reinterpret_cast<LPUNKNOWN *>(out.Put())))) {
        return {};
    }
    return out;
}

// The one entry of a table whose display name or subject is this text.
std::vector<BYTE> Named(IMAPITable *table, ULONG tag, const wchar_t *name)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszW = const_cast<wchar_t *>(name);
    SRestriction res{};
    res.rt = RES_PROPERTY;
    res.res.resProperty = {RELOP_EQ, tag, &v};
    SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    std::vector<BYTE> out;
    if (SUCCEEDED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), &res, nullptr, 0, &rows))) {
        // No match and several matches both give an empty id, so a duplicate name is never settled
        // by picking one.
        if (rows->cRows == 1) {
            const SBinary &b = rows->aRow[0].lpProps[0].Value.bin;
            out.assign(b.lpb, b.lpb + b.cb);
        }
        FreeProws(rows);
    }
    return out;
}

// Writes the scenario into the store; 0 or the number of the step that failed.
int WriteScenario(IMsgStore *store)
{
    ComPtr<IMAPIFolder> ipm = OpenAs<IMAPIFolder>(store, Bytes(store, PR_IPM_SUBTREE_ENTRYID));
    if (!ipm) {
        return 1;
    }
    ComPtr<IMAPIFolder> folder;
    // Without OPEN_IF_EXISTS, a folder of this name already in the store makes the step fail, so
    // the scenario runs once per store.
    if (FAILED(ipm->CreateFolder(FOLDER_GENERIC, W(L"Through MAPI"), nullptr, nullptr, MAPI_UNICODE, folder.Put()))) {
        return 2;
    }
    ComPtr<IMessage> m;
    if (FAILED(folder->CreateMessage(nullptr, 0, m.Put()))) {
        return 3;
    }
    PropCases cases;
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<wchar_t *>(L"Routed");
    // The subject is set after the cases, so it is "Routed" whatever they contain; ReadScenario
    // finds the message by it.
    if (FAILED(m->SetProps(static_cast<ULONG>(cases.Values().size()), const_cast<SPropValue *>(cases.Values().data()),
                           nullptr)) ||
        FAILED(m->SetProps(1, &subject, nullptr))) {
        return 4;
    }
    Korvex::Test::AddressList list({{L"Ann", MAPI_TO}});
    if (FAILED(m->ModifyRecipients(MODRECIP_ADD, list.Get()))) {
        return 5;
    }
    ULONG num = 0;
    ComPtr<IAttach> a;
    if (FAILED(m->CreateAttach(nullptr, 0, &num, a.Put()))) {
        return 6;
    }
    SPropValue method{};
    method.ulPropTag = PR_ATTACH_METHOD;
    method.Value.l = ATTACH_EMBEDDED_MSG;
    ComPtr<IMessage> inner;
    if (FAILED(a->SetProps(1, &method, nullptr)) ||
        FAILED(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                               reinterpret_cast<LPUNKNOWN *>(inner.Put())))) {
        return 7;
    }
    // ReadScenario builds its expected values with the same argument; change both together.
    PropCases innerCases(0x6700);
    // Saves run from the inside out: the inner message into the attachment, the attachment into
    // the message, the message into the store. Saving an outer object first would leave the inner
    // changes out of what is stored.
    if (FAILED(inner->SetProps(static_cast<ULONG>(innerCases.Values().size()),
                               const_cast<SPropValue *>(innerCases.Values().data()), nullptr)) ||
        FAILED(inner->SaveChanges(0)) || FAILED(a->SaveChanges(0)) || FAILED(m->SaveChanges(KEEP_OPEN_READWRITE))) {
        return 8;
    }
    return 0;
}

// Stops at the first property that is missing or compares unequal and prints its tag, which tells
// more than the step number the caller returns.
bool Same(IMAPIProp *object, const PropCases &cases)
{
    for (const auto &expected : cases.Values()) {
        Buffer<SPropValue> got;
        if (FAILED(HrGetOneProp(object, expected.ulPropTag, &got)) ||
            LPropCompareProp(const_cast<SPropValue *>(&expected), got.p) != 0) {
            std::fprintf(stderr, "property %08lx differs\n", expected.ulPropTag);
            return false;
        }
    }
    return true;
}

// Reads the scenario back through a new logon; 0 or the number of the step that failed.
int ReadScenario(IMAPISession *session, IMsgStore *store)
{
    ComPtr<IMAPIFolder> ipm = OpenAs<IMAPIFolder>(store, Bytes(store, PR_IPM_SUBTREE_ENTRYID));
    ComPtr<IMAPITable> hierarchy;
    if (!ipm || FAILED(ipm->GetHierarchyTable(MAPI_UNICODE, hierarchy.Put()))) {
        return 30;
    }
    ComPtr<IMAPIFolder> folder =
        OpenAs<IMAPIFolder>(store, Named(hierarchy.Get(), PR_DISPLAY_NAME_W, L"Through MAPI"));
    ComPtr<IMAPITable> contents;
    if (!folder || FAILED(folder->GetContentsTable(MAPI_UNICODE, contents.Put()))) {
        return 31;
    }
    const std::vector<BYTE> messageId = Named(contents.Get(), PR_SUBJECT_W, L"Routed");
    ComPtr<IMessage> m = OpenAs<IMessage>(store, messageId);
    if (!m) {
        return 32;
    }
    PropCases cases;
    if (!Same(m.Get(), cases) || Text(m.Get(), PR_DISPLAY_TO_W) != L"Ann") {
        return 33;
    }
    ComPtr<IMAPITable> recipients;
    SizedSPropTagArray(2, rcols) = {2, {PR_DISPLAY_NAME_W, PR_RECIPIENT_TYPE}};
    LPSRowSet rows = nullptr;
    if (FAILED(m->GetRecipientTable(MAPI_UNICODE, recipients.Put())) ||
        FAILED(HrQueryAllRows(recipients.Get(), reinterpret_cast<LPSPropTagArray>(&rcols), nullptr, nullptr, 0, &rows))) {
        return 34;
    }
    // The result is worked out before FreeProws, since the name lives in the row memory, and kept
    // in a bool so that the rows are freed on both outcomes.
    const bool recipientOk = rows->cRows == 1 && rows->aRow[0].lpProps[0].ulPropTag == PR_DISPLAY_NAME_W &&
                             std::wcscmp(rows->aRow[0].lpProps[0].Value.lpszW, L"Ann") == 0 &&
                             rows->aRow[0].lpProps[1].Value.l == MAPI_TO;
    FreeProws(rows);
    if (!recipientOk) {
        return 35;
    }
    ComPtr<IAttach> a;
    ComPtr<IMessage> inner;
    // Number 0 is expected for the only attachment written. Without MAPI_CREATE the embedded
    // message opens only if it was really stored.
    if (FAILED(m->OpenAttach(0, nullptr, 0, a.Put())) ||
        FAILED(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, reinterpret_cast<LPUNKNOWN *>(inner.Put())))) {
        return 36;
    }
    PropCases innerCases(0x6700);
    if (!Same(inner.Get(), innerCases)) {
        return 37;
    }

    // The session routes the message's id to the store's logon, and compares ids through it.
    ULONG type = 0;
    ComPtr<IMessage> routed;
    // Nothing but the id is given here, so the session has to find the store that owns it.
    if (FAILED(session->OpenEntry(Cb(messageId), Id(messageId), nullptr, 0, &type,
                                  reinterpret_cast<LPUNKNOWN *>(routed.Put()))) ||
        type != MAPI_MESSAGE || Text(routed.Get(), PR_SUBJECT_W) != L"Routed") {
        return 38;
    }
    const std::vector<BYTE> folderId = Bytes(folder.Get(), PR_ENTRYID);
    std::vector<BYTE> flagged = messageId;
    flagged[0] = 0x80;  // the flag bytes do not count
    struct Case {
        const std::vector<BYTE> &a;
        const std::vector<BYTE> &b;
        ULONG expected;
    };
    const std::vector<BYTE> storeId = Bytes(store, PR_ENTRYID);
    const StoreRow row = FindStore(session);
    // Bytes returns a temporary here; the braces bind it to the reference member and keep it alive
    // as long as the array. The cases cover one message opened two ways, one id with other flags,
    // two different objects, and the store's own id against its table row.
    const Case compare[] = {
        {messageId, Bytes(routed.Get(), PR_ENTRYID), TRUE},
        {messageId, flagged, TRUE},
        {messageId, folderId, FALSE},
        {storeId, row.entryId, TRUE},
    };
    for (const auto &c : compare) {
        // 2 is neither TRUE nor FALSE, so a call that succeeds without writing a result still
        // fails the case.
        ULONG result = 2;
        if (FAILED(session->CompareEntryIDs(Cb(c.a), Id(c.a), Cb(c.b), Id(c.b), 0, &result)) || result != c.expected) {
            std::fprintf(stderr, "CompareEntryIDs case %d\n", static_cast<int>(&c - compare));
            return 39;
        }
    }
    // The store's own id opens the same store again through the session.
    ComPtr<IMsgStore> again;
    if (FAILED(session->OpenEntry(Cb(storeId), Id(storeId), nullptr, 0, &type,
                                  reinterpret_cast<LPUNKNOWN *>(again.Put()))) ||
        type != MAPI_STORE || Bytes(again.Get(), PR_ENTRYID) != storeId) {
        return 40;
    }
    return 0;
}

// Logs on to the profile, finds and opens the store; 0 or the number of the step that failed.
int WithStore(int (*body)(IMAPISession *, IMsgStore *))
{
    ComPtr<IMAPISession> session;
    if (FAILED(MAPILogonEx(0, W(kProfileW), nullptr, kSessionFlags, session.Put()))) {
        return 20;
    }
    const StoreRow row = FindStore(session.Get());
    if (FAILED(row.hr)) {
        return 21;
    }
    if (row.mdbProvider != std::vector<BYTE>(kPstProvider, kPstProvider + sizeof kPstProvider)) {
        return 22;
    }
    int rc = 0;
    {
        // This scope releases both store pointers before the session logs off below.
        ComPtr<IMsgStore> store;
        if (FAILED(session->OpenMsgStore(0, Cb(row.entryId), Id(row.entryId), nullptr, MDB_WRITE | MDB_NO_DIALOG,
                                         store.Put()))) {
            return 23;
        }
        if (Text(store.Get(), PR_DISPLAY_NAME_W) != kDisplay ||
            Bytes(store.Get(), PR_MDB_PROVIDER) != std::vector<BYTE>(kPstProvider, kPstProvider + sizeof kPstProvider)) {
            return 24;
        }
        // Once logged on, the table shows the store's own id; the id it showed before still opens and
        // names the same store.
        const std::vector<BYTE> storeId = Bytes(store.Get(), PR_ENTRYID);
        if (FindStore(session.Get()).entryId != storeId) {
            return 25;
        }
        ComPtr<IMsgStore> again;
        ULONG same = FALSE;
        if (FAILED(session->OpenMsgStore(0, Cb(row.entryId), Id(row.entryId), nullptr, MDB_WRITE | MDB_NO_DIALOG,
                                         again.Put())) ||
            Bytes(again.Get(), PR_ENTRYID) != storeId ||
            FAILED(session->CompareEntryIDs(Cb(row.entryId), Id(row.entryId), Cb(storeId), Id(storeId), 0, &same)) ||
            !same) {
            return 26;
        }
        rc = body(session.Get(), store.Get());
    }
    session->Logoff(0, 0, 0);
    return rc;
}

// Runs in a process of its own, so MAPI has to be initialized here too. Exit code 2 means that
// this failed; other nonzero codes come from WithStore and ReadScenario.
KVX_CHILD_ROLE(pst_mapi_reader)
{
    if (FAILED(MAPIInitialize(nullptr))) {
        return 2;
    }
    const int rc = WithStore(ReadScenario);
    MAPIUninitialize();
    return rc;
}

class ThroughMapiTest : public testing::Test {
protected:
    void SetUp() override
    {
        Korvex::Test::ProfileSandbox::Clean();
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        m_initialized = true;
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so MAPI is released only
        // if it was initialized. This comes before the sandbox is cleaned.
        if (m_initialized) {
            MAPIUninitialize();
        }
        Korvex::Test::ProfileSandbox::Clean();
    }

    Korvex::Test::TempDir m_dir;
    bool m_initialized = false;
};

TEST_F(ThroughMapiTest, WhatOneSessionSavedANewProcessReadsBackThroughItsSession)
{
    const std::filesystem::path path = m_dir / L"archive.kdb";
    ASSERT_EQ(S_OK, MakeProfile(path.wstring()));
    // The lambda captures nothing, so it converts to the function pointer WithStore takes; it
    // drops the session, which WriteScenario does not need. A result of 0 also means that this
    // session has logged off before the child starts.
    ASSERT_EQ(0, WithStore([](IMAPISession *, IMsgStore *store) { return WriteScenario(store); }));
    EXPECT_TRUE(std::filesystem::exists(path));
    // The child gets no path: it reaches the file through the profile alone, and a nonzero result
    // tells where it failed.
    EXPECT_EQ(0, Korvex::Test::RunChild("pst_mapi_reader", {}));
}

}  // namespace
}  // namespace KvxPstTest
