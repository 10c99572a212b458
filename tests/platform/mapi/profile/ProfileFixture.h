// A MAPI-initialised test with a clean profile store and the fake services in the catalogue.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>
#include <mapix.h>

#include "FakeStoreProps.h"
#include "KvxMapiProfiles.h"
#include "ProfileSandbox.h"
#include "common/ComPtr.h"

#include <string>
#include <vector>

using KvxPlatform::ComPtr;

class ProfileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, MAPIInitialize(nullptr)); }
    void TearDown() override { MAPIUninitialize(); }

    ComPtr<IProfAdmin> Admin()
    {
        ComPtr<IProfAdmin> admin;
        EXPECT_EQ(S_OK, MAPIAdminProfiles(0, admin.Put()));
        return admin;
    }

    ComPtr<IMsgServiceAdmin> Services(const char *profile)
    {
        ComPtr<IMsgServiceAdmin> services;
        EXPECT_EQ(S_OK, Admin()->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>(profile)), nullptr, 0, 0,
                                                services.Put()));
        return services;
    }

    ComPtr<IMsgServiceAdmin> NewProfile(const char *profile)
    {
        EXPECT_EQ(S_OK, Admin()->CreateProfile(reinterpret_cast<LPTSTR>(const_cast<char *>(profile)), nullptr, 0, 0));
        return Services(profile);
    }

    MAPIUID AddService(IMsgServiceAdmin *services, const char *name)
    {
        ComPtr<IMsgServiceAdmin2> admin2;
        MAPIUID uid{};
        EXPECT_EQ(S_OK, services->QueryInterface(IID_IMsgServiceAdmin2, reinterpret_cast<void **>(admin2.Put())));
        EXPECT_EQ(S_OK, admin2->CreateMsgServiceEx(reinterpret_cast<LPTSTR>(const_cast<char *>(name)), nullptr, 0, 0,
                                                   &uid));
        return uid;
    }

    ComPtr<IProfSect> Section(IMsgServiceAdmin *services, const MAPIUID &uid, ULONG flags = MAPI_MODIFY)
    {
        ComPtr<IProfSect> section;
        EXPECT_EQ(S_OK, services->OpenProfileSection(const_cast<LPMAPIUID>(&uid), nullptr, flags, section.Put()));
        return section;
    }

    static LONG Long(IMAPIProp *prop, ULONG tag)
    {
        LPSPropValue v = nullptr;
        LONG value = SUCCEEDED(HrGetOneProp(prop, tag, &v)) ? v->Value.l : -1;
        MAPIFreeBuffer(v);
        return value;
    }

    static std::wstring SectionKey(const std::wstring &profile, const MAPIUID &uid)
    {
        wchar_t hex[33];
        for (int i = 0; i < 16; ++i) {
            swprintf(hex + 2 * i, 3, L"%02x", uid.ab[i]);
        }
        return L"Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles\\" + profile + L"\\" + hex;
    }

    // The raw registry data of one value of a section; type REG_NONE when it is missing.
    static std::vector<BYTE> RawValue(const std::wstring &key, const wchar_t *name, DWORD &type)
    {
        type = REG_NONE;
        BYTE data[4096];
        DWORD size = sizeof data;
        if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS) {
            type = REG_NONE;
            return {};
        }
        return std::vector<BYTE>(data, data + size);
    }

    static std::vector<BYTE> Wide(const wchar_t *text)
    {
        const auto *b = reinterpret_cast<const BYTE *>(text);
        return std::vector<BYTE>(b, b + (wcslen(text) + 1) * sizeof(wchar_t));
    }

    // Rows of a table with the given columns.
    static std::vector<std::vector<SPropValue>> Rows(IMAPITable *table, std::vector<ULONG> columns,
                                                     LPSRowSet *keep)
    {
        std::vector<BYTE> buffer(CbNewSPropTagArray(columns.size()));
        auto *tags = reinterpret_cast<SPropTagArray *>(buffer.data());
        tags->cValues = static_cast<ULONG>(columns.size());
        std::copy(columns.begin(), columns.end(), tags->aulPropTag);
        EXPECT_EQ(S_OK, table->SetColumns(tags, 0));
        LPSRowSet rows = nullptr;
        EXPECT_EQ(S_OK, table->QueryRows(100, 0, &rows));
        std::vector<std::vector<SPropValue>> out;
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            out.emplace_back(rows->aRow[i].lpProps, rows->aRow[i].lpProps + rows->aRow[i].cValues);
        }
        *keep = rows;
        return out;
    }

    Korvex::Test::ProfileSandbox m_sandbox;
};
