// MAPI buffers: linked allocation trees, and MAPI initialisation.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include "../../../../platform/mapi/core/BufferChain.h"

#include <cstdlib>
#include <thread>

namespace {

struct CountingAllocator {
    static inline long live = 0;
    static void *Alloc(size_t cb)
    {
        ++live;
        return std::malloc(cb);
    }
    static void Free(void *p)
    {
        --live;
        std::free(p);
    }
};

using CountingChain = KvxMapi::BufferChain<CountingAllocator>;

TEST(MapiMemory, OneFreeReleasesAThousandLinkedChildren)
{
    CountingAllocator::live = 0;
    void *root = nullptr;
    ASSERT_EQ(S_OK, CountingChain::Allocate(64, &root));
    for (int i = 0; i < 1000; ++i) {
        void *child = nullptr;
        ASSERT_EQ(S_OK, CountingChain::AllocateMore(16 + i % 7, root, &child));
        if (i % 10 == 0) {
            // A block linked to a child still belongs to the root.
            void *grandChild = nullptr;
            ASSERT_EQ(S_OK, CountingChain::AllocateMore(8, child, &grandChild));
        }
    }
    EXPECT_EQ(1101, CountingAllocator::live);
    EXPECT_EQ(S_OK, static_cast<HRESULT>(CountingChain::Free(root)));
    EXPECT_EQ(0, CountingAllocator::live);
}

TEST(MapiMemory, FreeingAChildAloneLeavesItToItsRoot)
{
    CountingAllocator::live = 0;
    void *root = nullptr, *child = nullptr;
    ASSERT_EQ(S_OK, CountingChain::Allocate(8, &root));
    ASSERT_EQ(S_OK, CountingChain::AllocateMore(8, root, &child));
    CountingChain::Free(child);
    EXPECT_EQ(2, CountingAllocator::live);
    CountingChain::Free(root);
    EXPECT_EQ(0, CountingAllocator::live);
}

TEST(MapiMemory, ExportedAllocatorsLinkAndFree)
{
    LPVOID root = nullptr;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(100, &root));
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(0u, reinterpret_cast<ULONG_PTR>(root) % 8);
    memset(root, 0xAB, 100);
    for (int i = 0; i < 1000; ++i) {
        LPVOID more = nullptr;
        ASSERT_EQ(S_OK, MAPIAllocateMore(32, root, &more));
        memset(more, i & 0xFF, 32);
    }
    EXPECT_EQ(0u, MAPIFreeBuffer(root));
    EXPECT_EQ(0u, MAPIFreeBuffer(nullptr));
}

TEST(MapiMemory, BadArgumentsAreRefused)
{
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, MAPIAllocateBuffer(8, nullptr));
    LPVOID out = reinterpret_cast<LPVOID>(1);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, MAPIAllocateMore(8, nullptr, &out));
    EXPECT_EQ(nullptr, out);
}

TEST(MapiMemory, DefaultMallocAllocates)
{
    LPMALLOC malloc = MAPIGetDefaultMalloc();
    ASSERT_NE(nullptr, malloc);
    void *p = malloc->Alloc(32);
    ASSERT_NE(nullptr, p);
    malloc->Free(p);
}

TEST(MapiInit, ChecksVersionAndFlagsAndCountsPerThread)
{
    MAPIINIT_0 bad = {1, 0};
    EXPECT_EQ(MAPI_E_VERSION, MAPIInitialize(&bad));
    MAPIINIT_0 flags = {MAPI_INIT_VERSION, 0x100};
    EXPECT_EQ(MAPI_E_UNKNOWN_FLAGS, MAPIInitialize(&flags));
    MAPIINIT_0 good = {MAPI_INIT_VERSION, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(S_OK, MAPIInitialize(&good));
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    std::thread other([] {
        // A thread that never initialised may call MAPIUninitialize harmlessly.
        MAPIUninitialize();
        EXPECT_EQ(S_OK, MAPIInitialize(nullptr));
        MAPIUninitialize();
    });
    other.join();
    MAPIUninitialize();
    MAPIUninitialize();
    MAPIUninitialize();
    EXPECT_EQ(MAPI_E_UNKNOWN_FLAGS, ScInitMapiUtil(1));
    EXPECT_EQ(S_OK, ScInitMapiUtil(0));
    DeinitMapiUtil();
}

// COM's state of the calling thread: S_FALSE while it is in an apartment, S_OK after entering a new
// one (which is left again at once).
HRESULT ProbeCom()
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(hr)) {
        CoUninitialize();
    }
    return hr;
}

TEST(MapiInit, EntersComOnTheThreadUnlessToldNotTo)
{
    std::thread([] {
        ASSERT_EQ(S_OK, ProbeCom());
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        EXPECT_EQ(S_FALSE, ProbeCom()) << "in COM while MAPI is initialised";
        MAPIUninitialize();
        EXPECT_EQ(S_OK, ProbeCom()) << "out of COM again";
        MAPIINIT_0 noCom = {MAPI_INIT_VERSION, 0x00000008};  // MAPI_NO_COINIT
        ASSERT_EQ(S_OK, MAPIInitialize(&noCom));
        EXPECT_EQ(S_OK, ProbeCom());
        MAPIUninitialize();
        // A thread of the multithreaded apartment stays in it, and MAPI leaves it there.
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        MAPIUninitialize();
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        CoUninitialize();
        // An unmatched MAPIUninitialize leaves COM alone.
        MAPIUninitialize();
        EXPECT_EQ(S_OK, ProbeCom());
    }).join();
}

}  // namespace
