#include "engine/database/encoded_video_frame.h"

#include "tests/engine/database/memory_payload_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

TEST(EncodedVideoFrame, ReserveGrowsByATenthWithAFloorAndKeepsContentsWhenItFits) {
    EncodedVideoFrame f;
    EXPECT_EQ(f.GetBuffer(), nullptr);
    ASSERT_TRUE(f.Reserve(5000));
    EXPECT_EQ(f.GetCapacity(), 5500u);
    EXPECT_EQ(f.GetUsedSize(), 5000u);
    f.GetBuffer()[10] = 0x5A;
    f.SetType(FRAMETYPE_H264);
    ASSERT_TRUE(f.Reserve(100)); // fits: contents and type stay
    EXPECT_EQ(f.GetCapacity(), 5500u);
    EXPECT_EQ(f.GetUsedSize(), 100u);
    EXPECT_EQ(f.GetBuffer()[10], 0x5A);
    EXPECT_EQ(f.GetType(), FRAMETYPE_H264);
    ASSERT_TRUE(f.Reserve(6000)); // grows: a fresh zeroed buffer, the frame emptied
    EXPECT_EQ(f.GetCapacity(), 6600u);
    EXPECT_EQ(f.GetBuffer()[10], 0);
    EXPECT_EQ(f.GetType(), FRAMETYPE_UNKNOWN);

    EncodedVideoFrame small;
    ASSERT_TRUE(small.Reserve(100));
    EXPECT_EQ(small.GetCapacity(), 4096u);
}

TEST(EncodedVideoFrame, ReserveRefusesSizesBeyondTheCapWithoutOverflow) {
    // n x 1.1 overflows 32 bits for these; they must be refused, not wrapped
    // into a small buffer that a copy of n bytes would overrun.
    for (uint32_t n : {EncodedVideoFrame::kMaxPayloadBytes + 1, 0xF0000000u, 0xFFFFFFFFu}) {
        EncodedVideoFrame f;
        ASSERT_TRUE(f.Reserve(64));
        EXPECT_FALSE(f.Reserve(n)) << n;
        EXPECT_EQ(f.GetBuffer(), nullptr);
        EXPECT_EQ(f.GetUsedSize(), 0u);
        EXPECT_EQ(f.GetCapacity(), 0u);
    }
}

TEST(EncodedVideoFrame, SetExternalKeyFlagAndConsumeStayWithinThePayload) {
    const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42};
    EncodedVideoFrame f;
    f.SetExternal(sps, sizeof sps, FRAMETYPE_H264, CTimestamp(1000), CTimestamp(3000));
    EXPECT_TRUE(f.IsKeyFrame());
    f.SetExternal(sps, 4, FRAMETYPE_H264, CTimestamp(1000), CTimestamp(3000));
    EXPECT_FALSE(f.IsKeyFrame()); // 4 bytes never are
    f.SetExternal(sps, -5, FRAMETYPE_H264, CTimestamp(), CTimestamp());
    EXPECT_EQ(f.GetRemaining(), 0u);

    f.SetExternal(sps, sizeof sps, FRAMETYPE_H264, CTimestamp(), CTimestamp());
    f.Consume(4);
    EXPECT_EQ(f.GetRemaining(), 2u);
    EXPECT_EQ(f.GetReadPointer(), sps + 4);
    f.Consume(100);
    EXPECT_EQ(f.GetRemaining(), 0u);
    EXPECT_EQ(f.GetLastConsumed(), 2);
    f.Consume(-3);
    EXPECT_EQ(f.GetReadOffset(), 6u);
}

TEST(EncodedVideoFrame, DurationsAndSuspectDurations) {
    EncodedVideoFrame f;
    f.SetExternal(nullptr, 0, FRAMETYPE_JPEG, CTimestamp(10000), CTimestamp(5000));
    EXPECT_EQ(f.GetSpan(), 5000);
    EXPECT_EQ(f.GetDuration(), 1000);
    EXPECT_TRUE(f.HasSuspectDuration());
    EXPECT_TRUE(f.IsKeyFrame()); // every JPEG
    f.SetExternal(nullptr, 0, FRAMETYPE_H264, CTimestamp(0), CTimestamp(5000));
    EXPECT_EQ(f.GetDuration(), 5000);
    f.SetDisplayTimes(CTimestamp(0), CTimestamp(5150));
    EXPECT_FALSE(f.HasSuspectDuration());
    f.SetDisplayTimes(CTimestamp(0), CTimestamp(5201));
    EXPECT_TRUE(f.HasSuspectDuration());
}

struct DetectCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int type;
    uint32_t readOffset;
};

TEST(EncodedVideoFrame, DetectTypeFromPayloadBytes) {
    std::vector<uint8_t> vopAt18(20, 0x11);
    vopAt18[18] = 0x01, vopAt18[19] = 0xB6;
    std::vector<uint8_t> vosLate(600, 0x11);
    vosLate[500] = 0, vosLate[501] = 0, vosLate[502] = 1, vosLate[503] = 0xB0;
    std::vector<uint8_t> vosTooLate(1100, 0x11);
    vosTooLate[1030] = 0, vosTooLate[1031] = 0, vosTooLate[1032] = 1, vosTooLate[1033] = 0xB0;
    const DetectCase cases[] = {
        {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, FRAMETYPE_JPEG, 0},
        {"wrapped jpeg", {0x00, 0x03, 0x00, 0x01, 0xFF, 0xD8}, FRAMETYPE_JPEG, 4},
        {"wrapped mpeg4", {0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x01, 0xB0}, FRAMETYPE_MPEG4, 0},
        {"zero first byte", {0x00, 0x00, 0x01, 0xB6}, FRAMETYPE_MPEG4, 0},
        {"FE", {0xFE, 0x01}, FRAMETYPE_MPEG4, 0},
        {"vop at 18", vopAt18, FRAMETYPE_MPEG4, 0},
        {"start code in first KiB", vosLate, FRAMETYPE_MPEG4, 0},
        {"start code past first KiB", vosTooLate, FRAMETYPE_UNKNOWN, 0},
        {"start code cut at the end", {0x11, 0x00, 0x00, 0x01}, FRAMETYPE_UNKNOWN, 0},
        {"empty", {}, FRAMETYPE_MPEG4, 0}, // bytes beyond the payload count as 0
    };
    for (const auto& c : cases) {
        EncodedVideoFrame f;
        f.SetExternal(c.bytes.data(), static_cast<int>(c.bytes.size()), FRAMETYPE_UNKNOWN, CTimestamp(),
                      CTimestamp());
        f.DetectType();
        EXPECT_EQ(f.GetType(), c.type) << c.name;
        EXPECT_EQ(f.GetReadOffset(), c.readOffset) << c.name;
    }
    EncodedVideoFrame set;
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
    set.SetExternal(jpeg, 3, FRAMETYPE_H265, CTimestamp(), CTimestamp());
    set.DetectType();
    EXPECT_EQ(set.GetType(), FRAMETYPE_H265); // a set type is kept
}

TEST(EncodedVideoFrame, DistanceToNextStartCode) {
    const uint8_t two[] = {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB};
    EncodedVideoFrame f;
    f.SetExternal(two, sizeof two, FRAMETYPE_H264, CTimestamp(), CTimestamp());
    EXPECT_EQ(f.DistanceToNextStartCode(), 6u);
    f.Consume(6);
    EXPECT_EQ(f.DistanceToNextStartCode(), 5u); // none 4 or more bytes on: the rest
    const uint8_t cut[] = {0, 0, 1, 0x65, 0x11, 0, 0};
    f.SetExternal(cut, sizeof cut, FRAMETYPE_H264, CTimestamp(), CTimestamp());
    EXPECT_EQ(f.DistanceToNextStartCode(), 7u); // a start code must lie wholly inside
}

// CopyTo and MoveTo give the same frame; MoveTo hands over the bytes themselves.
TEST(EncodedVideoFrame, CopyToAndMoveToKeepThePayloadPlaceAndEveryFact) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "MoveTo" : "CopyTo");
        EncodedVideoFrame src;
        ASSERT_TRUE(src.Reserve(10));
        for (int i = 0; i < 10; ++i)
            src.GetBuffer()[i] = static_cast<uint8_t>(i);
        src.SetExternal(src.GetBuffer() + 2, 8, FRAMETYPE_MPEG4, CTimestamp(5), CTimestamp(9));
        src.SetDisplayTimes(CTimestamp(4), CTimestamp(12));
        src.SetIndex(7);
        src.SetMetadataInt(L"MotionLevel", 3);
        const uint8_t* bytes = src.GetBuffer();

        EncodedVideoFrame dst;
        ASSERT_TRUE(dst.Reserve(64)); // whatever the target held before goes
        dst.SetExternal(dst.GetBuffer(), 64, FRAMETYPE_JPEG, CTimestamp(1), CTimestamp(2));
        if (move)
            src.MoveTo(&dst);
        else
            src.CopyTo(&dst);
        ASSERT_NE(dst.GetBuffer(), nullptr);
        EXPECT_EQ(dst.GetBuffer() == bytes, move);
        EXPECT_EQ(dst.GetPayload(), dst.GetBuffer() + 2);
        ASSERT_EQ(dst.GetLength(), 8u);
        EXPECT_EQ(dst.GetRemaining(), 8u);
        EXPECT_EQ(dst.GetPayload()[0], 2);
        EXPECT_EQ(dst.GetPayload()[7], 9);
        EXPECT_EQ(dst.GetIndex(), 7);
        EXPECT_EQ(dst.GetType(), FRAMETYPE_MPEG4);
        EXPECT_EQ(dst.GetStart(), CTimestamp(5));
        EXPECT_EQ(dst.GetEnd(), CTimestamp(9));
        EXPECT_EQ(dst.GetDisplayStart(), CTimestamp(4));
        EXPECT_EQ(dst.GetDisplayEnd(), CTimestamp(12));
        int motion = 0;
        EXPECT_TRUE(dst.GetMetadataInt(L"MotionLevel", &motion));
        EXPECT_EQ(motion, 3);
        // A moved-from frame reads as empty; a copied one still holds its payload.
        EXPECT_EQ(src.GetBuffer() == nullptr, move);
        EXPECT_EQ(src.GetRemaining(), move ? 0u : 8u);
        EXPECT_EQ(src.GetReadPointer() == nullptr, move);
        src.Clear(); // the target owns its bytes either way
        EXPECT_EQ(dst.GetPayload()[0], 2);

        // A payload outside the source's buffer is copied on its own.
        const uint8_t outside[] = {9, 8, 7};
        EncodedVideoFrame ext;
        ASSERT_TRUE(ext.Reserve(1));
        ext.SetExternal(outside, 3, FRAMETYPE_H263, CTimestamp(), CTimestamp());
        EncodedVideoFrame extCopy;
        if (move)
            ext.MoveTo(&extCopy);
        else
            ext.CopyTo(&extCopy);
        ASSERT_EQ(extCopy.GetLength(), 3u);
        EXPECT_NE(extCopy.GetPayload(), outside);
        EXPECT_EQ(extCopy.GetPayload()[2], 7);

        // Without an owned buffer nothing happens.
        EncodedVideoFrame none, untouched;
        untouched.SetIndex(42);
        if (move)
            none.MoveTo(&untouched);
        else
            none.CopyTo(&untouched);
        EXPECT_EQ(untouched.GetIndex(), 42);
    }
}

TEST(EncodedVideoFrame, ClearDropsAPayloadThatPointedIntoTheBuffer) {
    EncodedVideoFrame f;
    ASSERT_TRUE(f.Reserve(16));
    f.SetExternal(f.GetBuffer(), 16, FRAMETYPE_H264, CTimestamp(), CTimestamp());
    f.Clear();
    EXPECT_EQ(f.GetRemaining(), 0u);
    EXPECT_EQ(f.GetReadPointer(), nullptr);
    EXPECT_TRUE(f.IsReusable());
}

} // namespace

using streamedtest::MemorySource;

TEST(EncodedVideoFrame, AStreamedPayloadReadsOnSeeksBackAndEndsWhereItsSourceIsCut) {
    MemorySource source;
    for (uint32_t i = 0; i < 100000; ++i)
        source.bytes.push_back(static_cast<uint8_t>((i * 2654435761u) >> 24));
    EncodedVideoFrame f;
    streamedtest::StartStream(&f, &source, 4096, FRAMETYPE_H264);
    EXPECT_FALSE(f.HoldsRest());
    EXPECT_EQ(f.GetWholeLength(), 100000u);
    EncodedVideoFrame outside;
    outside.SetExternal(source.bytes.data(), 4096, FRAMETYPE_H264, CTimestamp(), CTimestamp());
    EXPECT_FALSE(outside.StreamFrom(&source, 100000)) << "a payload outside the own buffer";

    // Reads of every size, some beyond the window: what lies ahead is always the payload's bytes.
    uint64_t at = 0;
    for (uint32_t step : {1000u, 3000u, 9000u, 17u, 40000u, 4096u, 1u, 50000u}) {
        const bool whole = f.ReadAhead(step);
        const uint64_t expect = std::min<uint64_t>(step, 100000 - at);
        EXPECT_TRUE(whole) << step;
        ASSERT_GE(f.GetRemaining(), expect) << "at " << at;
        EXPECT_EQ(f.GetPosition(), at);
        EXPECT_EQ(0, std::memcmp(f.GetReadPointer(), source.bytes.data() + at, f.GetRemaining())) << "at " << at;
        f.Consume(static_cast<int>(expect));
        at += expect;
    }
    EXPECT_EQ(at, 100000u);
    EXPECT_TRUE(f.HoldsRest());
    EXPECT_EQ(f.GetRemaining(), 0u);

    // Back to the start, read again from the source; a tail is dropped only once it is held.
    ASSERT_TRUE(f.SeekTo(0));
    EXPECT_EQ(f.GetPosition(), 0u);
    EXPECT_EQ(0, std::memcmp(f.GetReadPointer(), source.bytes.data(), f.GetRemaining()));
    f.DropTail(5);
    EXPECT_EQ(f.GetWholeLength(), 100000u);
    ASSERT_TRUE(f.SeekTo(99000));
    EXPECT_EQ(0, std::memcmp(f.GetReadPointer(), source.bytes.data() + 99000, f.GetRemaining()));
    f.DropTail(5);
    EXPECT_EQ(f.GetWholeLength(), 99995u);
    EXPECT_EQ(f.GetRemaining(), 995u);

    // Cut at 30000 while the window lies before it: reading on stops there, and the payload ends.
    EncodedVideoFrame cut;
    streamedtest::StartStream(&cut, &source, 4096, FRAMETYPE_H264);
    source.cut = 30000;
    cut.Consume(4000);
    EXPECT_FALSE(cut.ReadAhead(50000));
    EXPECT_TRUE(cut.HoldsRest());
    EXPECT_EQ(cut.GetWholeLength(), 30000u);
    EXPECT_EQ(cut.GetPosition() + cut.GetRemaining(), 30000u);
    EXPECT_EQ(0, std::memcmp(cut.GetReadPointer(), source.bytes.data() + 4000, cut.GetRemaining()));
    EXPECT_TRUE(cut.SeekTo(60000)) << "beyond the payload's new end: at its end";
    EXPECT_EQ(cut.GetPosition(), 30000u);

    // A new payload ends the stream; a streamed frame is not copied.
    EncodedVideoFrame copy;
    f.CopyTo(&copy);
    EXPECT_EQ(copy.GetBuffer(), nullptr);
    f.SetExternal(f.GetBuffer(), 10, FRAMETYPE_H264, CTimestamp(), CTimestamp());
    EXPECT_FALSE(f.IsStreamed());
    EXPECT_EQ(f.GetWholeLength(), 10u);
}

// A reader hands a streamed group on (to its queue, from there to an export) and reads the next
// entry through the same source: the frame it handed on reads on from a source of its own.
TEST(EncodedVideoFrame, AStreamHandedOnReadsOnFromASourceOfItsOwn) {
    auto source = std::make_unique<MemorySource>();
    for (uint32_t i = 0; i < 50000; ++i)
        source->bytes.push_back(static_cast<uint8_t>((i * 2654435761u) >> 24));
    const std::vector<uint8_t> payload = source->bytes;
    EncodedVideoFrame read;
    streamedtest::StartStream(&read, source.get(), 4096, FRAMETYPE_H265);
    read.Consume(1000);
    read.SetIndex(3);
    EncodedVideoFrame queued, taken;
    read.MoveTo(&queued);
    EXPECT_FALSE(read.IsStreamed());
    EXPECT_EQ(read.GetRemaining(), 0u);
    queued.MoveTo(&taken); // from the queue to its taker: the stream's own source goes along
    source->bytes.assign(50000, 0xEE); // the reader's source now serves another entry
    source.reset();
    ASSERT_TRUE(taken.IsStreamed());
    EXPECT_EQ(taken.GetIndex(), 3);
    EXPECT_EQ(taken.GetType(), FRAMETYPE_H265);
    EXPECT_EQ(taken.GetPosition(), 1000u);
    EXPECT_EQ(taken.GetWholeLength(), 50000u);
    ASSERT_TRUE(taken.ReadAhead(30000));
    EXPECT_EQ(0, std::memcmp(taken.GetReadPointer(), payload.data() + 1000, 30000));
    ASSERT_TRUE(taken.SeekTo(45000));
    EXPECT_EQ(0, std::memcmp(taken.GetReadPointer(), payload.data() + 45000, taken.GetRemaining()));
    EXPECT_FALSE(taken.WasCut());

    // A source that cannot give one of its own keeps its stream where it is.
    struct Fixed final : PayloadSource {
        size_t ReadPayload(uint64_t, uint8_t* out, size_t n) override {
            std::memset(out, 1, n);
            return n;
        }
    } fixed;
    EncodedVideoFrame f, target;
    ASSERT_TRUE(f.Reserve(4096));
    f.SetExternal(f.GetBuffer(), 4096, FRAMETYPE_H264, CTimestamp(), CTimestamp());
    ASSERT_TRUE(f.StreamFrom(&fixed, 10000));
    target.SetIndex(42);
    f.MoveTo(&target);
    EXPECT_TRUE(f.IsStreamed());
    EXPECT_EQ(f.GetRemaining(), 4096u);
    EXPECT_EQ(target.GetIndex(), 42);
    EXPECT_EQ(target.GetBuffer(), nullptr);
}
