/*
 * Drives the codec plug-in as a host would: the library is loaded through its exported entry
 * points, and the filter it creates is placed between a one-pin source and a one-pin sink. Push
 * fills a buffer of the source's connection and delivers it, and the filter's output arrives in
 * SinkPin::Receive, which copies it into the list of pictures. Chain joins the input before the
 * output, starts from the sink upwards and stops from the source downwards. Format changes and
 * faults are armed on the sink's allocator and used up by the next buffer it hands out.
 */
#include "tests/filter/host/filter_host.h"

#include "platform/dshow/media_type.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace filterhost {

std::string PluginPath() { return BRENIC_QUADEC_PATH; }

// Does not throw when loading fails: the reason is left in error_ and handle_ stays null.
Library::Library(const std::string& path) {
    // RTLD_NOW resolves the symbols here, so an undefined function fails the load and not some
    // later call. RTLD_LOCAL keeps the plug-in's symbols from being used to resolve libraries
    // loaded afterwards.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error_ = dlerror();
        return;
    }
    getClassObject_ = reinterpret_cast<decltype(getClassObject_)>(dlsym(handle_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<decltype(canUnloadNow_)>(dlsym(handle_, "DllCanUnloadNow"));
    registerServer_ = reinterpret_cast<decltype(registerServer_)>(dlsym(handle_, "DllRegisterServer"));
    unregisterServer_ = reinterpret_cast<decltype(unregisterServer_)>(dlsym(handle_, "DllUnregisterServer"));
    // A library that lacks even one of the four entry points is treated as not loaded and is
    // closed again.
    if (!getClassObject_ || !canUnloadNow_ || !registerServer_ || !unregisterServer_) {
        error_ = "missing entry point";
        Close();
    }
}

Library::~Library() { Close(); }

// Returns true when nothing is open, so the destructor may follow an explicit call. The handle is
// dropped even if dlclose fails, which rules out closing it twice.
bool Library::Close() {
    if (!handle_)
        return true;
    const bool ok = dlclose(handle_) == 0;
    handle_ = nullptr;
    return ok;
}

// A null entry point is reported as E_UNEXPECTED and not called; the three wrappers below do the
// same.
HRESULT Library::GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return getClassObject_ ? getClassObject_(clsid, iid, out) : E_UNEXPECTED;
}
HRESULT Library::CanUnloadNow() { return canUnloadNow_ ? canUnloadNow_() : E_UNEXPECTED; }
HRESULT Library::RegisterServer() { return registerServer_ ? registerServer_() : E_UNEXPECTED; }
HRESULT Library::UnregisterServer() { return unregisterServer_ ? unregisterServer_() : E_UNEXPECTED; }

// Goes through the class factory, which is released as soon as it has made the object. The caller
// owns the one reference returned; on failure the result is null and the code is in `result`,
// which may itself be null.
IUnknown* Library::Create(REFCLSID clsid, HRESULT* result) {
    IClassFactory* factory = nullptr;
    HRESULT hr = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    IUnknown* object = nullptr;
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
        factory->Release();
    }
    if (result)
        *result = hr;
    return SUCCEEDED(hr) ? object : nullptr;
}

HRESULT Graph::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    // IUnknown is answered with the IFilterGraph base, so repeated queries for it give the same
    // pointer. The event sink is another base with its own address, hence the separate cast.
    if (iid == IID_IUnknown || iid == IID_IFilterGraph) {
        *out = static_cast<IFilterGraph*>(this);
        return S_OK;
    }
    if (iid == IID_IMediaEventSink) {
        *out = static_cast<IMediaEventSink*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

CMediaType VideoType(const GUID& subtype, int width, int height, DWORD compression, WORD bitCount,
                     bool videoInfo2) {
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(videoInfo2 ? &FORMAT_VideoInfo2 : &FORMAT_VideoInfo);
    type.SetTemporalCompression(TRUE);
    type.SetVariableSize();
    BITMAPINFOHEADER bmi{};
    bmi.biSize = sizeof bmi;
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = bitCount;
    // A compression of 0, which is also the value of BI_RGB, is replaced by what SubtypeFourCC
    // gives for the subtype; BI_BITFIELDS and other non-zero values are kept.
    bmi.biCompression = compression ? compression : SubtypeFourCC(subtype);
    // The rectangle needs a positive height even for a top-down bitmap: -64 gives a bottom of 64.
    // Widening to 64 bits first keeps the absolute value of the smallest int defined, and the
    // clamp then brings 2147483648 down to 2147483647.
    const RECT whole{0, 0, width,
                     static_cast<LONG>(std::min<int64_t>(std::llabs(int64_t(height)), INT32_MAX))};
    if (videoInfo2) {
        VIDEOINFOHEADER2 v{};
        v.rcSource = v.rcTarget = whole;
        // In units of 100 ns this is 100 ms a picture, or 10 pictures a second.
        v.AvgTimePerFrame = 1000000;
        v.bmiHeader = bmi;
        type.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
    } else {
        VIDEOINFOHEADER v{};
        v.rcSource = v.rcTarget = whole;
        v.AvgTimePerFrame = 1000000;
        v.bmiHeader = bmi;
        type.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    return type;
}

// ---- source

class SourceFilter;

class SourcePin : public CBaseOutputPin {
public:
    SourcePin(CBaseFilter* filter, std::recursive_mutex* lock)
        : CBaseOutputPin("source pin", filter, lock, nullptr, u"Out") {}
    // Accepts nothing but `offered`, so that field has to be set before the pin is connected.
    HRESULT CheckMediaType(const CMediaType* type) override { return *type == offered ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = offered;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // Starting from a copy of the request keeps the alignment and prefix already in it. With a
        // single buffer, the next one can be had only after every holder has released the last.
        ALLOCATOR_PROPERTIES wanted = *request, actual{};
        wanted.cBuffers = 1;
        wanted.cbBuffer = bufferSize;
        return allocator->SetProperties(&wanted, &actual);
    }
    CMediaType offered;
    // 4 << 20 is 4194304 bytes; Push cuts longer input to the size of the buffer it gets.
    LONG bufferSize = 4 << 20;
};

class SourceFilter : public CBaseFilter {
public:
    SourceFilter() : CBaseFilter("source", nullptr, &lock_, GUID_NULL), pin_(this, &lock_) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
    SourcePin& pin() { return pin_; }

private:
    // Declared ahead of the pin, which holds its address, so that it is destroyed after the pin.
    std::recursive_mutex lock_;
    SourcePin pin_;
};

// ---- sink

// A buffer of the sink whose host calls throw as `fault` says; every other call goes to the
// allocator's own sample, which it holds.
class FaultySample : public IMediaSample {
public:
    // Takes over the reference to `inner` that the allocator handed out, without adding one; the
    // last Release gives it back.
    FaultySample(IMediaSample* inner, SampleFault fault) : inner_(inner), fault_(fault) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        // Answers with the wrapper and never with the inner sample, so a query cannot get around
        // the fault.
        if (iid == IID_IUnknown || iid == IID_IMediaSample) {
            *out = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local because refs_ is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0) {
            inner_->Release();
            delete this;
        }
        return left;
    }
    HRESULT GetPointer(BYTE** buffer) override { return inner_->GetPointer(buffer); }
    LONG GetSize() override {
        if (fault_ == SampleFault::SizeThrows)
            throw std::runtime_error("buffer size unavailable");
        return inner_->GetSize();
    }
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override { return inner_->GetTime(start, end); }
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override { return inner_->SetTime(start, end); }
    HRESULT IsSyncPoint() override { return inner_->IsSyncPoint(); }
    HRESULT SetSyncPoint(BOOL sync) override { return inner_->SetSyncPoint(sync); }
    HRESULT IsPreroll() override { return inner_->IsPreroll(); }
    HRESULT SetPreroll(BOOL preroll) override { return inner_->SetPreroll(preroll); }
    LONG GetActualDataLength() override { return inner_->GetActualDataLength(); }
    HRESULT SetActualDataLength(LONG length) override {
        // A length of 0 still passes, so clearing the buffer works and only reporting filled data
        // throws.
        if (fault_ == SampleFault::FilledLengthThrows && length > 0)
            throw std::runtime_error("data length refused");
        return inner_->SetActualDataLength(length);
    }
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override { return inner_->GetMediaType(type); }
    HRESULT SetMediaType(AM_MEDIA_TYPE* type) override { return inner_->SetMediaType(type); }
    HRESULT IsDiscontinuity() override { return inner_->IsDiscontinuity(); }
    HRESULT SetDiscontinuity(BOOL discontinuity) override { return inner_->SetDiscontinuity(discontinuity); }
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override { return inner_->GetMediaTime(start, end); }
    HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override { return inner_->SetMediaTime(start, end); }

private:
    // Private, so that Release is the only way to destroy a sample.
    virtual ~FaultySample() = default;
    IMediaSample* inner_;
    SampleFault fault_;
    // Starts at 1, the reference that GetBuffer's caller receives.
    std::atomic<ULONG> refs_{1};
};

// The sink's allocator: can stamp a new media type on the next buffer it hands out, as a
// downstream filter does to ask for a format change while streaming, and can hand out the next
// buffer as a FaultySample.
class TypeChangingAllocator : public CMemAllocator {
public:
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                      DWORD flags) override {
        const HRESULT hr = CMemAllocator::GetBuffer(sample, start, end, flags);
        // Locked only after the base call, which can wait for a free buffer; holding the mutex
        // during that wait would also block the thread that arms a change.
        std::lock_guard lock(mutex);
        if (SUCCEEDED(hr) && pending) {
            (*sample)->SetMediaType(&*pending);
            pending.reset();
        }
        // Wrapping comes after the type is stamped, so one buffer can carry both. Each is cleared
        // once used, while a failed GetBuffer leaves them armed for the next call.
        if (SUCCEEDED(hr) && fault != SampleFault::None) {
            *sample = new FaultySample(*sample, fault);
            fault = SampleFault::None;
        }
        return hr;
    }
    std::mutex mutex;
    std::optional<CMediaType> pending;
    SampleFault fault = SampleFault::None;
};

class SinkPin : public CBaseInputPin {
public:
    SinkPin(CBaseFilter* filter, std::recursive_mutex* lock)
        : CBaseInputPin("sink pin", filter, lock, nullptr, u"In") {
        own = new TypeChangingAllocator();
        // The pin's own reference keeps the allocator alive across connections until ~SinkPin
        // releases it.
        own->AddRef();
    }
    ~SinkPin() override { own->Release(); }
    // Hands out the same allocator each time, with a reference for the caller. Armed changes and
    // faults take effect only on a connection that uses this allocator.
    HRESULT GetAllocator(IMemAllocator** allocator) override {
        if (!allocator)
            return E_POINTER;
        *allocator = own;
        own->AddRef();
        return S_OK;
    }
    TypeChangingAllocator* own;
    HRESULT CheckMediaType(const CMediaType* type) override {
        // A format type of GUID_NULL marks a partial type, so the plug-in has to complete the
        // proposal before the sink agrees.
        return type->majortype == MEDIATYPE_Video && type->formattype != GUID_NULL ? S_OK : S_FALSE;
    }
    HRESULT Receive(IMediaSample* sample) override {
        const HRESULT hr = CBaseInputPin::Receive(sample);
        // Compared with S_OK and not tested with FAILED, because S_FALSE, the answer during a
        // flush, is a success code; such a sample is neither counted nor kept.
        if (hr != S_OK)
            return hr;
        // Counted before the `keep` test, so a long run can be measured without storing its
        // pictures.
        ++received;
        if (!keep)
            return S_OK;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        Picture p;
        const LONG length = sample->GetActualDataLength();
        // The bytes are copied because the buffer goes back to the allocator for reuse. Only the
        // reported data length is taken, not the whole buffer.
        p.bytes.assign(data, data + length);
        REFERENCE_TIME end = 0;
        p.timed = SUCCEEDED(sample->GetTime(&p.start, &end));
        p.sync = sample->IsSyncPoint() == S_OK;
        p.bufferSize = sample->GetSize();
        pictures.push_back(std::move(p));
        return S_OK;
    }
    std::vector<Picture> pictures;
    bool keep = true;
    size_t received = 0;
};

class SinkFilter : public CBaseFilter {
public:
    SinkFilter() : CBaseFilter("sink", nullptr, &lock_, GUID_NULL), pin_(this, &lock_) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
    SinkPin& pin() { return pin_; }

private:
    std::recursive_mutex lock_;
    SinkPin pin_;
};

// ---- chain

namespace {
// Returns the first pin of the wanted direction with the reference the enumerator gave, which the
// caller must release; pins passed over are released at once. Null means no match or no
// enumerator.
IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* found = nullptr;
    IPin* pin = nullptr;
    ULONG fetched = 0;
    while (!found && pins->Next(1, &pin, &fetched) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}
} // namespace

// Source and sink are made even if the filter cannot be created. The pins then stay unset and the
// connect calls answer E_UNEXPECTED, so a test sees an error code and not a crash.
Chain::Chain(Library& library) : library_(library) {
    IUnknown* object = library_.Create(CLSID_QuadecCodecFilter);
    if (object) {
        object->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter_));
        object->Release();
    }
    source_ = new SourceFilter();
    source_->AddRef();
    sink_ = new SinkFilter();
    sink_->AddRef();
    if (filter_) {
        filter_->JoinFilterGraph(&graph_, u"Brenic Codec");
        filterIn_ = FindPin(filter_, PINDIR_INPUT);
        filterOut_ = FindPin(filter_, PINDIR_OUTPUT);
    }
}

// Streaming ends before the pins are parted, and the filter leaves the graph before its last
// release. The library must still be loaded at this point, since these calls run its code.
Chain::~Chain() {
    Stop();
    Disconnect();
    if (filterIn_)
        filterIn_->Release();
    if (filterOut_)
        filterOut_->Release();
    if (filter_) {
        filter_->JoinFilterGraph(nullptr, nullptr);
        filter_->Release();
    }
    source_->Release();
    sink_->Release();
}

// Call it before ConnectInput: the size is read when the connection agrees on its buffers.
void Chain::SetSourceBufferSize(LONG size) { source_->pin().bufferSize = size; }

HRESULT Chain::ConnectInput(const CMediaType& input) {
    if (!filterIn_)
        return E_UNEXPECTED;
    source_->pin().offered = input;
    return source_->pin().Connect(filterIn_, &input);
}

HRESULT Chain::ConnectOutput(const CMediaType& output) {
    if (!filterOut_)
        return E_UNEXPECTED;
    // The plug-in's pin starts this connection, so it may fill in a partial `output` with its own
    // proposal.
    return filterOut_->Connect(&sink_->pin(), &output);
}

HRESULT Chain::Connect(const CMediaType& input, const CMediaType& output) {
    HRESULT hr = ConnectInput(input);
    if (FAILED(hr))
        return hr;
    return ConnectOutput(output);
}

// Starts downstream first, so each filter is ready before the one that feeds it. A failure stops
// the sequence and leaves the filters already started running.
HRESULT Chain::Run() {
    HRESULT hr = sink_->Run(0);
    if (SUCCEEDED(hr) && filter_)
        hr = filter_->Run(0);
    if (SUCCEEDED(hr))
        hr = source_->Run(0);
    return hr;
}

// Stops upstream first, the reverse of Run, so that nothing is delivered into a stopped filter.
// Only the sink's result is returned.
HRESULT Chain::Stop() {
    source_->Stop();
    if (filter_)
        filter_->Stop();
    return sink_->Stop();
}

// Both ends of a link are disconnected, because each pin keeps its own record of the connection.
void Chain::Disconnect() {
    if (filterOut_) {
        filterOut_->Disconnect();
        sink_->pin().Disconnect();
    }
    if (filterIn_) {
        source_->pin().Disconnect();
        filterIn_->Disconnect();
    }
}

HRESULT Chain::Push(const Sample& s) {
    IMediaSample* sample = nullptr;
    HRESULT hr = source_->pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // Input larger than the buffer is cut, not refused: 5 MiB into the default buffer delivers the
    // first 4 MiB.
    const size_t size = std::min<size_t>(s.size, size_t(sample->GetSize()));
    if (size)
        std::memcpy(data, s.data, size);
    sample->SetActualDataLength(static_cast<LONG>(size));
    // The end is just one 100 ns unit after the start, and an untimed sample gets no times at all.
    REFERENCE_TIME start = s.start, end = s.start + 1;
    if (s.timed)
        sample->SetTime(&start, &end);
    sample->SetSyncPoint(s.key);
    sample->SetDiscontinuity(s.discontinuity);
    sample->SetPreroll(s.preroll);
    if (s.newType)
        sample->SetMediaType(const_cast<CMediaType*>(s.newType));
    hr = source_->pin().Deliver(sample);
    // With one buffer in the pool, keeping this reference would leave the next Push waiting for
    // it.
    sample->Release();
    return hr;
}

// The flush is finished before the new segment is announced, so data from before the seek is
// dropped first. The segment is open-ended and at normal speed.
HRESULT Chain::Seek(REFERENCE_TIME start) {
    SourcePin& pin = source_->pin();
    HRESULT hr = pin.DeliverBeginFlush();
    if (SUCCEEDED(hr))
        hr = pin.DeliverEndFlush();
    if (SUCCEEDED(hr))
        hr = pin.GetConnected()->NewSegment(start, std::numeric_limits<REFERENCE_TIME>::max(), 1.0);
    return hr;
}

HRESULT Chain::EndOfStream() { return source_->pin().DeliverEndOfStream(); }

// Fields not set here, such as preroll and the new type, keep the defaults of Sample.
HRESULT Chain::Push(const std::vector<uint8_t>& bytes, REFERENCE_TIME start, bool key, bool discontinuity) {
    Sample s;
    s.data = bytes.data();
    s.size = bytes.size();
    s.start = start;
    s.key = key;
    s.discontinuity = discontinuity;
    return Push(s);
}

std::vector<Picture>& Chain::pictures() { return sink_->pin().pictures; }
void Chain::SetKeepPictures(bool keep) { sink_->pin().keep = keep; }
void Chain::RequestFormatChange(const CMediaType& type) {
    // This is the mutex GetBuffer holds while it reads the request. A second request made before
    // the next buffer replaces the first.
    std::lock_guard lock(sink_->pin().own->mutex);
    sink_->pin().own->pending = type;
}
void Chain::FailNextBuffer(SampleFault fault) {
    std::lock_guard lock(sink_->pin().own->mutex);
    sink_->pin().own->fault = fault;
}
size_t Chain::Received() const { return sink_->pin().received; }

CMediaType Chain::OutputType() const { return sink_->pin().CurrentMediaType(); }

} // namespace filterhost
