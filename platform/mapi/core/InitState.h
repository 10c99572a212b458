// Who has initialised MAPI: a count per thread (MAPIInitialize / MAPIUninitialize pairs), the number
// of threads holding an initialisation, and the users of the utility functions.
#pragma once

#include <windows.h>

#include <mutex>
#include <unordered_map>

namespace KvxMapi {

class InitState {
public:
    void Initialize();
    // Ignored on a thread that holds no initialisation.
    void Uninitialize();
    void ThreadEnded();
    void InitUtil();
    void DeinitUtil();

    ULONG ThreadCount(DWORD threadId) const;
    ULONG ThreadsInitialised() const;
    ULONG UtilUsers() const;

private:
    mutable std::mutex m_lock;
    std::unordered_map<DWORD, ULONG> m_perThread;
    ULONG m_utilUsers = 0;
};

// The process's state, which MAPIInitialize and MAPIUninitialize keep.
InitState &ProcessInitState();

}  // namespace KvxMapi
