#include "SheetFixture.h"

#include <cwchar>

namespace KvxMapiUiTest {

namespace {

DTCTL MakeControl(ULONG type, ULONG flags, ULONG item, void *dtbl, const wchar_t *notif = nullptr)
{
    DTCTL c{};
    c.ulCtlType = type;
    c.ulCtlFlags = flags;
    if (notif) {
        c.lpbNotif = reinterpret_cast<LPBYTE>(const_cast<wchar_t *>(notif));
        c.cbNotif = static_cast<ULONG>((std::wcslen(notif) + 1) * sizeof(wchar_t));
    }
    c.ulItemID = item;
    c.ctl.lpv = dtbl;
    return c;
}

}  // namespace

SheetPages::SheetPages(bool unicode) : m_unicode(unicode)
{
    const ULONG text = unicode ? MAPI_UNICODE : 0;
    m_page = {0, text, 0, 0};
    m_label = {0, text};
    m_server = {0, text, 64, kServerTag};
    m_password = {0, text, 32, kPasswordTag};
    m_port = {0, text, 5, kPortTag};
    m_secure = {0, 0, kSecureTag};  // no flags of its own: its texts follow the table's
    m_test = {0, text, kTestButtonTag};
    m_group = {0, text};
    const LONG values[3] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        m_radio[i] = {0, text, 3, kProxyTag, values[i]};
    }
    m_account[kAccountPage] = MakeControl(DTCT_PAGE, 0, 0, &m_page);
    m_account[kServerLabel] = MakeControl(DTCT_LABEL, 0, IDC_SERVER_LABEL, &m_label);
    m_account[kServer] = MakeControl(DTCT_EDIT, DT_EDITABLE | DT_REQUIRED, IDC_SERVER, &m_server);
    m_account[kPasswordLabel] = MakeControl(DTCT_LABEL, 0, IDC_PASSWORD_LABEL, &m_label);
    m_account[kPassword] = MakeControl(DTCT_EDIT, DT_EDITABLE | DT_PASSWORD_EDIT, IDC_PASSWORD, &m_password);
    m_account[kSecure] = MakeControl(DTCT_CHECKBOX, DT_EDITABLE, IDC_SECURE, &m_secure, kSecureNotif);
    m_account[kTest] = MakeControl(DTCT_BUTTON, 0, IDC_TEST, &m_test, kTestNotif);
    m_account[kAccountHint] = MakeControl(DTCT_LABEL, 0, IDC_ACCOUNT_HINT, &m_label);
    DTCTL *c = m_connection - kConnectionPage;
    c[kConnectionPage] = MakeControl(DTCT_PAGE, 0, 0, &m_page);
    c[kProxyGroup] = MakeControl(DTCT_GROUPBOX, 0, IDC_PROXY_GROUP, &m_group);
    c[kNoProxy] = MakeControl(DTCT_RADIOBUTTON, DT_EDITABLE | DT_SET_IMMEDIATE, IDC_NO_PROXY, &m_radio[0]);
    c[kBrowserProxy] = MakeControl(DTCT_RADIOBUTTON, DT_EDITABLE | DT_SET_IMMEDIATE, IDC_BROWSER_PROXY, &m_radio[1]);
    c[kManualProxy] = MakeControl(DTCT_RADIOBUTTON, DT_EDITABLE | DT_SET_IMMEDIATE, IDC_MANUAL_PROXY, &m_radio[2]);
    c[kPortLabel] = MakeControl(DTCT_LABEL, 0, IDC_PORT_LABEL, &m_label);
    c[kPort] = MakeControl(DTCT_EDIT, DT_EDITABLE, IDC_PORT, &m_port);
    c[kPort].lpszFilter = unicode ? reinterpret_cast<LPTSTR>(m_wideFilter.data())
                                  : reinterpret_cast<LPTSTR>(m_narrowFilter.data());
    m_pages[0] = {kConnectionPage, reinterpret_cast<LPTSTR>(MAKEINTRESOURCEW(IDD_SHEET_ACCOUNT)), {nullptr}, m_account};
    m_pages[1] = {kRowCount - kConnectionPage, reinterpret_cast<LPTSTR>(MAKEINTRESOURCEW(IDD_SHEET_CONNECTION)),
                  {nullptr}, m_connection};
    m_pages[1].ulItemID = IDS_SHEET_COMPONENT;
}

HRESULT SheetPages::Build(LPMAPITABLE *table, LPTABLEDATA *data)
{
    return BuildDisplayTable(MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, GetModuleHandleW(nullptr),
                             Count(), m_pages, Flags(), table, data);
}

}  // namespace KvxMapiUiTest
