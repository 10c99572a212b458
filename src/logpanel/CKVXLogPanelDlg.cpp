/*
 * Runs the dialog that edits the logging settings kept in the registry. DialogProc ties the window
 * to the object, OnMessage sends clicks through a table of handlers, and UpdateData moves the
 * settings between the controls and m_values. OnInitDialog loads the values and keeps a second set
 * in m_loaded; OnSave has LogPanelRules::PlanSave compare the two and then refuses, writes or just
 * closes. Preset and group buttons mark boxes in the window, so m_values matches the screen only
 * after the next UpdateData(true). The advanced part is folded away by resizing the window and
 * hiding the controls recorded in m_advanced.
 */
#include "CKVXLogPanelDlg.h"

#include <commctrl.h>

#include <iterator>

#include "DialogExchange.h"
#include "Environment/ProcessIdentity.h"
#include "GalResyncRequest.h"
#include "Locale/CLocalizedDialog.h"
#include "Locale/KorvexLocale.h"
#include "Ui/UiSeam.h"

namespace Korvex::LogPanel {

namespace {

using Util::GetLocalizedString;

// The caption of the device-server edition, which the message tables do not carry.
constexpr wchar_t kDeviceServerCaption[] = L"Korvex for BlackBerry Enterprise Server Logging Control";
// The mail client's main window, over which the dialog opens.
constexpr wchar_t kMailClientWindowClass[] = L"rctrl_renwnd32";
// Distance from the client's top left corner to the dialog's, both ways: a client at (100, 80)
// puts the dialog at (150, 130).
constexpr int kMailClientOffset = 50;
// The collapsed dialog ends this far below the top of label 1016.
constexpr int kCollapsedMargin = 4;

// The localised texts of the dialog, made when the program starts: the caption and 72 controls.
Util::CLocalizedControl *g_controls[] = {
    new Util::CLocalizedCapion(L"LOGCTL_CAPTION"),
    new Util::CLocalizedCheckBox(IDC_ENABLE_LOGGING, L"LOGCTL_ENABLE_GENERAL_LOG"),
    new Util::CLocalizedLabel(IDC_PATH_LABEL, L"LOGCTL_PATH"),
    new Util::CLocalizedLabel(IDC_PREFIX_LABEL, L"LOGCTL_PREFIX"),
    new Util::CLocalizedCheckBox(IDC_ENABLE_ROLL, L"LOGCTL_ROLL"),
    new Util::CLocalizedCheckBox(IDC_KEEP_LOGGING, L"LOGCTL_KEEP"),
    new Util::CLocalizedCheckBox(IDC_ENABLE_MAX_DIR_SIZE, L"LOGCTL_MAX_DIR_SIZE"),
    new Util::CLocalizedCheckBox(IDC_ENABLE_MAX_AGE, L"LOGCTL_MAX_AGE"),
    new Util::CLocalizedLabel(IDC_DAYS_LABEL, L"LOGCTL_DAYS"),
    new Util::CLocalizedCheckBox(IDC_THR_ALL, L"LOGCTL_ALL"),
    new Util::CLocalizedCheckBox(IDC_LOG_TO_DBGWIN, L"LOGCTL_LOGTODBGWIN"),
    new Util::CLocalizedCheckBox(IDC_LOG_SPH, L"LOGCTL_LOGSPH"),
    new Util::CLocalizedCheckBox(IDC_LOG_LOCKS, L"LOGCTL_LOGLOCKS"),
    new Util::CLocalizedCheckBox(IDC_THREAD_LANES, L"LOGCTL_THREADLANES"),
    new Util::CLocalizedCheckBox(IDC_INDENT_CALL_DEPTH, L"LOGCTL_INDENTCALLDEPTH"),
    new Util::CLocalizedCheckBox(IDC_PRETTY_PRINT, L"LOGCTL_PRETTYPRINT"),
    new Util::CLocalizedCheckBox(IDC_LOG_THREAD_LIFE, L"LOGCTL_LOG_THREAD_LIFE"),
    new Util::CLocalizedLabel(IDC_MAX_DEPTH_LABEL, L"LOGCTL_MAX_DEPTH"),
    new Util::CLocalizedCheckBox(IDC_AREA_CHANGES, L"LOGCTL_AREA_CHANGE"),
    new Util::CLocalizedCheckBox(IDC_AREA_ADDINS, L"LOGCTL_AREA_ADDINS"),
    new Util::CLocalizedCheckBox(IDC_AREA_SYNC, L"LOGCTL_AREA_SYNC"),
    new Util::CLocalizedCheckBox(IDC_AREA_STREAM, L"LOGCTL_AREA_STREAM"),
    new Util::CLocalizedCheckBox(IDC_AREA_PROG, L"LOGCTL_AREA_PROG"),
    new Util::CLocalizedCheckBox(IDC_AREA_CONN, L"LOGCTL_AREA_CONN"),
    new Util::CLocalizedCheckBox(IDC_AREA_GEN, L"LOGCTL_GEN"),
    new Util::CLocalizedCheckBox(IDC_AREA_MSGMPR, L"LOGCTL_AREA_MSGMPR"),
    new Util::CLocalizedCheckBox(IDC_FN_API, L"LOGCTL_DET_FN_API"),
    new Util::CLocalizedCheckBox(IDC_FN_INTERNAL, L"LOGCTL_DET_FN_INTERNAL"),
    new Util::CLocalizedCheckBox(IDC_FN_DETAILED, L"LOGCTL_DET_FN_DETAILED"),
    new Util::CLocalizedCheckBox(IDC_FN_CTORDTOR, L"LOGCTL_DET_FN_CTORDTOR"),
    new Util::CLocalizedCheckBox(IDC_CMNT_GEN, L"LOGCTL_GEN"),
    new Util::CLocalizedCheckBox(IDC_CMNT_PROPS, L"LOGCTL_DET_CMNT_PROPS"),
    new Util::CLocalizedCheckBox(IDC_CMNT_ROWS, L"LOGCTL_DET_CMNT_ROWS"),
    new Util::CLocalizedCheckBox(IDC_CMNT_STOREINFO, L"LOGCTL_DET_CMNT_STOREINFO"),
    new Util::CLocalizedCheckBox(IDC_CMNT_FOLDERINFO, L"LOGCTL_DET_CMNT_FOLDERINFO"),
    new Util::CLocalizedCheckBox(IDC_CMNT_MSGINFO, L"LOGCTL_DET_CMNT_MSGINFO"),
    new Util::CLocalizedCheckBox(IDC_CMNT_RESTRICTIONS, L"LOGCTL_DET_CMNT_RESTRICTIONS"),
    new Util::CLocalizedCheckBox(IDC_CMNT_PARAM, L"LOGCTL_DET_CMNT_PARAM"),
    new Util::CLocalizedCheckBox(IDC_CMNT_SAX, L"LOGCTL_DET_CMNT_SAX"),
    new Util::CLocalizedCheckBox(IDC_CMNT_STACK, L"LOGCTL_DET_CMNT_STACK"),
    new Util::CLocalizedCheckBox(IDC_CAL_TRACKING, L"LOGCTL_CAL_TRACKING"),
    new Util::CLocalizedGroupBox(IDC_GB_FILE, L"LOGCTL_GB_FILE"),
    new Util::CLocalizedGroupBox(IDC_GB_THREADS, L"LOGCTL_GB_OPTIONS2"),
    new Util::CLocalizedGroupBox(IDC_GB_AREAS, L"LOGCTL_GB_OPTIONS5"),
    new Util::CLocalizedGroupBox(IDC_GB_DETAIL, L"LOGCTL_GB_OPTIONS4"),
    new Util::CLocalizedGroupBox(IDC_GB_OTHER, L"LOGCTL_GB_OTHER"),
    new Util::CLocalizedGroupBox(IDC_GB_PRESETS, L"LOGCTL_GB_OPTIONS6"),
    new Util::CLocalizedLabel(IDC_EG_FILENAME, L"LOGCTL_EG_FILENAME"),
    new Util::CLocalizedLabel(IDC_PURGING_LABEL, L"LOGCTL_PURGING"),
    new Util::CLocalizedLabel(IDC_ROLLING_LABEL, L"LOGCTL_ROLLING"),
    new Util::CLocalizedLabel(IDC_FUNCTION_LABEL, L"LOGCTL_FUNCTION"),
    new Util::CLocalizedLabel(IDC_COMMENT_LABEL, L"LOGCTL_COMMENT"),
    new Util::CLocalizedButton(IDOK, L"LOGCTL_IDOK"),
    new Util::CLocalizedButton(IDCANCEL, L"LOGCTL_IDCANCEL"),
    new Util::CLocalizedButton(IDC_FACTORY_RESET, L"LOGCTL_PRE_FACTORY_RESET"),
    new Util::CLocalizedButton(IDC_ADVANCED, L"LOGCTL_ADV_MORE"),
    new Util::CLocalizedButton(IDC_PRESET_DEFAULT, L"LOGCTL_PRE_DEFAULT"),
    new Util::CLocalizedButton(IDC_PRESET_FULL, L"LOGCTL_PRE_ALL"),
    new Util::CLocalizedButton(IDC_PRESET_UITHREAD, L"LOGCTL_PRE_UI"),
    new Util::CLocalizedButton(IDC_PRESET_MAINSYNC, L"LOGCTL_MAINSYNC"),
    new Util::CLocalizedButton(IDC_PRESET_GALSYNC, L"LOGCTL_GALSYNC"),
    new Util::CLocalizedButton(IDC_PRESET_CHANGES, L"LOGCTL_PRE_CHANGE"),
    new Util::CLocalizedButton(IDC_PRESET_SPOOLER, L"LOGCTL_SPOOLER"),
    new Util::CLocalizedButton(IDC_PRESET_HTTPONLY, L"LOGCTL_PRE_SOAPONLY"),
    new Util::CLocalizedButton(IDC_PRESET_ERRORS, L"LOGCTL_PRE_ERRORS"),
    new Util::CLocalizedButton(IDC_THREADS_ALL, L"LOGCTL_ALL"),
    new Util::CLocalizedButton(IDC_THREADS_NONE, L"LOGCTL_NONE"),
    new Util::CLocalizedButton(IDC_AREAS_ALL, L"LOGCTL_ALL"),
    new Util::CLocalizedButton(IDC_AREAS_NONE, L"LOGCTL_NONE"),
    new Util::CLocalizedButton(IDC_DETAIL_ALL, L"LOGCTL_ALL"),
    new Util::CLocalizedButton(IDC_DETAIL_NONE, L"LOGCTL_NONE"),
    new Util::CLocalizedButton(IDC_FORCE_GAL_UPDATE, L"LOGCTL_FORCEGALSYNCDELTA"),
    new Util::CLocalizedButton(IDC_FORCE_GAL_RESET, L"LOGCTL_FORCEGALSYNC"),
};
// The count is taken from the table itself, so a new row needs no second change here.
Util::CLocalizedDialog g_localized(g_controls, static_cast<unsigned>(std::size(g_controls)));

// A message text with its one "%s" replaced by the argument ("%%" is a "%").
std::wstring FormatText(const wchar_t *format, const std::wstring &argument)
{
    // The format never reaches a printf function, so another specifier such as "%d" is copied as
    // it stands, and so is a second "%s". "100%% of %s" with the argument "x" gives "100% of x".
    std::wstring text;
    bool replaced = false;
    for (const wchar_t *at = format; *at; ++at) {
        if (at[0] == L'%' && at[1] == L'%') {
            text += L'%';
            ++at;
        } else if (at[0] == L'%' && at[1] == L's' && !replaced) {
            // Appended without being scanned, so a percent sign inside a name or path stays as it
            // is.
            text += argument;
            replaced = true;
            ++at;
        } else {
            text += *at;
        }
    }
    return text;
}

bool DirectoryExists(const std::wstring &directory)
{
    const DWORD attributes = GetFileAttributesW(directory.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so without the comparison a missing path would
    // pass the directory test.
    return !directory.empty() && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A control's rectangle in its dialog's client coordinates.
RECT ChildRect(HWND dialog, int id)
{
    RECT rect{};
    GetWindowRect(GetDlgItem(dialog, id), &rect);
    // The count of 2 treats the rectangle as two points, so both corners are moved from screen to
    // client coordinates.
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT *>(&rect), 2);
    return rect;
}

}  // namespace

CKVXLogPanelDlg::CKVXLogPanelDlg(bool deviceServer)
    : m_bDeviceServer(deviceServer), m_tempDirectory(LogPanelRegistry::TempDirectory())
{
    // m_values is complete from the start, which OnInitDialog relies on when the registry key
    // cannot be opened.
    m_values = LogPanelValues::Factory(m_bDeviceServer, m_tempDirectory);
    // LoadIconW returns a shared icon, which must not be destroyed.
    m_hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
}

bool CKVXLogPanelDlg::DefaultEdition()
{
    return Util::IsBESKVX() != 0;
}

INT_PTR CKVXLogPanelDlg::DoModal(HWND parent)
{
    // The template's up-down controls are common controls.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&controls);
    // The object's address travels as the dialog parameter, and DialogProc picks it up from
    // WM_INITDIALOG.
    const INT_PTR result = Util::UiSeam::ShowDialog(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD), parent,
                                                    DialogProc, reinterpret_cast<LPARAM>(this));
    // The handle is valid only while the dialog runs.
    m_hWnd = nullptr;
    return result;
}

const std::vector<CKVXLogPanelDlg::Command> &CKVXLogPanelDlg::Commands()
{
    // Built by the lambda on the first call and shared by later ones. A new button needs a row
    // here, or OnMessage leaves its click unhandled.
    static const std::vector<Command> commands = [] {
        std::vector<Command> list = {
            {IDOK, &CKVXLogPanelDlg::OnSave},
            {IDCANCEL, &CKVXLogPanelDlg::OnCancel},
            {IDC_ENABLE_LOGGING, &CKVXLogPanelDlg::OnEnableLogging},
            {IDC_THR_ALL, &CKVXLogPanelDlg::OnAllThreads},
            {IDC_ENABLE_ROLL, &CKVXLogPanelDlg::OnRollChecked},
            {IDC_FACTORY_RESET, &CKVXLogPanelDlg::OnFactoryReset},
            {IDC_ADVANCED, &CKVXLogPanelDlg::OnAdvanced},
            {IDC_PRESET_DEFAULT, &CKVXLogPanelDlg::OnPresetDefault},
            {IDC_PRESET_FULL, &CKVXLogPanelDlg::OnPresetFull},
            {IDC_PRESET_UITHREAD, &CKVXLogPanelDlg::OnPresetUIThread},
            {IDC_PRESET_MAINSYNC, &CKVXLogPanelDlg::OnPresetMainSync},
            {IDC_PRESET_GALSYNC, &CKVXLogPanelDlg::OnPresetGALSync},
            {IDC_PRESET_CHANGES, &CKVXLogPanelDlg::OnPresetChanges},
            {IDC_PRESET_SPOOLER, &CKVXLogPanelDlg::OnPresetSpooler},
            {IDC_PRESET_HTTPONLY, &CKVXLogPanelDlg::OnPresetHTTPOnly},
            {IDC_PRESET_ERRORS, &CKVXLogPanelDlg::OnPresetErrorsOnly},
            {IDC_THREADS_ALL, &CKVXLogPanelDlg::OnThreadsAll},
            {IDC_THREADS_NONE, &CKVXLogPanelDlg::OnThreadsNone},
            {IDC_AREAS_ALL, &CKVXLogPanelDlg::OnAreasAll},
            {IDC_AREAS_NONE, &CKVXLogPanelDlg::OnAreasNone},
            {IDC_DETAIL_ALL, &CKVXLogPanelDlg::OnDetailAll},
            {IDC_DETAIL_NONE, &CKVXLogPanelDlg::OnDetailNone},
            {IDC_FORCE_GAL_UPDATE, &CKVXLogPanelDlg::OnForceGalUpdate},
            {IDC_FORCE_GAL_RESET, &CKVXLogPanelDlg::OnForceGalReset},
        };
        // Every other check box of the settings takes the states into the members, but Calendar
        // Tracking, whose state is taken at Save.
        for (const BoxRow &row : kBoxRows) {
            // The first three have handlers of their own above. OnMessage stops at the first row
            // that matches, so a second row for them would never run.
            if (row.id != IDC_ENABLE_LOGGING && row.id != IDC_THR_ALL && row.id != IDC_ENABLE_ROLL &&
                row.id != IDC_CAL_TRACKING) {
                list.push_back({row.id, &CKVXLogPanelDlg::OnCheckChanged});
            }
        }
        return list;
    }();
    return commands;
}

INT_PTR CALLBACK CKVXLogPanelDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages sent before WM_INITDIALOG, such as WM_SETFONT, find null here and are answered with
    // FALSE, which leaves them to the default handling.
    auto *self = reinterpret_cast<CKVXLogPanelDlg *>(GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CKVXLogPanelDlg *>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        // Must be set before OnMessage is called, since OnInitDialog works on this handle from its
        // first step.
        self->m_hWnd = window;
    }
    return self ? self->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CKVXLogPanelDlg::OnMessage(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND:
        // Enter and Esc arrive as IDOK and IDCANCEL with a high word of 0, which equals
        // BN_CLICKED, so they reach OnSave and OnCancel like the buttons. Edit notifications such
        // as EN_CHANGE are dropped here: typed text gets into m_values only with the next
        // UpdateData(true).
        if (HIWORD(wParam) != BN_CLICKED) {
            return FALSE;
        }
        for (const Command &command : Commands()) {
            if (command.id == LOWORD(wParam)) {
                (this->*command.handler)();
                return TRUE;
            }
        }
        return FALSE;
    case WM_PAINT:
        // An open window keeps the default painting; the icon is drawn by hand only when the
        // window is minimised.
        if (!IsIconic(m_hWnd)) {
            return FALSE;
        }
        OnPaint();
        return TRUE;
    case WM_QUERYDRAGICON:
        // This is one of the few messages whose answer a dialog procedure returns directly and not
        // through DWLP_MSGRESULT.
        return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
    default:
        return FALSE;
    }
}

BOOL CKVXLogPanelDlg::OnInitDialog()
{
    PlaceAtMailClient();
    g_localized.Localize(m_hWnd);
    // Follows Localize because the table has a caption row of its own, which would otherwise
    // replace this text.
    if (m_bDeviceServer) {
        SetWindowTextW(m_hWnd, kDeviceServerCaption);
    } else {
        HideGalRequests();
    }
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    // The order matters. The GAL controls are hidden before this call, so they are recorded as not
    // shown and Expand leaves them hidden. Collapse comes after it, because it hides the recorded
    // controls; run first, it would have nothing to hide.
    FindAdvancedControls();
    Collapse();
    // Comes after FindAdvancedControls, so for a control below the fold the wish is recorded as
    // well and Expand does not bring it back.
    ShowControl(IDC_LOG_THREAD_LIFE, false);
    for (const NumberRow &row : kNumberRows) {
        // The range binds the arrows only. Typed text is limited just by its length: with a
        // maximum of 500 and 3 characters, "999" can still be typed.
        SendDlgItemMessageW(m_hWnd, row.upDown, UDM_SETRANGE32, 1, row.maxValue);
        SendDlgItemMessageW(m_hWnd, row.edit, EM_LIMITTEXT, row.maxChars, 0);
    }
    // Kept until OnSave, whose callback tells the user about it while the settings are written.
    m_bLegacyValueBlocked = LogPanelRegistry::DeleteLegacyValue();
    const std::wstring factoryFileName = LogPanelValues::FactoryFileName(m_tempDirectory);
    // Without the key the dialog shows the factory values, which Save must then write.
    LogPanelRegistry::Loaded loaded;
    loaded.fileName = factoryFileName;
    loaded.storedDiffers = true;
    if (m_registry.Open() == ERROR_SUCCESS) {
        // Load fills m_values and its result replaces both defaults set above.
        loaded = m_registry.Load(m_values, factoryFileName);
        ShowControl(IDC_CAL_TRACKING, loaded.showAppDump > 0);
    }
    // Taken after loading and before the user can change anything, since PlanSave uses it as the
    // state to compare with.
    m_loaded = m_values;
    m_loadedFileName = loaded.fileName;
    m_bStoredDiffers = loaded.storedDiffers;
    // The controls must be filled before OnEnableLogging, which begins by reading them back into
    // m_values. The other way round, the blank controls would overwrite the loaded values.
    UpdateData(false);
    OnEnableLogging();
    return TRUE;
}

void CKVXLogPanelDlg::PlaceAtMailClient()
{
    HWND client = FindWindowW(kMailClientWindowClass, nullptr);
    // A minimised window's rectangle lies off the screen, so the dialog keeps its own position
    // instead of following it there.
    if (!client || IsIconic(client)) {
        return;
    }
    RECT rect{};
    GetWindowRect(client, &rect);
    SetWindowPos(m_hWnd, nullptr, rect.left + kMailClientOffset, rect.top + kMailClientOffset, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CKVXLogPanelDlg::HideGalRequests()
{
    for (int id : {IDC_GB_GAL, IDC_FORCE_GAL_UPDATE, IDC_FORCE_GAL_RESET}) {
        ShowControl(id, false);
    }
    // The presets' box takes the room of the GAL box.
    const RECT presets = ChildRect(m_hWnd, IDC_GB_PRESETS);
    const RECT gal = ChildRect(m_hWnd, IDC_GB_GAL);
    // The box keeps its top left corner and its width and is stretched down to the bottom of the
    // GAL box: a presets top of 200 and a GAL bottom of 360 give a height of 160.
    SetWindowPos(GetDlgItem(m_hWnd, IDC_GB_PRESETS), nullptr, 0, 0, presets.right - presets.left,
                 gal.bottom - presets.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CKVXLogPanelDlg::OnPaint()
{
    PAINTSTRUCT paint{};
    // BeginPaint and EndPaint validate the window's update region; without the pair Windows would
    // go on sending WM_PAINT.
    HDC dc = BeginPaint(m_hWnd, &paint);
    SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    GetClientRect(m_hWnd, &client);
    // Centres the icon, with the 1 rounding an odd remainder up: a width of 37 and an icon of 32
    // give (37 - 32 + 1) / 2 = 3.
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_hIcon);
    EndPaint(m_hWnd, &paint);
}

void CKVXLogPanelDlg::DoDataExchange(const DialogExchange &dx)
{
    // The same index picks the table row and the value, so kBoxRows must keep the order of the Box
    // constants, and kNumberRows that of the number constants. The direction is held by dx, so one
    // list of fields serves both loading and saving.
    for (int box = 0; box < BoxCount; ++box) {
        dx.Check(kBoxRows[box].id, m_values.boxes[box]);
    }
    for (int number = 0; number < NumberCount; ++number) {
        dx.Text(kNumberRows[number].edit, m_values.numbers[number]);
    }
    dx.Text(IDC_LOG_PATH, m_values.directory);
    dx.Text(IDC_LOG_PREFIX, m_values.prefix);
}

// With saving set the controls are read into m_values; without it m_values is written to the
// controls and overwrites what the user has entered.
void CKVXLogPanelDlg::UpdateData(bool saving)
{
    DoDataExchange(DialogExchange(m_hWnd, saving));
}

void CKVXLogPanelDlg::ApplyEnabledStates(unsigned rules)
{
    // The states are worked out from m_values and not from the window, so a caller must run
    // UpdateData(true) first, as the three click handlers do.
    for (const ControlState &state : LogPanelRules::EnabledStates(m_values, rules)) {
        EnableWindow(GetDlgItem(m_hWnd, state.id), state.enabled ? TRUE : FALSE);
    }
}

void CKVXLogPanelDlg::OnEnableLogging()
{
    UpdateData(true);
    if (!m_values.boxes[BoxEnabled]) {
        // Switching logging off drops an edit of the file size, in the member and in the control
        // alike: loaded as "10", changed to "25", it is "10" again once the box is cleared. The
        // other numbers keep their edits.
        m_values.numbers[NumberFileSize] = m_loaded.numbers[NumberFileSize];
        SetDlgItemTextW(m_hWnd, IDC_MAX_FILE_SIZE, m_values.numbers[NumberFileSize].c_str());
    }
    // Applies all the rules, where the handlers for threads and rolling each apply one.
    // OnInitDialog calls this handler for the same reason, to set the first enabled states.
    ApplyEnabledStates(RuleEvery);
}

void CKVXLogPanelDlg::OnAllThreads()
{
    UpdateData(true);
    ApplyEnabledStates(RuleThreads);
}

void CKVXLogPanelDlg::OnRollChecked()
{
    UpdateData(true);
    ApplyEnabledStates(RuleRolling);
}

void CKVXLogPanelDlg::OnCheckChanged()
{
    // Takes the states into m_values but recomputes no enabled states.
    UpdateData(true);
}

int CKVXLogPanelDlg::ShowBox(const std::wstring &text, const wchar_t *captionKey, UINT type) const
{
    return Util::UiSeam::ShowMessageBox(m_hWnd, text.c_str(), GetLocalizedString(captionKey), type);
}

void CKVXLogPanelDlg::Refuse(const wchar_t *messageKey, int focus) const
{
    // With TRUE the message takes a window handle and moves the focus as the dialog manager does,
    // keeping the default button right, which SetFocus would not. It is sent before the box opens,
    // so the user is back at the field in question when the box closes.
    SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(m_hWnd, focus)), TRUE);
    ShowBox(GetLocalizedString(messageKey), L"MBOX_CAPTION_ERR", MB_OK | MB_ICONERROR);
}

void CKVXLogPanelDlg::OnSave()
{
    UpdateData(true);
    // The directory test is passed in as a function, so the rules touch no file system themselves.
    // Of the outcomes, Refused keeps the dialog open at the field to correct, Write goes on to the
    // registry, and any other closes the dialog without writing.
    const SavePlan plan =
        LogPanelRules::PlanSave(m_values, m_loaded, m_loadedFileName, m_bStoredDiffers, DirectoryExists);
    if (plan.outcome == SavePlan::Outcome::Refused) {
        Refuse(plan.messageKey, plan.focus);
        return;
    }
    if (plan.outcome == SavePlan::Outcome::Write) {
        // A key that could not be opened at the start is tried once more.
        if (m_registry.Open() != ERROR_SUCCESS) {
            ShowBox(FormatText(GetLocalizedString(L"MBOX_REG_CREATE_ERR"), LogPanelRegistry::kKeyName),
                    L"MBOX_CAPTION_LOGCTL", MB_OK | MB_ICONERROR);
            return;
        }
        // Write returns the name of the value it could not set, or an empty string on success, and
        // the name is put into the error text below. The callback only shows a box; Write decides
        // when it runs.
        const std::wstring failed = m_registry.Write(m_values, plan, [this] {
            if (m_bLegacyValueBlocked) {
                ShowBox(GetLocalizedString(L"MBOX_VERBOSE_LOG_ERR"), L"MBOX_CAPTION_ACCESSDENIED", MB_OK | MB_ICONERROR);
            }
        });
        if (!failed.empty()) {
            ShowBox(FormatText(GetLocalizedString(L"MBOX_REG_SET_ERR"), failed), L"MBOX_CAPTION_LOGCTL",
                    MB_OK | MB_ICONERROR);
            // Returning without EndDialog keeps the dialog and its entries, so the user can try
            // again or cancel.
            return;
        }
    }
    // Reached after a complete write and also when the plan had nothing to write.
    EndDialog(m_hWnd, IDOK);
}

void CKVXLogPanelDlg::OnCancel()
{
    EndDialog(m_hWnd, IDCANCEL);
}

void CKVXLogPanelDlg::OnFactoryReset()
{
    if (ShowBox(GetLocalizedString(L"MBOX_FACTORY_RESET"), L"MBOX_CAPTION_FACTORY_RESET",
                MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
        return;
    }
    // Only the members and the controls change here. The registry keeps its values until Save,
    // which still compares with m_loaded, so cancelling after a reset leaves the stored settings
    // as they were.
    m_values = LogPanelValues::Factory(m_bDeviceServer, m_tempDirectory);
    UpdateData(false);
}

void CKVXLogPanelDlg::FindAdvancedControls()
{
    // The top of this label is the fold, and a direct child that starts on it or lower is an
    // advanced control: with the fold at 300, a top of 300 counts and 299 does not.
    const RECT fold = ChildRect(m_hWnd, IDC_COLLAPSED_END);
    for (HWND child = GetWindow(m_hWnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(HWND_DESKTOP, m_hWnd, reinterpret_cast<POINT *>(&rect), 2);
        if (rect.top >= fold.top) {
            // The style bit is read because IsWindowVisible also asks about the parent, which is
            // not shown yet during WM_INITDIALOG, so it would say no for each child. The map holds
            // one entry per id, so a control below the fold needs an id of its own.
            m_advanced[GetDlgCtrlID(child)] = (GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE) != 0;
        }
    }
}

void CKVXLogPanelDlg::ShowControl(int id, bool shown)
{
    auto advanced = m_advanced.find(id);
    if (advanced != m_advanced.end()) {
        // For an advanced control the wish is recorded first. While the dialog is collapsed that
        // is all that happens, and Expand carries it out later. Before FindAdvancedControls has
        // run the map is empty, so controls are switched directly.
        advanced->second = shown;
        if (m_bCollapsed) {
            return;
        }
    }
    ShowWindow(GetDlgItem(m_hWnd, id), shown ? SW_SHOWNA : SW_HIDE);
}

void CKVXLogPanelDlg::Collapse()
{
    // The controls below the fold are hidden with it, so that none lies outside the window.
    for (const auto &[id, shown] : m_advanced) {
        // Calls ShowWindow and not ShowControl, because the latter would overwrite the recorded
        // wish and Expand would then show nothing.
        ShowWindow(GetDlgItem(m_hWnd, id), SW_HIDE);
    }
    RECT window{};
    RECT fold{};
    GetWindowRect(m_hWnd, &window);
    GetWindowRect(GetDlgItem(m_hWnd, IDC_COLLAPSED_END), &fold);
    // Both tops are screen coordinates, so the title bar is part of the height: a window at 100
    // and a fold at 400 give 400 - 100 + 4 = 304.
    SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left, fold.top - window.top + kCollapsedMargin,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetDlgItemTextW(m_hWnd, IDC_ADVANCED, GetLocalizedString(L"LOGCTL_ADV_MORE"));
}

void CKVXLogPanelDlg::Expand()
{
    RECT window{};
    RECT end{};
    GetWindowRect(m_hWnd, &window);
    GetWindowRect(GetDlgItem(m_hWnd, IDC_EXPANDED_END), &end);
    // Leaves a margin below the last control equal to that control's own height: with a window top
    // of 100 and a control from 700 to 712, the height is 612 + 12 = 624.
    SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left, end.bottom - window.top + (end.bottom - end.top),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Runs after the window has grown, the reverse of Collapse, so no control is shown outside the
    // window. Those recorded as not shown are passed over.
    for (const auto &[id, shown] : m_advanced) {
        if (shown) {
            ShowWindow(GetDlgItem(m_hWnd, id), SW_SHOWNA);
        }
    }
    SetDlgItemTextW(m_hWnd, IDC_ADVANCED, GetLocalizedString(L"LOGCTL_ADV_LESS"));
}

void CKVXLogPanelDlg::OnAdvanced()
{
    const bool wasCollapsed = m_bCollapsed;
    // Expand and Collapse do not set the flag themselves, so another caller would have to keep it
    // in step, as ShowControl depends on it.
    m_bCollapsed = !m_bCollapsed;
    if (wasCollapsed) {
        Expand();
    } else {
        Collapse();
    }
}

void CKVXLogPanelDlg::ApplyPreset(Preset preset)
{
    const PresetMarks marks = LogPanelRules::MarksOf(preset, m_bDeviceServer);
    // CheckDlgButton sends no BN_CLICKED, so OnAllThreads is called by hand to read the new state
    // and enable or disable what depends on it.
    CheckDlgButton(m_hWnd, IDC_THR_ALL, marks.allThreads ? BST_CHECKED : BST_UNCHECKED);
    OnAllThreads();
    // Boxes the preset does not list keep their state. These marks reach m_values with the next
    // UpdateData(true), at the latest in OnSave.
    for (const auto &[box, checked] : marks.marks) {
        CheckDlgButton(m_hWnd, kBoxRows[box].id, checked ? BST_CHECKED : BST_UNCHECKED);
    }
}

// The command table holds member functions without parameters, so each preset button has a small
// handler that supplies its preset.
void CKVXLogPanelDlg::OnPresetDefault() { ApplyPreset(Preset::Default); }
void CKVXLogPanelDlg::OnPresetFull() { ApplyPreset(Preset::Full); }
void CKVXLogPanelDlg::OnPresetUIThread() { ApplyPreset(Preset::UIThread); }
void CKVXLogPanelDlg::OnPresetMainSync() { ApplyPreset(Preset::MainSync); }
void CKVXLogPanelDlg::OnPresetGALSync() { ApplyPreset(Preset::GALSync); }
void CKVXLogPanelDlg::OnPresetChanges() { ApplyPreset(Preset::Changes); }
void CKVXLogPanelDlg::OnPresetSpooler() { ApplyPreset(Preset::Spooler); }
void CKVXLogPanelDlg::OnPresetHTTPOnly() { ApplyPreset(Preset::HTTPOnly); }
void CKVXLogPanelDlg::OnPresetErrorsOnly() { ApplyPreset(Preset::ErrorsOnly); }

void CKVXLogPanelDlg::MarkGroup(Group group, bool checked)
{
    // Marks disabled boxes too, since CheckDlgButton does not look at the enabled state. As with
    // the presets, m_values is not updated here.
    for (Box box : LogPanelRules::GroupBoxes(group)) {
        CheckDlgButton(m_hWnd, kBoxRows[box].id, checked ? BST_CHECKED : BST_UNCHECKED);
    }
}

void CKVXLogPanelDlg::OnThreadsAll() { MarkGroup(Group::Threads, true); }
void CKVXLogPanelDlg::OnThreadsNone() { MarkGroup(Group::Threads, false); }
void CKVXLogPanelDlg::OnAreasAll() { MarkGroup(Group::Areas, true); }
void CKVXLogPanelDlg::OnAreasNone() { MarkGroup(Group::Areas, false); }
void CKVXLogPanelDlg::OnDetailAll() { MarkGroup(Group::CommentDetail, true); }
void CKVXLogPanelDlg::OnDetailNone() { MarkGroup(Group::CommentDetail, false); }

void CKVXLogPanelDlg::RequestGalSync(const wchar_t *prefix)
{
    // The request is sent at once and does not wait for Save, so cancelling the dialog does not
    // take it back.
    const GalResyncRequest::Result result = GalResyncRequest::Send(prefix);
    switch (result.status) {
    case GalResyncRequest::Result::Status::KeyFailed:
        ShowBox(FormatText(GetLocalizedString(L"MBOX_REG_CREATE_ERR"), GalResyncRequest::kKeyName),
                L"MBOX_CAPTION_LOGCTL", MB_OK | MB_ICONERROR);
        break;
    case GalResyncRequest::Result::Status::ValueFailed:
        // Here result.value is the name of the value that could not be set, and it fills the "%s"
        // of the message.
        ShowBox(FormatText(GetLocalizedString(L"MBOX_REG_SET_ERR"), result.value), L"MBOX_CAPTION_LOGCTL",
                MB_OK | MB_ICONERROR);
        break;
    case GalResyncRequest::Result::Status::Sent:
        ShowBox(GetLocalizedString(L"MBOX_GALSYNC_INITIATED"), L"MBOX_CAPTION_LOGCTL", MB_OK | MB_ICONINFORMATION);
        break;
    }
}

// The two requests differ only in the prefix. Their buttons are hidden by HideGalRequests unless
// this is the device-server edition.
void CKVXLogPanelDlg::OnForceGalUpdate() { RequestGalSync(GalResyncRequest::kDeltaPrefix); }
void CKVXLogPanelDlg::OnForceGalReset() { RequestGalSync(GalResyncRequest::kFullPrefix); }

}  // namespace Korvex::LogPanel
