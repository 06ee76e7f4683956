/*
 * Holds one owned logger in a function-local static slot and forwards narrow and wide text to it.
 * Installing, fetching and logging share the slot's recursive mutex, so a swap waits until a call
 * running on another thread has returned.
 */
#include "engine/util/logger.h"

#include <memory>
#include <mutex>

namespace Logger {
namespace {

struct LoggerSlot {
    std::recursive_mutex mutex;
    std::unique_ptr<Logger> logger;
};

LoggerSlot& Slot() {
    static LoggerSlot slot;
    return slot;
}

} // namespace

void SetLogger(Logger* logger) {
    std::unique_ptr<Logger> old;
    {
        std::lock_guard<std::recursive_mutex> lock(Slot().mutex);
        // Ownership moves to old first, because resetting the slot directly would destroy the
        // previous logger under the mutex.
        old.reset(Slot().logger.release());
        Slot().logger.reset(logger);
    }
    // The old logger is deleted outside the lock, so its destructor may itself log.
}

Logger* GetLogger() {
    std::lock_guard<std::recursive_mutex> lock(Slot().mutex);
    return Slot().logger.get();
}

void Log(uint32_t level, const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(Slot().mutex);
    if (Slot().logger)
        Slot().logger->Log(level, text);
}

void Log(uint32_t level, const std::wstring& text) {
    std::lock_guard<std::recursive_mutex> lock(Slot().mutex);
    if (Slot().logger)
        Slot().logger->Log(level, text);
}

} // namespace Logger
