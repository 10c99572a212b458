// Runs a search folder's rebuild: a background search on a thread of its own, a foreground search
// on the caller's thread before SetSearchCriteria returns. What the rebuild adds reaches the search
// folder's tables as it goes; fnevSearchComplete ends it. A newer criteria, a stop or the folder's
// deletion ends a rebuild early and silently.
#pragma once

#include "Session.h"

namespace KvxPst {

class SearchTask {
public:
    static void Start(const SessionPtr &session, int64_t folder, int64_t generation, bool foreground);
    // The rebuilds a process left unfinished (it ended while they ran) start again, once per store
    // opened in this process.
    static void Resume(const SessionPtr &session);

private:
    static void Run(const SessionPtr &session, int64_t folder, int64_t generation);
    static DWORD WINAPI ThreadMain(LPVOID context);
};

}  // namespace KvxPst
