/*
 * Routes FFmpeg's log output to standard error and the process-wide logger through one shared
 * instance, whose constructor installs the callback and whose destructor puts FFmpeg's default
 * back. Creating and destroying that instance serialise on one lock, while the threshold is an
 * atomic that the callback reads without taking it. LockManager stands apart from this state and
 * works on the slot its caller passes in.
 */
#include "filter/utilities/cm_ffmpeg.h"

#include "filter/utilities/cm_mutex.h"
#include "filter/utilities/filter_logger.h"
#include "filter/utilities/string_utils.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace {
// Process-wide locks live until the process ends, even across the library's unload: code that
// runs while the library unloads (its detach step) still takes them.
CMMutex& FFmpegLock() {
    alignas(CMMutex) static unsigned char storage[sizeof(CMMutex)];
    // Placement new into static storage registers no destructor, so the lock is never destroyed at
    // exit.
    static CMMutex* lock = new (storage) CMMutex();
    return *lock;
}
CMFFmpeg* g_instance = nullptr;
std::atomic<int> g_threshold{AV_LOG_FATAL};
} // namespace

CMFFmpeg::CMFFmpeg() {
    av_log_set_flags(AV_LOG_SKIP_REPEATED);
    av_log_set_callback(mevo_av_log);
    av_log_set_level(g_threshold);
}

CMFFmpeg::~CMFFmpeg() { av_log_set_callback(av_log_default_callback); }

CMFFmpeg* CMFFmpeg::GetInstance() {
    CMScopedMutex lock(&FFmpegLock());
    if (!g_instance)
        g_instance = new CMFFmpeg();
    return g_instance;
}

void CMFFmpeg::DestroyInstance() {
    CMScopedMutex lock(&FFmpegLock());
    delete g_instance;
    g_instance = nullptr;
}

void CMFFmpeg::EnableDebugLog() {
    g_threshold = AV_LOG_DEBUG;
    av_log_set_level(AV_LOG_DEBUG);
}

int CMFFmpeg::MessageThreshold() { return g_threshold; }

int CMFFmpeg::LockManager(void** slot, int operation) {
    if (!slot)
        return 1;
    try {
        if (operation == AV_LOCK_CREATE) {
            *slot = new CMMutex();
            return 0;
        }
        // CREATE has returned by now, so an empty slot here means there is nothing to lock, unlock
        // or delete.
        auto* mutex = static_cast<CMMutex*>(*slot);
        if (!mutex)
            return 1;
        switch (operation) {
        case AV_LOCK_OBTAIN:
            mutex->Lock();
            return 0;
        case AV_LOCK_RELEASE:
            mutex->Unlock();
            return 0;
        case AV_LOCK_DESTROY:
            delete mutex;
            *slot = nullptr;
            return 0;
        default:
            return 1;
        }
    } catch (...) {
        FilterLogger::GetInstance()->Log(4, u"Exception in LockManager");
        return 1;
    }
}

void mevo_av_log(void* context, int level, const char* format, va_list arguments) {
    try {
        // The level set with av_log_set_level is applied by FFmpeg's default callback, so a custom
        // one has to filter for itself. Smaller numbers are more severe: with the threshold at
        // AV_LOG_FATAL (8), an AV_LOG_ERROR message (16) is dropped.
        if (level > g_threshold || !format)
            return;
        // A logging context starts with a pointer to its AVClass, so its first field is read as
        // that pointer.
        const AVClass* avClass = context ? *static_cast<const AVClass* const*>(context) : nullptr;
        const char* item = avClass && avClass->item_name ? avClass->item_name(context) : nullptr;
        std::string text;
        if (avClass) {
            std::fprintf(stderr, "[%s @ %p] ", item ? item : "", static_cast<const void*>(avClass));
            char head[256];
            std::snprintf(head, sizeof head, "%s @ %p ", item ? item : "", static_cast<const void*>(avClass));
            text = head;
        }
        va_list forStream;
        va_copy(forStream, arguments);
        std::vfprintf(stderr, format, forStream);
        va_end(forStream);
        text += "Module: ";
        text += avClass && item ? item : "Unknown";
        text += " ";
        // On this platform "%td" is the conversion for ptrdiff_t and stays as FFmpeg wrote it.
        char message[8192];
        va_list forText;
        va_copy(forText, arguments);
        // Text past 8191 characters is cut here, while the copy sent to standard error is whole.
        std::vsnprintf(message, sizeof message, format, forText);
        va_end(forText);
        text += message;
        FilterLogger::GetInstance()->Log(1, Utf8ToWide(text));
    } catch (...) {
        FilterLogger::GetInstance()->Log(4, u"Exception in mevo_av_log");
    }
}
