#pragma once
// The viewer's two process-wide options (Options > Quality), set by the main dialog from the
// settings and its menu, read by the tiles when they choose a decode size. UI thread only.
#include <cstdint>

struct ViewerOptions {
    bool scaleToViewport = false; // "Scale to Viewport Size"
    int32_t videoQuality = 2;     // 0 Low, 1 Medium, 2 High
};

inline ViewerOptions& GetViewerOptions() {
    static ViewerOptions options;
    return options;
}
