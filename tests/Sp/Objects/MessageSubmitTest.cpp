// The message object's submission: the workflow mark's refusal, another account's message left to
// the spooler, the direct way through the transport stand-in (its drop folder holds what it was
// given) with the copy in Sent Items, and the spooler's way with its flags whenever the direct way
// is not taken or fails; the BES edition's meeting sequence numbers. Outside the client every
// submission goes the direct way first; in the client's copy (ObjectsInClient) the cases run with
// the add-in loaded and no explorer, and those of the explorer count choose it themselves.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AddressList.h"
#include "Context/MapiStoreFolders.h"
#include "KvxTransportTestSwitch.h"
#include "Mapi/AttachmentHelpers.h"
#include "ObjectStoreFixture.h"
#include "Rpc/UserSession.h"
#include "StubAddin.h"
#include "TempDir.h"

namespace Korvex::Test::StoreObjects::SubmitCases {
namespace {

constexpr LONG kSpoolerFlags = MSGFLAG_SUBMIT | MSGFLAG_UNSENT | MSGFLAG_FROMME;  // 0x2C
constexpr LONG kDirectFlags = MSGFLAG_READ | MSGFLAG_FROMME;                      // 0x21
constexpr ULONG kPrimarySendAcct = PROP_TAG(PT_UNICODE, 0x0E28);

class MessageSubmitTest : public ObjectStoreTest {
protected:
    void SetUp() override
    {
        ObjectStoreTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        RegDeleteTreeW(HKEY_CURRENT_USER, KVX_TRANSPORT_SWITCH_KEY);
        const std::wstring drop = m_drop.Path().wstring();
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, KVX_TRANSPORT_SWITCH_KEY, KVX_TRANSPORT_DROP_FOLDER,
                                                 REG_SZ, drop.c_str(),
                                                 static_cast<DWORD>((drop.size() + 1) * sizeof(wchar_t))));
        // Outside the client the transport logs on with the double's support object; in the
        // client the add-in without an explorer sends the direct way.
        if (!m_host && !Rpc::UserSession::GetSupportObject(ChangeTracking::kProfile)) {
            Rpc::UserSession::SetSupportObject(ChangeTracking::kProfile, m_pst.support);
            m_supportSet = true;
        }
        if (m_host) {
            m_addin = std::make_unique<LoadedStubAddin>();
            ASSERT_TRUE(m_addin->Loaded());
            StubAddin::SetExplorerCount(0);
        }
        m_outbox = Special(Store::MapiSpecialFolders::Outbox);
        m_sent = Special(Store::MapiSpecialFolders::SentItems);
        ASSERT_FALSE(m_outbox.empty());
        ASSERT_FALSE(m_sent.empty());
    }
    void TearDown() override
    {
        m_addin.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, KVX_TRANSPORT_SWITCH_KEY);
        if (m_supportSet) {
            Rpc::UserSession::ReleaseSupportObject(ChangeTracking::kProfile);
        }
        ObjectStoreTest::TearDown();
    }

    Bytes Special(ULONG id)
    {
        const Store::SpecialFolderEid eid = m_context->GetSpecialFolders().GetSpecialFolderEid(id);
        return Bytes(eid.lpb, eid.lpb + eid.cb);
    }
    static void FailSubmit(HRESULT failure)
    {
        const DWORD value = static_cast<DWORD>(failure);
        RegSetKeyValueW(HKEY_CURRENT_USER, KVX_TRANSPORT_SWITCH_KEY, KVX_TRANSPORT_FAIL_SUBMIT, REG_DWORD, &value,
                        sizeof value);
    }

    // A mail to one recipient in the folder (the Outbox when empty) naming a Sent Items folder
    // (none when empty), saved through the store; the class and the workflow mark as given.
    ComPtr<IMessage> Mail(const std::wstring &subject, const Bytes &sentMail, const Bytes &folder = {},
                          const wchar_t *messageClass = L"IPM.Note")
    {
        ComPtr<IMAPIFolder> parent = OpenWrappedFolder(folder.empty() ? m_outbox : folder);
        EXPECT_TRUE(parent);
        if (!parent) {
            return {};
        }
        ComPtr<IMessage> mail = Create(messageClass, parent.Get());
        P::SetText(mail.Get(), PR_SUBJECT_W, subject);
        AddressList to({{L"bob@example.test", MAPI_TO}});
        EXPECT_EQ(S_OK, mail->ModifyRecipients(MODRECIP_ADD, to.Get()));
        if (!sentMail.empty()) {
            SPropValue sent{};
            sent.ulPropTag = PR_SENTMAIL_ENTRYID;
            sent.Value.bin = ChangeTracking::Bin(const_cast<Bytes &>(sentMail));
            EXPECT_EQ(S_OK, mail->SetProps(1, &sent, nullptr));
        }
        EXPECT_EQ(S_OK, mail->SaveChanges(KEEP_OPEN_READWRITE));
        return mail;
    }
    void Mark(IMessage *mail, const SPropValue &mark)
    {
        ASSERT_EQ(S_OK, mail->SetProps(1, const_cast<SPropValue *>(&mark), nullptr));
        ASSERT_EQ(S_OK, mail->SaveChanges(KEEP_OPEN_READWRITE));
    }

    // The subjects the transport recorded, in their order.
    std::vector<std::wstring> Dropped()
    {
        std::vector<std::filesystem::path> files;
        for (const auto &entry : std::filesystem::directory_iterator(m_drop.Path())) {
            files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        std::vector<std::wstring> subjects;
        for (const auto &file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t end = text.find("\r\n");
            const std::string first = text.substr(0, end);
            subjects.push_back(std::wstring(first.begin(), first.end()));
        }
        return subjects;
    }
    // The messages of a folder of the local store with that subject.
    std::vector<Bytes> WithSubject(const Bytes &folder, const std::wstring &subject)
    {
        std::vector<Bytes> found;
        ComPtr<IMAPIFolder> inner = P::OpenFolder(StoreP(), folder);
        if (!inner) {
            return found;
        }
        for (const Bytes &eid : P::EntryIds(P::Contents(inner.Get()).Get())) {
            if (P::Text(P::OpenMessage(StoreP(), eid, 0).Get(), PR_SUBJECT_W) == subject) {
                found.push_back(eid);
            }
        }
        return found;
    }
    bool Queued(const Bytes &eid)
    {
        ComPtr<IMAPITable> queue;
        EXPECT_EQ(S_OK, StoreP()->GetOutgoingQueue(0, queue.Put()));
        for (const Bytes &queued : P::EntryIds(queue.Get())) {
            if (queued == eid) {
                return true;
            }
        }
        return false;
    }
    // The entry id of a folder that was made and deleted again.
    Bytes DeletedFolder(const std::wstring &name)
    {
        const Bytes eid = P::EntryIdOf(Folder(m_ipm.Get(), name, 0).Get());
        const HRESULT hr = m_ipm->DeleteFolder(static_cast<ULONG>(eid.size()),
                                               reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(eid.data())), 0, nullptr,
                                               DEL_FOLDERS | DEL_MESSAGES);
        return hr == S_OK ? eid : Bytes();
    }
    LONG FlagsOf(const Bytes &eid) { return P::Long(P::OpenMessage(StoreP(), eid, 0).Get(), PR_MESSAGE_FLAGS); }

    // The direct way's outcome: the transport has the mail, the Outbox no longer, Sent Items one
    // read copy.
    void ExpectSentDirectly(const std::wstring &subject)
    {
        EXPECT_EQ(std::vector<std::wstring>{L"Subject: " + subject}, Dropped());
        EXPECT_TRUE(WithSubject(m_outbox, subject).empty());
        const std::vector<Bytes> copies = WithSubject(m_sent, subject);
        ASSERT_EQ(1u, copies.size());
        EXPECT_EQ(kDirectFlags, FlagsOf(copies[0]) & kDirectFlags);
    }
    // The spooler's way: nothing at the transport, the mail still in the Outbox, queued, with the flags.
    void ExpectHandedToSpooler(const std::wstring &subject, LONG flags)
    {
        EXPECT_TRUE(Dropped().empty());
        const std::vector<Bytes> left = WithSubject(m_outbox, subject);
        ASSERT_EQ(1u, left.size());
        EXPECT_TRUE(Queued(left[0]));
        EXPECT_EQ(flags | MSGFLAG_SUBMIT, FlagsOf(left[0]));
        EXPECT_TRUE(WithSubject(m_sent, subject).empty());
    }

    TempDir m_drop;
    std::unique_ptr<LoadedStubAddin> m_addin;
    bool m_supportSet = false;
    Bytes m_outbox;
    Bytes m_sent;
};

TEST_F(MessageSubmitTest, AMailGoesToTheTransportAndItsReadCopyToSentItems)
{
    ComPtr<IMessage> mail = Mail(L"direct", m_sent);
    ASSERT_EQ(S_OK, mail->SubmitMessage(0));
    ExpectSentDirectly(L"direct");
}

TEST_F(MessageSubmitTest, DeleteAfterSubmitLeavesNoCopyAnywhere)
{
    ComPtr<IMessage> mail = Mail(L"gone", m_sent);
    SPropValue remove{};
    remove.ulPropTag = PR_DELETE_AFTER_SUBMIT;
    remove.Value.b = TRUE;
    Mark(mail.Get(), remove);
    ASSERT_EQ(S_OK, mail->SubmitMessage(0));
    EXPECT_EQ(std::vector<std::wstring>{L"Subject: gone"}, Dropped());
    EXPECT_TRUE(WithSubject(m_outbox, L"gone").empty());
    EXPECT_TRUE(WithSubject(m_sent, L"gone").empty());
}

// The mark is honoured only as a boolean; meeting messages may carry it in any letter case.
TEST_F(MessageSubmitTest, TheWorkflowMarkRefusesAllButMeetingMessages)
{
    const ULONG markTag = Named(NamedProps::PR_KORVEX_PROP_8013, PT_BOOLEAN);
    const struct {
        const wchar_t *messageClass;
        ULONG tag;
        LONG value;
        HRESULT expected;
    } cases[] = {
        {L"IPM.Note", markTag, TRUE, E_ACCESSDENIED},
        {L"IPM.Schedule.Meeting.Request", markTag, TRUE, S_OK},
        {L"ipm.schedule.meeting.canceled", markTag, TRUE, S_OK},
        {L"IPM.Note", markTag, FALSE, S_OK},
        {L"IPM.Note", PROP_TAG(PT_LONG, PROP_ID(markTag)), 1, S_OK},
    };
    int sent = 0;
    for (const auto &c : cases) {
        const std::wstring subject = L"workflow " + std::to_wstring(&c - cases);
        ComPtr<IMessage> mail = Mail(subject, m_sent, {}, c.messageClass);
        SPropValue mark{};
        mark.ulPropTag = c.tag;
        if (PROP_TYPE(c.tag) == PT_BOOLEAN) {
            mark.Value.b = static_cast<unsigned short>(c.value);
        } else {
            mark.Value.l = c.value;
        }
        Mark(mail.Get(), mark);
        EXPECT_EQ(c.expected, mail->SubmitMessage(0)) << subject;
        sent += c.expected == S_OK;
        const size_t left = WithSubject(m_outbox, subject).size();
        EXPECT_EQ(c.expected == S_OK ? 0u : 1u, left) << subject;
    }
    EXPECT_EQ(static_cast<size_t>(sent), Dropped().size());
}

// Another account's send stamp leaves the mail to the spooler untouched; a stamp of another type
// counts as none.
TEST_F(MessageSubmitTest, AnotherAccountsMailGoesToTheSpoolerUnchanged)
{
    ComPtr<IMessage> other = Mail(L"other account", m_sent);
    P::SetText(other.Get(), kPrimarySendAcct, L"{0F0F0F0F-0000-0000-0000-000000000001}");
    ASSERT_EQ(S_OK, other->SaveChanges(KEEP_OPEN_READWRITE));
    const LONG before = FlagsOf(P::EntryIdOf(other.Get()));
    ASSERT_EQ(S_OK, other->SubmitMessage(0));
    const std::vector<Bytes> left = WithSubject(m_outbox, L"other account");
    ASSERT_EQ(1u, left.size());
    EXPECT_TRUE(Queued(left[0]));
    EXPECT_EQ(before | MSGFLAG_SUBMIT, FlagsOf(left[0]));

    ComPtr<IMessage> mistyped = Mail(L"mistyped stamp", m_sent);
    SPropValue stamp{};
    stamp.ulPropTag = PROP_TAG(PT_LONG, 0x0E28);
    stamp.Value.l = 7;
    Mark(mistyped.Get(), stamp);
    ASSERT_EQ(S_OK, mistyped->SubmitMessage(0));
    EXPECT_EQ(std::vector<std::wstring>{L"Subject: mistyped stamp"}, Dropped());
}

TEST_F(MessageSubmitTest, AFailingTransportFallsBackToTheSpoolerWithTheReadFlags)
{
    FailSubmit(MAPI_E_NETWORK_ERROR);
    ComPtr<IMessage> mail = Mail(L"refused", m_sent);
    ASSERT_EQ(S_OK, mail->SubmitMessage(0));
    ExpectHandedToSpooler(L"refused", kDirectFlags);
}

// The original stays where it was when its Sent Items copy cannot be made, and the failure is the
// answer: the Sent Items folder is gone, or the copy is refused there.
TEST_F(MessageSubmitTest, WithoutASentItemsCopyTheOriginalStaysAndTheFailureIsAnswered)
{
    const Bytes doomedEid = DeletedFolder(L"Sent elsewhere");
    ASSERT_FALSE(doomedEid.empty());
    ComPtr<IMessage> mail = Mail(L"no sent items", doomedEid);
    const HRESULT hr = mail->SubmitMessage(0);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(std::vector<std::wstring>{L"Subject: no sent items"}, Dropped());
    EXPECT_EQ(1u, WithSubject(m_outbox, L"no sent items").size());
}

TEST_F(MessageSubmitTest, TheTransportLogonChecksItsArguments)
{
    IXPLogon *logon = nullptr;
    HMODULE module = nullptr;
    EXPECT_EQ(E_INVALIDARG, Store::KorvexMessage::GetTransportLogon(nullptr, &logon, &module));
    EXPECT_EQ(E_POINTER, Store::KorvexMessage::GetTransportLogon(m_context, nullptr, &module));
    EXPECT_EQ(E_POINTER, Store::KorvexMessage::GetTransportLogon(m_context, &logon, nullptr));
}

// In the client (its copy, ObjectsInClient): with the add-in loaded and no explorer the mail goes
// to the transport; with an explorer, or without the add-in, to the spooler with its flags; a
// failing transport falls back to the spooler with the read flags.
TEST_F(MessageSubmitTest, InTheClientTheExplorerCountChoosesTheWay)
{
    if (!InClientChild()) {
        GTEST_SKIP() << "runs in the client's copy";
    }
    m_addin.reset();
    const struct {
        bool addin;
        DWORD explorers;
        HRESULT failure;
        bool direct;
        LONG spoolerFlags;
    } cases[] = {
        {true, 0, S_OK, true, 0},
        {true, 1, S_OK, false, kSpoolerFlags},
        {true, 0, MAPI_E_NETWORK_ERROR, false, kDirectFlags},
        {false, 0, S_OK, false, kSpoolerFlags},
    };
    for (const auto &c : cases) {
        const std::wstring subject = L"client " + std::to_wstring(&c - cases);
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        for (const auto &file : std::filesystem::directory_iterator(m_drop.Path())) {
            std::filesystem::remove(file.path());
        }
        FailSubmit(c.failure);
        std::unique_ptr<LoadedStubAddin> addin;
        if (c.addin) {
            addin = std::make_unique<LoadedStubAddin>();
            ASSERT_TRUE(addin->Loaded());
            StubAddin::SetExplorerCount(c.explorers);
        }
        ComPtr<IMessage> mail = Mail(subject, m_sent);
        ASSERT_EQ(S_OK, mail->SubmitMessage(0));
        if (c.direct) {
            ExpectSentDirectly(subject);
        } else {
            ExpectHandedToSpooler(subject, c.spoolerFlags);
        }
    }
}

// A loosely coupled submission names the store's own Sent Items in place of one it cannot open.
TEST_F(MessageSubmitTest, InTheClientAStaleSentItemsEntryIdIsReplacedBeforeTheSpooler)
{
    if (!InClientChild()) {
        GTEST_SKIP() << "runs in the client's copy";
    }
    StubAddin::SetExplorerCount(1);
    const Bytes doomedEid = DeletedFolder(L"Stale Sent Items");
    ASSERT_FALSE(doomedEid.empty());
    ComPtr<IMessage> mail = Mail(L"stale", doomedEid);
    ASSERT_EQ(S_OK, mail->SubmitMessage(0));
    const std::vector<Bytes> left = WithSubject(m_outbox, L"stale");
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(Special(Store::MapiSpecialFolders::SentItems),
              P::Binary(P::OpenMessage(StoreP(), left[0], 0).Get(), PR_SENTMAIL_ENTRYID));
}

// --- the BES edition's meeting sequence numbers ---

// A series' id (no date) and an occurrence's id (the date in bytes 16 to 19).
Bytes GlobalId(WORD year = 0, BYTE month = 0, BYTE day = 0)
{
    Bytes id(40, 0x5A);
    id[16] = static_cast<BYTE>(year >> 8);
    id[17] = static_cast<BYTE>(year & 0xFF);
    id[18] = month;
    id[19] = day;
    return id;
}

class MeetingSequenceTest : public MessageSubmitTest {
protected:
    void SetLong(IMAPIProp *object, ULONG tag, LONG value)
    {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.l = value;
        ASSERT_EQ(S_OK, object->SetProps(1, &v, nullptr));
    }
    void SetBinary(IMAPIProp *object, ULONG tag, Bytes bytes)
    {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.bin = ChangeTracking::Bin(bytes);
        ASSERT_EQ(S_OK, object->SetProps(1, &v, nullptr));
    }
    ULONG Sequence() const { return Named(NamedProps::PidLidAppointmentSequence, PT_LONG); }
    ULONG LastSequence() const { return Named(NamedProps::PidLidAppointmentLastSequence, PT_LONG); }
    // The organiser's series in the folder (the Calendar when null) with its sequences (-1: none).
    Bytes Series(LONG sequence, LONG last, IMAPIFolder *folder = nullptr)
    {
        ComPtr<IMAPIFolder> calendar = P::OpenFolder(StoreP(), Special(Store::MapiSpecialFolders::Calendar));
        ComPtr<IMessage> item = P::NewMessage(folder ? folder : calendar.Get());
        P::SetText(item.Get(), PR_MESSAGE_CLASS_W, L"IPM.Appointment");
        SetBinary(item.Get(), Named(NamedProps::PidLidGlobalObjectId, PT_BINARY), GlobalId());
        SetBinary(item.Get(), Named(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY), GlobalId());
        if (sequence >= 0) {
            SetLong(item.Get(), Sequence(), sequence);
        }
        if (last >= 0) {
            SetLong(item.Get(), LastSequence(), last);
        }
        EXPECT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
        return P::EntryIdOf(item.Get());
    }
    // An exception of the series on 10 June 2024 with its sequence (-1: none).
    void Exception(const Bytes &series, LONG sequence)
    {
        ComPtr<IMessage> item = P::OpenMessage(StoreP(), series);
        ULONG number = 0;
        ComPtr<IAttach> attach;
        ASSERT_EQ(S_OK, item->CreateAttach(nullptr, 0, &number, attach.Put()));
        SetLong(attach.Get(), PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
        SetLong(attach.Get(), PR_ATTACHMENT_FLAGS, 0x2);
        SPropValue hidden{};
        hidden.ulPropTag = PR_ATTACHMENT_HIDDEN;
        hidden.Value.b = TRUE;
        ASSERT_EQ(S_OK, attach->SetProps(1, &hidden, nullptr));
        ComPtr<IMessage> embedded;
        ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                             reinterpret_cast<IUnknown **>(embedded.Put())));
        P::SetText(embedded.Get(), PR_MESSAGE_CLASS_W, Mapi::kExceptionMessageClass);
        SYSTEMTIME when{2024, 6, 0, 10, 9, 0, 0, 0};
        SPropValue replaced{};
        replaced.ulPropTag = Named(NamedProps::PidLidExceptionReplaceTime, PT_SYSTIME);
        SystemTimeToFileTime(&when, &replaced.Value.ft);
        ASSERT_EQ(S_OK, embedded->SetProps(1, &replaced, nullptr));
        if (sequence >= 0) {
            SetLong(embedded.Get(), Sequence(), sequence);
        }
        ASSERT_EQ(S_OK, embedded->SaveChanges(KEEP_OPEN_READWRITE));
        ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
        ASSERT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // The outgoing meeting message with its two ids.
    ComPtr<IMessage> Outgoing(const Bytes &clean, const Bytes &global)
    {
        ComPtr<IMessage> message = Create(L"IPM.Schedule.Meeting.Request");
        if (!clean.empty()) {
            SetBinary(message.Get(), Named(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY), clean);
        }
        if (!global.empty()) {
            SetBinary(message.Get(), Named(NamedProps::PidLidGlobalObjectId, PT_BINARY), global);
        }
        return message;
    }
    HRESULT Number(IMessage *message) { return Own(message)->SetSequenceNumber(message, m_context); }
    LONG Read(IMAPIProp *object, ULONG tag)
    {
        return P::PropError(object, tag) == S_OK ? P::Long(object, tag) : -1;
    }
    // The exception's sequence as the store keeps it.
    LONG ExceptionSequence(const Bytes &series)
    {
        ComPtr<IMessage> item = P::OpenMessage(StoreP(), series, 0);
        ComPtr<IAttach> attach;
        EXPECT_EQ(S_OK, item->OpenAttach(0, nullptr, 0, attach.Put()));
        ComPtr<IMessage> embedded;
        EXPECT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                             reinterpret_cast<IUnknown **>(embedded.Put())));
        return embedded ? Read(embedded.Get(), Sequence()) : -2;
    }
};

TEST_F(MeetingSequenceTest, TheMeetingItselfTakesTheLargerSequencePlusOneOnItemAndMessage)
{
    const struct {
        LONG sequence;
        LONG last;
        LONG expected;
    } cases[] = {{3, 5, 6}, {7, 2, 8}, {7, -1, 8}, {-1, 4, 0}, {-1, -1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sequence << "/" << c.last);
        const Bytes series = Series(c.sequence, c.last);
        ComPtr<IMessage> message = Outgoing(GlobalId(), GlobalId());
        ASSERT_EQ(S_OK, Number(message.Get()));
        EXPECT_EQ(c.expected, Read(message.Get(), Sequence()));
        ComPtr<IMessage> item = P::OpenMessage(StoreP(), series, 0);
        EXPECT_EQ(c.expected, Read(item.Get(), Sequence()));
        EXPECT_EQ(c.expected, Read(item.Get(), LastSequence()));
        // Each case's series goes, so that the next one finds its own.
        ComPtr<IMAPIFolder> calendar = P::OpenFolder(StoreP(), Special(Store::MapiSpecialFolders::Calendar));
        std::vector<Bytes> ids{series};
        List list(ids);
        ASSERT_EQ(S_OK, calendar->DeleteMessages(&list.list, 0, nullptr, 0));
    }
}

// An occurrence's message numbers its exception, which keeps the number through its attachment.
TEST_F(MeetingSequenceTest, AnOccurrenceNumbersItsExceptionAndTheSeriesLastSequence)
{
    const struct {
        LONG exception;
        LONG last;
        HRESULT result;
        LONG expected;
    } cases[] = {{-1, 4, S_OK, 5}, {9, 4, S_OK, 10}, {2, 6, S_OK, 7}, {-1, -1, MAPI_E_NOT_FOUND, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.exception << "/" << c.last);
        const Bytes series = Series(0, c.last);
        Exception(series, c.exception);
        ComPtr<IMessage> message = Outgoing(GlobalId(), GlobalId(2024, 6, 10));
        EXPECT_EQ(c.result, Number(message.Get()));
        EXPECT_EQ(c.expected, Read(message.Get(), Sequence()));
        if (c.result == S_OK) {
            EXPECT_EQ(c.expected, ExceptionSequence(series));
            EXPECT_EQ(c.expected, Read(P::OpenMessage(StoreP(), series, 0).Get(), LastSequence()));
        }
        ComPtr<IMAPIFolder> calendar = P::OpenFolder(StoreP(), Special(Store::MapiSpecialFolders::Calendar));
        std::vector<Bytes> ids{series};
        List list(ids);
        ASSERT_EQ(S_OK, calendar->DeleteMessages(&list.list, 0, nullptr, 0));
    }
}

TEST_F(MeetingSequenceTest, AMessageWithoutBothIdsIsNotNumbered)
{
    Series(3, 3);
    for (const auto &[clean, global] : {std::pair<Bytes, Bytes>{GlobalId(), {}}, {{}, GlobalId()}}) {
        ComPtr<IMessage> message = Outgoing(clean, global);
        EXPECT_EQ(MAPI_E_NOT_FOUND, Number(message.Get()));
        EXPECT_EQ(-1, Read(message.Get(), Sequence()));
    }
}

// Outside the Calendar the item is found by a search of the whole store; nowhere, not at all.
TEST_F(MeetingSequenceTest, AnItemOutsideTheCalendarIsFoundInTheWholeStore)
{
    ComPtr<IMAPIFolder> elsewhere = Folder(m_ipm.Get(), L"Old meetings", 0);
    const Bytes series = Series(1, 1, elsewhere.Get());
    ComPtr<IMessage> message = Outgoing(GlobalId(), GlobalId());
    ASSERT_EQ(S_OK, Number(message.Get()));
    EXPECT_EQ(2, Read(P::OpenMessage(StoreP(), series, 0).Get(), Sequence()));

    Bytes other = GlobalId();
    other[0] = 0x11;
    ComPtr<IMessage> unknown = Outgoing(other, other);
    EXPECT_EQ(MAPI_E_NOT_FOUND, Number(unknown.Get()));
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects::SubmitCases
