// An elementary stream written by some other encoder, cut into the entries of a camera: one entry
// per key access unit (IDR for H.264, any IRAP picture for H.265) up to the next, with the stream's
// latest parameter sets put in front of an entry that does not carry its own.
#include "tools/make-export/payload_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace make_export {

namespace {

struct Nal {
    size_t begin = 0; // first byte of its start code
    size_t header = 0; // first byte after the start code
    size_t end = 0;
};

// The NAL units of an Annex B byte stream (a zero in front of "00 00 01" belongs to the start code).
std::vector<Nal> SplitNals(const std::vector<uint8_t>& bytes) {
    std::vector<Nal> nals;
    const size_t n = bytes.size();
    for (size_t i = 0; i + 2 < n; ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1)
            continue;
        Nal nal;
        nal.begin = i > 0 && bytes[i - 1] == 0 ? i - 1 : i;
        nal.header = i + 3;
        if (!nals.empty())
            nals.back().end = nal.begin;
        nals.push_back(nal);
        i += 2;
    }
    if (!nals.empty())
        nals.back().end = n;
    return nals;
}

int NalType(const std::vector<uint8_t>& bytes, const Nal& nal, bool hevc) {
    if (nal.header >= nal.end)
        return -1;
    return hevc ? (bytes[nal.header] >> 1) & 0x3F : bytes[nal.header] & 0x1F;
}

bool IsParameterSet(int type, bool hevc) { return hevc ? type >= 32 && type <= 34 : type == 7 || type == 8; }
bool IsKeyPicture(int type, bool hevc) { return hevc ? type >= 16 && type <= 21 : type == 5; }

struct ParserDeleter {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct ContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

// The access units of the stream as libavcodec's parser finds them (one picture each).
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& stream, bool hevc) {
    const AVCodecID id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    std::unique_ptr<AVCodecParserContext, ParserDeleter> parser(av_parser_init(id));
    std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(avcodec_find_decoder(id)));
    if (!parser || !context)
        throw std::runtime_error("no parser for the stream's codec");
    std::vector<std::vector<uint8_t>> units;
    size_t offset = 0;
    for (;;) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const bool end = offset >= stream.size();
        const int used = av_parser_parse2(parser.get(), context.get(), &out, &outSize,
                                          end ? nullptr : stream.data() + offset,
                                          end ? 0 : static_cast<int>(std::min<size_t>(stream.size() - offset, 1 << 20)),
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0)
            throw std::runtime_error("the stream cannot be parsed");
        offset += static_cast<size_t>(used);
        if (outSize > 0)
            units.emplace_back(out, out + outSize);
        if (end && outSize == 0)
            break;
    }
    return units;
}

} // namespace

std::vector<EncodedGroup> PayloadEncoder::CutStream(const CameraOptions& camera) {
    if (camera.codec != Codec::H264 && camera.codec != Codec::H265)
        throw std::runtime_error("an elementary stream must be h264 or h265");
    if (camera.fps < 1 || camera.fps > 120)
        throw std::runtime_error("frame rate must be 1 to 120");
    std::ifstream in(camera.stream, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + camera.stream.string());
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool hevc = camera.codec == Codec::H265;

    std::vector<EncodedGroup> groups;
    std::map<int, std::vector<uint8_t>> parameterSets; // the latest of each kind, by NAL type
    int picture = 0;
    for (const std::vector<uint8_t>& unit : AccessUnits(stream, hevc)) {
        bool key = false, carriesSets = false;
        for (const Nal& nal : SplitNals(unit)) {
            const int type = NalType(unit, nal, hevc);
            key = key || IsKeyPicture(type, hevc);
            if (IsParameterSet(type, hevc)) {
                carriesSets = true;
                parameterSets[type].assign(unit.begin() + static_cast<std::ptrdiff_t>(nal.begin),
                                           unit.begin() + static_cast<std::ptrdiff_t>(nal.end));
            }
        }
        if (groups.empty() && !key)
            continue; // nothing before the first key picture can be decoded
        if (key) {
            groups.emplace_back();
            if (!carriesSets)
                for (const auto& [type, bytes] : parameterSets)
                    groups.back().bytes.insert(groups.back().bytes.end(), bytes.begin(), bytes.end());
        }
        groups.back().bytes.insert(groups.back().bytes.end(), unit.begin(), unit.end());
        groups.back().pictures.push_back(picture++);
    }
    if (groups.empty())
        throw std::runtime_error("the stream holds no key picture: " + camera.stream.string());
    return groups;
}

} // namespace make_export
