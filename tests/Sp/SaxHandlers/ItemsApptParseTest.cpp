// Calendar items read from GetAppointmentResponse documents given as text: the item and its
// invites, the component's attributes and children, zones, durations, recurrence rules, reminders,
// attendees, task properties and replies, and the numbers and dates that do not read.
#include <gtest/gtest.h>

#include <objbase.h>

#include <cmath>
#include <string>

#include "ApptParseKit.h"
#include "LogCapture.h"
#include "Mapi/Attendee.h"
#include "Mapi/TimeZone.h"
#include "Base/TimeUtil.h"

namespace Korvex::Test::ApptParse {
namespace {

using Mail::Appointment;
using Mail::Comp;
using Mail::Inv;

class ApptParse : public ::testing::Test {
protected:
    void SetUp() override { m_com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    void TearDown() override
    {
        m_handler.reset();
        if (m_com) {
            CoUninitialize();
        }
    }
    // Parses the items (XML inside the answer element); the current appointment.
    Appointment *Parse(const std::wstring &items, bool task = false)
    {
        m_handler = std::make_unique<HandlerHolder>(new ParseHandler());
        Util::ScopedInterface<IXMLDOMDocument2> document;
        EXPECT_TRUE(LoadDocument(Answer(items, task), document));
        if (!document) {
            return nullptr;
        }
        EXPECT_GE(ParseItems(m_handler->handler, document.Get(), task), 1);
        return (*m_handler)->CurrentAppointment();
    }
    // An appointment with one invite and one component of the attributes and children.
    Comp *ParseComp(const std::wstring &compAttrs, const std::wstring &children = L"",
                    const std::wstring &apptAttrs = L"", bool task = false)
    {
        const wchar_t *element = task ? L"task" : L"appt";
        Appointment *appt = Parse(std::wstring(L"<") + element + L" id=\"300\" " + apptAttrs + L"><inv id=\"301\">" +
                                      L"<comp noBlob=\"1\" " + compAttrs + L">" + children + L"</comp></inv></" + element +
                                      L">",
                                  task);
        if (!appt || !appt->HasDefaultInv() || appt->GetDefaultInv().NumComps() == 0) {
            return nullptr;
        }
        return &appt->GetDefaultInv().CompAt(0);
    }
    ParseHandler *Handler() { return m_handler->handler; }

    LogCapture m_log;
    std::unique_ptr<HandlerHolder> m_handler;
    bool m_com = false;
};

std::wstring Text(const wchar_t *text) { return text ? text : L"<null>"; }

unsigned long long Ticks(const FILETIME &time) { return Util::FileTimeToInt64(time); }
unsigned long long UnixTicks(long long seconds) { return Util::UnixTimeToFileTime(seconds); }

TEST_F(ApptParse, TheItemGetsItsIdsTimesTagsAndOneDefaultInviteWithItsComponent)
{
    Appointment *appt = Parse(
        L"<appt uid=\"uid-1@korvex\" l=\"10\" id=\"257\" md=\"1700000000\" d=\"1600000000999\" t=\"4,9\" "
        L"tn=\"Work,Private\" nextAlarm=\"1700000600000\">"
        L"<inv id=\"258\" seq=\"3\"><comp noBlob=\"1\" name=\"Planning\" loc=\"Room 1\" isOrg=\"1\">"
        L"<s d=\"20240105T100000\"/><e d=\"20240105T110000\"/>"
        L"<or d=\"Ann\" url=\"ann@korvex.test\"/><at d=\"Bob\" url=\"bob@korvex.test\" ptst=\"TE\" role=\"OPT\"/>"
        L"</comp></inv></appt>");
    ASSERT_NE(nullptr, appt);
    EXPECT_EQ(L"uid-1@korvex", Text(appt->GetUid()));
    EXPECT_EQ(257, appt->GetId());
    EXPECT_EQ(10, appt->GetParentFolderId());
    EXPECT_FALSE(appt->GetIsOrphan());
    EXPECT_EQ(UnixTicks(1700000000), Ticks(appt->GetModified())) << "md wins over d";
    EXPECT_EQ(UnixTicks(1700000600), Ticks(appt->GetNextAlarm()));
    EXPECT_EQ((std::vector<long>{4, 9}), appt->TagIds());
    EXPECT_EQ((std::vector<std::wstring>{L"Work", L"Private"}), appt->TagNames());
    ASSERT_TRUE(appt->HasDefaultInv());
    EXPECT_EQ(0, appt->NumExceptions());
    const Inv &inv = appt->GetDefaultInv();
    EXPECT_EQ(258, inv.GetId());
    EXPECT_EQ(3, inv.GetSeqId());
    EXPECT_EQ(nullptr, inv.GetRecurId());
    ASSERT_EQ(1, inv.NumComps());
    const Comp &comp = inv.CompAt(0);
    EXPECT_EQ(L"Planning", Text(comp.GetSubject()));
    EXPECT_EQ(L"Room 1", Text(comp.GetLocation()));
    EXPECT_TRUE(comp.GetIsOrganizer());
    EXPECT_FALSE(comp.GetIsException());
    EXPECT_EQ(L"20240105T100000", Text(comp.GetStartDateString()));
    EXPECT_EQ(L"20240105T110000", Text(comp.GetEndDateString()));
    ASSERT_TRUE(comp.HasOrganizer());
    EXPECT_EQ(L"ann@korvex.test", Text(comp.GetOrganizer().GetEmail()));
    EXPECT_EQ(Mail::Attendee::PartStat::Accepted, comp.GetOrganizer().GetPartStatus().GetPartStatusValue());
    EXPECT_EQ(Mail::Attendee::Role::Chair, comp.GetOrganizer().GetRole().GetRoleValue());
    EXPECT_EQ(Mail::Attendee::UserType::Individual, comp.GetOrganizer().GetUserType().GetUserTypeValue());
    ASSERT_EQ(1, comp.GetNumAttendees());
    EXPECT_EQ(L"Bob", Text(comp.GetAttendeeAt(0).GetDisplayName()));
    EXPECT_EQ(Mail::Attendee::PartStat::Tentative, comp.GetAttendeeAt(0).GetPartStatus().GetPartStatusValue());
    EXPECT_EQ(Mail::Attendee::Role::Optional, comp.GetAttendeeAt(0).GetRole().GetRoleValue());
}

}  // namespace
}  // namespace Korvex::Test::ApptParse
