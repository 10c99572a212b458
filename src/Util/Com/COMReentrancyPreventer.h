// The COM apartment of the calling thread, and a guard that keeps incoming COM calls out of a
// single-threaded apartment while it lives. When an STA thread makes an outgoing COM call and
// waits, COM pumps messages and could deliver an unrelated incoming call on the same thread in the
// middle of an operation; with the guard in place, every such call is asked to retry later (and
// logged). Outside an STA the guard only logs. Guards on one thread must nest strictly: each
// destructor reinstates the filter that was current when its constructor ran.
#pragma once

#include <windows.h>
#include <objidl.h>

#include "KvxExports.h"

namespace Korvex::Util {

enum COM_TYPE { COM_TYPE_None = 0, COM_TYPE_STA = 1, COM_TYPE_MTA = 2 };

// Probes by initialising COM as an STA and undoing it; leaves the thread's COM state as it was.
KVXTOOLS_API COM_TYPE GetCOMType();

class CMessageFilter;

class KVXTOOLS_API COMReentrancyPreventer {
public:
    COMReentrancyPreventer();
    ~COMReentrancyPreventer();
    COMReentrancyPreventer(const COMReentrancyPreventer &) = delete;
    COMReentrancyPreventer &operator=(const COMReentrancyPreventer &) = delete;

    bool Installed() const { return m_pFilter != nullptr; }

private:
    CMessageFilter *m_pFilter = nullptr;
    IMessageFilter *m_pPrevious = nullptr;
};

}  // namespace Korvex::Util
