/*
 * Passes leveled texts to up to two writers that the logger borrows and does not delete. One lock
 * shared by all loggers guards the writer pointers and the process-wide instance, and stays held
 * while a writer runs.
 */
#include "filter/utilities/filter_logger.h"

#include "filter/utilities/cm_mutex.h"

#include <cstdio>
#include <new>

namespace {
// Process-wide locks live until the process ends, even across the library's unload: code that
// runs while the library unloads (its detach step) still takes them.
CMMutex& LoggerLock() {
    // Placement new into static storage registers no destructor, and the local static pointer
    // makes the first construction thread-safe.
    alignas(CMMutex) static unsigned char storage[sizeof(CMMutex)];
    static CMMutex* lock = new (storage) CMMutex(false);
    return *lock;
}
FilterLogger* g_instance = nullptr;
} // namespace

FilterLogger::FilterLogger() = default;

FilterLogger::~FilterLogger() {
    CMScopedMutex lock(&LoggerLock());
    writer_ = nullptr;
}

FilterLogger* FilterLogger::GetInstance() {
    CMScopedMutex lock(&LoggerLock());
    if (!g_instance)
        g_instance = new FilterLogger();
    return g_instance;
}

void FilterLogger::DestroyInstance() {
    // The pointer is detached under the lock, but the delete waits until the lock is released
    // because the destructor takes it again. A later GetInstance makes a new logger.
    FilterLogger* instance = nullptr;
    {
        CMScopedMutex lock(&LoggerLock());
        instance = g_instance;
        g_instance = nullptr;
    }
    delete instance;
}

const char16_t* FilterLogger::LevelName(int level) {
    switch (level) {
    case 0:
        return u"ALL";
    case 1:
        return u"DEBUG";
    case 2:
        return u"INFO";
    case 3:
        return u"WARN";
    case 4:
        return u"ERROR";
    default:
        return u"UNKNOWN";
    }
}

void FilterLogger::Log(int level, const std::u16string& text) {
    CMScopedMutex lock(&LoggerLock());
    const std::u16string name = LevelName(level);
    // With the starting threshold of 2, level 1 is dropped and level 2 is written; an unnamed
    // level such as 7 passes as "UNKNOWN".
    if (level < threshold_)
        return;
    // An exception from a writer stops here; one from the first writer also skips the second for
    // this text.
    try {
        if (writer_)
            writer_->Write(name, text);
        if (staticWriter_)
            staticWriter_->Write(u"STATIC" + name, text);
    } catch (...) {
        std::fputs("Exception: \n", stdout);
        std::fflush(stdout);
    }
}

void FilterLogger::SetWriter(ILogWriter* writer) {
    CMScopedMutex lock(&LoggerLock());
    writer_ = writer;
}

void FilterLogger::SetStaticWriter(ILogWriter* writer) {
    CMScopedMutex lock(&LoggerLock());
    staticWriter_ = writer;
}

void FilterLogger::ClearStaticWriter(ILogWriter* writer) {
    CMScopedMutex lock(&LoggerLock());
    // The comparison keeps a writer that has since been set by someone else.
    if (staticWriter_ == writer)
        staticWriter_ = nullptr;
}
