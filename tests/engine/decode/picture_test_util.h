/*
 * Builds deterministic pictures for decode tests and serialises them into the byte layout ffmpeg
 * reads. MakePicture fills planes or packed pixels from the same three position formulas, so a
 * test can predict any sample from its coordinates. RawForFfmpeg takes such a picture, names the
 * matching pixel format and reorders chroma where the two layouts differ. Both sides have to agree
 * that plane 1 holds Cr and plane 2 Cb in I420, while NV12 interleaves Cb before Cr.
 */
#pragma once
// Builders of small test pictures with smooth, position-dependent content, and the raw bytes
// the ffmpeg command line reads for the same picture.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/decode/decoded_video_frame.h"

namespace picturetest {

// Move-only owner whose deleter is a plain function pointer. A default-constructed Frame holds
// null and must not be dereferenced.
struct Frame {
    std::unique_ptr<DecodedVideoFrame, void (*)(DecodedVideoFrame*)> p{nullptr, nullptr};
    DecodedVideoFrame* operator->() const { return p.get(); }
    DecodedVideoFrame& operator*() const { return *p; }
};

inline Frame Own(DecodedVideoFrame* f) {
    // The picture is given back through Release() and not through delete.
    return Frame{{f, [](DecodedVideoFrame* x) { x->Release(); }}};
}

// Brightness rises to the right and downwards. At 16x8 the last pixel gives 20 + 168 + 43 = 231;
// the sum stays below 250, so the cast never wraps. A zero size divides by 1.
inline uint8_t LumaAt(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return uint8_t(20 + (x * 180) / (w ? w : 1) + (y * 50) / (h ? h : 1));
}
// The modulo keeps Cb within 100 to 199 and Cr within 81 to 200, so neither wraps in a byte.
inline uint8_t CbAt(uint32_t x, uint32_t y) { return uint8_t(100 + (x + y) % 100); }
inline uint8_t CrAt(uint32_t x, uint32_t y) { return uint8_t(200 - (2 * x + y) % 120); }

// A picture of the format (1, 4, 8, 16, 128) filled with a smooth pattern.
inline Frame MakePicture(uint32_t w, uint32_t h, int format, int layout = 0) {
    Frame f = Own(new DecodedVideoFrame());
    f->SetFormat(int(w), int(h), format);
    f->SetSourcePixelLayout(layout);
    uint8_t* p0 = nullptr;
    if (format == FRAME_FORMAT_I420 || format == FRAME_FORMAT_NV12) {
        f->GetPlaneY(&p0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                p0[y * w + x] = LumaAt(x, y, w, h);
        uint8_t* p1 = nullptr;
        f->GetPlane1(&p1);
        if (format == FRAME_FORMAT_I420) {
            uint8_t* p2 = nullptr;
            f->GetPlane2(&p2);
            for (uint32_t y = 0; y < h / 2; ++y)
                for (uint32_t x = 0; x < w / 2; ++x) {
                    p1[y * (w / 2) + x] = CrAt(x, y);
                    p2[y * (w / 2) + x] = CbAt(x, y);
                }
        } else {
            for (uint32_t y = 0; y < h / 2; ++y)
                for (uint32_t x = 0; x < w / 2; ++x) {
                    // An NV12 chroma row is w bytes long, with the pair for column x at bytes 2x
                    // and 2x + 1.
                    p1[y * w + 2 * x] = CbAt(x, y);
                    p1[y * w + 2 * x + 1] = CrAt(x, y);
                }
        }
        return f;
    }
    const uint32_t bpp = format == FRAME_FORMAT_BGR24 ? 3 : 4;
    if (bpp == 3)
        f->GetBufferBGR(&p0);
    else
        f->GetBuffer32(&p0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* px = p0 + (size_t(y) * w + x) * bpp;
            // Blue swaps the coordinates, so it changes twice as fast down the picture as across
            // it, unlike green.
            const uint8_t r = LumaAt(x, y, w, h), g = CbAt(x, y), b = CrAt(y, x);
            if (format == FRAME_FORMAT_RGB32) {
                px[0] = r;
                px[1] = g;
                px[2] = b;
                px[3] = 255;
            } else {
                px[0] = b;
                px[1] = g;
                px[2] = r;
                if (bpp == 4)
                    px[3] = 7;
            }
        }
    return f;
}

// The same picture as the ffmpeg command line reads it (-f rawvideo -pix_fmt <name>):
// planar chroma of ceil(w/2) x ceil(h/2), the last column/row repeated for odd sizes.
inline std::vector<uint8_t> RawForFfmpeg(const DecodedVideoFrame& f, std::string* pixFmt) {
    const uint32_t w = f.GetWidth(), h = f.GetHeight();
    const uint32_t pw = (w + 1) / 2, ph = (h + 1) / 2;
    std::vector<uint8_t> raw;
    // Here which is 0 for Cb and 1 for Cr. The picture stores only w/2 by h/2 samples, so the
    // extra column or row of an odd size is clamped to the last stored one: with w = 5, pw is 3
    // and x = 2 reads column 1. Below two pixels there is no sample, and w / 2 - 1 would wrap, so
    // neutral 128 is returned.
    auto chroma = [&](uint32_t x, uint32_t y, int which) -> uint8_t {
        if (w < 2 || h < 2)
            return 128;
        x = std::min(x, w / 2 - 1);
        y = std::min(y, h / 2 - 1);
        if (f.GetFormat() == FRAME_FORMAT_I420)
            return (which == 0 ? f.GetPlane2Data() : f.GetPlane1Data())[y * (w / 2) + x];
        return f.GetPlane1Data()[y * w + 2 * x + which];
    };
    switch (f.GetFormat()) {
    case FRAME_FORMAT_I420:
    case FRAME_FORMAT_NV12:
        *pixFmt = f.GetSourcePixelLayout() == 12 ? "yuvj420p" : "yuv420p";
        raw.assign(f.GetPlane0(), f.GetPlane0() + size_t(w) * h);
        // The whole Cb plane goes out before Cr, which also separates NV12's interleaved pairs.
        for (int which = 0; which < 2; ++which)
            for (uint32_t y = 0; y < ph; ++y)
                for (uint32_t x = 0; x < pw; ++x)
                    raw.push_back(chroma(x, y, which));
        return raw;
    case FRAME_FORMAT_BGR24:
        *pixFmt = "bgr24";
        return {f.GetPlane0(), f.GetPlane0() + size_t(w) * h * 3};
    case FRAME_FORMAT_RGB32:
        *pixFmt = "rgba";
        return {f.GetPlane0(), f.GetPlane0() + size_t(w) * h * 4};
    case FRAME_FORMAT_BGR32:
        *pixFmt = "bgr0";
        return {f.GetPlane0(), f.GetPlane0() + size_t(w) * h * 4};
    default:
        // For other formats the result is empty and pixFmt keeps its old value.
        return {};
    }
}

} // namespace picturetest
