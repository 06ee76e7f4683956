/*
 * Turns compressed video samples into pictures of the format agreed with the downstream filter.
 * The base class calls the type checks while connecting and Transform for each sample; Decode then
 * gets a picture from the decoder or the cache, HandOut shows it to the host's callbacks and
 * ConvertAndDeliver writes it into the output buffer. The decoder is opened at the first sample
 * and the scaler at the first picture. A host may also decode ahead into the cache, from which a
 * one-byte sample later fetches by its start time. Methods holding cacheLock_ call others that
 * take it again, so it must be recursive.
 */
#include "filter/quadec_codec_filter.h"

#include "filter/utilities/cm_ffmpeg.h"
#include "filter/utilities/ds_helper.h"
#include "filter/utilities/string_utils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Free frames kept for reuse; more are freed at once.
constexpr size_t kMaxFreeFrames = 32;

// The converter writes whole vector widths, so up to this many bytes past the end of a picture's
// last row; a buffer converted into directly needs that much beyond the picture.
constexpr int kConversionSlack = 64;

// Owns one AVFrame for a scope; freeing it also drops its reference to the picture's buffers. The
// allocation can fail, so users check `frame` first.
struct FrameRef {
    FrameRef() : frame(av_frame_alloc()) {}
    ~FrameRef() { av_frame_free(&frame); }
    FrameRef(const FrameRef&) = delete;
    FrameRef& operator=(const FrameRef&) = delete;
    AVFrame* frame;
};

// FFmpeg gives a null name for a format it does not know, such as -1; that becomes "none".
std::u16string FormatName(int format) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return Utf8ToWide(name ? name : "none");
}

bool SameShape(const AVFrame* a, const AVFrame* b) {
    return a->format == b->format && a->width == b->width && a->height == b->height;
}

} // namespace

// `result` is written only on failure, so on success the caller's initial value stands.
CUnknown* QuadecCodecFilter::CreateInstance(IUnknown* outer, HRESULT* result) {
    auto* filter = new (std::nothrow) QuadecCodecFilter(outer);
    if (!filter && result)
        *result = E_OUTOFMEMORY;
    return filter;
}

QuadecCodecFilter::QuadecCodecFilter(IUnknown* outer)
    : CVideoTransformFilter(nullptr, outer, CLSID_QuadecCodecFilter),
      logger_(std::make_unique<FilterLogger>()) {}

// The decoder and the scaler were given the raw logger pointer, so they go before logger_. The
// catch is there because an exception leaving a destructor ends the process.
QuadecCodecFilter::~QuadecCodecFilter() {
    try {
        inputType_.reset();
        outputType_.reset();
        {
            CMScopedMutex lock(&cacheLock_);
            decoder_.reset();
            scaler_.reset();
            // Every picture goes, also those under keys of 0 or less.
            for (auto& [key, frame] : cache_)
                av_frame_free(&frame);
            cache_.clear();
            for (AVFrame*& frame : freeList_)
                av_frame_free(&frame);
            freeList_.clear();
        }
        // SetLogCallback registers this filter as writer with its own logger and with the shared
        // one. The shared logger lives on, so it must let go of the pointer before the object is
        // gone.
        logger_->SetWriter(nullptr);
        logger_.reset();
        FilterLogger::GetInstance()->ClearStaticWriter(this);
    } catch (...) {
    }
}

void QuadecCodecFilter::Log(int level, const std::u16string& text) {
    if (logger_)
        logger_->Log(level, text);
}

HRESULT QuadecCodecFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    // The cast selects the base whose method table belongs to the requested interface; a plain
    // `this` would not do with several bases. GetInterface adds the reference that the caller
    // releases.
    if (iid == IID_IQuadecCodecInterface)
        return GetInterface(static_cast<IQuadecCodecInterface*>(this), out);
    if (iid == IID_IQuadecCodecInterfaceVersion)
        return GetInterface(static_cast<IQuadecCodecInterfaceVersion*>(this), out);
    if (iid == IID_IQuadecCodecInterfaceCache)
        return GetInterface(static_cast<IQuadecCodecInterfaceCache*>(this), out);
    if (iid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), out);
    if (iid == IID_IYUVRegisterCallback)
        return GetInterface(static_cast<IYUVRegisterCallback*>(this), out);
    return CVideoTransformFilter::NonDelegatingQueryInterface(iid, out);
}

// ---- negotiation

HRESULT QuadecCodecFilter::CheckInputType(const CMediaType* type) {
    if (!type)
        return E_POINTER;
    try {
        // The text would be built before Log could drop it, so the level is asked first.
        if (logger_->GetLevel() <= 1)
            Log(1, u"Check Input Type" + DSHelper::MediaTypeToString(type));
        if (IsSupportedInputFormat(type)) {
            Log(1, u"Check Input: Input accepted");
            return S_OK;
        }
        Log(1, u"Check Input: Input NOT accepted");
    } catch (...) {
        // Falls through to the refusal below: an exception must not cross the COM boundary, and a
        // type that could not be examined counts as not accepted.
        Log(4, u"Exception in CheckInputType");
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

// The two types are judged separately and their sizes are not compared, because the scaler in
// ConvertAndDeliver converts both size and pixel format.
HRESULT QuadecCodecFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    try {
        Log(1, u"CheckTransform");
        if (!in || !out)
            return E_POINTER;
        if (logger_->GetLevel() <= 1)
            Log(1, u"\nCheckTransform:\nMediaType IN: \n" + DSHelper::MediaTypeToString(in) +
                       u"\nMediaType OUT: \n" + DSHelper::MediaTypeToString(out) + u"\n");
        if (!IsSupportedInputFormat(in)) {
            Log(1, u"CheckTransform Input failed.");
        } else if (!IsSupportedOutputFormat(out)) {
            Log(1, u"CheckTransform Output failed.");
        } else {
            Log(1, u"CheckTransform Accepted");
            return S_OK;
        }
    } catch (...) {
        Log(4, u"Exception in Filter::CheckTransform");
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers one output type for each row of the image format table, with `position` as the row index.
// Size, frame duration and, for the second header kind, aspect ratio come from the connected
// input, so nothing can be offered before the input is connected. VFW_S_NO_MORE_ITEMS is a success
// code that ends the caller's enumeration; an input without a usable picture size ends it too.
HRESULT QuadecCodecFilter::GetMediaType(int position, CMediaType* type) {
    try {
        Log(1, u"GetMediaType");
        if (!input_ || !input_->IsConnected())
            return E_UNEXPECTED;
        if (position < 0)
            return E_INVALIDARG;
        AM_MEDIA_TYPE connected{};
        const HRESULT hr = input_->ConnectionMediaType(&connected);
        if (FAILED(hr)) {
            Log(1, u"ConnectionMediaType failed.");
            return hr;
        }
        // The copy has a format block of its own, so the block that ConnectionMediaType allocated
        // can be freed at once, while `in` is still read below.
        const CMediaType in(connected);
        FreeMediaType(connected);
        if (!IsSupportedInputFormat(&in)) {
            Log(1, u"GetMediaType / IsSupportedInputFormat failed.");
            return VFW_S_NO_MORE_ITEMS;
        }
        const std::vector<const ImageFormatInfo*> rows = DSTypeConv::GetInstance()->GetImageFormatInfos();
        if (position >= static_cast<int>(rows.size()))
            return VFW_S_NO_MORE_ITEMS;
        if (!type)
            return E_POINTER;
        const BITMAPINFOHEADER* inHeader = BitmapHeaderOf(&in);
        if (!inHeader)
            return VFW_S_NO_MORE_ITEMS;
        const ImageFormatInfo& row = *rows[size_t(position)];
        const LONG w = inHeader->biWidth, h = inHeader->biHeight;
        BITMAPINFOHEADER bmi{};
        bmi.biSize = sizeof(BITMAPINFOHEADER);
        bmi.biWidth = w;
        bmi.biHeight = h;
        bmi.biPlanes = inHeader->biPlanes;
        bmi.biXPelsPerMeter = inHeader->biXPelsPerMeter;
        bmi.biYPelsPerMeter = inHeader->biYPelsPerMeter;
        bmi.biClrUsed = inHeader->biClrUsed;
        bmi.biClrImportant = inHeader->biClrImportant;
        bmi.biBitCount = static_cast<WORD>(row.bitsPerPixel);
        bmi.biCompression = row.compression;
        // In 64 bits: a hostile header must not wrap into a small buffer.
        const int64_t size = w > 0 && h != 0 ? ImageSizeOf(bmi) : -1;
        // A width of 0 or less, or a height of 0, arrives here as -1. A negative height passes: it
        // marks a top-down picture.
        if (size <= 0)
            return VFW_S_NO_MORE_ITEMS;
        bmi.biSizeImage = static_cast<DWORD>(size);

        type->SetType(&in.majortype);
        type->SetSubtype(&row.subtype);
        type->SetFormatType(&in.formattype);
        type->SetTemporalCompression(FALSE);
        type->SetSampleSize(bmi.biSizeImage);
        // With BI_BITFIELDS the three colour masks must follow the header directly, so the format
        // block grows by 12 bytes. They describe 16-bit pixels with 5 bits of red, 6 of green and
        // 5 of blue.
        const bool masks = row.compression == BI_BITFIELDS;
        const DWORD colourMasks[3] = {0xF800, 0x07E0, 0x001F};
        if (in.formattype == FORMAT_VideoInfo) {
            const ULONG length = sizeof(VIDEOINFOHEADER) + (masks ? sizeof colourMasks : 0);
            BYTE* block = type->AllocFormatBuffer(length);
            if (!block)
                return E_OUTOFMEMORY;
            VIDEOINFOHEADER v{};
            v.rcSource = v.rcTarget = RECT{0, 0, w, h};
            v.AvgTimePerFrame = reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat)->AvgTimePerFrame;
            v.bmiHeader = bmi;
            std::memcpy(block, &v, sizeof v);
            if (masks)
                std::memcpy(block + sizeof v, colourMasks, sizeof colourMasks);
        } else {
            const ULONG length = sizeof(VIDEOINFOHEADER2) + (masks ? sizeof colourMasks : 0);
            BYTE* block = type->AllocFormatBuffer(length);
            if (!block)
                return E_OUTOFMEMORY;
            // Any format type but FORMAT_VideoInfo is read as a VIDEOINFOHEADER2 here, so the
            // checks above have to admit just these two. The target rectangle is the input's
            // source rectangle in this branch, while the other branch uses the whole picture.
            VIDEOINFOHEADER2 inV;
            std::memcpy(&inV, in.pbFormat, sizeof inV);
            VIDEOINFOHEADER2 v{};
            v.rcSource = RECT{0, 0, w, h};
            v.rcTarget = inV.rcSource;
            v.AvgTimePerFrame = inV.AvgTimePerFrame;
            v.dwInterlaceFlags = inV.dwInterlaceFlags;
            v.dwPictAspectRatioX = inV.dwPictAspectRatioX;
            v.dwPictAspectRatioY = inV.dwPictAspectRatioY;
            v.bmiHeader = bmi;
            std::memcpy(block, &v, sizeof v);
            if (masks)
                std::memcpy(block + sizeof v, colourMasks, sizeof colourMasks);
        }
        if (logger_->GetLevel() <= 1)
            Log(1, u"Propose MediaaType: \n" + DSHelper::MediaTypeToString(type));
        return S_OK;
    } catch (...) {
        Log(4, u"Exception in filter::GetMediaType");
        return VFW_S_NO_MORE_ITEMS;
    }
}

// CreateDecoder reads the stored input type when it next runs, and ConvertAndDeliver reads the
// output type for each picture. A decoder or scaler already open is not touched here: BreakConnect
// and CheckAndUpdateNewMediaType drop those.
HRESULT QuadecCodecFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
    try {
        Log(1, u"SetMediaType");
        if (!type)
            return E_POINTER;
        if (direction == PINDIR_INPUT) {
            inputType_ = std::make_unique<DSMediaType>(*type);
        } else {
            outputType_ = std::make_unique<DSMediaType>(*type);
            Log(1, u"---------------------------------------------- SetMediaType: "
                   u"-----------------------------------------------------\n" +
                       DSHelper::MediaTypeToString(type) + std::u16string(114, u'-') + u"\n");
        }
    } catch (...) {
        Log(4, u"Exception");
    }
    return S_OK;
}

HRESULT QuadecCodecFilter::BreakConnect(PIN_DIRECTION direction) {
    if (direction == PINDIR_INPUT) {
        // A new connection may bring another codec or size: the next sample opens a fresh decoder.
        CMScopedMutex lock(&cacheLock_);
        decoder_.reset();
        // DecodeIntoCache refuses work from here until Decode has run on a sample of the new
        // connection.
        decoderReady_ = false;
    }
    return S_OK;
}

// After a seek the held pictures and their waiting times belong to the old position. Both are
// dropped under one lock, so that no new picture can take an old time, and before the base class
// passes the end of the flush on. The decoder itself stays open.
HRESULT QuadecCodecFilter::EndFlush() {
    try {
        CMScopedMutex lock(&cacheLock_);
        if (decoder_)
            decoder_->Flush();
        times_.Clear();
    } catch (...) {
        Log(4, u"Exception in EndFlush");
    }
    return CVideoTransformFilter::EndFlush();
}

HRESULT QuadecCodecFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    try {
        if (!input_ || !input_->IsConnected() || !outputType_)
            return E_UNEXPECTED;
        if (!allocator || !request)
            return E_POINTER;
        const int64_t image = ImageSizeOf(outputType_->GetBitmapInfoHeader());
        if (image < 0)
            return E_FAIL;
        ALLOCATOR_PROPERTIES wanted = *request;
        // One buffer is enough: each picture is written and handed on before the next is asked
        // for.
        wanted.cBuffers = 1;
        // With room for the converter's slack the picture is converted straight into the buffer.
        wanted.cbBuffer = static_cast<LONG>(std::max<int64_t>(request->cbBuffer, image + kConversionSlack));
        // An alignment of 0 means that nobody asked for one; 1 says the same as a valid number.
        if (wanted.cbAlign <= 0)
            wanted.cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(&wanted, &actual);
        if (FAILED(hr))
            return hr;
        // An allocator may succeed and still grant less than was asked, so its actual values
        // decide. A picture of 3110400 bytes needs buffers of 3110464.
        if (actual.cBuffers < wanted.cBuffers || actual.cbBuffer < wanted.cbBuffer)
            return E_FAIL;
        return S_OK;
    } catch (...) {
        Log(4, u"Exception in CheckTransform");
        return E_FAIL;
    }
}

// A downstream filter changes the format while streaming by attaching a type to the buffer it
// hands out. Without one, the usual case, GetMediaType does not return S_OK and nothing changes.
// False means that the new type cannot be delivered, and the callers then leave the buffer unused.
bool QuadecCodecFilter::CheckAndUpdateNewMediaType(IMediaSample* out) {
    try {
        AM_MEDIA_TYPE* changed = nullptr;
        if (out->GetMediaType(&changed) != S_OK || !changed)
            return true;
        const CMediaType type(*changed);
        // The sample allocated both the structure and its format block for the caller, so both are
        // freed once copied.
        DeleteMediaType(changed);
        if (output_->CheckMediaType(&type) != S_OK) {
            Log(2, u"Downstream filter wants to change to a format we cannot deliver");
            return false;
        }
        Log(1, u"CheckAndUpdateNewMediaType: Accept the new media type set by downstream filter while "
               u"streaming");
        Log(1, DSHelper::MediaTypeToString(&type));
        output_->SetMediaType(&type);
        SetMediaType(PINDIR_OUTPUT, &type);
        // ConvertAndDeliver compares only sizes and pixel formats. A new type that differs just in
        // flip, U/V order or row width would go on using the old scaler if it were not dropped
        // here.
        if (scaler_) {
            Log(1, u"Delete old Scaler because new format was set.");
            scaler_.reset();
        }
        return true;
    } catch (...) {
        Log(4, u"Exception in CheckAndUpdateNewMediaType");
        return false;
    }
}

// ---- streaming

bool QuadecCodecFilter::SkipInputSample(IMediaSample* sample) {
    // A one-byte sample is not skipped, as Decode takes it for a cache lookup.
    if (sample->GetActualDataLength() > 0)
        return false;
    Log(0, u"Skip Frame, sourceSample size == 0");
    return true;
}

// Keeps exceptions from reaching the upstream filter that called; they become a failure code.
HRESULT QuadecCodecFilter::Receive(IMediaSample* sample) {
    try {
        return CVideoTransformFilter::Receive(sample);
    } catch (...) {
        Log(4, u"Exception in Receive");
        return E_FAIL;
    }
}

// S_OK lets the base class deliver the buffer, and S_FALSE makes it drop the buffer and go on. The
// first samples of a stream with B-pictures end that way, as they give no picture yet. A failure
// code is kept for errors such as a format that cannot be delivered.
HRESULT QuadecCodecFilter::Transform(IMediaSample* in, IMediaSample* out) {
    try {
        if (!in || !out)
            return E_POINTER;
        if (!CheckAndUpdateNewMediaType(out))
            return E_FAIL;
        REFERENCE_TIME start = 0, end = 0;
        // Output buffers are reused, so each property is either set or cleared; otherwise a
        // picture could carry the times of an earlier one. The input's times are provisional:
        // Decode replaces them when the picture coming out takes the time of another sample.
        if (in->GetTime(&start, &end) == S_OK)
            out->SetTime(&start, &end);
        else
            out->SetTime(nullptr, nullptr);
        LONGLONG mediaStart = 0, mediaEnd = 0;
        if (in->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
            out->SetMediaTime(&mediaStart, &mediaEnd);
        else
            out->SetMediaTime(nullptr, nullptr);
        // An uncompressed picture depends on no other, so each one is a sync point, whatever the
        // input was.
        out->SetSyncPoint(TRUE);
        out->SetPreroll(in->IsPreroll() == S_OK);
        const HRESULT discontinuity = in->IsDiscontinuity();
        if (discontinuity == S_OK) {
            out->SetDiscontinuity(TRUE);
        } else if (discontinuity == S_FALSE) {
            out->SetDiscontinuity(FALSE);
        } else {
            Log(2, u"IsDiscontinuity failed.");
            return E_FAIL;
        }
        const bool ok = Decode(in, out);
        // Preroll samples are decoded because later pictures may refer to them, but they are not
        // shown.
        if (in->IsPreroll() == S_OK)
            return S_FALSE;
        if (ok || forceDeinterlace_)
            return S_OK;
        Log(2, u"Filter::Transform: Failed to decode the sample. Skip Frame. SampleSize: " +
                   WideNumber(in->GetActualDataLength()));
        return S_FALSE;
    } catch (...) {
        Log(4, u"Exeption in Filter::Transform");
        return E_FAIL;
    }
}

// Called with cacheLock_ held. The two modes are copied into the decoder here, so changing them
// later reaches only the next decoder. decoder_ is set after Init has succeeded; after a failure
// it stays null and the next sample tries again.
bool QuadecCodecFilter::CreateDecoder() {
    try {
        Log(1, u"Create new Decoder");
        auto decoder = std::make_unique<ffVideoDecoder>(logger_.get());
        if (h2634CIF_)
            decoder->EnableH2634CIFHandling();
        if (forceDeinterlace_)
            decoder->EnableForceDeinterlaceMode();
        if (inputType_) {
            // Bytes behind the video header of the format block: where a source that sends no
            // parameter sets in its samples puts them.
            const CMediaType& type = inputType_->MediaType();
            const size_t header = inputType_->IsVideoInfo()    ? sizeof(VIDEOINFOHEADER)
                                  : inputType_->IsVideoInfo2() ? sizeof(VIDEOINFOHEADER2)
                                                               : 0;
            // A VIDEOINFOHEADER takes 88 bytes, so a format block of 120 bytes yields 32 bytes of
            // stream header. A block that ends with its header, or another format type, yields
            // none.
            if (header && type.pbFormat && type.cbFormat > header)
                decoder->SetStreamHeader(type.pbFormat + header, type.cbFormat - header);
        }
        const int codec = inputType_ ? inputType_->GetCodecId() : 0;
        const BITMAPINFOHEADER header = inputType_ ? inputType_->GetBitmapInfoHeader() : BITMAPINFOHEADER{};
        if (!decoder->Init(codec, header.biWidth, header.biHeight)) {
            Log(3, u"Failed to create a matching decoder");
            return false;
        }
        decoder_ = std::move(decoder);
        return true;
    } catch (...) {
        Log(2, u"Exception creating decoder");
        return false;
    }
}

// True only when a picture was converted into `out`. A sample of one byte looks up a picture
// decoded ahead; any other length goes through the decoder. Decoding runs under cacheLock_,
// conversion after it is released.
bool QuadecCodecFilter::Decode(IMediaSample* in, IMediaSample* out) {
    try {
        if (!in || !out) {
            Log(4, u"pSource or pDest is NULL");
            return false;
        }
        BYTE* source = nullptr;
        BYTE* target = nullptr;
        if (FAILED(in->GetPointer(&source)) || FAILED(out->GetPointer(&target)) || !source || !target) {
            Log(4, u"Get Pointer failed");
            return false;
        }
        {
            CMScopedMutex lock(&cacheLock_);
            if (!decoder_ && !CreateDecoder())
                return false;
        }
        const bool keyFrame = in->IsSyncPoint() == S_OK;
        FrameRef picture;
        if (!picture.frame)
            return false;
        bool havePicture = false;
        {
            CMScopedMutex lock(&cacheLock_);
            try {
                // The lock was released since the decoder was created, and BreakConnect may have
                // dropped it in between.
                if (!decoder_)
                    return false;
                if (in->IsDiscontinuity() == S_OK)
                    decoder_->Flush();
                const LONG length = in->GetActualDataLength();
                const AVFrame* decoded = nullptr;
                // The start time is the cache key. With pictures cached at 0, 400000 and 800000, a
                // sample starting at 400000 removes the one at 800000 and shows the one at 400000.
                // A missing key gives no picture, and so does a sample without a time.
                if (length == 1) {
                    REFERENCE_TIME start = 0, end = 0;
                    if (SUCCEEDED(in->GetTime(&start, &end))) {
                        RemoveNewerThan(start);
                        decoded = LookUpCachedFrame(start);
                    }
                } else {
                    ClearFrameCache();
                    if (in->IsDiscontinuity() == S_OK)
                        times_.Clear();
                    // The order of the next steps matters. Decode raises the frame counter, so the
                    // packet number is read after it. The sample's time is added before Take, so
                    // that without reordering a picture gets the time of its own sample. Trim
                    // comes last, when the number of times still waiting should match the pictures
                    // still held.
                    decoded = decoder_->Decode(source, length, in->GetSize(), keyFrame);
                    REFERENCE_TIME start = 0, end = 0;
                    if (SUCCEEDED(in->GetTime(&start, &end)))
                        times_.Add(decoder_->GetFrameCounter(), start, end);
                    if (decoded && times_.Take(decoded->pts, decoded->key_frame != 0, &start, &end))
                        out->SetTime(&start, &end);
                    // With two pictures held and three times waiting, the time of the newest
                    // packet goes.
                    times_.Trim(size_t(std::max(decoder_->HeldPictures(), 0)));
                }
                // A reference: a host decode or cache change on another thread cannot free it
                // while it is converted below.
                havePicture = decoded && av_frame_ref(picture.frame, decoded) >= 0;
            } catch (...) {
                Log(2, u"Exception in decode");
                return false;
            }
            // The picture has served its purpose as a reference for later ones. The buffer is
            // marked empty, and decoderReady_ stays as it was.
            if (out->IsPreroll() == S_OK) {
                out->SetSyncPoint(FALSE);
                out->SetActualDataLength(0);
                return false;
            }
            // Opens DecodeIntoCache to the host, even when this sample gave no picture yet.
            decoderReady_ = true;
        }
        if (!havePicture) {
            if (!forceDeinterlace_)
                Log(2, u"Skip Frame, decode gives no output");
            return false;
        }
        // Runs without the lock, so a slow callback or conversion does not hold up a host thread
        // that is decoding into the cache.
        return HandOut(keyFrame, picture.frame, out, target);
    } catch (...) {
        Log(4, u"Exception in Filter::Decode");
        return false;
    }
}

namespace {
// The plane pointers are borrowed from the picture and are valid only while its reference is held,
// which for a host means during the callback. Planes the format does not have stay null with a
// stride of 0.
PictureInfo InfoOf(bool keyFrame, const AVFrame* p) {
    PictureInfo info{};
    info.deltaFlag = keyFrame ? 0 : 1;
    info.width = p->width;
    info.height = p->height;
    info.plane0 = p->data[0];
    info.stride0 = p->linesize[0];
    info.plane1 = p->data[1];
    info.stride1 = p->linesize[1];
    info.plane2 = p->data[2];
    info.stride2 = p->linesize[2];
    info.plane3 = p->data[3];
    info.stride3 = p->linesize[3];
    return info;
}
} // namespace

// The host gets two calls for each picture: first the plane layout, then the packed bytes. No
// callback counts as success.
bool QuadecCodecFilter::CallSampleCallback(bool keyFrame, const AVFrame* picture) {
    ISampleCallback* callback = sampleCallback_;
    if (!callback)
        return true;
    try {
        const int32_t size = decoder_ ? decoder_->GetPictureSize() : 0;
        PictureInfo info = InfoOf(keyFrame, picture);
        callback->OnPictureInfo(&info, size);
        // The planes are separate allocations: the host gets the whole picture as one block of
        // exactly `size` bytes (planes one after the other, rows without padding).
        pictureCopy_.assign(size_t(std::max(size, 0)), 0);
        const auto format = static_cast<AVPixelFormat>(picture->format);
        // An alignment of 1 leaves out the row padding: a 4:2:0 picture of 352x288 needs 101376 +
        // 2 * 25344 = 152064 bytes. `need` follows this picture and `size` the opened size. If
        // they differ, the smaller number is copied, and zeros fill the rest of the block.
        const int need = av_image_get_buffer_size(format, picture->width, picture->height, 1);
        if (need > 0 && size > 0) {
            // FFmpeg refuses to copy into a buffer smaller than the whole picture, so the picture
            // is packed here first and cut to `size` afterwards.
            std::vector<uint8_t> whole(static_cast<size_t>(need));
            if (av_image_copy_to_buffer(whole.data(), need, picture->data, picture->linesize, format,
                                        picture->width, picture->height, 1) > 0)
                std::memcpy(pictureCopy_.data(), whole.data(), size_t(std::min(need, size)));
        }
        callback->OnPicture(0, picture->width, picture->height, pictureCopy_.data(), size);
        return true;
    } catch (...) {
        Log(4, u"Exception in SampleCallback");
        return false;
    }
}

// Hands out the decoder's planes without copying them, so the host has to finish reading before it
// returns.
bool QuadecCodecFilter::CallYUVCallback(bool keyFrame, const AVFrame* picture) {
    IYUVCallback* callback = yuvCallback_;
    if (!callback)
        return true;
    try {
        PictureInfo info = InfoOf(keyFrame, picture);
        callback->OnYUVPicture(&info, decoder_ ? decoder_->GetPictureSize() : 0);
        return true;
    } catch (...) {
        Log(4, u"Exception in SampleCallback");
        return false;
    }
}

// The callbacks see the decoded picture before any scaling. One that fails is logged and does not
// keep the picture from being converted.
bool QuadecCodecFilter::HandOut(bool keyFrame, AVFrame* picture, IMediaSample* out, BYTE* target) {
    try {
        if (sampleCallback_ && !CallSampleCallback(keyFrame, picture))
            Log(4, u"Sample Callback Exception");
        if (yuvCallback_ && !CallYUVCallback(keyFrame, picture))
            Log(4, u"YUV Callback Exception");
    } catch (...) {
        Log(2, u"SampleCallback Exception");
        return false;
    }
    return ConvertAndDeliver(picture, out, target);
}

// The held pictures have to go out before the base class passes the end of the stream on, because
// downstream expects no data after it. An exception on the way is logged, and the end of the
// stream is still passed on.
HRESULT QuadecCodecFilter::EndOfStream() {
    {
        std::lock_guard receive(receiveLock_);
        try {
            DeliverHeldPictures();
        } catch (...) {
            Log(4, u"Exception in EndOfStream");
        }
    }
    return CVideoTransformFilter::EndOfStream();
}

// Each turn takes one picture out of the decoder, pairs it with a time and delivers it in a buffer
// of its own. The loop ends when the decoder is empty, no buffer can be had or a delivery fails.
void QuadecCodecFilter::DeliverHeldPictures() {
    if (!output_ || !output_->IsConnected())
        return;
    for (;;) {
        FrameRef picture;
        if (!picture.frame)
            return;
        REFERENCE_TIME start = 0, end = 0;
        bool timed = false;
        {
            CMScopedMutex lock(&cacheLock_);
            const AVFrame* held = decoder_ ? decoder_->Drain() : nullptr;
            if (!held) {
                // Times still waiting now belong to samples that never gave a picture.
                times_.Clear();
                return;
            }
            // The decoder's picture is valid only until the next call to it; the reference lets
            // the lock go before the picture is converted.
            if (av_frame_ref(picture.frame, held) < 0)
                continue;
            timed = times_.Take(held->pts, held->key_frame != 0, &start, &end);
        }
        IMediaSample* out = nullptr;
        // This can block until downstream has returned a buffer, so it is called without
        // cacheLock_. The times are passed on when there are any; otherwise the picture goes out
        // untimed.
        if (FAILED(output_->GetDeliveryBuffer(&out, timed ? &start : nullptr, timed ? &end : nullptr, 0)) ||
            !out)
            return;
        out->SetTime(timed ? &start : nullptr, timed ? &end : nullptr);
        out->SetMediaTime(nullptr, nullptr);
        out->SetSyncPoint(TRUE);
        out->SetPreroll(FALSE);
        out->SetDiscontinuity(FALSE);
        BYTE* target = nullptr;
        const bool ready = CheckAndUpdateNewMediaType(out) && SUCCEEDED(out->GetPointer(&target)) && target;
        // A picture that cannot be converted is passed over and the next one tried. A failed
        // delivery, as when downstream is flushing or stopped, ends the loop below.
        const HRESULT hr = ready && HandOut(picture.frame->key_frame != 0, picture.frame, out, target)
                               ? output_->Deliver(out)
                               : S_OK;
        // GetDeliveryBuffer gave this reference, and Deliver does not take it over.
        out->Release();
        if (FAILED(hr))
            return;
    }
}

// Fills the buffer and sets its length; the delivery itself is left to the caller. When the
// conversion reports an error, the buffer is marked empty with a length of 0.
bool QuadecCodecFilter::ConvertAndDeliver(const AVFrame* picture, IMediaSample* out, BYTE* buffer) {
    if (!outputType_)
        return false;
    const int targetWidth = outputType_->GetOutputWidth();
    const int targetHeight = outputType_->GetOutputHeight();
    const int format = outputType_->GetPixelFormat();
    // The scaler is kept from picture to picture and rebuilt when one of these values changes, as
    // when the stream switches its size.
    if (!scaler_ || scaler_->GetSrcWidth() != picture->width || scaler_->GetSrcHeight() != picture->height ||
        scaler_->GetSrcFormat() != picture->format || scaler_->GetDstWidth() != targetWidth ||
        scaler_->GetDstHeight() != targetHeight || scaler_->GetDstFormat() != format) {
        try {
            scaler_.reset();
            const int bitmapWidth =
                static_cast<int>(std::llabs(int64_t(outputType_->GetBitmapInfoHeader().biWidth)));
            // Rows are laid out at the wider of the two widths: a target of 704 in a bitmap of 768
            // gives rows of 768 pixels with the picture in 704 of them.
            const int rowWidth = targetWidth < bitmapWidth ? bitmapWidth : targetWidth;
            auto scaler = std::make_unique<CMImageScaler>(logger_.get());
            scaler->SetFlip(outputType_->GetFlip());
            if (picture->format != format)
                Log(2, u"Pixel Format of decoder output and decoder Wrapper output not the same. Need to "
                       u"convert from " +
                           FormatName(picture->format) + u" to " + FormatName(format));
            if (!scaler->Init(picture->width, picture->height, picture->format, targetWidth, targetHeight,
                              format, rowWidth)) {
                Log(2, u"Error initialize Scaler. Skip Frame");
                out->SetSyncPoint(FALSE);
                out->SetActualDataLength(0);
                return false;
            }
            scaler->SetSwapUV(outputType_->GetSwapUV());
            // Stored only once it is fully set up, so a failed Init leaves no scaler and the next
            // picture tries again.
            scaler_ = std::move(scaler);
        } catch (...) {
            Log(2, u"Exception creating scaler");
            return false;
        }
    }
    // The host's buffer: its size is asked first, as the conversion may go straight into it.
    LONG room = 0;
    try {
        room = out->GetSize();
    } catch (...) {
        Log(2, u"Exception in memcpy to Directshow Buffer.");
        return false;
    }
    const int size = scaler_->GetOutputSize();
    // The usual case: converted straight into the delivery buffer, which has room for the
    // converter's writes past the end of the last row.
    const bool direct = int64_t(room) >= int64_t(size) + kConversionSlack;
    const AVFrame* scaled = nullptr;
    try {
        bool ok = false;
        // For a picture of 3110400 bytes the direct path needs a buffer of at least 3110464, which
        // is what DecideBufferSize asks for. With less room the scaler writes into a frame of its
        // own, whose slack takes the extra writes, and only the picture is copied.
        if (direct) {
            ok = scaler_->scaleInto(picture, buffer, size_t(room));
        } else {
            scaled = scaler_->scale(picture);
            ok = scaled != nullptr;
        }
        if (!ok) {
            Log(2, u"Error scaling / colorspace transform. Skip Frame");
            out->SetSyncPoint(FALSE);
            out->SetActualDataLength(0);
            return false;
        }
    } catch (...) {
        Log(2, u"Exception in Scale");
        return false;
    }
    try {
        LONG copied = size;
        if (!direct) {
            // A buffer that is too small gets the start of the picture, cut off at `room`.
            if (room < size)
                Log(2, u"Scaled frame is bigger than destination buffer!!!");
            // The converted picture ends at `size`: a larger buffer gets the picture and no more.
            copied = std::clamp<LONG>(room, 0, size);
            std::memcpy(buffer, scaled->data[0], size_t(copied));
        }
        out->SetSyncPoint(TRUE);
        out->SetActualDataLength(copied);
        ++delivered_;
        if (delivered_ == 1)
            Log(1, u"Send First Frame to renderer");
        else if (delivered_ == 2)
            Log(1, u"Send Second Frame to renderer");
    } catch (...) {
        Log(2, u"Exception in memcpy to Directshow Buffer.");
        return false;
    }
    return true;
}

// ---- cache

AVFrame* QuadecCodecFilter::LookUpCachedFrame(int64_t key) {
    // The frame stays the cache's, and the pointer holds only as long as the caller keeps
    // cacheLock_. Null means either that the key is missing or that its entry holds no picture.
    CMScopedMutex lock(&cacheLock_);
    const auto it = cache_.find(key);
    return it == cache_.end() ? nullptr : it->second;
}

void QuadecCodecFilter::RemoveNewerThan(int64_t key) {
    CMScopedMutex lock(&cacheLock_);
    // Entries with exactly this key stay. Up to 32 removed frames wait in the free list, where
    // TakeRecycledFrame can reuse their buffers; entries without a picture are just erased.
    for (auto it = cache_.upper_bound(key); it != cache_.end();) {
        if (it->second) {
            if (freeList_.size() < kMaxFreeFrames)
                freeList_.push_back(it->second);
            else
                av_frame_free(&it->second);
        }
        it = cache_.erase(it);
    }
}

void QuadecCodecFilter::ClearFrameCache() {
    CMScopedMutex lock(&cacheLock_);
    // This moves the removed frames into the free list, so the list has to be emptied after it,
    // not before.
    RemoveNewerThan(0);
    for (AVFrame*& frame : freeList_)
        av_frame_free(&frame);
    freeList_.clear();
}

// Gives the caller a frame of its own with a full copy of the picture, or null when memory runs
// out. It changes the free list, so cacheLock_ must be held.
AVFrame* QuadecCodecFilter::TakeRecycledFrame(const AVFrame* picture) {
    AVFrame* frame = nullptr;
    if (!freeList_.empty()) {
        frame = freeList_.front();
        freeList_.pop_front();
        // Reused only when its buffers fit the picture exactly; a delivered reference elsewhere
        // makes it shared, and then it gets buffers of its own.
        if (frame && (!SameShape(frame, picture) || av_frame_make_writable(frame) < 0))
            av_frame_free(&frame);
    }
    if (!frame) {
        frame = av_frame_alloc();
        if (!frame)
            return nullptr;
        frame->format = picture->format;
        frame->width = picture->width;
        frame->height = picture->height;
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            return nullptr;
        }
    }
    // The pixels are copied because the decoder's picture lasts only until its next call.
    // av_frame_copy moves the pixels alone; the timestamp and the key picture flag come with the
    // properties.
    if (av_frame_copy(frame, picture) < 0 || av_frame_copy_props(frame, picture) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    return frame;
}

void QuadecCodecFilter::StoreInCache(const AVFrame* picture, int64_t key) {
    CMScopedMutex lock(&cacheLock_);
    if (cache_.count(key))
        return;
    // A failed decode is stored too, as a null entry. The key then counts as cached and is not
    // decoded again, and a lookup finds no picture for it.
    cache_[key] = picture ? TakeRecycledFrame(picture) : nullptr;
}

int32_t QuadecCodecFilter::IsFrameCached(int64_t key, int64_t* smallest) {
    // An empty cache reports the largest 64-bit number as its smallest key. Otherwise the first
    // entry is the smallest, as the map is ordered by key.
    int64_t least = std::numeric_limits<int64_t>::max();
    bool found = false;
    {
        CMScopedMutex lock(&cacheLock_);
        if (!cache_.empty())
            least = cache_.begin()->first;
        found = cache_.count(key) > 0;
    }
    if (smallest)
        *smallest = least;
    return found ? 1 : 0;
}

// Feeds the same decoder as the stream, so buffers have to come in decode order. The result is
// S_OK in each case; what happened shows in the log and through IsFrameCached.
HRESULT QuadecCodecFilter::DecodeIntoCache(bool keyFrame, BYTE* data, int32_t length, int32_t bufferSize,
                                           int64_t key) {
    try {
        CMScopedMutex lock(&cacheLock_);
        if (!decoderReady_ || !decoder_) {
            Log(4, u"Decoder not ready");
        } else if (cache_.count(key)) {
            Log(4, u"Frame already known in Cache: ");
        } else {
            // Without data the decoder is left alone and a null entry is stored.
            const AVFrame* picture =
                data && length > 0 ? decoder_->Decode(data, length, bufferSize, keyFrame) : nullptr;
            if (!cache_.count(key))
                StoreInCache(picture, key);
        }
    } catch (...) {
        Log(4, u"Exception in DecodeIntoCache");
    }
    return S_OK;
}

HRESULT QuadecCodecFilter::ClearCache() {
    ClearFrameCache();
    return S_OK;
}

// ---- custom interfaces

HRESULT QuadecCodecFilter::SetLogCallback(ILogCallback* callback) {
    // Null is refused, so a callback can be replaced here but not removed.
    if (!callback)
        return E_FAIL;
    // Set before the writers are registered, so that Write has a receiver from the first message
    // on.
    logCallback_ = callback;
    logger_->SetWriter(this);
    FilterLogger::GetInstance()->SetStaticWriter(this);
    return S_OK;
}

HRESULT QuadecCodecFilter::SetSampleCallback(ISampleCallback* callback) {
    if (!callback)
        return E_FAIL;
    sampleCallback_ = callback;
    return S_OK;
}

HRESULT QuadecCodecFilter::SetH2634CIFHandling(bool enable) {
    h2634CIF_ = enable;
    return S_OK;
}

HRESULT QuadecCodecFilter::SetLogLevel(int32_t level) {
    try {
        logger_->SetLevel(level);
        FilterLogger::GetInstance()->SetLevel(level);
        // Levels rise with severity, from 0 and 1 for tracing to 4 for exceptions. Below 2
        // FFmpeg's own debug messages are wanted as well.
        if (level < 2)
            CMFFmpeg::GetInstance()->EnableDebugLog();
    } catch (...) {
        Log(4, u"Exception in SetLogLevel");
    }
    return S_OK;
}

HRESULT QuadecCodecFilter::SetForceDeinterlaceMode(bool enable) {
    // Transform and Decode follow the new value at once, while the decoder takes it over when it
    // is next created.
    forceDeinterlace_ = enable;
    return S_OK;
}

HRESULT QuadecCodecFilter::RegisterYUVCallback(IYUVCallback* callback) {
    // Null is accepted here, unlike in SetSampleCallback, and ends the calls.
    yuvCallback_ = callback;
    return S_OK;
}

HRESULT QuadecCodecFilter::GetPages(CAUUID* pages) {
    if (!pages)
        return E_POINTER;
    pages->cElems = 0;
    // The caller frees the array with CoTaskMemFree, so it has to come from the COM allocator. The
    // count stays 0 until the array exists, so a failure leaves a valid empty list.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems)
        return E_OUTOFMEMORY;
    pages->cElems = 1;
    pages->pElems[0] = CLSID_TransformFilterPropertyPage;
    return S_OK;
}

void QuadecCodecFilter::Write(std::u16string level, std::u16string message) {
    ILogCallback* callback = logCallback_;
    if (!callback)
        return;
    try {
        callback->Log(level.c_str(), message.c_str());
    } catch (...) {
        // Goes to the console because Log would lead straight back into this method.
        std::fputs("Error in filter::log\n", stdout);
        std::fflush(stdout);
    }
}
