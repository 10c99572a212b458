// One unit of pool work: a bridge to run, a priority (larger runs first; 4 may use the extra
// executors) and an id for the log.
#pragma once

#include "Context/IExecutionBridge.h"
#include "Pool/IDumpable.h"

class CJob : public IDumpable {
public:
    CJob();
    void Dump(std::wstring &out) override;
    ~CJob() override = default;
    // Runs the bridge with MAPI initialised for the call.
    virtual void Run();
    virtual int Query() { return 0; }

    int m_nId;
    volatile long m_bRunning = 0;
    // Set once Run has been called: a completed job without it never ran.
    bool m_bRan = false;
    int m_nPriority = 0;
    Korvex::Store::IExecutionBridge *m_pBridge = nullptr;
};
