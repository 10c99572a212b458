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
    for (const std::wstring &path : {(dir / L"missing.txt").wstring(), (dir / L"empty.txt").wstring()}) {
        Secret secret;
        EXPECT_THROW(Secret::FromFile(path, secret), KvxClient::ClientError);
    }
    std::ofstream(dir / L"good.txt") << "pw\n";
    Secret secret;
    Secret::FromFile((dir / L"good.txt").wstring(), secret);
    EXPECT_EQ(L"pw", secret.Text());
}

}  // namespace
