#pragma once

// A Logger that records every call, for tests that check what the engine logs.
// Install with ScopedRecordingLogger; it restores an empty logger slot when it ends.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/util/logger.h"
#include "engine/util/text_utils.h"

namespace testsupport {

class RecordingLogger : public Logger::Logger {
public:
    struct Entry {
        uint32_t level;
        std::string text; // wide texts are stored as UTF-8
        bool wide;
    };

    void Log(uint32_t level, const std::wstring& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({level, Utf8FromWide(text), true});
    }
    void Log(uint32_t level, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({level, text, false});
    }
    std::vector<Entry> Entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Installs a RecordingLogger for the scope of a test.
class ScopedRecordingLogger {
public:
    ScopedRecordingLogger() : logger_(new RecordingLogger) { ::Logger::SetLogger(logger_); }
    ~ScopedRecordingLogger() { ::Logger::SetLogger(nullptr); }
    ScopedRecordingLogger(const ScopedRecordingLogger&) = delete;
    ScopedRecordingLogger& operator=(const ScopedRecordingLogger&) = delete;
    std::vector<RecordingLogger::Entry> Entries() const { return logger_->Entries(); }

private:
    RecordingLogger* logger_; // owned by the logger slot
};

} // namespace testsupport
