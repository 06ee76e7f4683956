/*
 * Encodes a camera's drawn test pictures with libavcodec and cuts the resulting packets into one
 * closed group per index entry. Encode checks the options, passes MxPEG on to its synthesizer and
 * otherwise calls EncodeStream, which opens an encoder, draws each picture into one reused frame
 * and drains the packets. H.264 and H.265 run as one session for the whole recording, the other
 * codecs as one session per group. The picture index travels as the timestamp from frame to packet
 * to group, and the final checks rely on it to prove that each group holds exactly its own range
 * of pictures.
 */
#include "tools/make-export/payload_encoder.h"

#include "tools/make-export/mxpeg_synthesizer.h"
#include "tools/make-export/test_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace make_export {

namespace {

// FFmpeg's free functions take the address of the pointer and null it. Here that only clears the
// deleter's own parameter, which is enough because the unique_ptr is letting go of the object
// anyway.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// An owned copy of one encoded packet, so the AVPacket can be reused. Its pts is the picture's
// index in the recording, because EncodeStream sets it so and the time base is one picture.
struct StreamPacket {
    std::vector<uint8_t> bytes;
    int64_t pts = 0;
    bool key = false;
};

// av_strerror writes a generic text for codes it does not know, so the result is usable in a
// message for any code.
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The five picture sizes that baseline H.263 can signal in its picture header; other sizes are
// refused before an encoder is opened.
bool IsH263Size(int w, int h) {
    return (w == 128 && h == 96) || (w == 176 && h == 144) || (w == 352 && h == 288) ||
           (w == 704 && h == 576) || (w == 1408 && h == 1152);
}

std::unique_ptr<AVCodecContext, CodecContextDeleter> OpenEncoder(const CameraOptions& camera) {
    const char* name = nullptr;
    AVPixelFormat format = AV_PIX_FMT_YUV420P;
    switch (camera.codec) {
    case Codec::Jpeg:
    case Codec::MxPeg:
        name = "mjpeg";
        // Full-range 4:2:0, as JPEG uses. The plane layout equals YUV420P, so the same drawing
        // code serves both formats.
        format = AV_PIX_FMT_YUVJ420P;
        break;
    case Codec::Mpeg4:
        name = "mpeg4";
        break;
    case Codec::H264:
        name = "libx264";
        break;
    case Codec::H263:
        name = "h263";
        break;
    case Codec::H265:
        name = "libx265";
        break;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        throw std::runtime_error(std::string("encoder not available: ") + name);
    std::unique_ptr<AVCodecContext, CodecContextDeleter> c(avcodec_alloc_context3(codec));
    if (!c)
        throw std::runtime_error("out of memory");
    c->width = camera.width;
    c->height = camera.height;
    c->pix_fmt = format;
    // One tick is one picture, which lets EncodeStream use the plain picture index as pts.
    c->time_base = AVRational{1, camera.fps};
    c->framerate = AVRational{camera.fps, 1};
    c->gop_size = camera.gop;
    c->max_b_frames = camera.bFrames;
    c->thread_count = 1;
    const std::string g = std::to_string(camera.gop), b = std::to_string(camera.bFrames);
    switch (camera.codec) {
    case Codec::Jpeg:
    case Codec::MxPeg:
        c->color_range = AVCOL_RANGE_JPEG;
        [[fallthrough]];
    case Codec::Mpeg4:
    case Codec::H263:
        // Constant quantiser instead of a bit rate. The quality is given in lambda units, hence
        // the factor FF_QP2LAMBDA, and EncodeStream copies it onto every frame it sends.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        // H.263's coefficient range clips at the finest scales.
        c->global_quality = FF_QP2LAMBDA * (camera.codec == Codec::H263 ? 5 : 3);
        if (camera.codec == Codec::Mpeg4 || camera.codec == Codec::H263) {
            c->flags |= AV_CODEC_FLAG_CLOSED_GOP;
            av_opt_set(c->priv_data, "sc_threshold", "1000000000", 0); // closed GOPs need it off
        }
        break;
    case Codec::H264:
    case Codec::H265: {
        // Closed groups of exactly `gop` pictures: IDR pictures at fixed distances, no scene cuts.
        const bool hevc = camera.codec == Codec::H265;
        // For a GOP of 15 with 2 B-frames this begins
        // "keyint=15:min-keyint=15:scenecut=0:open-gop=0:bframes=2".
        std::string params = "keyint=" + g + ":min-keyint=" + g + ":scenecut=0:open-gop=0:bframes=" + b;
        if (hevc) // parameter sets before every key picture, no leading pictures
            params += ":radl=0:repeat-headers=1:log-level=error";
        else
            params += ":log=0"; // errors only
        av_opt_set(c->priv_data, "preset", hevc ? "ultrafast" : "veryfast", 0);
        if (camera.bitRateKbps > 0) {
            // A camera's constant rate: the target with a one-second buffer.
            c->bit_rate = int64_t(camera.bitRateKbps) * 1000;
            c->rc_max_rate = c->bit_rate;
            // A buffer of as many bits as the rate delivers in a second: 4000 kb/s gives 4000000
            // bits for both. Rates that Encode accepts end at 1000000000 bits per second, below
            // the limit of int.
            c->rc_buffer_size = static_cast<int>(std::min<int64_t>(c->bit_rate, INT32_MAX));
        } else {
            av_opt_set(c->priv_data, "crf", hevc ? "24" : "20", 0);
        }
        c->thread_count = std::max(1, camera.encoderThreads);
        // x265 sizes its worker pool from its own parameter string, so the thread count has to be
        // repeated there.
        if (hevc && camera.encoderThreads > 1)
            params += ":pools=" + std::to_string(camera.encoderThreads);
        av_opt_set(c->priv_data, "forced-idr", "1", 0);
        // Private options only take effect when set before avcodec_open2, and the parameter string
        // is complete only here.
        av_opt_set(c->priv_data, hevc ? "x265-params" : "x264-params", params.c_str(), 0);
        break;
    }
    }
    if (const int rc = avcodec_open2(c.get(), codec, nullptr); rc < 0)
        throw std::runtime_error(std::string("cannot open encoder ") + name + ": " + AvError(rc));
    return c;
}

// Collects every packet the encoder has ready, in decode order. EAGAIN means it wants more
// pictures first, which is normal while B-frames or lookahead hold pictures back; EOF comes after
// the flush. Both end the loop without an error.
void Drain(AVCodecContext* c, AVPacket* packet, std::vector<StreamPacket>& out) {
    for (;;) {
        const int rc = avcodec_receive_packet(c, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0)
            throw std::runtime_error("encoding failed: " + AvError(rc));
        out.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size), packet->pts,
                       (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
    }
}

// Encodes pictures first .. first + count - 1 in one encoder session.
std::vector<StreamPacket> EncodeStream(const CameraOptions& camera, int first, int count) {
    // The session's picture numbers are positions in the whole recording, not in the session, so
    // packets from separate sessions can be joined without renumbering.
    auto c = OpenEncoder(camera);
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!frame || !packet)
        throw std::runtime_error("out of memory");
    frame->width = camera.width;
    frame->height = camera.height;
    frame->format = c->pix_fmt;
    frame->color_range = c->color_range;
    // The buffer is sized from the width, height and format set above, so those must come first.
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        throw std::runtime_error("out of memory");
    std::vector<StreamPacket> packets;
    for (int i = first; i < first + count; ++i) {
        // The encoder may still hold a reference to the picture sent in the previous round. This
        // gives the frame a buffer of its own in that case; drawing without it would change a
        // picture that is still waiting to be encoded.
        if (av_frame_make_writable(frame.get()) < 0)
            throw std::runtime_error("out of memory");
        TestPicture::Draw(camera.firstFrameNumber + i, camera.width, camera.height, frame->data[0],
                          frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                          frame->linesize[2]);
        // Draw has just repainted every pixel, so grain does not pile up from round to round in
        // the reused buffer.
        TestPicture::AddGrain(camera.firstFrameNumber + i, camera.grain, camera.width, camera.height,
                              frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                              frame->data[2], frame->linesize[2]);
        frame->pts = i;
        frame->quality = c->global_quality;
        // Every group starts with an intra picture at a fixed distance (libx264/libx265 make it an IDR
        // picture; libavcodec's own encoders place it by their GOP size).
        if (camera.codec == Codec::H264 || camera.codec == Codec::H265)
            frame->pict_type = i % camera.gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (const int rc = avcodec_send_frame(c.get(), frame.get()); rc < 0)
            throw std::runtime_error("encoding failed: " + AvError(rc));
        Drain(c.get(), packet.get(), packets);
    }
    // A null frame starts the flush. Pictures still held for reordering or lookahead come out only
    // now, and without this step the last group would be short.
    avcodec_send_frame(c.get(), nullptr);
    Drain(c.get(), packet.get(), packets);
    return packets;
}

// The length is compared first, so a payload shorter than the prefix gives false instead of being
// read past its end.
bool StartsWith(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The first NAL unit type after the leading start code, -1 when there is none.
int FirstNalType(const std::vector<uint8_t>& bytes, bool hevc) {
    size_t i = 0;
    while (i + 3 < bytes.size() && bytes[i] == 0)
        ++i;
    // Needs two or more zeros, then a 1, then at least one byte of NAL header. For empty input i
    // is 0, so the first test returns before the wrapped value of size() - 1 matters.
    if (i < 2 || i >= bytes.size() - 1 || bytes[i] != 1)
        return -1;
    // H.264 keeps the type in the low five bits: 0x67 gives 7. H.265 keeps it in the six bits
    // above the lowest: 0x40 gives 32.
    return hevc ? (bytes[i + 1] >> 1) & 0x3F : bytes[i + 1] & 0x1F;
}

} // namespace

// JPEG ignores the GOP length here just as Encode does when it sets the GOP to 1 for encoding; the
// two must agree or the group check fails.
int PayloadEncoder::PicturesPerEntry(const CameraOptions& camera) {
    return camera.codec == Codec::Jpeg ? 1 : camera.gop;
}

// Copies byte by byte and replaces each 00 00 01. With 00 00 00 01 67 the first zero is copied,
// then taken back when the match begins at the second, so the result is 00 00 01 67 for 3 bytes
// and 00 00 00 01 67 for 4. At most one preceding zero is absorbed. NAL payloads cannot contain 00
// 00 01 because of emulation prevention, so only real start codes match.
std::vector<uint8_t> PayloadEncoder::RewriteStartCodes(const std::vector<uint8_t>& stream, int bytes) {
    std::vector<uint8_t> out;
    out.reserve(stream.size() + stream.size() / 64);
    size_t i = 0;
    const size_t n = stream.size();
    while (i < n) {
        if (i + 2 < n && stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            // A zero right before "00 00 01" belongs to a four-byte start code.
            if (!out.empty() && out.back() == 0)
                out.pop_back();
            if (bytes == 4)
                out.push_back(0);
            out.insert(out.end(), {0, 0, 1});
            i += 3;
        } else {
            out.push_back(stream[i++]);
        }
    }
    return out;
}

std::vector<EncodedGroup> PayloadEncoder::Encode(const CameraOptions& camera, int pictureCount) {
    // The chroma planes have half the width and height, so odd sizes would not divide evenly.
    if (camera.width < 16 || camera.height < 16 || camera.width % 2 || camera.height % 2)
        throw std::runtime_error("picture size must be even and at least 16x16");
    if (camera.fps < 1 || camera.fps > 120)
        throw std::runtime_error("frame rate must be 1 to 120");
    if (camera.gop < 1)
        throw std::runtime_error("GOP length must be at least 1");
    if (camera.bFrames < 0 || camera.bFrames > 4 ||
        (camera.bFrames > 0 &&
         (camera.codec == Codec::Jpeg || camera.codec == Codec::MxPeg || camera.codec == Codec::H263)))
        throw std::runtime_error("B-frames need mpeg4, h264 or h265 (0 to 4)");
    if (camera.codec == Codec::H263 && !IsH263Size(camera.width, camera.height))
        throw std::runtime_error("H.263 needs a standard picture size (e.g. 352x288)");
    if (camera.startCodeBytes != 3 && camera.startCodeBytes != 4)
        throw std::runtime_error("start codes are 3 or 4 bytes");
    if (camera.grain < 0 || camera.grain > 64)
        throw std::runtime_error("grain must be 0 to 64");
    if (camera.bitRateKbps < 0 || camera.bitRateKbps > 1000000 ||
        (camera.bitRateKbps > 0 && camera.codec != Codec::H264 && camera.codec != Codec::H265))
        throw std::runtime_error("a bit rate needs h264 or h265 (up to 1000000 kb/s)");
    if (camera.encoderThreads < 1 || camera.encoderThreads > 64)
        throw std::runtime_error("encoder threads must be 1 to 64");

    // MxPEG leaves after the option checks; the grouping and header checks below do not apply to
    // it.
    if (camera.codec == Codec::MxPeg)
        return MxpegSynthesizer::Encode(camera, pictureCount);

    CameraOptions encoding = camera;
    if (camera.codec == Codec::Jpeg)
        encoding.gop = 1;
    std::vector<StreamPacket> packets;
    if (camera.codec == Codec::H264 || camera.codec == Codec::H265) {
        packets = EncodeStream(encoding, 0, pictureCount);
    } else {
        // libavcodec's own encoders place intra pictures by their own rules when B-frames are on; one
        // session per group gives exact closed groups, each with its stream headers in front.
        for (int first = 0; first < pictureCount; first += encoding.gop) {
            // The last session takes what is left: 30 pictures with a GOP of 12 are encoded as 12,
            // 12 and 6.
            std::vector<StreamPacket> group =
                EncodeStream(encoding, first, std::min(encoding.gop, pictureCount - first));
            // Exactly the first packet of a session counts as key, whatever the encoder flagged,
            // so the grouping below opens one group per session.
            if (!group.empty())
                group.front().key = true;
            for (size_t k = 1; k < group.size(); ++k)
                group[k].key = false;
            packets.insert(packets.end(), group.begin(), group.end());
        }
    }

    std::vector<EncodedGroup> groups;
    for (const StreamPacket& packet : packets) {
        // The first packet opens a group even when it is not flagged as key, so groups.back() is
        // valid below.
        if (packet.key || groups.empty())
            groups.emplace_back();
        groups.back().bytes.insert(groups.back().bytes.end(), packet.bytes.begin(), packet.bytes.end());
        groups.back().pictures.push_back(static_cast<int>(packet.pts));
    }
    const int per = PicturesPerEntry(camera);
    const bool annexB = camera.codec == Codec::H264 || camera.codec == Codec::H265;
    for (size_t g = 0; g < groups.size(); ++g) {
        EncodedGroup& group = groups[g];
        // Packets arrive in decode order, for example 0, 3, 1, 2 with two B-frames; the list is
        // kept in display order.
        std::sort(group.pictures.begin(), group.pictures.end());
        // With 30 pictures and 12 per entry, groups 0 and 1 must hold 12 and group 2 must hold 6.
        // A surplus group gets an expectation of zero or less and fails the size comparison.
        const int expected = std::min<int>(per, pictureCount - static_cast<int>(g) * per);
        bool closed = static_cast<int>(group.pictures.size()) == expected;
        for (int k = 0; closed && k < expected; ++k)
            closed = group.pictures[k] == static_cast<int>(g) * per + k;
        if (!closed)
            throw std::runtime_error(std::string(CodecName(camera.codec)) +
                                     " encoder did not produce closed groups of pictures");
        if (annexB)
            group.bytes = RewriteStartCodes(group.bytes, camera.startCodeBytes);
        // H.263 has no separate stream headers to look for, so it keeps this value through the
        // default case.
        bool headers = true;
        switch (camera.codec) {
        case Codec::Mpeg4:
            headers = StartsWith(group.bytes, {0, 0, 1, 0xB0});
            break;
        case Codec::H264:
            // Type 7 is the H.264 sequence parameter set; the 32 below is the H.265 video
            // parameter set. A group must begin with it to be decodable on its own.
            headers = FirstNalType(group.bytes, false) == 7;
            break;
        case Codec::H265:
            headers = FirstNalType(group.bytes, true) == 32;
            break;
        case Codec::Jpeg:
            headers = StartsWith(group.bytes, {0xFF, 0xD8});
            break;
        default:
            break;
        }
        if (!headers)
            throw std::runtime_error(std::string(CodecName(camera.codec)) +
                                     " group does not start with its stream headers");
    }
    // The loop above only sees groups that exist. This catches missing ones at the end: 2 groups
    // of 12 cover 24 of 30 pictures.
    if (static_cast<int>(groups.size()) * per < pictureCount)
        throw std::runtime_error("encoder lost pictures");
    return groups;
}

} // namespace make_export
