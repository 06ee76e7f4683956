// DecodedVideoFrame: buffer rules, absurd sizes, reference counting across threads, times.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "engine/decode/decoded_video_frame.h"
#include "tests/engine/decode/picture_test_util.h"

using picturetest::Own;

namespace {

// A single picture is carried through every step, so each expectation depends on the buffers the
// previous format left behind. The sizes only change inside the getter calls checked here, which
// is why each SetFormat is followed by a getter before a size is read.
TEST(PictureBuffers, Plane0KeptWhenLargeEnoughChromaFollowsSize) {
    auto f = Own(new DecodedVideoFrame());
    f->SetFormat(64, 48, FRAME_FORMAT_RGB32);
    uint8_t* p32 = nullptr;
    ASSERT_EQ(f->GetBuffer32(&p32), DecodedVideoFrame::kOk);
    // Plane 0 is the pixel bytes plus 64 spare ones: 64 * 48 * 4 + 64 = 12352.
    EXPECT_EQ(f->GetPlane0Size(), 64u * 48 * 4 + 64);
    // A marker byte that shows later whether the contents survived the format change.
    p32[100] = 0x5A;
    // A smaller format keeps the buffer and its bytes.
    f->SetFormat(64, 48, FRAME_FORMAT_BGR24);
    uint8_t* p24 = nullptr;
    ASSERT_EQ(f->GetBufferBGR(&p24), DecodedVideoFrame::kOk);
    // BGR24 needs 64 * 48 * 3 + 64 = 9280 bytes, which fits in 12352 and is more than half of it,
    // so the same address comes back.
    EXPECT_EQ(p24, p32);
    EXPECT_EQ(p24[100], 0x5A);
    EXPECT_EQ(f->GetPlane0Size(), 64u * 48 * 4 + 64);
    // A larger one reallocates to exactly the need.
    f->SetFormat(128, 96, FRAME_FORMAT_BGR24);
    ASSERT_EQ(f->GetBufferBGR(&p24), DecodedVideoFrame::kOk);
    EXPECT_EQ(f->GetPlane0Size(), 128u * 96 * 3 + 64);
    // One less than half as large gives the big buffer back (a recycled picture holds no more
    // than twice what it shows).
    f->SetFormat(64, 48, FRAME_FORMAT_BGR24);
    ASSERT_EQ(f->GetBufferBGR(&p24), DecodedVideoFrame::kOk);
    // The need is again 9280, but the buffer held 128 * 96 * 3 + 64 = 36928 bytes. Half of that is
    // 18464, so this time it is replaced.
    EXPECT_EQ(f->GetPlane0Size(), 64u * 48 * 3 + 64);
    // Chroma planes are reallocated to the new size even when it is smaller.
    f->SetFormat(64, 48, FRAME_FORMAT_I420);
    uint8_t* c1 = nullptr;
    ASSERT_EQ(f->GetPlane1(&c1), DecodedVideoFrame::kOk);
    EXPECT_EQ(f->GetPlane1Size(), 64u * 48 / 4);
    f->SetFormat(32, 16, FRAME_FORMAT_I420);
    ASSERT_EQ(f->GetPlane1(&c1), DecodedVideoFrame::kOk);
    EXPECT_EQ(f->GetPlane1Size(), 32u * 16 / 4);
    f->SetFormat(33, 17, FRAME_FORMAT_YUV_FULL);
    ASSERT_EQ(f->GetPlane2(&c1), DecodedVideoFrame::kOk);
    // Full-size chroma is rounded down to a multiple of 4: 33 * 17 = 561 gives 560.
    EXPECT_EQ(f->GetPlane2Size(), (33u * 17) & ~3u);
    f->SetFormat(33, 17, FRAME_FORMAT_NV12);
    ASSERT_EQ(f->GetPlane1(&c1), DecodedVideoFrame::kOk);
    // The interleaved chroma plane has half the rows, rounded down, at full width: 17 / 2 = 8 rows
    // of 33 bytes.
    EXPECT_EQ(f->GetPlane1Size(), 8u * 33);
    EXPECT_TRUE(f->HasPlanes());
}

TEST(PictureBuffers, AbsurdSizesFailWithoutAllocating) {
    auto f = Own(new DecodedVideoFrame());
    f->SetFormat(65500, 65500, FRAME_FORMAT_BGR24);
    // Starts as a non-null dummy so that the null check below proves the failing call cleared it.
    uint8_t* p = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(f->GetBufferBGR(&p), DecodedVideoFrame::kOutOfMemory);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(f->GetBuffer32(&p), DecodedVideoFrame::kOutOfMemory);
    // 65500 * 65500 is 4290250000, which still fits in 32 unsigned bits, so one byte per pixel is
    // refused for its size and not because of a wrapped product.
    EXPECT_EQ(f->GetPlaneY(&p), DecodedVideoFrame::kOutOfMemory);
    EXPECT_EQ(f->GetPlane1(&p), DecodedVideoFrame::kOutOfMemory);
    EXPECT_EQ(f->AllocBuffer(uint64_t(1) << 40, &p), DecodedVideoFrame::kOutOfMemory);
    EXPECT_FALSE(f->HasPlanes());
    // The picture stays usable.
    f->SetFormat(2, 2, FRAME_FORMAT_BGR24);
    EXPECT_EQ(f->GetBufferBGR(&p), DecodedVideoFrame::kOk);
    EXPECT_NE(p, nullptr);
    // Negative sizes read as 0.
    f->SetFormat(-5, -7, FRAME_FORMAT_BGR24);
    EXPECT_EQ(f->GetWidth(), 0u);
    EXPECT_EQ(f->GetHeight(), 0u);
}

// AddRef returns the count after the change and Release the count before it, so a Release that
// returns 1 has destroyed the picture. The raw pointer is used because the test drops the last
// reference itself.
TEST(PictureRefCount, ReleaseReturnsCountBeforeAndDeletesAtZero) {
    auto* f = new DecodedVideoFrame();
    EXPECT_EQ(f->GetRefCount(), 1u);
    EXPECT_TRUE(f->IsExclusive());
    EXPECT_EQ(f->AddRef(), 2u);
    EXPECT_FALSE(f->IsExclusive());
    EXPECT_EQ(f->Release(), 2u);
    EXPECT_EQ(f->Release(), 1u); // deleted here (the sanitizers would report a leak otherwise)
}

TEST(PictureRefCount, CountIsExactUnderConcurrentUse) {
    // This owner's reference keeps the count at 1 or more, so no Release in the threads can delete
    // the picture. A lost update among the 80000 pairs would leave a different final count.
    auto f = Own(new DecodedVideoFrame());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                f->AddRef();
                f->Release();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(f->GetRefCount(), 1u);
}

TEST(PictureTimes, ContainsTimeHalfOpenClosedAndOpenEnded) {
    auto f = Own(new DecodedVideoFrame());
    f->SetTimes(CTimestamp(1000), CTimestamp(1040), 7);
    EXPECT_EQ(f->GetRecordedStart(), CTimestamp(1000));
    EXPECT_EQ(f->GetSourceIndex(), 7);
    EXPECT_FLOAT_EQ(f->GetDecoderTime(), -1.f);
    // The rate comes from the span: 1000 / (1040 - 1000) = 25.
    EXPECT_FLOAT_EQ(f->GetFrameRate(), 25.f);
    struct Row {
        int64_t t;
        bool halfOpen, closed;
    } rows[] = {{999, false, false},
                {1000, true, true},
                {1039, true, true},
                {1040, false, true}, // the end: outside the half-open span, inside the closed one
                {1041, false, false}};
    for (const Row& r : rows) {
        EXPECT_EQ(f->ContainsTime(CTimestamp(r.t)), r.halfOpen) << r.t;
        EXPECT_EQ(f->ContainsTimeClosed(CTimestamp(r.t)), r.closed) << r.t;
    }
    // An end of -1 means open-ended: every time from the start on is contained, while earlier ones
    // are still rejected.
    f->SetDisplayTimes(CTimestamp(1000), CTimestamp(-1));
    for (const int64_t t : {INT64_C(1000), INT64_C(1040), INT64_C(1) << 50}) {
        EXPECT_TRUE(f->ContainsTime(CTimestamp(t))) << t;
        EXPECT_TRUE(f->ContainsTimeClosed(CTimestamp(t))) << t;
    }
    EXPECT_FALSE(f->ContainsTimeClosed(CTimestamp(999)));
    auto next = Own(new DecodedVideoFrame());
    next->SetTimes(CTimestamp(1020), CTimestamp(1060), 8);
    f->ClampEndTo(*next); // an open end lies after any start
    EXPECT_EQ(f->GetEnd(), CTimestamp(1020));
    // Holds even though next starts at 1020, exactly the end f was just given.
    EXPECT_TRUE(next->StartsAfter(*f));
    f->SetDisplayTimes(CTimestamp(1000), CTimestamp(1000));
    // An empty span has no usable duration, and the rate reads as 0.1 instead of coming from a
    // division by zero.
    EXPECT_FLOAT_EQ(f->GetFrameRate(), 0.1f);
}

TEST(PictureFacts, CompressedCodesStridesAndCopies) {
    // Indexed by type. The codes do not rise with it: type 2 gives 0x8003 and type 3 gives 0x8002.
    // Types 0 and 7 have no code.
    const int codes[] = {-1, 0x8001, 0x8003, 0x8002, 0x8005, 0x8004, 0x8006, -1};
    for (int type = 0; type <= 7; ++type)
        EXPECT_EQ(GetCompressedFormatForType(type), codes[type]) << type;

    auto f = Own(new DecodedVideoFrame());
    struct Row {
        int format;
        // Expected bytes per row at width 10, without padding: BGR24 gives 10 * 3 = 30, not 32.
        // I420 halves the chroma rows to 5, while NV12 keeps 10 because both chroma samples share
        // a row.
        uint32_t stride, c1, c2;
    } rows[] = {{FRAME_FORMAT_BGR24, 30, 0, 0},   {FRAME_FORMAT_16BPP, 20, 0, 0},
                {FRAME_FORMAT_RGB32, 40, 0, 0},   {FRAME_FORMAT_BGR32, 40, 0, 0},
                {FRAME_FORMAT_I420, 10, 5, 5},    {FRAME_FORMAT_NV12, 10, 10, 0},
                {FRAME_FORMAT_YUV_FULL, 0, 0, 0}, {FRAME_FORMAT_COMPRESSED_H264, 1, 0, 0}};
    for (const Row& r : rows) {
        f->SetFormat(10, 4, r.format);
        EXPECT_EQ(f->GetStride(), r.stride) << r.format;
        EXPECT_EQ(f->GetChromaStride1(), r.c1) << r.format;
        EXPECT_EQ(f->GetChromaStride2(), r.c2) << r.format;
    }

    auto src = picturetest::MakePicture(10, 4, FRAME_FORMAT_I420, 12);
    src->SetTimes(CTimestamp(5), CTimestamp(9), 3);
    src->SetAspect(4, 3);
    src->SetKeyPicture(true);
    src->SetFrameType(3);
    src->SetName(L"cam");
    // Differs from the 10 x 4 picture size, which is what makes WasScaled true on the copy.
    src->SetDecodedSize(20, 8);
    auto dst = Own(new DecodedVideoFrame());
    ASSERT_EQ(dst->CopyFrom(*src), DecodedVideoFrame::kOk);
    EXPECT_EQ(dst->GetPlane1Size(), src->GetPlane1Size());
    EXPECT_EQ(std::memcmp(dst->GetPlane2Data(), src->GetPlane2Data(), src->GetPlane2Size()), 0);
    // The copy owns its own pixels; equal bytes at a different address show that the planes are
    // not shared.
    EXPECT_NE(dst->GetPlane0(), src->GetPlane0());
    EXPECT_EQ(dst->GetFormat(), FRAME_FORMAT_I420);
    EXPECT_EQ(dst->GetSourcePixelLayout(), 12);
    EXPECT_EQ(dst->GetEnd(), CTimestamp(9));
    EXPECT_EQ(dst->GetAspectNumerator(), 4);
    EXPECT_TRUE(dst->IsKeyPicture());
    EXPECT_TRUE(dst->WasScaled());
    EXPECT_EQ(dst->GetSourceIndex(), 0); // not copied
    EXPECT_TRUE(dst->GetName().empty()); // not copied

    auto other = picturetest::MakePicture(2, 2, FRAME_FORMAT_BGR24);
    uint8_t* before = other->GetPlane0();
    dst->Swap(*other);
    // Swap exchanges the buffers themselves along with format and size, so the address moves to
    // dst and no pixels are copied.
    EXPECT_EQ(dst->GetPlane0(), before);
    EXPECT_EQ(dst->GetFormat(), FRAME_FORMAT_BGR24);
    EXPECT_EQ(other->GetWidth(), 10u);
}

} // namespace
