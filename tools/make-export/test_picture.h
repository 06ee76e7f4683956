#pragma once
// The synthetic camera picture: the frame code band (see FrameCode in make_export.h) above moving
// content, drawn as planar YUV 4:2:0, and the readers that find the frame number again in a decoded
// picture of any size.
#include <cstdint>

namespace make_export {

class TestPicture {
public:
    // Draws picture `frameNumber` (0 .. 2^24 - 1) of size width x height (both even) into the three
    // planes.
    static void Draw(int64_t frameNumber, int width, int height, uint8_t* y, int yStride, uint8_t* u,
                     int uStride, uint8_t* v, int vStride);

    // Adds temporal grain of standard deviation `sigma` (luma; chroma gets sigma / 2) to a picture
    // drawn by Draw: a different pattern in every picture and every row, clamped to 0..255.
    static void AddGrain(int64_t frameNumber, int sigma, int width, int height, uint8_t* y, int yStride,
                         uint8_t* u, int uStride, uint8_t* v, int vStride);

    // The frame number shown by a picture, -1 when the band holds no valid code. `luma` returns the
    // brightness (0..255) of pixel (x, y).
    template <typename Luma> static int64_t Read(int width, int height, Luma luma);

    static uint8_t Check(uint32_t frameNumber);
    static constexpr int kBlack = 16;
    static constexpr int kWhite = 235;
};

} // namespace make_export
