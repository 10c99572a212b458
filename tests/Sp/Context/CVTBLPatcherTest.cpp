// The vtable patcher over a counting stream object: the replacement runs for every object of the
// class, reaches the method it replaced, and unpatching puts the slot back.
#include <gtest/gtest.h>

#include <objidl.h>

#include "Context/CVTBLPatcher.h"
#include "CountingObject.h"

namespace Korvex::Test {
namespace CVTBLPatcherTestFile {

using Store::CVTBLPatcher;
using Store::VtblPatchTable;

constexpr int kReadSlot = 3;
using ReadFn = HRESULT(STDMETHODCALLTYPE *)(ISequentialStream *, void *, ULONG, ULONG *);

// Reads what the original reads, plus 100.
HRESULT STDMETHODCALLTYPE PatchedRead(ISequentialStream *self, void *buffer, ULONG size, ULONG *read)
{
    auto original = reinterpret_cast<ReadFn>(CVTBLPatcher::Instance().OriginalSlot(self, kReadSlot));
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

void *Slot(ISequentialStream *stream, int slot)
{
    return (*reinterpret_cast<void ***>(stream))[slot];
}

TEST(CVTBLPatcher, PatchesTheClassAndUnpatchRestoresTheSlot)
{
    CountingObject first;
    CountingObject second;
    ISequentialStream *a = &first;
    ISequentialStream *b = &second;
    CVTBLPatcher &patcher = CVTBLPatcher::Instance();
    void *before = Slot(a, kReadSlot);

    ASSERT_EQ(0, patcher.Patch(a, &kReadTable, 0));
    EXPECT_EQ(107u, ReadCount(a));
    EXPECT_EQ(107u, ReadCount(b));  // the class's table, shared
    EXPECT_EQ(before, patcher.OriginalSlot(b, kReadSlot));
    EXPECT_EQ(nullptr, patcher.OriginalSlot(b, kReadSlot + 1));
    // Patching again with the same table changes nothing; the QueryInterface reference is given back.
    EXPECT_EQ(1, patcher.Patch(b, &kReadTable, 0));
    EXPECT_EQ(107u, ReadCount(a));
    EXPECT_EQ(1, first.Count());

    EXPECT_EQ(0, patcher.Unpatch(b, &kReadTable, false));
    EXPECT_EQ(before, Slot(a, kReadSlot));
    EXPECT_EQ(7u, ReadCount(a));
    EXPECT_EQ(nullptr, patcher.OriginalSlot(a, kReadSlot));
    EXPECT_EQ(1, patcher.Unpatch(a, &kReadTable, false));
    EXPECT_EQ(1, patcher.Unpatch(a, &kOtherTable, true));
}

TEST(CVTBLPatcher, WithoutLockRestoresToo)
{
    CountingObject object;
    ISequentialStream *stream = &object;
    CVTBLPatcher &patcher = CVTBLPatcher::Instance();
    ASSERT_EQ(0, patcher.Patch(stream, &kReadTable, 0));
    EXPECT_EQ(0, patcher.Unpatch(stream, &kReadTable, true));
    EXPECT_EQ(7u, ReadCount(stream));
}

TEST(CVTBLPatcher, RefusesNullAndObjectsWithoutTheInterface)
{
    CVTBLPatcher &patcher = CVTBLPatcher::Instance();
    CountingObject object;
    EXPECT_EQ(E_INVALIDARG, patcher.Patch(nullptr, &kReadTable, 0));
    EXPECT_EQ(E_INVALIDARG, patcher.Patch(static_cast<ISequentialStream *>(&object), nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, patcher.Unpatch(nullptr, &kReadTable, false));
    const VtblPatchTable streamTable = {&IID_IStream, {{kReadSlot, reinterpret_cast<void *>(&PatchedRead)}, {0, nullptr}}};
    EXPECT_EQ(E_NOINTERFACE, patcher.Patch(static_cast<ISequentialStream *>(&object), &streamTable, 0));
    EXPECT_EQ(7u, ReadCount(&object));
    EXPECT_EQ(nullptr, patcher.OriginalSlot(nullptr, kReadSlot));
}

}  // namespace CVTBLPatcherTestFile
}  // namespace Korvex::Test
