#pragma once
// The plug-in's leveled logger: levels 0 "ALL", 1 "DEBUG", 2 "INFO", 3 "WARN", 4 "ERROR" (any other
// number is "UNKNOWN"); a text is written when its level is at least the threshold (2 at start).
// A logger has two writers: the first gets the plain level name, the second "STATIC" in front of it.
//
// Every filter object has its own logger; one process-wide instance serves code without a filter
// at hand. All loggers share one lock, held while the writers run, so a host's callback sees one
// text at a time from every thread.
#include <atomic>
#include <cstdint>
#include <string>

class ILogWriter {
public:
    virtual void Write(std::u16string level, std::u16string message) = 0;

protected:
    ~ILogWriter() = default;
};

class FilterLogger {
public:
    FilterLogger();
    FilterLogger(const FilterLogger&) = delete;
    FilterLogger& operator=(const FilterLogger&) = delete;
    virtual ~FilterLogger();

    // The process-wide logger, made on first use.
    static FilterLogger* GetInstance();
    // Frees the process-wide logger when the library unloads.
    static void DestroyInstance();

    void Log(int level, const std::u16string& text);
    void SetWriter(ILogWriter* writer);
    void SetStaticWriter(ILogWriter* writer);
    // Sets the second writer to null when it is `writer` (a writer going away).
    void ClearStaticWriter(ILogWriter* writer);
    void SetLevel(int32_t level) { threshold_ = level; }
    int32_t GetLevel() const { return threshold_; }

    static const char16_t* LevelName(int level);

private:
    std::atomic<int32_t> threshold_{2};
    ILogWriter* writer_ = nullptr;
    ILogWriter* staticWriter_ = nullptr;
};
