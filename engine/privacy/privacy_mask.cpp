/*
 * Burns a chain of masks into a picture, using runs of masked pixels cached per mask. Apply
 * compares the picture size with the one each mask last saw and calls Rebuild on a difference,
 * which has the subclass rasterise row by row and condenses the result into runs_. Paint then
 * turns those runs into byte offsets for the picture's pixel format. FillElements does the writing
 * and cuts each run at the end of its plane.
 */
#include "engine/privacy/privacy_mask.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/decode/decoded_video_frame.h"

namespace {

// Longest chain walked by Apply; a longer one can only be a mis-linked (cyclic) chain.
constexpr int kMaxChainLength = 256;

// Sets `count` elements of `bytes` bytes starting at element `first` to `value`, within a
// buffer of `size` bytes.
void FillElements(uint8_t* base, uint64_t size, uint64_t offset, uint64_t count, const uint8_t* value,
                  uint32_t bytes) {
    // `offset` counts bytes, so callers multiply by the element size beforehand. A missing plane
    // or a start beyond its end writes nothing.
    if (!base || offset >= size)
        return;
    // Whole elements only: with size 10, offset 6 and 3-byte pixels, 4 / 3 leaves room for one.
    count = std::min<uint64_t>(count, (size - offset) / bytes);
    uint8_t* p = base + offset;
    for (uint64_t i = 0; i < count; ++i, p += bytes)
        std::memcpy(p, value, bytes);
}

} // namespace

void CPrivacyMask::SetMask(const std::wstring& text) {
    text_ = text;
    Parse(text);
}

void CPrivacyMask::Apply(DecodedVideoFrame* picture) {
    if (!picture)
        return;
    int walked = 0;
    // Rebuild and Paint are called on each mask directly, so a successor's own Apply is not run
    // and the chain is not walked twice.
    for (CPrivacyMask* mask = this; mask && walked < kMaxChainLength; mask = mask->next_, ++walked) {
        const uint32_t w = picture->GetWidth(), h = picture->GetHeight();
        if (w > INT_MAX || h > INT_MAX)
            return;
        if (int(w) != mask->width_ || int(h) != mask->height_)
            mask->Rebuild(int(w), int(h));
        mask->Paint(*picture);
    }
}

void CPrivacyMask::Rebuild(int width, int height) {
    runs_.clear();
    // The size is stored before BuildRaster because the subclasses read it back through
    // GetRasterWidth and GetRasterHeight. It also stays stored when nothing is masked, so the next
    // picture of that size skips the rebuild.
    width_ = width;
    height_ = height;
    if (width <= 0 || height <= 0 || !BuildRaster(width, height))
        return;
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        // The buffer is shared by all rows and subclasses write just the masked pixels, so without
        // this reset a row would inherit the zones of the one above.
        std::fill(row.begin(), row.end(), uint8_t{0xFF});
        BuildRasterRow(y, row.data());
        RowRuns runs;
        for (int x = 0; x < width;) {
            if (row[x] != 0x00) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && row[x] == 0x00)
                ++x;
            // x already stands one past the last masked pixel: zeros at 2, 3 and 4 give the run
            // (2, 5).
            runs.emplace_back(start, x);
        }
        if (!runs.empty())
            runs_.emplace(y, std::move(runs));
    }
}

void CPrivacyMask::Paint(DecodedVideoFrame& picture) const {
    if (runs_.empty())
        return;
    const uint64_t w = uint64_t(width_);
    const uint64_t cw = w / 2, ch = uint64_t(height_) / 2;
    static const uint8_t kBlack3[3] = {0, 0, 0};
    static const uint8_t kBlack4[4] = {0, 0, 0, 255};
    static const uint8_t kZero = 0, kGrey = 128;
    static const uint8_t kGreyPair[2] = {128, 128};
    const int format = picture.GetFormat();
    for (const auto& [row, runs] : runs_) {
        const uint64_t y = uint64_t(row);
        for (const auto& [start, end] : runs) {
            const uint64_t s = uint64_t(start), n = uint64_t(end - start);
            switch (format) {
            case FRAME_FORMAT_BGR24:
                // Rows are taken as exactly w pixels long, without padding. At width 4, row 1 and
                // start 1 the offset is (4 + 1) * 3 = 15 bytes.
                FillElements(picture.GetPlane0(), picture.GetPlane0Size(), (y * w + s) * 3, n, kBlack3, 3);
                break;
            case FRAME_FORMAT_RGB32:
            case FRAME_FORMAT_BGR32:
                FillElements(picture.GetPlane0(), picture.GetPlane0Size(), (y * w + s) * 4, n, kBlack4, 4);
                break;
            case FRAME_FORMAT_I420:
            case FRAME_FORMAT_NV12: {
                FillElements(picture.GetPlane0(), picture.GetPlane0Size(), y * w + s, n, &kZero, 1);
                // Chroma has half the resolution in both directions: a run [3, 7) in row 5 covers
                // chroma columns 1 and 2 of chroma row 2. The value 128 is neutral colour, which
                // together with luma 0 shows as black.
                const uint64_t cy = y / 2, c0 = s / 2, c1 = std::min<uint64_t>(uint64_t(end) / 2, cw);
                if (cy >= ch || c1 <= c0)
                    break; // the last row of an odd height has no chroma row
                if (format == FRAME_FORMAT_I420) {
                    FillElements(picture.GetPlane1Data(), picture.GetPlane1Size(), cy * cw + c0, c1 - c0,
                                 &kGrey, 1);
                    FillElements(picture.GetPlane2Data(), picture.GetPlane2Size(), cy * cw + c0, c1 - c0,
                                 &kGrey, 1);
                } else {
                    FillElements(picture.GetPlane1Data(), picture.GetPlane1Size(), cy * w + c0 * 2, c1 - c0,
                                 kGreyPair, 2);
                }
                break;
            }
            default:
                return; // formats without a painter pass unchanged
            }
        }
    }
}
