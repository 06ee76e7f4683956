#pragma once
// Colour conversion and scaling of decoded pictures over libswscale with point sampling.
//
// The output picture lies in one buffer, its planes one after the other. Rows of packed RGB
// formats are padded to 4 bytes (device-independent bitmap rows); other formats have rows of
// exactly the row width. With flip on, the source is read from its last row upwards, which gives
// a bottom-up bitmap; with chroma swap on, the source's two chroma planes are read in the other
// order (YUV becomes YVU), which only a planar 8-bit YUV 4:2:0, 4:2:2 or 4:4:4 source (limited or
// full range) allows: any other source is refused ("Chroma swap only for YUV atm", level 2).
// Swap and flip together: only the swap.
//
// Nothing is written outside the output's rows: rows with room for libswscale's block writes (a
// width of whole blocks, as every common picture width is) are converted straight into the
// destination; any others go through padded rows that are copied out (CMPaddedPlanes).
#include "filter/utilities/cm_padded_planes.h"
#include "filter/utilities/filter_logger.h"

#include <cstdint>
#include <string>

struct AVFrame;
struct SwsContext;

class CMImageScaler {
public:
    explicit CMImageScaler(FilterLogger* logger = nullptr);
    CMImageScaler(const CMImageScaler&) = delete;
    CMImageScaler& operator=(const CMImageScaler&) = delete;
    virtual ~CMImageScaler();

    // `rowWidth` in pixels (<= 0: the destination width).
    bool Init(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight, int dstFormat, int rowWidth);
    // The converted picture, owned by the scaler and valid until the next call; null on failure or
    // when the picture does not have the size and format the scaler was made for.
    AVFrame* scale(const AVFrame* picture);
    // The same conversion written straight into `target` in the output layout, when it holds at
    // least GetOutputSize() bytes; false otherwise or on failure.
    bool scaleInto(const AVFrame* picture, uint8_t* target, size_t size);

    void SetFlip(bool flip) { flip_ = flip; }
    void SetSwapUV(bool swap) { swap_ = swap; }
    bool GetFlip() const { return flip_; }
    bool GetSwapUV() const { return swap_; }
    int GetSrcWidth() const { return srcWidth_; }
    int GetSrcHeight() const { return srcHeight_; }
    int GetDstWidth() const { return dstWidth_; }
    int GetDstHeight() const { return dstHeight_; }
    int GetSrcFormat() const { return srcFormat_; }
    int GetDstFormat() const { return dstFormat_; }
    int GetOutputSize() const { return outputSize_; }

    void Log(int level, const std::u16string& text);

    // Bytes of one row of `width` pixels of `format` in the output layout above; 0 when unknown.
    static int64_t RowBytes(int format, int width);

private:
    void Free();
    // Converts into the planes `dst` (output layout) and answers whether it succeeded.
    bool Convert(const AVFrame* picture, uint8_t* const planes[4]);
    // One sws_scale of the whole picture into `dst`, rows `dstStride` apart.
    bool Scale(const uint8_t* const src[4], const int srcStride[4], uint8_t* const dst[4],
               const int dstStride[4]);

    int srcWidth_ = 0, srcHeight_ = 0, dstWidth_ = 0, dstHeight_ = 0, outputSize_ = 0;
    bool flip_ = false, swap_ = false;
    int srcFormat_ = -1, dstFormat_ = -1;
    SwsContext* context_ = nullptr;
    AVFrame* output_ = nullptr;
    uint8_t* buffer_ = nullptr;
    // Rows padded to whole blocks, for outputs whose rows have no room for them.
    CMPaddedPlanes padded_;
    FilterLogger* logger_;
};
