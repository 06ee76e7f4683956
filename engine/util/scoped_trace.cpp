/*
 * Hands out fixed-size records in a shared-memory section and fills them with names, messages,
 * start times and durations. OpenLogMapping maps the section and publishes its base pointer; the
 * other functions load that atomic pointer and treat null as closed. A scope takes a number from
 * the shared counter in Begin, fills its record, and adds the duration in its destructor. The
 * mutex covers only opening and closing, so recording takes no lock.
 */
#include "engine/util/scoped_trace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/util/timestamp.h"

static_assert(kLogMappingHeaderSize + kLogRecordCapacity * kLogRecordSize <= kLogMappingSize);
// The capacity works out at 112993 records, so the category check turns false 10000 records early.
// That margin serves callers that passed the check just before the limit was reached.
static_assert(kLogRecordLimit < kLogRecordCapacity);

namespace {

// Byte offsets inside one record. They are a format shared with outside readers, so each field
// must start where the previous one ends: 0 + 256, 256 + 128, 384 + 64, 448 + 8, 456 + 8 = 464.
constexpr size_t kMessageOffset = 0, kMessageSize = 256;
constexpr size_t kNameOffset = 256, kNameSize = 128;
constexpr size_t kTimeOffset = 384, kTimeSize = 64;
constexpr size_t kElapsedOffset = 448;
constexpr size_t kThreadOffset = 456;

struct Mapping {
    std::mutex mutex;
    std::atomic<uint8_t*> base{nullptr};
};

Mapping& TheMapping() {
    static Mapping mapping;
    return mapping;
}

uint8_t* Base() { return TheMapping().base.load(std::memory_order_acquire); }

std::atomic_ref<uint32_t> Counter(uint8_t* base) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base));
}

std::atomic_ref<uint32_t> Mask(uint8_t* base) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + 8));
}

int64_t CounterNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The record of number k, or null when k lies outside the section.
uint8_t* Record(uint8_t* base, uint32_t k) {
    if (base == nullptr || k >= kLogRecordCapacity)
        return nullptr;
    return base + kLogMappingHeaderSize + static_cast<size_t>(k) * kLogRecordSize;
}

// Takes the next record number; -1 (and no record) when the section is closed or full.
int32_t TakeRecord(uint8_t** record) {
    uint8_t* base = Base();
    if (base == nullptr)
        return -1;
    // The atomic increment gives concurrent writers different numbers, including writers in other
    // processes. It also happens when the section is full; Record then refuses the number.
    const uint32_t k = Counter(base).fetch_add(1);
    *record = Record(base, k);
    return *record ? static_cast<int32_t>(k) : -1;
}

void CopyText(uint8_t* field, size_t fieldSize, const char* text) {
    // Clearing the whole field removes leftovers and guarantees a terminating zero, since at most
    // fieldSize - 1 bytes are copied: a 200-byte name keeps its first 127 bytes.
    std::memset(field, 0, fieldSize);
    if (text)
        std::memcpy(field, text, strnlen(text, fieldSize - 1));
}

void FillRecord(uint8_t* record, const char* name, const char* message, int64_t elapsed) {
    CopyText(record + kMessageOffset, kMessageSize, message);
    CopyText(record + kNameOffset, kNameSize, name);
    char when[kTimeSize] = "";
    int y, mo, d, h, mi, s, ms;
    if (CTimestamp(CTimestamp::CurrentMs()).GetLocalFields(y, mo, d, h, mi, s, ms)) {
        // Month comes first and the hour is not padded, as in "3/5/2024 - 9:07:02.045". If the
        // local time cannot be obtained, the field stays empty.
        snprintf(when, sizeof when, "%d/%d/%d - %d:%.2d:%.2d.%.3d", mo, d, y, h, mi, s, ms);
    }
    CopyText(record + kTimeOffset, kTimeSize, when);
    std::memcpy(record + kElapsedOffset, &elapsed, sizeof elapsed);
    const uint64_t thread = static_cast<uint64_t>(gettid());
    std::memcpy(record + kThreadOffset, &thread, sizeof thread);
}

} // namespace

bool OpenLogMapping(const char* name) {
    Mapping& m = TheMapping();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.base.load() != nullptr)
        return true;
    if (name == nullptr)
        return false;
    const std::string shmName = std::string("/") + name;
    const int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0)
        return false;
    struct stat st;
    // An existing section that is large enough keeps its size. A new or shorter one is extended
    // first, because touching mapped pages beyond the end of the object would raise SIGBUS.
    bool sized = fstat(fd, &st) == 0 &&
                 (st.st_size >= static_cast<off_t>(kLogMappingSize) || ftruncate(fd, kLogMappingSize) == 0);
    void* p = sized ? mmap(nullptr, kLogMappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (p == MAP_FAILED)
        return false;
    uint8_t* base = static_cast<uint8_t*>(p);
    // 1023 sets bits 0 to 9. The mask is stored before the base is published, so a thread that
    // sees the section open also sees the mask. The record counter is left alone: an existing
    // section continues its numbering.
    Mask(base).store(1023);
    m.base.store(base, std::memory_order_release);
    return true;
}

bool IsLogMappingOpen() { return Base() != nullptr; }

void CloseLogMapping() {
    Mapping& m = TheMapping();
    std::lock_guard<std::mutex> lock(m.mutex);
    uint8_t* base = m.base.exchange(nullptr);
    if (base)
        munmap(base, kLogMappingSize);
}

bool IsTraceCategoryOn(uint32_t bit) {
    uint8_t* base = Base();
    // Shifting a 32-bit value by 32 or more is undefined, hence the bound on bit.
    if (base == nullptr || bit >= 32)
        return false;
    if (Counter(base).load() > kLogRecordLimit)
        return false;
    return (Mask(base).load() >> bit) & 1u;
}

ScopedTrace::~ScopedTrace() {
    if (!active_)
        return;
    // If the section was closed in the meantime, the base is null and the duration is dropped.
    uint8_t* record = Record(Base(), static_cast<uint32_t>(record_));
    if (record == nullptr)
        return;
    const int64_t elapsed = (CounterNs() - start_) / 1000000;
    std::memcpy(record + kElapsedOffset, &elapsed, sizeof elapsed);
}

void ScopedTrace::Begin(const char* functionName) {
    uint8_t* record = nullptr;
    record_ = TakeRecord(&record);
    active_ = record != nullptr;
    if (!active_)
        return;
    // The -1 marks a running scope until the destructor overwrites it. The clock is read
    // afterwards, so filling the record is not counted in the duration.
    FillRecord(record, functionName, "", -1);
    start_ = CounterNs();
}

void ScopedTrace::BeginMessage(const char* functionName, const char* format, ...) {
    char message[kMessageSize] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        vsnprintf(message, sizeof message, format, args);
        va_end(args);
    }
    active_ = false;
    uint8_t* record = nullptr;
    record_ = TakeRecord(&record);
    if (record)
        FillRecord(record, functionName, message, 0);
}
