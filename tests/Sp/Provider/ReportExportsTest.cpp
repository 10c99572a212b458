// The non-delivery report and meeting-recipient exports over a store of the personal-folders
// stand-in with its context, and the module's plain export names that other modules bind.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Context/StoreContextManager.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "Provider/StoreExports.h"
#include "ContextStoreTest.h"
#include "PstFixture.h"
#include "Rpc/UserSession.h"

namespace Korvex::Test {
namespace ReportExportsTestFile {

using KvxPstTest::ComPtr;
using Store::StoreExports;
using Store::g_StoreContextManager;

// Counts the new-mail notifications it is given.
class NewMailSink : public IMAPIAdviseSink {
public:
    // The event is manual-reset and starts unsignalled, so a notification that comes before Wait
    // is called still satisfies it, and it stays set after that.
    NewMailSink() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~NewMailSink() { CloseHandle(m_event); }
    STDMETHODIMP QueryInterface(REFIID riid, void **out) override
    {
        if (riid == IID_IUnknown || riid == IID_IMAPIAdviseSink) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The sink lives on the test's stack, so the counts are fixed numbers and Release deletes
    // nothing. The test itself has to end the registration before the sink leaves its scope.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // The count is raised before the event is set, so a thread that Wait has released reads at
    // least one. The interlocked increment allows for notifications delivered on another thread.
    STDMETHODIMP_(ULONG) OnNotify(ULONG count, LPNOTIFICATION notifications) override
    {
        for (ULONG i = 0; i < count; ++i) {
            if (notifications[i].ulEventType == fnevNewMail) {
                InterlockedIncrement(&newMail);
                SetEvent(m_event);
            }
        }
        return 0;
    }
    // False means that ten seconds passed without a new-mail notification.
    bool Wait() const { return WaitForSingleObject(m_event, 10000) == WAIT_OBJECT_0; }

    volatile LONG newMail = 0;

private:
    HANDLE m_event;
};

class ReportExports : public ContextStoreTest {
protected:
    // The message class goes in as 8-bit text because the flags are 0; with MAPI_UNICODE the same
    // bytes would be read as wide characters.
    ComPtr<IMAPIFolder> Inbox()
    {
        ULONG cb = 0;
        LPENTRYID id = nullptr;
        EXPECT_EQ(S_OK, m_logon.store->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<char *>("IPM.Note")), 0, &cb, &id, nullptr));
        // The id is copied into the vector and used before MAPIFreeBuffer gives its memory back.
        ComPtr<IMAPIFolder> inbox = OpenFolder(m_logon.store.Get(), std::vector<BYTE>(reinterpret_cast<BYTE *>(id),
                                                                                      reinterpret_cast<BYTE *>(id) + cb));
        MAPIFreeBuffer(id);
        return inbox;
    }
    // A saved message with one recipient in a folder of its own.
    ComPtr<IMessage> Refused()
    {
        ComPtr<IMAPIFolder> outbox = NewFolder(Ipm(m_logon.store.Get()).Get(), L"Refused");
        ComPtr<IMessage> message = SavedMessage(outbox.Get(), L"Too big");
        SPropValue props[3] = {};
        props[0].ulPropTag = PR_DISPLAY_NAME_W;
        props[0].Value.lpszW = const_cast<wchar_t *>(L"Sam Ray");
        props[1].ulPropTag = PR_EMAIL_ADDRESS_W;
        props[1].Value.lpszW = const_cast<wchar_t *>(L"sam@example.test");
        props[2].ulPropTag = PR_RECIPIENT_TYPE;
        props[2].Value.l = MAPI_TO;
        // An ADRLIST has room for one entry in its declaration, so a single recipient fits on the
        // stack without an allocation.
        ADRLIST list{};
        list.cEntries = 1;
        list.aEntries[0].cValues = 3;
        list.aEntries[0].rgPropVals = props;
        EXPECT_EQ(S_OK, message->ModifyRecipients(MODRECIP_ADD, &list));
        // The recipient was added after SavedMessage had saved, so a second save is needed to
        // bring it into the store. KEEP_OPEN_READWRITE leaves the returned message usable.
        EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        return message;
    }

};

TEST_F(ReportExports, AReportLandsInTheStoresInboxAndIsAnnouncedOnce)
{
    NewMailSink sink;
    ULONG connection = 0;
    // A null entry id registers the sink for the whole store, so the report is seen in whichever
    // folder it lands.
    ASSERT_EQ(S_OK, m_logon.store->Advise(0, nullptr, fnevNewMail, &sink, &connection));
    // Taking the count first keeps the test independent of what the inbox already holds; the two
    // reports below must make it before + 1 and before + 2.
    const size_t before = EntryIds(Contents(Inbox().Get()).Get()).size();
    ComPtr<IMessage> refused = Refused();
    EXPECT_EQ(1, StoreExports::CreateNDRForSecondaryStore(refused.Get(), L"The message was too big."));
    EXPECT_EQ(before + 1, EntryIds(Contents(Inbox().Get()).Get()).size());
    EXPECT_TRUE(sink.Wait());
    // Wait returns at the first notification. The pause gives a second one time to arrive, without
    // which the check for exactly one would prove little.
    Sleep(200);
    EXPECT_EQ(1, sink.newMail);
    // The primary-store form finds the store by the profile and announces nothing.
    EXPECT_EQ(1, StoreExports::CreateNDRForPrimaryStore(refused.Get(), nullptr, ContextStoreTest::kProfile));
    EXPECT_EQ(before + 2, EntryIds(Contents(Inbox().Get()).Get()).size());
    // No event can be waited for when none is expected, so a fixed pause has to do.
    Sleep(200);
    EXPECT_EQ(1, sink.newMail);
    // This must come before the sink goes out of scope, as the store would otherwise keep a
    // pointer into a dead stack frame.
    m_logon.store->Unadvise(connection);
}

TEST_F(ReportExports, EveryFailureAnswersZero)
{
    EXPECT_EQ(0, StoreExports::CreateNDRForSecondaryStore(nullptr, L"body"));
    EXPECT_EQ(0, StoreExports::CreateNDRForPrimaryStore(nullptr, L"body", ContextStoreTest::kProfile));
    // A message without a store entry id, and one whose store has no context.
    LPPROPDATA bare = nullptr;
    // CreateIProp gives a property object in memory with no store behind it, so it has no
    // PR_STORE_ENTRYID until one is set below.
    ASSERT_EQ(S_OK, CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, &bare));
    // The cast works only as far as IMAPIProp, the base that IPropData and IMessage share. The
    // export may call nothing beyond those methods on this object.
    EXPECT_EQ(0, StoreExports::CreateNDRForSecondaryStore(reinterpret_cast<IMessage *>(bare), nullptr));
    SPropValue foreign{};
    foreign.ulPropTag = PR_STORE_ENTRYID;
    BYTE bytes[24] = {1, 2, 3};
    foreign.Value.bin.cb = sizeof(bytes);
    foreign.Value.bin.lpb = bytes;
    ASSERT_EQ(S_OK, HrSetOneProp(bare, &foreign));
    EXPECT_EQ(0, StoreExports::CreateNDRForSecondaryStore(reinterpret_cast<IMessage *>(bare), nullptr));
    bare->Release();
    // The message is a good one here, so the zero comes from the profile name.
    EXPECT_EQ(0, StoreExports::CreateNDRForPrimaryStore(Refused().Get(), nullptr, L"NoSuchProfile"));
}

TEST_F(ReportExports, MeetingRecipientsNeedTheItemsUidProperties)
{
    // The pointer starts as a non-null dummy, so the null check below proves that a failing call
    // clears it.
    SRowSet *rows = reinterpret_cast<SRowSet *>(1);
    ComPtr<IMessage> item = SavedMessage(Ipm(m_logon.store.Get()).Get(), L"No uid");
    EXPECT_EQ(MAPI_E_NOT_FOUND, StoreExports::GetMeetingRecipients(item.Get(), &rows));
    EXPECT_EQ(nullptr, rows);
    // A null item is told apart from an item without the properties: E_FAIL here, MAPI_E_NOT_FOUND
    // above.
    EXPECT_EQ(E_FAIL, StoreExports::GetMeetingRecipients(nullptr, &rows));
}

TEST_F(ReportExports, MeetingRecipientsComeFromTheSeriesFoundAnywhereInTheStore)
{
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_logon.store.Get());
    ASSERT_TRUE(names);
    // The series lies outside the Calendar folder; the meeting message carries the same ids.
    BYTE uid[40] = {0x04, 0x00, 0x00, 0x00, 0x82, 0x00, 0xE0, 0x00, 0x74, 0xC5, 0xB7, 0x10, 0x1A, 0x82, 0xE0, 0x08, 7};
    SPropValue ids[2] = {};
    // Named properties get their ids per store, so the tags are built from the map of the store
    // that holds both messages.
    ids[0].ulPropTag = Mapi::NAMED_PROP(Mapi::NamedProps::PidLidGlobalObjectId, PT_BINARY, names);
    ids[1].ulPropTag = Mapi::NAMED_PROP(Mapi::NamedProps::PidLidCleanGlobalObjectId, PT_BINARY, names);
    for (SPropValue &id : ids) {
        id.Value.bin.cb = sizeof(uid);
        id.Value.bin.lpb = uid;
    }
    // Refused supplies the recipient, Sam Ray, and a folder of its own; the class and the ids then
    // turn the message into the series.
    ComPtr<IMessage> series = Refused();
    SetText(series.Get(), PR_MESSAGE_CLASS_W, L"IPM.Appointment");
    ASSERT_EQ(S_OK, series->SetProps(2, ids, nullptr));
    ASSERT_EQ(S_OK, series->SaveChanges(KEEP_OPEN_READWRITE));
    // The meeting is given no recipient here, so the row expected below has to come from the
    // series.
    ComPtr<IMessage> meeting = SavedMessage(Ipm(m_logon.store.Get()).Get(), L"Invitation");
    ASSERT_EQ(S_OK, meeting->SetProps(2, ids, nullptr));
    ASSERT_EQ(S_OK, meeting->SaveChanges(KEEP_OPEN_READWRITE));
    SRowSet *rows = nullptr;
    ASSERT_EQ(S_OK, StoreExports::GetMeetingRecipients(meeting.Get(), &rows));
    ASSERT_TRUE(rows);
    ASSERT_EQ(1u, rows->cRows);
    // The order of the columns is checked too: the display name is at index 0 and the address at
    // index 1.
    EXPECT_EQ(static_cast<ULONG>(PR_DISPLAY_NAME_W), rows->aRow[0].lpProps[0].ulPropTag);
    EXPECT_STREQ(L"Sam Ray", rows->aRow[0].lpProps[0].Value.lpszW);
    EXPECT_STREQ(L"sam@example.test", rows->aRow[0].lpProps[1].Value.lpszW);
    // The caller owns the returned rows and frees them together with their properties.
    FreeProws(rows);
}

// The names other modules bind at run time are the plain ones on both architectures.
TEST(StoreModuleExports, TheReportAndRecipientExportsHavePlainNames)
{
    HMODULE module = LoadLibraryW((BinDir() + L"\\KVXSTORE32.dll").c_str());
    ASSERT_TRUE(module);
    for (const char *name : {"GetMeetingRecipients", "CreateNDRForSecondaryStore", "CreateNDRForPrimaryStore"}) {
        // The lookup compares the exact name. A 32-bit __stdcall export left decorated, in the
        // form _Name@8, would not be found.
        EXPECT_TRUE(GetProcAddress(module, name)) << name;
    }
    FreeLibrary(module);
}

}  // namespace ReportExportsTestFile
}  // namespace Korvex::Test
