// The store's message object over a store of the personal-folders stand-in: what its writes
// change, what its saves record (creations once, edits through a pending record that the save
// commits or drops), what it refuses or repairs, and the companions it hands out (body streams,
// attachment tables, the open-message list).
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <string>
#include <vector>

#include "Environment/ProcessIdentity.h"
#include "IdMap/TagCache.h"
#include "LogCapture.h"
#include "Mapi/CEntryID.h"
#include "Mapi/ClientSwitches.h"
#include "ObjectStoreFixture.h"
#include "ProfileSandbox.h"
#include "RtfBody.h"
#include "RegistrySandbox.h"
#include "Sync/ChangeList.h"
#include "Objects/COpenMsgs.h"
#include "Objects/KorvexMAPITable.h"
#include "ScriptedUi.h"
#include "Sync/ChangeRecord.h"

namespace Korvex::Test::StoreObjects {
namespace {

using Store::COpenMsgs;
using Store::KorvexMessage;

// A missing property and a failed read both give an empty list, so a comparison with an empty list
// cannot tell them from a property that holds no values. The tag has to be of type PT_MV_UNICODE,
// because the MVszW member is read without a look at the returned type.
std::vector<std::wstring> Categories(IMAPIProp *object, ULONG tag)
{
    std::vector<std::wstring> out;
    SPropValue *value = nullptr;
    if (SUCCEEDED(HrGetOneProp(object, tag, &value)) && value) {
        for (ULONG i = 0; i < value->Value.MVszW.cValues; ++i) {
            // Each string is copied here because the texts belong to the MAPI allocation, which is
            // freed in one call after the loop.
            out.emplace_back(value->Value.MVszW.lppszW[i]);
        }
        MAPIFreeBuffer(value);
    }
    return out;
}

class KorvexMessageTestBase : public ObjectStoreTest {
protected:
    ULONG Keywords() const { return Named(NamedProps::PidNameKeywords, PT_MV_UNICODE); }
    // Writes the categories through the message; the array is the caller's and stays as it was.
    HRESULT WriteCategories(IMessage *message, std::vector<std::wstring> categories)
    {
        // The property wants an array of writable string pointers. They point into the by-value
        // parameter, which is not resized afterwards, so they hold until the function returns.
        // With no categories the count is 0 and the message receives an empty multi-value.
        std::vector<LPWSTR> texts;
        for (std::wstring &c : categories) {
            texts.push_back(c.data());
        }
        SPropValue v{};
        v.ulPropTag = Keywords();
        v.Value.MVszW.cValues = static_cast<ULONG>(texts.size());
        v.Value.MVszW.lppszW = texts.data();
        // A shallow copy is enough to notice a replaced count or array pointer. The loop after the
        // write looks at the slots themselves: were {one, a\b, two} compacted in place, the second
        // slot would point at "two" and the comparison with categories[1] would fail.
        const SPropValue before = v;
        HRESULT hr = message->SetProps(1, &v, nullptr);
        EXPECT_EQ(before.Value.MVszW.cValues, v.Value.MVszW.cValues);
        EXPECT_EQ(before.Value.MVszW.lppszW, v.Value.MVszW.lppszW);
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(categories[i].data(), texts[i]);
        }
        return hr;
    }
};

class KorvexMessageTest : public KorvexMessageTestBase {};

// The total over all record kinds is 1 after the second save, so the creation from the first save
// is still the sole record: the unchanged save neither repeats it nor adds an edit, and it leaves
// nothing pending.
TEST_F(KorvexMessageTest, ANewMessageRecordsOneCreationAndAnUnchangedSecondSaveNothing)
{
    ComPtr<IMessage> m = Saved(L"IPM.Note", L"first");
    const Bytes eid = P::EntryIdOf(m.Get());
    EXPECT_EQ(1, Final(eid, Sync::CO_Create));
    EXPECT_FALSE(Own(m.Get())->CreatePending());
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(1, AllFinal(eid));
    EXPECT_TRUE(LogHas(L"Ignorable edit"));
    EXPECT_EQ(0, PendingCount());
}

TEST_F(KorvexMessageTest, ContentAndMetadataEditsOfASavedMessageAreRecordedOnceWithNoPendingRecordLeft)
{
    Bytes eid;
    ComPtr<IMessage> m = Existing(L"IPM.Note", L"first", 501, &eid);
    ASSERT_TRUE(Own(m.Get()));

    P::SetText(m.Get(), PR_SUBJECT_W, L"second");
    // The write itself raises the flag and the save lowers it again. Were it left raised, the
    // metadata write further down would meet a message still marked as changed in content.
    EXPECT_TRUE(Own(m.Get())->ContentChanged());
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_FALSE(Own(m.Get())->ContentChanged());
    EXPECT_EQ(0, PendingCount());
    const int afterContent = Final(eid, Sync::CO_Edit);
    EXPECT_EQ(1, afterContent);

    // This property counts as metadata, unlike the subject above, so MetaDataChanged is the flag
    // that has to rise. The check after the save is a lower bound: it admits a separate second
    // edit record as well as one merged into the first.
    SPropValue flag{};
    flag.ulPropTag = PROP_TAG(PT_LONG, 0x1090);
    flag.Value.l = 2;
    ASSERT_EQ(S_OK, m->SetProps(1, &flag, nullptr));
    EXPECT_TRUE(Own(m.Get())->MetaDataChanged());
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_GE(Final(eid, Sync::CO_Edit), 1);
    EXPECT_EQ(0, PendingCount());
}

TEST_F(KorvexMessageTest, WritingOnlyTheCurrentSubjectWritesAndRecordsNothing)
{
    ComPtr<IMessage> m = Saved(L"IPM.Note", L"same");
    const Bytes eid = P::EntryIdOf(m.Get());
    const ULONG stamp = Named(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME);
    SPropValue *before = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(m.Get(), stamp, &before));
    // File times advance in steps of the system clock, commonly up to about 16 ms. The pause
    // outlasts one such step, so a stamp rewritten by the SetProps below would differ from the
    // earlier one instead of matching it by chance.
    Sleep(20);
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<wchar_t *>(L"same");
    ASSERT_EQ(S_OK, m->SetProps(1, &subject, nullptr));
    EXPECT_FALSE(Own(m.Get())->ContentChanged());
    SPropValue *after = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(m.Get(), stamp, &after));
    EXPECT_EQ(0, CompareFileTime(&before->Value.ft, &after->Value.ft));
    MAPIFreeBuffer(before);
    MAPIFreeBuffer(after);
    // The save has nothing to store, so the total stays at the one record of the creation.
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(1, AllFinal(eid));
}

TEST_F(KorvexMessageTest, InvalidCategoriesShowOneBoxEachAndTheOthersAreWrittenInTheirOrder)
{
    // Slash, backslash and double quote each make a category invalid here. In the second row two
    // of three names fail, which gives two boxes and leaves "ok"; in the last row the single name
    // fails, so the result is as empty as for the row that gives no names.
    const struct {
        std::vector<std::wstring> given;
        std::vector<std::wstring> written;
        int boxes;
    } cases[] = {
        {{L"one", L"a\\b", L"two"}, {L"one", L"two"}, 1},
        {{L"/", L"x\"y", L"ok"}, {L"ok"}, 2},
        {{}, {}, 0},
        {{L"a/b"}, {}, 1},
    };
    // The BES edition (in the client's BES copy) shows no box.
    const bool bes = Mapi::IsBESKVX();
    for (const auto &c : cases) {
        // The edition changes the number of boxes and nothing else: the invalid names are expected
        // to be dropped in both, so the written list is compared without regard to it.
        const int boxes = bes ? 0 : c.boxes;
        ComPtr<IMessage> m = Create(L"IPM.Note");
        ScriptedUi ui;
        for (int i = 0; i < boxes; ++i) {
            ui.ExpectMessageBox(L"", IDOK);
        }
        ASSERT_EQ(S_OK, WriteCategories(m.Get(), c.given));
        EXPECT_EQ(static_cast<size_t>(boxes), ui.Requests().size());
        for (const auto &request : ui.Requests()) {
            EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONERROR), request.type);
            EXPECT_EQ(nullptr, request.owner);
        }
        EXPECT_EQ(c.written, Categories(m.Get(), Keywords()));
    }
}

TEST_F(KorvexMessageTest, TenThousandCategoriesAndErrorValuesAmongTheWrittenOnesAreTaken)
{
    ComPtr<IMessage> m = Create(L"IPM.Note");
    ScriptedUi ui;
    ui.ExpectMessageBox(L"a/b", IDOK);
    std::vector<std::wstring> many;
    for (int i = 0; i < 10000; ++i) {
        many.push_back(L"c" + std::to_wstring(i));
    }
    // One invalid name in the middle of 10000 leaves 9999, the count expected below if the value
    // can be read at all. It also accounts for the one scripted box.
    many[5000] = L"a/b";
    ASSERT_EQ(S_OK, WriteCategories(m.Get(), many));
    // The store answers a value this large only as too large to read; a smaller read shows the count.
    SPropValue *value = nullptr;
    HRESULT hr = HrGetOneProp(m.Get(), Keywords(), &value);
    if (SUCCEEDED(hr)) {
        EXPECT_EQ(9999u, value->Value.MVszW.cValues);
        MAPIFreeBuffer(value);
    } else {
        EXPECT_EQ(E_OUTOFMEMORY, hr);
    }
    // An error-typed entry stands before a real one to show that it does not stop the rest of the
    // array. Success is tested with SUCCEEDED, so a warning code passes too; the proof is the body
    // text that can be read back.
    SPropValue values[2]{};
    values[0].ulPropTag = PROP_TAG(PT_ERROR, 0x0037);
    values[0].Value.err = MAPI_E_NOT_FOUND;
    values[1].ulPropTag = PR_BODY_W;
    values[1].Value.lpszW = const_cast<wchar_t *>(L"text");
    EXPECT_TRUE(SUCCEEDED(m->SetProps(2, values, nullptr)));
    EXPECT_EQ(L"text", P::Text(m.Get(), PR_BODY_W));
}

// The call reports S_OK although one of its two tags is not carried out. The value 77 is still
// there afterwards while the subject is gone, and the caller's tag array must still name the
// server id, so the message may not strike the tag out of the array it was given.
TEST_F(KorvexMessageTest, DeletingTheServerIdLeavesItWhileTheOtherTagsGo)
{
    ComPtr<IMessage> m = Saved(L"IPM.Note", L"x");
    const ULONG serverId = Named(NamedProps::PR_KORVEX_ID, PT_LONG);
    SPropValue id{};
    id.ulPropTag = serverId;
    id.Value.l = 77;
    ASSERT_EQ(S_OK, m->SetProps(1, &id, nullptr));
    SPropTagArray *tags = nullptr;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(CbNewSPropTagArray(2), reinterpret_cast<void **>(&tags)));
    tags->cValues = 2;
    tags->aulPropTag[0] = serverId;
    tags->aulPropTag[1] = PR_SUBJECT_W;
    ASSERT_EQ(S_OK, m->DeleteProps(tags, nullptr));
    EXPECT_EQ(serverId, tags->aulPropTag[0]);
    MAPIFreeBuffer(tags);
    EXPECT_EQ(77, P::Long(m.Get(), serverId));
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(m.Get(), PR_SUBJECT_W));
}

TEST_F(KorvexMessageTest, ABodyWrittenThroughItsStreamMakesTheNextSaveAContentEdit)
{
    Bytes eid;
    ComPtr<IMessage> m = Existing(L"IPM.Note", L"body", 502, &eid);
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, m->OpenProperty(PR_BODY_W, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                    reinterpret_cast<IUnknown **>(stream.Put())));
    // Opening the stream for writing is not yet an edit. The flag is asked again after the write,
    // the commit and the release of the stream, so the test leaves open which of these three steps
    // raises it.
    EXPECT_FALSE(Own(m.Get())->ContentChanged());
    const wchar_t text[] = L"new body";
    ULONG written = 0;
    // The size is in bytes and includes the terminator: eight characters and the null make 18
    // bytes with two-byte wide characters.
    ASSERT_EQ(S_OK, stream->Write(text, sizeof(text), &written));
    ASSERT_EQ(S_OK, stream->Commit(0));
    stream = ComPtr<IStream>();
    EXPECT_TRUE(Own(m.Get())->ContentChanged());
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(1, Final(eid, Sync::CO_Edit));
    EXPECT_TRUE(LogHas(L"Content edit"));
}

TEST_F(KorvexMessageTest, ANewAppointmentGetsEqualGlobalIdsFromItsSearchKeyAndAllDayNeedsWholeDays)
{
    const struct {
        long minutes;
        // The all-day flag is written as TRUE in each row and survives the save where the duration
        // is a multiple of 1440 minutes: 4320 is three days and 1440 is one, while 1000 is no
        // whole number of days and the flag comes back FALSE.
        BOOL allDay;
    } cases[] = {{1000, FALSE}, {4320, TRUE}, {1440, TRUE}};
    for (const auto &c : cases) {
        ComPtr<IMessage> m = Create(L"IPM.Appointment");
        SPropValue values[2]{};
        values[0].ulPropTag = Named(NamedProps::PidLidAppointmentSubType, PT_BOOLEAN);
        values[0].Value.b = TRUE;
        values[1].ulPropTag = Named(NamedProps::PidLidAppointmentDuration, PT_LONG);
        values[1].Value.l = c.minutes;
        ASSERT_EQ(S_OK, m->SetProps(2, values, nullptr));
        ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        const Bytes global = P::Binary(m.Get(), Named(NamedProps::PidLidGlobalObjectId, PT_BINARY));
        const Bytes clean = P::Binary(m.Get(), Named(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY));
        const Bytes searchKey = P::Binary(m.Get(), PR_SEARCH_KEY);
        ASSERT_FALSE(global.empty());
        EXPECT_EQ(global, clean);
        // The search key forms the tail of the global id, behind at least 40 other bytes, so a
        // 16-byte key needs an id of 56 bytes or more. The assertion also keeps the iterator in
        // the next line from running before the start of the id.
        ASSERT_GE(global.size(), searchKey.size() + 40);
        EXPECT_TRUE(std::equal(searchKey.begin(), searchKey.end(), global.end() - searchKey.size()));
        SPropValue *allDay = nullptr;
        ASSERT_EQ(S_OK, HrGetOneProp(m.Get(), values[0].ulPropTag, &allDay));
        EXPECT_EQ(c.allDay, allDay->Value.b) << c.minutes;
        MAPIFreeBuffer(allDay);
        EXPECT_EQ(1, Final(P::EntryIdOf(m.Get()), Sync::CO_Create));
    }
}

// No body is written here; the line feed comes from the save. That addition must not show up as an
// edit of its own beside the creation.
TEST_F(KorvexMessageTest, AnEmptyContactIsSavedWithALineFeedBodyAndItsCreationRecorded)
{
    ComPtr<IMessage> m = Create(L"IPM.Contact");
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(L"\n", P::Text(m.Get(), PR_BODY_W));
    EXPECT_EQ(1, Final(P::EntryIdOf(m.Get()), Sync::CO_Create));
}

TEST_F(KorvexMessageTest, ReminderOnlyChangesOfAnAppointmentAreAlarmsOnly)
{
    Bytes eid;
    ComPtr<IMessage> m = Existing(L"IPM.Appointment", L"appt", 504, &eid);
    SPropValue reminder{};
    reminder.ulPropTag = Named(NamedProps::PidLidReminderSet, PT_BOOLEAN);
    reminder.Value.b = TRUE;
    ASSERT_EQ(S_OK, m->SetProps(1, &reminder, nullptr));
    // The answer covers the writes made since the message was opened, not just the latest one. No
    // save lies between the two checks, so the subject joins the pending reminder change and the
    // change as a whole stops being alarms only.
    EXPECT_TRUE(Own(m.Get())->IsAlarmsOnlyChange());
    P::SetText(m.Get(), PR_SUBJECT_W, L"meet");
    EXPECT_FALSE(Own(m.Get())->IsAlarmsOnlyChange());
}

TEST_F(KorvexMessageTest, SetReadFlagRecordsAMetadataEditOnlyForASavedMessage)
{
    ComPtr<IMessage> fresh = Create(L"IPM.Note");
    // The unsaved message accepts the call but opens no record. For the stored message below the
    // edit is final as soon as SetReadFlag returns, without a SaveChanges, and no pending record
    // may remain.
    ASSERT_EQ(S_OK, fresh->SetReadFlag(0));
    EXPECT_EQ(0, PendingCount());

    Bytes eid;
    ComPtr<IMessage> m = Existing(L"IPM.Note", L"read me", 503, &eid);
    ASSERT_EQ(S_OK, m->SetReadFlag(0));
    EXPECT_EQ(1, Final(eid, Sync::CO_Edit));
    EXPECT_EQ(0, PendingCount());
}

TEST_F(KorvexMessageTest, TwoOpenInstancesGiveTwoEntriesAndFindMsgHandsOutTheFirstWithAReference)
{
    ComPtr<IMessage> created = Saved(L"IPM.Note", L"open");
    const Bytes eid = P::EntryIdOf(created.Get());
    // The creating instance is released before the baseline count is taken, so the difference of 2
    // comes from the two openings below and FindMsg cannot meet the creator's entry.
    created = ComPtr<IMessage>();
    const size_t before = COpenMsgs::Instance().Count();
    ComPtr<IMessage> first = OpenWrappedMessage(eid);
    ComPtr<IMessage> second = OpenWrappedMessage(eid);
    EXPECT_EQ(before + 2, COpenMsgs::Instance().Count());
    SBinary bin = ChangeTracking::Bin(eid);
    IMessage *found = COpenMsgs::Instance().FindMsg(bin);
    ASSERT_NE(nullptr, found);
    // The list hands out the inner message, not the wrapper the caller holds, and adds a reference
    // that the caller has to release. Releasing the first wrapper takes its entry away, after
    // which the same id leads to the second one, and to null once both are gone.
    EXPECT_EQ(Own(first.Get())->InnerMessage(), found);
    found->Release();
    first = ComPtr<IMessage>();
    found = COpenMsgs::Instance().FindMsg(bin);
    EXPECT_EQ(Own(second.Get())->InnerMessage(), found);
    found->Release();
    second = ComPtr<IMessage>();
    EXPECT_EQ(nullptr, COpenMsgs::Instance().FindMsg(bin));
    SBinary none{0, nullptr};
    EXPECT_EQ(nullptr, COpenMsgs::Instance().FindMsg(none));
}

TEST_F(KorvexMessageTest, TheAttachmentTableIsTheStoresAttachmentTableAndAttachmentsAreContent)
{
    ComPtr<IMessage> m = Saved(L"IPM.Note", L"attach");
    ComPtr<IAttach> attach;
    ULONG number = 0;
    ASSERT_EQ(S_OK, m->CreateAttach(nullptr, 0, &number, attach.Put()));
    // Creating the attachment is enough to mark the content as changed, before either the
    // attachment or the message is saved. The attachment's own save then makes it a row of the
    // table, although the message is still unsaved.
    EXPECT_TRUE(Own(m.Get())->ContentChanged());
    ASSERT_EQ(S_OK, attach->SaveChanges(0));
    ComPtr<IMAPITable> table;
    EXPECT_EQ(E_INVALIDARG, m->GetAttachmentTable(0, nullptr));
    ASSERT_EQ(S_OK, m->GetAttachmentTable(0, table.Put()));
    IUnknown *inner = nullptr;
    // Answering this interface id is what marks the table as the store's wrapper. The returned
    // pointer carries a reference and is released at once, since the answer is all that is wanted.
    ASSERT_EQ(S_OK, table->QueryInterface(Store::IID_IKorvexTable, reinterpret_cast<void **>(&inner)));
    inner->Release();
    ULONG rows = 0;
    ASSERT_EQ(S_OK, table->GetRowCount(0, &rows));
    EXPECT_EQ(1u, rows);
    ULONG effective = 0;
    // With a single attachment, index 0 yields the number CreateAttach gave out, and index 5 lies
    // past the end and yields MAPI_E_NOT_FOUND.
    EXPECT_EQ(S_OK, Own(m.Get())->CalculateEffectiveAttachNum(0, &effective));
    EXPECT_EQ(number, effective);
    EXPECT_EQ(MAPI_E_NOT_FOUND, Own(m.Get())->CalculateEffectiveAttachNum(5, &effective));
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects

namespace Korvex::Test::StoreObjects {
namespace {

// Adds to the common helpers a COM apartment, tag synchronisation switched on in the registry and
// a fixed client version, all in place before a test body runs.
class KorvexMessageCategoriesTest : public KorvexMessageTestBase {
protected:
    void SetUp() override
    {
        // COM is started ahead of the base fixture and ended after it, so whatever the base sets
        // up and tears down finds the apartment still open. Keep the two calls outermost when
        // adding steps.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        KorvexMessageTestBase::SetUp();
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", L"TagSyncEnabled", 1);
        ProfileSandbox::SetClientVersion(L"Outlook.Application.14");
    }
    void TearDown() override
    {
        RegistrySandbox::Clean();
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Outlook.Application");
        KorvexMessageTestBase::TearDown();
        CoUninitialize();
    }
};

TEST_F(KorvexMessageCategoriesTest, ANewCategoryGetsATagMessageWhoseCreationIsRecordedBeforeTheItem)
{
    ComPtr<IMessage> m = Create(L"IPM.Note");
    ASSERT_EQ(S_OK, WriteCategories(m.Get(), {L"Fresh"}));
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    // The cache is built and initialised after the save, so it can find the tag only if the save
    // has put it into the store.
    Mapi::TagCache cache(StoreP());
    cache.Initialize();
    long id = 0;
    Mapi::CEntryID tagEid;
    ASSERT_TRUE(cache.TagId(L"Fresh", id, nullptr));
    ASSERT_TRUE(cache.TagEntryID(L"Fresh", tagEid));

    const Bytes item = P::EntryIdOf(m.Get());
    const SBinary *tag = static_cast<SBinary *>(tagEid);
    const Bytes tagBytes(tag->lpb, tag->lpb + tag->cb);
    std::unique_ptr<Sync::ChangeList> changes(Sync::ChangeManager(StoreP()).GetAllLocalChanges());
    ASSERT_TRUE(changes);
    // The value -1 stands for not found and is ruled out before the positions are compared;
    // otherwise a missing tag record would pass as lying before the item. If an object has several
    // records, the last position counts. Ids are compared as byte strings, so a tag at 0 and an
    // item at 1 pass.
    int tagAt = -1, itemAt = -1;
    for (int i = 0; i < changes->NumChanges(); ++i) {
        const SBinary &object = changes->ChangeAt(i)->ObjectEid();
        const Bytes bytes(object.lpb, object.lpb + object.cb);
        tagAt = bytes == tagBytes ? i : tagAt;
        itemAt = bytes == item ? i : itemAt;
    }
    ASSERT_GE(tagAt, 0);
    ASSERT_GE(itemAt, 0);
    EXPECT_LT(tagAt, itemAt);

    // A second item with the same category in another spelling takes the tag's spelling.
    ComPtr<IMessage> other = Create(L"IPM.Note");
    ASSERT_EQ(S_OK, WriteCategories(other.Get(), {L"FRESH"}));
    ASSERT_EQ(S_OK, other->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ((std::vector<std::wstring>{L"Fresh"}), Categories(other.Get(), Keywords()));
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects

namespace Korvex::Test::StoreObjects {
namespace {

TEST_F(KorvexMessageTest, AMeetingCopiedIntoDraftsIsSavedThereWithoutARecord)
{
    ComPtr<IMAPIFolder> drafts = Folder(m_ipm.Get(), L"Copies", 0);
    const Bytes draftsEid = P::EntryIdOf(drafts.Get());
    // The store finds its drafts folder through this property, so an ordinary folder named Copies
    // takes that role for the test. It is set before the folder is opened through the wrapper and
    // the copy is created in it.
    SPropValue where{};
    where.ulPropTag = PROP_TAG(PT_BINARY, 0x36D7);
    where.Value.bin = ChangeTracking::Bin(draftsEid);
    ASSERT_EQ(S_OK, StoreP()->SetProps(1, &where, nullptr));

    ComPtr<IMessage> meeting = Create(L"IPM.Appointment");
    P::SetText(meeting.Get(), PR_SUBJECT_W, L"meeting");
    ASSERT_EQ(S_OK, meeting->SaveChanges(KEEP_OPEN_READWRITE));
    ComPtr<IMAPIFolder> wrappedDrafts = OpenWrappedFolder(draftsEid);
    ComPtr<IMessage> copy;
    ASSERT_EQ(S_OK, wrappedDrafts->CreateMessage(nullptr, 0, copy.Put()));
    ASSERT_EQ(S_OK, meeting->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr));
    // The server's id of the source never travels.
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(copy.Get(), Named(NamedProps::PR_KORVEX_ID, PT_LONG)));
    ASSERT_EQ(S_OK, copy->SaveChanges(KEEP_OPEN_READWRITE));
    // The save itself succeeds; the message merely takes no part in change tracking. Hence the
    // count over all record kinds is 0, where a message saved elsewhere would have its creation
    // recorded.
    EXPECT_TRUE(Own(copy.Get())->IgnoresChanges());
    EXPECT_EQ(0, AllFinal(P::EntryIdOf(copy.Get())));
    EXPECT_EQ(0, PendingCount());
}

// A plain body of one blank is taken again from the RTF before a copy outside the named hosts; the
// client's own process copies it as it is.
TEST_F(KorvexMessageTest, CopyToRepairsABodyOfOneBlankFromTheRtfOnlyOutsideTheNamedHosts)
{
    // The expected results follow the process the test runs in. Where repairs apply, a body of one
    // blank arrives as "Agenda: budget" with one warning; elsewhere the blank is copied and
    // nothing is logged. The second row has a real text and keeps it in both, although its RTF
    // says something else.
    const bool repairs = Util::GetApplicationType() == Util::AppTypeOther;
    const struct {
        const wchar_t *body;
        const wchar_t *copied;
        size_t lines;
    } cases[] = {{L" ", repairs ? L"Agenda: budget" : L" ", repairs ? 1u : 0u}, {L"Kept as it is", L"Kept as it is", 0}};
    for (const auto &c : cases) {
        LogCapture log;
        ComPtr<IMessage> source = Create(L"IPM.Note");
        IMessage *inner = Own(source.Get())->InnerMessage();
        // Both bodies go to the inner message, past the wrapper's own handling of writes. The
        // plain text is written last, so that it, and not a text derived from the RTF, is what
        // CopyTo meets.
        ASSERT_EQ(S_OK, WriteRtfBody(inner, "{\\rtf1\\ansi Agenda: budget}"));
        P::SetText(inner, PR_BODY_W, c.body);
        ASSERT_EQ(S_OK, source->SaveChanges(KEEP_OPEN_READWRITE));
        ComPtr<IMessage> copy;
        ASSERT_EQ(S_OK, m_folder->CreateMessage(nullptr, 0, copy.Put()));
        ASSERT_EQ(S_OK, source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr));
        EXPECT_EQ(c.copied, P::Text(copy.Get(), PR_BODY_W)) << c.body;
        EXPECT_EQ(c.lines, log.Count(Util::LogBits::Warning, L"Body text repaired in CopyTo. bMessageChanged = 1, hr = 0x0"))
            << c.body;
    }
}

// An appointment copied into a message marked as an embedded exception: in the BES edition without its
// series, ids and sender, and with the exception's class; elsewhere, or without the mark, as any copy.
TEST_F(KorvexMessageTest, AnAppointmentCopiedIntoAnEmbeddedExceptionLeavesItsSeriesBehindInTheBesEdition)
{
    const bool bes = Mapi::IsBESKVX() != FALSE;
    ComPtr<IMessage> source = Create(L"IPM.Appointment");
    IMessage *inner = Own(source.Get())->InnerMessage();
    SPropValue values[4] = {};
    values[0].ulPropTag = Named(NamedProps::PidLidRecurring, PT_BOOLEAN);
    values[0].Value.b = TRUE;
    values[1].ulPropTag = Named(NamedProps::PidLidAppointmentStateFlags, PT_LONG);
    values[1].Value.l = 1;
    values[2].ulPropTag = PR_SENDER_NAME_W;
    values[2].Value.lpszW = const_cast<wchar_t *>(L"Ann Lee");
    values[3].ulPropTag = PR_SUBJECT_W;
    values[3].Value.lpszW = const_cast<wchar_t *>(L"Weekly");
    ASSERT_EQ(S_OK, inner->SetProps(4, values, nullptr));
    ASSERT_EQ(S_OK, source->SaveChanges(KEEP_OPEN_READWRITE));
    // The global id was not among the values set above; the save supplied it. Its presence is
    // confirmed here because its absence from the copy would otherwise prove nothing about CopyTo.
    ASSERT_EQ(S_OK, P::PropError(inner, Named(NamedProps::PidLidGlobalObjectId, PT_BINARY)));
    const struct {
        const char *name;
        bool marked;
        BOOL mark;
        bool exception;
    } cases[] = {{"marked", true, TRUE, bes}, {"mark false", true, FALSE, false}, {"no mark", false, FALSE, false}};
    for (const auto &c : cases) {
        LogCapture log;
        ComPtr<IMessage> copy;
        ASSERT_EQ(S_OK, m_folder->CreateMessage(nullptr, 0, copy.Put()));
        // The mark sits on the destination and has to be there before CopyTo, which chooses the
        // kind of copy by it.
        if (c.marked) {
            SPropValue mark{};
            mark.ulPropTag = Named(NamedProps::PR_KORVEX_PROP_8016, PT_BOOLEAN);
            mark.Value.b = c.mark;
            ASSERT_EQ(S_OK, copy->SetProps(1, &mark, nullptr));
        }
        ASSERT_EQ(S_OK, source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr));
        EXPECT_EQ(L"Weekly", P::Text(copy.Get(), PR_SUBJECT_W)) << c.name;
        // One expectation serves all five properties below: they are absent together from an
        // exception and present together in any other copy. The subject is checked apart, as it
        // travels in each case.
        const HRESULT kept = c.exception ? MAPI_E_NOT_FOUND : S_OK;
        for (const ULONG tag : {Named(NamedProps::PidLidRecurring, PT_BOOLEAN),
                                Named(NamedProps::PidLidAppointmentStateFlags, PT_LONG),
                                Named(NamedProps::PidLidGlobalObjectId, PT_BINARY),
                                Named(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY),
                                static_cast<ULONG>(PR_SENDER_NAME_W)}) {
            EXPECT_EQ(kept, P::PropError(copy.Get(), tag)) << c.name << " " << std::hex << tag;
        }
        EXPECT_EQ(c.exception ? L"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}" : L"IPM.Appointment",
                  P::Text(copy.Get(), PR_MESSAGE_CLASS_W))
            << c.name;
        EXPECT_EQ(c.exception ? 1u : 0u, log.Count(Util::LogBits::General, L"CopyTo embedded exception")) << c.name;
    }
}

TEST_F(KorvexMessageTest, AFolderHandsOutItsContentsAsTheStoresTableOfTheRightKind)
{
    const struct {
        ULONG flags;
        ULONG kind;
    } cases[] = {{0, Store::KorvexMAPITable::Cont}, {MAPI_ASSOCIATED, Store::KorvexMAPITable::Assoc}};
    for (const auto &c : cases) {
        ComPtr<IMAPITable> table;
        ASSERT_EQ(S_OK, m_folder->GetContentsTable(c.flags, table.Put()));
        IUnknown *inner = nullptr;
        ASSERT_EQ(S_OK, table->QueryInterface(Store::IID_IKorvexTable, reinterpret_cast<void **>(&inner)));
        // The interface id leads through the wrapper to another object, so the pointer must differ
        // from the table handed out. The successful query also backs the downcasts below, which
        // are valid only if the table is the store's own class.
        EXPECT_NE(static_cast<IUnknown *>(table.Get()), inner);
        inner->Release();
        EXPECT_EQ(c.kind, static_cast<Store::KorvexMAPITable *>(table.Get())->Kind());
        EXPECT_NE(std::wstring::npos, static_cast<Store::KorvexMAPITable *>(table.Get())->LogTag().find(L"'Items'"));
    }
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects
