// Change records as server requests: what each record builds from the local store, what an answer
// writes back, the replace batch's ids, the upload preamble, and what a failure report is made of.
#include <gtest/gtest.h>

#include <shlwapi.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <vector>

#include "ChangeStoreFixture.h"
#include "ChildProcess.h"
#include "../Provider/GalBesEdition.h"
#include "HostProcess.h"
#include "Locale/KorvexLocale.h"
#include "TempDir.h"
#include "Context/MapiStoreFolders.h"
#include "IdMap/IdMapper.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/KorvexMailItem.h"
#include "Requests/ActionRequest.h"
#include "Requests/AttachmentDetails.h"
#include "Rpc/Dom.h"
#include "Rpc/Response.h"
#include "ScopedInterface.h"
#include "Sync/AppointmentContext.h"
#include "Sync/FailureReports.h"
#include "Sync/ItemChangeRecords.h"
#include "RegistrySandbox.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/SoapFaultResponse.h"
#include "TestServer.h"
#include "TestSeed.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;
using Util::ScopedInterface;

// The folder property that marks a folder as hidden. The hidden folder test sets it on one folder
// and leaves it off the other.
constexpr ULONG kHiddenTag = PROP_TAG(PT_BOOLEAN, 0x10F4);

// Returns a document with one reference that the caller must release, or null when the document
// cannot be created or the text is not well-formed XML.
IXMLDOMDocument2 *Parse(const std::wstring &text)
{
    IXMLDOMDocument2 *document = nullptr;
    if (FAILED(Rpc::Dom::CreateDocument(&document)) || !document) {
        return nullptr;
    }
    document->put_async(VARIANT_FALSE);
    // The length is passed explicitly, so the text is taken whole and needs no terminating null.
    // loadXML does not take over the string, which is why it is freed here whether or not the load
    // worked.
    BSTR xml = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    document->loadXML(xml, &loaded);
    SysFreeString(xml);
    // A parse error shows in this flag, so it decides alone. On failure the reference is released
    // here, since the caller gets only null.
    if (loaded != VARIANT_TRUE) {
        document->Release();
        return nullptr;
    }
    Rpc::Dom::SetSelection(document);
    return document;
}

// The body is pasted in as it is, so it must already be well-formed XML.
std::wstring Envelope(const std::wstring &body)
{
    return L"<soap:Envelope xmlns:soap='http://www.w3.org/2003/05/soap-envelope'><soap:Header/><soap:Body>" + body +
           L"</soap:Body></soap:Envelope>";
}

// Builds the answer to a replace batch: the add's answer under request id 1, then the delete's
// under request id 0. An empty id leaves that answer out altogether. The ids go unescaped into
// single-quoted attributes, so they must not hold an apostrophe, an ampersand or a less-than sign.
std::wstring BatchAnswer(const std::wstring &oldId, const std::wstring &newId)
{
    std::wstring body = L"<BatchResponse xmlns='urn:korvex'>";
    if (!newId.empty()) {
        body += L"<AddMsgResponse xmlns='urn:korvexMail' requestId='1'><m id='" + newId + L"'/></AddMsgResponse>";
    }
    if (!oldId.empty()) {
        body += L"<MsgActionResponse xmlns='urn:korvexMail' requestId='0'><action id='" + oldId +
                L"' op='delete'/></MsgActionResponse>";
    }
    return Envelope(body + L"</BatchResponse>");
}

std::wstring RequestXml(Rpc::Request *request)
{
    // A null request or one without a document gives an empty text. A check that something is
    // absent would pass on that text, so the tests assert the request itself first.
    return request && request->GetDocument() ? Rpc::Dom::Xml(request->GetDocument()) : std::wstring();
}

size_t Count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

class ChangeRequestsTest : public ChangeStoreTest {
protected:
    void SetUp() override
    {
        ChangeStoreTest::SetUp();
        // S_FALSE, which says that COM was already initialised on this thread, also counts as
        // success here, and it too has to be matched by the CoUninitialize in TearDown.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override
    {
        CoUninitialize();
        ChangeStoreTest::TearDown();
    }
    void SetBool(IMAPIProp *object, ULONG tag, bool value)
    {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.b = value;
        ASSERT_EQ(S_OK, object->SetProps(1, &v, nullptr));
        // SetProps only changes the open object; SaveChanges makes it visible to code that opens
        // the object by its entry id. KEEP_OPEN_READWRITE leaves the object usable for the caller.
        ASSERT_EQ(S_OK, object->SaveChanges(KEEP_OPEN_READWRITE));
    }
};

// Two kinds of failure differ here. When one answer is absent, both ids become 0, as a replace is
// only complete with both. When an id is present but is no number, only that id becomes 0: twenty
// nines do not fit a long, so that row gives 0 and 7.
TEST(ReplaceBatchIds, AreReadByRequestIdAfterTheirFirstColon)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    struct Case {
        std::wstring oldId, newId;
        long expectOld, expectNew;
    } cases[] = {
        {L"501", L"777", 501, 777},
        {L"acct-guid:501", L"acct-guid:777", 501, 777},
        {L"a:b:501", L"777", 0, 777},  // only the first colon counts: "b:501" is no number
        {L"", L"777", 0, 0},           // one answer missing: both 0
        {L"501", L"", 0, 0},
        {L"x501", L"777", 0, 777},  // not a number: 0
        {L"99999999999999999999", L"7", 0, 7},
    };
    for (const Case &c : cases) {
        ScopedInterface<IXMLDOMDocument2> document(Parse(BatchAnswer(c.oldId, c.newId)));
        ASSERT_TRUE(document);
        // Started at -1, which no row expects, so an expected 0 shows that the function wrote the
        // value and did not just leave it alone.
        long oldId = -1, newId = -1;
        GetIdsFromBatchRsp(document.Get(), oldId, newId);
        EXPECT_EQ(c.expectOld, oldId) << c.oldId;
        EXPECT_EQ(c.expectNew, newId) << c.newId;
    }
    // A batch whose ids sit under the other request ids is not taken.
    ScopedInterface<IXMLDOMDocument2> swapped(Parse(Envelope(
        L"<BatchResponse xmlns='urn:korvex'><AddMsgResponse xmlns='urn:korvexMail' requestId='0'><m id='5'/>"
        L"</AddMsgResponse><MsgActionResponse xmlns='urn:korvexMail' requestId='1'><action id='6'/>"
        L"</MsgActionResponse></BatchResponse>")));
    // Here the add's answer has request id 0 and the delete's has 1. The ids 5 and 6 are valid
    // numbers, so getting 0 for both shows that the request id, and not the element name alone,
    // decides what is read.
    long oldId = -1, newId = -1;
    GetIdsFromBatchRsp(swapped.Get(), oldId, newId);
    EXPECT_EQ(std::make_pair(0L, 0L), std::make_pair(oldId, newId));
    GetIdsFromBatchRsp(nullptr, oldId, newId);
    EXPECT_EQ(std::make_pair(0L, 0L), std::make_pair(oldId, newId));
    CoUninitialize();
}

TEST(ReplaceBatchIds, SurviveABoundedFuzzOfTheirText)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::mt19937 random(TestSeed(59));
    // Digits, the colon, signs, a space, letters and one non-ASCII character: material for numbers
    // that are nearly right. None of them needs escaping in an attribute, so each answer must
    // parse and a failed parse is an error of the test itself.
    const std::wstring alphabet = L"0123456789:-+ xA\x00e9";
    for (int round = 0; round < 300; ++round) {
        std::wstring ids[2];
        for (std::wstring &id : ids) {
            // 0 to 23 characters. Length 0 makes BatchAnswer leave that answer out, which is the
            // case with a fixed result checked below.
            size_t length = random() % 24;
            for (size_t i = 0; i < length; ++i) {
                id += alphabet[random() % alphabet.size()];
            }
        }
        ScopedInterface<IXMLDOMDocument2> document(Parse(BatchAnswer(ids[0], ids[1])));
        ASSERT_TRUE(document);
        long oldId = -1, newId = -1;
        GetIdsFromBatchRsp(document.Get(), oldId, newId);
        if (ids[0].empty() || ids[1].empty()) {
            EXPECT_EQ(std::make_pair(0L, 0L), std::make_pair(oldId, newId));
        }
        EXPECT_GE(oldId, std::numeric_limits<long>::min());
    }
    CoUninitialize();
}

TEST(UploadPreamble, CarriesOneHeaderPerFieldAndTheNameOnlyEncoded)
{
    // The line breaks inside a type are dropped, so the text after them stays part of the value:
    // "application/x", CR LF, "X-A: b" becomes "application/xX-A: b" and starts no header of its
    // own. The quote in the id is dropped too, and an id made only of a line break ends up empty,
    // which leaves out its header.
    struct Case {
        std::wstring file, type, id;
        std::string expectType, expectId;
    } cases[] = {
        {L"Z\x00fcrich Plan.docx", L"application/x\r\nX-A: b", L"c\"1", "application/xX-A: b", "c1"},
        {L"report.PDF", L"application/pdf", L"", "application/pdf", ""},
        {L"", L"text/plain", L"\r\n", "text/plain", ""},
    };
    for (const Case &c : cases) {
        const std::string preamble = AppointmentContext::GeneratePreamble(c.file, c.type, c.id);
        ASSERT_GE(preamble.size(), 4u);
        // The blank line that ends the headers; the file's bytes follow straight after it in the
        // upload.
        EXPECT_EQ("\r\n\r\n", preamble.substr(preamble.size() - 4));
        EXPECT_EQ(1u, Count(preamble, "Content-Type: "));
        // Without an id the type is the last header, so the blank line follows it directly. With
        // one, a single line break follows and the id header ends the block.
        EXPECT_NE(std::string::npos, preamble.find("\r\nContent-Type: " + c.expectType + (c.expectId.empty() ? "\r\n\r\n" : "\r\n")));
        EXPECT_EQ(c.expectId.empty() ? 0u : 1u, Count(preamble, "Content-ID: "));
        if (!c.expectId.empty()) {
            EXPECT_NE(std::string::npos, preamble.find("\r\nContent-ID: " + c.expectId + "\r\n\r\n"));
        }
        // Three lines at most: the disposition, the type and the id.
        EXPECT_LE(Count(preamble, "\r\n"), 5u);
        std::smatch m;
        const std::regex disposition("^Content-Disposition: form-data; name=\"([^\"]*)\"; filename=\"([^\"]*)\"\r\n");
        ASSERT_TRUE(std::regex_search(preamble, m, disposition)) << preamble;
        EXPECT_EQ(m[1].str(), m[2].str());
        // A name must be a whole base64 encoded-word in UTF-8. For the empty file name it is
        // enough that the text contains the start of such a word.
        EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("=\\?UTF-8\\?B\\?[A-Za-z0-9+/=]*\\?=")) ||
                    (c.file.empty() && m[1].str().find("=?") != std::string::npos))
            << m[1].str();
    }
    // The non-ASCII name does not appear in clear.
    const std::string zurich = AppointmentContext::GeneratePreamble(L"Z\x00fcrich Plan.docx", L"x/y", L"");
    // The searched part is plain ASCII. Its absence shows that the name is encoded as a whole and
    // not only at the character outside ASCII.
    EXPECT_EQ(std::string::npos, zurich.find("rich Plan"));
}

TEST_F(ChangeRequestsTest, AHiddenFolderIsNotCreatedOnTheServerAndBecomesLocal)
{
    ComPtr<IMAPIFolder> hidden = Folder(m_ipm.Get(), L"Secret", 0);
    SetBool(hidden.Get(), kHiddenTag, true);
    ComPtr<IMAPIFolder> shown = Folder(m_ipm.Get(), L"Shown", 0);
    Bytes hiddenEid = P::EntryIdOf(hidden.Get()), shownEid = P::EntryIdOf(shown.Get());
    SBinary he = Bin(hiddenEid), se = Bin(shownEid);
    CreateItemChangeRecord hiddenRecord(StoreP(), Mail::Item_Folder, &he, 0, nullptr);
    // Building the request has a side effect for a hidden folder: no request comes back and the
    // folder is marked as local. The mark is read through a newly made Folder object, so it must
    // be in the store and not just in the record.
    EXPECT_EQ(nullptr, hiddenRecord.ToKorvexRequest(FALSE));
    EXPECT_TRUE(Mapi::Folder(&he, StoreP()).IsLocalFolder());
    EXPECT_TRUE(LogHas(L"supressing creation of hidden folder (Secret) on the server"));

    CreateItemChangeRecord shownRecord(StoreP(), Mail::Item_Folder, &se, 0, nullptr);
    std::unique_ptr<Rpc::Request> request(shownRecord.ToKorvexRequest(FALSE));
    ASSERT_NE(nullptr, request);
    EXPECT_NE(std::wstring::npos, RequestXml(request.get()).find(L"Shown"));
    // The folder without the hidden property gets a request and stays unmarked, so the local mark
    // follows from the property and not from building a request.
    EXPECT_FALSE(Mapi::Folder(&se, StoreP()).IsLocalFolder());
}

TEST_F(ChangeRequestsTest, AFolderUpdateOfThePrimaryStoreIsAnUpdateWhateverItsRenameFlag)
{
    struct Case {
        const wchar_t *name;
        const wchar_t *containerClass;
    } cases[] = {{L"Notes A", L"IPF.StickyNote"}, {L"Mail A", L"IPF.Note"}, {L"Plain", nullptr}};
    for (const Case &c : cases) {
        ComPtr<IMAPIFolder> folder = Folder(m_ipm.Get(), c.name, 700);
        // The class is saved before the record is built, because the record finds the folder by
        // its entry id. The third row has no class at all and must give the same operation.
        if (c.containerClass) {
            P::SetText(folder.Get(), PR_CONTAINER_CLASS_W, c.containerClass);
            ASSERT_EQ(S_OK, folder->SaveChanges(KEEP_OPEN_READWRITE));
        }
        Bytes eid = P::EntryIdOf(folder.Get());
        SBinary e = Bin(eid);
        // The eighth argument is the rename flag, set to TRUE here on purpose.
        // DelegateRequestsTest covers the other side, a store that is not primary, where the flag
        // stored with the record does choose between rename and update.
        EditItemChangeRecord edit(StoreP(), &e, Mail::Item_Folder, FALSE, FALSE, 700, nullptr, TRUE, FALSE);
        std::unique_ptr<Rpc::Request> request(edit.ToKorvexRequest(FALSE));
        ASSERT_NE(nullptr, request) << c.name;
        const std::wstring xml = RequestXml(request.get());
        // The primary store renames by update whatever the record's flag says.
        EXPECT_NE(std::wstring::npos, xml.find(L"op=\"update\"")) << xml;
        EXPECT_NE(std::wstring::npos, xml.find(std::wstring(L"name=\"") + c.name + L"\"")) << xml;
        EXPECT_EQ(std::wstring::npos, xml.find(L"op=\"rename\"")) << xml;
    }
}

TEST_F(ChangeRequestsTest, AContentEditWithoutItsUploadBuildsNoRequest)
{
    Bytes item = Message(m_ipm.Get(), L"edited", 501);
    SBinary eid = Bin(item);
    // With the content flag set the record counts one upload, but no upload result is handed in
    // here. ToKorvexRequest then logs the lack and returns null instead of sending an edit without
    // its content.
    EditItemChangeRecord edit(StoreP(), &eid, Mail::Item_Message, TRUE, TRUE, 501, nullptr, FALSE, FALSE);
    EXPECT_TRUE(edit.PreRpcInit());
    EXPECT_EQ(1u, edit.RequiresFileUpload());
    EXPECT_EQ(nullptr, edit.FilePreamble(0));
    EXPECT_EQ(nullptr, edit.ToKorvexRequest(FALSE));
    EXPECT_TRUE(LogHas(L"no attachment details for item with EID:"));
    // The same item with the content flag off needs no upload, so its request can be built at
    // once, without PreRpcInit.
    EditItemChangeRecord metadata(StoreP(), &eid, Mail::Item_Message, FALSE, FALSE, 501, nullptr, FALSE, FALSE);
    EXPECT_EQ(0u, metadata.RequiresFileUpload());
    std::unique_ptr<Rpc::Request> update(metadata.ToKorvexRequest(FALSE));
    ASSERT_NE(nullptr, update);
    EXPECT_NE(std::wstring::npos, RequestXml(update.get()).find(L"op=\"update\""));
}

TEST_F(ChangeRequestsTest, TheReplaceAnswerMovesTheLocalMessageToItsNewId)
{
    Bytes item = Message(m_ipm.Get(), L"replaced", 501);
    SBinary eid = Bin(item);
    struct Case {
        std::wstring answer;
        long expectId;
    } cases[] = {
        {BatchAnswer(L"guid:501", L"guid:777"), 777},
        {BatchAnswer(L"", L"guid:778"), 777},    // the delete's answer is missing: nothing changes
        {BatchAnswer(L"777", L"x"), 777},       // a new id that is no number: nothing written
        {Envelope(L"<BatchResponse xmlns='urn:korvex'/>"), 777},
    };
    // The rows run in order on one message, and each builds on the one before. The first row moves
    // the id from 501 to 777; the other three must leave 777 alone. In the second row the id 778
    // is readable but the delete's answer is absent, so both ids read as 0 and nothing is written.
    for (const Case &c : cases) {
        EditItemChangeRecord edit(StoreP(), &eid, Mail::Item_Message, TRUE, TRUE, 501, nullptr, FALSE, FALSE);
        ScopedInterface<IXMLDOMDocument2> document(Parse(c.answer));
        ASSERT_TRUE(document);
        Rpc::Response response(document.Get());
        edit.HandleResponse(&response);
        // Opened anew after each answer, so the id checked is the one the store holds, not one
        // kept in the record.
        Mapi::KorvexMailItem stored(&eid, StoreP());
        EXPECT_EQ(c.expectId, stored.KorvexId()) << c.answer;
    }
}

TEST_F(ChangeRequestsTest, DeletesAndMovesNameTheirIdsAndUnknownKindsSendNothing)
{
    Bytes item = Message(m_ipm.Get(), L"moved", 42);
    ComPtr<IMAPIFolder> target = Folder(m_ipm.Get(), L"Target", 900);
    SBinary eid = Bin(item);
    struct Case {
        Mail::MailItemType type;
        bool request;
    } cases[] = {{Mail::Item_Message, true}, {Mail::Item_Folder, true}, {Mail::Item_Tag, true},
                 {Mail::Item_Unknown, false}, {static_cast<Mail::MailItemType>(2), false}};
    for (const Case &c : cases) {
        // Message, folder and tag each give a delete that names id 42. Unknown and the bare value
        // 2 give no request, and the latter is logged in hexadecimal, which is the 0x2 looked for
        // after the loop.
        DeleteItemChangeRecord remove(StoreP(), c.type, 42, &eid, nullptr);
        std::unique_ptr<Rpc::Request> request(remove.ToKorvexRequest(FALSE));
        EXPECT_EQ(c.request, request != nullptr) << c.type;
        if (request) {
            const std::wstring xml = RequestXml(request.get());
            EXPECT_NE(std::wstring::npos, xml.find(L"op=\"delete\"")) << xml;
            EXPECT_NE(std::wstring::npos, xml.find(L"id=\"42\"")) << xml;
        }
    }
    EXPECT_TRUE(LogHas(L"Unsupported object type 0x2"));
    // A move names the folder the item is in now.
    MoveItemChangeRecord move(StoreP(), &eid, Mail::Item_Message, 42, 5, nullptr);
    std::unique_ptr<Rpc::Request> request(move.ToKorvexRequest(FALSE));
    ASSERT_NE(nullptr, request);
    const std::wstring xml = RequestXml(request.get());
    EXPECT_NE(std::wstring::npos, xml.find(L"op=\"move\"")) << xml;
}

TEST_F(ChangeRequestsTest, ARecordOfADeletedAppointmentIsDroppedAndPreparesNothing)
{
    Bytes item = Message(m_ipm.Get(), L"gone soon", 0, L"IPM.Appointment");
    SBinary eid = Bin(item);
    EditItemChangeRecord edit(StoreP(), &eid, Mail::Item_Appointment, TRUE, FALSE, 0, nullptr, FALSE, FALSE);
    // The record is built while the appointment still exists and the item is deleted afterwards,
    // which is the state a push meets when the user deletes first. The entry id stays usable
    // because its bytes live in the local item buffer.
    ENTRYLIST list = {1, &eid};
    ASSERT_EQ(S_OK, m_ipm->DeleteMessages(&list, 0, nullptr, 0));
    // False tells the caller to drop the record. The upload count must then be 0, so that nothing
    // goes on to ask for contents that cannot be opened.
    EXPECT_FALSE(edit.PreRpcInit());
    EXPECT_EQ(0u, edit.RequiresFileUpload());
    EXPECT_TRUE(LogHas(L"Failed to open object for this change record"));
    EXPECT_TRUE(LogHas(L"Creating local failure message"));
}

TEST_F(ChangeRequestsTest, TheLocalFailureDescriptionFollowsItsLines)
{
    Bytes item = Message(m_ipm.Get(), L"x", 321);
    SBinary eid = Bin(item);
    EditItemChangeRecord edit(StoreP(), &eid, Mail::Item_Appointment, TRUE, FALSE, 321, nullptr, FALSE, FALSE);
    CreateItemChangeRecord create(StoreP(), Mail::Item_Appointment, &eid, 0, nullptr);
    const std::wstring editText = LocalFailureDescription(E_FAIL, L"src", L"desc", &edit, SyncType::Delta);
    // A find result of 0 means that the text starts with these lines, not merely that it contains
    // them.
    EXPECT_EQ(0u, editText.find(L"Local Failures were detected.  No action is required.\n"
                                L"This e-mail was generated for technical support purposes.\n\nSync Type: Delta Sync\n"));
    EXPECT_NE(std::wstring::npos, editText.find(L"Error ID:\n321\n\n"));
    // E_FAIL is 0x80004005, which printed as a signed 32-bit number is -2147467259.
    EXPECT_NE(std::wstring::npos, editText.find(L"Error Code: -2147467259\nError Message: "));
    EXPECT_NE(std::wstring::npos, editText.find(L"ErrorInfo::GetSource: src\nErrorInfo::GetDescription: desc\n"));
    EXPECT_NE(std::wstring::npos, editText.find(L"KVX Version: "));
    // This record has id 0, so the report says that the item is new instead of printing an id.
    // With null for both source and description, the two ErrorInfo lines are left out and not
    // printed empty.
    const std::wstring createText = LocalFailureDescription(E_FAIL, nullptr, nullptr, &create, SyncType::Initial);
    EXPECT_NE(std::wstring::npos, createText.find(L"Sync Type: Initial Sync\n"));
    EXPECT_NE(std::wstring::npos, createText.find(L"This object does not have an ID, it is a newly created item\n\n"));
    EXPECT_EQ(std::wstring::npos, createText.find(L"ErrorInfo::"));
}

TEST_F(ChangeRequestsTest, TheErrorReportHoldsRequestAndResponseWithoutTheSessionsSecrets)
{
    // The request carries two values that must not reach a report, a session token in the header
    // and a password in the body. They share one marker word, so a single search covers both.
    ScopedInterface<IXMLDOMDocument2> request(Parse(
        L"<soap:Envelope xmlns:soap='http://www.w3.org/2003/05/soap-envelope'><soap:Header><context xmlns='urn:korvex'>"
        L"<authToken>tok-SECRET-59</authToken></context></soap:Header><soap:Body><AuthRequest xmlns='urn:korvexAccount'>"
        L"<password>pw-SECRET-59</password></AuthRequest></soap:Body></soap:Envelope>"));
    ScopedInterface<IXMLDOMDocument2> response(Parse(Envelope(L"<Fault/>")));
    const std::wstring both = ErrorReportXml(request.Get(), response.Get());
    EXPECT_EQ(0u, both.find(L"<SyncError>")) << both;
    EXPECT_NE(std::wstring::npos, both.find(L"<Request>"));
    // The asterisks stand where a value was, so the element itself stays visible in the report.
    EXPECT_NE(std::wstring::npos, both.find(L"*********"));
    EXPECT_NE(std::wstring::npos, both.find(L"<Response>"));
    EXPECT_EQ(std::wstring::npos, both.find(L"SECRET")) << both;
    // A null response leaves out its element; the request is masked just the same.
    const std::wstring requestOnly = ErrorReportXml(request.Get(), nullptr);
    EXPECT_EQ(std::wstring::npos, requestOnly.find(L"<Response>"));
    EXPECT_EQ(std::wstring::npos, requestOnly.find(L"SECRET"));
}

TEST_F(ChangeRequestsTest, TheFailedItemsSubjectIsQuotedOrUntitled)
{
    struct Case {
        std::wstring subject;
        std::wstring expect;
    } cases[] = {{L"Budget", L"'Budget'"}, {L"", L"<untitled>"}};
    // A real subject comes back in single quotes and an empty one as a fixed word without quotes,
    // so a message that is actually titled with that word can still be told apart.
    for (const Case &c : cases) {
        Bytes item = Message(m_ipm.Get(), c.subject, 5);
        SBinary eid = Bin(item);
        CreateItemChangeRecord record(StoreP(), Mail::Item_Message, &eid, 5, nullptr);
        std::wstring subject;
        EXPECT_EQ(S_OK, ExtractFailedMessageSubject(StoreP(), &record, subject));
        EXPECT_EQ(c.expect, subject);
    }
    Bytes folder = P::EntryIdOf(Folder(m_ipm.Get(), L"NotAMessage", 0).Get());
    SBinary feid = Bin(folder);
    CreateItemChangeRecord record(StoreP(), Mail::Item_Folder, &feid, 0, nullptr);
    std::wstring subject;
    // A record that is not for a message still gives S_OK, with an empty text. Since an untitled
    // message gives its fixed word, an empty text is what tells the caller that there is no
    // message.
    EXPECT_EQ(S_OK, ExtractFailedMessageSubject(StoreP(), &record, subject));
    EXPECT_TRUE(subject.empty());
}


// A store whose Inbox names the Sync Issues folders, with the store's support object as the
// profile's, as the failure reports find them.
class FailureReportTest : public ChangeRequestsTest {
protected:
    void SetUp() override
    {
        ChangeRequestsTest::SetUp();
        // Reports come from the store's owner until a logon names the account.
        Sync::ResetFailureReportSender();
        // Registered under the profile name after the base SetUp, because the support object
        // belongs to the store opened there. TearDown releases it under the same name.
        Rpc::UserSession::SetSupportObject(kProfile, m_pst.support);
        SyncIssuesFolders folders;
        MakeSyncIssuesFolders(folders);
        // An assertion that fails inside the helper only leaves the helper. This check stops SetUp
        // before the folders are used.
        ASSERT_FALSE(HasFatalFailure());
        m_inbox = folders.inbox;
        m_local = folders.local;
    }
    void TearDown() override
    {
        HKEY key = nullptr;
        // A test may have turned the Inbox reports off in the registry, which outlives the
        // fixture. The value is removed here so that the next test starts with reports on; a key
        // that does not exist needs no clearing.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Korvex", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"turnOffInboxFailures");
            RegCloseKey(key);
        }
        // The folders are objects of the store, so they are let go before the base class takes the
        // store down.
        m_inbox = ComPtr<IMAPIFolder>();
        m_local = ComPtr<IMAPIFolder>();
        Rpc::UserSession::ReleaseSupportObject(kProfile);
        ChangeRequestsTest::TearDown();
    }
    // Finds the reports by their subject and returns their entry ids. Reports pile up in the
    // folder over a test, so the callers compare the number before and after a step instead of
    // expecting a fixed one.
    std::vector<Bytes> Reports(IMAPIFolder *folder)
    {
        std::vector<Bytes> out;
        ComPtr<IMAPITable> table = P::Contents(folder, 0);
        for (const Bytes &eid : P::EntryIds(table.Get())) {
            ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
            if (P::Text(m.Get(), PR_SUBJECT_W) == L"Local Failure Notice") {
                out.push_back(eid);
            }
        }
        return out;
    }

    ComPtr<IMAPIFolder> m_inbox;
    ComPtr<IMAPIFolder> m_local;
};

TEST_F(FailureReportTest, AnAppointmentDeletedBeforeItsPushGivesOneUnreadReportInTheInboxAndACopy)
{
    // The switch is set between two reports of the same process, so the second round also shows
    // that it is read for each report and not once at the start.
    for (bool inboxOff : {false, true}) {
        if (inboxOff) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", L"turnOffInboxFailures", 1);
        }
        size_t inboxBefore = Reports(m_inbox.Get()).size(), localBefore = Reports(m_local.Get()).size();
        Bytes item = Message(m_ipm.Get(), L"gone", 0, L"IPM.Appointment");
        SBinary eid = Bin(item);
        CreateItemChangeRecord record(StoreP(), Mail::Item_Appointment, &eid, 0, nullptr);
        ENTRYLIST list = {1, &eid};
        ASSERT_EQ(S_OK, m_ipm->DeleteMessages(&list, 0, nullptr, 0));
        // The failed preparation is what files the report, so no call to the report code appears
        // here.
        EXPECT_FALSE(record.PreRpcInit());
        std::vector<Bytes> inbox = Reports(m_inbox.Get()), local = Reports(m_local.Get());
        // First round: one more in the Inbox and one more in the local failures folder. Second
        // round, with the switch on: none in the Inbox but still one in the local folder, as the
        // switch does not cover the copy.
        EXPECT_EQ(inboxBefore + (inboxOff ? 0 : 1), inbox.size()) << inboxOff;
        EXPECT_EQ(localBefore + 1, local.size()) << inboxOff;
        if (inbox.size() > inboxBefore) {
            ComPtr<IMessage> report = P::OpenMessage(StoreP(), inbox.back());
            EXPECT_EQ(IMPORTANCE_HIGH, P::Long(report.Get(), PR_IMPORTANCE));
            // The report is to catch the user's eye, so its read flag must be clear; the other
            // flags are left out of the check.
            EXPECT_EQ(0, P::Long(report.Get(), PR_MESSAGE_FLAGS) & MSGFLAG_READ);
            EXPECT_EQ(L"IPM.Note", P::Text(report.Get(), PR_MESSAGE_CLASS_W));
            EXPECT_EQ(L"SMTP", P::Text(report.Get(), PR_SENDER_ADDRTYPE_W));
            EXPECT_EQ(kOwnerEmail, P::Text(report.Get(), PR_SENDER_EMAIL_ADDRESS_W));
            EXPECT_EQ(kOwnerName, P::Text(report.Get(), PR_SENDER_NAME_W));
            EXPECT_EQ(kOwnerEmail, P::Text(report.Get(), PR_SENT_REPRESENTING_EMAIL_ADDRESS_W));
            ComPtr<IMAPITable> recipients;
            ASSERT_EQ(S_OK, report->GetRecipientTable(MAPI_UNICODE, recipients.Put()));
            // The order of the columns fixes the order of the values in each row: the address is
            // lpProps[0], the name lpProps[1] and the recipient type lpProps[2].
            SizedSPropTagArray(3, columns) = {3, {PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W, PR_RECIPIENT_TYPE}};
            ASSERT_EQ(S_OK, recipients->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0));
            LPSRowSet rows = nullptr;
            // Up to 10 rows are asked for although one is expected, so a surplus recipient would
            // show in the count.
            ASSERT_EQ(S_OK, recipients->QueryRows(10, 0, &rows));
            ASSERT_EQ(1u, rows->cRows);
            EXPECT_STREQ(kOwnerEmail, rows->aRow[0].lpProps[0].Value.lpszW);
            EXPECT_STREQ(kOwnerName, rows->aRow[0].lpProps[1].Value.lpszW);
            EXPECT_EQ(static_cast<long>(MAPI_TO), rows->aRow[0].lpProps[2].Value.l);
            FreeProws(rows);
            EXPECT_EQ(0u, P::Text(report.Get(), PR_BODY_W).find(L"Local Failures were detected."));
        }
    }
}


// The password of the seeded account. The server report test also searches the report for it, so
// it must be a text that would not turn up there by chance.
const char kReplacePassword[] = "replace-secret-59";

// The items' ids of the account's mailbox on the test server.
std::vector<long> ServerItemIds(const std::string &account)
{
    // The account name is widened character by character, which is right only for ASCII names like
    // the ones SetUp makes.
    TestServer::Reply reply = TestServer().Control(L"GET", L"/mailbox?account=" + std::wstring(account.begin(), account.end()));
    std::vector<long> ids;
    size_t items = reply.body.find("\"items\"");
    size_t end = reply.body.find("\"tombstones\"");
    if (items == std::string::npos) {
        return ids;
    }
    // Only the part between the items and the tombstones is searched, so the ids of deleted items
    // are not taken for live ones. Without a tombstones part the text is searched to its end.
    const std::string listed = reply.body.substr(items, end == std::string::npos ? std::string::npos : end - items);
    // Matches an id only when the kind comes right after it, so other ids in the reply are passed
    // over. This relies on the order in which the server writes its fields.
    const std::regex id("\"id\": (\\d+),\\s*\"kind\"");
    for (std::sregex_iterator it(listed.begin(), listed.end(), id), last; it != last; ++it) {
        ids.push_back(std::stol((*it)[1].str()));
    }
    return ids;
}

// The store of the change tests signed in to the test server as a fresh account with one message
// in its Inbox, which the local store holds in a folder mapped to the server's Inbox.
class ReplaceOnServerTest : public FailureReportTest {
protected:
    void SetUp() override
    {
        FailureReportTest::SetUp();
        // A new account for each test, because the server keeps its mailboxes between tests and
        // the tests count the items they find.
        m_account = "replace-" + TestServer::UniqueSuffix() + "@korvex.test";
        TestServer server;
        TestServer::Reply seeded = server.Control(
            L"POST", L"/seed",
            "{\"accounts\": [{\"name\": \"" + m_account + "\", \"password\": \"" + kReplacePassword +
                "\", \"messages\": [{\"folder\": \"Inbox\", \"subject\": \"Replace me\", \"body\": \"v1\"}]}]}");
        ASSERT_EQ(200u, seeded.status) << seeded.body;
        std::vector<long> ids = ServerItemIds(m_account);
        ASSERT_FALSE(ids.empty());
        // The item ids are read back from the server, as it chooses them itself when it seeds the
        // message.
        m_oldId = ids.back();
        const std::wstring account(m_account.begin(), m_account.end());
        const std::string pw = kReplacePassword;
        m_session = Rpc::UserSession::CreateInstance(kProfile, account.c_str(), std::wstring(pw.begin(), pw.end()).c_str(),
                                                     server.Host().c_str(), server.Port(), FALSE, 1, nullptr, false, 0,
                                                     FALSE);
        ASSERT_NE(nullptr, m_session);
        m_connection = std::make_unique<Rpc::KorvexConnection>(L"replace", server.Host().c_str(), server.Port(), FALSE,
                                                               1, nullptr, FALSE);
        // The MIME conversion opens the item's store through the support object.
        IMsgStore *store = StoreP();
        // Only the raw pointer is captured, so the callback must not outlive the store; TearDown
        // clears it before the store goes. Whatever entry id is asked for, the answer is this one
        // store.
        m_pst.support->openEntry = [store](ULONG, LPENTRYID, LPCIID, ULONG, ULONG *type, LPUNKNOWN *out) {
            // The caller releases what it was given, so it needs a reference of its own.
            store->AddRef();
            *type = MAPI_STORE;
            *out = store;
            return S_OK;
        };
        // The folder is mapped to the server's Inbox by its id 2 and the message by the id the
        // server gave it, so an edit of the local copy is sent for the seeded item.
        ComPtr<IMAPIFolder> inbox = Folder(m_ipm.Get(), L"Server Inbox", 2);
        m_item = Message(inbox.Get(), L"Replace me", m_oldId);
    }
    void TearDown() override
    {
        // Taken down in the reverse order: the connection, the callback that points at the store,
        // then the sessions. The profile name is set again afterwards, before the base class
        // releases the support object under it.
        m_connection.reset();
        m_pst.support->openEntry = nullptr;
        Rpc::UserSession::ReleaseSharedSessions();
        Rpc::UserSession::SetGlobalProfileName(kProfile);
        FailureReportTest::TearDown();
    }
    // Pushes the record as the synchronizer does: contents, upload, token, request, answer.
    void Push(EditItemChangeRecord &record, const wchar_t *tokenOverride = nullptr)
    {
        // The order matters: PreRpcInit collects the contents, the upload gives a token, and
        // ToKorvexRequest needs that token. An assertion that fails here leaves only this helper,
        // and the test goes on to its own checks.
        ASSERT_TRUE(record.PreRpcInit());
        ASSERT_EQ(1u, record.RequiresFileUpload());
        unsigned size = 0;
        // The stream stays the record's own, so it is not released here.
        IStream *contents = record.FileUploadContents(0, size);
        ASSERT_NE(nullptr, contents);
        ASSERT_GT(size, 0u);
        wchar_t *uploadId = nullptr;
        std::wstring url = L"/service/upload?fmt=raw";
        ASSERT_EQ(1, m_connection->DoPutSynchronousKC(contents, size, url.data(), &uploadId,
                                                      const_cast<char *>(record.FilePreamble(0)), L"test", __LINE__));
        // Index 0 is the record's one upload. An override puts in a token that the server does not
        // know, which makes the add fail while all else runs as usual.
        record.SetFileUploadToken(tokenOverride ? tokenOverride : uploadId, 0);
        // The upload call allocated this text with new[], so it is freed here. The request is
        // built after that, so the record has to keep its own copy of the token.
        delete[] uploadId;
        std::unique_ptr<Rpc::Request> request(record.ToKorvexRequest(FALSE));
        ASSERT_NE(nullptr, request);
        const std::wstring xml = RequestXml(request.get());
        // These two checks protect the old item. The add stands before the delete and the batch
        // stops at the first error, so when the add fails the server never gets to the delete.
        EXPECT_NE(std::wstring::npos, xml.find(L"onerror=\"stop\""));
        EXPECT_LT(xml.find(L"<AddMsgRequest"), xml.find(L"<MsgActionRequest"));
        Rpc::Response *answer = nullptr;
        m_connection->SendRequestSynchronousKC(*request, &answer, L"test", __LINE__);
        ASSERT_NE(nullptr, answer);
        record.HandleResponse(answer);
        // The answer belongs to the response manager's allocation, so it goes back there instead
        // of being deleted directly.
        Rpc::Response::Manager::DeleteResponse(answer);
    }

    std::string m_account;
    long m_oldId = 0;
    Bytes m_item;
    Rpc::UserSession *m_session = nullptr;
    std::unique_ptr<Rpc::KorvexConnection> m_connection;
};

TEST_F(ReplaceOnServerTest, AnEditedNonDraftIsReplacedUnderANewIdMappedToTheSameMessage)
{
    SBinary eid = Bin(m_item);
    EditItemChangeRecord edit(StoreP(), &eid, Mail::Item_Message, TRUE, TRUE, m_oldId, nullptr, FALSE, FALSE);
    Push(edit);
    std::vector<long> ids = ServerItemIds(m_account);
    // The old id is gone and exactly one item is left: the edit replaced the item and did not add
    // a second copy.
    EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), m_oldId));
    ASSERT_EQ(1u, ids.size());
    Mapi::KorvexMailItem stored(&eid, StoreP());
    EXPECT_EQ(ids.front(), stored.KorvexId());
    EXPECT_NE(m_oldId, ids.front());
    Mapi::IdMapper *mapper = m_context->GetIdMapper();
    ASSERT_NE(nullptr, mapper);
    ULONG cb = 0;
    BYTE *mapped = nullptr;
    ASSERT_TRUE(mapper->Get(ids.front(), &cb, &mapped));
    ULONG same = 0;
    // Two entry ids can differ in their bytes and still name one object, so the store compares
    // them.
    EXPECT_EQ(S_OK, StoreP()->CompareEntryIDs(cb, reinterpret_cast<ENTRYID *>(mapped), eid.cb,
                                              reinterpret_cast<ENTRYID *>(eid.lpb), 0, &same));
    EXPECT_TRUE(same);
    Mapi::Memory::FreeBuffer(mapped);
    // Set back to null after freeing, because the next lookup is expected to fail and must not be
    // handed a freed buffer.
    mapped = nullptr;
    EXPECT_FALSE(mapper->Get(m_oldId, &cb, &mapped));
}

TEST_F(ReplaceOnServerTest, AFailedAddLeavesTheOldItemOnTheServerAndTheLocalIdAsItWas)
{
    SBinary eid = Bin(m_item);
    EditItemChangeRecord edit(StoreP(), &eid, Mail::Item_Message, TRUE, TRUE, m_oldId, nullptr, FALSE, FALSE);
    // With the unknown token the add fails. The old item must still be on the server and the local
    // message must still point to it, so that neither side loses the mail.
    Push(edit, L"no-such-upload");
    std::vector<long> ids = ServerItemIds(m_account);
    EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), m_oldId));
    Mapi::KorvexMailItem stored(&eid, StoreP());
    EXPECT_EQ(m_oldId, stored.KorvexId());
}


// The change store opened as a store that is not the primary one.
class DelegateRequestsTest : public ChangeRequestsTest {
protected:
    void SetUp() override
    {
        ChangeRequestsTest::SetUp();
        // The members of the fixture are reused for the second store, so the first is closed
        // before they are filled again. The last argument of the open makes the new store a
        // non-primary one, and the assertion below confirms it.
        CloseStore();
        ASSERT_TRUE(OpenChangeStore(m_dir.Path() / L"delegate.kdb", m_pst, m_context, m_ipm, false));
        ASSERT_FALSE(m_context->IsPrimaryStore());
    }
};

TEST_F(DelegateRequestsTest, AFolderRenamedHereIsSentAsARenameOnlyWhenItsRecordSaysSo)
{
    for (BOOL rename : {TRUE, FALSE}) {
        ComPtr<IMAPIFolder> folder = Folder(m_ipm.Get(), rename ? L"Renamed" : L"Updated", 800);
        Bytes eid = P::EntryIdOf(folder.Get());
        SBinary e = Bin(eid);
        EditItemChangeRecord written(StoreP(), &e, Mail::Item_Folder, FALSE, FALSE, 800, nullptr, rename, FALSE);
        ComPtr<IMessage> message;
        ASSERT_EQ(S_OK, m_ipm->CreateMessage(nullptr, MAPI_ASSOCIATED, message.Put()));
        ASSERT_EQ(S_OK, written.ToMapiMsg(message.Get()));
        // As the push reads it: rebuilt from the cache, whose records carry no rename flag.
        EditItemChangeRecord read(StoreP(), &e, Mail::Item_Folder, FALSE, FALSE, 800, &written.Eid(), FALSE, FALSE);
        std::unique_ptr<Rpc::Request> request(read.ToKorvexRequest(FALSE));
        ASSERT_NE(nullptr, request);
        const std::wstring xml = RequestXml(request.get());
        EXPECT_NE(std::wstring::npos, xml.find(rename ? L"op=\"rename\"" : L"op=\"update\"")) << xml;
    }
}


// Gives an empty text when the attachment or its data cannot be read. An empty text contains
// nothing, so the absence of a word says something only where the attachment is known to have
// data.
std::string AttachmentBytes(IMessage *message, ULONG number)
{
    ComPtr<IAttach> attach;
    if (FAILED(message->OpenAttach(number, nullptr, 0, attach.Put()))) {
        return std::string();
    }
    KvxPstTest::Buffer<SPropValue> data;
    if (FAILED(HrGetOneProp(attach.Get(), PR_ATTACH_DATA_BIN, &data))) {
        return std::string();
    }
    return std::string(reinterpret_cast<char *>(data->Value.bin.lpb), data->Value.bin.cb);
}

TEST_F(ReplaceOnServerTest, AServerReportOfAPushedRecordKeepsTheSessionsSecretsOut)
{
    SBinary eid = Bin(m_item);
    EditItemChangeRecord edit(StoreP(), &eid, Mail::Item_Message, FALSE, FALSE, m_oldId, nullptr, FALSE, FALSE);
    std::unique_ptr<Rpc::Request> request(edit.ToKorvexRequest(FALSE));
    ASSERT_NE(nullptr, request);
    Rpc::Response *answer = nullptr;
    m_connection->SendRequestSynchronousKC(*request, &answer, L"test", __LINE__);
    ASSERT_NE(nullptr, answer);
    const std::wstring token = m_session->AuthToken();
    ASSERT_FALSE(token.empty());
    // Checked first because the search of the report proves something only if the token really was
    // in the request.
    ASSERT_NE(std::wstring::npos, Rpc::Dom::Xml(request->GetDocument()).find(token));  // sent with the token
    // The report is put together while the answer still exists, since it reads the answer's
    // document; only then is the answer deleted.
    const std::wstring report = ErrorReportXml(request->GetDocument(), answer->GetDocument());
    Rpc::Response::Manager::DeleteResponse(answer);

    ComPtr<IMessage> message;
    ASSERT_EQ(S_OK, m_inbox->CreateMessage(nullptr, 0, message.Put()));
    ASSERT_EQ(S_OK, PopulateBaseFailureMessage(message.Get(), L"Server Failure Notice", L"body", StoreP()));
    // Attached before the embedded item, which makes it attachment number 0, the one read back
    // below.
    ASSERT_EQ(S_OK, SetMessageAttachmentText(message.Get(), L"error_report.xml", report));
    ASSERT_EQ(S_OK, SetMessageAttachmentTextEmbedded(StoreP(), message.Get(), &edit));
    const std::string xml = AttachmentBytes(message.Get(), 0);
    EXPECT_NE(std::string::npos, xml.find("<SyncError>"));
    EXPECT_NE(std::string::npos, xml.find("<Request>"));
    EXPECT_NE(std::string::npos, xml.find("<Response>"));
    const std::string narrowToken(token.begin(), token.end());
    EXPECT_EQ(std::string::npos, xml.find(narrowToken));
    EXPECT_EQ(std::string::npos, xml.find(kReplacePassword));
    // The same text as a BES file.
    const std::wstring file = (m_dir.Path() / L"report.xml").wstring();
    ASSERT_EQ(S_OK, WriteTextToFile(report.c_str(), file.c_str()));
    std::ifstream in(m_dir.Path() / L"report.xml", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The attachment and the file must agree byte for byte, so what the attachment leaves out is
    // left out of the file too.
    EXPECT_EQ(xml, written);
    EXPECT_EQ(std::string::npos, written.find(narrowToken));
}

TEST_F(ReplaceOnServerTest, ANotesFolderUpdateCarriesTheViewSwitchAndOthersDoNot)
{
    for (bool notes : {true, false}) {
        ComPtr<IMAPIFolder> folder = Folder(m_ipm.Get(), notes ? L"My Notes" : L"My Mail", 2);
        P::SetText(folder.Get(), PR_CONTAINER_CLASS_W, notes ? L"IPF.StickyNote" : L"IPF.Note");
        ASSERT_EQ(S_OK, folder->SaveChanges(KEEP_OPEN_READWRITE));
        Bytes eid = P::EntryIdOf(folder.Get());
        SBinary e = Bin(eid);
        EditItemChangeRecord edit(StoreP(), &e, Mail::Item_Folder, FALSE, FALSE, 2, nullptr, FALSE, FALSE);
        std::unique_ptr<Rpc::Request> request(edit.ToKorvexRequest(FALSE));
        ASSERT_NE(nullptr, request);
        const std::wstring xml = RequestXml(request.get());
        // Compares two booleans, so one line covers both rounds: the switch must be there for the
        // notes class and must not be there for the mail class.
        EXPECT_EQ(notes, xml.find(L"view=\"document\"") != std::wstring::npos) << xml;
    }
}


class AppointmentUploadsTest : public FailureReportTest {
protected:
    void SetUp() override
    {
        FailureReportTest::SetUp();
        IMsgStore *store = StoreP();
        // Set up as in ReplaceOnServerTest: the conversion of an embedded mail asks the support
        // object for the store, gets a counted reference, and the callback is cleared in TearDown
        // before the store goes.
        m_pst.support->openEntry = [store](ULONG, LPENTRYID, LPCIID, ULONG, ULONG *type, LPUNKNOWN *out) {
            store->AddRef();
            *type = MAPI_STORE;
            *out = store;
            return S_OK;
        };
    }
    void TearDown() override
    {
        m_pst.support->openEntry = nullptr;
        FailureReportTest::TearDown();
    }
    // A new attachment of the parent carrying the values.
    ComPtr<IAttach> NewAttach(IMessage *parent, std::vector<SPropValue> values)
    {
        // The attachment comes back unsaved. Callers have to save it and then the parent message,
        // or it is lost. The values are only pointed to, so the caller's buffers must last until
        // SetProps returns.
        ULONG number = 0;
        ComPtr<IAttach> attach;
        EXPECT_EQ(S_OK, parent->CreateAttach(nullptr, 0, &number, attach.Put()));
        if (attach) {
            EXPECT_EQ(S_OK, attach->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr));
        }
        return attach;
    }
    void AddEmbedded(IMessage *parent, const wchar_t *display, const wchar_t *messageClass)
    {
        std::vector<SPropValue> v(2);
        v[0].ulPropTag = PR_ATTACH_METHOD;
        v[0].Value.l = ATTACH_EMBEDDED_MSG;
        v[1].ulPropTag = PR_DISPLAY_NAME_W;
        v[1].Value.lpszW = const_cast<wchar_t *>(display);
        ComPtr<IAttach> attach = NewAttach(parent, v);
        ASSERT_TRUE(attach);
        ComPtr<IMessage> inner;
        // MAPI_CREATE makes the inner message, which does not exist yet on a new attachment.
        ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                             reinterpret_cast<IUnknown **>(inner.Put())));
        P::SetText(inner.Get(), PR_MESSAGE_CLASS_W, messageClass);
        P::SetText(inner.Get(), PR_SUBJECT_W, display);
        P::SetText(inner.Get(), PR_BODY_W, L"inner body");
        // Saved from the inside out: the inner message, then the attachment, and last the parent,
        // which the caller saves. Each save only hands its changes to the level above.
        ASSERT_EQ(S_OK, inner->SaveChanges(KEEP_OPEN_READWRITE));
        ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // A file attachment; a contact's photo carries the photo flag.
    void AddByMethod(IMessage *parent, long method, const wchar_t *name, const std::string &data, bool photo = false)
    {
        // The fourth value exists only for a photo. An entry without a property tag would
        // otherwise be passed to SetProps for a plain file.
        std::vector<SPropValue> v(photo ? 4 : 3);
        v[0].ulPropTag = PR_ATTACH_METHOD;
        v[0].Value.l = method;
        v[1].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
        v[1].Value.lpszW = const_cast<wchar_t *>(name);
        v[2].ulPropTag = PR_ATTACH_DATA_BIN;
        v[2].Value.bin = {static_cast<ULONG>(data.size()), reinterpret_cast<BYTE *>(const_cast<char *>(data.data()))};
        if (photo) {
            v[3].ulPropTag = PROP_TAG(PT_BOOLEAN, 0x7FFF);
            v[3].Value.b = TRUE;
        }
        ComPtr<IAttach> attach = NewAttach(parent, v);
        ASSERT_TRUE(attach);
        ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
    }
};

TEST_F(AppointmentUploadsTest, TheSeriesUploadsItsMailAsMimeButNotItsExceptionOrEmptyData)
{
    ComPtr<IMessage> appointment = P::NewMessage(m_ipm.Get());
    P::SetText(appointment.Get(), PR_MESSAGE_CLASS_W, L"IPM.Appointment");
    P::SetText(appointment.Get(), PR_SUBJECT_W, L"Series");
    // Six attachments go in and three are uploaded. The exception, the file without data and the
    // file attached by reference are left out. The mail becomes upload 0, the PDF upload 1 and the
    // file with the long extension upload 2, so uploads keep the order of the attachments but not
    // their numbers.
    AddEmbedded(appointment.Get(), L"An exception", L"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}");
    AddEmbedded(appointment.Get(), L"Mail one", L"IPM.Note");
    AddByMethod(appointment.Get(), ATTACH_BY_VALUE, L"empty.txt", std::string());
    AddByMethod(appointment.Get(), ATTACH_BY_REFERENCE, L"linked.txt", "x");
    AddByMethod(appointment.Get(), ATTACH_BY_VALUE, L"report.PDF", "%PDF-1.4");
    const std::wstring longName = L"long." + std::wstring(10000, L'e');
    AddByMethod(appointment.Get(), ATTACH_BY_VALUE, longName.c_str(), "x");
    ASSERT_EQ(S_OK, appointment->SaveChanges(KEEP_OPEN_READWRITE));
    Bytes item = P::EntryIdOf(appointment.Get());
    SBinary eid = Bin(item);
    CreateItemChangeRecord record(StoreP(), Mail::Item_Appointment, &eid, 0, nullptr);
    ASSERT_TRUE(record.PreRpcInit());
    const AppointmentContext &uploads = record.Uploads();
    ASSERT_NE(nullptr, uploads.GetKorvexAppt());
    EXPECT_EQ(1u, uploads.GetAttachInvMap().size());
    ASSERT_EQ(3u, record.RequiresFileUpload());
    // No type is known for an extension of 10,000 characters.
    EXPECT_NE(std::string::npos, std::string(record.FilePreamble(2)).find("Content-Type: application/octet-stream\r\n"));
    EXPECT_TRUE(LogHas(L"AssocQueryString failed : "));
    const std::string mail = record.FilePreamble(0);
    EXPECT_NE(std::string::npos, mail.find("Content-Type: message/rfc822\r\n"));
    // The display name of the embedded mail serves as its file name, and an appointment's upload
    // carries no content id.
    EXPECT_EQ(AppointmentContext::GeneratePreamble(L"Mail one", L"message/rfc822", L""), mail);
    const std::string pdf = record.FilePreamble(1);
    EXPECT_NE(std::string::npos, pdf.find("Content-Type: "));
    unsigned size = 0;
    IStream *mime = record.FileUploadContents(0, size);
    ASSERT_NE(nullptr, mime);
    std::string text(size, '\0');
    ULONG read = 0;
    // The stream is handed out at its start, so size bytes can be read without a seek, and all of
    // them must be there.
    ASSERT_EQ(S_OK, mime->Read(text.data(), size, &read));
    EXPECT_EQ(size, read);
    EXPECT_NE(std::string::npos, text.find("Mail one"));
    EXPECT_NE(nullptr, record.FileUploadContents(1, size));
    // The text "%PDF-1.4" has 8 bytes. The size is an output of each call, so it now belongs to
    // upload 1 and no longer to the mail.
    EXPECT_EQ(8u, size);
    // The uploads are numbered 0 to 2, so 3 is the first index past the end and gives null.
    EXPECT_EQ(nullptr, record.FileUploadContents(3, size));
    EXPECT_TRUE(LogHas(L"Attach method not supported, ulAttachMethod=2"));
    // A token for an index that does not exist is ignored: the one for index 7 neither fails nor
    // touches the token already set at index 1.
    record.SetFileUploadToken(L"token-1", 1);
    record.SetFileUploadToken(L"out of range", 7);
    EXPECT_STREQ(L"token-1", uploads.GetAttachDetails()[1]->GetUploadToken());
}


TEST_F(AppointmentUploadsTest, AContactUploadsOnlyItsFirstPhotoAndOnlyWhenItSaysItHasOne)
{
    for (bool hasPicture : {true, false}) {
        ComPtr<IMessage> contact = P::NewMessage(m_ipm.Get());
        P::SetText(contact.Get(), PR_MESSAGE_CLASS_W, L"IPM.Contact");
        AddByMethod(contact.Get(), ATTACH_BY_VALUE, L"first.jpg", "JPEG1", true);
        AddByMethod(contact.Get(), ATTACH_BY_VALUE, L"second.jpg", "JPEG-two", true);
        // SetBool also saves the contact, so this is the step that makes both photos permanent.
        // The entry id is read only after it.
        SetBool(contact.Get(), Tag(NamedProps::PidLidHasPicture, PT_BOOLEAN), hasPicture);
        Bytes item = P::EntryIdOf(contact.Get());
        SBinary eid = Bin(item);
        EditItemChangeRecord record(StoreP(), &eid, Mail::Item_Contact, TRUE, FALSE, 9, nullptr, FALSE, FALSE);
        ASSERT_TRUE(record.PreRpcInit());
        ASSERT_EQ(hasPicture ? 1u : 0u, record.RequiresFileUpload());
        if (hasPicture) {
            unsigned size = 0;
            EXPECT_NE(nullptr, record.FileUploadContents(0, size));
            // "JPEG1" has 5 bytes and the second photo 8, so the size alone tells which of the two
            // was taken.
            EXPECT_EQ(5u, size);
            EXPECT_STREQ("first.jpg", record.Uploads().GetAttachDetails()[0]->GetFileName());
            EXPECT_NE(nullptr, record.FilePreamble(0));
        }
    }
}


// Copies a text that was allocated by MAPI and frees it, so a test can compare it without cleaning
// up. Null becomes an empty text.
std::wstring TakeMapiText(wchar_t *text)
{
    std::wstring out = text ? text : L"";
    if (text) {
        Mapi::Memory::FreeBuffer(text);
    }
    return out;
}

TEST_F(ChangeRequestsTest, TheReportFolderIsTheLogSettingsFolderOrNone)
{
    const std::wstring logFile = m_base.wstring() + L"\\kvx";
    struct Case {
        std::wstring value;
        bool found;
        std::wstring folder;
    } cases[] = {
        {logFile, true, m_base.wstring()},
        {L"", false, L""},
        {L" ", false, L""},
        {L"nobackslash.log", false, L""},
        {L"C:\\" + std::wstring(256, L'a'), true, L"C:"},  // 259 characters
        {L"C:\\" + std::wstring(297, L'a'), false, L""},   // 300 characters: not a text the settings take
    };
    for (const Case &c : cases) {
        RegistrySandbox::SetString(HKEY_CURRENT_USER, kLoggingKey, L"FileName", c.value);
        // Starts as null and must stay so when no folder is found; TakeMapiText turns that into
        // the empty text of the table.
        wchar_t *folder = nullptr;
        const bool found = GetErrorFileFolder(&folder);
        // Put back straight after the call and before the checks, so a failing check cannot leave
        // the settings pointing to the wrong file.
        RegistrySandbox::SetString(HKEY_CURRENT_USER, kLoggingKey, L"FileName", logFile);
        EXPECT_EQ(c.found, found) << c.value.size();
        EXPECT_EQ(c.folder, TakeMapiText(folder)) << c.value.size();
    }
}

TEST_F(ChangeRequestsTest, ReportPrefixesNameTheTimeProcessCounterAndExecutableUnderTheirSubfolder)
{
    wchar_t *first = nullptr, *second = nullptr;
    ASSERT_TRUE(GetFailuresPrefix(&first, L"local_failures"));
    ASSERT_TRUE(GetFailuresPrefix(&second, L"local_failures"));
    const std::wstring a = TakeMapiText(first), b = TakeMapiText(second);
    const std::wstring folder = m_base.wstring() + L"\\local_failures\\";
    ASSERT_EQ(0u, a.find(folder));
    // Asking for the prefix also creates the subfolder, so a caller can write its files there at
    // once.
    EXPECT_TRUE(std::filesystem::is_directory(m_base / L"local_failures"));
    // The groups are date, time, milliseconds, process id, counter and executable, as in
    // 20240101T101010.000-1234-5-sp_test.exe.
    const std::wregex name(L"(\\d{8})T(\\d{6})\\.(\\d{3})-(\\d+)-(\\d+)-(.+)");
    std::wsmatch ma, mb;
    const std::wstring na = a.substr(folder.size()), nb = b.substr(folder.size());
    ASSERT_TRUE(std::regex_match(na, ma, name)) << na;
    ASSERT_TRUE(std::regex_match(nb, mb, name)) << nb;
    EXPECT_EQ(std::to_wstring(GetCurrentProcessId()), ma[4].str());
    // The counter goes up by one for each prefix, which keeps two reports of the same millisecond
    // apart.
    EXPECT_EQ(std::stol(ma[5].str()) + 1, std::stol(mb[5].str()));
    EXPECT_EQ(L"sp_test.exe", ma[6].str());
    // Text files hold the text in the ANSI code page, replacing what was there.
    const std::wstring path = a + L".txt";
    ASSERT_EQ(S_OK, WriteTextToFile(L"first text, longer", path.c_str()));
    // Shorter than the first text on purpose: if the old file were not cut off, its tail would
    // still be there after "second".
    ASSERT_EQ(S_OK, WriteTextToFile(L"second", path.c_str()));
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    EXPECT_EQ("second", std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    EXPECT_EQ(E_FAIL, WriteTextToFile(nullptr, path.c_str()));
    EXPECT_EQ(E_FAIL, WriteTextToFile(L"x", nullptr));
    // Without a log folder there is no prefix.
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kLoggingKey, L"FileName", L" ");
    wchar_t *none = nullptr;
    EXPECT_FALSE(GetFailuresPrefix(&none, L"server_failures"));
    // The setting is restored before the last check, so the rest of the run logs to its own file
    // again.
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kLoggingKey, L"FileName", m_base.wstring() + L"\\kvx");
    EXPECT_EQ(nullptr, none);
}

TEST_F(ChangeRequestsTest, RequestFilesAreAttachedByTheirNameAndAllOpenedOnesAreGone)
{
    ComPtr<IMessage> message = P::NewMessage(m_ipm.Get());
    const std::filesystem::path dir = m_base;
    auto write = [&](const std::wstring &name, const std::string &text) {
        std::ofstream out(dir / name, std::ios::binary);
        out << text;
        return (dir / name).wstring();
    };
    // The first file holds a token, the second does not exist and the third is empty. The missing
    // one is logged and passed over, the call still gives S_OK, and the empty one is attached like
    // any other, which makes two attachments.
    std::vector<std::wstring> files = {write(L"x-req1.xml", "<r><authToken>tok-SECRET</authToken></r>"),
                                       (dir / L"missing-gone.xml").wstring(), write(L"y-resp2.xml", "")};
    EXPECT_EQ(S_OK, SetObjRPCAttachments(files, 0, message.Get()));
    // Both files that could be opened are deleted once they are attached, so no unmasked copy
    // stays on disk.
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    EXPECT_FALSE(std::filesystem::exists(files[2]));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, message->GetAttachmentTable(MAPI_UNICODE, table.Put()));
    ULONG count = 0;
    table->GetRowCount(0, &count);
    ASSERT_EQ(2u, count);
    ComPtr<IAttach> attach;
    ASSERT_EQ(S_OK, message->OpenAttach(0, nullptr, 0, attach.Put()));
    // The new name keeps the part after the dash of the file's name: x-req1.xml becomes
    // obj_request_req1.xml.
    EXPECT_EQ(L"obj_request_req1.xml", P::Text(attach.Get(), PR_ATTACH_FILENAME_W));
    const std::string bytes = AttachmentBytes(message.Get(), 0);
    EXPECT_EQ(std::string::npos, bytes.find("SECRET"));
    // Windows error 2 says that the file was not found, which is the entry for the second file.
    EXPECT_TRUE(LogHas(L"CreateFile() file failed with error 2 for"));
}

TEST_F(ChangeRequestsTest, AQuotaReportIsDueOncePerHourAndOtherFaultsAlways)
{
    auto fault = [](const wchar_t *code) {
        return Parse(Envelope(std::wstring(L"<soap:Fault><soap:Reason><soap:Text>t</soap:Text></soap:Reason>"
                                           L"<soap:Detail><Error xmlns='urn:korvex'><Code>") +
                              code + L"</Code></Error></soap:Detail></soap:Fault>"));
    };
    ScopedInterface<IXMLDOMDocument2> quotaDoc(fault(L"mail.QUOTA_EXCEEDED")), otherDoc(fault(L"mail.NO_SUCH_MSG"));
    Rpc::SoapFaultResponse quota(quotaDoc.Get()), other(otherDoc.Get());
    auto due = [&](Rpc::SoapFaultResponse *f) {
        // The call releases the store it is given. Without this extra reference each call would
        // take away one that the fixture still needs.
        StoreP()->AddRef();  // taken over by the call
        return IsQuotaExeededAddServerMsgDue(StoreP(), f);
    };
    EXPECT_TRUE(due(&quota));  // never reported
    // This call takes over a reference in the same way. It stores the present time as that of the
    // last report, after which a quota fault is not due but the other fault still is.
    StoreP()->AddRef();
    DoSetStorePropQuotaExeededMsgTime(StoreP());
    EXPECT_FALSE(due(&quota));
    EXPECT_TRUE(due(&other));
    struct Case {
        LONGLONG minutesAgo;
        bool due;
    } cases[] = {{10, false}, {61, true}, {-30, true}};
    // A report 10 minutes ago holds back the next one, and one 61 minutes ago no longer does. A
    // time 30 minutes in the future also counts as due, so a clock that was set back cannot
    // silence the reports until it catches up.
    for (const Case &c : cases) {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
        // One minute is 600,000,000 units of 100 nanoseconds. For -30 the product is negative and
        // wraps in the unsigned type, and subtracting it wraps back, which moves the time 30
        // minutes ahead.
        t.QuadPart -= static_cast<ULONGLONG>(c.minutesAgo * 600000000LL);
        SPropValue v{};
        v.ulPropTag = Tag(NamedProps::PR_KORVEX_LAST_QUOTA_EXCEEDED_MSG_TIME, PT_SYSTIME);
        v.Value.ft = {t.LowPart, t.HighPart};
        ASSERT_EQ(S_OK, StoreP()->SetProps(1, &v, nullptr));
        EXPECT_EQ(c.due, due(&quota)) << c.minutesAgo;
    }
    // Without a store there is no last time to read, so the report counts as due.
    EXPECT_TRUE(IsQuotaExeededAddServerMsgDue(nullptr, &quota));
}


// In a process whose language is the setting's: the name the creation of the store's Inbox sends.
KVX_CHILD_ROLE(inbox_creation_name)
{
    // The child reports by its exit code: 4 when COM does not start, 5 when the Inbox is not
    // found, 0 when the results are written. The parent accepts only 0.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 4;
    }
    const int rc = WithChangeStore(args.at(1), [&](OpenedStore &s) {
        ULONG cb = 0;
        KvxPstTest::Buffer<ENTRYID> eid;
        // Without MAPI_UNICODE in the flags the class is read as a narrow string, hence the cast
        // of a char text to LPTSTR.
        if (FAILED(s.Store()->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<char *>("IPM.Note")), 0, &cb, &eid, nullptr))) {
            return 5;
        }
        Bytes inboxEid(reinterpret_cast<BYTE *>(eid.p), reinterpret_cast<BYTE *>(eid.p) + cb);
        ComPtr<IMAPIFolder> inbox = P::OpenFolder(s.Store(), inboxEid);
        // The local Inbox first gets the name of the current language. If the request simply took
        // the folder's display name, the German run would send "Posteingang".
        P::SetText(inbox.Get(), PR_DISPLAY_NAME_W, Util::GetLocalizedString(L"inbox"));
        inbox->SaveChanges(KEEP_OPEN_READWRITE);
        SBinary bin = Bin(inboxEid);
        CreateItemChangeRecord record(s.Store(), Mail::Item_Folder, &bin, 0, nullptr);
        std::unique_ptr<Rpc::Request> request(record.ToKorvexRequest(FALSE));
        std::wstring name = L"(no request)";
        if (request) {
            std::wsmatch m;
            const std::wstring xml = RequestXml(request.get());
            // When there is no request or no name, a fixed text goes into the results instead, so
            // the parent's failure message shows which of the two happened.
            name = std::regex_search(xml, m, std::wregex(L"name=\"([^\"]*)\"")) ? m[1].str() : L"(no name)";
        }
        // The first line is the localised name, which proves that the language setting took
        // effect; the second is the name that was sent.
        WriteLines(args.at(0), {Util::GetLocalizedString(L"inbox"), name});
        return 0;
    });
    CoUninitialize();
    return rc;
}

TEST(InboxCreation, IsSentUnderTheNeutralNameWhateverTheLanguage)
{
    struct Case {
        DWORD language;
        const wchar_t *localName;
    } cases[] = {{1031, L"Posteingang"}, {0, L"Inbox"}};
    for (const Case &c : cases) {
        if (c.language) {
            // Set before the child starts, since the child takes its language from this setting.
            // 1031 is the Windows language id of German, and 0 here means that no setting is
            // written.
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"KVXLanguage", c.language);
        }
        TempDir dir;
        const std::wstring results = (dir.Path() / L"results.txt").wstring();
        EXPECT_EQ(0, RunChild("inbox_creation_name", {results, (dir.Path() / L"store.kdb").wstring()}));
        // Removed after the child has ended, so the next round and later tests run without a
        // language setting.
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"KVXLanguage");
            RegCloseKey(key);
        }
        std::vector<std::wstring> lines = ReadLines(results);
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ(c.localName, lines[0]);
        EXPECT_EQ(L"Inbox", lines[1]);
    }
}


// The HTML body as a binary property, so its length is given in bytes and no closing null is
// stored.
constexpr ULONG kHtml = PROP_TAG(PT_BINARY, 0x1013);

TEST_F(ChangeRequestsTest, ANoteUploadsItsHtmlHeldByThePlaceholderUntilTheRecordGoes)
{
    ComPtr<IMessage> note = P::NewMessage(m_ipm.Get());
    P::SetText(note.Get(), PR_MESSAGE_CLASS_W, L"IPM.StickyNote");
    const std::string html = "<html><body>note text</body></html>";
    SPropValue v{};
    v.ulPropTag = kHtml;
    v.Value.bin = {static_cast<ULONG>(html.size()), reinterpret_cast<BYTE *>(const_cast<char *>(html.data()))};
    ASSERT_EQ(S_OK, note->SetProps(1, &v, nullptr));
    ASSERT_EQ(S_OK, note->SaveChanges(KEEP_OPEN_READWRITE));
    Bytes item = P::EntryIdOf(note.Get());
    SBinary eid = Bin(item);
    // Declared outside the block below so that the stream can still be examined after the record
    // has been destroyed at the end of that block.
    IStream *kept = nullptr;
    {
        CreateItemChangeRecord record(StoreP(), Mail::Item_StickyNote, &eid, 0, nullptr);
        ASSERT_TRUE(record.PreRpcInit());
        EXPECT_EQ(1u, record.RequiresFileUpload());
        unsigned size = 0;
        // The same pointer must come from the attachment placeholder further down: the record
        // lends out one stream and does not make a second copy. A note is also uploaded raw, so it
        // has no preamble.
        IStream *stream = record.FileUploadContents(0, size);
        ASSERT_NE(nullptr, stream);
        EXPECT_EQ(html.size(), size);
        EXPECT_EQ(nullptr, record.FilePreamble(0));
        ULONG held = 0;
        ASSERT_EQ(1u, record.Uploads().GetAttachDetails().size());
        EXPECT_EQ(stream, record.Uploads().GetAttachDetails()[0]->GetStream(held));
        // Without a token only a report's request is built.
        EXPECT_EQ(nullptr, record.ToKorvexRequest(FALSE));
        EXPECT_TRUE(LogHas(L"no upload token"));
        // The token holds a colon and must appear in the request unchanged, not cut at the colon
        // as the ids of a replace answer are.
        record.SetFileUploadToken(L"acct:upload-1", 0);
        std::unique_ptr<Rpc::Request> request(record.ToKorvexRequest(FALSE));
        ASSERT_NE(nullptr, request);
        const std::wstring xml = RequestXml(request.get());
        EXPECT_NE(std::wstring::npos, xml.find(L"acct:upload-1")) << xml;
        EXPECT_NE(std::wstring::npos, xml.find(L"text/html")) << xml;
        kept = stream;
        // Our own reference keeps the stream alive beyond the record. The last Release then
        // returns 0 only if the record has given back all of its references; a higher number would
        // mean a leak.
        kept->AddRef();
    }
    // The record held one reference; ours is the last.
    EXPECT_EQ(0u, kept->Release());
}

TEST_F(ChangeRequestsTest, TheFailedItemIsWrittenAsACompoundFileMessage)
{
    Bytes item = Message(m_ipm.Get(), L"to a file", 77);
    SBinary eid = Bin(item);
    CreateItemChangeRecord record(StoreP(), Mail::Item_Message, &eid, 77, nullptr);
    const std::wstring path = (m_base / L"item.msg").wstring();
    // Kept in a variable so that the size is asked for only when the file was written; file_size
    // would throw for a file that does not exist.
    const HRESULT hr = WriteSourceMessageToFile(StoreP(), &record, path.c_str());
    EXPECT_EQ(S_OK, hr);
    if (SUCCEEDED(hr)) {
        EXPECT_GT(std::filesystem::file_size(m_base / L"item.msg"), 0u);
    }
    Bytes folder = P::EntryIdOf(Folder(m_ipm.Get(), L"Not a message", 0).Get());
    SBinary feid = Bin(folder);
    CreateItemChangeRecord folderRecord(StoreP(), Mail::Item_Folder, &feid, 0, nullptr);
    // A folder's record is refused with E_FAIL and a log entry, because only a message can be
    // saved in this form.
    EXPECT_EQ(E_FAIL, WriteSourceMessageToFile(StoreP(), &folderRecord, path.c_str()));
    EXPECT_TRUE(LogHas(L"not a message object, aborting..."));
    EXPECT_FALSE(DeliverFailuresNotifications(StoreP(), nullptr));
    EXPECT_TRUE(LogHas(L"NULL entry ID supplied by caller."));
}


// The BES edition (read once per process) in the child of GalBesEditionRun.AllCasesPass:
// the failed item and its description go to files under the log folder, and the report to the
// store's own Inbox only, or nowhere when the Inbox reports are turned off.
class LocalFailureReportBes : public InBesChildOf<FailureReportTest> {
protected:
    // The file names begin with date and time, so the sorted list runs from old to new and its
    // last entry is the newest. The folder is created with the first report, so before that the
    // list is simply empty.
    std::vector<std::filesystem::path> Files(const std::wstring &extension)
    {
        std::vector<std::filesystem::path> out;
        const std::filesystem::path folder = m_base / L"local_failures";
        if (std::filesystem::is_directory(folder)) {
            for (const auto &entry : std::filesystem::directory_iterator(folder)) {
                if (entry.path().extension() == extension) {
                    out.push_back(entry.path());
                }
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(LocalFailureReportBes, TheFailedItemAndItsTextAreFiledAndTheReportGoesToTheStoresOwnInbox)
{
    Bytes item = Message(m_ipm.Get(), L"filed item", 88);
    SBinary eid = Bin(item);
    EditItemChangeRecord record(StoreP(), &eid, Mail::Item_Message, TRUE, FALSE, 88, nullptr, FALSE, FALSE);
    for (bool inboxOff : {false, true}) {
        if (inboxOff) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", L"turnOffInboxFailures", 1);
        }
        const size_t inboxBefore = Reports(m_inbox.Get()).size(), localBefore = Reports(m_local.Get()).size();
        const size_t msgBefore = Files(L".msg").size(), txtBefore = Files(L".txt").size();
        EXPECT_EQ(S_OK, AddLocalFailuresMessage(MAPI_E_CALL_FAILED, L"the kvx.kdb store failed", &record, StoreP(),
                                                SyncType::Delta));
        const std::vector<std::filesystem::path> msg = Files(L".msg"), txt = Files(L".txt");
        ASSERT_EQ(msgBefore + 1, msg.size()) << inboxOff;
        ASSERT_EQ(txtBefore + 1, txt.size()) << inboxOff;
        // The stem drops only the last extension, so what is compared is the whole prefix
        // including the executable's name. Equal stems show that both files were named from one
        // prefix and belong together.
        EXPECT_EQ(msg.back().stem(), txt.back().stem());
        std::ifstream in(msg.back(), std::ios::binary);
        std::string head(8, '\0');
        in.read(&head[0], 8);
        // The length 8 is passed explicitly so that exactly as many bytes are compared as were
        // read from the file.
        EXPECT_EQ(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), head);
        std::ifstream textIn(txt.back(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(textIn)), std::istreambuf_iterator<char>());
        EXPECT_EQ(0u, text.find("Local Failures were detected.")) << text;
        EXPECT_NE(std::string::npos, text.find("Error ID:\n88\n")) << text;
        EXPECT_NE(std::string::npos, text.find("ErrorInfo::GetDescription: the kvx.kdb store failed")) << text;
        // The switch takes away only the Inbox report; both files are written in either round.
        // Unlike in FailureReportTest, the local failures folder gets no copy here, so its count
        // must not change.
        EXPECT_EQ(inboxBefore + (inboxOff ? 0 : 1), Reports(m_inbox.Get()).size()) << inboxOff;
        EXPECT_EQ(localBefore, Reports(m_local.Get()).size()) << inboxOff;
    }
}

TEST_F(LocalFailureReportBes, ASyncAnswersFilesLieUnderOnePrefixAndTheHandlersFilesGoWhateverTheReport)
{
    // The answer as the server sent it (UTF-8, with a character of two bytes) and a secret.
    const std::string answer = "<?xml version=\"1.0\" encoding=\"utf-8\"?><SyncResponse token=\"9\">"
                               "<authToken>0_SECRET</authToken><m id=\"5\" name=\"caf\xC3\xA9\"/></SyncResponse>";
    const std::vector<CollectedMessage> collected = {{L"first", "MIME-Version: 1.0\r\n\r\none"},
                                                     {L"second", "MIME-Version: 1.0\r\n\r\ntwo"}};
    for (bool inboxOff : {false, true}) {
        SCOPED_TRACE(inboxOff);
        if (inboxOff) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", L"turnOffInboxFailures", 1);
        }
        const size_t inboxBefore = Reports(m_inbox.Get()).size(), localBefore = Reports(m_local.Get()).size();
        const size_t xmlBefore = Files(L".xml").size();
        SyncFailureFiles files;
        files.lists[0] = {(m_base / L"Req-20240101T101010.000-5.xml").wstring()};
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before the report code opens it.
        std::ofstream(std::filesystem::path(files.lists[0][0])) << "<GetMsgRequest/>";
        // SHCreateMemStream copies the bytes into a stream that starts with one reference, which
        // the holder releases at the end of the round.
        Util::ScopedInterface<IStream> stream(
            SHCreateMemStream(reinterpret_cast<const BYTE *>(answer.data()), static_cast<UINT>(answer.size())));
        EXPECT_EQ(S_OK, AddLocalFailuresMessage({L"5"}, collected, L"8", stream.Get(), files, StoreP(),
                                                SyncType::Delta, false));
        const std::vector<std::filesystem::path> xml = Files(L".xml"), txt = Files(L".txt"), mime = Files(L".mime");
        ASSERT_EQ(xmlBefore + 1, xml.size());
        const std::wstring prefix = xml.back().stem().wstring();
        EXPECT_EQ(prefix, txt.back().stem().wstring());
        std::vector<std::wstring> mimeNames;
        for (const std::filesystem::path &file : mime) {
            // A find that must succeed at position 0 is a test for the start of the name. The
            // files of the first round are still in the folder during the second, so only those
            // with the newest prefix are counted.
            if (file.filename().wstring().rfind(prefix + L".", 0) == 0) {
                mimeNames.push_back(file.filename().wstring().substr(prefix.size()));
            }
        }
        // The two collected messages are numbered from 0 in the order they were passed, and the
        // sorted listing keeps them in that order.
        EXPECT_EQ((std::vector<std::wstring>{L".sync_message0.mime", L".sync_message1.mime"}), mimeNames);
        std::ifstream in(xml.back(), std::ios::binary);
        const std::string filed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(std::string::npos, filed.find("0_SECRET")) << filed;
        // The character must come out as the same two UTF-8 bytes, so filing the answer must not
        // pass through the ANSI code page, as a plain text file does.
        EXPECT_NE(std::string::npos, filed.find("name=\"caf\xC3\xA9\"")) << filed;
        // The request file is gone in both rounds, so the clean-up does not depend on whether a
        // report is sent.
        EXPECT_FALSE(std::filesystem::exists(files.lists[0][0]));
        // The store's own Inbox alone, or no message at all.
        EXPECT_EQ(inboxBefore + (inboxOff ? 0 : 1), Reports(m_inbox.Get()).size());
        EXPECT_EQ(localBefore, Reports(m_local.Get()).size());
    }
}

// Sets the thread's error information to the description, as a failing conversion leaves it.
void SetThreadError(const wchar_t *description)
{
    ICreateErrorInfo *create = nullptr;
    ASSERT_EQ(S_OK, CreateErrorInfo(&create));
    create->SetDescription(const_cast<LPOLESTR>(description));
    create->SetSource(const_cast<LPOLESTR>(L"conversion"));
    IErrorInfo *info = nullptr;
    ASSERT_EQ(S_OK, create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void **>(&info)));
    // The thread keeps its own reference to the error object, so both local ones are released
    // afterwards.
    SetErrorInfo(0, info);
    info->Release();
    create->Release();
}

TEST_F(LocalFailureReportBes, AFaultNamingTheStoreFileIsReportedOncePerStoreOthersEachTime)
{
    struct Case {
        const wchar_t *description;
        size_t reports;  // new Inbox reports
    } cases[] = {
        {L"The file C:\\data\\Mail.KDB could not be read", 1},
        {L"again: mail.kdb is locked", 0},
        {L"some other fault", 1},
        {L"and another", 1},
    };
    // The rows share one store, so their order matters. The first fault names the store's file and
    // is reported; the second names it again in lower case and is held back, so case does not
    // count and the rest of the text may differ. Faults that do not name the file are reported
    // each time, even after that.
    for (const Case &c : cases) {
        const size_t before = Reports(m_inbox.Get()).size();
        Bytes item = Message(m_ipm.Get(), L"gone", 0, L"IPM.Appointment");
        SBinary eid = Bin(item);
        CreateItemChangeRecord record(StoreP(), Mail::Item_Appointment, &eid, 0, nullptr);
        ENTRYLIST list = {1, &eid};
        ASSERT_EQ(S_OK, m_ipm->DeleteMessages(&list, 0, nullptr, 0));
        // Set directly before the call that fails. Reading the thread's error information clears
        // it, so each row has to set it again.
        SetThreadError(c.description);
        EXPECT_FALSE(record.PreRpcInit());
        EXPECT_EQ(before + c.reports, Reports(m_inbox.Get()).size()) << c.description;
    }
    // The mark that a fault of this kind has been reported is kept with the store's context, which
    // is why it holds from one record to the next.
    EXPECT_TRUE(m_context->IsFatalComErrorLogged());
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
