// The contact address book and search path repair over a profile with the personal-folders store
// and the contacts address book (host version 16): the GAL, Contacts and Suggested Contacts join
// contab and the search path, the GAL becomes the default directory, stale rows of the store go,
// rows of other stores stay, and the profile values it repairs; the search path value and contab's
// profile section read only as far as they hold.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ContabFixture.h"
#include "Context/ContabRepair.h"
#include "Context/MapiStoreFolders.h"
#include "Context/StoreContext.h"
#include "Context/StoreContextManager.h"
#include "Mapi/CEntryID.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "ProfileSandbox.h"
#include "RegistrySandbox.h"
#include "Rpc/UserSession.h"
#include "SupportDouble.h"

namespace Korvex::Test {
namespace ContabRepairTestFile {

using ContabTest::ComPtr;
using ContabTest::Rows;
using Store::g_StoreContextManager;
using Bytes = std::vector<BYTE>;

constexpr wchar_t kProfileW[] = L"ContabTest";
constexpr wchar_t kProfileKey[] = L"Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles\\ContabTest";
constexpr wchar_t kGlobalSection[] = L"0a0d020000000000c000000000000046";

// The rows of contab's hierarchy: display name, shown flag, store entry id, container entry id.
struct ContabRow {
    std::wstring name;
    bool shown;
    Bytes store;
    Bytes id;
};

std::vector<ContabRow> ContabRows(IABContainer *contab)
{
    ComPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, contab->GetHierarchyTable(MAPI_UNICODE, table.Put()));
    SizedSPropTagArray(4, columns) = {4, {PR_DISPLAY_NAME_W, ContabTest::kShownTag, PR_STORE_ENTRYID, PR_ENTRYID}};
    Rows rows;
    EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows));
    std::vector<ContabRow> out;
    for (ULONG i = 0; rows.p && i < rows->cRows; ++i) {
        const SPropValue *shown = rows.Find(i, ContabTest::kShownTag);
        out.push_back({rows.Text(i, PR_DISPLAY_NAME_W), shown && shown->Value.b, rows.Bytes(i, PR_STORE_ENTRYID),
                       rows.Bytes(i, PR_ENTRYID)});
    }
    return out;
}

std::vector<Bytes> SearchPath(IAddrBook *book)
{
    LPSRowSet rows = nullptr;
    EXPECT_EQ(S_OK, book->GetSearchPath(MAPI_UNICODE, &rows));
    std::vector<Bytes> out;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
        const SPropValue *id = PpropFindProp(rows->aRow[i].lpProps, rows->aRow[i].cValues, PR_ENTRYID);
        out.push_back(id ? ContabTest::BytesOf(*id) : Bytes());
    }
    FreeProws(rows);
    return out;
}

HRESULT SetSearchPath(IAddrBook *book, const std::vector<Bytes> &ids)
{
    std::vector<BYTE> buffer(CbNewSRowSet(ids.size()));
    auto *rows = reinterpret_cast<LPSRowSet>(buffer.data());
    std::vector<SPropValue> values(ids.size());
    rows->cRows = static_cast<ULONG>(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        values[i].ulPropTag = PR_ENTRYID;
        values[i].Value.bin = {ContabTest::Cb(ids[i]), const_cast<BYTE *>(ids[i].data())};
        rows->aRow[i] = {0, 1, &values[i]};
    }
    return book->SetSearchPath(MAPI_UNICODE, rows);
}

bool Has(const std::vector<Bytes> &list, const Bytes &id) { return std::find(list.begin(), list.end(), id) != list.end(); }

Bytes RegBytes(HKEY root, const std::wstring &key, const wchar_t *name, DWORD *typeOut = nullptr)
{
    BYTE data[512] = {};
    DWORD size = sizeof(data);
    DWORD type = REG_NONE;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS) {
        return {};
    }
    if (typeOut) {
        *typeOut = type;
    }
    return Bytes(data, data + size);
}

void SetRegBytes(const std::wstring &key, const wchar_t *name, DWORD type, const Bytes &data)
{
    HKEY opened = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &opened, nullptr));
    RegSetValueExW(opened, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(opened);
}

// The bytes of a PR_AB_SEARCH_PATH value: count, (length, offset) pairs, entry ids.
Bytes PathValue(const std::vector<Bytes> &ids)
{
    auto put = [](Bytes &out, ULONG v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<BYTE>(v >> (8 * i)));
        }
    };
    Bytes out;
    put(out, static_cast<ULONG>(ids.size()));
    ULONG offset = static_cast<ULONG>(4 + 8 * ids.size());
    for (const Bytes &id : ids) {
        put(out, static_cast<ULONG>(id.size()));
        put(out, offset);
        offset += static_cast<ULONG>(id.size());
    }
    for (const Bytes &id : ids) {
        out.insert(out.end(), id.begin(), id.end());
    }
    return out;
}

class ContabRepairTest : public ContabTest::ContabFixture {
protected:
    void SetUp() override
    {
        ContabFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ProfileSandbox::SetClientVersion(L"Outlook.Application.16");
        RegistrySandbox::Clean();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        OpenStore(m_session, m_store);
        ASSERT_TRUE(m_store);
        m_book = Book(m_session.Get());
        m_contab = OpenContab(m_book.Get());
        ASSERT_TRUE(m_book && m_contab);
        Mapi::NamedPropsManager::Cleanup();
        Mapi::NamedPropsManager::SetNamedProps(m_store.Get());
        m_support = new KvxPstTest::SupportDouble;
        IAddrBook *book = m_book.Get();
        m_support->openAddressBook = [book](LPADRBOOK *out) {
            book->AddRef();
            *out = book;
            return S_OK;
        };
        Rpc::UserSession::SetSupportObject(kProfileW, m_support);
    }
    void TearDown() override
    {
        if (m_context) {
            m_context->Release();
        }
        if (m_store) {
            while (g_StoreContextManager.RemoveStoreContext(ContabTest::BytesOf(m_store.Get(), PR_STORE_ENTRYID))) {
            }
        }
        Rpc::UserSession::ReleaseSupportObject(kProfileW);
        if (m_support) {
            m_support->Release();
        }
        Mapi::NamedPropsManager::Cleanup();
        m_contab = {};
        m_book = {};
        m_store = {};
        if (m_session) {
            m_session->Logoff(0, 0, 0);
        }
        m_session = {};
        RegistrySandbox::Clean();
        ContabFixture::TearDown();
    }

    // The store's context, whose MapiSpecialFolders tell Contacts and Suggested Contacts.
    Store::MapiSpecialFolders &Folders()
    {
        if (!m_context) {
            Mapi::ProfileParams params;
            params.bPrimaryStore = TRUE;
            IMsgStore *store = m_store.Get();
            g_StoreContextManager.LockStoreContextManager();
            EXPECT_TRUE(g_StoreContextManager.SetupContextForStore(store, store, kProfileW));
            EXPECT_TRUE(g_StoreContextManager.GetContextForStore(store, &m_context, 0));
            m_context->InitStoreContext(m_support, kProfileW, params);
            g_StoreContextManager.UnlockStoreContextManager();
        }
        return m_context->GetSpecialFolders();
    }

    ComPtr<IMAPIFolder> Folder(const Bytes &id)
    {
        ULONG type = 0;
        ComPtr<IMAPIFolder> folder;
        EXPECT_EQ(S_OK, m_store->OpenEntry(ContabTest::Cb(id), ContabTest::Eid(id), &IID_IMAPIFolder, MAPI_MODIFY,
                                           &type, reinterpret_cast<LPUNKNOWN *>(folder.Put())));
        return folder;
    }

    // A folder of that class registered in contab, for this store or (otherStore) another.
    Bytes RegisterFolder(const std::wstring &name, const wchar_t *containerClass, bool otherStore = false)
    {
        ComPtr<IMAPIFolder> folder = NewContactFolder(m_store.Get(), name);
        SPropValue cls{};
        cls.ulPropTag = PR_CONTAINER_CLASS_W;
        cls.Value.lpszW = const_cast<wchar_t *>(containerClass);
        EXPECT_EQ(S_OK, HrSetOneProp(folder.Get(), &cls));
        const Bytes id = ContabTest::BytesOf(folder.Get(), PR_ENTRYID);
        const Bytes saved = m_storeId;
        if (otherStore) {
            m_storeId.back() ^= 0x5A;
        }
        EXPECT_EQ(S_OK, Register(m_contab.Get(), id, name));
        m_storeId = saved;
        return id;
    }

    Bytes ContainerId(const std::wstring &name)
    {
        for (const ContabRow &row : ContabRows(m_contab.Get())) {
            if (row.name == name) {
                return row.id;
            }
        }
        return {};
    }

    ComPtr<IMAPISession> m_session;
    ComPtr<IMsgStore> m_store;
    ComPtr<IAddrBook> m_book;
    ComPtr<IABContainer> m_contab;
    KvxPstTest::SupportDouble *m_support = nullptr;
    Store::IStoreContext *m_context = nullptr;
};

TEST_F(ContabRepairTest, FixContabPutsTheStoresContactFoldersInContabAndTheSearchPath)
{
    // Contacts as Outlook records it on the Inbox, Suggested Contacts as the server reports it.
    ComPtr<IMAPIFolder> contacts = NewContactFolder(m_store.Get(), L"Contacts");
    const Bytes contactsId = ContabTest::BytesOf(contacts.Get(), PR_ENTRYID);
    {
        ULONG cb = 0;
        LPENTRYID inboxEid = nullptr;
        ASSERT_EQ(S_OK, m_store->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"")), MAPI_UNICODE,
                                                  &cb, &inboxEid, nullptr));
        ComPtr<IMAPIFolder> inbox = Folder(Bytes(reinterpret_cast<BYTE *>(inboxEid), reinterpret_cast<BYTE *>(inboxEid) + cb));
        MAPIFreeBuffer(inboxEid);
        SPropValue value{};
        value.ulPropTag = PROP_TAG(PT_BINARY, 0x36D1);
        value.Value.bin = {ContabTest::Cb(contactsId), const_cast<BYTE *>(contactsId.data())};
        ASSERT_EQ(S_OK, HrSetOneProp(inbox.Get(), &value));
    }
    ComPtr<IMAPIFolder> suggested = NewContactFolder(m_store.Get(), L"Suggested Contacts");
    ASSERT_EQ(S_OK, Folders().UpdateSpecialFolderEntryIds(13, L"Suggested Contacts", suggested.Get()));
    Folders().ReInitSF();

    const Bytes notesId = RegisterFolder(L"Old Notes", L"IPF.Note");
    RegisterFolder(L"Extra Contacts", L"IPF.Contact.Extra");
    const Bytes goneId = RegisterFolder(L"Gone", L"IPF.Contact");
    RegisterFolder(L"Elsewhere", L"IPF.Note", true);
    const Bytes notesContainer = ContainerId(L"Old Notes");
    const Bytes elsewhereContainer = ContainerId(L"Elsewhere");
    ASSERT_FALSE(notesContainer.empty() || elsewhereContainer.empty());
    {
        ComPtr<IMAPIFolder> ipm = Folder(ContabTest::BytesOf(m_store.Get(), PR_IPM_SUBTREE_ENTRYID));
        ASSERT_EQ(S_OK, ipm->DeleteFolder(ContabTest::Cb(goneId), ContabTest::Eid(goneId), 0, nullptr, DEL_FOLDERS));
    }
    ASSERT_EQ(S_OK, SetSearchPath(m_book.Get(), {notesContainer, elsewhereContainer}));
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"GalSort", 1);
    SetRegBytes(std::wstring(kProfileKey) + L"\\" + kGlobalSection, L"000b3d1c", REG_DWORD, {1, 0, 0, 0});

    ASSERT_EQ(S_OK, Store::FixContab(m_support, m_store.Get(), TRUE, kProfileW));

    // The local GAL folder below the root, recorded on the store.
    ComPtr<IMAPIFolder> gal(Mapi::GetKorvexFolder(m_store.Get(), const_cast<wchar_t *>(L"Global Address List")));
    ASSERT_TRUE(gal);
    const Bytes galId = ContabTest::BytesOf(gal.Get(), PR_ENTRYID);
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store.Get());
    ASSERT_NE(nullptr, names);
    EXPECT_EQ(galId, ContabTest::BytesOf(m_store.Get(),
                                         NAMED_PROP(Mapi::NamedProps::PR_KORVEX_GAL_FOLDER_ENTRY_ID, PT_BINARY, names)));
    EXPECT_EQ(L"IPF.Contact", ContabTest::TextOf(gal.Get(), PR_CONTAINER_CLASS_W));

    const std::vector<ContabRow> rows = ContabRows(m_contab.Get());
    auto count = [&](const std::wstring &name) {
        return std::count_if(rows.begin(), rows.end(), [&](const ContabRow &r) { return r.name == name; });
    };
    EXPECT_EQ(2, count(L"Global Address List")) << "the fixture's and the local one";
    EXPECT_EQ(1, count(L"Contacts"));
    EXPECT_EQ(1, count(L"Suggested Contacts"));
    EXPECT_EQ(1, count(L"Extra Contacts"));
    EXPECT_EQ(1, count(L"Elsewhere")) << "a row of another store stays";
    EXPECT_EQ(0, count(L"Old Notes"));
    EXPECT_EQ(0, count(L"Gone"));
    for (const ContabRow &row : rows) {
        EXPECT_TRUE(row.shown) << std::string(row.name.begin(), row.name.end());
    }

    const std::vector<Bytes> path = SearchPath(m_book.Get());
    for (const wchar_t *name : {L"Contacts", L"Suggested Contacts"}) {
        EXPECT_TRUE(Has(path, ContainerId(name))) << std::string(name, name + wcslen(name));
    }
    EXPECT_FALSE(Has(path, notesContainer));
    EXPECT_FALSE(Has(path, ContainerId(L"Extra Contacts"))) << "in contab already, not added";


    // The local GAL's container is the default directory.
    Bytes galContainer;
    for (const ContabRow &row : rows) {
        if (row.name == L"Global Address List" && Has(path, row.id)) {
            ULONG type = 0;
            ComPtr<IABContainer> container;
            ASSERT_EQ(S_OK, m_contab->OpenEntry(ContabTest::Cb(row.id), ContabTest::Eid(row.id), &IID_IABContainer, 0,
                                                &type, reinterpret_cast<LPUNKNOWN *>(container.Put())));
            if (ContabTest::BytesOf(container.Get(), ContabTest::kFolderIdTag) == galId) {
                galContainer = row.id;
            }
        }
    }
    ASSERT_FALSE(galContainer.empty());
    ULONG cb = 0;
    LPENTRYID defaultDir = nullptr;
    ASSERT_EQ(S_OK, m_book->GetDefaultDir(&cb, &defaultDir));
    EXPECT_EQ(galContainer, Bytes(reinterpret_cast<BYTE *>(defaultDir), reinterpret_cast<BYTE *>(defaultDir) + cb));
    MAPIFreeBuffer(defaultDir);

    // Profile values: no automatic choice of the directory; the sort choice applied once.
    DWORD type = REG_NONE;
    EXPECT_EQ((Bytes{0, 0, 0, 0}), RegBytes(HKEY_CURRENT_USER, std::wstring(kProfileKey) + L"\\" + kGlobalSection,
                                            L"000b3d1c", &type));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    HKEY section = Store::FindContabProfSect(kProfileKey);
    ASSERT_NE(nullptr, section);
    BYTE flag[4] = {};
    DWORD size = sizeof(flag);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(section, L"000b6602", nullptr, &type, flag, &size));
    EXPECT_EQ(2u, size);
    EXPECT_EQ(1, flag[0]);
    EXPECT_EQ(0, flag[1]);
    const BYTE other[2] = {7, 7};
    RegSetValueExW(section, L"000b6602", 0, REG_BINARY, other, 2);
    DWORD galSort = 0;
    size = sizeof(galSort);
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, kProductKey, L"GalSort", RRF_RT_REG_DWORD, nullptr,
                                          &galSort, &size));
    EXPECT_EQ(2u, galSort);

    // A second run adds nothing and leaves the sort flag alone.
    ASSERT_EQ(S_OK, Store::FixContab(m_support, m_store.Get(), TRUE, kProfileW));
    EXPECT_EQ(rows.size(), ContabRows(m_contab.Get()).size());
    size = sizeof(flag);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(section, L"000b6602", nullptr, &type, flag, &size));
    EXPECT_EQ(7, flag[0]);
    RegCloseKey(section);
}

TEST_F(ContabRepairTest, OneFolderIsAddedAndTheCacheWrittenBackThroughTheProfilesSupportObject)
{
    ComPtr<IMAPIFolder> folder = NewContactFolder(m_store.Get(), L"Team Contacts");
    Folders();
    Store::FixContabForOneFolder(*m_context, m_store.Get(), folder.Get());
    const Bytes container = ContainerId(L"Team Contacts");
    ASSERT_FALSE(container.empty());
    EXPECT_TRUE(Has(SearchPath(m_book.Get()), container));

    // Outlook wrote a path without it: the cache puts it back.
    const Bytes galContainer = ContainerId(ContabTest::kGalName);
    ASSERT_EQ(S_OK, SetSearchPath(m_book.Get(), {galContainer}));
    Store::CommitSearchPathCache(*m_context);
    const std::vector<Bytes> path = SearchPath(m_book.Get());
    EXPECT_EQ(galContainer, path.front());
    EXPECT_TRUE(Has(path, container));

    // Without the profile's support object nothing is touched.
    ASSERT_EQ(S_OK, SetSearchPath(m_book.Get(), {galContainer}));
    Rpc::UserSession::ReleaseSupportObject(kProfileW);
    Store::CommitSearchPathCache(*m_context);
    EXPECT_EQ(1u, SearchPath(m_book.Get()).size());
}

// The cache's entries go into the row set as copies of their own, only where they are missing and
// only while the rows allocated hold them.
TEST_F(ContabRepairTest, SearchPathCacheAddsCopiesOfWhatTheRowsLack)
{
    const Bytes present = {0, 0, 0, 0, 1, 2, 3, 4}, cached = {0, 0, 0, 0, 9, 8, 7, 6, 5};
    g_StoreContextManager.AddEntryToSearchPathCache(Mapi::CEntryID(static_cast<ULONG>(present.size()),
                                                                   reinterpret_cast<const ENTRYID *>(present.data())));
    g_StoreContextManager.AddEntryToSearchPathCache(Mapi::CEntryID(static_cast<ULONG>(cached.size()),
                                                                   reinterpret_cast<const ENTRYID *>(cached.data())));
    const ULONG cacheSize = g_StoreContextManager.SearchPathCacheSize();
    ASSERT_LE(2u, cacheSize);
    auto rowsWith = [&](ULONG allocated) {
        SRowSet *rows = nullptr;
        EXPECT_EQ(S_OK, MAPIAllocateBuffer(CbNewSRowSet(allocated), reinterpret_cast<void **>(&rows)));
        std::memset(rows, 0, CbNewSRowSet(allocated));
        SPropValue *value = nullptr;
        EXPECT_EQ(S_OK, MAPIAllocateMore(sizeof(SPropValue), rows, reinterpret_cast<void **>(&value)));
        value->ulPropTag = PR_ENTRYID;
        value->Value.bin = {static_cast<ULONG>(present.size()), const_cast<BYTE *>(present.data())};
        rows->aRow[0].cValues = 1;
        rows->aRow[0].lpProps = value;
        rows->cRows = 1;
        return rows;
    };
    auto count = [](const SRowSet *rows, const Bytes &id) {
        size_t n = 0;
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SBinary &bin = rows->aRow[i].lpProps[0].Value.bin;
            n += Bytes(bin.lpb, bin.lpb + bin.cb) == id ? 1 : 0;
        }
        return n;
    };
    SRowSet *full = rowsWith(1);
    EXPECT_EQ(E_OUTOFMEMORY, g_StoreContextManager.AddSearchPathCacheToPath(full, 1));
    EXPECT_EQ(1u, full->cRows);
    MAPIFreeBuffer(full);

    SRowSet *rows = rowsWith(cacheSize + 1);
    ASSERT_EQ(S_OK, g_StoreContextManager.AddSearchPathCacheToPath(rows, cacheSize + 1));
    EXPECT_EQ(cacheSize, rows->cRows) << "each entry once";
    EXPECT_EQ(1u, count(rows, present));
    g_StoreContextManager.RemoveEntryFromSearchPathCache(static_cast<ULONG>(cached.size()), cached.data());
    g_StoreContextManager.RemoveEntryFromSearchPathCache(static_cast<ULONG>(present.size()), present.data());
    EXPECT_EQ(cacheSize - 2, g_StoreContextManager.SearchPathCacheSize());
    EXPECT_EQ(1u, count(rows, cached)) << "the rows keep their copy";
    MAPIFreeBuffer(rows);
}

TEST(ContabProfileValues, SearchPathValueIsSplitOnlyWhenItHoldsWhatItClaims)
{
    const Bytes a = {1, 2, 3}, b = {4, 5};
    const Bytes good = PathValue({a, b});
    auto withWord = [&](size_t at, ULONG v) {
        Bytes out = good;
        for (int i = 0; i < 4; ++i) {
            out[at + i] = static_cast<BYTE>(v >> (8 * i));
        }
        return out;
    };
    struct Case {
        const char *label;
        Bytes value;
        bool ok;
        std::vector<Bytes> ids;
    } cases[] = {
        {"two entries", good, true, {a, b}},
        {"none", PathValue({}), true, {}},
        {"shorter than a count", {2, 0}, false, {}},
        {"count beyond the value", withWord(0, 3), false, {}},
        {"huge count", withWord(0, 0x40000000), false, {}},
        {"offset past the end", withWord(8, 200), false, {}},
        {"length past the end", withWord(4, 50), false, {}},
        {"offset and length overflowing", withWord(12, 0xFFFFFFF0u), false, {}},
    };
    for (const Case &c : cases) {
        std::vector<Bytes> ids{{9}};
        EXPECT_EQ(c.ok, Store::SplitSearchPathValue(c.value.data(), static_cast<DWORD>(c.value.size()), ids)) << c.label;
        EXPECT_EQ(c.ids, ids) << c.label;
    }
}

TEST(ContabProfileValues, ProfileKeyFollowsTheHostVersion)
{
    ProfileSandbox sandbox;
    ProfileSandbox::SetClientVersion(L"Outlook.Application.16");
    EXPECT_EQ(L"Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles\\Work", Store::ContabProfileKeyPath(L"Work"));
    ProfileSandbox::SetClientVersion(L"Outlook.Application.14");
    EXPECT_EQ(L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles\\Work",
              Store::ContabProfileKeyPath(L"Work"));
}

TEST(ContabProfileValues, ContabSectionAndSearchPathRepairsReadOnlyWhatFits)
{
    const std::wstring profile = L"Software\\KorvexContabTest\\Profiles\\P";
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KorvexContabTest");
    auto text = [](const wchar_t *t, bool terminator) {
        const BYTE *bytes = reinterpret_cast<const BYTE *>(t);
        return Bytes(bytes, bytes + (wcslen(t) + (terminator ? 1 : 0)) * sizeof(wchar_t));
    };
    Bytes odd = text(L"contab.dll", true);
    odd.push_back(0);
    SetRegBytes(profile + L"\\01odd", L"001f300a", REG_BINARY, odd);
    SetRegBytes(profile + L"\\02unterminated", L"001f300a", REG_BINARY, text(L"contab.dll", false));
    SetRegBytes(profile + L"\\03text", L"001f300a", REG_SZ, text(L"contab.dll", true));
    SetRegBytes(profile + L"\\04case", L"001f300a", REG_BINARY, text(L"CONTAB.DLL", true));
    SetRegBytes(profile + L"\\05book", L"001f300a", REG_BINARY, text(L"KVXBOOK.DLL", true));
    // The section found is told by a marker written through the key handed out.
    const wchar_t *sections[] = {L"01odd", L"02unterminated", L"03text", L"04case", L"05book", L"06contab"};
    auto found = [&]() -> std::wstring {
        HKEY key = Store::FindContabProfSect(profile);
        if (!key) {
            return L"";
        }
        const DWORD mark = 1;
        RegSetValueExW(key, L"marker", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&mark), sizeof(mark));
        RegCloseKey(key);
        std::wstring which = L"?";
        for (const wchar_t *name : sections) {
            const std::wstring sub = profile + L"\\" + name;
            if (!RegBytes(HKEY_CURRENT_USER, sub, L"marker").empty()) {
                which = name;
                RegDeleteKeyValueW(HKEY_CURRENT_USER, sub.c_str(), L"marker");
            }
        }
        return which;
    };
    EXPECT_EQ(L"05book", found()) << "only the exact name, with its terminator, as binary";
    SetRegBytes(profile + L"\\06contab", L"001f300a", REG_BINARY, text(L"contab.dll", true));
    EXPECT_EQ(L"06contab", found()) << "contab.dll before the store's own book";
    EXPECT_EQ(nullptr, Store::FindContabProfSect(L"Software\\KorvexContabTest\\Profiles\\Missing"));

    // The address book section: fewer than two entries go, a value it cannot split stays as it is.
    const std::wstring section = profile + L"\\9207f3e0a3b11019908b08002b2a56c2";
    const Bytes one = PathValue({{1, 2, 3}});
    Bytes broken = PathValue({{1, 2, 3}});
    broken[0] = 9;
    struct Case {
        const char *label;
        DWORD type;
        Bytes value;
        bool kept;
    } cases[] = {
        {"one entry", REG_BINARY, one, false},
        {"two entries", REG_BINARY, PathValue({{1}, {2}}), true},
        {"count beyond the value", REG_BINARY, broken, true},
        {"another type", REG_SZ, text(L"abc", true), true},
    };
    for (const Case &c : cases) {
        SetRegBytes(section, L"11023d05", c.type, c.value);
        Store::FixABSearchPath(profile);
        EXPECT_EQ(c.kept ? c.value : Bytes(), RegBytes(HKEY_CURRENT_USER, section, L"11023d05")) << c.label;
    }
    Store::FixABSearchPath(L"Software\\KorvexContabTest\\Profiles\\Missing");
    // No global section: nothing is made.
    Store::UnsetChooseDirAuto(profile);
    EXPECT_TRUE(RegBytes(HKEY_CURRENT_USER, profile + L"\\" + kGlobalSection, L"000b3d1c").empty());
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KorvexContabTest");
}

}  // namespace ContabRepairTestFile
}  // namespace Korvex::Test
