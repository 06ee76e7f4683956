#pragma once
// Process-wide FFmpeg set-up shared by every decoder wrapper.
//
// * FFmpegCodecLock(): one recursive lock, held around every open and close of a codec
//   context in the viewer (libavcodec's open/close is not safe to run concurrently for every
//   codec). Decoding itself runs without it.
// * OpenVideoDecoder() opens a decoder context the way every wrapper needs it: the decoding
//   threads asked for (one, or frame threads: see decode_threads.h), a bound on the picture
//   size (a corrupt header cannot make the decoder allocate gigabytes), and no TRUNCATED flag
//   (payloads are cut into whole pictures before decoding).
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

#include "platform/sync/critical_section.h"

// Largest picture a decoder context accepts (width x height): 8K UHD with some room.
inline constexpr int64_t kMaxDecodePixels = 8192LL * 4608LL;

// The lock (constructed on first use, never destroyed before the last decoder).
platform::CriticalSection& FFmpegCodecLock();

// Limits FFmpeg's own log to fatal errors. Registration is automatic in this FFmpeg; the
// function only keeps its place at start-up. ReleaseFFmpeg does nothing.
void InitFFmpeg();
void ReleaseFFmpeg();

// Makes the thread that opens frame-threaded contexts, so that their worker threads run at the
// priority of the thread that made the first decoder (normal: the providers are made on the
// user-interface thread), not at the priority of the thread that opens them (an export's runs at
// the lowest).
// Every decoder wrapper's constructor calls it; later calls do nothing.
void PrepareDecoderThreads();

// Allocates and opens a decoder context for `codec` under the lock, with `threads` frame
// threads when above 1 and the codec has them (their workers made as PrepareDecoderThreads
// says); null when `codec` is null or the open fails (nothing is left allocated then). H.26x
// contexts crop to the exact edge (AV_CODEC_FLAG_UNALIGNED); `reorderDepth` is the number of
// pictures the stream holds back for reordering when known (0: not known yet).
AVCodecContext* OpenVideoDecoder(const AVCodec* codec, int threads = 1, int reorderDepth = 0);
// Closes and frees *context under the lock and sets it to null (nothing for null).
void CloseVideoDecoder(AVCodecContext** context);
