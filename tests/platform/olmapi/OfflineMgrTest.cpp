// HrOpenOfflineObj and the offline object's state: online until told otherwise, one state per
// profile, and the checks on every argument.
#include <gtest/gtest.h>

#include <windows.h>

#include "OfflineTestUtil.h"

namespace {

using namespace KvxOfflineTest;

TEST(HrOpenOfflineObj, ProfileIsOnlineUntilToldOtherwise)
{
    auto offline = Open(FreshProfile());
    ASSERT_TRUE(offline);
    EXPECT_EQ(static_cast<ULONG>(MAPIOFFLINE_STATE_ONLINE), StateOf(offline.get()));
    ULONG capabilities = 0;
    EXPECT_EQ(S_OK, offline->GetCapabilities(&capabilities));
    EXPECT_EQ(static_cast<ULONG>(MAPIOFFLINE_CAPABILITY_OFFLINE | MAPIOFFLINE_CAPABILITY_ONLINE), capabilities);
}

TEST(HrOpenOfflineObj, ObjectAnswersTheManagerInterfaceOnly)
{
    auto offline = Open(FreshProfile());
    ASSERT_TRUE(offline);
    IUnknown *same = nullptr;
    ASSERT_EQ(S_OK, offline->QueryInterface(IID_IMAPIOfflineMgr, reinterpret_cast<void **>(&same)));
    EXPECT_EQ(static_cast<IUnknown *>(offline.get()), same);
    // A successful QueryInterface adds a reference, which has to be given back here; offline
    // releases only its own.
    same->Release();
    ASSERT_EQ(S_OK, offline->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&same)));
    same->Release();
    // A non-null start value shows that a refused QueryInterface clears the pointer.
    void *other = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, offline->QueryInterface(IID_IMAPIOfflineNotify, &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(E_POINTER, offline->QueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(E_NOTIMPL, offline->Placeholder());
}

TEST(HrOpenOfflineObj, BadArgumentsAreRejected)
{
    const std::wstring profile = FreshProfile();
    const GUID other = IID_IMAPIOfflineMgr;
    // Even the GUID that is valid as the object is refused as the instance, which must be null.
    const GUID instance = GUID_GlobalState;
    // A registry key name can have at most 255 characters, so 256 is the shortest name that is too
    // long.
    const std::wstring tooLong(256, L'p');
    // The profile name serves as a key name below the switch's registry key. That is why an empty
    // name, a backslash, which would lead to a nested key, and too long a name are refused along
    // with the wrong GUIDs and flags.
    struct Case {
        const char *what;
        ULONG flags;
        const wchar_t *profile;
        const GUID *guid;
        const GUID *instance;
    } cases[] = {
        {"unknown flags", 1, profile.c_str(), &GUID_GlobalState, nullptr},
        {"null profile", 0, nullptr, &GUID_GlobalState, nullptr},
        {"empty profile", 0, L"", &GUID_GlobalState, nullptr},
        {"nested profile", 0, L"a\\b", &GUID_GlobalState, nullptr},
        {"profile too long for a key", 0, tooLong.c_str(), &GUID_GlobalState, nullptr},
        {"null object GUID", 0, profile.c_str(), nullptr, nullptr},
        {"other object GUID", 0, profile.c_str(), &other, nullptr},
        {"an instance", 0, profile.c_str(), &GUID_GlobalState, &instance},
    };
    for (const Case &c : cases) {
        // Starts at a non-null value so that the check below proves the call cleared it.
        IMAPIOfflineMgr *offline = reinterpret_cast<IMAPIOfflineMgr *>(1);
        EXPECT_EQ(E_INVALIDARG, HrOpenOfflineObj(c.flags, c.profile, c.guid, c.instance, &offline)) << c.what;
        EXPECT_EQ(nullptr, offline) << c.what;
    }
    EXPECT_EQ(E_INVALIDARG, HrOpenOfflineObj(0, profile.c_str(), &GUID_GlobalState, nullptr, nullptr));
}

TEST(HrOpenOfflineObj, ExportedUnderTheNamesCallersLookUp)
{
    // GetModuleHandleW does not load anything: the library must already be in the process. It adds
    // no reference either, so there is nothing to free.
    HMODULE module = GetModuleHandleW(L"OLMAPI32.DLL");
    ASSERT_NE(nullptr, module);
    EXPECT_NE(nullptr, GetProcAddress(module, "HrOpenOfflineObj"));
    EXPECT_NE(nullptr, GetProcAddress(module, "KvxTestSetOfflineState"));
#ifndef _WIN64
    // On 32-bit, the plain and the decorated name must lead to the same function. The number is
    // the size of the arguments: five of 4 bytes make 20 here, two make 8 below.
    EXPECT_EQ(GetProcAddress(module, "HrOpenOfflineObj"), GetProcAddress(module, "HrOpenOfflineObj@20"));
    EXPECT_EQ(GetProcAddress(module, "KvxTestSetOfflineState"), GetProcAddress(module, "KvxTestSetOfflineState@8"));
#endif
}

// Callers load the library, take the object and free the library again while they keep it.
TEST(HrOpenOfflineObj, ObjectOutlivesTheCallersLibraryHandle)
{
    const std::wstring profile = FreshProfile();
    HMODULE library = LoadLibraryW(L"OLMAPI32");
    ASSERT_NE(nullptr, library);
#ifdef _WIN64
    // There is no stdcall decoration on 64-bit, so the plain name is the one to look up.
    const char *name = "HrOpenOfflineObj";
#else
    const char *name = "HrOpenOfflineObj@20";
#endif
    auto open = reinterpret_cast<HROPENOFFLINEOBJ *>(reinterpret_cast<void *>(GetProcAddress(library, name)));
    ASSERT_NE(nullptr, open);
    IMAPIOfflineMgr *raw = nullptr;
    ASSERT_EQ(S_OK, open(0, profile.c_str(), &GUID_GlobalState, nullptr, &raw));
    // From here on the test has no handle of its own on the library, yet the calls below run the
    // object's code, so the library must still be loaded.
    FreeLibrary(library);
    ComOwner<IMAPIOfflineMgr> offline(raw);
    EXPECT_EQ(S_OK, offline->SetCurrentState(MAPIOFFLINE_FLAG_BLOCK, MAPIOFFLINE_STATE_OFFLINE_MASK,
                                             MAPIOFFLINE_STATE_OFFLINE, nullptr));
    EXPECT_EQ(static_cast<ULONG>(MAPIOFFLINE_STATE_OFFLINE), StateOf(offline.get()));
}

TEST(SetCurrentState, ChangesTheStateAtOnce)
{
    auto offline = Open(FreshProfile());
    ASSERT_TRUE(offline);
    // Covers a change, a repeat of the same state and the way back. The repeat must succeed too,
    // although it changes nothing.
    for (ULONG state : {MAPIOFFLINE_STATE_OFFLINE, MAPIOFFLINE_STATE_OFFLINE, MAPIOFFLINE_STATE_ONLINE}) {
        EXPECT_EQ(S_OK, offline->SetCurrentState(MAPIOFFLINE_FLAG_DEFAULT, MAPIOFFLINE_STATE_OFFLINE_MASK, state,
                                                 nullptr));
        // The call above does not wait for sinks, but the new state must be readable as soon as it
        // returns.
        EXPECT_EQ(state, StateOf(offline.get()));
    }
}

TEST(SetCurrentState, StateBelongsToTheProfileWhateverItsCase)
{
    const std::wstring profile = FreshProfile();
    auto first = Open(profile);
    std::wstring upper = profile;
    // Converts in place. The name starts with a lower-case prefix, so upper really differs from
    // profile.
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    auto again = Open(upper);
    // The suffix makes this a second profile within the same test; it must stay online when the
    // first goes offline.
    auto other = Open(FreshProfile(L"-other"));
    ASSERT_TRUE(first && again && other);
    ASSERT_EQ(S_OK, first->SetCurrentState(MAPIOFFLINE_FLAG_BLOCK, MAPIOFFLINE_STATE_OFFLINE_MASK,
                                           MAPIOFFLINE_STATE_OFFLINE, nullptr));
    EXPECT_EQ(static_cast<ULONG>(MAPIOFFLINE_STATE_OFFLINE), StateOf(again.get()));
    EXPECT_EQ(static_cast<ULONG>(MAPIOFFLINE_STATE_ONLINE), StateOf(other.get()));
    // A later open of the profile finds the state too.
    first.reset();
    again.reset();
    // The temporary object lives until the end of the full expression, so the pointer is valid
    // while StateOf uses it. Both earlier objects are gone by now, so the state must not depend on
    // either being open.
    EXPECT_EQ(static_cast<ULONG>(MAPIOFFLINE_STATE_OFFLINE), StateOf(Open(profile).get()));
}

TEST(SetCurrentState, BadArgumentsAreRejectedAndChangeNothing)
{
    auto offline = Open(FreshProfile());
    ASSERT_TRUE(offline);
    int reserved = 0;
    // The mask must be exactly the offline mask, so a wider one that contains it is refused as
    // well. The state must be one of the two, not none, not both and not a bit outside the mask.
    struct Case {
        const char *what;
        ULONG flags;
        ULONG mask;
        ULONG state;
        void *reserved;
    } cases[] = {
        {"unknown flag", 0x1, MAPIOFFLINE_STATE_OFFLINE_MASK, MAPIOFFLINE_STATE_OFFLINE, nullptr},
        {"unknown flag beside block", MAPIOFFLINE_FLAG_BLOCK | 0x4000, MAPIOFFLINE_STATE_OFFLINE_MASK,
         MAPIOFFLINE_STATE_OFFLINE, nullptr},
        {"no mask", 0, 0, MAPIOFFLINE_STATE_OFFLINE, nullptr},
        {"other mask", 0, 0x00000300, MAPIOFFLINE_STATE_OFFLINE, nullptr},
        {"whole mask", 0, MAPIOFFLINE_STATE_ALL, MAPIOFFLINE_STATE_OFFLINE, nullptr},
        {"no state", 0, MAPIOFFLINE_STATE_OFFLINE_MASK, 0, nullptr},
        {"both states", 0, MAPIOFFLINE_STATE_OFFLINE_MASK, 3, nullptr},
        {"state outside the mask", 0, MAPIOFFLINE_STATE_OFFLINE_MASK, 0x100, nullptr},
        {"reserved pointer", 0, MAPIOFFLINE_STATE_OFFLINE_MASK, MAPIOFFLINE_STATE_OFFLINE, &reserved},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(E_INVALIDARG, offline->SetCurrentState(c.flags, c.mask, c.state, c.reserved)) << c.what;
        // Most cases ask for offline, so a call that returned an error but still applied the state
        // would be seen here.
        EXPECT_EQ(static_cast<ULONG>(MAPIOFFLINE_STATE_ONLINE), StateOf(offline.get())) << c.what;
    }
    EXPECT_EQ(E_INVALIDARG, offline->GetCurrentState(nullptr));
    EXPECT_EQ(E_INVALIDARG, offline->GetCapabilities(nullptr));
}

}  // namespace
