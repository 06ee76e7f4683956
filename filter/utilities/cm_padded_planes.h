#pragma once
// Destination planes for libswscale's block writers.
//
// libswscale's vectorised writers fill whole blocks of pixels and take the destination's rows to
// have room for them. The unscaled 4:2:0 and 4:2:2 converters to packed RGB and to YUYV write 16
// pixels at a time; the general (scaling and range-converting) path writes blocks of 8 to 16
// samples. In rows that are not a whole number of blocks they write up to 15 pixels past a row's
// end: past the end of the buffer after the last row, into the next plane after a plane's last
// row, and where the next row starts within the block, the row's last pixels are left unconverted
// or overwritten. Its semi-planar to planar deinterleave (NV12 to YUV 4:2:0) stores 16 bytes at a
// time to aligned addresses and faults on a chroma plane or row that is not 16-byte aligned.
//
// CMPaddedPlanes tells whether a destination takes those writes as they are, and otherwise holds
// planes of the same picture in rows padded to whole blocks (and to multiples of 64 bytes, each
// plane aligned for vector stores) that are converted into and then copied out row by row, so
// that the destination receives exactly its rows' bytes.
#include <cstddef>
#include <cstdint>

class CMPaddedPlanes {
public:
    CMPaddedPlanes() = default;
    CMPaddedPlanes(const CMPaddedPlanes&) = delete;
    CMPaddedPlanes& operator=(const CMPaddedPlanes&) = delete;
    ~CMPaddedPlanes();

    // Sets the destination picture: pixel format, width and height, and whether the conversion
    // stores chroma aligned (AlignedChromaStores). Frees padded planes of an earlier picture.
    // False for an unknown format or a size whose padded planes cannot be addressed.
    bool Reset(int format, int width, int height, bool alignedChroma);
    // Whether planes `dst` with rows `strides` bytes apart take the converter's writes as they
    // are: every row has room for whole blocks (a width of whole blocks, or a stride that leaves
    // the room) and, for aligned chroma stores, the chroma planes and rows are 16-byte aligned.
    bool Fits(const uint8_t* const dst[4], const int strides[4]) const;
    // The padded planes, allocated on first use and kept for later pictures of the same size;
    // false when out of memory.
    bool Prepare();
    uint8_t* const* Planes() const { return planes_; }
    const int* Strides() const { return padded_; }
    // Copies each row's picture bytes from the padded planes into `dst`, rows `strides` bytes
    // apart; nothing else of `dst` is written.
    void CopyTo(uint8_t* const dst[4], const int strides[4]) const;

    // Whether converting `srcFormat` to `dstFormat` deinterleaves a semi-planar source's chroma
    // into separate planes, which libswscale does with aligned stores.
    static bool AlignedChromaStores(int srcFormat, int dstFormat);

private:
    void Free();

    int block_[4] = {};    // least row bytes per plane that has room for whole blocks (0: no plane)
    int padded_[4] = {};   // row bytes of the padded planes
    int rowBytes_[4] = {}; // picture bytes per row
    int rows_[4] = {};
    size_t offsets_[4] = {};
    size_t total_ = 0;
    bool alignedChroma_ = false;
    uint8_t* buffer_ = nullptr;
    uint8_t* planes_[4] = {};
};
