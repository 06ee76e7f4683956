/*
 * Decides whether a destination's rows can take libswscale's block-wise writes and, where they
 * cannot, supplies roomier planes to convert into. Reset works out the layout for one format and
 * size without allocating. Fits checks a destination against it; if that fails, Prepare allocates
 * the planes on first need, the caller converts into them, and CopyTo moves the picture bytes out.
 * Another Reset frees the buffer, which invalidates plane pointers taken earlier.
 */
#include "filter/utilities/cm_padded_planes.h"

#include <climits>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace {

// The widest block libswscale's writers fill, in pixels.
constexpr int kBlockPixels = 16;
// Row bytes and plane offsets of the padded planes are multiples of this; the buffer itself is
// av_malloc's, aligned for its vector code (at least 16 bytes).
constexpr int kPaddedAlign = 64;
// Spare bytes after each padded plane.
constexpr size_t kPlaneSpare = 64;
// Alignment that the aligned chroma stores need.
constexpr uintptr_t kChromaStoreAlign = 16;

} // namespace

CMPaddedPlanes::~CMPaddedPlanes() { Free(); }

void CMPaddedPlanes::Free() {
    av_freep(&buffer_);
    for (uint8_t*& plane : planes_)
        plane = nullptr;
}

bool CMPaddedPlanes::Reset(int format, int width, int height, bool alignedChroma) {
    Free();
    for (int i = 0; i < 4; ++i)
        block_[i] = padded_[i] = rowBytes_[i] = rows_[i] = 0;
    total_ = 0;
    alignedChroma_ = alignedChroma;
    const auto fmt = static_cast<AVPixelFormat>(format);
    if (!av_pix_fmt_desc_get(fmt) || width <= 0 || height <= 0 || width > INT_MAX - kBlockPixels)
        return false;
    int tight[4] = {}, block[4] = {};
    // Two layouts of the same picture: exact row bytes, and row bytes at the width rounded up to
    // whole blocks. For YUV420P at width 17 the tight rows are 17, 9 and 9 bytes, the block rows
    // 32, 16 and 16.
    if (av_image_fill_linesizes(tight, fmt, width) < 0 ||
        av_image_fill_linesizes(block, fmt, (width + kBlockPixels - 1) / kBlockPixels * kBlockPixels) < 0)
        return false;
    const ptrdiff_t blockStrides[4] = {block[0], block[1], block[2], block[3]};
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, fmt, height, blockStrides) < 0)
        return false;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (!sizes[i] || block[i] <= 0)
            continue;
        if (block[i] > INT_MAX - kPaddedAlign)
            return false;
        block_[i] = block[i];
        padded_[i] = FFALIGN(block[i], kPaddedAlign);
        rowBytes_[i] = tight[i];
        // Plane size over row bytes gives the row count with chroma subsampling already applied:
        // 4:2:0 at height 5 yields 5, 3 and 3.
        rows_[i] = static_cast<int>(sizes[i] / size_t(block[i]));
        const size_t bytes = size_t(padded_[i]) * size_t(rows_[i]);
        if (bytes > SIZE_MAX / 4 - at)
            return false;
        offsets_[i] = at;
        at += FFALIGN(bytes + kPlaneSpare, size_t(kPaddedAlign));
    }
    total_ = at;
    return total_ > 0;
}

bool CMPaddedPlanes::Fits(const uint8_t* const dst[4], const int strides[4]) const {
    if (!total_)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (!block_[i])
            continue;
        // A negative stride fails this test too, so bottom-up destinations take the padded route.
        if (!dst[i] || strides[i] < block_[i])
            return false;
        // ORing address and stride tests both at once, since each row's start depends on both. A
        // stride of 24 leaves 8 in the low four bits and is refused even at an aligned address.
        if (alignedChroma_ && i > 0 &&
            ((reinterpret_cast<uintptr_t>(dst[i]) | uintptr_t(strides[i])) & (kChromaStoreAlign - 1)))
            return false;
    }
    return true;
}

bool CMPaddedPlanes::Prepare() {
    if (buffer_)
        return true;
    if (!total_)
        return false;
    // Zeroed once, so that nothing of earlier heap contents can reach a picture.
    buffer_ = static_cast<uint8_t*>(av_mallocz(total_));
    if (!buffer_)
        return false;
    for (int i = 0; i < 4; ++i)
        planes_[i] = block_[i] ? buffer_ + offsets_[i] : nullptr;
    return true;
}

void CMPaddedPlanes::CopyTo(uint8_t* const dst[4], const int strides[4]) const {
    if (!buffer_)
        return;
    for (int i = 0; i < 4; ++i) {
        if (!block_[i] || !dst[i])
            continue;
        av_image_copy_plane(dst[i], strides[i], planes_[i], padded_[i], rowBytes_[i], rows_[i]);
    }
}

// True when chroma interleaved in one plane has to be split into separate planes, as from NV12 to
// YUV420P. RGB formats and those with fewer than three components answer false.
bool CMPaddedPlanes::AlignedChromaStores(int srcFormat, int dstFormat) {
    const AVPixFmtDescriptor* src = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(srcFormat));
    const AVPixFmtDescriptor* dst = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(dstFormat));
    if (!src || !dst || src->nb_components < 3 || dst->nb_components < 3)
        return false;
    if ((src->flags | dst->flags) & AV_PIX_FMT_FLAG_RGB)
        return false;
    const bool semiPlanarSource =
        (src->flags & AV_PIX_FMT_FLAG_PLANAR) && src->comp[1].plane == src->comp[2].plane;
    const bool separateChroma =
        (dst->flags & AV_PIX_FMT_FLAG_PLANAR) && dst->comp[1].plane != dst->comp[2].plane;
    return semiPlanarSource && separateChroma;
}
