// Resource ids of the HTTP authentication dialog.
#pragma once

#define IDD_HTTP_AUTH 100
#define IDC_HTTP_AUTH_HEADER 101
#define IDC_HTTP_AUTH_USER_LABEL 102
#define IDC_HTTP_AUTH_USER 103
#define IDC_HTTP_AUTH_PASSWORD 104
#define IDC_HTTP_AUTH_PASSWORD_LABEL 105
