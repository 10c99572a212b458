// Change records as stored: the properties a record message carries, the order of records across
// rewrites and clock steps, and record messages that are damaged or made up.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <random>
#include <utility>

#include "ChangeStoreFixture.h"
#include "Sync/ChangeClock.h"
#include "Sync/ChangeList.h"
#include "Sync/ItemChangeRecords.h"
#include "TestSeed.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

// A time source is a plain function with no context argument, so the time it hands out has to live
// at namespace scope, where a test can move it between two records.
FILETIME g_fakeNow{};
void FakeNow(FILETIME *now) { *now = g_fakeNow; }

class ChangeRecordTest : public ChangeStoreTest {
protected:
    void TearDown() override
    {
        // The time source is shared by the whole process, so it is taken out after each test, even
        // one that stopped at a failed assertion. Otherwise a later test would stamp its records
        // with a time left in g_fakeNow.
        ChangeClock::SetTimeSource(nullptr);
        ChangeStoreTest::TearDown();
    }
    ComPtr<IMessage> NewRecordMessage()
    {
        // MAPI_ASSOCIATED puts the message into the folder's associated contents, apart from the
        // ordinary mail. It is not saved here, and a failed create is only recorded, so the caller
        // then gets an empty pointer.
        ComPtr<IMessage> m;
        EXPECT_EQ(S_OK, m_ipm->CreateMessage(nullptr, MAPI_ASSOCIATED, m.Put()));
        return m;
    }
    // The stored edit flags, each 0 or 1.
    void ExpectFlags(IMessage *stored, std::initializer_list<std::pair<NamedProps::PropIdx, long>> flags)
    {
        for (const auto &[index, expected] : flags) {
            KvxPstTest::Buffer<SPropValue> v;
            ASSERT_EQ(S_OK, HrGetOneProp(stored, Tag(index, PT_BOOLEAN), &v)) << index;
            // MAPI holds a boolean in 16 bits, so it is reduced to 1 or 0 before comparing. Only
            // true or false is checked, not the raw number.
            EXPECT_EQ(expected, v->Value.b ? 1 : 0) << index;
        }
    }
};

TEST_F(ChangeRecordTest, AnEditRecordStoresEveryPropertyOnceWithItsFlagsTrueOnlyForOne)
{
    Bytes item = Message(m_ipm.Get(), L"one", 501);
    SBinary eid = Bin(item);
    // Two flags are passed as one (TRUE and 1) and two as 2. The stored message must hold 1 for
    // the former and 0 for the latter: a flag counts as set only when it equals one, not when it
    // is merely nonzero.
    EditItemChangeRecord edit(StoreP(), &eid, Mail::Item_Message, TRUE, 2, 501, nullptr, 1, 2);
    ComPtr<IMessage> m = NewRecordMessage();
    // The test never saves m itself. Opening the message by the record's entry id therefore works
    // only because ToMapiMsg saves it and then fills in Eid().
    ASSERT_EQ(S_OK, edit.ToMapiMsg(m.Get()));
    ASSERT_GT(edit.Eid().cb, 0u);
    // Opened afresh by entry id, so the checks below read what the store holds and not values
    // still pending on m.
    ComPtr<IMessage> stored = P::OpenMessage(StoreP(), Bytes(edit.Eid().lpb, edit.Eid().lpb + edit.Eid().cb));
    EXPECT_EQ(L"IPM.Korvex.Change", P::Text(stored.Get(), PR_MESSAGE_CLASS_W));
    EXPECT_EQ(CO_Edit, P::Long(stored.Get(), Tag(NamedProps::PR_KORVEX_CHANGE_OP, PT_LONG)));
    EXPECT_EQ(Mail::Item_Message, P::Long(stored.Get(), Tag(NamedProps::PR_KORVEX_ITEM_TYPED, PT_LONG)));
    EXPECT_EQ(item, P::Binary(stored.Get(), Tag(NamedProps::PR_KORVEX_MAPI_ID, PT_BINARY)));
    EXPECT_EQ(501, P::Long(stored.Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)));
    EXPECT_EQ(edit.SequenceNumber(), P::Long(stored.Get(), Tag(NamedProps::PR_KORVEX_PROP_8019, PT_LONG)));
    EXPECT_TRUE(P::Binary(stored.Get(), Tag(NamedProps::PidLidGlobalObjectId, PT_BINARY)).empty());
    ExpectFlags(stored.Get(), {{NamedProps::PR_KORVEX_EDIT_CONTENT, 1},
                               {NamedProps::PR_KORVEX_ALARMS_ONLY_CHANGE, 0},
                               {NamedProps::PR_KORVEX_PROP_8541, 0},
                               {NamedProps::PR_KORVEX_PROP_8507, 1}});
}

// A rewrite skips the values the message holds: every value that differs must still reach it.
TEST_F(ChangeRecordTest, ARewriteOverAnotherRecordsPendingFormLeavesEveryValueOfTheNewRecord)
{
    Bytes one = Message(m_ipm.Get(), L"one", 501), two = Message(m_ipm.Get(), L"two", 502);
    SBinary eidOne = Bin(one), eidTwo = Bin(two);
    // The two records differ in item, type and id, and their flags change in both directions: the
    // content flag goes from 1 to 0 and PROP_8507 from 0 to 1. A value wrongly skipped on either
    // side would therefore show.
    EditItemChangeRecord before(StoreP(), &eidOne, Mail::Item_Message, TRUE, TRUE, 501, nullptr, FALSE, FALSE);
    EditItemChangeRecord after(StoreP(), &eidTwo, Mail::Item_Contact, FALSE, FALSE, 502, nullptr, TRUE, FALSE);
    ComPtr<IMessage> m = NewRecordMessage();
    ASSERT_EQ(S_OK, before.ToMapiMsg(m.Get(), L"1:0000000000000000"));
    ASSERT_EQ(S_OK, after.RewriteMapiMsg(m.Get()));
    ComPtr<IMessage> stored = P::OpenMessage(StoreP(), Bytes(after.Eid().lpb, after.Eid().lpb + after.Eid().cb));
    EXPECT_EQ(L"IPM.Korvex.Change", P::Text(stored.Get(), PR_MESSAGE_CLASS_W));
    EXPECT_EQ(Mail::Item_Contact, P::Long(stored.Get(), Tag(NamedProps::PR_KORVEX_ITEM_TYPED, PT_LONG)));
    EXPECT_EQ(two, P::Binary(stored.Get(), Tag(NamedProps::PR_KORVEX_MAPI_ID, PT_BINARY)));
    EXPECT_EQ(502, P::Long(stored.Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)));
    EXPECT_EQ(after.SequenceNumber(), P::Long(stored.Get(), Tag(NamedProps::PR_KORVEX_PROP_8019, PT_LONG)));
    ExpectFlags(stored.Get(), {{NamedProps::PR_KORVEX_EDIT_CONTENT, 0},
                               {NamedProps::PR_KORVEX_PROP_8541, 0},
                               {NamedProps::PR_KORVEX_PROP_8507, 1}});
    // The record returned belongs to the caller. Reading it back shows that the rewritten message
    // is also whole enough for the manager to rebuild a record with the same id and sequence
    // number.
    std::unique_ptr<ChangeRecord> read(ChangeManager(StoreP()).ChangeRecordFromMessage(stored.Get()));
    ASSERT_TRUE(read);
    EXPECT_EQ(502, read->KorvexId());
    EXPECT_EQ(after.SequenceNumber(), read->SequenceNumber());
}

TEST_F(ChangeRecordTest, ARecordWrittenAgainMovesBehindARecordWrittenInBetween)
{
    Bytes a = Message(m_ipm.Get(), L"a", 1), b = Message(m_ipm.Get(), L"b", 2);
    SBinary ea = Bin(a), eb = Bin(b);
    CreateItemChangeRecord first(StoreP(), Mail::Item_Message, &ea, 1, nullptr);
    CreateItemChangeRecord second(StoreP(), Mail::Item_Message, &eb, 2, nullptr);
    ComPtr<IMessage> m1 = NewRecordMessage(), m2 = NewRecordMessage();
    ASSERT_EQ(S_OK, first.ToMapiMsg(m1.Get()));
    // Copied now, because the second write of the same record replaces its sequence number.
    long firstSequence = first.SequenceNumber();
    ASSERT_EQ(S_OK, second.ToMapiMsg(m2.Get()));
    ASSERT_EQ(S_OK, first.ToMapiMsg(m1.Get()));
    EXPECT_GT(first.SequenceNumber(), firstSequence);
    // Greater(x, y) is true when y is the later record. The writes ran first, second, first, so
    // the first record now has the highest number. Both argument orders are checked, as a function
    // answering true every time would pass the first line alone.
    EXPECT_TRUE(ChangeRecord::Greater(&second, &first));
    EXPECT_FALSE(ChangeRecord::Greater(&first, &second));
}

TEST_F(ChangeRecordTest, AnEditStillSortsAfterTheCreateWhenTheClockStepsBackAnHour)
{
    // Filled from the real clock before the source is installed, so FakeNow never hands out the
    // zero time that g_fakeNow starts with.
    GetSystemTimeAsFileTime(&g_fakeNow);
    ChangeClock::SetTimeSource(FakeNow);
    Bytes note = Message(m_ipm.Get(), L"note", 0, L"IPM.StickyNote");
    SBinary eid = Bin(note);
    ChangeManager manager(StoreP());
    ASSERT_TRUE(manager.CreateItem(&eid));
    ULARGE_INTEGER t{{g_fakeNow.dwLowDateTime, g_fakeNow.dwHighDateTime}};
    // FILETIME counts units of 100 nanoseconds: 36,000,000,000 of them are 3,600 seconds, one
    // hour. The create is stamped at T and the edit at T minus one hour, so sorting by the raw
    // clock would put the edit first.
    t.QuadPart -= 36000000000ULL;
    g_fakeNow = {t.LowPart, t.HighPart};
    manager.EditMetaData(&eid, FALSE);
    ChangeList *all = manager.GetAllLocalChanges();
    ASSERT_EQ(2, all->NumChanges());
    EXPECT_EQ(CO_Create, all->ChangeAt(0)->ChangeOp());
    EXPECT_EQ(CO_Edit, all->ChangeAt(1)->ChangeOp());
    // The list is handed over to the caller, who deletes it.
    delete all;
}

TEST_F(ChangeRecordTest, BytesToHexStringWritesUpperCaseDigitsInByteOrder)
{
    const BYTE bytes[] = {0x00, 0xAB, 0x7F, 0x10};
    // Two digits for each of the 4 bytes and the closing null make 9 characters.
    char text[9];
    BytesToHexString(bytes, 4, text);
    EXPECT_STREQ("00AB7F10", text);
}

// Damaged record messages: each gives no record or a whole one, and the scan removes the former.
TEST_F(ChangeRecordTest, DamagedRecordMessagesGiveNoRecordAndTheScanDeletesThem)
{
    ChangeManager manager(StoreP());
    Bytes item = Message(m_ipm.Get(), L"x", 9);
    ULONG op = Tag(NamedProps::PR_KORVEX_CHANGE_OP, PT_LONG);
    ULONG eidTag = Tag(NamedProps::PR_KORVEX_MAPI_ID, PT_BINARY);
    struct Case {
        const char *name;
        std::vector<std::pair<ULONG, long>> longs;  // tag, value
        size_t eidBytes;                            // object entry id length, SIZE_MAX: none
        bool record;
    } cases[] = {
        {"no operation", {}, item.size(), false},
        {"operation 7", {{op, 7}}, item.size(), false},
        {"operation -1", {{op, -1}}, item.size(), false},
        {"operation as a string", {{PROP_TAG(PT_UNICODE, PROP_ID(op)), 0}}, item.size(), false},
        {"edit without object", {{op, CO_Edit}}, SIZE_MAX, false},
        {"edit with an empty object", {{op, CO_Edit}}, 0, false},
        {"edit with 23 bytes", {{op, CO_Edit}}, 23, true},
        {"edit with 10,000 bytes", {{op, CO_Edit}}, 10000, true},
        {"delete without object", {{op, CO_Delete}}, SIZE_MAX, true},
    };
    // The rows add nine messages to the same folder, and they stay there for the scan after the
    // loop. Three rows expect a record: the edits with 23 and 10,000 bytes, and the delete, which
    // needs no object.
    for (const Case &c : cases) {
        ComPtr<IMessage> m = NewRecordMessage();
        P::SetText(m.Get(), PR_MESSAGE_CLASS_W, L"IPM.Korvex.Change");
        for (auto [tag, value] : c.longs) {
            SPropValue v{};
            v.ulPropTag = tag;
            if (PROP_TYPE(tag) == PT_UNICODE) {
                // This row's tag has the operation's property id but a string type, so the reader
                // must not take the text for a number. The value 0 in the row is not used.
                v.Value.lpszW = const_cast<wchar_t *>(L"3");
            } else {
                v.Value.l = value;
            }
            ASSERT_EQ(S_OK, m->SetProps(1, &v, nullptr)) << c.name;
        }
        // SIZE_MAX means that the property is not set at all, so it must not become a length here.
        // A length of 0 does set the property, with no bytes, which keeps the "without object" and
        // "empty object" rows apart.
        Bytes eid(c.eidBytes == SIZE_MAX ? 0 : c.eidBytes, 0x5A);
        if (c.eidBytes != SIZE_MAX) {
            SPropValue v{};
            v.ulPropTag = eidTag;
            v.Value.bin = Bin(eid);
            ASSERT_EQ(S_OK, m->SetProps(1, &v, nullptr)) << c.name;
        }
        SPropValue time{};
        time.ulPropTag = Tag(NamedProps::PR_KORVEX_CHANGE_TIME, PT_SYSTIME);
        time.Value.ft = {0xFFFFFFFF, 0xFFFFFFFF};  // beyond what a SYSTEMTIME holds
        m->SetProps(1, &time, nullptr);
        ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE)) << c.name;
        // The record is the caller's to delete, and null is a valid answer here; deleting null
        // does nothing.
        ChangeRecord *record = manager.ChangeRecordFromMessage(m.Get());
        EXPECT_EQ(c.record, record != nullptr) << c.name;
        if (record) {
            EXPECT_EQ(c.eidBytes == SIZE_MAX ? 0u : c.eidBytes, record->ObjectEid().cb) << c.name;
        }
        delete record;
    }
    ChangeList *scanned = manager.GetLocalChanges(m_ipm.Get(), nullptr, FALSE);
    // Of the nine messages, six cannot be rebuilt. The list holds the other three, and the count
    // over the stored records below shows that the six are gone from the store too, not just left
    // out of the list.
    EXPECT_EQ(3, scanned->NumChanges());
    delete scanned;
    int left = 0;
    for (const Stored &s : StoredRecords()) {
        left += s.messageClass == kChangeRecordClass;
    }
    EXPECT_EQ(3, left) << "the scan deletes what it cannot rebuild";
}

// Mutated property sets of a whole record: never a crash, a record only with its operation.
TEST_F(ChangeRecordTest, ABoundedFuzzOfRecordMessagesGivesNoneOrWholeRecords)
{
    ChangeManager manager(StoreP());
    // One generator runs through all 60 rounds, so what a round gets depends on the draws before
    // it. A failing round number can be repeated only with the same seed and the same order of
    // draws.
    std::mt19937 random(TestSeed(55));
    const NamedProps::PropIdx indexes[] = {NamedProps::PR_KORVEX_CHANGE_OP,     NamedProps::PR_KORVEX_ITEM_TYPED,
                                           NamedProps::PR_KORVEX_MAPI_ID,       NamedProps::PR_KORVEX_CHANGE_TIME,
                                           NamedProps::PR_KORVEX_PROP_8019,     NamedProps::PR_KORVEX_ID,
                                           NamedProps::PidLidGlobalObjectId,    NamedProps::PR_KORVEX_EDIT_CONTENT,
                                           NamedProps::PR_KORVEX_ORIG_PARENT_FOLDER_ID};
    const ULONG types[] = {PT_LONG, PT_BINARY, PT_SYSTIME, PT_BOOLEAN, PT_UNICODE};
    for (int round = 0; round < 60; ++round) {
        ComPtr<IMessage> m = NewRecordMessage();
        // One random byte repeated 0 to 63 times, so an empty binary value occurs as well.
        Bytes blob(random() % 64, static_cast<BYTE>(random()));
        for (NamedProps::PropIdx index : indexes) {
            if (random() % 4 == 0) {
                continue;
            }
            SPropValue v{};
            // Any index can meet any of the five types, so most properties carry a type that their
            // reader does not expect.
            v.ulPropTag = Tag(index, types[random() % 5]);
            switch (PROP_TYPE(v.ulPropTag)) {
            // Gives -1 to 7, which reaches both sides of the known operations. The cast comes
            // before the subtraction, because in the generator's unsigned type 0 - 1 would wrap to
            // a huge number.
            case PT_LONG: v.Value.l = static_cast<long>(random() % 9) - 1; break;
            case PT_BINARY: v.Value.bin = Bin(blob); break;
            case PT_SYSTIME: v.Value.ft = {static_cast<DWORD>(random()), static_cast<DWORD>(random())}; break;
            case PT_BOOLEAN: v.Value.b = static_cast<unsigned short>(random() % 3); break;
            default: v.Value.lpszW = const_cast<wchar_t *>(L"junk"); break;
            }
            // The result is not checked: a property that the store refuses only makes the set
            // smaller, which is one more form of damage.
            m->SetProps(1, &v, nullptr);
        }
        m->SaveChanges(KEEP_OPEN_READWRITE);
        ChangeRecord *record = manager.ChangeRecordFromMessage(m.Get());
        if (record) {
            EXPECT_GE(record->ChangeOp(), CO_Create) << round;
            EXPECT_LE(record->ChangeOp(), CO_Edit) << round;
            // A delete is the one operation that may come back without an object entry id; a
            // create, move or edit without one must give no record.
            EXPECT_TRUE(record->ChangeOp() == CO_Delete || record->ObjectEid().cb) << round;
            EXPECT_GT(record->Eid().cb, 0u) << round;
        }
        delete record;
    }
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
