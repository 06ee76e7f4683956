/*
 * Connects one input pin to one output pin through a filter that a derived class completes with
 * its transform and its type checks. The pins hold no processing of their own: they combine the
 * base pin's work with a call to the filter, which forwards data, end of stream, flushes and
 * segments downstream. A sample travels from the input pin's Receive through the filter's Receive
 * to TransformAndDeliver, which obtains an output sample, transforms it and passes it on. State
 * changes hold filterLock_, sample processing holds receiveLock_, and Stop takes them in that
 * order. The video form puts its drop decisions ahead of the shared delivery step.
 */
#include "platform/dshow/transform.h"

// ---- input pin

CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* result,
                                       const char16_t* name)
    : CBaseInputPin(objectName, filter, filter->FilterLock(), result, name), transform_(filter) {}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) { return transform_->CheckInputType(type); }

HRESULT CTransformInputPin::SetMediaType(const CMediaType* type) {
    // The base pin goes first, so the filter hears only of a type the pin has accepted.
    const HRESULT hr = CBasePin::SetMediaType(type);
    return FAILED(hr) ? hr : transform_->SetMediaType(PINDIR_INPUT, type);
}

// The filter may veto the connection before the base pin examines the other pin; its failure code
// is returned unchanged.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
    const HRESULT hr = transform_->CheckConnect(PINDIR_INPUT, pin);
    return FAILED(hr) ? hr : CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
    // The filter is told before the base pin undoes the connection, and its answer does not hold
    // up the disconnect.
    transform_->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
    const HRESULT hr = transform_->CompleteConnect(PINDIR_INPUT, receivePin);
    return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // Compared with S_OK rather than tested with FAILED, so a success code such as S_FALSE from
    // the base pin also keeps the sample from the filter.
    if (hr != S_OK)
        return hr;
    return transform_->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream() { return transform_->EndOfStream(); }

HRESULT CTransformInputPin::BeginFlush() {
    // The pin's own flush state changes before the flush travels downstream.
    CBaseInputPin::BeginFlush();
    return transform_->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
    CBaseInputPin::EndFlush();
    return transform_->EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return transform_->NewSegment(start, stop, rate);
}

// ---- output pin

CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* result,
                                         const char16_t* name)
    : CBaseOutputPin(objectName, filter, filter->FilterLock(), result, name), transform_(filter) {}

// An output type can only be judged against the input's current type, so the input side has to be
// connected first. The same rule guards GetMediaType and CheckConnect below, which answer
// E_UNEXPECTED instead. The null test covers the time before GetPin has created the pins.
HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
    CTransformInputPin* in = transform_->InputPin();
    if (!in || !in->IsConnected())
        return E_INVALIDARG;
    return transform_->CheckTransform(&in->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
    CTransformInputPin* in = transform_->InputPin();
    if (!in || !in->IsConnected())
        return E_UNEXPECTED;
    return transform_->GetMediaType(position, type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type) {
    const HRESULT hr = CBasePin::SetMediaType(type);
    return FAILED(hr) ? hr : transform_->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
    CTransformInputPin* in = transform_->InputPin();
    if (!in || !in->IsConnected())
        return E_UNEXPECTED;
    const HRESULT hr = transform_->CheckConnect(PINDIR_OUTPUT, pin);
    return FAILED(hr) ? hr : CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    transform_->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
    const HRESULT hr = transform_->CompleteConnect(PINDIR_OUTPUT, receivePin);
    return FAILED(hr) ? hr : CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return transform_->DecideBufferSize(allocator, request);
}

// ---- filter

CTransformFilter::CTransformFilter(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(objectName, outer, &filterLock_, clsid) {}

// The filter owns both pins; if GetPin never ran, both pointers are null and the deletes do
// nothing.
CTransformFilter::~CTransformFilter() {
    delete input_;
    delete output_;
}

// Creates the pins on first use. They are made together, so testing input_ covers both. Stop and
// Pause call this while already holding filterLock_, which works because that mutex is recursive.
// An index other than 0 or 1 gives null.
CBasePin* CTransformFilter::GetPin(int index) {
    std::lock_guard lock(filterLock_);
    if (!input_) {
        HRESULT hr = S_OK;
        input_ = new CTransformInputPin("Transform input pin", this, &hr, u"XForm In");
        output_ = new CTransformOutputPin("Transform output pin", this, &hr, u"XForm Out");
    }
    return index == 0 ? static_cast<CBasePin*>(input_) : index == 1 ? output_ : nullptr;
}

HRESULT CTransformFilter::Stop() {
    std::lock_guard lock(filterLock_);
    if (state_ == State_Stopped)
        return S_OK;
    // Makes sure the pins exist before they are used below.
    GetPin(0);
    // Decommitting first releases a streaming thread that waits for a buffer.
    input_->Inactive();
    output_->Inactive();
    // Waits for a Receive in progress to finish, so StopStreaming does not run beside Transform.
    // Taking this lock before the pins go inactive could deadlock: a Receive waiting for a buffer
    // holds it and would not be released.
    std::lock_guard receive(receiveLock_);
    const HRESULT hr = StopStreaming();
    if (SUCCEEDED(hr))
        state_ = State_Stopped;
    return hr;
}

HRESULT CTransformFilter::Pause() {
    std::lock_guard lock(filterLock_);
    GetPin(0);
    // Streaming is set up only when coming from the stopped state; pausing a running filter just
    // changes the state. With either side unconnected the filter still pauses, but StartStreaming
    // is not called.
    if (state_ == State_Stopped) {
        if (input_->IsConnected() && output_->IsConnected()) {
            HRESULT hr = output_->Active();
            if (FAILED(hr))
                return hr;
            hr = StartStreaming();
            if (FAILED(hr))
                return hr;
        }
        // Each start begins with fresh flags, so EC_QUALITY_CHANGE can be sent once again in the
        // new run.
        eosDelivered_ = false;
        sampleSkipped_ = false;
        qualityChanged_ = false;
    }
    state_ = State_Paused;
    return S_OK;
}

// The flags for the buffer request are gathered first, because the allocator sees them before the
// sample exists. On success the caller holds the reference in `out` and must release it.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
    DWORD flags = 0;
    if (sampleSkipped_)
        flags |= AM_GBF_PREVFRAMESKIPPED;
    if (in->IsSyncPoint() != S_OK)
        flags |= AM_GBF_NOTASYNCPOINT;
    REFERENCE_TIME start = 0, end = 0;
    // An input without times is not an error: the buffer is then requested with null times and the
    // output sample is not given any.
    const bool timed = SUCCEEDED(in->GetTime(&start, &end));
    HRESULT hr = output_->GetDeliveryBuffer(out, timed ? &start : nullptr, timed ? &end : nullptr, flags);
    if (FAILED(hr))
        return hr;
    IMediaSample* o = *out;
    if (timed)
        o->SetTime(&start, &end);
    o->SetSyncPoint(in->IsSyncPoint() == S_OK);
    o->SetPreroll(in->IsPreroll() == S_OK);
    // After a held back or dropped sample the next output is marked as a discontinuity even if the
    // input was continuous, so downstream learns of the gap.
    o->SetDiscontinuity(sampleSkipped_ || in->IsDiscontinuity() == S_OK);
    return S_OK;
}

// Must be called with receiveLock_ held and the output connected, as both Receive forms do. A
// failure from Transform is returned to the sender, and the output sample is released whatever
// Transform answered.
HRESULT CTransformFilter::TransformAndDeliver(IMediaSample* in) {
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(in, &out);
    if (FAILED(hr))
        return hr;
    hr = Transform(in, out);
    if (hr == S_OK) {
        hr = output_->Deliver(out);
        sampleSkipped_ = false;
    } else if (hr == S_FALSE) {
        sampleSkipped_ = true;
        if (!qualityChanged_) {
            qualityChanged_ = true;
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
        }
        // S_FALSE from Transform means "hold back" and becomes S_OK here, since upstream would
        // otherwise take it as a request to stop sending.
        hr = S_OK;
    }
    out->Release();
    return hr;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
    std::lock_guard receive(receiveLock_);
    // With nothing connected downstream the sample is swallowed and reported as accepted.
    if (!output_ || !output_->IsConnected())
        return S_OK;
    return TransformAndDeliver(sample);
}

HRESULT CTransformFilter::EndOfStream() {
    eosDelivered_ = true;
    return output_ && output_->IsConnected() ? output_->DeliverEndOfStream() : S_OK;
}

// Runs without receiveLock_, because a Receive blocked downstream would hold that lock until this
// very flush releases it.
HRESULT CTransformFilter::BeginFlush() {
    return output_ && output_->IsConnected() ? output_->DeliverBeginFlush() : S_OK;
}

HRESULT CTransformFilter::EndFlush() {
    return output_ && output_->IsConnected() ? output_->DeliverEndFlush() : S_OK;
}

// Goes straight to the connected pin; with no output pin or no connection there is nobody to tell
// and the call succeeds.
HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    IPin* next = output_ ? output_->GetConnected() : nullptr;
    return next ? next->NewSegment(start, stop, rate) : S_OK;
}

// ---- video form

CVideoTransformFilter::CVideoTransformFilter(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CTransformFilter(objectName, outer, clsid) {}

bool CVideoTransformFilter::ShouldSkipFrame(IMediaSample*) { return false; }

// A new run starts without waiting for a key frame; a discontinuity or type change on a sample can
// still begin the wait.
HRESULT CVideoTransformFilter::StartStreaming() {
    waitForKey_ = 0;
    return CTransformFilter::StartStreaming();
}

// Samples after a flush need not continue from earlier ones, so the wait is armed before the end
// of the flush goes downstream.
HRESULT CVideoTransformFilter::EndFlush() {
    waitForKey_ = 30;
    return CTransformFilter::EndFlush();
}

// Takes receiveLock_ itself and calls TransformAndDeliver instead of the base Receive, because
// that mutex is not recursive and locking it twice would hang.
HRESULT CVideoTransformFilter::Receive(IMediaSample* sample) {
    std::lock_guard receive(receiveLock_);
    if (!output_ || !output_->IsConnected())
        return S_OK;
    if (ShouldSkipFrame(sample)) {
        sampleSkipped_ = true;
        return S_OK;
    }
    if (SkipInputSample(sample)) {
        sampleSkipped_ = true;
        return S_OK;
    }
    if (sample->IsDiscontinuity() == S_OK || input_->TypeChanged())
        waitForKey_ = 30;
    // A key frame ends the wait at once. Otherwise the counter limits it: from 30, the first 29
    // delta frames are dropped, and the 30th brings the counter to 0 and goes through, so a stream
    // that marks no key frames still shows a picture.
    if (waitForKey_ > 0) {
        if (sample->IsSyncPoint() == S_OK) {
            waitForKey_ = 0;
        } else if (--waitForKey_ > 0) {
            // Still waiting for a key frame: a delta frame now would only show damage.
            sampleSkipped_ = true;
            return S_OK;
        }
    }
    return TransformAndDeliver(sample);
}
