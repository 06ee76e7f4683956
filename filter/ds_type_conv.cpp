/*
 * Maps DirectShow media subtypes to FFmpeg codec ids and pixel formats, judges whether a proposed
 * type is acceptable, and unpacks a media type into plain fields. Two tables, built under a lock
 * when the shared DSTypeConv is first requested, answer the lookups by linear search. The
 * acceptance checks combine a table lookup with tests on the type's header block, while
 * DSMediaType::Set copies the lookup results and the header into its own members. Pointers into
 * the tables hold only until DestroyInstance.
 */
#include "filter/ds_type_conv.h"

#include "filter/utilities/cm_mutex.h"
#include "filter/utilities/filter_logger.h"

#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

namespace {
// Process-wide locks live until the process ends, even across the library's unload: code that
// runs while the library unloads (its detach step) still takes them.
CMMutex& TableLock() {
    alignas(CMMutex) static unsigned char storage[sizeof(CMMutex)];
    static CMMutex* lock = new (storage) CMMutex();
    return *lock;
}
DSTypeConv* g_instance = nullptr;

// The RGB565 test comes first because that row is also named "RGB" and would otherwise get BI_RGB,
// which at 16 bits means 5-5-5. A four-letter name becomes its own FourCC, so "NV12" yields the
// bytes N, V, 1, 2.
DWORD CompressionOf(const std::string& name, const GUID& subtype) {
    if (subtype == MEDIASUBTYPE_RGB565)
        return BI_BITFIELDS;
    if (name == "RGB" || name == "BGR")
        return BI_RGB;
    if (name.size() == 4)
        return MakeFourCC(name[0], name[1], name[2], name[3]);
    return BI_RGB;
}

bool IsPackedRgb(int format) {
    return format == AV_PIX_FMT_BGR24 || format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_RGB565LE ||
           format == AV_PIX_FMT_RGB555LE;
}

} // namespace

DSTypeConv::DSTypeConv() { CreateInfoTable(); }

// The lock covers both the test and the creation, so two threads cannot each build an instance.
// Callers then read through the pointer without the lock, which works because the tables do not
// change after the constructor.
DSTypeConv* DSTypeConv::GetInstance() {
    CMScopedMutex lock(&TableLock());
    if (!g_instance)
        g_instance = new DSTypeConv();
    return g_instance;
}

// Clearing the pointer lets a later GetInstance build new tables, but pointers obtained before
// this call are dangling from here on.
void DSTypeConv::DestroyInstance() {
    CMScopedMutex lock(&TableLock());
    delete g_instance;
    g_instance = nullptr;
}

void DSTypeConv::CreateInfoTable() {
    FilterLogger::GetInstance()->Log(1, u"CreateInfoTable");
    if (!codecs_.empty())
        return;
    codecs_ = {
        {"H264", MEDIATYPE_Video, MEDIASUBTYPE_H264, AV_CODEC_ID_H264},
        {"H264", MEDIATYPE_Video, MEDIASUBTYPE_AVC1, AV_CODEC_ID_H264},
        {"H263", MEDIATYPE_Video, MEDIASUBTYPE_H263, AV_CODEC_ID_H263},
        {"MXPG", MEDIATYPE_Video, MEDIASUBTYPE_MXPG, AV_CODEC_ID_MXPEG},
        {"MPG4", MEDIATYPE_Video, MEDIASUBTYPE_DX50, AV_CODEC_ID_MPEG4},
        {"MJPG", MEDIATYPE_Video, MEDIASUBTYPE_MJPG, AV_CODEC_ID_MJPEG},
        {"H265", MEDIATYPE_Video, MEDIASUBTYPE_HEVC, AV_CODEC_ID_HEVC},
    };
    struct Row {
        const char* name;
        int bits;
        GUID subtype;
        int format;
        bool swap;
    };
    // Only YV12 sets swap: it stores the V plane before the U plane, while AV_PIX_FMT_YUV420P
    // expects U first.
    const Row rows[] = {
        {"YV12", 12, MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P, true},
        {"YUY2", 16, MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, false},
        {"RGB", 24, MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, false},
        {"RGB", 32, MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGRA, false},
        {"RGB", 16, MEDIASUBTYPE_RGB565, AV_PIX_FMT_RGB565LE, false},
        {"RGB", 16, MEDIASUBTYPE_RGB555, AV_PIX_FMT_RGB555LE, false},
        {"RGB", 8, MEDIASUBTYPE_RGB8, AV_PIX_FMT_RGB8, false},
        {"NV12", 12, MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, false},
    };
    // Each row starts with flip false, because the row order depends on the sign of biHeight,
    // which is known only when DSMediaType::Set sees a concrete type.
    for (const Row& r : rows)
        formats_.push_back(
            {r.name, CompressionOf(r.name, r.subtype), r.bits, r.subtype, r.format, false, r.swap});
}

std::vector<const CodecInfo*> DSTypeConv::GetCodecInfos() const {
    std::vector<const CodecInfo*> out;
    for (const CodecInfo& c : codecs_)
        out.push_back(&c);
    return out;
}

std::vector<const ImageFormatInfo*> DSTypeConv::GetImageFormatInfos() const {
    std::vector<const ImageFormatInfo*> out;
    for (const ImageFormatInfo& f : formats_)
        out.push_back(&f);
    return out;
}

int DSTypeConv::GetCodecId(const GUID& subtype) const {
    for (const CodecInfo& c : codecs_)
        if (c.subtype == subtype)
            return c.codecId;
    return 0;
}

const ImageFormatInfo* DSTypeConv::FindImageFormat(const GUID& subtype) const {
    for (const ImageFormatInfo& f : formats_)
        if (f.subtype == subtype)
            return &f;
    return nullptr;
}

int DSTypeConv::GetPixelFormat(const GUID& subtype) const {
    const ImageFormatInfo* f = FindImageFormat(subtype);
    return f ? f->pixelFormat : -1;
}

bool DSTypeConv::GetSwapUV(const GUID& subtype) const {
    const ImageFormatInfo* f = FindImageFormat(subtype);
    return f && f->swapUV;
}

bool DSTypeConv::GetFlip(const GUID& subtype) const {
    const ImageFormatInfo* f = FindImageFormat(subtype);
    return f && f->flip;
}

// The first match wins. H264 has two rows, so its id gives MEDIASUBTYPE_H264 and never
// MEDIASUBTYPE_AVC1; reordering the table would change that.
GUID DSTypeConv::GetSubtypeForCodec(int codecId) const {
    for (const CodecInfo& c : codecs_)
        if (c.codecId == codecId)
            return c.subtype;
    return GUID_NULL;
}

// The result points into the type's own format block and lives no longer than that block. The size
// tests must precede the casts, since cbFormat is whatever the other side filled in.
const BITMAPINFOHEADER* BitmapHeaderOf(const AM_MEDIA_TYPE* type) {
    if (!type || !type->pbFormat)
        return nullptr;
    if (type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER))
        return &reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    if (type->formattype == FORMAT_VideoInfo2 && type->cbFormat >= sizeof(VIDEOINFOHEADER2))
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat)->bmiHeader;
    return nullptr;
}

int64_t ImageSizeOf(const BITMAPINFOHEADER& h) {
    const int64_t width = std::llabs(int64_t(h.biWidth)), height = std::llabs(int64_t(h.biHeight));
    if (width > kMaxPictureEdge || height > kMaxPictureEdge)
        return -1;
    int64_t size = h.biSizeImage;
    // Rows are padded to 4 bytes. For 5 pixels at 24 bits, 120 + 31 is 151, shifted right by 5 is
    // 4 words, so a row takes 16 bytes.
    if (size == 0)
        size = ((width * h.biBitCount + 31) >> 5) * 4 * height;
    return size > (int64_t(1) << 30) ? -1 : size;
}

bool IsSupportedInputFormat(const AM_MEDIA_TYPE* type) {
    if (!type || type->majortype != MEDIATYPE_Video)
        return false;
    if (DSTypeConv::GetInstance()->GetCodecId(type->subtype) == 0)
        return false;
    if (type->formattype != FORMAT_VideoInfo && type->formattype != FORMAT_VideoInfo2)
        return false;
    const BITMAPINFOHEADER* h = BitmapHeaderOf(type);
    // A missing or short header block is accepted here, unlike for output, where the bitmap's size
    // is needed.
    return !h || (h->biWidth != INT32_MIN && h->biHeight != INT32_MIN);
}

bool IsSupportedOutputFormat(const AM_MEDIA_TYPE* type) {
    try {
        if (!type || type->majortype != MEDIATYPE_Video)
            return false;
        if (!DSTypeConv::GetInstance()->FindImageFormat(type->subtype))
            return false;
        const BITMAPINFOHEADER* h = BitmapHeaderOf(type);
        if (!h)
            return false;
        // VIDEOINFOHEADER and VIDEOINFOHEADER2 both begin with rcSource and rcTarget, so this one
        // cast reads the target of either kind. BitmapHeaderOf has already established that the
        // block is long enough.
        const RECT& target = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->rcTarget;
        const int64_t width = std::llabs(int64_t(h->biWidth)), height = std::llabs(int64_t(h->biHeight));
        if (h->biWidth <= 0 || height == 0 || ImageSizeOf(*h) < 0)
            return false;
        // An empty target (as proposed for a top-down input, whose rectangles carry the negative
        // height) means the whole bitmap; a real one must lie inside it.
        const bool emptyTarget = target.right <= target.left || target.bottom <= target.top;
        if (!emptyTarget &&
            (target.left < 0 || target.top < 0 || target.right > width || target.bottom > height))
            return false;
        return true;
    } catch (...) {
        FilterLogger::GetInstance()->Log(4, u"Exception while deleting acceptableTypes.");
        return false;
    }
}

DSMediaType::DSMediaType(IMediaSample* sample) {
    AM_MEDIA_TYPE* type = nullptr;
    // A sample whose type has not changed answers S_FALSE, which is also a success code, so the
    // comparison is with S_OK exactly.
    if (!sample || sample->GetMediaType(&type) != S_OK || !type) {
        FilterLogger::GetInstance()->Log(2, u"Failed to get the srcMediaType");
        return;
    }
    Set(CMediaType(*type));
    // GetMediaType hands out an allocated type that the caller must free. Set was given a separate
    // CMediaType, so the original can go now.
    DeleteMediaType(type);
}

void DSMediaType::Set(const CMediaType& type) {
    try {
        // Falls first, so that an exception halfway leaves the object marked invalid. A type with
        // neither kind of header still ends up valid, with empty rectangles and a zeroed bitmap
        // header.
        valid_ = false;
        mt_ = type;
        isVideoInfo_ = isVideoInfo2_ = false;
        DSTypeConv* tables = DSTypeConv::GetInstance();
        codecId_ = tables->GetCodecId(type.subtype);
        pixelFormat_ = tables->GetPixelFormat(type.subtype);
        swapUV_ = tables->GetSwapUV(type.subtype);
        flip_ = tables->GetFlip(type.subtype);
        source_ = target_ = RECT{};
        bmi_ = BITMAPINFOHEADER{};
        // VIDEOINFOHEADER takes 88 bytes and VIDEOINFOHEADER2 112, so both tests ensure that the
        // memcpy stays inside the block. Copying to a local also avoids relying on the block's
        // alignment.
        if (type.formattype == FORMAT_VideoInfo && type.pbFormat && type.cbFormat > 87) {
            isVideoInfo_ = true;
            VIDEOINFOHEADER v;
            std::memcpy(&v, type.pbFormat, sizeof v);
            source_ = v.rcSource;
            target_ = v.rcTarget;
            bitRate_ = v.dwBitRate;
            errorRate_ = v.dwBitErrorRate;
            frameDuration_ = v.AvgTimePerFrame;
            bmi_ = v.bmiHeader;
        } else if (type.formattype == FORMAT_VideoInfo2 && type.pbFormat && type.cbFormat >= 112) {
            isVideoInfo2_ = true;
            VIDEOINFOHEADER2 v;
            std::memcpy(&v, type.pbFormat, sizeof v);
            source_ = v.rcSource;
            target_ = v.rcTarget;
            bitRate_ = v.dwBitRate;
            errorRate_ = v.dwBitErrorRate;
            frameDuration_ = v.AvgTimePerFrame;
            bmi_ = v.bmiHeader;
        }
        // A bottom-up bitmap: the rows are written from the picture's last row upwards.
        if (bmi_.biHeight > 0 && IsPackedRgb(pixelFormat_))
            flip_ = true;
        valid_ = true;
    } catch (...) {
        FilterLogger::GetInstance()->Log(4, u"Exception");
        valid_ = false;
    }
}

// The subtraction runs in 64 bits because the difference of two extreme edges can overflow an int.
// An inverted rectangle gives a negative result, which GetOutputWidth and GetOutputHeight rely on.
int DSMediaType::GetTargetWidth() const {
    return isVideoInfo_ || isVideoInfo2_ ? static_cast<int>(int64_t(target_.right) - target_.left) : 0;
}
int DSMediaType::GetTargetHeight() const {
    return isVideoInfo_ || isVideoInfo2_ ? static_cast<int>(int64_t(target_.bottom) - target_.top) : 0;
}
int DSMediaType::GetSourceWidth() const {
    return isVideoInfo_ || isVideoInfo2_ ? static_cast<int>(int64_t(source_.right) - source_.left) : 0;
}
int DSMediaType::GetSourceHeight() const {
    return isVideoInfo_ || isVideoInfo2_ ? static_cast<int>(int64_t(source_.bottom) - source_.top) : 0;
}

// Width and height both test the two target edges, so they come from the same rectangle. With a
// target of 0, 0, 640, -480 the height is negative, and a 640 by -480 bitmap gives 640 and 480.
int DSMediaType::GetOutputWidth() const {
    const int w = GetTargetWidth(), h = GetTargetHeight();
    return w > 0 && h > 0 ? w : static_cast<int>(std::llabs(int64_t(bmi_.biWidth)));
}

int DSMediaType::GetOutputHeight() const {
    const int w = GetTargetWidth(), h = GetTargetHeight();
    return w > 0 && h > 0 ? h : static_cast<int>(std::llabs(int64_t(bmi_.biHeight)));
}
