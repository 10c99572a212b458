// Resource ids of the progress windows: the monitor window (dialog 110) and the generic progress
// dialog (dialog 140), the monitor's image list and the window icons.
#pragma once

#define IDB_PROGRESS_IMAGES 100
#define IDI_PROGRESS_KORVEX 101
#define IDI_PROGRESS_NEUTRAL 102

#define IDD_PROGRESS_MONITOR 110
#define IDC_PROGRESS_SUMMARY 111
#define IDC_PROGRESS_BAR 112
#define IDC_PROGRESS_CANCELALL 113
#define IDC_PROGRESS_DETAILS 114
#define IDC_PROGRESS_SHOW 115
#define IDC_PROGRESS_SEPARATOR 116
#define IDC_PROGRESS_LIST 117
#define IDC_PROGRESS_CANCELTASK 118
#define IDC_PROGRESS_TASKLINE 120
#define IDC_PROGRESS_ACTIVITY 121
#define IDC_PROGRESS_TAB 122
#define IDC_PROGRESS_PIN 123

#define IDD_GENERIC_PROGRESS 140
#define IDC_GENERIC_MESSAGE 141
#define IDC_GENERIC_BAR 142
#define IDC_GENERIC_COUNTER 143
