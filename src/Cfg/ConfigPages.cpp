#include "ConfigPages.h"

#include <cwchar>

#include "ConfigPageIds.h"
#include "ServiceProps.h"

namespace Korvex::Cfg {

namespace {

constexpr ULONG kEditable = DT_EDITABLE;
constexpr ULONG kRequired = DT_REQUIRED;
constexpr ULONG kImmediate = DT_SET_IMMEDIATE;
constexpr ULONG kPassword = DT_PASSWORD_EDIT;
// Every edit takes a path's length.
constexpr ULONG kEditChars = MAX_PATH;
const wchar_t kAnyCharacter[] = L"*";
ConfigControl Page(const wchar_t *key) { return {DTCT_PAGE, 0, 0, key, 0, 0, 0, 0}; }
ConfigControl Label(ULONG item, const wchar_t *key) { return {DTCT_LABEL, 0, item, key, 0, 0, 0, 0}; }
ConfigControl Group(ULONG item, const wchar_t *key) { return {DTCT_GROUPBOX, 0, item, key, 0, 0, 0, 0}; }
ConfigControl Edit(ULONG item, ULONG flags, ULONG tag, const wchar_t *key = nullptr, ULONG number = 0)
{
    return {DTCT_EDIT, flags, item, key, tag, 0, 0, number};
}
ConfigControl Check(ULONG item, ULONG flags, const wchar_t *key, ULONG tag) { return {DTCT_CHECKBOX, flags, item, key, tag, 0, 0, 0}; }
ConfigControl Button(ULONG item, const wchar_t *key, ULONG tag) { return {DTCT_BUTTON, 0, item, key, tag, 0, 0, 0}; }
ConfigControl Radio(ULONG item, ULONG flags, const wchar_t *key, ULONG tag, LONG value, ULONG buttons)
{
    return {DTCT_RADIOBUTTON, flags, item, key, tag, value, buttons, 0};
}

const std::vector<ConfigControl> kServer = {
    Page(L"IDT_KORVEX_SERVER_PAGE"),
    Label(IDC_SERVER_NAME_DIR, L"IDT_KORVEX_SERVER_NAME_DIR"),
    Label(IDC_SERVER_NAME_LABEL, L"IDT_KORVEX_SERVER_NAME"),
    Edit(IDC_SERVER_NAME, kEditable | kRequired, PR_KORVEX_SERVER_NAME),
    Check(IDC_USE_SECURE, kEditable, L"IDC_KORVEX_USE_SECURE", PR_KORVEX_USE_SECURE_CONXN),
    Label(IDC_EMAIL_ADDR_DIR, L"IDT_KORVEX_EMAIL_ADDR_DIR"),
    Label(IDC_EMAIL_ADDR_LABEL, L"IDT_KORVEX_EMAIL_ADDR"),
    Edit(IDC_EMAIL_ADDR, kEditable | kRequired, PR_KORVEX_EMAIL_ADDRESS),
    Label(IDC_PWD_DIR, L"IDT_KORVEX_PWD_DIR"),
    Label(IDC_PWD_LABEL, L"IDT_KORVEX_PWD"),
    Edit(IDC_PWD, kEditable | kPassword, PR_KORVEX_ENCRYPTED_PWD_W),
};

const std::vector<ConfigControl> kConnection = {
    Page(L"IDT_KORVEX_CONNECTION_PAGE"),
    Group(IDC_PROXY_GROUP, L"IDC_GROUP_BOX"),
    Radio(IDC_NO_PROXY, kEditable, L"IDC_KORVEX_NO_PROXY", PR_KORVEX_PROXY_OPTION_SELECTION, 1, 3),
    Radio(IDC_IE_PROXY, kEditable, L"IDC_KORVEX_IE_PROXY_SETTINGS", PR_KORVEX_PROXY_OPTION_SELECTION, 2, 3),
    Radio(IDC_MANUAL_PROXY, kEditable, L"IDC_KORVEX_MANUAL_CONFIGURATION", PR_KORVEX_PROXY_OPTION_SELECTION, 4, 3),
    Label(IDC_PROXY_SERVER_LABEL, L"IDT_KORVEX_HTTP_PROXY_SERVER_NAME"),
    Edit(IDC_PROXY_SERVER, kEditable, PR_KORVEX_PROXY_SERVER_NAME),
    Label(IDC_PROXY_PORT_LABEL, L"IDT_KORVEX_HTTP_PROXY_PORT"),
    Edit(IDC_PROXY_PORT, kEditable, PR_KORVEX_PROXY_SERVER_PORT),
    Group(IDC_CERT_GROUP, L"IDC_GROUP_BOX_CERTS"),
    Label(IDC_TRUST_UNTIL_LABEL, L"IDT_KORVEX_HTTP_TRUST_UNTIL"),
    Edit(IDC_TRUST_UNTIL, 0, PR_KORVEX_TRUST_CERT_UNTIL, L"IDE_KORVEX_HTTP_TRUST_UNTIL"),
    Edit(IDC_TRUST_UNTIL_LOCAL, 0, PR_KORVEX_TRUST_CERT_UNTIL_LOCAL, L"IDE_KORVEX_HTTP_TRUST_UNTIL_LOCAL"),
    Button(IDC_TRUST_CLEAR, L"IDC_KORVEX_HTTP_TRUST_UNTIL_CLEAR", PR_KORVEX_TRUST_CERT_UNTIL_CLEAR),
    Button(IDC_VIEW_CERT, L"IDC_KORVEX_HTTP_TRUST_VIEWCERT", PR_KORVEX_TRUST_CERT_VIEWCERT),
};

const std::vector<ConfigControl> kDownload = {
    Page(L"IDT_KORVEX_DOWNLOAD_PAGE"),
    Group(IDC_DOWNLOAD_GROUP, L"IDC_MESSAGE_SETTINGS_GROUP"),
    Label(IDC_DOWNLOAD_HEADERS_FIRST_TEXT, L"IDC_HEADERS_FIRST_DESCRIPTION"),
    Check(IDC_DOWNLOAD_HEADERS_FIRST, kEditable | kImmediate, L"IDC_HEADERS_FIRST", PR_KORVEX_DOWNLOAD_HEADERS_FIRST),
    Label(IDC_DOWNLOAD_PRESERVE_HEADERS_TEXT, L"IDC_PRESERVE_HEADERS_DESCRIPTION"),
    // Made editable before the sheet opens when headers come first.
    Check(IDC_DOWNLOAD_PRESERVE_HEADERS, 0, L"IDC_PRESERVE_HEADERS", PR_KORVEX_PRESERVE_HEADERS),
};

const std::vector<ConfigControl> kKdb = {
    Page(L"IDT_KORVEX_KDB_PAGE"),
    Group(IDC_KDB_ROAMING_GROUP, L"IDC_ROAMING_SETTINGS"),
    Radio(IDC_KDB_IN_PROFILE, kEditable | kImmediate, L"IDC_USE_PROFILE", PR_KORVEX_KDB_STORE_PLACE, 1, 2),
    Radio(IDC_KDB_SHARED, kEditable | kImmediate, L"IDC_USE_SHARED", PR_KORVEX_KDB_STORE_PLACE, 2, 2),
    Label(IDC_KDB_PATH_LABEL, L"IDC_PATH_TO_KDB_FILE"),
    Edit(IDC_KDB_PATH, 0, PR_KORVEX_KDB_SHARE_PATH, nullptr, ConfigPages::kSharePathNotification),
    Button(IDC_KDB_BROWSE, L"IDC_BROWSE", PR_KORVEX_KDB_BROWSE),
    Button(IDC_KDB_MOVE, L"IDC_MOVE_KDB", PR_KORVEX_KDB_MOVE),
    Button(IDC_KDB_COMPACT, L"IDC_COMPACT_KDB", PR_KORVEX_KDB_COMPACT),
    Group(IDC_KDB_MOVE_WARNING, L"IDC_MOVE_WARNING"),
    Label(IDC_KDB_MOVE_WARNING_TEXT, L"IDC_MOVE_WARNING_TEXT"),
};

const std::vector<ConfigControl> kNone;

}  // namespace

const std::vector<ConfigControl> &ConfigPages::ControlsOf(WORD dialog)
{
    switch (dialog) {
    case IDD_KORVEX_SERVER_PAGE: return kServer;
    case IDD_KORVEX_CONNECTION_PAGE: return kConnection;
    case IDD_KORVEX_DOWNLOAD_PAGE:
    case IDD_KORVEX_DOWNLOAD_PAGE_WIDE: return kDownload;
    case IDD_KORVEX_KDB_PAGE: return kKdb;
    default: return kNone;
    }
}

ConfigPages::ConfigPages(bool bes, LCID outlookLanguage)
{
    m_pages.reserve(4);
    m_controls.reserve(4);
    m_structures.reserve(4);
    AddPage(IDD_KORVEX_SERVER_PAGE);
    AddPage(IDD_KORVEX_CONNECTION_PAGE);
    if (!bes) {
        AddPage(outlookLanguage == 1033 ? IDD_KORVEX_DOWNLOAD_PAGE : IDD_KORVEX_DOWNLOAD_PAGE_WIDE);
    }
    AddPage(IDD_KORVEX_KDB_PAGE);
}

void ConfigPages::AddPage(WORD dialog)
{
    const std::vector<ConfigControl> &list = ControlsOf(dialog);
    std::vector<Structure> &structures = m_structures.emplace_back(list.size());
    std::vector<DTCTL> &controls = m_controls.emplace_back(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const ConfigControl &c = list[i];
        Structure &s = structures[i];
        s = Structure{};
        // Every structure names its texts as UTF-16; none carries a text of its own (its ulb field is
        // 0), so the dialog item's text is its first label.
        switch (c.type) {
        case DTCT_PAGE: s.page = {0, MAPI_UNICODE, 0, 0}; break;
        case DTCT_LABEL: s.label = {0, MAPI_UNICODE}; break;
        case DTCT_GROUPBOX: s.group = {0, MAPI_UNICODE}; break;
        case DTCT_EDIT: s.edit = {0, MAPI_UNICODE, kEditChars, c.tag}; break;
        case DTCT_CHECKBOX: s.check = {0, MAPI_UNICODE, c.tag}; break;
        case DTCT_BUTTON: s.button = {0, MAPI_UNICODE, c.tag}; break;
        case DTCT_RADIOBUTTON: s.radio = {0, MAPI_UNICODE, c.radioButtons, c.tag, c.radioValue}; break;
        default: break;
        }
        DTCTL &d = controls[i];
        d.ulCtlType = c.type;
        d.ulCtlFlags = c.flags;
        if (c.number) {
            d.lpbNotif = reinterpret_cast<LPBYTE>(const_cast<ULONG *>(&c.number));
            d.cbNotif = sizeof c.number;
        } else if (c.key) {
            d.lpbNotif = reinterpret_cast<LPBYTE>(const_cast<wchar_t *>(c.key));
            d.cbNotif = static_cast<ULONG>((wcslen(c.key) + 1) * sizeof(wchar_t));
        }
        d.lpszFilter = c.type == DTCT_EDIT ? reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kAnyCharacter)) : nullptr;
        d.ulItemID = c.item;
        d.ctl.lpv = &s;
    }
    DTPAGE page{};
    page.cctl = static_cast<ULONG>(controls.size());
    page.lpszResourceName = reinterpret_cast<LPTSTR>(MAKEINTRESOURCEW(dialog));
    page.lpszComponent = nullptr;
    page.lpctl = controls.data();
    m_pages.push_back(page);
}

}  // namespace Korvex::Cfg
