#pragma once
// Filter and pin bases: the connection protocol (a type proposed by the output pin, accepted by the
// receiving pin, then allocator negotiation), filter states, graph membership and events.
//
// Pins live inside their filter: their references are the filter's. A filter's state lock guards
// connections and state changes; streaming (Receive) runs on the caller's thread.
#include "platform/com/unknown.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/media_type.h"

#include <mutex>
#include <string>

class CBaseFilter;

class CBasePin : public CUnknown, public IPin {
public:
    CBasePin(const char* objectName, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT* result,
             const char16_t* name, PIN_DIRECTION direction);
    ~CBasePin() override;

    HRESULT QueryInterface(REFIID iid, void** out) override { return NonDelegatingQueryInterface(iid, out); }
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EndOfStream() override { return S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // S_OK when the pin can carry `type`.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    // The pin's proposal at `position` (0 first): S_OK, VFW_S_NO_MORE_ITEMS past the last.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    virtual HRESULT SetMediaType(const CMediaType* type);
    virtual HRESULT CheckConnect(IPin* pin);
    // The checks both ends of a connection make first, under the pin's lock: not
    // connected yet, the filter stopped, and CheckConnect (a refusal breaks it again).
    HRESULT StartConnect(IPin* other);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // Stopped -> paused and back.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }

    bool IsConnected() const { return connected_ != nullptr; }
    IPin* GetConnected() const { return connected_; }
    const CMediaType& CurrentMediaType() const { return mt_; }
    const std::u16string& Name() const { return name_; }
    bool IsStopped() const;

protected:
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
    void ClearConnection();

    CBaseFilter* filter_;
    std::recursive_mutex* lock_;
    std::u16string name_;
    PIN_DIRECTION direction_;
    IPin* connected_ = nullptr;
    CMediaType mt_;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const char* objectName, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT* result,
                  const char16_t* name);
    ~CBaseInputPin() override;

    HRESULT QueryInterface(REFIID iid, void** out) override { return NonDelegatingQueryInterface(iid, out); }
    ULONG AddRef() override { return CBasePin::AddRef(); }
    ULONG Release() override { return CBasePin::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    // Checks the state and a type change the sample carries; derived pins pass the sample on.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveCanBlock() override { return S_OK; }
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    // Whether the last sample that Receive checked carried a new type.
    bool TypeChanged() const { return typeChanged_; }

protected:
    IMemAllocator* allocator_ = nullptr;
    bool flushing_ = false;
    bool typeChanged_ = false;
};

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const char* objectName, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT* result,
                   const char16_t* name);
    ~CBaseOutputPin() override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Sets the allocator's buffer count and size for this connection.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    // The downstream pin's allocator when it takes our sizes, else one of our own.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);

    HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags);
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();

protected:
    IMemAllocator* allocator_ = nullptr;
    IMemInputPin* input_ = nullptr;
};

class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    CBaseFilter(const char* objectName, IUnknown* outer, std::recursive_mutex* lock, REFCLSID clsid);
    ~CBaseFilter() override;
    COM_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int index) = 0;

    // Sends an event to the graph's event sink, when the graph has one.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    FILTER_STATE State() const { return state_; }
    bool IsStopped() const { return state_ == State_Stopped; }

protected:
    std::recursive_mutex* lock_;
    CLSID clsid_;
    FILTER_STATE state_ = State_Stopped;
    REFERENCE_TIME start_ = 0;
    IFilterGraph* graph_ = nullptr;      // not referenced: the graph owns the filter
    IMediaEventSink* sink_ = nullptr;    // not referenced, for the same reason
    std::u16string name_;
};
