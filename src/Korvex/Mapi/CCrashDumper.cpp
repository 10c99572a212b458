#include "Mapi/CCrashDumper.h"

#include <dbghelp.h>

#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>

#include "Environment/OutlookEnvironment.h"
#include "Holders/RegKey.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Mapi {

namespace {

using Util::AutoCriticalSection;
using Util::LogBits::AreaGeneral;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\KORVEX\\CrashDumper";
const wchar_t kConstruct[] = L"CCrashDumper::CCrashDumper";
const wchar_t kMakeMiniDump[] = L"CCrashDumper::MakeMiniDump";
const wchar_t kThreadFunc[] = L"CCrashDumper::ThreadFunc";

#define KVX_DUMP_COMMENT KVX_RPC_COMMENT(AreaGeneral, General)

constexpr wchar_t kDbgHelp[] = L"DBGHELP.DLL";
constexpr wchar_t kCores[] = L"kvx-cores\\";
constexpr size_t cchPath = 261;

using MiniDumpWriteDumpFn = BOOL(WINAPI *)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                           PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

CCrashDumper *s_pInstance = nullptr;
Util::CriticalSection s_csInstance;

bool IsAbsoluteFolder(const std::wstring &path)
{
    return (path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\') ||
           (path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\');
}

bool FileExists(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ExeName()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const wchar_t *slash = wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

ULONGLONG FileSize(const wchar_t *path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
        KVX_RPC_ERROR(L"FileSize")(L"Failed to get file attrs %08X", static_cast<unsigned>(GetLastError()));
        return 0;
    }
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The PE image of a loaded module: its size and the file offset of an address in its code.
struct Image {
    const BYTE *base = nullptr;
    const IMAGE_NT_HEADERS *headers = nullptr;

    explicit Image(HMODULE module) : base(reinterpret_cast<const BYTE *>(module))
    {
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        if (base && dos->e_magic == IMAGE_DOS_SIGNATURE) {
            headers = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
            if (headers->Signature != IMAGE_NT_SIGNATURE) {
                headers = nullptr;
            }
        }
    }
    bool Holds(const BYTE *address) const
    {
        return headers && address >= base && address < base + headers->OptionalHeader.SizeOfImage;
    }
    // False when no section starts at the base of code.
    bool FileOffset(const BYTE *address, DWORD &offset) const
    {
        const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(headers);
        const DWORD rva = static_cast<DWORD>(address - base);
        for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
            if (section->VirtualAddress == headers->OptionalHeader.BaseOfCode) {
                KVX_DUMP_COMMENT(L"Found correct section");
                offset = section->PointerToRawData + rva - section->VirtualAddress;
                return true;
            }
        }
        return false;
    }
};

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER CCrashDumper::m_lpOldFilter = nullptr;
Util::CriticalSection CCrashDumper::m_csMiniDump;
volatile LONG CCrashDumper::g_lMiniDumpCounter = 0;

void CCrashDumper::Instantiate()
{
    ::CLogBlock block(AreaGeneral, FnInternal, L"CCrashDumper::Instantiate", L"");
    AutoCriticalSection guard(s_csInstance);
    if (!s_pInstance) {
        s_pInstance = new CCrashDumper();
    }
}

void CCrashDumper::Uninstantiate()
{
    ::CLogBlock block(AreaGeneral, FnInternal, L"CCrashDumper::Uninstantiate", L"");
    AutoCriticalSection guard(s_csInstance);
    delete s_pInstance;
    s_pInstance = nullptr;
}

CCrashDumper::CCrashDumper()
{
    ::CLogBlock block(AreaGeneral, FnInternal, kConstruct, L"");
    m_nWindows8OrLater = IsWindows8OrLater();
    m_cbCode = m_nWindows8OrLater ? 5 : 12;
    // g++ code's uncaught exceptions end in std::terminate, never in the filter.
    m_pfnOldTerminate = std::set_terminate(&CCrashDumper::OnTerminate);
    unsigned char major = 0, minor = 0;
    try {
        Util::GetOutlookVersion(major, minor);
    } catch (...) {
        major = 0;
    }
    if (major < 12) {
        KVX_DUMP_COMMENT(L"< OUTLOOK_2007");
        m_lpOldFilter = SetUnhandledExceptionFilter(&CCrashDumper::Filter);
        return;
    }
    KVX_DUMP_COMMENT(L">= OUTLOOK_2007");
    if (!PreparePatch()) {
        m_lpOldFilter = SetUnhandledExceptionFilter(&CCrashDumper::Filter);
        KVX_DUMP_COMMENT(L"CrashDumper installed successfully");
        return;
    }
    SetFilter(&CCrashDumper::Filter, true);
    KVX_DUMP_COMMENT(L"CrashDumper installed successfully");
}

CCrashDumper::~CCrashDumper()
{
    std::set_terminate(m_pfnOldTerminate);
    if (!m_lpOldFilter) {
        return;
    }
    SetFilter(m_lpOldFilter, m_nInstalledByPatching != 0);
    m_lpOldFilter = nullptr;
}

// Only i686 code of kernel32's own image is ever put back from the disk, and only when what is in
// memory differs from it; everywhere else the function is called as it is.
bool CCrashDumper::PreparePatch()
{
#if defined(__i386__)
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) {
        KVX_RPC_ERROR(kConstruct)(L"Failed to find kernel32");
        return false;
    }
    m_pSetFilter = reinterpret_cast<BYTE *>(GetProcAddress(kernel, "SetUnhandledExceptionFilter"));
    if (!m_pSetFilter) {
        KVX_RPC_ERROR(kConstruct)(L"Failed to find SetUnhandledExceptionFilter");
        return false;
    }
    const Image image(kernel);
    // A forwarded export resolves into another module.
    if (!image.Holds(m_pSetFilter) || !image.Holds(m_pSetFilter + m_cbCode - 1)) {
        return false;
    }
    SIZE_T read = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), m_pSetFilter, m_memoryCode, m_cbCode, &read) || read != m_cbCode) {
        KVX_RPC_ERROR(kConstruct)(L"Failed to read process memory");
        return false;
    }
    wchar_t path[MAX_PATH] = {};
    if (!GetModuleFileNameW(kernel, path, MAX_PATH)) {
        KVX_RPC_ERROR(kConstruct)(L"Failed to find kernel lib");
        return false;
    }
    DWORD offset = 0;
    if (!image.FileOffset(m_pSetFilter, offset)) {
        KVX_RPC_ERROR(kConstruct)(L"Failed at NumberOfSections");
        return false;
    }
    KVX_DUMP_COMMENT(L"Creating file...");
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        KVX_RPC_ERROR(kConstruct)(L"Failed to CreateFile %d", static_cast<int>(GetLastError()));
        KVX_RPC_ERROR(kConstruct)(L"Prep failed");
        return false;
    }
    bool ok = SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == offset;
    if (!ok) {
        KVX_RPC_ERROR(kConstruct)(L"Failed to SetFilePointer");
    } else {
        KVX_DUMP_COMMENT(L"Reading file...");
        DWORD got = 0;
        const BOOL readOk = ReadFile(file, m_diskCode, static_cast<DWORD>(m_cbCode), &got, nullptr);
        if (!readOk) {
            KVX_RPC_ERROR(kConstruct)(L"Failed to ReadFile");
        }
        ok = readOk && got == m_cbCode;
        if (!ok) {
            KVX_RPC_ERROR(kConstruct)(L"Failed to ReadFile or unexpected bytes read");
        }
    }
    CloseHandle(file);
    if (!ok) {
        KVX_RPC_ERROR(kConstruct)(L"Prep failed");
        return false;
    }
    return memcmp(m_diskCode, m_memoryCode, m_cbCode) != 0;
#else
    return false;
#endif
}

bool CCrashDumper::WriteCode(const BYTE *code)
{
    SIZE_T written = 0;
    return WriteProcessMemory(GetCurrentProcess(), m_pSetFilter, code, m_cbCode, &written) && written == m_cbCode;
}

void CCrashDumper::SetFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter, bool patched)
{
    if (!patched) {
        LPTOP_LEVEL_EXCEPTION_FILTER old = SetUnhandledExceptionFilter(filter);
        if (filter == &CCrashDumper::Filter) {
            m_lpOldFilter = old;
        }
        return;
    }
    KVX_DUMP_COMMENT(L"Enabling write access...");
    DWORD protection = 0;
    if (!VirtualProtect(m_pSetFilter, m_cbCode, PAGE_EXECUTE_READWRITE, &protection)) {
        KVX_RPC_ERROR(kConstruct)(L"Failed to enable write access");
        return;
    }
    KVX_DUMP_COMMENT(L"Writing...");
    if (WriteCode(m_diskCode)) {
        LPTOP_LEVEL_EXCEPTION_FILTER old = SetUnhandledExceptionFilter(filter);
        if (filter == &CCrashDumper::Filter) {
            m_lpOldFilter = old;
            m_nInstalledByPatching = 1;
        }
        KVX_DUMP_COMMENT(L"Restoring hooked...");
        if (!WriteCode(m_memoryCode)) {
            KVX_RPC_ERROR(kConstruct)(L"Failed to restore hooked code");
        }
    } else {
        KVX_RPC_ERROR(kConstruct)(L"Failed to write process mem");
    }
    KVX_DUMP_COMMENT(L"Restoring protection...");
    DWORD ignored = 0;
    VirtualProtect(m_pSetFilter, m_cbCode, protection, &ignored);
    FlushInstructionCache(GetCurrentProcess(), m_pSetFilter, m_cbCode);
}

int CCrashDumper::IsWindows8OrLater()
{
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW *>(&version))) {
        version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW *>(&version))) {
            return FALSE;
        }
    }
    if (version.dwMajorVersion == 6 && version.dwMinorVersion > 1) {
        KVX_DUMP_COMMENT(L"Win8");
        return TRUE;
    }
    if (version.dwMajorVersion > 6) {
        KVX_DUMP_COMMENT(L">=Win10");
        return TRUE;
    }
    KVX_DUMP_COMMENT(L"<Win8");
    return FALSE;
}

LONG WINAPI CCrashDumper::Filter(EXCEPTION_POINTERS *pointers)
{
    MakeMiniDump(pointers, L"crash");
    return m_lpOldFilter ? m_lpOldFilter(pointers) : EXCEPTION_EXECUTE_HANDLER;
}

int CCrashDumper::FilterAndContinue(DWORD code, EXCEPTION_POINTERS *pointers)
{
    const void *address = pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionAddress : nullptr;
    KVX_RPC_ERROR(L"CCrashDumper::FilterAndContinue")(L"Got unexpected exception: code=0x%x, address=0x%p",
                                                      static_cast<unsigned>(code), address);
    MakeMiniDump(pointers, L"crash");
    return EXCEPTION_EXECUTE_HANDLER;
}

void CCrashDumper::MakeHangDump(const wchar_t *kind)
{
    KVX_RPC_ERROR(L"CCrashDumper::MakeHangDump")(L"In CCrashDumper::MakeHangDump()");
    MakeMiniDump(nullptr, kind ? kind : L"hang");
}

void CCrashDumper::OnTerminate()
{
    MakeMiniDump(nullptr, L"crash");
    std::terminate_handler previous = s_pInstance ? s_pInstance->m_pfnOldTerminate : nullptr;
    if (previous && previous != &CCrashDumper::OnTerminate) {
        previous();
    }
    abort();
}

std::wstring CCrashDumper::DbgHelpPath()
{
    std::wstring folder;
    Util::RegKey key(HKEY_LOCAL_MACHINE);
    Util::RegValue value;
    if (key.Open(L"Software\\Korvex", KEY_READ) == ERROR_SUCCESS &&
        key.QueryValue(L"InstallDirectory", value) == ERROR_SUCCESS && value.GetType() == REG_SZ) {
        const std::vector<BYTE> &bytes = value.Data();
        folder.assign(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / sizeof(wchar_t));
        folder = folder.substr(0, wcsnlen(folder.c_str(), std::min<size_t>(folder.size(), MAX_PATH)));
    }
    if (IsAbsoluteFolder(folder)) {
        const std::wstring beside = folder + (folder.back() == L'\\' ? L"" : L"\\") + kDbgHelp;
        if (FileExists(beside)) {
            return beside;
        }
    }
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (!length || length >= MAX_PATH) {
        return std::wstring();
    }
    return std::wstring(system) + L"\\" + kDbgHelp;
}

void CCrashDumper::MakeMiniDump(EXCEPTION_POINTERS *pointers, const wchar_t *kind)
{
    ::CLogBlock block(AreaGeneral, FnInternal, kMakeMiniDump, L"");
    AutoCriticalSection guard(m_csMiniDump);
    const std::wstring dbgHelp = DbgHelpPath();
    HMODULE library = dbgHelp.empty() ? nullptr : LoadLibraryExW(dbgHelp.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) {
        KVX_RPC_ERROR(kMakeMiniDump)(L"Unable to load '%s'. No DMP will be generated", dbgHelp.c_str());
        KVX_RPC_ERROR(kMakeMiniDump)(L"Cannot find WriteMiniDump fn. No minidump will be generated");
        return;
    }
    KVX_DUMP_COMMENT(L"Loaded DBGHELP from '%s'", dbgHelp.c_str());
    FARPROC write = GetProcAddress(library, "MiniDumpWriteDump");
    if (!write) {
        KVX_RPC_ERROR(kMakeMiniDump)(L"Cannot find WriteMiniDump fn. No minidump will be generated");
        FreeLibrary(library);
        return;
    }
    // Dumps are written only under the user's temporary folder, then moved to the log folder.
    wchar_t temp[MAX_PATH] = {};
    const DWORD tempLength = GetTempPathW(MAX_PATH, temp);
    const std::wstring cores = tempLength && tempLength < MAX_PATH ? std::wstring(temp) + kCores : std::wstring();
    bool created = false;
    if (!cores.empty()) {
        created = CreateDirectoryW(cores.c_str(), nullptr) != FALSE;
    }
    const DWORD attributes = cores.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(cores.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        KVX_RPC_ERROR(kMakeMiniDump)(L"No dump folder under the temporary folder. No DMP will be generated");
        FreeLibrary(library);
        return;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const LONG count = InterlockedIncrement(&g_lMiniDumpCounter);
    auto request = std::make_unique<DumpRequest>();
    const int written = _snwprintf(request->szPath, cchPath - 1, L"%s%s-%04d%02d%02d-%02d%02d%02d.%03d-%s-%d-%s-%04d.dmp",
                                   cores.c_str(), ::g_logger.GetLogsPrefix().c_str(), now.wYear, now.wMonth,
                                   now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, ExeName().c_str(),
                                   static_cast<int>(GetCurrentProcessId()), kind, static_cast<int>(count));
    if (written > 0 && written < static_cast<int>(cchPath) - 1) {
        request->dwType = 0;
        request->dwThreadId = GetCurrentThreadId();
        request->pExceptionPointers = pointers;
        request->pfnMiniDumpWriteDump = write;
        ThreadFunc(request.get());
    } else {
        KVX_RPC_ERROR(kMakeMiniDump)(L"The dump path is too long. No DMP will be generated");
    }
    FreeLibrary(library);
    if (created && !RemoveDirectoryW(cores.c_str())) {
        KVX_RPC_ERROR(kMakeMiniDump)(L"Failed to get remove kvx-cores %08X", static_cast<unsigned>(GetLastError()));
    }
}

int CCrashDumper::ThreadFunc(DumpRequest *request)
{
    KVX_RPC_ERROR(kThreadFunc)(L"Creating dump file '%s'", request->szPath);
    HANDLE file = CreateFileW(request->szPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        KVX_RPC_ERROR(kThreadFunc)(L"Failed to create dump file");
        request->nResult = 0;
        return 0;
    }
    KVX_RPC_ERROR(kThreadFunc)(L"Calling MiniDumpWriteDump ....");
    MINIDUMP_EXCEPTION_INFORMATION exception{};
    exception.ThreadId = request->dwThreadId;
    exception.ExceptionPointers = request->pExceptionPointers;
    exception.ClientPointers = TRUE;
    auto writeDump = reinterpret_cast<MiniDumpWriteDumpFn>(reinterpret_cast<void *>(request->pfnMiniDumpWriteDump));
    const BOOL ok = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, static_cast<MINIDUMP_TYPE>(request->dwType),
                              request->pExceptionPointers ? &exception : nullptr, nullptr, nullptr);
    request->dwLastError = GetLastError();
    request->nResult = ok ? 1 : 0;
    KVX_RPC_ERROR(kThreadFunc)(ok ? L"done" : L" done with error");
    CloseHandle(file);
    const ULONGLONG size = FileSize(request->szPath);
    if (!size) {
        KVX_RPC_ERROR(kThreadFunc)(L"DMP not found");
    } else if (::g_logger.CreateLogsDir()) {
        ::g_logger.DeleteOldLogfiles(size);
        const wchar_t *name = wcsrchr(request->szPath, L'\\');
        const std::wstring target = ::g_logger.GetLogsDir() + (name ? name + 1 : request->szPath);
        if (!MoveFileW(request->szPath, target.c_str())) {
            KVX_RPC_ERROR(kThreadFunc)(L"Failed to copy DMP to logs dir %08X", static_cast<unsigned>(GetLastError()));
        }
    }
    return request->nResult;
}

}  // namespace Korvex::Mapi
