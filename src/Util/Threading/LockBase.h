// The base of the levelled locks: a name (the identifying text of log lines) and a level. A
// tracked lock (one made with a name and a level) reports its takes and releases to the
// logger's lock tracking while LogLocks is on; an untracked lock never does.
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"
#include "Logging/KorObj.h"

namespace Korvex::Util {

class KVXTOOLS_API LockBase : public KorObj {
public:
    LockBase();
    LockBase(const wchar_t *name, DWORD level);
    LockBase(const LockBase &other) = default;
    LockBase &operator=(const LockBase &other) = default;
    ~LockBase() = default;

    DWORD GetLockLevel() const { return m_dwLevel; }
    int IsTracked() const { return m_nTracked; }
    // GetIdText: the lock's name, or "p:<address> t:<thread>" when it has none.

protected:
    // The reports around a take and a release (nothing for an untracked lock).
    void PreEnter() const;
    void PostEnter() const;
    void PreLeave() const;
    void PostLeave() const;

private:
    int m_nTracked = 0;
    DWORD m_dwLevel = 0;
};

}  // namespace Korvex::Util
