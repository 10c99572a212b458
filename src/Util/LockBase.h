// The base of the levelled locks: a name (the identifying text of log lines) and a level. A
// tracked lock (one made with a name and a level) reports its takes and releases to the
// logger's lock tracking while LogLocks is on; an untracked lock never does.
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API LockBase {
public:
    LockBase();
    LockBase(const wchar_t *name, DWORD level);
    LockBase(const LockBase &other) = default;
    LockBase &operator=(const LockBase &other) = default;
    ~LockBase() = default;

    DWORD GetLockLevel() const { return m_dwLevel; }
    int IsTracked() const { return m_nTracked; }
    // The lock's name, or "p:<address> t:<thread>" when it has none.
    const wchar_t *GetIdText() const { return m_idText.c_str(); }

protected:
    void SetIdText(const wchar_t *text) { m_idText = text; }

    // The reports around a take and a release (nothing for an untracked lock).
    void PreEnter() const;
    void PostEnter() const;
    void PreLeave() const;
    void PostLeave() const;

private:
    std::wstring m_idText;
    int m_nTracked = 0;
    DWORD m_dwLevel = 0;
};

}  // namespace Korvex::Util
