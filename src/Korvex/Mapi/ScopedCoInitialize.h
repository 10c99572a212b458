// Enters a COM apartment for a scope: CoUninitialize runs at the end only when CoInitializeEx
// succeeded.
//   ScopedCoInitialize com(COINIT_APARTMENTTHREADED);
#pragma once

#include <objbase.h>

namespace Korvex::Util {

class ScopedCoInitialize {
public:
    explicit ScopedCoInitialize(DWORD model) : m_bInitialized(SUCCEEDED(CoInitializeEx(nullptr, model))) {}
    ~ScopedCoInitialize()
    {
        if (m_bInitialized) {
            CoUninitialize();
            m_bInitialized = false;
        }
    }
    ScopedCoInitialize(const ScopedCoInitialize &) = delete;
    ScopedCoInitialize &operator=(const ScopedCoInitialize &) = delete;

    bool Initialized() const { return m_bInitialized; }

private:
    bool m_bInitialized;
};

}  // namespace Korvex::Util
