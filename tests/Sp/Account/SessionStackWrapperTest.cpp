// The session wrapper that lives on the stack: it forwards to a session of the MAPI stand-in and
// leaves the session's references as they were when it ends.
#include <gtest/gtest.h>

#include <mapix.h>

#include "Account/IMAPISessionStackWrapperImpl.h"
#include "PstProfile.h"
#include "ProfileSandbox.h"

namespace Korvex::Test {
namespace SessionStackWrapperTestFile {

using Store::Wrappers::IMAPISessionStackWrapperImpl;

ULONG CountOf(IUnknown *object)
{
    object->AddRef();
    return object->Release();
}

TEST(SessionStackWrapper, ForwardsAndNeverReleasesTheInnerSession)
{
    ProfileSandbox profiles;
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    KvxPstTest::PstProfile profile("StackSession");
    ASSERT_EQ(S_OK, profile.Create());
    LPMAPISESSION session = nullptr;
    ASSERT_EQ(S_OK, MAPILogonEx(0, const_cast<LPTSTR>(reinterpret_cast<const TCHAR *>("StackSession")), nullptr,
                                MAPI_EXTENDED | MAPI_NO_MAIL | MAPI_NEW_SESSION, &session));
    const ULONG before = CountOf(session);
    {
        IMAPISessionStackWrapperImpl wrapper(session);
        LPMAPITABLE table = nullptr;
        EXPECT_EQ(S_OK, wrapper.GetMsgStoresTable(0, &table));
        ASSERT_NE(nullptr, table);
        table->Release();
        void *same = nullptr;
        ASSERT_EQ(S_OK, wrapper.QueryInterface(IID_IMAPISession, &same));
        EXPECT_EQ(static_cast<IMAPISession *>(&wrapper), same);
        ASSERT_EQ(S_OK, wrapper.QueryInterface(IID_IUnknown, &same));
        EXPECT_EQ(static_cast<IMAPISession *>(&wrapper), same);
        // It counts nothing: every AddRef and Release answers 1.
        EXPECT_EQ(1u, wrapper.AddRef());
        EXPECT_EQ(1u, wrapper.AddRef());
        EXPECT_EQ(1u, wrapper.Release());
        EXPECT_EQ(E_NOINTERFACE, wrapper.QueryInterface(IID_IMAPITable, &same));
        EXPECT_EQ(nullptr, same);
        EXPECT_EQ(E_INVALIDARG, wrapper.QueryInterface(IID_IUnknown, nullptr));
        EXPECT_EQ(before, CountOf(session));
    }
    EXPECT_EQ(before, CountOf(session)) << "the wrapper's end releases nothing";
    session->Logoff(0, 0, 0);
    session->Release();
    MAPIUninitialize();
}

}  // namespace SessionStackWrapperTestFile
}  // namespace Korvex::Test
