// The server's flag letters: reading in any order, writing in table order, one bit per flag.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Convert/MessageFlags.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace {

using Mail::MessageFlags;

// Drives MessageFlags through its two faces, the letter string and the getter and setter pairs,
// and holds each against the other. The case tables feed text into FromString and look at
// AsString, or read the flag back as a bit value. The table string m_pcszwFlag is the reference
// for order, so the random test works out its expectation from it. The tests share no objects;
// each builds its own.
struct FlagCase {
    const wchar_t *read;
    const wchar_t *written;
};

const FlagCase kFlagCases[] = {
    {L"", L""},
    {L"uf?U", L"uf"},              // unknown letters and upper case are skipped
    {L"^tns", L"snt^"},            // written back in table order
    {L"sarwufdxnt^", L"sarwufdxnt^"},
    {L"^^^uuu", L"u^"},            // repeats count once
    {L"SARWUFDXNT", L""},
    {L"fu", L"uf"},
};

TEST(MessageFlags, LettersAreReadInAnyOrderAndWrittenInTableOrder)
{
    for (const FlagCase &c : kFlagCases) {
        MessageFlags flags;
        flags.FromString(c.read);
        EXPECT_STREQ(c.written, flags.AsString()) << c.read;
        // The narrow form reads the same way.
        std::string narrow(c.read, c.read + wcslen(c.read));
        // Copying each wide character into a char loses nothing here because the cases hold ASCII.
        // A second object is used so that flags left from the wide reading cannot hide a failure.
        MessageFlags fromNarrow;
        fromNarrow.FromString(narrow.c_str());
        EXPECT_STREQ(c.written, fromNarrow.AsString()) << c.read;
    }
}

struct BitCase {
    wchar_t letter;
    // Getter and setter share one name, so these member pointer types are what picks the overload
    // in the table's initializers.
    int (MessageFlags::*get)() const;
    void (MessageFlags::*set)(int);
    int value;
};

const BitCase kBits[] = {
    {L's', &MessageFlags::FromMe, &MessageFlags::FromMe, 0x001},
    {L'a', &MessageFlags::Attach, &MessageFlags::Attach, 0x002},
    {L'r', &MessageFlags::Replied, &MessageFlags::Replied, 0x004},
    {L'w', &MessageFlags::Forwarded, &MessageFlags::Forwarded, 0x008},
    {L'u', &MessageFlags::Unread, &MessageFlags::Unread, 0x010},
    {L'f', &MessageFlags::Flagged, &MessageFlags::Flagged, 0x020},
    {L'd', &MessageFlags::Draft, &MessageFlags::Draft, 0x040},
    {L'x', &MessageFlags::IMAPDeleted, &MessageFlags::IMAPDeleted, 0x080},
    {L'n', &MessageFlags::Notified, &MessageFlags::Notified, 0x100},
    {L't', &MessageFlags::IsNote, &MessageFlags::IsNote, 0x200},
    {L'^', &MessageFlags::IsPost, &MessageFlags::IsPost, 0x400},
};

TEST(MessageFlags, EachGetterAnswersItsBitValueAndEachSetterTouchesOnlyItsBit)
{
    for (const BitCase &c : kBits) {
        const wchar_t only[] = {c.letter, L'\0'};
        MessageFlags flags;
        flags.FromString(only);
        EXPECT_EQ(c.value, (flags.*c.get)()) << char(c.letter);
        for (const BitCase &other : kBits) {
            if (&other != &c) {
                EXPECT_EQ(0, (flags.*other.get)()) << char(c.letter) << " " << char(other.letter);
            }
        }

        MessageFlags all;
        // Starts from all eleven letters, so clearing one must leave ten in the string below.
        all.FromString(MessageFlags::m_pcszwFlag);
        (all.*c.set)(0);
        EXPECT_EQ(0, (all.*c.get)());
        EXPECT_EQ(10u, wcslen(all.AsString())) << char(c.letter);
        (all.*c.set)(7);  // any non-zero value sets
        EXPECT_EQ(c.value, (all.*c.get)());
        EXPECT_STREQ(MessageFlags::m_pcszwFlag, all.AsString());
    }
}

TEST(MessageFlags, ANullStringKeepsTheFlagsAndAnEmptyOneClearsThem)
{
    MessageFlags flags;
    EXPECT_STREQ(L"", flags.AsString());
    flags.Replied(TRUE);
    flags.Unread(TRUE);
    // The cast chooses between the wide and the narrow overload, which a bare nullptr would leave
    // ambiguous.
    flags.FromString(static_cast<const wchar_t *>(nullptr));
    flags.FromString(static_cast<const char *>(nullptr));
    EXPECT_STREQ(L"ru", flags.AsString());
    flags.FromString(L"");
    EXPECT_STREQ(L"", flags.AsString());
    EXPECT_EQ(0, flags.Unread());
}

TEST(MessageFlags, ACopyIsIndependent)
{
    MessageFlags original;
    original.FromString(L"f");
    MessageFlags copy = original;
    copy.Flagged(FALSE);
    copy.Draft(TRUE);
    EXPECT_STREQ(L"f", original.AsString());
    EXPECT_STREQ(L"d", copy.AsString());
}

// Random text never gives letters outside the table nor out of order.
TEST(MessageFlags, RandomTextReadsIntoTableLetters)
{
    std::mt19937 random(TestSeed(12));
    // Zero is left out: it would end c_str() early, while the search in text below would still
    // find letters behind it.
    std::uniform_int_distribution<int> character(1, 0x7F);
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 2000; ++round) {
        std::wstring text;
        for (int i = length(random); i > 0; --i) {
            text += static_cast<wchar_t>(character(random));
        }
        MessageFlags flags;
        flags.FromString(text.c_str());
        const std::wstring written = flags.AsString();
        std::wstring expected;
        // Walking the table instead of the text gives table order and one copy of each letter:
        // "tsst" is expected as "st".
        for (const wchar_t *letter = MessageFlags::m_pcszwFlag; *letter; ++letter) {
            if (text.find(*letter) != std::wstring::npos) {
                expected += *letter;
            }
        }
        ASSERT_EQ(expected, written) << text;
        MessageFlags again;
        // Reading the written form back must change nothing.
        again.FromString(written.c_str());
        ASSERT_EQ(written, again.AsString());
    }
}

}  // namespace
}  // namespace Korvex::Test
