// Several calls in one envelope: the call elements move into the batch element with their
// request ids, and the server answers one element per id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "Requests/AuthRequest.h"
#include "Requests/GetInfoRequest.h"
#include "Requests/NoOpRequest.h"
#include "Rpc/BatchRequest.h"
#include "Rpc/BatchResponse.h"
#include "SoapTest.h"

namespace Korvex::Test {
namespace {

using Rpc::BatchRequest;

using Batch = SoapTest;

TEST_F(Batch, AppendedCallsMoveWithTheirIds)
{
    BatchRequest batch;
    EXPECT_STREQ(L"BatchRequest", batch.CallName());
    Rpc::NoOpRequest first;
    Rpc::GetInfoRequest second(L"mbox");
    Rpc::NoOpRequest third;
    EXPECT_EQ(S_OK, batch.AppendRequest(first, 0));
    EXPECT_EQ(S_OK, batch.AppendRequest(second, 1));
    // The id -9000000000 does not fit in 32 bits, so it comes back unchanged below only if the id
    // is carried as a signed 64-bit number all the way into the attribute text.
    EXPECT_EQ(S_OK, batch.AppendRequest(third, -9000000000LL));

    // An empty Body proves that the call element was moved and not copied, so a request that has
    // been appended has nothing left to send or to append again.
    EXPECT_TRUE(SelectNames(first.GetDocument(), L"/soap:Envelope/soap:Body/*").empty());
    EXPECT_TRUE(SelectNames(second.GetDocument(), L"/soap:Envelope/soap:Body/*").empty());
    // The prefixed paths run on a copy parsed again from the serialised text, which is the form a
    // receiver gets. The live document of the batch is queried with the plain name BatchRequest in
    // the next test.
    std::wstring xml = Rpc::Dom::Xml(batch.GetDocument());
    Doc sent(LoadXml(xml));
    ASSERT_TRUE(sent) << xml;
    EXPECT_EQ((std::vector<std::wstring>{L"NoOpRequest", L"GetInfoRequest", L"NoOpRequest"}),
              SelectNames(sent.Get(), L"/soap:Envelope/soap:Body/l:BatchRequest/*"));
    EXPECT_EQ((std::vector<std::wstring>{L"0", L"1", L"-9000000000"}),
              SelectTexts(sent.Get(), L"/soap:Envelope/soap:Body/l:BatchRequest/*/@requestId"));
    EXPECT_EQ(std::vector<std::wstring>{L"mbox"},
              SelectTexts(sent.Get(), L"//l:BatchRequest/account:GetInfoRequest/@sections"));
    // The batch has its own header context; the appended requests' headers stay behind.
    EXPECT_EQ((std::vector<std::wstring>{L"nonotify", L"noqualify"}),
              SelectNames(sent.Get(), L"/soap:Envelope/soap:Header/l:context/*"));

    BSTR batchXml = nullptr;
    ASSERT_EQ(S_OK, batch.GetRequestXML(&batchXml));
    // Position 0 means that the text starts with the call element itself, without the SOAP
    // envelope around it. The BSTR belongs to the caller, who frees it with SysFreeString.
    EXPECT_EQ(0, std::wstring(batchXml).find(L"<BatchRequest xmlns=\"urn:korvex\">")) << batchXml;
    SysFreeString(batchXml);

    // The copy is made after the appends, so finding the third id in its text shows that a copy
    // takes the appended calls with it.
    BatchRequest copy(batch);
    BSTR copyXml = nullptr;
    ASSERT_EQ(S_OK, copy.GetRequestXML(&copyXml));
    EXPECT_NE(std::wstring::npos, std::wstring(copyXml).find(L"requestId=\"-9000000000\""));
    SysFreeString(copyXml);
}

TEST_F(Batch, ARequestWithAnEmptyBodyIsNotAppended)
{
    BatchRequest batch;
    Rpc::NoOpRequest moved;
    // The first append empties this request's Body, and so the same object serves as the empty
    // request in the second append.
    ASSERT_EQ(S_OK, batch.AppendRequest(moved, 0));
    LogCapture log;
    EXPECT_TRUE(FAILED(batch.AppendRequest(moved, 1)));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Failed to get first child of request element."));
    // A refused append must leave the batch as it was: one child, not two.
    EXPECT_EQ(1u, SelectNames(batch.GetDocument(), L"//BatchRequest/*").size());
}

TEST_F(Batch, TheServerAnswersOneElementPerRequestId)
{
    SeedAccounts();
    BatchRequest batch;
    Rpc::AuthRequest auth(kUser, kUserPassword, L"127.0.0.1", nullptr, 0, nullptr);
    Rpc::GetInfoRequest info;
    // The login goes first with id 0. If its token were passed on inside the batch, the call with
    // id 1 would succeed and the fault checked below would be missing.
    ASSERT_EQ(S_OK, batch.AppendRequest(auth, 0));
    ASSERT_EQ(S_OK, batch.AppendRequest(info, 1));
    Doc answer(PostRaw(batch, L"/service/soap/BatchRequest"));
    ASSERT_TRUE(answer);
    Rpc::BatchResponse response(answer.Get());
    // Pointers are compared here: the response hands out the very document it was given, not a
    // copy of it.
    EXPECT_EQ(answer.Get(), response.GetResponseXML());
    EXPECT_EQ(nullptr, response.GetChangeToken());
    EXPECT_EQ(0, response.Id());
    IXMLDOMDocument2 *document = response.GetResponseXML();
    EXPECT_EQ((std::vector<std::wstring>{L"0", L"1"}),
              SelectTexts(document, L"/soap:Envelope/soap:Body/l:BatchResponse/*/@requestId"));
    EXPECT_EQ(1u, SelectTexts(document, L"//l:BatchResponse/account:AuthResponse[@requestId='0']/account:authToken")
                      .size());
    // Nothing in the batch's header carries a token: the second call is refused.
    EXPECT_EQ(std::vector<std::wstring>{L"service.AUTH_REQUIRED"},
              SelectTexts(document, L"//l:BatchResponse/soap:Fault[@requestId='1']/soap:Detail/l:Error/l:Code"));

    Rpc::BatchResponse copy(response);
    // Assignment starts from a response without a document, and both copies must end up at the
    // same document as the original.
    Rpc::BatchResponse assigned(nullptr);
    assigned = copy;
    EXPECT_EQ(answer.Get(), assigned.GetResponseXML());
}

}  // namespace
}  // namespace Korvex::Test
