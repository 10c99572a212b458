// The scoped holders free what they hold exactly once: at the end of the scope, when another
// pointer is attached, and at Reset.
#include <gtest/gtest.h>

#include <mapix.h>

#include <stdexcept>
#include <vector>

#include "CountingObject.h"
#include "Holders/ScopedArray.h"
#include "Holders/ScopedConvertedString.h"
#include "ScopedBSTR.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedMapiInitialize.h"
#include "ScopedObject.h"
#include "ScopedRowSet.h"

namespace Korvex::Test {
namespace {

// Stands in for the MAPI layer's memory class: records what the holders free.
struct RecordingMemory {
    // The recorder only notes pointers and frees nothing, so the tests may hand the holders
    // addresses of stack variables. Order and duplicates are kept, which lets a test see what was
    // freed, in which order, and whether twice.
    static std::vector<void *> s_freed;
    static std::vector<SRowSet *> s_freedRows;
    static ULONG FreeBuffer(void *block)
    {
        s_freed.push_back(block);
        return 0;
    }
    static void FreeRows(SRowSet *rows) { s_freedRows.push_back(rows); }
};
std::vector<void *> RecordingMemory::s_freed;
std::vector<SRowSet *> RecordingMemory::s_freedRows;

class ScopedHolders : public testing::Test {
protected:
    void SetUp() override
    {
        // The lists are static and outlive each test's fixture; without this, entries of an
        // earlier test would upset the exact sizes checked later.
        RecordingMemory::s_freed.clear();
        RecordingMemory::s_freedRows.clear();
    }
};

TEST_F(ScopedHolders, AnInterfaceIsTakenOverWithoutAReferenceAndReleasedOnce)
{
    CountingObject first;
    CountingObject second;
    {
        Util::ScopedInterface<ISequentialStream> holder(&first);
        // The count is still 1 after the holder took the pointer, so the holder has added no
        // reference and now owns the existing one.
        EXPECT_EQ(1, first.Count());
        EXPECT_EQ(&first, holder.Get());
        holder.Attach(&second);
        EXPECT_EQ(0, first.Count());
        EXPECT_EQ(1, second.Count());
        holder.Reset();
        EXPECT_EQ(0, second.Count());
        EXPECT_EQ(nullptr, holder.Get());
        holder.Attach(&second);
        // Reset brought the count to 0, and Attach adds nothing. This raises it to 1 so that the
        // holder has one reference to give back at the end of the scope.
        second.AddRef();
    }
    EXPECT_EQ(0, second.Count());
}

TEST_F(ScopedHolders, AnOutParameterFillsTheHolderAfterItsOldReferenceIsGone)
{
    CountingObject first;
    CountingObject second;
    {
        Util::ScopedInterface<ISequentialStream> holder(&first);
        ISequentialStream **out = holder.Out();
        EXPECT_EQ(0, first.Count()) << "the old reference goes before the call fills the holder";
        EXPECT_EQ(nullptr, *out);
        *out = &second;
        // A pointer written through Out shows up in Get, so Out hands out the holder's own slot,
        // and the holder then releases what was stored there.
        EXPECT_EQ(&second, holder.Get());
    }
    EXPECT_EQ(0, second.Count());
}

TEST_F(ScopedHolders, AReleaseThatThrowsDoesNotLeaveTheDestructor)
{
    CountingObject object;
    object.OnRelease([] { throw std::runtime_error("release failed"); });
    // Destructors are noexcept by default, so an exception that got out of this one would end the
    // process through std::terminate instead of failing the test.
    EXPECT_NO_THROW({ Util::ScopedInterface<ISequentialStream> holder(&object); });
    EXPECT_EQ(0, object.Count());
}

TEST_F(ScopedHolders, ABufferIsFreedWithTheMapiFreeRoutine)
{
    int a = 0, b = 0;
    {
        Util::ScopedBuffer<int, RecordingMemory> holder(&a);
        holder.Attach(&b);
        ASSERT_EQ(1u, RecordingMemory::s_freed.size());
        EXPECT_EQ(&a, RecordingMemory::s_freed[0]);
        EXPECT_EQ(&b, holder.Get());
        holder.Reset();
        ASSERT_EQ(2u, RecordingMemory::s_freed.size());
        EXPECT_EQ(&b, RecordingMemory::s_freed[1]);
        holder.Attach(&a);
    }
    ASSERT_EQ(3u, RecordingMemory::s_freed.size());
    EXPECT_EQ(&a, RecordingMemory::s_freed[2]);
    { Util::ScopedBuffer<int, RecordingMemory> empty; }
    // An empty holder must not call the free routine, so the count stays at 3.
    EXPECT_EQ(3u, RecordingMemory::s_freed.size());
}

TEST_F(ScopedHolders, RowSetsAndAddressListsAreFreedAsRowSets)
{
    SRowSet rows{};
    ADRLIST list{};
    {
        Util::BasicScopedRowSet<RecordingMemory> rowHolder(&rows);
        Util::BasicScopedRowSet<RecordingMemory> listHolder(&list);
        Util::BasicScopedRowSet<RecordingMemory> empty;
        EXPECT_EQ(&list, listHolder.AdrList());
    }
    ASSERT_EQ(2u, RecordingMemory::s_freedRows.size());
    // Locals are destroyed in reverse order: the empty holder records nothing, then the list goes,
    // then the rows. The cast relies on ADRLIST and SRowSet sharing one layout.
    EXPECT_EQ(reinterpret_cast<SRowSet *>(&list), RecordingMemory::s_freedRows[0]);
    EXPECT_EQ(&rows, RecordingMemory::s_freedRows[1]);
}

struct Tracked {
    static int s_destroyed;
    virtual ~Tracked() { ++s_destroyed; }
};
int Tracked::s_destroyed = 0;

struct DerivedTracked : Tracked {
    static int s_derivedDestroyed;
    ~DerivedTracked() override { ++s_derivedDestroyed; }
};
int DerivedTracked::s_derivedDestroyed = 0;

TEST_F(ScopedHolders, ArraysAreDeletedWholeAndObjectsThroughTheirVirtualDestructor)
{
    // SetUp does not clear these counters, so the test does it itself.
    Tracked::s_destroyed = 0;
    DerivedTracked::s_derivedDestroyed = 0;
    {
        Util::ScopedArray<Tracked> array(new Tracked[3]);
        array.Reset(new Tracked[2]);
        // Reset deletes the first array's 3 elements; the end of the scope adds 2 for 5, and the
        // single object below makes 6.
        EXPECT_EQ(3, Tracked::s_destroyed);
    }
    EXPECT_EQ(5, Tracked::s_destroyed);
    { Util::ScopedObject<Tracked> object(new DerivedTracked); }
    EXPECT_EQ(1, DerivedTracked::s_derivedDestroyed);
    EXPECT_EQ(6, Tracked::s_destroyed);
    {
        Util::ScopedArray<wchar_t> text(new wchar_t[4]{L'a', L'b', L'c', L'\0'});
        EXPECT_EQ(L'b', text[1]);
    }
}

TEST_F(ScopedHolders, TextsAreHeldAndTakenOver)
{
    Util::ScopedConvertedString<char> narrow(Util::UnicodeToAnsii(L"abc", CP_UTF8));
    EXPECT_STREQ("abc", narrow.Get());
    narrow.Reset(Util::UnicodeToAnsii(L"de", CP_UTF8));
    EXPECT_STREQ("de", narrow.Get());
    Util::ScopedBSTR text(SysAllocString(L"bstr"));
    EXPECT_EQ(4u, SysStringLen(text.Get()));
}

TEST_F(ScopedHolders, MapiIsInitialisedForTheScopeOnly)
{
    IProfAdmin *admin = nullptr;
    {
        Util::ScopedMapiInitialize mapi;
        ASSERT_EQ(S_OK, mapi.Result());
        ASSERT_EQ(S_OK, MAPIAdminProfiles(0, &admin));
        // Released inside the scope, so that no MAPI object outlives the holder's initialisation.
        admin->Release();
        admin = nullptr;
    }
    EXPECT_EQ(MAPI_E_NOT_INITIALIZED, MAPIAdminProfiles(0, &admin));
}

}  // namespace
}  // namespace Korvex::Test
