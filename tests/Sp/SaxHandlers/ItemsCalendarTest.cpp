// Calendar items written by the sync handlers into a synced store: appointments built as models
// (the server's parse stands in), converted into the local Calendar, rewritten, kept when a
// rewrite fails, written as orphan instances, and decided against pending local changes in delta
// and initial answers.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "../Provider/GalBesEdition.h"
#include "HandlerStoreFixture.h"
#include "SaxHandlers/MeetingStampMap.h"
#include "SaxHandlers/FolderSyncServerChangesSAXHandler.h"
#include "Base/Guid.h"
#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "Mapi/Appointment.h"
#include "Mapi/Appt.h"
#include "Mapi/Attendee.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Comp.h"
#include "Mapi/Inv.h"
#include "Mapi/Memory.h"
#include "Mapi/OutlookUid.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/ServiceFaultException.h"
#include "Rpc/WinHttpException.h"

namespace Korvex::Test::ChangeTracking {
namespace calendar_items {

using Sync::SaxHandlers::SyncSAXHandler;

// Runs the sync handlers directly against a synced test store and checks what they leave behind. A
// case builds an appointment model, hands it to a handler through Adopt or a make callback, then
// either calls a writer or feeds a sync answer whose elements lead to BuildAppointment. The
// handler subclasses replace that fetch (and, on request, the converter), while attribute reading,
// conflict decisions and writing stay with the base classes. Results are read back through the id
// mapping, the Calendar's contents, the failure lines and the log. A handler owns the model it was
// given, so a case may use a model pointer until it adopts the next one. The later cases go
// through the test server, a second store or a child process instead.
constexpr long kCalendarId = 10;
// The low word 0x1102 is the type PT_MV_BINARY, which is why ConflictLinks reads the value through
// MVbin.
constexpr ULONG kPrConflictLinks = 0x10981102;

// One instance or series component: a meeting of half an hour on a day of March 2024.
Mail::Inv *Invite(const wchar_t *subject, int day, long sequence, const std::vector<std::wstring> &attendees,
                  bool instance)
{
    // The objects are handed upwards as they are finished: attendee to component, component to
    // invite, and the invite to the caller, who puts it in an appointment. Nothing is destroyed
    // here.
    Mail::Inv *inv = Mail::Inv::createInv();
    inv->SetSeqId(sequence);
    wchar_t start[32];
    wchar_t end[32];
    // Day 4 gives 20240304T090000Z, 16 characters and the terminator. The %02d matters: a single
    // digit would shift the fixed positions of the date.
    swprintf(start, 32, L"202403%02dT090000Z", day);
    swprintf(end, 32, L"202403%02dT093000Z", day);
    if (instance) {
        // The recurrence id is the instance's own start, so an instance made here stands at its
        // original time and the day alone tells two instances of one uid apart.
        inv->SetRecurId(start);
    }
    Mail::Comp *comp = Mail::Comp::createComp();
    comp->SetIsNoBlob(TRUE);
    comp->SetSubject(subject);
    comp->SetStartDateString(start);
    comp->SetEndDateString(end);
    // Goes together with the recurrence id above: an instance carries both, a default invite
    // neither.
    comp->SetIsException(instance ? TRUE : FALSE);
    // Everybody starts as a required attendee who has not answered. A case that needs another
    // answer changes it afterwards through GetAttendeeAt, in the order of this list.
    for (const std::wstring &address : attendees) {
        Mail::Attendee *attendee = Mail::Attendee::createAttendee();
        attendee->SetEmail(address.c_str());
        attendee->SetDisplayName(address.c_str());
        attendee->SetRole(L"REQ");
        attendee->SetPartStatus(L"NE");
        comp->addAttendeePart(attendee);
    }
    inv->addCompPart(comp);
    return inv;
}

// A model with a default invite and no exceptions. No recurrence rule is set, so by itself it is
// one meeting on 4 March; a case that wants instances adds them with addException. The sequence
// goes into the invite, where the conflict cases need it.
Mail::Appointment *Series(long id, const wchar_t *uid, const wchar_t *subject, long sequence = 0,
                          const std::vector<std::wstring> &attendees = {})
{
    Mail::Appointment *item = Mail::Appointment::createAppointment();
    item->SetId(id);
    item->SetUid(uid);
    item->SetDefaultInv(Invite(subject, 4, sequence, attendees, false));
    return item;
}

// A model without a default invite: its content is just the exceptions, one for each day, all with
// sequence 1. An empty list of days gives an orphan with nothing to write, which one case uses on
// purpose.
Mail::Appointment *Orphan(long id, const wchar_t *uid, const std::vector<int> &days, const wchar_t *subject)
{
    Mail::Appointment *item = Mail::Appointment::createAppointment();
    item->SetId(id);
    item->SetUid(uid);
    item->SetIsOrphan(TRUE);
    for (int day : days) {
        Mail::Inv *inv = Invite(subject, day, 1, {}, true);
        // The orphan flag is set on the component as well as on the item, so that each instance is
        // marked by itself.
        inv->CompAt(0).SetIsOrphan(TRUE);
        item->addException(inv);
    }
    return item;
}

// A delta handler whose item fetch is a model the case makes, and whose converter can fail.
class CalendarHandler : public Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler {
public:
    CalendarHandler(IMsgStore *store, Rpc::KorvexConnection *connection, const FILETIME *start)
        : DeltaSyncServerChangesSAXHandler(store, connection, 0, 0, 1, nullptr, start, 0)
    {
    }
    // The model of the item with that id (owned by the handler from then on); null: fetched.
    std::function<Mail::Appointment *(long)> make;
    // The converter writes a subject of its own, then fails.
    bool failConversion = false;
    // Has an effect together with failConversion alone: the failing converter copies it into its
    // result, and the writer then aborts the sync.
    bool stopSync = false;
    // The ids in the order in which their fetch was asked for. An empty list shows that an element
    // was dropped before anything was fetched.
    std::vector<long> built;

    // Keeps the base method's result codes: 1 with an item, 3 without one. A make that returns
    // null therefore plays an answer that holds no item. Code 2, the server fault, comes from the
    // real fetch, which runs when make is not set.
    int BuildAppointment(long id) override
    {
        // Recorded before the branch, so real fetches and failed ones are listed too.
        built.push_back(id);
        if (!make) {
            return DeltaSyncServerChangesSAXHandler::BuildAppointment(id);
        }
        Adopt(make(id));
        return m_pAppt ? 1 : 3;
    }
    // Replaces the handler's model and destroys the earlier one, so the argument must be a new
    // object and pointers into the old model end here. The current invite is cleared with it
    // because it could point into the model just destroyed. Null is allowed and leaves the handler
    // without a model.
    void Adopt(Mail::Appointment *item)
    {
        if (m_pAppt) {
            m_pAppt->destroy();
        }
        m_pAppt = item;
        m_pCurInv = nullptr;
    }
    // Gives the handler the date of the server's answer, which the conflict cases need because
    // they call the handler without a real response.
    void SetAnswerDate(const FILETIME &date) { m_ftAnswerDate = date; }
    void SetOrphanSupport(bool on) { m_bSupportsOrphans = on; }
    // 1 makes the handler treat its items as tasks, 0 as appointments. The model's component has
    // to be marked as a task separately.
    void SetTaskFlag(int task) { m_nAppointmentKind = task; }
    using DeltaSyncServerChangesSAXHandler::CompareICalRevisionNumbers;

protected:
    // The failing path saves a change before it reports failure. That leaves the message in the
    // store really altered, so a writer that merely dropped its open message would not pass: it
    // has to put the old content back, or delete the message if it was new.
    int ConvertCalendarItem(IMessage *message, SBinary &entryId, IAddrBook *book, const wchar_t *owner, int existing,
                            CalendarConversion &result) override
    {
        if (!failConversion) {
            return DeltaSyncServerChangesSAXHandler::ConvertCalendarItem(message, entryId, book, owner, existing,
                                                                         result);
        }
        SPropValue subject{};
        subject.ulPropTag = PR_SUBJECT_W;
        subject.Value.lpszW = const_cast<wchar_t *>(L"half written");
        message->SetProps(1, &subject, nullptr);
        // KEEP_OPEN_READWRITE keeps the message usable after the save, since the writer that
        // called the converter still holds it and has to clean up.
        message->SaveChanges(KEEP_OPEN_READWRITE);
        result.error = L"the converter double failed";
        result.stopSync = stopSync;
        return 0;
    }
};

class ItemsCalendar : public HandlerStoreTest {
protected:
    // The folder is found through the mapping of server id 10, so a sync has to run before it is
    // opened. The ASSERT ends the setup early, before a case could work with a null folder.
    void SetUp() override
    {
        HandlerStoreTest::SetUp();
        m_sync->CreateJunkAndSIFolderHierarchy(StoreP());
        SyncOnce();
        m_calendar = P::OpenFolder(StoreP(), P::EntryIdOf(Mapped(kCalendarId).Get()));
        ASSERT_TRUE(m_calendar);
    }
    // The folder belongs to the store that the base class takes down, so the reference is given up
    // first.
    void TearDown() override
    {
        m_calendar = ComPtr<IMAPIFolder>();
        HandlerStoreTest::TearDown();
    }
    // Returns a bare pointer that each case puts into a HandlerHold at once. The address of
    // m_start goes along, so a case that needs another start time sets m_start before it calls
    // this.
    CalendarHandler *NewCalendar() { return new CalendarHandler(StoreP(), m_sync->GetConnection(), &m_start); }

    // Writes the model as a new, mapped appointment of the Calendar.
    Bytes Written(CalendarHandler *handler, Mail::Appointment *item)
    {
        // Adopts the model first, as CreateSingleApptTask takes the content from the handler and
        // gets nothing but the id as an argument.
        handler->Adopt(item);
        std::vector<BYTE> eid;
        // The fifth argument is 0 for a new item and 1 for one that exists, and -1 means that no
        // server folder id is named. EXPECT is used because ASSERT cannot return from a function
        // with a result; after a failure the id handed back may be empty.
        EXPECT_EQ(1, handler->CreateSingleApptTask(nullptr, item->GetId(), -1, m_calendar.Get(), 0, 1, &eid))
            << Narrow(Errors());
        return eid;
    }
    // The error lines logged so far, one per line.
    std::wstring Errors() const
    {
        // Takes just the lines marked for the summary, with the function that wrote them. The
        // cases add this text to failed expectations, so that a refused write tells its reason.
        std::wstring out;
        for (const Util::LogLine &line : m_log->Lines()) {
            if (line.toSummary) {
                out += line.function + L": " + line.text + L"\n";
            }
        }
        return out;
    }
    size_t RecipientCount(IMessage *message)
    {
        // A table that does not open counts as no recipients. The callers expect 2, so that
        // failure still shows.
        ComPtr<IMAPITable> table;
        ULONG rows = 0;
        if (SUCCEEDED(message->GetRecipientTable(0, table.Put()))) {
            table->GetRowCount(0, &rows);
        }
        return rows;
    }
    std::vector<ComPtr<IMessage>> FolderMessages(IMAPIFolder *folder)
    {
        std::vector<ComPtr<IMessage>> out;
        ComPtr<IMAPITable> table = P::Contents(folder, 0);
        for (const Bytes &eid : P::EntryIds(table.Get())) {
            out.push_back(P::OpenMessage(StoreP(), eid));
        }
        return out;
    }
    std::vector<ComPtr<IMessage>> ConflictsFolderMessages()
    {
        // Without a Conflicts folder the list is empty, so a case fails on the number of copies
        // and does not open a null folder.
        ComPtr<IMAPIFolder> conflicts(
            m_context->GetSpecialFolders().GetSpecialFolder(Store::MapiSpecialFolders::Conflicts, nullptr, nullptr));
        return conflicts ? FolderMessages(conflicts.Get()) : std::vector<ComPtr<IMessage>>();
    }
    std::vector<Bytes> ConflictLinks(IMessage *message)
    {
        // A message without the property gives an empty list. The entry ids are copied out of the
        // property before its buffer is freed, so the result does not depend on MAPI memory.
        std::vector<Bytes> links;
        LPSPropValue value = nullptr;
        if (SUCCEEDED(HrGetOneProp(message, kPrConflictLinks, &value)) && value) {
            for (ULONG i = 0; i < value->Value.MVbin.cValues; ++i) {
                links.emplace_back(value->Value.MVbin.lpbin[i].lpb,
                                   value->Value.MVbin.lpbin[i].lpb + value->Value.MVbin.lpbin[i].cb);
            }
        }
        // Runs on both paths: MAPIFreeBuffer accepts null, which is what value is when the
        // property could not be read.
        MAPIFreeBuffer(value);
        return links;
    }
    // The Calendar's appointments by subject.
    std::vector<std::wstring> CalendarSubjects()
    {
        // The order is that of the folder's contents table, so a comparison with a whole list
        // suits one subject or several equal ones.
        std::vector<std::wstring> subjects;
        for (const ComPtr<IMessage> &m : FolderMessages(m_calendar.Get())) {
            subjects.push_back(P::Text(m.Get(), PR_SUBJECT_W));
        }
        return subjects;
    }
    // Does the two halves of a user's edit: the saved change in the store, and its entry in the
    // change manager. The second half is what makes a later server change a conflict; without it
    // the server's version would be written without any decision.
    void EditLocally(const Bytes &eid, const wchar_t *subject)
    {
        ComPtr<IMessage> local = P::OpenMessage(StoreP(), eid);
        P::SetText(local.Get(), PR_SUBJECT_W, subject);
        ASSERT_EQ(S_OK, local->SaveChanges(KEEP_OPEN_READWRITE));
        SBinary bin = Bin(eid);
        Sync::ChangeManager(StoreP()).EditContent(&bin, FALSE, TRUE);
    }
    // The folder is fixed to the Calendar. Element(8120, "ms=\"12\"") gives <appt id="8120" l="10"
    // ms="12"/>; a case that needs another folder writes its element out.
    static std::string Element(long id, const std::string &extra)
    {
        return "<appt id=\"" + std::to_string(id) + "\" l=\"10\" " + extra + "/>";
    }

    ComPtr<IMAPIFolder> m_calendar;
};

TEST_F(ItemsCalendar, ANewAppointmentIsConvertedMappedStampedAndMarkedRead)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    // The two attendees given here are the two recipients counted further down.
    const Bytes eid = Written(handler.handler, Series(8101, L"uid-8101@example.test", L"Planning", 2,
                                                      {L"bob@example.test", L"carol@example.test"}));
    ComPtr<IMessage> message = P::OpenMessage(StoreP(), eid);
    ASSERT_TRUE(message);
    // The entry id the writer handed out and the one in the map must name the same message,
    // because later changes find the item by its server id.
    EXPECT_EQ(P::EntryIdOf(message.Get()), P::EntryIdOf(Mapped(8101).Get()));
    EXPECT_EQ(L"Planning", P::Text(message.Get(), PR_SUBJECT_W));
    EXPECT_EQ(L"IPM.Appointment", P::Text(message.Get(), PR_MESSAGE_CLASS_W));
    EXPECT_EQ(8101, P::Long(message.Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)));
    EXPECT_EQ(2u, RecipientCount(message.Get()));
    // Tests the read bit alone, since the flags may hold others.
    EXPECT_TRUE(P::Long(message.Get(), PR_MESSAGE_FLAGS) & MSGFLAG_READ);
    // The write's mark is gone once the item is saved.
    EXPECT_EQ(0, P::Long(message.Get(), Tag(NamedProps::PR_KORVEX_IGNORE_LOCAL_CHANGES, PT_BOOLEAN)));
    // On the primary store the sender and the represented sender are both the owner.
    EXPECT_EQ(P::Text(message.Get(), PR_SENDER_EMAIL_ADDRESS_W), P::Text(message.Get(), PR_SENT_REPRESENTING_EMAIL_ADDRESS_W));
    EXPECT_EQ(L"SMTP", P::Text(message.Get(), PR_SENDER_ADDRTYPE_W));
    EXPECT_TRUE(handler->GetFailureLines().empty());
}

// The converter double saves "half written" on the very message that must survive, so the old
// subject can reappear only if the writer restores it. The new model differs in subject, sequence
// and attendee count, which lets any part that slipped through be noticed.
TEST_F(ItemsCalendar, AFailedRewriteOfAMeetingKeepsItsSubjectAttendeesEntryIdAndMapping)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    const Bytes eid = Written(handler.handler, Series(8102, L"uid-8102@example.test", L"Board meeting", 1,
                                                      {L"bob@example.test", L"carol@example.test"}));
    handler->failConversion = true;
    handler->Adopt(Series(8102, L"uid-8102@example.test", L"Board meeting moved", 2, {L"dave@example.test"}));
    EXPECT_EQ(0, handler->CreateSingleApptTask(nullptr, 8102, -1, m_calendar.Get(), 1, 1, nullptr));
    ComPtr<IMessage> kept = P::OpenMessage(StoreP(), eid);
    ASSERT_TRUE(kept);
    EXPECT_EQ(L"Board meeting", P::Text(kept.Get(), PR_SUBJECT_W));
    EXPECT_EQ(2u, RecipientCount(kept.Get()));
    // The restored content has to be in the message that was there before. A replacement with the
    // same content would have another entry id and break the mapping.
    EXPECT_EQ(eid, P::EntryIdOf(Mapped(8102).Get()));
    EXPECT_EQ(0, P::Long(kept.Get(), Tag(NamedProps::PR_KORVEX_IGNORE_LOCAL_CHANGES, PT_BOOLEAN)));
    // One message in the folder also shows that no copy made for the restore was left in the
    // Calendar.
    EXPECT_EQ(1u, CalendarSubjects().size());
    // The copy kept aside is gone.
    EXPECT_EQ(0u, Logged(L"could not restore item"));
    EXPECT_EQ(1u, Logged(L"Appt or Task Conversion Failed."));
}

TEST_F(ItemsCalendar, ANewItemWhoseConversionFailsIsDeletedAndStaysUnmapped)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    handler->failConversion = true;
    handler->Adopt(Series(8103, L"uid-8103@example.test", L"Never here"));
    // The item is new (0), so there is nothing to restore: the half-written message has to go, and
    // the id must stay unmapped so that a later sync takes it as missing.
    EXPECT_EQ(0, handler->CreateSingleApptTask(nullptr, 8103, -1, m_calendar.Get(), 0, 1, nullptr));
    EXPECT_FALSE(Mapped(8103));
    EXPECT_TRUE(CalendarSubjects().empty());
    // A converter that asks for the stop ends the sync.
    handler->stopSync = true;
    EXPECT_FALSE(handler->IsAborted());
    // The model adopted for the first attempt is used again. The check above shows that a failed
    // conversion alone does not abort, so the abort that follows comes from stopSync.
    EXPECT_EQ(0, handler->CreateSingleApptTask(nullptr, 8103, -1, m_calendar.Get(), 0, 1, nullptr));
    EXPECT_TRUE(handler->IsAborted());
}

// Each refusal returns 0 and leaves the folder empty. Three calls leave two failure lines: the two
// calls for 8104 have one between them with code 1001, and 8105 has one with code 1002, because it
// claims to exist while the map has no entry for it.
TEST_F(ItemsCalendar, TheWritersRefuseWhatTheyCannotWriteWithTheirErrorCodes)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    // No model at all, a model without any invite, and an existing item the map does not know.
    EXPECT_EQ(0, handler->CreateSingleApptTask(nullptr, 8104, -1, m_calendar.Get(), 0, 1, nullptr));
    Mail::Appointment *empty = Mail::Appointment::createAppointment();
    empty->SetId(8104L);
    // The model is valid apart from its content: it has an id but neither a default invite nor an
    // exception.
    handler->Adopt(empty);
    EXPECT_EQ(0, handler->CreateSingleApptTask(nullptr, 8104, -1, m_calendar.Get(), 0, 1, nullptr));
    handler->Adopt(Series(8105, L"uid-8105@example.test", L"Unknown"));
    EXPECT_EQ(0, handler->CreateSingleApptTask(nullptr, 8105, -1, m_calendar.Get(), 1, 1, nullptr));
    const std::vector<std::wstring> &lines = handler->GetFailureLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[0].find(L"8104 : Illegal appointment format.  Korvex error code: 1001"));
    EXPECT_NE(std::wstring::npos, lines[1].find(L"8105 : Failed to find message in ID mapper.  Korvex error code: 1002"));
    EXPECT_TRUE(CalendarSubjects().empty());
}

TEST_F(ItemsCalendar, AnOrphanRewritesTheInstanceItKeepsCreatesTheNewOneAndDeletesTheOneTheServerDropped)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    handler->SetOrphanSupport(true);
    const wchar_t *uid = L"orphan-8110@example.test";
    // The first write creates one message per day, both under server id 8110. The map holds one
    // entry per id, so it can point to just one of the two.
    handler->Adopt(Orphan(8110, uid, {3, 17}, L"Standup"));
    ASSERT_EQ(1, handler->CreateOneOrMoreOrphanApptTasks(8110, -1, m_calendar.Get(), 0, 1)) << Narrow(Errors());
    ASSERT_EQ(2u, CalendarSubjects().size());
    // Remembered to show later that the 3 March message was rewritten in place and not created
    // again.
    const Bytes third = P::EntryIdOf(Mapped(8110).Get());
    // The server's instances are now 3 and 10 March.
    handler->UidMap().Empty();
    // The writer matches the server's instances against this map, so it has to hold the current
    // local messages before the rewrite. It is emptied first to leave no entry from an earlier
    // search.
    ASSERT_EQ(S_OK, Mapi::Appt::FindApptsWithMatchingUid(Np(), m_calendar.Get(), uid, handler->UidMap()));
    size_t found = 0;
    for (auto &entry : handler->UidMap()) {
        (void)entry;
        // Counts by walking through the map; the cast above keeps the unused loop variable from
        // raising a warning.
        ++found;
    }
    ASSERT_EQ(2u, found);
    handler->Adopt(Orphan(8110, uid, {3, 10}, L"Standup moved"));
    // Local 3 and 17 March meet 3 and 10 March from the server: the 3rd is rewritten, the 10th
    // created and the 17th removed. That leaves two messages again, so the count alone proves
    // little; the new subject, the kept entry id and the single log line tell the steps apart.
    ASSERT_EQ(1, handler->CreateOneOrMoreOrphanApptTasks(8110, -1, m_calendar.Get(), 1, 1));
    std::vector<ComPtr<IMessage>> left = FolderMessages(m_calendar.Get());
    ASSERT_EQ(2u, left.size());
    std::vector<Bytes> eids;
    for (const ComPtr<IMessage> &m : left) {
        EXPECT_EQ(L"Standup moved", P::Text(m.Get(), PR_SUBJECT_W));
        // The server id is written on each instance, although the map names only one of them.
        EXPECT_EQ(8110, P::Long(m.Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)));
        eids.push_back(P::EntryIdOf(m.Get()));
    }
    // The 3 March message is the one it was, and the id still maps to it.
    EXPECT_NE(eids.end(), std::find(eids.begin(), eids.end(), third));
    EXPECT_EQ(third, P::EntryIdOf(Mapped(8110).Get()));
    EXPECT_EQ(1u, Logged(L"Removing local-only orphan"));
    // The revision goes on every instance.
    handler->AddKorvexReplicationId(8110, L"44", 1);
    for (const Bytes &eid : eids) {
        EXPECT_EQ(L"44", RevisionOf(P::OpenMessage(StoreP(), eid).Get()));
    }
}

// An orphan whose server version holds no instance has two results at once: a recorded failure, as
// there is nothing to write, and the removal of the local instances, as the server no longer has
// them. The call itself still returns 1.
TEST_F(ItemsCalendar, AnOrphanWithoutInstancesRecordsIllegalFormatAndDeletesTheLocalInstances)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    handler->SetOrphanSupport(true);
    const wchar_t *uid = L"orphan-8111@example.test";
    handler->Adopt(Orphan(8111, uid, {5, 12}, L"Gone soon"));
    ASSERT_EQ(1, handler->CreateOneOrMoreOrphanApptTasks(8111, -1, m_calendar.Get(), 0, 1));
    handler->UidMap().Empty();
    // Without this search the writer would not know the two local messages that it is expected to
    // delete.
    ASSERT_EQ(S_OK, Mapi::Appt::FindApptsWithMatchingUid(Np(), m_calendar.Get(), uid, handler->UidMap()));
    handler->Adopt(Orphan(8111, uid, {}, L"Gone soon"));
    EXPECT_EQ(1, handler->CreateOneOrMoreOrphanApptTasks(8111, -1, m_calendar.Get(), 1, 1));
    EXPECT_TRUE(CalendarSubjects().empty());
    ASSERT_EQ(1u, handler->GetFailureLines().size());
    EXPECT_NE(std::wstring::npos, handler->GetFailureLines()[0].find(L"Illegal appointment format."));
}

TEST_F(ItemsCalendar, TheInstanceIdCarriesTheInstanceDateAndADateThatDoesNotConvertNone)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    handler->Adopt(Orphan(8112, L"orphan-8112@example.test", {10}, L"x"));
    // A reference into the handler's model, valid until the next Adopt. Changing its start date
    // below changes what the handler reads.
    Mail::Comp &comp = handler->CurrentAppointment()->ExceptionAt(0).CompAt(0);
    std::vector<BYTE> id;
    ASSERT_TRUE(handler->GetInstanceGlobalObjectId(comp, id));
    // Guards the iterators below, which reach to byte 20.
    ASSERT_GT(id.size(), 20u);
    // Bytes 16 to 19 hold the instance date: the year in two bytes with the high one first, then
    // month and day. 0x07E8 is 2024, so the bytes read 10 March 2024.
    EXPECT_EQ((std::vector<BYTE>{0x07, 0xE8, 3, 10}), std::vector<BYTE>(id.begin() + 16, id.begin() + 20));
    // The second text has the right shape but no real date in it, so a check of length and letters
    // would not be enough. For all three the id is still built, with four zero bytes in place of
    // the date.
    for (const wchar_t *text : {L"not a date", L"99999999T999999Z", L""}) {
        SCOPED_TRACE(text);
        comp.SetStartDateString(text);
        ASSERT_TRUE(handler->GetInstanceGlobalObjectId(comp, id));
        EXPECT_EQ((std::vector<BYTE>{0, 0, 0, 0}), std::vector<BYTE>(id.begin() + 16, id.begin() + 20));
    }
}

TEST_F(ItemsCalendar, TheDeltaElementsAttributesAreReadWithRangeChecks)
{
    // The rows, in order: ms goes before rev (13, not 10) and md is read as seconds since 1970;
    // attribute names match in capitals too, and without ms the revision is rev; 4294967296 is 2
    // to the 32nd and does not fit a 32-bit long, so the id is -1 like the folder from "-x", while
    // "soon" gives no date and "true" is not 1; folder 0 is a valid number, and ms wins although
    // it stands before rev.
    struct Case {
        const char *attributes;
        long id, folder;
        const wchar_t *revision, *uid;
        bool dated;
        int orphan;
    } cases[] = {
        {"id='7' l='10' rev='10' ms='13' uid='u-1' md='1709539200' orphan='1'", 7, 10, L"13", L"u-1", true, 1},
        {"ID='7' L='10' REV='10'", 7, 10, L"10", L"", false, 0},
        {"id='4294967296' l='-x' md='soon' orphan='true'", -1, -1, L"", L"", false, 0},
        {"id='12' l='0' ms='5' rev='4'", 12, 0, L"5", L"", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        std::string xml = std::string("<?xml version=\"1.0\"?><appt ") + c.attributes + "/>";
        struct Reader : SAXContentHandler {
            // Both start at -1, which is also the value expected when the text is not a number in
            // range.
            long id = -1, folder = -1;
            FILETIME date{};
            std::wstring revision, uid;
            int orphan = 0;
            HRESULT STDMETHODCALLTYPE startElement(const wchar_t *, int, const wchar_t *, int, const wchar_t *, int,
                                                   ISAXAttributes *attributes) override
            {
                // Called without a handler object, so the attributes can be checked without a
                // store or a sync. The document has one element, so this runs once per case.
                SyncSAXHandler::GetAppointmentAttributes(attributes, id, folder, date, revision, uid, orphan);
                return S_OK;
            }
        };
        Reader *reader = new Reader();
        // The reader is counted like a COM object. This reference keeps it alive after Parse, when
        // its fields are read, and the Release at the end gives it back.
        reader->AddRef();
        Sync::SyncAnswer answer;
        ASSERT_EQ(S_OK, answer.Append(xml.data(), static_cast<ULONG>(xml.size())));
        ASSERT_EQ(S_OK, answer.Parse(reader, {}));
        EXPECT_EQ(c.id, reader->id);
        EXPECT_EQ(c.folder, reader->folder);
        EXPECT_EQ(c.revision, reader->revision);
        EXPECT_EQ(c.uid, reader->uid);
        // Any date of recent centuries has a high part other than zero, so this tells a converted
        // date from the untouched start value.
        EXPECT_EQ(c.dated, reader->date.dwHighDateTime != 0);
        EXPECT_EQ(c.orphan, reader->orphan);
        reader->Release();
    }
}

TEST_F(ItemsCalendar, ADeltaRevisionIsMsOverRevAndOnlyANewerOneRewritesTheItem)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    const Bytes eid = Written(handler.handler, Series(8120, L"uid-8120@example.test", L"Weekly"));
    // Gives the written item revision 12, the value that both feeds are compared with.
    handler->AddKorvexReplicationId(8120, L"12", 0);
    handler->make = [](long id) { return Series(id, L"uid-8120@example.test", L"Weekly v13"); };
    // The element's ms of 12 equals the stored revision, so the item is passed over before any
    // fetch, as the empty built list shows. Had rev counted, 10 would have been older still.
    ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope(Element(8120, "rev=\"10\" ms=\"12\""))));
    EXPECT_TRUE(handler->built.empty());
    EXPECT_EQ(1u, Logged(L"Skipping update"));
    // rev stays at 10, so only ms, now 13, can cause the rewrite. The message keeps its entry id
    // and takes the new revision.
    ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope(Element(8120, "rev=\"10\" ms=\"13\""))));
    EXPECT_EQ(std::vector<long>{8120}, handler->built);
    ComPtr<IMessage> rewritten = P::OpenMessage(StoreP(), eid);
    EXPECT_EQ(L"Weekly v13", P::Text(rewritten.Get(), PR_SUBJECT_W));
    EXPECT_EQ(L"13", RevisionOf(rewritten.Get()));
    EXPECT_EQ(eid, P::EntryIdOf(Mapped(8120).Get()));
}

TEST_F(ItemsCalendar, ADeltaConflictOnAMeetingTheUserOrganisesKeepsTheLocalVersion)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    const Bytes eid = Written(handler.handler, Series(8121, L"uid-8121@example.test", L"My meeting", 1));
    handler->AddKorvexReplicationId(8121, L"20", 0);
    // Sets the state that makes the item count as a meeting the user organises; without it the
    // higher server sequence could decide. It is written before the local edit, so that the edit
    // is the last change.
    SetLong(P::OpenMessage(StoreP(), eid).Get(), NamedProps::PidLidAppointmentStateFlags, 1);
    EditLocally(eid, L"My meeting, edited");
    // Even a higher server sequence does not win over the organiser.
    handler->make = [](long id) { return Series(id, L"uid-8121@example.test", L"Server meeting", 5); };
    // Revision 21 is above the stored 20 and a local edit is pending, so this is a conflict. By
    // sequence the server would win with 5 against 1, but the organiser rule comes first.
    ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope(Element(8121, "ms=\"21\" md=\"1709539200\""))));
    ComPtr<IMessage> kept = P::OpenMessage(StoreP(), eid);
    EXPECT_EQ(L"My meeting, edited", P::Text(kept.Get(), PR_SUBJECT_W));
    // The kept item still takes the server's revision. With 20 left on it, the same server change
    // would count as newer again in the next delta.
    EXPECT_EQ(L"21", RevisionOf(kept.Get()));
    EXPECT_EQ(eid, P::EntryIdOf(Mapped(8121).Get()));
    std::vector<ComPtr<IMessage>> copies = ConflictsFolderMessages();
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(L"Server meeting", P::Text(copies[0].Get(), PR_SUBJECT_W));
    // The two versions point at each other: the copy names the kept item, and the kept item names
    // the copy.
    EXPECT_EQ(std::vector<Bytes>{eid}, ConflictLinks(copies[0].Get()));
    EXPECT_EQ(std::vector<Bytes>{P::EntryIdOf(copies[0].Get())}, ConflictLinks(kept.Get()));
    EXPECT_EQ(1u, Logged(L"Client Wins"));
}

TEST_F(ItemsCalendar, EqualSequencesLeaveADeltaConflictToTheDateRule)
{
    // Both sides have sequence 3, so sequence decides nothing and the dates do. In the first row
    // the server's change is 120 minutes old and the local edit about two seconds, so the client
    // wins. In the second the server's change is made at the answer's date itself, so the server
    // wins.
    struct Case {
        const char *name;
        long long serverAgeMinutes;  // of the server's change at the answer's date
        bool serverWins;
    } cases[] = {{"the local edit is younger", 120, false}, {"the server's change is younger", 0, true}};
    long id = 8130;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new id and uid for each row, so that the item of the first row cannot be taken for
        // that of the second.
        ++id;
        const std::wstring uid = L"uid-" + std::to_wstring(id) + L"@example.test";
        Bytes eid;
        {
            HandlerHold<CalendarHandler> writer(NewCalendar());
            Init(writer.handler);
            // The writer handler lives in a block of its own, so it is gone before the handler
            // under test is made.
            eid = Written(writer.handler, Series(id, uid.c_str(), L"Same sequence", 3));
            writer->AddKorvexReplicationId(id, L"30", 0);
        }
        EditLocally(eid, L"local text");
        // The local edit is two seconds old when the sync starts.
        Sleep(2100);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        // Start time and answer date are the same moment, so the ages of the two changes can be
        // compared directly. It has to be set before NewCalendar, which passes its address on.
        m_start = now;
        HandlerHold<CalendarHandler> handler(NewCalendar());
        Init(handler.handler);
        handler->SetAnswerDate(now);
        const long long ticks = (static_cast<long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        // A FILETIME counts 100-nanosecond ticks from 1601; the subtracted constant is the
        // distance to 1970 and the division gives whole seconds. The division can drop almost a
        // second, so with an age of 0 the server's time may lie up to a second before now. The
        // wait of 2.1 seconds keeps the local edit older even then.
        const long long unix = (ticks - 116444736000000000LL) / 10000000LL - c.serverAgeMinutes * 60;
        handler->make = [uid](long item) { return Series(item, uid.c_str(), L"server text", 3); };
        ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope(Element(id, "ms=\"31\" md=\"" + std::to_string(unix) + "\""))));
        EXPECT_EQ(c.serverWins ? L"server text" : L"local text", P::Text(P::OpenMessage(StoreP(), eid).Get(), PR_SUBJECT_W));
        EXPECT_EQ(1u, Logged(c.serverWins ? L"Server Wins" : L"Client Wins"));
        // The count of one winner line per row holds only if the lines of the row before are gone.
        m_log->Clear();
    }
}

// The element announces an orphan, but the model made for it is a series. Neither form is written:
// the item fails, with one failure line and no mapping, and does not end the answer, which still
// returns S_OK.
TEST_F(ItemsCalendar, AnOrphanFlagThatDiffersFromTheFetchedItemIsAFailedWrite)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    handler->SetOrphanSupport(true);
    handler->make = [](long id) { return Series(id, L"uid-8140@example.test", L"Series after all"); };
    ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope(Element(8140, "ms=\"5\" uid=\"uid-8140@example.test\" orphan=\"1\""))));
    EXPECT_TRUE(CalendarSubjects().empty());
    EXPECT_FALSE(Mapped(8140));
    ASSERT_EQ(1u, handler->GetFailureLines().size());
    EXPECT_EQ(1u, Logged(L"SyncResponse orphan flag mismatch"));
}

TEST_F(ItemsCalendar, AnOrphanThatArrivesAsASeriesDeletesItsLocalInstancesAndIsWrittenAnew)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    handler->SetOrphanSupport(true);
    const wchar_t *uid = L"orphan-8141@example.test";
    // The model has the uid named in the element. The uid is what ties local instances to the
    // server's item.
    handler->make = [uid](long id) { return Orphan(id, uid, {6, 13}, L"Instance"); };
    ASSERT_EQ(S_OK, Feed(handler.handler,
                         SyncEnvelope(Element(8141, "ms=\"5\" uid=\"orphan-8141@example.test\" orphan=\"1\""))));
    ASSERT_EQ(2u, CalendarSubjects().size());
    EXPECT_EQ(L"5", RevisionOf(Mapped(8141).Get()));
    handler->make = [uid](long id) { return Series(id, uid, L"Now a series"); };
    // Same id and uid, a newer revision and no orphan attribute. Both instances have to go before
    // the series is written, or the Calendar would show the meeting three times.
    ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope(Element(8141, "ms=\"6\" uid=\"orphan-8141@example.test\""))));
    EXPECT_EQ(std::vector<std::wstring>{L"Now a series"}, CalendarSubjects());
    EXPECT_EQ(L"6", RevisionOf(Mapped(8141).Get()));
}

TEST_F(ItemsCalendar, ADeltaItemOfAnUnmappedFolderIsSkippedForTheRepairAndALocalDeletionIsKept)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    handler->make = [](long id) { return Series(id, L"uid-8150@example.test", L"Nowhere"); };
    // Folder 9999 has no mapping, so there is no place to write to. The item is not fetched; it
    // leaves a failure line and a flag on the store that asks for the folder repair.
    ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope("<appt id=\"8150\" l=\"9999\" ms=\"3\"/>")));
    EXPECT_TRUE(handler->built.empty());
    EXPECT_EQ(1u, handler->GetFailureLines().size());
    EXPECT_TRUE(StoreFlag(NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS));
    // Records a pending local deletion for an id that was never in the store. That is enough,
    // because the decision rests on the recorded change; make would supply an item if it were
    // asked.
    Sync::ChangeManager(StoreP()).DeleteItem(8151, m_calendar.Get(), Mail::Item_Appointment);
    ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope(Element(8151, "ms=\"3\""))));
    EXPECT_TRUE(CalendarSubjects().empty());
    EXPECT_FALSE(Mapped(8151));
    EXPECT_EQ(1u, Logged(L"aid(8151) was locally deleted, so skipping server change"));
}

// An initial handler whose fetch of one id fails on the network.
class FailingInitialHandler : public Sync::SaxHandlers::InitialSyncSAXHandler {
public:
    // The id given as failing is compared with each fetched id, so 0 stands for a handler that
    // never fails, as no item here has that id.
    FailingInitialHandler(IMsgStore *store, Rpc::KorvexConnection *connection, long failing, ULONG pass = 0)
        : InitialSyncSAXHandler(store, connection, 0, 0, 1, nullptr, pass), m_failing(failing)
    {
    }
    std::vector<long> built;
    // What the fetch of the failing id does; an invalid server response unless set.
    std::function<int()> failure;
    // The failing id leaves by a return code or an exception before the model is touched, so the
    // handler then still holds the model of the id before it. For other ids the old model is
    // destroyed and a new series takes its place.
    int BuildAppointment(long id) override
    {
        // Noted before the failure, so the id that failed is in the list as well.
        built.push_back(id);
        if (id == m_failing) {
            if (failure) {
                return failure();
            }
            throw Rpc::WinHttpException(12152, FALSE);
        }
        if (m_pAppt) {
            m_pAppt->destroy();
        }
        const std::wstring uid = L"uid-" + std::to_wstring(id) + L"@example.test";
        m_pAppt = Series(id, uid.c_str(), (L"initial " + std::to_wstring(id)).c_str());
        return 1;
    }

private:
    long m_failing;
};

TEST_F(ItemsCalendar, AnInvalidServerResponseOnTheSecondOfFiveIdsEndsTheElementAndTheRestComeNextTime)
{
    // The ids sit in one element, so the handler walks through them itself; that walk is what the
    // failure interrupts.
    const std::string element = "<folder id=\"1\" name=\"USER_ROOT\" l=\"11\"><folder id=\"10\" name=\"Calendar\" "
                                "l=\"1\" view=\"appointment\"><appt ids=\"8161,8162,8163,8164,8165\"/></folder></folder>";
    {
        // The counting pass goes over the same element but fetches nothing: it reports 5 items and
        // the built list stays empty.
        HandlerHold<FailingInitialHandler> counting(
            new FailingInitialHandler(StoreP(), m_sync->GetConnection(), 0, Sync::SaxHandlers::kCountingPass));
        Init(counting.handler);
        ASSERT_EQ(S_OK, Feed(counting.handler, SyncEnvelope(element)));
        EXPECT_EQ(5, counting->GetItemCount());
        EXPECT_TRUE(counting->built.empty());
    }
    HandlerHold<FailingInitialHandler> handler(new FailingInitialHandler(StoreP(), m_sync->GetConnection(), 8162));
    Init(handler.handler);
    // 8161 is written, 8162 throws, and 8163 to 8165 are not asked for at all. The parse still
    // returns S_OK, because this error ends the element and not the sync.
    ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope(element)));
    EXPECT_EQ((std::vector<long>{8161, 8162}), handler->built);
    EXPECT_TRUE(Mapped(8161));
    EXPECT_EQ(L"900", RevisionOf(Mapped(8161).Get()));
    for (long id : {8162L, 8163L, 8164L, 8165L}) {
        EXPECT_FALSE(Mapped(id)) << id;
    }
    EXPECT_EQ(1u, Logged(L"allowing sync to continue"));
    // The flag records that something was left out, so that the sync comes back to it.
    EXPECT_TRUE(StoreFlag(NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS));
    // The next walk fetches what is still missing, and only that.
    HandlerHold<FailingInitialHandler> next(new FailingInitialHandler(StoreP(), m_sync->GetConnection(), 0));
    Init(next.handler);
    ASSERT_EQ(S_OK, Feed(next.handler, SyncEnvelope(element)));
    // 8161 is mapped by now and is passed over; the four others are fetched. This is how an
    // interrupted element is completed without a list of what is missing.
    EXPECT_EQ((std::vector<long>{8162, 8163, 8164, 8165}), next->built);
    for (long id : {8162L, 8163L, 8164L, 8165L}) {
        EXPECT_TRUE(Mapped(id)) << id;
    }
}

// ---- Against the test server: the item fetched and parsed, orphans and conflicts through runs.

// A short-form instance of a half-hour meeting on a day of March 2024 (no MIME text).
std::string Instance(int day, const std::string &subject, int sequence = 1, bool exception = true)
{
    // Instance(3, "Guest slot") starts and has its recurrence id at 20240303T090000Z, ends at
    // 093000 and has sequence 1. With exception set to false the kind and the recurrence id are
    // left out, and the text describes the default invite of an item.
    char date[16];
    snprintf(date, sizeof date, "202403%02d", day);
    const std::string at = std::string(date) + "T090000Z";
    return std::string("{") + (exception ? "\"kind\": \"except\", \"recurId\": \"" + at + "\", " : "") +
           "\"subject\": \"" + subject + "\", \"start\": \"" + at + "\", \"end\": \"" + date +
           "T093000Z\", \"noBlob\": \"1\", \"seq\": " + std::to_string(sequence) + "}";
}

TEST_F(ItemsCalendar, BuildAppointmentGivesOneForAStoredItemTwoForAFaultAndThreeWithoutAnItem)
{
    // The server gives out the id, so it is read from the answer; at(0) throws if the change made
    // none.
    const long id = ChangeIds("[{\"op\": \"add_appointment\", \"uid\": \"fetched@example.test\", \"invites\": [" +
                              Instance(4, "Fetched", 1, false) + "]}]")
                        .at(0);
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    // No make is set, so this goes through the base method: a request to the test server and the
    // parse of its answer.
    EXPECT_EQ(1, handler->BuildAppointment(id));
    Mail::Appointment *item = handler->CurrentAppointment();
    // The parts are checked in order before they are used, so a missing one ends the case and is
    // not dereferenced.
    ASSERT_TRUE(item && item->HasDefaultInv() && item->GetDefaultInv().NumComps() == 1);
    EXPECT_STREQ(L"Fetched", item->GetDefaultInv().CompAt(0).GetSubject());
    EXPECT_STREQ(L"fetched@example.test", item->GetUid());
    Inject("\"call\": \"GetAppointmentRequest\", \"fault\": \"service.FAILURE\", \"reason\": \"refused\"");
    EXPECT_EQ(2, handler->BuildAppointment(id));
    // Status 200 and a well-formed answer that holds no item. It must be told apart from the fault
    // above: 3, not 2.
    Inject("\"call\": \"GetAppointmentRequest\", \"status\": 200, \"body\": \"<soap:Envelope "
           "xmlns:soap='http://www.w3.org/2003/05/soap-envelope'><soap:Body><GetAppointmentResponse "
           "xmlns='urn:korvexMail'/></soap:Body></soap:Envelope>\"");
    EXPECT_EQ(3, handler->BuildAppointment(id));
    EXPECT_EQ(1u, Logged(L"no appt nodes, invalid appt/task object."));
}

TEST_F(ItemsCalendar, AServerOrphanOnThe3rdAnd10thOverLocalInstancesOnThe3rdAnd17thThroughRuns)
{
    const std::string uid = "orphan-run@example.test";
    const long id = ChangeIds("[{\"op\": \"add_appointment\", \"uid\": \"" + uid + "\", \"orphan\": true, \"invites\": [" +
                              Instance(3, "Guest slot") + ", " + Instance(17, "Guest slot") + "]}]")
                        .at(0);
    // The same change as in the direct orphan case, but through whole sync runs, so the handler
    // has to find the local instances by itself; no case code fills its uid map.
    ASSERT_EQ(S_OK, m_sync->TrySync());
    ASSERT_EQ(2u, CalendarSubjects().size()) << Narrow(Errors());
    ComPtr<IMAPIProp> first = Mapped(id);
    ASSERT_TRUE(first);
    const Bytes third = P::EntryIdOf(first.Get());
    // Released before the next run, so that the case does not hold the message open while the sync
    // rewrites it.
    first = ComPtr<IMAPIProp>();
    // The list replaces the instances the server had: the 17th is gone and the 10th is new, with a
    // raised sequence.
    ChangeIds("[{\"op\": \"edit_calendar\", \"id\": " + std::to_string(id) + ", \"orphan\": true, \"invites\": [" +
              Instance(3, "Guest slot v2", 2) + ", " + Instance(10, "Guest slot v2", 2) + "]}]");
    ASSERT_EQ(S_OK, m_sync->TrySync());
    std::vector<ComPtr<IMessage>> left = FolderMessages(m_calendar.Get());
    ASSERT_EQ(2u, left.size()) << Narrow(Errors());
    std::vector<Bytes> eids;
    for (const ComPtr<IMessage> &m : left) {
        EXPECT_EQ(L"Guest slot v2", P::Text(m.Get(), PR_SUBJECT_W));
        eids.push_back(P::EntryIdOf(m.Get()));
    }
    EXPECT_NE(eids.end(), std::find(eids.begin(), eids.end(), third));
    EXPECT_EQ(third, P::EntryIdOf(Mapped(id).Get()));
    const std::wstring revision = RevisionOf(Mapped(id).Get());
    for (const Bytes &eid : eids) {
        EXPECT_EQ(revision, RevisionOf(P::OpenMessage(StoreP(), eid).Get()));
    }
    // The server deletes it: every instance goes.
    ChangeIds("[{\"op\": \"delete\", \"id\": " + std::to_string(id) + "}]");
    // The id maps to one of the two messages. Deleting just that one would leave the other behind,
    // so an empty Calendar shows that all instances were found.
    ASSERT_EQ(S_OK, m_sync->TrySync());
    EXPECT_TRUE(CalendarSubjects().empty());
}

TEST_F(ItemsCalendar, AHigherServerSequenceInOneExceptionWinsADeltaConflictOverAYoungerLocalEdit)
{
    // Four weekly meetings from 4 March, so the exception on 11 March replaces the second one. The
    // series stays at sequence 1 throughout; just the exception's sequence changes.
    const std::string series = "{\"subject\": \"Review\", \"start\": \"20240304T090000Z\", \"end\": "
                               "\"20240304T093000Z\", \"noBlob\": \"1\", \"seq\": 1, \"recur\": {\"freq\": \"WEE\", "
                               "\"count\": 4}}";
    const long id = ChangeIds("[{\"op\": \"add_appointment\", \"uid\": \"seq-run@example.test\", \"invites\": [" +
                              series + ", " + Instance(11, "Review moved", 3) + "]}]")
                        .at(0);
    ASSERT_EQ(S_OK, m_sync->TrySync());
    ComPtr<IMAPIProp> mapped = Mapped(id);
    ASSERT_TRUE(mapped) << Narrow(Errors());
    const Bytes eid = P::EntryIdOf(mapped.Get());
    mapped = ComPtr<IMAPIProp>();
    {
        // A handler of its own, used for this one question and gone before the server's item is
        // changed.
        HandlerHold<CalendarHandler> probe(NewCalendar());
        Init(probe.handler);
        long sequence = -1;
        FILETIME changed{};
        // The exception's sequence, above the series', is the local maximum.
        ASSERT_EQ(S_OK, probe->GetMaxLocalRevision(P::OpenMessage(StoreP(), eid).Get(), sequence, changed));
        EXPECT_EQ(3, sequence);
    }
    // The exception goes from 3 to 5 while the series stays at 1. A comparison of the default
    // invites alone would find 1 against 1 and leave the decision to the dates.
    ChangeIds("[{\"op\": \"edit_calendar\", \"id\": " + std::to_string(id) + ", \"invites\": [" + series + ", " +
              Instance(11, "Review moved again", 5) + "]}]");
    const std::vector<Json::Value> items = ServerItems("Review");
    ASSERT_EQ(1u, items.size());
    const Json::Value item = items[0];
    // The local edit is younger than the server's: the date rule alone would keep it.
    Sleep(2100);
    EditLocally(eid, L"Review, edited here");
    // Taken after the edit, so that the local change lies before the start of the sync.
    GetSystemTimeAsFileTime(&m_start);
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    handler->SetAnswerDate(now);
    // The server's change is dated 60 seconds before now, and the local edit is younger than that.
    // By date the client would win, so "Server Wins" can come only from 5 being above 3.
    const long long unix = ((static_cast<long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime) -
                            116444736000000000LL) / 10000000LL - 60;
    // The element carries the revision the server really has. No make is set, so the item and its
    // sequences come from a real fetch.
    ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope(Element(id, "ms=\"" + std::to_string(item["ms"].asInt64()) +
                                                                       "\" md=\"" + std::to_string(unix) + "\""))));
    EXPECT_EQ(1u, Logged(L"Server Wins")) << Narrow(Errors());
    ComPtr<IMessage> rewritten = P::OpenMessage(StoreP(), eid);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(L"Review", P::Text(rewritten.Get(), PR_SUBJECT_W));
    // The version that lost is the local one this time, so the copy in the Conflicts folder has
    // the edited subject and links to the rewritten item.
    std::vector<ComPtr<IMessage>> copies = ConflictsFolderMessages();
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(L"Review, edited here", P::Text(copies[0].Get(), PR_SUBJECT_W));
    EXPECT_EQ(std::vector<Bytes>{eid}, ConflictLinks(copies[0].Get()));
}

TEST_F(ItemsCalendar, OnADelegateStoreTheRequestNamesTheOwnerAndTheItemIsSentByTheUserForTheOwner)
{
    // A delegate store of this profile: another account's mailbox that the user opens.
    const GUID owner = {0x1b2c3d4e, 0x5f60, 0x4172, {0x83, 0x94, 0xa5, 0xb6, 0xc7, 0xd8, 0xe9, 0xfa}};
    KvxPstTest::Logon pst = KvxPstTest::Provider::Open(m_dir.Path() / L"delegate.kdb");
    ASSERT_TRUE(pst.store);
    IMsgStore *store = pst.store.Get();
    // The named properties have to be set up for this store too, since the writer stamps its items
    // with them.
    Mapi::NamedPropsManager::SetNamedProps(store);
    Store::IStoreContext *context = nullptr;
    Store::g_StoreContextManager.LockStoreContextManager();
    // The context is created, looked up and initialised under one lock. A failed step ends up in
    // ready and is asserted after the unlock, because an ASSERT in between would return with the
    // lock still held.
    bool ready = Store::g_StoreContextManager.SetupContextForStore(store, store, kProfile) &&
                 Store::g_StoreContextManager.GetContextForStore(store, &context, 0) && context;
    if (ready) {
        Mapi::ProfileParams params;
        params.bPrimaryStore = FALSE;
        params.wsProfileName = kProfile;
        params.wsDelegateDisplayName = L"Boss";
        params.wsDelegateFullEmailAddress = L"boss@example.test";
        params.guidDelegateUserId = owner;
        ready = context->InitStoreContext(pst.support, kProfile, params);
    }
    Store::g_StoreContextManager.UnlockStoreContextManager();
    ASSERT_TRUE(ready);
    ComPtr<IMAPIFolder> ipm = P::Ipm(store);
    ComPtr<IMAPIFolder> shared = P::NewFolder(ipm.Get(), L"Boss's calendar");
    {
        // The block ends the handler's life before the store it works on is closed.
        HandlerHold<CalendarHandler> handler(new CalendarHandler(store, m_sync->GetConnection(), &m_start));
        ASSERT_EQ(S_OK, handler->Initialize());
        // The owner's account is unknown to the server: the answer is a fault.
        EXPECT_EQ(2, handler->BuildAppointment(8170));
        const std::vector<Json::Value> calls = Calls("GetAppointmentRequest");
        ASSERT_FALSE(calls.empty());
        wchar_t text[Util::Guid::cchText];
        Util::Guid(owner).toString(text, Util::Guid::cchText);
        const std::string body = calls.back()["body"].asString();
        EXPECT_NE(std::string::npos, body.find("by=\"id\">" + Narrow(text) + "</account>")) << body;
        handler->Adopt(Series(8170, L"uid-8170@example.test", L"For the boss"));
        std::vector<BYTE> eid;
        ASSERT_EQ(1, handler->CreateSingleApptTask(nullptr, 8170, -1, shared.Get(), 0, 1, &eid)) << Narrow(Errors());
        ComPtr<IMessage> written = P::OpenMessage(store, eid);
        ASSERT_TRUE(written);
        // The item is represented by the store's owner but sent by the user of the primary store.
        // The last check makes sure that the two addresses differ, since equal ones would let the
        // others pass without meaning anything.
        EXPECT_EQ(L"boss@example.test", P::Text(written.Get(), PR_SENT_REPRESENTING_EMAIL_ADDRESS_W));
        EXPECT_EQ(L"Boss", P::Text(written.Get(), PR_SENT_REPRESENTING_NAME_W));
        EXPECT_EQ(std::wstring(m_context->GetStoreOwnerEmail()), P::Text(written.Get(), PR_SENDER_EMAIL_ADDRESS_W));
        EXPECT_NE(L"boss@example.test", P::Text(written.Get(), PR_SENDER_EMAIL_ADDRESS_W));
    }
    // The folder belongs to the second store, so it is released before that store is closed.
    shared = ComPtr<IMAPIFolder>();
    CloseChangeStore(pst, context, ipm);
}

TEST_F(ItemsCalendar, AMeetingTheOwnerDeclinedGetsTheDeclinedPrefixOnceAndACancelledInstanceKeepsItsSubject)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    const std::wstring owner = m_context->GetStoreOwnerEmail();
    // The owner is the first attendee, so GetAttendeeAt(0) below is the owner's own answer. Bob's
    // is left alone.
    Mail::Appointment *item = Series(8180, L"uid-8180@example.test", L"Budget", 1, {owner, L"bob@example.test"});
    item->GetDefaultInv().CompAt(0).GetAttendeeAt(0).SetPartStatus(L"DE");
    // Three exceptions for three outcomes: declined gets the prefix; declined but cancelled keeps
    // its subject, so the cancellation goes first; accepted keeps its subject too.
    Mail::Inv *declined = Invite(L"Budget moved", 11, 1, {owner}, true);
    declined->CompAt(0).GetAttendeeAt(0).SetPartStatus(L"DE");
    item->addException(declined);
    Mail::Inv *cancelled = Invite(L"Budget off", 18, 1, {owner}, true);
    cancelled->CompAt(0).GetAttendeeAt(0).SetPartStatus(L"DE");
    cancelled->CompAt(0).SetStatus(L"CANC");
    item->addException(cancelled);
    Mail::Inv *accepted = Invite(L"Budget again", 25, 1, {owner}, true);
    accepted->CompAt(0).GetAttendeeAt(0).SetPartStatus(L"AC");
    item->addException(accepted);
    handler->Adopt(item);
    std::wstring prefix;
    // Asked for at run time, so the expected subjects do not depend on the wording of the prefix.
    Mapi::GetCalendarDeclinedPrefix(prefix);
    // The second round runs over subjects that already have the prefix and must leave them alone,
    // so that an item processed twice does not end up with it doubled.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        handler->PostProcessDeclinedAppts();
        EXPECT_EQ(prefix + L":Budget", std::wstring(item->GetDefaultInv().CompAt(0).GetSubject()));
        EXPECT_EQ(prefix + L":Budget moved", std::wstring(item->ExceptionAt(0).CompAt(0).GetSubject()));
        EXPECT_STREQ(L"Budget off", item->ExceptionAt(1).CompAt(0).GetSubject());
        EXPECT_STREQ(L"Budget again", item->ExceptionAt(2).CompAt(0).GetSubject());
    }
    // The organiser's own meeting is left as it is.
    Mail::Appointment *own = Series(8181, L"uid-8181@example.test", L"Mine", 1, {owner});
    // The owner's answer is "declined" here as well, so the organiser flag alone is what keeps the
    // subject unchanged.
    own->GetDefaultInv().CompAt(0).SetIsOrganizer(TRUE);
    own->GetDefaultInv().CompAt(0).GetAttendeeAt(0).SetPartStatus(L"DE");
    // This destroys the model of the first part, so item and its exceptions must not be used from
    // here on.
    handler->Adopt(own);
    handler->PostProcessDeclinedAppts();
    EXPECT_STREQ(L"Mine", own->GetDefaultInv().CompAt(0).GetSubject());
}

// A one-folder handler whose fetch is a model.
class FolderCalendarHandler : public Sync::SaxHandlers::FolderSyncServerChangesSAXHandler {
public:
    // Limited to the one folder id and built without recursion into sub folders.
    FolderCalendarHandler(IMsgStore *store, Rpc::KorvexConnection *connection, long folderId)
        : FolderSyncServerChangesSAXHandler(store, connection, 0, folderId, 0, 1, nullptr, false, 0)
    {
    }
    std::vector<long> built;
    // The model of the item with that id; a series of its own unless set.
    std::function<Mail::Appointment *(long)> make;
    // Returns 1 whatever make gives back, so a make set here has to return a model. The old model
    // is destroyed before the new one is made.
    int BuildAppointment(long id) override
    {
        built.push_back(id);
        if (m_pAppt) {
            m_pAppt->destroy();
        }
        const std::wstring uid = L"uid-" + std::to_wstring(id) + L"@example.test";
        m_pAppt = make ? make(id) : Series(id, uid.c_str(), L"one folder");
        return 1;
    }
    void SetOrphanSupport(bool on) { m_bSupportsOrphans = on; }
};

TEST_F(ItemsCalendar, AOneFolderSyncWritesTheFoldersOwnItemsAndPassesOverASubFoldersWithoutRecursion)
{
    HandlerHold<FolderCalendarHandler> handler(new FolderCalendarHandler(StoreP(), m_sync->GetConnection(), kCalendarId));
    Init(handler.handler);
    // Folder 10 lists 8191 itself, while 8192 and 8193 belong to the folder nested in it. At depth
    // 2 the content is passed over, so one fetch is made and the nested ids stay unmapped.
    ASSERT_EQ(S_OK, Feed(handler.handler,
                         SyncEnvelope("<folder id=\"10\" name=\"Calendar\" l=\"1\" view=\"appointment\">"
                                      "<appt ids=\"8191\"/><folder id=\"8190\" name=\"Sub\" l=\"10\" "
                                      "view=\"appointment\"><appt ids=\"8192,8193\"/></folder></folder>")));
    EXPECT_EQ(std::vector<long>{8191}, handler->built);
    EXPECT_TRUE(Mapped(8191));
    EXPECT_FALSE(Mapped(8192));
    // At least one line: the case does not depend on how often the skip is logged.
    EXPECT_LE(1u, Logged(L"Skipping child folder content. Depth = 2"));
}

TEST_F(ItemsCalendar, TheRecordersNameTheItemItsSubjectAndTheParsesNotes)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    // ReportPreprocessingErrors takes no id, so the handler has to know the current item
    // beforehand.
    handler->SetCurrentItemId(8195);
    // Without notes nothing is recorded; a line for each item without problems would fill the
    // failure list.
    handler->ReportPreprocessingErrors();
    EXPECT_TRUE(handler->GetFailureLines().empty());
    handler->PreprocessingNotes() = {L"attendee without url", L"second note"};
    // Both notes go into a single failure line, not one line each.
    handler->ReportPreprocessingErrors();
    ASSERT_EQ(1u, handler->GetFailureLines().size());
    EXPECT_NE(std::wstring::npos, handler->GetFailureLines()[0].find(
                                      L"id (8195) type(unknown).  Appointment preprocessing errors:  attendee "
                                      L"without url  second note "));
    // The subject in the lines below is taken from the adopted model. The type stays "unknown", as
    // the handler was not told one.
    handler->Adopt(Series(8195, L"uid-8195@example.test", L"Noted"));
    handler->AddItemWarning(8195, L"a reminder was dropped");
    ASSERT_EQ(1u, handler->GetWarningLines().size());
    EXPECT_EQ(L"id: 8195 type: unknown\nmessage: Subject: Noted\nDetails: a reminder was dropped",
              handler->GetWarningLines()[0]);
    // The text is kept by the handler and put into the line by the next RecordItemFailure, so the
    // order of these two calls matters.
    handler->SetItemMessageWithSubject(L"why");
    handler->RecordItemFailure(8195);
    EXPECT_NE(std::wstring::npos, handler->GetFailureLines().back().find(L"[Subject: Noted] \n[Details: why]"));
}

TEST_F(ItemsCalendar, EachFailureOfOneIdOfAnInitialElementEndsItOrGoesOnAsItsKindSays)
{
    // The second of three ids fails in each row, so the built list tells how far the failure
    // reaches: three ids when only the item is lost, two when the walk ends. The two download
    // faults share a type and differ in status and text; the one that reports maintenance mode
    // stops the sync, because the next items would fail as well.
    struct Case {
        const char *name;
        std::function<int()> failure;
        HRESULT result;
        std::vector<long> built;
        size_t failureLines;
    } cases[] = {
        {"the answer is no item", [] { return 3; }, S_OK, {8201, 8202, 8203}, 1},
        {"a server fault", []() -> int { throw Rpc::ServiceFaultException(L"service.FAILURE", L"no", ""); }, S_OK,
         {8201, 8202, 8203}, 1},
        {"a download fault", []() -> int { throw Rpc::FileDownloadFaultException(500, "broken"); }, S_OK,
         {8201, 8202, 8203}, 1},
        {"a download fault in maintenance mode",
         []() -> int { throw Rpc::FileDownloadFaultException(503, "account is in maintenance mode"); }, E_FAIL,
         {8201, 8202}, 1},
        {"a connection failure", []() -> int { throw Rpc::WinHttpException(12029, FALSE); }, Rpc::E_SYNC_ABORTED,
         {8201, 8202}, 1},
        {"an unexpected exception", []() -> int { throw 7; }, S_OK, {8201, 8202, 8203}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (long id : {8201L, 8202L, 8203L}) {
            // The items of the row before are mapped by now, and a mapped id is not fetched again.
            // Without this the later rows would have shorter built lists.
            Mapper()->Remove(id);
        }
        HandlerHold<FailingInitialHandler> handler(new FailingInitialHandler(StoreP(), m_sync->GetConnection(), 8202));
        Init(handler.handler);
        handler->failure = c.failure;
        const std::string element = "<folder id=\"1\" name=\"USER_ROOT\" l=\"11\"><folder id=\"10\" name=\"Calendar\" "
                                    "l=\"1\" view=\"appointment\"><appt ids=\"8201,8202,8203\"/></folder></folder>";
        Sync::SyncAnswer answer;
        const std::string bytes = SyncEnvelope(element);
        ASSERT_EQ(S_OK, answer.Append(bytes.data(), static_cast<ULONG>(bytes.size())));
        const HRESULT hr = answer.Parse(handler.handler, {});
        // Compares success with failure and not the exact code; the stream shows the code when
        // they differ.
        EXPECT_EQ(c.result == S_OK, SUCCEEDED(hr)) << std::hex << hr;
        EXPECT_EQ(c.built, handler->built);
        EXPECT_EQ(c.failureLines, handler->GetFailureLines().size());
        EXPECT_TRUE(Mapped(8201));
        EXPECT_FALSE(Mapped(8202));
        // The third id is written exactly when the walk went on past the failed one.
        EXPECT_EQ(c.built.size() == 3, static_cast<bool>(Mapped(8203)));
    }
}

// An ids list says nothing about orphans or uids, and the store already holds both instances. The
// handler has to recognise them from the fetched model: two messages with the new subject are
// right, while four would mean that the old ones were missed.
TEST_F(ItemsCalendar, AOneFolderSyncOfAnOrphanTheStoreHoldsWritesItsInstancesAnewWithoutDoubles)
{
    const wchar_t *uid = L"orphan-8197@example.test";
    {
        HandlerHold<CalendarHandler> writer(NewCalendar());
        Init(writer.handler);
        writer->SetOrphanSupport(true);
        writer->Adopt(Orphan(8197, uid, {3, 10}, L"Before"));
        // Written by a handler of its own, so the folder handler starts without knowledge of these
        // messages.
        ASSERT_EQ(1, writer->CreateOneOrMoreOrphanApptTasks(8197, -1, m_calendar.Get(), 0, 1));
    }
    ASSERT_EQ(2u, CalendarSubjects().size());
    HandlerHold<FolderCalendarHandler> handler(new FolderCalendarHandler(StoreP(), m_sync->GetConnection(), kCalendarId));
    Init(handler.handler);
    handler->SetOrphanSupport(true);
    handler->make = [uid](long id) { return Orphan(id, uid, {3, 10}, L"After"); };
    ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope("<folder id=\"10\" name=\"Calendar\" l=\"1\" "
                                                       "view=\"appointment\"><appt ids=\"8197\"/></folder>")));
    EXPECT_EQ((std::vector<std::wstring>{L"After", L"After"}), CalendarSubjects());
    ASSERT_TRUE(Mapped(8197));
    EXPECT_EQ(L"900", RevisionOf(Mapped(8197).Get()));
}

TEST_F(ItemsCalendar, ATaskMovesToItsNewFolderBeforeItsRewrite)
{
    HandlerHold<CalendarHandler> handler(NewCalendar());
    Init(handler.handler);
    // The handler's task flag and SetIsTask on the model's component, set in the lambda below, go
    // together; the writer gets both.
    handler->SetTaskFlag(1);
    ComPtr<IMAPIFolder> tasks = P::OpenFolder(StoreP(), P::EntryIdOf(Mapped(15).Get()));
    ASSERT_TRUE(tasks);
    // The target has to be mapped to 8210, because the writer is given that server id along with
    // the folder.
    ComPtr<IMAPIFolder> plans = MappedFolder(m_ipm.Get(), L"Plans", 8210);
    auto task = [](const wchar_t *subject) {
        Mail::Appointment *item = Series(8211, L"task-8211@example.test", subject);
        item->GetDefaultInv().CompAt(0).SetIsTask(TRUE);
        return item;
    };
    handler->Adopt(task(L"Write the plan"));
    ASSERT_EQ(1, handler->CreateSingleApptTask(nullptr, 8211, -1, tasks.Get(), 0, 1, nullptr)) << Narrow(Errors());
    EXPECT_EQ(L"IPM.Task", P::Text(Mapped(8211).Get(), PR_MESSAGE_CLASS_W));
    EXPECT_EQ(15, ParentServerId(Mapped(8211).Get()));
    handler->Adopt(task(L"Write the plan, moved"));
    // The item exists (1) and the server folder is now 8210. The message is moved first and then
    // rewritten, so the content ends up in the new folder.
    ASSERT_EQ(1, handler->CreateSingleApptTask(nullptr, 8211, 8210, plans.Get(), 1, 1, nullptr)) << Narrow(Errors());
    EXPECT_EQ(1u, Logged(L"going to try to move the task before modification"));
    ComPtr<IMAPIProp> moved = Mapped(8211);
    ASSERT_TRUE(moved);
    EXPECT_EQ(8210, ParentServerId(moved.Get()));
    EXPECT_EQ(L"Write the plan, moved", P::Text(moved.Get(), PR_SUBJECT_W));
    // One message in the new folder and none in the old: the task was moved, not written a second
    // time.
    EXPECT_EQ(1u, FolderMessages(plans.Get()).size());
    EXPECT_TRUE(FolderMessages(tasks.Get()).empty());
}

// The server id and time of a meeting message the download stamped, given to the appointment or
// task of the same global id when it is written in the BES edition; a stamp serves once.
class ItemsMeetingStamps : public ItemsCalendar {
protected:
    // In this class the name hides the base fixture's method Written, so the cases here write
    // through WriteStamped.
    struct Written {
        LONG ownerApptId = 0;  // 0: none
        FILETIME changed{};
        bool stampLeft = false;
    };
    static std::vector<BYTE> GlobalId(const wchar_t *uid)
    {
        // Converts character by character, which is right for the plain ASCII uids used here.
        const std::string narrow(uid, uid + std::wcslen(uid));
        SBinary bin{};
        std::vector<BYTE> id;
        // A uid that does not convert gives an empty id, which WriteStamped reports. The converter
        // allocates the bytes, so they are copied and then freed with the matching FreeBuffer.
        if (Mapi::ICalUidToOlkUid(narrow.c_str(), bin) && bin.lpb) {
            id.assign(bin.lpb, bin.lpb + bin.cb);
            Mapi::Memory::FreeBuffer(bin.lpb);
        }
        return id;
    }
    // Writes the item (a task when asked) after its meeting was stamped with the id and time.
    Written WriteStamped(long id, const wchar_t *uid, bool task, long meetingId, const FILETIME &when)
    {
        Written out;
        const std::vector<BYTE> global = GlobalId(uid);
        EXPECT_FALSE(global.empty());
        // The map is shared by the whole process and the stamp is found by global id, so it has to
        // be there before the item is written. The uid of the model must be the one the id was
        // made from.
        Sync::SaxHandlers::MeetingStampMap::Instance().Put(global, meetingId, when);
        HandlerHold<CalendarHandler> handler(NewCalendar());
        Init(handler.handler);
        handler->SetTaskFlag(task ? 1 : 0);
        Mail::Appointment *item = Series(id, uid, task ? L"Stamped task" : L"Stamped meeting");
        if (task) {
            item->GetDefaultInv().CompAt(0).SetIsTask(TRUE);
        }
        handler->Adopt(item);
        ComPtr<IMAPIFolder> folder = task ? P::OpenFolder(StoreP(), P::EntryIdOf(Mapped(15).Get())) : m_calendar;
        EXPECT_EQ(1, handler->CreateSingleApptTask(nullptr, id, -1, folder.Get(), 0, 1, nullptr)) << Narrow(Errors());
        ComPtr<IMAPIProp> written = Mapped(id);
        EXPECT_TRUE(written);
        if (written) {
            // Tells a missing property from a value: when it is not there, ownerApptId stays 0.
            if (P::PropError(written.Get(), kPrOwnerApptId) == S_OK) {
                out.ownerApptId = P::Long(written.Get(), kPrOwnerApptId);
            }
            LPSPropValue changed = nullptr;
            const ULONG tag = Tag(NamedProps::PidLidAttendeeCriticalChange, PT_SYSTIME);
            // If the property is absent, the time stays zero and the comparison in the case fails.
            if (SUCCEEDED(HrGetOneProp(written.Get(), tag, &changed)) && changed->ulPropTag == tag) {
                out.changed = changed->Value.ft;
            }
            MAPIFreeBuffer(changed);
        }
        Sync::SaxHandlers::MeetingStampMap::Stamp left;
        // Take reports whether the writer left the stamp. As a stamp serves once, this also
        // removes one that is left, so nothing stays in the shared map for the next case.
        out.stampLeft = Sync::SaxHandlers::MeetingStampMap::Instance().Take(global, left);
        return out;
    }
    static constexpr ULONG kPrOwnerApptId = 0x00620003;
};

// The BES edition, in the agent's copy (ItemsBesRun): a single appointment and a task take the stamp.
class ItemsMeetingStampsBes : public InAgentChildOf<ItemsMeetingStamps> {};

TEST_F(ItemsMeetingStampsBes, ASingleAppointmentAndATaskTakeTheirMeetingsStampOnce)
{
    // Any fixed time will do, as the cases just check that it arrives unchanged. The two items get
    // different meeting ids, so a stamp given to the wrong one would show.
    const FILETIME when{0x12345678, 0x01D9ABCD};
    const Written appointment = WriteStamped(8301, L"uid-8301@example.test", false, 4711, when);
    EXPECT_EQ(4711, appointment.ownerApptId);
    EXPECT_EQ(0, CompareFileTime(&when, &appointment.changed));
    EXPECT_FALSE(appointment.stampLeft);
    const Written task = WriteStamped(8302, L"task-8302@example.test", true, 4712, when);
    EXPECT_EQ(4712, task.ownerApptId);
    EXPECT_EQ(0, CompareFileTime(&when, &task.changed));
    EXPECT_FALSE(task.stampLeft);
}

// Outside the BES edition the stamp is neither taken nor used.
TEST_F(ItemsMeetingStamps, OutsideTheBesEditionTheStampIsLeftAlone)
{
    // The comparison is with the stamp's id and not with 0, because the item may have an owner id
    // from elsewhere. The stamp still being in the map shows that the writer did not take it.
    const Written appointment = WriteStamped(8311, L"uid-8311@example.test", false, 4721, FILETIME{1, 2});
    EXPECT_NE(4721, appointment.ownerApptId);
    EXPECT_TRUE(appointment.stampLeft);
}

TEST(ItemsBesRun, TheAgentsCasesPassInItsCopy)
{
    // The child runs the same tests, so without this skip it would start a child of its own, and
    // so on.
    if (InBesChild()) {
        GTEST_SKIP() << "this is the child";
    }
    // Starts the agent's copy with a filter for the BES cases and expects one of them to run, so a
    // filter that matches nothing does not count as a pass.
    ExpectBesCasesPass(BinDir() + L"\\BlackberryAgent.exe", L"ItemsMeetingStampsBes.*", 1);
}

}  // namespace calendar_items
}  // namespace Korvex::Test::ChangeTracking
