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

private:
    CMFFmpeg();
    ~CMFFmpeg();
};

// FFmpeg's log callback. Each use of the argument list works on its own copy.
void mevo_av_log(void* context, int level, const char* format, va_list arguments);
