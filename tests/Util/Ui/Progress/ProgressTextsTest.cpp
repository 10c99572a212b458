// The texts of a progress task: its name, its row, the transfer figures and the activity line.
#include <gtest/gtest.h>

#include <string>

#include "Ui/Progress/ProgressTask.h"
#include "Ui/Progress/ProgressTexts.h"

namespace {

using namespace Korvex::Util;

TEST(ProgressTexts, TheFirstKindBitNamesTheTask)
{
    struct Case {
        int type;
        const wchar_t *name;
    };
    const Case cases[] = {
        {0, L""},
        {ProgressTask::TypeGalDownload | ProgressTask::TypeServerChanges, L"Downloading Global Address List"},
        {ProgressTask::TypeSendingMail | ProgressTask::TypeClientChanges, L"Uploading Outlook changes"},
        {ProgressTask::TypeSynchronizing | ProgressTask::TypeInitializing, L"Initializing"},
        {ProgressTask::TypeBlockedSenders | ProgressTask::TypeSafeSenders, L"Synchronizing Safe Senders"},
        {ProgressTask::TypeSignatures, L"Synchronizing Signatures"},
        {0x400, L""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.name, ProgressTexts::TaskName(c.type)) << c.type;
    }
}

TEST(ProgressTexts, RowText)
{
    EXPECT_EQ(L"09:05:07  Synchronizing: anne@example.com",
              ProgressTexts::RowText(9, 5, 7, L"Synchronizing", L"anne@example.com"));
    EXPECT_EQ(L"23:59:00  Sending mail", ProgressTexts::RowText(23, 59, 0, L"Sending mail", L""));
}

TEST(ProgressTexts, RowProgressShowsThePartOfTheTransfer)
{
    struct Case {
        unsigned long bytes;
        unsigned long expected;
        int position;
        int maximum;
        const wchar_t *text;
    };
    const Case cases[] = {
        {3000000, 4000000, 3, 10, L"3.75/10"},
        {1000000, 4000000, 3, 10, L"3/10"},        // 2 MB or less: no percentage
        {2097152, 2097152, 3, 10, L"3/10"},
        {2097153, 4194306, 3, 10, L"3.50/10"},
        {3000000, 4000000, 12, 10, L"10.75/10"},   // the position never passes the maximum
        {4000000, 4000000, 3, 10, L"3/10"},        // 100 %: only the step
        {3000000, 0, 3, 10, L"3/10"},              // nothing expected
        {3000000, 4000000, 3, 0, L"Processing..."},
        {2200000, 100000000, 1, 4, L"1.02/4"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, ProgressTexts::RowProgress(c.bytes, c.expected, c.position, c.maximum))
            << c.bytes << " of " << c.expected << " at " << c.position << "/" << c.maximum;
    }
}

TEST(ProgressTexts, TransferredBytesKilobytesAndMegabytes)
{
    struct Case {
        unsigned long bytes;
        const wchar_t *folder;
        const wchar_t *text;
    };
    const Case cases[] = {
        {0, L"", L"Processing..."},
        {1, L"", L"Total 1 bytes transferred"},
        {1023, L"", L"Total 1023 bytes transferred"},
        {1024, L"", L"Total 1.00 KB transferred"},
        {1048575, L"", L"Total 1024.00 KB transferred"},
        {1048576, L"", L"Total 1.00 MB transferred"},
        {1023, L"Inbox", L"Total 1023 bytes transferred, processing folder 'Inbox'"},
        {1536, L"Inbox", L"Total 1.50 KB transferred, processing folder 'Inbox'"},
        {3145728, L"Sent", L"Total 3.00 MB transferred, processing folder 'Sent'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, ProgressTexts::Transferred(c.bytes, c.folder)) << c.bytes;
    }
}

TEST(ProgressTexts, CompletionAndFailure)
{
    EXPECT_EQ(L"Completed: 1 item 1.00 KB", ProgressTexts::CompletedWithTotals(true, 1, 1024));
    EXPECT_EQ(L"Completed: 5 items 12 bytes", ProgressTexts::CompletedWithTotals(true, 5, 12));
    EXPECT_EQ(L"Completed:  2.00 MB", ProgressTexts::CompletedWithTotals(false, 5, 2097152));
    EXPECT_EQ(L"Completed: 0 items ", ProgressTexts::CompletedWithTotals(true, 0, 0));
    EXPECT_EQ(L"", ProgressTexts::Failure(L"", L"x"));
    EXPECT_EQ(L"KVX_TEST_NO_SUCH_KEY", ProgressTexts::Failure(L"KVX_TEST_NO_SUCH_KEY", L""));
    // A key missing from the tables is its own text, here a format for the parameter.
    EXPECT_EQ(L"KVX_TEST_FAILED_Inbox", ProgressTexts::Failure(L"KVX_TEST_FAILED_%s", L"Inbox"));
    EXPECT_EQ(L"3 of 10 tasks have completed successfully", ProgressTexts::TasksCompleted(3, 10));
    EXPECT_EQ(L"11 of 500", ProgressTexts::OfTotal(11, 500));
    EXPECT_EQ(L"Synchronizing: anne", ProgressTexts::TaskLine(L"Synchronizing", L"anne"));
    EXPECT_EQ(L"Synchronizing", ProgressTexts::TaskLine(L"Synchronizing", L""));
}

}  // namespace
