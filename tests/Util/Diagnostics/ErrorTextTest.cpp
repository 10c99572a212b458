// Error codes as names: MAPI results, WinHTTP errors, and the result comment line.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Diagnostics/DumpLevels.h"
#include "Diagnostics/ErrorText.h"
#include "LogCapture.h"

namespace {

using Korvex::Test::DumpLevels;
using Korvex::Test::LogCapture;

struct Named {
    long code;
    const wchar_t *name;
};

// Every MAPI result the system names.
const Named kMapiResults[] = {
    {static_cast<long>(0x00000000UL), L"S_OK"},
    {static_cast<long>(0x80004005UL), L"MAPI_E_CALL_FAILED"},
    {static_cast<long>(0x8007000EUL), L"MAPI_E_NOT_ENOUGH_MEMORY"},
    {static_cast<long>(0x80070057UL), L"MAPI_E_INVALID_PARAMETER"},
    {static_cast<long>(0x80004002UL), L"MAPI_E_INTERFACE_NOT_SUPPORTED"},
    {static_cast<long>(0x80070005UL), L"MAPI_E_NO_ACCESS"},
    {static_cast<long>(0x80040102UL), L"MAPI_E_NO_SUPPORT"},
    {static_cast<long>(0x80040103UL), L"MAPI_E_BAD_CHARWIDTH"},
    {static_cast<long>(0x80040105UL), L"MAPI_E_STRING_TOO_LONG"},
    {static_cast<long>(0x80040106UL), L"MAPI_E_UNKNOWN_FLAGS"},
    {static_cast<long>(0x80040107UL), L"MAPI_E_INVALID_ENTRYID"},
    {static_cast<long>(0x80040108UL), L"MAPI_E_INVALID_OBJECT"},
    {static_cast<long>(0x80040109UL), L"MAPI_E_OBJECT_CHANGED"},
    {static_cast<long>(0x8004010AUL), L"MAPI_E_OBJECT_DELETED"},
    {static_cast<long>(0x8004010BUL), L"MAPI_E_BUSY"},
    {static_cast<long>(0x8004010DUL), L"MAPI_E_NOT_ENOUGH_DISK"},
    {static_cast<long>(0x8004010EUL), L"MAPI_E_NOT_ENOUGH_RESOURCES"},
    {static_cast<long>(0x8004010FUL), L"MAPI_E_NOT_FOUND"},
    {static_cast<long>(0x80040110UL), L"MAPI_E_VERSION"},
    {static_cast<long>(0x80040111UL), L"MAPI_E_LOGON_FAILED"},
    {static_cast<long>(0x80040112UL), L"MAPI_E_SESSION_LIMIT"},
    {static_cast<long>(0x80040113UL), L"MAPI_E_USER_CANCEL"},
    {static_cast<long>(0x80040114UL), L"MAPI_E_UNABLE_TO_ABORT"},
    {static_cast<long>(0x80040115UL), L"MAPI_E_NETWORK_ERROR"},
    {static_cast<long>(0x80040116UL), L"MAPI_E_DISK_ERROR"},
    {static_cast<long>(0x80040117UL), L"MAPI_E_TOO_COMPLEX"},
    {static_cast<long>(0x80040118UL), L"MAPI_E_BAD_COLUMN"},
    {static_cast<long>(0x80040119UL), L"MAPI_E_EXTENDED_ERROR"},
    {static_cast<long>(0x8004011AUL), L"MAPI_E_COMPUTED"},
    {static_cast<long>(0x8004011BUL), L"MAPI_E_CORRUPT_DATA"},
    {static_cast<long>(0x8004011CUL), L"MAPI_E_UNCONFIGURED"},
    {static_cast<long>(0x8004011DUL), L"MAPI_E_FAILONEPROVIDER"},
    {static_cast<long>(0x8004011EUL), L"MAPI_E_UNKNOWN_CPID"},
    {static_cast<long>(0x8004011FUL), L"MAPI_E_UNKNOWN_LCID"},
    {static_cast<long>(0x80040120UL), L"MAPI_E_PASSWORD_CHANGE_REQUIRED"},
    {static_cast<long>(0x80040121UL), L"MAPI_E_PASSWORD_EXPIRED"},
    {static_cast<long>(0x80040122UL), L"MAPI_E_INVALID_WORKSTATION_ACCOUNT"},
    {static_cast<long>(0x80040123UL), L"MAPI_E_INVALID_ACCESS_TIME"},
    {static_cast<long>(0x80040124UL), L"MAPI_E_ACCOUNT_DISABLED"},
    {static_cast<long>(0x80040200UL), L"MAPI_E_END_OF_SESSION"},
    {static_cast<long>(0x80040201UL), L"MAPI_E_UNKNOWN_ENTRYID"},
    {static_cast<long>(0x80040202UL), L"MAPI_E_MISSING_REQUIRED_COLUMN"},
    {static_cast<long>(0x00040203UL), L"MAPI_W_NO_SERVICE"},
    {static_cast<long>(0x80040301UL), L"MAPI_E_BAD_VALUE"},
    {static_cast<long>(0x80040302UL), L"MAPI_E_INVALID_TYPE"},
    {static_cast<long>(0x80040303UL), L"MAPI_E_TYPE_NO_SUPPORT"},
    {static_cast<long>(0x80040304UL), L"MAPI_E_UNEXPECTED_TYPE"},
    {static_cast<long>(0x80040305UL), L"MAPI_E_TOO_BIG"},
    {static_cast<long>(0x80040306UL), L"MAPI_E_DECLINE_COPY"},
    {static_cast<long>(0x80040307UL), L"MAPI_E_UNEXPECTED_ID"},
    {static_cast<long>(0x00040380UL), L"MAPI_W_ERRORS_RETURNED"},
    {static_cast<long>(0x80040400UL), L"MAPI_E_UNABLE_TO_COMPLETE"},
    {static_cast<long>(0x80040401UL), L"MAPI_E_TIMEOUT"},
    {static_cast<long>(0x80040402UL), L"MAPI_E_TABLE_EMPTY"},
    {static_cast<long>(0x80040403UL), L"MAPI_E_TABLE_TOO_BIG"},
    {static_cast<long>(0x80040405UL), L"MAPI_E_INVALID_BOOKMARK"},
    {static_cast<long>(0x00040481UL), L"MAPI_W_POSITION_CHANGED"},
    {static_cast<long>(0x00040482UL), L"MAPI_W_APPROX_COUNT"},
    {static_cast<long>(0x80040500UL), L"MAPI_E_WAIT"},
    {static_cast<long>(0x80040501UL), L"MAPI_E_CANCEL"},
    {static_cast<long>(0x80040502UL), L"MAPI_E_NOT_ME"},
    {static_cast<long>(0x00040580UL), L"MAPI_W_CANCEL_MESSAGE"},
    {static_cast<long>(0x80040600UL), L"MAPI_E_CORRUPT_STORE"},
    {static_cast<long>(0x80040601UL), L"MAPI_E_NOT_IN_QUEUE"},
    {static_cast<long>(0x80040602UL), L"MAPI_E_NO_SUPPRESS"},
    {static_cast<long>(0x80040604UL), L"MAPI_E_COLLISION"},
    {static_cast<long>(0x80040605UL), L"MAPI_E_NOT_INITIALIZED"},
    {static_cast<long>(0x80040606UL), L"MAPI_E_NON_STANDARD"},
    {static_cast<long>(0x80040607UL), L"MAPI_E_NO_RECIPIENTS"},
    {static_cast<long>(0x80040608UL), L"MAPI_E_SUBMITTED"},
    {static_cast<long>(0x80040609UL), L"MAPI_E_HAS_FOLDERS"},
    {static_cast<long>(0x8004060AUL), L"MAPI_E_HAS_MESSAGES"},
    {static_cast<long>(0x8004060BUL), L"MAPI_E_FOLDER_CYCLE"},
    {static_cast<long>(0x00040680UL), L"MAPI_W_PARTIAL_COMPLETION"},
    {static_cast<long>(0x80040700UL), L"MAPI_E_AMBIGUOUS_RECIP"},
};

// Every WinHTTP and Win32 error the system names.
const Named kWinHttpErrors[] = {
    {0, L"ERROR_SUCCESS"},
    {6, L"ERROR_INVALID_HANDLE"},
    {12001, L"ERROR_WINHTTP_OUT_OF_HANDLES"},
    {12002, L"ERROR_WINHTTP_TIMEOUT"},
    {12004, L"ERROR_WINHTTP_INTERNAL_ERROR"},
    {12005, L"ERROR_WINHTTP_INVALID_URL"},
    {12006, L"ERROR_WINHTTP_UNRECOGNIZED_SCHEME"},
    {12007, L"ERROR_WINHTTP_NAME_NOT_RESOLVED"},
    {12009, L"ERROR_WINHTTP_INVALID_OPTION"},
    {12011, L"ERROR_WINHTTP_OPTION_NOT_SETTABLE"},
    {12012, L"ERROR_WINHTTP_SHUTDOWN"},
    {12015, L"ERROR_WINHTTP_LOGIN_FAILURE"},
    {12017, L"ERROR_WINHTTP_OPERATION_CANCELLED"},
    {12018, L"ERROR_WINHTTP_INCORRECT_HANDLE_TYPE"},
    {12019, L"ERROR_WINHTTP_INCORRECT_HANDLE_STATE"},
    {12029, L"ERROR_WINHTTP_CANNOT_CONNECT"},
    {12030, L"ERROR_WINHTTP_CONNECTION_ERROR"},
    {12032, L"ERROR_WINHTTP_RESEND_REQUEST"},
    {12037, L"ERROR_WINHTTP_SECURE_CERT_DATE_INVALID"},
    {12038, L"ERROR_WINHTTP_SECURE_CERT_CN_INVALID"},
    {12044, L"ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED"},
    {12045, L"ERROR_WINHTTP_SECURE_INVALID_CA"},
    {12057, L"ERROR_WINHTTP_SECURE_CERT_REV_FAILED"},
    {12100, L"ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN"},
    {12101, L"ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND"},
    {12102, L"ERROR_WINHTTP_CANNOT_CALL_AFTER_SEND"},
    {12103, L"ERROR_WINHTTP_CANNOT_CALL_AFTER_OPEN"},
    {12150, L"ERROR_WINHTTP_HEADER_NOT_FOUND"},
    {12152, L"ERROR_WINHTTP_INVALID_SERVER_RESPONSE"},
    {12153, L"ERROR_WINHTTP_INVALID_HEADER"},
    {12154, L"ERROR_WINHTTP_INVALID_QUERY_REQUEST"},
    {12155, L"ERROR_WINHTTP_HEADER_ALREADY_EXISTS"},
    {12156, L"ERROR_WINHTTP_REDIRECT_FAILED"},
    {12157, L"ERROR_WINHTTP_SECURE_CHANNEL_ERROR"},
    {12166, L"ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT"},
    {12167, L"ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT"},
    {12169, L"ERROR_WINHTTP_SECURE_INVALID_CERT"},
    {12170, L"ERROR_WINHTTP_SECURE_CERT_REVOKED"},
    {12172, L"ERROR_WINHTTP_NOT_INITIALIZED"},
    {12175, L"ERROR_WINHTTP_SECURE_FAILURE"},
    {12178, L"ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR"},
    {12179, L"ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE"},
    {12180, L"ERROR_WINHTTP_AUTODETECTION_FAILED"},
    {12181, L"ERROR_WINHTTP_HEADER_COUNT_EXCEEDED"},
    {12182, L"ERROR_WINHTTP_HEADER_SIZE_OVERFLOW"},
    {12183, L"ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW"},
    {12184, L"ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW"},
    {12185, L"ERROR_WINHTTP_CLIENT_CERT_NO_PRIVATE_KEY"},
    {12186, L"ERROR_WINHTTP_CLIENT_CERT_NO_ACCESS_PRIVATE_KEY"},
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
    EXPECT_EQ(75u, sizeof(kMapiResults) / sizeof(kMapiResults[0]));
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
    EXPECT_EQ(49u, sizeof(kWinHttpErrors) / sizeof(kWinHttpErrors[0]));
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
