// The texts the progress monitor shows for a task: its kind, its row in the task list, the figures
// of a transfer and the activity line. Plain rules over the task's numbers, apart from the window.
#pragma once

#include <string>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API ProgressTexts {
public:
    // The localised name of the first kind bit set, tested in the system's order; empty for none.
    static std::wstring TaskName(int taskType);
    // "<hh:mm:ss>  <task name>: <mailbox>" (without ": <mailbox>" when the mailbox is empty).
    static std::wstring RowText(int hour, int minute, int second, const std::wstring &taskName,
                                const std::wstring &mailbox);
    // The second column while bytes are transferred: "3.75/10" (position, percent of the transfer
    // past 2 MB, maximum), "3/10", or the text of "processing" without a maximum.
    static std::wstring RowProgress(unsigned long bytes, unsigned long expected, int position, int maximum);
    // "Total ... transferred" in bytes, KB or MB, with the folder when one is named; "processing"
    // before the first byte.
    static std::wstring Transferred(unsigned long bytes, const std::wstring &folder);
    // "Completed: 5 items 1.00 KB": the item count when asked for, the bytes when there are any.
    static std::wstring CompletedWithTotals(bool countItems, int items, unsigned long bytes);
    // The failure text of the key, formatted with the parameter when there is one.
    static std::wstring Failure(const std::wstring &messageKey, const std::wstring &param);
    // "11 of 500": the generic progress dialog's counter.
    static std::wstring OfTotal(int position, int maximum);
    // The summary above the list, and the task line below it.
    static std::wstring TasksCompleted(int succeeded, int total);
    static std::wstring TaskLine(const std::wstring &taskName, const std::wstring &mailbox);
};

}  // namespace Korvex::Util
