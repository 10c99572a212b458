// Routed registrations of the store context manager over a store of the stand-in: the shared
// router, whole-store and one-object clients, hidden change records, the refused masks, and the
// router's handling of odd notifications and of embedded-store entry ids.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <atomic>
#include <mutex>

#include "../Sync/ChangeStoreFixture.h"
#include "ChildProcess.h"
#include "Context/CAdviseSinkRouter.h"
#include "Context/CAppointmentStoreAdviseSink.h"
#include "Environment/ProcessIdentity.h"
#include "LogCapture.h"
#include "Provider/IMsgStoreWrapperImpl.h"
#include "RegistrySandbox.h"
#include "TempDir.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using Store::CAdviseSinkRouter;
using Store::g_StoreContextManager;

struct Heard {
    ULONG event;
    Bytes entryId;
};

// Records what it hears.
class RecordingSink : public IMAPIAdviseSink {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IMAPIAdviseSink || iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP_(ULONG) OnNotify(ULONG count, LPNOTIFICATION notifications) override
    {
        std::lock_guard<std::mutex> guard(lock);
        for (ULONG i = 0; i < count; ++i) {
            const NOTIFICATION &n = notifications[i];
            const bool mail = n.ulEventType == fnevNewMail;
            const ULONG cb = mail ? n.info.newmail.cbEntryID : n.info.obj.cbEntryID;
            const BYTE *id = reinterpret_cast<const BYTE *>(mail ? n.info.newmail.lpEntryID : n.info.obj.lpEntryID);
            heard.push_back({n.ulEventType, id ? Bytes(id, id + cb) : Bytes()});
        }
        return 0;
    }
    size_t Count(ULONG event, const Bytes &entryId)
    {
        std::lock_guard<std::mutex> guard(lock);
        return static_cast<size_t>(std::count_if(heard.begin(), heard.end(), [&](const Heard &h) {
            return h.event == event && (entryId.empty() || h.entryId == entryId);
        }));
    }
    size_t Total()
    {
        std::lock_guard<std::mutex> guard(lock);
        return heard.size();
    }
    // Polls until the count is reached (MAPI delivers on its own thread).
    bool Hears(ULONG event, const Bytes &entryId, size_t count = 1)
    {
        for (int i = 0; i < 300 && Count(event, entryId) < count; ++i) {
            Sleep(10);
        }
        return Count(event, entryId) >= count;
    }

    std::atomic<ULONG> refs{1};
    std::mutex lock;
    std::vector<Heard> heard;
};

// An embedded store as the router's clients see it: the same store with another record key.
class IdentityStore : public Store::Wrappers::IMsgStoreWrapperImpl {
public:
    IdentityStore(IMsgStore *inner, const BYTE (&identity)[16]) : IMsgStoreWrapperImpl(inner)
    {
        inner->AddRef();
        memcpy(m_identity, identity, sizeof(m_identity));
    }
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) override
    {
        if (!tags || tags->cValues != 1 || tags->aulPropTag[0] != PR_STORE_RECORD_KEY) {
            return IMsgStoreWrapperImpl::GetProps(tags, flags, count, values);
        }
        MAPIAllocateBuffer(sizeof(SPropValue) + sizeof(m_identity), reinterpret_cast<void **>(values));
        (*values)->ulPropTag = PR_STORE_RECORD_KEY;
        (*values)->Value.bin.cb = sizeof(m_identity);
        (*values)->Value.bin.lpb = reinterpret_cast<BYTE *>(*values + 1);
        memcpy((*values)->Value.bin.lpb, m_identity, sizeof(m_identity));
        *count = 1;
        return S_OK;
    }

private:
    BYTE m_identity[16];
};

class AdviseRouting : public ChangeStoreTest {
protected:
    MAPIUID Uid()
    {
        MAPIUID uid{};
        Bytes key = P::Binary(StoreP(), PR_STORE_RECORD_KEY);
        memcpy(&uid, key.data(), std::min(key.size(), sizeof(uid)));
        return uid;
    }
    Bytes Saved(const wchar_t *messageClass)
    {
        ComPtr<IMessage> m = P::NewMessage(m_ipm.Get());
        P::SetText(m.Get(), PR_MESSAGE_CLASS_W, messageClass);
        EXPECT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        return P::EntryIdOf(m.Get());
    }
    void Modify(const Bytes &eid)
    {
        ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
        P::SetText(m.Get(), PR_SUBJECT_W, L"changed");
        EXPECT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    }
    void Delete(const Bytes &eid)
    {
        SBinary bin = Bin(eid);
        ENTRYLIST list{1, &bin};
        EXPECT_EQ(S_OK, m_ipm->DeleteMessages(&list, 0, nullptr, 0));
    }
    ULONG Advise(const Bytes &object, ULONG mask, RecordingSink &sink)
    {
        ULONG connection = 0;
        MAPIUID uid = Uid();
        EXPECT_EQ(S_OK, g_StoreContextManager.Advise(StoreP(), uid, static_cast<ULONG>(object.size()),
                                                     object.empty() ? nullptr : reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(object.data())),
                                                     mask, &sink, &connection));
        return connection;
    }
};

TEST_F(AdviseRouting, ClientsOfTheWholeStoreAndOfOneMessageShareARouterAndHearTheirEvents)
{
    const Bytes first = Saved(L"IPM.Note");
    const Bytes second = Saved(L"IPM.Note");
    RecordingSink store;
    RecordingSink one;
    const ULONG all = Advise({}, fnevObjectCreated | fnevObjectModified | fnevObjectDeleted, store);
    const ULONG mine = Advise(first, 0xFE, one);
    EXPECT_GT(all, 0u);
    EXPECT_GT(mine, all);

    Modify(first);
    Modify(second);
    EXPECT_TRUE(store.Hears(fnevObjectModified, first));
    EXPECT_TRUE(store.Hears(fnevObjectModified, second));
    EXPECT_TRUE(one.Hears(fnevObjectModified, first));
    Sleep(100);
    EXPECT_EQ(0u, one.Count(fnevObjectModified, second));
    // Folder events reach the whole-store client too.
    ComPtr<IMAPIFolder> folder = P::NewFolder(m_ipm.Get(), L"Routed");
    EXPECT_TRUE(store.Hears(fnevObjectCreated, P::EntryIdOf(folder.Get())));

    // The first Unadvise leaves the router to the other client.
    EXPECT_EQ(S_OK, g_StoreContextManager.Unadvise(StoreP(), all));
    EXPECT_EQ(MAPI_E_NOT_FOUND, g_StoreContextManager.Unadvise(StoreP(), all));
    Modify(first);
    EXPECT_TRUE(one.Hears(fnevObjectModified, first, 2));
    const size_t heard = store.Total();
    EXPECT_EQ(S_OK, g_StoreContextManager.Unadvise(StoreP(), mine));
    // The router's registration on the store went with its last client.
    Modify(first);
    Sleep(300);
    EXPECT_EQ(2u, one.Count(fnevObjectModified, first));
    EXPECT_EQ(heard, store.Total());
    EXPECT_EQ(1u, store.refs.load());
    EXPECT_EQ(1u, one.refs.load());
}

TEST_F(AdviseRouting, ChangeRecordsAreHiddenUntilTheyAreDeletedAndForeignMasksAreRefused)
{
    const Bytes record = Saved(L"IPM.Korvex.Change");
    const Bytes note = Saved(L"IPM.Note");
    RecordingSink sink;
    const ULONG connection = Advise({}, fnevObjectModified | fnevObjectDeleted, sink);
    Modify(record);
    Modify(note);
    EXPECT_TRUE(sink.Hears(fnevObjectModified, note));
    Sleep(100);
    EXPECT_EQ(0u, sink.Count(fnevObjectModified, record));
    Delete(record);
    EXPECT_TRUE(sink.Hears(fnevObjectDeleted, record));
    EXPECT_EQ(S_OK, g_StoreContextManager.Unadvise(StoreP(), connection));

    MAPIUID uid = Uid();
    for (ULONG mask : std::initializer_list<ULONG>{0x100u, 0x1u, 0x80000000u | fnevObjectModified}) {
        ULONG refused = 0;
        EXPECT_EQ(MAPI_E_UNKNOWN_FLAGS, g_StoreContextManager.Advise(StoreP(), uid, 0, nullptr, mask, &sink, &refused))
            << mask;
    }
}

TEST_F(AdviseRouting, TheRouterSkipsOddNotificationsAndRewritesEmbeddedIdsOnlyInItsOwnCopy)
{
    const Bytes plain = Saved(L"IPM.Note");
    ASSERT_EQ(24u, plain.size());
    // A message of an embedded store carries that store's identity.
    ComPtr<IMessage> embedded = P::NewMessage(m_ipm.Get());
    BYTE identity[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};
    SPropValue key{};
    key.ulPropTag = Tag(NamedProps::PR_KORVEX_PROP_8661, PT_BINARY);
    key.Value.bin = {sizeof(identity), identity};
    ASSERT_EQ(S_OK, embedded->SetProps(1, &key, nullptr));
    ASSERT_EQ(S_OK, embedded->SaveChanges(KEEP_OPEN_READWRITE));
    const Bytes inner = P::EntryIdOf(embedded.Get());
    Bytes outer = inner;
    std::copy(std::begin(identity), std::end(identity), outer.begin() + 4);

    auto *router = new CAdviseSinkRouter();
    router->AddRef();
    ASSERT_EQ(S_OK, router->Initialize(StoreP(), Bytes(16, 1)));
    RecordingSink whole;
    ULONG connection = 0;
    ASSERT_EQ(S_OK, router->AddClientAdviseSink(StoreP(), 0, nullptr, 0xFE, &whole, &connection));

    const Bytes parent = P::EntryIdOf(m_ipm.Get());
    struct Case {
        const wchar_t *label;
        ULONG event;
        ULONG type;
        Bytes entryId;
        Bytes parentId;
        size_t delivered;
    };
    const Case cases[] = {
        {L"no entry id", fnevObjectModified, MAPI_MESSAGE, {}, parent, 0},
        {L"23 bytes", fnevObjectModified, MAPI_MESSAGE, Bytes(plain.begin(), plain.end() - 1), parent, 0},
        {L"25 bytes", fnevObjectModified, MAPI_MESSAGE, [&] { Bytes b = plain; b.push_back(0); return b; }(), parent, 0},
        {L"an attachment", fnevObjectModified, MAPI_ATTACH, plain, parent, 0},
        {L"the store", fnevObjectModified, MAPI_STORE, plain, parent, 0},
        {L"a deletion without a parent", fnevObjectDeleted, MAPI_MESSAGE, plain, {}, 0},
        {L"a table event", fnevTableModified, MAPI_MESSAGE, plain, parent, 0},
    };
    // The store-wide client is filed under the store's record key, which a plain entry id carries.
    const size_t plainHeard = [&] {
        Bytes eid = plain;
        NOTIFICATION n{};
        n.ulEventType = fnevObjectModified;
        n.info.obj.ulObjType = MAPI_MESSAGE;
        n.info.obj.cbEntryID = static_cast<ULONG>(eid.size());
        n.info.obj.lpEntryID = reinterpret_cast<LPENTRYID>(eid.data());
        EXPECT_EQ(0u, router->OnNotify(1, &n));
        return whole.Count(fnevObjectModified, plain);
    }();
    EXPECT_EQ(1u, plainHeard);
    for (const Case &c : cases) {
        Bytes eid = c.entryId;
        Bytes par = c.parentId;
        NOTIFICATION n{};
        n.ulEventType = c.event;
        n.info.obj.ulObjType = c.type;
        n.info.obj.cbEntryID = static_cast<ULONG>(eid.size());
        n.info.obj.lpEntryID = eid.empty() ? nullptr : reinterpret_cast<LPENTRYID>(eid.data());
        n.info.obj.cbParentID = static_cast<ULONG>(par.size());
        n.info.obj.lpParentID = par.empty() ? nullptr : reinterpret_cast<LPENTRYID>(par.data());
        const size_t before = whole.Total();
        EXPECT_EQ(0u, router->OnNotify(1, &n)) << c.label;
        EXPECT_EQ(before + c.delivered, whole.Total()) << c.label;
    }

    // The embedded message's notification reaches the clients of the embedded store's identity
    // with the rewritten id; the array handed to the router keeps the store's own bytes.
    auto *embeddedRouter = new CAdviseSinkRouter();
    embeddedRouter->AddRef();
    ASSERT_EQ(S_OK, embeddedRouter->Initialize(StoreP(), Bytes(16, 2)));
    auto *identityStore = new IdentityStore(StoreP(), identity);
    identityStore->AddRef();
    RecordingSink ofStore;
    RecordingSink ofMessage;
    ASSERT_EQ(S_OK, embeddedRouter->AddClientAdviseSink(identityStore, 0, nullptr, 0xFE, &ofStore, &connection));
    ASSERT_EQ(S_OK, embeddedRouter->AddClientAdviseSink(identityStore, static_cast<ULONG>(outer.size()),
                                                        reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(outer.data())),
                                                        fnevObjectModified, &ofMessage, &connection));
    ASSERT_EQ(S_OK, embeddedRouter->AddClientAdviseSink(StoreP(), 0, nullptr, 0xFE, &whole, &connection));
    Bytes delivered = inner;
    Bytes deliveredParent = parent;
    NOTIFICATION batch[2] = {};
    for (NOTIFICATION &n : batch) {
        n.ulEventType = fnevObjectModified;
        n.info.obj.ulObjType = MAPI_MESSAGE;
        n.info.obj.cbEntryID = static_cast<ULONG>(delivered.size());
        n.info.obj.lpEntryID = reinterpret_cast<LPENTRYID>(delivered.data());
        n.info.obj.cbParentID = static_cast<ULONG>(deliveredParent.size());
        n.info.obj.lpParentID = reinterpret_cast<LPENTRYID>(deliveredParent.data());
    }
    const size_t wholeBefore = whole.Total();
    EXPECT_EQ(0u, embeddedRouter->OnNotify(2, batch));
    EXPECT_EQ(inner, delivered);
    EXPECT_EQ(parent, deliveredParent);
    EXPECT_EQ(2u, ofStore.Count(fnevObjectModified, outer));
    EXPECT_EQ(2u, ofMessage.Count(fnevObjectModified, outer));
    EXPECT_EQ(wholeBefore, whole.Total());
    identityStore->Release();
    router->Release();
    embeddedRouter->Release();
}

TEST(AppointmentDumpName, TheLogsFileNameThenTheEntryIdThenTheTimeWithinMaxPath)
{
    RegistrySandbox::Clean();
    SYSTEMTIME at{};
    at.wYear = 2026;
    at.wMonth = 12;
    at.wDay = 18;
    at.wHour = 4;
    at.wMinute = 5;
    at.wSecond = 6;
    at.wMilliseconds = 7;
    const BYTE id[] = {0, 10, 255};
    EXPECT_EQ(L"", Store::CAppointmentStoreAdviseSink::DumpFileName(sizeof(id), id, at));
    struct Case {
        size_t length;
        bool named;
    };
    for (const Case c : {Case{10, true}, Case{129, true}, Case{130, false}, Case{300, false}}) {
        const std::wstring base = L"C:\\" + std::wstring(c.length - 3, L'l');
        RegistrySandbox::SetString(HKEY_CURRENT_USER, L"Software\\Korvex\\Logging", L"FileName", base);
        LogCapture log;
        const std::wstring name = Store::CAppointmentStoreAdviseSink::DumpFileName(sizeof(id), id, at);
        EXPECT_EQ(c.named ? base + L"010255" + L"12-18-2026-4-5-6-7.msg" : L"", name) << c.length;
        // Too long for the buffer: said in the log, not dropped silently.
        EXPECT_EQ(c.named ? 0u : 1u, log.Count(Util::LogBits::Error, L"appointment dump not written")) << c.length;
    }
    // A name that would pass MAX_PATH is not made.
    RegistrySandbox::SetString(HKEY_CURRENT_USER, L"Software\\Korvex\\Logging", L"FileName", L"C:\\" + std::wstring(120, L'l'));
    std::vector<BYTE> longId(60, 200);
    EXPECT_EQ(L"", Store::CAppointmentStoreAdviseSink::DumpFileName(static_cast<ULONG>(longId.size()), longId.data(), at));
    RegistrySandbox::Clean();
}

// In the client with EnableAppDump set, a store's context comes with the appointment sink: a
// saved appointment is written beside the log, a note is not.
KVX_CHILD_ROLE(appointment_dump)
{
    const std::wstring folder = args.at(0);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex\\Logging", L"EnableAppDump", 1);
    RegistrySandbox::SetString(HKEY_CURRENT_USER, L"Software\\Korvex\\Logging", L"FileName", folder + L"\\dump");
    if (Util::GetApplicationType() != Util::AppTypeOutlook || !StartChangeMapi()) {
        return 2;
    }
    int code = 0;
    {
        OpenedStore store;
        if (!store.Open(folder + L"\\dump.kdb")) {
            code = 3;
        } else {
            for (const wchar_t *messageClass : {L"IPM.Note", L"IPM.Appointment"}) {
                ComPtr<IMessage> m = P::NewMessage(store.ipm.Get());
                P::SetText(m.Get(), PR_MESSAGE_CLASS_W, messageClass);
                m->SaveChanges(KEEP_OPEN_READWRITE);
                Sleep(300);
            }
            // The appointment's creation is written once; the note's is not.
            for (int i = 0; i < 300 && FilesMatching(folder + L"\\", L"dump*.msg").empty(); ++i) {
                Sleep(10);
            }
            Sleep(300);
            const size_t dumps = FilesMatching(folder + L"\\", L"dump*.msg").size();
            code = dumps == 1 ? 0 : 10 + static_cast<int>(dumps);
        }
    }
    MAPIUninitialize();
    return code;
}

TEST(AppointmentDump, AStoreInTheClientWritesItsChangedAppointments)
{
    TempDir folder;
    const ProcessResult result =
        RunProgram(BinDir() + L"\\outlook.exe", {L"--child=appointment_dump", folder.Path().wstring()}, 120000);
    RegistrySandbox::Clean();
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(0u, result.exitCode);
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
