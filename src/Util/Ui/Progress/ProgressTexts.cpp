/*
 * Turns a task's numbers and names into the strings shown for it. Wording comes from the string
 * table through GetLocalizedString, by a key chosen from the task kind, the size of the transfer
 * or the item count, and the figures are then put in by a bounded printf. Nothing is kept between
 * calls, so a result depends on the arguments and the table alone. Table texts serve as printf
 * formats here, so their placeholders must fit the arguments passed in this code.
 */
#include "Ui/Progress/ProgressTexts.h"

#include <cwchar>

#include "Locale/KorvexLocale.h"

namespace Korvex::Util {

namespace {

constexpr unsigned long kKB = 1024;
constexpr unsigned long kMB = 1048576;
// Transfers of up to 2 MB show no percentage in the row.
constexpr unsigned long kPercentFrom = 0x200000;

// printf into a bounded buffer of the given size (terminator included), cut at its end. The
// system's formats, its tables' included, write a wide text as %s.
template <size_t Size, typename... Args>
std::wstring Printf(const wchar_t *format, Args... args)
{
    // The zero fill and the Size - 1 limit together guarantee a terminator: _snwprintf writes none
    // when the text is cut. With Size 64, at most 63 characters survive.
    wchar_t text[Size] = {};
    _snwprintf(text, Size - 1, format, args...);
    return text;
}

// A table text used as a format.
template <size_t Size, typename... Args>
std::wstring Format(const wchar_t *key, Args... args)
{
    // The compiler cannot check a format that comes from the table: a text whose placeholders
    // differ in type or order from args makes printf read the wrong values.
    return Printf<Size>(GetLocalizedString(key), args...);
}

struct TaskKind {
    int bit;
    const wchar_t *key;
};

// In this order: the first bit set names the task.
const TaskKind kTaskKinds[] = {
    {0x001, L"downloadingGAL"},      {0x004, L"downloadingServerChanges"}, {0x008, L"uploadingOutlookChanges"},
    {0x002, L"sendingMails"},        {0x010, L"upgradingIDs"},             {0x200, L"initializing"},
    {0x020, L"syncronizing"},        {0x080, L"syncronizingSafe"},         {0x040, L"syncronizingBlocked"},
    {0x100, L"syncronizingSigs"},
};

// Keys for a count of bytes, KB and MB, with or without a folder.
struct ByteKeys {
    const wchar_t *bytes;
    const wchar_t *kb;
    const wchar_t *mb;
};

// Picks the unit by size and passes an int for plain bytes but a double for KB and MB, so the
// three texts need different number placeholders. 1023 stays in bytes, 1536 becomes 1.5 for the KB
// text, and 1048576 is the first value to use the MB text as 1.0. The folder, when passed, follows
// the number.
template <size_t Size, typename... Folder>
std::wstring Bytes(const ByteKeys &keys, unsigned long bytes, Folder... folder)
{
    if (bytes < kKB) {
        return Format<Size>(keys.bytes, static_cast<int>(bytes), folder...);
    }
    if (bytes < kMB) {
        return Format<Size>(keys.kb, static_cast<double>(bytes) / kKB, folder...);
    }
    return Format<Size>(keys.mb, static_cast<double>(bytes) / kMB, folder...);
}

}  // namespace

std::wstring ProgressTexts::TaskName(int taskType)
{
    // Table order decides, not bit value: for 0x002 | 0x004 the name is that of 0x004, which
    // stands earlier in the table.
    for (const TaskKind &kind : kTaskKinds) {
        if (taskType & kind.bit) {
            return GetLocalizedString(kind.key);
        }
    }
    return std::wstring();
}

std::wstring ProgressTexts::RowText(int hour, int minute, int second, const std::wstring &taskName,
                                    const std::wstring &mailbox)
{
    if (mailbox.empty()) {
        return Printf<600>(L"%02d:%02d:%02d  %s", hour, minute, second, taskName.c_str());
    }
    return Printf<600>(L"%02d:%02d:%02d  %s: %s", hour, minute, second, taskName.c_str(), mailbox.c_str());
}

std::wstring ProgressTexts::RowProgress(unsigned long bytes, unsigned long expected, int position, int maximum)
{
    if (maximum <= 0) {
        return GetLocalizedString(L"processing");
    }
    int percent = 0;
    // The test for zero guards the division below. Exactly 2 MB still gives no percentage, as the
    // comparison is strict.
    if (bytes > kPercentFrom && expected != 0) {
        percent = static_cast<int>(static_cast<float>(bytes) / static_cast<float>(expected) * 100.0f);
    }
    // A position past the maximum is shown as the maximum, so 12 of 10 reads "10/10".
    const int shown = position < maximum ? position : maximum;
    // 0 and 100 or more are left out, which keeps the part after the point at two digits. For
    // 3145728 of 4194304 bytes at position 3 of 10, percent is 75 and the row reads "3.75/10".
    if (percent >= 1 && percent <= 99) {
        return Printf<100>(L"%d.%02d/%d", shown, percent, maximum);
    }
    return Printf<100>(L"%d/%d", shown, maximum);
}

std::wstring ProgressTexts::Transferred(unsigned long bytes, const std::wstring &folder)
{
    if (bytes == 0) {
        return GetLocalizedString(L"processing");
    }
    if (folder.empty()) {
        return Bytes<600>({L"totalBytesTransferred", L"totalKBTransferred", L"totalMBTransferred"}, bytes);
    }
    return Bytes<600>({L"totalFolderBytes", L"totalFolderKB", L"totalFolderMB"}, bytes, folder.c_str());
}

std::wstring ProgressTexts::CompletedWithTotals(bool countItems, int items, unsigned long bytes)
{
    std::wstring itemText;
    if (countItems) {
        itemText = Format<64>(items == 1 ? L"item" : L"items", items);
    }
    // Both parts are passed to the format even when empty, because its text takes two strings.
    std::wstring byteText;
    if (bytes > 0) {
        byteText = Bytes<64>({L"bytes", L"kbytes", L"mbytes"}, bytes);
    }
    return Format<300>(L"completedWithTotals", itemText.c_str(), byteText.c_str());
}

std::wstring ProgressTexts::Failure(const std::wstring &messageKey, const std::wstring &param)
{
    if (messageKey.empty()) {
        return std::wstring();
    }
    // Without a parameter the text is returned as it stands, not run through printf, so a percent
    // sign in it stays literal and its length is not cut.
    const wchar_t *text = GetLocalizedString(messageKey.c_str());
    if (param.empty()) {
        return text;
    }
    return Printf<1024>(text, param.c_str());
}

std::wstring ProgressTexts::TasksCompleted(int succeeded, int total)
{
    return Format<260>(L"taskNMCompleted", succeeded, total);
}

std::wstring ProgressTexts::OfTotal(int position, int maximum)
{
    return Format<256>(L"UpdateProgress", position, maximum);
}

std::wstring ProgressTexts::TaskLine(const std::wstring &taskName, const std::wstring &mailbox)
{
    return mailbox.empty() ? taskName : taskName + L": " + mailbox;
}

}  // namespace Korvex::Util
