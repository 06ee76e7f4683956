/*
 * Writes small segment files into a temporary directory, opens them through CVistranaTimelineDB
 * and checks the segments, parts and times that queries return, including for damaged files. The
 * remaining tests skip files: they hand counted segments to a bare CTimelineProvider subclass and
 * check ordering, replacement and expiry. There a shared live count shows when the store deletes
 * what it was given, so each of those tests resets it first and reads it after a query or after
 * the store is gone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/database/vistrana_timeline_db.h"
#include "tests/support/test_support.h"

namespace {

// One record's meaningful fields. SegmentBytes copies them one by one, because in the file the
// flag sits at offset 20 of a 24-byte record, not directly after the two times.
struct Rec {
    int64_t start, end;
    uint32_t flag;
};

// Builds a 20-byte header, with the count in its first four bytes, then 24 bytes per record; bytes
// not set stay zero. The count is passed separately so that it can disagree with the records: two
// records give 20 + 48 = 68 bytes whatever the count says.
std::vector<uint8_t> SegmentBytes(const std::vector<Rec>& records, int32_t count) {
    std::vector<uint8_t> bytes(20 + 24 * records.size(), 0);
    std::memcpy(bytes.data(), &count, 4);
    for (size_t i = 0; i < records.size(); ++i) {
        uint8_t* r = bytes.data() + 20 + 24 * i;
        std::memcpy(r, &records[i].start, 8);
        std::memcpy(r + 8, &records[i].end, 8);
        std::memcpy(r + 20, &records[i].flag, 4);
    }
    return bytes;
}

// Widens char by char, which is right only for ASCII paths.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(TimelineStore, ReadsEverySequenceAsAPartOfOneSegment) {
    testsupport::TempDir dir;
    const std::vector<Rec> recs = {{1000, 2000, 0}, {5000, 6000, 1}, {9000, 9500, 0}};
    ASSERT_TRUE(testsupport::WriteFile(dir.file("cam.str"), SegmentBytes(recs, 3)));
    CVistranaTimelineDB db;
    // Open takes the path without the ".str" that the written file carries.
    ASSERT_TRUE(db.Open(Wide(dir.file("cam"))));
    EXPECT_EQ(db.lastRecordStart.GetMs(), 9000);

    std::vector<CTimeSegment*> out;
    ASSERT_TRUE(db.GetSegments(CTimestamp(0), CTimestamp(100000), &out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->start.GetMs(), 1000);
    EXPECT_EQ(out[0]->end.GetMs(), 9500);
    ASSERT_EQ(out[0]->parts.size(), 3u);
    const int kinds[] = {SegmentKindPlain, SegmentKindFlagged, SegmentKindPlain};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[0]->parts[i]->start.GetMs(), recs[i].start);
        EXPECT_EQ(out[0]->parts[i]->end.GetMs(), recs[i].end);
        EXPECT_EQ(out[0]->parts[i]->kind, kinds[i]);
        EXPECT_TRUE(out[0]->parts[i]->label.empty());
    }

    // A span ending before the segment gives nothing; any overlap the whole segment.
    db.GetSegments(CTimestamp(0), CTimestamp(999), &out);
    // The vector still held the segment of the previous query, so this also checks that a query
    // discards old results.
    EXPECT_TRUE(out.empty());
    db.GetSegments(CTimestamp(9400), CTimestamp(20000), &out);
    EXPECT_EQ(out.size(), 1u);
    db.GetSegments(CTimestamp(9500), CTimestamp(20000), &out); // ends at `from`
    EXPECT_TRUE(out.empty());
}

// A segment file whose records are out of time order (damaged or hand-made)
// still yields its parts in time order inside one segment that spans them all,
// so sequence steps go to the nearest sequence and no recording is hidden.
TEST(TimelineStore, RecordsOutOfOrderAreReadInTimeOrder) {
    testsupport::TempDir dir;
    const std::vector<Rec> recs = {{5000, 6000, 1}, {9000, 9500, 0}, {1000, 2000, 0}};
    ASSERT_TRUE(testsupport::WriteFile(dir.file("cam.str"), SegmentBytes(recs, 3)));
    CVistranaTimelineDB db;
    ASSERT_TRUE(db.Open(Wide(dir.file("cam"))));
    // The greatest start, although the last record in the file starts at 1000.
    EXPECT_EQ(db.lastRecordStart.GetMs(), 9000);
    std::vector<CTimeSegment*> out;
    // This range lies inside the record stored last. A segment start taken from the first stored
    // record, 5000, would miss it.
    db.GetSegments(CTimestamp(1500), CTimestamp(1600), &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->start.GetMs(), 1000);
    EXPECT_EQ(out[0]->end.GetMs(), 9500);
    std::vector<int64_t> starts;
    for (const TimeSegmentPart* part : out[0]->parts)
        starts.push_back(part->start.GetMs());
    EXPECT_EQ(starts, (std::vector<int64_t>{1000, 5000, 9000}));
    EXPECT_EQ(out[0]->parts[1]->kind, SegmentKindFlagged);
}

TEST(TimelineStore, DamagedOrMissingSegmentFilesLeaveTheStoreEmpty) {
    testsupport::TempDir dir;
    const std::vector<Rec> two = {{1000, 2000, 0}, {3000, 4000, 0}};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool write;
    };
    std::vector<uint8_t> truncated = SegmentBytes(two, 2);
    // 68 bytes become 67: the header still promises two records, but the second lacks its last
    // byte.
    truncated.resize(truncated.size() - 1);
    const Case cases[] = {
        {"missing", {}, false},
        {"zero records", SegmentBytes({}, 0), true},
        {"negative count", SegmentBytes(two, -5), true},
        {"count beyond the file", SegmentBytes(two, 3), true},
        {"truncated record", truncated, true},
        {"shorter than a count", {1, 0}, true},
    };
    for (const Case& c : cases) {
        // The subtraction gives the case's index, which works only because c is a reference into
        // the array and not a copy.
        const std::string path = dir.file(std::string("c") + std::to_string(&c - cases));
        if (c.write) {
            ASSERT_TRUE(testsupport::WriteFile(path + ".str", c.bytes));
        }
        CVistranaTimelineDB db;
        EXPECT_FALSE(db.Open(Wide(path))) << c.name;
        std::vector<CTimeSegment*> out;
        db.GetSegments(CTimestamp(0), CTimestamp(1LL << 50), &out);
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

class TestStore : public CTimelineProvider {
public:
    bool GetSegments(CTimestamp from, CTimestamp to, std::vector<CTimeSegment*>* out) override {
        QuerySegments(from, to, out);
        return true;
    }
    // Runs a real query, which also makes the store free replaced and expired segments.
    std::vector<int64_t> Starts() {
        std::vector<CTimeSegment*> out;
        // With both limits halved, even the width of the range, 2^62 - 1 + 2^62, still fits in an
        // int64_t.
        QuerySegments(CTimestamp(INT64_MIN / 2), CTimestamp(INT64_MAX / 2), &out);
        std::vector<int64_t> s;
        for (auto* seg : out)
            s.push_back(seg->start.GetMs());
        return s;
    }
};

// Counts live segments, so a test sees that replaced and expired ones are freed.
struct CountedSegment : CTimeSegment {
    static inline int live = 0;
    CountedSegment(int64_t s, int64_t e) : CTimeSegment(CTimestamp(s), CTimestamp(e)) { ++live; }
    // The base destructor is virtual, so deleting through a CTimeSegment pointer is counted too.
    ~CountedSegment() override { --live; }
};

TEST(TimelineStore, AddSegmentOrdersByStartAndReplacesEqualStarts) {
    CountedSegment::live = 0;
    {
        TestStore store;
        store.AddSegment(new CountedSegment(500, 600));
        store.AddSegment(new CountedSegment(100, 200));  // before the only one
        store.AddSegment(new CountedSegment(300, 400));  // between
        store.AddSegment(new CountedSegment(900, 1000)); // after all
        EXPECT_EQ(store.Starts(), (std::vector<int64_t>{100, 300, 500, 900}));
        store.AddSegment(new CountedSegment(300, 450)); // replaces 300
        store.AddSegment(new CountedSegment(900, 950)); // replaces the last
        EXPECT_EQ(store.Starts(), (std::vector<int64_t>{100, 300, 500, 900}));
        EXPECT_EQ(CountedSegment::live, 4); // the replaced two were deleted by the query
        std::vector<CTimeSegment*> out;
        store.GetSegments(CTimestamp(420), CTimestamp(920), &out);
        // 300-450, 500-600 and 900-950. The replaced 300-400 ended before 420 and would have left
        // only two.
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0]->end.GetMs(), 450);

        // Starting before the first one but reaching into it: still first, so
        // a query inside the overlap finds both.
        store.AddSegment(new CountedSegment(50, 150));
        EXPECT_EQ(store.Starts(), (std::vector<int64_t>{50, 100, 300, 500, 900}));
        store.GetSegments(CTimestamp(120), CTimestamp(130), &out);
        EXPECT_EQ(out.size(), 2u);
    }
    // The store owns its segments: leaving the inner scope destroys it and the five it still held.
    EXPECT_EQ(CountedSegment::live, 0);
}

TEST(TimelineStore, ExpiredTemporarySegmentsAreFreed) {
    CountedSegment::live = 0;
    TestStore store;
    auto* temp = new CountedSegment(100, 200);
    temp->temporary = true;
    // Already in the past, so the segment counts as expired without any waiting.
    temp->expiryTick = TickCountMs() - 10;
    store.AddSegment(temp);
    store.AddSegment(new CountedSegment(300, 400));
    EXPECT_EQ(store.Starts(), (std::vector<int64_t>{300}));
    EXPECT_EQ(CountedSegment::live, 1);
}

} // namespace
