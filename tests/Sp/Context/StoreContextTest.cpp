// The store context over stores of the personal-folders stand-in: what the logon's initialisation
// writes into the store, the first use after the logon, the owner's identity and the store's
// display name, the fixed folder ids, the category list and the last local-store error.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Context/StoreContext.h"
#include "Environment/ProcessIdentity.h"
#include "Context/StoreContextManager.h"
#include "IdMap/IdMapper.h"
#include "IdMap/OutlookCategories.h"
#include "Mapi/KorvexMailItemBase.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Provider/IMsgStoreWrapperImpl.h"
#include "Provider/StoreExports.h"
#include "ProfileSandbox.h"
#include "RegistrySandbox.h"
#include "PstProfile.h"
#include "Rpc/UserSession.h"
#include "StoreContextFixture.h"
#include "Sync/CSynchronizedDownloadCoordinator.h"

namespace Korvex::Test {
namespace StoreContextTestFile {

using namespace StoreContexts;
using KvxPstTest::ComPtr;
using Store::g_StoreContextManager;
using Store::IStoreContext;
using Store::StoreContext;

// The tag under which the root folder keeps the entry id of the reminders folder. The tests read
// it from the root, not from the store object, and also write bad ids there.
constexpr ULONG kRemindersOnline = PROP_TAG(PT_BINARY, 0x36D5);

// MAPI gives named properties their ids store by store, so the tag is built from the mapping held
// for this very store and must not be reused for another one. The type is the caller's choice,
// which lets a case ask for the same property as PT_LONG or PT_I2.
ULONG Named(IMsgStore *store, Mapi::NamedProps::PropIdx index, ULONG type)
{
    return NAMED_PROP(index, type, Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store));
}

// An entry id of length 0 makes OpenEntry return the store's root container. MAPI_MODIFY is asked
// for because callers set properties on the root and delete sub-folders through it. A failure is
// recorded but does not stop the test, so the pointer may then be empty.
ComPtr<IMAPIFolder> Root(IMsgStore *store)
{
    ComPtr<IMAPIFolder> root;
    ULONG type = 0;
    EXPECT_EQ(S_OK, store->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN *>(root.Put())));
    return root;
}

// The entry ids of the root's sub-folders of that name.
std::vector<std::vector<BYTE>> RootFoldersNamed(IMsgStore *store, const wchar_t *name)
{
    ComPtr<IMAPIFolder> root = Root(store);
    ComPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, root->GetHierarchyTable(MAPI_UNICODE, table.Put()));
    SPropValue value{};
    value.ulPropTag = PR_DISPLAY_NAME_W;
    // SPropValue has no const string member, hence the cast; the name is only compared and not
    // written to.
    value.Value.lpszW = const_cast<wchar_t *>(name);
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty = {RELOP_EQ, PR_DISPLAY_NAME_W, &value};
    // The restriction points at the local value, and that points at the caller's name, so the
    // table has to be read before this function returns. Several folders of one name all come
    // back, which is what lets the callers count duplicates.
    return Pst::EntryIds(table.Get(), &restriction);
}

// A store of the stand-in whose PR_STORE_ENTRYID and PR_DISPLAY_NAME answer what the case sets.
class OddStore : public Store::Wrappers::IMsgStoreWrapperImpl {
public:
    // Real leaves the store's own answer alone. Missing turns it into a not-found error, OtherType
    // into a PT_LONG, and Bytes into the content of keyBytes or nameText under the proper type.
    enum class Answer { Real, Missing, OtherType, Bytes };

    // The comma expression raises the inner store's count before the base constructor gets the
    // pointer, so the wrapper's reference is separate from the one the logon holds.
    explicit OddStore(IMsgStore *inner) : IMsgStoreWrapperImpl((inner->AddRef(), inner)) {}

    Answer key = Answer::Real;
    std::vector<BYTE> keyBytes;
    Answer name = Answer::Real;
    std::wstring nameText;

    // Lets the real store answer first and then rewrites single entries of the returned array, so
    // the caller gets an array with the same layout and the same way of freeing it as from the
    // real store.
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) override
    {
        HRESULT hr = IMsgStoreWrapperImpl::GetProps(tags, flags, count, values);
        // Without a tag array there is no requested tag to match an entry with, so such a call
        // passes through unpatched, as does a failed one.
        if (FAILED(hr) || !tags || !values || !*values) {
            return hr;
        }
        // MAPI returns the values in the order of the requested tags, so index i means the same
        // property in both arrays. The loop stops at the shorter of the two.
        for (ULONG i = 0; i < *count && i < tags->cValues; ++i) {
            SPropValue &value = (*values)[i];
            // Only the id is compared, so the entry is found whichever type the caller asked for,
            // and also when the real store answered it with PT_ERROR.
            const ULONG id = PROP_ID(tags->aulPropTag[i]);
            if (id == PROP_ID(PR_STORE_ENTRYID) && key != Answer::Real) {
                // The result so far goes in and comes back, so a warning set for one property is
                // not lost when a later one is patched.
                hr = Patch(value, *values, id, key, keyBytes.data(), static_cast<ULONG>(keyBytes.size()), PT_BINARY, hr);
            } else if (id == PROP_ID(PR_DISPLAY_NAME_W) && name != Answer::Real) {
                // The size is in bytes and includes the terminating null: a name of 99 characters
                // gives (99 + 1) * 2 = 200 bytes.
                hr = Patch(value, *values, id, name, reinterpret_cast<const BYTE *>(nameText.c_str()),
                           static_cast<ULONG>((nameText.size() + 1) * sizeof(wchar_t)), PT_UNICODE, hr);
            }
        }
        return hr;
    }

private:
    static HRESULT Patch(SPropValue &value, void *parent, ULONG id, Answer answer, const BYTE *bytes, ULONG cb,
                         ULONG type, HRESULT hr)
    {
        // This is how MAPI reports one missing property among several: the entry keeps its id but
        // has type PT_ERROR with the code as its value, and the call as a whole returns a warning,
        // which still counts as success.
        if (answer == Answer::Missing) {
            value.ulPropTag = PROP_TAG(PT_ERROR, id);
            value.Value.err = MAPI_E_NOT_FOUND;
            return MAPI_W_ERRORS_RETURNED;
        }
        if (answer == Answer::OtherType) {
            value.ulPropTag = PROP_TAG(PT_LONG, id);
            value.Value.l = 7;
            return hr;
        }
        void *copy = nullptr;
        // Memory linked to the returned array is freed together with it, so the caller's single
        // MAPIFreeBuffer covers the patched value too. With 0 bytes, one byte is still requested
        // so that the value has a valid pointer.
        MAPIAllocateMore(cb ? cb : 1, parent, &copy);
        memcpy(copy, bytes, cb);
        value.ulPropTag = PROP_TAG(type, id);
        if (type == PT_BINARY) {
            value.Value.bin = {cb, static_cast<BYTE *>(copy)};
        } else {
            value.Value.lpszW = static_cast<wchar_t *>(copy);
        }
        return hr;
    }
};

class StoreContextInit : public StoreContextTest {
protected:
    // The support object is kept under the profile name, so the text has to match the L"Work" that
    // the tests pass to Setup. It is let go before the base fixture's own teardown runs.
    void TearDown() override
    {
        Rpc::UserSession::ReleaseSupportObject(L"Work");
        StoreContextTest::TearDown();
    }
    // Counts log texts that contain the fragment, not occurrences: a text with the fragment twice
    // adds 1. It looks at everything captured so far in the test, so a test with several rounds
    // must compare against an earlier count.
    size_t LogCount(const std::wstring &fragment) const
    {
        size_t count = 0;
        for (const std::wstring &text : MainTexts()) {
            count += text.find(fragment) != std::wstring::npos ? 1 : 0;
        }
        return count;
    }
};

TEST_F(StoreContextInit, DisplayNameIsCutAt99CharactersAndReadAgainWhileItFails)
{
    struct Case {
        OddStore::Answer answer;
        size_t length;
        size_t kept;
    };
    // The lengths sit on both sides of the limit: 99 characters are kept whole, 100 lose one, and
    // 10000 are cut to the same 99. For Missing the lengths play no part.
    for (const Case &c : {Case{OddStore::Answer::Missing, 0, 0}, Case{OddStore::Answer::Bytes, 99, 99},
                          Case{OddStore::Answer::Bytes, 100, 99}, Case{OddStore::Answer::Bytes, 10000, 99}}) {
        auto *odd = new OddStore(m_first.store.Get());
        odd->AddRef();
        odd->name = c.answer;
        for (size_t i = 0; i < c.length; ++i) {
            // The running alphabet makes a cut at the wrong place visible. The last kept character
            // of a long name has index 98, and 98 % 26 = 20 gives 'u'.
            odd->nameText += static_cast<wchar_t>(L'a' + i % 26);
        }
        // The context is built directly and not through the manager, so no initialisation runs and
        // nothing is registered that would need removing. The name comes from the wrapped store
        // alone.
        auto *context = new StoreContext(odd, odd);
        context->AddRef();
        const wchar_t *name = context->GetStoreDisplayName();
        const std::wstring idText = context->GetIdText();
        if (c.answer == OddStore::Answer::Missing) {
            EXPECT_EQ(nullptr, name);
            // Without a name the id text still has its pair of quotes at the end, with nothing
            // between them.
            EXPECT_EQ(L"''", idText.substr(idText.size() - 2));
            odd->name = OddStore::Answer::Real;  // readable now: the next call reads it
            EXPECT_NE(nullptr, context->GetStoreDisplayName());
        } else {
            // The pointer is compared and not freed here; it is used only while the test still
            // holds its reference to the context.
            ASSERT_NE(nullptr, name) << c.length;
            EXPECT_EQ(odd->nameText.substr(0, c.kept), name);
            EXPECT_NE(std::wstring::npos, idText.find(L"'" + odd->nameText.substr(0, c.kept) + L"'")) << c.length;
        }
        context->Release();
        odd->Release();
    }
}

TEST_F(StoreContextInit, AStoreWhoseKeyCannotBeReadGetsNoContext)
{
    struct Case {
        OddStore::Answer answer;
        size_t bytes;
        bool accepted;
    };
    // A missing key and a key of another type are both refused, while size is no reason to refuse:
    // 1 byte and 10000 bytes are each accepted and must come back in full length.
    for (const Case &c : {Case{OddStore::Answer::Missing, 0, false}, Case{OddStore::Answer::OtherType, 0, false},
                          Case{OddStore::Answer::Bytes, 1, true}, Case{OddStore::Answer::Bytes, 10000, true}}) {
        auto *odd = new OddStore(m_first.store.Get());
        odd->AddRef();
        odd->key = c.answer;
        odd->keyBytes.assign(c.bytes, static_cast<BYTE>(0x5A));
        // The number of live contexts before the case is the reference for the two later checks,
        // so contexts that other code may hold do not disturb the result.
        const LONG before = StoreContext::LiveContexts();
        EXPECT_EQ(c.accepted, g_StoreContextManager.SetupContextForStore(odd, odd, L"Work")) << c.bytes;
        // The usage is counted for refused stores as well, so each pass pairs it with the
        // RemoveStoreContextUsage at its end.
        g_StoreContextManager.AddStoreContextUsage(odd);
        IStoreContext *found = nullptr;
        EXPECT_EQ(c.accepted, g_StoreContextManager.GetContextForStore(odd, &found, 1)) << c.bytes;
        // A store whose key could not be read must not turn up under an empty key either. For an
        // accepted store the expression is false whatever the lookup returns, so this check bears
        // on the refused cases only.
        EXPECT_FALSE(g_StoreContextManager.GetContextForStore(std::vector<BYTE>(), &found, 1) && found != nullptr &&
                     !c.accepted);
        if (found) {
            EXPECT_EQ(c.bytes, static_cast<StoreContext *>(found)->StoreEntryId().size());
            // The lookup hands out a reference. It has to go before the usage is removed, or the
            // context would still be alive when the live count is compared.
            found->Release();
        } else {
            EXPECT_TRUE(LogHas(L"Could not read PR_STORE_ENTRYID of the store"));
            EXPECT_EQ(before, StoreContext::LiveContexts());
        }
        // The last usage lets everything go, the refused stores included.
        g_StoreContextManager.RemoveStoreContextUsage(odd);
        EXPECT_TRUE(g_StoreContextManager.IsAllContextReleased()) << c.bytes;
        EXPECT_EQ(before, StoreContext::LiveContexts()) << c.bytes;
        odd->Release();
    }
}

TEST_F(StoreContextInit, InitialisationMarksTheStoreAndMakesItsTimerAndOwnerEntryId)
{
    // The first pass uses the first store as primary, the second pass the other store as a
    // delegate. Both get the marks, the timer, the owner's entry id and the item map; the GAL map
    // belongs to the primary store alone.
    for (BOOL primary : {TRUE, FALSE}) {
        KvxPstTest::Logon &logon = primary ? m_first : m_second;
        IMsgStore *store = logon.store.Get();
        IStoreContext *context = Setup(logon, Params(primary, L"Ann Owner", L"ann@example.test", 3), L"Work");
        ASSERT_NE(nullptr, context);
        EXPECT_EQ(primary, Pst::Long(store, Named(store, Mapi::NamedProps::PR_KORVEX_PRIMARY_STORE_IDX, PT_BOOLEAN)));
        EXPECT_EQ(1, Pst::Long(store, Named(store, Mapi::NamedProps::PR_STORE_HAS_BEEN_INITIALISED, PT_BOOLEAN)));
        EXPECT_TRUE(context->HasBeenInitialized());
        // The GAL map state is a PT_I2, which fills only the low 16 bits of the value union, so
        // the check masks with 0xFFFF and ignores what the upper half holds.
        if (primary) {
            // A store that never started its initial sync gets the new-style GAL map.
            EXPECT_EQ(2, Pst::Long(store, Named(store, Mapi::NamedProps::PR_KORVEX_GAL_ID_MAP_STATE, PT_I2)) & 0xFFFF);
            ASSERT_NE(nullptr, context->GetGalIdMapper());
            EXPECT_EQ(Mapi::IdMapper::IMT_GAL_USING_REFS, context->GetGalIdMapper()->GetType());
        } else {
            EXPECT_EQ(nullptr, context->GetGalIdMapper());
        }
        // Opening, unlike creating, succeeds only when the named timer exists already, so a handle
        // proves that a context made it. The GUID in the name is the owner's: the last argument 3
        // of Params gives 33333333-...-0305.
        HANDLE timer = OpenWaitableTimerW(SYNCHRONIZE, FALSE,
                                          L"KORVEX_STORE_SYNC_33333333-2222-3333-0305-060708090a0b");
        EXPECT_NE(nullptr, timer) << primary;
        if (timer) {
            CloseHandle(timer);
        }
        EXPECT_NE(0u, context->GetOwnerEntryID().cb);
        EXPECT_EQ(Mapi::IdMapper::IMT_ITEMS, context->GetIdMapper()->GetType());
        context->Release();
    }
}

// Another process that made the store's sync timer first (args: its name, an event to set once
// made) and waits for it to fire: 0 when it fired within 20 s.
KVX_CHILD_ROLE(store_timer_waiter)
{
    // CreateWaitableTimerW also succeeds when the name is taken and then sets
    // ERROR_ALREADY_EXISTS, so the last error has to be read right after it, before OpenEventW can
    // overwrite it.
    HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, args.at(0).c_str());
    const bool first = timer && GetLastError() != ERROR_ALREADY_EXISTS;
    HANDLE made = OpenEventW(EVENT_MODIFY_STATE, FALSE, args.at(1).c_str());
    // Exit code 2 means that the scene could not be set: the timer existed already or the event
    // was not found. It stays apart from 1, a timer that did not fire in time.
    if (!first || !made) {
        return 2;
    }
    // Signalled only once the timer exists, so the parent's context is set up afterwards and meets
    // a timer that this process made.
    SetEvent(made);
    const DWORD waited = WaitForSingleObject(timer, 20000);
    CloseHandle(made);
    CloseHandle(timer);
    return waited == WAIT_OBJECT_0 ? 0 : 1;
}

// The store's sync timer is a named kernel object: one that another process made first is the
// one the context opens, and the context's arming reaches that process.
TEST_F(StoreContextInit, TheStoreTimerAnotherProcessMadeIsTheOneTheContextArms)
{
    // A delay of one second lets the timer fire well within the 20 s that the child waits.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"PreSyncDelaySecsAfterLocalChange", 1);
    // The process id keeps test programs running side by side from signalling each other's event.
    const std::wstring madeName = L"kvx-store-timer-made-" + std::to_wstring(GetCurrentProcessId());
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, madeName.c_str());
    int waiter = -1;
    // RunChild returns the child's exit code and so blocks until the child ends. It gets its own
    // thread because the child is waiting for the arming that this thread still has to do.
    std::thread other([&] {
        waiter = RunChild("store_timer_waiter", {L"KORVEX_STORE_SYNC_33333333-2222-3333-0305-060708090a0b", madeName});
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(made, 30000));
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann Owner", L"ann@example.test", 3), L"Work");
    ASSERT_NE(nullptr, context);
    context->ScheduleStoreSync();
    // The join comes before the read of waiter: the other thread writes that plain int, and only
    // after the join is the value sure to be there.
    other.join();
    EXPECT_EQ(0, waiter) << "the other process's timer fired";
    context->Release();
    CloseHandle(made);
}

// A local change arms the store's sync timer after the delay setting; changes while it is
// pending push it back unless that would pass a minute; the fired timer is taken once.
TEST_F(StoreContextInit, ALocalChangeArmsTheStoreTimerWhichFiresOnce)
{
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"PreSyncDelaySecsAfterLocalChange", 1);
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann Owner", L"ann@example.test", 3), L"Work");
    ASSERT_NE(nullptr, context);
    EXPECT_FALSE(context->IsStoreSyncScheduled());
    context->ScheduleStoreSync();
    // The second change comes while the first is pending. With a delay of 1 s it stays inside the
    // minute, so the log shows one first request and one deferral.
    context->ScheduleStoreSync();
    EXPECT_EQ(1u, LogCount(L"No pending sync request"));
    EXPECT_EQ(1u, LogCount(L"Calling SetWaitableTimer() will defer sync -> allow call"));
    bool fired = false;
    // Asking also takes the signal, so the loop has to stop at the first true answer. It allows up
    // to 10 s for a timer of about one second, so a slow machine does not fail the test.
    for (int waited = 0; !fired && waited < 10000; waited += 50) {
        Sleep(50);
        fired = context->IsStoreSyncScheduled();
    }
    EXPECT_TRUE(fired);
    EXPECT_FALSE(context->IsStoreSyncScheduled()) << "taken once";
    EXPECT_EQ(1u, LogCount(L"was signaled to sync due to local change"));

    // With 60 s the first change still arms the timer, but the second would move the sync past the
    // one-minute limit, so it leaves the timer as it is.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"PreSyncDelaySecsAfterLocalChange", 60);
    context->ScheduleStoreSync();
    context->ScheduleStoreSync();
    EXPECT_EQ(1u, LogCount(L"Calling SetWaitableTimer() would exceed max -> don't call"));
    EXPECT_FALSE(context->IsStoreSyncScheduled()) << "not due for a minute";
    RegistrySandbox::Clean();
    context->Release();
}

// Forcing the initial sync drops the store's sync state; the mask and the existing-items flag are
// written together.
TEST_F(StoreContextInit, ForcedInitialSyncDropsTheSyncStateAndMarksTheItemsExisting)
{
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann Owner", L"ann@example.test", 3), L"Work");
    ASSERT_NE(nullptr, context);
    IMsgStore *store = m_first.store.Get();
    using Mapi::NamedProps;
    const ULONG token = Named(store, NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
    const ULONG status = Named(store, NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
    const ULONG progress = Named(store, NamedProps::PR_KORVEX_IS_RESPONSE, PT_BINARY);
    const ULONG besConfig = Named(store, NamedProps::PR_KORVEX_BES_CONFIG_INITIALIZED, PT_BOOLEAN);
    const ULONG mask = Named(store, NamedProps::PR_KORVEX_SYNC_MSG_TYPES, PT_LONG);
    const ULONG existing = Named(store, NamedProps::PR_KORVEX_IS_EXISTING, PT_BOOLEAN);
    // The four properties that a forced initial sync deletes. The mask and the existing-items flag
    // are kept apart because the same call writes them.
    const ULONG state[] = {token, status, progress, besConfig};
    BYTE progressBytes[] = {1, 2, 3};
    // The unforced pass comes first and shows that setting the mask alone leaves the state in
    // place. The state is written anew in each pass, so the forced one has something to delete.
    for (BOOL force : {FALSE, TRUE}) {
        SPropValue values[4] = {};
        values[0].ulPropTag = token;
        values[0].Value.lpszW = const_cast<wchar_t *>(L"token-17");
        values[1].ulPropTag = status;
        values[1].Value.i = 2;
        values[2].ulPropTag = progress;
        values[2].Value.bin = {sizeof(progressBytes), progressBytes};
        values[3].ulPropTag = besConfig;
        values[3].Value.b = TRUE;
        ASSERT_EQ(S_OK, store->SetProps(4, values, nullptr));
        // Status 2 stands for a completed initial sync, so the store starts each pass as fully
        // synchronised.
        ASSERT_TRUE(context->InitialSyncComplete());

        context->SetSyncMsgTypes(0x1F, force);
        for (ULONG tag : state) {
            EXPECT_EQ(force ? MAPI_E_NOT_FOUND : S_OK, Pst::PropError(store, tag)) << std::hex << tag << " " << force;
        }
        EXPECT_EQ(0x1F, Pst::Long(store, mask));
        EXPECT_EQ(force, Pst::Long(store, existing));
        EXPECT_EQ(0x1Fu, context->GetSyncMsgTypes());
        // Follows from the deletion: with the sync status gone, the store reads as one whose
        // initial sync never started.
        EXPECT_EQ(force ? FALSE : TRUE, context->InitialSyncStarted());
    }
    EXPECT_EQ(1u, LogCount(L"Setting SyncMsgTypes=0x1f, bForceInitialSync=1"));
    context->Release();
}

// The profile's requested mask goes to the store at logon; the initial sync starts over only for
// a store whose mask was 0.
TEST_F(StoreContextInit, RequestedMaskOfTheProfileForcesAnInitialSyncOnlyOverAnEmptyMask)
{
    IMsgStore *store = m_first.store.Get();
    // No context exists yet that could have set up the store's named properties, so this has to
    // come before the calls of Named below.
    Mapi::NamedPropsManager::SetNamedProps(store);
    using Mapi::NamedProps;
    const ULONG token = Named(store, NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
    const ULONG mask = Named(store, NamedProps::PR_KORVEX_SYNC_MSG_TYPES, PT_LONG);
    const ULONG existing = Named(store, NamedProps::PR_KORVEX_IS_EXISTING, PT_BOOLEAN);
    const struct {
        const char *name;
        bool hasMask;
        LONG before;
        // A missing mask is not the same as 0: it reads as 0xFFFFFFFF and so forces nothing. A
        // stored 0 is the one case that starts over, and a stored 3 is simply replaced by 0x1F.
        bool forced;
    } cases[] = {{"no mask yet", false, 0, false}, {"mask 0", true, 0, true}, {"mask 3", true, 3, false}};
    for (const auto &c : cases) {
        // The previous pass left 0x1F in the store. Without this deletion the case without a mask
        // would start with one.
        SizedSPropTagArray(1, stale) = {1, {mask}};
        ASSERT_EQ(S_OK, store->DeleteProps(reinterpret_cast<LPSPropTagArray>(&stale), nullptr));
        SPropValue values[2] = {};
        values[0].ulPropTag = token;
        values[0].Value.lpszW = const_cast<wchar_t *>(L"token-9");
        values[1].ulPropTag = mask;
        values[1].Value.l = c.before;
        // A count of 1 sends the token only, so the second value, although filled in, does not
        // reach the store.
        ASSERT_EQ(S_OK, store->SetProps(c.hasMask ? 2 : 1, values, nullptr)) << c.name;
        Mapi::ProfileParams params = Params(TRUE, L"Ann Owner", L"ann@example.test", 3);
        params.nSyncMsgTypes = 0x1F;
        IStoreContext *context = Setup(m_first, params, L"Work");
        ASSERT_NE(nullptr, context) << c.name;
        EXPECT_EQ(0x1Fu, context->GetSyncMsgTypes()) << c.name;
        EXPECT_EQ(c.forced ? MAPI_E_NOT_FOUND : S_OK, Pst::PropError(store, token)) << c.name;
        // The second case leaves the flag TRUE, so the third one also shows that an unforced
        // change sets it back to FALSE.
        EXPECT_EQ(c.forced ? TRUE : FALSE, Pst::Long(store, existing)) << c.name;
        context->Release();
        // Removes the context until the manager has none left for this key, so the next Setup runs
        // the whole initialisation again and does not find an initialised context.
        while (g_StoreContextManager.RemoveStoreContext(KeyOf(store))) {
        }
        Mapi::NamedPropsManager::SetNamedProps(store);
    }
}

// The mask and the sync state read as missing unless they have their own type.
TEST_F(StoreContextInit, SyncMaskAndSyncStateOfAnotherTypeReadAsMissing)
{
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann Owner", L"ann@example.test", 3), L"Work");
    ASSERT_NE(nullptr, context);
    IMsgStore *store = m_first.store.Get();
    using Mapi::NamedProps;
    const ULONG mask = Named(store, NamedProps::PR_KORVEX_SYNC_MSG_TYPES, PT_LONG);
    const ULONG status = Named(store, NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
    struct Case {
        const char *name;
        ULONG tag;  // 0: nothing stored
        LONG value;
        ULONG mask;
        BOOL started;
        BOOL complete;
    };
    // The mask and the status are told apart by their tag. A mask stored as a short of 5 reads as
    // 0xFFFFFFFF and not as 5, the same answer as for no mask. Status 1 means started, and 2 means
    // started and complete.
    const Case cases[] = {
        {"mask missing", 0, 0, 0xFFFFFFFF, FALSE, FALSE},
        {"mask 0", mask, 0, 0, FALSE, FALSE},
        {"mask of all bits", mask, -1, 0xFFFFFFFF, FALSE, FALSE},
        {"mask as a short", CHANGE_PROP_TYPE(mask, PT_I2), 5, 0xFFFFFFFF, FALSE, FALSE},
        {"mask as a boolean", CHANGE_PROP_TYPE(mask, PT_BOOLEAN), 1, 0xFFFFFFFF, FALSE, FALSE},
        {"initial sync started", status, 1, 0xFFFFFFFF, TRUE, FALSE},
        {"initial sync complete", status, 2, 0xFFFFFFFF, TRUE, TRUE},
        {"state as a long", CHANGE_PROP_TYPE(status, PT_LONG), 2, 0xFFFFFFFF, FALSE, FALSE},
    };
    for (const Case &c : cases) {
        // Both properties go before each case, so a value from the case before cannot stand in for
        // the one under test.
        SizedSPropTagArray(2, stale) = {2, {mask, status}};
        ASSERT_EQ(S_OK, store->DeleteProps(reinterpret_cast<LPSPropTagArray>(&stale), nullptr)) << c.name;
        if (c.tag) {
            SPropValue value{};
            value.ulPropTag = c.tag;
            // The value union has one member for each type, so the number has to be put into the
            // member that the tag's type names.
            if (PROP_TYPE(c.tag) == PT_I2) {
                value.Value.i = static_cast<short>(c.value);
            } else if (PROP_TYPE(c.tag) == PT_BOOLEAN) {
                value.Value.b = static_cast<unsigned short>(c.value);
            } else {
                value.Value.l = c.value;
            }
            ASSERT_EQ(S_OK, store->SetProps(1, &value, nullptr)) << c.name;
        }
        EXPECT_EQ(c.mask, context->GetSyncMsgTypes()) << c.name;
        EXPECT_EQ(c.started, context->InitialSyncStarted()) << c.name;
        EXPECT_EQ(c.complete, context->InitialSyncComplete()) << c.name;
    }
    // Only a lower bound, because several of the cases above ask for a status that is missing or
    // of another type.
    EXPECT_GT(LogCount(L"Failed to get PR_KORVEX_LAST_SYNC_STATUS. New profile?"), 0u);
    context->Release();
}

// An item asked for on demand goes to the download thread through the coordinator; without an
// answer the caller goes on after five seconds.
TEST_F(StoreContextInit, OneItemIsAskedForThroughTheCoordinatorAndWaitedForFiveSecondsAtMost)
{
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann Owner", L"ann@example.test", 3), L"Work");
    ASSERT_NE(nullptr, context);
    Sync::CSynchronizedDownloadCoordinator *coordinator = context->GetSynchronizedDownloadCoordinator();
    ASSERT_NE(nullptr, coordinator);
    std::atomic<LONG> asked{0};
    // Plays the part of the download thread: it waits for a request, notes the item id and then
    // signals done. The id is read before the done event, since after it the caller may go on to
    // another item.
    std::thread downloader([&] {
        if (WaitForSingleObject(coordinator->GetRequestEvent(), 20000) == WAIT_OBJECT_0) {
            asked = coordinator->GetRequestedItemId();
            SetEvent(coordinator->GetDoneEvent());
        }
    });
    ULONGLONG start = GetTickCount64();
    context->PostSingleMessageSyncEvent(4711);
    // Taken before the join, so the time the helper thread needs to end is not counted as part of
    // the wait.
    const ULONGLONG answered = GetTickCount64() - start;
    downloader.join();
    EXPECT_EQ(4711, asked.load());
    // The limit lies below the five seconds of the timeout, so a call that ran into the timeout
    // cannot pass as answered.
    EXPECT_LT(answered, 4500u) << "the answer ends the wait";
    EXPECT_EQ(1u, LogCount(L"Posting single message sync event for item 4711"));

    // A done event left over from an earlier item does not answer this one.
    SetEvent(coordinator->GetDoneEvent());
    start = GetTickCount64();
    context->PostSingleMessageSyncEvent(4712);
    // No thread answers this time. 4900 instead of 5000 leaves room for the coarse steps of
    // GetTickCount64, which are commonly 10 to 16 ms.
    EXPECT_GE(GetTickCount64() - start, 4900u);
    EXPECT_EQ(4712, coordinator->GetRequestedItemId());
    // A timeout of 0 only looks whether the event is set. The request outlives the caller's wait,
    // so a download thread that comes later can still take item 4712.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(coordinator->GetRequestEvent(), 0)) << "the request stays posted";
    context->Release();
}

// The delay setting at its edges: the due time never overflows, a second change re-arms the
// timer only while the sync would still start within a minute, and a value of another type is
// read as the catalogue's default of 5 seconds.
TEST_F(StoreContextInit, DelaySettingAtItsEdgesArmsTheTimerWithoutOverflow)
{
    struct Case {
        const char *name;
        bool text;  // the setting as a string
        DWORD seconds;
        bool firesAtOnce;
        bool secondRearms;
    };
    // The row with the string holds 60 on purpose: if the text were honoured, the second change
    // would be refused as in the row "60", but with the default of 5 it is allowed. 59 and 60 lie
    // on the two sides of the one-minute limit.
    const Case cases[] = {
        {"another type", true, 60, false, true},
        {"0", false, 0, true, true},
        {"59", false, 59, false, true},
        {"60", false, 60, false, false},
        {"0xFFFFFFFF", false, 0xFFFFFFFF, false, false},
    };
    // Each case gets an owner GUID of its own, from 21 upwards. The timer's name contains that
    // GUID, so a timer armed in one case cannot fire or count as pending in the next.
    BYTE seed = 20;
    for (const Case &c : cases) {
        if (c.text) {
            RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"PreSyncDelaySecsAfterLocalChange",
                                       std::to_wstring(c.seconds));
        } else {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"PreSyncDelaySecsAfterLocalChange", c.seconds);
        }
        IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann Owner", L"ann@example.test", ++seed), L"Work");
        ASSERT_NE(nullptr, context) << c.name;
        // The log keeps the lines of the earlier cases, so both counts are noted first and only
        // the increase is checked.
        const size_t deferred = LogCount(L"Calling SetWaitableTimer() will defer sync -> allow call");
        const size_t refused = LogCount(L"Calling SetWaitableTimer() would exceed max -> don't call");
        context->ScheduleStoreSync();
        bool fired = false;
        for (int waited = 0; c.firesAtOnce && !fired && waited < 5000; waited += 20) {
            Sleep(20);
            fired = context->IsStoreSyncScheduled();
        }
        // For a timer that fires at once, the loop has already taken the signal, so fired decides.
        // For the others the loop does not run, and this single look must find nothing due.
        EXPECT_EQ(c.firesAtOnce, fired || context->IsStoreSyncScheduled()) << c.name;
        if (!c.firesAtOnce) {
            context->ScheduleStoreSync();
            // One of the two messages appears once and the other not at all, so together the
            // checks show which way the second change went.
            EXPECT_EQ(deferred + (c.secondRearms ? 1 : 0), LogCount(L"will defer sync -> allow call")) << c.name;
            EXPECT_EQ(refused + (c.secondRearms ? 0 : 1), LogCount(L"would exceed max -> don't call")) << c.name;
        }
        // SetWaitableTimer takes the due time as a signed 64-bit number of 100 ns units.
        // 0xFFFFFFFF seconds is about 4.3 * 10^16 of them, which fits in 64 bits but in no 32-bit
        // step on the way.
        EXPECT_EQ(0u, LogCount(L"SetWaitableTimer failed")) << c.name;
        context->Release();
        while (g_StoreContextManager.RemoveStoreContext(KeyOf(m_first.store.Get()))) {
        }
    }
    RegistrySandbox::Clean();
}

TEST_F(StoreContextInit, EverySecondExceptionInARowForOneItemIsSkipped)
{
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann Owner", L"ann@example.test", 3), L"Work");
    ASSERT_NE(nullptr, context);
    struct Case {
        std::vector<LONG> ids;
        std::vector<bool> skips;
    } cases[] = {
        {{7, 7, 7, 7}, {false, true, false, true}},
        {{8, 9, 8}, {false, false, false}},
    };
    for (const Case &c : cases) {
        for (size_t i = 0; i < c.ids.size(); ++i) {
            EXPECT_EQ(c.skips[i], context->SkipSyncExceptionForId(c.ids[i])) << c.ids[i] << " #" << i;
        }
    }
    context->Release();
}

// Once the initial sync has started, the recorded state decides: 2 as a PT_I2 gives the new style,
// while a missing state or a 2 stored as a long gives the map by KOR ids.
TEST_F(StoreContextInit, GalMapStyleFollowsTheStoreOnceItsInitialSyncStarted)
{
    struct Case {
        const char *name;
        ULONG tag;  // 0: no state recorded
        LONG value;
        Mapi::IdMapper::_IdMapperType expected;
    };
    IMsgStore *store = m_first.store.Get();
    Mapi::NamedPropsManager::SetNamedProps(store);
    const ULONG state = Named(store, Mapi::NamedProps::PR_KORVEX_GAL_ID_MAP_STATE, PT_I2);
    const Case cases[] = {{"new style", state, 2, Mapi::IdMapper::IMT_GAL_USING_REFS},
                          {"missing", 0, 0, Mapi::IdMapper::IMT_GAL_USING_KOR_IDS},
                          {"another type", CHANGE_PROP_TYPE(state, PT_LONG), 2, Mapi::IdMapper::IMT_GAL_USING_KOR_IDS}};
    for (const Case &c : cases) {
        // The state is deleted under both types, because the cases write it once as a short and
        // once as a long.
        SizedSPropTagArray(2, stale) = {2, {state, CHANGE_PROP_TYPE(state, PT_LONG)}};
        store->DeleteProps(reinterpret_cast<LPSPropTagArray>(&stale), nullptr);
        SPropValue values[2] = {};
        // Status 1 marks the initial sync as started. Without it the store would count as new and
        // get the new-style map whatever its state says.
        values[0].ulPropTag = Named(store, Mapi::NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
        values[0].Value.i = 1;
        values[1].ulPropTag = c.tag;
        if (PROP_TYPE(c.tag) == PT_I2) {
            values[1].Value.i = static_cast<short>(c.value);
        } else {
            values[1].Value.l = c.value;
        }
        ASSERT_EQ(S_OK, store->SetProps(c.tag ? 2 : 1, values, nullptr)) << c.name;
        IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
        ASSERT_NE(nullptr, context);
        EXPECT_TRUE(context->InitialSyncStarted());
        ASSERT_NE(nullptr, context->GetGalIdMapper()) << c.name;
        EXPECT_EQ(c.expected, context->GetGalIdMapper()->GetType()) << c.name;
        context->Release();
        while (g_StoreContextManager.RemoveStoreContext(KeyOf(store))) {
        }
        Mapi::NamedPropsManager::SetNamedProps(store);
    }
}

TEST_F(StoreContextInit, AnInitialisedStoreWithoutItsIdMapRebuildsItFromTheStamps)
{
    // The mapping count sizes the progress window only: of another type it is no count at all.
    for (KvxPstTest::Logon *logon : {&m_first, &m_second}) {
        IMsgStore *store = logon->store.Get();
        Mapi::NamedPropsManager::SetNamedProps(store);
        // The message carries the id 4711 on itself, and the context's map can learn of it only by
        // reading that stamp. The id is set after the first save, so a second SaveChanges is
        // needed to put it into the store.
        ComPtr<IMessage> message = Pst::SavedMessage(Pst::Ipm(store).Get(), L"stamped");
        Mapi::KorvexMailItemBase(message.Get()).KorvexId(4711);
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        GUID countSet = {0xAD79864A, 0xA8E8, 0x45B1, {0xBE, 0x3A, 0x2C, 0x37, 0x02, 0xB3, 0xC3, 0x5D}};
        MAPINAMEID name{&countSet, MNID_ID, {1}};
        MAPINAMEID *names[] = {&name};
        SPropTagArray *tags = nullptr;
        // The tags returned for named properties carry an id but no usable type, so the type is
        // put in below, and differently for the two stores. MAPI_CREATE assigns an id if the name
        // has none yet.
        ASSERT_EQ(S_OK, store->GetIDsFromNames(1, names, MAPI_CREATE, &tags));
        SPropValue values[2] = {};
        // The store claims to be initialised although no id map was made for it, and this
        // combination is what leads to the rebuild.
        values[0].ulPropTag = Named(store, Mapi::NamedProps::PR_STORE_HAS_BEEN_INITIALISED, PT_BOOLEAN);
        values[0].Value.b = TRUE;
        if (logon == &m_first) {
            values[1].ulPropTag = PROP_TAG(PT_STRING8, PROP_ID(tags->aulPropTag[0]));
            values[1].Value.lpszA = const_cast<char *>("five");
        } else {
            values[1].ulPropTag = PROP_TAG(PT_LONG, PROP_ID(tags->aulPropTag[0]));
            values[1].Value.l = 5;
        }
        MAPIFreeBuffer(tags);
        ASSERT_EQ(S_OK, store->SetProps(2, values, nullptr));
        // Both stores are set up as delegates, so the type of the count is what differs between
        // the two passes.
        IStoreContext *context = Setup(*logon, Params(FALSE, L"Bob", L"bob@example.test", 2), L"Work");
        ASSERT_NE(nullptr, context);
        EXPECT_TRUE(context->GetIdMapper()->Contains(4711)) << (logon == &m_first ? "count of another type" : "count");
        context->Release();
    }
    // One rebuild for each store: a count of another type neither prevents the rebuild nor causes
    // a second one.
    EXPECT_EQ(2u, LogCount(L"Rebuilding IDM"));
}

// The first use of a delegate store in another process (args: the store's file): 0 when it found
// the reminders folder that the first process made and made none of its own.
KVX_CHILD_ROLE(reminders_first_use)
{
    if (MAPIInitialize(nullptr) != S_OK) {
        return 10;
    }
    // The settings of the parent process do not reach this one, so the MAPI allocators are handed
    // to the memory helper here, before any store is opened.
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    int code = 0;
    {
        // The inner block ends the lives of the log capture and the logon before MAPIUninitialize,
        // as MAPI objects have to be released while MAPI is still initialised.
        LogCapture log;
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)));
        IStoreContext *context = logon.store ? SetupInChild(logon, Params(FALSE, L"Bob", L"bob@example.test", 2)) : nullptr;
        if (!context) {
            // The exit codes tell the parent how far the child came: 10 MAPI did not start, 11 no
            // store or context, 12 the folder was not found, 13 a folder was created or there is
            // not exactly one.
            code = 11;
        } else {
            context->PostMSProvLogonInit();
            if (log.Count(Util::LogBits::General, L"Found KorvexRemindersDummy folder") != 1) {
                code = 12;
            } else if (log.Count(Util::LogBits::General, L"Creating KorvexRemindersDummy folder") != 0 ||
                       RootFoldersNamed(logon.store.Get(), L"KorvexRemindersDummy").size() != 1) {
                code = 13;
            }
            context->Release();
            while (g_StoreContextManager.RemoveStoreContext(KeyOf(logon.store.Get()))) {
            }
        }
        Rpc::UserSession::ReleaseSupportObject(L"Work");
    }
    MAPIUninitialize();
    return code;
}

TEST_F(StoreContextInit, FirstUseOfADelegateStorePointsItsRemindersAtAnEmptyFolderOnce)
{
    IMsgStore *store = m_second.store.Get();
    IStoreContext *context = Setup(m_second, Params(FALSE, L"Bob", L"bob@example.test", 2), L"Work");
    ASSERT_NE(nullptr, context);
    context->PostMSProvLogonInit();
    std::vector<std::vector<BYTE>> dummies = RootFoldersNamed(store, L"KorvexRemindersDummy");
    ASSERT_EQ(1u, dummies.size());
    ComPtr<IMAPIFolder> root = Root(store);
    ULONG same = 0;
    const std::vector<BYTE> pointer = Pst::Binary(root.Get(), kRemindersOnline);
    ASSERT_FALSE(pointer.empty());
    // Two entry ids may differ in their bytes and still name the same folder, so the store is
    // asked and the bytes are not compared.
    EXPECT_EQ(S_OK, store->CompareEntryIDs(KvxPstTest::Cb(pointer), KvxPstTest::Eid(pointer),
                                           KvxPstTest::Cb(dummies[0]), KvxPstTest::Eid(dummies[0]), 0, &same));
    EXPECT_TRUE(same);
    // A repeated call on the same context must not run the first use again, so the log still shows
    // a single creation.
    context->PostMSProvLogonInit();
    EXPECT_EQ(1u, LogCount(L"Creating KorvexRemindersDummy folder"));

    // Another process's first use of the store finds the folder and creates nothing.
    context->Release();
    while (g_StoreContextManager.RemoveStoreContext(KeyOf(store))) {
    }
    // The child opens the second store's file by its path and sets it up as the same delegate.
    // Exit code 0 already says that it found one folder; the next line checks this again from
    // here.
    EXPECT_EQ(0, RunChild("reminders_first_use", {(m_dir / L"second.kdb").wstring()}));
    EXPECT_EQ(1u, RootFoldersNamed(store, L"KorvexRemindersDummy").size());

    // The primary store has no such folder.
    IStoreContext *primary = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    primary->PostMSProvLogonInit();
    EXPECT_TRUE(RootFoldersNamed(m_first.store.Get(), L"KorvexRemindersDummy").empty());
    // The primary store's own reminders pointer stays unset as well, so the first use leaves it
    // alone.
    EXPECT_TRUE(Pst::Binary(Root(m_first.store.Get()).Get(), kRemindersOnline).empty());
    primary->Release();
}

TEST_F(StoreContextInit, RemindersThatNameAMessageOrADeletedFolderGetANewFolder)
{
    IMsgStore *store = m_second.store.Get();
    ComPtr<IMAPIFolder> ipm = Pst::Ipm(store);
    ComPtr<IMessage> message = Pst::SavedMessage(ipm.Get(), L"not a folder");
    ComPtr<IMAPIFolder> gone = Pst::NewFolder(ipm.Get(), L"Gone");
    // The id is copied while the folder is open, then the folder is released and deleted. What
    // remains is a well-formed id that leads nowhere.
    const std::vector<BYTE> goneId = Pst::EntryIdOf(gone.Get());
    gone = ComPtr<IMAPIFolder>();
    ASSERT_EQ(S_OK, ipm->DeleteFolder(KvxPstTest::Cb(goneId), KvxPstTest::Eid(goneId), 0, nullptr, DEL_FOLDERS));
    // Two ways for a pointer to be wrong: it opens an object that is no folder, or it opens
    // nothing. Both have to be replaced, so an existing property value alone is not enough to skip
    // the creation.
    for (const std::vector<BYTE> &bad : {Pst::EntryIdOf(message.Get()), goneId}) {
        ComPtr<IMAPIFolder> root = Root(store);
        SPropValue value{};
        value.ulPropTag = kRemindersOnline;
        value.Value.bin = {KvxPstTest::Cb(bad), const_cast<BYTE *>(bad.data())};
        Pst::Set(root.Get(), value);
        IStoreContext *context = Setup(m_second, Params(FALSE, L"Bob", L"bob@example.test", 2), L"Work");
        ASSERT_NE(nullptr, context);
        context->PostMSProvLogonInit();
        const std::vector<BYTE> pointer = Pst::Binary(Root(store).Get(), kRemindersOnline);
        EXPECT_NE(bad, pointer);
        // Opening the new pointer proves more than a changed value: it has to lead to an existing
        // folder with the expected name.
        ComPtr<IMAPIFolder> folder = Pst::OpenFolder(store, pointer);
        ASSERT_TRUE(folder);
        EXPECT_EQ(L"KorvexRemindersDummy", Pst::Text(folder.Get(), PR_DISPLAY_NAME_W));
        context->Release();
        while (g_StoreContextManager.RemoveStoreContext(KeyOf(store))) {
        }
        // The next case starts without the folder.
        ComPtr<IMAPIFolder> rootAgain = Root(store);
        for (const std::vector<BYTE> &dummy : RootFoldersNamed(store, L"KorvexRemindersDummy")) {
            rootAgain->DeleteFolder(KvxPstTest::Cb(dummy), KvxPstTest::Eid(dummy), 0, nullptr, DEL_FOLDERS);
        }
    }
}

TEST_F(StoreContextInit, TwoThreadsMakingTheFirstUseAtOnceRunItOnce)
{
    IStoreContext *context = Setup(m_second, Params(FALSE, L"Bob", L"bob@example.test", 2), L"Work");
    ASSERT_NE(nullptr, context);
    std::atomic<int> ready{0};
    auto firstUse = [&] {
        // MAPI has to be initialised on each thread that uses it, so each thread pairs its own
        // call with MAPIUninitialize.
        MAPIInitialize(nullptr);
        ++ready;
        // Neither thread goes on until both have counted themselves, so the two calls start as
        // close together as possible. Sleep(0) gives up the rest of the time slice while waiting.
        while (ready < 2) {
            Sleep(0);
        }
        context->PostMSProvLogonInit();
        MAPIUninitialize();
    };
    std::thread one(firstUse);
    std::thread two(firstUse);
    one.join();
    two.join();
    // The log shows that the creation ran once, and the folder count that the store agrees. A
    // second creation would show up in either.
    EXPECT_EQ(1u, LogCount(L"Creating KorvexRemindersDummy folder"));
    EXPECT_EQ(1u, RootFoldersNamed(m_second.store.Get(), L"KorvexRemindersDummy").size());
    context->Release();
}

TEST_F(StoreContextInit, FixedServerFolderIdsAreBoundToTheFoldersThatExist)
{
    IMsgStore *store = m_first.store.Get();
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    ASSERT_NE(nullptr, context);
    EXPECT_TRUE(context->FixSpecialFolderIDMappings());
    Mapi::IdMapper *map = context->GetIdMapper();
    struct Case {
        long serverId;
        bool bound;
    };
    // The initialised primary store has its standard folders; ids without one stay unbound.
    for (const Case &c : {Case{1, true}, Case{2, true}, Case{3, false}, Case{5, true}, Case{6, true}, Case{7, true},
                          Case{8, true}, Case{9, false}, Case{10, true}, Case{11, true}, Case{12, false},
                          Case{14, false}, Case{15, true}}) {
        EXPECT_EQ(c.bound, map->Contains(c.serverId) != FALSE) << c.serverId;
    }
    ULONG cb = 0;
    BYTE *eid = nullptr;
    // Contains only tells that an id is bound to something. For id 1 the bound entry id is fetched
    // and compared with the store's IPM subtree.
    ASSERT_TRUE(map->Get(1, &cb, &eid));
    ULONG same = 0;
    const std::vector<BYTE> ipm = Pst::Binary(store, PR_IPM_SUBTREE_ENTRYID);
    EXPECT_EQ(S_OK, store->CompareEntryIDs(cb, reinterpret_cast<LPENTRYID>(eid), KvxPstTest::Cb(ipm),
                                           KvxPstTest::Eid(ipm), 0, &same));
    EXPECT_TRUE(same);
    // Get gives the caller a buffer of its own, which goes back through the project's memory
    // helper.
    Mapi::Memory::FreeBuffer(eid);
    context->Release();
}

// Reads the whole stream of the store's category list message. An empty result can mean an empty
// stream as well as one that could not be opened; a failure to get the message is recorded in
// addition.
std::vector<BYTE> CategoryList(IMsgStore *store)
{
    Mapi::OutlookCategories categories(store);
    IMessage *message = nullptr;
    EXPECT_EQ(S_OK, categories.GetMCLMsg(&message));
    std::vector<BYTE> bytes;
    ComPtr<IStream> stream;
    if (!message || FAILED(message->OpenProperty(Mapi::PR_ROAMING_XMLSTREAM, &IID_IStream, STGM_READ, 0,
                                                 reinterpret_cast<LPUNKNOWN *>(stream.Put())))) {
        return bytes;
    }
    BYTE chunk[65536];
    ULONG read = 0;
    // A stream may return fewer bytes than asked for, so each round appends only what was read,
    // and the loop ends when a read succeeds with 0 bytes or fails.
    while (SUCCEEDED(stream->Read(chunk, sizeof(chunk), &read)) && read) {
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    return bytes;
}

TEST_F(StoreContextInit, CategoryListGoesToEveryStoreButTheOneToSkip)
{
    IStoreContext *primary = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    IStoreContext *delegate = Setup(m_second, Params(FALSE, L"Bob", L"bob@example.test", 2), L"Work");
    ASSERT_TRUE(primary && delegate);
    const std::vector<BYTE> before = CategoryList(m_first.store.Get());
    std::string list = "<?xml version=\"1.0\"?><categories>";
    // More than 200 KB, so reading it back takes several of the 64 KB chunks. The current length
    // in each name makes the entries differ, so a lost or repeated piece changes the list.
    while (list.size() < 200 * 1024) {
        list += "<category name=\"Cat " + std::to_string(list.size()) + "\" color=\"1\"/>";
    }
    list += "</categories>";
    g_StoreContextManager.UpdateAllMasterCatListMsgs(reinterpret_cast<const BYTE *>(list.data()),
                                                      static_cast<ULONG>(list.size()), primary);
    EXPECT_EQ(std::vector<BYTE>(list.begin(), list.end()), CategoryList(m_second.store.Get()));
    EXPECT_EQ(before, CategoryList(m_first.store.Get())) << "the skipped store keeps its list";

    // An empty list and one of 10 MB are written as they are.
    delegate->UpdateMasterCatListMsg(nullptr, 0);
    EXPECT_TRUE(CategoryList(m_second.store.Get()).empty());
    std::vector<BYTE> huge(10 * 1024 * 1024);
    for (size_t i = 0; i < huge.size(); ++i) {
        // The pattern repeats every 23 bytes, and 65536 % 23 = 9, so neighbouring 64 KB blocks
        // start with different letters and blocks that were swapped would be noticed.
        huge[i] = static_cast<BYTE>('a' + i % 23);
    }
    delegate->UpdateMasterCatListMsg(huge.data(), static_cast<ULONG>(huge.size()));
    EXPECT_TRUE(CategoryList(m_second.store.Get()) == huge);
    primary->Release();
    delegate->Release();
}

TEST_F(StoreContextInit, LastLocalStoreErrorGoesToTheStoreProvidersSection)
{
    ProfileSandbox profiles;
    KvxPstTest::PstProfile profile("KdbErrorProfile");
    ASSERT_EQ(S_OK, profile.Create());
    Mapi::ProfileParams params = Params(TRUE, L"Ann", L"ann@example.test", 1);
    // The service's uid is what leads from the context to the profile section. With the profile
    // name given to Setup, it makes the error land in this profile.
    params.uidService = profile.ServiceUid();
    IStoreContext *context = Setup(m_first, params, L"KdbErrorProfile");
    ASSERT_NE(nullptr, context);
    context->SetLastKDBError(static_cast<HRESULT>(0x80040600));
    EXPECT_EQ(static_cast<HRESULT>(0x80040600), context->GetLastKDBError());
    EXPECT_TRUE(LogHas(L"Set last KDB Error=0x80040600"));
    ComPtr<IProfSect> section = profile.ProviderSection();
    ASSERT_TRUE(section);
    // The property is a signed PT_LONG, so the HRESULT is compared by its bits: 0x80040600 is a
    // negative number there.
    EXPECT_EQ(static_cast<LONG>(0x80040600), Pst::Long(section.Get(), PR_KORVEX_LAST_KDB_ERROR));

    // A service without that provider changes nothing.
    params.uidService = MAPIUID{{9, 9, 9}};
    // The same context is initialised again, now with a service uid that the profile does not
    // have, so there is no section to write the next error to.
    context->InitStoreContext(m_first.support, L"KdbErrorProfile", params);
    context->SetLastKDBError(MAPI_E_CORRUPT_DATA);
    EXPECT_EQ(S_OK, context->GetLastKDBError()) << "the copy keeps what the parameters said";
    // The section that the first uid led to must keep its earlier error and not take on the new
    // one.
    EXPECT_EQ(static_cast<LONG>(0x80040600), Pst::Long(section.Get(), PR_KORVEX_LAST_KDB_ERROR));
    context->Release();
}

TEST_F(StoreContextInit, IdMapperIsFoundByTheOwnersGuidTextOnly)
{
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    IStoreContext *other = Setup(m_second, Params(FALSE, L"Bob", L"bob@example.test", 2), L"Work");
    ASSERT_TRUE(context && other);
    // The lookup with an empty text goes by the session's profile name, so it has to be set first.
    // It is cleared at the end so that later tests do not inherit it.
    Rpc::UserSession::SetGlobalProfileName(L"Work");
    struct Case {
        const wchar_t *text;
        IStoreContext *owner;
    };
    // The GUID has to match as text, character by character: the same GUID in braces, in upper
    // case or one digit short finds nothing.
    const Case cases[] = {
        {L"11111111-2222-3333-0105-060708090a0b", context},
        {L"22222222-2222-3333-0205-060708090a0b", other},
        {L"", context},  // the primary store of the session's profile
        {L"{11111111-2222-3333-0105-060708090a0b}", nullptr},
        {L"11111111-2222-3333-0105-060708090A0B", nullptr},
        {L"11111111-2222-3333-0105-060708090a0", nullptr},
    };
    for (const Case &c : cases) {
        Mapi::IdMapper *expected = c.owner ? c.owner->GetIdMapper() : nullptr;
        EXPECT_EQ(expected, g_StoreContextManager.GetIdMapperFromAccountGuid(c.text)) << c.text;
        // The exported function must answer like the manager for each text, including those that
        // find nothing.
        EXPECT_EQ(expected, Store::StoreExports::IdMapperFromAcntGuid(c.text)) << c.text;
    }
    EXPECT_EQ(nullptr, g_StoreContextManager.GetIdMapperFromAccountGuid(nullptr));
    Rpc::UserSession::SetGlobalProfileName(L"");
    context->Release();
    other->Release();
}

TEST_F(StoreContextInit, MessagesTheSystemMakesCarryTheStoreOwnersIdentity)
{
    IStoreContext *delegate = Setup(m_second, Params(FALSE, L"Bob Delegate", L"bob@example.test", 2), L"Work");
    ASSERT_NE(nullptr, delegate);
    ComPtr<IMAPIFolder> ipm = Pst::Ipm(m_second.store.Get());
    ComPtr<IMessage> message = Pst::NewMessage(ipm.Get());
    EXPECT_EQ(E_FAIL, delegate->ApplyOutlookAccountProperties(message.Get(), TRUE, FALSE))
        << "the received-by identity needs the profile's primary context";
    EXPECT_TRUE(LogHas(L"could not obtain primary store context"));
    // Without the received-by part no primary context is needed, so the same call succeeds now,
    // and the next line shows that neither call has written a received-by address.
    EXPECT_EQ(S_OK, delegate->ApplyOutlookAccountProperties(message.Get(), FALSE, FALSE));
    EXPECT_EQ(MAPI_E_NOT_FOUND, Pst::PropError(message.Get(), PR_RECEIVED_BY_EMAIL_ADDRESS_W));

    IStoreContext *primary = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    ASSERT_NE(nullptr, primary);
    // With a primary context in the profile the call succeeds, but the identity written is that of
    // the delegate store's owner, Bob, and not Ann's.
    EXPECT_EQ(S_OK, delegate->ApplyOutlookAccountProperties(message.Get(), TRUE, FALSE));
    EXPECT_EQ(L"bob@example.test", Pst::Text(message.Get(), PR_RECEIVED_BY_EMAIL_ADDRESS_W));
    EXPECT_EQ(L"bob@example.test", Pst::Text(message.Get(), PR_RCVD_REPRESENTING_EMAIL_ADDRESS_W));
    EXPECT_EQ(L"Bob Delegate", Pst::Text(message.Get(), PR_RECEIVED_BY_NAME_W));
    EXPECT_EQ(L"SMTP", Pst::Text(message.Get(), PR_RECEIVED_BY_ADDRTYPE_W));
    const SBinary owner = delegate->GetOwnerEntryID();
    // The SBinary points at memory that the caller does not free, so the bytes are copied for the
    // comparison while the context is still held.
    EXPECT_EQ(std::vector<BYTE>(owner.lpb, owner.lpb + owner.cb), Pst::Binary(message.Get(), PR_RECEIVED_BY_ENTRYID));
    EXPECT_TRUE(delegate->DoWeNeedToSubmitThisMessage(message.Get()));
    EXPECT_FALSE(delegate->IsPersonaEmail(L"bob@example.test"));
    primary->Release();
    delegate->Release();
}

TEST_F(StoreContextInit, OwnerWithoutGuidOrAddressesIsNoMatchForAnyone)
{
    // Apart from the delegate flag nothing is filled in, so the context has an owner without name,
    // address or GUID. It must still be created.
    Mapi::ProfileParams empty;
    empty.bPrimaryStore = FALSE;
    IStoreContext *context = Setup(m_second, empty, L"Work");
    ASSERT_NE(nullptr, context);
    EXPECT_STREQ(L"", context->GetStoreOwnerEmail());
    EXPECT_EQ(nullptr, g_StoreContextManager.GetIdMapperFromAccountGuid(L"00000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(LogHas(L"Can't find StoreOwnerGuid"));
    EXPECT_FALSE(g_StoreContextManager.OnStoreClosed(L"bob@example.test"));
    SBinary eid{};
    // Either answer is accepted for an empty user. If the call succeeds, the buffer belongs to the
    // caller and is freed here.
    if (g_StoreContextManager.GetMailboxEidForUser(L"", eid)) {
        Mapi::Memory::FreeBuffer(eid.lpb);
    }
    context->Release();
}

// In the search indexer's host: the initialisation only marks the store, and the first use
// does nothing. args: the folder of the store file.
KVX_CHILD_ROLE(search_indexer_context)
{
    // The role makes sense only in a process that counts as the search host, so any other one ends
    // with 10 before a store is touched.
    if (Util::GetApplicationType() != Util::AppTypeSearchProtocolHost || MAPIInitialize(nullptr) != S_OK) {
        return 10;
    }
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    int code = 0;
    {
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / L"indexed.kdb");
        IMsgStore *store = logon.store.Get();
        Mapi::NamedPropsManager::SetNamedProps(store);
        // The steps are done one by one here so that the result of InitStoreContext itself can be
        // checked.
        g_StoreContextManager.SetupContextForStore(store, store, L"Work");
        IStoreContext *context = nullptr;
        g_StoreContextManager.GetContextForStore(store, &context, 0);
        Mapi::ProfileParams params = Params(FALSE, L"Bob", L"bob@example.test", 2);
        // A mask is requested on purpose. Afterwards GetSyncMsgTypes must still give 0xFFFFFFFF,
        // the answer for a store without a mask, which shows that the 5 was not written.
        params.nSyncMsgTypes = 5;
        const ULONG mark = Named(store, Mapi::NamedProps::PR_KORVEX_PRIMARY_STORE_IDX, PT_BOOLEAN);
        if (!context || !context->InitStoreContext(logon.support, L"Work", params)) {
            code = 1;
        } else if (Pst::PropError(store, mark) != S_OK || Pst::Long(store, mark) != 0) {
            // Each exit code names one stage: 1 no context or a failed initialisation, 2 the store
            // not marked as a delegate, 3 more set up than the mark, 4 a reminders folder made by
            // the first use.
            code = 2;
        } else if (context->GetOwnerEntryID().cb != 0 || context->GetSyncMsgTypes() != 0xFFFFFFFF || context->GetSynchronizer()) {
            code = 3;
        } else {
            context->PostMSProvLogonInit();
            if (!RootFoldersNamed(store, L"KorvexRemindersDummy").empty()) {
                code = 4;
            }
        }
        if (context) {
            context->Release();
        }
        g_StoreContextManager.RemoveStoreContext(store);
    }
    MAPIUninitialize();
    return code;
}

TEST_F(StoreContextInit, InTheSearchIndexerOnlyTheStoreIsMarked)
{
    // A program under this file name runs the role, which itself checks that it counts as the
    // search host and so cannot pass by accident in an ordinary test process.
    const ProcessResult run = RunProgram(BinDir() + L"\\SearchProtocolHost.exe",
                                         {L"--child=search_indexer_context", m_dir.Path().wstring()}, 60000);
    // The exit code means something only if the child ended within the 60 s, so this has to be
    // settled first.
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
}

}  // namespace StoreContextTestFile
}  // namespace Korvex::Test
