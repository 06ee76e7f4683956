#pragma once
// DecodedVideoFrame: the one type in which every decoder delivers a picture and from which
// every consumer (frame cache, privacy masks, tiles, export, JPEG transcoder) takes it.
//
// Ownership and reference counting
// --------------------------------
// * A picture is created with `new` and a reference count of 1; the creator holds that
//   reference. Pictures must live on the heap: `Release` deletes through `delete this`.
// * `AddRef` / `Release` are atomic (acquire/release ordering), so a picture may be handed to
//   another thread (the navigation thread decodes while the UI thread paints a cached one):
//   every thread that keeps a pointer beyond the lock under which it got it holds a reference.
// * `Release` returns the count as it was BEFORE the call (1 means "this call freed it").
// * Code that owns a picture outright (a pool, a decoder's pending list, a local picture) may
//   `delete` it directly, but only while no one else holds a reference.
// * A pool may reuse (overwrite) a picture only when `IsExclusive()` is true, i.e. its own
//   reference is the only one; otherwise it must drop it with `Release` and take a fresh one.
// * The pixel data itself is not locked: a picture is written by one thread at a time and is
//   treated as read-only once handed out with more than one reference.
//
// Buffers
// -------
// Rows are packed without padding in every plane (see FrameFormat). Plane 0 is (re)allocated
// by the accessor of the format about to be written, 64 bytes larger than the pixels need, and
// kept when it is already large enough but not more than twice the need (its bytes then stay). Chroma planes
// are reallocated whenever their needed size differs. Every size is computed in 64 bits and a request above
// kMaxPlaneBytes (a corrupt header announcing 65500x65500) fails: the accessor returns
// kOutOfMemory and writes a null pointer, the picture stays valid. Callers treat that as a
// decode failure.
//
// Threading: no locking inside the type besides the atomic count.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/util/timestamp.h"

class QPainter;

// Pixel-format codes (the value of the format field).
enum FrameFormat : int32_t {
    FRAME_FORMAT_NONE = 0,
    FRAME_FORMAT_BGR24 = 1,     // 3 bytes per pixel B, G, R; plane 0 = width*height*3
    FRAME_FORMAT_16BPP = 2,     // 2 bytes per pixel; buffer and stride only, never converted
    FRAME_FORMAT_RGB32 = 4,     // 4 bytes per pixel R, G, B, A (A = 255)
    FRAME_FORMAT_BGR32 = 8,     // 4 bytes per pixel B, G, R, x (byte 3 not read)
    FRAME_FORMAT_I420 = 16,     // plane 0 Y (width*height); plane 1 Cr (V), plane 2 Cb (U),
                                // each (width/2)*(height/2) bytes, stride width/2
    FRAME_FORMAT_YUV_FULL = 32, // planar; chroma planes width*height rounded down to 4 each
    FRAME_FORMAT_NV12 = 128,    // plane 0 Y (width*height); plane 1 U,V interleaved,
                                // width bytes per row, height/2 rows
    // Compressed payload kept unchanged in plane 0; width 1, height = payload length.
    FRAME_FORMAT_COMPRESSED = 0x8000, // base; actual codes below
    FRAME_FORMAT_COMPRESSED_JPEG = 0x8001,
    FRAME_FORMAT_COMPRESSED_H264 = 0x8002,
    FRAME_FORMAT_COMPRESSED_MPEG4 = 0x8003,
    FRAME_FORMAT_COMPRESSED_MXPEG = 0x8004,
    FRAME_FORMAT_COMPRESSED_H263 = 0x8005,
    FRAME_FORMAT_COMPRESSED_H265 = 0x8006,
};

// Compressed code for a stored frame type (1 JPEG, 2 MPEG-4, 3 H.264, 4 H.263, 5 MxPEG,
// 6 H.265); -1 for any other type.
int32_t GetCompressedFormatForType(int32_t frameType);

// A rectangle as left, top, right, bottom (right/bottom exclusive). Used for regions in
// picture pixels and for destination rectangles of Draw.
struct FrameRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const FrameRect&) const = default;
};

// A region in 0..1 of the picture's width and height.
struct NormalizedRegion {
    float left = 0.f;
    float top = 0.f;
    float right = 1.f;
    float bottom = 1.f;
};

class DecodedVideoFrame {
public:
    // Result codes of the COM-style operations.
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000EU); // E_OUTOFMEMORY
    static constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002U); // E_NOINTERFACE
    static constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057U);  // E_INVALIDARG

    // Largest buffer a plane may hold (bytes, including the 64 spare bytes). Requests above it
    // fail cleanly instead of asking the system for absurd amounts of memory.
    static constexpr uint64_t kMaxPlaneBytes = 512ull << 20;
    // Spare bytes allocated after plane 0 (decoders may over-read/over-write a little).
    static constexpr uint64_t kPlane0Spare = 64;
    // Every plane buffer is allocated this many bytes beyond its reported size, so vectorised
    // readers (libswscale) that fetch a few bytes past a row's end stay inside the allocation.
    static constexpr uint64_t kReadSlack = 64;

    DecodedVideoFrame();
    virtual ~DecodedVideoFrame();
    DecodedVideoFrame(const DecodedVideoFrame&) = delete;
    DecodedVideoFrame& operator=(const DecodedVideoFrame&) = delete;

    // --- COM-style virtual operations; all return kOk unless stated ---------------------
    // Stores the three values; allocates nothing. Negative width/height are stored as 0.
    virtual int32_t SetFormat(int width, int height, int format);
    // Ensure plane 0 for 2, 3, 4, 1 bytes per pixel; *out receives plane 0 (null + kOutOfMemory
    // when the size is absurd or the allocation fails).
    virtual int32_t GetBuffer16(uint8_t** out);
    virtual int32_t GetBufferBGR(uint8_t** out);
    virtual int32_t GetBuffer32(uint8_t** out);
    virtual int32_t GetPlaneY(uint8_t** out);
    // Ensure chroma plane 1 / 2 (width*height/4 bytes; format 32: width*height rounded down to
    // a multiple of 4; NV12 plane 1: (height/2)*width bytes). A plane of 0 bytes (a picture 1
    // pixel wide or high) is absent: kOk with a null pointer.
    virtual int32_t GetPlane1(uint8_t** out);
    virtual int32_t GetPlane2(uint8_t** out);
    // Always kNoInterface (the picture implements no interface).
    virtual int32_t QueryInterface(const void* iid, void** out);
    // Atomic; returns the incremented count.
    virtual uint32_t AddRef();
    // Atomic; deletes the picture when the count reaches 0; returns the count BEFORE the call.
    virtual uint32_t Release();
    // start = recorded start = start, end = recorded end = end, source index, tick count now,
    // processed flag cleared, decoder time -1. Producers call it after filling the pixels.
    virtual int32_t SetTimes(CTimestamp start, CTimestamp end, int sourceIndex);
    // Copies the text (null = empty) into the name.
    virtual int32_t SetName(const wchar_t* text);

    // --- plain accessors ---------------------------------------------------------------
    uint32_t GetWidth() const { return width_; }
    uint32_t GetHeight() const { return height_; }
    int32_t GetFormat() const { return format_; }
    uint8_t* GetPlane0() const { return plane_[0].get(); }
    uint8_t* GetPlane1Data() const { return plane_[1].get(); }
    uint8_t* GetPlane2Data() const { return plane_[2].get(); }
    uint32_t GetPlane0Size() const { return planeSize_[0]; }
    uint32_t GetPlane1Size() const { return planeSize_[1]; }
    uint32_t GetPlane2Size() const { return planeSize_[2]; }
    // Bytes per row of plane 0: 4/8 -> width*4, 1 -> width*3, 2 -> width*2, 16/128 -> width,
    // compressed (> 0x8000) -> 1, else 0.
    uint32_t GetStride() const;
    // 16 -> width/2, 128 -> width, else 0.
    uint32_t GetChromaStride1() const;
    // 16 -> width/2, else 0.
    uint32_t GetChromaStride2() const;
    // (aspect num * width) / (aspect den * height); 0 when the denominator product is 0.
    float GetDisplayAspect() const;
    // Compressed code of this picture's frame type (-1 when none).
    int32_t GetCompressedFormat() const { return GetCompressedFormatForType(frameType_); }

    CTimestamp GetStart() const { return start_; }
    CTimestamp GetEnd() const { return end_; } // -1 = open end
    CTimestamp GetRecordedStart() const { return recordedStart_; }
    CTimestamp GetRecordedEnd() const { return recordedEnd_; }
    // Overwrites start and end only.
    void SetDisplayTimes(CTimestamp start, CTimestamp end) {
        start_ = start;
        end_ = end;
    }
    // start <= t and (end == -1 or end > t).
    bool ContainsTime(CTimestamp t) const;
    // start <= t and (end == -1 or end >= t): the end itself counts as inside.
    bool ContainsTimeClosed(CTimestamp t) const;
    // Recorded start of this picture later than the other's.
    bool StartsAfter(const DecodedVideoFrame& other) const;
    // end := next.start when end lies after it (an open end counts as "after").
    void ClampEndTo(const DecodedVideoFrame& next);
    // end := next.start.
    void SetEndTo(const DecodedVideoFrame& next) { end_ = next.start_; }
    // 1000 / |end - start| in ms; 0.1 when the difference is 0.
    float GetFrameRate() const;

    bool IsDestroying() const { return destroying_; }
    bool IsKeyPicture() const { return keyPicture_; }
    void SetKeyPicture(bool key) { keyPicture_ = key; }
    bool IsProcessed() const { return processed_; }
    // Decoded width or height differs from width or height.
    bool WasScaled() const;
    // Any plane buffer present.
    bool HasPlanes() const;

    // FFmpeg pixel format (3.x numbering: 0 YUV420P, 12 YUVJ420P, 13 YUVJ422P, 25 NV12 ...)
    // describing how the planes were filled.
    int32_t GetSourcePixelLayout() const { return sourcePixelLayout_; }
    void SetSourcePixelLayout(int32_t layout) { sourcePixelLayout_ = layout; }
    float GetDecoderTime() const { return decoderTime_; } // -1 when not known
    void SetDecoderTime(float seconds) { decoderTime_ = seconds; }
    int32_t GetFrameType() const { return frameType_; }
    void SetFrameType(int32_t type) { frameType_ = type; }
    uint32_t GetTickCount() const { return tickCount_; }
    int32_t GetSourceIndex() const { return sourceIndex_; }
    int32_t GetCacheSequence() const { return cacheSequence_; }
    void SetCacheSequence(int32_t seq) { cacheSequence_ = seq; }
    int32_t GetAspectNumerator() const { return aspectNum_; }
    int32_t GetAspectDenominator() const { return aspectDen_; }
    void SetAspect(int32_t num, int32_t den) {
        aspectNum_ = num;
        aspectDen_ = den;
    }
    int32_t GetPreReductionAspectDenominator() const { return preReductionAspectDen_; }
    void SetPreReductionAspectDenominator(int32_t den) { preReductionAspectDen_ = den; }
    int32_t GetDecodedWidth() const { return decodedWidth_; }
    int32_t GetDecodedHeight() const { return decodedHeight_; }
    void SetDecodedSize(int32_t w, int32_t h) {
        decodedWidth_ = w;
        decodedHeight_ = h;
    }
    const std::wstring& GetName() const { return name_; }

    // Deferred display conversion: a planar picture kept as its decoder gave it (8-bit 4:2:0 at
    // the decoded size, 1.5 bytes a pixel) in place of the packed display picture it stands for,
    // which is made from it when it is handed out (AvFrameConverter::ConvertDeferred): `format`
    // the packed format, box the fit box (0 x 0: the decoded size). Format 0: none. SetFormat
    // clears it, so a picture written anew never passes for a deferred one.
    void SetDeferredDisplay(int32_t format, int32_t boxWidth, int32_t boxHeight) {
        deferredFormat_ = format;
        deferredBoxWidth_ = boxWidth;
        deferredBoxHeight_ = boxHeight;
    }
    int32_t GetDeferredFormat() const { return deferredFormat_; }
    int32_t GetDeferredBoxWidth() const { return deferredBoxWidth_; }
    int32_t GetDeferredBoxHeight() const { return deferredBoxHeight_; }
    // The decoder's facts of a deferred picture (libavutil's pixel format, colour space and
    // range values), so its later conversion gives the bytes a conversion at decode time gave.
    void SetSourceColour(int32_t pixelFormat, int32_t space, int32_t range) {
        sourcePixelFormat_ = pixelFormat;
        colourSpace_ = space;
        colourRange_ = range;
    }
    int32_t GetSourcePixelFormat() const { return sourcePixelFormat_; }
    int32_t GetColourSpace() const { return colourSpace_; }
    int32_t GetColourRange() const { return colourRange_; }

    uint32_t GetRefCount() const { return refCount_.load(std::memory_order_acquire); }
    // True when the caller's reference is the only one (safe to reuse the picture).
    bool IsExclusive() const { return GetRefCount() == 1; }

    // Plane 0 of at least n + 64 bytes (compressed payloads); kOutOfMemory when too large.
    int32_t AllocBuffer(uint64_t n, uint8_t** out = nullptr);
    // Frees the own planes, deep-copies the other's planes (exact sizes) and its picture facts
    // (cache sequence, times, aspect, size, format, frame type, decoded size, key flag, source
    // layout, pre-reduction denominator). Not copied: decoder time, processed flag, tick count,
    // source index, name, reference count. kOutOfMemory (planes freed) when a copy fails.
    int32_t CopyFrom(const DecodedVideoFrame& other);
    // Exchanges the planes with their sizes, aspect, width, height and format.
    void Swap(DecodedVideoFrame& other);

    // --- conversions (decoded_video_frame_convert.cpp) -------------------------------------
    // All colour conversion runs through libswscale with BT.601 coefficients: limited range for
    // YUV (source layout other than 12/13), full range for YUVJ (layouts 12, 13).
    //
    // Every conversion into a caller's buffer writes exactly its width*height pixels, whatever
    // the width (libswscale's whole-block writers are kept inside the picture's rows).
    //
    // Whole picture as 24-bit B,G,R into dst (width*height*3 bytes), pixels mapped 1:1.
    // Handles formats 1, 4, 8, 16, 128; returns false (nothing written) for any other format,
    // missing/short planes or an empty picture.
    bool ToBGR(uint8_t* dst) const;
    // The region (picture pixels, clamped to the picture) magnified to the full picture size
    // into dst (width*height*3 bytes). Format 1 and 128 ignore the region (whole picture).
    // An empty region writes nothing and returns false; a region of zero width or height as given
    // (before clamping) is also recorded in the profiler (category 8) as "Desired region width or
    // height is zero" under "DecodedVideoFrame::ToBGR".
    bool ToBGR(uint8_t* dst, const FrameRect& region) const;
    // 32-bit R,G,B,A (A = 255) copy of a planar picture (16 or 128) into dst (width*height*4).
    bool ToRGB32(uint8_t* dst) const;
    // Format 1 only: the region (clamped) scaled to width*height into dst; 1:1 copy when the
    // region is the whole picture.
    bool ToBGRRegionScaled(uint8_t* dst, const FrameRect& region) const;
    // In place format 4 -> 16 (BT.601 limited range). Chroma planes follow the I420 layout,
    // (width/2)*(height/2); for odd sizes the last column/row shares the chroma of its left/upper
    // neighbour (readers clamp the chroma index). kInvalidArg for other formats, kOutOfMemory on
    // failure (picture unchanged).
    int32_t ConvertRGB32ToI420();
    // Turns formats 1, 4, 8, 16, 128 by 180 degrees in place; other formats unchanged.
    void Rotate180();
    // Two fields stacked vertically become one interleaved picture (formats 1, 4, 8, 16).
    void WeaveFields();
    // Box blur of a width*height BGR24 buffer in place, radius 6/4/2 for scale < 0.25/0.375/0.5
    // (averages over the original pixels, clipped to the picture); no change otherwise.
    void Smooth(uint8_t* bgr, float scale) const;
    // Format 16, once per picture: luma := min(255, y + right neighbour), last column kept.
    void LumaPairFilter();

    // --- drawing and picture export (decoded_video_frame_draw.cpp, Qt) ----------------------
    // Draws the picture into dest without smoothing (formats 1, 4 and 8 from their own pixels;
    // 16/128 through a temporary BGR copy, the picture is not changed). A picture whose size is
    // that of the keep-aspect rectangle in device pixels (give or take the one pixel of the fit's
    // rounding) is copied unscaled, centred in it. keepAspect centres the
    // picture with its display aspect and returns the drawn rectangle; with keepAspect and a
    // zoom rectangle (dest coordinates) the zoom, widened to dest's aspect around its centre, is
    // stretched over the whole dest and *zoom is rewritten as that source region in picture
    // pixels, clamped to the picture (parts beyond the picture's edges stay undrawn). Without keepAspect the
    // whole picture fills dest (zoom ignored). Returns the empty rect when nothing could be drawn.
    FrameRect Draw(QPainter& painter, const FrameRect& dest, bool keepAspect,
                   FrameRect* zoom = nullptr) const;
    // Puts the region (as BGR, stretched to the display width) on the clipboard; needs a
    // QGuiApplication. Returns true when the clipboard received it.
    bool CopyToClipboard(const NormalizedRegion& region) const;
    // Writes the region as an image file; fileType 2 BMP, 3 PNG, 4 TIFF, 5 GIF, other JPEG
    // (quality 100). A non-empty caption draws a half-transparent bar with the caption and the
    // recorded start time. Returns false when nothing was saved (no writer for the type, e.g.
    // GIF, or a write failure).
    bool SaveToFile(const NormalizedRegion& region, const std::wstring& path, const std::wstring& caption,
                    int fileType) const;
    // Index of the image writer whose MIME type equals mimeType exactly, -1 when none.
    static int GetImageEncoderIndex(const std::string& mimeType);

private:
    // (Re)allocates plane `index` to `bytes` per the buffer rules; `keepLarger` for plane 0.
    int32_t EnsurePlane(int index, uint64_t bytes, bool keepLarger, uint8_t** out);
    void FreePlanes();
    uint64_t Plane0Pixels() const { return uint64_t(width_) * height_; }
    uint64_t ChromaBytes() const;

    int32_t format_ = FRAME_FORMAT_NONE;
    CTimestamp start_;
    CTimestamp end_;
    CTimestamp recordedStart_;
    CTimestamp recordedEnd_;
    std::unique_ptr<uint8_t[]> plane_[3];
    uint32_t planeSize_[3] = {0, 0, 0};
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    int32_t sourcePixelLayout_ = 0;
    float decoderTime_ = -1.f;
    bool processed_ = false;
    bool keyPicture_ = false;
    int32_t frameType_ = 0;
    uint32_t tickCount_ = 0;
    int32_t sourceIndex_ = 0;
    int32_t cacheSequence_ = 0;
    int32_t aspectNum_ = 1;
    int32_t aspectDen_ = 1;
    int32_t preReductionAspectDen_ = 0;
    int32_t decodedWidth_ = 0;
    int32_t decodedHeight_ = 0;
    bool destroying_ = false;
    int32_t deferredFormat_ = 0;
    int32_t deferredBoxWidth_ = 0;
    int32_t deferredBoxHeight_ = 0;
    int32_t sourcePixelFormat_ = 0;
    int32_t colourSpace_ = 2; // unspecified
    int32_t colourRange_ = 0; // unspecified
    std::wstring name_;
    std::atomic<uint32_t> refCount_{1};
};
