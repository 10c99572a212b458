// The response factory over damaged answers: a small corpus cut short, with characters flipped,
// nested deeply and moved to other namespaces. Whatever parses gives a response, a fault object
// or WinHttpException 12006, and DeleteResponse leaves no reference on the document.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Requests/AuthResponse.h"
#include "Rpc/Response.h"
#include "Rpc/SoapFaultResponse.h"
#include "Rpc/WinHttpException.h"
#include "SoapTest.h"

namespace Korvex::Test {
namespace {

using Rpc::Response;

// The four answers cover a login, a fault with a code, nested folders and a batch that mixes a
// response with a fault. Mutations looks for the literal tags <soap:Body> and <Code>, so a new
// entry should spell them the same way.
std::vector<std::wstring> Corpus()
{
    return {
        AnswerEnvelope(L"<AuthResponse xmlns=\"urn:korvexAccount\"><authToken>0_t</authToken><lifetime>5</lifetime>"
                       L"<sessionId>1</sessionId><twoFactorAuthRequired>true</twoFactorAuthRequired></AuthResponse>",
                       L"<change token=\"42\"/>"),
        AnswerEnvelope(L"<soap:Fault><soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code><soap:Reason>"
                       L"<soap:Text>no such item</soap:Text></soap:Reason><soap:Detail><Error xmlns=\"urn:korvex\">"
                       L"<Code>mail.MUST_RESYNC</Code><a n=\"id\" t=\"IID\">7</a></Error></soap:Detail></soap:Fault>"),
        AnswerEnvelope(L"<SyncResponse xmlns=\"urn:korvexMail\" token=\"9\"><folder id=\"1\"><folder id=\"2\" "
                       L"name=\"Inbox\"><m ids=\"257,258\"/></folder></folder></SyncResponse>",
                       L"<change token=\"9\"/>"),
        AnswerEnvelope(L"<BatchResponse xmlns=\"urn:korvex\"><AuthResponse xmlns=\"urn:korvexAccount\" "
                       L"requestId=\"0\"><authToken>x</authToken></AuthResponse><soap:Fault requestId=\"1\">"
                       L"<soap:Reason><soap:Text>r</soap:Text></soap:Reason></soap:Fault></BatchResponse>"),
    };
}

// A small deterministic generator, so that a failing case can be found again.
class ResponseFuzzLcg {
public:
    explicit ResponseFuzzLcg(uint32_t seed) : m_state(seed) {}
    // Gives 0 to bound - 1; bound must not be 0. The unsigned arithmetic wraps by definition. The
    // low eight bits are dropped because in a generator modulo a power of two the lowest bits
    // repeat after very short periods.
    uint32_t Next(uint32_t bound)
    {
        m_state = m_state * 1664525u + 1013904223u;
        return (m_state >> 8) % bound;
    }

private:
    uint32_t m_state;
};

void ReplaceAll(std::wstring &text, const std::wstring &from, const std::wstring &to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty: it would be found at every
    // position and the loop would not end.
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The generator is shared by reference across the whole corpus, so another number of draws here
// also changes the mutations of every later answer.
std::vector<std::wstring> Mutations(const std::wstring &answer, ResponseFuzzLcg &random)
{
    std::vector<std::wstring> out;
    // The step grows with the length, which keeps this to about 40 cuts at most. For 400
    // characters it is 11, giving cuts at 0, 11 and so on up to 396: 37 pieces, the first of them
    // empty.
    for (size_t cut = 0; cut < answer.size(); cut += 1 + answer.size() / 40) {
        out.push_back(answer.substr(0, cut));
    }
    const std::wstring significant = L"<>/\"=:& ax0";
    for (int i = 0; i < 120; ++i) {
        std::wstring flipped = answer;
        for (uint32_t n = 1 + random.Next(3); n > 0; --n) {
            // Half of the replacements are characters that matter to markup, the rest lie between
            // 1 and 0x2FF, so no NUL is put in. Two flips may hit the same position.
            flipped[random.Next(static_cast<uint32_t>(flipped.size()))] =
                random.Next(2) ? significant[random.Next(static_cast<uint32_t>(significant.size()))]
                               : static_cast<wchar_t>(1 + random.Next(0x2FF));
        }
        out.push_back(flipped);
    }
    for (size_t depth : {64u, 2000u}) {
        std::wstring open, close;
        for (size_t i = 0; i < depth; ++i) {
            open += L"<n>";
            close += L"</n>";
        }
        std::wstring nested = answer;
        size_t body = nested.find(L"<soap:Body>") + 11;
        // The closing tags go in first. They lie further back, so the offset in body still holds
        // for the opening tags; the other order would need it adjusted. The 11 above is the length
        // of <soap:Body>.
        nested.insert(nested.rfind(L"</soap:Body>"), close);
        nested.insert(body, open);
        out.push_back(nested);
        std::wstring inFault = answer;
        size_t code = inFault.find(L"<Code>");
        // Only an answer with an unprefixed <Code> gets this variant; <soap:Code> does not match.
        // The nesting then sits inside Error, around the code that picks the fault class.
        if (code != std::wstring::npos) {
            inFault.insert(inFault.find(L"</Code>") + 7, close);
            inFault.insert(code, open);
            out.push_back(inFault);
        }
    }
    // The quotes in the second pair keep it from touching urn:korvexAccount or urn:korvexMail.
    // Where a pair finds nothing, the answer goes into the list unchanged, so intact answers are
    // tried as well.
    const std::pair<const wchar_t *, const wchar_t *> namespaces[] = {
        {L"http://www.w3.org/2003/05/soap-envelope", L"http://schemas.xmlsoap.org/soap/envelope/"},
        {L"\"urn:korvex\"", L"\"urn:korvex2\""},
        {L"urn:korvexAccount", L"urn:korvexMail"},
        {L"soap:", L""},
        {L" xmlns=\"urn:korvex\"", L""},
    };
    for (const auto &[from, to] : namespaces) {
        std::wstring moved = answer;
        ReplaceAll(moved, from, to);
        out.push_back(moved);
    }
    return out;
}

using ResponseFuzz = SoapTest;

TEST_F(ResponseFuzz, DamagedAnswersGiveAResponseOrTheTransportErrorAndFreeEverything)
{
    ResponseFuzzLcg random(20240611u);
    size_t parsed = 0, responses = 0, faults = 0, thrown = 0;
    for (const std::wstring &answer : Corpus()) {
        for (const std::wstring &text : Mutations(answer, random)) {
            Doc document(LoadXml(text));
            if (!document) {
                continue;
            }
            ++parsed;
            try {
                Response *response = Response::Manager::NewResponse(document.Get());
                ASSERT_NE(nullptr, response) << text;
                // The result is not checked here or for the AuthResponse getters below; reading
                // from a damaged document merely has to work without failing.
                response->GetChangeToken();
                if (auto *fault = dynamic_cast<Rpc::SoapFaultResponse *>(response)) {
                    EXPECT_NE(nullptr, fault->ErrorCode());
                    EXPECT_NE(nullptr, fault->ExcepText());
                    EXPECT_NE(nullptr, fault->ExcepType());
                    ++faults;
                } else if (auto *auth = dynamic_cast<Rpc::AuthResponse *>(response)) {
                    auth->AuthToken();
                    auth->TwoFactorAuthRequired();
                }
                ++responses;
                // Deleted before the count at the end of the loop body, which expects 0 whether a
                // response was made or the factory threw.
                Response::Manager::DeleteResponse(response);
            } catch (const Rpc::WinHttpException &e) {
                EXPECT_EQ(12006u, e.ExcepNum());
                ++thrown;
            }
            EXPECT_EQ(0u, ExtraReferences(document.Get())) << text;
        }
    }
    // The corpus is damaged enough to reach every outcome, and not so much that nothing parses.
    EXPECT_GT(parsed, 40u);
    // Faults are counted among the responses too, and parsed is the sum of responses and thrown.
    // The limits are loose lower bounds, not exact counts.
    EXPECT_GT(responses, 10u);
    EXPECT_GT(faults, 3u);
    EXPECT_GT(thrown, 3u);
}

}  // namespace
}  // namespace Korvex::Test
