// The GAL handler over answers kept from bytes: the ids of an ids-only answer, the contacts of a
// contacts answer (aliases never, lists as lists, bad attributes), the machine's GAL filter, the
// deleted ids under both kinds of GAL id map, the member pages and the saved list, the update of
// a stored contact, and the pause settings of a full run.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "../Sync/GalSyncFixture.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/Memory.h"
#include "SaxHandlers/GalSyncSAXHandler.h"
#include "Sync/SyncAnswer.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using Sync::SaxHandlers::GalSyncSAXHandler;


// Builds SOAP answers as text, feeds them to a GalSyncSAXHandler and compares the contacts, ids
// and settings it leaves behind. NewHandler makes a handler and points it at the fixture's GAL
// folder and at the shared id set; Parse then sets the state the answer starts in, since the
// handler reads the same bytes differently by state. After a parse, Stored looks a contact up
// through the id map while StoredNames reads the folder itself. The text helpers nest: Contact
// gives one cn, Contacts puts such elements in a GetContactsResponse, and GalEnvelope adds the
// SOAP shell.
std::string GalEnvelope(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>\r\n" +
           body + "\r\n</soap:Body></soap:Envelope>";
}
std::string Contacts(const std::string &cns)
{
    return GalEnvelope("<GetContactsResponse xmlns=\"urn:korvexMail\">\r\n" + cns + "</GetContactsResponse>");
}
// Values are pasted in unescaped, so one holding an ampersand or an angle bracket would break the
// XML. The attributes are a list of pairs and not a map because order and repeats count:
// objectClass appears twice in some contacts. The extra text lands right behind the id's closing
// quote, so it has to start with a space.
std::string Contact(const std::string &id, const std::vector<std::pair<std::string, std::string>> &attributes,
                    const std::string &extra = "")
{
    std::string cn = "<cn id=\"" + id + "\"" + extra + ">";
    for (const auto &[name, value] : attributes) {
        cn += "<a n=\"" + name + "\">" + value + "</a>";
    }
    return cn + "</cn>\r\n";
}

// Keeps one handler at a time, with the folder and the id set it works on. The handler gets the
// set by address, so the order in which these members are let go matters.
class GalSyncHandler : public GalSyncTest {
protected:
    void SetUp() override
    {
        GalSyncTest::SetUp();
        m_gal = Gal();
    }
    void TearDown() override
    {
        // The handler goes first because it was given the folder and the address of m_received.
        // The base teardown comes last, when nothing of this class still holds on to the store.
        m_handler.Reset();
        m_gal = ComPtr<IMAPIFolder>();
        GalSyncTest::TearDown();
    }
    // Replaces the handler of an earlier call, so the returned pointer is good only until the next
    // NewHandler or Reset. The full flag stands for a full or a delta run and matters to the pause
    // settings. Nothing here empties m_received.
    GalSyncSAXHandler *NewHandler(BOOL full = TRUE)
    {
        auto *handler = new GalSyncSAXHandler(StoreP(), nullptr, full, nullptr, nullptr);
        // This reference is the one m_handler keeps and gives back on Reset.
        handler->AddRef();
        m_handler.Reset(handler);
        EXPECT_EQ(S_OK, handler->Initialize());
        handler->SetGalFolder(m_gal.Get());
        handler->SetContactIdSet(&m_received);
        return handler;
    }
    // Feeds the whole answer in one Append. The state is set on each call because a handler may
    // take several answers in a row, and the last one may have left it elsewhere: a contacts
    // answer starts in kReadingContacts and ends in kReadingAttributes.
    HRESULT Parse(const std::string &bytes, LONG state)
    {
        m_handler->SetState(state);
        Sync::SyncAnswer answer;
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which gtest allows only
        // in void functions.
        EXPECT_EQ(S_OK, answer.Append(bytes.data(), static_cast<ULONG>(bytes.size())));
        const HRESULT hr = answer.Parse(m_handler.Get(), {});
        // Runs whatever the parse returned, which is why its result is saved first. Stored goes
        // through the id map, so the handler's entries have to be flushed before a test looks for
        // them.
        m_handler->FlushIdMapper(0);
        return hr;
    }
    std::vector<std::wstring> StoredNames()
    {
        std::vector<std::wstring> names;
        for (const Bytes &eid : GalEntryIds()) {
            names.push_back(GalText(eid, PR_DISPLAY_NAME_W));
        }
        // Sorted so that a comparison does not hang on the order of the folder's table. Expected
        // lists must be written in the same order.
        std::sort(names.begin(), names.end());
        return names;
    }
    // An id the map does not know gives an empty pointer, so callers can test the result as a yes
    // or no, as the filter test does for five ids.
    ComPtr<IMessage> Stored(const std::wstring &uniqueId)
    {
        ULONG cb = 0;
        BYTE *eid = nullptr;
        if (!m_context->GetGalIdMapper()->Get(uniqueId, &cb, &eid)) {
            return ComPtr<IMessage>();
        }
        // The map hands out the entry id in a buffer that the caller frees. The bytes are copied
        // first because the open still needs them after the buffer is gone.
        Bytes key(eid, eid + cb);
        Mapi::Memory::FreeBuffer(eid);
        return P::OpenMessage(StoreP(), key);
    }

    ComPtr<IMAPIFolder> m_gal;
    Util::ScopedInterface<GalSyncSAXHandler> m_handler;
    // Declared last and therefore destroyed first, before m_handler. That does no harm only
    // because TearDown has already reset the handler that was given its address.
    std::unordered_set<long> m_received;
};

// Six cn elements give three ids: the second a is a repeat, one id is empty and one element has
// none. The id x:y:z is kept whole, colons included. The state must not move, since no contact is
// read here.
TEST_F(GalSyncHandler, AnIdsOnlyAnswerStoresNothingAndListsEveryIdOnce)
{
    NewHandler();
    EXPECT_EQ(S_OK, Parse(GalEnvelope("<SyncGalResponse xmlns=\"urn:korvexAccount\" token=\"12\" fullSyncRecommended=\"1\">"
                                   "\r\n<cn id=\"a\"/>\r\n<cn id=\"b\"/>\r\n<cn id=\"a\"/>\r\n<cn id=\"\"/>\r\n"
                                   "<cn id=\"x:y:z\"/>\r\n<cn/>\r\n</SyncGalResponse>"),
                          GalSyncSAXHandler::kReadingSyncGal));
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"x:y:z"}), m_handler->GetIdList());
    EXPECT_EQ(GalSyncSAXHandler::kReadingSyncGal, m_handler->GetState());
    EXPECT_TRUE(GalEntryIds().empty());
    EXPECT_TRUE(m_handler->IsAnswerSeen());
    EXPECT_TRUE(m_handler->HasGalToken());
    EXPECT_EQ(L"12", m_handler->GetGalToken());
    EXPECT_TRUE(m_handler->IsFullSyncRecommended());
    EXPECT_FALSE(m_handler->IsThrottled());
    m_handler->ClearContactIdSet();
    EXPECT_TRUE(m_handler->GetIdList().empty());
    // A fresh handler, so that a token or flag left from the first answer cannot pass for one of
    // the second. The second answer is a single empty element, so its flag can come only from the
    // attributes of the start tag.
    NewHandler();
    EXPECT_EQ(S_OK, Parse(GalEnvelope("<SyncGalResponse xmlns=\"urn:korvexAccount\" throttled=\"1\"/>"),
                          GalSyncSAXHandler::kReadingSyncGal));
    EXPECT_FALSE(m_handler->HasGalToken());
    EXPECT_TRUE(m_handler->IsThrottled());
}

TEST_F(GalSyncHandler, AContactsAnswerStoresItsContactsButNoAliasAndListsAsLists)
{
    NewHandler();
    // 1,048,576 characters. A SAX parser may hand a long text over in several pieces, and the
    // contact must still come out as one, with its address intact.
    const std::string big(1u << 20, 'n');
    // Five contacts go in and four are stored. In c2 the alias class is the second objectClass, so
    // a repeated name must not hide its later values; the same holds for the list class of c3. In
    // c4 an attribute without a name comes first and must not spoil the two behind it.
    EXPECT_EQ(S_OK, Parse(Contacts(Contact("c1", {{"email", "ann@gal.test"}, {"fullName", "Ann"}, {"notes", big}}) +
                                   Contact("c2", {{"email", "alias@gal.test"}, {"objectClass", "inetOrgPerson"},
                                                  {"objectClass", "korvexAlias"}}) +
                                   Contact("c3", {{"email", "team@gal.test"}, {"fullName", "Team"},
                                                  {"objectClass", "inetOrgPerson"},
                                                  {"objectClass", "korvexDistributionList"}}) +
                                   "<cn id=\"c4\"><a>no name</a><a n=\"email\">bob@gal.test</a><a n=\"fullName\">Bob</a>"
                                   "</cn>\r\n" +
                                   Contact("c5", {{"email", "x@gal.test"}, {"objectClass", "korvexalias"}})),
                          GalSyncSAXHandler::kReadingContacts));
    EXPECT_EQ(GalSyncSAXHandler::kReadingAttributes, m_handler->GetState());
    EXPECT_EQ(4u, GalEntryIds().size());
    EXPECT_FALSE(Stored(L"c2"));
    ComPtr<IMessage> list = Stored(L"c3");
    ASSERT_TRUE(list);
    EXPECT_EQ(L"IPM.DistList", P::Text(list.Get(), PR_MESSAGE_CLASS_W));
    ComPtr<IMessage> ann = Stored(L"c1");
    ASSERT_TRUE(ann);
    EXPECT_EQ(L"IPM.Contact", P::Text(ann.Get(), PR_MESSAGE_CLASS_W));
    // A text of 1 MB is one attribute like any other.
    EXPECT_EQ(L"ann@gal.test", P::Text(ann.Get(), Tag(NamedProps::PidLidEmail1EmailAddress, PT_UNICODE)));
    // Object classes are compared exactly: another spelling is stored.
    EXPECT_TRUE(Stored(L"c5"));
    ComPtr<IMessage> bob = Stored(L"c4");
    ASSERT_TRUE(bob);
    EXPECT_NE(std::wstring::npos, P::Text(bob.Get(), Tag(NamedProps::PidLidEmail1EmailAddress, PT_UNICODE)).find(L"bob@"));
}

// A contact passes when its address holds both strings, in either order and in any case. So f1 and
// f3 pass, f2 lacks "sales" and f5 lacks "acme". Without an address there is nothing to compare,
// and f4 is kept.
TEST_F(GalSyncHandler, TheMachinesFilterKeepsOnlyAddressesHoldingEveryString)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                             &key, nullptr));
    // REG_MULTI_SZ ends in two nulls: the one written at the end of the text and the one the
    // compiler adds to a literal. sizeof counts both, 12 wide characters or 24 bytes in all; a
    // length taken with wcslen would stop after the first string.
    const wchar_t filter[] = L"ACME\0sales\0";
    RegSetValueExW(key, L"GALFilter", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(filter), sizeof(filter));
    RegCloseKey(key);
    NewHandler();
    EXPECT_EQ(S_OK, Parse(Contacts(Contact("f1", {{"email", "ann@sales.acme.test"}}) +
                                   Contact("f2", {{"email", "bob@acme.test"}}) +
                                   Contact("f3", {{"email", "SALES@Acme.Test"}}) + Contact("f4", {{"fullName", "None"}}) +
                                   Contact("f5", {{"email", "sales@other.test"}})),
                          GalSyncSAXHandler::kReadingContacts));
    // The ids are gathered in the order of the loop, so a failure shows at once which contact was
    // wrongly kept or dropped.
    std::vector<std::wstring> kept;
    for (const wchar_t *id : {L"f1", L"f2", L"f3", L"f4", L"f5"}) {
        if (Stored(id)) {
            kept.push_back(id);
        }
    }
    EXPECT_EQ((std::vector<std::wstring>{L"f1", L"f3", L"f4"}), kept);
}

TEST_F(GalSyncHandler, DeletedIdsReachTheirContactsUnderEitherKindOfMap)
{
    // Each row of local is a contact planted before the answer is parsed. With server ids the
    // number is its key and the unique id stays empty; with unique ids it is the other way round.
    // left is compared with the sorted StoredNames.
    struct Case {
        const char *name;
        bool serverIds;
        std::vector<std::tuple<std::wstring, long, std::wstring>> local;  // unique id, id, name
        std::string deleted;
        std::vector<std::wstring> left;
        size_t failures;
    } cases[] = {
        {"server ids: a key is hashed after the colon, a number read",
         true,
         {{L"", 193513288, L"zed"}, {L"", 123, L"n123"}, {L"", 7, L"seven"}},
         "<deleted id=\"gal:zed\"/><deleted id=\"acct:123\"/><deleted id=\"#bad\"/><deleted id=\"\"/>"
         "<deleted id=\"a:b:7\"/><deleted/>",
         {L"seven"},
         2},
        {"unique ids: the whole id, else the part after the colon",
         false,
         {{L"acct9:Ann", 0, L"ann"}, {L"u1", 0, L"u1"}, {L"keep", 0, L"keep"}},
         "<deleted id=\"acct9:Ann\"/><deleted id=\"gal:u1\"/><deleted id=\"nobody\"/>",
         {L"keep"},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The kind of map is chosen before contacts are planted and the handler is made, so that
        // both work with the same map.
        UseServerIdMap(c.serverIds);
        for (const auto &[unique, id, name] : c.local) {
            LocalContact(unique, id, name);
        }
        NewHandler();
        EXPECT_EQ(S_OK, Parse(GalEnvelope("<SyncGalResponse xmlns=\"urn:korvexAccount\" token=\"3\">" + c.deleted +
                                       "</SyncGalResponse>"),
                              GalSyncSAXHandler::kReadingSyncGal));
        // With server ids, "zed" must hash to 193513288 and "123" be read as a number, while a:b:7
        // must not reach contact 7. With unique ids, acct9:Ann is found as it stands and gal:u1
        // only as u1; an id that nobody has is passed over without a failure line.
        EXPECT_EQ(c.left, StoredNames());
        EXPECT_EQ(c.failures, m_handler->GetFailureLines().size());
        // Empties the folder by hand, because the next case shares it and its StoredNames would
        // otherwise list what this one left.
        for (const Bytes &eid : GalEntryIds()) {
            SBinary bin = Bin(eid);
            ENTRYLIST list{1, &bin};
            m_gal->DeleteMessages(&list, 0, nullptr, 0);
        }
        m_context->GetGalIdMapper()->RemoveAll();
        // The handler holds the map: it goes before the map is replaced.
        m_handler.Reset();
    }
}

TEST_F(GalSyncHandler, MemberPagesGatherExactlyTheMemberTextsAndTheListGetsThem)
{
    // The list has to exist and be mapped before the save, which finds its message by this id.
    LocalContact(L"dl1", 0, L"List");
    NewHandler();
    m_handler->SetDLBeingFilled(L"dl1");
    // Text between the elements and around an address is no part of it; a repeated or empty
    // member adds nothing.
    EXPECT_EQ(S_OK, Parse(GalEnvelope("<GetDistributionListMembersResponse xmlns=\"urn:korvexAccount\" more=\"1\">\r\n"
                                   "<dlm>\r\n  a@gal.test \r\n</dlm>\r\n<dlm></dlm>\r\n<dlm>b@gal.test</dlm>"
                                   "<dlm>A@GAL.test</dlm>\r\n</GetDistributionListMembersResponse>"),
                          GalSyncSAXHandler::kReadingAttributes));
    // The attribute more="1" leaves the handler in kMoreMembers, the sign that another page is to
    // be asked for. The next page has no such attribute and ends in kReadingAttributes.
    EXPECT_EQ(GalSyncSAXHandler::kMoreMembers, m_handler->GetState());
    EXPECT_EQ(S_OK, Parse(GalEnvelope("<GetDistributionListMembersResponse xmlns=\"urn:korvexAccount\">"
                                   "<dlm>c@gal.test</dlm></GetDistributionListMembersResponse>"),
                          GalSyncSAXHandler::kReadingAttributes));
    EXPECT_EQ(GalSyncSAXHandler::kReadingAttributes, m_handler->GetState());
    // Outside a member page a dlm is nobody's.
    EXPECT_EQ(S_OK, Parse(Contacts("<dlm>d@gal.test</dlm>"), GalSyncSAXHandler::kReadingContacts));
    EXPECT_EQ((std::list<std::wstring>{L"a@gal.test", L"b@gal.test", L"c@gal.test"}), m_handler->GetDLMemberList());
    EXPECT_EQ(S_OK, m_handler->SaveDLMemberList());
    EXPECT_EQ(0u, m_handler->GetDLMemberCount());
    ComPtr<IMessage> list = Stored(L"dl1");
    ASSERT_TRUE(list);
    LPSPropValue members = nullptr;
    LPSPropValue oneOffs = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(list.Get(), Tag(NamedProps::PidLidDistributionListMembers, PT_MV_BINARY), &members));
    ASSERT_EQ(S_OK, HrGetOneProp(list.Get(), Tag(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY),
                                 &oneOffs));
    ASSERT_EQ(3u, members->Value.MVbin.cValues);
    ASSERT_EQ(3u, oneOffs->Value.MVbin.cValues);
    // The checksum is chained: each member's CRC starts from the result of the one before,
    // beginning at 0. It therefore depends on the order of the members as well as on their bytes.
    long crc = 0;
    for (ULONG i = 0; i < 3; ++i) {
        const SBinary &a = members->Value.MVbin.lpbin[i];
        const SBinary &b = oneOffs->Value.MVbin.lpbin[i];
        // The two properties run side by side, entry i of one belonging to entry i of the other,
        // and here they hold the same bytes.
        EXPECT_EQ(Bytes(a.lpb, a.lpb + a.cb), Bytes(b.lpb, b.lpb + b.cb));
        crc = Mapi::CRC32(crc, a.lpb, a.cb);
    }
    EXPECT_EQ(crc, P::Long(list.Get(), Tag(NamedProps::PidLidDistributionListChecksum, PT_LONG)));
    Mapi::Memory::FreeBuffer(members);
    Mapi::Memory::FreeBuffer(oneOffs);
    // Nothing to save, or nobody to save it to.
    EXPECT_EQ(S_OK, m_handler->SaveDLMemberList());
    // The save also ended the filling of dl1. With no list named since then, the member of this
    // page is not gathered and the count stays at 0.
    EXPECT_EQ(S_OK, Parse(GalEnvelope("<GetDistributionListMembersResponse xmlns=\"urn:korvexAccount\">"
                                   "<dlm>x@gal.test</dlm></GetDistributionListMembersResponse>"),
                          GalSyncSAXHandler::kReadingAttributes));
    EXPECT_EQ(0u, m_handler->GetDLMemberCount());
    // No contact is mapped to this id. The member is gathered all the same, and the save then
    // reports E_FAIL, unlike the empty save above, which is S_OK.
    m_handler->SetDLBeingFilled(L"unknown");
    EXPECT_EQ(S_OK, Parse(GalEnvelope("<GetDistributionListMembersResponse xmlns=\"urn:korvexAccount\">"
                                   "<dlm>x@gal.test</dlm></GetDistributionListMembersResponse>"),
                          GalSyncSAXHandler::kReadingAttributes));
    EXPECT_EQ(E_FAIL, m_handler->SaveDLMemberList());
}

TEST_F(GalSyncHandler, AStoredContactIsRewrittenWithoutItsRecipientsAttachmentsAndResetMark)
{
    // The entry id is kept to show that the contact is rewritten in place: afterwards the folder
    // must still hold one message, and this id must still open it.
    const Bytes eid = LocalContact(L"c1", 0, L"Old name");
    {
        // The message lives in a block of its own, so it is released before the handler opens the
        // same contact.
        ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
        SPropValue mark{};
        mark.ulPropTag = Tag(NamedProps::PR_KORVEX_RESETGAL_HELPER, PT_BOOLEAN);
        mark.Value.b = TRUE;
        ASSERT_EQ(S_OK, m->SetProps(1, &mark, nullptr));
        ULONG number = 0;
        ComPtr<IAttach> attach;
        ASSERT_EQ(S_OK, m->CreateAttach(nullptr, 0, &number, attach.Put()));
        // In MAPI an attachment has to be saved before its message; otherwise the message is saved
        // without it.
        ASSERT_EQ(S_OK, attach->SaveChanges(0));
        SPropValue recipient[2] = {};
        recipient[0].ulPropTag = PR_DISPLAY_NAME_W;
        recipient[0].Value.lpszW = const_cast<wchar_t *>(L"R");
        recipient[1].ulPropTag = PR_RECIPIENT_TYPE;
        recipient[1].Value.l = MAPI_TO;
        // The list only points at the property array on the stack. So MAPIFreeBuffer frees the
        // list alone; FreePadrlist would also try to free the array.
        ADRLIST *list = nullptr;
        ASSERT_EQ(S_OK, MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void **>(&list)));
        list->cEntries = 1;
        list->aEntries[0].cValues = 2;
        list->aEntries[0].rgPropVals = recipient;
        ASSERT_EQ(S_OK, m->ModifyRecipients(MODRECIP_ADD, list));
        MAPIFreeBuffer(list);
        ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    }
    NewHandler();
    EXPECT_EQ(S_OK, Parse(Contacts(Contact("c1", {{"email", "new@gal.test"}, {"fullName", "New name"}})),
                          GalSyncSAXHandler::kReadingContacts));
    ASSERT_EQ(1u, GalEntryIds().size());
    ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(m.Get(), Tag(NamedProps::PR_KORVEX_RESETGAL_HELPER, PT_BOOLEAN)));
    ComPtr<IMAPITable> attachments;
    ComPtr<IMAPITable> recipients;
    ASSERT_EQ(S_OK, m->GetAttachmentTable(0, attachments.Put()));
    ASSERT_EQ(S_OK, m->GetRecipientTable(0, recipients.Put()));
    // Starts at 9 so that a call that leaves it untouched cannot pass for an empty attachment
    // table.
    ULONG count = 9;
    attachments->GetRowCount(0, &count);
    EXPECT_EQ(0u, count);
    recipients->GetRowCount(0, &count);
    EXPECT_EQ(0u, count);
    EXPECT_NE(L"Old name", P::Text(m.Get(), PR_DISPLAY_NAME_W));
}

TEST_F(GalSyncHandler, TheFullRunsPauseSettingsAreHeldToTheirRanges)
{
    // The expected values show the limits: a sleep of 70000 ms is cut to 60000, a count of 0 or 1
    // is raised to 2, 1000 is lowered to 500, and an unset count reads as 3. Without a sleep, or
    // in a delta run, both results are 0 whatever the count says.
    struct Case {
        const char *name;
        long sleep, every;  // -1: unset
        BOOL full;
        DWORD interval, after;
    } cases[] = {{"no pause", -1, -1, TRUE, 0, 0},
                 {"a pause above a minute", 70000, 3, TRUE, 60000, 3},
                 {"every 0 contacts", 10, 0, TRUE, 10, 2},
                 {"every contact", 10, 1, TRUE, 10, 2},
                 {"every 1000 contacts", 10, 1000, TRUE, 10, 500},
                 {"the default count", 10, -1, TRUE, 10, 3},
                 {"a delta run never pauses", 10, 5, FALSE, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Values of the case before would stay otherwise: "the default count" comes right after
        // 1000 and relies on finding none.
        RegistrySandbox::Clean();
        if (c.sleep >= 0) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"GalFullSyncSleep", static_cast<DWORD>(c.sleep));
        }
        if (c.every >= 0) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"GalFullSyncSleepAfterNumContacts",
                                      static_cast<DWORD>(c.every));
        }
        // The handler is made after the registry is written and asked without any parse, so the
        // settings must have been read by the time NewHandler returns.
        GalSyncSAXHandler *handler = NewHandler(c.full);
        EXPECT_EQ(c.interval, handler->GetPauseIntervalMs());
        EXPECT_EQ(c.after, handler->GetPauseEveryContacts());
    }
    // A text where a number belongs reads as the default: no pause.
    RegistrySandbox::Clean();
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"GalFullSyncSleep", L"500");
    EXPECT_EQ(0u, NewHandler()->GetPauseIntervalMs());
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
