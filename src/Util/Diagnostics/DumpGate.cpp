#include "Diagnostics/DumpGate.h"

#include <atomic>
#include <mutex>

#include "Logging/KVXLogging.h"

namespace Korvex::Util {

namespace {

constexpr DWORD kPropsLevel = 0x0400;

std::mutex g_queryLock;
DumpGate::Query g_query;
std::atomic<bool> g_querySet{false};

DWORD LoggerCommentLevels(DWORD levels)
{
    return g_logger.IsLoggingCmntLevel(levels);
}

}  // namespace

DWORD DumpGate::CommentLevels(DWORD levels)
{
    if (!g_querySet.load()) {
        return LoggerCommentLevels(levels);
    }
    Query query;
    {
        std::lock_guard<std::mutex> guard(g_queryLock);
        query = g_query;
    }
    return query ? query(levels) & levels : LoggerCommentLevels(levels);
}

bool DumpGate::PropsDetail()
{
    if (!g_querySet.load()) {
        return g_logger.GetLogDetailCmntProps() != 0;
    }
    return CommentLevels(kPropsLevel) != 0;
}

DumpGate::Query DumpGate::SetQuery(Query query)
{
    std::lock_guard<std::mutex> guard(g_queryLock);
    Query previous = std::move(g_query);
    g_query = std::move(query);
    g_querySet = static_cast<bool>(g_query);
    return previous;
}

}  // namespace Korvex::Util
