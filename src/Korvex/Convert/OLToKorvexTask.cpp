#include "Convert/OLToKorvexTask.h"

#include <mapiutil.h>

#include <cwchar>

#include "Base/StringUtil.h"
#include "Base/TimeUtil.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "Convert/EnumConversions.h"
#include "Convert/ZoneFileTime.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Appointment.h"
#include "Mapi/Comp.h"
#include "Mapi/Inv.h"
#include "Mapi/Memory.h"
#include "Mapi/Task.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Mail {

namespace {

using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"CalendarConverter";

// The model's date for a task date that is not set: 4501-01-01.
constexpr double kNoTaskDate = 949998.0;
constexpr size_t cchTaskLocation = 256;

struct MapiText {
    wchar_t *text = nullptr;
    ~MapiText() { Mapi::Memory::FreeBuffer(text); }
};

}  // namespace

HRESULT OLToKorvexTask::ConvertTask(IAddrBook *addrBook, IMsgStore *store, Mapi::Task &task, Appointment &appointment,
                                    wchar_t *ownerName, wchar_t *ownerEmail)
{
    const wchar_t *name = L"Korvex::Mail::OLToKorvexTask::ConvertTask";
    CLogBlock block(AreaMAPI, FnInternal, name, L"");
    m_pMsgStore = store;
    m_pAddrBook = addrBook;
    if (!NamedPropsOf(store)) {
        KVX_RPC_ERROR(name)(L"OLToKorvexTask - could not init name props...");
        return E_FAIL;
    }
    Inv *inv = Inv::createInv();
    if (!inv) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = SetIds(task, appointment, inv);
    if (FAILED(hr)) {
        inv->destroy();
        return hr;
    }
    appointment.SetNextAlarm(0);
    int reminder = 0;
    FILETIME dueBy{};
    if (SUCCEEDED(task.GetReminderSet(&reminder)) && reminder && GetReminderFlagDueBy(task.MapiMsg(), dueBy)) {
        appointment.SetNextAlarm(dueBy);
    }
    appointment.SetDefaultInv(inv);
    hr = ProcessInv(task, inv, ownerName, ownerEmail, FALSE, 0.0, nullptr);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT OLToKorvexTask::ProcessInv(Mapi::Task &task, Inv *inv, wchar_t *ownerName, wchar_t *ownerEmail,
                                   BOOL isException, double, const Comp *seriesComp)
{
    const wchar_t *name = L"Korvex::Mail::OLToKorvexTask::ProcessInv";
    CLogBlock block(AreaMAPI, FnInternal, name, L"");
    Comp *comp = Comp::createComp();
    if (!comp) {
        return E_OUTOFMEMORY;
    }
    inv->addCompPart(comp);
    comp->SetIsTask(TRUE);
    TimeZone *zone = inv->AddTimeZone(m_pszLegacyZone);
    if (zone) {
        zone->Initialize(m_legacyZone, m_pszLegacyZone);
    }
    comp->SetStartDateTimeZone(zone);
    comp->SetEndDateTimeZone(zone);
    SetMapiMsgAndBody(task.MapiMsg(), inv);
    comp->SetIsAllDay(static_cast<BOOL>(-1));

    auto zoneDate = [zone](Mapi::Task &item, HRESULT (Mapi::Task::*get)(FILETIME *)) {
        FILETIME date = Mapi::g_ftNoDateMarker;
        if (FAILED((item.*get)(&date)) || !Mapi::IsDateSet(date)) {
            return kNoTaskDate;
        }
        Mapi::UTCFileTimeToZoneLocal(&date, zone);
        return Mapi::FileTimeToVariantTime(date);
    };
    comp->SetStartDate(zoneDate(task, &Mapi::Task::GetStartDate));
    comp->SetEndDate(zoneDate(task, &Mapi::Task::GetDueDate));
    int recurring = 0;
    task.GetIsRecurring(&recurring);

    MapiText subject;
    if (SUCCEEDED(task.GetSubject(&subject.text))) {
        comp->SetSubject(subject.text);
    }
    long status = 0;
    if (SUCCEEDED(task.GetTaskStatus(&status))) {
        comp->SetTaskStatus(Mapi::ConvertTaskStatus(static_cast<Olk::OlTaskStatus>(status)));
    }
    double percent = 0.0;
    if (SUCCEEDED(task.GetPercentComplete(&percent))) {
        // Whole percent, toward zero; the small allowance keeps 0.29 (28.999...) at 29.
        comp->SetPercentComplete(static_cast<int>(percent * 100.0 + (percent >= 0 ? 1e-9 : -1e-9)));
    }
    long importance = Olk::olImportanceNormal;
    if (SUCCEEDED(task.GetImportance(&importance))) {
        comp->SetImportance(Mapi::ConvertImportance(static_cast<Olk::OlImportance>(importance)));
    }
    FILETIME completed{};
    comp->SetCompletedDate(SUCCEEDED(task.GetCompletedDate(&completed)) && Mapi::IsDateSet(completed)
                               ? Mapi::FileTimeToVariantTime(completed)
                               : kNoTaskDate);
    long work = 0;
    if (SUCCEEDED(task.GetTotalWork(&work))) {
        comp->SetTotalWork(static_cast<int>(work));
    }
    work = 0;
    if (SUCCEEDED(task.GetActualWork(&work))) {
        comp->SetActualWork(static_cast<int>(work));
    }
    MapiText companies, mileage, billing;
    if (SUCCEEDED(task.GetCompanies(&companies.text))) {
        comp->SetCompanies(companies.text);
    }
    if (SUCCEEDED(task.GetMileage(&mileage.text))) {
        comp->SetMileage(mileage.text);
    }
    if (SUCCEEDED(task.GetBillingInformation(&billing.text))) {
        comp->SetBillingInformation(billing.text);
    }
    if (Attendee *organizer = Attendee::createAttendee()) {
        organizer->SetEmail(ownerEmail);
        comp->addOrganizerPart(organizer);
    }
    SetOrganizerAndAttendees(comp, task.MapiMsg(), ownerName, ownerEmail, nullptr, Olk::olResponseNone, seriesComp,
                             FALSE);
    long sensitivity = 0;
    if (SUCCEEDED(task.GetSensitivity(&sensitivity))) {
        comp->SetItemSensitivity(sensitivity);
    }
    int reminder = 0;
    task.GetReminderSet(&reminder);
    FILETIME dueBy{};
    GetReminderFlagDueBy(task.MapiMsg(), dueBy);
    const SYSTEMTIME trigger = Mapi::FileTimeToSystemTimeValue(dueBy);
    wchar_t *text = Util::FormatSystemTime(trigger, 1, 1);
    comp->SetAlarm(reminder, text ? text : L"", nullptr, nullptr, nullptr);
    Util::SafeDelete(text);

    wchar_t location[cchTaskLocation] = {};
    GetTaskLocation(task.MapiMsg(), location);
    if (location[0]) {
        comp->SetLocation(location);
    }
    if (recurring && !isException) {
        Mapi::COutlookRecurrencePattern &pattern = task.GetRecurrencePatternRef();
        const HRESULT hr = pattern.LoadRecurrence(&m_legacyZone, m_pszLegacyZone, FALSE);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(name)(L"could not load and parse recurrence pattern");
            return hr;
        }
        comp->SetRecurrence(RecurrenceRule(pattern));
    }
    return S_OK;
}

void OLToKorvexTask::GetTaskLocation(IUnknown *object, wchar_t *location)
{
    location[0] = L'\0';
    ScopedInterface<IMAPIProp> prop;
    if (!object || FAILED(object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Out()))) || !prop) {
        return;
    }
    const ULONG tag = Named(Mapi::NamedProps::PR_KORVEX_TASK_LOCATION, PT_UNICODE);
    ScopedBuffer<SPropValue> value;
    if (PROP_ID(tag) == 0 || FAILED(HrGetOneProp(prop.Get(), tag, value.Out())) || !value || !value->Value.lpszW) {
        return;
    }
    wcsncpy(location, value->Value.lpszW, cchTaskLocation - 1);
    location[cchTaskLocation - 1] = L'\0';
}

}  // namespace Korvex::Mail
