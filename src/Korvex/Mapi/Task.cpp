#include "Mapi/Task.h"

#include "Convert/ZoneFileTime.h"
#include "Mapi/Memory.h"

namespace Korvex::Mapi {

namespace {

using Util::ScopedBuffer;

bool IsNoDate(const FILETIME &time)
{
    return time.dwLowDateTime == g_ftNoDateMarker.dwLowDateTime && time.dwHighDateTime == g_ftNoDateMarker.dwHighDateTime;
}

}  // namespace

Task::Task(IMAPIProp *message, IMsgStore *store) : Appt(message, store)
{
    GetRecurrencePatternRef().SetIsTask(1);
}

Task::Task(SBinary *entryId, IMsgStore *store) : Appt(entryId, store)
{
    GetRecurrencePatternRef().SetIsTask(1);
}

Task::~Task() = default;

ULONG Task::GetRecurringStreamTag()
{
    return NamedTag(NamedProps::PidLidTaskRecurrence_2, PT_BINARY);
}

HRESULT Task::GetIsRecurring(int *out)
{
    return GetBoolProp(NamedTag(NamedProps::PidLidTaskFRecurring, PT_BOOLEAN), Fallback::Cleared, out);
}

HRESULT Task::SetIsRecurring(int recurring)
{
    return SetBoolProp(NamedTag(NamedProps::PidLidTaskFRecurring, PT_BOOLEAN), recurring);
}

HRESULT Task::GetLocalDate(NamedProps::PropIdx index, FILETIME *out)
{
    if (!m_pInner || !out) {
        return m_pInner ? E_INVALIDARG : E_FAIL;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = GetOneProp(m_pInner, NamedTag(index, PT_SYSTIME), value);
    if (hr == MAPI_E_NOT_FOUND) {
        *out = g_ftNoDateMarker;
        return S_OK;
    }
    if (value) {
        FILETIME time = value->Value.ft;
        if (!IsNoDate(time)) {
            TzLocalFileTimeToUTC(&time, nullptr);
        }
        *out = time;
    }
    return hr;
}

HRESULT Task::SetLocalDate(NamedProps::PropIdx index, NamedProps::PropIdx common, FILETIME *utc)
{
    if (!m_pInner || !utc) {
        return m_pInner ? E_INVALIDARG : E_FAIL;
    }
    if (IsNoDate(*utc)) {
        return S_OK;
    }
    FILETIME local = *utc;
    UTCFileTimeToTzLocal(&local, nullptr);
    const HRESULT hr = SetTimeProp(NamedTag(index, PT_SYSTIME), &local);
    return SUCCEEDED(hr) ? SetTimeProp(NamedTag(common, PT_SYSTIME), utc) : hr;
}

HRESULT Task::GetStartDate(FILETIME *out)
{
    return GetLocalDate(NamedProps::PidLidTaskStartDate, out);
}

HRESULT Task::SetStartDate(FILETIME *start)
{
    return SetLocalDate(NamedProps::PidLidTaskStartDate, NamedProps::PidLidCommonStart, start);
}

HRESULT Task::GetDueDate(FILETIME *out)
{
    return GetLocalDate(NamedProps::PidLidTaskDueDate, out);
}

HRESULT Task::SetDueDate(FILETIME *due)
{
    return SetLocalDate(NamedProps::PidLidTaskDueDate, NamedProps::PidLidCommonEnd, due);
}

HRESULT Task::GetCompletedDate(FILETIME *out)
{
    return GetTimeProp(NamedTag(NamedProps::PidLidTaskDateCompleted, PT_SYSTIME), Fallback::None, out);
}

HRESULT Task::SetCompletedDate(FILETIME *completed)
{
    return SetTimeProp(NamedTag(NamedProps::PidLidTaskDateCompleted, PT_SYSTIME), completed);
}

HRESULT Task::GetTotalWork(long *out)
{
    return GetLongProp(NamedTag(NamedProps::PidLidTaskEstimatedEffort, PT_LONG), Fallback::None, out);
}

HRESULT Task::SetTotalWork(long minutes)
{
    return SetLongProp(NamedTag(NamedProps::PidLidTaskEstimatedEffort, PT_LONG), minutes);
}

HRESULT Task::GetActualWork(long *out)
{
    return GetLongProp(NamedTag(NamedProps::PidLidTaskActualEffort, PT_LONG), Fallback::None, out);
}

HRESULT Task::SetActualWork(long minutes)
{
    return SetLongProp(NamedTag(NamedProps::PidLidTaskActualEffort, PT_LONG), minutes);
}

HRESULT Task::GetPercentComplete(double *out)
{
    if (!m_pInner || !out) {
        return m_pInner ? E_INVALIDARG : E_FAIL;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = GetOneProp(m_pInner, NamedTag(NamedProps::PidLidPercentComplete, PT_DOUBLE), value);
    if (value) {
        *out = value->Value.dbl;
    }
    return hr;
}

HRESULT Task::SetPercentComplete(double percent)
{
    if (!m_pInner) {
        return E_FAIL;
    }
    SPropValue value{};
    value.Value.dbl = percent;
    return SetOneProp(m_pInner, NamedTag(NamedProps::PidLidPercentComplete, PT_DOUBLE), value);
}

HRESULT Task::GetTaskStatus(long *out)
{
    return GetLongProp(NamedTag(NamedProps::PidLidTaskStatus, PT_LONG), Fallback::None, out);
}

HRESULT Task::SetTaskStatus(long status)
{
    return SetLongProp(NamedTag(NamedProps::PidLidTaskStatus, PT_LONG), status);
}

HRESULT Task::GetCompanies(wchar_t **out)
{
    if (!m_pInner || !out) {
        return m_pInner ? E_INVALIDARG : E_FAIL;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = GetOneProp(m_pInner, NamedTag(NamedProps::PidLidCompanies, PT_MV_UNICODE), value);
    if (value) {
        const SWStringArray &list = value->Value.MVszW;
        wchar_t *copy = nullptr;
        Memory::CopyString(copy, list.cValues && list.lppszW && list.lppszW[0] ? list.lppszW[0] : L"");
        if (!copy) {
            return E_OUTOFMEMORY;
        }
        *out = copy;
    }
    return hr;
}

HRESULT Task::SetCompanies(wchar_t *companies)
{
    if (!m_pInner) {
        return E_FAIL;
    }
    wchar_t *one[] = {companies ? companies : const_cast<wchar_t *>(L"")};
    SPropValue value{};
    value.Value.MVszW.cValues = 1;
    value.Value.MVszW.lppszW = one;
    return SetOneProp(m_pInner, NamedTag(NamedProps::PidLidCompanies, PT_MV_UNICODE), value);
}

HRESULT Task::GetMileage(wchar_t **out)
{
    return GetTextProp(NamedTag(NamedProps::PidLidMileage, PT_UNICODE), Fallback::None, out);
}

HRESULT Task::SetMileage(wchar_t *mileage)
{
    return SetTextProp(NamedTag(NamedProps::PidLidMileage, PT_UNICODE), mileage);
}

HRESULT Task::GetBillingInformation(wchar_t **out)
{
    return GetTextProp(NamedTag(NamedProps::PidLidBilling, PT_UNICODE), Fallback::None, out);
}

HRESULT Task::SetBillingInformation(wchar_t *billing)
{
    return SetTextProp(NamedTag(NamedProps::PidLidBilling, PT_UNICODE), billing);
}

HRESULT Task::GetDeadOccurrence(int *out)
{
    return GetBoolProp(NamedTag(NamedProps::PidLidTaskDeadOccurrence, PT_BOOLEAN), Fallback::Cleared, out);
}

HRESULT Task::SetDeadOccurrence(int dead)
{
    return SetBoolProp(NamedTag(NamedProps::PidLidTaskDeadOccurrence, PT_BOOLEAN), dead);
}

HRESULT Task::GetResetReminder(int *out)
{
    return GetBoolProp(NamedTag(NamedProps::PidLidTaskResetReminder, PT_BOOLEAN), Fallback::Cleared, out);
}

HRESULT Task::SetResetReminder(int reset)
{
    return SetBoolProp(NamedTag(NamedProps::PidLidTaskResetReminder, PT_BOOLEAN), reset);
}

}  // namespace Korvex::Mapi
