// The appointment's time-zone properties: the start and end zone definitions by Olson id, and the
// older zone record with its description down to the machine's zone.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>

#include <cstring>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "LogCapture.h"
#include "Mapi/Appt.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/TimeZone.h"
#include "StoreTest.h"

namespace Korvex::Test {
namespace appt_time_zone_test {

using Mail::TimeZone;
using Mapi::Appt;
using Mapi::NamedProps;

// Runs the tests on one saved appointment per test. The zone texts are checked both as stored and
// as read back, because the two use different naming schemes.
class ApptTimeZoneTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_message = SavedMessage(Ipm(m_store).Get(), L"IPM.Appointment");
        m_np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store);
        ASSERT_NE(nullptr, m_np);
    }
    // Builds the tag from the store's own table, as the ids of named properties are assigned at
    // run time.
    ULONG Named(NamedProps::PropIdx index, ULONG type) const { return Mapi::NAMED_PROP(index, type, m_np); }
    // The zone id texts are released with Util::SafeDelete, not with the MAPI buffer functions
    // used for the appointment's other texts. Mixing the two would free memory with the wrong
    // allocator.
    static std::wstring Taken(wchar_t *text)
    {
        std::wstring copy = text ? text : L"<null>";
        Util::SafeDelete(text);
        return copy;
    }

    IMsgStore *m_store = nullptr;
    ComPtr<IMessage> m_message;
    NamedProps *m_np = nullptr;
};

// Outlook's zone definitions name a zone by its Windows key, while callers use Olson ids, so there
// is a translation on the way in and another on the way out.
TEST_F(ApptTimeZoneTest, StartAndEndZonesAreWrittenByWindowsIdAndReadByOlsonId)
{
    Appt appt(m_message.Get(), m_store);
    TimeZone zone(L"Europe/Berlin");
    zone.SetStandardOffset(60);
    zone.SetDaylightOffset(120);
    zone.SetStandardStart(5, 0, 10, 3, 0, 0, 0);
    zone.SetDaylightStart(5, 0, 3, 2, 0, 0, 0);
    ASSERT_EQ(S_OK, appt.SetStartTimezone(&zone));
    // Writing has a side effect on the caller's object: its id is now the Windows one. The call
    // for the end zone therefore starts from an id that is already translated.
    EXPECT_STREQ(L"W. Europe Standard Time", zone.GetId());
    ASSERT_EQ(S_OK, appt.SetEndTimezone(&zone));

    // The stored bytes are parsed directly, without the getter, to show that the Windows name is
    // what was written.
    const std::vector<BYTE> blob = Binary(m_message.Get(), Named(NamedProps::PidLidAppointmentTimeZoneDefinitionStartDisplay, PT_BINARY));
    TimeZone::OlkTimeZone parsed{};
    wchar_t *key = nullptr;
    ASSERT_EQ(S_OK, TimeZone::ParseOLTimeZoneProp(blob.data(), static_cast<ULONG>(blob.size()), parsed, &key));
    EXPECT_EQ(L"W. Europe Standard Time", Taken(key));

    TimeZone::OlkTimeZone start{}, end{};
    wchar_t *startId = nullptr;
    wchar_t *endId = nullptr;
    EXPECT_EQ(S_OK, appt.GetStartAndEndTimezones(start, &startId, end, &endId));
    // The two ids must be separate allocations even when the zones are equal, because the caller
    // frees each of them.
    EXPECT_NE(startId, endId);
    EXPECT_EQ(L"Europe/Berlin", Taken(startId));
    EXPECT_EQ(L"Europe/Berlin", Taken(endId));
    // A Windows bias is what must be added to local time to get UTC, so an offset of +60 minutes
    // becomes -60.
    EXPECT_EQ(-60, start.lBias);
}

// The two zones are given together or not at all. A readable start zone must not be returned on
// its own, or a caller could go on with half a pair.
TEST_F(ApptTimeZoneTest, WithoutTheEndZoneNothingIsGiven)
{
    Appt appt(m_message.Get(), m_store);
    TimeZone zone(L"Asia/Tokyo");
    zone.SetStandardOffset(540);
    zone.SetDaylightOffset(540);
    ASSERT_EQ(S_OK, appt.SetStartTimezone(&zone));
    TimeZone::OlkTimeZone start{}, end{};
    // Non-null marks, so the checks below prove that both outputs are cleared.
    wchar_t *startId = reinterpret_cast<wchar_t *>(1);
    wchar_t *endId = reinterpret_cast<wchar_t *>(1);
    LogCapture log;
    EXPECT_EQ(MAPI_E_NOT_FOUND, appt.GetStartAndEndTimezones(start, &startId, end, &endId));
    EXPECT_EQ(nullptr, startId);
    EXPECT_EQ(nullptr, endId);
    EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"Could not get the start/end timezone properties"));
}

// The last fallback is the zone of the machine running the test, so the expected bias is asked
// from Windows and not written as a number.
TEST_F(ApptTimeZoneTest, WithNeitherLegacyPropertyTheMachinesZoneIsGiven)
{
    Appt appt(m_message.Get(), m_store);
    TimeZone::OlkTimeZone record{};
    // A bias no real zone has; it must be overwritten by the fallback.
    record.lBias = 12345;
    wchar_t *id = nullptr;
    int used = -1;
    int machine = -1;
    // The warning tells that the stored properties were missing. The record and id are filled
    // nevertheless, and the two flags say where they came from: not from the property but from the
    // machine.
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, appt.GetLegacyTimezone(0, record, &id, &used, &machine));
    TIME_ZONE_INFORMATION info{};
    GetTimeZoneInformation(&info);
    EXPECT_EQ(info.Bias, record.lBias);
    EXPECT_EQ(0, used);
    EXPECT_EQ(1, machine);
    // Taken also frees the id here, so the variable can be used again for the second call.
    EXPECT_FALSE(Taken(id).empty());

    // Only when recurring: a single appointment reads nothing and gives S_OK.
    machine = 0;
    EXPECT_EQ(S_OK, appt.GetLegacyTimezone(1, record, &id, &used, &machine));
    EXPECT_EQ(1, machine);
    Taken(id);
}

// Records of any length fill at most their own bytes of the caller's record; a record without a
// description and without a matching registry zone is the default id.
TEST_F(ApptTimeZoneTest, LegacyRecordsOfOddSizesAreReadWithinTheirBytes)
{
    Appt appt(m_message.Get(), m_store);
    // The sizes lie around the last byte checked: 47 bytes end just before index 47, 48 just reach
    // it, and 60 bring more than is looked at.
    for (const ULONG size : {47u, 48u, 60u}) {
        std::vector<BYTE> bytes(size, 0x7F);
        SPropValue value{};
        value.ulPropTag = Named(NamedProps::PidLidTimeZoneStruct, PT_BINARY);
        value.Value.bin = {size, bytes.data()};
        Set(m_message.Get(), value);
        TimeZone::OlkTimeZone record;
        // The record is filled with a pattern other than the stored 0x7F, so bytes that were not
        // copied can be recognised.
        std::memset(&record, 0x11, sizeof(record));
        wchar_t *id = nullptr;
        int used = 0;
        EXPECT_EQ(MAPI_W_ERRORS_RETURNED, appt.GetLegacyTimezone(0, record, &id, &used, nullptr)) << size;
        const BYTE *raw = reinterpret_cast<const BYTE *>(&record);
        EXPECT_EQ(0x7F, raw[46]) << size;
        // With 47 stored bytes the last one keeps the caller's 0x11. A copy of fixed length would
        // have read past the stored value here.
        EXPECT_EQ(size < 48 ? 0x11 : 0x7F, raw[47]) << size;
        // A short record still counts as used; the warning above is returned along with it. The
        // null passed for the last flag shows that this output is optional.
        EXPECT_EQ(1, used);
        EXPECT_EQ(L"Default TimeZone ID", Taken(id)) << size;
    }
}

TEST_F(ApptTimeZoneTest, ALongUnknownDescriptionIsTheIdAsItStands)
{
    Appt appt(m_message.Get(), m_store);
    // A bias no registry zone has: the record guesses no zone either.
    TimeZone::OlkTimeZone written{};
    written.lBias = 7;
    // Far longer than any real zone name, so a fixed-size buffer or a shortened read would show up
    // in the comparison.
    const std::wstring description(10000, L'z');
    ASSERT_EQ(S_OK, appt.SetLegacyTimezone(written, description.c_str()));
    TimeZone::OlkTimeZone record{};
    wchar_t *id = nullptr;
    // Both flag outputs may be null when the caller does not need to know the source.
    EXPECT_EQ(S_OK, appt.GetLegacyTimezone(0, record, &id, nullptr, nullptr));
    // Compared as a boolean, so that a failure does not print 10,000 characters.
    EXPECT_TRUE(description == Taken(id));
    EXPECT_EQ(7, record.lBias);
}

// The id found for the machine's zone outlives the call, so the test may not assume that its own
// first call does the lookup. It examines the second.
TEST_F(ApptTimeZoneTest, TheMachinesZoneIdIsLookedUpOnce)
{
    TIME_ZONE_INFORMATION info{};
    std::wstring first, second;
    Appt::GetOSTimezone(info, first);
    LogCapture log;
    Appt::GetOSTimezone(info, second);
    EXPECT_EQ(first, second);
    // If the name could not be translated, the lookup is tried again and logs again, so the check
    // for silence applies only when no such error was captured.
    if (log.Count(Util::LogBits::Error, L"Failed to de-localize") == 0) {
        EXPECT_EQ(0u, log.Count(Util::LogBits::General, L"Raw OSTZ"));
    }
}

}  // namespace appt_time_zone_test
}  // namespace Korvex::Test
