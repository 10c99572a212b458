// Address lists: mailboxes, groups, display names with encoded words, and building them.
#include <gtest/gtest.h>

#include "MimeTestSupport.h"

namespace {

using MimeTest::S;
using MimeTest::Std;

struct Expected {
    bool group;
    std::string name;  // display name (UTF-8) or group name
    std::string local;
    std::string domain;
};

struct ListCase {
    const char *label;
    std::string text;
    std::vector<Expected> addresses;
};

class AddressListCases : public ::testing::TestWithParam<ListCase> {};

TEST_P(AddressListCases, Parse)
{
    mimepp::AddressList list;
    list.setString(S(GetParam().text));
    list.parse();
    const auto &expected = GetParam().addresses;
    ASSERT_EQ(expected.size(), list.numAddresses());
    for (size_t i = 0; i < expected.size(); ++i) {
        const mimepp::Address &a = list.addressAt(i);
        ASSERT_EQ(expected[i].group, a.isGroup()) << i;
        if (a.isGroup()) {
            const auto &g = static_cast<const mimepp::Group &>(a);
            EXPECT_EQ(expected[i].name, Std(g.groupNameUtf8())) << i;
            EXPECT_EQ(std::stoul(expected[i].local), g.mailboxList().numMailboxes()) << i;
            continue;
        }
        const auto &m = static_cast<const mimepp::Mailbox &>(a);
        EXPECT_EQ(expected[i].name, Std(m.displayNameUtf8())) << i;
        EXPECT_EQ(expected[i].local, Std(m.localPart())) << i;
        EXPECT_EQ(expected[i].domain, Std(m.domain())) << i;
    }
    // Unchanged lists keep their text.
    list.assemble();
    EXPECT_EQ(GetParam().text, Std(list.getString()));
}

const ListCase kListCases[] = {
    {"Bare", "a@b.c", {{false, "", "a", "b.c"}}},
    {"NameAndAngle", "John Doe <jd@example.org>", {{false, "John Doe", "jd", "example.org"}}},
    {"QuotedNameWithComma", "\"Smith, John\" <js@example.org>, bob@y.example",
     {{false, "Smith, John", "js", "example.org"}, {false, "", "bob", "y.example"}}},
    {"QuotedEscapes", "\"a \\\"b\\\" c\" <q@x>", {{false, "a \"b\" c", "q", "x"}}},
    {"EncodedWordName", "=?iso-8859-1?Q?J=F6rg?= <j@example.net>", {{false, "J\xC3\xB6rg", "j", "example.net"}}},
    {"EncodedWordsJoined", "=?utf-8?B?SsO2cmc=?= =?utf-8?B?IE3DvGxsZXI=?= <j@example.net>",
     {{false, "J\xC3\xB6rg M\xC3\xBCller", "j", "example.net"}}},
    {"EncodedWordInQuotes", "\"=?utf-8?q?Caf=C3=A9?=\" <c@x>", {{false, "Caf\xC3\xA9", "c", "x"}}},
    {"RawUtf8Name", "J\xC3\xB6rg <j@example.net>", {{false, "J\xC3\xB6rg", "j", "example.net"}}},
    {"ObsoleteCommentName", "john@example.com (John Doe)", {{false, "John Doe", "john", "example.com"}}},
    {"CommentsEverywhere", "(c1) Ann (c2) <(c3) ann (c4) @ (c5) example.org (c6)>",
     {{false, "Ann", "ann", "example.org"}}},
    {"QuotedLocalPart", "\"john doe\"@example.org", {{false, "", "john doe", "example.org"}}},
    {"DomainLiteral", "u@[192.0.2.1]", {{false, "", "u", "[192.0.2.1]"}}},
    {"Route", "<@r1.example,@r2.example:u@d.example>", {{false, "", "u", "d.example"}}},
    {"EmptyGroup", "Undisclosed recipients:;", {{true, "Undisclosed recipients", "0", ""}}},
    {"GroupAndMailbox", "Team: a@x, B <b@y>;, c@z",
     {{true, "Team", "2", ""}, {false, "", "c", "z"}}},
    {"NoBrackets", "John Doe john@example.com", {{false, "John Doe", "john", "example.com"}}},
    {"NameOnly", "John Doe", {{false, "John Doe", "", ""}}},
    {"LocalOnly", "postmaster", {{false, "", "postmaster", ""}}},
    {"EmptyElements", ",, a@b ,, ,c@d,", {{false, "", "a", "b"}, {false, "", "c", "d"}}},
    {"MissingCloseAngle", "Ann <ann@example.org", {{false, "Ann", "ann", "example.org"}}},
    {"Folded", "a@b.c,\r\n d@e.f", {{false, "", "a", "b.c"}, {false, "", "d", "e.f"}}},
    {"Empty", "", {}},
    {"OnlyPunctuation", "<<>>,,;;@@", {{false, "", "", ""}, {false, "", "", ""}}},
};

std::string ListCaseName(const ::testing::TestParamInfo<ListCase> &info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Cases, AddressListCases, ::testing::ValuesIn(kListCases), ListCaseName);

TEST(MailboxList, ReadsTheMembersOfGroupsAsMailboxes)
{
    mimepp::MailboxList list;
    list.setString(
        "\"Ann\" <ann@example.org>, Friends: bob@example.net, Carl <carl@example.com>;, dan@mail.example.org");
    list.parse();
    ASSERT_EQ(4u, list.numMailboxes());
    EXPECT_EQ("ann", Std(list.mailboxAt(0).localPart()));
    EXPECT_EQ("Carl", Std(list.mailboxAt(2).displayNameUtf8()));
    EXPECT_EQ("dan", Std(list.mailboxAt(3).localPart()));
}

struct BuildCase {
    const char *label;
    std::string name;
    std::string local;
    std::string domain;
    std::string text;
};

class MailboxBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(MailboxBuild, AssemblesAndReadsBack)
{
    mimepp::Mailbox m;
    m.setDisplayNameUtf8(S(GetParam().name));
    m.setLocalPart(S(GetParam().local));
    m.setDomain(S(GetParam().domain));
    m.assemble();
    EXPECT_EQ(GetParam().text, Std(m.getString()));

    mimepp::Mailbox back;
    back.setString(m.getString());
    back.parse();
    EXPECT_EQ(GetParam().name, Std(back.displayNameUtf8()));
    EXPECT_EQ(GetParam().local, Std(back.localPart()));
    EXPECT_EQ(GetParam().domain, Std(back.domain()));
}

const BuildCase kBuildCases[] = {
    {"AddressOnly", "", "ann", "example.org", "ann@example.org"},
    {"PlainName", "Ann Smith", "ann", "example.org", "Ann Smith <ann@example.org>"},
    {"NameWithComma", "Smith, Ann", "ann", "example.org", "\"Smith, Ann\" <ann@example.org>"},
    {"NameWithQuote", "Ann \"the\" Smith", "ann", "example.org", "\"Ann \\\"the\\\" Smith\" <ann@example.org>"},
    {"NonAsciiName", "J\xC3\xB6rg M\xC3\xBCller", "j", "example.net",
     "=?UTF-8?B?SsO2cmcgTcO8bGxlcg==?= <j@example.net>"},
    {"LocalPartWithSpace", "", "john doe", "example.org", "\"john doe\"@example.org"},
};

std::string BuildCaseName(const ::testing::TestParamInfo<BuildCase> &info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Cases, MailboxBuild, ::testing::ValuesIn(kBuildCases), BuildCaseName);

TEST(MailboxBuild, LongNonAsciiNamesSplitIntoWordsOfWholeCharacters)
{
    std::string name;
    for (int i = 0; i < 40; ++i) {
        name += "\xC3\xA9";  // e with acute accent, two bytes
    }
    mimepp::Mailbox m;
    m.setDisplayNameUtf8(S(name));
    m.setLocalPart("e");
    m.setDomain("x");
    m.assemble();
    std::string text = Std(m.getString());
    size_t start = 0;
    int words = 0;
    while ((start = text.find("=?", start)) != std::string::npos) {
        size_t end = text.find("?=", start + 10) + 2;
        EXPECT_LE(end - start, 75u);
        start = end;
        ++words;
    }
    EXPECT_EQ(2, words);
    mimepp::Mailbox back;
    back.setString(S(text));
    back.parse();
    EXPECT_EQ(name, Std(back.displayNameUtf8()));
}

TEST(AddressList, AddingAnAddressKeepsTheOthersAsWritten)
{
    mimepp::AddressList list;
    list.setString("\"Smith, John\"   <js@example.org> (boss)");
    list.parse();
    auto m = std::make_unique<mimepp::Mailbox>();
    m->setLocalPart("new");
    m->setDomain("example.net");
    list.addAddress(std::move(m));
    list.assemble();
    EXPECT_EQ("\"Smith, John\"   <js@example.org> (boss), new@example.net", Std(list.getString()));
    std::unique_ptr<mimepp::Address> removed = list.removeAddressAt(0);
    ASSERT_NE(nullptr, removed);
    list.assemble();
    EXPECT_EQ("new@example.net", Std(list.getString()));
}

TEST(AddressList, GroupsAssemble)
{
    mimepp::Group g;
    g.setGroupNameUtf8("Team");
    auto m = std::make_unique<mimepp::Mailbox>();
    m->setLocalPart("a");
    m->setDomain("x");
    g.mailboxList().addMailbox(std::move(m));
    g.assemble();
    EXPECT_EQ("Team: a@x;", Std(g.getString()));
}

}  // namespace
