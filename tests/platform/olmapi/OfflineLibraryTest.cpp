// The offline object under both library names a host may have: MSMAPI32 (hosts up to major
// version 14) and OLMAPI32, each looked up by name as the store provider does.
#include <gtest/gtest.h>

#include <windows.h>

#include "OfflineTestUtil.h"

namespace {

using namespace KvxOfflineTest;

// The suffix is the 32-bit stdcall decoration, the size of the arguments in bytes: five of 4 bytes
// each make 20. The cast goes through void * because compilers may warn about a direct cast
// between unrelated function pointer types.
HROPENOFFLINEOBJ *OpenFunction(HMODULE module)
{
    void *open = reinterpret_cast<void *>(GetProcAddress(module, "HrOpenOfflineObj@20"));
    return reinterpret_cast<HROPENOFFLINEOBJ *>(open);
}

// Reads the profile's switch straight from the registry, without the offline object. A missing
// value, or one that is not a DWORD, counts as online, which is how a profile fresh from
// FreshProfile reads.
ULONG SwitchState(const std::wstring &profile)
{
    DWORD state = 0;
    DWORD size = sizeof state;
    if (RegGetValueW(HKEY_CURRENT_USER, (std::wstring(KVX_OFFLINE_SWITCH_KEY) + L"\\" + profile).c_str(),
                     KVX_OFFLINE_SWITCH_VALUE, RRF_RT_REG_DWORD, nullptr, &state, &size) != ERROR_SUCCESS) {
        return kOnline;
    }
    return state;
}

}  // namespace

TEST(OfflineLibrary, EitherNameGivesAnObjectThatAnnouncesItsChanges)
{
    for (const wchar_t *name : {L"MSMAPI32", L"OLMAPI32"}) {
        SCOPED_TRACE(testing::Message() << (name[0] == L'M' ? "MSMAPI32" : "OLMAPI32"));
        // Both passes run in the same test, so without the suffix they would share one profile and
        // the second would not start from a clean one.
        const std::wstring profile = FreshProfile(name);
        HMODULE module = LoadLibraryW(name);
        ASSERT_NE(nullptr, module);
        HROPENOFFLINEOBJ *open = OpenFunction(module);
        ASSERT_NE(nullptr, open);
        IMAPIOfflineMgr *raw = nullptr;
        ASSERT_EQ(S_OK, open(0, profile.c_str(), &GUID_GlobalState, nullptr, &raw));
        ComOwner<IMAPIOfflineMgr> offline(raw);
        RecordingNotify sink;
        const ULONG token = AdviseSink(offline.get(), sink, 7);

        ASSERT_EQ(S_OK, offline->SetCurrentState(0, MAPIOFFLINE_STATE_OFFLINE_MASK, kOffline, nullptr));
        ExpectChange(sink.WaitFor(3), 0, 7, kOnline, kOffline);
        EXPECT_EQ(kOffline, StateOf(offline.get()));
        // Read together with the line above: SetCurrentState changes what the object reports but
        // leaves the registry switch as it was.
        EXPECT_EQ(kOnline, SwitchState(profile)) << "the process's own state is not recorded for the others";

        // sink is declared after offline and so destroyed before it; its registration has to end
        // while it still exists.
        EXPECT_EQ(S_OK, offline->Unadvise(MAPIOFFLINE_UNADVISE_DEFAULT, token));
        // Left to the end of the pass, the release would come after FreeLibrary.
        offline.reset();
        FreeLibrary(module);
    }
}

TEST(OfflineLibrary, OnlyTheNewerLibraryHasTheAccountManager)
{
    HMODULE older = LoadLibraryW(L"MSMAPI32");
    HMODULE newer = LoadLibraryW(L"OLMAPI32");
    ASSERT_NE(nullptr, older);
    ASSERT_NE(nullptr, newer);
    // Two different modules, not one library found under two names.
    EXPECT_NE(older, newer);
    EXPECT_EQ(nullptr, GetProcAddress(older, "DllGetClassObject"));
    EXPECT_NE(nullptr, GetProcAddress(newer, "DllGetClassObject"));
    EXPECT_NE(nullptr, GetProcAddress(older, "KvxTestSetOfflineState"));
    FreeLibrary(older);
    FreeLibrary(newer);
}

// Two libraries in one process keep two objects that both follow the one switch.
TEST(OfflineLibrary, BothLibrariesFollowOneSwitch)
{
    const std::wstring profile = FreshProfile();
    HMODULE older = LoadLibraryW(L"MSMAPI32");
    HMODULE newer = LoadLibraryW(L"OLMAPI32");
    ASSERT_NE(nullptr, older);
    ASSERT_NE(nullptr, newer);
    IMAPIOfflineMgr *raw = nullptr;
    ASSERT_EQ(S_OK, OpenFunction(older)(0, profile.c_str(), &GUID_GlobalState, nullptr, &raw));
    ComOwner<IMAPIOfflineMgr> fromOlder(raw);
    // raw can be used again because fromOlder already owns the first object.
    ASSERT_EQ(S_OK, OpenFunction(newer)(0, profile.c_str(), &GUID_GlobalState, nullptr, &raw));
    ComOwner<IMAPIOfflineMgr> fromNewer(raw);
    RecordingNotify sink;
    // The sink is registered with the newer library's object, while the switch below is flipped
    // through the older library. A notification therefore shows that the change crossed from one
    // to the other.
    const ULONG token = AdviseSink(fromNewer.get(), sink);

    auto flip = reinterpret_cast<KVXTESTSETOFFLINESTATE *>(
        reinterpret_cast<void *>(GetProcAddress(older, "KvxTestSetOfflineState")));
    ASSERT_NE(nullptr, flip);
    ASSERT_EQ(S_OK, flip(profile.c_str(), kOffline));
    // The flip is made outside the object being watched, so the test waits for the notifications
    // instead of expecting them on return.
    ExpectChange(sink.WaitFor(3), 0, 0, kOnline, kOffline);
    EXPECT_EQ(kOffline, StateOf(fromNewer.get()));
    EXPECT_EQ(kOffline, StateOf(fromOlder.get()));
    EXPECT_EQ(S_OK, fromNewer->Unadvise(MAPIOFFLINE_UNADVISE_DEFAULT, token));
}
