#include "tests/streams/stream_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace streamtest {

std::string StreamsDir(std::string* tried) {
    std::vector<std::string> candidates;
    if (const char* env = std::getenv("VISTRANA_STREAMS_DIR"); env != nullptr && *env != '\0')
        candidates.emplace_back(env);
    candidates.emplace_back(VISTRANA_STREAMS_DIR);
    candidates.emplace_back("/work/shared/streams");
    std::string names;
    for (const std::string& c : candidates) {
        std::error_code ec;
        if (std::filesystem::is_directory(c, ec))
            return c;
        names += (names.empty() ? "" : ", ") + c;
    }
    if (tried != nullptr)
        *tried = names;
    return {};
}

std::vector<Picture> FfmpegPictures(const std::string& stream, const std::string& pixFmt, std::string* error,
                                    int scaleWidth, int scaleHeight) {
    // The decoder crops to the exact edge (unaligned), as the stream's size says.
    const std::string input = "-v error -flags unaligned -i " + testsupport::ShellQuote(stream);
    std::string sizes;
    if (testsupport::Run("ffprobe " + input + " -select_streams v:0 -show_frames -show_entries frame=width,height "
                                                "-of csv=p=0",
                         &sizes) != 0) {
        *error = "ffprobe failed on " + stream;
        return {};
    }
    std::vector<Picture> pictures;
    std::istringstream lines(sizes);
    for (std::string line; std::getline(lines, line);) {
        Picture p;
        if (std::sscanf(line.c_str(), "%d,%d", &p.width, &p.height) == 2) {
            if (scaleWidth > 0) {
                p.width = scaleWidth;
                p.height = scaleHeight;
            }
            pictures.push_back(p);
        }
    }
    const std::string scale =
        scaleWidth > 0 ? " -vf " + testsupport::ShellQuote("crop=trunc(iw/8)*8:trunc(ih/8)*8:0:0,scale=" +
                                                          std::to_string(scaleWidth) + ":" +
                                                          std::to_string(scaleHeight))
                       : " -autoscale 0";
    std::string raw;
    if (testsupport::Run("ffmpeg " + input + scale + " -fps_mode passthrough -f rawvideo -pix_fmt " + pixFmt + " -",
                         &raw) != 0) {
        *error = "ffmpeg failed on " + stream;
        return {};
    }
    size_t at = 0;
    for (Picture& p : pictures) {
        const size_t size = pixFmt == "bgr24"  ? size_t(p.width) * p.height * 3
                            : pixFmt == "bgra" ? size_t(p.width) * p.height * 4
                                               : size_t(p.width) * p.height + 2 * size_t((p.width + 1) / 2) *
                                                                                     size_t((p.height + 1) / 2);
        if (at + size > raw.size()) {
            *error = "ffmpeg gave fewer bytes than ffprobe's pictures need";
            return {};
        }
        p.bytes.assign(raw.begin() + static_cast<std::ptrdiff_t>(at),
                       raw.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    if (at != raw.size()) {
        *error = "ffmpeg gave more bytes than ffprobe's pictures hold";
        return {};
    }
    return pictures;
}

std::string EncodeStream(const testsupport::TempDir& dir, const std::string& name,
                         const std::string& outputOptions, std::string* error) {
    const std::string path = dir.file(name);
    std::string out;
    if (testsupport::Run(
            "ffmpeg -v error -nostdin -f lavfi -i testsrc=size=320x240:rate=" + std::to_string(kFps) +
                " -t 4 " + outputOptions + " -y " + testsupport::ShellQuote(path) + " 2>&1",
            &out) != 0 ||
        !std::filesystem::is_regular_file(path)) {
        *error = "the ffmpeg command line could not write " + name + " with " + outputOptions + ": " + out;
        return {};
    }
    return path;
}

make_export::Manifest WrapStream(const testsupport::TempDir& dir, const std::string& stream,
                                 make_export::Codec codec) {
    make_export::ExportOptions options;
    options.folder = dir.file("db");
    make_export::CameraOptions camera;
    camera.codec = codec;
    camera.fps = kFps;
    camera.stream = stream;
    camera.startTimeMs = kStartMs;
    // A database of one entry cannot be opened (its last entry number would be 0): a stream of one
    // group gets an entry without payload after it, as a recording that goes on does.
    camera.finalEntryWithoutPayload = true;
    options.cameras.push_back(camera);
    return make_export::WriteExport(options);
}

// The export checks compare every slot with 21 pictures; this loop is most of their time. The sizes
// are checked before it, so it runs uninstrumented in the sanitizer build, where the compiler can
// then keep it vectorised (it checks the test's arithmetic, not the product's memory).
__attribute__((no_sanitize("address", "undefined"))) double MeanDifference(const std::vector<uint8_t>& a,
                                                                            const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty())
        return 1e9;
    const uint8_t* pa = a.data();
    const uint8_t* pb = b.data();
    const size_t n = a.size();
    uint64_t sum = 0;
    for (size_t i = 0; i < n;) {
        // Partial sums stay within 32 bits (4096 * 255) and let the loop use wide registers.
        const size_t end = std::min(n, i + 4096);
        uint32_t part = 0;
        for (; i < end; ++i)
            part += static_cast<uint32_t>(pa[i] > pb[i] ? pa[i] - pb[i] : pb[i] - pa[i]);
        sum += part;
    }
    return double(sum) / double(n);
}

} // namespace streamtest
