#pragma once
// The plug-in's one-time FFmpeg set-up: FFmpeg's messages go through mevo_av_log to standard error
// and, at level DEBUG, to the process-wide logger. Messages above the threshold (AV_LOG_FATAL until
// EnableDebugLog raises it to AV_LOG_DEBUG) are dropped.
#include <cstdarg>

class CMFFmpeg {
public:
    // Made on first use, under the FFmpeg set-up lock, by whichever part needs FFmpeg first.
    static CMFFmpeg* GetInstance();
    // On unload: FFmpeg's own log callback comes back, so no call reaches unmapped code.
    static void DestroyInstance();

    void EnableDebugLog();
    static int MessageThreshold();

    // The operations a lock manager is asked for, with FFmpeg's numbering. The FFmpeg release
    // this plug-in builds on no longer takes a lock manager (it locks internally), so nothing
    // registers this one; it serves code that hands out lock slots the same way.
    enum LockOperation { AV_LOCK_CREATE = 0, AV_LOCK_OBTAIN = 1, AV_LOCK_RELEASE = 2, AV_LOCK_DESTROY = 3 };
    // A lock manager over CMMutex slots: CREATE puts a new unlocked CMMutex into *slot, OBTAIN
    // locks it, RELEASE unlocks it, DESTROY deletes it and empties the slot; each answers 0. Any
    // other operation, a null slot, or OBTAIN, RELEASE or DESTROY on an empty slot answers 1.
    static int LockManager(void** slot, int operation);

private:
    CMFFmpeg();
    ~CMFFmpeg();
};

// FFmpeg's log callback. Each use of the argument list works on its own copy.
void mevo_av_log(void* context, int level, const char* format, va_list arguments);
