// The access object of a task of the local store: its dates, work, progress, status, companies,
// mileage, billing text and recurrence flags, beside the appointment accessors it shares. The
// store keeps the task's start and due dates in the machine's local time and the common start and
// end in UTC; callers pass and receive UTC. The no-date value (g_ftNoDateMarker) passes unchanged.
// A task is never in exception mode.
//   Task task(message, store);
//   FILETIME due{};
//   task.GetDueDate(&due);  // the no-date value, S_OK, when the task has none
#pragma once

#include "Mapi/Appt.h"

namespace Korvex::Mapi {

class KVXRPC_API Task : public Appt {
public:
    Task(IMAPIProp *message, IMsgStore *store);
    Task(SBinary *entryId, IMsgStore *store);
    ~Task() override;

    // A task gets none of the appointment defaults.
    HRESULT InitializeNew() { return S_OK; }

    ULONG GetRecurringStreamTag() override;
    HRESULT GetIsRecurring(int *out) override;
    HRESULT SetIsRecurring(int recurring) override;

    HRESULT GetStartDate(FILETIME *out);
    HRESULT SetStartDate(FILETIME *start);
    HRESULT GetDueDate(FILETIME *out);
    HRESULT SetDueDate(FILETIME *due);
    HRESULT GetCompletedDate(FILETIME *out);
    HRESULT SetCompletedDate(FILETIME *completed);
    HRESULT GetTotalWork(long *out);
    HRESULT SetTotalWork(long minutes);
    HRESULT GetActualWork(long *out);
    HRESULT SetActualWork(long minutes);
    HRESULT GetPercentComplete(double *out);
    HRESULT SetPercentComplete(double percent);
    HRESULT GetTaskStatus(long *out);
    HRESULT SetTaskStatus(long status);
    // The first company, or an empty text when the list has none.
    HRESULT GetCompanies(wchar_t **out);
    // A list of exactly the one text.
    HRESULT SetCompanies(wchar_t *companies);
    HRESULT GetMileage(wchar_t **out);
    HRESULT SetMileage(wchar_t *mileage);
    HRESULT GetBillingInformation(wchar_t **out);
    HRESULT SetBillingInformation(wchar_t *billing);
    HRESULT GetDeadOccurrence(int *out);
    HRESULT SetDeadOccurrence(int dead);
    HRESULT GetResetReminder(int *out);
    HRESULT SetResetReminder(int reset);

private:
    HRESULT GetLocalDate(NamedProps::PropIdx index, FILETIME *out);
    HRESULT SetLocalDate(NamedProps::PropIdx index, NamedProps::PropIdx common, FILETIME *utc);
};

}  // namespace Korvex::Mapi
