// The rights, sharing, mountpoint, mailbox metadata and signature calls as the server reads them,
// their answers as the consumers receive them (also damaged ones), and the calls sent to the test
// server through a signed-in session.
#include <windows.h>
#include <mapix.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "LogCapture.h"
#include "Logging/LogBits.h"
#include "Mapi/BESConfigAttributes.h"
#include "Mapi/Memory.h"
#include "Requests/CreateMountpointRequest.h"
#include "Requests/CreateSignatureRequest.h"
#include "Requests/CreateSignatureResponse.h"
#include "Requests/DeleteSignatureRequest.h"
#include "Requests/DiscoverRightsRequest.h"
#include "Requests/DiscoverRightsResponse.h"
#include "Requests/GetDistributionListMembersRequest.h"
#include "Requests/GetMailboxMetadataRequest.h"
#include "Requests/GetRightsRequest.h"
#include "Requests/GetRightsResponse.h"
#include "Requests/GetShareInfoRequest.h"
#include "Requests/GetShareInfoResponse.h"
#include "Requests/GetSignaturesRequest.h"
#include "Requests/GetSignaturesResponse.h"
#include "Requests/GrantRightsRequest.h"
#include "Requests/GrantRightsResponse.h"
#include "Requests/KWriteSequentialStreamImpl.h"
#include "Requests/ModifySignatureRequest.h"
#include "Requests/RevokeRightsRequest.h"
#include "Requests/RevokeRightsResponse.h"
#include "Requests/RightConsumer.h"
#include "Requests/RightsConsumer.h"
#include "Requests/SetAppointmentResponse.h"
#include "Requests/SetMailboxMetadataRequest.h"
#include "Requests/SignatureConsumer.h"
#include "Requests/SignatureProvider.h"
#include "Rpc/EmptyRequestException.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/UserSession.h"
#include "ServerScript.h"
#include "SoapTest.h"

namespace Korvex::Test::AccountDataRequestsTest {

using namespace Korvex::Rpc;

using AccountDataRequests = SoapTest;

// A signature provider over a fixed list. It keeps the pointers as given and copies no text, so
// the strings have to outlive it; the tests pass literals. Indexes are not checked.
class Entries : public SignatureProvider {
public:
    struct Entry {
        const wchar_t *type, *plain, *html;
    };
    explicit Entries(std::vector<Entry> entries) : m_entries(std::move(entries)) {}
    int GetCount() override { return static_cast<int>(m_entries.size()); }
    // No expected call contains this text, so a request that began to use either extra value would
    // fail the comparison.
    const wchar_t *GetFirstExtra(int) override { return L"unused"; }
    const wchar_t *GetSecondExtra(int) override { return L"unused"; }
    const wchar_t *GetContentType(int i) override { return m_entries[static_cast<size_t>(i)].type; }
    const wchar_t *GetPlainText(int i) override { return m_entries[static_cast<size_t>(i)].plain; }
    const wchar_t *GetHtmlText(int i) override { return m_entries[static_cast<size_t>(i)].html; }

private:
    std::vector<Entry> m_entries;
};

TEST_F(AccountDataRequests, EachCallWritesItsElement)
{
    // The empty second entry must not produce an ace element.
    const wchar_t *grantees[] = {L"id-1", L"", L"id-3"};
    // Types belong to grantees by position. After the empty grantee is skipped, id-3 must still
    // get grp and not the usr of the skipped one.
    const wchar_t *types[] = {L"usr", L"usr", L"grp"};
    const wchar_t *rights[] = {L"sendAs", L"sendAsDistList"};
    // Every entry has both texts, and they differ, so the result shows which one was taken. Create
    // chooses by content type; modify takes the plain text for both entries.
    Entries both({{L"text/plain", L"Regards", L"<b>x</b>"}, {L"text/html", L"plain", L"<b>Regards</b>"}});
    // The comparison of types is exact: "TEXT/PLAIN" and a missing type match neither known type,
    // so their content elements are written without any text.
    Entries odd({{L"TEXT/PLAIN", L"Regards", L"html"}, {nullptr, L"p", L"h"}});
    struct Case {
        const char *name;
        // A factory and not a finished request, so each request is built inside its own trace,
        // just before it is checked.
        std::function<std::unique_ptr<Request>()> make;
        const wchar_t *callName;  // null: the bare path
        const wchar_t *call;
    };
    // The last argument of grant and revoke decides how a grantee is written: 0 puts it in kvd as
    // an id, 1 in d as a name. Null arrays give an empty call even with a count of 2. In the
    // mountpoint call the null view becomes an empty attribute, while the null owner of the share
    // call leaves the owner element out altogether.
    const Case cases[] = {
        {"get rights", [] { return std::make_unique<GetRightsRequest>(); }, L"GetRightsRequest",
         L"<GetRightsRequest xmlns='urn:korvexAccount'/>"},
        {"grant by id, the empty grantee skipped", [&] { return std::make_unique<GrantRightsRequest>(grantees, types, 3, 0); },
         L"GrantRightsRequest",
         L"<GrantRightsRequest xmlns='urn:korvexAccount'><ace right='sendOnBehalfOf' gt='usr' kvd='id-1'/>"
         L"<ace right='sendOnBehalfOf' gt='grp' kvd='id-3'/></GrantRightsRequest>"},
        {"revoke by name", [&] { return std::make_unique<RevokeRightsRequest>(grantees, types, 1, 1); },
         L"RevokeRightsRequest",
         L"<RevokeRightsRequest xmlns='urn:korvexAccount'><ace right='sendOnBehalfOf' gt='usr' d='id-1'/>"
         L"</RevokeRightsRequest>"},
        {"revoke without arrays", [] { return std::make_unique<RevokeRightsRequest>(nullptr, nullptr, 2, 1); },
         L"RevokeRightsRequest", L"<RevokeRightsRequest xmlns='urn:korvexAccount'/>"},
        {"discover", [&] { return std::make_unique<DiscoverRightsRequest>(rights, 2); }, L"DiscoverRightsRequest",
         L"<DiscoverRightsRequest xmlns='urn:korvexAccount'><right>sendAs</right><right>sendAsDistList</right>"
         L"</DiscoverRightsRequest>"},
        {"members from the start", [] { return std::make_unique<GetDistributionListMembersRequest>(L"dl@x", 0, 0); },
         L"GetDistributionListMembersRequest",
         L"<GetDistributionListMembersRequest xmlns='urn:korvexAccount' limit='0' offset='0'><dl>dl@x</dl>"
         L"</GetDistributionListMembersRequest>"},
        {"share info of an owner", [] { return std::make_unique<GetShareInfoRequest>(L"bob@x"); }, L"GetShareInfoRequest",
         L"<GetShareInfoRequest xmlns='urn:korvexAccount'><owner by='name'>bob@x</owner></GetShareInfoRequest>"},
        {"share info of anyone", [] { return std::make_unique<GetShareInfoRequest>(nullptr); }, L"GetShareInfoRequest",
         L"<GetShareInfoRequest xmlns='urn:korvexAccount'/>"},
        {"mountpoint", [] { return std::make_unique<CreateMountpointRequest>(L"Bob's", L"bob@x", L"257", nullptr); },
         L"CreateMountpointRequest",
         L"<CreateMountpointRequest xmlns='urn:korvexMail'><link l='1' name=\"Bob's\" owner='bob@x' rid='257' view='' "
         L"color='0'/></CreateMountpointRequest>"},
        {"signatures", [] { return std::make_unique<GetSignaturesRequest>(); }, L"GetSignaturesRequest",
         L"<GetSignaturesRequest xmlns='urn:korvexAccount'/>"},
        {"create by type", [&] { return std::make_unique<CreateSignatureRequest>(&both, L"Work"); },
         L"CreateSignatureRequest",
         L"<CreateSignatureRequest xmlns='urn:korvexAccount'><signature name='Work'><content type='text/plain'>Regards"
         L"</content><content type='text/html'>&lt;b&gt;Regards&lt;/b&gt;</content></signature></CreateSignatureRequest>"},
        {"create with types in another case", [&] { return std::make_unique<CreateSignatureRequest>(&odd, L"W"); },
         L"CreateSignatureRequest",
         L"<CreateSignatureRequest xmlns='urn:korvexAccount'><signature name='W'><content type='TEXT/PLAIN'/>"
         L"<content type=''/></signature></CreateSignatureRequest>"},
        {"create without a provider", [] { return std::make_unique<CreateSignatureRequest>(nullptr, L"W"); },
         L"CreateSignatureRequest",
         L"<CreateSignatureRequest xmlns='urn:korvexAccount'><signature name='W'/></CreateSignatureRequest>"},
        {"modify: plain texts", [&] { return std::make_unique<ModifySignatureRequest>(&both, L"Work"); },
         L"ModifySignatureRequest",
         L"<ModifySignatureRequest xmlns='urn:korvexAccount'><signature name='Work'><content type='text/plain'>Regards"
         L"</content><content type='text/html'>plain</content></signature></ModifySignatureRequest>"},
        {"delete by id", [] { return std::make_unique<DeleteSignatureRequest>(L"s-1", 0); }, L"DeleteSignatureRequest",
         L"<DeleteSignatureRequest xmlns='urn:korvexAccount'><signature id='s-1'/></DeleteSignatureRequest>"},
        {"delete by name", [] { return std::make_unique<DeleteSignatureRequest>(L"Work", 1); }, L"DeleteSignatureRequest",
         L"<DeleteSignatureRequest xmlns='urn:korvexAccount'><signature name='Work'/></DeleteSignatureRequest>"},
        {"metadata section", [] { return std::make_unique<GetMailboxMetadataRequest>(L"kwc:besconfig"); }, nullptr,
         L"<GetMailboxMetadataRequest xmlns='urn:korvexMail'><meta section='kwc:besconfig'/>"
         L"</GetMailboxMetadataRequest>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Request> request = c.make();
        if (c.callName) {
            EXPECT_STREQ(c.callName, request->CallName());
        } else {
            EXPECT_EQ(nullptr, request->CallName());
        }
        // The expected text goes through CanonicalElement first, so the literals in the table need
        // not be spelled in canonical form.
        EXPECT_EQ(CanonicalElement(c.call), SentCall(*request));
    }
}

// The bytes of a lower-case hex text, inflated with a sync flush into at most limit bytes.
std::string Inflate(const std::wstring &hex, size_t limit = 200000)
{
    ULONG length = 0;
    BYTE *bytes = nullptr;
    // Failures come back as text in parentheses. They match no expected content, so the caller's
    // comparison fails and shows the reason.
    if (!Util::HexDecode(hex.c_str(), length, bytes)) {
        return "(not hex)";
    }
    // The buffer is made at full size first and cut to the bytes produced after inflating. Data
    // longer than the limit comes back shortened, so the limit must be at least the expected size.
    std::string out(limit, '\0');
    z_stream stream{};
    inflateInit(&stream);
    stream.next_in = bytes;
    stream.avail_in = length;
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(limit);
    // A stream ended by a sync flush has no final block, so inflate reports Z_OK and not
    // Z_STREAM_END. Both count as success.
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    out.resize(limit - stream.avail_out);
    inflateEnd(&stream);
    // HexDecode allocated the bytes. They are freed only now because the stream reads from them
    // until inflate is done.
    Util::SafeDelete(bytes);
    return result == Z_OK || result == Z_STREAM_END ? out : "(inflate " + std::to_string(result) + ")";
}

// Makes count pairs with keys from 0x1000 upwards and values of equal length. The letter changes
// with the index, from a to h and round again, so neighbouring values differ.
Mail::BESConfigAttributes Pairs(size_t count, size_t valueLength)
{
    Mail::BESConfigAttributes attributes;
    for (size_t i = 0; i < count; ++i) {
        attributes.put_direct(static_cast<ULONG>(0x1000 + i), std::wstring(valueLength, L"abcdefgh"[i % 8]).c_str());
    }
    return attributes;
}

TEST_F(AccountDataRequests, MetadataGoesPlainOrAsOneCompressedPair)
{
    Mail::BESConfigAttributes keys;
    // The higher key is put in first, yet the call lists 1a before 3001: the pairs are written in
    // key order, with names in lower-case hex without leading zeros.
    keys.put_direct(0x3001, L"a<b");
    keys.put_direct(0x1A, L"x");
    SetMailboxMetadataRequest plain(L"kwc:besconfig", &keys);
    EXPECT_TRUE(plain.IsBuilt());
    EXPECT_EQ(nullptr, plain.CallName());
    EXPECT_EQ(CanonicalElement(L"<SetMailboxMetadataRequest xmlns='urn:korvexMail'><meta section='kwc:besconfig'>"
                               L"<a n='1a'>x</a><a n='3001'>a&lt;b</a></meta></SetMailboxMetadataRequest>"),
              SentCall(plain));
    // A missing section and missing attributes still make a complete call, with an empty section
    // name and no pairs.
    SetMailboxMetadataRequest empty(nullptr, nullptr);
    EXPECT_EQ(CanonicalElement(L"<SetMailboxMetadataRequest xmlns='urn:korvexMail'><meta section=''/>"
                               L"</SetMailboxMetadataRequest>"),
              SentCall(empty));

    // The size counts each value's characters plus 8: 31999 goes plain, 32000 compressed.
    struct Case {
        size_t count, length;
        bool compressed;
    };
    // With one value 31991 + 8 = 31999 stays plain and 31992 + 8 = 32000 is compressed. With 400
    // values the 8 counts for each: 400 * 79 = 31600 stays plain and 400 * 80 = 32000 is
    // compressed, though the characters alone are only 28800.
    for (const Case &c : {Case{1, 31991, false}, Case{1, 31992, true}, Case{400, 71, false}, Case{400, 72, true}}) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.length);
        const Mail::BESConfigAttributes attributes = Pairs(c.count, c.length);
        EXPECT_EQ(c.compressed, SetMailboxMetadataRequest::IsCompressionNeeded(&attributes));
        SetMailboxMetadataRequest request(L"kwc:besconfig", &attributes);
        ASSERT_TRUE(request.IsBuilt());
        // The request's document is turned into text and parsed again, so the checks look at what
        // would be sent and not at the objects in memory.
        Doc sent(LoadXml(Dom::Xml(request.GetDocument())));
        const std::vector<std::wstring> names = SelectTexts(sent.Get(), L"//mail:meta/mail:a/@n");
        if (!c.compressed) {
            EXPECT_EQ(c.count, names.size());
            continue;
        }
        ASSERT_EQ(std::vector<std::wstring>{L"compressed"}, names);
        const std::wstring hex = SelectTexts(sent.Get(), L"//mail:meta/mail:a").at(0);
        // 78 9c is the zlib header for the default compression level. 00 00 ff ff is the empty
        // stored block that a sync flush leaves at the end.
        EXPECT_EQ(L"789c", hex.substr(0, 4));
        EXPECT_EQ(L"0000ffff", hex.substr(hex.size() - 8));
        EXPECT_EQ(std::wstring::npos, hex.find_first_not_of(L"0123456789abcdef"));
        // What the reader inflates is the meta element with the plain pairs.
        Doc inflated(LoadXml(Widen(Inflate(hex))));
        ASSERT_TRUE(inflated);
        // The path has no prefix: the inflated meta element is in no namespace, unlike the one in
        // the plain call.
        EXPECT_EQ(std::vector<std::wstring>{L"kwc:besconfig"}, SelectTexts(inflated.Get(), L"/meta/@section"));
        const std::vector<std::wstring> values = SelectTexts(inflated.Get(), L"/meta/a");
        ASSERT_EQ(c.count, values.size());
        EXPECT_EQ(attributes.begin()->second, values.front());
        EXPECT_EQ(L"1000", SelectTexts(inflated.Get(), L"/meta/a/@n").front());
    }
    // Without attributes there is nothing to compress, and the result is an empty text, not a
    // stream that holds nothing.
    EXPECT_EQ(L"", SetMailboxMetadataRequest::Compress(nullptr));
}

TEST_F(AccountDataRequests, MetadataThatCannotBeCompressedIsNotBuilt)
{
    // A text above the stream's buffer: no call at all, so nothing partial can reach the server.
    const Mail::BESConfigAttributes huge = Pairs(3, 70000);
    LogCapture log;
    SetMailboxMetadataRequest request(L"kwc:besconfig", &huge);
    EXPECT_FALSE(request.IsBuilt());
    EXPECT_FALSE(request.HasCallElement());
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"cannot be compressed"));
    KorvexConnection connection(L"meta", L"127.0.0.1", 9, FALSE, 1, nullptr, FALSE);
    // Sending a request that was not built must throw and leave the answer null, so a caller is
    // never given something to delete.
    Response *answer = nullptr;
    EXPECT_THROW(connection.SendRequestSynchronousKC(request, &answer, L"Korvex::Test::Metadata", __LINE__),
                 EmptyRequestException);
    EXPECT_EQ(nullptr, answer);
}

TEST_F(AccountDataRequests, TheDeflatingStreamRefusesWhatDoesNotFitItsBuffer)
{
    struct Case {
        const char *name;
        std::string data;
        HRESULT result;
    };
    // Takes the top byte of a linear congruential generator, whose low bits repeat after short
    // periods and might still compress. The fixed start value gives the same bytes in every run.
    std::string noise(200000, '\0');
    uint32_t state = 7;
    for (char &c : noise) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    std::string text;
    while (text.size() < 200000) {
        // The growing number keeps the text from being one repeated piece, while the markup around
        // it still compresses well, much like real pairs.
        text += "<a n=\"3001\">value " + std::to_string(text.size()) + "</a>";
    }
    text.resize(200000);
    // Two limits are tested. 200001 equal bytes would shrink to almost nothing but are refused for
    // the size of the input. The noise has an allowed input size but does not fit into the output
    // buffer once deflated.
    const Case cases[] = {
        {"200001 bytes", std::string(200001, 'a'), E_FAIL},
        {"200000 bytes of text", text, S_OK},
        {"200000 bytes that do not compress", noise, E_FAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = std::make_unique<KWriteSequentialStreamT<200000>>();
        ASSERT_EQ(Z_OK, stream->Init(Z_DEFAULT_COMPRESSION));
        ULONG written = 0;
        EXPECT_EQ(c.result, stream->Write(c.data.data(), static_cast<ULONG>(c.data.size()), &written));
        if (c.result == S_OK) {
            EXPECT_EQ(c.data.size(), written);
            // The output has to be smaller than the buffer as well, which shows that the data was
            // really compressed and not just copied.
            EXPECT_LT(stream->OutputSize(), 200000u);
            wchar_t *hex = nullptr;
            Util::HexEncode(stream->Output(), stream->OutputSize(), hex);
            // The larger limit leaves room, so inflating does not end exactly at the edge of its
            // buffer and surplus output would show as a difference.
            EXPECT_EQ(c.data, Inflate(hex, 300000));
            Util::SafeDelete(hex);
        }
        ULONG read = 5;
        // Read must answer S_OK for a null buffer of no bytes, also after a write that was
        // refused. Finish is called in both situations too.
        EXPECT_EQ(S_OK, stream->Read(nullptr, 0, &read));
        stream->Finish();
    }
}

// Takes the place of all three consumers and turns each callback into one line, so a single vector
// comparison checks the content, the number and the order of the callbacks.
class Recorder : public RightsConsumer, public RightConsumer, public SignatureConsumer {
public:
    void OnGrant(const wchar_t *name, const wchar_t *id, const wchar_t *type) override
    {
        // Name, id and type are joined without a check, so the responses must never pass null for
        // them. An empty name is allowed and leaves two spaces in a row.
        lines.push_back(std::wstring(L"grant ") + name + L" " + id + L" " + type);
    }
    void OnTarget(const wchar_t *address) override { lines.push_back(std::wstring(L"target ") + address); }
    void OnSignature(const wchar_t *name, const wchar_t *id, const wchar_t *type, const wchar_t *content) override
    {
        // Here the id and the content may be null and are written as "(none)", which keeps a
        // missing value apart from an empty one.
        lines.push_back(std::wstring(L"signature ") + name + L" " + (id ? id : L"(none)") + L" " + type + L" " +
                        (content ? content : L"(none)"));
    }
    std::vector<std::wstring> lines;
};

// The local document holder ends with this function while the response is used afterwards, so the
// response cannot depend on it. Text that does not parse gives an empty result, which the callers
// assert on.
MadeResponse Answer(const std::wstring &body)
{
    Doc document(LoadXml(AnswerEnvelope(body)));
    return MadeResponse(document ? Response::Manager::NewResponse(document.Get()) : nullptr);
}

// Whatever the answer's kind, hands it to its consumer; -1 when it has none.
int ConsumeAny(Response *response, Recorder &recorder)
{
    if (auto *r = dynamic_cast<GetRightsResponse *>(response)) {
        return r->Consume(&recorder);
    }
    if (auto *r = dynamic_cast<GrantRightsResponse *>(response)) {
        return r->Consume(&recorder);
    }
    if (auto *r = dynamic_cast<RevokeRightsResponse *>(response)) {
        return r->Consume(&recorder);
    }
    if (auto *r = dynamic_cast<DiscoverRightsResponse *>(response)) {
        return r->Consume(&recorder);
    }
    if (auto *r = dynamic_cast<GetSignaturesResponse *>(response)) {
        return r->Consume(&recorder);
    }
    if (auto *r = dynamic_cast<GetShareInfoResponse *>(response)) {
        // A share answer has no consumer. It only tells whether there are shares, as 0 or 1, which
        // fits the range of the other results.
        return r->HasShares();
    }
    return -1;
}

// Two of the five entries pass. Bob's shows that the case of the right is ignored, and the last
// one that an empty name is enough. Carol has another right, Team lacks kvd and Dan lacks the
// right.
const wchar_t kRights[] =
    L"<GetRightsResponse xmlns='urn:korvexAccount'><ace right='SENDONBEHALFOF' gt='usr' d='Bob' kvd='b-1'/>"
    L"<ace right='sendAs' gt='usr' d='Carol' kvd='c-1'/><ace right='sendOnBehalfOf' gt='grp' d='Team'/>"
    L"<ace gt='usr' d='Dan' kvd='d-1'/><ace right='sendOnBehalfOf' gt='grp' d='' kvd='t-1'/></GetRightsResponse>";
// The second target has an email without an address and is passed over. The third has two emails
// and reports both, and the addresses of both groups arrive in document order.
const wchar_t kTargets[] =
    L"<DiscoverRightsResponse xmlns='urn:korvexAccount'><targets right='sendAs'><target><email addr='c@x'/></target>"
    L"<target><email/></target><target><email addr='d@x'/><email addr='e@x'/></target></targets>"
    L"<targets right='sendAsDistList'><target><email addr='dl@x'/></target></targets></DiscoverRightsResponse>";
// Formal has two contents, and only the first is handed over. The signature without a name, the
// one without content and the one whose content has no type are left out. Bare is kept: its id is
// missing and its content is empty.
const wchar_t kSignatures[] =
    L"<GetSignaturesResponse xmlns='urn:korvexAccount'><signature name='Formal' id='s-1'><content "
    L"type='text/html'>&lt;b&gt;Hi&lt;/b&gt;</content><content type='text/plain'>Hi</content></signature>"
    L"<signature id='s-2'><content type='text/plain'>no name</content></signature><signature name='Empty' id='s-3'/>"
    L"<signature name='Untyped'><content>x</content></signature><signature name='Bare'><content "
    L"type='text/plain'/></signature></GetSignaturesResponse>";

TEST_F(AccountDataRequests, AnswersReachTheirConsumers)
{
    struct Case {
        const char *name;
        std::wstring body;
        int result;
        std::vector<std::wstring> lines;
    };
    const Case cases[] = {
        {"rights: only sendOnBehalfOf with all four", kRights, 1, {L"grant Bob b-1 usr", L"grant  t-1 grp"}},
        {"granted", L"<GrantRightsResponse xmlns='urn:korvexAccount'><ace right='sendOnBehalfOf' gt='usr' d='B' "
                    L"kvd='b'/></GrantRightsResponse>",
         1, {L"grant B b usr"}},
        {"revoked, none", L"<RevokeRightsResponse xmlns='urn:korvexAccount'/>", 1, {}},
        {"targets without addr skipped", kTargets, 1, {L"target c@x", L"target d@x", L"target e@x", L"target dl@x"}},
        {"signatures: the first content only", kSignatures, 1,
         {L"signature Formal s-1 text/html <b>Hi</b>", L"signature Bare (none) text/plain "}},
        {"shares", L"<GetShareInfoResponse xmlns='urn:korvexAccount'><share ownerEmail='c@x'/></GetShareInfoResponse>", 1,
         {}},
        {"no shares", L"<GetShareInfoResponse xmlns='urn:korvexAccount'/>", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MadeResponse response = Answer(c.body);
        ASSERT_TRUE(response);
        Recorder recorder;
        EXPECT_EQ(c.result, ConsumeAny(response.get(), recorder));
        EXPECT_EQ(c.lines, recorder.lines);
    }
    MadeResponse rights = Answer(kRights);
    // Without a consumer the result is 0 even though the answer holds entries; 1 is for entries
    // handed over, or for an answer with none to hand over.
    EXPECT_EQ(0, dynamic_cast<GetRightsResponse *>(rights.get())->Consume(nullptr));
    MadeResponse targets = Answer(kTargets);
    EXPECT_EQ(0, dynamic_cast<DiscoverRightsResponse *>(targets.get())->Consume(nullptr));
    MadeResponse signatures = Answer(kSignatures);
    EXPECT_EQ(0, dynamic_cast<GetSignaturesResponse *>(signatures.get())->Consume(nullptr));
    // The create answer is read the same way, though the factory gives a plain response for it.
    Doc created(LoadXml(AnswerEnvelope(L"<CreateSignatureResponse xmlns='urn:korvexAccount'><signature name='W' "
                                       L"id='s-9'><content type='text/plain'>x</content></signature>"
                                       L"</CreateSignatureResponse>")));
    // This response is constructed by hand and not by the factory, so the document is prepared
    // with SetSelection first.
    Dom::SetSelection(created.Get());
    CreateSignatureResponse create(created.Get());
    Recorder recorder;
    EXPECT_EQ(1, create.Consume(&recorder));
    EXPECT_EQ(std::vector<std::wstring>{L"signature W s-9 text/plain x"}, recorder.lines);
}

// A small deterministic generator, so that a failing case can be found again.
class Lcg {
public:
    explicit Lcg(uint32_t seed) : m_state(seed) {}
    uint32_t Next(uint32_t bound)
    {
        m_state = m_state * 1664525u + 1013904223u;
        // The weak low bits are dropped before the remainder is taken. The bound must not be 0,
        // and 24 bits remain, far more than the text lengths used here.
        return (m_state >> 8) % bound;
    }

private:
    uint32_t m_state;
};

TEST_F(AccountDataRequests, DamagedAnswersHandOverOnlyWhatTheyHold)
{
    // The last two answers have no consumer, so ConsumeAny gives -1 for them. They are here for
    // the factory, the appointment id and the reference check.
    const std::wstring corpus[] = {
        AnswerEnvelope(kRights), AnswerEnvelope(kTargets), AnswerEnvelope(kSignatures),
        AnswerEnvelope(L"<GetShareInfoResponse xmlns='urn:korvexAccount'><share/><share/></GetShareInfoResponse>"),
        AnswerEnvelope(L"<SetTaskResponse xmlns='urn:korvexMail' calItemId='257'/>"),
        AnswerEnvelope(L"<SetAppointmentResponse xmlns='urn:korvexMail' apptId='12' calItemId='13'/>"),
    };
    // Characters that matter to XML or to the attributes. Changes drawn from them break the
    // structure far more often than arbitrary letters would.
    const std::wstring significant = L"<>/'=:& ax0";
    Lcg random(20241217u);
    size_t parsed = 0, consumed = 0;
    for (const std::wstring &answer : corpus) {
        std::vector<std::wstring> mutations;
        // Gives about 30 evenly spaced beginnings of the answer, starting with the empty text. For
        // 600 characters the step is 1 + 20 = 21.
        for (size_t cut = 0; cut < answer.size(); cut += 1 + answer.size() / 30) {
            mutations.push_back(answer.substr(0, cut));
        }
        for (int i = 0; i < 150; ++i) {
            std::wstring flipped = answer;
            // One to three positions are changed, and the same one may be hit twice. Half of the
            // new characters come from the list above, the others lie between 1 and 0x2FF, so no
            // null character gets into the text.
            for (uint32_t n = 1 + random.Next(3); n > 0; --n) {
                flipped[random.Next(static_cast<uint32_t>(flipped.size()))] =
                    random.Next(2) ? significant[random.Next(static_cast<uint32_t>(significant.size()))]
                                   : static_cast<wchar_t>(1 + random.Next(0x2FF));
            }
            mutations.push_back(flipped);
        }
        // Flipped characters seldom give such changes. The first two move all elements into the
        // other namespace, and the third adds an x to the attribute names, so right='...' becomes
        // rightx='...' and the text can still be well-formed.
        for (const auto &[from, to] : {std::pair<const wchar_t *, const wchar_t *>{L"urn:korvexAccount", L"urn:korvexMail"},
                                       {L"urn:korvexMail", L"urn:korvexAccount"}, {L"='", L"x='"}}) {
            std::wstring moved = answer;
            // The search goes on behind the inserted text. "x='" contains "='" itself, so
            // searching again from the same place would find it for ever.
            for (size_t at = moved.find(from); at != std::wstring::npos; at = moved.find(from, at + wcslen(to))) {
                moved.replace(at, wcslen(from), to);
            }
            mutations.push_back(moved);
        }
        for (const std::wstring &text : mutations) {
            Doc document(LoadXml(text));
            // Many changes leave text that is not XML. They are skipped, and the count of parsed
            // ones is checked at the end.
            if (!document) {
                continue;
            }
            ++parsed;
            Response *response = nullptr;
            try {
                response = Response::Manager::NewResponse(document.Get());
            } catch (const std::exception &) {
                continue;  // the factory's own errors are tested where it lives
            } catch (...) {
                continue;
            }
            ASSERT_NE(nullptr, response) << text;
            Recorder recorder;
            const int result = ConsumeAny(response, recorder);
            EXPECT_TRUE(result == -1 || result == 0 || result == 1) << text;
            // Adds 1 whenever the answer was of a kind that ConsumeAny knows, even if its result
            // was 0.
            consumed += result != -1;
            if (auto *set = dynamic_cast<SetAppointmentResponse *>(response)) {
                // The id must not turn negative, whatever the damage did to the attribute's text.
                EXPECT_GE(set->ApptDefaultId(), 0) << text;
            }
            Response::Manager::DeleteResponse(response);
            // Checked only after the response is deleted: by then every reference it took on the
            // document has to be given back.
            EXPECT_EQ(0u, ExtraReferences(document.Get())) << text;
        }
    }
    // Without these lower bounds the test would pass even if hardly any text parsed and the checks
    // in the loop never ran.
    EXPECT_GT(parsed, 100u);
    EXPECT_GT(consumed, 50u);
}

// The calls sent through a signed-in session to the test server.
class AccountDataExchange : public SoapTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, and the allocation routines are set before the session and
        // the connection are created.
        SoapTest::SetUp();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
        // Names are unique in each run because the server can be shared with other tests and keep
        // their accounts.
        const std::string suffix = TestServer::UniqueSuffix();
        m_account = "rpc-share-" + suffix + "@korvex.test";
        m_owner = "rpc-owner-" + suffix + "@korvex.test";
        m_list = "rpc-team-" + suffix + "@korvex.test";
        // Sets up what the tests rely on: the owner grants sendAs to the account, shares one
        // calendar folder with it for reading, and the list has three members in a known order.
        TestServer::Reply reply = TestServer().Control(
            L"POST", L"/seed",
            "{\"accounts\": [{\"name\": \"" + m_account + "\", \"password\": \"share-secret\"}, {\"name\": \"" +
                m_owner + "\", \"password\": \"owner-secret\", \"rights\": [{\"right\": \"sendAs\", \"gt\": \"usr\", "
                "\"grantee\": \"" + m_account + "\"}], \"folders\": [{\"path\": \"/Shared\", \"view\": \"appointment\", "
                "\"grants\": [{\"perm\": \"r\", \"gt\": \"usr\", \"grantee\": \"" + m_account + "\"}]}]}],"
                " \"dls\": [{\"name\": \"" + m_list + "\", \"members\": [\"a@x\", \"b@x\", \"c@x\"]}]}");
        // A fatal failure in SetUp also keeps the test body from running, so the tests can count
        // on the seeded accounts and on the session.
        ASSERT_EQ(200u, reply.status) << reply.body;
        // The same profile name is given to CreateInstance below. TearDown sets it back to empty
        // so that it does not reach later tests.
        UserSession::SetGlobalProfileName(L"ShareProfile");
        m_session = UserSession::CreateInstance(L"ShareProfile", Widen(m_account).c_str(), L"share-secret",
                                                script.Server().Host().c_str(), script.Server().Port(), FALSE, 1,
                                                nullptr, false, 0, FALSE);
        ASSERT_NE(nullptr, m_session);
        m_connection = std::make_unique<KorvexConnection>(L"share", script.Server().Host().c_str(),
                                                          script.Server().Port(), FALSE, 1, nullptr, FALSE);
    }
    void TearDown() override
    {
        // The connection goes before the shared sessions are released. The fixture does not delete
        // m_session itself.
        m_connection.reset();
        UserSession::ReleaseSharedSessions();
        UserSession::SetGlobalProfileName(L"");
        SoapTest::TearDown();
    }

    // Sends over the fixture's connection and gives the caller ownership of the answer. Exceptions
    // are not caught, so a refused call ends the test as a failure.
    MadeResponse Send(Request &request)
    {
        Response *answer = nullptr;
        m_connection->SendRequestSynchronousKC(request, &answer, L"Korvex::Test::AccountDataExchange", __LINE__);
        return MadeResponse(answer);
    }

    ServerScript script;
    std::string m_account, m_owner, m_list;
    UserSession *m_session = nullptr;
    std::unique_ptr<KorvexConnection> m_connection;
};

TEST_F(AccountDataExchange, RightsSharesAndAMountpoint)
{
    const std::wstring owner = Widen(m_owner);
    const wchar_t *grantees[] = {owner.c_str()};
    const wchar_t *types[] = {L"usr"};
    // The last argument 1 sends the owner's address as a name, since the test does not know the
    // id.
    GrantRightsRequest grant(grantees, types, 1, 1);
    MadeResponse granted = Send(grant);
    Recorder recorder;
    ASSERT_NE(nullptr, dynamic_cast<GrantRightsResponse *>(granted.get()));
    EXPECT_EQ(1, dynamic_cast<GrantRightsResponse *>(granted.get())->Consume(&recorder));
    GetRightsRequest get;
    MadeResponse rights = Send(get);
    EXPECT_EQ(1, dynamic_cast<GetRightsResponse *>(rights.get())->Consume(&recorder));
    ASSERT_EQ(2u, recorder.lines.size());
    EXPECT_EQ(recorder.lines[0], recorder.lines[1]);
    // Only the beginning is compared because the id after the address is chosen by the server.
    EXPECT_EQ(0u, recorder.lines[0].find(L"grant " + owner + L" "));

    recorder.lines.clear();
    // Two rights are asked for but the seed granted only sendAs, so exactly one target may come
    // back.
    const wchar_t *wanted[] = {L"sendAs", L"sendAsDistList"};
    DiscoverRightsRequest discover(wanted, 2);
    MadeResponse targets = Send(discover);
    ASSERT_NE(nullptr, dynamic_cast<DiscoverRightsResponse *>(targets.get()));
    EXPECT_EQ(1, dynamic_cast<DiscoverRightsResponse *>(targets.get())->Consume(&recorder));
    EXPECT_EQ(std::vector<std::wstring>{L"target " + owner}, recorder.lines);

    // Limit 2 and offset 1 on the members a, b and c give b and c. With the two arguments
    // exchanged only c would come back.
    GetDistributionListMembersRequest page(Widen(m_list).c_str(), 2, 1);
    MadeResponse members = Send(page);
    EXPECT_EQ((std::vector<std::wstring>{L"b@x", L"c@x"}), SelectTexts(members->GetDocument(), L"//account:dlm"));

    // Shares of any owner: the slot's server may also hold other tests' public shares, so the
    // owner's own are picked out by address.
    GetShareInfoRequest anyone(nullptr);
    MadeResponse shares = Send(anyone);
    ASSERT_NE(nullptr, dynamic_cast<GetShareInfoResponse *>(shares.get()));
    EXPECT_EQ(1, dynamic_cast<GetShareInfoResponse *>(shares.get())->HasShares());
    const std::vector<std::wstring> folders =
        SelectTexts(shares->GetDocument(), (L"//account:share[@ownerEmail='" + owner + L"']/@folderId").c_str());
    // Fatal, because the first folder id is used to make the mountpoint.
    ASSERT_EQ(1u, folders.size());

    CreateMountpointRequest mount(L"Owner's calendar", owner.c_str(), folders[0].c_str(), L"appointment");
    MadeResponse mounted = Send(mount);
    EXPECT_EQ(std::vector<std::wstring>{L"1"}, SelectTexts(mounted->GetDocument(), L"//mail:link/@l"));
    // The mountpoint has to point at the id that the share answer gave.
    EXPECT_EQ(folders, SelectTexts(mounted->GetDocument(), L"//mail:link/@rid"));
}

TEST_F(AccountDataExchange, MetadataAndSignaturesRoundTrip)
{
    // By the size rule this is 500 * 88 = 44000, so the pairs travel compressed.
    const Mail::BESConfigAttributes attributes = Pairs(500, 80);
    SetMailboxMetadataRequest set(L"kwc:besconfig", &attributes);
    ASSERT_TRUE(set.IsBuilt());
    Send(set);
    GetMailboxMetadataRequest get(L"kwc:besconfig");
    MadeResponse answer = Send(get);
    const std::vector<std::wstring> names = SelectTexts(answer->GetDocument(), L"//mail:a/@n");
    const std::vector<std::wstring> values = SelectTexts(answer->GetDocument(), L"//mail:a");
    // The answer must hold the 500 single pairs and not the one compressed pair that was sent. The
    // assertion also protects the indexing in the loop below.
    ASSERT_EQ(attributes.size(), names.size());
    size_t i = 0;
    // Relies on the order too: the map runs through ascending keys, and the answer has to list its
    // pairs in the same order.
    for (const auto &[key, value] : attributes) {
        wchar_t name[16];
        swprintf(name, 16, L"%x", static_cast<unsigned>(key));
        EXPECT_EQ(name, names[i]);
        EXPECT_EQ(value, values[i]);
        ++i;
    }
    // Posted to the bare path.
    bool bare = false;
    for (const Json::Value &record : script.Requests()) {
        // The path must end at the service itself, without the name of the call, which is the
        // effect of a null CallName.
        bare = bare || (record["call"].asString() == "SetMailboxMetadataRequest" &&
                        record["path"].asString() == "/service/soap");
    }
    EXPECT_TRUE(bare);

    // Each entry has only the text that fits its type. The other one is null, and the request must
    // not need it.
    Entries entries({{L"text/plain", L"Regards", nullptr}, {L"text/html", nullptr, L"<b>Regards</b>"}});
    CreateSignatureRequest create(&entries, L"Work");
    Send(create);
    GetSignaturesRequest list;
    MadeResponse signatures = Send(list);
    Recorder recorder;
    ASSERT_NE(nullptr, dynamic_cast<GetSignaturesResponse *>(signatures.get()));
    EXPECT_EQ(1, dynamic_cast<GetSignaturesResponse *>(signatures.get())->Consume(&recorder));
    // Two contents were sent, but reading hands over only the first of each signature, hence a
    // single line.
    ASSERT_EQ(1u, recorder.lines.size());
    EXPECT_EQ(0u, recorder.lines[0].find(L"signature Work "));
    // The id between name and type comes from the server, so the line is checked in two parts
    // around it.
    EXPECT_NE(std::wstring::npos, recorder.lines[0].find(L" text/plain Regards"));
    DeleteSignatureRequest remove(L"Work", 1);
    Send(remove);
    // The same request object is sent a second time, so sending must not use it up.
    MadeResponse after = Send(list);
    // The lines of the first listing are removed, so that the last check sees only what the server
    // still has after the deletion by name.
    recorder.lines.clear();
    dynamic_cast<GetSignaturesResponse *>(after.get())->Consume(&recorder);
    EXPECT_TRUE(recorder.lines.empty());
}

}  // namespace Korvex::Test::AccountDataRequestsTest
