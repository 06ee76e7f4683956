#pragma once
// The decoder filter: compressed video in, the negotiated uncompressed format out, with a cache of
// decoded pictures by 64-bit key that hosts fill through IQuadecCodecInterfaceCache and read back by
// sending a one-byte sample whose start time is the key.
//
// Threads: negotiation on the host's thread, Receive and Transform on the streaming thread, the
// custom interfaces on any host thread. The cache lock serialises every decoder call and cache
// change; pictures used outside it are references taken under it.
#include "filter/ds_type_conv.h"
#include "filter/ff_video_decoder.h"
#include "filter/picture_times.h"
#include "filter/quadec_interfaces.h"
#include "filter/utilities/cm_image_scaler.h"
#include "filter/utilities/cm_mutex.h"
#include "filter/utilities/filter_logger.h"
#include "platform/dshow/transform.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <vector>

struct AVFrame;

class QuadecCodecFilter : public CVideoTransformFilter,
                          public IQuadecCodecInterface,
                          public IQuadecCodecInterfaceVersion,
                          public IQuadecCodecInterfaceCache,
                          public ISpecifyPropertyPages,
                          public ILogWriter,
                          public IYUVRegisterCallback {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
    ~QuadecCodecFilter() override;

    COM_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // Transform filter.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    // Hands out the pictures the decoder still holds (a stream with B-pictures), then passes the
    // end of stream on.
    HRESULT EndOfStream() override;
    HRESULT BreakConnect(PIN_DIRECTION direction) override;
    // A flush (a host's seek) drops what the decoder holds, so no picture of before it comes out
    // after it, also when the next sample is not marked discontinuous.
    HRESULT EndFlush() override;

    // IQuadecCodecInterface
    HRESULT SetLogCallback(ILogCallback* callback) override;
    HRESULT SetSampleCallback(ISampleCallback* callback) override;
    HRESULT SetH2634CIFHandling(bool enable) override;
    HRESULT SetLogLevel(int32_t level) override;
    HRESULT SetForceDeinterlaceMode(bool enable) override;
    // IQuadecCodecInterfaceVersion
    int32_t GetVersion() override { return 3763044; }
    // IQuadecCodecInterfaceCache
    int32_t IsFrameCached(int64_t key, int64_t* smallest) override;
    HRESULT DecodeIntoCache(bool keyFrame, BYTE* data, int32_t length, int32_t bufferSize,
                            int64_t key) override;
    HRESULT ClearCache() override;
    // ISpecifyPropertyPages
    HRESULT GetPages(CAUUID* pages) override;
    // IYUVRegisterCallback
    HRESULT RegisterYUVCallback(IYUVCallback* callback) override;
    // ILogWriter: hands the texts to the host's log callback.
    void Write(std::u16string level, std::u16string message) override;

    void Log(int level, const std::u16string& text);

protected:
    bool SkipInputSample(IMediaSample* sample) override;

private:
    explicit QuadecCodecFilter(IUnknown* outer);

    bool Decode(IMediaSample* in, IMediaSample* out);
    bool CreateDecoder();
    bool ConvertAndDeliver(const AVFrame* picture, IMediaSample* out, BYTE* buffer);
    // The host's callbacks, then the conversion into `out`.
    bool HandOut(bool keyFrame, AVFrame* picture, IMediaSample* out, BYTE* target);
    void DeliverHeldPictures();
    bool CallSampleCallback(bool keyFrame, const AVFrame* picture);
    bool CallYUVCallback(bool keyFrame, const AVFrame* picture);
    bool CheckAndUpdateNewMediaType(IMediaSample* out);

    AVFrame* LookUpCachedFrame(int64_t key);
    void StoreInCache(const AVFrame* picture, int64_t key);
    AVFrame* TakeRecycledFrame(const AVFrame* picture);
    void RemoveNewerThan(int64_t key);
    // Entries with keys above 0 go; the free list is emptied.
    void ClearFrameCache();

    std::atomic<ILogCallback*> logCallback_{nullptr};
    std::atomic<ISampleCallback*> sampleCallback_{nullptr};
    std::atomic<IYUVCallback*> yuvCallback_{nullptr};
    std::unique_ptr<ffVideoDecoder> decoder_;
    std::unique_ptr<CMImageScaler> scaler_;
    std::map<int64_t, AVFrame*> cache_;
    std::list<AVFrame*> freeList_;
    std::unique_ptr<DSMediaType> inputType_;
    std::unique_ptr<DSMediaType> outputType_;
    std::atomic<bool> h2634CIF_{false};
    std::atomic<bool> forceDeinterlace_{false};
    uint64_t delivered_ = 0;
    std::unique_ptr<FilterLogger> logger_;
    std::atomic<bool> decoderReady_{false};
    CMMutex cacheLock_;
    std::vector<uint8_t> pictureCopy_;
    PictureTimes times_; // of the pictures the decoder holds; under cacheLock_
};
