// Entry and exit lines of function blocks.
#include <cwchar>

#include "Base/StringUtil.h"
#include "Logging/CLogBlock.h"
#include "Logging/CPerThreadLogData.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogClock.h"
#include "Logging/LogRedactor.h"
#include "Logging/LogSection.h"

using Korvex::Util::LogClock;
using Korvex::Util::LogSection;
namespace LogBits = Korvex::Util::LogBits;

namespace {

// Exit lines further than this below their entry repeat the name and the parameters.
constexpr DWORD kLinesShownWithTimeOnly = 20;
constexpr ULONGLONG kProlongedMs = 10000;

bool MarksApiLine(DWORD fnLevel)
{
    return (fnLevel & (LogBits::FnAPI | LogBits::FnIUnknown)) != 0;
}

}  // namespace

bool KVXLogging::BlockEntry(CLogBlock &block, const std::wstring &params)
{
    if (!m_bAlive.load(std::memory_order_relaxed) || m_dwTlsIndex == TLS_OUT_OF_INDEXES) {
        return false;
    }
    InitOnFirstUse();
    RereadSettingsIfDue();
    if (!IsLoggingEnabledW()) {
        return false;
    }
    LogSection output(m_csOutput);
    CPerThreadLogData *data = RegisteredOrNew();
    if (!data) {
        return false;
    }
    block.m_pData = data;
    ++data->m_dwCallDepth;
    block.m_bDepthIncremented = true;
    if (data->m_nSuppression != 0) {
        return false;
    }
    m_out = SnapshotOutput();
    bool logs = (block.m_dwArea & m_out.areaMask) && (block.m_dwFnLevel & m_out.fnMask) &&
                data->m_dwCallDepth <= m_out.maxCallDepth;
    const wchar_t *threadName = data->GetThreadName();
    if (logs) {
        data->m_nKindDisabled = m_out.threadAll ? 0 : (IsThreadKindDisabled(threadName, data->m_nNameFixed != 0) ? 1 : 0);
        logs = data->m_nKindDisabled == 0;
    }
    if (!logs) {
        return false;
    }
    block.m_llEntry = LogClock::Counter();
    std::wstring masked;
    block.m_params = Korvex::Util::LogRedactor::Redact(params.data(), params.size(), masked) ? masked : params;
    bool printParams = false;
    if (!block.m_params.empty()) {
        if (block.m_params == data->m_lastParams && data->m_dwRepeat < CPerThreadLogData::kMaxParamRepeats) {
            ++data->m_dwRepeat;
        } else {
            data->m_dwRepeat = 0;
            printParams = true;
        }
    }
    if ((printParams || block.m_params.empty()) && data->m_dwCallDepth == 1 && m_out.enabled) {
        WriteRaw(data, L"\r\n", false);
    }
    GapIfThreadChange(data, false);
    GapIfThreadBeenIdle(data, false, false);
    const wchar_t *name = block.m_pszFunction ? block.m_pszFunction : L"";
    if (m_bMigration) {
        block.m_functionCopy = name;
        name = block.m_functionCopy.c_str();
    }
    StripNamespace(name);
    wchar_t *end = BuildLinePrefix(data, threadName, false, false, false, false, false);
    end = AppendToLine(end, MarksApiLine(block.m_dwFnLevel) ? L"A>" : L">");
    wchar_t *limit = m_szLine + cnWideCharsInLogLineOutputBuf - 2;
    if (printParams) {
        end = AppendToLine(end, L"%s[%s]", name, block.m_params.c_str());
        data->m_lastParams = block.m_params;
    } else {
        end = AppendToLine(end, L"%s", name);
    }
    end = end > limit ? limit : end;
    *end++ = L'\r';
    *end++ = L'\n';
    WriteLine(data, end, false);
    block.m_dwEntryLine = ++data->m_dwLineCount;
    data->m_llLastLine = LogClock::Counter();
    block.m_bEntryLogged = true;
    return true;
}

void KVXLogging::BlockExit(CLogBlock &block)
{
    CPerThreadLogData *data = block.m_pData;
    if (!data || !m_bAlive.load(std::memory_order_relaxed)) {
        return;
    }
    LogSection output(m_csOutput);
    if (block.m_bEntryLogged && IsLoggingEnabledW()) {
        m_out = SnapshotOutput();
        const ULONGLONG elapsed = LogClock::ElapsedMs(block.m_llEntry, LogClock::Counter());
        GapIfThreadChange(data, false);
        GapIfThreadBeenIdle(data, false, false);
        const wchar_t *name = block.m_bEntryLogged && !block.m_functionCopy.empty() ? block.m_functionCopy.c_str()
                                                                                   : block.m_pszFunction;
        name = name ? name : L"";
        StripNamespace(name);
        wchar_t *end = BuildLinePrefix(data, data->GetThreadName(), false, false, false, false, false);
        end = AppendToLine(end, MarksApiLine(block.m_dwFnLevel) ? L"A<" : L"<");
        ++data->m_dwLineCount;
        const std::wstring time =
            Korvex::Util::FormatElapsedTime(elapsed > 0xFFFFFFFFULL ? 0xFFFFFFFFUL : static_cast<DWORD>(elapsed));
        if (data->m_dwLineCount - block.m_dwEntryLine <= kLinesShownWithTimeOnly) {
            end = AppendToLine(end, L"%s", time.c_str());
        } else if (!block.m_params.empty()) {
            end = AppendToLine(end, L"%s[%s] %s", name, block.m_params.c_str(), time.c_str());
        } else {
            end = AppendToLine(end, L"%s %s", name, time.c_str());
        }
        if (elapsed > kProlongedMs) {
            end = AppendToLine(end, L" ## PROLONGED ##");
        }
        wchar_t *limit = m_szLine + cnWideCharsInLogLineOutputBuf - 2;
        end = end > limit ? limit : end;
        *end++ = L'\r';
        *end++ = L'\n';
        WriteLine(data, end, false);
        data->m_llLastLine = LogClock::Counter();
    }
    if (block.m_bDepthIncremented && data->m_dwCallDepth > 0) {
        --data->m_dwCallDepth;
    }
}
