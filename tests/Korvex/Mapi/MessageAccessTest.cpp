// The message access object, item tags and keywords, server flags, temporary messages, files and
// non-delivery reports on stores of the personal-folders stand-in.
#include <gtest/gtest.h>

#include <windows.h>
#include <imessage.h>
#include <mapiutil.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/ItemTags.h"
#include "Mapi/Memory.h"
#include "Mapi/Message.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/NonDeliveryReport.h"
#include "Mapi/PrimaryStore.h"
#include "Mapi/TemporaryMessages.h"
#include "PropStub.h"
#include "ScopedBuffer.h"
#include "ScopedRowSet.h"
#include "StoreTest.h"

namespace Korvex::Test {
namespace message_access_test {

using Mapi::NamedProps;

// Reads the MVszW member only after checking the type, since it is valid in the value's union for
// PT_MV_UNICODE alone. Any other type, such as a zeroed value, gives an empty list. The strings
// are copied, so the result stays usable after the MAPI block behind the value is freed.
std::vector<std::wstring> Keywords(const SPropValue &value)
{
    std::vector<std::wstring> names;
    if (PROP_TYPE(value.ulPropTag) == PT_MV_UNICODE) {
        for (ULONG i = 0; i < value.Value.MVszW.cValues; ++i) {
            names.push_back(value.Value.MVszW.lppszW[i]);
        }
    }
    return names;
}

// A time value as one number, 0 when the value is missing or of another type.
ULONGLONG ReportTime(IMAPIProp *object, ULONG tag)
{
    // Starts as null so that the MAPIFreeBuffer below has a defined argument when the read fails.
    LPSPropValue value = nullptr;
    ULONGLONG time = 0;
    // Comparing the whole tag checks the type as well as the id, so the FILETIME member is not
    // read from a value that holds something else.
    if (SUCCEEDED(HrGetOneProp(object, tag, &value)) && value->ulPropTag == tag) {
        // The high half is widened before the shift, because shifting a 32-bit DWORD by 32 is
        // undefined. High 1 and low 2 give 0x100000002.
        time = (static_cast<ULONGLONG>(value->Value.ft.dwHighDateTime) << 32) | value->Value.ft.dwLowDateTime;
    }
    MAPIFreeBuffer(value);
    return time;
}

// Gives each test one registered store, the Ipm folder of it and its table of named properties.
// m_store and m_np are plain pointers that this class does not release; m_ipm holds a reference,
// which is why TearDown deals with it alone.
class MessageAccessTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_ipm = Ipm(m_store);
        m_np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store);
        // A fatal assertion here makes gtest skip the test body but still run TearDown. The table
        // has to exist because each tag built by Named() comes from it.
        ASSERT_NE(nullptr, m_np);
    }
    void TearDown() override
    {
        // The fixture's members are destroyed only after TearDown has returned. Without this line
        // the folder reference would still be held while the base class tears its part down.
        m_ipm = ComPtr<IMAPIFolder>();
        StoreTest::TearDown();
    }
    // Named properties have no fixed id: each store assigns its own, so the tag is built at run
    // time from this store's table and the type the caller wants.
    ULONG Named(NamedProps::PropIdx index, ULONG type) const { return Mapi::NAMED_PROP(index, type, m_np); }
    // A hidden tag message of the store's "Tags" folder.
    void AddTag(long id, const wchar_t *name)
    {
        ComPtr<IMAPIFolder> tags(Mapi::GetTagFolder(m_store));
        // A fatal assertion in a helper leaves only the helper. The calling test records the
        // failure and carries on with its next line.
        ASSERT_TRUE(tags);
        ComPtr<IMessage> tag = NewMessage(tags.Get(), MAPI_ASSOCIATED);
        SPropValue values[2] = {};
        values[0].ulPropTag = Named(NamedProps::PR_KORVEX_ID, PT_LONG);
        values[0].Value.l = id;
        values[1].ulPropTag = PR_DISPLAY_NAME_W;
        values[1].Value.lpszW = const_cast<wchar_t *>(name);
        ASSERT_EQ(S_OK, tag->SetProps(2, values, nullptr));
        // A new message enters its folder only when it is saved, so the tag has to be saved here
        // before a test maps ids or names against the folder.
        ASSERT_EQ(S_OK, tag->SaveChanges(0));
    }
    void SetKeywords(IMessage *message, std::vector<std::wstring> names)
    {
        SPropValue value{};
        // The filled value points into the block that the function returns. The holder must
        // therefore live until SetProps has taken the strings, and it frees the block when the
        // helper ends.
        Util::ScopedBuffer<void> data(Mapi::MapTagNamesToKeywordsProp(value, names, m_store));
        ASSERT_TRUE(data);
        ASSERT_EQ(S_OK, message->SetProps(1, &value, nullptr));
        // KEEP_OPEN_READWRITE keeps the caller's message object usable, so the test can go on
        // reading and changing it after this save.
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // An absent property and an empty list both come back as an empty vector. The names are copied
    // out before the value is freed.
    std::vector<std::wstring> StoredKeywords(IMessage *message)
    {
        LPSPropValue value = nullptr;
        std::vector<std::wstring> names;
        if (SUCCEEDED(HrGetOneProp(message, Named(NamedProps::PidNameKeywords, PT_MV_UNICODE), &value))) {
            names = Keywords(*value);
        }
        MAPIFreeBuffer(value);
        return names;
    }
    // Opens a new contents table on each call, so the count is that of the folder at this moment.
    // Flags of 0 count the ordinary messages and MAPI_ASSOCIATED counts the hidden ones, which
    // MAPI keeps in a separate table.
    ULONG ContentCount(IMAPIFolder *folder, ULONG flags = 0)
    {
        ULONG count = 0;
        ComPtr<IMAPITable> table = Contents(folder, flags);
        table->GetRowCount(0, &count);
        return count;
    }

    IMsgStore *m_store = nullptr;
    ComPtr<IMAPIFolder> m_ipm;
    NamedProps *m_np = nullptr;
};

TEST_F(MessageAccessTest, UpdateWritesTagsConversationReadAndFlagStateThenClearsThem)
{
    AddTag(7, L"Red");
    AddTag(9, L"Blue");
    ComPtr<IMessage> stored = SavedMessage(m_ipm.Get(), L"Item");
    Mapi::Message message(stored.Get(), m_store);
    // The id list stays empty in both updates, so the keywords that are checked can only have come
    // from the names.
    std::vector<long> ids;
    std::vector<std::wstring> names{L"Red", L"Blue"};
    Mail::MessageFlags flags;
    flags.FromString(L"uf");
    FILETIME modified{0x1234, 0x01D00000};
    message.Update(ids, names, 77, flags, modified, nullptr);

    // The message is opened again by its entry id, so the expectations read what Update stored and
    // not the state of the object it worked on.
    ComPtr<IMessage> read = OpenMessage(m_store, EntryIdOf(stored.Get()));
    EXPECT_EQ((std::vector<std::wstring>{L"Red", L"Blue"}), StoredKeywords(read.Get()));
    EXPECT_EQ(77, Long(read.Get(), Named(NamedProps::PR_KORVEX_CONV_ID, PT_LONG)));
    EXPECT_EQ(77, Mapi::Message(read.Get(), m_store).ConvId());
    EXPECT_EQ(0, Long(read.Get(), PR_MESSAGE_FLAGS) & MSGFLAG_READ);
    EXPECT_EQ(2, Long(read.Get(), Mapi::kPrFlagStatus));
    EXPECT_EQ(6, Long(read.Get(), Mapi::kPrFlagIcon));

    names.clear();
    Mail::MessageFlags readFlags;
    readFlags.FromString(L"r");
    // Here -1 means "leave the conversation id alone": the 77 of the first update is still
    // expected below. An empty name list, in contrast, does clear the stored keywords.
    message.Update(ids, names, -1, readFlags, modified, nullptr);
    read = OpenMessage(m_store, EntryIdOf(stored.Get()));
    EXPECT_TRUE(StoredKeywords(read.Get()).empty());
    EXPECT_EQ(77, Long(read.Get(), Named(NamedProps::PR_KORVEX_CONV_ID, PT_LONG)));
    EXPECT_EQ(MSGFLAG_READ, Long(read.Get(), PR_MESSAGE_FLAGS) & MSGFLAG_READ);
    // The two flag properties must be gone, not merely set to zero: reading them has to report
    // MAPI_E_NOT_FOUND.
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(read.Get(), Mapi::kPrFlagStatus));
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(read.Get(), Mapi::kPrFlagIcon));
    EXPECT_EQ(0, Long(read.Get(), Mapi::kPrTodoItemFlags));
    EXPECT_EQ(261, Long(read.Get(), Mapi::kPrIconIndex));
}

TEST_F(MessageAccessTest, ConvIdOfAMessageWithoutOneIsMinusOne)
{
    ComPtr<IMessage> stored = SavedMessage(m_ipm.Get(), L"Item");
    Mapi::Message message(stored.Get(), m_store);
    EXPECT_EQ(-1, message.ConvId());
    message.ConvId(12);
    // The id is read through a newly opened message, which shows that the setter saves by itself;
    // the test makes no SaveChanges call. The temporary ComPtr lives until the end of the full
    // expression, so the pointer stays valid while ConvId runs.
    EXPECT_EQ(12, Mapi::Message(OpenMessage(m_store, EntryIdOf(stored.Get())).Get(), m_store).ConvId());
    // A null message answers -1, the same as a message that has no id. The cast gives the literal
    // the message type for the constructor call.
    EXPECT_EQ(-1, Mapi::Message(static_cast<IMessage *>(nullptr), m_store).ConvId());
}

TEST_F(MessageAccessTest, TagIdsAreTheKnownKeywordsIgnoringCase)
{
    AddTag(7, L"Red");
    AddTag(9, L"Blue");
    ComPtr<IMessage> stored = SavedMessage(m_ipm.Get(), L"Item");
    // "red" differs from the tag "Red" only in case and must give id 7. "Green" has no tag
    // message, so it appears among the names but adds no id. Tag 9 exists but is not on the
    // message and must not show up.
    SetKeywords(stored.Get(), {L"red", L"Green"});
    Mapi::KorvexMailItem item(stored.Get(), m_store);
    Mail::TagNameList *names = item.KorvexTagNames();
    EXPECT_EQ((Mail::TagNameList{L"red", L"Green"}), *names);
    // Both lists are allocated by the item and handed to the caller, who returns them through the
    // item's own Free functions.
    Mapi::KorvexMailItem::FreeTagNames(names);
    Mail::TagIdList *ids = item.KorvexTagIds();
    EXPECT_EQ((Mail::TagIdList{7}), *ids);
    Mapi::KorvexMailItem::FreeTagIds(ids);
}

TEST_F(MessageAccessTest, IdsMapToTheTagNamesInTheIdsOrder)
{
    AddTag(7, L"Red");
    AddTag(9, L"Blue");
    // Two tags now share id 7. The cases below expect "Red", the one added first, wherever a 7
    // occurs.
    AddTag(7, L"Second Red");
    struct Case {
        // The ids {9, 5, 7} give {Blue, Red}: 5 has no tag and is skipped, and the order is that
        // of the ids, not of the tags. A repeated id is not merged, so {7, 7} gives "Red" twice.
        // If no id has a tag, as with {5}, there is no value at all.
        std::vector<long> ids;
        std::vector<std::wstring> names;  // empty: no value
    } cases[] = {{{9, 5, 7}, {L"Blue", L"Red"}}, {{5}, {}}, {{}, {}}, {{7, 7}, {L"Red", L"Red"}}};
    for (const Case &c : cases) {
        SPropValue value{};
        void *data = Mapi::MapTagIdsToKeywordsProp(value, c.ids, m_store);
        if (c.names.empty()) {
            EXPECT_EQ(nullptr, data);
            // Tag 1 is PR_NULL, type PT_NULL on id 0. The value started zeroed, so a 1 shows that
            // the function itself marked it as holding nothing.
            EXPECT_EQ(1u, value.ulPropTag);
        } else {
            ASSERT_NE(nullptr, data);
            EXPECT_EQ(c.names, Keywords(value));
        }
        Mapi::Memory::FreeBuffer(data);
    }
}

TEST_F(MessageAccessTest, NamesBecomeOneKeywordEachUnchanged)
{
    const std::wstring longName(1000, L'x');
    // A comma or semicolon must not split a name, 1000 characters must not be cut, and the second
    // "a,b" must not be dropped as a duplicate.
    const std::vector<std::wstring> names{L"a,b", L"c;d", longName, L"a,b"};
    SPropValue value{};
    Util::ScopedBuffer<void> data(Mapi::MapTagNamesToKeywordsProp(value, names, m_store));
    ASSERT_TRUE(data);
    EXPECT_EQ(names, Keywords(value));
    SPropValue none{};
    EXPECT_EQ(nullptr, Mapi::MapTagNamesToKeywordsProp(none, {}, m_store));
    EXPECT_EQ(1u, none.ulPropTag);
}

TEST_F(MessageAccessTest, ServerFlagsOfAnItem)
{
    // A flag status that is present decides over the icon: the first row has the icon with status
    // 1 and is not flagged, the second has the icon without a status and is flagged, and the third
    // has status 2 without an icon and is flagged. The last row is a contact with verb 102 and
    // expects neither replied nor forwarded.
    struct Case {
        LONG messageFlags;
        LONG flagStatus;  // -1: none
        bool icon;
        LONG verb;  // -1: none
        Mail::MailItemType type;
        bool unread, draft, flagged, replied, forwarded;
    } cases[] = {
        {MSGFLAG_UNSENT, 1, true, -1, Mail::Item_Message, true, true, false, false, false},
        {MSGFLAG_READ, -1, true, 104, Mail::Item_Message, false, false, true, false, true},
        {MSGFLAG_READ, 2, false, 103, Mail::Item_Message, false, false, true, true, false},
        {MSGFLAG_READ, -1, false, 102, Mail::Item_Contact, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        // Each case uses a new message and never saves it, because MAPI lets a client write
        // PR_MESSAGE_FLAGS only until the first save.
        ComPtr<IMessage> message = NewMessage(m_ipm.Get());
        SPropValue values[4] = {};
        // Counts the slots in use. Only the first n go to SetProps, so a property marked as none
        // is really absent and not zero. The second row fills flags, icon and verb and ends with n
        // = 3; four slots cover a row that has everything.
        ULONG n = 0;
        values[n].ulPropTag = PR_MESSAGE_FLAGS;
        values[n++].Value.l = c.messageFlags;
        if (c.flagStatus >= 0) {
            values[n].ulPropTag = Mapi::kPrFlagStatus;
            values[n++].Value.l = c.flagStatus;
        }
        if (c.icon) {
            values[n].ulPropTag = Mapi::kPrFlagIcon;
            values[n++].Value.l = 6;
        }
        if (c.verb >= 0) {
            values[n].ulPropTag = Mapi::kPrLastVerbExecuted;
            values[n++].Value.l = c.verb;
        }
        ASSERT_EQ(S_OK, message->SetProps(n, values, nullptr));
        Mail::MessageFlags flags = Mapi::KorvexMailItem(message.Get(), m_store).KorvexMessageFlags(c.type);
        EXPECT_EQ(c.unread, flags.Unread() != 0);
        EXPECT_EQ(c.draft, flags.Draft() != 0);
        EXPECT_EQ(c.flagged, flags.Flagged() != 0);
        EXPECT_EQ(c.replied, flags.Replied() != 0);
        EXPECT_EQ(c.forwarded, flags.Forwarded() != 0);
    }
}

TEST_F(MessageAccessTest, CloneLivesInTemporaryUntilReleased)
{
    ComPtr<IMessage> source = NewMessage(m_ipm.Get());
    SetText(source.Get(), PR_SUBJECT_W, L"Original");
    SetText(source.Get(), PR_BODY_W, L"the body");
    ComPtr<IAttach> attach;
    ULONG number = 0;
    ASSERT_EQ(S_OK, source->CreateAttach(nullptr, 0, &number, attach.Put()));
    SPropValue data[2] = {};
    BYTE bytes[] = {1, 2, 3, 4};
    data[0].ulPropTag = PR_ATTACH_METHOD;
    data[0].Value.l = ATTACH_BY_VALUE;
    data[1].ulPropTag = PR_ATTACH_DATA_BIN;
    data[1].Value.bin = {sizeof(bytes), bytes};
    ASSERT_EQ(S_OK, attach->SetProps(2, data, nullptr));
    // The attachment is saved before its message. MAPI keeps an attachment only if both are saved,
    // in this order.
    ASSERT_EQ(S_OK, attach->SaveChanges(0));
    ASSERT_EQ(S_OK, source->SaveChanges(KEEP_OPEN_READWRITE));

    // Kept as a raw pointer because the moment of release is what the test examines: the message
    // in "~Temporary" has to disappear with the Release call below. The file is written before
    // that, while the clone still exists.
    IMessage *clone = nullptr;
    ASSERT_EQ(S_OK, Mapi::CloneMessage(source.Get(), &clone, nullptr, m_store));
    EXPECT_EQ(L"Original", Text(clone, PR_SUBJECT_W));
    EXPECT_EQ(L"the body", Text(clone, PR_BODY_W));
    ComPtr<IMAPIFolder> temporary(Mapi::GetKorvexFolder(m_store, const_cast<wchar_t *>(L"~Temporary")));
    ASSERT_TRUE(temporary);
    EXPECT_EQ(1u, ContentCount(temporary.Get()));
    EXPECT_NE(0, Long(temporary.Get(), Named(NamedProps::PR_KORVEX_LOCAL_FOLDER, PT_BOOLEAN)));
    ComPtr<IMAPITable> attachments;
    ASSERT_EQ(S_OK, clone->GetAttachmentTable(0, attachments.Put()));
    ULONG rows = 0;
    attachments->GetRowCount(0, &rows);
    EXPECT_EQ(1u, rows);

    const std::wstring path = (m_dir / L"clone.msg").wstring();
    ASSERT_EQ(S_OK, Mapi::WriteMessageToFile(clone, const_cast<wchar_t *>(path.c_str())));
    clone->Release();
    EXPECT_EQ(0u, ContentCount(temporary.Get()));
    EXPECT_EQ(L"Original", Text(OpenMessage(m_store, EntryIdOf(source.Get())).Get(), PR_SUBJECT_W));

    // The file opens again as a message with the same subject and attachment bytes.
    ComPtr<IStorage> storage;
    // Exclusive sharing lets the open succeed only if nobody else holds the file, so this also
    // shows that WriteMessageToFile has closed it.
    ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED,
                                   nullptr, 0, storage.Put()));
    ComPtr<IMalloc> malloc;
    ASSERT_EQ(S_OK, CoGetMalloc(1, malloc.Put()));
    ComPtr<IMessage> reopened;
    // The message is given MAPI's own allocators, so what it returns can be freed with
    // MAPIFreeBuffer. It reads from the storage, which is declared earlier and is therefore
    // released after it.
    ASSERT_EQ(S_OK, OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc.Get(),
                                   nullptr, storage.Get(), nullptr, 0, 0, reopened.Put()));
    EXPECT_EQ(L"Original", Text(reopened.Get(), PR_SUBJECT_W));
    ComPtr<IAttach> first;
    ASSERT_EQ(S_OK, reopened->OpenAttach(0, nullptr, 0, first.Put()));
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + sizeof(bytes)), Binary(first.Get(), PR_ATTACH_DATA_BIN));
}

TEST_F(MessageAccessTest, EmptyMimeMakesAnEmptyFile)
{
    const std::wstring path = (m_dir / L"empty.eml").wstring();
    char empty[] = "";
    EXPECT_EQ(S_OK, Mapi::WriteMimeToFile(empty, const_cast<wchar_t *>(path.c_str())));
    EXPECT_EQ(0u, std::filesystem::file_size(path));
    char text[] = "Subject: x\r\n\r\nbody";
    EXPECT_EQ(S_OK, Mapi::WriteMimeToFile(text, const_cast<wchar_t *>(path.c_str())));
    // The text has 18 bytes: 10 for the header line, 4 for the two line ends and 4 for the body. A
    // file opened in text mode would turn each line feed into two bytes and give 20.
    EXPECT_EQ(strlen(text), std::filesystem::file_size(path));
    EXPECT_EQ(E_FAIL, Mapi::WriteMimeToFile(nullptr, const_cast<wchar_t *>(path.c_str())));
}

TEST_F(MessageAccessTest, ReportOfAFailedMeetingRequest)
{
    ComPtr<IMessage> failed = NewMessage(m_ipm.Get());
    SetText(failed.Get(), PR_MESSAGE_CLASS_W, L"IPM.Schedule.Meeting.Request");
    SetText(failed.Get(), PR_SUBJECT_W, L"Plan");
    SetText(failed.Get(), Named(NamedProps::PR_KORVEX_SOAP_FAULT_RESPONSE, PT_UNICODE), L"Gr\u00fc\u00dfe");
    ASSERT_EQ(S_OK, failed->SaveChanges(KEEP_OPEN_READWRITE));
    // The failed recipients, in MAPI memory as ModifyRecipients takes them.
    ADRLIST *list = nullptr;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(CbNewADRLIST(2), reinterpret_cast<void **>(&list)));
    Util::ScopedRowSet heldList(list);
    // MAPIAllocateBuffer does not clear the block. The count is set to 0 before an assertion can
    // leave the test, so that the holder does not walk entries that were never written.
    list->cEntries = 0;
    for (const wchar_t *name : {L"A", L"B"}) {
        SPropValue *values = nullptr;
        // Each entry has a property array of its own, as the MAPI functions that free an address
        // list expect. The name is chained to that array with MAPIAllocateMore and goes away with
        // it.
        ASSERT_EQ(S_OK, MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<void **>(&values)));
        values[0].ulPropTag = PR_DISPLAY_NAME_W;
        values[0].Value.lpszW = nullptr;
        MAPIAllocateMore(static_cast<ULONG>((wcslen(name) + 1) * sizeof(wchar_t)), values,
                         reinterpret_cast<void **>(&values[0].Value.lpszW));
        wcscpy(values[0].Value.lpszW, name);
        values[1].ulPropTag = PR_RECIPIENT_TYPE;
        values[1].Value.l = MAPI_TO;
        // The count grows only once the entry is complete, so the list is valid after each round.
        list->aEntries[list->cEntries++] = {0, 2, values};
    }

    // With flags of 0 the list replaces the whole recipient table of the message.
    ASSERT_EQ(S_OK, failed->ModifyRecipients(0, list));
    ASSERT_EQ(S_OK, failed->SaveChanges(KEEP_OPEN_READWRITE));

    IMessage *report = nullptr;
    ASSERT_EQ(S_OK, Mapi::HrCreateNonDeliveryReport(m_ipm.Get(), failed.Get(), list, &report));
    ComPtr<IMessage> held(report);
    EXPECT_EQ(L"REPORT.IPM.Schedule.Meeting.Request.NDR", Text(report, PR_MESSAGE_CLASS_W));
    EXPECT_EQ(L"Undeliverable: Plan", Text(report, PR_SUBJECT_W));
    const ULONGLONG submitted = ReportTime(report, PR_CLIENT_SUBMIT_TIME);
    // ReportTime gives 0 for a missing time. Without this check two missing times would pass the
    // comparison that follows.
    EXPECT_NE(0u, submitted);
    EXPECT_EQ(submitted, ReportTime(report, PR_MESSAGE_DELIVERY_TIME));
    EXPECT_EQ(L"SYSTEM", Text(report, PR_SENDER_ADDRTYPE_W));
    EXPECT_EQ(S_OK, Mapi::HrAddNDRBody(report, const_cast<wchar_t *>(L"why")));
    EXPECT_EQ(L"why", Text(report, PR_BODY_W));
    // No report and no text count as nothing to do, not as an error.
    EXPECT_EQ(S_OK, Mapi::HrAddNDRBody(nullptr, nullptr));

    ComPtr<IMAPITable> recipients;
    ASSERT_EQ(S_OK, report->GetRecipientTable(0, recipients.Put()));
    ULONG count = 0;
    recipients->GetRowCount(0, &count);
    EXPECT_EQ(2u, count);
    ComPtr<IAttach> embeddedAttach, xml;
    // The attachment order is fixed: number 0 is the failed message itself, embedded with both of
    // its recipients, and number 1 is the fault text as a file.
    ASSERT_EQ(S_OK, report->OpenAttach(0, nullptr, 0, embeddedAttach.Put()));
    ComPtr<IMessage> embedded;
    ASSERT_EQ(S_OK, embeddedAttach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                                 reinterpret_cast<LPUNKNOWN *>(embedded.Put())));
    EXPECT_EQ(L"Plan", Text(embedded.Get(), PR_SUBJECT_W));
    ComPtr<IMAPITable> embeddedRecipients;
    ASSERT_EQ(S_OK, embedded->GetRecipientTable(0, embeddedRecipients.Put()));
    count = 0;
    embeddedRecipients->GetRowCount(0, &count);
    EXPECT_EQ(2u, count);
    ASSERT_EQ(S_OK, report->OpenAttach(1, nullptr, 0, xml.Put()));
    EXPECT_EQ(L"error_report.xml", Text(xml.Get(), PR_ATTACH_FILENAME_W));
    // The five characters of the fault text become seven bytes: U+00FC is C3 BC and U+00DF is C3
    // 9F in UTF-8. No byte order mark comes first and no terminator follows.
    const std::vector<BYTE> utf8{'G', 'r', 0xC3, 0xBC, 0xC3, 0x9F, 'e'};
    EXPECT_EQ(utf8, Binary(xml.Get(), PR_ATTACH_DATA_BIN));
}

// A failed message that reads as a real one and cannot be copied.
class UncopyableMessage : public MessageStub {
public:
    // Property reads go to the real message, so the report can be started from its values; the
    // copy then fails, which puts the failure after the report has begun.
    explicit UncopyableMessage(IMessage *real) : MessageStub(E_FAIL, {&IID_IMessage}), m_real(real) {}
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) override
    {
        return m_real->GetProps(tags, flags, count, values);
    }
    STDMETHODIMP CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                        LPSPropProblemArray *) override
    {
        return MAPI_E_CALL_FAILED;
    }

private:
    // Borrowed without a reference of its own. In the test the real message is declared before
    // this object and so outlives it.
    IMessage *m_real;
};

TEST_F(MessageAccessTest, AReportThatFailsPartWayLeavesNothingInTheFolder)
{
    // A new folder of its own, so that a count of 0 at the end speaks only about what the failed
    // report left there.
    ComPtr<IMAPIFolder> folder = NewFolder(m_ipm.Get(), L"Reports");
    ComPtr<IMessage> real = SavedMessage(m_ipm.Get(), L"Lost");
    UncopyableMessage failed(real.Get());
    IMessage *report = nullptr;
    EXPECT_EQ(MAPI_E_CALL_FAILED, Mapi::HrCreateNonDeliveryReport(folder.Get(), &failed, nullptr, &report));
    EXPECT_EQ(nullptr, report);
    EXPECT_EQ(0u, ContentCount(folder.Get()));
}

TEST_F(MessageAccessTest, TheStandInPstProviderIsFoundBesideTheLoadedMapi)
{
    wchar_t path[MAX_PATH] = {};
    Mapi::GetMapiModuleFullPath(L"mspst32.dll", path, MAX_PATH);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path)) << path;
    // Eight characters cannot hold even the module name, which has eleven. The result must be an
    // empty string and not a cut path; the leading x shows that the buffer was really written.
    wchar_t small[8] = {L'x'};
    Mapi::GetMapiModuleFullPath(L"mspst32.dll", small, 8);
    EXPECT_EQ(L'\0', small[0]);
}

// Messages with a file attachment and an embedded mail: cloned into "~Temporary" and written to a
// message file. The attachment is larger than what a store keeps beside its row, so it travels as a
// stream both ways.
struct AttachmentPart {
    LONG method = 0;
    std::wstring fileName;
    std::vector<BYTE> bytes;
    std::wstring innerSubject, innerBody;  // of an embedded mail

    // Compares each field. Those that do not apply to a kind of attachment stay empty on both
    // sides: a file has no inner texts, and a mail has no name or bytes.
    bool operator==(const AttachmentPart &) const = default;
};

// gtest finds this function through the namespace of its argument, so it has to stay beside the
// type. It prints the number of bytes instead of the 40000 values, and a question mark for each
// character outside ASCII.
void PrintTo(const AttachmentPart &part, std::ostream *out)
{
    std::string subject;
    for (wchar_t c : part.innerSubject) {
        subject += c < 0x80 ? static_cast<char>(c) : '?';
    }
    *out << "method " << part.method << ", " << part.bytes.size() << " bytes, inner \"" << subject << "\"";
}

class MessageAccessAttachmentTest : public MessageAccessTest {
protected:
    static std::vector<BYTE> FileBytes()
    {
        std::vector<BYTE> bytes(40000);
        for (size_t i = 0; i < bytes.size(); ++i) {
            // The i * 7 part alone would repeat every 256 bytes. The i / 251 part shifts it, so
            // lost or swapped blocks show up: byte 0 is 0 while byte 256 is (1792 + 1) & 0xFF = 1.
            bytes[i] = static_cast<BYTE>((i * 7 + i / 251) & 0xFF);
        }
        return bytes;
    }
    static std::vector<AttachmentPart> Expected()
    {
        AttachmentPart file{ATTACH_BY_VALUE, L"data.bin", FileBytes(), L"", L""};
        AttachmentPart mail{ATTACH_EMBEDDED_MSG, L"", {}, L"Inner", L"inner body"};
        return {file, mail};
    }
    // A saved message of the folder: subject, body, the file attachment and the embedded mail.
    ComPtr<IMessage> MessageWithAttachments(IMAPIFolder *folder)
    {
        ComPtr<IMessage> message = NewMessage(folder);
        SetText(message.Get(), PR_SUBJECT_W, L"Original");
        SetText(message.Get(), PR_BODY_W, L"the body");
        std::vector<BYTE> bytes = FileBytes();
        ComPtr<IAttach> file;
        ULONG number = 0;
        // The function returns a value, and gtest's ASSERT macros work only in functions returning
        // void, so failures are recorded with EXPECT and later steps check their pointers where
        // needed.
        EXPECT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, file.Put()));
        SPropValue values[3] = {};
        values[0].ulPropTag = PR_ATTACH_METHOD;
        values[0].Value.l = ATTACH_BY_VALUE;
        values[1].ulPropTag = PR_ATTACH_FILENAME_W;
        values[1].Value.lpszW = const_cast<wchar_t *>(L"data.bin");
        values[2].ulPropTag = PR_ATTACH_DATA_BIN;
        values[2].Value.bin = {static_cast<ULONG>(bytes.size()), bytes.data()};
        EXPECT_EQ(S_OK, file->SetProps(3, values, nullptr));
        EXPECT_EQ(S_OK, file->SaveChanges(0));

        ComPtr<IAttach> mail;
        EXPECT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, mail.Put()));
        SPropValue method{};
        method.ulPropTag = PR_ATTACH_METHOD;
        method.Value.l = ATTACH_EMBEDDED_MSG;
        EXPECT_EQ(S_OK, mail->SetProps(1, &method, nullptr));
        ComPtr<IMessage> inner;
        // The method is set before this call, because it says that the attachment's data is a
        // message. MAPI_CREATE makes that inner message. The saves then run from the inside out:
        // inner message, attachment, outer message.
        EXPECT_EQ(S_OK, mail->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                           reinterpret_cast<LPUNKNOWN *>(inner.Put())));
        if (inner) {
            SetText(inner.Get(), PR_SUBJECT_W, L"Inner");
            SetText(inner.Get(), PR_BODY_W, L"inner body");
            EXPECT_EQ(S_OK, inner->SaveChanges(0));
        }
        EXPECT_EQ(S_OK, mail->SaveChanges(0));
        EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        return message;
    }
    // The attachment data read as a stream, as a reader of a large attachment does.
    static std::vector<BYTE> StreamedData(IAttach *attach)
    {
        ComPtr<IStream> stream;
        if (FAILED(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_READ, 0,
                                        reinterpret_cast<LPUNKNOWN *>(stream.Put())))) {
            return {};
        }
        std::vector<BYTE> bytes;
        BYTE chunk[4096];
        ULONG read = 0;
        // A read may return less than a full chunk, so only the bytes reported are added, and a
        // read of 0 ends the loop. Full chunks take 40000 bytes in nine reads of 4096 and one of
        // 3136.
        while (SUCCEEDED(stream->Read(chunk, sizeof(chunk), &read)) && read > 0) {
            bytes.insert(bytes.end(), chunk, chunk + read);
        }
        return bytes;
    }
    // The message's attachments in the order of its attachment table.
    static std::vector<AttachmentPart> Parts(IMessage *message)
    {
        std::vector<AttachmentPart> parts;
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, message->GetAttachmentTable(0, table.Put()));
        SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
        LPSRowSet rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr,
                                       0, &rows));
        Util::ScopedRowSet heldRows(rows);
        // A failed EXPECT does not stop the function, so the row set may still be null here.
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            ComPtr<IAttach> attach;
            // Opens by the PR_ATTACH_NUM of the row, not by the row's position, since the two need
            // not agree. It is the only column asked for and so the first property.
            EXPECT_EQ(S_OK, message->OpenAttach(rows->aRow[i].lpProps[0].Value.ul, nullptr, 0, attach.Put()));
            if (!attach) {
                continue;
            }
            AttachmentPart part;
            part.method = Long(attach.Get(), PR_ATTACH_METHOD);
            if (part.method == ATTACH_EMBEDDED_MSG) {
                ComPtr<IMessage> inner;
                EXPECT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                                     reinterpret_cast<LPUNKNOWN *>(inner.Put())));
                if (inner) {
                    part.innerSubject = Text(inner.Get(), PR_SUBJECT_W);
                    part.innerBody = Text(inner.Get(), PR_BODY_W);
                }
            } else {
                part.fileName = Text(attach.Get(), PR_ATTACH_FILENAME_W);
                part.bytes = StreamedData(attach.Get());
            }
            parts.push_back(std::move(part));
        }
        return parts;
    }
};

TEST_F(MessageAccessAttachmentTest, CloneCarriesBothAttachmentsAndLeavesNothingBehind)
{
    ComPtr<IMessage> source = MessageWithAttachments(m_ipm.Get());
    const std::vector<BYTE> sourceId = EntryIdOf(source.Get());
    // Dropping the source and opening it by its id makes the clone start from what the store
    // holds, with nothing left over from the object that built the message.
    source = ComPtr<IMessage>();
    ComPtr<IMessage> reread = OpenMessage(m_store, sourceId);

    IMessage *clone = nullptr;
    ASSERT_EQ(S_OK, Mapi::CloneMessage(reread.Get(), &clone, nullptr, m_store));
    EXPECT_EQ(L"Original", Text(clone, PR_SUBJECT_W));
    EXPECT_EQ(L"the body", Text(clone, PR_BODY_W));
    EXPECT_EQ(Expected(), Parts(clone));
    ComPtr<IMAPIFolder> temporary(Mapi::GetKorvexFolder(m_store, const_cast<wchar_t *>(L"~Temporary")));
    ASSERT_TRUE(temporary);
    EXPECT_EQ(TRUE, Long(temporary.Get(), Named(NamedProps::PR_KORVEX_LOCAL_FOLDER, PT_BOOLEAN)));
    EXPECT_EQ(1u, ContentCount(temporary.Get()));
    EXPECT_EQ(0u, ContentCount(m_ipm.Get(), MAPI_ASSOCIATED));

    clone->Release();
    EXPECT_EQ(0u, ContentCount(temporary.Get()));
    EXPECT_EQ(0u, ContentCount(temporary.Get(), MAPI_ASSOCIATED));
    reread = ComPtr<IMessage>();
    ComPtr<IMessage> after = OpenMessage(m_store, sourceId);
    EXPECT_EQ(L"Original", Text(after.Get(), PR_SUBJECT_W));
    EXPECT_EQ(L"the body", Text(after.Get(), PR_BODY_W));
    // Releasing the clone must remove only the clone. The source is opened anew and has to show
    // both attachments unchanged, and the count after this shows that no copy was put beside it.
    EXPECT_EQ(Expected(), Parts(after.Get()));
    EXPECT_EQ(1u, ContentCount(m_ipm.Get()));
}

TEST_F(MessageAccessAttachmentTest, MessageFileOpensAgainWithTheSameAttachments)
{
    ComPtr<IMessage> source = MessageWithAttachments(m_ipm.Get());
    const std::wstring path = (m_dir / L"attached.msg").wstring();
    ASSERT_EQ(S_OK, Mapi::WriteMessageToFile(source.Get(), const_cast<wchar_t *>(path.c_str())));

    ComPtr<IStorage> storage;
    ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED,
                                   nullptr, 0, storage.Put()));
    ComPtr<IMalloc> malloc;
    ASSERT_EQ(S_OK, CoGetMalloc(1, malloc.Put()));
    ComPtr<IMessage> reopened;
    ASSERT_EQ(S_OK, OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc.Get(),
                                   nullptr, storage.Get(), nullptr, 0, MAPI_UNICODE, reopened.Put()));
    EXPECT_EQ(L"Original", Text(reopened.Get(), PR_SUBJECT_W));
    EXPECT_EQ(L"the body", Text(reopened.Get(), PR_BODY_W));
    EXPECT_EQ(Expected(), Parts(reopened.Get()));
}

}  // namespace message_access_test
}  // namespace Korvex::Test
