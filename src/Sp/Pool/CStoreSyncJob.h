// The job of a store sync or a store logon: runs its bridge, flagged as running meanwhile.
#pragma once

#include "Pool/CJob.h"

class CStoreSyncJob : public CJob {
public:
    void Dump(std::wstring &out) override;
    void Run() override;
};
