#pragma once
// AvFrameConverter: turns a picture decoded by libavcodec into a DecodedVideoFrame.
//
// Contract:
// * Output formats: FRAME_FORMAT_I420 (plane 1 Cr, plane 2 Cb), FRAME_FORMAT_BGR24,
//   FRAME_FORMAT_RGB32 (R, G, B, A = 255) and FRAME_FORMAT_BGR32 (B, G, R, A = 255: the byte order
//   of a 32-bit screen, which Qt draws as Format_RGB32 without converting). Every source pixel format that
//   libswscale reads converts (grey, 4:1:1, 4:2:2, 4:4:4, high bit depth, ...); an 8-bit 4:2:0 source is
//   copied to I420 unchanged, byte for byte.
// * Colour: the source's matrix (frame colorspace, BT.601 when unspecified) and range (full
//   for YUVJ formats and for frames flagged full range), as the ffmpeg command line does.
// * Row reduction: with rowStep f > 1 the output keeps source rows 0, f, 2f, ... (height / f
//   rows, the full width), so reduced pictures cost less than full ones.
// * On success the output holds the picture, its format and size, its decoded size (the
//   source's), its aspect (sample aspect ratio, 1:1 when unknown; the denominator multiplied
//   by f, the pre-reduction denominator set when f > 1, else 0), its key-picture flag and the
//   source pixel layout (0 YUV420P or 12 YUVJ420P for I420; the decoder's format when it is
//   below 15, where the old and new FFmpeg numberings agree, else -1).
// * On failure (unreadable source format, absurd size, no memory) the output is emptied to
//   format 0, size 0x0: nothing of an earlier picture can be mistaken for this one.
// The swscale context is cached while source format, sizes and colour stay the same.
// Packed output of big 8-bit 4:2:0 pictures (720p and up, rows of a multiple of 64 pixels, an even
// number of rows) is converted in bands of rows on the decoder helper threads (decode_threads.h),
// each band by a context of its own: the same bytes as one conversion of the whole picture, in a
// fraction of the time, at the helpers' priority.
#include <cstdint>
#include <vector>

extern "C" {
struct AVFrame;
struct SwsContext;
}

class DecodedVideoFrame;

class AvFrameConverter {
public:
    AvFrameConverter() = default;
    ~AvFrameConverter();
    AvFrameConverter(const AvFrameConverter&) = delete;
    AvFrameConverter& operator=(const AvFrameConverter&) = delete;

    // The conversion above; format is FRAME_FORMAT_I420, _BGR24, _RGB32 or _BGR32.
    bool Convert(const AVFrame* source, DecodedVideoFrame* out, int format, int rowStep = 1);
    // Packed output (FRAME_FORMAT_BGR24, _RGB32 or _BGR32) at the largest size of the picture's
    // display aspect that fits in boxWidth x boxHeight (FitInBox), in one pass of libswscale
    // that scales and converts together: a picture shown in a box of that size needs no
    // further conversion or scaling. An odd fitted width becomes the even width beside it that
    // stays inside the box (libswscale's fast packed writers need an even width; the drawing
    // copies a picture a pixel off the fit unscaled). The output has square pixels (aspect 1:1,
    // no pre-reduction denominator); its decoded size is the source's. A picture that already
    // has that size is converted as Convert does. False (output emptied) as for Convert, or for
    // an empty box.
    bool ConvertFitted(const AVFrame* source, DecodedVideoFrame* out, int format, int boxWidth,
                       int boxHeight);
    // The fitted size of a width x height picture of sample aspect num:den (1:1 when either is
    // not positive) in a box: the full box width when the display aspect is wider than the
    // box's, else the full box height, the other side truncated; both at least 1. Exact in
    // integers; DecodedVideoFrame::Draw's keep-aspect rectangle (in floating point) is the same
    // give or take a pixel.
    static void FitInBox(int width, int height, int num, int den, int boxWidth, int boxHeight, int* outWidth,
                         int* outHeight);
    // Display output (packed `format` fitted into the box as ConvertFitted, or at the decoded size
    // with a 0 x 0 box) kept compact where that saves memory: an 8-bit 4:2:0 source whose rows
    // are a multiple of 32 pixels and whose height is even, and whose packed picture would take
    // more bytes than its planes, is copied as I420 (as Convert does) and marked for deferred
    // display (DecodedVideoFrame::SetDeferredDisplay) with its colour facts; any other source is
    // converted at once. ConvertDeferred later gives byte for byte the packed picture this would
    // have given.
    bool ConvertForDisplay(const AVFrame* source, DecodedVideoFrame* out, int format, int boxWidth,
                           int boxHeight);
    // Whether ConvertForDisplay keeps a picture of that size, sample aspect and libavutil pixel
    // format compact.
    static bool KeepsCompact(int width, int height, int num, int den, int pixelFormat, int format,
                             int boxWidth, int boxHeight);
    // The packed display picture a deferred one stands for (its format, fit box, colour, aspect,
    // key flag and decoded size as ConvertForDisplay would have given them); the output's other
    // facts (times, source index, sequence) are the caller's to copy. False (output emptied) for
    // a picture that is not deferred or lacks a plane.
    bool ConvertDeferred(const DecodedVideoFrame& planar, DecodedVideoFrame* out);

    // I420 output scaled to width x height (both even) with SWS_FAST_BILINEAR; the aspect is
    // taken from the source unchanged.
    bool ConvertScaled(const AVFrame* source, DecodedVideoFrame* out, int width, int height);

    // The facts Convert gives an 8-bit 4:2:0 source of even width and height as I420 output
    // (format, size, decoded size, aspect, key flag, source layout) without its pixels: `out`
    // holds no planes afterwards, so nothing of an earlier picture can be read as this one's.
    // A consumer that reads the planes straight from the source saves the copy. False (output
    // emptied) for any other source.
    bool DescribePlanar(const AVFrame* source, DecodedVideoFrame* out);

    // R, G, B, A (A = 255) pixels of the whole source into dst, rows `stride` bytes apart
    // (stride >= width x 4; dst holds height rows of stride bytes, nothing beyond them is
    // written). A stride with room for whole 16-pixel blocks (MxPEG's aligned rows) is converted
    // straight in; a narrower one through padded rows, of which each row's width x 4 bytes are kept.
    bool ConvertToRgb32(const AVFrame* source, uint8_t* dst, int stride);

    // Bands for the packed conversions: 0 (the default) as above, 1 never, n > 1 always n where
    // the source allows it.
    void SetBands(int bands) { bands_ = bands < 0 ? 0 : bands; }

    // The output format chosen by a flag set: 0x10 planar, 1 packed 24-bit, 4 packed 32-bit
    // R,G,B,A, 8 packed 32-bit B,G,R,A, the first set flag in that order winning; 0 when none is set.
    static int FormatFromFlags(int flags);

private:
    struct Cached {
        SwsContext* sws = nullptr;
        int key[9] = {};
    };
    SwsContext* Context(Cached& slot, const AVFrame* source, int sourceHeight, int dstFormat, int dstWidth,
                        int dstHeight, int flags);
    int BandsFor(const AVFrame* source, int sourceHeight, int dstPixFmt, int dstWidth, int dstHeight) const;
    bool Scale(const AVFrame* source, int rowStep, int dstPixFmt, int dstWidth, int dstHeight, int swsFlags,
               uint8_t* const dst[3], const int dstStride[3]);
    bool ToI420(const AVFrame* source, DecodedVideoFrame* out, int rowStep, int width, int height,
                int swsFlags);
    void Describe(const AVFrame* source, DecodedVideoFrame* out, int rowStep, bool i420);
    // Packed output of the source (rows rowStep apart) scaled to width x height.
    bool ToPacked(const AVFrame* source, DecodedVideoFrame* out, int format, int rowStep, int width,
                  int height, int swsFlags);

    AVFrame* view_ = nullptr; // a deferred picture's planes as a source (ConvertDeferred)
    Cached whole_;
    std::vector<Cached> bandContexts_;
    int bands_ = 0;
    std::vector<uint8_t> scratch_;
};
