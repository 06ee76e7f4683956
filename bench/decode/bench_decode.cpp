// Decoding speed of CVideoDecoder against the ffmpeg command line.
//
// For each codec a GOP-structured stream at 1920x1080 (H.263 at 704x576) is written with
// make-export; every picture is decoded through CVideoDecoder::DecodeFrame into 24-bit BGR at
// full size on one thread, and in the same run `ffmpeg -threads 1` decodes the same bytes to
// bgr24 into -f null (its -benchmark real time, so process start-up does not count). The ratio
// printed is our pictures per second over ffmpeg's (goal: at least 0.9).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/bitstream_scan.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/video_decoder.h"
#include "tools/make-export/make_export.h"

namespace fs = std::filesystem;
using make_export::Codec;

namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// Returns what the command writes to standard output, or an empty string when the pipe cannot be
// opened. The exit status is dropped, so a caller has to judge success from the text.
std::string Run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// One row of the benchmark. An entry holds one group of pictures, so gop 25 with 3 entries makes
// 75 pictures. The demuxer is the name for ffmpeg's -f; it is empty for MxPEG, whose input is
// built as numbered files instead.
struct Case {
    Codec codec;
    const char* demuxer;
    int width, height, gop, entries;
};

// Seconds ffmpeg spends decoding and converting (its -benchmark rtime); -1 on failure.
double FfmpegSeconds(const std::string& input) {
    // Passthrough keeps ffmpeg from repeating or dropping pictures to hold a frame rate, which
    // would change the work being timed. The benchmark line goes to standard error, hence 2>&1.
    const std::string out = Run("ffmpeg -hide_banner -nostdin -benchmark -threads 1 -filter_threads 1 " +
                                input + " -fps_mode passthrough -pix_fmt bgr24 -f null - 2>&1");
    std::smatch m;
    // The match refers into the output string, so that string has to outlive it.
    if (!std::regex_search(out, m, std::regex("rtime=([0-9.]+)s"))) {
        std::fprintf(stderr, "%s\n", out.c_str());
        return -1;
    }
    return std::stod(m[1]);
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 in atoi and is raised to 1, so at least one round is run
    // and both minimums get a chance to be set.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const Case cases[] = {
        {Codec::H264, "h264", 1920, 1080, 25, 3},  {Codec::H265, "hevc", 1920, 1080, 25, 2},
        {Codec::Mpeg4, "m4v", 1920, 1080, 25, 3},  {Codec::H263, "h263", 704, 576, 25, 4},
        {Codec::Jpeg, "mjpeg", 1920, 1080, 1, 40}, {Codec::MxPeg, "", 1920, 1080, 10, 4},
    };
    // The process id keeps two runs at the same time out of each other's files.
    const fs::path root = fs::temp_directory_path() / ("bench_decode_" + std::to_string(getpid()));
    std::printf("%-6s %10s %12s %12s %8s\n", "codec", "pictures", "ours/s", "ffmpeg/s", "ratio");
    bool allOk = true;
    for (const Case& c : cases) {
        const fs::path folder = root / make_export::CodecName(c.codec);
        make_export::ExportOptions options;
        options.folder = folder;
        make_export::CameraOptions camera;
        camera.codec = c.codec;
        camera.width = c.width;
        camera.height = c.height;
        camera.gop = c.gop;
        camera.entries = c.entries;
        camera.fps = 25;
        // B-frames make the decoder hold pictures back and reorder them, so these two rows include
        // that cost.
        if (c.codec == Codec::H264 || c.codec == Codec::H265)
            camera.bFrames = 2;
        options.cameras.push_back(camera);
        const make_export::Manifest manifest = make_export::WriteExport(options);
        const auto& cam = manifest.cameras.at(0);
        const std::vector<uint8_t> bin = ReadAll(cam.bin);
        std::vector<std::vector<uint8_t>> payloads;
        std::vector<uint8_t> all;
        // The same bytes are kept twice: one payload per entry for our decoder, and all of them
        // joined in order for ffmpeg's raw stream.
        for (const auto& e : cam.entries) {
            if (e.size == 0)
                continue;
            payloads.emplace_back(bin.begin() + long(e.position), bin.begin() + long(e.position + e.size));
            all.insert(all.end(), payloads.back().begin(), payloads.back().end());
        }
        // ffmpeg's input: the raw stream, or one file per MxPEG picture for its mxpeg decoder.
        std::string input;
        // A payload may hold several JPEG pictures, so the search resumes at the end of the last
        // one found. The number n runs on across payloads, because the image2 pattern needs names
        // without a gap: mx00000.jpg, mx00001.jpg and so on.
        if (c.codec == Codec::MxPeg) {
            size_t n = 0;
            for (const auto& p : payloads) {
                size_t from = 0, start = 0, end = 0;
                while (FindJpegPicture(p.data(), p.size(), from, &start, &end)) {
                    char name[32];
                    std::snprintf(name, sizeof name, "mx%05zu.jpg", n++);
                    WriteAll(folder / name, p.data() + start, end - start);
                    from = end;
                }
            }
            input = "-f image2 -c:v mxpeg -i '" + (folder / "mx%05d.jpg").string() + "'";
        } else {
            WriteAll(folder / "stream.raw", all.data(), all.size());
            input = std::string("-f ") + c.demuxer + " -i '" + (folder / "stream.raw").string() + "'";
        }

        // One decoder serves all rounds, so its set-up falls outside the timing while its state
        // carries over from round to round.
        CVideoDecoder decoder;
        auto out = std::make_unique<DecodedVideoFrame>();
        std::vector<std::unique_ptr<EncodedVideoFrame>> frames;
        for (size_t i = 0; i < payloads.size(); ++i)
            frames.push_back(std::make_unique<EncodedVideoFrame>());
        int pictures = 0;
        double best = 1e30;
        // Runs on across rounds, so the decoder is not given the same index twice: with 3 payloads
        // the second round starts at 3.
        int index = 0;
        for (int r = 0; r < repeats; ++r) {
            // Reset in each round, so that the count compared with the manifest is that of one
            // round, not the sum.
            pictures = 0;
            const auto t0 = std::chrono::steady_clock::now();
            for (size_t i = 0; i < payloads.size(); ++i) {
                EncodedVideoFrame& frame = *frames[i];
                // Room must be reserved before the copy. The frame is then pointed at its own
                // buffer; this copy is part of the measured time.
                frame.Reserve(uint32_t(payloads[i].size()));
                std::copy(payloads[i].begin(), payloads[i].end(), frame.GetBuffer());
                frame.SetExternal(frame.GetBuffer(), int(payloads[i].size()), int(c.codec), CTimestamp(0),
                                  CTimestamp(1000));
                frame.SetIndex(index++);
                // One payload can give a whole group of pictures, so the call is repeated on the
                // same frame until it returns -1.
                while (decoder.DecodeFrame(&frame, out.get(), FRAME_FORMAT_BGR24, 0, 0) != -1)
                    ++pictures;
            }
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // The fastest round counts, as the one least disturbed by other work on the machine.
            best = std::min(best, s);
        }
        // A failed run returns -1 and is passed over. If all of them fail the start value stays,
        // and the ffmpeg column prints 0.0.
        double ffmpeg = 1e30;
        for (int r = 0; r < repeats; ++r) {
            const double s = FfmpegSeconds(input);
            if (s > 0)
                ffmpeg = std::min(ffmpeg, s);
        }
        // Taken from the manifest rather than from either decoder, so it can expose pictures that
        // ours lost or gave twice.
        const size_t expected = [&] {
            size_t n = 0;
            for (const auto& e : cam.entries)
                n += e.pictures.size();
            return n;
        }();
        // 75 pictures in a best round of 0.5 s give 150 per second. ffmpeg's own count is not
        // read; it is credited with the expected one.
        const double ours = pictures / best, theirs = expected / ffmpeg;
        std::printf("%-6s %10d %12.1f %12.1f %8.3f%s\n", make_export::CodecName(c.codec), pictures, ours,
                    theirs, ours / theirs, size_t(pictures) == expected ? "" : "  (picture count differs)");
        std::fflush(stdout);
        allOk = allOk && size_t(pictures) == expected;
    }
    // The overload with an error code does not throw, so a folder that cannot be removed leaves
    // the result as it is.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    // The exit status reflects the picture counts alone; a ratio below the goal does not change
    // it.
    return allOk ? 0 : 1;
}
