/*
 * Provides the base classes that connect pins, move samples between them and switch a filter's
 * state. An output pin's Connect tries media types, has the peer accept one through
 * ReceiveConnection, and settles on an allocator in CompleteConnect. Pause then activates the
 * connected pins, which commits the output side's allocator, and Deliver passes samples to the
 * peer's Receive. Stop decommits again, and Disconnect drops peer and allocator. Connection and
 * state changes run under the mutex handed to the constructors, which is recursive because these
 * calls nest.
 */
#include "platform/dshow/filter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// `capacity` counts the terminator and must be at least 1, since 0 would wrap around in the
// subtraction. A 200-character name copied into 128 places keeps 127 characters.
void CopyName(const std::u16string& name, WCHAR* target, size_t capacity) {
    const size_t n = std::min(name.size(), capacity - 1);
    std::memcpy(target, name.data(), n * sizeof(WCHAR));
    target[n] = 0;
}

// Walks a copy of the pin list made when the enumerator was created. The pins are held as plain
// pointers; the reference on the filter keeps them valid.
class CEnumPins : public IEnumPins {
public:
    CEnumPins(CBaseFilter* filter, std::vector<IPin*> pins, size_t position)
        : filter_(filter), pins_(std::move(pins)), position_(position) {
        filter_->AddRef();
    }
    virtual ~CEnumPins() { filter_->Release(); }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEnumPins)
            return GetInterface(this, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (!left)
            delete this;
        return left;
    }
    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
        if (!pins)
            return E_POINTER;
        ULONG n = 0;
        // With three pins, position 2 and count 2, this stores one pin, sets `fetched` to 1 and
        // returns S_FALSE.
        while (n < count && position_ < pins_.size()) {
            pins[n] = pins_[position_++];
            pins[n]->AddRef();
            ++n;
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        position_ = std::min(pins_.size(), position_ + count);
        return position_ < pins_.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumPins** copy) override {
        if (!copy)
            return E_POINTER;
        *copy = new CEnumPins(filter_, pins_, position_);
        (*copy)->AddRef();
        return S_OK;
    }

private:
    CBaseFilter* filter_;
    std::vector<IPin*> pins_;
    size_t position_;
    std::atomic<ULONG> refs_{0};
};

} // namespace

// ---- CBasePin

CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT*,
                   const char16_t* name, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr), filter_(filter), lock_(lock), name_(name ? name : u""),
      direction_(direction) {}

CBasePin::~CBasePin() {
    if (connected_)
        connected_->Release();
}

// A pin has no lifetime of its own: its references count on the filter. Holding any pin therefore
// keeps the whole filter alive, and connected_ holds the peer's filter in the same way until the
// connection is cleared.
ULONG CBasePin::AddRef() { return filter_->AddRef(); }
ULONG CBasePin::Release() { return filter_->Release(); }

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    if (iid == IID_IPin || iid == IID_IUnknown)
        return GetInterface(static_cast<IPin*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

bool CBasePin::IsStopped() const { return filter_->IsStopped(); }

// Common entry check for both ends of a connection. CheckConnect may already have acquired
// something, such as the output pin's input_, so a failure goes through BreakConnect to give it
// back.
HRESULT CBasePin::StartConnect(IPin* other) {
    if (connected_)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    const HRESULT hr = CheckConnect(other);
    if (FAILED(hr))
        BreakConnect();
    return hr;
}

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin)
        return E_POINTER;
    std::lock_guard lock(*lock_);
    HRESULT hr = StartConnect(receivePin);
    if (FAILED(hr))
        return hr;
    // With no type from the caller the three GUIDs are null, so every proposal of this pin is a
    // candidate. A complete type is tried alone, and a partial one filters the proposals.
    CMediaType wanted;
    if (type)
        wanted = *type;
    else
        wanted.majortype = wanted.subtype = wanted.formattype = GUID_NULL;
    if (type && !wanted.IsPartiallySpecified()) {
        hr = AttemptConnection(receivePin, &wanted);
        return SUCCEEDED(hr) ? S_OK : hr;
    }
    for (int position = 0;; ++position) {
        CMediaType proposal;
        // Compares with S_OK because VFW_S_NO_MORE_ITEMS is a success code; a SUCCEEDED test would
        // never end the loop.
        if (GetMediaType(position, &proposal) != S_OK)
            break;
        if (!proposal.MatchesPartial(&wanted))
            continue;
        if (SUCCEEDED(AttemptConnection(receivePin, &proposal)))
            return S_OK;
    }
    BreakConnect();
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

// Tries one type on both pins. After a failure just the peer reference is dropped; what
// CheckConnect obtained stays, because the loop in Connect needs it for the next proposal.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
    HRESULT hr = CheckMediaType(type);
    // S_FALSE also means refusal, so it is turned into a real error; otherwise Connect would take
    // it for success.
    if (hr != S_OK)
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    // Set before the calls below, so that SetMediaType overrides and the receiver already find the
    // peer in place.
    connected_ = receivePin;
    connected_->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr))
        hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(receivePin);
        if (SUCCEEDED(hr))
            return S_OK;
        // The receiver has already accepted and holds a reference to this pin, so it must be told
        // to let go.
        receivePin->Disconnect();
    }
    ClearConnection();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

void CBasePin::ClearConnection() {
    if (connected_)
        connected_->Release();
    connected_ = nullptr;
}

// The receiving half of Connect, called by the other pin. It repeats the checks from this side and
// stores its own peer reference; when it fails it cleans up this side alone, as the caller's
// AttemptConnection clears the other.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type)
        return E_POINTER;
    std::lock_guard lock(*lock_);
    HRESULT hr = StartConnect(connector);
    if (FAILED(hr))
        return hr;
    const CMediaType offered(*type);
    hr = CheckMediaType(&offered);
    if (hr != S_OK) {
        BreakConnect();
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    connected_ = connector;
    connected_->AddRef();
    hr = SetMediaType(&offered);
    if (SUCCEEDED(hr))
        hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        ClearConnection();
        BreakConnect();
        return hr;
    }
    return S_OK;
}

// Undoes this side alone; the peer keeps its reference until it is disconnected too. BreakConnect
// comes first, so overrides can still use connected_, and if it fails the connection stays.
HRESULT CBasePin::Disconnect() {
    std::lock_guard lock(*lock_);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    if (!connected_)
        return S_FALSE;
    const HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;
    ClearConnection();
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
    if (!pin)
        return E_POINTER;
    *pin = connected_;
    if (!connected_)
        return VFW_E_NOT_CONNECTED;
    connected_->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type)
        return E_POINTER;
    std::lock_guard lock(*lock_);
    if (!connected_) {
        // Zeroed so that a caller who frees the type regardless finds no stray format pointer.
        std::memset(type, 0, sizeof *type);
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &mt_);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info)
        return E_POINTER;
    info->pFilter = filter_;
    filter_->AddRef();
    info->dir = direction_;
    CopyName(name_, info->achName, 128);
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction)
        return E_POINTER;
    *direction = direction_;
    return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* id) {
    if (!id)
        return E_POINTER;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(WCHAR)));
    if (!*id)
        return E_OUTOFMEMORY;
    // The capacity is the exact length plus terminator, so unlike the fixed 128-character fields
    // this copy is never cut. FindPin compares with the same name, so the id leads back to the
    // pin.
    CopyName(name_, *id, name_.size() + 1);
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type)
        return E_POINTER;
    const CMediaType offered(*type);
    return CheckMediaType(&offered) == S_OK ? S_OK : S_FALSE;
}

// The base pin proposes nothing. An override returns S_OK with a type for positions from 0 upwards
// and something else after its last one.
HRESULT CBasePin::GetMediaType(int position, CMediaType*) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type) {
    mt_ = *type;
    return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION other;
    if (FAILED(pin->QueryDirection(&other)))
        return E_FAIL;
    return other == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

// ---- CBaseInputPin

CBaseInputPin::CBaseInputPin(const char* objectName, CBaseFilter* filter, std::recursive_mutex* lock,
                             HRESULT* result, const char16_t* name)
    : CBasePin(objectName, filter, lock, result, name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (allocator_)
        allocator_->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (iid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin*>(this), out);
    return CBasePin::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator)
        return E_POINTER;
    std::lock_guard lock(*lock_);
    if (!allocator_) {
        // A new allocator has no references: the first AddRef is the pin's own, the second below
        // belongs to the caller.
        allocator_ = new CMemAllocator();
        allocator_->AddRef();
    }
    *allocator = allocator_;
    allocator_->AddRef();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    if (!allocator)
        return E_POINTER;
    std::lock_guard lock(*lock_);
    // Taken before the old one is released, because both may be the same allocator, as when the
    // output pin chose the one that GetAllocator returned.
    allocator->AddRef();
    if (allocator_)
        allocator_->Release();
    allocator_ = allocator;
    return S_OK;
}

// Performs the checks that precede the processing of a sample and adopts a type change it carries.
// A derived pin should go on only when this returns S_OK, since S_FALSE means the sample is
// dropped during a flush.
HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample)
        return E_POINTER;
    // Cleared for each sample, so that true means the type changed with this very one.
    typeChanged_ = false;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (flushing_)
        return S_FALSE;
    AM_MEDIA_TYPE* type = nullptr;
    if (sample->GetMediaType(&type) == S_OK && type) {
        // The copy outlives the sample's type, which can then be freed once, ahead of the early
        // returns.
        const CMediaType changed(*type);
        DeleteMediaType(type);
        if (CheckMediaType(&changed) != S_OK)
            return VFW_E_INVALIDMEDIATYPE;
        const HRESULT hr = SetMediaType(&changed);
        if (FAILED(hr))
            return hr;
        typeChanged_ = true;
    }
    return S_OK;
}

HRESULT CBaseInputPin::BeginFlush() {
    flushing_ = true;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
    flushing_ = false;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (allocator_) {
        allocator_->Decommit();
        allocator_->Release();
        allocator_ = nullptr;
    }
    return S_OK;
}

// Decommits but keeps the allocator, so the connection can start again after a stop; BreakConnect
// also gives the allocator up.
HRESULT CBaseInputPin::Inactive() {
    if (allocator_)
        allocator_->Decommit();
    return S_OK;
}

// ---- CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, std::recursive_mutex* lock,
                               HRESULT* result, const char16_t* name)
    : CBasePin(objectName, filter, lock, result, name, PINDIR_OUTPUT) {}

// A virtual call in a destructor does not reach derived overrides, so this runs the version below,
// which releases the allocator and input_.
CBaseOutputPin::~CBaseOutputPin() { BreakConnect(); }

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    // A connection attempt may follow an earlier one that left its interface here; the query below
    // overwrites the pointer, so the old reference has to go first.
    if (input_)
        input_->Release();
    input_ = nullptr;
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_));
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (allocator_) {
        allocator_->Decommit();
        allocator_->Release();
        allocator_ = nullptr;
    }
    if (input_) {
        input_->Release();
        input_ = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(input_, &allocator_); }

// Offers the receiver's allocator first and falls back to a new CMemAllocator when sizing it or
// announcing it fails. On success *allocator holds one reference, which becomes the pin's; on
// failure it is null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (!pin)
        return E_POINTER;
    ALLOCATOR_PROPERTIES props{};
    // The result is ignored because requirements are optional: a pin that gives none leaves the
    // zeros, and the alignment is then raised to 1.
    pin->GetAllocatorRequirements(&props);
    if (props.cbAlign == 0)
        props.cbAlign = 1;
    *allocator = nullptr;
    HRESULT hr = pin->GetAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*allocator, &props);
        if (SUCCEEDED(hr))
            hr = pin->NotifyAllocator(*allocator, FALSE);
        if (SUCCEEDED(hr))
            return S_OK;
    }
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    auto* own = new CMemAllocator();
    own->AddRef();
    *allocator = own;
    hr = DecideBufferSize(own, &props);
    if (SUCCEEDED(hr))
        hr = pin->NotifyAllocator(own, FALSE);
    if (FAILED(hr)) {
        own->Release();
        *allocator = nullptr;
    }
    return hr;
}

// Without this commit GetDeliveryBuffer would get VFW_E_NOT_COMMITTED. A connected pin with no
// allocator makes Pause fail.
HRESULT CBaseOutputPin::Active() { return allocator_ ? allocator_->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT CBaseOutputPin::Inactive() {
    if (allocator_)
        allocator_->Decommit();
    return S_OK;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          DWORD flags) {
    if (!allocator_)
        return VFW_E_NO_ALLOCATOR;
    return allocator_->GetBuffer(sample, start, end, flags);
}

// Runs the peer's Receive on the calling thread, so it returns when the peer has dealt with the
// sample.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!input_)
        return VFW_E_NOT_CONNECTED;
    return input_->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() { return connected_ ? connected_->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverBeginFlush() { return connected_ ? connected_->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverEndFlush() { return connected_ ? connected_->EndFlush() : VFW_E_NOT_CONNECTED; }

// ---- CBaseFilter

CBaseFilter::CBaseFilter(const char* objectName, IUnknown* outer, std::recursive_mutex* lock, REFCLSID clsid)
    : CUnknown(objectName, outer), lock_(lock), clsid_(clsid) {}

CBaseFilter::~CBaseFilter() = default;

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    if (iid == IID_IBaseFilter)
        return GetInterface(static_cast<IBaseFilter*>(this), out);
    if (iid == IID_IMediaFilter)
        return GetInterface(static_cast<IMediaFilter*>(this), out);
    if (iid == IID_IPersist)
        return GetInterface(static_cast<IPersist*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

// Goes on through the remaining connected pins after a failure and returns the first error, and
// the state becomes stopped in either case. Inactive decommits the pins' allocators, which
// releases threads waiting in GetBuffer.
HRESULT CBaseFilter::Stop() {
    std::lock_guard lock(*lock_);
    HRESULT result = S_OK;
    if (state_ != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(result))
                    result = hr;
            }
        }
    }
    state_ = State_Stopped;
    return result;
}

HRESULT CBaseFilter::Pause() {
    std::lock_guard lock(*lock_);
    // Coming from running, the pins are already active, so nothing but the state changes.
    if (state_ == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    state_ = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
    std::lock_guard lock(*lock_);
    if (state_ == State_Stopped) {
        // Pause takes the same mutex again, which works because it is recursive. Going through it
        // lets a derived Pause do its preparation on a direct start too.
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    start_ = start;
    state_ = State_Running;
    return S_OK;
}

// The timeout is ignored, as there is no pending transition to wait for: state_ is set before
// Stop, Pause or Run returns.
HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state)
        return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins)
        return E_POINTER;
    std::vector<IPin*> list;
    for (int i = 0; i < GetPinCount(); ++i)
        if (CBasePin* pin = GetPin(i))
            list.push_back(pin);
    *pins = new CEnumPins(this, std::move(list), 0);
    (*pins)->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin)
        return E_POINTER;
    *pin = nullptr;
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* p = GetPin(i);
        if (p && p->Name() == id) {
            *pin = p;
            p->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info)
        return E_POINTER;
    CopyName(name_, info->achName, 128);
    // May be null when the filter is in no graph; otherwise the caller gets a reference to
    // release.
    info->pGraph = graph_;
    if (graph_)
        graph_->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    std::lock_guard lock(*lock_);
    // Stored without a reference, so the graph has to call this with null before it goes away.
    graph_ = graph;
    sink_ = nullptr;
    if (graph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
            sink_ = sink;
            sink->Release(); // held without a reference: the graph outlives its filters
        }
    }
    name_ = name ? name : u"";
    return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // Read once, so that the pointer tested is the one called.
    IMediaEventSink* sink = sink_;
    return sink ? sink->Notify(code, param1, param2) : E_NOTIMPL;
}
