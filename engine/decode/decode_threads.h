#pragma once
// How many threads libavcodec may use to decode one group of pictures.
//
// Frame threads (H.264, H.265, MPEG-4 Part 2) decode several pictures of a group at once: each
// thread takes the next picture and waits only for the rows of its reference pictures that it
// needs. They are the only kind of decoder threading that helps every camera stream (slice
// threads need streams cut into several slices, which most cameras do not write). They cost
// delay and memory: with n threads a picture comes out once n - 1 more pictures have been sent,
// and every thread holds a picture of its own. So
// * a payload of one picture (live sources, single-picture decoding) keeps one thread: there is
//   nothing to overlap and its picture must not wait for pictures that never come;
// * small streams (at most 640x480) keep one thread: one core decodes them many times faster
//   than real time, and the extra threads would only add delay;
// * otherwise the cores are shared among the decoders at work (every tile that plays or steps
//   decodes; a decoder counts as at work from the moment it chooses the threads of a group until
//   a second after its last picture, so two tiles started together share the cores from their
//   first group instead of both taking them all), at most
//   kMaxDecodeThreads each and never more than the payload's pictures: nine tiles on eight
//   cores get one thread each, one tile gets eight;
// * a decoder that has stayed at work since it chose its threads never takes fewer for a later
//   group: its share shrinks only because other decoders started after it (a tile and the one
//   that follows it, started together, choose one after the other), and the smaller count
//   would reopen the context (new threads, new picture buffers) at the very group whose
//   pictures play from a cold start needs first; the threads of a decoder are mostly asleep
//   when its stream needs less than they can give, so the extra ones cost little. It takes
//   more when its share has grown (decoders it shared with have stopped) unless it lags, and
//   chooses afresh once it has been idle;
// * a decode whose pictures are due before it can deliver them (play lagging behind its clock)
//   keeps the same count: more threads would reopen the context (new threads, new buffers)
//   and deepen the pipeline (with n threads a picture comes out once n - 1 more have been
//   sent), and on a busy machine a deep chain of frame threads waits on its slowest member:
//   sixteen threads delivered 4 pictures of a lagging 1080p group in 1.3 s where eight had
//   delivered 20 a second.
// A group always reaches its first picture as fast as on one thread (the other threads start
// on the pictures after it while it decodes), and every later picture sooner.
#include <chrono>
#include <cstdint>
#include <functional>

inline constexpr int kMaxDecodeThreads = 8;

struct DecodeThreadDemand {
    int cores = 1;             // cores the process may run on
    int busyDecoders = 1;      // decoders at work, this one included
    int width = 0, height = 0; // the stream's picture size; 0 when not known yet
    int pictures = 0;          // pictures in the payload about to be decoded
    bool lagging = false;      // its pictures are due before it can deliver them (same count)
    int kept = 0;              // threads of its open context when it has been at work since it
                               // chose them; 0 when it starts afresh
};

// The thread count for `demand` (the rules above); at least 1.
int ChooseDecodeThreads(const DecodeThreadDemand& demand);

// The cores this process may run on (its CPU affinity), at least 1.
int AvailableCores();

// The process-wide record of decoders at work. Thread-safe.
class DecoderActivity {
public:
    // `decoder` decoded a picture now.
    static void Touch(const void* decoder);
    // `decoder` is gone (its destructor).
    static void Forget(const void* decoder);
    // Decoders that decoded within the last second, `self` always counted once.
    static int Busy(const void* self);
    // Whether `decoder` itself decoded (or chose its threads) within the last second.
    static bool AtWork(const void* decoder);
    // How long a decoder counts as at work after its last picture (one second unless set):
    // tests whose decode runs on a clock of their own keep every decoder at work with it.
    static void SetBusyWindow(std::chrono::milliseconds window);
};

// Helper threads for the conversions of big pictures (decoded picture to BGR or RGBA, in bands of
// rows), made once with the first decoder, like libavcodec's workers (ffmpeg_setup.h), so that
// they run at the priority the decoders were made at; the navigation thread that asks for a
// conversion only waits. Thread-safe; several decoders may run batches at once.
class DecodeHelpers {
public:
    // Makes the helpers (at most 4, fewer on small machines); later calls do nothing.
    static void Prepare();
    // Helpers there are (0 when none could be made).
    static int Count();
    // Runs task(0) .. task(n - 1) on the helpers and returns once all are done; in place, one
    // after the other, when there are no helpers.
    static void Run(int n, const std::function<void(int)>& task);
};
