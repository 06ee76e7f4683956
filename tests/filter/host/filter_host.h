#pragma once
// A media-graph host for the decoder plug-in, as a real host drives it: the library loaded with
// dlopen, the filter made through its class factory, a source filter that pushes compressed
// samples on the caller's thread, the plug-in, and a sink that keeps every picture it receives.
#include "filter/quadec_interfaces.h"
#include "platform/dshow/filter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace filterhost {

// The built plug-in.
std::string PluginPath();

class Library {
public:
    explicit Library(const std::string& path = PluginPath());
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool ok() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);
    HRESULT CanUnloadNow();
    HRESULT RegisterServer();
    HRESULT UnregisterServer();
    // Creates an object of `clsid` through its class factory; null on failure (*result tells).
    IUnknown* Create(REFCLSID clsid, HRESULT* result = nullptr);
    // dlclose; true when it succeeded.
    bool Close();

private:
    void* handle_ = nullptr;
    std::string error_;
    HRESULT (*getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*canUnloadNow_)() = nullptr;
    HRESULT (*registerServer_)() = nullptr;
    HRESULT (*unregisterServer_)() = nullptr;
};

// The host's graph: collects the events filters send.
class Graph : public IFilterGraph, public IMediaEventSink {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Notify(LONG code, LONG_PTR, LONG_PTR) override {
        events.push_back(code);
        return S_OK;
    }
    std::vector<LONG> events;
};

// A video media type with a VIDEOINFOHEADER (or VIDEOINFOHEADER2) block.
CMediaType VideoType(const GUID& subtype, int width, int height, DWORD compression = 0, WORD bitCount = 0,
                     bool videoInfo2 = false);

struct Picture {
    std::vector<uint8_t> bytes;
    bool timed = false;
    REFERENCE_TIME start = 0;
    bool sync = false;
    LONG bufferSize = 0; // of the sample that carried it
};

// A host call of the sink's buffer that throws (a host whose sample fails in the middle of a
// delivery): its GetSize, or its SetActualDataLength with a length above 0.
enum class SampleFault { None, SizeThrows, FilledLengthThrows };

class SourceFilter;
class SinkFilter;

// source -> plug-in -> sink.
class Chain {
public:
    explicit Chain(Library& library);
    ~Chain();
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    IBaseFilter* filter() const { return filter_; }
    template <class I> I* Query(REFIID iid) const {
        void* out = nullptr;
        if (!filter_ || FAILED(filter_->QueryInterface(iid, &out)))
            return nullptr;
        static_cast<IUnknown*>(out)->Release(); // the chain holds the filter
        return static_cast<I*>(out);
    }

    // Connects the source (offering `input`) to the plug-in. The result of the connection.
    HRESULT ConnectInput(const CMediaType& input);
    // Connects the plug-in to the sink: `output` partial (the plug-in proposes) or complete.
    HRESULT ConnectOutput(const CMediaType& output);
    HRESULT Connect(const CMediaType& input, const CMediaType& output);
    HRESULT Run();
    HRESULT Stop();
    void Disconnect();

    struct Sample {
        const uint8_t* data = nullptr;
        size_t size = 0;
        REFERENCE_TIME start = 0;
        bool timed = true;
        bool key = true;
        bool discontinuity = false;
        bool preroll = false;
        const CMediaType* newType = nullptr;
    };
    // Pushes one sample as the source's streaming thread does; the plug-in's Receive result.
    HRESULT Push(const Sample& sample);
    HRESULT Push(const std::vector<uint8_t>& bytes, REFERENCE_TIME start, bool key,
                 bool discontinuity = false);

    // A host's seek, as its source does it on the application's thread: the graph is flushed
    // (begin, end) and a new segment starts at `start`; the samples that follow are timed from the
    // segment's start.
    HRESULT Seek(REFERENCE_TIME start);

    // The source's end of stream, delivered as its streaming thread does after its last sample.
    HRESULT EndOfStream();
    std::vector<Picture>& pictures();
    // Off: the sink counts pictures and drops them (a null sink).
    void SetKeepPictures(bool keep);
    size_t Received() const;
    // The next buffer the sink hands the plug-in fails as `fault` says.
    void FailNextBuffer(SampleFault fault);
    // The sink asks for `type` on the next buffer it hands the plug-in.
    void RequestFormatChange(const CMediaType& type);
    CMediaType OutputType() const;
    Graph& graph() { return graph_; }
    void SetSourceBufferSize(LONG size);

private:
    Library& library_;
    Graph graph_;
    IBaseFilter* filter_ = nullptr;
    SourceFilter* source_ = nullptr;
    SinkFilter* sink_ = nullptr;
    IPin* filterIn_ = nullptr;
    IPin* filterOut_ = nullptr;
};

} // namespace filterhost
