// The personal-folders service entry: creating and configuring the service names the store file in
// the provider's section with the store's entry id; the password is checked and never kept as text;
// what this file format cannot do is refused; deleting the service leaves the file; the service's
// sheet goes through the support object.
#include "PstFixture.h"
#include "PstProfile.h"

#include "ProfileSandbox.h"

#include <mapiguid.h>
#include <mspst.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace KvxPstTest {
namespace {

const BYTE kPstProviderUid[] = MSPST_UID_PROVIDER;

MSGSERVICEENTRY *ServiceEntry()
{
    static HMODULE module = LoadLibraryW(L"mspst32.dll");
    return module ? reinterpret_cast<MSGSERVICEENTRY *>(reinterpret_cast<void *>(GetProcAddress(module, "PSTServiceEntry")))
                  : nullptr;
}

bool Contains(const std::vector<BYTE> &haystack, const void *needle, size_t n)
{
    const auto *p = static_cast<const BYTE *>(needle);
    return std::search(haystack.begin(), haystack.end(), p, p + n) != haystack.end();
}

// The values a configuration passes, built by name.
class Props {
public:
    Props &Text(ULONG tag, const std::string &value)
    {
        m_narrow.push_back(std::make_unique<std::string>(value));
        Add(tag).Value.lpszA = m_narrow.back()->data();
        return *this;
    }
    Props &Wide(ULONG tag, const std::wstring &value)
    {
        m_wide.push_back(std::make_unique<std::wstring>(value));
        Add(tag).Value.lpszW = m_wide.back()->data();
        return *this;
    }
    Props &Long(ULONG tag, ULONG value)
    {
        Add(tag).Value.ul = value;
        return *this;
    }
    Props &Bool(ULONG tag, bool value)
    {
        Add(tag).Value.b = value;
        return *this;
    }
    Props &Bytes(ULONG tag, const BYTE *data, ULONG cb)
    {
        SPropValue &v = Add(tag);
        v.Value.bin.cb = cb;
        v.Value.bin.lpb = const_cast<BYTE *>(data);
        return *this;
    }
    ULONG Count() const { return static_cast<ULONG>(m_values.size()); }
    SPropValue *Values() { return m_values.data(); }

private:
    SPropValue &Add(ULONG tag)
    {
        m_values.push_back(SPropValue{});
        m_values.back().ulPropTag = tag;
        return m_values.back();
    }
    std::vector<SPropValue> m_values;
    std::vector<std::unique_ptr<std::string>> m_narrow;
    std::vector<std::unique_ptr<std::wstring>> m_wide;
};

class PstServiceTest : public PstTest {
protected:
    void SetUp() override
    {
        Korvex::Test::ProfileSandbox::Clean();
        PstTest::SetUp();
        ASSERT_EQ(S_OK, m_profile.Create());
    }
    void TearDown() override
    {
        PstTest::TearDown();
        Korvex::Test::ProfileSandbox::Clean();
    }
    std::string NarrowPath() const
    {
        char narrow[MAX_PATH * 2] = {};
        ::WideCharToMultiByte(CP_ACP, 0, StorePath().c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
        return narrow;
    }
    // The settings the service configuration library passes, with a password pair.
    Props Settings(const std::string &oldPassword, const std::string &newPassword, bool remember)
    {
        Props p;
        p.Text(PR_PST_PATH, NarrowPath())
            .Wide(PR_DISPLAY_NAME_W, L"Mailbox - Ann")
            .Text(PR_PST_PW_SZ_OLD, oldPassword)
            .Text(PR_PST_PW_SZ_NEW, newPassword)
            .Bool(PR_PST_REMEMBER_PW, remember)
            .Long(PR_PST_ENCRYPTION, PSTF_COMPRESSABLE_ENCRYPTION)
            .Long(PR_PST_ENCRYPTION, 0x10000000)
            .Bytes(PR_MDB_PROVIDER, kPstProviderUid, sizeof kPstProviderUid);
        return p;
    }
    HRESULT OpenThroughProfile()
    {
        ComPtr<IMAPISession> session;
        ComPtr<IMsgStore> store;
        const HRESULT hr = m_profile.OpenStore(session, store);
        if (session) {
            store = ComPtr<IMsgStore>();
            session->Logoff(0, 0, 0);
        }
        return hr;
    }

    PstProfile m_profile{"PstService"};
};

TEST_F(PstServiceTest, ConfigureNamesTheFileInTheProviderSection)
{
    Props p = Settings("", "", true);
    ASSERT_EQ(S_OK, m_profile.Configure(p.Count(), p.Values()));
    EXPECT_TRUE(std::filesystem::exists(StorePath()));
    ComPtr<IProfSect> section = m_profile.ProviderSection();
    Buffer<SPropValue> path;
    ASSERT_EQ(S_OK, HrGetOneProp(section.Get(), PR_PST_PATH, &path));
    EXPECT_STREQ(NarrowPath().c_str(), path->Value.lpszA);
    EXPECT_EQ(L"Mailbox - Ann", Text(section.Get(), PR_DISPLAY_NAME_W));
    // The entry id holds the provider's UID and, two bytes later, the path (how its readers find it).
    const std::vector<BYTE> id = Binary(section.Get(), PR_ENTRYID);
    auto uid = std::search(id.begin(), id.end(), kPstProviderUid, kPstProviderUid + sizeof kPstProviderUid);
    ASSERT_NE(id.end(), uid);
    const auto *text = reinterpret_cast<const wchar_t *>(&*(uid + sizeof kPstProviderUid + 2));
    EXPECT_EQ(StorePath().wstring(), std::wstring(text));

    ComPtr<IMAPISession> session;
    ComPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, m_profile.OpenStore(session, store));
    EXPECT_EQ(L"Mailbox - Ann", Text(store.Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(id, Binary(store.Get(), PR_ENTRYID));
    store = ComPtr<IMsgStore>();
    session->Logoff(0, 0, 0);

    // Configured again, the file and its content stay; the new name reaches the store.
    Props rename;
    rename.Wide(PR_DISPLAY_NAME_W, L"Archive");
    ASSERT_EQ(S_OK, m_profile.Configure(rename.Count(), rename.Values()));
    ASSERT_EQ(S_OK, m_profile.OpenStore(session, store));
    EXPECT_EQ(L"Archive", Text(store.Get(), PR_DISPLAY_NAME_W));
    store = ComPtr<IMsgStore>();
    session->Logoff(0, 0, 0);
}

// A system that reports its own store kind in PR_MDB_PROVIDER: the section keeps that value for
// MAPI's stores table, while the store's entry ids still carry the provider's own identifier, in
// front of the path, where the readers of the id look for it.
TEST_F(PstServiceTest, AnotherProviderIdentifierStaysOutOfTheEntryIds)
{
    const BYTE system[16] = {0x68, 0xDE, 0x0F, 0xD0, 0x80, 0x3E, 0x8C, 0x4F,
                             0x89, 0x9D, 0xD9, 0xDD, 0x16, 0xBA, 0x7D, 0x1D};
    Props p = Settings("", "", true);
    p.Bytes(PR_MDB_PROVIDER, system, sizeof system);
    ASSERT_EQ(S_OK, m_profile.Configure(p.Count(), p.Values()));
    ComPtr<IProfSect> section = m_profile.ProviderSection();
    EXPECT_EQ(std::vector<BYTE>(system, system + sizeof system), Binary(section.Get(), PR_MDB_PROVIDER));
    const std::vector<BYTE> id = Binary(section.Get(), PR_ENTRYID);
    EXPECT_EQ(id.end(), std::search(id.begin(), id.end(), system, system + sizeof system));
    auto uid = std::search(id.begin(), id.end(), kPstProviderUid, kPstProviderUid + sizeof kPstProviderUid);
    ASSERT_NE(id.end(), uid);
    EXPECT_EQ(StorePath().wstring(), std::wstring(reinterpret_cast<const wchar_t *>(&*(uid + sizeof kPstProviderUid + 2))));

    ComPtr<IMAPISession> session;
    ComPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, m_profile.OpenStore(session, store));
    EXPECT_EQ(id, Binary(store.Get(), PR_ENTRYID));
    EXPECT_EQ(id, Binary(store.Get(), PR_STORE_ENTRYID));
    EXPECT_EQ(std::vector<BYTE>(kPstProviderUid, kPstProviderUid + sizeof kPstProviderUid),
              Binary(store.Get(), PR_MDB_PROVIDER));
    store = ComPtr<IMsgStore>();
    session->Logoff(0, 0, 0);
}

TEST_F(PstServiceTest, ANewFileGetsItsMissingFolders)
{
    const std::filesystem::path nested = StorePath().parent_path() / L"Microsoft" / L"Outlook" / L"Main.kdb";
    Props p;
    p.Wide(PROP_TAG(PT_UNICODE, PROP_ID(PR_PST_PATH)), nested.wstring());
    ASSERT_EQ(S_OK, m_profile.Configure(p.Count(), p.Values()));
    EXPECT_TRUE(std::filesystem::is_regular_file(nested));
    EXPECT_EQ(S_OK, OpenThroughProfile());

    // Below a plain file no folder can be made: refused, with the service's own text.
    std::ofstream(StorePath().parent_path() / L"plain").put('x');
    Props below;
    below.Wide(PROP_TAG(PT_UNICODE, PROP_ID(PR_PST_PATH)), (StorePath().parent_path() / L"plain" / L"x" / L"Main.kdb").wstring());
    EXPECT_TRUE(FAILED(m_profile.Configure(below.Count(), below.Values())));
    EXPECT_NE(std::wstring::npos, m_profile.LastError(MAPI_E_NO_ACCESS).find(L"folder"));
    // The service still names the file it had.
    std::vector<BYTE> id = Binary(m_profile.ProviderSection().Get(), PR_ENTRYID);
    EXPECT_TRUE(Contains(id, nested.wstring().c_str(), nested.wstring().size() * sizeof(wchar_t)));
}

TEST_F(PstServiceTest, CreateWithoutAFileAnswersNotFound)
{
    ComPtr<IProviderAdmin> admin = m_profile.ProviderAdmin();
    ComPtr<SupportDouble> support(new SupportDouble());
    LPMAPIERROR error = nullptr;
    EXPECT_EQ(MAPI_E_NOT_FOUND, ServiceEntry()(nullptr, nullptr, support.Get(), 0, MAPI_UNICODE, MSG_SERVICE_CREATE, 0,
                                               nullptr, admin.Get(), &error));
    ASSERT_NE(nullptr, error);
    EXPECT_NE(nullptr, std::wcsstr(reinterpret_cast<const wchar_t *>(error->lpszError), L"file"));
    MAPIFreeBuffer(error);
    // The service that CreateMsgService made stays; configured later, it works.
    Props p = Settings("", "", false);
    EXPECT_EQ(S_OK, m_profile.Configure(p.Count(), p.Values()));
    EXPECT_EQ(S_OK, OpenThroughProfile());
}

TEST_F(PstServiceTest, APasswordIsCheckedAndNeverKeptAsText)
{
    const std::string secret = "s3cret!pw";
    Props set = Settings("", secret, false);
    ASSERT_EQ(S_OK, m_profile.Configure(set.Count(), set.Values()));
    EXPECT_EQ(MAPI_E_LOGON_FAILED, OpenThroughProfile());  // not remembered, and there is no prompt

    Props wrong = Settings("guess", secret, true);
    EXPECT_EQ(MAPI_E_LOGON_FAILED, m_profile.Configure(wrong.Count(), wrong.Values()));
    EXPECT_NE(std::wstring::npos, m_profile.LastError(MAPI_E_LOGON_FAILED).find(L"password"));

    Props remember = Settings(secret, secret, true);
    ASSERT_EQ(S_OK, m_profile.Configure(remember.Count(), remember.Values()));
    EXPECT_EQ(S_OK, OpenThroughProfile());

    // Neither the profile nor the file holds the password as text.
    const std::wstring wide(secret.begin(), secret.end());
    ComPtr<IProfSect> section = m_profile.ProviderSection();
    ULONG count = 0;
    Buffer<SPropValue> all;
    ASSERT_TRUE(SUCCEEDED(section->GetProps(nullptr, MAPI_UNICODE, &count, &all)));
    for (ULONG i = 0; i < count; ++i) {
        const ULONG type = PROP_TYPE(all[i].ulPropTag);
        if (type == PT_UNICODE) {
            EXPECT_EQ(nullptr, std::wcsstr(all[i].Value.lpszW, wide.c_str())) << std::hex << all[i].ulPropTag;
        } else if (type == PT_BINARY) {
            const std::vector<BYTE> b(all[i].Value.bin.lpb, all[i].Value.bin.lpb + all[i].Value.bin.cb);
            EXPECT_FALSE(Contains(b, secret.data(), secret.size()) || Contains(b, wide.data(), wide.size() * 2));
        }
    }
    for (const auto *suffix : {L"", L"-wal"}) {
        auto file = StorePath();
        file += suffix;
        const auto bytes = FileBytes(file);
        EXPECT_FALSE(Contains(bytes, secret.data(), secret.size())) << file;
    }

    // An empty new password takes it away.
    Props clear = Settings(secret, "", false);
    ASSERT_EQ(S_OK, m_profile.Configure(clear.Count(), clear.Values()));
    EXPECT_EQ(S_OK, OpenThroughProfile());
}

TEST_F(PstServiceTest, WhatTheFileFormatCannotDoIsRefused)
{
    Props strong;
    strong.Text(PR_PST_PATH, NarrowPath()).Long(PR_PST_ENCRYPTION, PSTF_BEST_ENCRYPTION);
    EXPECT_EQ(MAPI_E_NO_SUPPORT, m_profile.Configure(strong.Count(), strong.Values()));
    EXPECT_FALSE(std::filesystem::exists(StorePath()));

    const BYTE shortUid[3] = {1, 2, 3};
    Props bad;
    bad.Text(PR_PST_PATH, NarrowPath()).Bytes(PR_MDB_PROVIDER, shortUid, sizeof shortUid);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_profile.Configure(bad.Count(), bad.Values()));

    // A file that is not a store is left as it is.
    { std::ofstream(StorePath(), std::ios::binary) << "not a store file, just text"; }
    const auto before = FileBytes(StorePath());
    Props foreign;
    foreign.Text(PR_PST_PATH, NarrowPath());
    EXPECT_EQ(MAPI_E_CORRUPT_STORE, m_profile.Configure(foreign.Count(), foreign.Values()));
    EXPECT_EQ(before, FileBytes(StorePath()));
}

TEST_F(PstServiceTest, DeletingTheServiceLeavesTheFile)
{
    Props p = Settings("", "", false);
    ASSERT_EQ(S_OK, m_profile.Configure(p.Count(), p.Values()));
    ComPtr<IProfAdmin> admin;
    ASSERT_EQ(S_OK, MAPIAdminProfiles(0, admin.Put()));
    ComPtr<IMsgServiceAdmin> services;
    ASSERT_EQ(S_OK, admin->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>(m_profile.Name().c_str())), nullptr,
                                         0, 0, services.Put()));
    MAPIUID uid = m_profile.ServiceUid();
    EXPECT_EQ(S_OK, services->DeleteMsgService(&uid));
    EXPECT_TRUE(std::filesystem::exists(StorePath()));
}

TEST_F(PstServiceTest, TheSheetGoesThroughTheSupportObject)
{
    ComPtr<IProviderAdmin> admin = m_profile.ProviderAdmin();
    ComPtr<SupportDouble> support(new SupportDouble());
    int shown = 0;
    support->configSheet = [&](LPMAPITABLE table, LPMAPIPROP props) -> HRESULT {
        ++shown;
        EXPECT_EQ(StorePath().wstring(), Text(props, PROP_TAG(PT_UNICODE, PROP_ID(PR_PST_PATH))));
        // The "Compact Now" button is bound to the compaction control.
        SizedSPropTagArray(2, cols) = {2, {PR_CONTROL_TYPE, PR_CONTROL_STRUCTURE}};
        LPSRowSet rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
        bool button = false;
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            const SPropValue *v = rows->aRow[i].lpProps;
            if (v[0].Value.l == DTCT_BUTTON && v[1].Value.bin.cb >= sizeof(DTBLBUTTON)) {
                const auto *b = reinterpret_cast<const DTBLBUTTON *>(v[1].Value.bin.lpb);
                button = b->ulPRControl == PROP_TAG(PT_OBJECT, 0x66F4) &&
                         std::wstring(reinterpret_cast<const wchar_t *>(v[1].Value.bin.lpb + b->ulbLpszLabel)) ==
                             L"Compact Now";
            }
        }
        FreeProws(rows);
        EXPECT_TRUE(button);
        return S_OK;
    };
    auto run = [&](ULONG flags) {
        return ServiceEntry()(nullptr, nullptr, support.Get(), 0, flags | MAPI_UNICODE, MSG_SERVICE_CONFIGURE, 0,
                              nullptr, admin.Get(), nullptr);
    };
    EXPECT_EQ(MAPI_E_UNCONFIGURED, run(SERVICE_UI_ALWAYS));  // no file yet
    Props p = Settings("", "", false);
    ASSERT_EQ(S_OK, m_profile.Configure(p.Count(), p.Values()));
    EXPECT_EQ(S_OK, run(SERVICE_UI_ALLOWED));  // nothing to ask
    EXPECT_EQ(0, shown);
    EXPECT_EQ(S_OK, run(SERVICE_UI_ALWAYS));
    EXPECT_EQ(1, shown);
}

}  // namespace
}  // namespace KvxPstTest
