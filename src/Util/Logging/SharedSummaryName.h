// The file name of the summary log that all processes of this user and logon session write to
// the same log folder share. It lives in a named file mapping of the session namespace whose name
// carries the user's SID and the folder, and whose access list admits only the current user; a
// mapping of that name owned by anybody else is not used (this process then keeps a summary log of
// its own). The mapping lives as long as a process holds it open, so the first summary line
// after every holder has gone starts a new summary file.
// Callers hold the summary-log mutex around Read and Write.
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API SharedSummaryName {
public:
    static constexpr size_t cchName = 261;

    SharedSummaryName() = default;
    ~SharedSummaryName();
    SharedSummaryName(const SharedSummaryName &) = delete;
    SharedSummaryName &operator=(const SharedSummaryName &) = delete;

    // Opens (or creates) the shared name for the log folder; false when it cannot be shared,
    // in which case Read and Write keep the name in this process only.
    bool Open(const std::wstring &logFolder);
    void Close();
    bool IsShared() const { return m_pView != nullptr; }

    std::wstring Read() const;
    void Write(const std::wstring &name);

    // The object name for a user SID text and a folder (exposed for tests).
    static std::wstring ObjectName(const std::wstring &sid, const std::wstring &logFolder);

private:
    HANDLE m_hMapping = nullptr;
    wchar_t *m_pView = nullptr;
    std::wstring m_folder;
    std::wstring m_local;
};

}  // namespace Korvex::Util
