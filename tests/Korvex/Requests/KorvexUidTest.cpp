// The device id: made once per Windows user, kept protected in HKCU\Software\Korvex "EID", the
// same in every process, and replaced when what is stored cannot be read back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Settings/PasswordProtection.h"
#include "RegistrySandbox.h"
#include "Requests/KorvexUid.h"

namespace Korvex::Test {
namespace {

using Rpc::GetKorvexUid;

const wchar_t kKey[] = L"Software\\Korvex";

struct Stored {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

Stored ReadEid()
{
    Stored stored;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return stored;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key, L"EID", nullptr, &stored.type, nullptr, &size) == ERROR_SUCCESS) {
        stored.bytes.resize(size);
        RegQueryValueExW(key, L"EID", nullptr, &stored.type, stored.bytes.data(), &size);
    }
    RegCloseKey(key);
    return stored;
}

void WriteEid(DWORD type, const void *bytes, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                             nullptr));
    RegSetValueExW(key, L"EID", 0, type, static_cast<const BYTE *>(bytes), size);
    RegCloseKey(key);
}

// 8-4-4-4-12 hexadecimal digits.
bool LooksLikeUuid(const std::wstring &text)
{
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != L'-' : !iswxdigit(text[i])) {
            return false;
        }
    }
    return true;
}

TEST(KorvexUid, IsMadeOnceAndStoredProtected)
{
    std::wstring uid;
    EXPECT_FALSE(GetKorvexUid(uid)) << "the settings key is not created";
    EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, kKey));

    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kKey, L"Other", 1);
    ASSERT_TRUE(GetKorvexUid(uid));
    EXPECT_TRUE(LooksLikeUuid(uid)) << uid;
    Stored stored = ReadEid();
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), stored.type);
    std::wstring asText(reinterpret_cast<const wchar_t *>(stored.bytes.data()), stored.bytes.size() / sizeof(wchar_t));
    EXPECT_EQ(std::wstring::npos, asText.find(uid)) << "the identifier is stored protected, not as its text";

    std::wstring again;
    ASSERT_TRUE(GetKorvexUid(again));
    EXPECT_EQ(uid, again);
    EXPECT_EQ(stored.bytes, ReadEid().bytes);
}

TEST(KorvexUid, WhatCannotBeReadBackIsReplaced)
{
    const wchar_t text[] = L"00000000-1111-2222-3333-444444444444";
    const BYTE garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<BYTE> oversized(600, 0x41);
    // Protected bytes of a text without its terminator.
    DATA_BLOB plain = {6, const_cast<BYTE *>(reinterpret_cast<const BYTE *>(L"abc"))};
    DATA_BLOB unterminated{};
    ASSERT_TRUE(CryptProtectData(&plain, L"", nullptr, nullptr, nullptr, 0, &unterminated));
    struct Case {
        const char *name;
        DWORD type;
        const void *bytes;
        DWORD size;
    };
    const Case cases[] = {
        {"a text value", REG_SZ, text, sizeof(text)},
        {"a number", REG_DWORD, garbage, 4},
        {"bytes that do not unprotect", REG_BINARY, garbage, sizeof(garbage)},
        {"no bytes", REG_BINARY, garbage, 0},
        {"more than the identifier can take", REG_BINARY, oversized.data(), static_cast<DWORD>(oversized.size())},
        {"a protected text without terminator", REG_BINARY, unterminated.pbData, unterminated.cbData},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RegistrySandbox::Clean();
        WriteEid(c.type, c.bytes, c.size);
        std::wstring uid;
        ASSERT_TRUE(GetKorvexUid(uid));
        EXPECT_TRUE(LooksLikeUuid(uid)) << uid;
        EXPECT_NE(text, uid);
        EXPECT_EQ(static_cast<DWORD>(REG_BINARY), ReadEid().type);
        std::wstring again;
        ASSERT_TRUE(GetKorvexUid(again));
        EXPECT_EQ(uid, again);
    }
    LocalFree(unterminated.pbData);
}

TEST(KorvexUid, AStoredIdentifierIsReadAsItIs)
{
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kKey, L"Other", 1);
    Util::ScopedDataBlob blob(Util::EncryptPassword(L"device-from-before"));
    ASSERT_NE(0u, blob.Size());
    WriteEid(REG_BINARY, blob.Data(), blob.Size());
    std::wstring uid;
    ASSERT_TRUE(GetKorvexUid(uid));
    EXPECT_EQ(L"device-from-before", uid);
}

KVX_CHILD_ROLE(print_korvex_uid)
{
    std::wstring uid;
    if (!GetKorvexUid(uid) || args.empty()) {
        return 1;
    }
    FILE *out = _wfopen(args[0].c_str(), L"w");
    if (!out) {
        return 2;
    }
    fputws(uid.c_str(), out);
    fclose(out);
    return 0;
}

TEST(KorvexUid, AnotherProcessGetsTheSameIdentifier)
{
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kKey, L"Other", 1);
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    std::wstring file = std::wstring(folder) + L"kvx-uid-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    // The child makes the identifier; this process reads it.
    ASSERT_EQ(0, RunChild("print_korvex_uid", {file}));
    FILE *in = _wfopen(file.c_str(), L"r");
    ASSERT_NE(nullptr, in);
    wchar_t text[64] = {};
    fgetws(text, 64, in);
    fclose(in);
    DeleteFileW(file.c_str());
    EXPECT_TRUE(LooksLikeUuid(text)) << text;
    std::wstring mine;
    ASSERT_TRUE(GetKorvexUid(mine));
    EXPECT_EQ(text, mine);
}

}  // namespace
}  // namespace Korvex::Test
