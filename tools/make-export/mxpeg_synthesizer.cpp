/*
 * Builds groups of MxPEG pictures from drawn test pictures: each group opens with a complete JPEG
 * and continues with delta pictures that hold only the macroblocks that changed.
 * MxpegSynthesizer::Encode draws each picture, compares it block by block with the one before and
 * hands the resulting flags to DeltaPicture. That function packs the flagged blocks into a narrow
 * strip, encodes it with the same EncodeJpeg that makes the key pictures, and puts the tables, an
 * MXM bitmask and the scan together as a new picture. The only state carried between pictures is
 * the previous drawn picture, so they have to be made in order.
 */
#include "tools/make-export/mxpeg_synthesizer.h"

#include "tools/make-export/test_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace make_export {

namespace {

// A 4:2:0 picture without row padding: the stride is the width for luma and half of it for chroma.
// 320x240 takes 76800 luma bytes and 19200 for each chroma plane.
struct Planes {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
    // v takes its size from u, which works because members are initialised in the order of their
    // declaration.
    Planes(int w, int h) : width(w), height(h), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size()) {}
};

// Picture index 3 of a camera whose firstFrameNumber is 100 shows frame number 103.
Planes DrawPicture(const CameraOptions& camera, int index) {
    Planes p(camera.width, camera.height);
    TestPicture::Draw(camera.firstFrameNumber + index, p.width, p.height, p.y.data(), p.width, p.u.data(),
                      p.width / 2, p.v.data(), p.width / 2);
    return p;
}

// One baseline JPEG of `p` from libavcodec's Motion JPEG encoder.
std::vector<uint8_t> EncodeJpeg(const Planes& p) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        throw std::runtime_error("encoder not available: mjpeg");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // The libav free functions accept null pointers, so this also works when only some of the
    // allocations succeeded.
    auto release = [&] {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&c);
    };
    std::vector<uint8_t> out;
    try {
        if (!c || !frame || !packet)
            throw std::runtime_error("out of memory");
        c->width = p.width;
        c->height = p.height;
        c->pix_fmt = AV_PIX_FMT_YUVJ420P;
        c->color_range = AVCOL_RANGE_JPEG;
        c->time_base = AVRational{1, 25};
        c->thread_count = 1;
        // A fixed quantiser of 3, in libavcodec's lambda units, applies to key pictures and delta
        // strips alike.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 3;
        if (avcodec_open2(c, codec, nullptr) < 0)
            throw std::runtime_error("cannot open encoder mjpeg");
        frame->width = p.width;
        frame->height = p.height;
        frame->format = AV_PIX_FMT_YUVJ420P;
        frame->color_range = AVCOL_RANGE_JPEG;
        frame->quality = c->global_quality;
        if (av_frame_get_buffer(frame, 0) < 0)
            throw std::runtime_error("out of memory");
        // Rows are copied one at a time because linesize may be larger than the width for
        // alignment.
        for (int r = 0; r < p.height; ++r)
            std::memcpy(frame->data[0] + r * frame->linesize[0], &p.y[size_t(r) * p.width], p.width);
        for (int r = 0; r < p.height / 2; ++r) {
            std::memcpy(frame->data[1] + r * frame->linesize[1], &p.u[size_t(r) * (p.width / 2)],
                        p.width / 2);
            std::memcpy(frame->data[2] + r * frame->linesize[2], &p.v[size_t(r) * (p.width / 2)],
                        p.width / 2);
        }
        // One frame in, one packet out: Motion JPEG has no reordering, and a single thread adds no
        // delay, so no flush is needed.
        if (avcodec_send_frame(c, frame) < 0 || avcodec_receive_packet(c, packet) < 0)
            throw std::runtime_error("mjpeg encoding failed");
        // The bytes are copied out before release() frees the packet that owns them.
        out.assign(packet->data, packet->data + packet->size);
    } catch (...) {
        release();
        throw;
    }
    release();
    return out;
}

// Splits a JPEG into its marker segments; the scan segment (SOS) keeps its entropy-coded data.
struct Segment {
    uint8_t marker;
    std::vector<uint8_t> bytes; // the whole segment, marker included
};

// The result leaves out SOI and EOI, so a caller that reassembles a picture has to write both
// itself.
std::vector<Segment> SplitJpeg(const std::vector<uint8_t>& jpeg) {
    std::vector<Segment> segments;
    size_t i = 2; // after SOI
    // A marker and its length take four bytes. An EOI that ends the data has only two left, so it
    // ends the loop here.
    while (i + 4 <= jpeg.size()) {
        if (jpeg[i] != 0xFF)
            throw std::runtime_error("unexpected JPEG layout");
        const uint8_t marker = jpeg[i + 1];
        if (marker == 0xD9)
            break;
        // The length counts its own two bytes but not the marker: a segment at 20 with length 67
        // ends at 20 + 2 + 67 = 89.
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        size_t end = i + 2 + length;
        if (marker == 0xDA) { // entropy-coded data runs to the next marker that is not a stuffed 0xFF00
            while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0x00))
                ++end;
        }
        // Checked before the copy, which would otherwise read past the end of the buffer.
        if (end > jpeg.size())
            throw std::runtime_error("unexpected JPEG layout");
        segments.push_back({marker, std::vector<uint8_t>(jpeg.begin() + i, jpeg.begin() + end)});
        i = end;
    }
    return segments;
}

// The delta picture that codes the macroblocks flagged in `coded` of `picture`.
std::vector<uint8_t> DeltaPicture(const Planes& picture, const std::vector<bool>& coded, int mbColumns,
                                  int mbRows) {
    // At least one flag must be set, which Encode ensures, or the strip would have no width. Three
    // flags give a strip of 48x16 luma and 24x8 chroma samples.
    const int count = static_cast<int>(std::count(coded.begin(), coded.end(), true));
    // The flagged macroblocks side by side in one macroblock row: its scan codes exactly those blocks in
    // raster order with the DC prediction running from one coded block to the next, as a decoder that
    // skips the other macroblocks reads them.
    Planes strip(16 * count, 16);
    int slot = 0;
    for (int mb = 0; mb < mbColumns * mbRows; ++mb) {
        if (!coded[mb])
            continue;
        // With 20 columns, macroblock 25 is column 5 of row 1, so its luma starts at (80, 16).
        const int mx = mb % mbColumns, my = mb / mbColumns;
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                const int sx = std::min(picture.width - 1, mx * 16 + c);
                const int sy = std::min(picture.height - 1, my * 16 + r);
                strip.y[size_t(r) * strip.width + slot * 16 + c] = picture.y[size_t(sy) * picture.width + sx];
            }
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                const int sx = std::min(picture.width / 2 - 1, mx * 8 + c);
                const int sy = std::min(picture.height / 2 - 1, my * 8 + r);
                const size_t from = size_t(sy) * (picture.width / 2) + sx;
                const size_t to = size_t(r) * (strip.width / 2) + slot * 8 + c;
                strip.u[to] = picture.u[from];
                strip.v[to] = picture.v[from];
            }
        // Slots advance only for flagged blocks, in raster order, so the n-th set bit of the
        // bitmask belongs to the n-th block of the scan.
        ++slot;
    }
    std::vector<uint8_t> out = {0xFF, 0xD8};
    std::vector<uint8_t> scan;
    // The strip's frame header is dropped, since it states the size of the strip and not of the
    // picture.
    for (const Segment& s : SplitJpeg(EncodeJpeg(strip))) {
        if (s.marker == 0xDB || s.marker == 0xC4) // quantisation and Huffman tables
            out.insert(out.end(), s.bytes.begin(), s.bytes.end());
        else if (s.marker == 0xDA)
            scan = s.bytes;
    }
    if (scan.empty())
        throw std::runtime_error("mjpeg produced no scan");
    // The bitmask goes in front of the scan, so a reader knows where the blocks belong before it
    // meets them.
    const std::vector<uint8_t> mxm = MxpegSynthesizer::MxmSegment(mbColumns, mbRows, coded);
    out.insert(out.end(), mxm.begin(), mxm.end());
    out.insert(out.end(), scan.begin(), scan.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// Compares drawn samples, not decoded ones, so coding loss never flags a block. Both pictures must
// have the same size; blocks at the right and bottom edges are compared only as far as the picture
// reaches.
bool MacroblockDiffers(const Planes& a, const Planes& b, int mx, int my) {
    for (int r = my * 16; r < std::min(a.height, my * 16 + 16); ++r)
        if (std::memcmp(&a.y[size_t(r) * a.width + mx * 16], &b.y[size_t(r) * b.width + mx * 16],
                        std::min(16, a.width - mx * 16)) != 0)
            return true;
    // Chroma is checked as well, so a change of colour at equal brightness still counts.
    const int cw = a.width / 2;
    for (int r = my * 8; r < std::min(a.height / 2, my * 8 + 8); ++r) {
        const size_t at = size_t(r) * cw + mx * 8;
        const size_t n = std::min(8, cw - mx * 8);
        if (std::memcmp(&a.u[at], &b.u[at], n) != 0 || std::memcmp(&a.v[at], &b.v[at], n) != 0)
            return true;
    }
    return false;
}

} // namespace

std::vector<uint8_t> MxpegSynthesizer::MxmSegment(int mbColumns, int mbRows, const std::vector<bool>& coded) {
    // One bit per macroblock, rounded up to bytes: 20x15 gives 300 bits, 38 bytes and a length of
    // 2 + 12 + 38 = 52.
    const size_t maskBytes = (size_t(mbColumns) * mbRows + 7) / 8;
    const size_t length = 2 + 12 + maskBytes;
    if (length > 0xFFFF)
        throw std::runtime_error("picture too large for an MXM bitmask");
    // The segment length is stored high byte first, as JPEG demands, but the macroblock counts low
    // byte first.
    std::vector<uint8_t> s = {0xFF,
                              0xFE,
                              uint8_t(length >> 8),
                              uint8_t(length),
                              'M',
                              'X',
                              'M',
                              0,
                              uint8_t(mbColumns),
                              uint8_t(mbColumns >> 8),
                              uint8_t(mbRows),
                              uint8_t(mbRows >> 8),
                              0,
                              0,
                              0,
                              0};
    std::vector<uint8_t> mask(maskBytes, 0);
    // The highest bit comes first: macroblock 10 sets 0x20 in byte 1. coded must not hold more
    // flags than mbColumns * mbRows, or the write would leave the mask.
    for (size_t i = 0; i < coded.size(); ++i)
        if (coded[i])
            mask[i / 8] |= uint8_t(0x80 >> (i % 8));
    s.insert(s.end(), mask.begin(), mask.end());
    return s;
}

// 25 pictures with a gop of 10 give groups of 10, 10 and 5. gop must not be 0, as it is used as a
// divisor.
std::vector<EncodedGroup> MxpegSynthesizer::Encode(const CameraOptions& camera, int pictureCount) {
    const int mbColumns = (camera.width + 15) / 16, mbRows = (camera.height + 15) / 16;
    std::vector<EncodedGroup> groups;
    // Stays null until the first picture is done. Picture 0 is always a key picture, so the
    // comparison below never meets a null pointer.
    std::unique_ptr<Planes> previous;
    for (int i = 0; i < pictureCount; ++i) {
        Planes picture = DrawPicture(camera, i);
        std::vector<uint8_t> bytes;
        if (i % camera.gop == 0) {
            groups.emplace_back();
            bytes = EncodeJpeg(picture);
        } else {
            std::vector<bool> coded(size_t(mbColumns) * mbRows, false);
            for (int my = 0; my < mbRows; ++my)
                for (int mx = 0; mx < mbColumns; ++mx)
                    coded[size_t(my) * mbColumns + mx] = MacroblockDiffers(picture, *previous, mx, my);
            if (std::find(coded.begin(), coded.end(), true) == coded.end())
                coded[0] = true; // a scan needs at least one macroblock
            bytes = DeltaPicture(picture, coded, mbColumns, mbRows);
        }
        groups.back().bytes.insert(groups.back().bytes.end(), bytes.begin(), bytes.end());
        // Stores the index counted from 0, not the frame number drawn into the picture.
        groups.back().pictures.push_back(i);
        // Key pictures are kept here too, since the first delta of a group is compared with its
        // key picture. The move has to come after the encoding, which still reads the planes.
        previous = std::make_unique<Planes>(std::move(picture));
    }
    return groups;
}

} // namespace make_export
