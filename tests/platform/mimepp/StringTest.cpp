// The 8-bit string: searching, editing, comparing, and positions past the end.
#include <gtest/gtest.h>

#include "MimeTestSupport.h"

namespace {

using mimepp::String;
using MimeTest::Std;

TEST(String, HoldsBytesIncludingZeros)
{
    // The length is passed explicitly, because a constructor that looks for the terminator would
    // stop after "a".
    String s("a\0b", 3);
    EXPECT_EQ(3u, s.length());
    EXPECT_EQ(3u, s.size());
    EXPECT_EQ('\0', s[1]);
    EXPECT_EQ('\0', s.c_str()[3]);
    EXPECT_EQ(s.data(), s.c_str());
    EXPECT_TRUE(String().empty());
    EXPECT_TRUE(String(nullptr).empty());
    EXPECT_EQ("xxx", Std(String(3, 'x')));
}

TEST(String, Find)
{
    // In this text "text" starts at 14, its second t is at 17, the semicolon is at 24 and
    // "charset" starts at 26. The row with a third argument compares just the first 7 characters
    // of "charsetXYZ".
    String s("Content-Type: text/plain; charset=utf-8");
    struct {
        size_t got;
        size_t want;
    } cases[] = {
        {s.find("text"), 14},
        {s.find(String("t"), 15), 17},
        {s.find('/'), 18},
        {s.find(';', 30), String::npos},
        {s.find("charsetXYZ", 0, 7), 26},
        {s.find("absent"), String::npos},
        {s.find("C", 1000), String::npos},
        {s.find(""), 0},
        {s.rfind('t'), 35},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(cases[i].want, cases[i].got) << i;
    }
}

TEST(String, Edit)
{
    String s("hello world");
    EXPECT_EQ("world", Std(s.substr(6)));
    EXPECT_EQ("lo w", Std(s.substr(3, 4)));
    EXPECT_EQ("", Std(s.substr(100)));
    s.append(", ").append("again", 3).append(2, '!');
    EXPECT_EQ("hello world, aga!!", Std(s));
    // An insert position beyond the end counts as the end.
    s.insert(0, "<").insert(s.length(), String(">")).insert(1000, "|");
    EXPECT_EQ("<hello world, aga!!>|", Std(s));
    // The length is read after the first erase, an order that C++17 guarantees: 20 - 2 = 18 drops
    // the last two characters. Erasing from 1000 changes nothing.
    s.erase(0, 1).erase(s.length() - 2).erase(1000, 3);
    EXPECT_EQ("hello world, aga!!", Std(s));
    // Replacing beyond the end appends.
    s.replace(0, 5, "HELLO").replace(6, 5, String("there")).replace(100, 1, "?");
    EXPECT_EQ("HELLO there, aga!!?", Std(s));
    s += 'x';
    s += "yz";
    EXPECT_EQ("HELLO there, aga!!?xyz", Std(s));
}

TEST(String, Compare)
{
    String a("abc");
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE("abc" == a);
    EXPECT_TRUE(a != String("abd"));
    EXPECT_TRUE(a < String("abd"));
    EXPECT_TRUE(a > "ab");
    EXPECT_EQ(0, a.compare("abc"));
    EXPECT_LT(a.compare(String("b")), 0);
    EXPECT_EQ("abcdef", Std(a + "def"));
    EXPECT_EQ("xabc", Std("x" + a));
}

TEST(String, CaseInsensitiveCompare)
{
    struct {
        const char *a;
        const char *b;
        int sign;
    } cases[] = {
        {"Content-Type", "content-type", 0},
        {"ABC", "abd", -1},
        {"abc", "ab", 1},
        {"", "", 0},
        {"\xC3\x84", "\xC3\xA4", -1},  // only ASCII letters fold
    };
    for (const auto &c : cases) {
        int r = mimepp::Strcasecmp(String(c.a), c.b);
        // Reduces the result to -1, 0 or 1, since its sign is what matters and not its size.
        EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << c.a << " " << c.b;
        r = mimepp::Strcasecmp(String(c.a), String(c.b));
        EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << c.a << " " << c.b;
    }
    // Ten characters cover "Multipart/"; the eleventh compares M with a. A limit longer than both
    // strings is harmless.
    EXPECT_EQ(0, mimepp::Strncasecmp(String("Multipart/Mixed"), "MULTIPART/alt", 10));
    EXPECT_NE(0, mimepp::Strncasecmp(String("Multipart/Mixed"), "MULTIPART/alt", 11));
    EXPECT_EQ(0, mimepp::Strncasecmp(String("ab"), String("AB"), 10));
}

}  // namespace
