#pragma once
// DecodedFrameRef: one counted reference on a DecodedVideoFrame.
//
// Pictures handed out by the frame cache to another thread (the tile painting
// on the user-interface thread while the navigation thread decodes) travel as a
// DecodedFrameRef: the picture stays alive and unchanged until the last
// reference is dropped, because the cache's pool reuses a picture only while
// the cache holds its sole reference.
#include <utility>

#include "engine/decode/decoded_video_frame.h"

class DecodedFrameRef {
public:
    DecodedFrameRef() = default;
    // Adds a reference to `frame` (null allowed).
    explicit DecodedFrameRef(DecodedVideoFrame* frame) : frame_(frame) {
        if (frame_ != nullptr)
            frame_->AddRef();
    }
    DecodedFrameRef(const DecodedFrameRef& other) : DecodedFrameRef(other.frame_) {}
    DecodedFrameRef(DecodedFrameRef&& other) noexcept : frame_(std::exchange(other.frame_, nullptr)) {}
    DecodedFrameRef& operator=(DecodedFrameRef other) noexcept {
        std::swap(frame_, other.frame_);
        return *this;
    }
    ~DecodedFrameRef() { reset(); }

    void reset() {
        if (DecodedVideoFrame* f = std::exchange(frame_, nullptr))
            f->Release();
    }
    DecodedVideoFrame* get() const { return frame_; }
    DecodedVideoFrame* operator->() const { return frame_; }
    DecodedVideoFrame& operator*() const { return *frame_; }
    explicit operator bool() const { return frame_ != nullptr; }
    bool operator==(const DecodedVideoFrame* other) const { return frame_ == other; }

private:
    DecodedVideoFrame* frame_ = nullptr;
};
