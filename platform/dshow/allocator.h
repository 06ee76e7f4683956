/*
 * Declares a sample and the allocator that owns it, which point at each other. The allocator
 * creates its samples on Commit and lends them out; a sample's reference count decides when it
 * goes back. The allocator's own reference count covers the samples on loan, so it cannot be
 * destroyed by Release while one is in use.
 */
#pragma once
// Samples over a memory allocator's buffers. A sample handed out by GetBuffer holds a reference on
// its allocator and returns to it on its last Release; Decommit wakes every waiter and frees the
// buffers once all samples are back.
#include "platform/com/unknown.h"
#include "platform/dshow/dshow.h"

#include <condition_variable>
#include <mutex>
#include <vector>

class CMemAllocator;

class CMediaSample : public IMediaSample {
public:
    CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size);
    virtual ~CMediaSample();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override { return size_; }
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
    HRESULT SetSyncPoint(BOOL sync) override;
    HRESULT IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
    HRESULT SetPreroll(BOOL preroll) override;
    LONG GetActualDataLength() override { return actual_; }
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
    HRESULT SetDiscontinuity(BOOL discontinuity) override;
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

    // Back to a fresh state when the allocator hands the sample out again.
    void Reset();

private:
    // A plain pointer: the reference that keeps the allocator alive is taken in GetBuffer and
    // dropped in ReleaseBuffer, not here.
    CMemAllocator* allocator_;
    BYTE* buffer_;
    LONG size_;
    LONG actual_ = 0;
    bool timeValid_ = false, stopValid_ = false, mediaTimeValid_ = false;
    REFERENCE_TIME start_ = 0, end_ = 0;
    LONGLONG mediaStart_ = 0, mediaEnd_ = 0;
    bool sync_ = false, preroll_ = false, discontinuity_ = false;
    // The sample's own copy, freed by Reset, SetMediaType and the destructor; null means no type
    // change at this sample.
    AM_MEDIA_TYPE* type_ = nullptr;
    // Zero while the sample lies in the free list.
    std::atomic<ULONG> refs_{0};
};

class CMemAllocator : public CUnknown, public IMemAllocator {
public:
    CMemAllocator();
    ~CMemAllocator() override;
    COM_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

private:
    // Call with mutex_ held. Does nothing while committed or while a sample is out.
    void FreeIfIdle();

    std::mutex mutex_;
    std::condition_variable freed_;
    ALLOCATOR_PROPERTIES props_{};
    bool propsSet_ = false;
    bool committed_ = false;
    // The addresses as calloc returned them. A sample's buffer pointer may be moved up for prefix
    // and alignment, so it cannot be passed to free.
    std::vector<BYTE*> blocks_;
    std::vector<CMediaSample*> all_;
    // A subset of all_; equal sizes mean that no sample is on loan.
    std::vector<CMediaSample*> free_;
};
