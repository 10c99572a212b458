// Frame lines of the call-stack walker and the once-per-process warning for unknown modules.
#include "Diagnostics/StackWalkerLines.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "Diagnostics/CallStack.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Util {

namespace {

// The walker's lines name the module they come from, not this file.
const wchar_t kSource[] = L"src\\UTIL\\StackWalker";
constexpr std::size_t kMaxLine = 1024;

const char *const kKnownModules[] = {
    "ntdll",     "kernel32", "OUTLOOK",   "olmapi32",   "msmapi32", "outllib",         "mso",
    "OLEAUT32",  "KVXSTORE32", "KVXXPRT32", "KVXRPC32", "contab32", "KVXTOOLS32",      "USER32",
    "comctl32",  "MLCFG32",  "SHELL32",   "KVXTestClient", "mapi32", "wwlib",         "rundll32",
    "outlph",    "SOCIALCONNECTOR", "mspst32", "outlmime", "msxml3", "winword",        "mspub",
    "excel",     "onenote",  "msaccess",  "infopath",   "fixmapi",  "rpcrt4",          "ole32",
    "mso20win32client",
};

// Names already warned about; never destroyed, so late walks during process end still find it.
struct WarnedModules {
    CriticalSection lock;
    std::set<std::string> names;
};

WarnedModules &Warned()
{
    static WarnedModules *warned = new WarnedModules;
    return *warned;
}

void CopyName(char *target, const char *source)
{
    std::size_t length = strnlen(source, kMaxLine - 1);
    std::memmove(target, source, length);
    target[length] = 0;
}

}  // namespace

bool StackWalker::IsKnownModule(const char *moduleName)
{
    for (const char *known : kKnownModules) {
        if (lstrcmpiA(known, moduleName) == 0) {
            return true;
        }
    }
    return false;
}

void StackWalker::OnCallstackEntry(CallstackEntryType type, CallstackEntry &entry, DWORD commentLevel)
{
    if (type == LastEntry || entry.offset == 0) {
        return;
    }
    if (entry.undFullName[0]) {
        CopyName(entry.name, entry.undFullName);
    } else if (entry.undName[0]) {
        CopyName(entry.name, entry.undName);
    }
    bool known = IsKnownModule(entry.moduleName);
    char line[kMaxLine];
    std::snprintf(line, sizeof(line), "%-12s %p %s %s %s", entry.moduleName,
                  reinterpret_cast<void *>(static_cast<std::uintptr_t>(entry.offset)), entry.name,
                  entry.lineFileName, known ? "" : "Unrecognised module");
    bool enabled = g_logger.IsLoggingCmntLevel(commentLevel) != 0;
    if (known) {
        if (enabled) {
            TraceVarArgs(true, false, LogBits::AreaGeneral, commentLevel, nullptr, nullptr, 0, false)(L"%hs", line);
        }
    } else if (enabled) {
        TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"StackWalker::OnCallstackEntry", __LINE__, false)(
            L"%hs", line);
    } else {
        LogWarningIfNotAlreadyDone(entry.moduleName);
    }
}

void LogWarningIfNotAlreadyDone(const char *moduleName)
{
    if (!moduleName || !*moduleName) {
        return;
    }
    WarnedModules &warned = Warned();
    AutoCriticalSection guard(warned.lock);
    if (warned.names.insert(moduleName).second) {
        TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"LogWarningIfNotAlreadyDone", __LINE__, false)(
            L"Unrecognised module: %hs", moduleName);
    }
}

}  // namespace Korvex::Util
