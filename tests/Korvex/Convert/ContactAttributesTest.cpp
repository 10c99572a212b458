// The contact's attribute multimap and its group member list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Convert/ContactAttributes.h"
#include "Convert/ContactGroupMembers.h"

namespace Korvex::Test {
namespace {

using Mail::ContactAttributes;
using Mail::ContactGroupMembers;

TEST(ContactAttributes, PutNeverReplacesAndGetAnswersTheFirstValue)
{
    ContactAttributes attrs;
    EXPECT_EQ(nullptr, attrs.get(L"email"));
    attrs.put(L"email", L"ann@x.test");
    attrs.put(L"email", L"ann@y.test");
    attrs.put(L"email", L"");
    EXPECT_STREQ(L"ann@x.test", attrs.get(L"email"));
    EXPECT_STREQ(L"ann@x.test", attrs.get(std::wstring(L"email")));
    EXPECT_EQ(3u, attrs.size());

    std::vector<std::wstring> values;
    for (auto [it, end] = attrs.equal_range(L"email"); it != end; ++it) {
        values.push_back(it->second);
    }
    EXPECT_EQ((std::vector<std::wstring>{L"ann@x.test", L"ann@y.test", L""}), values);
    ASSERT_NE(attrs.end(), attrs.find(L"email"));
    EXPECT_EQ(L"ann@x.test", attrs.find(L"email")->second);
    EXPECT_EQ(attrs.end(), attrs.find(L"Email"));
}

TEST(ContactAttributes, FirstValueStaysFirstAmongManyEqualNames)
{
    // Enough equal keys that a balanced tree's find would land in the middle.
    ContactAttributes attrs;
    for (int i = 0; i < 64; ++i) {
        attrs.put(L"member", std::to_wstring(i));
        attrs.put(L"memberOf", std::to_wstring(i));
        attrs.put(L"mail", std::to_wstring(i));
    }
    EXPECT_STREQ(L"0", attrs.get(L"member"));
    EXPECT_EQ(L"0", attrs.find(L"member")->second);
    int expected = 0;
    for (auto [it, end] = attrs.equal_range(L"member"); it != end; ++it) {
        EXPECT_EQ(std::to_wstring(expected++), it->second);
    }
    EXPECT_EQ(64, expected);
}

TEST(ContactAttributes, ContainsWithAndWithoutTheNonEmptyFlag)
{
    ContactAttributes attrs;
    attrs.put(L"fullName", L"");
    attrs.put(L"fullName", L"Ann");  // only the first value counts
    attrs.put(L"company", L"Acme");

    struct Case {
        const wchar_t *name;
        int nonEmpty;
        int expected;
    };
    const Case cases[] = {
        {L"fullName", 0, 1}, {L"fullName", 1, 0}, {L"company", 0, 1},
        {L"company", 1, 1},  {L"missing", 0, 0},  {L"missing", 1, 0},
        {L"Company", 0, 0},  {nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, attrs.contains(c.name, c.nonEmpty))
            << (c.name ? c.name : L"(null)") << " " << c.nonEmpty;
    }
}

TEST(ContactAttributes, IterationIsInOrdinalNameOrder)
{
    ContactAttributes attrs;
    const wchar_t *names[] = {L"homePhone", L"home", L"Zed", L"a", L"homePhone2", L"\u00e9t\u00e9"};
    for (const wchar_t *name : names) {
        attrs.put(name, L"v");
    }
    attrs.put(nullptr, L"v");
    attrs.put(L"x", nullptr);
    std::vector<std::wstring> order;
    for (const auto &entry : attrs) {
        order.push_back(entry.first);
    }
    // Upper case before lower case, a prefix before its extensions, non-ASCII last.
    EXPECT_EQ((std::vector<std::wstring>{L"Zed", L"a", L"home", L"homePhone", L"homePhone2",
                                         L"\u00e9t\u00e9"}),
              order);
}

TEST(ContactGroupMembers, PutKeepsOrderAndSkipsNoTypeOrNullValue)
{
    ContactGroupMembers members;
    members.put(L'I', L"Ann Doe <ann@x.test>");
    members.put(L'\0', L"dropped");
    members.put(L'G', nullptr);
    members.put(L'C', L"");
    members.put(L'G', std::wstring(L"uid=bob"));
    ASSERT_EQ(3u, members.size());
    std::vector<std::wstring> seen;
    for (const ContactGroupMembers::Member &m : members) {
        seen.push_back(std::wstring(1, m.type) + L":" + m.value);
    }
    EXPECT_EQ((std::vector<std::wstring>{L"I:Ann Doe <ann@x.test>", L"C:", L"G:uid=bob"}), seen);
}

}  // namespace
}  // namespace Korvex::Test
