// Marks the logger's own work on this thread (reading its settings, first-use set-up, clean-up).
// Statements made meanwhile, for example by the settings reader, are dropped: they would take the
// output lock while the logger holds its main or settings lock.
#pragma once

namespace Korvex::Util {

class LoggerReentry {
public:
    LoggerReentry();
    ~LoggerReentry();
    LoggerReentry(const LoggerReentry &) = delete;
    LoggerReentry &operator=(const LoggerReentry &) = delete;

    static bool Active();
};

}  // namespace Korvex::Util
