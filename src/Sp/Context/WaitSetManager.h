// The waitsets of the process: one CWaitSet per server, each account given to the waitset of its
// server. The store context manager owns at most one manager (created when the waitsets start,
// destroyed when they stop); one manager serves one server.
//   CWaitSetManager manager;
//   manager.AllocateAccountToWaitSet(L"ann@example.test", innerStore, TRUE);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <map>
#include <string>

#include "Logging/KorObj.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Store {

class CWaitSet;

class CWaitSetManager : public Util::KorObj {
public:
    CWaitSetManager();
    ~CWaitSetManager();
    CWaitSetManager(const CWaitSetManager &) = delete;
    CWaitSetManager &operator=(const CWaitSetManager &) = delete;

    // Delegate stores of the user edition are never watched (S_OK).
    HRESULT AllocateAccountToWaitSet(const wchar_t *name, IMsgStore *store, BOOL primary);
    HRESULT AllocateAccountToWaitSetInternal(const wchar_t *name, IMsgStore *store);
    // Destroys every waitset, stopping its thread.
    bool Uninitialize();

    // The number of live managers in the process.
    static long InstanceCount();
    // The waitset of the server, or null (under the manager lock; the pointer stays the manager's).
    CWaitSet *FindWaitSet(const std::wstring &server);
    size_t WaitSetCount();

private:
    Util::CriticalSection m_cs;
    std::map<std::wstring, CWaitSet *> m_waitSets;
};

}  // namespace Korvex::Store
