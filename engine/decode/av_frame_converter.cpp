#include "engine/decode/av_frame_converter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "engine/decode/decode_threads.h"
#include "engine/decode/decoded_video_frame.h"

namespace {

// A colour field of a decoded frame as the number the decoder stored. Streams signal values of
// their own (an MPEG-4 or H.264 stream's matrix code is any byte), which the C enumeration holds
// but C++ may not load as that type; the number is what libswscale takes.
template <typename Enum> int StoredValue(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int));
    int value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

bool IsFullRange(const AVFrame* f) {
    switch (f->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return StoredValue(f->color_range) == AVCOL_RANGE_JPEG;
    }
}

bool Is8Bit420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// libswscale's pixel format of a packed output format.
AVPixelFormat PackedPixFmt(int format) {
    switch (format) {
    case FRAME_FORMAT_BGR24:
        return AV_PIX_FMT_BGR24;
    case FRAME_FORMAT_RGB32:
        return AV_PIX_FMT_RGBA;
    default:
        return AV_PIX_FMT_BGRA;
    }
}

bool IsPacked(int format) {
    return format == FRAME_FORMAT_BGR24 || format == FRAME_FORMAT_RGB32 || format == FRAME_FORMAT_BGR32;
}

// The scaler of fitted output: a picture shown at its device size is sampled once, bilinearly
// (the cheapest filter that does not drop whole rows and columns of detail).
constexpr int kFitScaler = SWS_FAST_BILINEAR;

void Empty(DecodedVideoFrame* out) { out->SetFormat(0, 0, FRAME_FORMAT_NONE); }

} // namespace

AvFrameConverter::~AvFrameConverter() {
    sws_freeContext(whole_.sws);
    for (Cached& c : bandContexts_)
        sws_freeContext(c.sws);
    av_frame_free(&view_);
}

int AvFrameConverter::FormatFromFlags(int flags) {
    if (flags & FRAME_FORMAT_I420)
        return FRAME_FORMAT_I420;
    if (flags & FRAME_FORMAT_BGR24)
        return FRAME_FORMAT_BGR24;
    if (flags & FRAME_FORMAT_RGB32)
        return FRAME_FORMAT_RGB32;
    if (flags & FRAME_FORMAT_BGR32)
        return FRAME_FORMAT_BGR32;
    return 0;
}

SwsContext* AvFrameConverter::Context(Cached& slot, const AVFrame* source, int sourceHeight, int dstFormat,
                                      int dstWidth, int dstHeight, int flags) {
    const int key[9] = {source->format, source->width, sourceHeight,       dstFormat,          dstWidth,
                        dstHeight,      flags,         StoredValue(source->colorspace), IsFullRange(source)};
    if (slot.sws != nullptr && std::equal(key, key + 9, slot.key))
        return slot.sws;
    sws_freeContext(slot.sws);
    slot.sws =
        sws_getContext(source->width, sourceHeight, static_cast<AVPixelFormat>(source->format), dstWidth,
                       dstHeight, static_cast<AVPixelFormat>(dstFormat), flags, nullptr, nullptr, nullptr);
    if (slot.sws == nullptr)
        return nullptr;
    // The source's matrix and range, as the ffmpeg command line's scaler applies them.
    const int* table = sws_getCoefficients(StoredValue(source->colorspace));
    const bool dstFull = dstFormat == AV_PIX_FMT_YUVJ420P;
    sws_setColorspaceDetails(slot.sws, table, IsFullRange(source), table, dstFull, 0, 1 << 16, 1 << 16);
    std::copy(key, key + 9, slot.key);
    return slot.sws;
}

int AvFrameConverter::BandsFor(const AVFrame* source, int sourceHeight, int dstPixFmt, int dstWidth,
                               int dstHeight) const {
    // Bands convert exactly only where no output row depends on a source row of another band:
    // the unscaled 4:2:0 to packed RGB converters work on pairs of rows, so every band holds an
    // even number of rows (an odd height takes another path through libswscale); and the
    // converters write whole blocks of pixels, past a row's end into the next row's first pixels
    // unless the row is a multiple of the block: with bands side by side that would be a race,
    // so rows are whole multiples of 64 pixels (every common camera width is).
    const bool exact =
        Is8Bit420(source->format) &&
        (dstPixFmt == AV_PIX_FMT_BGR24 || dstPixFmt == AV_PIX_FMT_RGBA || dstPixFmt == AV_PIX_FMT_BGRA) &&
        dstWidth == source->width && dstWidth % 64 == 0 && dstHeight == sourceHeight && sourceHeight >= 4 &&
        sourceHeight % 2 == 0;
    if (!exact || bands_ == 1)
        return 1;
    if (bands_ > 1)
        return std::min(bands_, sourceHeight / 2);
    if (int64_t(dstWidth) * dstHeight < 1280 * 720 || DecodeHelpers::Count() < 2)
        return 1;
    return DecodeHelpers::Count();
}

bool AvFrameConverter::Scale(const AVFrame* source, int rowStep, int dstPixFmt, int dstWidth, int dstHeight,
                             int swsFlags, uint8_t* const dst[3], const int dstStride[3]) {
    const int sourceHeight = source->height / rowStep;
    int strides[4];
    for (int i = 0; i < 4; ++i)
        strides[i] = source->linesize[i] * rowStep;
    const int bands = BandsFor(source, sourceHeight, dstPixFmt, dstWidth, dstHeight);
    if (bands > 1) {
        const int rows = ((sourceHeight + bands - 1) / bands + 1) & ~1; // even
        if (int(bandContexts_.size()) < bands)
            bandContexts_.resize(size_t(bands));
        std::vector<SwsContext*> contexts(size_t(bands), nullptr);
        for (int b = 0; b < bands; ++b) {
            const int h = std::min(rows, sourceHeight - b * rows);
            if (h > 0 && !(contexts[size_t(b)] = Context(bandContexts_[size_t(b)], source, h, dstPixFmt,
                                                         dstWidth, h, swsFlags)))
                return false;
        }
        std::vector<char> ok(size_t(bands), 1);
        DecodeHelpers::Run(bands, [&](int b) {
            const int y0 = b * rows, h = std::min(rows, sourceHeight - y0);
            if (h <= 0)
                return;
            const uint8_t* planes[4] = {source->data[0] + ptrdiff_t(y0) * strides[0],
                                        source->data[1] + ptrdiff_t(y0 / 2) * strides[1],
                                        source->data[2] + ptrdiff_t(y0 / 2) * strides[2], nullptr};
            uint8_t* dstPlanes[4] = {dst[0] + ptrdiff_t(y0) * dstStride[0], nullptr, nullptr, nullptr};
            int dstStrides[4] = {dstStride[0], 0, 0, 0};
            ok[size_t(b)] = sws_scale(contexts[size_t(b)], planes, strides, 0, h, dstPlanes, dstStrides) > 0;
        });
        return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
    }
    SwsContext* context = Context(whole_, source, sourceHeight, dstPixFmt, dstWidth, dstHeight, swsFlags);
    if (context == nullptr)
        return false;
    const uint8_t* planes[4];
    for (int i = 0; i < 4; ++i)
        planes[i] = source->data[i];
    uint8_t* dstPlanes[4] = {dst[0], dst[1], dst[2], nullptr};
    int dstStrides[4] = {dstStride[0], dstStride[1], dstStride[2], 0};
    return sws_scale(context, planes, strides, 0, sourceHeight, dstPlanes, dstStrides) > 0;
}

bool AvFrameConverter::ToI420(const AVFrame* source, DecodedVideoFrame* out, int rowStep, int width,
                              int height, int swsFlags) {
    out->SetFormat(width, height, FRAME_FORMAT_I420);
    uint8_t *y = nullptr, *cr = nullptr, *cb = nullptr;
    if (out->GetPlaneY(&y) != DecodedVideoFrame::kOk || out->GetPlane1(&cr) != DecodedVideoFrame::kOk ||
        out->GetPlane2(&cb) != DecodedVideoFrame::kOk || !y || !cr || !cb) {
        return false;
    }
    const int cw = width / 2, ch = height / 2;
    const int pixFmt = IsFullRange(source) ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    if (width % 2 == 0 && height % 2 == 0) {
        uint8_t* const dst[3] = {y, cb, cr};
        const int stride[3] = {width, cw, cw};
        return Scale(source, rowStep, pixFmt, width, height, swsFlags, dst, stride);
    }
    // Odd sizes: the I420 chroma planes hold (width/2) x (height/2) samples, swscale writes the
    // rounded-up count; convert into scratch and keep the part the picture holds.
    const int sw = (width + 1) / 2, sh = (height + 1) / 2;
    scratch_.resize(size_t(width) * height + 2 * size_t(sw) * sh + 64);
    uint8_t* sy = scratch_.data();
    uint8_t* su = sy + size_t(width) * height;
    uint8_t* sv = su + size_t(sw) * sh;
    uint8_t* const dst[3] = {sy, su, sv};
    const int stride[3] = {width, sw, sw};
    if (!Scale(source, rowStep, pixFmt, width, height, swsFlags, dst, stride))
        return false;
    std::memcpy(y, sy, size_t(width) * height);
    for (int r = 0; r < ch; ++r) {
        std::memcpy(cb + size_t(r) * cw, su + size_t(r) * sw, cw);
        std::memcpy(cr + size_t(r) * cw, sv + size_t(r) * sw, cw);
    }
    return true;
}

void AvFrameConverter::Describe(const AVFrame* source, DecodedVideoFrame* out, int rowStep, bool i420) {
    out->SetDecodedSize(source->width, source->height);
    int num = source->sample_aspect_ratio.num, den = source->sample_aspect_ratio.den;
    if (num <= 0 || den <= 0)
        num = den = 1;
    if (rowStep > 1) {
        out->SetPreReductionAspectDenominator(den);
        den *= rowStep;
    } else {
        out->SetPreReductionAspectDenominator(0);
    }
    out->SetAspect(num, den);
    out->SetKeyPicture(source->key_frame == 1);
    if (i420) {
        out->SetSourcePixelLayout(IsFullRange(source) ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P);
    } else {
        out->SetSourcePixelLayout(
            source->format >= 0 && source->format <= AV_PIX_FMT_YUVJ444P ? source->format : -1);
    }
}

bool AvFrameConverter::DescribePlanar(const AVFrame* source, DecodedVideoFrame* out) {
    if (out == nullptr)
        return false;
    if (source == nullptr || source->data[0] == nullptr || !Is8Bit420(source->format) || source->width <= 0 ||
        source->height <= 0 || source->width % 2 != 0 || source->height % 2 != 0 ||
        int64_t(source->width) * source->height > (int64_t(1) << 28)) {
        Empty(out);
        return false;
    }
    if (out->HasPlanes()) {
        DecodedVideoFrame none;
        out->Swap(none); // the planes of the picture before go with `none`
    }
    out->SetFormat(source->width, source->height, FRAME_FORMAT_I420);
    Describe(source, out, 1, true);
    return true;
}

bool AvFrameConverter::Convert(const AVFrame* source, DecodedVideoFrame* out, int format, int rowStep) {
    if (out == nullptr)
        return false;
    if (source == nullptr || source->data[0] == nullptr || source->width <= 0 || source->height <= 0 ||
        int64_t(source->width) * source->height > (int64_t(1) << 28)) {
        Empty(out);
        return false;
    }
    if (rowStep < 1 || source->height / rowStep < 1)
        rowStep = 1;
    const int width = source->width, height = source->height / rowStep;
    bool ok = false;
    switch (format) {
    case FRAME_FORMAT_I420:
        if (Is8Bit420(source->format)) {
            out->SetFormat(width, height, FRAME_FORMAT_I420);
            uint8_t *y = nullptr, *cr = nullptr, *cb = nullptr;
            if (out->GetPlaneY(&y) == DecodedVideoFrame::kOk &&
                out->GetPlane1(&cr) == DecodedVideoFrame::kOk &&
                out->GetPlane2(&cb) == DecodedVideoFrame::kOk && y && cr && cb) {
                for (int r = 0; r < height; ++r) {
                    std::memcpy(y + size_t(r) * width,
                                source->data[0] + size_t(r) * rowStep * source->linesize[0], width);
                }
                const int cw = width / 2, ch = height / 2;
                for (int r = 0; r < ch; ++r) {
                    const size_t row = size_t(r) * rowStep;
                    std::memcpy(cr + size_t(r) * cw, source->data[2] + row * source->linesize[2], cw);
                    std::memcpy(cb + size_t(r) * cw, source->data[1] + row * source->linesize[1], cw);
                }
                ok = true;
            }
        } else {
            ok = ToI420(source, out, rowStep, width, height, SWS_BICUBIC);
        }
        break;
    case FRAME_FORMAT_BGR24:
    case FRAME_FORMAT_RGB32:
    case FRAME_FORMAT_BGR32:
        ok = ToPacked(source, out, format, rowStep, width, height, SWS_BICUBIC);
        break;
    default:
        break;
    }
    if (!ok) {
        Empty(out);
        return false;
    }
    Describe(source, out, rowStep, format == FRAME_FORMAT_I420);
    return true;
}

bool AvFrameConverter::ToPacked(const AVFrame* source, DecodedVideoFrame* out, int format, int rowStep,
                                int width, int height, int swsFlags) {
    out->SetFormat(width, height, format);
    uint8_t* buffer = nullptr;
    const int bpp = format == FRAME_FORMAT_BGR24 ? 3 : 4;
    if ((bpp == 3 ? out->GetBufferBGR(&buffer) : out->GetBuffer32(&buffer)) != DecodedVideoFrame::kOk ||
        buffer == nullptr)
        return false;
    const int pixFmt = PackedPixFmt(format);
    if (width % 8 == 0) {
        uint8_t* const dst[3] = {buffer, nullptr, nullptr};
        const int stride[3] = {width * bpp, 0, 0};
        return Scale(source, rowStep, pixFmt, width, height, swsFlags, dst, stride);
    }
    // libswscale's packed converters work in blocks of 8 pixels and leave the last pixels of a
    // row unconverted when the row stride has no room for a whole block: convert into rows
    // padded to 16 pixels, then keep the picture's part.
    const size_t padded = size_t((width + 15) / 16 * 16) * bpp, row = size_t(width) * bpp;
    scratch_.resize(padded * height + 64);
    uint8_t* const dst[3] = {scratch_.data(), nullptr, nullptr};
    const int stride[3] = {int(padded), 0, 0};
    if (!Scale(source, rowStep, pixFmt, width, height, swsFlags, dst, stride))
        return false;
    for (int r = 0; r < height; ++r)
        std::memcpy(buffer + r * row, scratch_.data() + r * padded, row);
    return true;
}

void AvFrameConverter::FitInBox(int width, int height, int num, int den, int boxWidth, int boxHeight,
                                int* outWidth, int* outHeight) {
    if (num <= 0 || den <= 0)
        num = den = 1;
    // In integers: a picture of the box's own aspect fills the box exactly (floating point
    // would lose a pixel to rounding and have every picture scaled).
    const int64_t pictureW = int64_t(width) * num, pictureH = int64_t(height) * den;
    int64_t w = boxWidth, h = boxHeight;
    if (pictureW * boxHeight > int64_t(boxWidth) * pictureH)
        h = int64_t(boxWidth) * pictureH / pictureW;
    else
        w = int64_t(boxHeight) * pictureW / pictureH;
    *outWidth = int(std::max<int64_t>(1, w));
    *outHeight = int(std::max<int64_t>(1, h));
}

bool AvFrameConverter::ConvertFitted(const AVFrame* source, DecodedVideoFrame* out, int format, int boxWidth,
                                     int boxHeight) {
    if (out == nullptr)
        return false;
    if (source == nullptr || source->data[0] == nullptr || source->width <= 0 || source->height <= 0 ||
        int64_t(source->width) * source->height > (int64_t(1) << 28) || !IsPacked(format) || boxWidth <= 0 ||
        boxHeight <= 0 || int64_t(boxWidth) * boxHeight > (int64_t(1) << 28)) {
        Empty(out);
        return false;
    }
    int width = 0, height = 0;
    FitInBox(source->width, source->height, source->sample_aspect_ratio.num, source->sample_aspect_ratio.den,
             boxWidth, boxHeight, &width, &height);
    const bool squarePixels = source->sample_aspect_ratio.num == source->sample_aspect_ratio.den ||
                              source->sample_aspect_ratio.num <= 0 || source->sample_aspect_ratio.den <= 0;
    if (width == source->width && height == source->height && squarePixels)
        return Convert(source, out, format, 1);
    // For an odd output width libswscale's packed RGB writers interpolate the chroma of every
    // pixel on a plain C path, five to eight times the cost of the even-width one (more than the
    // decode of a 720p picture). The even width next to the fit, at most a pixel off the
    // exact aspect, is drawn unscaled all the same.
    if (width % 2 != 0 && width + 1 <= boxWidth)
        ++width;
    else if (width % 2 != 0 && width > 1)
        --width;
    // Rows the output does not need are skipped before scaling (every f-th row kept while the
    // kept rows still cover the output's): less to filter, the same picture.
    int rowStep = 1;
    for (int g = source->height / 2; g >= height && rowStep < 64; g /= 2)
        rowStep *= 2;
    if (!ToPacked(source, out, format, rowStep, width, height, kFitScaler)) {
        Empty(out);
        return false;
    }
    Describe(source, out, 1, false);
    out->SetAspect(1, 1);
    return true;
}

bool AvFrameConverter::KeepsCompact(int width, int height, int num, int den, int pixelFormat, int format,
                                    int boxWidth, int boxHeight) {
    if (!Is8Bit420(pixelFormat) || !IsPacked(format) || width <= 0 || height < 2 || width % 32 != 0 ||
        height % 2 != 0 || int64_t(width) * height > (int64_t(1) << 28))
        return false;
    int64_t packed = int64_t(width) * height;
    if (boxWidth > 0 && boxHeight > 0) {
        int w = 0, h = 0;
        FitInBox(width, height, num, den, boxWidth, boxHeight, &w, &h);
        packed = int64_t(w + 1) * h; // give or take the even-width pixel
    }
    const int bpp = format == FRAME_FORMAT_BGR24 ? 3 : 4;
    return packed * bpp > int64_t(width) * height * 3 / 2;
}

bool AvFrameConverter::ConvertForDisplay(const AVFrame* source, DecodedVideoFrame* out, int format, int boxWidth,
                                         int boxHeight) {
    if (out == nullptr)
        return false;
    const bool fitted = boxWidth > 0 && boxHeight > 0;
    if (source != nullptr && source->data[0] != nullptr &&
        KeepsCompact(source->width, source->height, source->sample_aspect_ratio.num,
                     source->sample_aspect_ratio.den, source->format, format, boxWidth, boxHeight)) {
        if (!Convert(source, out, FRAME_FORMAT_I420, 1))
            return false;
        out->SetDeferredDisplay(format, fitted ? boxWidth : 0, fitted ? boxHeight : 0);
        out->SetSourceColour(source->format, StoredValue(source->colorspace), StoredValue(source->color_range));
        return true;
    }
    return fitted ? ConvertFitted(source, out, format, boxWidth, boxHeight) : Convert(source, out, format, 1);
}

bool AvFrameConverter::ConvertDeferred(const DecodedVideoFrame& planar, DecodedVideoFrame* out) {
    if (out == nullptr)
        return false;
    const int width = int(planar.GetWidth()), height = int(planar.GetHeight());
    if (planar.GetDeferredFormat() == 0 || planar.GetFormat() != FRAME_FORMAT_I420 || width <= 0 ||
        height <= 0 || planar.GetPlane0() == nullptr || planar.GetPlane1Data() == nullptr ||
        planar.GetPlane2Data() == nullptr || !Is8Bit420(planar.GetSourcePixelFormat()) ||
        planar.GetPlane0Size() < uint64_t(width) * height ||
        planar.GetPlane1Size() < uint64_t(width / 2) * (height / 2) ||
        planar.GetPlane2Size() < uint64_t(width / 2) * (height / 2)) {
        Empty(out);
        return false;
    }
    if (view_ == nullptr && (view_ = av_frame_alloc()) == nullptr) {
        Empty(out);
        return false;
    }
    view_->format = planar.GetSourcePixelFormat();
    view_->width = width;
    view_->height = height;
    view_->data[0] = planar.GetPlane0();
    view_->data[1] = planar.GetPlane2Data(); // Cb
    view_->data[2] = planar.GetPlane1Data(); // Cr
    view_->linesize[0] = width;
    view_->linesize[1] = view_->linesize[2] = width / 2;
    view_->sample_aspect_ratio = AVRational{planar.GetAspectNumerator(), planar.GetAspectDenominator()};
    view_->key_frame = planar.IsKeyPicture() ? 1 : 0;
    const int space = planar.GetColourSpace(), range = planar.GetColourRange();
    std::memcpy(&view_->colorspace, &space, sizeof space);
    std::memcpy(&view_->color_range, &range, sizeof range);
    const int bw = planar.GetDeferredBoxWidth(), bh = planar.GetDeferredBoxHeight();
    const int format = planar.GetDeferredFormat();
    const bool ok = bw > 0 && bh > 0 ? ConvertFitted(view_, out, format, bw, bh) : Convert(view_, out, format, 1);
    view_->data[0] = view_->data[1] = view_->data[2] = nullptr;
    return ok;
}

bool AvFrameConverter::ConvertScaled(const AVFrame* source, DecodedVideoFrame* out, int width, int height) {
    if (out == nullptr)
        return false;
    if (source == nullptr || source->data[0] == nullptr || source->width <= 0 || source->height <= 0 ||
        width <= 0 || height <= 0 || !ToI420(source, out, 1, width, height, SWS_FAST_BILINEAR)) {
        Empty(out);
        return false;
    }
    Describe(source, out, 1, true);
    return true;
}

bool AvFrameConverter::ConvertToRgb32(const AVFrame* source, uint8_t* dst, int stride) {
    if (source == nullptr || source->data[0] == nullptr || dst == nullptr || source->width <= 0 ||
        source->height <= 0 || stride < source->width * 4) {
        return false;
    }
    // libswscale writes whole blocks of 16 pixels per row (see ToPacked): rows of the caller's
    // with room for them are converted straight in, narrower ones through padded rows.
    const int blockRow = (source->width + 15) / 16 * 16 * 4;
    if (stride >= blockRow) {
        uint8_t* const planes[3] = {dst, nullptr, nullptr};
        const int strides[3] = {stride, 0, 0};
        return Scale(source, 1, AV_PIX_FMT_RGBA, source->width, source->height, SWS_BICUBIC, planes, strides);
    }
    scratch_.resize(size_t(blockRow) * source->height + 64);
    uint8_t* const planes[3] = {scratch_.data(), nullptr, nullptr};
    const int strides[3] = {blockRow, 0, 0};
    if (!Scale(source, 1, AV_PIX_FMT_RGBA, source->width, source->height, SWS_BICUBIC, planes, strides))
        return false;
    for (int r = 0; r < source->height; ++r)
        std::memcpy(dst + size_t(r) * stride, scratch_.data() + size_t(r) * blockRow,
                    size_t(source->width) * 4);
    return true;
}
