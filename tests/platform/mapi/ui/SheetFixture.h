// The two-page fixture sheet of the display-table and configuration-sheet tests: its templates
// (SheetFixture.rc, in the test executable), the properties it is bound to, and its display table
// as a configuration library builds it.
//   page "Account" (DIALOGEX 1100): a label, a required edit (server), a label, a password edit, a
//     check box, a button, a label;
//   page "Connection" (DIALOG 1200): a group box, a group of three radio buttons written at once,
//     a label and an edit of a number.
#pragma once

#define IDD_SHEET_ACCOUNT 1100
#define IDC_SERVER_LABEL 1101
#define IDC_SERVER 1102
#define IDC_PASSWORD_LABEL 1103
#define IDC_PASSWORD 1104
#define IDC_SECURE 1105
#define IDC_TEST 1106
#define IDC_ACCOUNT_HINT 1107
#define IDD_SHEET_CONNECTION 1200
#define IDC_PROXY_GROUP 1201
#define IDC_NO_PROXY 1202
#define IDC_BROWSER_PROXY 1203
#define IDC_MANUAL_PROXY 1204
#define IDC_PORT_LABEL 1205
#define IDC_PORT 1206
#define IDS_SHEET_COMPONENT 1300

#ifndef RC_INVOKED
#include <windows.h>
#include <mapidefs.h>
#include <mapiutil.h>

#include <string>
#include <vector>

#include "KvxMapiConfigSheet.h"

namespace KvxMapiUiTest {

constexpr ULONG kServerTag = PROP_TAG(PT_UNICODE, 0x6700);
constexpr ULONG kPasswordTag = PROP_TAG(PT_UNICODE, 0x6701);
constexpr ULONG kSecureTag = PROP_TAG(PT_BOOLEAN, 0x6702);
constexpr ULONG kProxyTag = PROP_TAG(PT_LONG, 0x6703);
constexpr ULONG kPortTag = PROP_TAG(PT_LONG, 0x6704);
constexpr ULONG kTestButtonTag = PROP_TAG(PT_OBJECT, 0x6705);

// The rows, by position, and the ids their controls have on the sheet.
enum Row : int {
    kAccountPage,
    kServerLabel,
    kServer,
    kPasswordLabel,
    kPassword,
    kSecure,
    kTest,
    kAccountHint,
    kConnectionPage,
    kProxyGroup,
    kNoProxy,
    kBrowserProxy,
    kManualProxy,
    kPortLabel,
    kPort,
    kRowCount
};
constexpr int IdOf(Row row) { return KVX_CONFIGSHEET_FIRST_ID + row; }

// The check box's and the button's notification bytes.
inline const wchar_t kSecureNotif[] = L"IDC_SECURE";
inline const wchar_t kTestNotif[] = L"IDC_TEST";

// The DTPAGE and DTCTL arrays; Set(type, ...) changes a control before the table is built.
class SheetPages {
public:
    explicit SheetPages(bool unicode = true);
    SheetPages(const SheetPages &) = delete;
    SheetPages &operator=(const SheetPages &) = delete;

    DTPAGE *Pages() { return m_pages; }
    UINT Count() const { return 2; }
    DTCTL &Control(Row row) { return row < kConnectionPage ? m_account[row] : m_connection[row - kConnectionPage]; }
    ULONG Flags() const { return m_unicode ? MAPI_UNICODE : 0; }

    // BuildDisplayTable over the test executable's templates.
    HRESULT Build(LPMAPITABLE *table, LPTABLEDATA *data = nullptr);

private:
    bool m_unicode;
    std::wstring m_wideFilter = L"[0-9]";
    std::string m_narrowFilter = "[0-9]";
    DTBLPAGE m_page{};
    DTBLLABEL m_label{};
    DTBLEDIT m_server{}, m_password{}, m_port{};
    DTBLCHECKBOX m_secure{};
    DTBLBUTTON m_test{};
    DTBLGROUPBOX m_group{};
    DTBLRADIOBUTTON m_radio[3]{};
    DTCTL m_account[kConnectionPage]{};
    DTCTL m_connection[kRowCount - kConnectionPage]{};
    DTPAGE m_pages[2]{};
};

}  // namespace KvxMapiUiTest
#endif
