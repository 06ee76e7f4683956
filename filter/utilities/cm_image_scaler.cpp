#include "filter/utilities/cm_image_scaler.h"

#include <climits>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

bool IsPackedRgb(const AVPixFmtDescriptor* desc) {
    return desc && (desc->flags & AV_PIX_FMT_FLAG_RGB) && !(desc->flags & AV_PIX_FMT_FLAG_PLANAR);
}

// The source formats whose chroma planes the swap reads in the other order: planar 8-bit YUV
// 4:2:0, 4:2:2 and 4:4:4, limited or full range.
bool IsSwappableYuv(int format) {
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
        return true;
    default:
        return false;
    }
}

// Point sampling; for 15- and 16-bit BGR rows that are not whole blocks of 8 pixels also accurate
// rounding: libswscale's fast converters to those formats write whole blocks of 8 pixels only and
// leave the rest of each row unconverted, while with accurate rounding the conversion takes the
// general path, which converts every pixel.
int ContextFlags(AVPixelFormat dst, int dstWidth) {
    const bool blockedBgr16 = dst == AV_PIX_FMT_BGR565LE || dst == AV_PIX_FMT_BGR555LE;
    return blockedBgr16 && dstWidth % 8 != 0 ? SWS_POINT | SWS_ACCURATE_RND : SWS_POINT;
}

// The width that the context converts: libswscale's planar 4:2:0 and 4:2:2 to YUYV converter
// converts width / 2 pixel pairs per row, so at an odd width the last pixel's pair is left to its
// block writes, which do not reach it at widths of 17, 33, 49, ... pixels. One column wider (whose
// YUYV row is the same bytes: the extra pixel is the outside half of the last pair, read from
// the source row's padding as the converter's block reads do anyway), every pixel is converted.
int ConvertWidth(AVPixelFormat src, int srcWidth, int srcHeight, AVPixelFormat dst, int dstWidth,
                 int dstHeight) {
    const bool pairCopy =
        dst == AV_PIX_FMT_YUYV422 && (src == AV_PIX_FMT_YUV420P || src == AV_PIX_FMT_YUV422P);
    return pairCopy && srcWidth == dstWidth && srcHeight == dstHeight && dstWidth % 2 ? dstWidth + 1
                                                                                      : dstWidth;
}

// A semi-planar format (NV12, NV21): both chroma components in one plane.
bool IsSemiPlanar(const AVPixFmtDescriptor* desc) {
    return desc->nb_components >= 3 && (desc->flags & AV_PIX_FMT_FLAG_PLANAR) &&
           !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->comp[1].plane == desc->comp[2].plane;
}

// Rows of plane `plane` of a picture `height` rows high.
int PlaneRows(const AVPixFmtDescriptor* desc, int plane, int height) {
    const bool chroma = (plane == 1 || plane == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    return chroma ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
}

// Line sizes of the output layout for `width` pixels per row; false for an unknown format.
bool OutputLinesizes(AVPixelFormat format, int width, int linesizes[4]) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || width <= 0)
        return false;
    if (IsPackedRgb(desc)) {
        const int64_t bytes = CMImageScaler::RowBytes(format, width);
        if (bytes <= 0 || bytes > INT_MAX)
            return false;
        linesizes[0] = static_cast<int>(bytes);
        linesizes[1] = linesizes[2] = linesizes[3] = 0;
        return true;
    }
    return av_image_fill_linesizes(linesizes, format, width) >= 0;
}

} // namespace

CMImageScaler::CMImageScaler(FilterLogger* logger) : logger_(logger) {}

CMImageScaler::~CMImageScaler() {
    try {
        Free();
    } catch (...) {
        Log(4, u"Exception in ~CMImageScaler");
    }
}

void CMImageScaler::Free() {
    sws_freeContext(context_);
    context_ = nullptr;
    av_frame_free(&output_);
    av_freep(&buffer_);
}

int64_t CMImageScaler::RowBytes(int format, int width) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!desc || width <= 0)
        return 0;
    if (IsPackedRgb(desc))
        return ((int64_t(width) * av_get_padded_bits_per_pixel(desc) + 31) >> 5) * 4;
    int linesizes[4];
    if (av_image_fill_linesizes(linesizes, static_cast<AVPixelFormat>(format), width) < 0)
        return 0;
    return linesizes[0];
}

void CMImageScaler::Log(int level, const std::u16string& text) {
    if (logger_)
        logger_->Log(level, text);
}

bool CMImageScaler::Init(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight, int dstFormat,
                         int rowWidth) {
    try {
        Free();
        const auto src = static_cast<AVPixelFormat>(srcFormat);
        const auto dst = static_cast<AVPixelFormat>(dstFormat);
        if (av_image_check_size(unsigned(srcWidth), unsigned(srcHeight), 0, nullptr) < 0 ||
            av_image_check_size(unsigned(dstWidth), unsigned(dstHeight), 0, nullptr) < 0)
            return false;
        const int convertWidth = ConvertWidth(src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
        const int convertSrcWidth = convertWidth == dstWidth ? srcWidth : convertWidth;
        context_ = sws_getCachedContext(nullptr, convertSrcWidth, srcHeight, src, convertWidth, dstHeight,
                                        dst, ContextFlags(dst, dstWidth), nullptr, nullptr, nullptr);
        if (!context_)
            return false;
        const int row = rowWidth > 0 ? rowWidth : dstWidth;
        int linesizes[4] = {0, 0, 0, 0};
        if (row < dstWidth || !OutputLinesizes(dst, row, linesizes))
            return false;
        ptrdiff_t strides[4];
        for (int i = 0; i < 4; ++i)
            strides[i] = linesizes[i];
        size_t sizes[4] = {0, 0, 0, 0};
        if (av_image_fill_plane_sizes(sizes, dst, dstHeight, strides) < 0)
            return false;
        const size_t total = sizes[0] + sizes[1] + sizes[2] + sizes[3];
        if (total == 0 || total > size_t(INT_MAX) - 64)
            return false;
        output_ = av_frame_alloc();
        buffer_ = static_cast<uint8_t*>(av_mallocz(total + 32));
        if (!output_ || !buffer_)
            return false;
        uint8_t* at = buffer_;
        for (int i = 0; i < 4; ++i) {
            output_->data[i] = sizes[i] ? at : nullptr;
            output_->linesize[i] = linesizes[i];
            at += sizes[i];
        }
        if (!padded_.Reset(dstFormat, convertWidth, dstHeight,
                           CMPaddedPlanes::AlignedChromaStores(srcFormat, dstFormat)))
            return false;
        output_->width = dstWidth;
        output_->height = dstHeight;
        output_->format = dstFormat;
        srcWidth_ = srcWidth;
        srcHeight_ = srcHeight;
        srcFormat_ = srcFormat;
        dstWidth_ = dstWidth;
        dstHeight_ = dstHeight;
        dstFormat_ = dstFormat;
        outputSize_ = static_cast<int>(total);
        return true;
    } catch (...) {
        Log(4, u"Exception in CMImageScaler");
        return false;
    }
}

AVFrame* CMImageScaler::scale(const AVFrame* picture) {
    try {
        if (!output_ || !Convert(picture, output_->data))
            return nullptr;
        output_->format = dstFormat_;
        return output_;
    } catch (...) {
        Log(4, u"Exception in CMImageScaler::scale");
        return nullptr;
    }
}

bool CMImageScaler::scaleInto(const AVFrame* picture, uint8_t* target, size_t size) {
    try {
        if (!output_ || !target || size < size_t(outputSize_))
            return false;
        uint8_t* planes[4];
        for (int i = 0; i < 4; ++i)
            planes[i] = output_->data[i] ? target + (output_->data[i] - buffer_) : nullptr;
        return Convert(picture, planes);
    } catch (...) {
        Log(4, u"Exception in CMImageScaler::scale");
        return false;
    }
}

bool CMImageScaler::Convert(const AVFrame* picture, uint8_t* const planes[4]) {
    if (!context_ || !picture)
        return false;
    if (picture->width != srcWidth_ || picture->height != srcHeight_ || picture->format != srcFormat_)
        return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(srcFormat_));
    if (!desc)
        return false;
    const uint8_t* src[4] = {picture->data[0], picture->data[1], picture->data[2], picture->data[3]};
    int srcStride[4] = {picture->linesize[0], picture->linesize[1], picture->linesize[2], picture->linesize[3]};
    uint8_t* dst[4] = {planes[0], planes[1], planes[2], planes[3]};
    int dstStride[4] = {output_->linesize[0], output_->linesize[1], output_->linesize[2], output_->linesize[3]};
    if (swap_) {
        // The source is read as YVU: its chroma planes change places (each with its own stride,
        // which for these formats is the same).
        if (!IsSwappableYuv(srcFormat_)) {
            Log(2, u"Chroma swap only for YUV atm");
            return false;
        }
        std::swap(src[1], src[2]);
        std::swap(srcStride[1], srcStride[2]);
    } else if (flip_) {
        for (int i = 0; i < 4; ++i) {
            if (!src[i])
                continue;
            const int rows = PlaneRows(desc, i, srcHeight_);
            src[i] += ptrdiff_t(srcStride[i]) * (rows - 1);
            srcStride[i] = -srcStride[i];
        }
    }
    if (srcFormat_ == dstFormat_ && srcWidth_ == dstWidth_ && srcHeight_ == dstHeight_) {
        // Already in the output's format and size: libswscale copies exactly each row's bytes,
        // straight in at any width; but its copy of a semi-planar picture (NV12) leaves the chroma
        // plane unwritten, so such a picture is copied here.
        if (!IsSemiPlanar(desc))
            return Scale(src, srcStride, dst, dstStride);
        av_image_copy(dst, dstStride, src, srcStride, static_cast<AVPixelFormat>(srcFormat_), srcWidth_,
                      srcHeight_);
        return true;
    }
    // The usual case: rows with room for the converter's blocks, converted straight in.
    if (padded_.Fits(dst, dstStride))
        return Scale(src, srcStride, dst, dstStride);
    // Rows without that room: converted into padded rows whose picture bytes are then copied out.
    if (!padded_.Prepare()) {
        Log(2, u"CMImageScaler::scale failed.");
        return false;
    }
    if (!Scale(src, srcStride, padded_.Planes(), padded_.Strides()))
        return false;
    padded_.CopyTo(dst, dstStride);
    return true;
}

bool CMImageScaler::Scale(const uint8_t* const src[4], const int srcStride[4], uint8_t* const dst[4],
                          const int dstStride[4]) {
    const int rows = sws_scale(context_, src, srcStride, 0, srcHeight_, dst, dstStride);
    if (rows != dstHeight_) {
        Log(2, u"CMImageScaler::scale failed.");
        return false;
    }
    return true;
}
