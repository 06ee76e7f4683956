/*
 * Turns camera options into compressed test streams and obtains ffmpeg's own view of the same
 * bytes for comparison. WriteStream exports one camera and slices its .bin into a Stream of
 * payloads and frame numbers. Load hands such a payload to the decoders, while FfmpegInput writes
 * the payloads back to disk for the command line. FfmpegDecode and FfprobeCount build on that, so
 * their folder must exist and be writable, and repeated calls reuse the same file names.
 */
#include "tests/engine/decode/decode_fixture.h"

#include "engine/decode/bitstream_scan.h"
#include "tests/tools/make-export/export_test_util.h"

#include <cstdio>

namespace decodetest {

std::vector<uint8_t> Stream::Concat() const {
    std::vector<uint8_t> all;
    for (const auto& p : payloads)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Options not set here keep their defaults; a caller can still change the result before
// WriteStream, as the thread test does with grain.
make_export::CameraOptions Camera(make_export::Codec codec, int width, int height, int gop, int entries,
                                  int bFrames, int startCodeBytes) {
    make_export::CameraOptions camera;
    camera.codec = codec;
    camera.width = width;
    camera.height = height;
    camera.gop = gop;
    camera.entries = entries;
    camera.bFrames = bFrames;
    camera.startCodeBytes = startCodeBytes;
    return camera;
}

Stream WriteStream(const std::string& folder, const make_export::CameraOptions& camera) {
    make_export::ExportOptions options;
    options.folder = folder;
    options.cameras.push_back(camera);
    Stream stream;
    stream.manifest = make_export::WriteExport(options);
    // Valid only once the manifest is assigned: cam refers into stream.manifest, and at(0) throws
    // if no camera was written.
    const auto& cam = stream.camera();
    const std::vector<uint8_t> bin = testsupport::ReadFile(cam.bin.string());
    for (const auto& entry : cam.entries) {
        // Skipping an entry skips its pictures too, so frameNumbers lists only pictures whose
        // bytes are in payloads.
        if (entry.size == 0)
            continue;
        // An entry may end exactly at the end of the file: position 900 with size 100 fits 1000
        // bytes, size 101 throws before the iterators are formed.
        if (entry.position + entry.size > bin.size())
            throw std::runtime_error("short .bin");
        stream.payloads.emplace_back(bin.begin() + long(entry.position),
                                     bin.begin() + long(entry.position + entry.size));
        for (const auto& picture : entry.pictures)
            stream.frameNumbers.push_back(picture.frameNumber);
    }
    return stream;
}

void Load(EncodedVideoFrame* frame, const std::vector<uint8_t>& payload, int type, int index, int64_t startMs,
          int64_t endMs) {
    // The bytes go into the frame's own buffer, which SetExternal then points at, so the frame
    // doesn't rely on the caller's vector afterwards. Room must be reserved before the copy.
    frame->Reserve(uint32_t(payload.size()));
    if (!payload.empty())
        std::copy(payload.begin(), payload.end(), frame->GetBuffer());
    frame->SetExternal(frame->GetBuffer(), int(payload.size()), type, CTimestamp(startMs), CTimestamp(endMs));
    frame->SetIndex(index);
}

std::string FfmpegInput(const std::string& folder, const Stream& stream) {
    const make_export::Codec codec = stream.camera().codec;
    if (codec != make_export::Codec::MxPeg) {
        const std::string file = folder + "/stream.raw";
        testsupport::WriteFile(file, stream.Concat());
        return "-f " + std::string(export_test::Demuxer(codec)) + " -i " + testsupport::ShellQuote(file);
    }
    // One file per picture (a payload holds a key picture and its delta pictures).
    size_t n = 0;
    // The counter runs on across payloads, because image2 reads one consecutive sequence: two
    // payloads of three pictures give 0000 to 0005.
    for (const auto& payload : stream.payloads) {
        size_t from = 0, start = 0, end = 0;
        while (FindJpegPicture(payload.data(), payload.size(), from, &start, &end)) {
            char name[32];
            std::snprintf(name, sizeof name, "/mxpeg%04zu.jpg", n++);
            testsupport::WriteFile(folder + name, payload.data() + start, end - start);
            // Resuming at the end of this picture stops the search from finding it again.
            from = end;
        }
    }
    return "-f image2 -c:v mxpeg -i " + testsupport::ShellQuote(folder + "/mxpeg%04d.jpg");
}

std::vector<uint8_t> FfmpegDecode(const std::string& folder, const Stream& stream, const std::string& pixfmt,
                                  std::string* error) {
    // The pixel format is part of the name, so decodes of one stream to different formats don't
    // overwrite each other.
    const std::string out = folder + "/decoded." + pixfmt + ".raw";
    const std::string command = "ffmpeg -v error -nostdin -y -threads 1 " + FfmpegInput(folder, stream) +
                                " -fps_mode passthrough -f rawvideo -pix_fmt " + pixfmt + " " +
                                testsupport::ShellQuote(out) + " 2>&1";
    std::string output;
    if (testsupport::Run(command, &output) != 0) {
        if (error)
            *error = command + ": " + output;
        return {};
    }
    return testsupport::ReadFile(out);
}

int FfprobeCount(const std::string& folder, const Stream& stream) {
    std::string output;
    if (stream.camera().codec == make_export::Codec::MxPeg) {
        // framecrc prints one line per picture plus header lines starting with #, which grep
        // leaves out of the count. With nothing to count grep exits with 1, so no pictures gives
        // -1, not 0.
        const std::string command = "ffmpeg -v error -nostdin -threads 1 " + FfmpegInput(folder, stream) +
                                    " -fps_mode passthrough -f framecrc - | grep -vc '^#'";
        if (testsupport::Run(command, &output) != 0)
            return -1;
    } else {
        const std::string file = folder + "/stream.raw";
        testsupport::WriteFile(file, stream.Concat());
        const std::string command =
            "ffprobe -v error -f " + std::string(export_test::Demuxer(stream.camera().codec)) +
            " -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
            testsupport::ShellQuote(file);
        if (testsupport::Run(command, &output) != 0)
            return -1;
    }
    try {
        // csv=p=0 leaves a bare number; stoi ignores the newline after it and throws on empty or
        // non-numeric output, which becomes -1.
        return std::stoi(output);
    } catch (...) {
        return -1;
    }
}

} // namespace decodetest
