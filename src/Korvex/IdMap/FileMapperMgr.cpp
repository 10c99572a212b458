#include "IdMap/FileMapperMgr.h"

#include <algorithm>
#include <atomic>

#include "IdMap/FileMapper.h"
#include "KorvexTrace.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\FileMapperMgr.cpp";
const wchar_t kVerifiedName[] = L"Local\\KORVEX_IDM_VERIFIED";

std::atomic<DWORD> g_intervalMs{30000};
std::atomic<DWORD> g_matureMs{30000};

}  // namespace

struct FileMapperMgr::ThreadContext {
    FileMapperMgr *manager;
    HANDLE stop;
    HMODULE module;
};

FileMapperMgr::FileMapperMgr()
{
    InitializeCriticalSection(&m_cs);
    InitializeConditionVariable(&m_cvIdle);
}

// At unload no thread of the manager runs: the thread holds a reference on the library.
FileMapperMgr::~FileMapperMgr()
{
    if (m_hThread) {
        CloseHandle(m_hThread);
    }
    if (m_hStopEvent) {
        CloseHandle(m_hStopEvent);
    }
    if (m_hVerified) {
        CloseHandle(m_hVerified);
    }
    DeleteCriticalSection(&m_cs);
}

FileMapperMgr &FileMapperMgr::Instance()
{
    static FileMapperMgr manager;
    return manager;
}

DWORD FileMapperMgr::SolidifyIntervalMs() { return g_intervalMs.load(); }
DWORD FileMapperMgr::MatureAgeMs() { return g_matureMs.load(); }

void FileMapperMgr::SetSolidifyTimingForTesting(DWORD intervalMs, DWORD matureAgeMs)
{
    g_intervalMs = intervalMs;
    g_matureMs = matureAgeMs;
}

void FileMapperMgr::RegisterFileMapper(FileMapper *mapper)
{
    if (!mapper) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapperMgr::RegisterFileMapper")(L"NULL FileMapper");
        return;
    }
    EnterCriticalSection(&m_cs);
    KVX_RPC_COMMENT(Util::LogBits::AreaGeneral, Util::LogBits::General)(L"Registering mapper: '%s'",
                                                                        mapper->LogTag());
    m_registry.push_back(mapper);
    if (!m_hVerified) {
        // Created unset by the first process to open a map; it lives while any process holds it.
        m_hVerified = CreateEventW(nullptr, TRUE, FALSE, kVerifiedName);
    }
    LeaveCriticalSection(&m_cs);
    LogFileMappers();
}

void FileMapperMgr::UnregisterFileMapper(FileMapper *mapper)
{
    if (!mapper) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapperMgr::UnregisterFileMapper")(L"NULL FileMapper");
        return;
    }
    EnterCriticalSection(&m_cs);
    KVX_RPC_COMMENT(Util::LogBits::AreaGeneral, Util::LogBits::General)(L"Unegistering mapper: '%s'",
                                                                        mapper->LogTag());
    auto found = std::find(m_registry.begin(), m_registry.end(), mapper);
    if (found != m_registry.end()) {
        m_registry.erase(found);
    }
    while (m_pBusy == mapper) {
        SleepConditionVariableCS(&m_cvIdle, &m_cs, INFINITE);
    }
    const bool empty = m_registry.empty();
    HANDLE verified = nullptr;
    if (empty) {
        verified = m_hVerified;
        m_hVerified = nullptr;
    }
    LeaveCriticalSection(&m_cs);
    LogFileMappers();
    if (empty) {
        StopSolidifierThread();
        if (verified) {
            CloseHandle(verified);
        }
    }
}

BOOL FileMapperMgr::StartSolidifierThread()
{
    EnterCriticalSection(&m_cs);
    if (m_hThread) {
        LeaveCriticalSection(&m_cs);
        return TRUE;
    }
    auto *context = new ThreadContext{this, CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr};
    // The thread's own reference keeps the library loaded until it has returned.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&SolidifyThreadProc),
                       &context->module);
    DWORD id = 0;
    HANDLE thread = context->stop ? CreateThread(nullptr, 0, SolidifyThreadProc, context, 0, &id) : nullptr;
    if (!thread) {
        const DWORD error = GetLastError();
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapperMgr::StartSolidifierThread")(
            L"Failed to create solifidier thread. Error 0x%x", error);
        if (context->stop) {
            CloseHandle(context->stop);
        }
        if (context->module) {
            FreeLibrary(context->module);
        }
        delete context;
        LeaveCriticalSection(&m_cs);
        return FALSE;
    }
    m_hThread = thread;
    m_dwThreadId = id;
    m_hStopEvent = context->stop;
    LeaveCriticalSection(&m_cs);
    return TRUE;
}

BOOL FileMapperMgr::StopSolidifierThread()
{
    EnterCriticalSection(&m_cs);
    HANDLE thread = m_hThread;
    HANDLE stop = m_hStopEvent;
    const DWORD id = m_dwThreadId;
    m_hThread = nullptr;
    m_hStopEvent = nullptr;
    m_dwThreadId = 0;
    LeaveCriticalSection(&m_cs);
    if (thread) {
        SetEvent(stop);
        // The thread itself only lets go: it ends on the event after its pass.
        if (id != GetCurrentThreadId()) {
            JoinThread(thread, stop);
        } else {
            CloseHandle(thread);
        }
    }
    return TRUE;
}

void FileMapperMgr::JoinThread(HANDLE thread, HANDLE)
{
    if (WaitForSingleObject(thread, 30000) != WAIT_OBJECT_0) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapperMgr::StopSolidifierThread")(L"Solidifier thread failed to stop");
    }
    CloseHandle(thread);
}

void FileMapperMgr::LogFileMappers()
{
    EnterCriticalSection(&m_cs);
    int number = 1;
    for (FileMapper *mapper : m_registry) {
        KVX_RPC_COMMENT(Util::LogBits::AreaGeneral, Util::LogBits::General)(L"FileMapper %d: '%s'", number++,
                                                                            mapper->LogTag());
    }
    LeaveCriticalSection(&m_cs);
}

bool FileMapperMgr::IsVerified()
{
    EnterCriticalSection(&m_cs);
    const bool verified = m_hVerified && WaitForSingleObject(m_hVerified, 0) == WAIT_OBJECT_0;
    LeaveCriticalSection(&m_cs);
    return verified;
}

void FileMapperMgr::SetVerified()
{
    EnterCriticalSection(&m_cs);
    if (m_hVerified) {
        SetEvent(m_hVerified);
    }
    LeaveCriticalSection(&m_cs);
}

size_t FileMapperMgr::RegisteredCount()
{
    EnterCriticalSection(&m_cs);
    const size_t count = m_registry.size();
    LeaveCriticalSection(&m_cs);
    return count;
}

bool FileMapperMgr::IsSolidifierRunning()
{
    EnterCriticalSection(&m_cs);
    const bool running = m_hThread != nullptr;
    LeaveCriticalSection(&m_cs);
    return running;
}

// One pass over the registry, in order. The manager's lock is not held while a mapper waits for
// its store's mutex; the mapper marked busy cannot be unregistered (and so destroyed) meanwhile.
void FileMapperMgr::SolidifyRegistered(HANDLE stop)
{
    EnterCriticalSection(&m_cs);
    for (size_t i = 0; i < m_registry.size(); ++i) {
        if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) {
            break;
        }
        FileMapper *mapper = m_registry[i];
        m_pBusy = mapper;
        LeaveCriticalSection(&m_cs);
        mapper->SolidifyMature(0);
        EnterCriticalSection(&m_cs);
        m_pBusy = nullptr;
        WakeAllConditionVariable(&m_cvIdle);
        // An unregistration during the pass moved the later mappers down.
        auto at = std::find(m_registry.begin(), m_registry.end(), mapper);
        if (at == m_registry.end()) {
            --i;
        }
    }
    LeaveCriticalSection(&m_cs);
}

DWORD WINAPI FileMapperMgr::SolidifyThreadProc(void *param)
{
    g_logger.SetThreadName(L"IDMSOLID", 1, 0, 0, L"");
    auto *context = static_cast<ThreadContext *>(param);
    if (!context || !context->manager) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapperMgr::SolidifyThreadProc")(L"Invalid pointer passed to thread");
        return 0;
    }
    while (WaitForSingleObject(context->stop, SolidifyIntervalMs()) == WAIT_TIMEOUT) {
        context->manager->SolidifyRegistered(context->stop);
    }
    KVX_RPC_COMMENT(Util::LogBits::AreaGeneral, Util::LogBits::General)(
        L"Solidifier thread been signalled to terminate");
    KVX_RPC_COMMENT(Util::LogBits::AreaGeneral, Util::LogBits::General)(L"Solidifier thread exiting");
    CloseHandle(context->stop);
    HMODULE module = context->module;
    delete context;
    if (module) {
        FreeLibraryAndExitThread(module, 0);
    }
    return 0;
}

}  // namespace Korvex::Mapi
