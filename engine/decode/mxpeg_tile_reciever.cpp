/*
 * Keeps one RGBA buffer sized in whole 16 x 16 tiles and reports finished pictures from it.
 * SetFrameSize must succeed before the buffer is written, and a pointer taken earlier is invalid
 * once EnsureBuffer has to grow.
 */
#include "engine/decode/mxpeg_tile_reciever.h"

#include <cstring>
#include <new>

bool CMxPEGTileReciever::SetFrameSize(unsigned width, unsigned height) {
    if (width == width_ && height == height_ && buffer_)
        return true;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return false;
    const unsigned oldWidth = width_, oldHeight = height_;
    const int oldAligned = alignedWidth_;
    width_ = width;
    height_ = height;
    alignedWidth_ = int((width + 15) / 16 * 16);
    if (!EnsureBuffer()) {
        // The old size returns but the old buffer is gone; the buffer_ test at the top makes a
        // later call with this size allocate again.
        width_ = oldWidth;
        height_ = oldHeight;
        alignedWidth_ = oldAligned;
        return false;
    }
    return true;
}

bool CMxPEGTileReciever::EnsureBuffer() {
    // Each tile row takes 16 lines of 4 bytes per pixel, hence 64: 640 x 360 gives 640 * 23 * 64 =
    // 942080 bytes. At kMaxSide squared it is 2^30, which still fits capacity_.
    const uint64_t needed = uint64_t(alignedWidth_) * ((height_ + 15) / 16) * 64;
    if (needed == 0)
        return false;
    if (capacity_ >= needed && buffer_)
        return true;
    buffer_.reset();
    capacity_ = 0;
    buffer_.reset(new (std::nothrow) uint8_t[needed]());
    if (!buffer_)
        return false;
    capacity_ = unsigned(needed);
    return true;
}

int CMxPEGTileReciever::FrameComplete() {
    ++frameCount_;
    return callback_ ? callback_(buffer_.get(), int(width_), int(height_), user_) : 0;
}

bool CMxPEGTileReciever::GetTileTarget(unsigned tileX, unsigned tileY, uint8_t** pointer, int* stride) {
    if (!buffer_ || tileX * 16 >= unsigned(alignedWidth_) || tileY * 16 >= (height_ + 15) / 16 * 16)
        return false;
    *pointer = buffer_.get() + size_t(tileX) * 64 + size_t(tileY) * size_t(alignedWidth_) * 64;
    *stride = alignedWidth_ * 4;
    return true;
}

void CMxPEGTileReciever::CopyFrame(uint8_t* dst) const {
    if (buffer_ && dst)
        std::memcpy(dst, buffer_.get(), capacity_);
}
