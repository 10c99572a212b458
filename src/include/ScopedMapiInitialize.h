// Initialises MAPI for a worker thread for the holder's scope: MAPIInitialize without options at
// construction, MAPIUninitialize at the end only when the initialisation succeeded. The module
// that uses it links MAPI32.
#pragma once

#include <windows.h>
#include <mapix.h>

#include "NonCopyable.h"

namespace Korvex::Util {

struct ScopedMapiInitialize : NonCopyable {
    ScopedMapiInitialize() : m_hr(MAPIInitialize(nullptr)) {}
    ~ScopedMapiInitialize()
    {
        if (SUCCEEDED(m_hr)) {
            MAPIUninitialize();
        }
    }

    HRESULT Result() const { return m_hr; }

    HRESULT m_hr;
};

}  // namespace Korvex::Util
