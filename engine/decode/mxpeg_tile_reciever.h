#pragma once
// CMxPEGTileReciever: the frame buffer into which MxPEG pictures are decoded, and its
// frame-complete callback.
//
// Layout: 4 bytes per pixel (R, G, B, A), rows alignedWidth x 4 bytes apart, where
// alignedWidth is the width rounded up to a multiple of 16, and (height rounded up to 16)
// rows. Tile (tx, ty) covers pixels 16 tx .. 16 tx + 15 of rows 16 ty .. 16 ty + 15. The
// buffer is never cleared: pixels a picture does not update keep the earlier picture's, and it
// never shrinks (a smaller size keeps the larger buffer; its contents are not kept when it
// must grow).
#include <cstdint>
#include <memory>

// Called once per completed picture with (buffer, width, height, user); its result is
// FrameComplete's.
using MxPEGFrameCallback = int (*)(const uint8_t* pixels, int width, int height, void* user);

class CMxPEGTileReciever {
public:
    // Largest picture side accepted (a corrupt header cannot ask for more).
    static constexpr unsigned kMaxSide = 16384;

    // Stores a new frame size and makes room for it; nothing when both equal the current
    // ones. False (size unchanged) when a side is 0 or above kMaxSide, or memory is short.
    bool SetFrameSize(unsigned width, unsigned height);
    // Counts the picture and calls the callback (0 without one).
    int FrameComplete();
    // Start and row stride (bytes) of tile (tileX, tileY); false outside the frame.
    bool GetTileTarget(unsigned tileX, unsigned tileY, uint8_t** pointer, int* stride);
    int GetFrameCount() const { return frameCount_; }
    unsigned GetWidth() const { return width_; }
    unsigned GetHeight() const { return height_; }
    int GetAlignedWidth() const { return alignedWidth_; }
    unsigned GetCapacity() const { return capacity_; }
    uint8_t* GetBuffer() { return buffer_.get(); }
    // The room computation of SetFrameSize for the current size, without the equality test.
    bool EnsureBuffer();
    // Copies the whole buffer (GetCapacity bytes) to dst.
    void CopyFrame(uint8_t* dst) const;
    void SetFrameCallback(MxPEGFrameCallback callback, void* user) {
        callback_ = callback;
        user_ = user;
    }

private:
    int frameCount_ = 0;
    unsigned width_ = 0;
    unsigned height_ = 0;
    int alignedWidth_ = 0;
    unsigned capacity_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    MxPEGFrameCallback callback_ = nullptr;
    void* user_ = nullptr;
};
