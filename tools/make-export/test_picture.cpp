/*
 * Paints test pictures that carry their own frame number and reads that number back from decoded
 * ones. Draw puts a code word of 24 number bits and 8 check bits into a band of black and white
 * cells at the top, above a gradient with two moving boxes, and AddGrain can then lay repeatable
 * noise over the whole picture. Read averages the cells of the band and accepts the number only if
 * the check bits agree; the luma and BGR readers merely supply it with pixel brightness. Painter
 * and reader must share the cell edges and the bit order.
 */
#include "tools/make-export/test_picture.h"

#include "tools/make-export/make_export.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace make_export {

namespace {

int BandHeight(int height) { return height * FrameCode::kBandPercent / 100; }

// Cell edges, shared by the painter and the readers so that both cut the band the same way.
int CellX(int column, int width) { return column * width / FrameCode::kColumns; }
// Multiplying before dividing spreads the rounding over the cells and puts the last edge exactly
// on the band's height, so no row is left over.
int CellY(int row, int height) { return row * BandHeight(height) / FrameCode::kRows; }

// Only the low 24 bits of the number survive, so numbers 2^24 apart share a code. Frame 1 gives
// 0x000001A2: number 1, then its check byte 0xA2.
uint32_t CodeWord(uint32_t frameNumber) {
    return (frameNumber & 0xFFFFFFu) << 8 | TestPicture::Check(frameNumber);
}

// Grain: a table of roughly normal values (standard deviation 16), read at a pseudo-random offset
// for every row of every picture, so no two rows or pictures share a pattern a motion search
// could find.
constexpr size_t kGrainTableSize = size_t(1) << 22;
constexpr int kGrainTableSigma = 16;

uint64_t Mix(uint64_t x) { // splitmix64's finaliser
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Built on the first call and shared from then on; initialisation of a local static is
// thread-safe. The fixed starting state gives the same 4 MiB table in every run, so pictures are
// repeatable.
const std::vector<int8_t>& GrainTable() {
    static const std::vector<int8_t> table = [] {
        std::vector<int8_t> t(kGrainTableSize);
        uint64_t state = 0x5EED;
        for (size_t i = 0; i < t.size(); ++i) {
            const uint64_t r = Mix(state++);
            int sum = 0; // four uniforms of -14..14: variance 4 x 70, about 16^2
            for (int k = 0; k < 4; ++k)
                sum += int((r >> (16 * k)) % 29) - 14;
            // Four values of at most 14 either way stay within -56..56, which fits int8_t.
            t[i] = static_cast<int8_t>(sum);
        }
        return t;
    }();
    return table;
}

void GrainPlane(uint64_t seed, int sigma, int width, int height, uint8_t* plane, int stride) {
    if (sigma <= 0 || width <= 0)
        return;
    // Scales each possible table value to the wanted sigma once, rounding halves away from zero.
    // With sigma 8, a table value of 5 gives (40 + 8) / 16 = 3 and -5 gives -3, so the rounding
    // does not shift the brightness.
    int16_t lut[256];
    for (int t = -128; t < 128; ++t)
        lut[t + 128] = static_cast<int16_t>((t * sigma + (t < 0 ? -kGrainTableSigma : kGrainTableSigma) / 2) /
                                            kGrainTableSigma);
    const int8_t* table = GrainTable().data();
    // Keeps a whole row inside the table. At width 640 the offset is at most 4193663, so the last
    // value read is at 4194302 of 4194304.
    const uint64_t span = kGrainTableSize - static_cast<uint64_t>(width);
    for (int row = 0; row < height; ++row) {
        // The large multiplier keeps seed and row apart. With a plain sum, row 1 of one plane
        // would repeat row 0 of the plane with the next seed.
        const int8_t* noise = table + Mix(seed * 0x100000001B3ull + static_cast<uint64_t>(row)) % span;
        uint8_t* line = plane + static_cast<ptrdiff_t>(row) * stride;
        for (int x = 0; x < width; ++x)
            line[x] = static_cast<uint8_t>(std::clamp(line[x] + lut[noise[x] + 128], 0, 255));
    }
}

} // namespace

void TestPicture::AddGrain(int64_t frameNumber, int sigma, int width, int height, uint8_t* y, int yStride,
                           uint8_t* u, int uStride, uint8_t* v, int vStride) {
    // Wider pictures are left without grain, which also keeps the offset range in GrainPlane at
    // half the table or more.
    if (sigma <= 0 || width > int(kGrainTableSize / 2))
        return;
    // Each picture takes three consecutive seeds, one per plane: picture 5 uses 15, 16 and 17,
    // picture 6 starts at 18.
    const uint64_t seed = static_cast<uint64_t>(frameNumber) * 3;
    GrainPlane(seed, sigma, width, height, y, yStride);
    // The halving is an integer division, so sigma 1 leaves the chroma planes untouched.
    GrainPlane(seed + 1, sigma / 2, width / 2, height / 2, u, uStride);
    GrainPlane(seed + 2, sigma / 2, width / 2, height / 2, v, vStride);
}

// CRC-8 with polynomial 0x07 over the number's three low bytes, highest first.
uint8_t TestPicture::Check(uint32_t frameNumber) {
    uint8_t crc = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        crc ^= static_cast<uint8_t>(frameNumber >> shift);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    // Without this, number 0 would have check 0 and an entirely black band would read as frame 0.
    // Check(0) is 0xA5, so such a band is rejected.
    return crc ^ 0xA5;
}

void TestPicture::Draw(int64_t frameNumber, int width, int height, uint8_t* y, int yStride, uint8_t* u,
                       int uStride, uint8_t* v, int vStride) {
    const int band = BandHeight(height);
    const uint32_t word = CodeWord(static_cast<uint32_t>(frameNumber));
    const int f = static_cast<int>(frameNumber & 0x7FFFFFFF);

    // Moving content over a still gradient: a box moving left and right and one moving up and down, so
    // that only part of the picture changes from one picture to the next.
    const int contentHeight = std::max(1, height - band);
    const int boxW = std::max(4, width / 6), boxH = std::max(4, contentHeight / 4);
    const int spanX = std::max(1, width - boxW), spanY = std::max(1, contentHeight - boxH);
    // The position runs through 0 .. 2 * spanX - 1 and its second half is folded back, which turns
    // the box around at the edge. At width 640 the box is 106 wide, spanX is 534 and the step is
    // 10: picture 53 is at 530, picture 54 at 1068 - 540 = 528.
    const int boxX = (f * std::max(2, width / 64)) % (2 * spanX);
    const int box1X = boxX < spanX ? boxX : 2 * spanX - boxX;
    const int boxYPos = (f * std::max(1, contentHeight / 48)) % (2 * spanY);
    const int box2Y = band + (boxYPos < spanY ? boxYPos : 2 * spanY - boxYPos);
    const int box2X = width / 2 - boxW / 2;

    for (int row = 0; row < height; ++row) {
        uint8_t* line = y + static_cast<ptrdiff_t>(row) * yStride;
        if (row < band) {
            int cellRow = 0;
            while (cellRow + 1 < FrameCode::kRows && row >= CellY(cellRow + 1, height))
                ++cellRow;
            for (int column = 0; column < FrameCode::kColumns; ++column) {
                // The top left cell holds bit 31 and the order is row by row, just as Read shifts
                // the bits in.
                const int bit = 31 - (cellRow * FrameCode::kColumns + column);
                const uint8_t level = (word >> bit) & 1 ? kWhite : kBlack;
                std::fill(line + CellX(column, width), line + CellX(column + 1, width), level);
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            // The gradient stays within 60..178, so both boxes, at 210 and 40, stand out
            // everywhere. The second box is tested last and covers the first where they meet.
            int value = 60 + (x * 80) / width + ((row - band) * 40) / contentHeight;
            if (x >= box1X && x < box1X + boxW && row >= band + contentHeight / 8 &&
                row < band + contentHeight / 8 + boxH)
                value = 210;
            if (x >= box2X && x < box2X + boxW && row >= box2Y && row < box2Y + boxH)
                value = 40;
            line[x] = static_cast<uint8_t>(std::clamp(value, 16, 235));
        }
    }
    for (int row = 0; row < height / 2; ++row) {
        uint8_t* cb = u + static_cast<ptrdiff_t>(row) * uStride;
        uint8_t* cr = v + static_cast<ptrdiff_t>(row) * vStride;
        for (int x = 0; x < width / 2; ++x) {
            // Neutral chroma reaches a little past the band, because a chroma row covers two luma
            // rows and the band may have an odd height. With a band of 45 rows, chroma rows 0 to
            // 23 are neutral, so colour does not bleed into the code cells.
            if (row * 2 < band + 2) {
                cb[x] = cr[x] = 128;
            } else {
                cb[x] = static_cast<uint8_t>(100 + (x * 2 * 60) / width);
                cr[x] = static_cast<uint8_t>(150 - (row * 2 * 50) / height);
            }
        }
    }
}

template <typename Luma> int64_t TestPicture::Read(int width, int height, Luma luma) {
    // Every cell needs at least one pixel in each direction, otherwise there would be nothing to
    // average.
    if (width < FrameCode::kColumns || BandHeight(height) < FrameCode::kRows)
        return -1;
    uint32_t word = 0;
    for (int row = 0; row < FrameCode::kRows; ++row) {
        const int y0 = CellY(row, height), y1 = CellY(row + 1, height);
        for (int column = 0; column < FrameCode::kColumns; ++column) {
            const int x0 = CellX(column, width), x1 = CellX(column + 1, width);
            // The middle half of the cell, away from the ringing at its edges.
            const int sx0 = x0 + (x1 - x0) / 4, sx1 = std::max(sx0 + 1, x1 - (x1 - x0) / 4);
            const int sy0 = y0 + (y1 - y0) / 4, sy1 = std::max(sy0 + 1, y1 - (y1 - y0) / 4);
            long sum = 0, count = 0;
            for (int sy = sy0; sy < sy1; ++sy)
                for (int sx = sx0; sx < sx1; ++sx, ++count)
                    sum += luma(sx, sy);
            // Compares the cell's mean with 128 without dividing; the painted levels of 16 and 235
            // lie well to either side.
            word = word << 1 | (sum >= 128 * count ? 1u : 0u);
        }
    }
    const uint32_t number = word >> 8;
    return Check(number) == (word & 0xFF) ? static_cast<int64_t>(number) : -1;
}

int64_t ReadFrameNumberFromLuma(const uint8_t* luma, int width, int height, int stride) {
    // Demanding a stride of at least the width also turns away negative strides.
    if (!luma || width <= 0 || height <= 0 || stride < width)
        return -1;
    return TestPicture::Read(width, height, [&](int x, int y) {
        return static_cast<int>(luma[static_cast<ptrdiff_t>(y) * stride + x]);
    });
}

int64_t ReadFrameNumberFromBgr(const uint8_t* bgr, int width, int height, int stride) {
    if (!bgr || width <= 0 || height <= 0 || stride < width * 3)
        return -1;
    return TestPicture::Read(width, height, [&](int x, int y) {
        const uint8_t* p = bgr + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * 3;
        // The weights add up to 256, so the shift gives a grey pixel its own value: 235 in all
        // three channels reads as 235.
        return (p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8;
    });
}

} // namespace make_export
