#include "DbgHelpSession.h"

#include <dbghelp.h>
#include <tlhelp32.h>

#include <cstring>
#include <mutex>

namespace KvxStackWalker {

namespace {

// DbgHelp's functions are not thread-safe, across all their sessions.
std::mutex &DbgHelpLock()
{
    static std::mutex lock;
    return lock;
}

// Copies a narrow text into a fixed buffer, cut to fit and always terminated.
void CopyText(char (&target)[StackWalker::kMaxNameLength], const char *source)
{
    if (source == nullptr) {
        target[0] = '\0';
        return;
    }
    size_t length = strnlen(source, StackWalker::kMaxNameLength - 1);
    std::memcpy(target, source, length);
    target[length] = '\0';
}

std::string Narrow(const std::wstring &text)
{
    if (text.empty()) {
        return {};
    }
    int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::wstring Environment(const wchar_t *name)
{
    wchar_t buffer[4096];
    DWORD length = GetEnvironmentVariableW(name, buffer, ARRAYSIZE(buffer));
    return length > 0 && length < ARRAYSIZE(buffer) ? std::wstring(buffer, length) : std::wstring();
}

std::wstring FolderOf(const wchar_t *path)
{
    std::wstring folder = path;
    size_t slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

struct ModuleSnapshot {
    std::wstring path;
    std::wstring name;
    DWORD64 base;
    DWORD size;
};

std::vector<ModuleSnapshot> ProcessModules()
{
    std::vector<ModuleSnapshot> modules;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE) {
        return modules;
    }
    MODULEENTRY32W module{};
    module.dwSize = sizeof(module);
    for (BOOL more = Module32FirstW(snapshot, &module); more; more = Module32NextW(snapshot, &module)) {
        modules.push_back({module.szExePath, module.szModule,
                           reinterpret_cast<DWORD_PTR>(module.modBaseAddr), module.modBaseSize});
    }
    CloseHandle(snapshot);
    return modules;
}

// The folders to look for symbols in: the current folder, the symbol paths the environment
// names, then each module's folder, without repeats.
std::wstring SearchPath()
{
    std::vector<std::wstring> parts;
    auto add = [&](const std::wstring &part) {
        if (part.empty()) {
            return;
        }
        for (const std::wstring &known : parts) {
            if (CompareStringOrdinal(known.c_str(), -1, part.c_str(), -1, TRUE) == CSTR_EQUAL) {
                return;
            }
        }
        parts.push_back(part);
    };
    add(L".");
    add(Environment(L"_NT_SYMBOL_PATH"));
    add(Environment(L"_NT_ALTERNATE_SYMBOL_PATH"));
    for (const ModuleSnapshot &module : ProcessModules()) {
        add(FolderOf(module.path.c_str()));
    }
    std::wstring path;
    for (const std::wstring &part : parts) {
        path += (path.empty() ? L"" : L";") + part;
    }
    return path;
}

}  // namespace

DbgHelpSession::DbgHelpSession()
{
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &m_process, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
        m_process = nullptr;
    }
}

DbgHelpSession::~DbgHelpSession()
{
    if (m_initialised) {
        std::lock_guard lock(DbgHelpLock());
        SymCleanup(m_process);
    }
    if (m_process != nullptr) {
        CloseHandle(m_process);
    }
}

bool DbgHelpSession::Initialise(std::string &searchPath, DWORD &symbolOptions, DbgHelpError &error)
{
    if (m_process == nullptr) {
        error = {"DuplicateHandle", ERROR_INVALID_HANDLE, 0};
        return false;
    }
    std::wstring path = SearchPath();
    std::lock_guard lock(DbgHelpLock());
    // The options are DbgHelp's for the whole process: only add what the walk needs.
    symbolOptions = SymSetOptions(SymGetOptions() | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS |
                                  SYMOPT_DEFERRED_LOADS);
    if (!SymInitializeW(m_process, path.c_str(), FALSE)) {
        error = {"SymInitialize", GetLastError(), 0};
        return false;
    }
    m_initialised = true;
    searchPath = Narrow(path);
    return true;
}

std::vector<ModuleLoad> DbgHelpSession::LoadNewModules()
{
    std::vector<ModuleLoad> loads;
    std::vector<ModuleSnapshot> modules = ProcessModules();
    std::lock_guard lock(DbgHelpLock());
    for (const ModuleSnapshot &module : modules) {
        if (!m_moduleBases.insert(module.base).second) {
            continue;
        }
        DWORD error = ERROR_SUCCESS;
        SetLastError(ERROR_SUCCESS);
        if (SymLoadModuleExW(m_process, nullptr, module.path.c_str(), module.name.c_str(), module.base,
                             module.size, nullptr, 0) == 0) {
            error = GetLastError();  // ERROR_SUCCESS: DbgHelp knew it already
        }
        loads.push_back({Narrow(module.path), Narrow(module.name), module.base, module.size, error});
    }
    return loads;
}

void DbgHelpSession::WalkCurrent(const CONTEXT &start, bool firstIsReturn, std::vector<RawFrame> &frames)
{
    std::lock_guard lock(DbgHelpLock());
    WalkLocked(GetCurrentThread(), start, firstIsReturn, frames);
}

bool DbgHelpSession::WalkOther(HANDLE thread, const CONTEXT *given, std::vector<RawFrame> &frames,
                               DbgHelpError &error)
{
    frames.reserve(kMaxFrames);  // nothing to allocate while the thread is held
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
        error = {"SuspendThread", GetLastError(), 0};
        return false;
    }
    CONTEXT context{};
    bool ok = true;
    if (given != nullptr) {
        context = *given;
    } else {
        context.ContextFlags = CONTEXT_FULL;
        if (!GetThreadContext(thread, &context)) {
            error = {"GetThreadContext", GetLastError(), 0};
            ok = false;
        }
    }
    if (ok) {
        std::lock_guard lock(DbgHelpLock());
        WalkLocked(thread, context, false, frames);
    }
    ResumeThread(thread);
    return ok;
}

void DbgHelpSession::WalkLocked(HANDLE thread, CONTEXT context, bool firstIsReturn, std::vector<RawFrame> &frames)
{
    STACKFRAME64 frame{};
#ifdef _WIN64
    const DWORD machine = IMAGE_FILE_MACHINE_AMD64;
    frame.AddrPC.Offset = context.Rip;
    frame.AddrFrame.Offset = context.Rbp;
    frame.AddrStack.Offset = context.Rsp;
#else
    const DWORD machine = IMAGE_FILE_MACHINE_I386;
    frame.AddrPC.Offset = context.Eip;
    frame.AddrFrame.Offset = context.Ebp;
    frame.AddrStack.Offset = context.Esp;
#endif
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Mode = AddrModeFlat;

    DWORD64 previousPc = 0;
    DWORD64 previousStack = 0;
    while (frames.size() < kMaxFrames) {
        if (!StackWalk64(machine, m_process, thread, &frame, &context, nullptr, SymFunctionTableAccess64,
                         SymGetModuleBase64, nullptr)) {
            break;
        }
        if (frame.AddrPC.Offset == 0) {
            break;
        }
        // An unwind that makes no progress would repeat for ever.
        if (!frames.empty() && frame.AddrPC.Offset == previousPc && frame.AddrStack.Offset == previousStack) {
            break;
        }
        previousPc = frame.AddrPC.Offset;
        previousStack = frame.AddrStack.Offset;
        frames.push_back({frame.AddrPC.Offset, !frames.empty() || firstIsReturn});
    }
}

void DbgHelpSession::Resolve(const RawFrame &frame, unsigned retrieve, StackWalker::CallstackEntry &entry,
                             std::vector<DbgHelpError> &errors)
{
    entry.offset = frame.pc;
    // A return address may already belong to the next line, or to the next function after a call
    // that does not return: look up the call instruction instead.
    DWORD64 lookup = frame.returnAddress ? frame.pc - 1 : frame.pc;
    std::lock_guard lock(DbgHelpLock());
    if (retrieve & StackWalker::RetrieveSymbol) {
        Symbols(lookup, entry, errors);
    }
    if (retrieve & StackWalker::RetrieveLine) {
        Line(lookup, entry, errors);
    }
    if (retrieve & StackWalker::RetrieveModuleInfo) {
        Module(lookup, entry, errors);
    }
}

void DbgHelpSession::Symbols(DWORD64 address, StackWalker::CallstackEntry &entry, std::vector<DbgHelpError> &errors)
{
    alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + StackWalker::kMaxNameLength]{};
    auto *symbol = reinterpret_cast<SYMBOL_INFO *>(buffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = StackWalker::kMaxNameLength;
    DWORD64 displacement = 0;
    if (!SymFromAddr(m_process, address, &displacement, symbol)) {
        errors.push_back({"SymFromAddr", GetLastError(), entry.offset});
        return;
    }
    CopyText(entry.name, symbol->Name);
    entry.offsetFromSymbol = entry.offset - symbol->Address;
    if (UnDecorateSymbolName(entry.name, entry.undName, StackWalker::kMaxNameLength, UNDNAME_NAME_ONLY) == 0) {
        entry.undName[0] = '\0';
    }
    if (UnDecorateSymbolName(entry.name, entry.undFullName, StackWalker::kMaxNameLength, UNDNAME_COMPLETE) == 0) {
        entry.undFullName[0] = '\0';
    }
}

void DbgHelpSession::Line(DWORD64 address, StackWalker::CallstackEntry &entry, std::vector<DbgHelpError> &errors)
{
    IMAGEHLP_LINE64 line{};
    line.SizeOfStruct = sizeof(line);
    DWORD displacement = 0;
    if (!SymGetLineFromAddr64(m_process, address, &displacement, &line)) {
        errors.push_back({"SymGetLineFromAddr64", GetLastError(), entry.offset});
        return;
    }
    entry.lineNumber = line.LineNumber;
    CopyText(entry.lineFileName, line.FileName);
}

void DbgHelpSession::Module(DWORD64 address, StackWalker::CallstackEntry &entry, std::vector<DbgHelpError> &errors)
{
    IMAGEHLP_MODULE64 module{};
    module.SizeOfStruct = sizeof(module);
    if (!SymGetModuleInfo64(m_process, address, &module)) {
        errors.push_back({"SymGetModuleInfo64", GetLastError(), entry.offset});
        return;
    }
    CopyText(entry.moduleName, module.ModuleName);
    entry.baseOfImage = module.BaseOfImage;
    CopyText(entry.loadedImageName, module.LoadedImageName);
}

}  // namespace KvxStackWalker
