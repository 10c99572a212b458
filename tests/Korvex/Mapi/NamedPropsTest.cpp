// The named-property schema and the per-store tables, against stores of the personal-folders
// stand-in; a filtering store shows the answers a store should not give.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiguid.h>
#include <mapix.h>

#include <cstring>
#include <set>
#include <vector>

#include "LogCapture.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "StoreFilter.h"
#include "StoreTest.h"

namespace Korvex::Test {
namespace {

using Mapi::NAMED_PROP;
using Mapi::NamedProps;
using Mapi::NamedPropsManager;
using Util::LogBits::Error;

// Numbers run through the numeric names first and then through the string names. This is the order
// of the PropIdx values, so one index serves for both tables.
constexpr ULONG kAllNames = NamedProps::cNumericNames + NamedProps::cStringNames;
// The value of MAPI_E_NOT_FOUND used as a tag. It is what the tables answer for a name without an
// id, whichever type is asked for.
constexpr ULONG kNoSuchTag = 0x8004010F;

const GUID kOwnSet = {0x20022104, 0x6842, 0x430D, {0xB1, 0x9C, 0x87, 0x39, 0xBF, 0xDB, 0x91, 0x88}};
const GUID kPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// These pin positions at compile time. An entry inserted ahead of one of them shifts its number
// and stops the build.
static_assert(NamedProps::PR_KORVEX_ID == 16);
static_assert(NamedProps::PidNameKeywords == 221);
static_assert(NamedProps::PR_X_ANTIVIRUS == 230);

// The schema's name number i as the store is asked for it.
MAPINAMEID NameAt(ULONG i)
{
    if (i < NamedProps::cNumericNames) {
        return NamedProps::m_namesId[i];
    }
    // String names start again at 0 in their own table, so the numeric count is taken off.
    // PidNameKeywords, number 221, is the first of them.
    const Mapi::_MAPINAMEIDSTR &text = NamedProps::m_namesStr[i - NamedProps::cNumericNames];
    MAPINAMEID name{};
    name.lpguid = text.lpguid;
    name.ulKind = text.ulKind;
    name.Kind.lpwstrName = text.lpwstrName;
    return name;
}

// The result points at the caller's set and does not copy it, so the set must outlive the name.
// The const_cast is there because MAPINAMEID has no const pointers.
MAPINAMEID ById(const GUID &set, LONG lid)
{
    MAPINAMEID name{};
    name.lpguid = const_cast<GUID *>(&set);
    name.ulKind = MNID_ID;
    name.Kind.lID = lid;
    return name;
}

MAPINAMEID ByName(const GUID &set, const wchar_t *text)
{
    MAPINAMEID name{};
    name.lpguid = const_cast<GUID *>(&set);
    name.ulKind = MNID_STRING;
    name.Kind.lpwstrName = const_cast<wchar_t *>(text);
    return name;
}

// FNV-1a: each byte is xored in, then the hash is multiplied by the 64-bit prime, wrapping at 64
// bits. The hash is passed by reference, so successive calls work like one call over all the bytes
// in a row. The return value is a constant 0.
ULONG Fnv(ULONG64 &hash, const void *bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ static_cast<const BYTE *>(bytes)[i]) * 0x100000001B3ULL;
    }
    return 0;
}

class NamedPropsTest : public StoreTest {};

// The names are the schema of every local store: any change to a row changes this digest.
TEST(NamedPropsSchema, TheNamesAreTheStoredSchema)
{
    ULONG64 hash = 0xCBF29CE484222325ULL;
    for (ULONG i = 0; i < kAllNames; ++i) {
        const MAPINAMEID name = NameAt(i);
        // Stops before the next line would read sixteen bytes through a null pointer.
        ASSERT_NE(nullptr, name.lpguid) << i;
        Fnv(hash, name.lpguid, sizeof(GUID));
        Fnv(hash, &name.ulKind, sizeof(name.ulKind));
        if (i < NamedProps::cNumericNames) {
            ASSERT_EQ(static_cast<ULONG>(MNID_ID), name.ulKind) << i;
            Fnv(hash, &name.Kind.lID, sizeof(name.Kind.lID));
        } else {
            ASSERT_EQ(static_cast<ULONG>(MNID_STRING), name.ulKind) << i;
            // The terminator is hashed too, which keeps neighbours apart: without it a name could
            // give up its last letter to the next one and leave the bytes unchanged.
            Fnv(hash, name.Kind.lpwstrName, (wcslen(name.Kind.lpwstrName) + 1) * sizeof(wchar_t));
        }
    }
    // Rows are hashed in index order, so moving a row changes the digest as much as editing one
    // does.
    EXPECT_EQ(0xA9C5C9133425727FULL, hash);

    // A few rows by hand.
    EXPECT_TRUE(*NameAt(NamedProps::PR_KORVEX_ID).lpguid == kOwnSet);
    EXPECT_EQ(0x8100, NameAt(NamedProps::PR_KORVEX_ID).Kind.lID);
    EXPECT_EQ(0x8152, NameAt(NamedProps::PR_KORVEX_IGNORE_LOCAL_CHANGES).Kind.lID);
    EXPECT_EQ(0x8B05, NameAt(NamedProps::PidLidNoteY).Kind.lID);
    EXPECT_STREQ(L"Keywords", NameAt(NamedProps::PidNameKeywords).Kind.lpwstrName);
    EXPECT_STREQ(L"x-antivirus", NameAt(NamedProps::PR_X_ANTIVIRUS).Kind.lpwstrName);
}

// Rows of one set with one id are one property; every other row is a name of its own.
TEST(NamedPropsSchema, OnlyTheTwoAliasPairsShareAName)
{
    const std::pair<ULONG, ULONG> aliases[] = {{36, 64}, {138, 148}};
    for (const auto &[a, b] : aliases) {
        EXPECT_TRUE(*NameAt(a).lpguid == *NameAt(b).lpguid);
        EXPECT_EQ(NameAt(a).Kind.lID, NameAt(b).Kind.lID);
    }
    std::set<std::pair<std::vector<BYTE>, std::wstring>> distinct;
    for (ULONG i = 0; i < kAllNames; ++i) {
        const MAPINAMEID name = NameAt(i);
        const BYTE *set = reinterpret_cast<const BYTE *>(name.lpguid);
        // Numeric ids become decimal text so that both kinds fit one key type; 0x8100 becomes
        // "33024". The bytes of the set go into the key as well, so equal ids in different sets
        // stay distinct.
        const std::wstring key = name.ulKind == MNID_ID ? std::to_wstring(name.Kind.lID) : name.Kind.lpwstrName;
        distinct.insert({std::vector<BYTE>(set, set + sizeof(GUID)), key});
    }
    // Each of the two alias pairs adds one entry instead of two. A third shared name would lower
    // the size further and fail here.
    EXPECT_EQ(kAllNames - 2, distinct.size());
}

TEST_F(NamedPropsTest, RegisteringAStoreMapsAllNamesInIt)
{
    IMsgStore *store = OpenRegisteredStore();
    NamedProps *props = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    ASSERT_NE(nullptr, props);
    EXPECT_TRUE(props->IsInitialized());
    // The store now knows every name without being asked to create it, and gives the table's ids.
    for (ULONG i = 0; i < kAllNames; ++i) {
        const ULONG id = StoreId(store, NameAt(i));
        // MAPI gives named properties ids from 0x8000 up; anything below would be a fixed property
        // or an error.
        ASSERT_GE(id, 0x8000u) << i;
        EXPECT_EQ(PROP_TAG(PT_LONG, id), NAMED_PROP(static_cast<NamedProps::PropIdx>(i), PT_LONG, props)) << i;
    }
    const ULONG serverId = StoreId(store, ById(kOwnSet, 0x8100));
    EXPECT_EQ(PROP_TAG(PT_LONG, serverId), NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, props));
    EXPECT_EQ(PROP_TAG(PT_MV_UNICODE, StoreId(store, ByName(kPublicStrings, L"Keywords"))),
              NAMED_PROP(NamedProps::PidNameKeywords, PT_MV_UNICODE, props));
    // Only the ids are compared because the two names of this pair are used with different types.
    // The pair below has one type, so there the whole tags must agree.
    EXPECT_EQ(PROP_ID(NAMED_PROP(NamedProps::PR_KORVEX_ALARMS_ONLY_CHANGE, PT_BOOLEAN, props)),
              PROP_ID(NAMED_PROP(NamedProps::PR_KORVEX_ACL_GRANTEE_NAMES, PT_MV_UNICODE, props)));
    EXPECT_EQ(NAMED_PROP(NamedProps::PidLidTaskRecurrence, PT_BINARY, props),
              NAMED_PROP(NamedProps::PidLidTaskRecurrence_2, PT_BINARY, props));
}

TEST_F(NamedPropsTest, EveryObjectOfTheStoreFindsTheOneTable)
{
    IMsgStore *store = OpenRegisteredStore();
    // The store is registered already. A second registration must leave the one table in place,
    // and the lookups below all expect the same pointer.
    NamedPropsManager::SetNamedProps(store);
    NamedProps *props = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    ComPtr<IMAPIFolder> ipm = Ipm(store);
    ComPtr<IMAPIFolder> folder = NewFolder(ipm.Get(), L"Lookups");
    ComPtr<IMessage> message = SavedMessage(folder.Get());
    ComPtr<IAttach> attachment;
    ULONG number = 0;
    ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, attachment.Put()));
    ASSERT_NE(nullptr, props);
    EXPECT_EQ(props, NamedPropsManager::GetNamedPropsFromMAPIProp(static_cast<IMAPIProp *>(store)));
    EXPECT_EQ(props, NamedPropsManager::GetNamedPropsFromMAPIProp(ipm.Get()));
    EXPECT_EQ(props, NamedPropsManager::GetNamedPropsFromMAPIProp(folder.Get()));
    EXPECT_EQ(props, NamedPropsManager::GetNamedPropsFromMAPIProp(message.Get()));
    EXPECT_EQ(props, NamedPropsManager::GetNamedPropsFromMAPIProp(attachment.Get()));
    Mapi::CMAPIUID signature;
    std::vector<BYTE> bytes = Binary(store, PR_MAPPING_SIGNATURE);
    // Checked before the copy, which always reads sizeof(MAPIUID) bytes from the vector.
    ASSERT_EQ(sizeof(MAPIUID), bytes.size());
    std::memcpy(signature.ab, bytes.data(), sizeof(MAPIUID));
    EXPECT_EQ(props, NamedPropsManager::GetNamedPropsFromSignature(signature));
}

TEST_F(NamedPropsTest, EachStoreResolvesItsOwnIds)
{
    IMsgStore *first = OpenRegisteredStore(L"first.kdb");
    // The second store gave out ids before, so the system's names get other ids there.
    IMsgStore *second = OpenStore(L"second.kdb");
    std::vector<MAPINAMEID> earlier;
    // Sixteen names, 0x9000 to 0x900F, take up ids in the second store before it is registered.
    // The same schema name therefore gets a different id there than in the first store.
    for (LONG lid = 0x9000; lid < 0x9010; ++lid) {
        earlier.push_back(ById(kOwnSet, lid));
    }
    std::vector<LPMAPINAMEID> list;
    for (MAPINAMEID &name : earlier) {
        list.push_back(&name);
    }
    Buffer<SPropTagArray> tags;
    ASSERT_EQ(S_OK, second->GetIDsFromNames(static_cast<ULONG>(list.size()), list.data(), MAPI_CREATE, &tags));
    NamedPropsManager::SetNamedProps(second);

    NamedProps *firstProps = NamedPropsManager::GetNamedPropsFromMAPIProp(first);
    NamedProps *secondProps = NamedPropsManager::GetNamedPropsFromMAPIProp(second);
    ASSERT_NE(nullptr, firstProps);
    ASSERT_NE(nullptr, secondProps);
    EXPECT_NE(firstProps, secondProps);
    const ULONG inFirst = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, firstProps);
    const ULONG inSecond = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, secondProps);
    EXPECT_NE(inFirst, inSecond);
    EXPECT_EQ(PROP_TAG(PT_LONG, StoreId(first, ById(kOwnSet, 0x8100))), inFirst);
    EXPECT_EQ(PROP_TAG(PT_LONG, StoreId(second, ById(kOwnSet, 0x8100))), inSecond);

    // A message of each store writes its server id where its own store reads it.
    for (IMsgStore *store : {first, second}) {
        ComPtr<IMessage> message = SavedMessage(Ipm(store).Get());
        // The table is looked up from the message, not taken from the store variable. Using the
        // other store's tag would write the 4711 to a different property.
        NamedProps *props = NamedPropsManager::GetNamedPropsFromMAPIProp(message.Get());
        SPropValue id{};
        id.ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, props);
        id.Value.l = 4711;
        ASSERT_EQ(S_OK, message->SetProps(1, &id, nullptr));
        EXPECT_EQ(4711, Long(message.Get(), PROP_TAG(PT_LONG, StoreId(store, ById(kOwnSet, 0x8100)))));
    }
}

TEST_F(NamedPropsTest, AStoreWithoutASignatureIsFoundByItsRootFolder)
{
    IMsgStore *store = OpenStore();
    // The raw pointer is kept to install the hooks, while the ComPtr holds the object.
    auto *filter = new StoreFilter(store);
    ComPtr<IMsgStore> hidden(filter);
    filter->OnGetProps([store](LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) {
        const HRESULT hr = store->GetProps(tags, flags, count, values);
        for (ULONG i = 0; SUCCEEDED(hr) && i < *count; ++i) {
            // The tag is turned into a PT_ERROR tag on the same id with the error as its value,
            // which is how MAPI reports one missing property among others that were read.
            if ((*values)[i].ulPropTag == PR_MAPPING_SIGNATURE) {
                (*values)[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_MAPPING_SIGNATURE));
                (*values)[i].Value.err = MAPI_E_NOT_FOUND;
            }
        }
        return hr;
    });
    NamedPropsManager::SetNamedProps(hidden.Get());
    NamedProps *props = NamedPropsManager::GetNamedPropsFromMAPIProp(hidden.Get());
    ASSERT_NE(nullptr, props);
    // Registration went through the filter, yet the table is found from the real store and its
    // folder, because the lookup can fall back on the root folder they share.
    EXPECT_EQ(props, NamedPropsManager::GetNamedPropsFromMAPIProp(Ipm(store).Get()));
    EXPECT_EQ(props, NamedPropsManager::GetNamedPropsFromMAPIProp(store));
    // Through IMAPIProp there is no root-folder fallback.
    EXPECT_EQ(nullptr, NamedPropsManager::GetNamedPropsFromMAPIProp(static_cast<IMAPIProp *>(hidden.Get())));
}

TEST_F(NamedPropsTest, AStoreWithoutASignatureAndWithoutARootFolderIsNotRegistered)
{
    IMsgStore *store = OpenStore();
    auto *filter = new StoreFilter(store);
    ComPtr<IMsgStore> broken(filter);
    filter->OnGetProps([](LPSPropTagArray, ULONG, ULONG *, LPSPropValue *) { return MAPI_E_CALL_FAILED; });
    // With the signature unreadable and the root folder closed there is no key left to register
    // the store under.
    filter->OnOpenEntry([](ULONG, LPENTRYID, LPCIID, ULONG, ULONG *, LPUNKNOWN *out) {
        *out = nullptr;
        return MAPI_E_NOT_FOUND;
    });
    LogCapture log;
    NamedPropsManager::SetNamedProps(broken.Get());
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"could not extract the mapping signature from the store"));
    EXPECT_EQ(1u, log.Count(Error, L"cannot get root folder"));
    EXPECT_EQ(nullptr, NamedPropsManager::GetNamedPropsFromMAPIProp(store));
    EXPECT_EQ(nullptr, NamedPropsManager::GetNamedPropsFromMAPIProp(broken.Get()));
    // The two failed lookups above are expected to leave one such line between them.
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Named props object not found"));
}

TEST_F(NamedPropsTest, ALookupWithoutATableGivesTagOneAndOneErrorLine)
{
    LogCapture log;
    EXPECT_EQ(1u, NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, nullptr));
    EXPECT_EQ(1u, log.Errors());
    EXPECT_EQ(1u, log.Count(Error, L"invalid named props object"));
}

// What a store answers for names it cannot map: PT_ERROR on id 0. Or-ing a type into that would
// make a valid tag of id 0 (PT_LONG | PT_ERROR is PT_BOOLEAN on PR_NULL's id).
TEST_F(NamedPropsTest, AnUnmappedNameGivesATagThatFailsInsteadOfATagOnIdZero)
{
    IMsgStore *store = OpenStore();
    auto *filter = new StoreFilter(store);
    ComPtr<IMsgStore> partial(filter);
    filter->OnGetIDsFromNames([store](ULONG count, LPMAPINAMEID *names, ULONG flags, LPSPropTagArray *tags) {
        HRESULT hr = store->GetIDsFromNames(count, names, flags, tags);
        // Registration asks for the numeric and the string names in two calls, and the hook tells
        // them apart by their count. In each answer one name is marked as failed; the code
        // returned with it is a warning, so SUCCEEDED still holds for the caller.
        if (SUCCEEDED(hr) && count == NamedProps::cNumericNames) {
            (*tags)->aulPropTag[NamedProps::PR_KORVEX_ID] = PROP_TAG(PT_ERROR, 0);
            hr = MAPI_W_ERRORS_RETURNED;
        }
        if (SUCCEEDED(hr) && count == NamedProps::cStringNames) {
            (*tags)->aulPropTag[0] = PROP_TAG(PT_ERROR, 0);
            hr = MAPI_W_ERRORS_RETURNED;
        }
        return hr;
    });
    NamedPropsManager::SetNamedProps(partial.Get());
    NamedProps *props = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    ASSERT_NE(nullptr, props);  // a warning still registers the store
    for (ULONG type : {PT_LONG, PT_UNICODE, PT_BOOLEAN, PT_MV_UNICODE}) {
        EXPECT_EQ(kNoSuchTag, NAMED_PROP(NamedProps::PR_KORVEX_ID, type, props)) << type;
        EXPECT_EQ(kNoSuchTag, NAMED_PROP(NamedProps::PidNameKeywords, type, props)) << type;
    }
    // Only the failed names are affected; another name of the same call keeps its id.
    EXPECT_NE(kNoSuchTag, NAMED_PROP(NamedProps::PR_KORVEX_CONV_ID, PT_LONG, props));

    // The tag fails on a real message: nothing is written, nothing is read.
    ComPtr<IMessage> message = SavedMessage(Ipm(store).Get());
    SPropValue value{};
    value.ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, props);
    value.Value.l = 5;
    LPSPropProblemArray problems = nullptr;
    const HRESULT written = message->SetProps(1, &value, &problems);
    // MAPI may refuse the whole call or succeed and list the property as a problem. Both mean that
    // nothing was written.
    EXPECT_TRUE(FAILED(written) || (problems && problems->cProblem == 1));
    MAPIFreeBuffer(problems);
    EXPECT_NE(S_OK, PropError(message.Get(), value.ulPropTag));
}

TEST_F(NamedPropsTest, AFailingOrShortMappingRegistersNothing)
{
    IMsgStore *store = OpenStore();
    auto *filter = new StoreFilter(store);
    ComPtr<IMsgStore> refusing(filter);
    filter->OnGetIDsFromNames([](ULONG, LPMAPINAMEID *, ULONG, LPSPropTagArray *tags) {
        *tags = nullptr;
        return MAPI_E_NO_SUPPORT;
    });
    LogCapture log;
    NamedPropsManager::SetNamedProps(refusing.Get());
    EXPECT_EQ(nullptr, NamedPropsManager::GetNamedPropsFromMAPIProp(store));
    EXPECT_EQ(1u, log.Count(Error, L"GetIDsFromNames failed: Error 0x80040102"));
    EXPECT_EQ(1u, log.Count(Error, L"could not create the NamedProps object"));

    // An answer with fewer tags than names would be read past its end: refused too.
    filter->OnGetIDsFromNames([](ULONG count, LPMAPINAMEID *, ULONG, LPSPropTagArray *tags) {
        void *block = nullptr;
        // Allocated with MAPIAllocateBuffer because the receiver of the tags frees them with
        // MAPIFreeBuffer. The count set below is 1 for a request of several names and 0 for a
        // request of one, so it is always too small.
        MAPIAllocateBuffer(CbNewSPropTagArray(1), &block);
        *tags = static_cast<LPSPropTagArray>(block);
        (*tags)->cValues = count > 1 ? 1 : 0;
        (*tags)->aulPropTag[0] = PROP_TAG(PT_UNSPECIFIED, 0x8000);
        return S_OK;
    });
    NamedPropsManager::SetNamedProps(refusing.Get());
    EXPECT_EQ(nullptr, NamedPropsManager::GetNamedPropsFromMAPIProp(store));
}

TEST_F(NamedPropsTest, WithoutTheStringNamesTheNumericOnesStillResolve)
{
    IMsgStore *store = OpenStore();
    auto *filter = new StoreFilter(store);
    ComPtr<IMsgStore> numericOnly(filter);
    filter->OnGetIDsFromNames([store](ULONG count, LPMAPINAMEID *names, ULONG flags, LPSPropTagArray *tags) {
        // Only the call for the string names fails. The numeric call goes through to the real
        // store, and the table is kept with the string names answering kNoSuchTag.
        if (count == NamedProps::cStringNames) {
            *tags = nullptr;
            return MAPI_E_CALL_FAILED;
        }
        return store->GetIDsFromNames(count, names, flags, tags);
    });
    NamedPropsManager::SetNamedProps(numericOnly.Get());
    NamedProps *props = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    ASSERT_NE(nullptr, props);
    EXPECT_EQ(PROP_TAG(PT_LONG, StoreId(store, ById(kOwnSet, 0x8100))), props->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG));
    EXPECT_EQ(kNoSuchTag, props->GetPropTag(NamedProps::PidNameKeywords, PT_MV_UNICODE));
}

TEST_F(NamedPropsTest, TheSystemsOwnTagsAreTheFirstNinety)
{
    IMsgStore *store = OpenRegisteredStore();
    NamedProps *props = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    ASSERT_NE(nullptr, props);
    // Both functions are expected to give the same 90 tags. Each returns a block of its own, which
    // the caller frees at the end of the round.
    for (SPropTagArray *tags : {props->GetKorvexMetaTags(), props->GetAllKorvexTags()}) {
        ASSERT_NE(nullptr, tags);
        ASSERT_EQ(90u, tags->cValues);
        for (ULONG i = 0; i < tags->cValues; ++i) {
            // The tags carry no type, so they name the property whatever type it is stored with.
            // Only the id is compared with the table.
            EXPECT_EQ(static_cast<ULONG>(PT_UNSPECIFIED), PROP_TYPE(tags->aulPropTag[i])) << i;
            EXPECT_EQ(PROP_ID(props->GetPropTag(static_cast<NamedProps::PropIdx>(i), PT_LONG)),
                      PROP_ID(tags->aulPropTag[i]))
                << i;
        }
        Mapi::Memory::FreeBuffer(tags);
    }
}

TEST_F(NamedPropsTest, CleanupUnregistersButLeavesHeldTablesReadable)
{
    IMsgStore *store = OpenRegisteredStore();
    NamedProps *held = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    ASSERT_NE(nullptr, held);
    const ULONG before = NAMED_PROP(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE, held);

    NamedPropsManager::Cleanup();
    EXPECT_EQ(nullptr, NamedPropsManager::GetNamedPropsFromMAPIProp(store));
    // An object that kept the table still reads the same tags.
    EXPECT_EQ(before, NAMED_PROP(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE, held));
    SPropTagArray *tags = held->GetKorvexMetaTags();
    ASSERT_NE(nullptr, tags);
    Mapi::Memory::FreeBuffer(tags);

    NamedPropsManager::SetNamedProps(store);
    NamedProps *again = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    ASSERT_NE(nullptr, again);
    // Compares tags and not table pointers: the store keeps its name mapping, so a new
    // registration must resolve to the same ids whichever table object holds them.
    EXPECT_EQ(before, NAMED_PROP(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE, again));
}

TEST_F(NamedPropsTest, ConcurrentRegistrationsOfOneStoreMakeOneTable)
{
    IMsgStore *store = OpenStore();
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i) {
        // The lambda captures nothing, since only then does it convert to the function pointer
        // CreateThread needs. The store travels in the context argument.
        threads.push_back(CreateThread(
            nullptr, 0,
            [](LPVOID context) WINAPI -> DWORD {
                NamedPropsManager::SetNamedProps(static_cast<IMsgStore *>(context));
                return 0;
            },
            store, 0, nullptr));
    }
    // Waits for all four threads, for up to 30 seconds, so that the lookup below sees the result
    // of the finished registrations.
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 30000);
    for (HANDLE thread : threads) {
        CloseHandle(thread);
    }
    NamedProps *props = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    ASSERT_NE(nullptr, props);
    NamedPropsManager::SetNamedProps(store);
    // The pointer must be unchanged after one more registration: the table from the concurrent
    // ones is kept, not replaced.
    EXPECT_EQ(props, NamedPropsManager::GetNamedPropsFromMAPIProp(store));
}

}  // namespace
}  // namespace Korvex::Test
