// The compaction offer's dialog and its controls, in the store provider's resources.
#pragma once

#define IDD_KVX_COMPACT_KDB 106
#define IDC_KVX_COMPACT_MESSAGE 1107
#define IDC_KVX_COMPACT_DONT_SHOW 1108
