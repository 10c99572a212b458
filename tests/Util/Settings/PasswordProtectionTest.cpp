// Passwords protected for the current Windows user. Wine's protection key is fixed, so these tests
// never rely on tampering being detected.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "Settings/PasswordProtection.h"

namespace {

using Korvex::Test::LogCapture;
using namespace Korvex::Util;

TEST(PasswordProtection, PasswordsRoundTripForTheUser)
{
    const std::wstring cases[] = {L"secret", L"", L"p\u00e4ss w\u00f6rd \U0001F511", std::wstring(300, L'k')};
    for (const std::wstring &password : cases) {
        SCOPED_TRACE(testing::PrintToString(password.size()));
        ScopedDataBlob blob(EncryptPassword(password.c_str()));
        ASSERT_NE(nullptr, blob.Data());
        ASSERT_GT(blob.Size(), 0u);
        // The blob does not hold the text in the clear.
        std::string bytes(reinterpret_cast<const char *>(blob.Data()), blob.Size());
        if (!password.empty()) {
            EXPECT_EQ(std::string::npos,
                      bytes.find(std::string(reinterpret_cast<const char *>(password.c_str()), password.size() * 2)));
        }
        wchar_t *plain = DecryptPassword(blob.Size(), blob.Data());
        ASSERT_NE(nullptr, plain);
        EXPECT_EQ(password, std::wstring(plain));
        FreeDecryptedPassword(plain);
    }
}

TEST(PasswordProtection, NothingToProtectGivesAnEmptyBlob)
{
    DATA_BLOB blob = EncryptPassword(nullptr);
    EXPECT_EQ(0u, blob.cbData);
    EXPECT_EQ(nullptr, blob.pbData);
    ScopedDataBlob holder(blob);  // frees nothing
    FreeDecryptedPassword(nullptr);
}

// Protected bytes that do not hold a terminated wide text are not handed out as a password.
DATA_BLOB ProtectRaw(const void *data, DWORD size)
{
    DATA_BLOB plain{size, static_cast<BYTE *>(const_cast<void *>(data))};
    DATA_BLOB out{0, nullptr};
    EXPECT_TRUE(CryptProtectData(&plain, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    return out;
}

TEST(PasswordProtection, BytesThatAreNotAPasswordAreRefused)
{
    const wchar_t unterminated[] = {L'a', L'b'};
    const char oddLength[] = "abcde";
    struct Case {
        const char *what;
        const void *data;
        DWORD size;
    };
    const Case cases[] = {
        {"no terminator", unterminated, sizeof(unterminated)},
        {"odd length", oddLength, 5},
        {"nothing at all", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDataBlob blob(ProtectRaw(c.data, c.size));
        LogCapture capture;
        EXPECT_EQ(nullptr, DecryptPassword(blob.Size(), blob.Data()));
        EXPECT_EQ(1u, capture.Warnings());
    }
}

TEST(PasswordProtection, DamagedOrForeignBytesFailWithoutCrashing)
{
    ScopedDataBlob good(EncryptPassword(L"secret"));
    std::vector<BYTE> truncated(good.Data(), good.Data() + good.Size() / 2);
    std::vector<BYTE> garbage(64);
    for (size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<BYTE>(i * 37 + 11);
    }
    struct Case {
        const char *what;
        const BYTE *bytes;
        unsigned long size;
    };
    const Case cases[] = {
        {"truncated", truncated.data(), static_cast<unsigned long>(truncated.size())},
        {"not a protected blob", garbage.data(), static_cast<unsigned long>(garbage.size())},
        {"one byte", garbage.data(), 1},
        {"null", nullptr, 16},
        {"empty", garbage.data(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nullptr, DecryptPassword(c.size, c.bytes));
    }
}

}  // namespace
