/*
 * Manages the pixel memory, lifetime and timing of a decoded picture. A producer sets size and
 * format first, then asks an accessor for each plane; the accessors compute a byte count from
 * those fields and leave reuse or reallocation to one shared routine. It then fills the pixels and
 * stamps the times. Copying and swapping work on the same three buffers and their recorded sizes,
 * so pointer and size must change together. An atomic count decides when the object deletes
 * itself; nothing else here is locked.
 */
#include "engine/decode/decoded_video_frame.h"

#include "engine/util/logger.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

namespace {

// Milliseconds since system start, wrapping at 2^32 like the platform tick counter.
uint32_t TickCountNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The sum is made in 64 bits and only then cut to 32, so the result wraps cleanly; compare two
    // ticks by unsigned subtraction.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

} // namespace

// The stored types and the format codes are in different orders (type 2 gives 0x8003, type 3 gives
// 0x8002), so the code can't be computed by adding the type to the base.
int32_t GetCompressedFormatForType(int32_t frameType) {
    switch (frameType) {
    case 1:
        return FRAME_FORMAT_COMPRESSED_JPEG;
    case 2:
        return FRAME_FORMAT_COMPRESSED_MPEG4;
    case 3:
        return FRAME_FORMAT_COMPRESSED_H264;
    case 4:
        return FRAME_FORMAT_COMPRESSED_H263;
    case 5:
        return FRAME_FORMAT_COMPRESSED_MXPEG;
    case 6:
        return FRAME_FORMAT_COMPRESSED_H265;
    default:
        return -1;
    }
}

DecodedVideoFrame::DecodedVideoFrame() = default;

DecodedVideoFrame::~DecodedVideoFrame() {
    destroying_ = true;
    FreePlanes();
    width_ = 0;
    height_ = 0;
    preReductionAspectDen_ = 0;
    Logger::Log(0, std::string("Deleting decoded frame"));
}

// Sizes are zeroed with the pointers because CopyFrom and EnsurePlane rely on them to describe the
// buffer held.
void DecodedVideoFrame::FreePlanes() {
    for (int i = 0; i < 3; ++i) {
        plane_[i].reset();
        planeSize_[i] = 0;
    }
}

int32_t DecodedVideoFrame::EnsurePlane(int index, uint64_t bytes, bool keepLarger, uint8_t** out) {
    auto& plane = plane_[index];
    uint32_t& held = planeSize_[index];
    // A kept plane 0 is at most twice its need: a picture recycled from a larger size (a
    // zoomed or single-view tile, the first pictures before a tile's size is known) would
    // otherwise hold its old buffer for ever, and the frame cache's memory budget, which counts
    // what the pictures hold, would take that for pictures it has no room for.
    const bool fits = plane && (keepLarger ? held >= bytes && held / 2 <= bytes : held == bytes);
    // With 1920x1080 BGR held (6220864 bytes), a 1600x900 request (4320064) keeps the buffer, as
    // half of it is 3110432; a 1280x720 request (2764864) replaces it. A kept buffer still reports
    // its old, larger size.
    if (!fits) {
        // The old buffer goes before the new one is requested, so both never exist at once. The
        // price is that a failure leaves this plane empty, with its former pixels lost.
        plane.reset();
        held = 0;
        if (bytes > kMaxPlaneBytes) {
            if (out)
                *out = nullptr;
            return kOutOfMemory;
        }
        if (bytes > 0) {
            // The new bytes are uninitialised. The slack is left out of the recorded size, and the
            // limit checked above guarantees that this size fits 32 bits.
            plane.reset(new (std::nothrow) uint8_t[bytes + kReadSlack]);
            if (!plane) {
                if (out)
                    *out = nullptr;
                return kOutOfMemory;
            }
            held = static_cast<uint32_t>(bytes);
        }
    }
    if (out)
        *out = plane.get();
    return kOk;
}

uint64_t DecodedVideoFrame::ChromaBytes() const {
    // Clearing the two low bits rounds down to a multiple of 4: 5x3 gives 15 pixels and 12 chroma
    // bytes.
    if (format_ == FRAME_FORMAT_YUV_FULL)
        return Plane0Pixels() & ~uint64_t{3};
    if (format_ == FRAME_FORMAT_NV12)
        return uint64_t(height_ / 2) * width_;
    // Never smaller than the (width/2)*(height/2) bytes the 4:2:0 layout addresses.
    return Plane0Pixels() / 4;
}

// Must precede the plane accessors, which size their buffers from these fields. Existing planes
// are left as they are, so until then they may not match the new format.
int32_t DecodedVideoFrame::SetFormat(int width, int height, int format) {
    width_ = width > 0 ? static_cast<uint32_t>(width) : 0;
    height_ = height > 0 ? static_cast<uint32_t>(height) : 0;
    format_ = format;
    deferredFormat_ = deferredBoxWidth_ = deferredBoxHeight_ = 0;
    return kOk;
}

int32_t DecodedVideoFrame::GetBuffer16(uint8_t** out) {
    return EnsurePlane(0, Plane0Pixels() * 2 + kPlane0Spare, true, out);
}

int32_t DecodedVideoFrame::GetBufferBGR(uint8_t** out) {
    return EnsurePlane(0, Plane0Pixels() * 3 + kPlane0Spare, true, out);
}

int32_t DecodedVideoFrame::GetBuffer32(uint8_t** out) {
    return EnsurePlane(0, Plane0Pixels() * 4 + kPlane0Spare, true, out);
}

int32_t DecodedVideoFrame::GetPlaneY(uint8_t** out) {
    return EnsurePlane(0, Plane0Pixels() + kPlane0Spare, true, out);
}

// Chroma needs an exact size match: going from I420 to NV12 at 1920x1080 raises plane 1 from
// 518400 to 1036800 bytes and reallocates it.
int32_t DecodedVideoFrame::GetPlane1(uint8_t** out) { return EnsurePlane(1, ChromaBytes(), false, out); }

int32_t DecodedVideoFrame::GetPlane2(uint8_t** out) { return EnsurePlane(2, ChromaBytes(), false, out); }

int32_t DecodedVideoFrame::AllocBuffer(uint64_t n, uint8_t** out) {
    // Tested before the spare is added, since a huge n would wrap to a small sum and pass. This
    // early return keeps the current plane 0, whereas a failure inside EnsurePlane drops it.
    if (n > kMaxPlaneBytes) {
        if (out)
            *out = nullptr;
        return kOutOfMemory;
    }
    return EnsurePlane(0, n + kPlane0Spare, true, out);
}

int32_t DecodedVideoFrame::QueryInterface(const void*, void** out) {
    if (out)
        *out = nullptr;
    return kNoInterface;
}

// Relaxed order is enough here because the caller must already hold a reference, which keeps the
// picture alive.
uint32_t DecodedVideoFrame::AddRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t DecodedVideoFrame::Release() {
    // Release order publishes this thread's writes to whichever thread deletes the picture, and
    // acquire order lets that thread see them. The count is kept in a local because no member may
    // be read after the delete.
    const uint32_t before = refCount_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1)
        delete this;
    return before;
}

int32_t DecodedVideoFrame::SetTimes(CTimestamp start, CTimestamp end, int sourceIndex) {
    start_ = start;
    // SetDisplayTimes and ClampEndTo later move the display times but leave the recorded pair, so
    // StartsAfter still compares the original starts.
    recordedStart_ = start;
    end_ = end;
    recordedEnd_ = end;
    sourceIndex_ = sourceIndex;
    tickCount_ = TickCountNow();
    processed_ = false;
    decoderTime_ = -1.f;
    return kOk;
}

int32_t DecodedVideoFrame::SetName(const wchar_t* text) {
    name_ = text ? text : L"";
    return kOk;
}

uint32_t DecodedVideoFrame::GetStride() const {
    switch (format_) {
    case FRAME_FORMAT_RGB32:
    case FRAME_FORMAT_BGR32:
        return width_ * 4;
    case FRAME_FORMAT_BGR24:
        return width_ * 3;
    case FRAME_FORMAT_16BPP:
        return width_ * 2;
    case FRAME_FORMAT_I420:
    case FRAME_FORMAT_NV12:
        return width_;
    default:
        return format_ > FRAME_FORMAT_COMPRESSED ? 1 : 0;
    }
}

uint32_t DecodedVideoFrame::GetChromaStride1() const {
    if (format_ == FRAME_FORMAT_I420)
        return width_ / 2;
    if (format_ == FRAME_FORMAT_NV12)
        return width_;
    return 0;
}

uint32_t DecodedVideoFrame::GetChromaStride2() const { return format_ == FRAME_FORMAT_I420 ? width_ / 2 : 0; }

// Worked in double so the products can't overflow 32 bits: 704x576 with aspect 12:11 gives 8448 /
// 6336, about 1.333.
float DecodedVideoFrame::GetDisplayAspect() const {
    const double den = double(aspectDen_) * double(height_);
    if (den == 0.0)
        return 0.f;
    return static_cast<float>(double(aspectNum_) * double(width_) / den);
}

// The end is exclusive, so of two adjoining pictures 1000-1040 and 1040-1080 only the second
// contains 1040.
bool DecodedVideoFrame::ContainsTime(CTimestamp t) const {
    return start_ <= t && (end_.GetMs() == -1 || end_ > t);
}

bool DecodedVideoFrame::ContainsTimeClosed(CTimestamp t) const {
    return start_ <= t && (end_.GetMs() == -1 || end_ >= t);
}

bool DecodedVideoFrame::StartsAfter(const DecodedVideoFrame& other) const {
    return recordedStart_ > other.recordedStart_;
}

// Only ever shortens: if this picture ends before the next one starts, the gap stays.
void DecodedVideoFrame::ClampEndTo(const DecodedVideoFrame& next) {
    if (end_.GetMs() == -1 || end_ > next.start_)
        end_ = next.start_;
}

// A 40 ms picture gives 25; the fixed value for equal times avoids a division by zero.
float DecodedVideoFrame::GetFrameRate() const {
    const int64_t diff = end_.AbsDiff(start_);
    if (diff == 0)
        return 0.1f;
    return static_cast<float>(1000.0 / static_cast<double>(diff));
}

bool DecodedVideoFrame::WasScaled() const {
    return decodedWidth_ != static_cast<int64_t>(width_) || decodedHeight_ != static_cast<int64_t>(height_);
}

bool DecodedVideoFrame::HasPlanes() const { return plane_[0] || plane_[1] || plane_[2]; }

int32_t DecodedVideoFrame::CopyFrom(const DecodedVideoFrame& other) {
    // Without this test, freeing the own planes would destroy the source before it is copied.
    if (&other == this)
        return kOk;
    FreePlanes();
    for (int i = 0; i < 3; ++i) {
        if (!other.plane_[i])
            continue;
        uint8_t* dst = nullptr;
        if (EnsurePlane(i, other.planeSize_[i], false, &dst) != kOk) {
            // A failure drops the planes already copied too. The facts below are not yet assigned,
            // so the picture keeps its old size and format but has no pixels.
            FreePlanes();
            return kOutOfMemory;
        }
        if (other.planeSize_[i])
            std::memcpy(dst, other.plane_[i].get(), other.planeSize_[i]);
    }
    cacheSequence_ = other.cacheSequence_;
    recordedStart_ = other.recordedStart_;
    start_ = other.start_;
    end_ = other.end_;
    aspectNum_ = other.aspectNum_;
    aspectDen_ = other.aspectDen_;
    width_ = other.width_;
    height_ = other.height_;
    format_ = other.format_;
    frameType_ = other.frameType_;
    decodedWidth_ = other.decodedWidth_;
    decodedHeight_ = other.decodedHeight_;
    keyPicture_ = other.keyPicture_;
    sourcePixelLayout_ = other.sourcePixelLayout_;
    recordedEnd_ = other.recordedEnd_;
    preReductionAspectDen_ = other.preReductionAspectDen_;
    deferredFormat_ = other.deferredFormat_;
    deferredBoxWidth_ = other.deferredBoxWidth_;
    deferredBoxHeight_ = other.deferredBoxHeight_;
    sourcePixelFormat_ = other.sourcePixelFormat_;
    colourSpace_ = other.colourSpace_;
    colourRange_ = other.colourRange_;
    return kOk;
}

// Only pointers move, so no pixels are copied, and a plane pointer fetched earlier now belongs to
// the other picture. Times, frame type and reference count stay with their own object.
void DecodedVideoFrame::Swap(DecodedVideoFrame& other) {
    for (int i = 0; i < 3; ++i) {
        std::swap(plane_[i], other.plane_[i]);
        std::swap(planeSize_[i], other.planeSize_[i]);
    }
    std::swap(aspectNum_, other.aspectNum_);
    std::swap(aspectDen_, other.aspectDen_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(format_, other.format_);
}
