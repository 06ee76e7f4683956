/*
 * Checks two DirectShow building blocks: media types, which own a heap block of format bytes, and
 * a memory allocator, which hands out a fixed number of buffers. The allocator test keeps its
 * single buffer checked out so that further requests block on another thread, then ends the wait
 * once by returning the buffer and once by decommitting.
 */
#include "platform/dshow/allocator.h"
#include "platform/dshow/media_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

namespace {

TEST(MediaType, CopiesOwnTheirBlockAndPartialTypesMatch) {
    CMediaType a;
    a.SetType(&MEDIATYPE_Video);
    a.SetSubtype(&MEDIASUBTYPE_RGB24);
    a.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER v{};
    v.bmiHeader.biWidth = 352;
    ASSERT_TRUE(a.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v));
    CMediaType b = a;
    ASSERT_NE(a.pbFormat, b.pbFormat);
    EXPECT_TRUE(a == b);
    // Changing the copy must leave the original alone; with a shared block both would change and
    // still compare equal.
    reinterpret_cast<VIDEOINFOHEADER*>(b.pbFormat)->bmiHeader.biWidth = 1;
    EXPECT_FALSE(a == b);
    CMediaType partial;
    partial.majortype = MEDIATYPE_Video;
    // GUID_NULL in a field means that it matches anything; a field that is set, as the subtype is
    // below, has to match.
    partial.subtype = partial.formattype = GUID_NULL;
    EXPECT_TRUE(partial.IsPartiallySpecified());
    EXPECT_TRUE(a.MatchesPartial(&partial));
    partial.subtype = MEDIASUBTYPE_RGB32;
    EXPECT_FALSE(a.MatchesPartial(&partial));
    AM_MEDIA_TYPE* task = CreateMediaType(&a);
    ASSERT_NE(nullptr, task);
    EXPECT_EQ(0, std::memcmp(task->pbFormat, a.pbFormat, sizeof v));
    DeleteMediaType(task);
    EXPECT_EQ(MakeFourCC('H', '2', '6', '4'), SubtypeFourCC(MEDIASUBTYPE_H264));
    EXPECT_EQ(0u, SubtypeFourCC(MEDIASUBTYPE_RGB24));
}

struct Allocator {
    Allocator(LONG buffers, LONG size) : allocator(new CMemAllocator()) {
        allocator->AddRef();
        ALLOCATOR_PROPERTIES want{buffers, size, 16, 0}, got{};
        EXPECT_EQ(S_OK, allocator->SetProperties(&want, &got));
        EXPECT_EQ(S_OK, allocator->Commit());
    }
    ~Allocator() {
        allocator->Decommit();
        allocator->Release();
    }
    CMemAllocator* allocator;
};

TEST(MemAllocator, BuffersAreAlignedBoundedAndDecommitWakesWaiters) {
    Allocator a(1, 100);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(S_OK, a.allocator->GetBuffer(&sample, nullptr, nullptr, 0));
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 16);
    // 100 bytes is no multiple of the 16-byte alignment, yet the sample must report the size asked
    // for and not a rounded 112.
    EXPECT_EQ(100, sample->GetSize());
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, sample->SetActualDataLength(101));
    EXPECT_EQ(S_OK, sample->SetActualDataLength(100));
    REFERENCE_TIME s = 0, e = 0;
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, sample->GetTime(&s, &e));
    // The only buffer is out: a second request waits until the first comes back.
    auto waiting = std::async(std::launch::async, [&] {
        IMediaSample* second = nullptr;
        const HRESULT hr = a.allocator->GetBuffer(&second, nullptr, nullptr, 0);
        if (second) {
            // The same buffer last carried a length of 100, which must not carry over to its next
            // user.
            EXPECT_EQ(0, second->GetActualDataLength()); // a fresh state
            second->Release();
        }
        return hr;
    });
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(50)));
    sample->Release();
    EXPECT_EQ(S_OK, waiting.get());
    // Decommit releases a waiter with an error instead of leaving it blocked.
    ASSERT_EQ(S_OK, a.allocator->GetBuffer(&sample, nullptr, nullptr, 0));
    auto blocked = std::async(std::launch::async, [&] {
        IMediaSample* other = nullptr;
        return a.allocator->GetBuffer(&other, nullptr, nullptr, 0);
    });
    // The pause lets the other thread reach its wait; should it come late, GetBuffer on a
    // decommitted allocator gives the same error.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    a.allocator->Decommit();
    EXPECT_EQ(VFW_E_NOT_COMMITTED, blocked.get());
    sample->Release();
}

} // namespace
