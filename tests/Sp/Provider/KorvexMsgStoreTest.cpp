// The logon and store pair as the provider's logon builds it, over logons of the personal-folders
// stand-in with their contexts set up: wrapping, mapped and computed properties, log-off and
// re-pairing, the diagnostic commands, the private manage-store interface and bad input.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Context/MapiStoreFolders.h"
#include "Context/StoreContext.h"
#include "Context/StoreContextManager.h"
#include "IdMap/IdMapper.h"
#include "Provider/CustomActions.h"
#include "Environment/ProcessIdentity.h"
#include "IKorvexManageStore.h"
#include "LoggingFixture.h"
#include "Mapi/Folder.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/KorvexMailItemBase.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "Objects/KorvexMAPIFolder.h"
#include "Objects/KorvexMessage.h"
#include "PstFixture.h"
#include "RegistrySandbox.h"
#include "Provider/KorvexMSLogon.h"
#include "Provider/KorvexMSProvider.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/ObjectManager.h"
#include "Provider/StoreProps.h"
#include "Rpc/UserSession.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace KorvexMsgStoreTestFile {

using KvxPstTest::ComPtr;
using Mapi::NamedProps;
using Store::g_StoreContextManager;
using Store::IStoreContext;
using Store::KorvexMessage;
using Store::KorvexMsgStore;
using Store::KorvexMSLogon;
namespace ObjectManager = Store::ObjectManager;

// One profile name runs through the global user session, the contexts, the parameters and the
// registered support object. A pair made under another name would not be matched with what SetUp
// registers and TearDown releases.
constexpr wchar_t kProfile[] = L"KvxStoreProfile";
// Asked for as a binary tag; a wrapped message is expected to answer it with its entry id, not
// with a key of its own.
constexpr ULONG kSourceKey = PROP_TAG(PT_BINARY, 0x65E0);

// The using-declarations put the helpers of PstTest into a public scope. KorvexMsgStoreTest
// derives from LoggingTest instead, so it can reach them only by qualified static calls such as
// Pst::Ipm.
struct Pst : KvxPstTest::PstTest {
    using PstTest::Binary;
    using PstTest::Contents;
    using PstTest::EntryIdOf;
    using PstTest::EntryIds;
    using PstTest::Ipm;
    using PstTest::NewFolder;
    using PstTest::OpenFolder;
    using PstTest::OpenMessage;
    using PstTest::PropError;
    using PstTest::SavedMessage;
    using PstTest::Set;
};

// The entry id read here is the key under which the context manager finds and removes a store's
// context, so it ties the MAPI store to the manager's bookkeeping.
std::vector<BYTE> KeyOf(IMsgStore *store)
{
    return Pst::Binary(store, PR_STORE_ENTRYID);
}

// Copies the bytes so that entry ids can be compared by value and outlive the MAPI buffer they
// came in. With cb of 0 the result is an empty vector.
std::vector<BYTE> Bytes(const SBinary &bin)
{
    return std::vector<BYTE>(bin.lpb, bin.lpb + bin.cb);
}

// One logon of the stand-in with its context and its wrapped pair.
struct Pair {
    // Owns the unwrapped logon, store and support object. The tests take raw pointers from it, so
    // it must outlive the wrappers below, and DropPair resets it last.
    KvxPstTest::Logon pst;
    // Holds the reference that GetContextForStore handed out. It stays null for a pair made
    // without a context, and a test that releases it early must also set it to null.
    IStoreContext *context = nullptr;
    KorvexMsgStore *store = nullptr;  // one reference, the test's
    KorvexMSLogon *logon = nullptr;   // one reference, the test's
    std::vector<BYTE> key;            // the store's key, read while its logon is alive
};

class KorvexMsgStoreTest : public LoggingTest {
protected:
    void SetUp() override
    {
        // Logging starts before any store is opened, because several tests later search or count
        // the texts written in the meantime.
        Start({{L"AreaGen", 1}, {L"AreaMAPI", 1}, {L"DetailCmntGen", 1}, {L"ThreadAllThreads", 1}});
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        // Buffers of the code under test come from the MAPI allocator, so the tests can free what
        // the wrappers return with MAPIFreeBuffer. A different allocator here would make those
        // frees invalid.
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        // Named-property ids belong to one store file, and the manager is shared by the tests of a
        // process. Each test therefore starts with it cleared, and MakePair registers the mapping
        // of every store it opens.
        Mapi::NamedPropsManager::Cleanup();
        Rpc::UserSession::SetGlobalProfileName(kProfile);
        MakePair(m_primary, L"primary.kdb", Primary());
        // An ASSERT inside MakePair returns from MakePair alone, not from its caller. The pointers
        // are therefore checked again here, so that no test body runs with half a pair.
        ASSERT_TRUE(m_primary.store && m_primary.logon);
        Rpc::UserSession::SetSupportObject(kProfile, m_primary.pst.support);
    }
    void TearDown() override
    {
        // Pairs go first, while MAPI is still initialised, since they hold MAPI objects. An unused
        // m_second passes through DropPair harmlessly: its pointers are null and its key is empty.
        for (Pair *pair : {&m_primary, &m_second}) {
            DropPair(*pair);
        }
        Rpc::UserSession::ReleaseSupportObject(kProfile);
        g_StoreContextManager.DeleteAllSyncRequests();
        MAPIUninitialize();
        LoggingTest::TearDown();
    }

    static Mapi::ProfileParams Primary()
    {
        Mapi::ProfileParams params;
        params.bPrimaryStore = TRUE;
        params.wsDisplayName = L"Pat Owner";
        params.wsFullEmailAddress = L"pat@example.test";
        params.wsProfileName = kProfile;
        return params;
    }
    // Fills the delegate name fields instead of the owner's. Tests that ask such a store for its
    // user expect "Dee Legate", and the embedded flag decides which provider identifier the store
    // reports.
    static Mapi::ProfileParams Other(bool embedded)
    {
        Mapi::ProfileParams params;
        params.bPrimaryStore = FALSE;
        params.bEmbeddedStore = embedded ? TRUE : FALSE;
        params.wsDelegateDisplayName = L"Dee Legate";
        params.wsDelegateFullEmailAddress = L"dee@example.test";
        params.wsProfileName = kProfile;
        return params;
    }

    // As the provider's logon does it: names, context, then the wrapped store and logon.
    void MakePair(Pair &pair, const wchar_t *file, const Mapi::ProfileParams &params, bool withContext = true)
    {
        // The same file name may be opened again within a test, provided that the earlier pair on
        // it was dropped first.
        pair.pst = KvxPstTest::Provider::Open(m_dir.Path() / file);
        ASSERT_EQ(S_OK, pair.pst.hr);
        IMsgStore *inner = pair.pst.store.Get();
        pair.key = KeyOf(inner);
        // The names are registered before the context is set up and the store is wrapped, as both
        // may need property ids of this particular store.
        Mapi::NamedPropsManager::SetNamedProps(inner);
        if (withContext) {
            // The lock covers setting up, looking up and initialising the context as one step.
            // Inside it only EXPECT is used: an ASSERT would return from the function at once and
            // leave the manager locked.
            g_StoreContextManager.LockStoreContextManager();
            EXPECT_TRUE(g_StoreContextManager.SetupContextForStore(inner, inner, kProfile));
            EXPECT_TRUE(g_StoreContextManager.GetContextForStore(inner, &pair.context, 0));
            // The lookup may have failed without ending the function, so the context is tested
            // before it is used.
            if (pair.context) {
                EXPECT_TRUE(pair.context->InitStoreContext(pair.pst.support, kProfile, params));
                g_StoreContextManager.EnsureSinglePrimaryContext(pair.context);
            }
            g_StoreContextManager.UnlockStoreContextManager();
        }
        // Without a context the wrapping fails and gives null. The function then returns with pst
        // open but store and logon null, which is the state the tests with withContext false work
        // on.
        pair.store = Wrap(inner);
        if (!pair.store) {
            return;
        }
        // The wrapper takes over one reference to the inner logon. The extra one is for it, so
        // that pair.pst keeps its own and both can be released independently.
        pair.pst.logon->AddRef();
        ASSERT_EQ(S_OK, ObjectManager::WrapLogonObject(pair.pst.logon.Get(), pair.pst.support, pair.store, &pair.logon,
                                                       nullptr, false));
    }

    // Answers the wrapped store with one reference for the caller, or null when wrapping fails or
    // succeeds without an object. Callers need to test for null only.
    static KorvexMsgStore *Wrap(IMsgStore *inner)
    {
        // As with the logon, the wrapper consumes a reference, and the one held by the pair must
        // survive it.
        inner->AddRef();
        IUnknown *out = nullptr;
        if (FAILED(ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &out, nullptr, false)) || !out) {
            return nullptr;
        }
        // The object arrives as IUnknown, so the cast goes down through IMsgStore, the interface
        // it was handed out as. There is no run-time check: this relies on WrapStoreObject having
        // produced a KorvexMsgStore.
        return static_cast<KorvexMsgStore *>(static_cast<IMsgStore *>(out));
    }

    static void DropPair(Pair &pair)
    {
        if (pair.logon) {
            pair.logon->Release();
            pair.logon = nullptr;
        }
        if (pair.store) {
            pair.store->Release();
            pair.store = nullptr;
        }
        if (pair.context) {
            pair.context->Release();
            pair.context = nullptr;
        }
        // One store key may be registered more than once, so removal is repeated until the manager
        // reports that nothing was left. The test for an empty key keeps a pair that was never
        // opened out of the loop.
        while (!pair.key.empty() && g_StoreContextManager.RemoveStoreContext(pair.key)) {
        }
        // Assigning an empty logon lets go of the store file, so that a following MakePair can
        // open the same file name again.
        pair.pst = KvxPstTest::Logon();
    }

    // A saved message below the IPM subtree of the pair's local store.
    static std::vector<BYTE> SavedMessageId(Pair &pair, const wchar_t *subject)
    {
        // Works on the inner store, so the message is created without any wrapper. Only its entry
        // id leaves the function; a test then opens it through the logon, and that step is what
        // wraps it.
        ComPtr<IMAPIFolder> ipm = Pst::Ipm(pair.pst.store.Get());
        ComPtr<IMessage> message = Pst::SavedMessage(ipm.Get(), subject);
        return Pst::EntryIdOf(message.Get());
    }

    // The object the logon hands out for the entry id, with one reference.
    static ComPtr<IUnknown> OpenThroughLogon(KorvexMSLogon *logon, const std::vector<BYTE> &id, ULONG *type = nullptr)
    {
        // The function returns a value, so a fatal ASSERT cannot be used in it. When the open
        // fails the test is marked as failed and the caller gets an empty pointer.
        ULONG objectType = 0;
        ComPtr<IUnknown> object;
        EXPECT_EQ(S_OK, logon->OpenEntry(KvxPstTest::Cb(id), KvxPstTest::Eid(id), nullptr, MAPI_MODIFY, &objectType,
                                         object.Put()));
        if (type) {
            *type = objectType;
        }
        return object;
    }

    // Matches a fragment anywhere in a record, so an expectation can leave out the varying parts
    // of a log text. It sees everything logged since the test began, not just the last call.
    bool LogHas(const std::wstring &fragment) const
    {
        std::vector<std::wstring> texts = MainTexts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::wstring &t) { return t.find(fragment) != std::wstring::npos; });
    }

    // The id of a named property is given out by each store, so the tag has to be built from the
    // mapping of the very store that is read or written. A tag from another store may name a
    // different property there.
    static ULONG ModTimeTag(IMsgStore *store)
    {
        return NAMED_PROP(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME,
                          Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store));
    }

    // SetUp builds this pair for each test; m_second stays empty until a test calls MakePair for
    // it. TearDown drops both.
    Pair m_primary;
    Pair m_second;
};

TEST_F(KorvexMsgStoreTest, AWrappedMessageAnswersSourceKeyAndEntryIdWithTheInnerEntryId)
{
    const std::vector<BYTE> id = SavedMessageId(m_primary, L"hello");
    ULONG type = 0;
    ComPtr<IUnknown> object = OpenThroughLogon(m_primary.logon, id, &type);
    ASSERT_EQ(static_cast<ULONG>(MAPI_MESSAGE), type);
    KorvexMessage *message = KorvexMessage::FromObject(object.Get());
    ASSERT_NE(nullptr, message);
    // FromObject hands out a reference of its own. The pointer serves only as proof that the
    // object is a wrapper, so the reference is given back at once.
    message->Release();

    auto *prop = static_cast<IMessage *>(object.Get());
    SizedSPropTagArray(2, tags) = {2, {kSourceKey, PR_ENTRYID}};
    ULONG count = 0;
    KvxPstTest::Buffer<SPropValue> values;
    // The sized array has the memory layout of SPropTagArray, hence the cast. Both tags are asked
    // for in one call, so the test also shows that mapping the first leaves the order and the
    // second value intact.
    ASSERT_EQ(S_OK, prop->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(kSourceKey, values[0].ulPropTag);
    EXPECT_EQ(PR_ENTRYID, values[1].ulPropTag);
    EXPECT_EQ(id, Bytes(values[0].Value.bin));
    EXPECT_EQ(id, Bytes(values[1].Value.bin));
    EXPECT_EQ(kSourceKey, tags.aulPropTag[0]) << "the caller's tags are left alone";
}

TEST_F(KorvexMsgStoreTest, EachStoreReadsTheLastModificationTimeFromItsOwnNamedProperty)
{
    // The second store registers a name of its own first, so its product names get other ids.
    KvxPstTest::Logon probe = KvxPstTest::Provider::Open(m_dir.Path() / L"second.kdb");
    // The file is opened unwrapped first, only to change the order in which its names are
    // registered. MakePair opens it again afterwards.
    ASSERT_EQ(S_OK, probe.hr);
    GUID set = {0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
    MAPINAMEID name{&set, MNID_ID, {0x1234}};
    LPMAPINAMEID names[] = {&name};
    SPropTagArray *ids = nullptr;
    ASSERT_EQ(S_OK, probe.store->GetIDsFromNames(1, names, MAPI_CREATE, &ids));
    MAPIFreeBuffer(ids);
    // Closes the probe before MakePair opens the same file. The name registered above stays in the
    // file and shifts the ids of those that follow.
    probe = KvxPstTest::Logon();
    MakePair(m_second, L"second.kdb", Other(false));
    ASSERT_TRUE(m_second.logon);
    // The precondition of the whole test: if both stores used the same id, a wrapper that read
    // with the wrong store's mapping would go unnoticed.
    ASSERT_NE(PROP_ID(ModTimeTag(m_primary.pst.store.Get())), PROP_ID(ModTimeTag(m_second.pst.store.Get())));

    // Gives each store a time of its own: 1000 for the primary and 2000 for the second. A value
    // taken from the wrong store would therefore show.
    ULONG low = 1000;
    for (Pair *pair : {&m_primary, &m_second}) {
        const std::vector<BYTE> id = SavedMessageId(*pair, L"timed");
        ComPtr<IMessage> inner = Pst::OpenMessage(pair->pst.store.Get(), id);
        SPropValue time{};
        // The time is written to the inner message under the named tag and is later read through
        // the wrapper under the standard PR_LAST_MODIFICATION_TIME. The answer must carry the
        // standard tag, so the mapping stays hidden from the caller.
        time.ulPropTag = ModTimeTag(pair->pst.store.Get());
        time.Value.ft = {low, 7};
        Pst::Set(inner.Get(), time);
        ASSERT_EQ(S_OK, inner->SaveChanges(KEEP_OPEN_READWRITE));

        ComPtr<IUnknown> object = OpenThroughLogon(pair->logon, id);
        SPropValue *value = nullptr;
        ASSERT_EQ(S_OK, HrGetOneProp(static_cast<IMessage *>(object.Get()), PR_LAST_MODIFICATION_TIME, &value));
        EXPECT_EQ(PR_LAST_MODIFICATION_TIME, value->ulPropTag);
        EXPECT_EQ(low, value->Value.ft.dwLowDateTime);
        MAPIFreeBuffer(value);
        low += 1000;
    }
}

TEST_F(KorvexMsgStoreTest, AllPropertiesAreTheInnerOnesAndTheFourComputedInTheWideList)
{
    ULONG innerCount = 0;
    KvxPstTest::Buffer<SPropValue> innerValues;
    // SUCCEEDED also accepts MAPI_W_ERRORS_RETURNED, a success code that the inner store may give
    // when single properties cannot be delivered.
    ASSERT_TRUE(SUCCEEDED(m_primary.pst.store->GetProps(nullptr, MAPI_UNICODE, &innerCount, &innerValues)));
    ULONG count = 0;
    KvxPstTest::Buffer<SPropValue> values;
    ASSERT_EQ(S_OK, m_primary.store->GetProps(nullptr, MAPI_UNICODE, &count, &values));
    // The computed properties are appended behind the inner ones in the order of
    // ComputedStoreTags. With 20 inner properties the count is 24, the owner's name sits at index
    // 21 and the user's entry id at 22.
    ASSERT_EQ(innerCount + 4, count);
    const SPropTagArray &wide = Store::ComputedStoreTags(true);
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(wide.aulPropTag[i], values[innerCount + i].ulPropTag) << i;
    }
    EXPECT_STREQ(L"Pat Owner", values[innerCount + 1].Value.lpszW);
    // The user's entry id: a one-off of the primary store's owner (an entry id tag takes the
    // 8-bit form of the texts).
    const std::vector<BYTE> userEid = Bytes(values[innerCount + 2].Value.bin);
    // The length is given because the text contains zero bytes, at which a plain conversion would
    // stop. It is 10 for "Pat Owner", 5 for "SMTP" and 17 for the address, each with its
    // terminator: 32 in all.
    const std::string texts("Pat Owner\0SMTP\0pat@example.test\0", 32);
    EXPECT_NE(userEid.end(), std::search(userEid.begin(), userEid.end(), texts.begin(), texts.end()));

    ULONG count8 = 0;
    KvxPstTest::Buffer<SPropValue> values8;
    // Without MAPI_UNICODE the same list must come back with 8-bit text tags. The last computed
    // entry, at innerCount + 3, is the owner's name in that form.
    ASSERT_EQ(S_OK, m_primary.store->GetProps(nullptr, 0, &count8, &values8));
    ASSERT_EQ(innerCount + 4, count8);
    EXPECT_EQ(PROP_TAG(PT_STRING8, 0x661A), values8[count8 - 1].ulPropTag);
    EXPECT_STREQ("Pat Owner", values8[count8 - 1].Value.lpszA);
}

TEST_F(KorvexMsgStoreTest, ProviderIdentifierOutOfOfficeAndOwnerNameAsTheStoreAnswersThem)
{
    // The embedded flag gives this store a provider identifier unlike the primary's, so the two
    // cases below can tell the stores apart.
    MakePair(m_second, L"embedded.kdb", Other(true));
    ASSERT_TRUE(m_second.store);
    const NamedProps *names = m_primary.store->NamedProps();
    ASSERT_NE(nullptr, names);
    const ULONG privateTag = NAMED_PROP(NamedProps::PR_STORE_TYPE_PRIVATE, PT_BOOLEAN, names);
    // Four ways of asking in one call: a standard tag, a tag without a type, a typed computed tag
    // and a named property. Each answer must stay in the slot of its request.
    SizedSPropTagArray(4, tags) = {
        4, {PR_MDB_PROVIDER, PROP_TAG(PT_UNSPECIFIED, 0x661C), PROP_TAG(PT_BOOLEAN, 0x661D), privateTag}};
    struct Case {
        KorvexMsgStore *store;
        GUID provider;
        bool privateStore;
    } cases[] = {
        {m_primary.store, Store::kPrimaryStoreProvider, true},
        {m_second.store, Store::kEmbeddedStoreProvider, false},
    };
    for (const Case &c : cases) {
        ULONG count = 0;
        KvxPstTest::Buffer<SPropValue> values;
        const HRESULT hr = c.store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values);
        // MAPI_W_ERRORS_RETURNED still delivers an array. Only the slot that failed carries
        // PT_ERROR, so the other three are checked in both cases.
        ASSERT_TRUE(hr == S_OK || hr == MAPI_W_ERRORS_RETURNED);
        ASSERT_EQ(4u, count);
        EXPECT_EQ(PR_MDB_PROVIDER, values[0].ulPropTag);
        ASSERT_EQ(16u, values[0].Value.bin.cb);
        EXPECT_EQ(0, std::memcmp(&c.provider, values[0].Value.bin.lpb, 16));
        EXPECT_EQ(PROP_TAG(PT_UNICODE, 0x661C), values[1].ulPropTag) << "PT_UNSPECIFIED with MAPI_UNICODE";
        EXPECT_EQ(PROP_TAG(PT_BOOLEAN, 0x661D), values[2].ulPropTag);
        EXPECT_FALSE(values[2].Value.b);
        if (c.privateStore) {
            EXPECT_EQ(S_OK, hr);
            EXPECT_EQ(privateTag, values[3].ulPropTag);
            EXPECT_TRUE(values[3].Value.b);
        } else {
            EXPECT_EQ(MAPI_W_ERRORS_RETURNED, hr);
            EXPECT_EQ(static_cast<ULONG>(PT_ERROR), PROP_TYPE(values[3].ulPropTag));
        }
    }
    SPropValue *user = nullptr;
    // The name comes from the delegate fields given to this store's context, not from the primary
    // owner or the global profile.
    ASSERT_EQ(S_OK, HrGetOneProp(m_second.store, PROP_TAG(PT_UNICODE, 0x661A), &user));
    EXPECT_STREQ(L"Dee Legate", user->Value.lpszW) << "this store's owner";
    MAPIFreeBuffer(user);
}

TEST_F(KorvexMsgStoreTest, PropListAddsTheFourComputedTagsInTheAskedForForm)
{
    // Runs once for 8-bit text and once for wide text. In both forms the inner tags must keep
    // their order at the front and the four computed tags must follow them.
    for (ULONG flags : {0UL, static_cast<ULONG>(MAPI_UNICODE)}) {
        KvxPstTest::Buffer<SPropTagArray> inner, outer;
        ASSERT_EQ(S_OK, m_primary.pst.store->GetPropList(flags, &inner));
        ASSERT_EQ(S_OK, m_primary.store->GetPropList(flags, &outer));
        ASSERT_EQ(inner->cValues + 4, outer->cValues);
        const SPropTagArray &computed = Store::ComputedStoreTags(flags != 0);
        EXPECT_TRUE(std::equal(inner->aulPropTag, inner->aulPropTag + inner->cValues, outer->aulPropTag));
        EXPECT_TRUE(std::equal(computed.aulPropTag, computed.aulPropTag + 4, outer->aulPropTag + inner->cValues));
    }
}

TEST_F(KorvexMsgStoreTest, AnAttachmentPassesAsItCameWithTheCallersOneReference)
{
    ComPtr<IMAPIFolder> ipm = Pst::Ipm(m_primary.pst.store.Get());
    ComPtr<IMessage> message = Pst::SavedMessage(ipm.Get(), L"with attachment");
    ULONG number = 0;
    IAttach *attach = nullptr;
    ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, &attach));
    // Release answers the number of references left, so this AddRef and Release pair reads the
    // count without changing it. From 1 it goes to 2 and back, and before is 1.
    attach->AddRef();
    const ULONG before = attach->Release();
    IUnknown *object = attach;
    attach->AddRef();  // the reference WrapObject's caller owns
    // WrapObject must neither add nor drop a reference here. With before at 1 the count is 2
    // during the call, object->Release brings it to 1, and the probe below must read 1 again. An
    // extra reference would give 2.
    ASSERT_EQ(S_OK, ObjectManager::WrapObject(MAPI_ATTACH, m_primary.store, &object));
    EXPECT_EQ(static_cast<IUnknown *>(attach), object);
    object->Release();
    attach->AddRef();
    EXPECT_EQ(before, attach->Release());
    attach->Release();
}

TEST_F(KorvexMsgStoreTest, FoldersOfAPrimaryStoreAndOfAStoreWithoutAContext)
{
    // The assertion on the wrapper is left to the end of the test. Until then only the inner store
    // of this pair, which is open all the same, is used.
    MakePair(m_second, L"nocontext.kdb", Primary(), false);
    ComPtr<IMAPIFolder> ipm = Pst::Ipm(m_second.pst.store.Get());
    struct Case {
        IMAPIProp *store;
        // Only a store that can be recognised as primary gives the plain folder class. An inner
        // store without a context and a null store both fall to the delegate class.
        bool delegate;
    } cases[] = {{m_primary.store, false}, {m_second.pst.store.Get(), true}, {nullptr, true}};
    for (const Case &c : cases) {
        IUnknown *object = ipm.Get();
        // The wrapper takes over this reference. Without it the final release of the wrapper would
        // take away the one that ipm still holds.
        ipm->AddRef();
        // The folder's Initialize answers (it cannot find the parent of another file's folder);
        // the wrapper is handed out whatever it answered.
        ObjectManager::WrapObject(MAPI_FOLDER, c.store, &object);
        auto *folder = dynamic_cast<Store::KorvexMAPIFolder *>(static_cast<IMAPIFolder *>(object));
        ASSERT_NE(nullptr, folder);
        EXPECT_EQ(c.delegate, dynamic_cast<Store::KorvexMAPIDelegateFolder *>(folder) != nullptr);
        // A result of 0 shows that the wrapper was handed out with exactly one reference and that
        // nothing else kept it.
        EXPECT_EQ(0u, object->Release());
    }
    EXPECT_EQ(nullptr, m_second.store) << "without a context the store cannot be initialised";
}

TEST_F(KorvexMsgStoreTest, AfterStoreLogoffTheLogonReopensItsStoreThroughTheSupportObject)
{
    MakePair(m_second, L"second.kdb", Other(false));
    ASSERT_TRUE(m_second.store);
    const std::vector<BYTE> id = SavedMessageId(m_primary, L"after log-off");
    std::vector<BYTE> asked;
    IUnknown *answer = m_second.store;
    // Stands in for the client's side of reopening a store. It records the entry id asked for and
    // hands out the second pair's wrapped store, so the test can see that the logon takes whatever
    // the support object answers.
    m_primary.pst.support->openEntry = [&](ULONG cb, LPENTRYID eid, LPCIID, ULONG flags, ULONG *type, LPUNKNOWN *out) {
        // The id is copied because the caller's pointer need not stay valid after the call
        // returns.
        asked.assign(reinterpret_cast<BYTE *>(eid), reinterpret_cast<BYTE *>(eid) + cb);
        EXPECT_EQ(static_cast<ULONG>(MAPI_BEST_ACCESS), flags);
        *type = MAPI_STORE;
        // The reference passed on through out belongs to the receiver; the pair keeps its own.
        answer->AddRef();
        *out = answer;
        return S_OK;
    };
    ASSERT_EQ(S_OK, m_primary.store->StoreLogoff(nullptr));
    EXPECT_EQ(nullptr, m_primary.store->GetInnerStore());
    // The null output pointer shows that the check for a missing inner store comes before any use
    // of the arguments.
    EXPECT_EQ(MAPI_E_INVALID_OBJECT, m_primary.store->GetPropList(0, nullptr));
    EXPECT_EQ(MAPI_E_INVALID_OBJECT, m_primary.store->StoreLogoff(nullptr)) << "a second log-off does nothing";

    // The open finds the paired store logged off, asks the support object with the key of the
    // primary store, and pairs the logon with the answer. The message is then wrapped for that new
    // store, as the checks below confirm.
    ComPtr<IUnknown> object = OpenThroughLogon(m_primary.logon, id);
    EXPECT_EQ(KeyOf(m_primary.pst.store.Get()), asked);
    EXPECT_EQ(m_second.store, m_primary.logon->PairedStore());
    KorvexMessage *message = KorvexMessage::FromObject(object.Get());
    ASSERT_NE(nullptr, message) << "wrapped again";
    EXPECT_EQ(m_second.store, message->Store());
    message->Release();

    // A foreign store from the support object: the message stays unwrapped.
    DropPair(m_primary);
    MakePair(m_primary, L"primary.kdb", Primary());
    ASSERT_TRUE(m_primary.store);
    answer = m_second.pst.store.Get();
    ASSERT_EQ(S_OK, m_primary.store->StoreLogoff(nullptr));
    ComPtr<IUnknown> plain = OpenThroughLogon(m_primary.logon, SavedMessageId(m_primary, L"foreign"));
    EXPECT_EQ(nullptr, KorvexMessage::FromObject(plain.Get()));
    EXPECT_TRUE(LogHas(L"Failed to cast IMsgStore interface to KorvexMsgStore"));
}

TEST_F(KorvexMsgStoreTest, TheRecursiveIdDumpWritesEveryFolderBelowTheRootWithItsStampedMessages)
{
    IMsgStore *inner = m_primary.pst.store.Get();
    ComPtr<IMAPIFolder> ipm = Pst::Ipm(inner);
    ComPtr<IMAPIFolder> child = Pst::NewFolder(ipm.Get(), L"Child");
    ComPtr<IMessage> stamped = Pst::SavedMessage(child.Get(), L"stamped");
    // Stamps one of the two messages in the folder. The other stays without the id, so the dump
    // has both kinds to deal with.
    Mapi::KorvexMailItemBase(stamped.Get()).KorvexId(4711);
    Pst::SavedMessage(child.Get(), L"not stamped");

    // The expected records, from a walk of the local store's tables.
    const ULONG idTag = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, m_primary.store->NamedProps());
    std::vector<BYTE> expected;
    // Builds one record in the layout of the dump: four bytes of id, four bytes of length, then
    // the entry id itself. An entry id of 24 bytes makes a record of 32. The numbers are copied in
    // the byte order of the machine.
    auto record = [&](LONG serverId, const std::vector<BYTE> &eid) {
        const ULONG length = static_cast<ULONG>(eid.size());
        expected.insert(expected.end(), reinterpret_cast<const BYTE *>(&serverId),
                        reinterpret_cast<const BYTE *>(&serverId) + 4);
        expected.insert(expected.end(), reinterpret_cast<const BYTE *>(&length),
                        reinterpret_cast<const BYTE *>(&length) + 4);
        expected.insert(expected.end(), eid.begin(), eid.end());
    };
    // A std::function is used because the walk calls itself. The order is part of the expectation:
    // the folder's own record, then its stamped messages, then everything below it, before the
    // next sibling.
    std::function<void(IMAPIFolder *)> walk = [&](IMAPIFolder *folder) {
        ComPtr<IMAPITable> table;
        ASSERT_EQ(S_OK, folder->GetHierarchyTable(MAPI_UNICODE, table.Put()));
        for (const std::vector<BYTE> &eid : Pst::EntryIds(table.Get())) {
            ComPtr<IMAPIFolder> sub = Pst::OpenFolder(inner, eid);
            // A folder without the id still gets a record, which holds the error code of the
            // property in place of the id. A message without it is left out altogether, as the
            // test further down does.
            const HRESULT missing = Pst::PropError(sub.Get(), idTag);
            record(missing ? missing : Mapi::KorvexMailItemBase(sub.Get()).KorvexId(), eid);
            ComPtr<IMAPITable> contents = Pst::Contents(sub.Get());
            for (const std::vector<BYTE> &mid : Pst::EntryIds(contents.Get())) {
                ComPtr<IMessage> m = Pst::OpenMessage(inner, mid);
                if (!Pst::PropError(m.Get(), idTag)) {
                    record(Mapi::KorvexMailItemBase(m.Get()).KorvexId(), mid);
                }
            }
            walk(sub.Get());
        }
    };
    // The walk starts from the children of the root, so the root itself has no record.
    // GetRootFolder's reference goes straight into the smart pointer.
    ComPtr<IMAPIFolder> root;
    *root.Put() = Mapi::GetRootFolder(inner);
    ASSERT_TRUE(root);
    walk(root.Get());
    // Without this check an empty walk and an empty dump would compare as equal, and the test
    // would pass without having shown anything.
    ASSERT_FALSE(expected.empty());

    SPropValue command{};
    command.ulPropTag = Store::kDiagnosticCommandTag;
    // The text is a number and a file name parted by a semicolon. The number picks the action,
    // here the recursive dump, and the file is created in the log directory.
    command.Value.lpszW = const_cast<wchar_t *>(L"1;ids.bin");
    ASSERT_EQ(S_OK, m_primary.store->SetProps(1, &command, nullptr));
    const std::vector<BYTE> written = KvxPstTest::FileBytes(LogDir() + L"ids.bin");
    EXPECT_EQ(expected, written);
    // The four bytes of 4711, which is 0x1267, so 67 12 00 00 on a little-endian machine.
    // Searching for them separately shows that the stamped message did reach the file, whatever
    // the walk above collected.
    const std::vector<BYTE> stampedRecord = [&] {
        std::vector<BYTE> r(4);
        LONG v = 4711;
        std::memcpy(r.data(), &v, 4);
        return r;
    }();
    EXPECT_NE(written.end(), std::search(written.begin(), written.end(), stampedRecord.begin(), stampedRecord.end()));
    EXPECT_NE(S_OK, Pst::PropError(inner, Store::kDiagnosticCommandTag)) << "nothing is stored";
}

TEST_F(KorvexMsgStoreTest, TheIdMapperDumpOfAStoreWithoutAContextOnlyLogs)
{
    MakePair(m_second, L"nocontext.kdb", Primary(), false);
    // The action gets the inner store directly, since this pair has no wrapped one. The unique_ptr
    // takes over the object that the factory creates.
    std::unique_ptr<Store::ICustomAction> action(Store::CreateCustomAction(0, m_second.pst.store.Get()));
    ASSERT_TRUE(action);
    action->Execute(LogDir() + L"map.bin");
    EXPECT_TRUE(LogHas(L"Failed to find context for store"));
    EXPECT_FALSE(std::filesystem::exists(LogDir() + L"map.bin"));
    // Numbers just outside the known actions, on either side, give null instead of an object, so a
    // caller has to test the result.
    EXPECT_EQ(nullptr, Store::CreateCustomAction(2, m_second.pst.store.Get()));
    EXPECT_EQ(nullptr, Store::CreateCustomAction(-1, m_second.pst.store.Get()));
}

TEST_F(KorvexMsgStoreTest, ADelegateMessageTakesItsRightsFromItsFolder)
{
    // A store that is not primary makes the logon hand out the delegate class of message, whose
    // rights the cases below ask for.
    MakePair(m_second, L"delegate.kdb", Other(false));
    ASSERT_TRUE(m_second.logon);
    IMsgStore *inner = m_second.pst.store.Get();
    ComPtr<IMAPIFolder> ipm = Pst::Ipm(inner);
    struct Case {
        // Each row gives the rights set on the folder, the message's sensitivity and the four
        // answers expected. The last two rows both use sensitivity 2: rights 0x82 leave the
        // private message open, while 0x24 deny it but allow inserting and workflow.
        const wchar_t *name;
        ULONG rights;
        LONG sensitivity;
        bool write, insert, workflow, privateDenied;
    } cases[] = {
        {L"all", 0xFF, 0, true, true, true, false},
        {L"read", 0x1, 0, false, false, false, false},
        {L"write and private", 0x2 | 0x80, 2, true, false, false, false},
        {L"insert, private without rights", 0x4 | 0x20, 2, false, true, true, true},
    };
    for (const Case &c : cases) {
        ComPtr<IMAPIFolder> folder = Pst::NewFolder(ipm.Get(), c.name);
        // The rights are put on the folder, not on the message, and before the message is opened
        // through the logon, so that the wrapper finds them in place.
        Mapi::Folder(folder.Get(), inner).Ace(c.rights);
        ComPtr<IMessage> message = Pst::SavedMessage(folder.Get(), L"m");
        SPropValue sensitivity{};
        sensitivity.ulPropTag = PR_SENSITIVITY;
        sensitivity.Value.l = c.sensitivity;
        Pst::Set(message.Get(), sensitivity);
        // The logon opens the message a second time by its entry id, so the sensitivity has to be
        // saved before that or the new object would not see it.
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        ComPtr<IUnknown> object = OpenThroughLogon(m_second.logon, Pst::EntryIdOf(message.Get()));
        auto *own = dynamic_cast<Store::KorvexDelegateMessage *>(static_cast<IMessage *>(object.Get()));
        ASSERT_NE(nullptr, own) << c.name;
        EXPECT_EQ(c.write, own->CanWrite()) << c.name;
        EXPECT_EQ(c.insert, own->CanInsert()) << c.name;
        EXPECT_EQ(c.workflow, own->CanActOnWorkflow()) << c.name;
        EXPECT_EQ(c.privateDenied, own->PrivateDenied()) << c.name;
    }
}

TEST_F(KorvexMsgStoreTest, InitialisationStampsTheRootAndTheIpmSubtreeAndTheSpecialFoldersAreTheContexts)
{
    IMsgStore *inner = m_primary.pst.store.Get();
    ComPtr<IMAPIFolder> root;
    *root.Put() = Mapi::GetRootFolder(inner);
    ASSERT_TRUE(root);
    // Initialising the store writes fixed ids to two folders: 11 to the root and 1 to the IPM
    // subtree. Other code can then recognise them by these numbers.
    EXPECT_EQ(11, Mapi::KorvexMailItemBase(root.Get()).KorvexId());
    ComPtr<IMAPIFolder> ipm = Pst::Ipm(inner);
    EXPECT_EQ(1, Mapi::KorvexMailItemBase(ipm.Get()).KorvexId());
    EXPECT_EQ(Pst::EntryIdOf(ipm.Get()), Bytes(m_primary.store->GetUserRootEid()));
    // The store's answers are compared with those of the context, not with constants, since the
    // entry ids differ from file to file.
    Store::MapiSpecialFolders &folders = m_primary.context->GetSpecialFolders();
    EXPECT_EQ(Bytes(folders.GetSpecialFolderEid(Store::MapiSpecialFolders::Inbox)),
              Bytes(m_primary.store->GetInboxEid()));
    EXPECT_EQ(Bytes(folders.GetSpecialFolderEid(Store::MapiSpecialFolders::Outbox)),
              Bytes(m_primary.store->GetOutboxEid()));

    // After log-off the getters must still be callable. They answer an empty binary with cb of 0
    // and write the log text checked below.
    ASSERT_EQ(S_OK, m_primary.store->StoreLogoff(nullptr));
    EXPECT_EQ(0u, m_primary.store->GetUserRootEid().cb);
    EXPECT_EQ(0u, m_primary.store->GetInboxEid().cb);
    EXPECT_TRUE(LogHas(L" ***** Invalid inner store object"));
}

TEST_F(KorvexMsgStoreTest, TheLastExternalReleaseGivesUpTheStoresContext)
{
    const std::vector<BYTE> key = KeyOf(m_primary.pst.store.Get());
    // Raises and lowers the count above the level at which the store gives up its context. The
    // lookup that follows must still find it.
    m_primary.store->AddRef();
    m_primary.store->Release();  // back to the test's and the logon's references: nothing happens
    IStoreContext *context = nullptr;
    ASSERT_TRUE(g_StoreContextManager.GetContextForStore(key, &context, 0));
    context->Release();
    m_primary.store->Release();  // only the logon's reference is left
    // The test's reference is spent, so the pointer is cleared; otherwise DropPair would release
    // it a second time.
    m_primary.store = nullptr;
    // The manager no longer knows the key although m_primary.context still holds a reference. That
    // reference keeps the object alive until DropPair, but not its entry in the manager.
    EXPECT_FALSE(g_StoreContextManager.GetContextForStore(key, &context, 0)) << "its last user gave it up";
    EXPECT_NE(nullptr, m_primary.logon->PairedStore()) << "the logon keeps its store";
}

TEST_F(KorvexMsgStoreTest, BadDiagnosticCommandsRunNothingAndStoreNothing)
{
    const std::wstring longText(100000, L'a');
    // The cases cover missing parts, paths instead of plain names, a leading zero, a sign, an
    // unknown number, and names of 101 and 100000 characters.
    const std::wstring cases[] = {L"",
                                  L"abc",
                                  L"1",
                                  L"1;",
                                  L"1;..\\x.bin",
                                  L"1;C:\\x",
                                  L"01;x",
                                  L"99;x",
                                  L"1;a/b",
                                  L"-1;x",
                                  L"1;" + std::wstring(101, L'n'),
                                  L"1;" + longText,
                                  longText};
    std::error_code ec;
    // Counts the files that are not logs, because the log files may change while the commands run.
    // An error of the directory iterator ends the count early.
    auto files = [&] {
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(LogDir(), ec);
             !ec && it != std::filesystem::directory_iterator(); ++it) {
            n += it->path().extension() != L".log";
        }
        return n;
    };
    const size_t before = files();
    for (const std::wstring &text : cases) {
        SPropValue command{};
        command.ulPropTag = Store::kDiagnosticCommandTag;
        command.Value.lpszW = const_cast<wchar_t *>(text.c_str());
        // A bad command is still answered with S_OK, so the caller learns nothing from the result.
        // The text is cut to 20 characters to keep a failure message readable.
        EXPECT_EQ(S_OK, m_primary.store->SetProps(1, &command, nullptr)) << text.substr(0, 20).c_str();
        // The tag in the caller's array is replaced by PR_NULL, which keeps the command from being
        // stored as an ordinary property.
        EXPECT_EQ(static_cast<ULONG>(PR_NULL), command.ulPropTag);
        EXPECT_NE(S_OK, Pst::PropError(m_primary.pst.store.Get(), Store::kDiagnosticCommandTag));
    }
    EXPECT_EQ(before, files());
    // Looks outside the directory counted above for the file of the case with two dots in its
    // path.
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / L"x.bin"));
}

// Alters valid commands at random and checks the rule behind the parser instead of single results:
// whatever is accepted must be exactly the text that its number and file name would produce.
TEST(DiagnosticCommandParse, MutatedCommandsAreAcceptedOnlyInTheirPlainForm)
{
    const std::wstring seeds[] = {L"1;ids.bin", L"0;map.bin", L"12;a"};
    const wchar_t alphabet[] = L"0123456789;:\\/.aZ\x00e9";
    unsigned state = TestSeed(42);
    // A small linear congruential generator on unsigned arithmetic, which wraps around by
    // definition. The same seed gives the same 3000 texts, so a failure can be repeated.
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (int round = 0; round < 3000; ++round) {
        std::wstring text = seeds[round % 3];
        // Counting down to and including 0 makes one to four edits: a remainder of 0 still gives
        // one, and 3 gives four.
        for (int edits = next() % 4; edits >= 0; --edits) {
            // The test for an empty text avoids a remainder by zero, since earlier edits may have
            // removed every character. Inserting at 0 still works then.
            const size_t at = text.empty() ? 0 : next() % text.size();
            switch (next() % 3) {
                case 0:
                    // The element count minus one leaves out the terminating zero, so no edit puts
                    // an end of string into the text.
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at),
                                alphabet[next() % (sizeof(alphabet) / sizeof(wchar_t) - 1)]);
                    break;
                case 1:
                    if (!text.empty()) {
                        text.erase(at, 1);
                    }
                    break;
                default:
                    if (!text.empty()) {
                        text[at] = alphabet[next() % (sizeof(alphabet) / sizeof(wchar_t) - 1)];
                    }
            }
        }
        int number = -1;
        std::wstring file;
        if (Store::ParseDiagnosticCommand(text.c_str(), number, file)) {
            EXPECT_GE(number, 0);
            EXPECT_FALSE(file.empty());
            EXPECT_EQ(std::wstring::npos, file.find_first_of(L"\\/:"));
            EXPECT_EQ(std::wstring::npos, file.find(L".."));
            // Putting the parts together again must give the input. This rules out leading zeros
            // and signs: "01;x" would read as 1 and come back as "1;x", which differs.
            EXPECT_EQ(std::to_wstring(number) + L";" + file, text);
        } else {
            // On a rejected text the number must still hold the -1 set before the call, so a
            // caller cannot pick up half a result.
            EXPECT_EQ(-1, number);
        }
    }
}

// Sync is decided once per process from the settings, so the two syncs run in a child whose
// settings enable it.
KVX_CHILD_ROLE(manage_store_sync)
{
    // Must come before the first question whether sync is enabled, because the answer is kept for
    // the life of the process.
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"SyncEnabledProcesses", L"sp_test.exe");
    if (!Util::IsSyncEnabledForThisProcess() || MAPIInitialize(nullptr) != S_OK) {
        return 10;
    }
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    // The exit code tells the parent which step failed: 1 for the interface, 2 for a Sync call, 3
    // for the number of queued syncs. The 10 above stands for the setup.
    int code = 0;
    {
        // The inner block ends the life of the logon and its store before MAPIUninitialize is
        // called below.
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / L"sync.kdb");
        IMsgStore *inner = logon.store.Get();
        Mapi::NamedPropsManager::SetNamedProps(inner);
        g_StoreContextManager.SetupContextForStore(inner, inner, kProfile);
        IStoreContext *context = nullptr;
        g_StoreContextManager.GetContextForStore(inner, &context, 0);
        Mapi::ProfileParams params;
        params.bPrimaryStore = TRUE;
        context->InitStoreContext(logon.support, kProfile, params);
        inner->AddRef();
        IUnknown *wrapped = nullptr;
        ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &wrapped, nullptr, false);
        IKorvexManageStore *manage = nullptr;
        if (!wrapped || FAILED(wrapped->QueryInterface(IID_IKorvexManageStore, reinterpret_cast<void **>(&manage)))) {
            code = 1;
        } else if (manage->Sync() != S_OK || manage->Sync() != S_OK) {
            code = 2;
        } else if (g_StoreContextManager.QueuedSyncs().size() != 1) {
            code = 3;
        }
        if (manage) {
            manage->Release();
        }
        // Queued requests are removed while the store and its context still exist, before the
        // releases that follow.
        g_StoreContextManager.DeleteAllSyncRequests();
        if (wrapped) {
            wrapped->Release();
        }
        g_StoreContextManager.RemoveStoreContext(inner);
        context->Release();
    }
    MAPIUninitialize();
    RegistrySandbox::Clean();
    return code;
}

TEST_F(KorvexMsgStoreTest, ManageStoreSyncTwiceQueuesOneSync)
{
    // The temporary directory is the child's only argument, and the child creates its store file
    // there. An exit code of 0 means that every step passed.
    EXPECT_EQ(0, RunChild("manage_store_sync", {m_dir.Path().wstring()}));
}

TEST_F(KorvexMsgStoreTest, ManageStoreAnswersNewObjectsAndFailsWithoutAContext)
{
    IKorvexManageStore *first = nullptr, *second = nullptr;
    ASSERT_EQ(S_OK, m_primary.store->QueryInterface(IID_IKorvexManageStore, reinterpret_cast<void **>(&first)));
    ASSERT_EQ(S_OK, m_primary.store->QueryInterface(IID_IKorvexManageStore, reinterpret_cast<void **>(&second)));
    // Each query creates an object of its own, so the two pointers need a release each, and they
    // do not share the identity of the store.
    EXPECT_NE(first, second);
    // A start value of 2 is neither true nor false, so the check below shows that the call really
    // wrote its answer. The same is done again for the failing call.
    BYTE running = 2;
    EXPECT_EQ(S_OK, second->IsSyncInProgress(&running));
    EXPECT_FALSE(running);

    // The store's context gone: E_FAIL and false.
    m_primary.context->Release();
    // Cleared because the reference was given back just above; DropPair would otherwise release it
    // again.
    m_primary.context = nullptr;
    while (g_StoreContextManager.RemoveStoreContext(KeyOf(m_primary.pst.store.Get()))) {
    }
    running = 2;
    // The interface was obtained while the context existed and fails now, so it looks the context
    // up on each call and does not hold on to it. The output is still written on failure.
    EXPECT_EQ(E_FAIL, second->IsSyncInProgress(&running));
    EXPECT_FALSE(running);
    EXPECT_EQ(E_FAIL, second->Sync());
    EXPECT_TRUE(LogHas(L"Failed to obtain store context. Sync wil be supressed"));
    first->Release();
    second->Release();
}

TEST_F(KorvexMsgStoreTest, EntryIdAndLockStateRefuseWhatTheyCannotServe)
{
    ULONG cb = 0;
    LPBYTE eid = nullptr;
    // A null output pointer is refused with E_FAIL before the id is looked up; an id without a
    // mapping gives MAPI_E_NOT_FOUND instead.
    EXPECT_EQ(E_FAIL, m_primary.store->GetEntryId(17, nullptr, &eid));
    EXPECT_EQ(E_FAIL, m_primary.store->GetEntryId(17, &cb, nullptr));
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_primary.store->GetEntryId(17, &cb, &eid)) << "the id is not mapped yet";

    IMsgStore *inner = m_primary.pst.store.Get();
    // A fatal check, since the next line dereferences the pointer.
    ASSERT_NE(nullptr, m_primary.context->GetIdMapper());
    Mapi::IdMapper &mapper = *m_primary.context->GetIdMapper();
    const std::vector<BYTE> mapped = SavedMessageId(m_primary, L"mapped");
    ComPtr<IMessage> mappedMessage = Pst::OpenMessage(inner, mapped);
    // The message gets the same id that is then entered in the mapper, so the stamp and the map
    // agree. Looking up 18 afterwards shows that a neighbouring id is not answered with this
    // entry.
    Mapi::KorvexMailItemBase(mappedMessage.Get()).KorvexId(17);
    mapper.Put(17, mappedMessage.Get(), 0);
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_primary.store->GetEntryId(18, &cb, &eid));
    ASSERT_EQ(S_OK, m_primary.store->GetEntryId(17, &cb, &eid));
    ULONG same = 0;
    // Two entry ids can differ in their bytes and still name the same object, so the store itself
    // is asked to compare them.
    EXPECT_EQ(S_OK, inner->CompareEntryIDs(cb, reinterpret_cast<LPENTRYID>(eid), KvxPstTest::Cb(mapped),
                                           KvxPstTest::Eid(mapped), 0, &same));
    EXPECT_TRUE(same);
    // GetEntryId hands out a buffer that the caller owns and has to free.
    MAPIFreeBuffer(eid);

    ComPtr<IMessage> foreign = Pst::OpenMessage(m_primary.pst.store.Get(), SavedMessageId(m_primary, L"lock"));
    // The message belongs to this very store but is not one of its wrappers, and that is enough
    // for a refusal. Null is refused in the same way.
    EXPECT_EQ(E_INVALIDARG, m_primary.store->SetLockState(foreign.Get(), MSG_LOCKED));
    EXPECT_EQ(E_INVALIDARG, m_primary.store->SetLockState(nullptr, MSG_LOCKED));
    ComPtr<IUnknown> own = OpenThroughLogon(m_primary.logon, Pst::EntryIdOf(foreign.Get()));
    // For a wrapped message the call goes through to the inner store, so the expected value is
    // whatever the inner store answers for the same message, not a fixed code.
    EXPECT_EQ(m_primary.pst.store->SetLockState(foreign.Get(), MSG_UNLOCKED),
              m_primary.store->SetLockState(static_cast<IMessage *>(own.Get()), MSG_UNLOCKED));
}

TEST_F(KorvexMsgStoreTest, LogoffOfALogonThatDidNotCreateTheContextLeavesIt)
{
    // Another store still uses its context: the end of the primary logon's use shuts nothing down.
    MakePair(m_second, L"second.kdb", Other(false));
    ASSERT_TRUE(m_second.store && m_second.logon);
    // The first round logs off a logon that is not marked as owner, the second one that is. The
    // first round leaves the pair without its store, so the second builds a new one.
    for (bool owner : {false, true}) {
        if (owner) {
            DropPair(m_primary);
            MakePair(m_primary, L"primary.kdb", Primary());
            m_primary.logon->SetStoreContextOwner(true);
        }
        // Read before the log-off, so that the context can still be looked up once the logon has
        // let go of its store.
        const std::vector<BYTE> key = KeyOf(m_primary.pst.store.Get());
        ASSERT_EQ(S_OK, m_primary.logon->Logoff(nullptr));
        EXPECT_EQ(nullptr, m_primary.logon->PairedStore());
        IStoreContext *context = nullptr;
        // Expects the context to be found when the logon was not its owner and to be gone when it
        // was.
        EXPECT_EQ(!owner, g_StoreContextManager.GetContextForStore(key, &context, 0)) << owner;
        if (context) {
            context->Release();
        }
    }
}

// The store's use of its context ends with its logon, whether the logon is logged off or only
// released, also while the client still holds the store; the client's last release adds nothing.
TEST_F(KorvexMsgStoreTest, TheEndOfTheLogonEndsItsStoresUseOfTheContext)
{
    // The log grows through the whole test, so the counts matter only as differences between two
    // moments.
    auto count = [this](const std::wstring &fragment) {
        const std::vector<std::wstring> texts = MainTexts();
        return std::count_if(texts.begin(), texts.end(),
                             [&](const std::wstring &t) { return t.find(fragment) != std::wstring::npos; });
    };
    const std::wstring released = L"is no longer in use by any stores -> erasing from usage map";
    // The two ways for a logon to end: logged off by the client, or just released. Both must give
    // the same numbers.
    for (bool logoff : {true, false}) {
        if (!logoff) {
            DropPair(m_primary);
            MakePair(m_primary, L"primary.kdb", Primary());
            ASSERT_TRUE(m_primary.store && m_primary.logon);
        }
        // The stores in use, one line each.
        auto uses = [&] {
            // The dump adds one line for each store in use, and earlier dumps stay in the log. If
            // 3 lines stood there before and 4 after, one store is in use.
            const auto before = count(L" uc:");
            g_StoreContextManager.DumpStoreContexts();
            return count(L" uc:") - before;
        };
        const auto inUse = uses();
        const auto before = count(released);
        if (logoff) {
            ASSERT_EQ(S_OK, m_primary.logon->Logoff(nullptr));
        } else {
            m_primary.logon->Release();
            m_primary.logon = nullptr;
        }
        // Exactly one removal is logged and one use fewer is listed, although the test still holds
        // the wrapped store at this point.
        EXPECT_EQ(before + 1, count(released)) << logoff;
        EXPECT_EQ(inUse - 1, uses()) << logoff;
        m_primary.store->Release();
        m_primary.store = nullptr;
        // The same numbers as before the last release: the use ended with the logon, and the store
        // does not end it a second time.
        EXPECT_EQ(before + 1, count(released)) << logoff;
        EXPECT_EQ(inUse - 1, uses()) << logoff;
    }
}

TEST(ObjectManagerIdentity, TheFirstSaveOfAProfileWinsAndProfilesAreKeptApart)
{
    // The calls without a profile argument further down fall back on this global name.
    Rpc::UserSession::SetGlobalProfileName(L"IdentityOne");
    Mapi::ProfileParams one;
    one.wsProfileName = L"IdentityOne";
    one.wsDisplayName = L"First";
    one.wsFullEmailAddress = L"first@example.test";
    Mapi::ProfileParams later = one;
    later.wsDisplayName = L"Later";
    later.wsFullEmailAddress = L"later@example.test";
    // Copied from later, so it has the same name and address under another profile. The same
    // values must be ignored for the first profile and kept for the second.
    Mapi::ProfileParams two = later;
    two.wsProfileName = L"IdentityTwo";
    ObjectManager::SaveIdentity(one);
    ObjectManager::SaveIdentity(later);
    ObjectManager::SaveIdentity(two);
    EXPECT_STREQ(L"First", ObjectManager::SavedDisplayName());
    EXPECT_STREQ(L"first@example.test", ObjectManager::SavedEmailAddress(L"IdentityOne"));
    EXPECT_STREQ(L"Later", ObjectManager::SavedDisplayName(L"IdentityTwo"));
    // A profile without a saved identity gives null, not an empty text, so callers have to test
    // for it.
    EXPECT_EQ(nullptr, ObjectManager::SavedDisplayName(L"NoSuchProfile"));
}

}  // namespace KorvexMsgStoreTestFile
}  // namespace Korvex::Test
