// What kind of process loaded the libraries, the edition, and the per-process switches derived
// from them. Each answer is decided on first use and kept for the life of the process.
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Util {

// Decided from the executable's file name, without regard to case.
enum MessagingAppType {
    AppTypeUndecided = 0,
    AppTypeOutlook = 1,            // OUTLOOK.EXE
    AppTypeCalHelper = 2,          // CALHELPER.EXE
    AppTypeRunDll32 = 3,           // RUNDLL32.EXE
    AppTypeDllHost = 4,            // DLLHOST.EXE
    AppTypeSearchProtocolHost = 5, // SEARCHPROTOCOLHOST.EXE
    AppTypeBlackBerryAgent = 6,    // BLACKBERRYAGENT.EXE
    AppTypeBlackBerryMailStore = 7,// BLACKBERRYMAILSTORESRVR.EXE
    AppTypeKxbAdmin = 8,           // KXBADMIN.EXE
    AppTypeReconciliation = 9,     // RECONCILIATIONWIZARD.EXE
    AppTypeInstaller = 10,         // MSIEXEC.EXE
    AppTypeLogPanel = 11,          // KVXLOGPANEL.EXE
    AppTypeMigration = 12,         // KORVEXMIGRATION.EXE, KORVEXMIGRATIONCONSOLE.EXE
    AppTypeRegSvr32 = 13,          // REGSVR32.EXE
    AppTypeOther = 14
};

KVXTOOLS_API MessagingAppType GetApplicationType();
// Outlook, RUNDLL32 and the installer: the processes where the BES edition shows its interface.
KVXTOOLS_API int IsBESUIApplicationType();
// The BES edition: HKLM\Software\Korvex "isBES" is a non-zero DWORD.
KVXTOOLS_API int IsBESKVX();

KVXTOOLS_API int IsOutlookAndEmbedding();
KVXTOOLS_API int IsSimpleMapi();
KVXTOOLS_API int IsSuppressSvrConnectionsForThisProcess();
// May go from enabled to disabled during the process, never back.
KVXTOOLS_API int IsSyncEnabledForThisProcess();

KVXTOOLS_API void SetGloballySuppressCertTrustDlg(int suppress);
KVXTOOLS_API int IsGloballySuppressCertTrustDlg();

// Banners in the summary log, once per process each.
KVXTOOLS_API void LogProcessStart();
KVXTOOLS_API void LogProcessEnd();

}  // namespace Korvex::Util
