// The sync, waitset, document, item, folder, tag, draft, send and filter-rule calls as the server
// reads them, without a session (no capability is reported), and the answers they are read from.
#include <windows.h>
#include <mapix.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Convert/ContactAttributes.h"
#include "Convert/ContactGroupMembers.h"
#include "LogCapture.h"
#include "Logging/LogBits.h"
#include "Mapi/Memory.h"
#include "Requests/ActionRequest.h"
#include "Requests/AddMsgRequest.h"
#include "Requests/AddMsgResponse.h"
#include "Requests/AttachmentDetails.h"
#include "Requests/CreateContactRequest.h"
#include "Requests/CreateContactResponse.h"
#include "Requests/CreateFolderRequest.h"
#include "Requests/CreateFolderResponse.h"
#include "Requests/CreateTagRequest.h"
#include "Requests/CreateTagResponse.h"
#include "Requests/CreateWaitSetRequest.h"
#include "Requests/DestroyWaitSetRequest.h"
#include "Requests/GetAppointmentRequest.h"
#include "Requests/GetContactsRequest.h"
#include "Requests/GetFilterRulesRequest.h"
#include "Requests/GetItemRequest.h"
#include "Requests/GetItemResponse.h"
#include "Requests/ModifyContactRequest.h"
#include "Requests/ModifyFilterRulesRequest.h"
#include "Requests/RequestTexts.h"
#include "Requests/SaveDocumentRequest.h"
#include "Requests/SaveDocumentResponse.h"
#include "Requests/SaveDraftRequest.h"
#include "Requests/SaveDraftResponse.h"
#include "Requests/SearchGalRequest.h"
#include "Requests/SendMsgRequest.h"
#include "Requests/SyncGalRequest.h"
#include "Requests/SyncGalResponse.h"
#include "Requests/SyncRequest.h"
#include "Requests/SyncResponse.h"
#include "Requests/WaitSetRequest.h"
#include "SoapTest.h"

namespace Korvex::Test::ItemRequestsTest {

using namespace Korvex::Rpc;
using Mail::MailItemType;

using ItemRequests = SoapTest;

// The value of an attribute of the first element the query selects in the sent envelope.
std::vector<std::wstring> SentValues(const Request &request, const wchar_t *query)
{
    Doc sent(LoadXml(Dom::Xml(request.GetDocument())));
    return sent ? SelectTexts(sent.Get(), query) : std::vector<std::wstring>{L"(does not parse)"};
}

// The attribute names of the sent call element (or of one below it), in document order.
std::vector<std::wstring> AttributeOrder(const Request &request, const wchar_t *query)
{
    Doc sent(LoadXml(Dom::Xml(request.GetDocument())));
    std::vector<std::wstring> names = SelectNames(sent.Get(), query);
    names.erase(std::remove(names.begin(), names.end(), L"xmlns"), names.end());
    return names;
}

TEST_F(ItemRequests, EachCallWritesItsElementAndAttributes)
{
    Mail::MessageFlags unread;
    unread.FromString(L"u");
    Mail::MessageFlags post;
    post.FromString(L"^");
    const ACL noGrants;
    ACL oneGrant(1);
    oneGrant[0].granteeId = L"all";
    oneGrant[0].rights = 1;
    struct Case {
        const char *name;
        std::function<std::unique_ptr<Request>()> make;
        const wchar_t *callName;
        const wchar_t *call;
    };
    const Case cases[] = {
        {"bare sync", [] { return std::make_unique<SyncRequest>(); }, L"SyncRequest",
         L"<SyncRequest xmlns='urn:korvexMail'/>"},
        {"sync with an empty token and a negative folder", [] { return std::make_unique<SyncRequest>(L"", -4); },
         L"SyncRequest", L"<SyncRequest xmlns='urn:korvexMail' token=''/>"},
        {"GAL sync without token", [] { return std::make_unique<SyncGalRequest>(); }, L"SyncGalRequest",
         L"<SyncGalRequest xmlns='urn:korvexAccount' idOnly='true'/>"},
        {"GAL sync with an empty token", [] { return std::make_unique<SyncGalRequest>(L""); }, L"SyncGalRequest",
         L"<SyncGalRequest xmlns='urn:korvexAccount' idOnly='true'/>"},
        {"GAL sync", [] { return std::make_unique<SyncGalRequest>(L"12"); }, L"SyncGalRequest",
         L"<SyncGalRequest xmlns='urn:korvexAccount' token='12' idOnly='true'/>"},
        {"create waitset", [] { return std::make_unique<CreateWaitSetRequest>(L"all", 0); }, L"CreateWaitSetRequest",
         L"<CreateWaitSetRequest xmlns='urn:korvexMail' defTypes='all'/>"},
        {"admin create waitset", [] { return std::make_unique<CreateWaitSetRequest>(nullptr, 1); },
         L"AdminCreateWaitSetRequest", L"<AdminCreateWaitSetRequest xmlns='urn:korvexAdmin' defTypes=''/>"},
        {"waitset", [] { return std::make_unique<WaitSetRequest>(L"ws-1", L"3", L"all", 0, L"1"); },
         L"WaitSetRequest",
         L"<WaitSetRequest xmlns='urn:korvexMail' waitSet='ws-1' seq='3' block='1' defTypes='all'/>"},
        {"admin waitset", [] { return std::make_unique<WaitSetRequest>(L"ws-1", nullptr, L"all", 1, L"0"); },
         L"AdminWaitSetRequest",
         L"<AdminWaitSetRequest xmlns='urn:korvexAdmin' waitSet='ws-1' seq='' block='0' defTypes='all'/>"},
        {"destroy waitset", [] { return std::make_unique<DestroyWaitSetRequest>(L"ws-1", 0); },
         L"DestroyWaitSetRequest", L"<DestroyWaitSetRequest xmlns='urn:korvexMail' waitSet='ws-1'/>"},
        {"admin destroy waitset", [] { return std::make_unique<DestroyWaitSetRequest>(L"ws-1", 1); },
         L"AdminDestroyWaitSetRequest", L"<AdminDestroyWaitSetRequest xmlns='urn:korvexAdmin' waitSet='ws-1'/>"},
        {"get item", [] { return std::make_unique<GetItemRequest>(-7); }, L"GetItemRequest",
         L"<GetItemRequest xmlns='urn:korvexMail'><item id='-7'/></GetItemRequest>"},
        {"new unnamed HTML document",
         [] { return std::make_unique<SaveDocumentRequest>(0, 0, L"", L"up-1", 0, L"TEXT/HTML", 0); },
         L"SaveDocumentRequest",
         L"<SaveDocumentRequest xmlns='urn:korvexMail'><doc name='-unnamed-' ct='TEXT/HTML' f='t'>"
         L"<upload id='up-1'/></doc></SaveDocumentRequest>"},
        {"new version of a document",
         [] { return std::make_unique<SaveDocumentRequest>(300, 16, L"a.png", L"up-2", 4, L"image/png", 1); },
         L"SaveDocumentRequest",
         L"<SaveDocumentRequest xmlns='urn:korvexMail'><doc id='300' l='16' name='a.png' ct='image/png' ver='4'>"
         L"<upload id='up-2'/></doc></SaveDocumentRequest>"},
        {"mark a message unread", [] { return std::make_unique<ActionRequest>(Mail::Item_Message, 257, ActionRequest::OP_UNREAD); },
         L"MsgActionRequest", L"<MsgActionRequest xmlns='urn:korvexMail'><action id='257' op='!read'/></MsgActionRequest>"},
        {"move a folder to folder 0",
         [] { return std::make_unique<ActionRequest>(Mail::Item_Folder, 300, ActionRequest::OP_MOVE, 0L, L"kept"); },
         L"FolderActionRequest",
         L"<FolderActionRequest xmlns='urn:korvexMail'><action id='300' op='move' l='0'/></FolderActionRequest>"},
        {"rename a tag with its colour",
         [] { return std::make_unique<ActionRequest>(Mail::Item_Tag, 65, ActionRequest::OP_RENAME, L"", 0x0080FFul); },
         L"ItemActionRequest",
         L"<ItemActionRequest xmlns='urn:korvexMail'><action id='65' op='rename' name='' rgb='#FF8000'/>"
         L"</ItemActionRequest>"},
        {"an op outside the table, on a contact",
         [] { return std::make_unique<ActionRequest>(Mail::Item_Contact, 5, static_cast<ActionRequest::OP>(10)); },
         L"ContactActionRequest",
         L"<ContactActionRequest xmlns='urn:korvexMail'><action id='5' op=''/></ContactActionRequest>"},
        {"update with flags and grants (no session: no document view)",
         [&] {
             return std::make_unique<ActionRequest>(Mail::Item_StickyNote, 301, ActionRequest::OP_UPDATE, 16L, L"d",
                                                    L"#", &oneGrant, 1);
         },
         L"ItemActionRequest",
         L"<ItemActionRequest xmlns='urn:korvexMail'><action id='301' op='update' l='16' name='d' f='#'>"
         L"<acl><grant gt='all' kvd='00000000-0000-0000-0000-000000000000' perm='r'/></acl></action>"
         L"</ItemActionRequest>"},
        {"message flags without tags",
         [&] { return std::make_unique<ActionRequest>(Mail::Item_Message, 9, ActionRequest::OP_UPDATE, nullptr, nullptr, unread, 0); },
         L"MsgActionRequest",
         L"<MsgActionRequest xmlns='urn:korvexMail'><action id='9' op='update' f='u'/></MsgActionRequest>"},
        {"add a message to Sent",
         [&] { return std::make_unique<AddMsgRequest>(L"up-3", L"1700000000000", 5, nullptr, nullptr, unread, 0, 0); },
         L"AddMsgRequest",
         L"<AddMsgRequest xmlns='urn:korvexMail' filterSent='1'><m aid='up-3' l='5' d='1700000000000' f='u' "
         L"noICal='1'/></AddMsgRequest>"},
        {"a post added to Sent is not filtered",
         [&] { return std::make_unique<AddMsgRequest>(L"up-3", nullptr, 5, nullptr, nullptr, post, 0, 0); },
         L"AddMsgRequest", L"<AddMsgRequest xmlns='urn:korvexMail'><m aid='up-3' l='5' f='^' noICal='1'/></AddMsgRequest>"},
        {"a message added to the Inbox",
         [] { return std::make_unique<AddMsgRequest>(L"up-3", nullptr, 2, nullptr, nullptr, Mail::MessageFlags(), 0, 0); },
         L"AddMsgRequest", L"<AddMsgRequest xmlns='urn:korvexMail'><m aid='up-3' l='2' noICal='1'/></AddMsgRequest>"},
        {"a contact folder", [&] { return std::make_unique<CreateFolderRequest>(L"People", 1, Mail::Item_Contact, &noGrants, 1, 1); },
         L"CreateFolderRequest",
         L"<CreateFolderRequest xmlns='urn:korvexMail'><folder name='People' l='1' view='contact' fie='1' f='#'/>"
         L"</CreateFolderRequest>"},
        {"a document folder without a version 8 server",
         [&] { return std::make_unique<CreateFolderRequest>(L"Docs", 1, Mail::Item_StickyNote, &oneGrant, 0, 0); },
         L"CreateFolderRequest",
         L"<CreateFolderRequest xmlns='urn:korvexMail'><folder name='Docs' l='1'><acl>"
         L"<grant gt='all' kvd='00000000-0000-0000-0000-000000000000' perm='r'/></acl></folder></CreateFolderRequest>"},
        {"a mail folder", [] { return std::make_unique<CreateFolderRequest>(L"Mail", 2, Mail::Item_Message, nullptr, 0, 0); },
         L"CreateFolderRequest",
         L"<CreateFolderRequest xmlns='urn:korvexMail'><folder name='Mail' l='2'/></CreateFolderRequest>"},
        {"a coloured tag", [] { return std::make_unique<CreateTagRequest>(L"Red", 0x00112233ul); }, L"CreateTagRequest",
         L"<CreateTagRequest xmlns='urn:korvexMail'><tag name='Red' rgb='#332211'/></CreateTagRequest>"},
        {"a tag without colour", [] { return std::make_unique<CreateTagRequest>(L"Plain", 0xFFFFFFFFul); },
         L"CreateTagRequest", L"<CreateTagRequest xmlns='urn:korvexMail'><tag name='Plain'/></CreateTagRequest>"},
        {"an appointment", [] { return std::make_unique<GetAppointmentRequest>(400, 0); }, L"GetAppointmentRequest",
         L"<GetAppointmentRequest xmlns='urn:korvexMail' id='400' sync='1'/>"},
        {"a task", [] { return std::make_unique<GetAppointmentRequest>(401, 1); }, L"GetTaskRequest",
         L"<GetTaskRequest xmlns='urn:korvexMail' id='401' sync='1'/>"},
        {"filter rules", [] { return std::make_unique<GetFilterRulesRequest>(); }, L"GetFilterRulesRequest",
         L"<GetFilterRulesRequest xmlns='urn:korvexMail'/>"},
        {"filter rules saved", [] { return std::make_unique<ModifyFilterRulesRequest>(); }, L"ModifyFilterRulesRequest",
         L"<ModifyFilterRulesRequest xmlns='urn:korvexMail'/>"},
        {"send plainly", [] { return std::make_unique<SendMsgRequest>(L"up-4", 7, 0, 0); }, L"SendMsgRequest",
         L"<SendMsgRequest xmlns='urn:korvexMail' noSave='1' suid='7'><m aid='up-4'/></SendMsgRequest>"},
        {"send a calendar forward", [] { return std::make_unique<SendMsgRequest>(L"up-4", 4294967295ul, 1, 1); },
         L"SendMsgRequest",
         L"<SendMsgRequest xmlns='urn:korvexMail' noSave='1' isCalendarForward='1' needCalendarSentByFixup='1' "
         L"suid='4294967295'><m aid='up-4'/></SendMsgRequest>"},
        {"search without a name", [] { return std::make_unique<SearchGalRequest>(nullptr); }, L"SearchGalRequest",
         L"<SearchGalRequest xmlns='urn:korvexAccount'><name/></SearchGalRequest>"},
        {"a new draft (no session: no tags)",
         [] { return std::make_unique<SaveDraftRequest>(L"up-5", 0, 0, Mail::TagIdList{64}, Mail::TagNameList{L"W"}); },
         L"SaveDraftRequest", L"<SaveDraftRequest xmlns='urn:korvexMail'><m aid='up-5' id='0'/></SaveDraftRequest>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Request> request = c.make();
        EXPECT_STREQ(c.callName, request->CallName());
        EXPECT_EQ(CanonicalElement(c.call), SentCall(*request));
    }
}

TEST_F(ItemRequests, AttributesStandInTheirOrder)
{
    SyncRequest sync(L"t", 2, 30);
    EXPECT_EQ((std::vector<std::wstring>{L"token", L"l", L"calCutoff"}),
              AttributeOrder(sync, L"/soap:Envelope/soap:Body/mail:SyncRequest/@*"));
    SaveDocumentRequest save(1, 2, L"n", L"u", 3, L"text/html", 0);
    EXPECT_EQ((std::vector<std::wstring>{L"id", L"l", L"name", L"ct", L"f", L"ver"}),
              AttributeOrder(save, L"//mail:SaveDocumentRequest/mail:doc/@*"));
    SendMsgRequest send(L"u", 1, 1, 1);
    EXPECT_EQ((std::vector<std::wstring>{L"noSave", L"isCalendarForward", L"needCalendarSentByFixup", L"suid"}),
              AttributeOrder(send, L"//mail:SendMsgRequest/@*"));
    WaitSetRequest wait(L"w", L"0", L"all", 0, L"1");
    EXPECT_EQ((std::vector<std::wstring>{L"waitSet", L"seq", L"block", L"defTypes"}),
              AttributeOrder(wait, L"//mail:WaitSetRequest/@*"));
}

TEST_F(ItemRequests, TheCalendarCutOffIsWholeSecondsLessTheDays)
{
    auto nowMs = [] {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER value{{now.dwLowDateTime, now.dwHighDateTime}};
        return static_cast<long long>((value.QuadPart - 116444736000000000ull) / 10000ull);
    };
    const long long before = nowMs();
    SyncRequest sync(L"t", 2, 30);
    const long long after = nowMs();
    std::vector<std::wstring> cutoff = SentValues(sync, L"//mail:SyncRequest/@calCutoff");
    ASSERT_EQ(1u, cutoff.size());
    const long long value = _wtoi64(cutoff[0].c_str());
    EXPECT_EQ(0, value % 1000);
    EXPECT_GE(value, (before / 1000) * 1000 - 30ll * 86400000);
    EXPECT_LE(value, after - 30ll * 86400000);
    // The product is unsigned: a cut-off further back than 1970 wraps to a negative instant.
    EXPECT_LT(SyncRequest::CalendarCutoff(4000000000ul), 0);
}

TEST_F(ItemRequests, WaitSetAccountsShareOneElementPerOperationLatestUseLast)
{
    WaitSetRequest wait(L"ws-1", L"0", L"all", 0, L"1");
    EXPECT_EQ(S_OK, wait.InsertAddNode(L"acct-1", L"all", L"5"));
    EXPECT_EQ(S_OK, wait.InsertRemoveNode(L"acct-2"));
    EXPECT_EQ(S_OK, wait.InsertAddNode(L"acct-3", nullptr, L""));
    EXPECT_EQ(E_INVALIDARG, wait.InsertUpdateNode(L"acct-1", L"all", nullptr));
    EXPECT_EQ(E_INVALIDARG, wait.InsertAddNode(nullptr, L"all", L"1"));
    EXPECT_EQ(E_INVALIDARG, wait.InsertRemoveNode(nullptr));
    EXPECT_EQ(CanonicalElement(L"<WaitSetRequest xmlns='urn:korvexMail' waitSet='ws-1' seq='0' block='1' defTypes='all'>"
                               L"<remove><a id='acct-2' types='all'/></remove>"
                               L"<add><a id='acct-1' types='all' token='5'/><a id='acct-3'/></add></WaitSetRequest>"),
              SentCall(wait));

    WaitSetRequest admin(L"ws-2", L"0", L"all", 1, L"1");
    EXPECT_EQ(S_OK, admin.InsertUpdateNode(L"acct-1", L"", L"9"));
    Doc sent(LoadXml(Dom::Xml(admin.GetDocument())));
    ASSERT_TRUE(sent);
    EXPECT_EQ((std::vector<std::wstring>{L"update"}), SelectNames(sent.Get(), L"/soap:Envelope/soap:Body/*/*"));
}

TEST_F(ItemRequests, DocumentRenamesAddOneDotEachTime)
{
    const std::wstring longName(300, L'n');
    SaveDocumentRequest save(0, 16, longName.c_str(), L"u", 0, nullptr, 0);
    ASSERT_TRUE(save.FixUpDocumentName());
    ASSERT_TRUE(save.FixUpDocumentName());
    EXPECT_EQ((std::vector<std::wstring>{longName + L".."}), SentValues(save, L"//mail:doc/@name"));
    SaveDocumentRequest overwrite(0, 16, L"n", L"u", 0, nullptr, 1);
    EXPECT_FALSE(overwrite.FixUpDocumentName());
    EXPECT_EQ((std::vector<std::wstring>{L"n"}), SentValues(overwrite, L"//mail:doc/@name"));

    ActionRequest move(Mail::Item_StickyNote, 301, ActionRequest::OP_MOVE, 16L, L"kept");
    ASSERT_TRUE(move.FixUpDocumentName());
    EXPECT_EQ((std::vector<std::wstring>{L"Update"}), SentValues(move, L"//mail:action/@op"));
    EXPECT_EQ((std::vector<std::wstring>{L"kept."}), SentValues(move, L"//mail:action/@name"));
    ASSERT_TRUE(move.FixUpDocumentName());
    EXPECT_EQ((std::vector<std::wstring>{L"kept.."}), SentValues(move, L"//mail:action/@name"));
    ActionRequest copy(move);
    EXPECT_EQ(SentCall(move), SentCall(copy));

    ActionRequest remove(Mail::Item_StickyNote, 301, ActionRequest::OP_DELETE, 16L, L"kept");
    EXPECT_FALSE(remove.FixUpDocumentName());
    ActionRequest unnamed(Mail::Item_StickyNote, 301, ActionRequest::OP_MOVE);
    EXPECT_FALSE(unnamed.FixUpDocumentName());
    ActionRequest folder(Mail::Item_Folder, 300, ActionRequest::OP_MOVE, 16L, L"kept");
    EXPECT_FALSE(folder.FixUpDocumentName());
}

TEST_F(ItemRequests, AnActionForAKindWithoutOneHasNoCallElement)
{
    for (int kind : {2, 8, -1}) {
        SCOPED_TRACE(kind);
        LogCapture log;
        ActionRequest request(static_cast<MailItemType>(kind), 257, ActionRequest::OP_READ);
        EXPECT_EQ(nullptr, request.CallName());
        EXPECT_FALSE(request.HasCallElement());
        wchar_t expected[64];
        swprintf(expected, 64, L"Received unsupported mail item type 0x%x", static_cast<unsigned>(kind));
        EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, expected));
    }
    EXPECT_TRUE(ActionRequest(Mail::Item_Task, 1, ActionRequest::OP_READ).HasCallElement());
}

TEST_F(ItemRequests, TagListsAreJoinedAsTheServerReadsThem)
{
    const Mail::TagNameList names = {L"a,b", L"c\\d", L"", L"e"};
    EXPECT_EQ(L"a\\,b,c\\\\d,,e", RequestTexts::JoinNames(&names));
    const Mail::TagIdList ids = {64, -1, 2147483647};
    EXPECT_EQ(L"64,-1,2147483647", RequestTexts::JoinIds(&ids));
    EXPECT_EQ(L"", RequestTexts::JoinIds(nullptr));
    EXPECT_EQ(L"", RequestTexts::JoinNames(nullptr));
    EXPECT_EQ(L"#000000", RequestTexts::Rgb(0xFF000000ul));
    EXPECT_EQ(L"#FF8000", RequestTexts::Rgb(0x000080FFul));

    struct Case {
        BOOL tagNames, tagIds;
        const wchar_t *names, *ids;
        bool idsAllowed;
        const wchar_t *written;
    };
    for (const Case &c : {Case{TRUE, TRUE, L"a", L"1", true, L"tn"}, Case{TRUE, TRUE, L"", L"1", true, nullptr},
                          Case{FALSE, TRUE, L"a", L"1", true, L"t"}, Case{FALSE, TRUE, L"a", L"1", false, nullptr},
                          Case{FALSE, TRUE, L"a", L"", true, nullptr}, Case{FALSE, FALSE, L"a", L"1", true, nullptr}}) {
        SCOPED_TRACE(testing::Message() << c.tagNames << c.tagIds << c.idsAllowed);
        Doc document;
        ASSERT_EQ(S_OK, Dom::CreateDocument(&document.m_pHeld));
        Util::ScopedInterface<IXMLDOMElement> element;
        ASSERT_EQ(S_OK, Dom::CreateElement(document.Get(), L"m", &element.m_pHeld));
        RequestTexts::Capabilities caps;
        caps.tagNames = c.tagNames;
        caps.tagIds = c.tagIds;
        const wchar_t *written = RequestTexts::SetTags(element.Get(), caps, c.names, c.ids, c.idsAllowed);
        EXPECT_EQ(c.written ? std::wstring(c.written) : L"(none)", written ? std::wstring(written) : L"(none)");
        std::wstring xml = Dom::Xml(element.Get());
        EXPECT_EQ(c.written != nullptr, xml.find(L"=") != std::wstring::npos) << xml;
    }
}

TEST_F(ItemRequests, ContactsWithoutASessionWriteNoTagsAndNoMembers)
{
    Mail::ContactAttributes attributes;
    attributes.put(L"lastName", L"Doe");
    attributes.put(L"email", L"a<b>&c");
    attributes.put(L"userCertificate", L"c1");
    attributes.put(L"userCertificate", L"c2");
    Mail::ContactGroupMembers members;
    members.put(L'I', L"x@example.test");
    AttachmentDetails photo;
    photo.SetUploadToken(L"up-9");
    photo.SetFileName("me.png");
    LogCapture log;
    CreateContactRequest create(7, attributes, members, &photo, Mail::TagIdList{64}, Mail::TagNameList{L"W"}, 0);
    EXPECT_EQ(CanonicalElement(L"<CreateContactRequest xmlns='urn:korvexMail'><cn l='7'><a n='email'>a&lt;b&gt;&amp;c</a>"
                               L"<a n='lastName'>Doe</a><a n='userCertificate'>c1</a><a n='userCertificate'>c2</a>"
                               L"<a n='image' aid='up-9' filename='me.png'/></cn></CreateContactRequest>"),
              SentCall(create));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Suppressing saving <m> nodes due to KXS version"));

    // Without the replace flag both certificate lists are cleared once, before their values.
    ModifyContactRequest modify(0, 1, 300, attributes, members, nullptr, Mail::TagNameList{L"W"});
    EXPECT_EQ(CanonicalElement(L"<ModifyContactRequest xmlns='urn:korvexMail' force='1'><cn id='300'>"
                               L"<a n='email'>a&lt;b&gt;&amp;c</a><a n='lastName'>Doe</a><a n='userCertificate'/>"
                               L"<a n='userCertificate' op='+'>c1</a><a n='userCertificate' op='+'>c2</a>"
                               L"<a n='userSMIMECertificate'/></cn></ModifyContactRequest>"),
              SentCall(modify));
    ModifyContactRequest plain(0, 0, 301, Mail::ContactAttributes(), Mail::ContactGroupMembers(), nullptr, {});
    EXPECT_EQ(CanonicalElement(L"<ModifyContactRequest xmlns='urn:korvexMail'><cn id='301'><a n='userCertificate'/>"
                               L"<a n='userSMIMECertificate'/></cn></ModifyContactRequest>"),
              SentCall(plain));
    ModifyContactRequest replace(1, 0, 302, attributes, members, nullptr, {});
    EXPECT_EQ(CanonicalElement(L"<ModifyContactRequest xmlns='urn:korvexMail' replace='1'><cn id='302'>"
                               L"<a n='email'>a&lt;b&gt;&amp;c</a><a n='lastName'>Doe</a><a n='userCertificate'>c1</a>"
                               L"<a n='userCertificate'>c2</a></cn></ModifyContactRequest>"),
              SentCall(replace));

    // An empty token, or one the ANSI code page cannot hold, writes no photo.
    for (const wchar_t *token : {L"", static_cast<const wchar_t *>(nullptr)}) {
        AttachmentDetails none;
        none.SetUploadToken(token);
        CreateContactRequest noPhoto(7, Mail::ContactAttributes(), Mail::ContactGroupMembers(), &none, {}, {}, 0);
        EXPECT_EQ(CanonicalElement(L"<CreateContactRequest xmlns='urn:korvexMail'><cn l='7'/></CreateContactRequest>"),
                  SentCall(noPhoto));
    }
}

TEST_F(ItemRequests, ContactsAreAskedForByStringOrNumericIds)
{
    const std::wstring longId = L"4d2f1e7a-0000-4000-8000-000000000001:" + std::wstring(400, L'7');
    const wchar_t *ids[] = {L"301", longId.c_str()};
    const wchar_t *names[] = {L"email", L"fullName"};
    GetContactsRequest byStrings(ids, 2, names, 2, 0, 0);
    EXPECT_EQ(nullptr, byStrings.CallName());
    EXPECT_EQ(CanonicalElement(L"<GetContactsRequest xmlns='urn:korvexMail' sync='1' returnHiddenAttrs='1' "
                               L"maxMembers='100'><a n='email'/><a n='fullName'/><cn id='301'/><cn id='" +
                               longId + L"'/></GetContactsRequest>"),
              SentCall(byStrings));
    GetContactsRequest withTemplate(ids, 1, nullptr, 0, 0, 1);
    EXPECT_STREQ(L"GetContactsRequest", withTemplate.CallName());
    const long numeric[] = {301, -2};
    GetContactsRequest byNumbers(numeric, 2, names, 1, 0);
    EXPECT_STREQ(L"GetContactsRequest", byNumbers.CallName());
    EXPECT_EQ(CanonicalElement(L"<GetContactsRequest xmlns='urn:korvexMail' sync='1'><a n='email'/><cn id='301'/>"
                               L"<cn id='-2'/></GetContactsRequest>"),
              SentCall(byNumbers));
}

class ItemAnswers : public SoapTest {
protected:
    void SetUp() override
    {
        SoapTest::SetUp();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    }

    // The caller owns the document.
    static IXMLDOMDocument2 *Answer(const std::wstring &body)
    {
        IXMLDOMDocument2 *document = LoadXml(AnswerEnvelope(body));
        EXPECT_TRUE(document);
        return document;
    }
};

TEST_F(ItemAnswers, SyncTokensAreMapiCopies)
{
    Doc sync(Answer(L"<SyncResponse xmlns='urn:korvexMail' token='42' md='1'/>"));
    SyncResponse response(sync.Get());
    wchar_t *token = response.SyncToken();
    ASSERT_NE(nullptr, token);
    EXPECT_STREQ(L"42", token);
    Mapi::Memory::FreeBuffer(token);
    Doc gal(Answer(L"<SyncGalResponse xmlns='urn:korvexAccount' token='7'/>"));
    wchar_t *galToken = SyncGalResponse(gal.Get()).SyncToken();
    EXPECT_STREQ(L"7", galToken);
    Mapi::Memory::FreeBuffer(galToken);
    Doc bare(Answer(L"<SyncResponse xmlns='urn:korvexMail'/>"));
    EXPECT_EQ(nullptr, SyncResponse(bare.Get()).SyncToken());
    Doc other(Answer(L"<SyncGalResponse xmlns='urn:korvexMail' token='7'/>"));
    EXPECT_EQ(nullptr, SyncGalResponse(other.Get()).SyncToken());
}

TEST_F(ItemAnswers, ADocumentsMetadataAndItsDefaults)
{
    Doc full(Answer(L"<GetItemResponse xmlns='urn:korvexMail'><doc id='300' ver='3' name='a.txt' f='t' t='64' "
                      L"tn='a\\,b' md='86400' cd='1'/></GetItemResponse>"));
    GetItemResponse item(full.Get());
    EXPECT_EQ(3u, item.DocVersion());
    EXPECT_STREQ(L"a.txt", item.DocName());
    EXPECT_STREQ(L"t", item.DocFlags());
    EXPECT_STREQ(L"64", item.DocTagIds());
    EXPECT_STREQ(L"a\\,b", item.DocTagNames());
    SYSTEMTIME time{};
    FileTimeToSystemTime(&item.DocTime(), &time);
    EXPECT_EQ((std::vector<int>{1970, 1, 2}), (std::vector<int>{time.wYear, time.wMonth, time.wDay}));
    GetItemResponse copy(item);
    EXPECT_NE(item.DocName(), copy.DocName());
    EXPECT_STREQ(L"a.txt", copy.DocName());

    for (const wchar_t *body : {L"<GetItemResponse xmlns='urn:korvexMail'><doc cd='0'/></GetItemResponse>",
                                L"<GetItemResponse xmlns='urn:korvexMail'/>",
                                L"<GetItemResponse xmlns='urn:korvexMail'><doc ver='x' md='soon'/></GetItemResponse>"}) {
        SCOPED_TRACE(body);
        Doc bare(Answer(body));
        GetItemResponse empty(bare.Get());
        EXPECT_EQ(std::wstring(body).find(L"ver='x'") != std::wstring::npos ? 0u : 1u, empty.DocVersion());
        EXPECT_EQ(nullptr, empty.DocName());
        EXPECT_EQ(nullptr, empty.DocTagNames());
        FileTimeToSystemTime(&empty.DocTime(), &time);
        EXPECT_EQ((std::vector<int>{1970, 1, 1, 0}), (std::vector<int>{time.wYear, time.wMonth, time.wDay, time.wHour}));
    }
}

TEST_F(ItemAnswers, IdsOfTheAnswersAndWhatTheyReadWithoutThem)
{
    LogCapture log;
    struct Case {
        const wchar_t *body;
        long id;
    };
    const Case adds[] = {{L"<AddMsgResponse xmlns='urn:korvexMail'><m id='257'/></AddMsgResponse>", 257},
                         {L"<AddMsgResponse xmlns='urn:korvexMail'><m/></AddMsgResponse>", 0},
                         {L"<AddMsgResponse xmlns='urn:korvexMail'><m id='x1'/></AddMsgResponse>", 0},
                         {L"<AddMsgResponse xmlns='urn:korvexMail'><m id='99999999999'/></AddMsgResponse>", 0}};
    for (const Case &c : adds) {
        SCOPED_TRACE(c.body);
        Doc document(Answer(c.body));
        EXPECT_EQ(c.id, AddMsgResponse(document.Get()).Id());
    }
    EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"id='x1' is not a number"));

    Doc tag(Answer(L"<CreateTagResponse xmlns='urn:korvexMail'><tag id='65' name='x'/></CreateTagResponse>"));
    EXPECT_EQ(65, CreateTagResponse(tag.Get()).Id());
    Doc contact(Answer(L"<CreateContactResponse xmlns='urn:korvexMail'><cn id='300'/></CreateContactResponse>"));
    EXPECT_EQ(300, CreateContactResponse(contact.Get()).Id());

    Doc folder(Answer(L"<CreateFolderResponse xmlns='urn:korvexMail'><folder id='301' l='2' name='Sub'/>"
                        L"</CreateFolderResponse>"));
    CreateFolderResponse created(folder.Get());
    EXPECT_EQ((std::vector<long>{301, 2}), (std::vector<long>{created.FolderId(), created.ParentFolderId()}));
    EXPECT_STREQ(L"Sub", created.FolderName());
    Doc noFolder(Answer(L"<CreateFolderResponse xmlns='urn:korvexMail'/>"));
    CreateFolderResponse none(noFolder.Get());
    EXPECT_EQ((std::vector<long>{0, 0}), (std::vector<long>{none.FolderId(), none.ParentFolderId()}));
    EXPECT_EQ(nullptr, none.FolderName());

    Doc saved(Answer(L"<SaveDocumentResponse xmlns='urn:korvexMail'><doc id='302' ver='2' name='a.'/>"
                       L"</SaveDocumentResponse>"));
    SaveDocumentResponse document(saved.Get());
    EXPECT_EQ(302, document.DocId());
    EXPECT_EQ(2u, document.DocVersion());
    EXPECT_STREQ(L"a.", document.DocName());
    Doc noDoc(Answer(L"<SaveDocumentResponse xmlns='urn:korvexMail'/>"));
    SaveDocumentResponse empty(noDoc.Get());
    EXPECT_EQ(0, empty.DocId());
    EXPECT_EQ(0u, empty.DocVersion());
    EXPECT_EQ(nullptr, empty.DocName());

    for (const Case &c : {Case{L"<SaveDraftResponse xmlns='urn:korvexMail'><m id='303'/></SaveDraftResponse>", 303},
                          Case{L"<SaveDraftResponse xmlns='urn:korvexMail'><m id='304,5'/></SaveDraftResponse>", 304},
                          Case{L"<SaveDraftResponse xmlns='urn:korvexMail'/>", 0},
                          Case{L"<SaveDraftResponse xmlns='urn:korvexMail'><m id='none'/></SaveDraftResponse>", 0}}) {
        SCOPED_TRACE(c.body);
        Doc draft(Answer(c.body));
        MadeResponse made(Response::Manager::NewResponse(draft.Get()));
        auto *response = dynamic_cast<SaveDraftResponse *>(made.get());
        ASSERT_NE(nullptr, response);
        EXPECT_EQ(c.id, response->Id());
    }
}

TEST_F(ItemAnswers, AnAttachmentHoldsItsCopiesAndOneStreamReference)
{
    IStream *stream = nullptr;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    {
        AttachmentDetails details(stream, 12, "preamble");
        stream->AddRef();
        EXPECT_EQ(2u, stream->Release());
        std::string fileName = "photo.jpg";
        details.SetFileName(fileName.c_str());
        fileName[0] = 'X';
        details.SetUploadToken(L"tok");
        details.SetContentType(nullptr);
        ULONG size = 0;
        EXPECT_EQ(stream, details.GetStream(size));
        EXPECT_EQ(12u, size);
        EXPECT_STREQ("photo.jpg", details.GetFileName());
        EXPECT_STREQ("preamble", details.GetPreamble());
        EXPECT_STREQ(L"tok", details.GetUploadToken());
        EXPECT_EQ(nullptr, details.GetContentType());
        AttachmentDetails copy(details);
        EXPECT_NE(details.GetFileName(), copy.GetFileName());
        details.SetStream(nullptr, 0);
        EXPECT_EQ(nullptr, details.GetStream(size));
        EXPECT_EQ(0u, size);
    }
    EXPECT_EQ(0u, stream->Release());
}

}  // namespace Korvex::Test::ItemRequestsTest
