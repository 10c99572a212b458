// The template of the personal-folders service's sheet (PstSheet.rc, in mspst32.dll), from which
// its display table is built.
#pragma once

#define IDD_PST_GENERAL 100
#define IDC_PST_FILE_LABEL 101
#define IDC_PST_FILE 102
#define IDC_PST_NAME_LABEL 103
#define IDC_PST_NAME 104
#define IDC_PST_COMPACT 105
