#pragma once
// The plug-in's input and output media-type tables and the connected types it stores.
//
// Input: seven compressed-video subtypes with the FFmpeg decoder each needs. Output: eight
// uncompressed formats in the order they are proposed, each with the FFmpeg pixel format whose
// memory layout is the bitmap's: RGB24 is B,G,R per pixel, RGB32 B,G,R,X, RGB565/RGB555 little-endian
// words; packed RGB with a positive biHeight is a bottom-up bitmap, so it is converted flipped.
#include "platform/dshow/media_type.h"

#include <cstdint>
#include <string>
#include <vector>

// Largest picture edge the plug-in accepts in a media type.
inline constexpr int64_t kMaxPictureEdge = 16384;

struct CodecInfo {
    std::string name;
    GUID majorType;
    GUID subtype;
    int codecId;
};

struct ImageFormatInfo {
    std::string name;
    DWORD compression;
    int bitsPerPixel;
    GUID subtype;
    int pixelFormat;
    bool flip;
    bool swapUV;
};

class DSTypeConv {
public:
    // Made exactly once, on first use, also when several filters start at the same time.
    static DSTypeConv* GetInstance();
    static void DestroyInstance();

    std::vector<const CodecInfo*> GetCodecInfos() const;
    std::vector<const ImageFormatInfo*> GetImageFormatInfos() const;
    int GetCodecId(const GUID& subtype) const;     // 0 when absent
    int GetPixelFormat(const GUID& subtype) const; // -1 when absent
    bool GetSwapUV(const GUID& subtype) const;
    bool GetFlip(const GUID& subtype) const;
    GUID GetSubtypeForCodec(int codecId) const; // GUID_NULL when absent
    const ImageFormatInfo* FindImageFormat(const GUID& subtype) const;

private:
    DSTypeConv();
    void CreateInfoTable();

    std::vector<CodecInfo> codecs_;
    std::vector<ImageFormatInfo> formats_;
};

// The picture size plays no part (the decoder decodes at the stream's own size), but a bitmap edge
// of INT_MIN, which has no magnitude as an int, is refused: nothing can take its absolute value.
bool IsSupportedInputFormat(const AM_MEDIA_TYPE* type);
// Also refuses absurd pictures: an edge above kMaxPictureEdge, a width of 0 or less, a height of 0, or a
// (non-empty) target rectangle reaching outside the bitmap.
bool IsSupportedOutputFormat(const AM_MEDIA_TYPE* type);
// The bitmap header of a VideoInfo or VideoInfo2 block, null when the block is missing or short.
const BITMAPINFOHEADER* BitmapHeaderOf(const AM_MEDIA_TYPE* type);
// Bytes of a picture of `header`: biSizeImage, or computed in 64 bits from the header when that is
// 0; -1 when the picture is absurd (an edge above kMaxPictureEdge, or above 1 GiB).
int64_t ImageSizeOf(const BITMAPINFOHEADER& header);

class DSMediaType {
public:
    DSMediaType() = default;
    explicit DSMediaType(const CMediaType& type) { Set(type); }
    // The type the sample carries; stays empty (not valid) when it carries none.
    explicit DSMediaType(IMediaSample* sample);

    void Set(const CMediaType& type);

    bool IsValid() const { return valid_; }
    const CMediaType& MediaType() const { return mt_; }
    int GetCodecId() const { return codecId_; }
    int GetPixelFormat() const { return pixelFormat_; }
    bool GetSwapUV() const { return swapUV_; }
    bool GetFlip() const { return flip_; }
    GUID GetSubtype() const { return mt_.subtype; }
    const BITMAPINFOHEADER& GetBitmapInfoHeader() const { return bmi_; }
    int GetTargetWidth() const;
    int GetTargetHeight() const;
    int GetSourceWidth() const;
    int GetSourceHeight() const;
    // The picture the output is scaled to: the target rectangle, or the whole bitmap when the
    // target rectangle is empty.
    int GetOutputWidth() const;
    int GetOutputHeight() const;
    RECT GetVideoInfo2SourceRect() const { return isVideoInfo2_ ? source_ : RECT{}; }
    RECT GetVideoInfo2TargetRect() const { return isVideoInfo2_ ? target_ : RECT{}; }
    bool IsVideoInfo() const { return isVideoInfo_; }
    bool IsVideoInfo2() const { return isVideoInfo2_; }
    REFERENCE_TIME GetFrameDuration() const { return frameDuration_; }

private:
    CMediaType mt_;
    int codecId_ = 0;
    int pixelFormat_ = -1;
    RECT source_{}, target_{};
    DWORD bitRate_ = 0, errorRate_ = 0;
    REFERENCE_TIME frameDuration_ = 0;
    BITMAPINFOHEADER bmi_{};
    bool valid_ = false, swapUV_ = false, flip_ = false, isVideoInfo_ = false, isVideoInfo2_ = false;
};
