// The extended error an object keeps from its last failed call, handed out by GetLastError.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <mutex>
#include <optional>
#include <string>

namespace KvxMapi::Profiles {

class LastError {
public:
    // Keeps a copy of an error whose texts are wide when wide is set; null clears it.
    void Set(const MAPIERROR *error, bool wide);
    void Clear();
    // A copy in a new MAPI buffer (texts wide with MAPI_UNICODE), or null when there is none.
    HRESULT Get(ULONG flags, LPMAPIERROR *out) const;

private:
    struct Saved {
        std::wstring error;
        std::wstring component;
        ULONG lowLevel = 0;
        ULONG context = 0;
    };
    mutable std::mutex m_lock;
    std::optional<Saved> m_saved;
};

}  // namespace KvxMapi::Profiles
