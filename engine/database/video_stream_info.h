#pragma once
// What a source knows about its video stream. A source that knows nothing
// returns it as constructed (invalid); the export then uses its own rate.
#include <cstdint>

struct VideoStreamInfo {
    bool valid = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 24;
    float frameRate = 0.0f;
};
