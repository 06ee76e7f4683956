#pragma once

#include <cstdint>
#include <string>

// The shared-memory profiler: scoped timings and one-shot messages written as fixed records into
// a named shared-memory section that an outside viewer reads.
//
// Section layout (52428800 bytes): offset 0 uint32 record counter (records handed out), 8 uint32
// category mask (1023 once this process opens it), records of 464 bytes from offset 16:
// message[256], function name[128], local start time text[64] ("M/D/YYYY - h:mm:ss.mmm"),
// int64 elapsed ms (-1 while the scope runs, 0 for a message), uint64 thread id.
//
// Every record number is checked against the section's capacity before anything is written, so
// neither racing writers nor another process that corrupts the counter can write outside it.
// Until the section is open every IsTraceCategoryOn answers false and scopes write nothing.

constexpr uint32_t kLogMappingSize = 52428800;
constexpr uint32_t kLogMappingHeaderSize = 16;
constexpr uint32_t kLogRecordSize = 464;
constexpr uint32_t kLogRecordCapacity = (kLogMappingSize - kLogMappingHeaderSize) / kLogRecordSize;
// IsTraceCategoryOn answers false once more records than this were handed out.
constexpr uint32_t kLogRecordLimit = 102993;

// Creates or opens the section "LogMapping" (the name is for tests) and maps it; on success the
// category mask becomes 1023. A section that cannot be made leaves the profiler closed, silently.
// Opens at most once: later calls return whether it is open.
bool OpenLogMapping(const char* name = "LogMapping");
bool IsLogMappingOpen();
// Unmaps the section (it stays in the system for its readers). For tests and shutdown.
void CloseLogMapping();
// True when the section is open, at most kLogRecordLimit records were handed out and the bit
// (0 to 31) of the category mask is set.
bool IsTraceCategoryOn(uint32_t bit);

class ScopedTrace {
public:
    ScopedTrace() = default; // inactive, record number -1
    ~ScopedTrace();          // when active: writes the elapsed milliseconds into its record
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;

    // Takes the next record and starts timing. Callers ask IsTraceCategoryOn(0) first.
    void Begin(const char* functionName);
    // Writes a one-shot record (message at most 255 characters); the scope stays inactive.
    void BeginMessage(const char* functionName, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    int32_t GetRecordNumber() const { return record_; }
    bool IsActive() const { return active_; }

private:
    int64_t start_ = 0;
    int32_t record_ = -1;
    bool active_ = false;
};
