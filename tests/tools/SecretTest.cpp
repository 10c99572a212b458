// The client's password: the first line of a file, without its line end and byte-order mark.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ClientError.h"
#include "Secret.h"
#include "TempDir.h"

namespace {

using KvxClient::Secret;

TEST(ClientSecret, TakesTheFirstLineOfTheBytes)
{
    struct Case {
        std::string bytes;
        std::wstring expected;
    };
    const Case cases[] = {
        {"s3cret\n", L"s3cret"},        {"s3cret\r\nnext\n", L"s3cret"}, {"\xEF\xBB\xBFp\xC3\xA4ss", L"p\u00e4ss"},
        {"no line end", L"no line end"}, {"\n", L""},                     {"", L""},
    };
    for (const Case &c : cases) {
        std::string bytes = c.bytes;
        Secret secret;
        Secret::FromBytes(bytes, secret);
        EXPECT_EQ(c.expected, secret.Text());
        EXPECT_TRUE(bytes.empty()) << "the read bytes are wiped";
    }
}

TEST(ClientSecret, AMissingOrEmptyFileIsAnError)
{
    Korvex::Test::TempDir dir;
    std::ofstream(dir / L"empty.txt") << "\n";
    const struct {
        std::wstring path;
        const wchar_t *says;
    } cases[] = {{(dir / L"missing.txt").wstring(), L"does not exist"},
                 {(dir / L"no-folder\\pw.txt").wstring(), L"does not exist"},
                 {(dir / L"empty.txt").wstring(), L"holds no password"}};
    for (const auto &c : cases) {
        Secret secret;
        try {
            Secret::FromFile(c.path, secret);
            ADD_FAILURE() << "read " << std::string(c.path.begin(), c.path.end());
        } catch (const KvxClient::ClientError &error) {
            EXPECT_NE(std::wstring::npos, error.Text().find(c.says)) << error.Text();
            EXPECT_NE(std::wstring::npos, error.Text().find(c.path)) << error.Text();
        }
    }
    std::ofstream(dir / L"good.txt") << "pw\n";
    Secret secret;
    Secret::FromFile((dir / L"good.txt").wstring(), secret);
    EXPECT_EQ(L"pw", secret.Text());
}

// Without a terminal and without a line on standard input, the step that needs the password says
// where else it may come from.
TEST(ClientSecret, NoTerminalAndNoLineNamesThePasswordFile)
{
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    CloseHandle(write);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, read);
    std::wstring said;
    try {
        Secret secret;
        Secret::FromTerminal(L"Password for u: ", secret);
    } catch (const KvxClient::ClientError &error) {
        said = error.Text();
    }
    SetStdHandle(STD_INPUT_HANDLE, input);
    CloseHandle(read);
    EXPECT_NE(std::wstring::npos, said.find(L"standard input is not a terminal")) << said.size();
    EXPECT_NE(std::wstring::npos, said.find(L"--password-file")) << said.size();
}

}  // namespace
