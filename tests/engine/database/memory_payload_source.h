#pragma once
// A payload in memory as a streamed frame's source, and a frame streaming it, for tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/database/encoded_video_frame.h"

namespace streamedtest {

// Gives at most `cut` bytes, as a file cut while it is read.
struct MemorySource final : PayloadSource {
    std::vector<uint8_t> bytes;
    size_t cut = SIZE_MAX;
    size_t ReadPayload(uint64_t offset, uint8_t* out, size_t n) override {
        const size_t end = std::min(bytes.size(), cut);
        if (offset >= end)
            return 0;
        n = std::min<size_t>(n, end - offset);
        std::memcpy(out, bytes.data() + offset, n);
        return n;
    }
    std::unique_ptr<PayloadSource> Clone() const override { return std::make_unique<MemorySource>(*this); }
};

// Starts streaming `source` into `f` with its first `window` bytes held.
inline void StartStream(EncodedVideoFrame* f, MemorySource* source, uint32_t window, int type) {
    ASSERT_TRUE(f->Reserve(window));
    std::memcpy(f->GetBuffer(), source->bytes.data(), window);
    f->SetExternal(f->GetBuffer(), static_cast<int>(window), type, CTimestamp(), CTimestamp());
    ASSERT_TRUE(f->StreamFrom(source, static_cast<uint32_t>(source->bytes.size())));
}

} // namespace streamedtest
