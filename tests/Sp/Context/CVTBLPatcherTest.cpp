// The vtable patcher over a counting stream object, a class of 32 methods and a table in a page of
// the test's own: the replacement runs for every object of the class, reaches the method it
// replaced, the table's protection comes back, and unpatching puts the slot back.
#include <gtest/gtest.h>

#include <objidl.h>

#include <stdexcept>

#include "Context/CVTBLPatcher.h"
#include "Context/StoreContextManager.h"
#include "CountingObject.h"

namespace Korvex::Test {
namespace CVTBLPatcherTestFile {

using Store::CVTBLPatcher;
using Store::VtblPatchTable;

constexpr ULONG kReadSlot = 3;
using ReadFn = HRESULT(STDMETHODCALLTYPE *)(ISequentialStream *, void *, ULONG, ULONG *);

// Reads what the original reads, plus 100.
HRESULT STDMETHODCALLTYPE PatchedRead(ISequentialStream *self, void *buffer, ULONG size, ULONG *read)
{
    auto original = reinterpret_cast<ReadFn>(CVTBLPatcher::GetOriginalMethod(self, kReadSlot));
    HRESULT hr = original ? original(self, buffer, size, read) : E_UNEXPECTED;
    if (read) {
        *read += 100;
    }
    return hr;
}

const VtblPatchTable kReadTable = {&IID_ISequentialStream, {{kReadSlot, reinterpret_cast<void *>(&PatchedRead)}, {0, nullptr}}};
const VtblPatchTable kOtherTable = {&IID_ISequentialStream, {{kReadSlot, reinterpret_cast<void *>(&PatchedRead)}, {0, nullptr}}};

// Called through the object's table: the compiler cannot see which class it has.
__attribute__((noinline)) ULONG ReadCount(ISequentialStream *stream)
{
    ISequentialStream *volatile hidden = stream;
    stream = hidden;
    ULONG read = 0;
    stream->Read(nullptr, 0, &read);
    return read;
}

void *Slot(ISequentialStream *stream, ULONG slot)
{
    return (*reinterpret_cast<void ***>(stream))[slot];
}

TEST(CVTBLPatcher, PatchesTheClassAndUnpatchRestoresTheSlot)
{
    CountingObject first;
    CountingObject second;
    ISequentialStream *a = &first;
    ISequentialStream *b = &second;
    void *before = Slot(a, kReadSlot);

    ASSERT_EQ(S_OK, CVTBLPatcher::PatchClass(a, &kReadTable));
    EXPECT_EQ(107u, ReadCount(a));
    EXPECT_EQ(107u, ReadCount(b));  // the class's table, shared
    EXPECT_EQ(before, CVTBLPatcher::GetOriginalMethod(b, kReadSlot));
    EXPECT_EQ(nullptr, CVTBLPatcher::GetOriginalMethod(b, kReadSlot + 1));
    // Patching through the second object of the class changes nothing and saves nothing new.
    EXPECT_EQ(S_FALSE, CVTBLPatcher::PatchClass(b, &kReadTable));
    EXPECT_EQ(107u, ReadCount(a));
    EXPECT_EQ(before, CVTBLPatcher::GetOriginalMethod(a, kReadSlot));
    EXPECT_EQ(1, first.Count());

    EXPECT_EQ(S_OK, CVTBLPatcher::UnPatchClass(b, &kReadTable, false));
    EXPECT_EQ(before, Slot(a, kReadSlot));
    EXPECT_EQ(7u, ReadCount(a));
    EXPECT_EQ(nullptr, CVTBLPatcher::GetOriginalMethod(a, kReadSlot));
    EXPECT_EQ(S_FALSE, CVTBLPatcher::UnPatchClass(a, &kReadTable, false));
    EXPECT_EQ(S_FALSE, CVTBLPatcher::UnPatchClass(a, &kOtherTable, true));
    EXPECT_EQ(before, Slot(a, kReadSlot)) << "a table never patched is left alone";
}

TEST(CVTBLPatcher, WithoutLockRestoresToo)
{
    CountingObject object;
    ISequentialStream *stream = &object;
    ASSERT_EQ(S_OK, CVTBLPatcher::PatchClass(stream, &kReadTable));
    EXPECT_EQ(S_OK, CVTBLPatcher::UnPatchClass(stream, &kReadTable, true));
    EXPECT_EQ(7u, ReadCount(stream));
}

TEST(CVTBLPatcher, RefusesNull)
{
    CountingObject object;
    EXPECT_EQ(E_INVALIDARG, CVTBLPatcher::PatchClass(nullptr, &kReadTable));
    EXPECT_EQ(E_INVALIDARG, CVTBLPatcher::PatchClass(static_cast<ISequentialStream *>(&object), nullptr));
    EXPECT_EQ(E_INVALIDARG, CVTBLPatcher::UnPatchClass(nullptr, &kReadTable, false));
    EXPECT_EQ(7u, ReadCount(&object));
    EXPECT_EQ(nullptr, CVTBLPatcher::GetOriginalMethod(nullptr, kReadSlot));
}

// A class of 32 methods, called through its table as COM methods are.
#define KVX_WIDE_METHOD(n) \
    virtual LONG STDMETHODCALLTYPE M##n() { return n; }
struct Wide {
    KVX_WIDE_METHOD(0) KVX_WIDE_METHOD(1) KVX_WIDE_METHOD(2) KVX_WIDE_METHOD(3) KVX_WIDE_METHOD(4)
    KVX_WIDE_METHOD(5) KVX_WIDE_METHOD(6) KVX_WIDE_METHOD(7) KVX_WIDE_METHOD(8) KVX_WIDE_METHOD(9)
    KVX_WIDE_METHOD(10) KVX_WIDE_METHOD(11) KVX_WIDE_METHOD(12) KVX_WIDE_METHOD(13) KVX_WIDE_METHOD(14)
    KVX_WIDE_METHOD(15) KVX_WIDE_METHOD(16) KVX_WIDE_METHOD(17) KVX_WIDE_METHOD(18) KVX_WIDE_METHOD(19)
    KVX_WIDE_METHOD(20) KVX_WIDE_METHOD(21) KVX_WIDE_METHOD(22) KVX_WIDE_METHOD(23) KVX_WIDE_METHOD(24)
    KVX_WIDE_METHOD(25) KVX_WIDE_METHOD(26) KVX_WIDE_METHOD(27) KVX_WIDE_METHOD(28) KVX_WIDE_METHOD(29)
    KVX_WIDE_METHOD(30) KVX_WIDE_METHOD(31)
};
#undef KVX_WIDE_METHOD

using WideFn = LONG(STDMETHODCALLTYPE *)(Wide *);

LONG STDMETHODCALLTYPE PatchedLast(Wide *self)
{
    auto original = reinterpret_cast<WideFn>(CVTBLPatcher::GetOriginalMethod(self, 31));
    return original ? 1000 + original(self) : -1;
}

__attribute__((noinline)) LONG CallLast(Wide *wide)
{
    Wide *volatile hidden = wide;
    return hidden->M31();
}

DWORD ProtectionOf(const void *at)
{
    MEMORY_BASIC_INFORMATION info{};
    EXPECT_NE(0u, VirtualQuery(at, &info, sizeof(info)));
    return info.Protect;
}

const VtblPatchTable kLastTable = {&IID_IUnknown, {{31, reinterpret_cast<void *>(&PatchedLast)}, {0, nullptr}}};

TEST(CVTBLPatcher, HighSlotIsPatchedAndTheProtectionPutBack)
{
    Wide wide;
    auto *object = reinterpret_cast<IUnknown *>(&wide);
    void **table = *reinterpret_cast<void ***>(&wide);
    const DWORD before = ProtectionOf(table + 31);
    ASSERT_EQ(31, CallLast(&wide));
    ASSERT_EQ(S_OK, CVTBLPatcher::PatchClass(object, &kLastTable));
    EXPECT_EQ(1031, CallLast(&wide));
    EXPECT_EQ(before, ProtectionOf(table + 31));
    EXPECT_EQ(before, ProtectionOf(table));
    ASSERT_EQ(S_OK, CVTBLPatcher::UnPatchClass(object, &kLastTable, false));
    EXPECT_EQ(31, CallLast(&wide));
    EXPECT_EQ(before, ProtectionOf(table + 31));
}

// A class table of our own in a page the test commits and decommits.
class OwnTable {
public:
    OwnTable()
    {
        m_page = static_cast<void **>(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS));
        Commit();
    }
    ~OwnTable() { VirtualFree(m_page, 0, MEM_RELEASE); }
    void Commit()
    {
        VirtualAlloc(m_page, 4096, MEM_COMMIT, PAGE_READONLY);
        DWORD old = 0;
        VirtualProtect(m_page, 4096, PAGE_READWRITE, &old);
        for (int i = 0; i < 8; ++i) {
            m_page[i] = reinterpret_cast<void *>(static_cast<INT_PTR>(0x100 + i));
        }
        VirtualProtect(m_page, 4096, PAGE_READONLY, &old);
    }
    void Decommit() { VirtualFree(m_page, 4096, MEM_DECOMMIT); }
    void **Table() const { return m_page; }
    IUnknown *Object() { return reinterpret_cast<IUnknown *>(&m_page); }

private:
    void **m_page;
};

TEST(CVTBLPatcher, OverriddenPatchIsPatchedAgainAndAFailedRestoreKeepsItsRecord)
{
    OwnTable own;
    void *replacement = reinterpret_cast<void *>(&PatchedRead);
    const VtblPatchTable table = {&IID_IUnknown, {{5, replacement}, {0, nullptr}}};
    ASSERT_EQ(S_OK, CVTBLPatcher::PatchClass(own.Object(), &table));
    EXPECT_EQ(reinterpret_cast<void *>(0x105), CVTBLPatcher::GetOriginalMethod(own.Object(), 5));
    EXPECT_EQ(PAGE_READONLY, ProtectionOf(own.Table()));

    // Someone else patched over the slot: the patch goes on top and calls through theirs.
    void *theirs = reinterpret_cast<void *>(0x777);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(own.Table(), 64, PAGE_READWRITE, &old));
    own.Table()[5] = theirs;
    VirtualProtect(own.Table(), 64, old, &old);
    ASSERT_EQ(S_OK, CVTBLPatcher::PatchClass(own.Object(), &table));
    EXPECT_EQ(theirs, CVTBLPatcher::GetOriginalMethod(own.Object(), 5));
    EXPECT_EQ(replacement, own.Table()[5]);

    // The table cannot be made writable: the patch stays, with what the replacement needs.
    own.Decommit();
    EXPECT_EQ(E_FAIL, CVTBLPatcher::UnPatchClass(own.Object(), &table, false));
    EXPECT_EQ(theirs, CVTBLPatcher::GetOriginalMethod(own.Object(), 5));
    own.Commit();
    EXPECT_EQ(S_OK, CVTBLPatcher::UnPatchClass(own.Object(), &table, false));
    EXPECT_EQ(nullptr, CVTBLPatcher::GetOriginalMethod(own.Object(), 5));
}

TEST(CVTBLPatcher, UnpatchThroughTheContextManagerSwallowsWhatTheUnpatchThrows)
{
    static int s_calls = 0;
    s_calls = 0;
    Store::g_StoreContextManager.SetUnpatchAddrBookHook([](bool withoutLock) {
        ++s_calls;
        if (withoutLock) {
            throw 7;
        }
        throw std::runtime_error("unpatch");
    });
    EXPECT_NO_THROW(Store::g_StoreContextManager.UnpatchAddrBookWithHandler(false));
    EXPECT_NO_THROW(Store::g_StoreContextManager.UnpatchAddrBookWithHandler(true));
    EXPECT_EQ(2, s_calls);
    Store::g_StoreContextManager.SetUnpatchAddrBookHook(nullptr);
}

}  // namespace CVTBLPatcherTestFile
}  // namespace Korvex::Test
