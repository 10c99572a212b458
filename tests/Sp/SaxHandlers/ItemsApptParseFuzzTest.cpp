// GetAppointmentResponse documents mutated at random (attributes dropped or given odd values,
// elements copied, dropped or renamed) through the calendar parser: nothing crashes, and the model
// has either no default invite or one with a component, every exception a component too.
#include <gtest/gtest.h>

#include <objbase.h>

#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "ApptParseKit.h"
#include "LogCapture.h"
#include "TestSeed.h"

namespace Korvex::Test::ApptParse {
namespace {

// Takes one hand-written appointment, changes it with up to six random edits per round, runs the
// result through the parser and checks the model it leaves. Mutator edits the text with regular
// expressions and draws each choice from a single generator, so the seed printed at the start
// fixes the whole run; a round cannot be repeated alone, since it depends on the draws of those
// before it. A document that does not load is skipped, and more than half must load, so that the
// checks cannot pass by seeing nothing.
constexpr int kRounds = 400;
constexpr unsigned kSeed = 72107;

// Holds a series invite, an invite for the instance of 20240112T100000 and three replies. One
// reply is to the series, one to that instance, and one names 20240119T100000, for which there is
// no invite. Every element name that Mutator can drop with its children occurs here, so each kind
// of edit has something to hit.
const wchar_t kSeedItems[] =
    L"<appt uid=\"u-1\" l=\"10\" id=\"500\" md=\"1700000000\" t=\"1,2\" tn=\"A,B\" nextAlarm=\"1700000000000\">"
    L"<inv id=\"501\" seq=\"2\"><tz id=\"America/New_York\" stdoff=\"-300\" dayoff=\"-240\">"
    L"<standard week=\"1\" dow=\"0\" mon=\"11\" hour=\"2\" min=\"0\" sec=\"0\"/>"
    L"<daylight week=\"2\" dow=\"0\" mon=\"3\" hour=\"2\" min=\"0\" sec=\"0\"/></tz>"
    L"<comp noBlob=\"1\" isOrg=\"1\" name=\"Series\" loc=\"Here\" status=\"CONF\" fb=\"B\" fba=\"B\" priority=\"5\" "
    L"class=\"PUB\" d=\"1700000000000\" percentComplete=\"10\" completed=\"20240101\">"
    L"<s d=\"20240105T100000\" tz=\"America/New_York\"/><e d=\"20240105T110000\" tz=\"America/New_York\"/>"
    L"<dur h=\"1\" m=\"0\"/><or d=\"Ann\" url=\"ann@korvex.test\" sentBy=\"x@korvex.test\"/>"
    L"<at d=\"Bob\" url=\"bob@korvex.test\" ptst=\"NE\" role=\"REQ\" cutype=\"IND\" rsvp=\"1\"/>"
    L"<recur><add><rule freq=\"MON\"><interval ival=\"1\"/><bysetpos poslist=\"-1\"/><byday><wkday ordwk=\"2\" day=\"MO\"/>"
    L"</byday><bymonthday modaylist=\"31\"/><bymonth molist=\"5\"/><count num=\"10\"/><until d=\"20241231T235900\"/>"
    L"</rule></add><exclude><dates tz=\"America/New_York\"><dtval><dt d=\"20240205T100000\"/></dtval></dates></exclude>"
    L"<cancel recurId=\"20240305T100000\"/></recur>"
    L"<alarm action=\"DISPLAY\"><trigger><rel neg=\"1\" m=\"15\" related=\"START\"/><abs d=\"20240105T094500Z\"/></trigger>"
    L"<desc>Ring</desc><xprop name=\"X-A\" value=\"v\"/></alarm>"
    L"<xprop name=\"X-KORVEX-TASK-TOTAL-WORK\" value=\"30\"/><desc>Text</desc><descHtml>Html</descHtml></comp></inv>"
    L"<inv id=\"502\" seq=\"3\" recurId=\"20240112T100000\"><comp noBlob=\"1\" ex=\"1\" name=\"Moved\" d=\"1700000500000\">"
    L"<s d=\"TZID=America/New_York:20240112T150000\"/><e d=\"20240112T160000Z\"/>"
    L"<at d=\"Bob\" url=\"bob@korvex.test\" ptst=\"AC\"/></comp></inv>"
    L"<replies><reply at=\"bob@korvex.test\" ptst=\"AC\"/><reply at=\"bob@korvex.test\" ptst=\"DE\" recurId=\"20240112T100000\"/>"
    L"<reply at=\"bob@korvex.test\" ptst=\"TE\" recurId=\"20240119T100000\" ridZ=\"20240119T150000Z\" tz=\"America/New_York\"/>"
    L"</replies></appt>";

// Empty, negative and overflowing numbers, cut-off zone prefixes and dates, and a date with month
// 13 and hour 25. None holds a quote, an ampersand or an angle bracket, so writing one into an
// attribute leaves the XML well-formed. A new value has to keep to that.
const wchar_t *const kOddValues[] = {L"",      L"-1",   L"0",        L"1",        L"x",        L"99999999999999999999",
                                     L"-9223372036854775809", L"TZID=:", L"TZID=a",   L"2024",     L"20241340T250000",
                                     L"20240229", L"T",   L"=:=:",    L"\x00e9\x4e2d", L"1,2,3",  L"-5,x",
                                     L"START", L"END", L"WEE", L"YEA", L"9999-99-99"};

// The edits are made one after another on the same text, so a later one can act on what an earlier
// one left, such as copying a leaf that was already copied.
class Mutator {
public:
    explicit Mutator(unsigned seed) : m_random(seed) {}
    std::wstring Mutate(std::wstring text)
    {
        // Pick(6) gives 0 to 5, hence one to six steps. A step whose pattern finds nothing leaves
        // the text as it is, so a round may end with fewer changes than steps.
        const int steps = 1 + Pick(6);
        for (int i = 0; i < steps; ++i) {
            switch (Pick(5)) {
            case 0:
                text = ReplaceOne(text, std::wregex(L"=\"[^\"]*\""), [this](const std::wstring &) {
                    return L"=\"" + std::wstring(kOddValues[Pick(sizeof(kOddValues) / sizeof(kOddValues[0]))]) + L"\"";
                });
                break;
            case 1:
                // The blank before the name is part of the match, so the tag closes up without a
                // gap.
                text = ReplaceOne(text, std::wregex(L" [A-Za-z]+=\"[^\"]*\""), [](const std::wstring &) { return L""; });
                break;
            case 2:  // a leaf element copied
                // Only elements that close themselves match. Copying one gives, for instance, two
                // attendees with the same address or two start times in a component.
                text = ReplaceOne(text, std::wregex(L"<[a-z][A-Za-z]*( [^<>]*)?/>"), [](const std::wstring &m) { return m + m; });
                break;
            case 3:  // a leaf element dropped
                text = ReplaceOne(text, std::wregex(L"<[a-z][A-Za-z]*( [^<>]*)?/>"), [](const std::wstring &) { return L""; });
                break;
            default:  // a whole element with children dropped, when it closes simply
                // The back reference with the lazy middle stops at the first closing tag of the
                // same name, and the blank or bracket after the name keeps tz from matching a
                // longer name. Dropping comp leaves an invite without a component, the very case
                // the test's checks are about.
                text = ReplaceOne(text, std::wregex(L"<(inv|comp|tz|recur|alarm|replies|rule|byday|trigger)[ >][\\s\\S]*?</\\1>"),
                                  [](const std::wstring &) { return L""; });
                break;
            }
        }
        return text;
    }

private:
    // The count must not be 0, as it is the divisor; ReplaceOne returns before it gets here with
    // an empty list.
    int Pick(size_t count) { return static_cast<int>(m_random() % count); }
    // Gathers all matches and changes one drawn at random, so an edit can fall anywhere in the
    // document and not just on the first match.
    template <class F>
    std::wstring ReplaceOne(const std::wstring &text, const std::wregex &pattern, F replacement)
    {
        // The matches hold iterators into text, and the regex iterator points at the pattern. Both
        // are the caller's objects, taken by reference, and they live until the call is over.
        std::vector<std::wsmatch> found;
        for (std::wsregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
            found.push_back(*it);
        }
        if (found.empty()) {
            return text;
        }
        const std::wsmatch &m = found[static_cast<size_t>(Pick(found.size()))];
        return text.substr(0, static_cast<size_t>(m.position(0))) + replacement(m.str(0)) +
               text.substr(static_cast<size_t>(m.position(0) + m.length(0)));
    }
    std::mt19937 m_random;
};

TEST(ApptParseFuzz, MutatedAnswersParseWithoutCrashIntoAModelWhoseInvitesHaveComponents)
{
    // Remembered because only a successful call, S_FALSE included, may be matched by
    // CoUninitialize. Handler and document live inside the loop, so they are released before that.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    const unsigned seed = TestSeed(kSeed);
    std::printf("calendar parse fuzz seed %u, %d rounds\n", seed, kRounds);
    LogCapture quiet;
    Mutator mutator(seed);
    int loaded = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::wstring items = mutator.Mutate(kSeedItems);
        SCOPED_TRACE(round);
        HandlerHolder handler(new ParseHandler());
        Util::ScopedInterface<IXMLDOMDocument2> document;
        // Every fifth round, 80 of the 400, is read as a task. The same condition goes to
        // ParseItems below, so that answer and parser agree on the kind of item.
        if (!LoadDocument(Answer(items, round % 5 == 0), document)) {
            continue;  // the mutation broke the XML itself
        }
        ++loaded;
        ParseItems(handler.handler, document.Get(), round % 5 == 0);
        const Mail::Appointment *appt = handler->CurrentAppointment();
        if (!appt) {
            continue;
        }
        if (appt->HasDefaultInv()) {
            // When an edit takes the component out of the series invite, the model must end up
            // with no default invite, not with an empty one that later code would index at 0.
            EXPECT_GT(appt->GetDefaultInv().NumComps(), 0) << std::string(items.begin(), items.end());
        }
        for (int i = 0; i < appt->NumExceptions(); ++i) {
            EXPECT_GT(appt->ExceptionAt(i).NumComps(), 0);
        }
        long sequence = 0;
        FILETIME updated{};
        // Both calls are made only to see that they get through a damaged model; what they return
        // is not checked.
        handler->GetMaxServerRevision(sequence, updated);
        handler->FindExceptionIndex(L"20240112T100000");
    }
    EXPECT_GT(loaded, kRounds / 2) << "most mutations keep the document whole";
    if (com) {
        CoUninitialize();
    }
}

}  // namespace
}  // namespace Korvex::Test::ApptParse
