// Win32Error's text: the message given, ": " and the system's text, built once.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "Errors/Win32Error.h"

namespace Korvex::Test {
namespace {

using Util::Win32Error;

// The system's text for a code, as the ANSI call gives it; empty when it has none.
std::string SystemText(DWORD code)
{
    char *text = nullptr;
    DWORD chars = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string result = chars && text ? std::string(text, chars) : std::string();
    LocalFree(text);
    return result;
}

TEST(Win32Errors, ThrowIfWin32ErrorGivesColonAndTheSystemTextOnce)
{
    ASSERT_FALSE(SystemText(2).empty());
    try {
        Util::ThrowIfWin32Error(2);
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error &e) {
        const char *first = e.what();
        EXPECT_EQ(": " + SystemText(2), first);
        EXPECT_EQ(first, e.what());  // the cached text, not built again
        auto *error = dynamic_cast<const Win32Error *>(&e);
        ASSERT_NE(nullptr, error);
        EXPECT_EQ(2u, error->GetCode());
    }
}

TEST(Win32Errors, ZeroThrowsNothing) { EXPECT_NO_THROW(Util::ThrowIfWin32Error(0)); }

struct TextCase {
    DWORD code;
    const char *message;
    bool systemKnows;
};

class Win32ErrorText : public testing::TestWithParam<TextCase> {};

TEST_P(Win32ErrorText, TheMessageIsFollowedByTheSystemTextWhenThereIsOne)
{
    const TextCase &c = GetParam();
    Win32Error error(c.code, c.message);
    std::string expected = c.systemKnows ? std::string(c.message) + ": " + SystemText(c.code) : c.message;
    EXPECT_EQ(expected, error.what());
    Win32Error copy(error);
    EXPECT_EQ(expected, copy.what());
    EXPECT_EQ(c.code, copy.GetCode());
}

INSTANTIATE_TEST_SUITE_P(Cases, Win32ErrorText,
                         testing::Values(TextCase{5, "open", true}, TextCase{0x2000BEEF, "", false},
                                         TextCase{0x2000BEEF, "custom", false}));

}  // namespace
}  // namespace Korvex::Test
