#include "engine/database/index_cursor.h"

#include <gtest/gtest.h>

#include <mutex>

#include "engine/util/logger.h"
#include "tests/engine/database/index_bytes.h"

namespace {

using indexbytes::RawEntry;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

// A payload file of any size without storage: byte p holds ByteAt(p). Its
// readable end can be pulled in to act as a file cut while it is open.
class SyntheticFile : public RandomAccessFile {
public:
    explicit SyntheticFile(uint64_t size) : size_(size), readable_(size) {}
    static uint8_t ByteAt(uint64_t p) {
        return static_cast<uint8_t>((p * 2654435761u) >> 11 ^ (p >> 32) * 7);
    }
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t pos, void* dst, size_t n) override {
        ++reads;
        if (pos >= readable_)
            return 0;
        n = static_cast<size_t>(std::min<uint64_t>(n, readable_ - pos));
        auto* out = static_cast<uint8_t*>(dst);
        for (size_t i = 0; i < n; ++i)
            out[i] = ByteAt(pos + i);
        return n;
    }
    uint64_t size_, readable_;
    int reads = 0;
};

CameraIndex MakeIndex(const std::vector<RawEntry>& entries) {
    CameraIndex index;
    EXPECT_EQ(index.Load(indexbytes::Build(indexbytes::Header(), entries)), CameraIndex::LoadResult::Ok);
    return index;
}

RawEntry Payload(uint64_t offset, uint32_t size, int64_t start = 0) {
    RawEntry e;
    e.start = start;
    e.end = start + 40;
    e.offset = static_cast<uint32_t>(offset);
    e.size = size;
    return e;
}

// Reads the current entry and checks its bytes against the file's.
void ExpectPayload(IndexCursor& cursor, uint64_t position, uint32_t size) {
    EncodedVideoFrame frame;
    ASSERT_EQ(cursor.ReadEntry(&frame, nullptr, nullptr, nullptr, nullptr, nullptr), size);
    for (uint32_t i = 0; i < size; i += 997)
        ASSERT_EQ(frame.GetBuffer()[i], SyntheticFile::ByteAt(position + i)) << i;
    ASSERT_EQ(frame.GetBuffer()[size - 1], SyntheticFile::ByteAt(position + size - 1));
}

TEST(IndexCursor, ALargePayloadEnlargesTheWindowAndViewsStartAtWholeMiB) {
    CameraIndex index = MakeIndex({Payload(5 * kMiB + 10, 3 * kMiB, 0), Payload(9 * kMiB, 10, 100)});
    SyntheticFile file(16 * kMiB);
    IndexCursor cursor;
    cursor.Attach(&index, &file);
    EXPECT_EQ(cursor.GetWindow(), 2 * kMiB);
    ASSERT_TRUE(cursor.MapPayload(5 * kMiB + 10, 3 * kMiB));
    EXPECT_EQ(cursor.GetWindow(), 5 * kMiB);
    EXPECT_EQ(cursor.GetViewOffset(), 5 * kMiB);
    EXPECT_EQ(cursor.GetViewLength(), 5 * kMiB);
    cursor.Next(); // inside the enlarged view: no new read
    ExpectPayload(cursor, 9 * kMiB, 10);
    EXPECT_EQ(cursor.GetViewReads(), 1u);
    EXPECT_EQ(cursor.GetWindow(), 5 * kMiB); // never shrinks
}

TEST(IndexCursor, APayloadLargerThanTheInitialWindowIsReadPastTheView) {
    // The second entry (3 MiB) is read straight into the frame: the view of the first stays, so
    // the third, inside it, needs no read, and no view holds the large payload a second time.
    CameraIndex index = MakeIndex({Payload(1 * kMiB + 10, 100, 0), Payload(4 * kMiB + 3, 3 * kMiB, 40),
                                   Payload(1 * kMiB + 500, 100, 80)});
    SyntheticFile file(8 * kMiB);
    IndexCursor cursor;
    cursor.Attach(&index, &file);
    ExpectPayload(cursor, 1 * kMiB + 10, 100);
    cursor.Next();
    ExpectPayload(cursor, 4 * kMiB + 3, 3 * kMiB);
    EXPECT_EQ(cursor.GetViewOffset(), 1 * kMiB);
    EXPECT_EQ(cursor.GetViewLength(), 2 * kMiB);
    cursor.Next();
    ExpectPayload(cursor, 1 * kMiB + 500, 100);
    EXPECT_EQ(cursor.GetViewReads(), 1u);
    EXPECT_EQ(cursor.GetWindow(), 2 * kMiB);
}

TEST(IndexCursor, ViewsAreReusedStrictlyInsideAndTheLastEndsAtTheFileEnd) {
    CameraIndex index = MakeIndex({Payload(1 * kMiB + 100, 100, 0), Payload(1 * kMiB + 200, 100, 40),
                                   Payload(1 * kMiB, 100, 80), Payload(3 * kMiB + 1, 4, 120)});
    SyntheticFile file(3 * kMiB + 5);
    IndexCursor cursor;
    cursor.Attach(&index, &file);
    ExpectPayload(cursor, 1 * kMiB + 100, 100);
    cursor.Next();
    ExpectPayload(cursor, 1 * kMiB + 200, 100);
    EXPECT_EQ(cursor.GetViewReads(), 1u);
    cursor.Next(); // begins exactly at the view offset: read afresh, same view
    ExpectPayload(cursor, 1 * kMiB, 100);
    EXPECT_EQ(cursor.GetViewReads(), 2u);
    EXPECT_EQ(cursor.GetViewOffset(), 1 * kMiB);
    cursor.Next(); // a view from 3 MiB would pass the end: cut at the end of the file
    ExpectPayload(cursor, 3 * kMiB + 1, 4);
    EXPECT_EQ(cursor.GetViewOffset(), 3 * kMiB);
    EXPECT_EQ(cursor.GetViewLength(), 5u);
}

TEST(IndexCursor, PayloadFilesOverFourGiBAreAddressedThroughTheWrapTable) {
    // Offsets fall back from near 4 GiB at entry 2: entries 2 and later lie in segment 1.
    CameraIndex index = MakeIndex({Payload(1 * kMiB, 10, 0), Payload(0xFFF00000u, 10, 40),
                                   Payload(1 * kMiB, 10, 80), Payload(1 * kMiB + 10, 10, 120)});
    SyntheticFile file(5 * kGiB);
    IndexCursor cursor;
    cursor.Attach(&index, &file);
    ASSERT_EQ(cursor.GetWrapTable().Values(), std::vector<uint32_t>{1});
    EXPECT_EQ(cursor.GetWrapTable().SegmentOf(1), 0u);
    EXPECT_EQ(cursor.GetWrapTable().SegmentOf(2), 1u);
    ExpectPayload(cursor, 1 * kMiB, 10);
    cursor.Next();
    ExpectPayload(cursor, 0xFFF00000u, 10);
    cursor.Next(); // same low offset as the first view, but segment 1: a new view
    ExpectPayload(cursor, 4 * kGiB + 1 * kMiB, 10);
    EXPECT_EQ(cursor.GetViewOffset(), 4 * kGiB + 1 * kMiB);
    cursor.Next();
    ExpectPayload(cursor, 4 * kGiB + 1 * kMiB + 10, 10);

    // Below 4 GiB there is no table: a fall back is only out-of-order storage.
    SyntheticFile small(3 * kGiB);
    cursor.Attach(&index, &small);
    EXPECT_TRUE(cursor.GetWrapTable().Values().empty());
    cursor.Last();
    ExpectPayload(cursor, 1 * kMiB + 10, 10);
}

TEST(IndexCursor, UnreadablePayloadsReadAsEmptyAndNeverCrash) {
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        uint64_t fileSize;
        uint32_t entry;      // which entry to read
        uint64_t readableTo; // file cut to this after opening
        bool nullFile;
    } cases[] = {
        {"past the end", {Payload(900, 200), Payload(0, 1, 40)}, 1000, 0, 1000, false},
        {"huge past the end",
         {Payload(900, EncodedVideoFrame::kMaxPayloadBytes), Payload(0, 1, 40)},
         1000,
         0,
         1000,
         false},
        {"offset beyond the file", {Payload(5000, 1), Payload(0, 1, 40)}, 1000, 0, 1000, false},
        {"larger than the cap",
         {Payload(0, EncodedVideoFrame::kMaxPayloadBytes + 1), Payload(0, 1, 40)},
         2ull * EncodedVideoFrame::kMaxPayloadBytes,
         0,
         2ull * EncodedVideoFrame::kMaxPayloadBytes,
         false},
        {"no payload file", {Payload(0, 10), Payload(10, 10, 40)}, 100, 0, 100, true},
        {"file cut while open", {Payload(0, 10), Payload(5000, 10, 40)}, 10000, 1, 4000, false},
        {"large, file cut while open", {Payload(0, 10), Payload(kMiB, 3 * kMiB, 40)}, 5 * kMiB, 1, 3 * kMiB, false},
        {"no payload", {Payload(0, 10), Payload(10, 0, 40)}, 100, 1, 100, false},
        // H = 1 but the offsets fall back twice: the second fall is unaddressable.
        {"more wraps than boundaries",
         {Payload(0xF0000000u, 10), Payload(100, 10, 40), Payload(50, 10, 80)},
         5 * kGiB,
         2,
         5 * kGiB,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraIndex index = MakeIndex(c.entries);
        SyntheticFile file(c.fileSize);
        file.readable_ = c.readableTo;
        IndexCursor cursor;
        cursor.Attach(&index, c.nullFile ? nullptr : &file);
        cursor.SetIndex(c.entry);
        EncodedVideoFrame frame;
        CTimestamp start(-1);
        int type = 0;
        EXPECT_EQ(cursor.ReadEntry(&frame, &start, nullptr, nullptr, nullptr, &type), 0u);
        EXPECT_EQ(start, CTimestamp(c.entries[c.entry].start)); // the fields are still read
        EXPECT_EQ(type, 3);
        // A size that cannot be read takes no memory: a hostile entry must not
        // make every read buffer hundreds of MiB.
        EXPECT_LE(frame.GetCapacity(), EncodedVideoFrame::kMinCapacity);
        EXPECT_EQ(frame.GetUsedSize(), 0u);
    }
    // The entry before the surplus wrap is still read from its right place.
    CameraIndex index = MakeIndex({Payload(0xF0000000u, 10), Payload(100, 10, 40), Payload(50, 10, 80)});
    SyntheticFile file(5 * kGiB);
    IndexCursor cursor;
    cursor.Attach(&index, &file);
    cursor.SetIndex(1);
    ExpectPayload(cursor, 4 * kGiB + 100, 10);
}

TEST(IndexCursor, StepsForwardAndBackWithinTheIndex) {
    CameraIndex index = MakeIndex(indexbytes::Contiguous(3));
    IndexCursor cursor;
    EXPECT_FALSE(cursor.Next()); // no index
    EXPECT_FALSE(cursor.AtEnd());
    cursor.Attach(&index, nullptr);
    EXPECT_FALSE(cursor.Prev());
    EXPECT_TRUE(cursor.Next());
    EXPECT_FALSE(cursor.AtEnd());
    EXPECT_TRUE(cursor.Next());
    EXPECT_TRUE(cursor.AtEnd());
    EXPECT_FALSE(cursor.Next());
    EXPECT_EQ(cursor.GetIndex(), 2u);
    EXPECT_TRUE(cursor.Prev());
    cursor.Last();
    EXPECT_EQ(cursor.GetIndex(), 2u);
    cursor.First();
    EXPECT_EQ(cursor.GetIndex(), 0u);
    cursor.SetIndex(99);
    EXPECT_EQ(cursor.GetIndex(), 2u);
    cursor.Detach();
    EXPECT_FALSE(cursor.SeekToTime(CTimestamp(0)));
}

// Records every log line.
class CaptureLogger : public Logger::Logger {
public:
    void Log(uint32_t, const std::wstring&) override {}
    void Log(uint32_t level, const std::string& text) override {
        if (level == 1)
            Lines().push_back(text);
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
};

// 0 [1000,1100) 1 [1100,1200) 2 [1200,1300) gap 3 [2000,2100) 4 [2100,2100) (no length)
std::vector<RawEntry> SeekEntries() {
    auto v = indexbytes::Contiguous(3);
    RawEntry a = Payload(30, 10, 2000);
    a.end = 2100;
    RawEntry b = Payload(40, 0, 2100);
    b.end = 2100;
    v.push_back(a);
    v.push_back(b);
    return v;
}

TEST(IndexCursor, SeekToTimeSelectsTheSameEntryFromEveryStartingPoint) {
    CameraIndex index = MakeIndex(SeekEntries());
    struct Case {
        int64_t t;
        uint32_t entry;
    } cases[] = {
        {-5, 0},   {500, 0},    {1000, 0}, {1050, 0}, {1100, 1}, // adjacent boundary: the later
        {1299, 2}, {1300, 2},   {1500, 2}, {1999, 2},            // gap: the entry before it
        {2000, 3}, {2099, 3},   {2100, 3},                       // zero-length entry at t: the one before
        {2101, 4}, {999999, 4},
    };
    IndexCursor cursor;
    cursor.Attach(&index, nullptr);
    for (const auto& c : cases) {
        for (uint32_t from = 0; from <= 4; ++from) {
            cursor.SetIndex(from);
            ASSERT_TRUE(cursor.SeekToTime(CTimestamp(c.t)));
            EXPECT_EQ(cursor.GetIndex(), c.entry) << "t=" << c.t << " from " << from;
        }
    }
}

TEST(IndexCursor, SeekToTimeOverAMillionEntries) {
    auto entries = indexbytes::Contiguous(1000000, 0, 40, 1);
    CameraIndex index = MakeIndex(entries);
    IndexCursor cursor;
    cursor.Attach(&index, nullptr);
    for (uint32_t k : {0u, 1u, 499999u, 999998u, 999999u}) {
        ASSERT_TRUE(cursor.SeekToTime(CTimestamp(static_cast<int64_t>(k) * 40 + 39)));
        EXPECT_EQ(cursor.GetIndex(), k);
    }
}

TEST(IndexCursor, InGapSeeksLogOnlyWhenAlreadyThereAndAdjustInGapStepsBack) {
    CameraIndex index = MakeIndex(SeekEntries());
    IndexCursor cursor;
    cursor.Attach(&index, nullptr);
    Logger::SetLogger(new CaptureLogger);
    CaptureLogger::Lines().clear();
    cursor.SetIndex(0);
    cursor.SeekToTime(CTimestamp(1500));
    EXPECT_TRUE(CaptureLogger::Lines().empty());
    cursor.SetIndex(3);
    cursor.SeekToTime(CTimestamp(1500)); // moves back into place without a line
    EXPECT_TRUE(CaptureLogger::Lines().empty());
    cursor.SeekToTime(CTimestamp(1600)); // already on the entry before the gap
    EXPECT_EQ(CaptureLogger::Lines(), std::vector<std::string>{"nav adjust : in gap\n"});

    struct Case {
        uint32_t from;
        int64_t t;
        uint32_t to;
    } cases[] = {
        {3, 1500, 2}, // after the previous end, before this start: back one
        {3, 2000, 3}, // covered
        {2, 1500, 2}, // strictly inside the gap after the current entry: stays
        {0, 500, 0},  // before the first entry
    };
    for (const auto& c : cases) {
        cursor.SetIndex(c.from);
        cursor.AdjustInGap(CTimestamp(c.t));
        EXPECT_EQ(cursor.GetIndex(), c.to) << c.from << " " << c.t;
    }
    Logger::SetLogger(nullptr);
}

} // namespace

namespace {

// A payload read in part: the frame streams the rest from the entry's place in the file (current
// entry and another one alike), a file cut while it streams ends the payload at the cut, and a
// cursor attached anew gives an old stream nothing.
TEST(IndexCursor, APayloadReadInPartStreamsItsRestFromItsPlaceUntilTheFileEnds) {
    CameraIndex index = MakeIndex({Payload(0, 10), Payload(kMiB + 3, 3 * kMiB, 40)});
    SyntheticFile file(5 * kMiB);
    IndexCursor cursor;
    cursor.Attach(&index, &file);
    for (bool current : {true, false}) {
        SCOPED_TRACE(current ? "current entry" : "entry by number");
        file.readable_ = file.size_;
        cursor.SetIndex(current ? 1 : 0);
        EncodedVideoFrame frame;
        IndexCursor::EntryPayload rest;
        const uint32_t length = current ? cursor.ReadEntry(&frame, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           64 * 1024, &rest)
                                        : cursor.ReadPayloadOf(1, &frame, 64 * 1024, &rest);
        ASSERT_EQ(length, 3 * kMiB);
        ASSERT_EQ(frame.GetUsedSize(), 64u * 1024);
        frame.SetExternal(frame.GetBuffer(), 64 * 1024, FRAMETYPE_H264, CTimestamp(), CTimestamp());
        ASSERT_TRUE(frame.StreamFrom(&rest, length));
        frame.Consume(60 * 1024);
        ASSERT_TRUE(frame.ReadAhead(kMiB));
        for (uint32_t i = 0; i < kMiB; i += 4099)
            ASSERT_EQ(frame.GetReadPointer()[i], SyntheticFile::ByteAt(kMiB + 3 + 60 * 1024 + i)) << i;
        // The file is cut 2 MiB into the payload.
        file.readable_ = 3 * kMiB + 3;
        frame.Consume(kMiB);
        EXPECT_FALSE(frame.ReadAhead(2 * kMiB));
        EXPECT_EQ(frame.GetWholeLength(), 2 * kMiB);
        EXPECT_EQ(frame.GetPosition() + frame.GetRemaining(), 2 * kMiB);
    }
    EncodedVideoFrame frame;
    IndexCursor::EntryPayload rest;
    file.readable_ = file.size_;
    ASSERT_EQ(cursor.ReadPayloadOf(1, &frame, 64 * 1024, &rest), 3 * kMiB);
    uint8_t byte = 0;
    EXPECT_EQ(rest.ReadPayload(kMiB, &byte, 1), 1u);
    cursor.Attach(&index, &file);
    EXPECT_EQ(rest.ReadPayload(kMiB, &byte, 1), 0u) << "a stream of an earlier attachment";
    EXPECT_EQ(rest.ReadPayload(3 * kMiB, &byte, 1), 0u);
}

} // namespace
