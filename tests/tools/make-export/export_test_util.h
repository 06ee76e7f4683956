#pragma once
// Helpers of the export writer's tests: slicing payloads out of a written export and decoding them with
// the ffmpeg command line, so that every check runs against a decoder that is not ours.
#include "tests/support/test_support.h"
#include "tools/make-export/make_export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace export_test {

// The raw demuxer name that the ffmpeg command line reads `codec` streams with.
inline const char* Demuxer(make_export::Codec codec) {
    switch (codec) {
    case make_export::Codec::Jpeg:
        return "mjpeg";
    case make_export::Codec::Mpeg4:
        return "m4v";
    case make_export::Codec::H264:
        return "h264";
    case make_export::Codec::H263:
        return "h263";
    case make_export::Codec::MxPeg:
        return "mxg";
    case make_export::Codec::H265:
        return "hevc";
    }
    return "";
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& file, uint64_t position, uint32_t size) {
    if (position + size > file.size())
        return {};
    return std::vector<uint8_t>(file.begin() + static_cast<ptrdiff_t>(position),
                                file.begin() + static_cast<ptrdiff_t>(position + size));
}

// The file to hand the command-line tools: the command line's MxPEG demuxer drops the pictures of its
// last read-ahead block at the end of a file, so MxPEG streams get a padded copy.
inline std::string CommandLineInput(const std::string& path, make_export::Codec codec) {
    if (codec != make_export::Codec::MxPeg)
        return path;
    std::vector<uint8_t> padded = testsupport::ReadFile(path);
    padded.resize(padded.size() + 8192, 0);
    testsupport::WriteFile(path + ".padded", padded);
    return path + ".padded";
}

// Decodes a stream file with the ffmpeg command line into `pixfmt` pictures of width x height (scaled
// when that differs from the coded size). Returns the pictures in display order; empty on failure.
inline std::vector<std::vector<uint8_t>> DecodeWithFfmpeg(const std::string& path, make_export::Codec codec,
                                                          int width, int height, const std::string& pixfmt,
                                                          int bytesPerPixel) {
    const std::string out = path + ".raw";
    const std::string input = CommandLineInput(path, codec);
    const std::string command = "ffmpeg -v error -nostdin -f " + std::string(Demuxer(codec)) + " -i " +
                                testsupport::ShellQuote(input) +
                                " -fps_mode passthrough -vf scale=" + std::to_string(width) + ":" +
                                std::to_string(height) + " -f rawvideo -pix_fmt " + pixfmt + " -y " +
                                testsupport::ShellQuote(out) + " 2>&1";
    std::string log;
    if (testsupport::Run(command, &log) != 0)
        return {};
    const std::vector<uint8_t> raw = testsupport::ReadFile(out);
    const size_t frame = size_t(width) * height * bytesPerPixel;
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t at = 0; at + frame <= raw.size(); at += frame)
        pictures.emplace_back(raw.begin() + static_cast<ptrdiff_t>(at),
                              raw.begin() + static_cast<ptrdiff_t>(at + frame));
    return pictures;
}

// Frame numbers of the ffmpeg command line's decode of `path`, read from its luma.
inline std::vector<int64_t> DecodedFrameNumbers(const std::string& path, make_export::Codec codec, int width,
                                                int height) {
    std::vector<int64_t> numbers;
    for (const auto& picture : DecodeWithFfmpeg(path, codec, width, height, "gray", 1))
        numbers.push_back(make_export::ReadFrameNumberFromLuma(picture.data(), width, height, width));
    return numbers;
}

inline std::vector<int64_t> ManifestFrameNumbers(const make_export::ManifestEntry& entry) {
    std::vector<int64_t> numbers;
    for (const auto& picture : entry.pictures)
        numbers.push_back(picture.frameNumber);
    return numbers;
}

template <typename T> T Get(const std::vector<uint8_t>& bytes, size_t at) {
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= uint64_t(bytes.at(at + i)) << (8 * i);
    return static_cast<T>(value);
}

inline std::string Text(const std::vector<uint8_t>& bytes, size_t at, size_t field) {
    std::string text;
    for (size_t i = at; i < at + field && bytes.at(i) != 0; ++i)
        text += static_cast<char>(bytes[i]);
    return text;
}

} // namespace export_test
