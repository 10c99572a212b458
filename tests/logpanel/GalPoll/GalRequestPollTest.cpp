// The log settings program's GAL update request taken up by the mail client's GAL synchroniser:
// this executable runs under the client's file name, as the synchroniser finds its request by its
// own process's name.
#include <gtest/gtest.h>

#include "../../Sp/Sync/GalSyncFixture.h"
#include "../LogPanelFixture.h"

namespace Korvex::Test::ChangeTracking {
namespace {

class LogPanelGalPoll : public GalSyncTest {};

TEST_F(LogPanelGalPoll, TheMailClientsSynchroniserResetsTheUpdateRequestAtItsNextPollAndSyncs)
{
    const std::wstring executable = Sync::GalSynchronizerImpl::ExecutableName();
    ASSERT_EQ(0, _wcsicmp(L"OUTLOOK.EXE", executable.c_str())) << testing::PrintToString(executable);
    Book("\"clear\": true, \"entries\": [{\"id\": \"a1\", \"attrs\": {\"email\": \"a1@gal.test\"}}]");
    {
        // The ordinary edition's hidden button, as its command arrives.
        ScriptedUi ui;
        RunLogPanel(
            ui,
            [&](WindowDriver &d) {
                ui.ExpectMessageBox(L"GAL sync was initiated.", IDOK);
                SendMessageW(d.Window(), WM_COMMAND, MAKEWPARAM(IDC_FORCE_GAL_UPDATE, BN_CLICKED), 0);
                d.PressCancel();
            },
            false);
    }
    EXPECT_EQ(1u, StoredDword(L"ForceGalSyncDelta_Outlook.exe", HKEY_CURRENT_USER, kProductKey));
    NewGal();
    ASSERT_TRUE(WaitForLog(L"User has initiated delta GAL sync for the process " + executable));
    ASSERT_TRUE(WaitForLog(L"GALSync completed"));
    WaitForRun();
    EXPECT_EQ(1u, Logged(L"GAL Sync type: DELTA MANUAL"));
    EXPECT_EQ(0u, StoredDword(L"ForceGalSyncDelta_Outlook.exe", HKEY_CURRENT_USER, kProductKey));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
