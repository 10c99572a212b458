// The repairs of the calendar conversion into Outlook that need no store: the HTML clean-up of
// the server's descriptions (against a reference that follows the substitutions literally, with
// regular expressions searched from the start each time), the meeting summary cut from bodies,
// and the MIME repair that drops the calendar part and adds an HTML part to plain text.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "Convert/KorvexToOLAppt.h"
#include "mimepp/Body.h"
#include "mimepp/BodyPart.h"
#include "mimepp/Headers.h"
#include "mimepp/MediaType.h"
#include "mimepp/Message.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace calendar_html_test {

using Mail::KorvexToOL;

// The MIME repair of a converter, callable from the test.
class Repairer : public Mail::KorvexToOLAppt {
public:
    using KorvexToOL::FixMimeWithHTMLAndCalendar;
    // Hands out the error text the converter keeps in m_wsError. The fuzz test reads it beside the
    // return value, so a repair that returns 1 but leaves an error text still fails.
    const std::wstring &Error() const { return m_wsError; }
};

// ---- The reference clean-up: the substitutions as written, each pass searching from the start.

void ReferenceSubstitute(std::wstring &html, const std::wstring &style, const std::wstring &open,
                         const std::wstring &close)
{
    // Group 1 is the declaration to cut out. Between the opening quote and that group no quote and
    // no hyphen may stand, so "font-size: 10pt; text-decoration: underline;" does not match: the
    // hyphen in font-size blocks it. A declaration after the wanted one does no harm, since the
    // rest of the tag may hold anything but ">".
    const std::wregex pattern(L"<span [^>]*style=\"[^\"-]*(" + style + L")[^>]*>",
                              std::regex_constants::ECMAScript | std::regex_constants::icase);
    std::wsmatch match;
    // The loop ends because each full round erases the declaration it matched, and a span without
    // an end leaves the function at once.
    while (std::regex_search(html, match, pattern)) {
        std::wstring opening = open;
        // Five entries mean the whole match, the declaration and three colour components; the
        // underline and line-through patterns capture nothing beyond the declaration and give two.
        if (match.size() == 5) {
            wchar_t color[32];
            // The text completes the open "<font color=" with the quoted value and the closing
            // bracket: 0, 128, 255 gives "#0080FF". The width of two is a minimum, so 999 prints
            // as 3E7.
            swprintf(color, 32, L"\"#%02X%02X%02X\">", std::stoi(match[2].str()), std::stoi(match[3].str()),
                     std::stoi(match[4].str()));
            opening += color;
        }
        // The match holds iterators into html, which the insert below invalidates, so the offsets
        // are taken first. They stay right through both inserts, because the declaration lies
        // before the end of the tag and text is inserted only at or after that end.
        const size_t group = static_cast<size_t>(match.position(1));
        const size_t groupLength = static_cast<size_t>(match.length(1));
        const size_t tagEnd = static_cast<size_t>(match.position(0) + match.length(0));
        html.insert(tagEnd, opening);
        const size_t paired = KorvexToOL::FindPairedSpanEnd(html, tagEnd + opening.size());
        // Leaving here is what stops the loop: the declaration is still in the tag, and another
        // search would find the same span again. The opening tag already inserted stays, and spans
        // further on are not treated in this pass.
        if (paired == std::wstring::npos) {
            return;
        }
        // The later position is edited before the earlier one. Erasing the declaration first would
        // shift the text and make the offset of the closing tag wrong.
        html.insert(paired, close);
        html.erase(group, groupLength);
    }
}

// Takes out spans whose style has become empty, together with their closing tags. The opening tag
// goes first, so the search for its partner starts at the span's content; 7 is the length of
// "</span>". With no partner the opening tag is already gone and the pass ends.
void ReferenceRemoveEmpty(std::wstring &html)
{
    const std::wregex pattern(L"<span style=\"\">", std::regex_constants::ECMAScript | std::regex_constants::icase);
    std::wsmatch match;
    while (std::regex_search(html, match, pattern)) {
        const size_t at = static_cast<size_t>(match.position(0));
        html.erase(at, static_cast<size_t>(match.length(0)));
        const size_t paired = KorvexToOL::FindPairedSpanEnd(html, at);
        if (paired == std::wstring::npos) {
            return;
        }
        html.erase(paired, 7);
    }
}

// The order of the passes shows in the result. With "text-decoration:
// line-through;text-decoration: underline;" the underline pass finds hyphens before its
// declaration and skips the span; the next pass takes out the line-through, and the underline
// stays in the style. Empty spans go last, since the passes before them are what empties most
// styles.
std::wstring ReferenceCleanUp(std::wstring html)
{
    KorvexToOL::MakeAllSpansLC(html);
    ReferenceSubstitute(html, L"text-decoration: underline;", L"<u>", L"</u>");
    ReferenceSubstitute(html, L"text-decoration: line-through;", L"<strike>", L"</strike>");
    ReferenceSubstitute(html, KorvexToOL::kColorStylePattern, L"<font color=", L"</font>");
    ReferenceRemoveEmpty(html);
    return html;
}

// Takes its text by value and returns it, so the in-place clean-up can stand inside an expectation
// while the caller keeps the uncleaned text.
std::wstring CleanedUp(std::wstring html)
{
    KorvexToOL::CleanUpCalendarHTML(html);
    return html;
}

struct HtmlCase {
    const wchar_t *html;
    const wchar_t *cleaned;
};

TEST(CalendarHtml, SpanStylesBecomePlainTags)
{
    // Later passes insert directly behind the span tag and so end up outside earlier ones. For
    // underline with colour, the first pass gives <span ...><u>q</u></span>, the colour pass puts
    // its font tag before <u> and the end tag after </u>, and the emptied span is then removed.
    const HtmlCase cases[] = {
        {L"<SPAN style=\"text-decoration: line-through;\">old</SPAN>", L"<strike>old</strike>"},
        {L"<span style=\"color: rgb(0, 128, 255);\">sky</span>", L"<font color=\"#0080FF\">sky</font>"},
        {L"<SPAN style=\"color: rgb(255, 0, 16);\">t</SPAN>", L"<font color=\"#FF0010\">t</font>"},
        {L"<p><span style=\"text-decoration: underline;\">u</span></p>", L"<p><u>u</u></p>"},
        // A hyphen before the declaration in the same attribute keeps the span as it is.
        {L"<span style=\"font-size: 10pt; text-decoration: underline;\">a</span>",
         L"<span style=\"font-size: 10pt; text-decoration: underline;\">a</span>"},
        // Three digits above 255 print as three hexadecimal digits.
        {L"<span style=\"color: rgb(999, 0, 1);\">z</span>", L"<font color=\"#3E70001\">z</font>"},
        {L"<span style=\"color: rgb(1000, 0, 1);\">z</span>", L"<span style=\"color: rgb(1000, 0, 1);\">z</span>"},
        {L"<span style=\"text-decoration: underline;color: rgb(0, 0, 0);\">q</span>",
         L"<font color=\"#000000\"><u>q</u></font>"},
        {L"<span style=\"text-decoration: underline;\">a<span style=\"color: rgb(1, 2, 3);\">b</span>c</span>",
         L"<u>a<font color=\"#010203\">b</font>c</u>"},
        {L"<span style=\"text-decoration: underline;\"></span>", L"<u></u>"},
        {L"<b><span style=\"\">x</span></b>", L"<b>x</b>"},
        // A span that is never closed keeps the opening tag inserted for it.
        {L"<span style=\"text-decoration: underline;\">open", L"<span style=\"text-decoration: underline;\"><u>open"},
        {L"plain text", L"plain text"},
        {L"", L""},
    };
    for (const HtmlCase &c : cases) {
        EXPECT_EQ(c.cleaned, CleanedUp(c.html)) << std::string(c.html, c.html + wcslen(c.html)).c_str();
        // Holds the reference to the same table, so that a mistake in the reference shows here on
        // a short text and not first in the random rounds.
        EXPECT_EQ(ReferenceCleanUp(c.html), CleanedUp(c.html));
    }
}

TEST(CalendarHtml, SpanCaseAndPairing)
{
    std::wstring html = L"<SPAN a><span b></SPAN></span>";
    KorvexToOL::MakeAllSpansLC(html);
    EXPECT_EQ(L"<span a><span b></span></span>", html);
    KorvexToOL::MakeAllSpansUC(html);
    EXPECT_EQ(L"<SPAN a><SPAN b></SPAN></SPAN>", html);
    // Offset 8 is just behind the outer tag and offset 17 just behind the inner one. From 8 the
    // first closing tag belongs to the inner span, so the answer is the last one, at 26; from 17
    // it is the one at 18.
    const std::wstring nested = L"<span a>x<span b>y</span>z</span>";
    EXPECT_EQ(nested.rfind(L"</span>"), KorvexToOL::FindPairedSpanEnd(nested, 8));
    EXPECT_EQ(nested.find(L"</span>"), KorvexToOL::FindPairedSpanEnd(nested, 17));
    // The single closing tag is used up by the inner span, so the outer one has no partner.
    EXPECT_EQ(std::wstring::npos, KorvexToOL::FindPairedSpanEnd(L"<span a><span b></span>", 8));
}

// Random span soup: the one-pass clean-up gives what the literal substitutions give.
TEST(CalendarHtml, FuzzedSpansMatchTheLiteralSubstitutions)
{
    // The mix reaches the case-blind match, a component above 255 (700 prints as 2BC) and, through
    // font-size, the hyphen rule. Two of these in one style also try the order of the passes.
    const std::vector<std::wstring> declarations = {
        L"text-decoration: underline;", L"text-decoration: line-through;", L"color: rgb(12, 0, 255);",
        L"COLOR: RGB(7, 70, 700);",     L"font-size: 9pt;",                L"color: rgb(1,2,3);",
        L"",
    };
    std::mt19937 random(TestSeed(51));
    for (int round = 0; round < 400; ++round) {
        std::wstring html;
        int depth = 0;
        const int tokens = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < tokens; ++i) {
            // Of five draws two open a span, one may close one and two add a letter, so texts tend
            // to open more spans than they close.
            switch (random() % 5) {
            case 0:
            case 1: {
                std::wstring style;
                const int count = static_cast<int>(random() % 3);
                for (int d = 0; d < count; ++d) {
                    style += declarations[random() % declarations.size()];
                }
                html += (random() % 4 == 0 ? L"<SPAN style=\"" : L"<span style=\"") + style + L"\">";
                ++depth;
                break;
            }
            case 2:
                // With nothing open, one draw in eight still writes a stray closing tag. The depth
                // is held at zero then, so the count of open spans used after the loop stays true.
                if (depth > 0 || random() % 8 == 0) {
                    html += random() % 4 == 0 ? L"</SPAN>" : L"</span>";
                    depth = depth > 0 ? depth - 1 : 0;
                }
                break;
            default:
                html += static_cast<wchar_t>(L'a' + random() % 3);
                break;
            }
        }
        // Each further closing tag is written with a chance of two in three, so some texts end
        // with open spans and reach the branches for a missing partner.
        while (depth-- > 0 && random() % 3) {
            html += L"</span>";
        }
        EXPECT_EQ(ReferenceCleanUp(html), CleanedUp(html)) << std::string(html.begin(), html.end());
    }
}

// A description of 200,000 spans: one pass, no recursion on the text's size.
TEST(CalendarHtml, LargeDescriptionIsCleanedInOnePass)
{
    std::wstring html;
    for (int i = 0; i < 200000; ++i) {
        html += i % 2 ? L"<span style=\"text-decoration: underline;\">u</span>" : L"<span style=\"\">e</span>";
    }
    KorvexToOL::CleanUpCalendarHTML(html);
    EXPECT_EQ(std::wstring::npos, html.find(L"<span"));
    // Each underlined span shrinks to "<u>u</u>", 8 characters, and each empty one to the single
    // "e". The length is compared instead of the reference's result, as the reference would search
    // from the start again for every substitution.
    EXPECT_EQ(100000u * 8 + 100000u, html.size());
}

struct SummaryCase {
    const wchar_t *body;
    const wchar_t *kept;  // null: no summary stripped
};

TEST(CalendarHtml, MeetingSummaryEndsAtTheFirstKnownSeparator)
{
    // The run of stars and tildes is not enough by itself: the last case ends right after it and
    // nothing is stripped. In the first five, the line ends, the extra star or the blank behind
    // the run go with the summary.
    const SummaryCase cases[] = {
        {L"Who: Ann\r\n*~*~*~*~*~*~\r\n\r\nAgenda\r\n", L"Agenda\r\n"},
        {L"<p>When</p>*~*~*~*~*<p>Notes</p>", L"<p>Notes</p>"},
        {L"Who\n*~*~*~\n\nBody", L"Body"},
        {L"Who *~*~*~* Body", L"Body"},
        {L"Who\r\n*~*~*~\r\nBody", L"Body"},
        {L"No summary here", nullptr},
        {L"*~*~*~", nullptr},
    };
    for (const SummaryCase &c : cases) {
        const wchar_t *kept = KorvexToOL::StripMeetingSummary(c.body);
        if (!c.kept) {
            EXPECT_EQ(nullptr, kept);
        } else {
            ASSERT_NE(nullptr, kept);
            EXPECT_STREQ(c.kept, kept);
        }
    }
    EXPECT_EQ(nullptr, KorvexToOL::StripMeetingSummary(nullptr));
}

// The parts of a MIME text as "type/subtype:body" lines, nested parts inline.
void Describe(mimepp::Entity &entity, std::vector<std::string> &out)
{
    // A multipart entity adds no line of its own, only those of its children, so the list shows
    // the order of the leaves but not which container holds them.
    mimepp::MediaType &type = entity.headers().contentType();
    if (std::string(type.type().c_str()) == "multipart") {
        for (size_t i = 0; i < entity.body().numBodyParts(); ++i) {
            Describe(entity.body().bodyPartAt(i), out);
        }
        return;
    }
    out.push_back(std::string(type.type().c_str()) + "/" + type.subtype().c_str() + ":" +
                  entity.body().getString().c_str());
}

// The text has to be parsed before headers and body parts can be read. The lines are copied into
// std::string, so they outlive the message.
std::vector<std::string> Parts(const std::string &mime)
{
    mimepp::Message message;
    message.setString(mimepp::String(mime.c_str()));
    message.parse();
    std::vector<std::string> out;
    Describe(message, out);
    return out;
}

const char kSummary[] = "Who: Olga\r\n*~*~*~*~*~*~*~*~*~\r\n\r\n";

// The text begins with the Content-Type header, so the same block can follow the top headers of a
// message or stand as the first part inside multipart/mixed. A non-empty outer must bring its own
// part headers and end with a line break, because the closing delimiter is appended directly.
std::string Alternative(const std::vector<std::pair<std::string, std::string>> &parts, const std::string &outer = {})
{
    std::string text = "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n";
    for (const auto &part : parts) {
        // The line break after the body belongs to the next delimiter by the MIME rules, so "Plan"
        // is parsed back without one.
        text += "--alt\r\nContent-Type: " + part.first + "\r\n\r\n" + part.second + "\r\n";
    }
    text += "--alt--\r\n";
    if (outer.empty()) {
        return "Subject: Review\r\nMIME-Version: 1.0\r\n" + text;
    }
    return "Subject: Review\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n" +
           text + "--mix\r\n" + outer + "--mix--\r\n";
}

TEST(CalendarHtml, InvitationLosesItsCalendarPartAndSummary)
{
    const std::string mime = Alternative({{"text/plain", std::string(kSummary) + "Plan"},
                                          {"text/html", std::string(kSummary) + "<p>Plan</p>"},
                                          {"text/calendar; method=REQUEST", "BEGIN:VCALENDAR\r\nEND:VCALENDAR"}});
    Repairer repairer;
    char *repaired = nullptr;
    int changed = 0;
    // The return value 1 tells that the call succeeded; whether there is a new text is told by the
    // last argument. The text comes back through the pointer, and the caller releases it with
    // Util::SafeDelete.
    ASSERT_EQ(1, repairer.FixMimeWithHTMLAndCalendar(mime.c_str(), &repaired, changed));
    ASSERT_EQ(1, changed);
    ASSERT_NE(nullptr, repaired);
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma.
    EXPECT_EQ((std::vector<std::string>{"text/plain:Plan", "text/html:<p>Plan</p>"}), Parts(repaired));
    Util::SafeDelete(repaired);
}

TEST(CalendarHtml, PlainInvitationGainsAnHtmlPart)
{
    const std::string plain = "Line one\nLine two";
    // In the second round the alternative sits inside multipart/mixed; the new HTML part has to
    // come right behind the plain one and before the PDF.
    for (const bool mixed : {false, true}) {
        const std::string mime =
            Alternative({{"text/plain", plain}, {"text/calendar", "BEGIN:VCALENDAR\r\nEND:VCALENDAR"}},
                        mixed ? "Content-Type: application/pdf\r\n\r\nPDF\r\n" : "");
        Repairer repairer;
        char *repaired = nullptr;
        int changed = 0;
        ASSERT_EQ(1, repairer.FixMimeWithHTMLAndCalendar(mime.c_str(), &repaired, changed));
        ASSERT_EQ(1, changed);
        std::vector<std::string> expected = {"text/plain:" + plain, "text/html:Line one<br>Line two"};
        if (mixed) {
            expected.push_back("application/pdf:PDF");
        }
        EXPECT_EQ(expected, Parts(repaired)) << mixed;
        Util::SafeDelete(repaired);
    }
}

TEST(CalendarHtml, SinglePartInvitationIsLeftAlone)
{
    const std::string mime = "Subject: x\r\nContent-Type: text/plain\r\n\r\n" + std::string(kSummary) + "Body\r\n";
    Repairer repairer;
    char *repaired = nullptr;
    int changed = 0;
    ASSERT_EQ(1, repairer.FixMimeWithHTMLAndCalendar(mime.c_str(), &repaired, changed));
    // The body does contain a summary, yet success here means no change: the text stays as it is
    // and no buffer is handed out.
    EXPECT_EQ(0, changed);
    EXPECT_EQ(nullptr, repaired);
}

// Mutated invitations: the repair never fails, and what it hands back needs no second repair.
TEST(CalendarHtml, FuzzedInvitationsAreRepairedSafely)
{
    // The nested alternative gives the edits boundaries at three levels to damage.
    const std::string seed = Alternative({{"text/plain", std::string(kSummary) + "Plan\nmore"},
                                          {"text/html", "<p>Plan</p>"},
                                          {"text/calendar", "BEGIN:VCALENDAR\r\nEND:VCALENDAR"}},
                                         "Content-Type: multipart/alternative; boundary=\"in\"\r\n\r\n--in\r\n"
                                         "Content-Type: text/plain\r\n\r\nx\r\n--in--\r\n");
    // Made of MIME punctuation and the letters of the types, so that edits often hit the
    // structure. The draws use sizeof minus one to leave out the terminating zero, which would cut
    // the text short when it is passed as a C string.
    const char alphabet[] = "-\r\n:;=\"*~<>abcmultipart/alternativetext/calendar";
    std::mt19937 random(TestSeed(5151));
    for (int round = 0; round < 600; ++round) {
        std::string mime = seed;
        const int edits = 1 + static_cast<int>(random() % 6);
        // The check for an empty text guards the remainder below, which would otherwise divide by
        // zero.
        for (int e = 0; e < edits && !mime.empty(); ++e) {
            const size_t at = random() % mime.size();
            switch (random() % 3) {
            case 0:
                mime.erase(at, 1 + random() % 8);
                break;
            case 1:
                mime.insert(at, 1, alphabet[random() % (sizeof(alphabet) - 1)]);
                break;
            default:
                mime[at] = alphabet[random() % (sizeof(alphabet) - 1)];
                break;
            }
        }
        Repairer repairer;
        char *repaired = nullptr;
        int changed = 0;
        ASSERT_EQ(1, repairer.FixMimeWithHTMLAndCalendar(mime.c_str(), &repaired, changed)) << mime;
        EXPECT_TRUE(repairer.Error().empty());
        if (changed) {
            ASSERT_NE(nullptr, repaired) << mime;
            // A new converter takes the second run, so nothing kept by the first can influence it.
            Repairer again;
            char *twice = nullptr;
            int changedAgain = 0;
            ASSERT_EQ(1, again.FixMimeWithHTMLAndCalendar(repaired, &twice, changedAgain));
            EXPECT_EQ(0, changedAgain) << mime;
            Util::SafeDelete(twice);
        }
        Util::SafeDelete(repaired);
    }
}

}  // namespace calendar_html_test
}  // namespace Korvex::Test
