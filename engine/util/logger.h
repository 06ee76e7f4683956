#pragma once

#include <cstdint>
#include <string>

// The process-wide, replaceable logger.
//
// One logger slot per process, empty until Logger::SetLogger installs one (the application
// installs a Logger::DummyLogger at start-up). Every Logger::Log call runs under one process-wide
// mutex, so an installed logger is called by one thread at a time and is never replaced during a
// call (the mutex is recursive: a logger may itself log). Logging with no logger installed does
// nothing.
//
// Levels used by the engine: 0 the most detailed notes, 1 traces, 3 warnings, 4 errors.
//
// Inside a class derived from Logger::Logger, the name Logger::Log means the member: call the
// process-wide function as ::Logger::Log there.
namespace Logger {

class Logger {
public:
    virtual ~Logger() = default;
    virtual void Log(uint32_t level, const std::wstring& text) = 0;
    virtual void Log(uint32_t level, const std::string& text) = 0;
};

// Takes ownership of `logger` (may be null: the slot is emptied) and deletes the previous one,
// under the logger mutex.
void SetLogger(Logger* logger);
// The installed logger, or null. Owned by the slot; valid until the next SetLogger.
Logger* GetLogger();
// Forward to the installed logger under the logger mutex; nothing when none is installed.
void Log(uint32_t level, const std::string& text);
void Log(uint32_t level, const std::wstring& text);

} // namespace Logger
