#pragma once
// Fixtures of the decoder tests: compressed streams written by make-export, their payloads as
// compressed frames, and the ffmpeg command line's decode of the same bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/encoded_video_frame.h"
#include "tests/support/test_support.h"
#include "tools/make-export/make_export.h"

namespace decodetest {

struct Stream {
    make_export::Manifest manifest;
    std::vector<std::vector<uint8_t>> payloads; // one per entry with payload, in entry order
    std::vector<int64_t> frameNumbers;          // every picture, entry order then display order
    const make_export::ManifestCamera& camera() const { return manifest.cameras.at(0); }
    std::vector<uint8_t> Concat() const;
};

// A small camera of `codec`: size, pictures per entry, entries, B-frames, start-code bytes.
make_export::CameraOptions Camera(make_export::Codec codec, int width, int height, int gop, int entries,
                                  int bFrames = 0, int startCodeBytes = 4);

// Writes a one-camera export into `folder` and reads its payloads back.
Stream WriteStream(const std::string& folder, const make_export::CameraOptions& camera);

// Points `frame` at `payload` as entry `index` of `type` with the given recorded times.
void Load(EncodedVideoFrame* frame, const std::vector<uint8_t>& payload, int type, int index,
          int64_t startMs = 1000, int64_t endMs = 2000);

// The demuxer name of a raw stream of the codec for the ffmpeg command line.
std::string DemuxerFor(make_export::Codec codec);
// The stream's payloads as input of the ffmpeg command line, written under `folder`: one raw
// stream (`-f <demuxer> -i file`), or for MxPEG one file per picture (SOI..EOI) read by the
// image2 demuxer into libavcodec's mxpeg decoder.
std::string FfmpegInput(const std::string& folder, const Stream& stream);
// ffmpeg's decode of the stream to rawvideo `pixfmt` (every picture, no frame-rate dropping
// or duplication); empty with *error on failure.
std::vector<uint8_t> FfmpegDecode(const std::string& folder, const Stream& stream, const std::string& pixfmt,
                                  std::string* error = nullptr);
// Pictures in the stream by ffprobe -count_frames (MxPEG, which ffprobe cannot force a decoder
// for: the pictures ffmpeg decodes); -1 on failure.
int FfprobeCount(const std::string& folder, const Stream& stream);

} // namespace decodetest
