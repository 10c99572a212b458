// The vCard writers: one line per call with its parameters in order, CHARSET on non-ASCII texts,
// every component separator, keys and photos in one-line Base64, dates, and the card around them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "Convert/VPropertyList.h"
#include "Base/TimeUtil.h"

namespace Korvex::Test::VCardWritersTest {

using IcalVcard::VPropertyList;

// The card's lines between BEGIN/VERSION and END, unfolded.
std::vector<std::string> CardLines(const VPropertyList &card, bool escapeLineBreaks = true)
{
    std::string text;
    card.ToVCard(escapeLineBreaks, text);
    const std::string header = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    const std::string trailer = "END:VCARD\r\n";
    EXPECT_EQ(0u, text.find(header));
    EXPECT_EQ(text.size() - trailer.size(), text.rfind(trailer));
    std::vector<std::string> lines;
    std::string body = text.substr(header.size(), text.size() - header.size() - trailer.size());
    for (std::size_t fold; (fold = body.find("\r\n ")) != std::string::npos;) {
        body.erase(fold, 3);
    }
    for (std::size_t start = 0; start < body.size();) {
        const std::size_t end = body.find("\r\n", start);
        lines.push_back(body.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string OneLine(const VPropertyList &card)
{
    const std::vector<std::string> lines = CardLines(card);
    EXPECT_EQ(1u, lines.size());
    return lines.empty() ? std::string() : lines.back();
}

// One writer call and the line it must give.
struct WriterCase {
    void (*write)(VPropertyList &);
    const char *line;
};

void ExpectWriterLines(const std::vector<WriterCase> &cases)
{
    for (const WriterCase &c : cases) {
        VPropertyList card;
        c.write(card);
        EXPECT_EQ(c.line, OneLine(card));
    }
}

TEST(VCardWriters, EachWriterWritesItsLine)
{
    ExpectWriterLines({
        {[](VPropertyList &c) { c.AddFormattedName("Zoe Ames"); }, "FN:Zoe Ames"},
        {[](VPropertyList &c) { c.AddName("Ames", "Zoe", nullptr, nullptr, nullptr); }, "N:Ames;Zoe;;;"},
        {[](VPropertyList &c) { c.AddName("Ames", "Zoe", "Q", "Dr.", "Jr."); }, "N:Ames;Zoe;Q;Dr.;Jr."},
        {[](VPropertyList &c) { c.AddName(nullptr, nullptr, nullptr, nullptr, nullptr); }, "N:;;;;"},
        {[](VPropertyList &c) { c.AddNickname("Zo"); }, "NICKNAME:Zo"},
        {[](VPropertyList &c) { c.AddOrganization("Korvex, Inc.", nullptr); }, "ORG:Korvex\\, Inc.;"},
        {[](VPropertyList &c) { c.AddOrganization("Korvex", "Sales"); }, "ORG:Korvex;Sales"},
        {[](VPropertyList &c) { c.AddTitle("Lead"); }, "TITLE:Lead"},
        {[](VPropertyList &c) { c.AddRole("Pilot"); }, "ROLE:Pilot"},
        {[](VPropertyList &c) { c.AddWorkUrl("http://w.test"); }, "URL;TYPE=WORK:http://w.test"},
        {[](VPropertyList &c) { c.AddHomeUrl("http://h.test"); }, "URL;TYPE=HOME:http://h.test"},
        {[](VPropertyList &c) { c.AddEmail("zoe@x.test"); }, "EMAIL;TYPE=INTERNET:zoe@x.test"},
        {[](VPropertyList &c) { c.AddPreferredEmail("zoe@x.test"); }, "EMAIL;TYPE=INTERNET,PREF:zoe@x.test"},
        {[](VPropertyList &c) { c.AddWorkPhone("1"); }, "TEL;TYPE=WORK,VOICE:1"},
        {[](VPropertyList &c) { c.AddHomePhone("2"); }, "TEL;TYPE=HOME,VOICE:2"},
        {[](VPropertyList &c) { c.AddWorkFax("3"); }, "TEL;TYPE=WORK,FAX:3"},
        {[](VPropertyList &c) { c.AddHomeFax("4"); }, "TEL;TYPE=HOME,FAX:4"},
        {[](VPropertyList &c) { c.AddCellPhone("5"); }, "TEL;TYPE=CELL,VOICE:5"},
        {[](VPropertyList &c) { c.AddPager("6"); }, "TEL;TYPE=PAGER:6"},
        {[](VPropertyList &c) { c.AddAddress("HOME,PREF", "Box 1", nullptr, "Main St 2", "Springfield", "IL", "62701", "USA"); },
         "ADR;TYPE=HOME,PREF:Box 1;;Main St 2;Springfield;IL;62701;USA"},
        {[](VPropertyList &c) { c.AddAddress(nullptr, nullptr, nullptr, "Main St 2", nullptr, nullptr, nullptr, nullptr); },
         "ADR:;;Main St 2;;;;"},
        {[](VPropertyList &c) { c.AddAddress("", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "NL"); },
         "ADR:;;;;;;NL"},
        {[](VPropertyList &c) { c.AddLabel("POSTAL", "Main St 2"); }, "LABEL;TYPE=POSTAL:Main St 2"},
        {[](VPropertyList &c) { c.AddLabel(nullptr, "Main St 2"); }, "LABEL:Main St 2"},
        {[](VPropertyList &c) { c.AddDefaultPostalAddress(2); }, "X-MS-OL-DEFAULT-POSTAL-ADDRESS:2"},
        {[](VPropertyList &c) { c.AddRevision(Util::Int64ToFileTime(Util::UnixTimeToFileTime(1709682007))); },
         "REV:20240305T234007Z"},
        {[](VPropertyList &c) {
             const BYTE der[] = {0x30, 0x82, 0x01, 0xFF};
             c.AddKey(der, sizeof der);
         },
         "KEY;X509;ENCODING=b:MIIB/w=="},
        {[](VPropertyList &c) {
             const BYTE jpeg[] = {0xFF, 0xD8, 0xFF};
             c.AddPhoto(jpeg, sizeof jpeg, "JPEG");
         },
         "PHOTO;ENCODING=b;TYPE=JPEG:/9j/"},
    });
}

TEST(VCardWriters, NonAsciiTextsAddCharsetAfterTheOtherParameters)
{
    ExpectWriterLines({
        {[](VPropertyList &c) { c.AddFormattedName("Zo\xC3\xAB" " Ames"); }, "FN;CHARSET=utf-8:Zo\xC3\xAB Ames"},
        {[](VPropertyList &c) { c.AddName("Ames", nullptr, nullptr, nullptr, "\xC3\xA9"); },
         "N;CHARSET=utf-8:Ames;;;;\xC3\xA9"},
        {[](VPropertyList &c) { c.AddHomeUrl("http://\xC3\xA9.test"); }, "URL;TYPE=HOME;CHARSET=utf-8:http://\xC3\xA9.test"},
        {[](VPropertyList &c) { c.AddAddress("WORK", nullptr, nullptr, "Stra\xC3\x9F" "e", nullptr, nullptr, nullptr, nullptr); },
         "ADR;TYPE=WORK;CHARSET=utf-8:;;Stra\xC3\x9F" "e;;;;"},
        {[](VPropertyList &c) { c.AddPhoto(reinterpret_cast<const BYTE *>("\xFF\xFE"), 2, "JPEG"); },
         "PHOTO;ENCODING=b;TYPE=JPEG://4="},
    });
}

TEST(VCardWriters, NotesEscapeTheirSeparatorsAndLineBreaks)
{
    VPropertyList card;
    card.AddNote("a,b;c\\d\r\ne");
    EXPECT_EQ("NOTE:a\\,b\\;c\\\\d\\ne", OneLine(card));
    // Kept line breaks still leave one content line.
    std::string text;
    card.ToText(false, "", "", text);
    EXPECT_EQ("NOTE:a\\,b\\;c\\\\d\r\n e\r\n", text);
    VPropertyList reread;
    ASSERT_EQ(S_OK, reread.Parse(text));
    EXPECT_EQ(1u, reread.Properties().size());
}

TEST(VCardWriters, ALongPhotoIsOneBase64LineFolded)
{
    std::vector<BYTE> image(300);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<BYTE>(i * 7);
    }
    VPropertyList card;
    card.AddPhoto(image.data(), image.size(), "JPEG");
    std::string text;
    card.ToVCard(true, text);
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        EXPECT_LE(end - start, 75u);
    }
    const std::string line = OneLine(card);
    const std::string prefix = "PHOTO;ENCODING=b;TYPE=JPEG:";
    ASSERT_EQ(0u, line.find(prefix));
    EXPECT_EQ(400u, line.size() - prefix.size());  // 300 bytes as 400 Base64 characters, no line breaks
    EXPECT_EQ(std::string::npos, line.find('\n'));
}

TEST(VCardWriters, ABirthdayIsTheDateInTheMachinesZone)
{
    // Local midnight of the birthday, as UTC.
    SYSTEMTIME local{};
    local.wYear = 1990;
    local.wMonth = 5;
    local.wDay = 17;
    SYSTEMTIME utc{};
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
    FILETIME time{};
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &time));
    VPropertyList card;
    card.AddBirthday(time);
    EXPECT_EQ("BDAY:1990-05-17", OneLine(card));
}

TEST(VCardWriters, TimesThatDoNotConvertWriteNothing)
{
    VPropertyList card;
    const FILETIME topBit{0, 0x80000000};
    card.AddBirthday(topBit);
    card.AddRevision(topBit);
    EXPECT_TRUE(card.Properties().empty());
}

TEST(VCardWriters, ACardKeepsTheOrderOfItsWriters)
{
    VPropertyList card;
    card.AddFormattedName("Zo\xC3\xAB" " Ames");
    card.AddName("Ames", "Zo\xC3\xAB", nullptr, nullptr, nullptr);
    card.AddPreferredEmail("zoe@x.test");
    card.AddEmail("z@y.test");
    std::string text;
    card.ToVCard(true, text);
    EXPECT_EQ("BEGIN:VCARD\r\nVERSION:3.0\r\n"
              "FN;CHARSET=utf-8:Zo\xC3\xAB Ames\r\n"
              "N;CHARSET=utf-8:Ames;Zo\xC3\xAB;;;\r\n"
              "EMAIL;TYPE=INTERNET,PREF:zoe@x.test\r\n"
              "EMAIL;TYPE=INTERNET:z@y.test\r\n"
              "END:VCARD\r\n",
              text);
}

}  // namespace Korvex::Test::VCardWritersTest
