// The registry classes of the header library, on HKCU\Software\Korvex (removed around every test).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Holders/RegKey.h"
#include "Holders/RegValue.h"
#include "RegistrySandbox.h"

namespace Korvex::Test {
namespace {

using Util::RegKey;
using Util::RegValue;

const wchar_t kKey[] = L"Software\\Korvex\\RegKeyTest";

void SetRaw(const wchar_t *name, DWORD type, const void *data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                             nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), size));
    RegCloseKey(key);
}

std::string WhatOf(RegValue &value, bool dword, size_t index = 0)
{
    try {
        if (dword) {
            value.GetDword();
        } else {
            value.GetString(index);
        }
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

bool EndsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(RegKey, ATextWrittenIsReadBackWithItsType)
{
    RegKey key(HKEY_CURRENT_USER);
    ASSERT_EQ(ERROR_SUCCESS, key.Create(kKey, KEY_ALL_ACCESS));
    for (bool expand : {false, true}) {
        ASSERT_EQ(ERROR_SUCCESS, key.SetValue(L"Text", RegValue(L"some text", expand)));
        RegValue value;
        ASSERT_EQ(ERROR_SUCCESS, key.QueryValue(L"Text", value));
        EXPECT_EQ(expand ? static_cast<DWORD>(REG_EXPAND_SZ) : static_cast<DWORD>(REG_SZ), value.GetType());
        EXPECT_STREQ(L"some text", value.GetString());
        EXPECT_EQ(sizeof(L"some text"), value.Data().size());
    }
    ASSERT_EQ(ERROR_SUCCESS, key.SetValue(nullptr, RegValue(L"default")));
    RegValue byDefault;
    ASSERT_EQ(ERROR_SUCCESS, key.QueryValue(nullptr, byDefault));
    EXPECT_STREQ(L"default", byDefault.GetString());
}

TEST(RegKey, ADwordIsReadAndOtherTypesRefuseToBeReadAsOne)
{
    DWORD number = 0x1234;
    SetRaw(L"Number", REG_DWORD, &number, sizeof(number));
    SetRaw(L"Text", REG_SZ, L"1", sizeof(L"1"));
    SetRaw(L"Short", REG_DWORD, &number, 2);
    RegKey key(HKEY_CURRENT_USER);
    ASSERT_EQ(ERROR_SUCCESS, key.Open(kKey, KEY_READ));
    RegValue value;
    ASSERT_EQ(ERROR_SUCCESS, key.QueryValue(L"Number", value));
    EXPECT_EQ(0x1234u, value.GetDword());
    EXPECT_TRUE(EndsWith(WhatOf(value, false), "(150 : assertion: \"Type == REG_MULTI_SZ\" failed")) << WhatOf(value, false);

    RegValue text;
    ASSERT_EQ(ERROR_SUCCESS, key.QueryValue(L"Text", text));
    EXPECT_TRUE(EndsWith(WhatOf(text, true), "(150 : assertion: \"Type == REG_DWORD\" failed")) << WhatOf(text, true);

    RegValue shortValue;
    ASSERT_EQ(ERROR_SUCCESS, key.QueryValue(L"Short", shortValue));
    EXPECT_FALSE(WhatOf(shortValue, true).empty());
}

TEST(RegKey, TheStringsOfAMultiStringValueAreReadByIndex)
{
    const wchar_t multi[] = L"one\0two\0\0";
    SetRaw(L"Multi", REG_MULTI_SZ, multi, sizeof(multi) - sizeof(wchar_t));
    RegKey key(HKEY_CURRENT_USER);
    ASSERT_EQ(ERROR_SUCCESS, key.Open(kKey, KEY_READ));
    RegValue value;
    ASSERT_EQ(ERROR_SUCCESS, key.QueryValue(L"Multi", value));
    EXPECT_STREQ(L"one", value.GetString(0));
    EXPECT_STREQ(L"two", value.GetString(1));
    EXPECT_EQ(nullptr, value.GetString(2));
    EXPECT_EQ(nullptr, value.GetString(7));

    RegValue text(L"single");
    EXPECT_TRUE(EndsWith(WhatOf(text, false, 1), "\"Type == REG_MULTI_SZ\" failed"));
}

TEST(RegKey, TextsStoredWithoutTheirTerminatorComeBackTerminated)
{
    SetRaw(L"Bare", REG_SZ, L"abc", 3 * sizeof(wchar_t));
    SetRaw(L"BareMulti", REG_MULTI_SZ, L"x\0y", 3 * sizeof(wchar_t));
    SetRaw(L"Empty", REG_SZ, L"", 0);
    RegKey key(HKEY_CURRENT_USER);
    ASSERT_EQ(ERROR_SUCCESS, key.Open(kKey, KEY_READ));
    RegValue bare;
    ASSERT_EQ(ERROR_SUCCESS, key.QueryValue(L"Bare", bare));
    EXPECT_STREQ(L"abc", bare.GetString());
    RegValue multi;
    ASSERT_EQ(ERROR_SUCCESS, key.QueryValue(L"BareMulti", multi));
    EXPECT_STREQ(L"y", multi.GetString(1));
    EXPECT_EQ(nullptr, multi.GetString(2));
    RegValue empty;
    ASSERT_EQ(ERROR_SUCCESS, key.QueryValue(L"Empty", empty));
    EXPECT_STREQ(L"", empty.GetString());
}

TEST(RegKey, AValueLargerThanTheBufferIsReadWhole)
{
    std::wstring longText(300, L'z');
    SetRaw(L"Long", REG_SZ, longText.c_str(), static_cast<DWORD>((longText.size() + 1) * sizeof(wchar_t)));
    RegKey key(HKEY_CURRENT_USER);
    ASSERT_EQ(ERROR_SUCCESS, key.Open(kKey, KEY_READ));
    RegValue value;
    value.Data().resize(8);  // a value read before, much smaller
    ASSERT_EQ(ERROR_SUCCESS, key.QueryValue(L"Long", value));
    EXPECT_EQ(longText, value.GetString());
    // And a buffer larger than the value shrinks to it.
    SetRaw(L"Short", REG_SZ, L"s", sizeof(L"s"));
    ASSERT_EQ(ERROR_SUCCESS, key.QueryValue(L"Short", value));
    EXPECT_EQ(sizeof(L"s"), value.Data().size());
}

TEST(RegKey, MissingKeysAndValuesGiveTheirErrorsAndAnEmptyValue)
{
    RegKey key(HKEY_CURRENT_USER);
    RegValue value(L"left over");
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.Open(L"Software\\Korvex\\Missing", KEY_READ));
    EXPECT_EQ(ERROR_INVALID_HANDLE, key.QueryValue(L"Anything", value));
    EXPECT_EQ(ERROR_INVALID_HANDLE, key.SetValue(L"Anything", value));

    ASSERT_EQ(ERROR_SUCCESS, key.Create(kKey, KEY_ALL_ACCESS));
    RegValue missing;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.QueryValue(L"Missing", missing));
    EXPECT_EQ(static_cast<DWORD>(REG_NONE), missing.GetType());
    EXPECT_TRUE(missing.Data().empty());
}

TEST(RegKey, ACopyOpensTheSameKeyAgain)
{
    RegKey key(HKEY_CURRENT_USER);
    ASSERT_EQ(ERROR_SUCCESS, key.Create(kKey, KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, key.SetValue(L"Text", RegValue(L"shared")));
    RegKey copy(key);
    EXPECT_NE(key.Handle(), copy.Handle());
    EXPECT_EQ(key.Path(), copy.Path());
    RegValue value;
    ASSERT_EQ(ERROR_SUCCESS, copy.QueryValue(L"Text", value));
    EXPECT_STREQ(L"shared", value.GetString());

    RegistrySandbox::Clean();
    EXPECT_THROW(RegKey again(key), Util::Win32Error);
}

}  // namespace
}  // namespace Korvex::Test
