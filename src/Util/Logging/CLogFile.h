// One log file: the main log of the process, the shared summary log, or a thread's own log. It is
// named and opened at its first write, written as UTF-8 with a byte-order mark and the header,
// and rolled over to a backup at the size limit.
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"

class KVXLogging;

class KVXTOOLS_API CLogFile {
public:
    static constexpr DWORD cchFileName = 360;

    CLogFile(int perThread, int summary);
    CLogFile(int perThread, int summary, KVXLogging &owner);
    ~CLogFile();
    CLogFile(const CLogFile &) = delete;
    CLogFile &operator=(const CLogFile &) = delete;

    // Opens the file when it is closed; non-zero when it is open afterwards.
    int OpenLog(int truncate);
    void WriteBytes(const BYTE *bytes, DWORD length);
    // Converts the wide line to UTF-8 and writes it (lane TABs stripped in a thread's own file).
    void WriteLineBuf(const wchar_t *line, size_t length);
    void RollLog();
    void CloseLog();

    const wchar_t *GetLogFileName() const { return m_szFileName; }
    void SetLogFileName(const wchar_t *name);
    DWORD GetThreadThatLastLogged() const { return m_dwLastThread; }
    void SetThreadThatLastLogged(DWORD threadId) { m_dwLastThread = threadId; }
    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    ULONGLONG BytesWritten() const { return m_ullBytesWritten; }

    static long m_nLogNum;

protected:
    const BYTE *RemoveThreadLane(const BYTE *bytes, DWORD &length) const;

private:
    bool BuildFileName();
    bool WriteRaw(const BYTE *bytes, DWORD length);
    void WriteStart();

    KVXLogging &m_owner;
    CRITICAL_SECTION m_cs;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    wchar_t m_szFileName[cchFileName + 1] = {};
    wchar_t m_szBackupName[cchFileName + 1] = {};
    int m_nRollCount = 0;
    ULONGLONG m_ullBytesWritten = 0;
    int m_nPerThread = 0;
    int m_nSummary = 0;
    DWORD m_dwLastThread = 0;
    std::wstring m_suffix;
};
