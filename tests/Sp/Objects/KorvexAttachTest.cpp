// The attachment and embedded-message objects over a message of the personal-folders stand-in:
// the source key made from the parent's entry id and the attachment number, the embedded message's
// remapped values, and the attachment's changed flag.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <vector>

#include "ObjectStoreFixture.h"
#include "ChildProcess.h"
#include "Objects/KorvexAttach.h"
#include "RegistrySandbox.h"
#include "Environment/ProcessIdentity.h"
#include "TempDir.h"

namespace Korvex::Test::StoreObjects {
namespace {

using Store::KorvexAttach;

// Puts the store's attachment wrapper over a real attachment of the inner store and compares what
// it reports with what was stored beneath it. The fixture builds a message, its attachment and the
// embedded message, and Wrap lays a new wrapper over that same attachment as often as a test asks.
// The sequence tests go further: they store 5 in an embedded exception, edit it to 3 through the
// wrapper and read what the save left. One runs that edit in child processes started under
// different program names, the other in the running process through the store MAPI opened.
class KorvexAttachTest : public ObjectStoreTest {
protected:
    // An attachment of a new message in the inner store holding an embedded message.
    void SetUp() override
    {
        ObjectStoreTest::SetUp();
        m_message = P::NewMessage(P::OpenFolder(StoreP(), m_itemsEid).Get());
        // The store chooses the attachment number. Wrap hands it to the wrapper, and the key test
        // builds its expected bytes from it.
        ASSERT_EQ(S_OK, m_message->CreateAttach(nullptr, 0, &m_number, m_attach.Put()));
        SPropValue method{};
        method.ulPropTag = PR_ATTACH_METHOD;
        method.Value.l = ATTACH_EMBEDDED_MSG;
        ASSERT_EQ(S_OK, m_attach->SetProps(1, &method, nullptr));
        ComPtr<IMessage> embedded;
        // MAPI_CREATE is needed because the attachment holds no message yet. The tests open the
        // same property with MAPI_MODIFY alone and so get the message made here.
        ASSERT_EQ(S_OK, m_attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                               reinterpret_cast<IUnknown **>(embedded.Put())));
        P::SetText(embedded.Get(), PR_SUBJECT_W, L"exception");
        // Saving goes from the inside out: the embedded message into the attachment, then the
        // attachment into its message. The outer message is not saved, so the attachment exists
        // only while m_message stays open.
        ASSERT_EQ(S_OK, embedded->SaveChanges(KEEP_OPEN_READWRITE));
        ASSERT_EQ(S_OK, m_attach->SaveChanges(KEEP_OPEN_READWRITE));
    }
    void TearDown() override
    {
        // The attachment goes before its message, and both before the base class closes the store
        // they belong to.
        m_attach = ComPtr<IAttach>();
        m_message = ComPtr<IMessage>();
        ObjectStoreTest::TearDown();
    }
    // Hands back a new wrapper holding one reference, which the test must release itself.
    KorvexAttach *Wrap(const std::vector<BYTE> *parentEid, BOOL *changed)
    {
        // The wrapper gets a reference of its own, so m_attach keeps the one it holds.
        m_attach.Get()->AddRef();
        // A null parentEid passes no SBinary at all, while an empty vector passes one of length 0.
        // The key test has a case for each.
        SBinary bin{parentEid ? static_cast<ULONG>(parentEid->size()) : 0,
                    parentEid ? const_cast<BYTE *>(parentEid->data()) : nullptr};
        auto *attach = new KorvexAttach(m_attach.Get(), m_store, m_number, parentEid ? &bin : nullptr, changed);
        attach->AddRef();
        return attach;
    }

    ComPtr<IMessage> m_message;
    ComPtr<IAttach> m_attach;
    ULONG m_number = 0;
};

TEST_F(KorvexAttachTest, TheSourceKeyNeedsAParentEntryIdOfExactly24Bytes)
{
    // The key is the last four bytes of the entry id (offsets 20 to 23) followed by the attachment
    // number. The 0xAA filler would show up if a byte were taken from an earlier offset.
    std::vector<BYTE> eid24(24, 0xAA);
    eid24[20] = 1;
    eid24[21] = 2;
    eid24[22] = 3;
    eid24[23] = 4;
    std::vector<BYTE> expected{1, 2, 3, 4};
    // The number goes in low byte first: attachment 0 gives 01 02 03 04 00 00 00 00, and
    // attachment 258 would end in 02 01 00 00.
    for (int i = 0; i < 4; ++i) {
        expected.push_back(static_cast<BYTE>(m_number >> (8 * i)));
    }
    const std::vector<BYTE> eid23(23, 1), eid25(25, 1), none;
    const struct {
        const std::vector<BYTE> *eid;
        bool keyed;
    } cases[] = {{&eid24, true}, {&eid23, false}, {&eid25, false}, {&none, false}, {nullptr, false}};
    // Lengths 23 and 25 lie on both sides of the one accepted length, so neither a "shorter than"
    // nor a "longer than" check alone would pass. Without a key GenerateSourceKey answers an empty
    // vector.
    for (const auto &c : cases) {
        KorvexAttach *attach = Wrap(c.eid, nullptr);
        EXPECT_EQ(c.keyed ? expected : std::vector<BYTE>(), attach->GenerateSourceKey());
        // The embedded message reports the key, or 8 bytes of the current time, and S_OK.
        ComPtr<IMessage> embedded;
        ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY,
                                             reinterpret_cast<IUnknown **>(embedded.Put())));
        SPropTagArray tags{1, {PROP_TAG(PT_BINARY, 0x65E0)}};
        ULONG count = 0;
        SPropValue *values = nullptr;
        ASSERT_EQ(S_OK, embedded->GetProps(&tags, 0, &count, &values));
        ASSERT_EQ(1u, count);
        EXPECT_EQ(PROP_TAG(PT_BINARY, 0x65E0), values[0].ulPropTag);
        // Both forms are 8 bytes long, four of entry id and four of number or else the time, so
        // the length does not tell which was used.
        ASSERT_EQ(8u, values[0].Value.bin.cb);
        // The substitute depends on the clock, so its content cannot be compared.
        if (c.keyed) {
            EXPECT_EQ(expected, std::vector<BYTE>(values[0].Value.bin.lpb, values[0].Value.bin.lpb + 8));
        }
        MAPIFreeBuffer(values);
        // The embedded message is let go before the attachment object it was opened from.
        embedded = ComPtr<IMessage>();
        attach->Release();
    }
}

TEST_F(KorvexAttachTest, TheEmbeddedMessageAlwaysReportsItselfAsAnException)
{
    KorvexAttach *attach = Wrap(nullptr, nullptr);
    ComPtr<IMessage> embedded;
    ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY,
                                         reinterpret_cast<IUnknown **>(embedded.Put())));
    // Named properties get their ids from the store, so the tag has to be looked up at run time.
    const ULONG marker = Named(NamedProps::PR_KORVEX_PROP_8016, PT_BOOLEAN);
    SPropTagArray tags{1, {marker}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    ASSERT_EQ(S_OK, embedded->GetProps(&tags, 0, &count, &values));
    EXPECT_EQ(marker, values[0].ulPropTag);
    // SetUp stored only a subject in the embedded message, so this TRUE comes from the wrapper and
    // not from stored data.
    EXPECT_TRUE(values[0].Value.b);
    MAPIFreeBuffer(values);
    // A property the wrapper does not replace still comes from the stored message.
    EXPECT_EQ(L"exception", P::Text(embedded.Get(), PR_SUBJECT_W));
    embedded = ComPtr<IMessage>();
    attach->Release();
}

TEST_F(KorvexAttachTest, ASuccessfulSaveSetsTheParentsChangedFlagWhenItHasOne)
{
    // The wrapper writes through this pointer when it saves, so the variable must outlive the
    // wrapper.
    BOOL changed = FALSE;
    KorvexAttach *attach = Wrap(nullptr, &changed);
    ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_TRUE(changed);
    attach->Release();
    // With a null pointer there is nothing to set, and the save must still succeed.
    KorvexAttach *without = Wrap(nullptr, nullptr);
    EXPECT_EQ(S_OK, without->SaveChanges(KEEP_OPEN_READWRITE));
    without->Release();
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects

namespace Korvex::Test::StoreObjects {
namespace {

// The child: a main appointment whose exception copy holds sequence 5, its embedded exception
// opened through the attachment object, given 3 and saved; answers the sequence saved.
KVX_CHILD_ROLE(embedded_sequence)
{
    // The exit code carries the result, so the failure codes 90 to 92 are kept apart from the
    // sequences 3 and 5 the parent expects.
    if (args.empty()) {
        return 90;
    }
    return ChangeTracking::WithChangeStore(args[0], [](ChangeTracking::OpenedStore &opened) {
        IMsgStore *inner = opened.Store();
        NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner);
        const ULONG sequence = names->GetPropTag(NamedProps::PidLidAppointmentSequence, PT_LONG);
        inner->AddRef();
        IUnknown *out = nullptr;
        if (FAILED(Store::ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &out, nullptr, false))) {
            return 91;
        }
        // out is a plain IUnknown, so the cast first goes to the interface it was handed out as
        // and from there to the class.
        auto *store = static_cast<Store::KorvexMsgStore *>(static_cast<IMsgStore *>(out));
        ComPtr<IMessage> main = P::NewMessage(opened.ipm.Get());
        P::SetText(main.Get(), PR_MESSAGE_CLASS_W, L"IPM.Appointment");
        ComPtr<IAttach> attach;
        ULONG number = 0;
        main->CreateAttach(nullptr, 0, &number, attach.Put());
        SPropValue method{};
        method.ulPropTag = PR_ATTACH_METHOD;
        method.Value.l = ATTACH_EMBEDDED_MSG;
        attach->SetProps(1, &method, nullptr);
        ComPtr<IMessage> exception;
        attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                             reinterpret_cast<IUnknown **>(exception.Put()));
        P::SetText(exception.Get(), PR_MESSAGE_CLASS_W, L"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}");
        SPropValue stored{};
        stored.ulPropTag = sequence;
        // The 5 is stored in the exception inside the attachment, past the wrapper; main itself is
        // given no sequence here.
        stored.Value.l = 5;
        exception->SetProps(1, &stored, nullptr);
        exception->SaveChanges(KEEP_OPEN_READWRITE);
        exception = ComPtr<IMessage>();
        attach->SaveChanges(KEEP_OPEN_READWRITE);
        // Unlike in the fixture the outer message is saved too, before its entry id is read and
        // given to the wrapper as the parent's.
        main->SaveChanges(KEEP_OPEN_READWRITE);
        const Bytes mainEid = P::EntryIdOf(main.Get());
        // The client's own copy of the exception, opened through the store's attachment object.
        ComPtr<IAttach> again;
        main->OpenAttach(number, nullptr, MAPI_MODIFY, again.Put());
        again.Get()->AddRef();
        SBinary parent = ChangeTracking::Bin(mainEid);
        auto *wrapped = new Store::KorvexAttach(again.Get(), store, number, &parent, nullptr);
        wrapped->AddRef();
        ComPtr<IMessage> edited;
        wrapped->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY,
                              reinterpret_cast<IUnknown **>(edited.Put()));
        SPropValue lower{};
        lower.ulPropTag = sequence;
        // A value below the stored 5 tells the outcomes apart: 5 means the save raised it, 3 means
        // the caller's value was kept.
        lower.Value.l = 3;
        edited->SetProps(1, &lower, nullptr);
        const int result = SUCCEEDED(edited->SaveChanges(KEEP_OPEN_READWRITE)) ? P::Long(edited.Get(), sequence) : 92;
        // Everything opened from the store goes first, innermost object first, and the store's
        // wrapper last.
        edited = ComPtr<IMessage>();
        wrapped->Release();
        again = ComPtr<IAttach>();
        main = ComPtr<IMessage>();
        store->Release();
        return result;
    });
}

TEST(KorvexEmbeddedSequence, TheBesCalendarHelperSavesAnExceptionWithTheMainAppointmentsHigherSequence)
{
    // Only the first case meets both conditions, the helper's program name and isBES 1, and
    // expects 5. Each of the others drops one condition and expects the edited 3.
    const struct {
        const wchar_t *program;
        DWORD bes;
        unsigned long saved;
    } cases[] = {{L"Calhelper.Exe", 1, 5}, {L"outlook.exe", 1, 3}, {L"Calhelper.Exe", 0, 3}};
    for (const auto &c : cases) {
        TempDir dir;
        // The value must be in place before the child starts, since the child reads it in its own
        // process.
        RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", c.bes);
        const ProcessResult run = RunProgram(BinDir() + L"\\" + c.program,
                                             {L"--child=embedded_sequence", (dir.Path() / L"seq.kdb").wstring()},
                                             120000);
        // Cleaning up comes before the assertions, because a failed ASSERT leaves the test at once
        // and the settings would stay behind.
        RegistrySandbox::Clean();
        // Opening a store in the BES edition switches CDO meeting regeneration off for the machine.
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows Messaging Subsystem\\CDO",
                           L"DisableMeetingRegeneration");
        ASSERT_TRUE(run.finished) << c.program;
        EXPECT_EQ(c.saved, run.exitCode) << c.program << " BES " << c.bes;
    }
}

// Through MAPI in the client's copies of the BES edition (ObjectsInClient): a main appointment
// whose exception copy holds sequence 5, the client's copy of the exception opened through the
// message's attachment, given 3 and saved. The calendar helper saves 5, the client keeps 3.
class EmbeddedSequenceInClientTest : public ObjectStoreTest {};

TEST_F(EmbeddedSequenceInClientTest, AnExceptionTheCalendarHelperSavesTakesTheMainAppointmentsHigherSequence)
{
    if (!m_host) {
        GTEST_SKIP() << "runs in the client's copies";
    }
    const ULONG sequence = Named(NamedProps::PidLidAppointmentSequence, PT_LONG);
    ComPtr<IMAPIFolder> items = P::OpenFolder(StoreP(), m_itemsEid);
    ComPtr<IMessage> main = P::NewMessage(items.Get());
    P::SetText(main.Get(), PR_MESSAGE_CLASS_W, L"IPM.Appointment");
    ComPtr<IAttach> attach;
    ULONG number = 0;
    ASSERT_EQ(S_OK, main->CreateAttach(nullptr, 0, &number, attach.Put()));
    SPropValue method{};
    method.ulPropTag = PR_ATTACH_METHOD;
    method.Value.l = ATTACH_EMBEDDED_MSG;
    ASSERT_EQ(S_OK, attach->SetProps(1, &method, nullptr));
    ComPtr<IMessage> exception;
    ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                         reinterpret_cast<IUnknown **>(exception.Put())));
    P::SetText(exception.Get(), PR_MESSAGE_CLASS_W, L"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}");
    SPropValue stored{};
    stored.ulPropTag = sequence;
    stored.Value.l = 5;
    ASSERT_EQ(S_OK, exception->SetProps(1, &stored, nullptr));
    ASSERT_EQ(S_OK, exception->SaveChanges(KEEP_OPEN_READWRITE));
    exception = ComPtr<IMessage>();
    ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
    ASSERT_EQ(S_OK, main->SaveChanges(KEEP_OPEN_READWRITE));
    const Bytes mainEid = P::EntryIdOf(main.Get());
    // The inner objects are let go first, so that the message opened next is read from what was
    // saved.
    attach = ComPtr<IAttach>();
    main = ComPtr<IMessage>();
    // The client's copy, through the store MAPI opened.
    ComPtr<IMessage> opened = OpenWrappedMessage(mainEid);
    ASSERT_TRUE(opened);
    ComPtr<IAttach> again;
    // Here the message hands out its attachment object itself, where the child process builds a
    // KorvexAttach by hand.
    ASSERT_EQ(S_OK, opened->OpenAttach(number, nullptr, MAPI_MODIFY, again.Put()));
    ComPtr<IMessage> edited;
    ASSERT_EQ(S_OK, again->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY,
                                        reinterpret_cast<IUnknown **>(edited.Put())));
    SPropValue lower{};
    lower.ulPropTag = sequence;
    lower.Value.l = 3;
    ASSERT_EQ(S_OK, edited->SetProps(1, &lower, nullptr));
    ASSERT_EQ(S_OK, edited->SaveChanges(KEEP_OPEN_READWRITE));
    // The test runs under one program at a time, so each run checks one half of the rule: 5 in the
    // calendar helper, 3 elsewhere.
    const bool helper = Util::GetApplicationType() == Util::AppTypeCalHelper;
    EXPECT_EQ(helper ? 5 : 3, P::Long(edited.Get(), sequence));
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects
