#include "filter/utilities/filter_logger.h"

#include "filter/utilities/cm_mutex.h"

#include <cstdio>
#include <new>

namespace {
// Process-wide locks live until the process ends, even across the library's unload: code that
// runs while the library unloads (its detach step) still takes them.
CMMutex& LoggerLock() {
    alignas(CMMutex) static unsigned char storage[sizeof(CMMutex)];
    static CMMutex* lock = new (storage) CMMutex(false);
    return *lock;
}
// The slot itself is never destroyed either, for the same reason; the logger in it is released
// by DestroyInstance.
std::shared_ptr<FilterLogger>& InstanceSlot() {
    alignas(std::shared_ptr<FilterLogger>) static unsigned char storage[sizeof(std::shared_ptr<FilterLogger>)];
    static std::shared_ptr<FilterLogger>* slot = new (storage) std::shared_ptr<FilterLogger>();
    return *slot;
}
} // namespace

FilterLogger::FilterLogger() = default;

FilterLogger::~FilterLogger() {
    CMScopedMutex lock(&LoggerLock());
    writer_ = nullptr;
}

std::shared_ptr<FilterLogger> FilterLogger::GetInstance() {
    CMScopedMutex lock(&LoggerLock());
    std::shared_ptr<FilterLogger>& slot = InstanceSlot();
    if (!slot)
        slot = std::make_shared<FilterLogger>();
    return slot;
}

void FilterLogger::DestroyInstance() {
    std::shared_ptr<FilterLogger> instance;
    {
        CMScopedMutex lock(&LoggerLock());
        instance.swap(InstanceSlot());
    }
    // Freed here unless another thread still holds a handle; its destructor takes the lock.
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
    if (level < threshold_)
        return;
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
    if (staticWriter_ == writer)
        staticWriter_ = nullptr;
}
