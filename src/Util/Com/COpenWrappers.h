// The process-wide list of live COM wrappers (its one instance is g_OpenWrappers). Every wrapper
// adds itself when it is constructed and removes itself when it is destroyed; the store provider
// dumps the list into the log on request and when it unloads. Wrappers still listed at exit are
// reported, never released.
//
// The list keeps the order of addition for the dump and finds a wrapper by address for removal,
// which runs on every wrapper destruction. Its lock has level 100, the lowest of the system: the
// wrappers' GetObjID and count queries run under it and must take no lock of a higher level.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <list>
#include <unordered_map>

#include "Com/IExitCleanup.h"
#include "KvxExports.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Util {

struct OpenWrappersTestPeer;

class KVXTOOLS_API COpenWrappers {
public:
    // More entries than this are shortened by an abbreviating dump.
    static constexpr int kAbbreviateAbove = 10;
    static constexpr int kHeadShown = 4;
    static constexpr int kTailShown = 6;

    COpenWrappers();
    ~COpenWrappers();
    COpenWrappers(const COpenWrappers &) = delete;
    COpenWrappers &operator=(const COpenWrappers &) = delete;

    void AddWrapper(IExitCleanup *wrapper);
    // Removes every entry of the wrapper; one that is not listed leaves the list as it is.
    void RemoveWrapper(IExitCleanup *wrapper);
    // One line per entry (with abbreviate and more than ten entries: the first four, at most two
    // "." lines for the ones left out, the last six), then an error for every entry whose inner
    // count is below 1.
    void DumpWrappers(int abbreviate);
    size_t Count();

private:
    friend struct OpenWrappersTestPeer;
    using Order = std::list<IExitCleanup *>;

    // Runs the wrapper's exit hook; a structured or C++ exception in it is logged and swallowed.
    void OnExitProcessWithHandler(IExitCleanup *wrapper);

    CriticalSection m_csOpenWrappers;
    Order m_order;
    std::unordered_multimap<IExitCleanup *, Order::iterator> m_index;
};

KVXTOOLS_API extern COpenWrappers g_OpenWrappers;

// Kept for the callers that name an object's count in the log; writes nothing.
inline void LogRefCount(const wchar_t *, IUnknown *) {}

}  // namespace Korvex::Util
