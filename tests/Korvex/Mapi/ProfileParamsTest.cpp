// The profile record and its properties read through the support object of a provider that MAPI
// logged on, from sections written as the configuration library writes them; the single
// properties of the session's service section; the trusted-device token kept protected.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KeeperStoreTest.h"
#include "LogCapture.h"
#include "Mapi/Memory.h"
#include "Mapi/ProfileParams.h"
#include "ProfileServices.h"
#include "RegistrySearch.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "Settings/PasswordProtection.h"

namespace Korvex::Test::ProfileParamsTest {
namespace {

using KvxPlatform::ComPtr;
using Mapi::ProfileParams;

MAPIUID UidOf(IMAPIProp *object, ULONG tag)
{
    MAPIUID uid{};
    LPSPropValue value = nullptr;
    if (SUCCEEDED(HrGetOneProp(object, tag, &value)) && value && value->Value.bin.cb == sizeof uid) {
        memcpy(&uid, value->Value.bin.lpb, sizeof uid);
    }
    MAPIFreeBuffer(value);
    return uid;
}

std::vector<BYTE> Blob(const wchar_t *password)
{
    Util::ScopedDataBlob blob(Util::EncryptPassword(password));
    return std::vector<BYTE>(blob.Data(), blob.Data() + blob.Size());
}

void SetStorePassword(DWORD value)
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Korvex", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    RegSetValueExW(key, L"StorePassword", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
    RegCloseKey(key);
}

class ProfileParamsTest : public KeeperStoreTest {
protected:
    void SetUp() override
    {
        KeeperStoreTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_services = std::make_unique<ProfileServices>(kProfileW);
        ASSERT_TRUE(m_services->Ready());
        ComPtr<IProfSect> own;
        ASSERT_EQ(S_OK, m_support->OpenProfileSection(nullptr, 0, own.Put()));
        m_own = UidOf(own.Get(), PR_PROVIDER_UID);
        m_service = UidOf(own.Get(), PR_SERVICE_UID);
        ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_SERVER_NAME, L"mail.example.test"));
        ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_EMAIL_ADDRESS, L"user@example.test"));
        ASSERT_EQ(S_OK, m_services->SetLong(m_service, PR_KORVEX_SERVER_PORT, 0));
        ASSERT_EQ(S_OK, m_services->SetBinary(m_service, PR_KORVEX_ENCRYPTED_PWD, Blob(L"secret")));
        ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_DISPLAY_NAME, L"User"));
        ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_FULL_EMAIL_ADDRESS, L"User <user@example.test>"));
        ASSERT_EQ(S_OK, m_services->SetBinary(m_service, PR_KORVEX_USER_ID, std::vector<BYTE>(16, 7)));
    }
    void TearDown() override
    {
        m_services.reset();
        KeeperStoreTest::TearDown();
    }

    HRESULT Read(ProfileParams &params) { return Mapi::GetProfileParams(m_support.Get(), &params); }

    std::unique_ptr<ProfileServices> m_services;
    MAPIUID m_own{};
    MAPIUID m_service{};
};

TEST_F(ProfileParamsTest, PropsHoldTheTagsInOrderWithTheirFixUps)
{
    ASSERT_EQ(S_OK, m_services->Delete(m_service, PR_KORVEX_SERVER_PORT));
    ULONG count = 0;
    SPropValue *raw = nullptr;
    ASSERT_TRUE(SUCCEEDED(Mapi::GetProfileParamProps(m_support.Get(), &count, &raw)));
    Util::ScopedBuffer<SPropValue> props(raw);
    ASSERT_EQ(31u, count);
    const ULONG expected[31] = {
        0x6640001F, 0x66430003, 0x6641001F, 0x66420102, 0x6644000B, 0x66550003, 0x6656001F, 0x6657001F,
        0x6645001F, 0x6646001F, 0x66470102, 0x6648000B, 0x6682000B, 0x66880003, 0x66890003, 0x6649001F,
        0x6650001F, 0x6652001F, 0x66510102, 0x3D0C0102, 0x3D12001F, 0x66580003, 0x6667000B, 0x6668000B,
        0x6669000B, 0x6670001F, 0x6671001F, 0x6672001F, 0x6673001F, 0x6674001F, 0x6675001F};
    for (ULONG i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const ULONG tag = raw[i].ulPropTag;
        EXPECT_TRUE(tag == expected[i] || tag == PROP_TAG(PT_ERROR, PROP_ID(expected[i])));
    }
    EXPECT_EQ(PROP_TAG(PT_ERROR, 0x6643), raw[1].ulPropTag);
    EXPECT_EQ(PROP_TAG(PT_ERROR, 0x6644), raw[4].ulPropTag);
    EXPECT_EQ(TRUE, raw[11].Value.b);
    EXPECT_EQ(FALSE, raw[12].Value.b);
    EXPECT_EQ(0, raw[13].Value.l);
    EXPECT_EQ(0, raw[14].Value.l);
    EXPECT_EQ(0, memcmp(raw[19].Value.bin.lpb, &m_service, 16));
    EXPECT_EQ(std::wstring(kProfileW), raw[20].Value.lpszW);

    ASSERT_EQ(S_OK, Mapi::SetLastKDBErrorInProfile(m_support.Get(), static_cast<HRESULT>(0x80040600)));
    props.Reset();
    ASSERT_TRUE(SUCCEEDED(Mapi::GetProfileParamProps(m_support.Get(), &count, &raw)));
    props.Reset(raw);
    EXPECT_EQ(0x66890003u, raw[14].ulPropTag);
    EXPECT_EQ(static_cast<LONG>(0x80040600), raw[14].Value.l);
}

TEST_F(ProfileParamsTest, ARecordHasItsDefaults)
{
    ProfileParams params;
    EXPECT_EQ(1u, params.nProxySelection);
    EXPECT_TRUE(params.wsServerName.empty());
    ASSERT_EQ(S_OK, Read(params));
    EXPECT_EQ(L"mail.example.test", std::wstring(params.wsServerName.c_str()));
    EXPECT_EQ(L"user@example.test", std::wstring(params.wsEmailAddress.c_str()));
    EXPECT_EQ(L"secret", std::wstring(params.wsPassword.c_str()));
    EXPECT_EQ(80u, params.nServerPort);
    EXPECT_EQ(TRUE, params.bPrimaryStore);
    EXPECT_EQ(FALSE, params.bEmbeddedStore);
    EXPECT_EQ(Mapi::KVMS_SERVICE_PRIMARY, params.ServiceType());
    EXPECT_EQ(2u, params.nProxySelection);
    EXPECT_EQ(0, memcmp(&params.uidService, &m_service, 16));
    EXPECT_EQ(std::wstring(kProfileW), std::wstring(params.wsProfileName.c_str()));
    EXPECT_EQ(FALSE, params.bPersonaInstance);
}

TEST_F(ProfileParamsTest, PortsFollowTheSecureConnection)
{
    struct Case {
        LONG port;
        int secure;  // -1: absent
        ULONG expected;
    };
    const Case cases[] = {{0, 1, 443}, {0, 0, 80}, {0, -1, 80}, {8443, 1, 8443}, {8080, 0, 8080}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port * 10 + c.secure);
        ASSERT_EQ(S_OK, m_services->SetLong(m_service, PR_KORVEX_SERVER_PORT, c.port));
        if (c.secure < 0) {
            m_services->Delete(m_service, PR_KORVEX_USE_SECURE_CONXN);
        } else {
            SPropValue secure{};
            secure.ulPropTag = PR_KORVEX_USE_SECURE_CONXN;
            secure.Value.b = static_cast<unsigned short>(c.secure);
            ASSERT_EQ(S_OK, m_services->Set(m_service, {secure}));
        }
        ProfileParams params;
        ASSERT_EQ(S_OK, Read(params));
        EXPECT_EQ(c.expected, params.nServerPort);
        EXPECT_EQ(c.secure > 0 ? TRUE : FALSE, params.bUseSecureConnection);
    }
}

TEST_F(ProfileParamsTest, ProxySelectionsOutsideOneToSixteenBecomeTwo)
{
    const std::pair<LONG, ULONG> cases[] = {{0, 2}, {17, 2}, {-1, 2}, {1, 1}, {16, 16}, {5, 5}};
    for (const auto &[stored, expected] : cases) {
        SCOPED_TRACE(stored);
        ASSERT_EQ(S_OK, m_services->SetLong(m_service, PR_KORVEX_PROXY_OPTION_SELECTION, stored));
        ProfileParams params;
        ASSERT_EQ(S_OK, Read(params));
        EXPECT_EQ(expected, params.nProxySelection);
    }
}

TEST_F(ProfileParamsTest, MissingOrMistypedRequiredValuesFail)
{
    struct Case {
        const char *what;
        ULONG removed;
        ULONG replacement;  // 0: none
    };
    const Case cases[] = {
        {"no server", PR_KORVEX_SERVER_NAME, 0},
        {"no address", PR_KORVEX_EMAIL_ADDRESS, 0},
        {"no port", PR_KORVEX_SERVER_PORT, 0},
        {"port as a string", PR_KORVEX_SERVER_PORT, PROP_TAG(PT_UNICODE, 0x6643)},
        {"no password", PR_KORVEX_ENCRYPTED_PWD, 0},
        {"no display name", PR_KORVEX_DISPLAY_NAME, 0},
        {"no full address", PR_KORVEX_FULL_EMAIL_ADDRESS, 0},
        {"no user id", PR_KORVEX_USER_ID, 0},
    };
    {
        ProfileParams complete;
        ASSERT_EQ(S_OK, Read(complete));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IProfSect> section = m_services->Section(m_service);
        LPSPropValue saved = nullptr;
        ASSERT_EQ(S_OK, HrGetOneProp(section.Get(), c.removed, &saved));
        ASSERT_EQ(S_OK, m_services->Delete(m_service, c.removed));
        if (c.replacement) {
            ASSERT_EQ(S_OK, m_services->SetText(m_service, c.replacement, L"443"));
        }
        LogCapture log;
        ProfileParams params;
        const HRESULT hr = Read(params);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"does not exist in user profile"));
        if (c.replacement) {
            m_services->Delete(m_service, c.replacement);
        }
        ASSERT_EQ(S_OK, section->SetProps(1, saved, nullptr));
        MAPIFreeBuffer(saved);
    }
}

TEST_F(ProfileParamsTest, UserIdsOfAnotherSizeAreTheZeroIdEveryTime)
{
    std::vector<BYTE> id(16);
    for (BYTE i = 0; i < 16; ++i) {
        id[i] = static_cast<BYTE>(0xA0 + i);
    }
    struct Case {
        size_t size;
        bool kept;
    };
    for (const Case c : {Case{16, true}, Case{15, false}, Case{17, false}, Case{0, false}}) {
        SCOPED_TRACE(c.size);
        std::vector<BYTE> stored(id.begin(), id.begin() + std::min<size_t>(c.size, 16));
        stored.resize(c.size, 0x55);
        ASSERT_EQ(S_OK, m_services->SetBinary(m_service, PR_KORVEX_USER_ID, stored));
        ProfileParams first;
        ProfileParams second;
        ASSERT_EQ(S_OK, Read(first));
        ASSERT_EQ(S_OK, Read(second));
        const GUID zero{};
        EXPECT_EQ(0, memcmp(&first.guidUserId, c.kept ? static_cast<const void *>(id.data()) : &zero, 16));
        EXPECT_EQ(0, memcmp(&first.guidUserId, &second.guidUserId, 16));
    }
    // The provider's own id of 16 bytes wins over the service's.
    ASSERT_EQ(S_OK, m_services->SetBinary(m_service, PR_KORVEX_USER_ID, id));
    ASSERT_EQ(S_OK, m_services->SetBinary(m_own, PR_KORVEX_USER_ID, std::vector<BYTE>(16, 0x11)));
    ProfileParams params;
    ASSERT_EQ(S_OK, Read(params));
    EXPECT_EQ(0, memcmp(&params.guidUserId, std::vector<BYTE>(16, 0x11).data(), 16));
}

TEST_F(ProfileParamsTest, PasswordsAreUnprotectedOrLeftEmpty)
{
    ASSERT_EQ(S_OK, m_services->SetBinary(m_service, PR_KORVEX_ENCRYPTED_PWD, Blob(L"p\u00e4ssw\u00f6rd")));
    {
        ProfileParams params;
        ASSERT_EQ(S_OK, Read(params));
        EXPECT_EQ(L"p\u00e4ssw\u00f6rd", std::wstring(params.wsPassword.c_str()));
    }
    // Bytes that are no protected blob, and a blob cut short.
    std::vector<BYTE> cut = Blob(L"p\u00e4ssw\u00f6rd");
    cut.resize(cut.size() / 2);
    for (const std::vector<BYTE> &damaged : {std::vector<BYTE>(40, 0x5A), cut, std::vector<BYTE>(1, 1)}) {
        ASSERT_EQ(S_OK, m_services->SetBinary(m_service, PR_KORVEX_ENCRYPTED_PWD, damaged));
        LogCapture log;
        ProfileParams params;
        EXPECT_EQ(S_OK, Read(params));
        EXPECT_TRUE(params.wsPassword.empty());
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"CryptUnprotectData failed"));
    }
    ASSERT_EQ(S_OK, m_services->Delete(m_service, PR_KORVEX_ENCRYPTED_PWD));
    {
        ProfileParams params;
        EXPECT_EQ(MAPI_E_NOT_FOUND, Read(params));
    }
    SetStorePassword(0);
    ProfileParams fresh;
    EXPECT_EQ(S_OK, Read(fresh));
    EXPECT_TRUE(fresh.wsPassword.empty());
}

TEST_F(ProfileParamsTest, DelegateMembersNeedAllFour)
{
    ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_DELEGATE_USER_DISPLAY_NAME, L"Anna"));
    ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_DELEGATE_USER_FULL_EMAIL_ADDRESS, L"anna@example.test"));
    ASSERT_EQ(S_OK, m_services->SetBinary(m_service, PR_KORVEX_DELEGATE_USER_ID, std::vector<BYTE>(16, 0x22)));
    {
        ProfileParams params;
        ASSERT_EQ(S_OK, Read(params));
        EXPECT_TRUE(params.wsDelegateDisplayName.empty());
        EXPECT_TRUE(params.wsDelegateFullEmailAddress.empty());
        EXPECT_TRUE(params.wsDelegateAddressType.empty());
        const GUID zero{};
        EXPECT_EQ(0, memcmp(&params.guidDelegateUserId, &zero, 16));
    }
    ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_DELEGATE_USER_ADDRESS_TYPE, L"SMTP"));
    SPropValue flags[2] = {};
    flags[0].ulPropTag = PR_KORVEX_PRIMARY_STORE;
    flags[0].Value.b = FALSE;
    flags[1].ulPropTag = PR_KORVEX_EMBEDDED_STORE;
    flags[1].Value.b = FALSE;
    ASSERT_EQ(S_OK, m_services->Set(m_service, {flags[0], flags[1]}));
    ProfileParams params;
    ASSERT_EQ(S_OK, Read(params));
    EXPECT_EQ(L"Anna", std::wstring(params.wsDelegateDisplayName.c_str()));
    EXPECT_EQ(L"anna@example.test", std::wstring(params.wsDelegateFullEmailAddress.c_str()));
    EXPECT_EQ(L"SMTP", std::wstring(params.wsDelegateAddressType.c_str()));
    EXPECT_EQ(0, memcmp(&params.guidDelegateUserId, std::vector<BYTE>(16, 0x22).data(), 16));
    EXPECT_EQ(Mapi::KVMS_SERVICE_SECONDARY, params.ServiceType());
}

TEST_F(ProfileParamsTest, APersonaServiceReadsThePrimaryService)
{
    const MAPIUID primary = m_services->Add("KVMS");
    ASSERT_NE(std::vector<BYTE>(16, 0), UidBytes(primary));
    ASSERT_EQ(S_OK, m_services->SetText(primary, PR_KORVEX_SERVER_NAME, L"primary.example.test"));
    ASSERT_EQ(S_OK, m_services->SetText(primary, PR_KORVEX_EMAIL_ADDRESS, L"owner@example.test"));
    ASSERT_EQ(S_OK, m_services->SetLong(primary, PR_KORVEX_SERVER_PORT, 8443));
    ASSERT_EQ(S_OK, m_services->SetBinary(primary, PR_KORVEX_ENCRYPTED_PWD, Blob(L"owner-secret")));
    ASSERT_EQ(S_OK, m_services->SetText(primary, PR_KORVEX_DISPLAY_NAME, L"Owner"));
    ASSERT_EQ(S_OK, m_services->SetText(primary, PR_KORVEX_FULL_EMAIL_ADDRESS, L"Owner <owner@example.test>"));
    ASSERT_EQ(S_OK, m_services->SetBinary(primary, PR_KORVEX_USER_ID, std::vector<BYTE>(16, 9)));
    // The persona's own section: the mark (whatever its value) and its strings.
    SPropValue mark{};
    mark.ulPropTag = PR_KORVEX_PERSONA_INSTANCE;
    mark.Value.b = FALSE;
    ASSERT_EQ(S_OK, m_services->Set(m_own, {mark}));
    const wchar_t *strings[6] = {L"from@example.test", L"From Name", L"reply@example.test",
                                 L"Reply Name",        L"Work",      L"persona-1"};
    for (ULONG i = 0; i < 6; ++i) {
        ASSERT_EQ(S_OK, m_services->SetText(m_own, PROP_TAG(PT_UNICODE, 0x6670 + i), strings[i]));
    }
    ProfileParams params;
    ASSERT_EQ(S_OK, Read(params));
    EXPECT_EQ(L"primary.example.test", std::wstring(params.wsServerName.c_str()));
    EXPECT_EQ(L"owner@example.test", std::wstring(params.wsEmailAddress.c_str()));
    EXPECT_EQ(L"owner-secret", std::wstring(params.wsPassword.c_str()));
    EXPECT_EQ(8443u, params.nServerPort);
    EXPECT_EQ(TRUE, params.bPersonaInstance);
    EXPECT_EQ(0, memcmp(&params.uidService, &primary, 16));
    const Mapi::MapiWString *members[6] = {&params.wsPersonaFromAddress,    &params.wsPersonaFromName,
                                           &params.wsPersonaReplyToAddress, &params.wsPersonaReplyToName,
                                           &params.wsPersonaName,           &params.wsPersonaId};
    for (ULONG i = 0; i < 6; ++i) {
        EXPECT_EQ(std::wstring(strings[i]), std::wstring(members[i]->c_str()));
    }
    // Without a primary service the persona is not configured.
    ASSERT_EQ(S_OK, m_services->Remove(primary));
    ProfileParams orphan;
    EXPECT_EQ(MAPI_E_UNCONFIGURED, Read(orphan));
}

TEST_F(ProfileParamsTest, CopiesCarryEveryMember)
{
    ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_PROXY_SERVER_NAME, L"proxy.example.test"));
    ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_PROXY_SERVER_PORT, L"3128"));
    ASSERT_EQ(S_OK, m_services->SetLong(m_service, PR_KORVEX_SERVER_ADMIN_PORT, 7071));
    ProfileParams params;
    ASSERT_EQ(S_OK, Read(params));
    ProfileParams copy;
    copy.wsPassword = L"older password";
    copy = params;
    EXPECT_EQ(L"secret", std::wstring(copy.wsPassword.c_str()));
    EXPECT_EQ(L"proxy.example.test", std::wstring(copy.wsProxyServer.c_str()));
    EXPECT_EQ(L"3128", std::wstring(copy.wsProxyPort.c_str()));
    EXPECT_EQ(7071u, copy.nAdminPort);
    EXPECT_EQ(0, memcmp(&copy.uidService, &m_service, 16));
    ProfileParams constructed(params);
    EXPECT_EQ(L"secret", std::wstring(constructed.wsPassword.c_str()));
}

TEST_F(ProfileParamsTest, SingleValuesNeedTheSessionsSupportObject)
{
    std::wstring value = L"left";
    EXPECT_EQ(E_FAIL, Mapi::ReadPR_KORVEX_TRUST_CERT_UNTILFromProfile(value));
    EXPECT_TRUE(value.empty());
    EXPECT_EQ(E_FAIL, Mapi::SetCURLInProfile(L"http://127.0.0.1/proxy.pac"));
    RegisterSupport();
    EXPECT_EQ(S_OK, Mapi::WritePR_KORVEX_TRUST_CERT_UNTILToProfile(L"trust:until:1700000000"));
    EXPECT_EQ(S_OK, Mapi::ReadPR_KORVEX_TRUST_CERT_UNTILFromProfile(value));
    EXPECT_EQ(L"trust:until:1700000000", value);
    std::wstring url;
    EXPECT_NE(S_OK, Mapi::GetCURLFromProfile(url));
    EXPECT_TRUE(url.empty());
    EXPECT_EQ(S_OK, Mapi::SetCURLInProfile(L"http://127.0.0.1/proxy.pac"));
    EXPECT_EQ(S_OK, Mapi::GetCURLFromProfile(url));
    EXPECT_EQ(L"http://127.0.0.1/proxy.pac", url);
    // Both live in the service's section.
    ComPtr<IProfSect> service = m_services->Section(m_service);
    EXPECT_EQ(L"http://127.0.0.1/proxy.pac", Text(service.Get(), PR_KORVEX_PROXY_CURL));
}

TEST_F(ProfileParamsTest, TheTrustedTokenIsKeptProtected)
{
    RegisterSupport();
    LogCapture log;
    ASSERT_EQ(S_OK, Mapi::SetTrustedTokenInProfile(Mapi::MapiWString(L"tok-123")));
    Mapi::MapiWString token(L"stale");
    ASSERT_EQ(S_OK, Mapi::GetTrustedTokenFromProfile(token));
    EXPECT_EQ(L"tok-123", std::wstring(token.c_str()));
    EXPECT_FALSE(RegistryHolds(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office", Utf16Bytes(L"tok-123")));
    for (const Util::LogLine &line : log.Lines()) {
        EXPECT_EQ(std::wstring::npos, line.text.find(L"tok-123")) << line.text;
    }
    // A stored value that does not unprotect reads as no token, so that the user is asked again.
    for (const wchar_t *stored : {L"tok-123", L"0A0B0C", L"XYZ", L"ABC"}) {
        SCOPED_TRACE(stored);
        ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_2FA_TRUSTED_TOKEN, stored));
        LogCapture damaged;
        EXPECT_EQ(S_OK, Mapi::GetTrustedTokenFromProfile(token));
        EXPECT_TRUE(token.empty());
        EXPECT_EQ(1u, damaged.Count(Util::LogBits::Warning, L"PR_KORVEX_2FA_TRUSTED_TOKEN"));
    }
}

}  // namespace
}  // namespace Korvex::Test::ProfileParamsTest
