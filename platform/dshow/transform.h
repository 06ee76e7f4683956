#pragma once
// The one-input, one-output transform filter and its video form.
//
// Receive on the input pin: the pin checks the state and any type change the sample carries, then
// the filter takes an output sample from the downstream allocator, calls Transform and delivers the
// result when Transform answers S_OK. S_FALSE holds the sample back (it counts as skipped, and the
// graph hears EC_QUALITY_CHANGE the first time). The video form adds, before an output sample is
// taken, the quality skip decision, the SkipInputSample hook and the wait for a key frame after a
// discontinuity or a type change (at most 30 samples).
#include "platform/dshow/filter.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* result, const char16_t* name);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    CTransformFilter* transform_;
};

class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* result, const char16_t* name);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

private:
    CTransformFilter* transform_;
};

class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(const char* objectName, IUnknown* outer, REFCLSID clsid);
    ~CTransformFilter() override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int index) override;
    HRESULT Stop() override;
    HRESULT Pause() override;

    // What a derived filter provides.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out) = 0;
    virtual HRESULT CheckInputType(const CMediaType* type) = 0;
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;

    virtual HRESULT SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
    virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }

    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    std::recursive_mutex* FilterLock() { return &filterLock_; }
    CTransformInputPin* InputPin() { return input_; }
    CTransformOutputPin* OutputPin() { return output_; }

protected:
    // A sample of the downstream allocator, stamped with the input's times and flags.
    virtual HRESULT InitializeOutputSample(IMediaSample* in, IMediaSample** out);
    // Delivers or holds back after Transform; shared by both Receive forms.
    HRESULT TransformAndDeliver(IMediaSample* in);

    std::recursive_mutex filterLock_;
    std::mutex receiveLock_;
    CTransformInputPin* input_ = nullptr;
    CTransformOutputPin* output_ = nullptr;
    bool sampleSkipped_ = false;
    bool qualityChanged_ = false;
    bool eosDelivered_ = false;
};

class CVideoTransformFilter : public CTransformFilter {
public:
    CVideoTransformFilter(const char* objectName, IUnknown* outer, REFCLSID clsid);

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndFlush() override;
    HRESULT StartStreaming() override;

protected:
    // Quality control: whether to drop this sample before transforming it. This layer receives no
    // quality messages from downstream, so it drops nothing.
    virtual bool ShouldSkipFrame(IMediaSample* sample);
    // Called after the quality decision and before an output sample is taken; true drops the
    // sample as skipped, and Receive answers S_OK.
    virtual bool SkipInputSample(IMediaSample*) { return false; }

    int waitForKey_ = 0;
};
