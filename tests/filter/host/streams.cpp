/*
 * Makes small compressed streams and the reference pictures that decoded output is compared with.
 * MakeStream writes an elementary stream file, through the ffmpeg command line or the MxPEG
 * synthesizer, and cuts the same bytes into one-picture packets. ParameterSetsOnlyAtStart derives
 * a variant of such a stream with its own file, and DecodeWithFfmpeg decodes whatever file `path`
 * names. The file and the packets therefore have to stay in step, or the reference describes
 * another stream. Failures show as empty packets or empty picture lists, not as exceptions thrown
 * here.
 */
#include "tests/filter/host/streams.h"

#include "tests/support/test_support.h"
#include "tools/make-export/mxpeg_synthesizer.h"

#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

namespace filterhost {

// The letter case counts: CodecSubtype builds the FourCC from these four characters, so "avc1" and
// "AVC1" would give different subtypes. The name also goes into the stream's file name.
const char* CodecName(Codec codec) {
    switch (codec) {
    case Codec::H264:
        return "H264";
    case Codec::Avc1:
        return "avc1";
    case Codec::H263:
        return "h263";
    case Codec::Mxpg:
        return "MXPG";
    case Codec::Dx50:
        return "DX50";
    case Codec::Mjpg:
        return "MJPG";
    case Codec::Hevc:
        return "HEVC";
    }
    return "";
}

GUID CodecSubtype(Codec codec) {
    const std::string name = CodecName(codec);
    return FourCCSubtype(MakeFourCC(name[0], name[1], name[2], name[3]));
}

namespace {

// `keys` must not be null and gets one flag per packet, so both lists share their indexes. An
// unknown demuxer or a file that does not open gives an empty list; a failed avformat_open_input
// frees the context itself, so the early return has nothing to close.
std::vector<std::vector<uint8_t>> ReadPackets(const std::string& path, const std::string& demuxer,
                                              std::vector<bool>* keys) {
    std::vector<std::vector<uint8_t>> packets;
    const AVInputFormat* format = av_find_input_format(demuxer.c_str());
    AVFormatContext* context = nullptr;
    if (!format || avformat_open_input(&context, path.c_str(), format, nullptr) < 0)
        return packets;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        // Copied out before the unref below, which gives up the packet's buffer.
        packets.emplace_back(packet->data, packet->data + packet->size);
        keys->push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return packets;
}

// MxPEG pictures are whole JPEG-like images: SOI to EOI.
std::vector<std::vector<uint8_t>> SplitPictures(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> pictures;
    size_t start = 0;
    // Only the end marker FF D9 is looked for; the next picture starts right behind it. With the
    // marker at bytes 10 and 11 the first picture is bytes 0 to 11 and `start` becomes 12. Bytes
    // after the last marker belong to no picture and are dropped.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD9) {
            pictures.emplace_back(bytes.begin() + ptrdiff_t(start), bytes.begin() + ptrdiff_t(i + 2));
            start = i + 2;
            ++i;
        }
    }
    return pictures;
}

// Annex B units: each from its start code (three or four bytes) to the next one.
std::vector<std::pair<size_t, size_t>> NalUnits(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            // A zero just before 00 00 01 is taken as part of a four-byte start code. For 00 00 00
            // 01 67 the match is at i = 1 and the unit starts at 0, so no stray zero is left on
            // the unit before it.
            starts.push_back(i > 0 && bytes[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    std::vector<std::pair<size_t, size_t>> units;
    for (size_t k = 0; k < starts.size(); ++k)
        units.emplace_back(starts[k], k + 1 < starts.size() ? starts[k + 1] : bytes.size());
    return units;
}

bool IsParameterSet(Codec codec, const std::vector<uint8_t>& bytes, size_t unit) {
    // `unit` is the offset of a start code, not of the header: the loop skips its zeros, and the
    // increment after it steps over the 01. A start code with nothing behind it is no parameter
    // set.
    size_t header = unit;
    while (header < bytes.size() && bytes[header] == 0)
        ++header;
    if (++header >= bytes.size())
        return false;
    if (codec == Codec::Hevc) {
        // H.265 keeps the type in bits 1 to 6 of the first header byte: 0x40 gives 32 (VPS), 0x42
        // gives 33 (SPS), 0x44 gives 34 (PPS).
        const int type = (bytes[header] >> 1) & 0x3F;
        return type >= 32 && type <= 34;
    }
    // H.264 keeps the type in the low five bits: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS).
    const int type = bytes[header] & 0x1F;
    return type == 7 || type == 8;
}

} // namespace

// The number of packets does not change, so the copied `gop` and `keys` still fit. `sets` is
// appended to, not cleared, and is filled whether or not `everywhere` is set.
Stream ParameterSetsOnlyAtStart(const Stream& stream, bool everywhere, std::vector<uint8_t>* sets) {
    Stream s = stream;
    s.path = stream.path + (everywhere ? ".nops.es" : ".ps1.es");
    std::vector<uint8_t> all;
    for (size_t i = 0; i < s.packets.size(); ++i) {
        const std::vector<uint8_t>& in = stream.packets[i];
        std::vector<uint8_t> out;
        for (const auto& [from, to] : NalUnits(in)) {
            const bool set = IsParameterSet(stream.codec, in, from);
            if (set && i == 0 && sets)
                sets->insert(sets->end(), in.begin() + ptrdiff_t(from), in.begin() + ptrdiff_t(to));
            if (!set || (i == 0 && !everywhere))
                out.insert(out.end(), in.begin() + ptrdiff_t(from), in.begin() + ptrdiff_t(to));
        }
        s.packets[i] = out;
        all.insert(all.end(), out.begin(), out.end());
    }
    testsupport::WriteFile(s.path, all);
    return s;
}

Stream MakeStream(Codec codec, const std::string& folder, int width, int height, int frames, int gop,
                  int bframes) {
    Stream s;
    s.codec = codec;
    s.width = width;
    s.height = height;
    // Every Motion JPEG picture is a key picture, and a group of 1 makes Key() say so for each
    // index. For the other codecs `gop` must be at least 1, since Key() divides by it when there
    // are no demuxer flags.
    s.gop = codec == Codec::Mjpg ? 1 : gop;
    s.bframes = bframes;
    const std::string bf = std::to_string(bframes);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string g = std::to_string(gop);
    std::string encoder;
    switch (codec) {
    case Codec::H264:
    case Codec::Avc1:
        s.demuxer = "h264";
        // Equal keyint and min-keyint with scene cuts off put a key picture at exactly every `gop`
        // pictures, which Key() relies on when the stream has no B-pictures. Fixed B-picture
        // placement and closed groups keep the structure predictable.
        encoder = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -x264-params keyint=" + g +
                  ":min-keyint=" + g + ":scenecut=0:bframes=" + bf + ":b-adapt=0:open-gop=0:log-level=error";
        break;
    case Codec::Hevc:
        s.demuxer = "hevc";
        encoder = "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params keyint=" + g +
                  ":min-keyint=" + g + ":scenecut=0:bframes=0:open-gop=0:log-level=error";
        break;
    case Codec::H263:
        s.demuxer = "h263";
        encoder = "-c:v h263 -g " + g;
        break;
    case Codec::Dx50:
        s.demuxer = "m4v";
        // The huge scene-change threshold keeps the encoder from inserting key pictures between
        // the regular ones.
        encoder = "-c:v mpeg4 -bf " + bf + " -g " + g + " -sc_threshold 1000000000";
        break;
    case Codec::Mjpg:
        s.demuxer = "mjpeg";
        encoder = "-c:v mjpeg -pix_fmt yuvj422p -q:v 4";
        break;
    case Codec::Mxpg:
        s.demuxer = "mxg";
        break;
    }
    // Named by everything that shapes it: streams of one codec and size may differ in length and
    // groups.
    s.path = folder + "/" + CodecName(codec) + "_" + size + "_" + std::to_string(frames) + "_g" + g +
             (bframes ? "_b" + bf : "") + ".es";
    if (codec == Codec::Mxpg) {
        make_export::CameraOptions camera;
        camera.codec = make_export::Codec::MxPeg;
        camera.width = width;
        camera.height = height;
        camera.gop = gop;
        std::vector<uint8_t> bytes;
        // The groups are joined first and then cut at the end markers, because a packet must hold
        // one picture whatever a group holds. `keys` stays empty, so Key() counts by `gop`.
        for (const auto& group : make_export::MxpegSynthesizer::Encode(camera, frames))
            bytes.insert(bytes.end(), group.bytes.begin(), group.bytes.end());
        testsupport::WriteFile(s.path, bytes);
        s.packets = SplitPictures(bytes);
        return s;
    }
    const std::string command = "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=" + size +
                                ":rate=10 -frames:v " + std::to_string(frames) + " " + encoder + " -f " +
                                s.demuxer + " -y " + testsupport::ShellQuote(s.path) + " 2>&1";
    // On failure the stream keeps its path and demuxer but has no packets, which is what callers
    // test.
    if (testsupport::Run(command) != 0)
        return s;
    // Reordered streams take their key flags from the demuxer: their key pictures need not stand
    // every `gop` packets in decode order.
    std::vector<bool> keys;
    s.packets = ReadPackets(s.path, s.demuxer, &keys);
    if (bframes > 0)
        s.keys = keys;
    return s;
}

std::vector<std::vector<uint8_t>> DecodeWithFfmpeg(const Stream& stream, const std::string& pixfmt,
                                                   size_t frameBytes, const std::string& vf) {
    // Indexing is valid even after a failed run: the result has one entry per output, then empty.
    return DecodeWithFfmpeg(stream, std::vector<RawOutput>{{pixfmt, frameBytes, vf}})[0];
}

std::vector<std::vector<std::vector<uint8_t>>> DecodeWithFfmpeg(const Stream& stream,
                                                                const std::vector<RawOutput>& outputs) {
    std::string input = stream.path;
    if (stream.codec == Codec::Mxpg) {
        // The command line's MxPEG demuxer drops the pictures of its last read-ahead block.
        std::vector<uint8_t> padded = testsupport::ReadFile(stream.path);
        padded.resize(padded.size() + 8192, 0);
        // The padding goes into a separate file, so the original still matches the packets.
        input = stream.path + ".padded";
        testsupport::WriteFile(input, padded);
    }
    // The conversions run in one slice, as the plug-in's single sws_scale call does. The command
    // line otherwise splits each conversion into one slice per filter thread (a thread per core,
    // and one more), and libswscale's unscaled 4:2:0 to YUYV converter pairs rows from a slice's
    // first row: in a slice that starts at an odd row, every row after the first takes the chroma
    // row of the pair above (176 x 144 at 16 threads: slices of 9 rows, wrong from row 10 on).
    // The reference would then depend on the machine's core count.
    std::string command = "ffmpeg -v error -nostdin -filter_threads 1 -f " + stream.demuxer + " -i " +
                          testsupport::ShellQuote(input);
    std::vector<std::string> files;
    for (size_t k = 0; k < outputs.size(); ++k) {
        files.push_back(stream.path + "." + std::to_string(k) + ".raw");
        // ffmpeg applies these options only to the next output file, so each output repeats them.
        // Passthrough writes each decoded picture once; otherwise pictures could be repeated or
        // dropped to fit a frame rate, and indexes would no longer match. `vf` enters the shell
        // line unquoted, so it must already be fit for the shell.
        command += " -map 0:v -fps_mode passthrough -sws_flags neighbor " +
                   (outputs[k].vf.empty() ? "" : "-vf " + outputs[k].vf + " ") + "-pix_fmt " +
                   outputs[k].pixfmt + " -f rawvideo -y " + testsupport::ShellQuote(files.back());
    }
    command += " 2>&1";
    std::vector<std::vector<std::vector<uint8_t>>> results(outputs.size());
    if (testsupport::Run(command) != 0)
        return results;
    for (size_t k = 0; k < outputs.size(); ++k) {
        const std::vector<uint8_t> raw = testsupport::ReadFile(files[k]);
        const size_t frameBytes = outputs[k].frameBytes;
        // A zero `frameBytes` gives no pictures instead of an endless loop, and an incomplete last
        // picture is dropped: 80000 bytes at 38016 per picture (176 x 144 in 4:2:0) give two
        // pictures and leave 3968 bytes unused.
        for (size_t at = 0; frameBytes && at + frameBytes <= raw.size(); at += frameBytes)
            results[k].emplace_back(raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + frameBytes));
    }
    return results;
}

} // namespace filterhost
