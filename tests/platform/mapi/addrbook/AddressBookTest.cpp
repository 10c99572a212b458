// The session's address book over the fake address-book provider (FAKEBOOK32.DLL): provider logon,
// the root hierarchy, routing of entry ids, the search path and default directory kept in the
// profile, name resolution and the documented errors.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>
#include <mapix.h>

#include "ChildProcess.h"
#include "FakeBookIds.h"
#include "ProfileSandbox.h"
#include "common/ComPtr.h"

#include <cstring>
#include <string>
#include <vector>

using KvxPlatform::ComPtr;

namespace {

LPTSTR A(const char *s) { return reinterpret_cast<LPTSTR>(const_cast<char *>(s)); }
LPENTRYID Eid(std::vector<BYTE> &id) { return reinterpret_cast<LPENTRYID>(id.data()); }
ULONG Cb(const std::vector<BYTE> &id) { return static_cast<ULONG>(id.size()); }

const BYTE kOneOffUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                             0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};

struct ScopedMapi {
    ScopedMapi() { ok = MAPIInitialize(nullptr) == S_OK; }
    ~ScopedMapi()
    {
        if (ok) {
            MAPIUninitialize();
        }
    }
    bool ok;
};

struct RowsHolder {
    LPSRowSet rows = nullptr;
    ~RowsHolder() { FreeProws(rows); }
};

struct AdrListHolder {
    LPADRLIST list = nullptr;
    ~AdrListHolder() { FreePadrlist(list); }
};

HRESULT MakeProfile(const char *name, const std::vector<const char *> &services)
{
    ComPtr<IProfAdmin> admin;
    HRESULT hr = MAPIAdminProfiles(0, admin.Put());
    if (SUCCEEDED(hr)) {
        hr = admin->CreateProfile(A(name), nullptr, 0, 0);
    }
    ComPtr<IMsgServiceAdmin> admins;
    if (SUCCEEDED(hr)) {
        hr = admin->AdminServices(A(name), nullptr, 0, 0, admins.Put());
    }
    for (const char *s : services) {
        if (SUCCEEDED(hr)) {
            hr = admins->CreateMsgService(A(s), nullptr, 0, 0);
        }
    }
    return hr;
}

HRESULT Logon(ComPtr<IMAPISession> &session)
{
    return MAPILogonEx(0, A("P"), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_NO_MAIL, session.Put());
}

std::string DisplayName(IUnknown *object)
{
    ComPtr<IMAPIProp> prop;
    if (FAILED(object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Put())))) {
        return "(no IMAPIProp)";
    }
    LPSPropValue v = nullptr;
    std::string name = SUCCEEDED(HrGetOneProp(prop.Get(), PR_DISPLAY_NAME_A, &v)) ? v->Value.lpszA : "(none)";
    MAPIFreeBuffer(v);
    return name;
}

// One recipient with a display name (and a recipient type the address book must keep).
LPADRLIST OneRecipient(const char *name, ULONG nameTag = PR_DISPLAY_NAME_A)
{
    LPADRLIST list = nullptr;
    MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void **>(&list));
    list->cEntries = 1;
    list->aEntries[0].ulReserved1 = 0;
    list->aEntries[0].cValues = 2;
    const size_t length = std::strlen(name) + 1;
    MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<void **>(&list->aEntries[0].rgPropVals));
    LPSPropValue v = list->aEntries[0].rgPropVals;
    v[0].ulPropTag = nameTag;
    if (PROP_TYPE(nameTag) == PT_UNICODE) {
        MAPIAllocateMore(static_cast<ULONG>(length * sizeof(wchar_t)), v, reinterpret_cast<void **>(&v[0].Value.lpszW));
        for (size_t i = 0; i < length; ++i) {
            v[0].Value.lpszW[i] = static_cast<wchar_t>(name[i]);
        }
    } else {
        MAPIAllocateMore(static_cast<ULONG>(length), v, reinterpret_cast<void **>(&v[0].Value.lpszA));
        std::memcpy(v[0].Value.lpszA, name, length);
    }
    v[1].ulPropTag = PR_RECIPIENT_TYPE;
    v[1].Value.l = MAPI_CC;
    return list;
}

LONG WINAPI NoNotifications(LPVOID, ULONG, LPNOTIFICATION) { return 0; }

const SPropValue *Find(const ADRENTRY &entry, ULONG tag) { return PpropFindProp(entry.rgPropVals, entry.cValues, tag); }

class AddressBookTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_mapi.ok);
        ASSERT_EQ(S_OK, MakeProfile("P", {"KVX_FAKE_AB"}));
        ASSERT_EQ(S_OK, Logon(m_session));
        ASSERT_EQ(S_OK, m_session->OpenAddressBook(0, nullptr, 0, m_book.Put()));
    }

    Korvex::Test::ProfileSandbox m_sandbox;
    ScopedMapi m_mapi;
    ComPtr<IMAPISession> m_session;
    ComPtr<IAddrBook> m_book;
};

TEST_F(AddressBookTest, OneAddressBookPerSession)
{
    ComPtr<IAddrBook> again;
    ASSERT_EQ(S_OK, m_session->OpenAddressBook(0, &IID_IAddrBook, AB_NO_DIALOG, again.Put()));
    EXPECT_EQ(m_book.Get(), again.Get());
    ComPtr<IMAPISession> other;
    ASSERT_EQ(S_OK, Logon(other));
    ComPtr<IAddrBook> otherBook;
    ASSERT_EQ(S_OK, other->OpenAddressBook(0, nullptr, 0, otherBook.Put()));
    EXPECT_NE(m_book.Get(), otherBook.Get());
}

TEST_F(AddressBookTest, RootHierarchyListsTheProviderContainers)
{
    ULONG type = 0;
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(S_OK, m_book->OpenEntry(0, nullptr, nullptr, 0, &type, unknown.Put()));
    EXPECT_EQ(static_cast<ULONG>(MAPI_ABCONT), type);
    ComPtr<IABContainer> root;
    ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IABContainer, reinterpret_cast<void **>(root.Put())));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, root->GetHierarchyTable(0, table.Put()));
    SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_DISPLAY_NAME_A, PR_AB_PROVIDER_ID}};
    RowsHolder rows;
    ASSERT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                   &rows.rows));
    ASSERT_EQ(1u, rows.rows->cRows);
    const SPropValue *v = rows.rows->aRow[0].lpProps;
    EXPECT_EQ(FakeBook::Id(FakeBook::Directory), std::vector<BYTE>(v[0].Value.bin.lpb, v[0].Value.bin.lpb + v[0].Value.bin.cb));
    EXPECT_STREQ("Fake Directory", v[1].Value.lpszA);
    ASSERT_EQ(PR_AB_PROVIDER_ID, v[2].ulPropTag);
    ASSERT_EQ(16u, v[2].Value.bin.cb);
    EXPECT_EQ(0, std::memcmp(v[2].Value.bin.lpb, FakeBook::ProviderUid().ab, 16));
    // Contents of the root: there are none.
    ComPtr<IMAPITable> contents;
    EXPECT_EQ(MAPI_E_NO_SUPPORT, root->GetContentsTable(0, contents.Put()));
}

TEST_F(AddressBookTest, OpensEntriesThroughTheirProvider)
{
    struct Case {
        std::vector<BYTE> id;
        ULONG type;
        const char *name;
    };
    const Case cases[] = {
        {FakeBook::Id(FakeBook::Directory), MAPI_ABCONT, "Fake Directory"},
        {FakeBook::Id(FakeBook::User, 2), MAPI_MAILUSER, "Bob Brown"},
        {FakeBook::Id(FakeBook::User, 0), MAPI_MAILUSER, "Alice Archer"},
    };
    for (auto c : cases) {
        ULONG type = 0;
        ComPtr<IUnknown> object;
        ASSERT_EQ(S_OK, m_book->OpenEntry(Cb(c.id), Eid(c.id), nullptr, 0, &type, object.Put())) << c.name;
        EXPECT_EQ(c.type, type) << c.name;
        EXPECT_EQ(c.name, DisplayName(object.Get()));
        // The session routes the same id to the same provider.
        ComPtr<IUnknown> bySession;
        ASSERT_EQ(S_OK, m_session->OpenEntry(Cb(c.id), Eid(c.id), nullptr, 0, &type, bySession.Put())) << c.name;
        EXPECT_EQ(c.name, DisplayName(bySession.Get()));
    }
}

TEST_F(AddressBookTest, CompareEntryIdsRoutesToTheProvider)
{
    auto bob = FakeBook::Id(FakeBook::User, 2);
    auto bobAgain = FakeBook::Id(FakeBook::User, 2);
    auto alice = FakeBook::Id(FakeBook::User, 0);
    auto directory = FakeBook::Id(FakeBook::Directory);
    struct Case {
        std::vector<BYTE> *a;
        std::vector<BYTE> *b;
        ULONG same;
    };
    const Case cases[] = {{&bob, &bobAgain, TRUE}, {&bob, &alice, FALSE}, {&directory, &bob, FALSE}};
    for (const auto &c : cases) {
        ULONG result = 2;
        ASSERT_EQ(S_OK, m_book->CompareEntryIDs(Cb(*c.a), Eid(*c.a), Cb(*c.b), Eid(*c.b), 0, &result));
        EXPECT_EQ(c.same, result);
        result = 2;
        ASSERT_EQ(S_OK, m_session->CompareEntryIDs(Cb(*c.a), Eid(*c.a), Cb(*c.b), Eid(*c.b), 0, &result));
        EXPECT_EQ(c.same, result);
    }
}

TEST_F(AddressBookTest, BadInputGetsTheDocumentedCodes)
{
    std::vector<BYTE> unknown(22, 0x5A);
    auto bob = FakeBook::Id(FakeBook::User, 2);
    ULONG type = 0;
    ULONG result = 0;
    ComPtr<IUnknown> object;
    EXPECT_EQ(MAPI_E_UNKNOWN_ENTRYID, m_book->OpenEntry(Cb(unknown), Eid(unknown), nullptr, 0, &type, object.Put()));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_book->OpenEntry(Cb(bob), Eid(bob), nullptr, 0, nullptr, object.Put()));
    EXPECT_EQ(MAPI_E_UNKNOWN_ENTRYID,
              m_book->CompareEntryIDs(Cb(unknown), Eid(unknown), Cb(bob), Eid(bob), 0, &result));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_book->CompareEntryIDs(Cb(bob), Eid(bob), Cb(bob), Eid(bob), 0, nullptr));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_book->GetSearchPath(0, nullptr));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_book->SetSearchPath(0, nullptr));
    SPropValue name{};
    name.ulPropTag = PR_DISPLAY_NAME_A;
    name.Value.lpszA = const_cast<LPSTR>("no id");
    SRowSet noId{1, {{0, 1, &name}}};
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_book->SetSearchPath(0, &noId));
    EXPECT_EQ(MAPI_E_UNKNOWN_ENTRYID, m_book->SetDefaultDir(Cb(unknown), Eid(unknown)));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_book->SetPAB(0, nullptr));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_book->ResolveName(0, 0, nullptr, nullptr));
    // Dialogs and what needs them: this MAPI has no user interface.
    ADRPARM parms{};
    parms.ulFlags = DIALOG_MODAL;
    LPADRLIST picked = nullptr;
    ULONG_PTR ui = 0;
    EXPECT_EQ(MAPI_E_NO_SUPPORT, m_book->Address(&ui, &parms, &picked));
    ULONG ui32 = 0;
    EXPECT_EQ(MAPI_E_NO_SUPPORT,
              m_book->Details(&ui32, nullptr, nullptr, Cb(bob), Eid(bob), nullptr, nullptr, nullptr, DIALOG_MODAL));
    ULONG cb = 1;
    LPENTRYID id = nullptr;
    EXPECT_EQ(MAPI_E_NO_SUPPORT, m_book->NewEntry(0, 0, 0, nullptr, 0, nullptr, &cb, &id));
    ULONG count = 1;
    LPSPropValue options = nullptr;
    EXPECT_EQ(MAPI_E_NO_SUPPORT, m_book->QueryDefaultRecipOpt(A("SMTP"), 0, &count, &options));
    EXPECT_EQ(MAPI_E_NO_SUPPORT, m_book->RecipOptions(0, 0, nullptr));
    EXPECT_EQ(MAPI_E_UNKNOWN_ENTRYID, m_book->Advise(Cb(unknown), Eid(unknown), fnevObjectModified,
                                                     reinterpret_cast<LPMAPIADVISESINK>(m_book.Get()), &cb));
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_book->Unadvise(12345));
    // After the session ends the address book answers no more.
    ASSERT_EQ(S_OK, m_session->Logoff(0, 0, 0));
    EXPECT_EQ(MAPI_E_END_OF_SESSION, m_book->OpenEntry(Cb(bob), Eid(bob), nullptr, 0, &type, object.Put()));
    LPSRowSet path = nullptr;
    EXPECT_EQ(MAPI_E_END_OF_SESSION, m_book->GetSearchPath(0, &path));
    ComPtr<IAddrBook> book;
    EXPECT_EQ(MAPI_E_END_OF_SESSION, m_session->OpenAddressBook(0, nullptr, 0, book.Put()));
}

TEST_F(AddressBookTest, SearchPathAndDirectoriesDefaultToTheTopLevelContainers)
{
    RowsHolder path;
    ASSERT_EQ(S_OK, m_book->GetSearchPath(MAPI_UNICODE, &path.rows));
    ASSERT_EQ(1u, path.rows->cRows);
    const SPropValue *v = path.rows->aRow[0].lpProps;
    ASSERT_EQ(PR_ENTRYID, v[0].ulPropTag);
    EXPECT_EQ(FakeBook::Id(FakeBook::Directory), std::vector<BYTE>(v[0].Value.bin.lpb, v[0].Value.bin.lpb + v[0].Value.bin.cb));
    ASSERT_EQ(PR_DISPLAY_NAME_W, v[1].ulPropTag);
    EXPECT_STREQ(L"Fake Directory", v[1].Value.lpszW);
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    ASSERT_EQ(S_OK, m_book->GetDefaultDir(&cb, &id));
    EXPECT_EQ(FakeBook::Id(FakeBook::Directory), std::vector<BYTE>(reinterpret_cast<BYTE *>(id), reinterpret_cast<BYTE *>(id) + cb));
    MAPIFreeBuffer(id);
    // No personal address book has been chosen.
    ASSERT_EQ(S_OK, m_book->GetPAB(&cb, &id));
    EXPECT_EQ(0u, cb);
    EXPECT_EQ(nullptr, id);
}

// A later process on the same profile: the search path is empty, the default directory and the
// personal address book are the fake directory, and nothing resolves without containers.
KVX_CHILD_ROLE(readpath)
{
    ScopedMapi mapi;
    ComPtr<IMAPISession> session;
    ComPtr<IAddrBook> book;
    if (Logon(session) != S_OK || session->OpenAddressBook(0, nullptr, 0, book.Put()) != S_OK) {
        return 10;
    }
    RowsHolder path;
    if (book->GetSearchPath(0, &path.rows) != S_OK || path.rows->cRows != 0) {
        return 11;
    }
    const auto directory = FakeBook::Id(FakeBook::Directory);
    for (int pab = 0; pab < 2; ++pab) {
        ULONG cb = 0;
        LPENTRYID id = nullptr;
        HRESULT hr = pab ? book->GetPAB(&cb, &id) : book->GetDefaultDir(&cb, &id);
        const bool same = hr == S_OK && cb == directory.size() && std::memcmp(id, directory.data(), cb) == 0;
        MAPIFreeBuffer(id);
        if (!same) {
            return 12 + pab;
        }
    }
    AdrListHolder list;
    list.list = OneRecipient("Bob");
    return book->ResolveName(0, 0, nullptr, list.list) == MAPI_E_NOT_FOUND ? 0 : 14;
}

TEST_F(AddressBookTest, SearchPathAndDirectoriesPersistInTheProfile)
{
    SRowSet empty{0, {}};
    ASSERT_EQ(S_OK, m_book->SetSearchPath(0, &empty));
    auto directory = FakeBook::Id(FakeBook::Directory);
    ASSERT_EQ(S_OK, m_book->SetDefaultDir(Cb(directory), Eid(directory)));
    ASSERT_EQ(S_OK, m_book->SetPAB(Cb(directory), Eid(directory)));
    EXPECT_EQ(0, Korvex::Test::RunChild("readpath", {}));
    // Back to the directory: a new session reads it with its display name.
    SPropValue id{};
    id.ulPropTag = PR_ENTRYID;
    id.Value.bin.cb = Cb(directory);
    id.Value.bin.lpb = directory.data();
    SRowSet one{1, {{0, 1, &id}}};
    ASSERT_EQ(S_OK, m_book->SetSearchPath(0, &one));
    ComPtr<IMAPISession> later;
    ComPtr<IAddrBook> laterBook;
    ASSERT_EQ(S_OK, Logon(later));
    ASSERT_EQ(S_OK, later->OpenAddressBook(0, nullptr, 0, laterBook.Put()));
    RowsHolder path;
    ASSERT_EQ(S_OK, laterBook->GetSearchPath(0, &path.rows));
    ASSERT_EQ(1u, path.rows->cRows);
    ASSERT_EQ(PR_DISPLAY_NAME_A, path.rows->aRow[0].lpProps[1].ulPropTag);
    EXPECT_STREQ("Fake Directory", path.rows->aRow[0].lpProps[1].Value.lpszA);
}

TEST_F(AddressBookTest, ResolveNameWalksTheSearchPath)
{
    struct Case {
        const char *text;
        ULONG nameTag;
        HRESULT expected;
        const char *address;  // the resolved PR_EMAIL_ADDRESS, null when unresolved
        bool oneOff;
    };
    const Case cases[] = {
        {"Bob", PR_DISPLAY_NAME_A, S_OK, "bob@example.com", false},
        {"bob", PR_DISPLAY_NAME_W, S_OK, "bob@example.com", false},
        {"alan@", PR_DISPLAY_NAME_A, S_OK, "alan@example.com", false},
        {"Al", PR_DISPLAY_NAME_A, MAPI_E_AMBIGUOUS_RECIP, nullptr, false},
        {"Zed", PR_DISPLAY_NAME_A, MAPI_E_NOT_FOUND, nullptr, false},
        {"zed@example.org", PR_DISPLAY_NAME_A, S_OK, "zed@example.org", true},
        {"zed @example.org", PR_DISPLAY_NAME_A, MAPI_E_NOT_FOUND, nullptr, false},
    };
    for (const auto &c : cases) {
        AdrListHolder list;
        list.list = OneRecipient(c.text, c.nameTag);
        const ULONG flags = PROP_TYPE(c.nameTag) == PT_UNICODE ? MAPI_UNICODE : 0;
        EXPECT_EQ(c.expected, m_book->ResolveName(0, flags, nullptr, list.list)) << c.text;
        const ADRENTRY &entry = list.list->aEntries[0];
        const SPropValue *id = Find(entry, PR_ENTRYID);
        ASSERT_EQ(c.address != nullptr, id != nullptr) << c.text;
        const SPropValue *type = Find(entry, PR_RECIPIENT_TYPE);
        ASSERT_NE(nullptr, type) << c.text;
        EXPECT_EQ(MAPI_CC, type->Value.l) << c.text;
        if (!c.address) {
            continue;
        }
        const SPropValue *address = Find(entry, PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_EMAIL_ADDRESS_A)));
        ASSERT_NE(nullptr, address) << c.text;
        const std::wstring wide = PROP_TYPE(address->ulPropTag) == PT_UNICODE
                                      ? std::wstring(address->Value.lpszW)
                                      : std::wstring(address->Value.lpszA, address->Value.lpszA + std::strlen(address->Value.lpszA));
        EXPECT_EQ(std::wstring(c.address, c.address + std::strlen(c.address)), wide) << c.text;
        ASSERT_GE(id->Value.bin.cb, 20u);
        EXPECT_EQ(c.oneOff, std::memcmp(id->Value.bin.lpb + 4, kOneOffUid, 16) == 0) << c.text;
    }
}

TEST_F(AddressBookTest, PrepareRecipsFillsTheAskedColumns)
{
    AdrListHolder list;
    list.list = OneRecipient("whoever");
    // Give the entry an id: Alice's.
    auto alice = FakeBook::Id(FakeBook::User, 0);
    ADRENTRY &entry = list.list->aEntries[0];
    entry.rgPropVals[0].ulPropTag = PR_ENTRYID;
    entry.rgPropVals[0].Value.bin.cb = Cb(alice);
    MAPIAllocateMore(Cb(alice), entry.rgPropVals, reinterpret_cast<void **>(&entry.rgPropVals[0].Value.bin.lpb));
    std::memcpy(entry.rgPropVals[0].Value.bin.lpb, alice.data(), alice.size());
    SizedSPropTagArray(2, tags) = {2, {PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A}};
    ASSERT_EQ(S_OK, m_book->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&tags), list.list));
    ASSERT_GE(entry.cValues, 4u);
    EXPECT_EQ(PR_DISPLAY_NAME_A, entry.rgPropVals[0].ulPropTag);
    EXPECT_STREQ("Alice Archer", entry.rgPropVals[0].Value.lpszA);
    EXPECT_EQ(PR_EMAIL_ADDRESS_A, entry.rgPropVals[1].ulPropTag);
    EXPECT_STREQ("alice@example.com", entry.rgPropVals[1].Value.lpszA);
    EXPECT_NE(nullptr, Find(entry, PR_ENTRYID));
    EXPECT_NE(nullptr, Find(entry, PR_RECIPIENT_TYPE));
}

TEST_F(AddressBookTest, CreateOneOffAndAdvise)
{
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    ASSERT_EQ(S_OK, m_book->CreateOneOff(A("Zed"), A("SMTP"), A("zed@example.org"), 0, &cb, &id));
    ASSERT_GE(cb, 20u);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<BYTE *>(id) + 4, kOneOffUid, 16));
    MAPIFreeBuffer(id);
    auto bob = FakeBook::Id(FakeBook::User, 2);
    ComPtr<IMAPIAdviseSink> sink;
    ASSERT_EQ(S_OK, HrAllocAdviseSink(NoNotifications, nullptr, sink.Put()));
    ULONG connection = 0;
    ASSERT_EQ(S_OK, m_book->Advise(Cb(bob), Eid(bob), fnevObjectModified, sink.Get(), &connection));
    EXPECT_NE(0u, connection);
    EXPECT_EQ(S_OK, m_book->Unadvise(connection));
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_book->Unadvise(connection));
}

TEST_F(AddressBookTest, ProviderLogonGotItsSectionAndTheAddressBook)
{
    // The provider's section, found through the provider table.
    ComPtr<IMsgServiceAdmin> services;
    ASSERT_EQ(S_OK, m_session->AdminServices(0, services.Put()));
    ComPtr<IMAPITable> providers;
    ASSERT_EQ(S_OK, services->GetProviderTable(0, providers.Put()));
    SizedSPropTagArray(2, columns) = {2, {PR_PROVIDER_UID, PR_RESOURCE_TYPE}};
    RowsHolder rows;
    ASSERT_EQ(S_OK, HrQueryAllRows(providers.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                   &rows.rows));
    ASSERT_EQ(1u, rows.rows->cRows);
    EXPECT_EQ(static_cast<LONG>(MAPI_AB_PROVIDER), rows.rows->aRow[0].lpProps[1].Value.l);
    ComPtr<IProfSect> section;
    ASSERT_EQ(S_OK, m_session->OpenProfileSection(reinterpret_cast<LPMAPIUID>(rows.rows->aRow[0].lpProps[0].Value.bin.lpb),
                                                  nullptr, 0, section.Put()));
    // Written by the provider's Logon into the section its support object opened for a null UID:
    // what IMAPISupport::OpenAddressBook answered, and whether that book was this session's.
    LPSPropValue v = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(section.Get(), PR_FAKEBOOK_OPEN_BOOK, &v));
    EXPECT_EQ(S_OK, v->Value.l);
    MAPIFreeBuffer(v);
}

TEST(AddressBookLogonTest, MissingProviderModuleFailsTheLogon)
{
    Korvex::Test::ProfileSandbox sandbox;
    ScopedMapi mapi;
    ASSERT_TRUE(mapi.ok);
    ASSERT_EQ(S_OK, MakeProfile("P", {"KVX_FAKE_AB_MISSING"}));
    ComPtr<IMAPISession> session;
    EXPECT_EQ(MAPI_E_NOT_FOUND, Logon(session));
    EXPECT_FALSE(session);
}

}  // namespace

namespace {

constexpr wchar_t kAddressBookSection[] = L"9207f3e0a3b11019908b08002b2a56c2";
constexpr wchar_t kGlobalSection[] = L"13dbb0c8aa05101a9bb000aa002fc45a";

// The key of profile "P" for a client registration "Outlook.Application.14" or ".16".
std::wstring ProfileKeyFor(const wchar_t *curVer)
{
    const bool messaging = std::wstring(curVer).ends_with(L".14");
    return std::wstring(messaging ? Korvex::Test::ProfileSandbox::kMessagingProfiles
                                  : L"Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles") +
           L"\\P";
}

std::vector<BYTE> RawBinary(const std::wstring &key, const wchar_t *name)
{
    BYTE data[512];
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS ||
        type != REG_BINARY) {
        return {};
    }
    return std::vector<BYTE>(data, data + size);
}

}  // namespace

// Answers 0 when the search path of profile "P" is the fake directory alone.
KVX_CHILD_ROLE(directory_path)
{
    ScopedMapi mapi;
    ComPtr<IMAPISession> session;
    ComPtr<IAddrBook> book;
    if (Logon(session) != S_OK || session->OpenAddressBook(0, nullptr, 0, book.Put()) != S_OK) {
        return 10;
    }
    RowsHolder path;
    if (book->GetSearchPath(0, &path.rows) != S_OK || path.rows->cRows != 1) {
        return 11;
    }
    const SBinary &id = path.rows->aRow[0].lpProps[0].Value.bin;
    return FakeBook::Id(FakeBook::Directory) == std::vector<BYTE>(id.lpb, id.lpb + id.cb) ? 0 : 12;
}

// The search path is a value of the address book's own section, in the profile's place for the
// host's version: a count, (length, offset) pairs, then the entry ids.
TEST(AddressBookLayoutTest, SearchPathIsKeptInTheAddressBookSection)
{
    for (const wchar_t *curVer : {L"Outlook.Application.14", L"Outlook.Application.16"}) {
        SCOPED_TRACE(testing::Message() << (std::wstring(curVer).ends_with(L".14") ? "14" : "16"));
        Korvex::Test::ProfileSandbox sandbox;
        Korvex::Test::ProfileSandbox::SetClientVersion(curVer);
        ScopedMapi mapi;
        ASSERT_EQ(S_OK, MakeProfile("P", {"KVX_FAKE_AB"}));
        ComPtr<IMAPISession> session;
        ComPtr<IAddrBook> book;
        ASSERT_EQ(S_OK, Logon(session));
        ASSERT_EQ(S_OK, session->OpenAddressBook(0, nullptr, 0, book.Put()));
        auto directory = FakeBook::Id(FakeBook::Directory);
        SPropValue id{};
        id.ulPropTag = PR_ENTRYID;
        id.Value.bin.cb = Cb(directory);
        id.Value.bin.lpb = directory.data();
        SRowSet one{1, {{0, 1, &id}}};
        ASSERT_EQ(S_OK, book->SetSearchPath(0, &one));

        const std::vector<BYTE> value = RawBinary(ProfileKeyFor(curVer) + L"\\" + kAddressBookSection, L"11023d05");
        std::vector<BYTE> expected(12);
        const DWORD header[3] = {1, Cb(directory), 12};
        std::memcpy(expected.data(), header, sizeof header);
        expected.insert(expected.end(), directory.begin(), directory.end());
        EXPECT_EQ(expected, value);
        EXPECT_TRUE(RawBinary(ProfileKeyFor(curVer) + L"\\" + kGlobalSection, L"11023d05").empty());
        EXPECT_EQ(0, Korvex::Test::RunChild("directory_path", {}));
    }
}

namespace {

// A search path an earlier build kept in the global section is read there until one is set.
TEST_F(AddressBookTest, SearchPathOfAnEarlierBuildIsReadFromTheGlobalSection)
{
    const std::wstring global = ProfileKeyFor(L"Outlook.Application.16") + L"\\" + kGlobalSection;
    const DWORD none = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, global.c_str(), L"11023d05", REG_BINARY, &none,
                                             sizeof none));
    RowsHolder path;
    ASSERT_EQ(S_OK, m_book->GetSearchPath(0, &path.rows));
    EXPECT_EQ(0u, path.rows->cRows);
    auto directory = FakeBook::Id(FakeBook::Directory);
    SPropValue id{};
    id.ulPropTag = PR_ENTRYID;
    id.Value.bin.cb = Cb(directory);
    id.Value.bin.lpb = directory.data();
    SRowSet one{1, {{0, 1, &id}}};
    ASSERT_EQ(S_OK, m_book->SetSearchPath(0, &one));
    RowsHolder after;
    ASSERT_EQ(S_OK, m_book->GetSearchPath(0, &after.rows));
    EXPECT_EQ(1u, after.rows->cRows);
}

// With the directory chosen automatically the default directory is the search path's first
// container, whatever was stored.
TEST_F(AddressBookTest, AutomaticDirectoryChoiceIgnoresTheStoredOne)
{
    SRowSet empty{0, {}};
    ASSERT_EQ(S_OK, m_book->SetSearchPath(0, &empty));
    auto directory = FakeBook::Id(FakeBook::Directory);
    ASSERT_EQ(S_OK, m_book->SetDefaultDir(Cb(directory), Eid(directory)));
    const std::wstring global = ProfileKeyFor(L"Outlook.Application.16") + L"\\0a0d020000000000c000000000000046";
    for (DWORD automatic : {0u, 1u}) {
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, global.c_str(), L"000b3d1c", REG_DWORD, &automatic,
                                                 sizeof automatic));
        ULONG cb = 0;
        LPENTRYID found = nullptr;
        ASSERT_EQ(S_OK, m_book->GetDefaultDir(&cb, &found));
        EXPECT_EQ(automatic ? 0u : Cb(directory), cb) << automatic;
        MAPIFreeBuffer(found);
    }
}

}  // namespace
