// The logger's core: construction, the filter, and the assembly and writing of lines.
#include "Logging/KVXLogging.h"

#include <cwchar>
#include <string>

#include "Base/StringUtil.h"
#include "Logging/CAppendableWCharBuff.h"
#include "Logging/CLogFile.h"
#include "Logging/CPerThreadLogData.h"
#include "Logging/CThreadList.h"
#include "Logging/LogClock.h"
#include "Logging/LogRedactor.h"
#include "Logging/LogSection.h"
#include "Logging/LoggerReentry.h"
#include "Logging/SharedSummaryName.h"
#include "Logging/TraceVarArgs.h"

using Korvex::Util::LogClock;
using Korvex::Util::LoggerReentry;
using Korvex::Util::LogRedactor;
using Korvex::Util::LogSection;
namespace LogBits = Korvex::Util::LogBits;

namespace {

// The logger's own lines name its module, not this file.
const wchar_t kSource[] = L"src\\Util\\KorvexLogging";
// Named mutexes, so that processes of the same session which create them under these names get the
// same two objects.
const wchar_t kSummaryMutexName[] = L"KORVEX_SUMMARY_LOG_SHAREDMEM_LOCK";
const wchar_t kCleanupMutexName[] = L"KORVEX_DELETE_OLD_LOGS_FILES_LOCK";
constexpr DWORD kMaxIndent = 200;

// The length must be the exact character count of the prefix, since StripNamespace compares and
// skips that many. A longer prefix must stand before a shorter one that it begins with: with
// Korvex::Store:: first, Korvex::Store::Wrappers::Open would keep its Wrappers:: part.
struct NamespacePrefix {
    const wchar_t *prefix;
    size_t length;
};

// In order; the first match is skipped.
const NamespacePrefix kNamespaces[] = {
    {L"Korvex::Store::Wrappers::", 25}, {L"Korvex::Store::", 15},      {L"Korvex::Mail::", 14},
    {L"Korvex::Mapi::", 14},            {L"Korvex::Rpc::Connection::", 25}, {L"Korvex::Rpc::ConnectionMgr::", 28},
    {L"Korvex::Rpc::", 13},             {L"Korvex::Sync::SaxHandlers::", 27}, {L"Korvex::Sync::", 14},
};

// The bound is exclusive and the rows must rise, because the first row above the pause wins: 999
// ms gives no empty line, 1000 ms gives one.
struct IdleGap {
    ULONGLONG belowMs;
    int emptyLines;
};

// Empty lines after a pause of the thread; six from four minutes on.
const IdleGap kIdleGaps[] = {{1000, 0}, {10000, 1}, {20000, 2}, {60000, 3}, {120000, 4}, {240000, 5}};
constexpr int kLongestIdleGap = 6;
constexpr ULONGLONG kSummaryIdleGapMs = 60000;

const wchar_t *BaseName(const wchar_t *path)
{
    const wchar_t *slash = wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

}  // namespace

// m_bAlive is set last because LogIt returns at once while it is false, so no line is assembled
// before the locks, buffers and settings exist. A mutex that cannot be created is only reported to
// the debugger, and the logger still starts.
KVXLogging::KVXLogging()
{
    InitializeCriticalSection(&m_csMain);
    InitializeCriticalSection(&m_csOutput);
    InitializeCriticalSection(&m_csSettings);
    InitializeCriticalSection(&m_csGlobal);
    m_pThreads = new CThreadList;
    m_pMessage = new CAppendableWCharBuff(cnWideCharsInLogInputBuf);
    m_pSummaryName = new Korvex::Util::SharedSummaryName;
    ResetState();
    m_hCleanupMutex = CreateMutexW(nullptr, FALSE, kCleanupMutexName);
    if (!m_hCleanupMutex) {
        OutputDebugStringW(L"could not create KORVEX_DELETE_OLD_LOGS_FILES_LOCK");
    }
    m_hSummaryMutex = CreateMutexW(nullptr, FALSE, kSummaryMutexName);
    if (!m_hSummaryMutex) {
        OutputDebugStringW(L"could not create KORVEX_SUMMARY_LOG_SHAREDMEM_LOCK");
    }
    m_dwTlsIndex = TlsAlloc();
    m_llFrequency = LogClock::Frequency();
    m_bAlive = true;
}

// Clears m_bAlive first, so that a later LogIt call returns before it reaches the members deleted
// here. The thread list, which deletes the records, goes before the TLS index that led to them,
// and the critical sections go last.
KVXLogging::~KVXLogging()
{
    m_bAlive = false;
    delete m_pMainLog;
    m_pMainLog = nullptr;
    delete m_pSummaryLog;
    m_pSummaryLog = nullptr;
    delete m_pSummaryName;
    m_pSummaryName = nullptr;
    delete m_pThreads;
    m_pThreads = nullptr;
    if (m_dwTlsIndex != TLS_OUT_OF_INDEXES) {
        TlsFree(m_dwTlsIndex);
    }
    if (m_hCleanupMutex) {
        CloseHandle(m_hCleanupMutex);
    }
    if (m_hSummaryMutex) {
        CloseHandle(m_hSummaryMutex);
    }
    delete m_pMessage;
    m_pMessage = nullptr;
    DeleteCriticalSection(&m_csGlobal);
    DeleteCriticalSection(&m_csSettings);
    DeleteCriticalSection(&m_csOutput);
    DeleteCriticalSection(&m_csMain);
}

// Resets settings, names, header and folder state only. The log file objects, thread records,
// mutexes and TLS index stay as they are.
void KVXLogging::ResetState()
{
    m_settings = Korvex::Util::LogSettings{};
    GetLocalTime(&m_stConstructed);
    wcscpy(m_szAppCode, L"INV");
    m_nMayLog = 1;
    m_nReadRegistry = 1;
    m_header.clear();
    m_bSearchHost = false;
    m_bMigration = false;
    m_bInitialised = false;
    m_szLogsBase[0] = m_szLogsDir[0] = m_szLogsPrefix[0] = L'\0';
    m_bFolderCreated = false;
    m_lFolderOnce = 0;
}

void KVXLogging::OnProcessEnding()
{
    LogSection::SetProcessEnding();
}

// Moves the caller's pointer forward inside the same string and copies nothing. The comparison
// ignores case: Korvex::Mail::Send advances by 14 to Send, and a name without a listed prefix is
// left alone.
void KVXLogging::StripNamespace(const wchar_t *&name)
{
    if (!name) {
        return;
    }
    for (const NamespacePrefix &row : kNamespaces) {
        if (_wcsnicmp(name, row.prefix, row.length) == 0) {
            name += row.length;
            return;
        }
    }
}

// Null when the thread has no file of its own and there is no main log either, so callers test the
// result.
CLogFile *KVXLogging::FileFor(CPerThreadLogData *data)
{
    return data && data->m_pLogFile ? data->m_pLogFile : m_pMainLog;
}

DWORD KVXLogging::UTF16ToUTF8(const wchar_t *line, size_t length)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line, static_cast<int>(length), m_szUtf8,
                                    static_cast<int>(cnBytesInLogLineOutputBufUTF8), nullptr, nullptr);
    // A failed conversion puts the error text in the buffer in place of the line. An empty line
    // also converts to 0 bytes, but is no failure, hence the test of length.
    if (bytes <= 0 && length > 0) {
        bytes = _snprintf(m_szUtf8, cnBytesInLogLineOutputBufUTF8, "Failed to write UTF8. Error: %d",
                          static_cast<int>(GetLastError()));
        bytes = bytes < 0 ? 0 : bytes;
    }
    m_cbUtf8 = static_cast<DWORD>(bytes < 0 ? 0 : bytes);
    // The conversion is given an explicit length and so writes no terminator. The array is two
    // bytes larger than the limit passed above, which leaves room for this one even when the
    // buffer is full.
    m_szUtf8[m_cbUtf8] = '\0';
    return m_cbUtf8;
}

// The end must point into m_szLine, at most at its extra last element, where the terminator still
// fits. A summary line goes to the summary log even when the thread has a file of its own.
void KVXLogging::WriteLine(CPerThreadLogData *data, wchar_t *end, bool summary)
{
    *end = L'\0';
    if (m_out.dbgWin) {
        OutputDebugStringW(m_szLine);
    }
    CLogFile *file = summary ? m_pSummaryLog : FileFor(data);
    if (file) {
        file->WriteLineBuf(m_szLine, static_cast<size_t>(end - m_szLine));
    }
}

// Overwrites m_szLine from its start, so it must not be called while a line is being assembled
// there. The text gets no prefix and must bring its own line end.
void KVXLogging::WriteRaw(CPerThreadLogData *data, const wchar_t *text, bool summary)
{
    size_t length = wcslen(text);
    wmemcpy(m_szLine, text, length);
    WriteLine(data, m_szLine + length, summary);
}

wchar_t *KVXLogging::AppendToLine(wchar_t *at, const wchar_t *format, ...)
{
    wchar_t *limit = m_szLine + cnWideCharsInLogLineOutputBuf;
    if (at >= limit) {
        return limit;
    }
    va_list args;
    va_start(args, format);
    int written = _vsnwprintf(at, static_cast<size_t>(limit - at), format, args);
    va_end(args);
    // A negative result means the text did not fit. Returning the limit makes further appends to
    // this line do nothing. Text that fills the buffer exactly has no terminator yet; WriteLine
    // adds it.
    if (written < 0 || at + written > limit) {
        return limit;  // cut at the end of the line buffer
    }
    return at + written;
}

// Starts a new line in m_szLine and returns the position where the text goes, without a
// terminator. The short summary form takes precedence over the summary form, and neither gets lane
// tabs or indentation.
wchar_t *KVXLogging::BuildLinePrefix(CPerThreadLogData *data, const wchar_t *threadName, bool extraIndent, bool star,
                                     bool noIndent, bool summary, bool shortSummary)
{
    wchar_t *at = m_szLine;
    // Leave room for the stamp, the text and the line end whatever the lane.
    const DWORD maxTabs = cnWideCharsInLogLineOutputBuf - 1024;
    if (m_out.lanes && !summary && !shortSummary && data) {
        for (DWORD i = 0; i < data->m_dwLane && i < maxTabs; ++i) {
            *at++ = L'\t';
        }
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    const wchar_t *name = threadName ? threadName : L"????????";
    const DWORD threadId = GetCurrentThreadId();
    if (shortSummary) {
        at = AppendToLine(at, L"%02d-%02d-%d %02d:%02d:%02d.%03d |||", now.wDay, now.wMonth, now.wYear, now.wHour,
                          now.wMinute, now.wSecond, now.wMilliseconds);
        return at;
    }
    if (summary) {
        at = AppendToLine(at, L"%02d-%02d-%d %02d:%02d:%02d.%03d |||%s %04X %-6s %4X||| ", now.wDay, now.wMonth,
                          now.wYear, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, m_szAppCode,
                          static_cast<unsigned>(GetCurrentProcessId()), name, static_cast<unsigned>(threadId));
        return at;
    }
    at = AppendToLine(at, L"%02d-%02d-%d %02d:%02d:%02d.%03d [%s %s %4X]%c", now.wDay, now.wMonth, now.wYear,
                      now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, m_szAppCode, name,
                      static_cast<unsigned>(threadId), star ? L'*' : L' ');
    if (m_out.indent && !noIndent && data) {
        // The loop below starts at 1, so the first level adds no tab: call depth 3 with the extra
        // indent and no tag indent makes 4, which gives three tabs. The cap of 200 therefore
        // allows at most 199.
        DWORD depth = data->m_dwCallDepth + static_cast<DWORD>(data->m_nTagIndent) + (extraIndent ? 1 : 0);
        depth = depth > kMaxIndent ? kMaxIndent : depth;
        wchar_t *limit = m_szLine + cnWideCharsInLogLineOutputBuf;
        for (DWORD i = 1; i < depth && at < limit; ++i) {
            *at++ = L'\t';
        }
    }
    return at;
}

// Cuts the text at line breaks and after 200 characters, and gives every piece its own prefix: 450
// characters without a break become lines of 200, 200 and 50. A null or empty text writes nothing.
void KVXLogging::OutputWithLineWrap(CPerThreadLogData *data, const wchar_t *text, const wchar_t *last, DWORD level,
                                    bool summary)
{
    if (summary && !m_pSummaryLog) {
        return;
    }
    size_t left = text && last > text ? static_cast<size_t>(last - text) : 0;
    while (left > 0) {
        size_t piece = left < dwMaxCharsPerLine ? left : dwMaxCharsPerLine;
        size_t lineLength = piece;
        size_t advance = piece;
        for (size_t i = 0; i < piece; ++i) {
            if (text[i] == L'\r' || text[i] == L'\n') {
                lineLength = i;
                advance = i + 1;
                // Looks ahead within the whole remaining text, not just the piece, so a pair
                // across the limit stays together: CR at index 199 and LF at 200 make the advance
                // 201.
                if (text[i] == L'\r' && i + 1 < left && text[i + 1] == L'\n') {
                    ++advance;  // CR LF is one break
                }
                break;
            }
        }
        const wchar_t *name = data->GetThreadName();
        wchar_t *end = BuildLinePrefix(data, name, true, level == LogBits::Http, false, summary, false);
        // Two characters are held back for the CR LF, so a full line ends exactly at the buffer
        // limit and WriteLine can still terminate it.
        wchar_t *limit = m_szLine + cnWideCharsInLogLineOutputBuf - 2;
        size_t room = end < limit ? static_cast<size_t>(limit - end) : 0;
        size_t copy = lineLength < room ? lineLength : room;
        wmemcpy(end, text, copy);
        end += copy;
        *end++ = L'\r';
        *end++ = L'\n';
        WriteLine(data, end, summary);
        if (!summary) {
            ++data->m_dwLineCount;
        }
        text += advance;
        left -= advance;
    }
}

void KVXLogging::GapIfThreadChange(CPerThreadLogData *data, bool summary)
{
    if (data->m_pLogFile) {
        return;  // a thread's own file has no other writer
    }
    CLogFile *file = summary ? m_pSummaryLog : m_pMainLog;
    if (!file || (!summary && !m_out.enabled)) {
        return;
    }
    const DWORD threadId = GetCurrentThreadId();
    const DWORD last = file->GetThreadThatLastLogged();
    // Zero means that no thread is recorded for the file yet, so its first writer gets no gap.
    if (last != 0 && last != threadId) {
        WriteRaw(data, summary ? L"|||\r\n" : L"\r\n", summary);
    }
    file->SetThreadThatLastLogged(threadId);
}

void KVXLogging::GapIfThreadBeenIdle(CPerThreadLogData *data, bool summary, bool extraIndent)
{
    const ULONGLONG idle = LogClock::ElapsedMs(data->m_llLastLine, LogClock::Counter());
    if (summary) {
        if (m_pSummaryLog && idle >= kSummaryIdleGapMs) {
            WriteRaw(data, L"|||\r\n", true);
        }
        return;
    }
    if (!m_out.enabled || !FileFor(data)) {
        return;
    }
    // Stays at six when no row matches. A pause of 15000 ms passes the first two rows and stops at
    // 20000, giving the elapsed-time marker and two empty lines; 300000 ms passes them all.
    int emptyLines = kLongestIdleGap;
    for (const IdleGap &gap : kIdleGaps) {
        if (idle < gap.belowMs) {
            emptyLines = gap.emptyLines;
            break;
        }
    }
    if (emptyLines == 0) {
        return;
    }
    wchar_t *end = BuildLinePrefix(data, data->GetThreadName(), extraIndent, false, false, false, false);
    // The format call may write 29 characters and leaves no terminator when it cuts, so the last
    // element is set by hand.
    wchar_t marker[30];
    _snwprintf(marker, 29, L"[+%s]", Korvex::Util::FormatElapsedTime(static_cast<DWORD>(idle)).c_str());
    marker[29] = L'\0';
    end = AppendToLine(end, L"%s\r\n", marker);
    WriteLine(data, end, false);
    for (int i = 0; i < emptyLines; ++i) {
        WriteRaw(data, L"\r\n", false);
    }
}

// Runs one statement through the filter, puts its message together, masks it and writes it out.
// With formatted set, the text comes from format and args, which must then be valid; otherwise it
// comes from the UTF-8 buffer. Statements for the summary skip the enabled test and the thread,
// depth, area and level filter.
void KVXLogging::LogIt(bool toMain, bool toSummary, DWORD area, DWORD level, const wchar_t *sourceFile,
                       const wchar_t *function, int line, int formatted, const wchar_t *format, va_list *args,
                       const char *utf8, size_t utf8Length)
{
    if (!m_bAlive.load(std::memory_order_relaxed) || LoggerReentry::Active()) {
        return;
    }
    if (!toSummary && !IsLoggingEnabledW()) {
        return;
    }
    bool abandoned = false;
    {
        // Held until the line is written, because m_out, m_pMessage and m_szLine are shared by all
        // threads.
        LogSection output(m_csOutput);
        if (toSummary) {
            InitOnFirstUse();
        }
        {
            LogSection settings(m_csSettings);
            // Leaves before the summary mutex is taken, so there is nothing to release on this
            // path.
            if (!m_nMayLog) {
                return;
            }
        }
        bool haveMutex = false;
        if (toSummary) {
            DWORD wait = m_hSummaryMutex ? WaitForSingleObject(m_hSummaryMutex, INFINITE) : WAIT_FAILED;
            // An abandoned mutex is owned by the waiter just like a normally acquired one, so both
            // results must lead to the release below. Without ownership CreateSummaryLog is not
            // called.
            if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
                haveMutex = true;
                abandoned = wait == WAIT_ABANDONED;
                CreateSummaryLog();
            }
        }
        CPerThreadLogData *data = GetPerThreadLogData();
        // Errors and warnings of a thread that never registered are not lost.
        if (!data && toSummary) {
            data = RegisterCallingThread();
        }
        try {
            m_out = SnapshotOutput();
            bool passes = data != nullptr;
            if (passes && !toSummary) {
                // A zero area or level means the statement is not tied to one and passes that
                // test. Otherwise one common bit is enough: area 0x6 passes a mask of 0x4. A
                // thread without a record never gets here, so its ordinary lines are dropped.
                passes = !data->m_nKindDisabled && data->m_nSuppression == 0 &&
                         data->m_dwCallDepth <= m_out.maxCallDepth && (area == 0 || (area & m_out.areaMask)) &&
                         (level == 0 || (level & m_out.cmntMask));
            }
            if (passes) {
                if (toSummary) {
                    if (m_pSummaryLog) {
                        GapIfThreadChange(data, true);
                        GapIfThreadBeenIdle(data, true, true);
                    }
                } else {
                    GapIfThreadChange(data, false);
                    GapIfThreadBeenIdle(data, false, true);
                }
                CAppendableWCharBuff &message = *m_pMessage;
                message.Rewind();
                if (level == LogBits::Error) {
                    message.AppendNullTerminated(L"### ERROR ### ");
                } else if (level == LogBits::Warning) {
                    message.AppendNullTerminated(L"### WARNING ### ");
                }
                if (formatted) {
                    message.AppendVarArgList(format, *args);
                } else {
                    message.AppendSizedUTF8Buff(utf8, utf8Length);
                }
                if (sourceFile && function && line != 0) {
                    const wchar_t *name = function;
                    StripNamespace(name);
                    message.AppendVarArg(L" @ %s#%d[%s()]", BaseName(sourceFile), line, name);
                }
                message.Terminate();
                std::wstring masked;
                // Masking works on the finished message, before it is split into lines, so it sees
                // the whole text and not pieces of 200 characters, and both logs get the masked
                // form.
                if (LogRedactor::Redact(message.Start(), message.Used(), masked)) {
                    message.Assign(masked.data(), masked.size());
                }
                if (level == LogBits::Http && m_out.pretty) {
                    PrettyPrintHTTP(data, message.Start(), message.End());
                } else {
                    if (toMain && m_out.enabled) {
                        OutputWithLineWrap(data, message.Start(), message.End(), level, false);
                    }
                    if (toSummary) {
                        OutputWithLineWrap(data, message.Start(), message.End(), level, true);
                    }
                }
                // Comes before the mutex is released, so that a process holding it is done with
                // the summary file when the next one enters.
                if (toSummary && m_pSummaryLog) {
                    m_pSummaryLog->CloseLog();
                }
                // Only lines that passed the filter count, so suppressed statements do not shorten
                // the pause that GapIfThreadBeenIdle measures.
                data->m_llLastLine = LogClock::Counter();
            }
        } catch (...) {
            // Logging never changes the caller's control flow.
        }
        // Placed after the handler, so an exception while the line is built or written does not
        // leave the mutex held.
        if (haveMutex) {
            ReleaseMutex(m_hSummaryMutex);
        }
    }
    // Reported only now because the warning goes through the logger again, and by this point the
    // output lock and the mutex are free. Taking the mutex over cleared its abandoned state, so
    // the warning does not set itself off again.
    if (abandoned) {
        // A process ended while it wrote the summary log: its last line may be cut.
        TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"KVXLogging::LogIt", __LINE__, false)(
            L"The summary log lock was abandoned by a process that ended while holding it; taken over");
    }
}
