#include "Account/StubCallLog.h"

#include <map>
#include <string>

#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Sync {

namespace {

struct Counts {
    Util::CriticalSection lock;
    std::map<std::string, LONG> calls;
    std::map<std::string, LONG> alive;
};

// Built on first use: stubs may be made while the module's statics are still being built.
Counts &Shared()
{
    static Counts counts;
    return counts;
}

LONG Read(std::map<std::string, LONG> &map, const char *name)
{
    auto found = map.find(name ? name : "");
    return found == map.end() ? 0 : found->second;
}

}  // namespace

void StubCallLog::Record(const char *operation)
{
    Util::AutoCriticalSection lock(Shared().lock);
    ++Shared().calls[operation ? operation : ""];
}

LONG StubCallLog::Count(const char *operation)
{
    Util::AutoCriticalSection lock(Shared().lock);
    return Read(Shared().calls, operation);
}

void StubCallLog::Reset()
{
    Util::AutoCriticalSection lock(Shared().lock);
    Shared().calls.clear();
}

void StubCallLog::Born(const char *kind)
{
    Util::AutoCriticalSection lock(Shared().lock);
    ++Shared().alive[kind ? kind : ""];
}

void StubCallLog::Died(const char *kind)
{
    Util::AutoCriticalSection lock(Shared().lock);
    --Shared().alive[kind ? kind : ""];
}

LONG StubCallLog::Alive(const char *kind)
{
    Util::AutoCriticalSection lock(Shared().lock);
    return Read(Shared().alive, kind);
}

}  // namespace Korvex::Sync
