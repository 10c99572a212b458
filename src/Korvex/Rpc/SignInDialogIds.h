// Dialog and control ids of the sign-in prompts. The templates are resources of the store
// provider's module; the prompts find them there.
#pragma once

#define IDD_KVX_PASSWORD 102
#define IDD_KVX_CHANGE_PASSWORD 103
#define IDD_KVX_TWOFACTOR 107

#define IDC_KVX_CHANGE_MESSAGE 1004
#define IDC_KVX_CHANGE_NEW_LABEL 1005
#define IDC_KVX_CHANGE_CONFIRM_LABEL 1006
#define IDC_KVX_PASSWORD_MESSAGE 1007
#define IDC_KVX_PASSWORD_LABEL 1008
#define IDC_KVX_USERNAME_LABEL 1013
#define IDC_KVX_PASSWORD 1014
#define IDC_KVX_CONFIRM 1015
#define IDC_KVX_CONFIRM_LABEL 1016
#define IDC_KVX_CHANGE_CONFIRM 1102
#define IDC_KVX_CHANGE_NEW 1104
#define IDC_KVX_USERNAME 1105
#define IDC_KVX_CODE_LABEL 1109
#define IDC_KVX_CODE 1110
#define IDC_KVX_REMEMBER 1111
