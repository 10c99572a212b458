// Watches Outlook's signatures dialog while it lives; the stand-in installs no hook.
#pragma once

#include <windows.h>

namespace Korvex::Sync {

class CSigsDlgHook {
public:
    explicit CSigsDlgHook(BOOL flag);
    ~CSigsDlgHook();
    CSigsDlgHook(const CSigsDlgHook &) = delete;
    CSigsDlgHook &operator=(const CSigsDlgHook &) = delete;

private:
    BOOL m_bFlag;
};

}  // namespace Korvex::Sync
