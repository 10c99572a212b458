// The change key of the BES edition: its value (the time, then the parent's entry id) and where it
// is written. The edition is decided once per process, so the BES cases run in a child process.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiguid.h>
#include <mapiutil.h>

#include <cstring>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "PropStub.h"
#include "RegistrySandbox.h"
#include "ScopedInterface.h"

namespace Korvex::Test {
namespace {

using Util::ScopedInterface;

// PROP_TAG puts the id in the high 16 bits and the type in the low ones: PT_BINARY is 0x0102, so
// the tag is 0x65E20102.
constexpr ULONG kChangeKey = PROP_TAG(PT_BINARY, 0x65E2);  // PR_CHANGE_KEY, which the headers lack

// Counts up from 0xA0, so a shifted or shortened copy differs from the original: 46 bytes run from
// 0xA0 to 0xCD.
std::vector<BYTE> ParentId(size_t size)
{
    std::vector<BYTE> id(size);
    for (size_t i = 0; i < size; ++i) {
        id[i] = static_cast<BYTE>(0xA0 + i);
    }
    return id;
}

// A property object holding the parent's entry id (none when it is empty), read only if asked.
IPropData *Object(std::vector<BYTE> &parent, bool readOnly = false)
{
    IPropData *object = nullptr;
    if (FAILED(CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                           &object))) {
        return nullptr;
    }
    // Without the property a read answers PT_ERROR in its place, which is what the orphan cases
    // need.
    if (!parent.empty()) {
        SPropValue value{};
        value.ulPropTag = PR_PARENT_ENTRYID;
        // SBinary holds a pointer to non-const bytes, which is why the function takes the vector
        // by non-const reference.
        value.Value.bin = {static_cast<ULONG>(parent.size()), parent.data()};
        object->SetProps(1, &value, nullptr);
    }
    if (readOnly) {
        // Must come after SetProps, which a read-only object refuses; the parent's id could not be
        // stored any more.
        object->HrSetObjAccess(IPROP_READONLY);
    }
    return object;
}

// The current time as one 64-bit number, so that two times can be compared with a single operator.
ULONGLONG Now()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The last byte is widened to DWORD before the shift, since as an int a byte of 0x80 or more would
// be shifted into the sign. The bytes 78 56 34 12 give 0x12345678.
DWORD LittleEndian(const BYTE *at) { return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<DWORD>(at[3]) << 24); }

// The key's bytes hold a time between before and after, then the parent's entry id.
bool IsKeyOf(const SBinary &key, const std::vector<BYTE> &parent, ULONGLONG before, ULONGLONG after)
{
    // Checked first, because the reads below rely on 8 bytes of time followed by the whole parent
    // id.
    if (key.cb != parent.size() + 8) {
        return false;
    }
    // The high half comes first, in bytes 0 to 3, and the low half in bytes 4 to 7, each with its
    // lowest byte first. A FILETIME copied as it lies in memory would have the halves the other
    // way round.
    const ULONGLONG time = (static_cast<ULONGLONG>(LittleEndian(key.lpb)) << 32) | LittleEndian(key.lpb + 4);
    return time >= before && time <= after && std::memcmp(key.lpb + 8, parent.data(), parent.size()) == 0;
}

// Keys are freed through Mapi::Memory, so it gets the MAPI allocators first. The child role calls
// this itself, since the fixture does not run for it.
void HandOverMapiMemory()
{
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
}

class ChangeKey : public testing::Test {
protected:
    void SetUp() override { HandOverMapiMemory(); }
};

TEST_F(ChangeKey, IsTheTimeHighHalfFirstThenTheParentEntryId)
{
    std::vector<BYTE> parent = ParentId(46);
    ScopedInterface<IPropData> object(Object(parent));
    ASSERT_TRUE(object);
    SBinary key{};
    // The times around the call bound the one in the key, which the test cannot know exactly. The
    // bounds are inclusive because the clock may not advance between two reads.
    const ULONGLONG before = Now();
    ASSERT_TRUE(Mapi::GenerateChangeKey(object.Get(), key));
    const ULONGLONG after = Now();
    // 8 bytes of time and 46 of parent id.
    EXPECT_EQ(54u, key.cb);
    EXPECT_TRUE(IsKeyOf(key, parent, before, after));
    // The caller owns the bytes of a key that was made.
    Mapi::Memory::FreeBuffer(key.lpb);
}

// Stands for an object whose properties cannot be read; E_FAIL is the 80004005 in the expected
// message.
class FailingRead : public PropStub<IMAPIProp> {
public:
    FailingRead() : PropStub(E_FAIL) {}
};

TEST_F(ChangeKey, WithoutAReadableParentNothingIsMade)
{
    std::vector<BYTE> none;
    ScopedInterface<IPropData> orphan(Object(none));
    FailingRead failing;
    struct Case {
        IMAPIProp *object;
        const wchar_t *error;
    } cases[] = {
        {nullptr, L"invalid imapiprop pointer"},
        {orphan.Get(), L"PT_ERROR returned for PR_PARENT_ENTRYID"},
        {&failing, L"GetProps() failed: 80004005"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        BYTE untouched = 0;
        // Recognisable values, to show that a failed call writes neither the size nor the pointer.
        SBinary key{7, &untouched};
        EXPECT_FALSE(Mapi::GenerateChangeKey(c.object, key)) << c.error;
        EXPECT_EQ(7u, key.cb);
        EXPECT_EQ(&untouched, key.lpb);
        EXPECT_EQ(1u, log.Errors());
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, c.error)) << c.error;
    }
}

TEST_F(ChangeKey, OutsideTheBesEditionNoKeyIsWritten)
{
    std::vector<BYTE> parent = ParentId(16);
    ScopedInterface<IPropData> object(Object(parent));
    LogCapture log;
    EXPECT_TRUE(Mapi::UpdateChangeKey(object.Get()));
    EXPECT_TRUE(Mapi::UpdateChangeKey(nullptr)) << "the edition is asked first";
    LPSPropValue value = nullptr;
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(object.Get(), kChangeKey, &value));
    MAPIFreeBuffer(value);
    EXPECT_EQ(0u, log.Errors());
}

TEST(ChangeKeyBes, TheKeyIsSetWithoutSavingOrItsFailureReported)
{
    // Written before the child starts, because the child decides its edition once.
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, L"Software\\Korvex", L"isBES", 1);
    EXPECT_EQ(0, RunChild("change_key_bes", {}));
}

// The exit code names the step that failed: 1 for the update, 2 for a missing or wrong key, 3 to 5
// for the failure cases in order, so 4 is the object without a parent. 0 means that all passed.
KVX_CHILD_ROLE(change_key_bes)
{
    HandOverMapiMemory();
    std::vector<BYTE> parent = ParentId(46);
    ScopedInterface<IPropData> object(Object(parent));
    const ULONGLONG before = Now();
    if (!object || !Mapi::UpdateChangeKey(object.Get())) {
        return 1;
    }
    const ULONGLONG after = Now();
    LPSPropValue value = nullptr;
    // Read from the object without a SaveChanges in between. IsKeyOf is reached only when the read
    // succeeded, so value is valid there.
    if (FAILED(HrGetOneProp(object.Get(), kChangeKey, &value)) || !IsKeyOf(value->Value.bin, parent, before, after)) {
        MAPIFreeBuffer(value);
        return 2;
    }
    MAPIFreeBuffer(value);
    std::vector<BYTE> none;
    ScopedInterface<IPropData> orphan(Object(none));
    // The parent's id can still be read here, so the key is made and only SetProps fails, with
    // access denied (80070005).
    ScopedInterface<IPropData> readOnly(Object(parent, true));
    struct Case {
        IMAPIProp *object;
        const wchar_t *error;
    } cases[] = {
        {nullptr, L"invalid imapiprop pointer"},
        {orphan.Get(), L" could not generate the change key"},
        {readOnly.Get(), L"SetProps() failed: 80070005"},
    };
    int code = 3;
    for (const Case &c : cases) {
        LogCapture log;
        if (Mapi::UpdateChangeKey(c.object) || log.Count(Util::LogBits::Error, c.error) != 1) {
            return code;
        }
        ++code;
    }
    return 0;
}

}  // namespace
}  // namespace Korvex::Test
