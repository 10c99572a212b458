// The call-stack queries: is a module on the stack, and the stack into the log.
#include "Diagnostics/CallStack.h"

#include <cstring>
#include <string>
#include <vector>

#include "Diagnostics/StackWalkerLines.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Util {

namespace {

// One stack walk at a time in the process.
CriticalSection &WalkLock()
{
    static CriticalSection *lock = new CriticalSection;
    return *lock;
}

std::vector<std::string> SplitNames(const char *names)
{
    std::vector<std::string> parts;
    if (!names) {
        return parts;
    }
    const char *start = names;
    for (const char *at = names;; ++at) {
        if (*at == '|' || *at == 0) {
            if (at > start) {
                parts.emplace_back(start, at);
            }
            if (*at == 0) {
                break;
            }
            start = at + 1;
        }
    }
    return parts;
}

// Logs frames until one of the names is found.
class ModuleSearch : public StackWalker {
public:
    explicit ModuleSearch(std::vector<std::string> names)
        : StackWalker(RetrieveModuleInfo), m_names(std::move(names))
    {
    }
    bool Found() const { return m_found; }

protected:
    void OnCallstackEntry(CallstackEntryType type, CallstackEntry &entry, DWORD commentLevel) override
    {
        if (m_found) {
            return;
        }
        StackWalker::OnCallstackEntry(type, entry, commentLevel);
        if (type == LastEntry || entry.moduleName[0] == 0) {
            return;
        }
        std::size_t length = std::strlen(entry.moduleName);
        for (const std::string &name : m_names) {
            if (_strnicmp(entry.moduleName, name.c_str(), length) == 0) {
                m_found = true;
                return;
            }
        }
    }

private:
    std::vector<std::string> m_names;
    bool m_found = false;
};

}  // namespace

int StackIncludes(const char *moduleNames)
{
    AutoCriticalSection guard(WalkLock());
    ModuleSearch search(SplitNames(moduleNames));
    search.ShowCallstack(GetCurrentThread(), nullptr, LogBits::Stack);
    return search.Found() ? 1 : 0;
}

int DumpCallstack()
{
    if (!g_logger.GetLogDetailCmntStack()) {
        return 0;
    }
    AutoCriticalSection guard(WalkLock());
    StackWalker walker(StackWalker::RetrieveAll);
    walker.ShowCallstack(GetCurrentThread(), nullptr, LogBits::Stack);
    return 0;
}

}  // namespace Korvex::Util
