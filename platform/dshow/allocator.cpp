/*
 * Implements a pool of equally sized, aligned buffers, each wrapped in a reusable sample.
 * SetProperties fixes the sizes, Commit allocates, GetBuffer hands samples out, and a sample's
 * last Release brings it back through ReleaseBuffer. The pool's state is guarded by one mutex, and
 * a condition variable wakes threads that wait for a sample or for the decommit.
 */
#include "platform/dshow/allocator.h"

#include "platform/dshow/media_type.h"

#include <cstdlib>
#include <limits>

CMediaSample::CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size)
    : allocator_(allocator), buffer_(buffer), size_(size) {}

CMediaSample::~CMediaSample() { DeleteMediaType(type_); }

HRESULT CMediaSample::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaSample)
        return GetInterface(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return ++refs_; }

ULONG CMediaSample::Release() {
    const ULONG left = --refs_;
    // The last reference does not delete the sample but returns it to the pool. After a decommit
    // that call may free the sample, so nothing after it may touch a member; `left` is a local
    // copy for this reason.
    if (left == 0)
        allocator_->ReleaseBuffer(this);
    return left;
}

void CMediaSample::Reset() {
    actual_ = 0;
    timeValid_ = stopValid_ = mediaTimeValid_ = false;
    sync_ = preroll_ = discontinuity_ = false;
    DeleteMediaType(type_);
    type_ = nullptr;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer)
        return E_POINTER;
    *buffer = buffer_;
    return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!timeValid_)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    // Without a stop time the end is reported as start + 1: a start of 400000 gives 400001 and
    // VFW_S_NO_STOP_TIME, which still counts as success.
    if (!start || !end)
        return E_POINTER;
    *start = start_;
    *end = stopValid_ ? end_ : start_ + 1;
    return stopValid_ ? S_OK : VFW_S_NO_STOP_TIME;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    // A null start clears both times, so a stop time given alone is never reported.
    timeValid_ = start != nullptr;
    stopValid_ = start && end;
    if (start)
        start_ = *start;
    if (end)
        end_ = *end;
    return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
    sync_ = sync != FALSE;
    return S_OK;
}

HRESULT CMediaSample::SetPreroll(BOOL preroll) {
    preroll_ = preroll != FALSE;
    return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(LONG length) {
    if (length < 0 || length > size_)
        return VFW_E_BUFFER_OVERFLOW;
    actual_ = length;
    return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type)
        return E_POINTER;
    *type = nullptr;
    if (!type_)
        return S_FALSE;
    *type = CreateMediaType(type_);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    DeleteMediaType(type_);
    type_ = nullptr;
    if (!type)
        return S_OK;
    type_ = CreateMediaType(type);
    return type_ ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
    discontinuity_ = discontinuity != FALSE;
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!mediaTimeValid_)
        return VFW_E_MEDIA_TIME_NOT_SET;
    if (!start || !end)
        return E_POINTER;
    *start = mediaStart_;
    *end = mediaEnd_;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    mediaTimeValid_ = start && end;
    if (mediaTimeValid_) {
        mediaStart_ = *start;
        mediaEnd_ = *end;
    }
    return S_OK;
}

CMemAllocator::CMemAllocator() : CUnknown("CMemAllocator", nullptr) {}

CMemAllocator::~CMemAllocator() {
    for (CMediaSample* s : all_)
        delete s;
    for (BYTE* b : blocks_)
        std::free(b);
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (iid == IID_IMemAllocator)
        return GetInterface(static_cast<IMemAllocator*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    if (committed_)
        return VFW_E_ALREADY_COMMITTED;
    // The lists differ in size while a sample is out; its buffer still has the old size, so the
    // properties must not change.
    if (all_.size() != free_.size())
        return VFW_E_BUFFERS_OUTSTANDING;
    // Zero or negative alignment means 1. The mask test admits powers of two: 16 & 15 is 0 and
    // passes, 12 & 11 is 8 and is refused. Commit's rounding depends on this.
    const LONG align = request->cbAlign <= 0 ? 1 : request->cbAlign;
    if ((align & (align - 1)) != 0 || request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0)
        return VFW_E_BADALIGN;
    props_ = *request;
    props_.cbAlign = align;
    if (props_.cBuffers == 0)
        props_.cBuffers = 1;
    propsSet_ = true;
    *actual = props_;
    return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *props = props_;
    return S_OK;
}

HRESULT CMemAllocator::Commit() {
    std::lock_guard lock(mutex_);
    if (committed_)
        return S_OK;
    if (!propsSet_)
        return VFW_E_SIZENOTSET;
    // Samples still out at the last Decommit keep the old buffers alive, and these are then
    // reused. SetProperties refuses changes in that state, so they still match props_.
    if (all_.empty()) {
        // Added in 64 bits because the sum of three LONG values can overflow 32. The cbAlign part
        // pays for the bytes lost when the address is rounded up.
        const int64_t block = int64_t(props_.cbBuffer) + props_.cbPrefix + props_.cbAlign;
        if (block > std::numeric_limits<int32_t>::max())
            return E_OUTOFMEMORY;
        for (LONG i = 0; i < props_.cBuffers; ++i) {
            BYTE* memory = static_cast<BYTE*>(std::calloc(1, size_t(block)));
            if (!memory)
                return E_OUTOFMEMORY;
            blocks_.push_back(memory);
            const uintptr_t at = reinterpret_cast<uintptr_t>(memory) + uintptr_t(props_.cbPrefix);
            // Rounds up past the prefix. With buffer 100, prefix 4, alignment 16 and memory at
            // 1008, the block is 120 bytes, `at` is 1012 and the result 1024; the data ends at
            // 1124, inside the block's end at 1128.
            const uintptr_t aligned = (at + uintptr_t(props_.cbAlign) - 1) & ~uintptr_t(props_.cbAlign - 1);
            auto* sample = new CMediaSample(this, reinterpret_cast<BYTE*>(aligned), props_.cbBuffer);
            all_.push_back(sample);
            free_.push_back(sample);
        }
    }
    committed_ = true;
    return S_OK;
}

HRESULT CMemAllocator::Decommit() {
    std::lock_guard lock(mutex_);
    committed_ = false;
    // Every waiter has to wake, since each must see that committed_ is now false and give up.
    freed_.notify_all();
    FreeIfIdle();
    return S_OK;
}

void CMemAllocator::FreeIfIdle() {
    if (committed_ || all_.size() != free_.size())
        return;
    for (CMediaSample* s : all_)
        delete s;
    for (BYTE* b : blocks_)
        std::free(b);
    all_.clear();
    free_.clear();
    blocks_.clear();
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    std::unique_lock lock(mutex_);
    // The predicate is tested again on every wake-up, so a spurious one, or a sample taken by
    // another thread first, just resumes the wait.
    freed_.wait(lock, [&] { return !committed_ || !free_.empty(); });
    if (!committed_)
        return VFW_E_NOT_COMMITTED;
    CMediaSample* s = free_.back();
    free_.pop_back();
    s->Reset();
    s->AddRef();
    AddRef(); // the sample keeps its allocator alive
    *sample = s;
    return S_OK;
}

HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* sample) {
    {
        // The lock's scope ends before Release below, which may drop the last reference and
        // destroy the allocator together with this mutex.
        std::lock_guard lock(mutex_);
        free_.push_back(static_cast<CMediaSample*>(sample));
        freed_.notify_one();
        FreeIfIdle();
    }
    Release();
    return S_OK;
}
