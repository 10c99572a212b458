// Profile sections: property values in the registry, access, copies and damaged values.
#include "ProfileFixture.h"

namespace {

class SectionTest : public ProfileTest {
protected:
    void SetUp() override
    {
        ProfileTest::SetUp();
        m_services = NewProfile("P");
        m_service = AddService(m_services.Get(), "KVX_FAKE");
        ASSERT_EQ(S_OK, m_services->AdminProviders(&m_service, 0, m_providers.Put()));
    }

    ComPtr<IMsgServiceAdmin> m_services;
    ComPtr<IProviderAdmin> m_providers;
    MAPIUID m_service{};
};

TEST_F(SectionTest, ValuesRoundTripInTheirRegistryForm)
{
    auto section = Section(m_services.Get(), m_service);
    static BYTE bin1[] = {1, 2, 3};
    static BYTE bin2[] = {4};
    SBinary bins[] = {{3, bin1}, {1, bin2}};
    LPWSTR texts[] = {const_cast<LPWSTR>(L"a"), const_cast<LPWSTR>(L"bc")};
    FILETIME ft{0x11223344, 0x55667788};
    SPropValue values[7]{};
    values[0].ulPropTag = PROP_TAG(PT_LONG, 0x6643);
    values[0].Value.l = 443;
    values[1].ulPropTag = PROP_TAG(PT_BOOLEAN, 0x6644);
    values[1].Value.b = TRUE;
    values[2].ulPropTag = PROP_TAG(PT_STRING8, 0x6640);
    values[2].Value.lpszA = const_cast<LPSTR>("server");
    values[3].ulPropTag = PROP_TAG(PT_MV_BINARY, 0x3D05);
    values[3].Value.MVbin = {2, bins};
    values[4].ulPropTag = PROP_TAG(PT_SYSTIME, 0x6645);
    values[4].Value.ft = ft;
    values[5].ulPropTag = PROP_TAG(PT_MV_UNICODE, 0x6646);
    values[5].Value.MVszW = {2, texts};
    values[6].ulPropTag = PROP_TAG(PT_BINARY, 0x6647);
    values[6].Value.bin = {3, bin1};
    ASSERT_EQ(S_OK, section->SetProps(7, values, nullptr));

    const std::wstring key = SectionKey(L"P", m_service);
    DWORD type = 0;
    struct Raw {
        const wchar_t *name;
        std::vector<BYTE> bytes;
    };
    const Raw raws[] = {
        {L"00036643", {0xBB, 0x01, 0, 0}},
        {L"000b6644", {1, 0}},
        {L"001f6640", Wide(L"server")},  // an 8-bit string is kept wide
        {L"11023d05", {2, 0, 0, 0, 3, 0, 0, 0, 20, 0, 0, 0, 1, 0, 0, 0, 23, 0, 0, 0, 1, 2, 3, 4}},
        {L"00406645", {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
        {L"01026647", {1, 2, 3}},
    };
    for (const auto &r : raws) {
        EXPECT_EQ(r.bytes, RawValue(key, r.name, type)) << r.name;
        EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type) << r.name;
    }
    // Read back, in either string width.
    SizedSPropTagArray(5, tags) = {5,
                                   {PROP_TAG(PT_LONG, 0x6643), PROP_TAG(PT_STRING8, 0x6640), PROP_TAG(PT_UNICODE, 0x6640),
                                    PROP_TAG(PT_MV_BINARY, 0x3D05), PROP_TAG(PT_MV_UNICODE, 0x6646)}};
    ULONG count = 0;
    LPSPropValue got = nullptr;
    ASSERT_EQ(S_OK, section->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &got));
    EXPECT_EQ(443, got[0].Value.l);
    EXPECT_STREQ("server", got[1].Value.lpszA);
    EXPECT_STREQ(L"server", got[2].Value.lpszW);
    ASSERT_EQ(2u, got[3].Value.MVbin.cValues);
    EXPECT_EQ(3u, got[3].Value.MVbin.lpbin[0].cb);
    EXPECT_EQ(4, got[3].Value.MVbin.lpbin[1].lpb[0]);
    ASSERT_EQ(2u, got[4].Value.MVszW.cValues);
    EXPECT_STREQ(L"bc", got[4].Value.MVszW.lppszW[1]);
    MAPIFreeBuffer(got);
}

TEST_F(SectionTest, EverySectionNamesItsProfile)
{
    MAPIUID global;
    memcpy(&global, pbGlobalProfileSectionGuid, 16);
    MAPIUID fresh{{9, 9, 9}};
    ComPtr<IProfSect> sections[3];
    ASSERT_EQ(S_OK, m_providers->OpenProfileSection(nullptr, nullptr, 0, sections[0].Put()));
    ASSERT_EQ(S_OK, m_providers->OpenProfileSection(&global, nullptr, 0, sections[1].Put()));
    ASSERT_EQ(S_OK, m_providers->OpenProfileSection(&fresh, nullptr, MAPI_MODIFY | MAPI_FORCE_ACCESS, sections[2].Put()));
    for (auto &s : sections) {
        SizedSPropTagArray(2, tags) = {2, {PR_PROFILE_NAME_A, PR_PROFILE_NAME_W}};
        ULONG count = 0;
        LPSPropValue got = nullptr;
        ASSERT_EQ(S_OK, s->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &got));
        EXPECT_STREQ("P", got[0].Value.lpszA);
        EXPECT_STREQ(L"P", got[1].Value.lpszW);
        MAPIFreeBuffer(got);
    }
    // The null UID is the service's own section.
    LPSPropValue name = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(sections[0].Get(), PR_SERVICE_NAME_A, &name));
    EXPECT_STREQ("KVX_FAKE", name->Value.lpszA);
    MAPIFreeBuffer(name);
}

TEST_F(SectionTest, AccessFlagsAndSaveChanges)
{
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_LONG, 0x6650);
    v.Value.l = 1;
    auto readOnly = Section(m_services.Get(), m_service, 0);
    EXPECT_EQ(MAPI_E_NO_ACCESS, readOnly->SetProps(1, &v, nullptr));
    auto writable = Section(m_services.Get(), m_service, MAPI_MODIFY);
    ASSERT_EQ(S_OK, writable->SetProps(1, &v, nullptr));
    // Written at once: another object sees it before any SaveChanges.
    EXPECT_EQ(1, Long(readOnly.Get(), v.ulPropTag));
    struct Case {
        ULONG flags;
        HRESULT expected;
    };
    const Case cases[] = {{0, S_OK}, {KEEP_OPEN_READWRITE, S_OK}, {FORCE_SAVE, S_OK}, {0x40000000, MAPI_E_UNKNOWN_FLAGS}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, writable->SaveChanges(c.flags)) << c.flags;
    }
    ComPtr<IProfSect> bad;
    EXPECT_EQ(MAPI_E_UNKNOWN_FLAGS, m_services->OpenProfileSection(&m_service, nullptr, 0x1000, bad.Put()));
}

TEST_F(SectionTest, CopyToLeavesTheExcludedProperties)
{
    auto source = Section(m_services.Get(), m_service);
    MAPIUID target{{7, 7}};
    ComPtr<IProfSect> destination;
    ASSERT_EQ(S_OK, m_services->OpenProfileSection(&target, nullptr, MAPI_MODIFY, destination.Put()));
    SizedSPropTagArray(1, exclude) = {1, {PR_SERVICE_UID}};
    ASSERT_EQ(S_OK, source->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&exclude), 0, nullptr, &IID_IProfSect,
                                   destination.Get(), 0, nullptr));
    LPSPropValue v = nullptr;
    EXPECT_EQ(S_OK, HrGetOneProp(destination.Get(), PR_SERVICE_NAME_A, &v));
    MAPIFreeBuffer(v);
    v = nullptr;
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(destination.Get(), PR_SERVICE_UID, &v));
    // The copy keeps its own profile name, computed, not copied.
    ASSERT_EQ(S_OK, HrGetOneProp(destination.Get(), PR_PROFILE_NAME_A, &v));
    EXPECT_STREQ("P", v->Value.lpszA);
    MAPIFreeBuffer(v);
}

TEST_F(SectionTest, DamagedValuesAreReportedAndTheRestStaysReadable)
{
    const std::wstring key = SectionKey(L"P", m_service);
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &h));
    const BYTE three[3] = {1, 2, 3};
    ::RegSetValueExW(h, L"00036643", 0, REG_BINARY, three, 3);              // a long of 3 bytes
    const BYTE badList[8] = {5, 0, 0, 0, 9, 9, 9, 9};                       // 5 entries in 4 bytes
    ::RegSetValueExW(h, L"11023d05", 0, REG_BINARY, badList, 8);
    ::RegSetValueExW(h, L"not-a-tag", 0, REG_BINARY, three, 3);             // not a property
    ::RegCloseKey(h);
    auto section = Section(m_services.Get(), m_service);
    SizedSPropTagArray(3, tags) = {3, {PROP_TAG(PT_LONG, 0x6643), PR_AB_SEARCH_PATH, PR_SERVICE_NAME_A}};
    ULONG count = 0;
    LPSPropValue got = nullptr;
    ASSERT_EQ(MAPI_W_ERRORS_RETURNED, section->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &got));
    EXPECT_EQ(static_cast<ULONG>(PT_ERROR), PROP_TYPE(got[0].ulPropTag));
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, got[0].Value.err);
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, got[1].Value.err);
    EXPECT_STREQ("KVX_FAKE", got[2].Value.lpszA);
    MAPIFreeBuffer(got);
    // The profile still lists its service, and a new value replaces the damaged one.
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, m_services->GetMsgServiceTable(0, table.Put()));
    ULONG rows = 0;
    table->GetRowCount(0, &rows);
    EXPECT_EQ(1u, rows);
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_LONG, 0x6643);
    v.Value.l = 80;
    ASSERT_EQ(S_OK, section->SetProps(1, &v, nullptr));
    EXPECT_EQ(80, Long(section.Get(), v.ulPropTag));
}

TEST_F(SectionTest, ProvidersAreAddedAndRemoved)
{
    MAPIUID uid{};
    ASSERT_EQ(S_OK, m_providers->CreateProvider(reinterpret_cast<LPTSTR>(const_cast<char *>("KVMS_Book")), 0, nullptr, 0,
                                                0, &uid));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, m_providers->GetProviderTable(0, table.Put()));
    LPSRowSet keep = nullptr;
    auto rows = Rows(table.Get(), {PR_RESOURCE_TYPE, PR_PROVIDER_UID}, &keep);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(33, rows[0][0].Value.l);
    EXPECT_EQ(static_cast<LONG>(MAPI_AB_PROVIDER), rows[1][0].Value.l);
    EXPECT_EQ(0, memcmp(rows[1][1].Value.bin.lpb, &uid, 16));
    FreeProws(keep);
    EXPECT_EQ(S_OK, m_providers->DeleteProvider(&uid));
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_providers->DeleteProvider(&uid));
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_providers->CreateProvider(reinterpret_cast<LPTSTR>(const_cast<char *>("NO_SUCH")), 0,
                                                            nullptr, 0, 0, &uid));
}

}  // namespace
