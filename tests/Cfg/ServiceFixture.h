// The account service of a stand-in profile configured through ConfigureMsgService, with accounts
// of the test server and store files in a folder of the test's own (KorvexKDBFolder): the fixture
// and the store helpers the service's tests share.
#pragma once

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KvxMapiProfiles.h"
#include "LogCapture.h"
#include "Mapi/ProfileParams.h"
#include "PstFixture.h"
#include "PstProfile.h"
#include "ProfileSandbox.h"
#include "RegistrySandbox.h"
#include "Rpc/UserSession.h"
#include "ScriptedUi.h"
#include "ServerScript.h"
#include "ServiceProps.h"
#include "ServiceValues.h"
#include "Settings/PasswordProtection.h"
#include "TempDir.h"
#include "db/SqlTransaction.h"
#include "store/PropCodec.h"
#include "store/Store.h"
#include "store/StoreRegistry.h"

namespace Korvex::Test::CfgServiceFixture {

using KvxPlatform::ComPtr;
using CfgServiceValues::AccountValues;
using CfgServiceValues::SeedCfgAccounts;
using CfgServiceValues::Values;
namespace fs = std::filesystem;

inline const wchar_t kPassword[] = L"S3cret-\u00e4";

// The store helpers of the personal-folders fixture.
struct StoreAccess : KvxPstTest::PstTest {
    using PstTest::Contents;
    using PstTest::Ipm;
    using PstTest::SavedMessage;
};

// The subjects of the messages in the store file's IPM subtree.
inline std::vector<std::wstring> SubjectsIn(const fs::path &store)
{
    std::vector<std::wstring> subjects;
    KvxPstTest::Logon logon = KvxPstTest::Provider::Open(store);
    EXPECT_EQ(S_OK, logon.hr);
    if (FAILED(logon.hr)) {
        return subjects;
    }
    ComPtr<IMAPITable> table = StoreAccess::Contents(StoreAccess::Ipm(logon.store.Get()).Get());
    SizedSPropTagArray(1, columns) = {1, {PR_SUBJECT_W}};
    SRowSet *rows = nullptr;
    if (table && SUCCEEDED(HrQueryAllRows(table.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0,
                                          &rows))) {
        for (ULONG i = 0; i < rows->cRows; ++i) {
            if (rows->aRow[i].lpProps[0].ulPropTag == PR_SUBJECT_W) {
                subjects.push_back(rows->aRow[i].lpProps[0].Value.lpszW);
            }
        }
        FreeProws(rows);
    }
    return subjects;
}

class CfgService : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        ProfileSandbox::Clean();
        RegistrySandbox::Clean();
        RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"KorvexKDBFolder", m_folder.Path().wstring());
        if (m_clientVersion) {
            ProfileSandbox::SetClientVersion(m_clientVersion);
        }
        SeedCfgAccounts();
        ASSERT_EQ(S_OK, m_profile.Create());
    }
    void TearDown() override
    {
        Rpc::UserSession::ReleaseSharedSessions();
        ProfileSandbox::Clean();
        RegistrySandbox::Clean();
        MAPIUninitialize();
    }

    Values Account(const std::wstring &email, const std::wstring &password)
    {
        return AccountValues(m_script.Server().Host() + L":" + std::to_wstring(m_script.Server().Port()), email,
                             password);
    }
    HRESULT Configure(Values v, ULONG flags = 0) { return m_profile.Configure(v.Count(), v.Get(), flags); }

    ComPtr<IProfSect> ServiceSection()
    {
        ComPtr<IProfAdmin> profiles;
        ComPtr<IMsgServiceAdmin> services;
        ComPtr<IProfSect> section;
        MAPIAdminProfiles(0, profiles.Put());
        profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>(m_profile.Name().c_str())), nullptr, 0, 0,
                                services.Put());
        MAPIUID uid = m_profile.ServiceUid();
        services->OpenProfileSection(&uid, nullptr, MAPI_MODIFY | MAPI_FORCE_ACCESS, section.Put());
        return section;
    }
    static std::vector<BYTE> Bytes(IMAPIProp *object, ULONG tag)
    {
        SPropValue *v = nullptr;
        std::vector<BYTE> out;
        if (SUCCEEDED(HrGetOneProp(object, tag, &v)) && v->ulPropTag == tag) {
            out.assign(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
        }
        MAPIFreeBuffer(v);
        return out;
    }
    static std::wstring Text(IMAPIProp *object, ULONG tag)
    {
        SPropValue *v = nullptr;
        std::wstring out;
        if (SUCCEEDED(HrGetOneProp(object, tag, &v)) && v->ulPropTag == tag && v->Value.lpszW) {
            out = v->Value.lpszW;
        }
        MAPIFreeBuffer(v);
        return out;
    }
    static LONG Long(IMAPIProp *object, ULONG tag)
    {
        SPropValue *v = nullptr;
        LONG out = -1;
        if (SUCCEEDED(HrGetOneProp(object, tag, &v)) && v->ulPropTag == tag) {
            out = v->Value.l;
        }
        MAPIFreeBuffer(v);
        return out;
    }
    fs::path StorePath() const
    {
        return m_folder.Path() / L"Microsoft" / L"Outlook" / (std::wstring(m_profile.Name().begin(), m_profile.Name().end()) + L".kdb");
    }

    const wchar_t *m_clientVersion = nullptr;  // the client's registration, when the case needs one
    ScriptedUi m_ui;  // no box is expected unless the case says so
    TempDir m_folder;
    ServerScript m_script;
    KvxPstTest::PstProfile m_profile{"CfgMain", "KVMS"};
};

}  // namespace Korvex::Test::CfgServiceFixture
