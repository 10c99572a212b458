// Recipients, attachments with their hidden properties, embedded messages, copies.
#include "AddressList.h"
#include "PstFixture.h"

#include <mapiguid.h>

#include <cstring>

namespace KvxPstTest {
namespace {

using Korvex::Test::AddressList;

// The tests build messages through the MAPI interfaces and read them back through tables and
// properties. Where the stored form matters they save, release the message, replace the logon with
// an empty one and open the store again, so that the second reading cannot come from objects still
// in memory. The helpers turn the recipient and attachment tables into plain vectors.
class ContentTest : public PstTest {
protected:
    // Row ids with display names, in table order. The table is taken from the open message, so it
    // also shows changes that are not saved yet; the row ids are what later modify and remove
    // calls go by.
    static std::vector<std::pair<LONG, std::wstring>> Recipients(IMessage *m)
    {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, m->GetRecipientTable(MAPI_UNICODE, table.Put()));
        // The column set fixes the order inside a row: lpProps[0] is the row id and lpProps[1] the
        // name.
        SizedSPropTagArray(2, cols) = {2, {PR_ROWID, PR_DISPLAY_NAME_W}};
        LPSRowSet rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
        std::vector<std::pair<LONG, std::wstring>> out;
        // A failed query is reported by EXPECT, which does not return, so rows may still be null
        // here.
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            // The pair takes a copy of the string, which is gone once FreeProws() has run.
            out.emplace_back(rows->aRow[i].lpProps[0].Value.l, rows->aRow[i].lpProps[1].Value.lpszW);
        }
        FreeProws(rows);
        return out;
    }
    // Creates an attachment and puts its number into num; it joins the message when its own
    // SaveChanges() is called.
    static ComPtr<IAttach> NewAttach(IMessage *m, ULONG &num)
    {
        ComPtr<IAttach> a;
        EXPECT_EQ(S_OK, m->CreateAttach(nullptr, 0, &num, a.Put()));
        return a;
    }
    // The attachment numbers in table order; attachments that were created but not saved do not
    // appear.
    static std::vector<LONG> AttachNums(IMessage *m)
    {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, m->GetAttachmentTable(MAPI_UNICODE, table.Put()));
        SizedSPropTagArray(1, cols) = {1, {PR_ATTACH_NUM}};
        LPSRowSet rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
        std::vector<LONG> out;
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            out.push_back(rows->aRow[i].lpProps[0].Value.l);
        }
        FreeProws(rows);
        return out;
    }
};

TEST_F(ContentTest, ModifyRecipientsAddsModifiesRemovesAndReplaces)
{
    Open();
    ComPtr<IMessage> m = NewMessage(Ipm(m_logon.store.Get()).Get());
    AddressList two({{L"Ann", MAPI_TO}, {L"Bob", MAPI_CC}});
    ASSERT_EQ(S_OK, m->ModifyRecipients(MODRECIP_ADD, two.Get()));
    auto rows = Recipients(m.Get());
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(L"Ann", rows[0].second);
    // The display lists follow the recipients at once, before the message is saved.
    EXPECT_EQ(L"Ann", Text(m.Get(), PR_DISPLAY_TO_W));
    EXPECT_EQ(L"Bob", Text(m.Get(), PR_DISPLAY_CC_W));

    // The second argument is the row id the entry carries, here Bob's. The row is overwritten in
    // place: Bob on the CC line becomes Bea on the BCC line.
    AddressList change({{L"Bea", MAPI_BCC}}, rows[1].first);
    ASSERT_EQ(S_OK, m->ModifyRecipients(MODRECIP_MODIFY, change.Get()));
    EXPECT_EQ(L"Bea", Recipients(m.Get())[1].second);
    EXPECT_EQ(L"Bea", Text(m.Get(), PR_DISPLAY_BCC_W));

    // Removal goes by row id alone, so the empty name and the type 0 do not matter.
    AddressList drop({{L"", 0}}, rows[0].first);
    ASSERT_EQ(S_OK, m->ModifyRecipients(MODRECIP_REMOVE, drop.Get()));
    ASSERT_EQ(1u, Recipients(m.Get()).size());
    AddressList missing({{L"", 0}}, 999);
    EXPECT_EQ(MAPI_E_NOT_FOUND, m->ModifyRecipients(MODRECIP_REMOVE, missing.Get()));
    // Adding and removing exclude each other, so the combination is refused as a bad parameter.
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m->ModifyRecipients(MODRECIP_ADD | MODRECIP_REMOVE, two.Get()));

    AddressList three({{L"X", MAPI_TO}, {L"Y", MAPI_TO}, {L"Z", MAPI_CC}});
    // Flags of 0 replace the whole list: Bea, who was still in it, is gone and exactly X, Y and Z
    // remain.
    ASSERT_EQ(S_OK, m->ModifyRecipients(0, three.Get()));
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    const auto eid = Binary(m.Get(), PR_ENTRYID);
    // The message is released before its logon, and both before the store is opened again, so what
    // follows is read from the file.
    m = ComPtr<IMessage>();
    m_logon = Logon();
    Open();
    ComPtr<IMessage> again = OpenMessage(m_logon.store.Get(), eid);
    rows = Recipients(again.Get());
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(L"Z", rows[2].second);
    // X and Y are joined with "; " in row order; Z is a CC recipient and stays out of this list.
    EXPECT_EQ(L"X; Y", Text(again.Get(), PR_DISPLAY_TO_W));
}

TEST_F(ContentTest, AttachmentsLiveWithTheirMessage)
{
    Open();
    ComPtr<IMessage> m = NewMessage(Ipm(m_logon.store.Get()).Get());
    // Both start at the same value, so the later check that they differ fails if CreateAttach()
    // does not set them.
    ULONG first = 99, second = 99;
    {
        ComPtr<IAttach> a = NewAttach(m.Get(), first);
        SPropValue v[6]{};
        BYTE data[] = {1, 2, 3, 4};
        v[0].ulPropTag = PR_ATTACH_METHOD;
        v[0].Value.l = ATTACH_BY_VALUE;
        v[1].ulPropTag = PR_ATTACH_DATA_BIN;
        // An SBinary is the byte count and then the pointer; data has to stay alive until
        // SetProps() returns.
        v[1].Value.bin = {4, data};
        v[2].ulPropTag = PROP_TAG(PT_BOOLEAN, 0x7FFE);  // hidden attachment
        v[2].Value.b = TRUE;
        v[3].ulPropTag = PROP_TAG(PT_BOOLEAN, 0x7FFF);
        v[3].Value.b = TRUE;
        v[4].ulPropTag = PROP_TAG(PT_LONG, 0x7FFA);
        v[4].Value.l = 77;
        v[5].ulPropTag = PROP_TAG(PT_LONG, 0x7FFD);
        v[5].Value.l = 4;
        ASSERT_EQ(S_OK, a->SetProps(6, v, nullptr));
        EXPECT_EQ(static_cast<LONG>(first), Long(a.Get(), PR_ATTACH_NUM));
        // Hands the attachment to the message in memory; the message's own SaveChanges() further
        // down writes it to the file.
        ASSERT_EQ(S_OK, a->SaveChanges(KEEP_OPEN_READWRITE));
    }
    {
        ComPtr<IAttach> dropped = NewAttach(m.Get(), second);  // never saved: not part of the message
        // A number is given out on creation, so the attachment that is dropped unsaved has one
        // too, and it differs from the first.
        EXPECT_NE(first, second);
    }
    EXPECT_EQ(std::vector<LONG>{static_cast<LONG>(first)}, AttachNums(m.Get()));
    EXPECT_TRUE(Long(m.Get(), PR_HASATTACH));
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_TRUE(Long(m.Get(), PR_MESSAGE_FLAGS) & MSGFLAG_HASATTACH);
    const auto eid = Binary(m.Get(), PR_ENTRYID);
    m = ComPtr<IMessage>();
    m_logon = Logon();
    Open();
    ComPtr<IMessage> again = OpenMessage(m_logon.store.Get(), eid);
    ComPtr<IAttach> a;
    // The number is the attachment's lasting name: the one given before the save opens it again
    // under a new logon.
    ASSERT_EQ(S_OK, again->OpenAttach(first, nullptr, MAPI_BEST_ACCESS, a.Put()));
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4}), Binary(a.Get(), PR_ATTACH_DATA_BIN));
    EXPECT_TRUE(Long(a.Get(), PROP_TAG(PT_BOOLEAN, 0x7FFE)));
    EXPECT_TRUE(Long(a.Get(), PROP_TAG(PT_BOOLEAN, 0x7FFF)));
    EXPECT_EQ(77, Long(a.Get(), PROP_TAG(PT_LONG, 0x7FFA)));
    EXPECT_EQ(4, Long(a.Get(), PROP_TAG(PT_LONG, 0x7FFD)));
    // Releases the first attachment before the pointer is filled again.
    a = ComPtr<IAttach>();
    EXPECT_EQ(MAPI_E_NOT_FOUND, again->OpenAttach(second, nullptr, 0, a.Put()));
    // Like creation, deletion becomes lasting with the message's save, so the check below opens
    // the message anew.
    ASSERT_EQ(S_OK, again->DeleteAttach(first, 0, nullptr, 0));
    ASSERT_EQ(S_OK, again->SaveChanges(0));
    EXPECT_TRUE(AttachNums(OpenMessage(m_logon.store.Get(), eid).Get()).empty());
}

TEST_F(ContentTest, EmbeddedMessagesNestAndSaveWithTheirParent)
{
    Open();
    ComPtr<IMessage> m = NewMessage(Ipm(m_logon.store.Get()).Get());
    ULONG num = 0;
    {
        ComPtr<IAttach> a = NewAttach(m.Get(), num);
        SPropValue method{};
        method.ulPropTag = PR_ATTACH_METHOD;
        method.Value.l = ATTACH_EMBEDDED_MSG;
        Set(a.Get(), method);
        ComPtr<IMessage> inner;
        // MAPI_CREATE makes the message inside the attachment; the attachment method was set
        // first, to say that it holds one.
        ASSERT_EQ(S_OK, a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                        reinterpret_cast<LPUNKNOWN *>(inner.Put())));
        SPropValue subject{};
        subject.ulPropTag = PR_SUBJECT_W;
        subject.Value.lpszW = const_cast<wchar_t *>(L"Inner");
        Set(inner.Get(), subject);
        AddressList one({{L"Carl", MAPI_TO}});
        ASSERT_EQ(S_OK, inner->ModifyRecipients(MODRECIP_ADD, one.Get()));
        ULONG deeper = 0;
        ComPtr<IAttach> nested = NewAttach(inner.Get(), deeper);
        SPropValue file{};
        file.ulPropTag = PR_ATTACH_FILENAME_W;
        file.Value.lpszW = const_cast<wchar_t *>(L"deep.txt");
        Set(nested.Get(), file);
        ASSERT_EQ(S_OK, nested->SaveChanges(0));
        // An embedded message is reached through its attachment and cannot be opened by id, so it
        // has no entry id to give.
        EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(inner.Get(), PR_ENTRYID));
        // Saving runs from the inside out: the nested attachment, the inner message, the
        // attachment around it, and last the outer message. Each save passes its object up to the
        // one that contains it.
        ASSERT_EQ(S_OK, inner->SaveChanges(0));
        ASSERT_EQ(S_OK, a->SaveChanges(0));
    }
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    const auto eid = Binary(m.Get(), PR_ENTRYID);
    m = ComPtr<IMessage>();
    m_logon = Logon();
    Open();
    ComPtr<IMessage> again = OpenMessage(m_logon.store.Get(), eid);
    ComPtr<IAttach> a;
    ASSERT_EQ(S_OK, again->OpenAttach(num, nullptr, 0, a.Put()));
    ComPtr<IMessage> inner;
    ASSERT_EQ(S_OK, a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, reinterpret_cast<LPUNKNOWN *>(inner.Put())));
    EXPECT_EQ(L"Inner", Text(inner.Get(), PR_SUBJECT_W));
    auto rows = Recipients(inner.Get());
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(L"Carl", rows[0].second);
    // The number is looked up in the inner message's own table, as attachments are numbered within
    // their message.
    const auto nums = AttachNums(inner.Get());
    ASSERT_EQ(1u, nums.size());
    ComPtr<IAttach> nested;
    ASSERT_EQ(S_OK, inner->OpenAttach(nums[0], nullptr, 0, nested.Put()));
    EXPECT_EQ(L"deep.txt", Text(nested.Get(), PR_ATTACH_FILENAME_W));
    // Opened read-only, the embedded message takes no changes.
    SPropValue v{};
    v.ulPropTag = PR_SUBJECT_W;
    v.Value.lpszW = const_cast<wchar_t *>(L"no");
    EXPECT_EQ(MAPI_E_NO_ACCESS, inner->SetProps(1, &v, nullptr));
}

TEST_F(ContentTest, CopyToTakesEverythingButWhatIsExcluded)
{
    Open();
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    ComPtr<IMessage> source = NewMessage(ipm.Get());
    SPropValue v[3]{};
    // 50,000 characters, long enough that the copy is checked through a stream and not as an
    // inline value.
    const std::wstring body(50000, L'b');
    v[0].ulPropTag = PR_SUBJECT_W;
    v[0].Value.lpszW = const_cast<wchar_t *>(L"Copied");
    v[1].ulPropTag = PR_IMPORTANCE;
    v[1].Value.l = 2;
    v[2].ulPropTag = PR_BODY_W;
    v[2].Value.lpszW = const_cast<wchar_t *>(body.c_str());
    ASSERT_EQ(S_OK, source->SetProps(3, v, nullptr));
    AddressList two({{L"Ann", MAPI_TO}, {L"Bob", MAPI_TO}});
    ASSERT_EQ(S_OK, source->ModifyRecipients(MODRECIP_ADD, two.Get()));
    ULONG num = 0;
    ComPtr<IAttach> a = NewAttach(source.Get(), num);
    ASSERT_EQ(S_OK, a->SaveChanges(0));
    ASSERT_EQ(S_OK, source->SaveChanges(KEEP_OPEN_READWRITE));

    // What to exclude, and which of subject, recipients and attachments the copy should then have.
    // Recipients and attachments are excluded by the tags of their tables.
    struct Case {
        std::vector<ULONG> exclude;
        bool subject, recipients, attachments;
    } cases[] = {{{}, true, true, true},
                 {{PR_SUBJECT_W}, false, true, true},
                 {{PR_MESSAGE_RECIPIENTS, PR_MESSAGE_ATTACHMENTS}, true, false, false}};
    for (const auto &c : cases) {
        ComPtr<IMessage> copy = NewMessage(ipm.Get());
        // Room for the count and the tags; in the first case there are no tags and the list is
        // just a count of 0.
        std::vector<BYTE> buffer(CbNewSPropTagArray(c.exclude.size()));
        auto *list = reinterpret_cast<SPropTagArray *>(buffer.data());
        list->cValues = static_cast<ULONG>(c.exclude.size());
        std::copy(c.exclude.begin(), c.exclude.end(), list->aulPropTag);
        // The target is not saved: the checks below read the copy as it stands in the open
        // message.
        ASSERT_EQ(S_OK, source->CopyTo(0, nullptr, list, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr));
        EXPECT_EQ(c.subject, PropError(copy.Get(), PR_SUBJECT_W) == S_OK);
        EXPECT_EQ(2, Long(copy.Get(), PR_IMPORTANCE));
        EXPECT_EQ(c.recipients ? 2u : 0u, Recipients(copy.Get()).size());
        EXPECT_EQ(c.attachments ? 1u : 0u, AttachNums(copy.Get()).size());
        EXPECT_NE(Binary(source.Get(), PR_ENTRYID), Binary(copy.Get(), PR_ENTRYID));
        ComPtr<IStream> s;
        ASSERT_EQ(S_OK, copy->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN *>(s.Put())));
        STATSTG stat{};
        s->Stat(&stat, STATFLAG_NONAME);
        // The stream's size is in bytes: 50,000 characters of two bytes are 100,000, with no
        // terminating null counted.
        EXPECT_EQ(body.size() * 2, stat.cbSize.QuadPart);
    }
    // CopyProps of a chosen few.
    ComPtr<IMessage> few = NewMessage(ipm.Get());
    // CopyProps turns the list round: it names what to take, so the subject, which is not listed,
    // stays out while the recipients come along by their table's tag.
    SizedSPropTagArray(2, include) = {2, {PR_IMPORTANCE, PR_MESSAGE_RECIPIENTS}};
    ASSERT_EQ(S_OK, source->CopyProps(reinterpret_cast<LPSPropTagArray>(&include), 0, nullptr, &IID_IMessage, few.Get(),
                                      0, nullptr));
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(few.Get(), PR_SUBJECT_W));
    EXPECT_EQ(2, Long(few.Get(), PR_IMPORTANCE));
    EXPECT_EQ(2u, Recipients(few.Get()).size());
}

TEST_F(ContentTest, SubmitMessageHandsTheMessageToTheSpooler)
{
    Open();
    ComPtr<IMessage> m = NewMessage(Ipm(m_logon.store.Get()).Get());
    // Submitted without a SaveChanges() before it; the message has to be stored and queued by this
    // call alone.
    ASSERT_EQ(S_OK, m->SubmitMessage(0));
    EXPECT_TRUE(Long(m.Get(), PR_MESSAGE_FLAGS) & MSGFLAG_SUBMIT);
    const auto eid = Binary(m.Get(), PR_ENTRYID);
    ComPtr<IMAPITable> queue;
    ASSERT_EQ(S_OK, m_logon.store->GetOutgoingQueue(0, queue.Put()));
    EXPECT_EQ(std::vector<std::vector<BYTE>>{eid}, EntryIds(queue.Get()));
    // The first abort takes the message out of the queue, which is why the same call fails on the
    // next line. 24 is the length of the entry id.
    ASSERT_EQ(S_OK, m_logon.store->AbortSubmit(24, (LPENTRYID)eid.data(), 0));
    EXPECT_EQ(MAPI_E_NOT_IN_QUEUE, m_logon.store->AbortSubmit(24, (LPENTRYID)eid.data(), 0));
}

TEST_F(ContentTest, SetReadFlagChangesTheStoredFlagAtOnce)
{
    Open();
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    ComPtr<IMessage> m = NewMessage(ipm.Get());
    // Cleared before the first save, so the message is stored as unread and the folder counts 1.
    ASSERT_EQ(S_OK, m->SetReadFlag(CLEAR_READ_FLAG));
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(1, Long(ipm.Get(), PR_CONTENT_UNREAD));
    // Flags of 0 mark the message as read. No SaveChanges() follows, yet the folder's count has to
    // fall to 0 and a second object has to see the flag.
    ASSERT_EQ(S_OK, m->SetReadFlag(0));
    EXPECT_EQ(0, Long(ipm.Get(), PR_CONTENT_UNREAD));
    EXPECT_TRUE(Long(OpenMessage(m_logon.store.Get(), Binary(m.Get(), PR_ENTRYID)).Get(), PR_MESSAGE_FLAGS) &
                MSGFLAG_READ);
    // The object's own later save does not conflict with its read flag.
    EXPECT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
}

}  // namespace
}  // namespace KvxPstTest
