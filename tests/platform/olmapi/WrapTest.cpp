// The wrapping exports: a wrapper is a distinct object that forwards to the folder or message it
// holds, the test tells wrappers apart, and unwrapping hands out the inner object with a
// reference. The exported names are those the client's library has on each architecture.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapicode.h>
#include <mapidefs.h>
#include <mapiguid.h>

#include "KvxMapiWrapping.h"
#include "PropStub.h"

namespace KvxWrapTest {

using Korvex::Test::FolderStub;
using Korvex::Test::MessageStub;

// A folder that answers its own interface and says which call reached it.
class InnerFolder : public FolderStub {
public:
    InnerFolder() : FolderStub(MAPI_E_NO_SUPPORT, {&IID_IMAPIProp, &IID_IMAPIContainer, &IID_IMAPIFolder}) {}
    STDMETHODIMP EmptyFolder(ULONG, LPMAPIPROGRESS, ULONG flags) override
    {
        lastFlags = flags;
        return MAPI_W_PARTIAL_COMPLETION;
    }
    STDMETHODIMP GetProps(LPSPropTagArray, ULONG, ULONG *count, LPSPropValue *values) override
    {
        *count = 0;
        *values = nullptr;
        ++reads;
        return MAPI_E_NOT_FOUND;
    }
    ULONG lastFlags = 0;
    int reads = 0;
};

class InnerMessage : public MessageStub {
public:
    InnerMessage() : MessageStub(MAPI_E_NO_SUPPORT, {&IID_IMAPIProp, &IID_IMessage}) {}
    STDMETHODIMP SetReadFlag(ULONG flags) override
    {
        lastFlags = flags;
        return S_OK;
    }
    ULONG lastFlags = 0;
};

IUnknown *Wrapped(IUnknown *object, const IID &iid, HRESULT expected = S_OK)
{
    GUID id = iid;
    void *wrapped = reinterpret_cast<void *>(1);
    EXPECT_EQ(expected, HrCreateNewWrappedObject(object, 2, 1, &id, nullptr, TRUE, &wrapped));
    if (expected != S_OK) {
        EXPECT_EQ(nullptr, wrapped);
    }
    return static_cast<IUnknown *>(wrapped);
}

TEST(WrapExports, AFolderWrapperIsADistinctForwardingObject)
{
    InnerFolder inner;
    auto *wrapper = static_cast<IMAPIFolder *>(Wrapped(&inner, IID_IMAPIFolder));
    ASSERT_NE(nullptr, wrapper);
    EXPECT_NE(static_cast<void *>(&inner), static_cast<void *>(wrapper));
    EXPECT_EQ(2u, inner.References());  // the wrapper holds one
    EXPECT_EQ(MAPI_W_PARTIAL_COMPLETION, wrapper->EmptyFolder(0, nullptr, DEL_ASSOCIATED));
    EXPECT_EQ(ULONG{DEL_ASSOCIATED}, inner.lastFlags);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    EXPECT_EQ(MAPI_E_NOT_FOUND, wrapper->GetProps(nullptr, 0, &count, &values));
    EXPECT_EQ(1, inner.reads);

    EXPECT_TRUE(FDDLIsDDLWrappedObj(wrapper));
    EXPECT_FALSE(FDDLIsDDLWrappedObj(&inner));
    EXPECT_FALSE(FDDLIsDDLWrappedObj(nullptr));
    IUnknown *unwrapped = nullptr;
    ASSERT_EQ(S_OK, UnwrapObjectAll(wrapper, &unwrapped));
    EXPECT_EQ(static_cast<IUnknown *>(&inner), unwrapped);
    EXPECT_EQ(3u, inner.References());
    unwrapped->Release();
    EXPECT_EQ(0u, wrapper->Release());
    EXPECT_EQ(1u, inner.References());
}

TEST(WrapExports, AMessageWrapperForwardsToItsMessage)
{
    InnerMessage inner;
    auto *wrapper = static_cast<IMessage *>(Wrapped(&inner, IID_IMessage));
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ(S_OK, wrapper->SetReadFlag(CLEAR_READ_FLAG));
    EXPECT_EQ(ULONG{CLEAR_READ_FLAG}, inner.lastFlags);
    IMessage *same = nullptr;
    ASSERT_EQ(S_OK, wrapper->QueryInterface(IID_IMessage, reinterpret_cast<void **>(&same)));
    EXPECT_EQ(wrapper, same);  // the wrapper answers for the interface itself
    same->Release();
    EXPECT_TRUE(FDDLIsDDLWrappedObj(wrapper));
    wrapper->Release();
    EXPECT_EQ(1u, inner.References());
}

TEST(WrapExports, BadArgumentsAreRefused)
{
    InnerFolder folder;
    InnerMessage message;
    Wrapped(&message, IID_IMAPIFolder, E_NOINTERFACE);  // the object must answer the interface
    Wrapped(&folder, IID_IMAPIContainer, MAPI_E_INTERFACE_NOT_SUPPORTED);
    Wrapped(nullptr, IID_IMessage, E_INVALIDARG);
    void *wrapped = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_INVALIDARG, HrCreateNewWrappedObject(&folder, 2, 1, nullptr, nullptr, TRUE, &wrapped));
    EXPECT_EQ(nullptr, wrapped);
    GUID id = IID_IMAPIFolder;
    EXPECT_EQ(E_INVALIDARG, HrCreateNewWrappedObject(&folder, 2, 1, &id, nullptr, TRUE, nullptr));
    EXPECT_EQ(1u, folder.References());
    EXPECT_EQ(1u, message.References());

    IUnknown *unwrapped = reinterpret_cast<IUnknown *>(1);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, UnwrapObjectAll(&folder, &unwrapped));
    EXPECT_EQ(nullptr, unwrapped);
    EXPECT_EQ(E_INVALIDARG, UnwrapObjectAll(nullptr, &unwrapped));
    EXPECT_EQ(E_INVALIDARG, UnwrapObjectAll(&folder, nullptr));
}

TEST(WrapExports, TheNamesAreThoseOfTheClientsLibrary)
{
    HMODULE library = GetModuleHandleW(L"OLMAPI32.dll");
    ASSERT_NE(nullptr, library);
    // Callers look the functions up under the decorated names on both architectures.
    const char *names[] = {"HrCreateNewWrappedObject@28", "FDDLIsDDLWrappedObj@4", "UnwrapObjectAll@8",
                           "HrTextFromCompressedRTFStreamEx@24", "HrCreateNewWrappedObject", "FDDLIsDDLWrappedObj",
                           "UnwrapObjectAll", "HrTextFromCompressedRTFStreamEx"};
    for (const char *name : names) {
        EXPECT_NE(nullptr, reinterpret_cast<void *>(GetProcAddress(library, name))) << name;
    }
}

TEST(WrapExports, WrapFailsSwitchRefusesCreation)
{
    InnerMessage message;
    const DWORD on = 1;
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, KVX_OLMAPI_SWITCH_KEY, KVX_OLMAPI_WRAP_FAILS, REG_DWORD,
                                             &on, sizeof(on)));
    Wrapped(&message, IID_IMessage, MAPI_E_NO_SUPPORT);
    EXPECT_EQ(1u, message.References());
    const DWORD off = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, KVX_OLMAPI_SWITCH_KEY, KVX_OLMAPI_WRAP_FAILS, REG_DWORD,
                                             &off, sizeof(off)));
    IUnknown *wrapper = Wrapped(&message, IID_IMessage);
    EXPECT_TRUE(FDDLIsDDLWrappedObj(wrapper));
    if (wrapper) {
        wrapper->Release();
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, KVX_OLMAPI_SWITCH_KEY);
}

}  // namespace KvxWrapTest
