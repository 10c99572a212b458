// Once-per-process maintenance of the logon: the repair of the local store file with the client's
// repair tool (the BES agent only), ending the clients that share the agent's profile, and the
// check that the client has not disabled the product's add-ins.
#include "Provider/KorvexMSProvider.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "Environment/OutlookEnvironment.h"
#include "Logging/KorvexLogging.h"
#include "Mapi/PrimaryStore.h"

namespace Korvex::Store {

namespace {

using namespace Util::LogBits;

const wchar_t kSource[] = L"src\\Sp\\Provider\\KdbMaintenance.cpp";
const wchar_t kRepairName[] = L"Korvex::Store::KorvexMSProvider::CheckRepairKdb";

// Every wait on the repair tool has a limit.
constexpr DWORD kInputIdleMs = 60000;
constexpr DWORD kResultPollMs = 10 * 60 * 1000;
constexpr DWORD kExitWaitMs = 2 * 60 * 1000;
constexpr DWORD kPollStepMs = 1000;
// How long a client gets to save its items and close before it is ended.
constexpr DWORD kOutlookCloseWaitMs = 30000;

TraceVarArgs Remark() { return TraceVarArgs(true, false, AreaMAPI, General, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}
TraceVarArgs WarningLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Warning, kSource, function, line, false);
}

std::wstring Upper(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return text;
}

std::wstring OutlookVersionText()
{
    unsigned char major = 0;
    unsigned char minor = 0;
    Util::GetOutlookVersion(major, minor);
    return std::to_wstring(major) + L"." + std::to_wstring(minor);
}

struct WindowSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindProcessWindow(HWND window, LPARAM param)
{
    auto *search = reinterpret_cast<WindowSearch *>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND TopLevelWindowOf(DWORD processId)
{
    WindowSearch search{processId, nullptr};
    EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND Button(HWND window, const wchar_t *caption) { return FindWindowExW(window, nullptr, L"Button", caption); }
HWND EditOf(HWND window) { return FindWindowExW(window, nullptr, L"Edit", nullptr); }

void Click(HWND button)
{
    PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    PostMessageW(button, WM_LBUTTONUP, 0, 0);
}

// The tool's process and its window, closed on every way out.
struct RepairTool {
    PROCESS_INFORMATION info{};
    ~RepairTool()
    {
        if (info.hThread) {
            CloseHandle(info.hThread);
        }
        if (info.hProcess) {
            CloseHandle(info.hProcess);
        }
    }
    HWND Window() const { return TopLevelWindowOf(info.dwProcessId); }
    // Gives up on the tool: its window is closed, the wait ends.
    bool GiveUp(const wchar_t *what)
    {
        if (HWND window = Window()) {
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
        ErrorLine(kRepairName, __LINE__)(L"timed out %s. closing ScanPST", what);
        return false;
    }
};

// Polls once a second until found answers a window or the result time is up.
template <class Found>
HWND PollFor(RepairTool &tool, ULONGLONG deadline, Found found)
{
    for (;;) {
        HWND window = tool.Window();
        if (window) {
            if (HWND hit = found(window)) {
                return hit;
            }
        }
        if (GetTickCount64() >= deadline || WaitForSingleObject(tool.info.hProcess, kPollStepMs) == WAIT_OBJECT_0) {
            return nullptr;
        }
    }
}

const wchar_t kResiliencyFormat[] = L"Software\\Microsoft\\Office\\%ls\\Outlook\\Resiliency\\DisabledItems";

std::wstring ResiliencyKey()
{
    wchar_t path[256] = {};
    _snwprintf(path, std::size(path) - 1, kResiliencyFormat, OutlookVersionText().c_str());
    return path;
}

// The add-in start-up setting: LoadBehavior 3 wherever the add-in is registered.
void EnsureAddinsLoad()
{
    const wchar_t *function = L"Korvex::Store::KorvexMSProvider::AreKorvexAddinsEnabled";
    for (const wchar_t *addin : {L"KVX", L"KVXExit"}) {
        wchar_t path[256] = {};
        _snwprintf(path, std::size(path) - 1, L"Software\\Microsoft\\Office\\Outlook\\Addins\\%lsAddin.Addin", addin);
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            const wchar_t *rootName = root == HKEY_CURRENT_USER ? L"HKCU" : L"HKLM";
            HKEY key = nullptr;
            const LSTATUS status = RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
            if (status != ERROR_SUCCESS) {
                Remark()(L"Cannot open the %s addin section in %s. Error 0x%x", addin, rootName,
                          static_cast<unsigned>(status));
                continue;
            }
            DWORD type = 0;
            DWORD value = 0;
            DWORD size = sizeof(value);
            if (RegQueryValueExW(key, L"LoadBehavior", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) ==
                    ERROR_SUCCESS &&
                type == REG_DWORD && size == sizeof(value)) {
                Remark()(L"%s %s addin LoadBehavior %d", rootName, addin, static_cast<int>(value));
                if (value != 3) {
                    const DWORD three = 3;
                    if (RegSetValueExW(key, L"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&three),
                                       sizeof(three)) == ERROR_SUCCESS) {
                        Remark()(L"LoadBehavior reset to 3 (was %d)", static_cast<int>(value));
                    } else {
                        ErrorLine(function, __LINE__)(L"Failed to reset LoadBehavior for %s addin. Error 0x%x", addin,
                                                      static_cast<unsigned>(GetLastError()));
                    }
                }
            }
            RegCloseKey(key);
        }
    }
}

}  // namespace

bool KorvexMSProvider::isKdbRepairDisabled()
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMSProvider::isKdbRepairDisabled", L"");
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Korvex", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        Remark()(L"could not query registry key, this is NOT a BES instance of KVX");
        return true;
    }
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status =
        RegQueryValueExW(key, L"KdbRepairEnabled", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) {
        Remark()(L"could not query registry value");
        return true;
    }
    if (static_cast<LONG>(value) > 0) {
        Remark()(L"Kdb repair enabled");
        return false;
    }
    Remark()(L"Kdb Repair Disabled");
    return true;
}

bool KorvexMSProvider::GetRootKdbPath(const wchar_t *profileName, wchar_t (&path)[kKdbPathChars])
{
    const wchar_t *function = L"Korvex::Store::KorvexMSProvider::GetRootKdbPath";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    path[0] = L'\0';
    unsigned char major = 0;
    unsigned char minor = 0;
    Util::GetOutlookVersion(major, minor);
    std::wstring keyPath = major > 14 ? L"Software\\Microsoft\\Office\\" + OutlookVersionText() + L"\\Outlook\\Profiles\\"
                                      : L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging "
                                        L"Subsystem\\Profiles\\";
    keyPath += profileName ? profileName : L"";
    HKEY profile = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, &profile);
    if (status != ERROR_SUCCESS) {
        ErrorLine(function, __LINE__)(L"opening key %ls returned error %#010x", keyPath.c_str(),
                                      static_cast<unsigned>(status));
        return false;
    }
    wchar_t serviceValue[16] = {};
    wchar_t pathValue[16] = {};
    _snwprintf(serviceValue, std::size(serviceValue) - 1, L"%04lx%04lx", 0x001FUL, 0x3D09UL);
    _snwprintf(pathValue, std::size(pathValue) - 1, L"%04lx%04lx", 0x001FUL, 0x6700UL);
    bool found = false;
    for (DWORD index = 0; !found; ++index) {
        wchar_t name[256] = {};
        DWORD chars = static_cast<DWORD>(std::size(name));
        if (RegEnumKeyExW(profile, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        HKEY section = nullptr;
        if (RegOpenKeyExW(profile, name, 0, KEY_QUERY_VALUE, &section) != ERROR_SUCCESS) {
            continue;
        }
        // Both values are read within their sizes; a text without its terminator is ended here.
        auto readText = [section](const wchar_t *value, std::wstring &out) {
            DWORD type = 0;
            DWORD size = 0;
            if (RegQueryValueExW(section, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0) {
                return false;
            }
            std::vector<BYTE> data(size + sizeof(wchar_t), 0);
            if (RegQueryValueExW(section, value, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
                return false;
            }
            const wchar_t *text = reinterpret_cast<const wchar_t *>(data.data());
            out.assign(text, wcsnlen(text, size / sizeof(wchar_t)));
            return true;
        };
        std::wstring service;
        std::wstring file;
        if (readText(serviceValue, service) && service == L"KVMS" && readText(pathValue, file) && !file.empty()) {
            if (file.size() < kKdbPathChars) {
                wcscpy(path, file.c_str());
                found = true;
            }
        }
        RegCloseKey(section);
    }
    RegCloseKey(profile);
    if (!found) {
        ErrorLine(function, __LINE__)(L"no KVMS profile section found");
    }
    return found;
}

bool KorvexMSProvider::CheckRepairKdb(const wchar_t *path)
{
    const wchar_t *function = kRepairName;
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    wchar_t module[MAX_PATH] = {};
    Mapi::GetMapiModuleFullPath(L"mspst32.dll", module, MAX_PATH);
    Remark()(L"MAPI Module Full Path: %s", module);
    std::wstring tool = module;
    const size_t slash = tool.find_last_of(L'\\');
    if (slash == std::wstring::npos || !path) {
        return false;
    }
    tool = tool.substr(0, slash) + L"\\SCANPST.EXE";
    Remark()(L"Creating process");
    std::wstring commandLine = L"\"" + tool + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    RepairTool run;
    if (!CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &run.info)) {
        ErrorLine(function, __LINE__)(L"Process failed to create.exiting");
        return false;
    }
    WaitForInputIdle(run.info.hProcess, kInputIdleMs);
    Remark()(L"finding scanpst window handle");
    const ULONGLONG startDeadline = GetTickCount64() + kInputIdleMs;
    HWND window = PollFor(run, startDeadline, [](HWND w) { return w; });
    if (!window) {
        Remark()(L"ScanPST was not loaded or terminated. another ScanPST running?");
        return run.GiveUp(L"waiting for the window");
    }
    Remark()(L"finding edit on window");
    HWND edit = EditOf(window);
    if (!edit) {
        return run.GiveUp(L"finding the edit control");
    }
    Remark()(L"writing [%s] on edit", path);
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path));
    Remark()(L"finding the start button");
    HWND start = Button(window, L"&Start");
    if (!start) {
        return run.GiveUp(L"finding the start button");
    }
    Remark()(L"clicking the start button");
    Click(start);
    Remark()(L"waiting for results");
    Remark()(L"looking for OK button");
    const ULONGLONG deadline = GetTickCount64() + kResultPollMs;
    bool repairing = false;
    HWND ok = PollFor(run, deadline, [&](HWND w) -> HWND {
        if (HWND found = Button(w, L"OK")) {
            return found;
        }
        if (!repairing) {
            Remark()(L"looking for repair button");
            if (HWND repair = Button(w, L"&Repair")) {
                Remark()(L"found repair button. there are errors. clicking repair");
                Click(repair);
                Remark()(L"waiting for repair to finish");
                repairing = true;
            }
        } else {
            Remark()(L"Looking for YES button");
            if (HWND yes = Button(w, L"&Yes")) {
                Remark()(L"found YES button. this is the replace backup file dialog. clicking YES");
                Click(yes);
            }
        }
        return nullptr;
    });
    if (!ok) {
        return run.GiveUp(L"waiting for the result");
    }
    window = run.Window();
    if (repairing) {
        Remark()(L"found OK button. done repairing. clicking OK");
    } else if (window && EditOf(window)) {
        Remark()(L"found edit control. No errors found. clicking OK");
    } else {
        ErrorLine(function, __LINE__)(L"did not find edit control. there was an error. clicking OK");
    }
    Click(ok);
    Remark()(L"quitting ScanPST");
    const ULONGLONG exitDeadline = GetTickCount64() + kExitWaitMs;
    while (HWND open = run.Window()) {
        Remark()(L"looking for ScanPST window");
        SendMessageTimeoutW(open, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kPollStepMs, nullptr);
        if (GetTickCount64() >= exitDeadline || WaitForSingleObject(run.info.hProcess, 100) == WAIT_OBJECT_0) {
            break;
        }
    }
    Remark()(L"waiting for process to exit");
    const ULONGLONG now = GetTickCount64();
    if (WaitForSingleObject(run.info.hProcess, now < exitDeadline ? static_cast<DWORD>(exitDeadline - now) : 0) !=
        WAIT_OBJECT_0) {
        return run.GiveUp(L"waiting for the exit");
    }
    Remark()(L"releasing handles");
    return true;
}

void KorvexMSProvider::TerminateOutlook()
{
    const wchar_t *function = L"Korvex::Store::KorvexMSProvider::TerminateOutlook";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD ownSession = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &ownSession);
    std::vector<DWORD> outlooks;
    int agents = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"outlook.exe") == 0) {
            Remark()(L"found process outlook.exe pid: %x", static_cast<unsigned>(entry.th32ProcessID));
            DWORD session = 0;
            if (ProcessIdToSessionId(entry.th32ProcessID, &session) && session == ownSession) {
                outlooks.push_back(entry.th32ProcessID);
            }
        } else if (_wcsicmp(entry.szExeFile, L"blackberryagent.exe") == 0) {
            Remark()(L"found process blackberryagent.exe pid: %x", static_cast<unsigned>(entry.th32ProcessID));
            ++agents;
        }
    }
    CloseHandle(snapshot);
    if (agents >= 2) {
        return;
    }
    for (DWORD pid : outlooks) {
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, pid);
        if (!process) {
            continue;
        }
        // Asked first, so that the client can save what is open.
        for (HWND window = TopLevelWindowOf(pid); window; window = nullptr) {
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
        if (WaitForSingleObject(process, kOutlookCloseWaitMs) != WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
            ErrorLine(function, __LINE__)(L"outlook.exe pid: %x did not close in time. terminating it",
                                          static_cast<unsigned>(pid));
            TerminateProcess(process, code);
        }
        CloseHandle(process);
    }
}

bool KorvexMSProvider::AreKorvexAddinsEnabled(std::wstring &disabledItem)
{
    CLogBlock block(AreaAddins, FnInternal, L"Korvex::Store::KorvexMSProvider::AreKorvexAddinsEnabled", L"");
    const wchar_t *function = L"Korvex::Store::KorvexMSProvider::AreKorvexAddinsEnabled";
    disabledItem.clear();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ResiliencyKey().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        Remark()(L"Failed to open Outlook resiliency key. Korvex addins are enabled");
        return true;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[1041] = {};
        DWORD nameChars = 1040;
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS status = RegEnumValueW(key, index, name, &nameChars, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) {
            Remark()(L"RegEnumValue failed for index %d. Error 0x%x", static_cast<int>(index),
                      static_cast<unsigned>(status));
            break;
        }
        std::vector<BYTE> data(size);
        nameChars = 1040;
        status = RegEnumValueW(key, index, name, &nameChars, nullptr, &type, data.data(), &size);
        if (status != ERROR_SUCCESS) {
            WarningLine(function, __LINE__)(L"RegEnumValue failed for index %d. Error 0x%x", static_cast<int>(index),
                                            static_cast<unsigned>(status));
            break;
        }
        if (size <= 12) {
            continue;
        }
        // The item's path from byte 12, within the data (it need not end with a zero).
        const wchar_t *text = reinterpret_cast<const wchar_t *>(data.data() + 12);
        const std::wstring item = Upper(std::wstring(text, wcsnlen(text, (size - 12) / sizeof(wchar_t))));
        const wchar_t *which = item.rfind(L"\\KVXADDIN.DLL") != std::wstring::npos       ? L"KVXAddin is disabled"
                               : item.rfind(L"\\KVXEXITADDIN.DLL") != std::wstring::npos ? L"KVXExitAddin is disabled"
                                                                                         : nullptr;
        if (which) {
            Remark()(L"%s", which);
            disabledItem.assign(name, nameChars);
            RegCloseKey(key);
            return false;
        }
    }
    RegCloseKey(key);
    EnsureAddinsLoad();
    Remark()(L"Korvex addins are enabled");
    return true;
}

bool KorvexMSProvider::EnableKorvexAddin(const wchar_t *name)
{
    const wchar_t *function = L"Korvex::Store::KorvexMSProvider::EnableKorvexAddin";
    CLogBlock block(AreaAddins, FnInternal, function, L"");
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ResiliencyKey().c_str(), 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
                      &key) != ERROR_SUCCESS) {
        ErrorLine(function, __LINE__)(L"Failed to open Outlook resiliency key. %s is enabled", name ? name : L"");
        return false;
    }
    const bool deleted = RegDeleteValueW(key, name ? name : L"") == ERROR_SUCCESS;
    RegCloseKey(key);
    if (deleted) {
        Remark()(L"Successfully enabled %s", name ? name : L"");
    } else {
        ErrorLine(function, __LINE__)(L"Failed to enable %s", name ? name : L"");
    }
    return deleted;
}

}  // namespace Korvex::Store
