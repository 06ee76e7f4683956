// Pixel-format conversions of DecodedVideoFrame. Colour conversion always runs through
// libswscale with BT.601 coefficients (limited range for YUV, full range for YUVJ); geometric
// operations (region magnification, turning, weaving) are plain byte moves.
//
// Every operation checks the plane sizes it reads against the picture's width and height
// first, so a picture whose buffers do not match its format is refused, never over-read.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/decode/decoded_video_frame.h"
#include "engine/util/scoped_trace.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// FFmpeg 3.x numbers of the full-range (JPEG) planar layouts a decoder may report.
constexpr int32_t kLayoutYuvj420p = 12;
constexpr int32_t kLayoutYuvj422p = 13;

bool IsFullRangeLayout(int32_t layout) { return layout == kLayoutYuvj420p || layout == kLayoutYuvj422p; }

bool IsYuv(AVPixelFormat fmt) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    return d && !(d->flags & AV_PIX_FMT_FLAG_RGB);
}

// A per-thread cached swscale context, rebuilt when the conversion changes.
class SwsCache {
public:
    ~SwsCache() { sws_freeContext(ctx_); }
    SwsContext* Get(int w, int h, AVPixelFormat src, bool srcFull, AVPixelFormat dst, bool dstFull) {
        const Key key{w, h, src, dst, srcFull, dstFull};
        if (ctx_ && key == key_)
            return ctx_;
        sws_freeContext(ctx_);
        key_ = key;
        // Same size: no scaling, so the filter only matters for the chroma upsampling. The
        // flags are the ffmpeg command line's defaults, which keep libswscale's vectorised
        // unscaled converters (accurate rounding with full chroma interpolation costs about
        // ten times as much per picture for at most a few steps of difference).
        // NV12 has no unscaled converter to RGB; its generic path is kept within a step of
        // exact BT.601 by accurate rounding (it is not on a playback path).
        const int flags =
            src == AV_PIX_FMT_NV12 ? SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT : SWS_BICUBIC;
        ctx_ = sws_getContext(w, h, src, w, h, dst, flags, nullptr, nullptr, nullptr);
        if (!ctx_)
            return nullptr;
        // libswscale's own defaults (BT.601, limited-range YUV, full-range RGB) keep its
        // special-cased converters; only other ranges need the details set.
        if (src != AV_PIX_FMT_NV12 && srcFull == !IsYuv(src) && dstFull == !IsYuv(dst))
            return ctx_;
        const int* coefs = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(ctx_, coefs, srcFull ? 1 : 0, coefs, dstFull ? 1 : 0, 0, 1 << 16, 1 << 16);
        return ctx_;
    }

private:
    struct Key {
        int w = 0, h = 0;
        AVPixelFormat src = AV_PIX_FMT_NONE, dst = AV_PIX_FMT_NONE;
        bool srcFull = false, dstFull = false;
        bool operator==(const Key&) const = default;
    };
    SwsContext* ctx_ = nullptr;
    Key key_;
};

// libswscale's vectorised writers fill whole blocks of pixels and take the destination's rows to
// have room for them. The unscaled 4:2:0 to packed RGB converters write 16 pixels at a time: in
// rows that are not a multiple of 16 pixels they write up to 15 pixels past the row's end (past
// the end of a buffer of width x height pixels after its last row), or, where the row stride
// leaves no room for another block, they leave the row's last pixels unconverted. The general
// path writes blocks of 8 to 16 samples into every row but the last two, which passes the end of
// a picture one or two pixels wide. So rows with room for whole blocks (a width of whole blocks,
// or a stride that leaves the room) are converted straight into the destination, and any other
// conversion goes through rows padded to whole blocks that are then copied out: a caller's
// buffer of width x height pixels receives exactly its pixels, all of them.
constexpr int kSwsBlockPixels = 16;
// Spare bytes after each plane of the padded copy, for readers that fetch a little past a row.
constexpr size_t kScratchSpare = 64;

// Rows of plane `plane` of a w x h picture of `fmt`.
int PlaneRows(AVPixelFormat fmt, int plane, int h) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    return plane == 0 || !d ? h : -((-h) >> d->log2_chroma_h);
}

// Row bytes of each plane of dstFmt for a width w rounded up to whole blocks: rows at least this
// long have room for everything libswscale writes into them.
bool BlockStrides(AVPixelFormat dstFmt, int w, int strides[4]) {
    return av_image_fill_linesizes(strides, dstFmt,
                                   (w + kSwsBlockPixels - 1) / kSwsBlockPixels * kSwsBlockPixels) >= 0;
}

// Converts the w x h source into dst: plane i of dstFmt has its rows dstStride[i] bytes apart,
// at least the plane's row bytes for width w. Rows with room for whole blocks (BlockStrides) are
// converted straight in, and libswscale may write into their spare bytes; into narrower ones only
// each row's bytes are written. Nothing is written outside the plane's rows.
bool Convert(int w, int h, AVPixelFormat srcFmt, bool srcFull, const uint8_t* const src[4],
             const int srcStride[4], AVPixelFormat dstFmt, bool dstFull, uint8_t* const dst[4],
             const int dstStride[4]) {
    thread_local SwsCache cache;
    SwsContext* ctx = cache.Get(w, h, srcFmt, srcFull, dstFmt, dstFull);
    if (!ctx)
        return false;
    int tight[4] = {}, block[4] = {};
    if (av_image_fill_linesizes(tight, dstFmt, w) < 0 || !BlockStrides(dstFmt, w, block))
        return false;
    bool roomy = true;
    for (int i = 0; i < 4; ++i) {
        if (dst[i] && dstStride[i] < tight[i])
            return false;
        roomy = roomy && (!dst[i] || dstStride[i] >= block[i]);
    }
    if (roomy)
        return sws_scale(ctx, src, srcStride, 0, h, dst, dstStride) == h;
    // Rows without room for whole blocks: convert into rows that have it (a buffer kept per
    // thread, as the context is), then copy each row's bytes.
    thread_local std::vector<uint8_t> scratch;
    size_t offset[4] = {}, total = 0;
    for (int i = 0; i < 4; ++i) {
        offset[i] = total;
        if (dst[i])
            total += size_t(block[i]) * size_t(PlaneRows(dstFmt, i, h)) + kScratchSpare;
    }
    try {
        if (scratch.size() < total)
            scratch.resize(total);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* work[4] = {};
    for (int i = 0; i < 4; ++i)
        work[i] = dst[i] ? scratch.data() + offset[i] : nullptr;
    if (sws_scale(ctx, src, srcStride, 0, h, work, block) != h)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (!dst[i])
            continue;
        for (int r = 0, rows = PlaneRows(dstFmt, i, h); r < rows; ++r)
            std::memcpy(dst[i] + size_t(r) * dstStride[i], work[i] + size_t(r) * block[i], size_t(tight[i]));
    }
    return true;
}

uint64_t Pixels(const DecodedVideoFrame& f) { return uint64_t(f.GetWidth()) * f.GetHeight(); }

// A planar 4:2:0 source laid out the way libswscale reads it: chroma planes of
// ceil(w/2) x ceil(h/2). The picture's own chroma planes are (w/2) x (h/2); for odd sizes the
// last chroma column/row is repeated into a padded copy so nothing is read outside a plane.
struct Planar420Source {
    const uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int stride[4] = {0, 0, 0, 0};
    AVPixelFormat format = AV_PIX_FMT_NONE;
    std::vector<uint8_t> padded[2];
};

// Copies a chroma plane of cw x ch samples (each `bytes` wide, rows `srcStride` apart) into
// a plane of ceil(w/2) x ceil(h/2) samples, repeating the last column and row; a plane
// without samples (width or height 1) becomes neutral grey.
std::vector<uint8_t> PadChroma(const uint8_t* src, uint32_t srcStride, uint32_t cw, uint32_t ch,
                               uint32_t outW, uint32_t outH, uint32_t bytes) {
    std::vector<uint8_t> out(size_t(outW) * outH * bytes + 64, 128);
    if (cw == 0 || ch == 0)
        return out;
    for (uint32_t y = 0; y < outH; ++y) {
        const uint8_t* row = src + size_t(std::min(y, ch - 1)) * srcStride;
        uint8_t* o = out.data() + size_t(y) * outW * bytes;
        for (uint32_t x = 0; x < outW; ++x)
            std::memcpy(o + size_t(x) * bytes, row + size_t(std::min(x, cw - 1)) * bytes, bytes);
    }
    return out;
}

bool PreparePlanar(const DecodedVideoFrame& f, Planar420Source& s) {
    const uint32_t w = f.GetWidth(), h = f.GetHeight();
    const uint32_t cw = w / 2, ch = h / 2;
    const uint32_t pw = (w + 1) / 2, ph = (h + 1) / 2;
    if (!f.GetPlane0() || f.GetPlane0Size() < Pixels(f))
        return false;
    s.data[0] = f.GetPlane0();
    s.stride[0] = static_cast<int>(w);
    const bool odd = (w | h) & 1;
    if (f.GetFormat() == FRAME_FORMAT_I420) {
        const uint64_t chroma = uint64_t(cw) * ch;
        if (chroma && (!f.GetPlane1Data() || !f.GetPlane2Data() || f.GetPlane1Size() < chroma ||
                       f.GetPlane2Size() < chroma))
            return false;
        s.format = AV_PIX_FMT_YUV420P;
        // Plane 2 holds Cb (U) and plane 1 Cr (V).
        const uint8_t* u = f.GetPlane2Data();
        const uint8_t* v = f.GetPlane1Data();
        if (odd) {
            s.padded[0] = PadChroma(u, cw, cw, ch, pw, ph, 1);
            s.padded[1] = PadChroma(v, cw, cw, ch, pw, ph, 1);
            u = s.padded[0].data();
            v = s.padded[1].data();
        }
        s.data[1] = u;
        s.data[2] = v;
        s.stride[1] = s.stride[2] = static_cast<int>(odd ? pw : cw);
        return true;
    }
    if (f.GetFormat() == FRAME_FORMAT_NV12) {
        const uint64_t chroma = uint64_t(w) * ch;
        if (chroma && (!f.GetPlane1Data() || f.GetPlane1Size() < chroma))
            return false;
        s.format = AV_PIX_FMT_NV12;
        const uint8_t* uv = f.GetPlane1Data();
        if (odd) {
            s.padded[0] = PadChroma(uv, w, cw, ch, pw, ph, 2);
            uv = s.padded[0].data();
        }
        s.data[1] = uv;
        s.stride[1] = static_cast<int>(odd ? pw * 2 : w);
        return true;
    }
    return false;
}

// Converts the whole picture 1:1 into a packed RGB format (BGR24 or RGBA) in dst, rows `stride`
// bytes apart (at least w pixels); nothing is written outside the h rows (see Convert).
bool ConvertWhole(const DecodedVideoFrame& f, AVPixelFormat dstFmt, uint8_t* dst, size_t stride) {
    const uint32_t w = f.GetWidth(), h = f.GetHeight();
    if (!dst || w == 0 || h == 0 || stride > size_t(INT32_MAX))
        return false;
    uint8_t* const dstData[4] = {dst, nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
    switch (f.GetFormat()) {
    case FRAME_FORMAT_BGR24:
    case FRAME_FORMAT_RGB32:
    case FRAME_FORMAT_BGR32: {
        const int bpp = f.GetFormat() == FRAME_FORMAT_BGR24 ? 3 : 4;
        if (!f.GetPlane0() || f.GetPlane0Size() < Pixels(f) * bpp)
            return false;
        if (f.GetFormat() == FRAME_FORMAT_BGR24 && dstFmt == AV_PIX_FMT_BGR24) {
            const size_t row = size_t(w) * 3;
            if (stride < row)
                return false;
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(dst + y * stride, f.GetPlane0() + y * row, row);
            return true;
        }
        const AVPixelFormat src = f.GetFormat() == FRAME_FORMAT_BGR24   ? AV_PIX_FMT_BGR24
                                  : f.GetFormat() == FRAME_FORMAT_RGB32 ? AV_PIX_FMT_RGBA
                                                                        : AV_PIX_FMT_BGR0;
        const uint8_t* const srcData[4] = {f.GetPlane0(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {static_cast<int>(w) * bpp, 0, 0, 0};
        return Convert(w, h, src, true, srcData, srcStride, dstFmt, true, dstData, dstStride);
    }
    case FRAME_FORMAT_I420:
    case FRAME_FORMAT_NV12: {
        Planar420Source s;
        if (!PreparePlanar(f, s))
            return false;
        const bool full = f.GetFormat() == FRAME_FORMAT_I420 && IsFullRangeLayout(f.GetSourcePixelLayout());
        return Convert(w, h, s.format, full, s.data, s.stride, dstFmt, true, dstData, dstStride);
    }
    default:
        return false;
    }
}

// Magnifies region r of a packed w x h picture (bpp bytes per pixel, rows srcStride bytes apart)
// to w x h packed rows in dst, nearest neighbour: output pixel (x, y) shows source pixel
// (r.left + x*rw/w, r.top + y*rh/h). The whole picture maps 1:1. Recorded pixel values are kept
// (no interpolated values invented).
void MagnifyRegion(const uint8_t* src, size_t srcStride, uint32_t w, uint32_t h, uint32_t bpp,
                   const FrameRect& r, uint8_t* dst) {
    const uint64_t rw = uint64_t(r.Width()), rh = uint64_t(r.Height());
    std::vector<uint32_t> cols(w);
    for (uint32_t x = 0; x < w; ++x)
        cols[x] = static_cast<uint32_t>(std::min<uint64_t>(r.left + x * rw / w, w - 1));
    const size_t rowBytes = size_t(w) * bpp;
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t sy = static_cast<uint32_t>(std::min<uint64_t>(r.top + y * rh / h, h - 1));
        const uint8_t* srow = src + sy * srcStride;
        uint8_t* drow = dst + y * rowBytes;
        for (uint32_t x = 0; x < w; ++x)
            std::memcpy(drow + size_t(x) * bpp, srow + size_t(cols[x]) * bpp, bpp);
    }
}

// Clamps a region to the picture; false when nothing of it remains.
bool ClampRegion(const DecodedVideoFrame& f, FrameRect& r) {
    const int32_t w = static_cast<int32_t>(std::min<uint32_t>(f.GetWidth(), INT32_MAX));
    const int32_t h = static_cast<int32_t>(std::min<uint32_t>(f.GetHeight(), INT32_MAX));
    r.left = std::clamp(r.left, 0, w);
    r.right = std::clamp(r.right, 0, w);
    r.top = std::clamp(r.top, 0, h);
    r.bottom = std::clamp(r.bottom, 0, h);
    return r.right > r.left && r.bottom > r.top;
}

bool IsWholePicture(const DecodedVideoFrame& f, const FrameRect& r) {
    return r.left == 0 && r.top == 0 && uint32_t(r.right) == f.GetWidth() &&
           uint32_t(r.bottom) == f.GetHeight();
}

// Reverses `count` elements of `bytes` each in place.
void ReverseElements(uint8_t* p, uint64_t count, uint32_t bytes) {
    if (count < 2)
        return;
    uint8_t tmp[4];
    for (uint64_t i = 0, j = count - 1; i < j; ++i, --j) {
        std::memcpy(tmp, p + i * bytes, bytes);
        std::memcpy(p + i * bytes, p + j * bytes, bytes);
        std::memcpy(p + j * bytes, tmp, bytes);
    }
}

// Interleaves two stacked fields of a plane of `rows` rows of `rowBytes` bytes. The upper field
// holds the even lines, (rows + 1) / 2 of them, so for odd heights it is the taller one.
void WeavePlane(uint8_t* p, uint32_t rows, size_t rowBytes) {
    if (rows < 2 || rowBytes == 0)
        return;
    std::vector<uint8_t> tmp(p, p + rows * rowBytes);
    const uint32_t secondField = (rows + 1) / 2;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t src = (i % 2 == 0) ? i / 2 : secondField + i / 2;
        std::memcpy(p + i * rowBytes, tmp.data() + size_t(src) * rowBytes, rowBytes);
    }
}

uint32_t PackedBytesPerPixel(int32_t format) {
    switch (format) {
    case FRAME_FORMAT_BGR24:
        return 3;
    case FRAME_FORMAT_RGB32:
    case FRAME_FORMAT_BGR32:
        return 4;
    default:
        return 0;
    }
}

} // namespace

bool DecodedVideoFrame::ToBGR(uint8_t* dst) const {
    return ConvertWhole(*this, AV_PIX_FMT_BGR24, dst, size_t(width_) * 3);
}

bool DecodedVideoFrame::ToBGR(uint8_t* dst, const FrameRect& region) const {
    if (region.right == region.left || region.bottom == region.top) {
        // Nothing to magnify; the profiler notes the caller's empty region.
        if (IsTraceCategoryOn(8)) {
            ScopedTrace trace;
            trace.BeginMessage("DecodedVideoFrame::ToBGR", "Desired region width or height is zero");
        }
        return false;
    }
    FrameRect r = region;
    if (!dst || !ClampRegion(*this, r))
        return false;
    // 24-bit and NV12 pictures ignore the region (whole picture).
    if (format_ == FRAME_FORMAT_BGR24 || format_ == FRAME_FORMAT_NV12 || IsWholePicture(*this, r))
        return ToBGR(dst);
    if (format_ != FRAME_FORMAT_RGB32 && format_ != FRAME_FORMAT_BGR32 && format_ != FRAME_FORMAT_I420)
        return false;
    // The whole picture in rows with room for libswscale's blocks (converted straight in), then
    // the region magnified from it.
    int block[4] = {};
    if (width_ > uint32_t(INT32_MAX / 4) || !BlockStrides(AV_PIX_FMT_BGR24, int(width_), block))
        return false;
    const size_t stride = size_t(block[0]);
    std::vector<uint8_t> whole;
    try {
        whole.resize(stride * height_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ConvertWhole(*this, AV_PIX_FMT_BGR24, whole.data(), stride))
        return false;
    MagnifyRegion(whole.data(), stride, width_, height_, 3, r, dst);
    return true;
}

bool DecodedVideoFrame::ToRGB32(uint8_t* dst) const {
    if (format_ != FRAME_FORMAT_I420 && format_ != FRAME_FORMAT_NV12)
        return false;
    return ConvertWhole(*this, AV_PIX_FMT_RGBA, dst, size_t(width_) * 4);
}

bool DecodedVideoFrame::ToBGRRegionScaled(uint8_t* dst, const FrameRect& region) const {
    FrameRect r = region;
    if (format_ != FRAME_FORMAT_BGR24 || !dst || !ClampRegion(*this, r))
        return false;
    if (!plane_[0] || planeSize_[0] < Plane0Pixels() * 3)
        return false;
    if (IsWholePicture(*this, r)) {
        std::memcpy(dst, plane_[0].get(), Plane0Pixels() * 3);
        return true;
    }
    MagnifyRegion(plane_[0].get(), size_t(width_) * 3, width_, height_, 3, r, dst);
    return true;
}

int32_t DecodedVideoFrame::ConvertRGB32ToI420() {
    if (format_ != FRAME_FORMAT_RGB32 || width_ == 0 || height_ == 0)
        return kInvalidArg;
    if (!plane_[0] || planeSize_[0] < Plane0Pixels() * 4)
        return kInvalidArg;
    const uint32_t w = width_, h = height_;
    const uint32_t cw = w / 2, ch = h / 2, pw = (w + 1) / 2, ph = (h + 1) / 2;
    std::unique_ptr<uint8_t[]> y(new (std::nothrow) uint8_t[Plane0Pixels() + kReadSlack]);
    std::unique_ptr<uint8_t[]> cr(new (std::nothrow) uint8_t[size_t(cw) * ch + kReadSlack]);
    std::unique_ptr<uint8_t[]> cb(new (std::nothrow) uint8_t[size_t(cw) * ch + kReadSlack]);
    // libswscale writes ceil(w/2) x ceil(h/2) chroma; convert into that, keep (w/2) x (h/2).
    std::vector<uint8_t> u, v;
    try {
        u.resize(size_t(pw) * ph + 64);
        v.resize(size_t(pw) * ph + 64);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    if (!y || !cr || !cb)
        return kOutOfMemory;
    const uint8_t* const srcData[4] = {plane_[0].get(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(w) * 4, 0, 0, 0};
    uint8_t* const dstData[4] = {y.get(), u.data(), v.data(), nullptr};
    const int dstStride[4] = {static_cast<int>(w), static_cast<int>(pw), static_cast<int>(pw), 0};
    if (!Convert(w, h, AV_PIX_FMT_RGBA, true, srcData, srcStride, AV_PIX_FMT_YUV420P, false, dstData,
                 dstStride))
        return kOutOfMemory;
    for (uint32_t row = 0; row < ch; ++row) {
        std::memcpy(cb.get() + size_t(row) * cw, u.data() + size_t(row) * pw, cw);
        std::memcpy(cr.get() + size_t(row) * cw, v.data() + size_t(row) * pw, cw);
    }
    plane_[0] = std::move(y);
    plane_[1] = std::move(cr);
    plane_[2] = std::move(cb);
    planeSize_[0] = static_cast<uint32_t>(Plane0Pixels());
    planeSize_[1] = planeSize_[2] = cw * ch;
    format_ = FRAME_FORMAT_I420;
    sourcePixelLayout_ = 0; // YUV420P, limited range
    return kOk;
}

void DecodedVideoFrame::Rotate180() {
    const uint64_t n = Plane0Pixels();
    if (const uint32_t bpp = PackedBytesPerPixel(format_)) {
        if (plane_[0] && planeSize_[0] >= n * bpp)
            ReverseElements(plane_[0].get(), n, bpp);
        return;
    }
    if (format_ == FRAME_FORMAT_I420 || format_ == FRAME_FORMAT_NV12) {
        const uint64_t chromaSamples = uint64_t(width_ / 2) * (height_ / 2);
        if (!plane_[0] || planeSize_[0] < n)
            return;
        if (format_ == FRAME_FORMAT_I420) {
            if (chromaSamples &&
                (!plane_[1] || !plane_[2] || planeSize_[1] < chromaSamples || planeSize_[2] < chromaSamples))
                return;
            ReverseElements(plane_[0].get(), n, 1);
            if (chromaSamples) {
                ReverseElements(plane_[1].get(), chromaSamples, 1);
                ReverseElements(plane_[2].get(), chromaSamples, 1);
            }
        } else {
            const uint32_t rows = height_ / 2, pairs = width_ / 2;
            if (rows && (!plane_[1] || planeSize_[1] < uint64_t(rows) * width_))
                return;
            ReverseElements(plane_[0].get(), n, 1);
            // Each row holds `pairs` U,V pairs (plus a spare byte for odd widths): reverse the rows'
            // order and the pairs within each row.
            std::vector<uint8_t> tmp(plane_[1].get(), plane_[1].get() + size_t(rows) * width_);
            for (uint32_t r = 0; r < rows; ++r) {
                uint8_t* dst = plane_[1].get() + size_t(r) * width_;
                std::memcpy(dst, tmp.data() + size_t(rows - 1 - r) * width_, width_);
                ReverseElements(dst, pairs, 2);
            }
        }
    }
}

void DecodedVideoFrame::WeaveFields() {
    const uint64_t n = Plane0Pixels();
    if (const uint32_t bpp = PackedBytesPerPixel(format_)) {
        if (plane_[0] && planeSize_[0] >= n * bpp)
            WeavePlane(plane_[0].get(), height_, size_t(width_) * bpp);
        return;
    }
    if (format_ != FRAME_FORMAT_I420 || !plane_[0] || planeSize_[0] < n)
        return;
    const uint32_t cw = width_ / 2, ch = height_ / 2;
    const uint64_t chroma = uint64_t(cw) * ch;
    if (chroma && (!plane_[1] || !plane_[2] || planeSize_[1] < chroma || planeSize_[2] < chroma))
        return;
    WeavePlane(plane_[0].get(), height_, width_);
    if (chroma) {
        WeavePlane(plane_[1].get(), ch, cw);
        WeavePlane(plane_[2].get(), ch, cw);
    }
}

void DecodedVideoFrame::Smooth(uint8_t* bgr, float scale) const {
    int radius = 0;
    if (scale < 0.25f)
        radius = 6;
    else if (scale < 0.375f)
        radius = 4;
    else if (scale < 0.5f)
        radius = 2;
    if (radius == 0 || !bgr || width_ == 0 || height_ == 0)
        return;
    // Box average over the original pixels (a copy), clipped to the picture; summed-area
    // table per channel keeps it linear in the picture size.
    const uint32_t w = width_, h = height_;
    std::vector<uint64_t> sat;
    try {
        sat.assign(size_t(w + 1) * (h + 1) * 3, 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    auto at = [&](uint32_t x, uint32_t y, int c) -> uint64_t& {
        return sat[(size_t(y) * (w + 1) + x) * 3 + c];
    };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                at(x + 1, y + 1, c) =
                    bgr[(size_t(y) * w + x) * 3 + c] + at(x, y + 1, c) + at(x + 1, y, c) - at(x, y, c);
    const int64_t r = radius;
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t y0 = uint32_t(std::max<int64_t>(0, y - r));
        const uint32_t y1 = uint32_t(std::min<int64_t>(h, y + r + 1));
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t x0 = uint32_t(std::max<int64_t>(0, x - r));
            const uint32_t x1 = uint32_t(std::min<int64_t>(w, x + r + 1));
            const uint64_t area = uint64_t(x1 - x0) * (y1 - y0);
            for (int c = 0; c < 3; ++c) {
                const uint64_t sum = at(x1, y1, c) - at(x0, y1, c) - at(x1, y0, c) + at(x0, y0, c);
                bgr[(size_t(y) * w + x) * 3 + c] = static_cast<uint8_t>(sum / area);
            }
        }
    }
}

void DecodedVideoFrame::LumaPairFilter() {
    if (format_ != FRAME_FORMAT_I420 || processed_)
        return;
    if (!plane_[0] || planeSize_[0] < Plane0Pixels())
        return;
    // In place, left to right: each sample reads its right neighbour before that one changes;
    // the last column keeps its value.
    for (uint32_t y = 0; y < height_; ++y) {
        uint8_t* row = plane_[0].get() + size_t(y) * width_;
        for (uint32_t x = 0; x + 1 < width_; ++x)
            row[x] = static_cast<uint8_t>(std::min(255, int(row[x]) + int(row[x + 1])));
    }
    processed_ = true;
}
