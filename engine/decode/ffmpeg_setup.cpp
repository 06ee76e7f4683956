#include "engine/decode/ffmpeg_setup.h"

extern "C" {
#include <libavutil/log.h>
}

#include "engine/util/critical_section_lock.h"

platform::CriticalSection& FFmpegCodecLock() {
    static platform::CriticalSection* lock = new platform::CriticalSection(); // outlives statics
    return *lock;
}

void InitFFmpeg() { av_log_set_level(AV_LOG_FATAL); }

void ReleaseFFmpeg() {}

AVCodecContext* OpenVideoDecoder(const AVCodec* codec, int threads) {
    if (codec == nullptr)
        return nullptr;
    CriticalSectionLock lock(FFmpegCodecLock());
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (context == nullptr)
        return nullptr;
    const bool frameThreads = threads > 1 && (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) != 0;
    context->thread_count = frameThreads ? threads : 1;
    context->thread_type = frameThreads ? FF_THREAD_FRAME : 0;
    context->max_pixels = kMaxDecodePixels;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

void CloseVideoDecoder(AVCodecContext** context) {
    if (context == nullptr || *context == nullptr)
        return;
    CriticalSectionLock lock(FFmpegCodecLock());
    avcodec_free_context(context);
}
