// The hex text of entry ids and the coercion of dispatch arguments, as plain classes: tables of
// cases and a bounded fuzz of each.
#include <gtest/gtest.h>

#include <oleauto.h>

#include <random>

#include "DispCall.h"
#include "HexText.h"
#include "TestSeed.h"
#include "common/HResultError.h"

namespace {

using KvxClient::ArgumentError;
using KvxClient::BytesFromHex;
using KvxClient::DispCall;
using KvxClient::HexFromBytes;

HRESULT ParseResult(const std::wstring &text)
{
    try {
        BytesFromHex(text);
        return S_OK;
    } catch (const KvxPlatform::HResultError &e) {
        return e.Code();
    }
}

TEST(ClientHexText, ParsesPairsOfEitherCase)
{
    const struct {
        const wchar_t *text;
        HRESULT hr;
        std::vector<BYTE> bytes;
    } cases[] = {
        {L"00FF7a", S_OK, {0x00, 0xFF, 0x7A}},
        {L"abcdef", S_OK, {0xAB, 0xCD, 0xEF}},
        {L"", E_INVALIDARG, {}},
        {L"ABC", E_INVALIDARG, {}},
        {L"0G", E_INVALIDARG, {}},
        {L"0x12", E_INVALIDARG, {}},
        {L" 12", E_INVALIDARG, {}},
        {L"12\x0660\x0661", E_INVALIDARG, {}},  // digits of another script
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.hr, ParseResult(c.text)) << testing::PrintToString(std::wstring(c.text));
        if (c.hr == S_OK) {
            EXPECT_EQ(c.bytes, BytesFromHex(c.text));
        }
    }
    const std::vector<BYTE> bytes = {0x01, 0xAB, 0x00, 0xFE};
    EXPECT_EQ(L"01AB00FE", HexFromBytes(bytes));
}

TEST(ClientHexText, FuzzRoundTripsAndRejectsCleanly)
{
    std::mt19937 random(Korvex::Test::TestSeed(95));
    const std::wstring alphabet = L"0123456789abcdefABCDEFgxyz -\x00e9";
    for (int i = 0; i < 3000; ++i) {
        std::vector<BYTE> bytes(random() % 40 + 1);
        for (BYTE &b : bytes) {
            b = static_cast<BYTE>(random());
        }
        ASSERT_EQ(bytes, BytesFromHex(HexFromBytes(bytes)));
        std::wstring text(random() % 20, L'0');
        for (wchar_t &c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        const HRESULT hr = ParseResult(text);
        bool valid = !text.empty() && text.size() % 2 == 0;
        for (wchar_t c : text) {
            valid = valid && iswxdigit(c) && c < 0x80;
        }
        ASSERT_EQ(valid ? S_OK : E_INVALIDARG, hr) << i;
        if (valid) {
            std::wstring upper = text;
            for (wchar_t &c : upper) {
                c = static_cast<wchar_t>(towupper(c));
            }
            ASSERT_EQ(upper, HexFromBytes(BytesFromHex(text)));
        }
    }
}

VARIANT Text(const wchar_t *text)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(text);
    return v;
}

VARIANT Number(VARTYPE type, double value)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_R8;
    V_R8(&v) = value;
    VariantChangeType(&v, &v, 0, type);
    return v;
}

TEST(ClientDispatchArguments, CoercesByPositionFromTheLeft)
{
    // rgvarg holds the arguments right to left: (7, "12", missing).
    VARIANT missing;
    VariantInit(&missing);
    V_VT(&missing) = VT_ERROR;
    V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
    long byRef = 33;
    VARIANT ref;
    VariantInit(&ref);
    V_VT(&ref) = VT_I4 | VT_BYREF;
    V_I4REF(&ref) = &byRef;
    VARIANT args[] = {missing, Text(L"12"), Number(VT_I2, 7), ref};
    DISPPARAMS params{args, nullptr, 4, 0};
    DispCall call(DISPATCH_METHOD, &params, nullptr);
    EXPECT_EQ(4u, call.Count());
    EXPECT_EQ(33, call.Long(0));
    EXPECT_EQ(7, call.Long(1));
    EXPECT_EQ(12, call.Long(2));
    EXPECT_EQ(L"7", call.Text(1));
    EXPECT_FALSE(call.Has(3));
    EXPECT_EQ(-4, call.Long(3, -4));
    EXPECT_EQ(-5, call.Long(9, -5));
    EXPECT_EQ(VT_I4, call.Type(0));
    EXPECT_EQ(VT_BSTR, call.Type(2));
    try {
        call.Long(3);
        ADD_FAILURE() << "a missing required argument";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(DISP_E_PARAMNOTFOUND, e.Code());
    }
    VARIANT word = Text(L"twelve");
    VARIANT one[] = {word};
    DISPPARAMS bad{one, nullptr, 1, 0};
    DispCall wrong(DISPATCH_METHOD, &bad, nullptr);
    try {
        wrong.Long(0);
        ADD_FAILURE() << "text that is no number";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(DISP_E_TYPEMISMATCH, e.Code());
        EXPECT_EQ(0u, e.Position());
    }
    VariantClear(&word);
    VariantClear(&args[1]);
    // A put's value is the named argument, apart from the positional ones.
    DISPID put = DISPID_PROPERTYPUT;
    VARIANT value = Text(L"Red");
    DISPPARAMS putParams{&value, &put, 1, 1};
    DispCall setter(DISPATCH_PROPERTYPUT, &putParams, nullptr);
    EXPECT_EQ(0u, setter.Count());
    VARIANT got = setter.PutValue(VT_BSTR);
    EXPECT_STREQ(L"Red", V_BSTR(&got));
    VariantClear(&got);
    VariantClear(&value);
}

TEST(ClientDispatchArguments, FuzzNeverMisreadsAnArgument)
{
    std::mt19937 random(Korvex::Test::TestSeed(4711));
    const VARTYPE types[] = {VT_I2, VT_I4, VT_R8, VT_BOOL, VT_BSTR, VT_EMPTY, VT_NULL, VT_DATE, VT_UI1, VT_ERROR};
    const wchar_t *texts[] = {L"1", L"-7", L"x", L"", L"99999999999", L"3.5", L"True"};
    for (int i = 0; i < 2000; ++i) {
        const UINT count = random() % 4;
        std::vector<VARIANT> args(count);
        for (VARIANT &v : args) {
            const VARTYPE type = types[random() % std::size(types)];
            if (type == VT_BSTR) {
                v = Text(texts[random() % std::size(texts)]);
            } else if (type == VT_ERROR) {
                VariantInit(&v);
                V_VT(&v) = VT_ERROR;
                V_ERROR(&v) = random() % 2 ? DISP_E_PARAMNOTFOUND : E_FAIL;
            } else if (type == VT_EMPTY || type == VT_NULL) {
                VariantInit(&v);
                V_VT(&v) = type;
            } else {
                v = Number(type, static_cast<double>(static_cast<int>(random() % 200) - 100));
            }
        }
        DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, count, 0};
        DispCall call(DISPATCH_METHOD, &params, nullptr);
        for (UINT at = 0; at < count + 1; ++at) {
            const VARIANT *slot = at < count ? &args[count - 1 - at] : nullptr;
            try {
                const long value = call.Long(at);
                VARIANT expected;
                VariantInit(&expected);
                ASSERT_NE(nullptr, slot);
                ASSERT_EQ(S_OK, VariantChangeType(&expected, const_cast<VARIANT *>(slot), 0, VT_I4)) << i;
                ASSERT_EQ(V_I4(&expected), value) << i;
            } catch (const ArgumentError &e) {
                if (slot) {
                    ASSERT_EQ(count - 1 - at, e.Position()) << i;
                }
            }
            try {
                call.Text(at);
            } catch (const ArgumentError &) {
            }
        }
        for (VARIANT &v : args) {
            VariantClear(&v);
        }
    }
}

}  // namespace
