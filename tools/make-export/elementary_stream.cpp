// An elementary stream written by some other encoder, cut into the entries of a camera: one entry
// per key access unit (IDR for H.264, any IRAP picture for H.265, an intra VOP for MPEG-4 Part 2)
// up to the next, with the stream's latest parameter sets (MPEG-4: its configuration headers) put
// in front of an entry that does not carry its own.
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

constexpr size_t kNone = static_cast<size_t>(-1);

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

// The access units of the stream as libavcodec's parser finds them (one picture each; for MPEG-4
// Part 2 one VOP each, a not-coded one too).
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& stream, AVCodecID id) {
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

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The pictures that libavcodec's decoder gives for `bytes` decoded on their own (a fresh decoder,
// packets as its parser cuts them, the held-back pictures drained at the end): what the ffmpeg
// command line shows of them.
int DecodedPictures(const std::vector<uint8_t>& bytes, AVCodecID id) {
    const AVCodec* codec = avcodec_find_decoder(id);
    std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!codec || !context || !frame || !packet)
        throw std::runtime_error("no decoder for the stream's codec");
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        throw std::runtime_error("the stream's decoder cannot be opened");
    int pictures = 0;
    auto receive = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            ++pictures;
            av_frame_unref(frame.get());
        }
    };
    for (std::vector<uint8_t>& unit : AccessUnits(bytes, id)) {
        packet->data = unit.data();
        packet->size = static_cast<int>(unit.size());
        const int sent = avcodec_send_packet(context.get(), packet.get());
        receive();
        if (sent == AVERROR(EAGAIN)) // a picture was waiting: the packet goes again
            avcodec_send_packet(context.get(), packet.get());
        receive();
    }
    packet->data = nullptr;
    packet->size = 0;
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return pictures;
}

// An MPEG-4 Part 2 stream as an encoder writes it (start codes 00 00 01 xx: visual object
// sequence B0, visual object 00..1F, video object layer 20..2F, group of VOPs B3, user data B2,
// VOP B6 whose first two bits are its coding type, 0 for an intra VOP), cut as a camera stores it:
// an entry begins with the headers that stand directly in front of an intra VOP and runs up to the
// next such entry. An entry without a video object layer header gets the headers in front of the
// last intra VOP that had one. Its pictures are those libavcodec's decoder gives for it (a "not
// coded" placeholder VOP gives none).
std::vector<EncodedGroup> CutMpeg4Stream(const std::vector<uint8_t>& stream) {
    const size_t n = stream.size();
    struct Key {
        size_t begin;    // first byte of the headers in front of the intra VOP (or of the VOP)
        size_t vop;      // the intra VOP's start code
        bool configured; // a video object layer header is among those headers
    };
    std::vector<Key> keys;
    size_t headers = kNone; // first start code of the headers since the last VOP
    bool layer = false;
    for (size_t i = 0; i + 3 < n; ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1)
            continue;
        const uint8_t type = stream[i + 3];
        if (type != 0xB6) {
            if (headers == kNone)
                headers = i;
            layer = layer || (type >= 0x20 && type <= 0x2F);
        } else {
            if (i + 4 < n && (stream[i + 4] >> 6) == 0)
                keys.push_back({headers == kNone ? i : headers, i, layer});
            headers = kNone;
            layer = false;
        }
        i += 3;
    }
    std::vector<EncodedGroup> groups;
    std::vector<uint8_t> config; // the headers in front of the last intra VOP that had a layer header
    int picture = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        const size_t end = k + 1 < keys.size() ? keys[k + 1].begin : n;
        const auto from = stream.begin() + static_cast<std::ptrdiff_t>(keys[k].begin);
        if (keys[k].configured)
            config.assign(from, stream.begin() + static_cast<std::ptrdiff_t>(keys[k].vop));
        if (config.empty())
            continue; // nothing before the stream's first configuration can be decoded
        EncodedGroup group;
        if (!keys[k].configured)
            group.bytes = config;
        group.bytes.insert(group.bytes.end(), from, stream.begin() + static_cast<std::ptrdiff_t>(end));
        const int count = DecodedPictures(group.bytes, AV_CODEC_ID_MPEG4);
        for (int p = 0; p < count; ++p)
            group.pictures.push_back(picture++);
        if (count > 0)
            groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace

std::vector<EncodedGroup> PayloadEncoder::CutStream(const CameraOptions& camera) {
    if (camera.codec != Codec::H264 && camera.codec != Codec::H265 && camera.codec != Codec::Mpeg4)
        throw std::runtime_error("an elementary stream must be h264, h265 or mpeg4");
    if (camera.fps < 1 || camera.fps > 120)
        throw std::runtime_error("frame rate must be 1 to 120");
    std::ifstream in(camera.stream, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + camera.stream.string());
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (camera.codec == Codec::Mpeg4) {
        std::vector<EncodedGroup> groups = CutMpeg4Stream(stream);
        if (groups.empty())
            throw std::runtime_error("the stream holds no intra VOP after its configuration: " +
                                     camera.stream.string());
        return groups;
    }
    const bool hevc = camera.codec == Codec::H265;

    std::vector<EncodedGroup> groups;
    std::map<int, std::vector<uint8_t>> parameterSets; // the latest of each kind, by NAL type
    int picture = 0;
    for (const std::vector<uint8_t>& unit : AccessUnits(stream, hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264)) {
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
