#include "engine/decode/ffmpeg_setup.h"

extern "C" {
#include <libavutil/log.h>
}

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/decode/decode_threads.h"
#include "engine/util/critical_section_lock.h"

namespace {

// Opens frame-threaded decoder contexts on a thread of its own, made by the first decoder's
// constructor. libavcodec starts a context's worker threads inside avcodec_open2, and a new
// thread takes the nice value of the thread that makes it: decoders are constructed with their
// providers (on the user-interface thread, at normal priority) but open their contexts on the
// thread that reads the source, which may run at the lowest priority (an export's). Workers made
// there would get a ninth of a core each beside a busy neighbour at normal priority, and a
// stream that the machine decodes in real time would fall behind; the opening thread itself
// keeps its priority. A process without threads to spare opens in place.
class OpenHost {
public:
    static OpenHost& Get() {
        static OpenHost* host = new OpenHost(); // outlives every decoder destroyed at exit
        return *host;
    }

    // Runs `job` on the host and returns when it is done.
    void Run(const std::function<void()>& job) {
        if (!started_ || std::this_thread::get_id() == id_) {
            job();
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t ticket = ++submitted_;
        jobs_.push_back(&job);
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_ >= ticket; });
    }

private:
    OpenHost() {
        try {
            std::thread thread([this] { Loop(); });
            id_ = thread.get_id();
            thread.detach();
            started_ = true;
        } catch (const std::system_error&) {
        }
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !jobs_.empty(); });
            const std::function<void()>* job = jobs_.front();
            jobs_.pop_front();
            lock.unlock();
            (*job)();
            lock.lock();
            ++done_; // jobs run in the order of their tickets
            changed_.notify_all();
        }
    }

    bool started_ = false;
    std::thread::id id_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<const std::function<void()>*> jobs_;
    uint64_t submitted_ = 0;
    uint64_t done_ = 0;
};

} // namespace

platform::CriticalSection& FFmpegCodecLock() {
    static platform::CriticalSection* lock = new platform::CriticalSection(); // outlives statics
    return *lock;
}

void InitFFmpeg() { av_log_set_level(AV_LOG_FATAL); }

void ReleaseFFmpeg() {}

void PrepareDecoderThreads() {
    OpenHost::Get();
    DecodeHelpers::Prepare();
}

AVCodecContext* OpenVideoDecoder(const AVCodec* codec, int threads, int reorderDepth) {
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
    // Cropping to the exact edge the stream gives (left and top included), not to the nearest
    // aligned one.
    if (codec->id == AV_CODEC_ID_H264 || codec->id == AV_CODEC_ID_HEVC || codec->id == AV_CODEC_ID_H263)
        context->flags |= AV_CODEC_FLAG_UNALIGNED;
    // Pictures the decoder must hold back for reordering, when known before the first one comes
    // out (a decoder that learns it later drops the pictures it has already passed by).
    context->has_b_frames = reorderDepth;
    int opened = -1;
    if (frameThreads)
        OpenHost::Get().Run([&] { opened = avcodec_open2(context, codec, nullptr); });
    else
        opened = avcodec_open2(context, codec, nullptr);
    if (opened < 0) {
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
