// Error codes as names, checked against the codes the headers define: MAPI results, WinHTTP
// errors, and the result comment line.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Diagnostics/DumpLevels.h"
#include "Diagnostics/ErrorText.h"
#include "Diagnostics/Names/MapiNameTables.h"
#include "LogCapture.h"

namespace {

using Korvex::Test::DumpLevels;
using Korvex::Test::LogCapture;

struct Named {
    long code;
    const wchar_t *name;
};

// Results as the headers define them: the OLE codes that MAPI reuses, which carry their MAPI names,
// then the edges of every range of MAPI's own codes and its warnings.
const Named kMapiResults[] = {
    {static_cast<long>(E_FAIL), L"MAPI_E_CALL_FAILED"},
    {static_cast<long>(E_OUTOFMEMORY), L"MAPI_E_NOT_ENOUGH_MEMORY"},
    {static_cast<long>(E_INVALIDARG), L"MAPI_E_INVALID_PARAMETER"},
    {static_cast<long>(E_NOINTERFACE), L"MAPI_E_INTERFACE_NOT_SUPPORTED"},
    {static_cast<long>(E_ACCESSDENIED), L"MAPI_E_NO_ACCESS"},
    KVX_CODE_ROW(S_OK),
    KVX_CODE_ROW(MAPI_E_NO_SUPPORT),
    KVX_CODE_ROW(MAPI_E_NOT_FOUND),
    KVX_CODE_ROW(MAPI_E_ACCOUNT_DISABLED),
    KVX_CODE_ROW(MAPI_E_END_OF_SESSION),
    KVX_CODE_ROW(MAPI_E_MISSING_REQUIRED_COLUMN),
    KVX_CODE_ROW(MAPI_W_NO_SERVICE),
    KVX_CODE_ROW(MAPI_E_BAD_VALUE),
    KVX_CODE_ROW(MAPI_E_UNEXPECTED_ID),
    KVX_CODE_ROW(MAPI_W_ERRORS_RETURNED),
    KVX_CODE_ROW(MAPI_E_UNABLE_TO_COMPLETE),
    KVX_CODE_ROW(MAPI_E_INVALID_BOOKMARK),
    KVX_CODE_ROW(MAPI_W_POSITION_CHANGED),
    KVX_CODE_ROW(MAPI_W_APPROX_COUNT),
    KVX_CODE_ROW(MAPI_E_WAIT),
    KVX_CODE_ROW(MAPI_E_NOT_ME),
    KVX_CODE_ROW(MAPI_W_CANCEL_MESSAGE),
    KVX_CODE_ROW(MAPI_E_CORRUPT_STORE),
    KVX_CODE_ROW(MAPI_E_FOLDER_CYCLE),
    KVX_CODE_ROW(MAPI_W_PARTIAL_COMPLETION),
    KVX_CODE_ROW(MAPI_E_AMBIGUOUS_RECIP),
    KVX_CODE_ROW(CERT_E_UNTRUSTEDROOT),
    KVX_CODE_ROW(CERT_E_EXPIRED),
    KVX_CODE_ROW(CERT_E_CN_NO_MATCH),
};

// WinHTTP and Win32 errors as the headers define them, the first and the last of the table among them.
const Named kWinHttpErrors[] = {
    KVX_CODE_ROW(ERROR_SUCCESS),
    KVX_CODE_ROW(ERROR_INVALID_HANDLE),
    KVX_CODE_ROW(ERROR_WINHTTP_OUT_OF_HANDLES),
    KVX_CODE_ROW(ERROR_WINHTTP_TIMEOUT),
    KVX_CODE_ROW(ERROR_WINHTTP_NAME_NOT_RESOLVED),
    KVX_CODE_ROW(ERROR_WINHTTP_CANNOT_CONNECT),
    KVX_CODE_ROW(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID),
    KVX_CODE_ROW(ERROR_WINHTTP_SECURE_INVALID_CA),
    KVX_CODE_ROW(ERROR_WINHTTP_HEADER_NOT_FOUND),
    KVX_CODE_ROW(ERROR_WINHTTP_SECURE_CHANNEL_ERROR),
    KVX_CODE_ROW(ERROR_WINHTTP_SECURE_FAILURE),
    KVX_CODE_ROW(ERROR_WINHTTP_AUTODETECTION_FAILED),
    KVX_CODE_ROW(ERROR_WINHTTP_CLIENT_CERT_NO_ACCESS_PRIVATE_KEY),
};

std::wstring MapiName(long code)
{
    wchar_t *text = MapiErrorToString(code);
    std::wstring copy(text);
    delete[] text;
    return copy;
}

TEST(ErrorText, EveryListedMapiResultHasItsName)
{
    for (const Named &n : kMapiResults) {
        EXPECT_EQ(n.name, MapiName(n.code)) << std::hex << n.code;
    }
}

TEST(ErrorText, MapiResultsWithoutARow)
{
    const long unknown[] = {static_cast<long>(0x80040104UL), static_cast<long>(0x80040125UL), 1, -1};
    for (long code : unknown) {
        EXPECT_EQ(L"Unknown result", MapiName(code)) << std::hex << code;
    }
}

TEST(ErrorText, EveryListedWinHttpErrorHasItsName)
{
    for (const Named &n : kWinHttpErrors) {
        EXPECT_STREQ(n.name, WinHTTPErrorToString(static_cast<ULONG>(n.code))) << n.code;
    }
}

TEST(ErrorText, WinHttpErrorsWithoutARow)
{
    EXPECT_STREQ(L"***UNKNOWN *** 12003", WinHTTPErrorToString(12003));
    EXPECT_STREQ(L"***UNKNOWN *** 5", WinHTTPErrorToString(5));
    EXPECT_STREQ(L"***UNKNOWN *** 4294967295", WinHTTPErrorToString(0xFFFFFFFF));
}

TEST(ErrorText, EachThreadKeepsItsOwnWinHttpText)
{
    const wchar_t *mine = WinHTTPErrorToString(12029);
    std::wstring theirs;
    const wchar_t *theirBuffer = nullptr;
    std::thread other([&] {
        theirBuffer = WinHTTPErrorToString(12002);
        theirs = theirBuffer;
    });
    other.join();
    EXPECT_NE(mine, theirBuffer);
    EXPECT_STREQ(L"ERROR_WINHTTP_CANNOT_CONNECT", mine);
    EXPECT_EQ(L"ERROR_WINHTTP_TIMEOUT", theirs);
    // The same thread's next call reuses its buffer.
    EXPECT_EQ(mine, WinHTTPErrorToString(0));
}

TEST(ErrorText, DumpHrWritesTheNameAsAParameterComment)
{
    LogCapture capture;
    {
        DumpLevels levels(0x0008);
        DumpHr(static_cast<long>(0x8004010FUL));
    }
    std::vector<Korvex::Util::LogLine> lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"MAPI_E_NOT_FOUND", lines[0].text);
    EXPECT_TRUE(lines[0].toMain);
    EXPECT_FALSE(lines[0].toSummary);
    EXPECT_EQ(0x001u, lines[0].area);
    EXPECT_EQ(0x0008u, lines[0].level);

    capture.Clear();
    {
        DumpLevels levels(0x2000);  // parameters off
        DumpHr(0);
    }
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
