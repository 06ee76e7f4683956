#include "engine/database/segment_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "engine/util/timestamp.h"

#include "tests/engine/database/index_bytes.h"
#include "tests/support/test_support.h"

namespace {

std::vector<uint8_t> Segments(int32_t m, int records) {
    std::vector<uint8_t> b(20 + 24 * static_cast<size_t>(records), 0);
    indexbytes::Put(b, 0, static_cast<uint32_t>(m), 4);
    for (int i = 0; i < records; ++i) {
        size_t at = 20 + 24 * static_cast<size_t>(i);
        indexbytes::Put(b, at, static_cast<uint64_t>(1000 * (i + 1)), 8);
        indexbytes::Put(b, at + 8, static_cast<uint64_t>(1000 * (i + 1) + 500), 8);
        indexbytes::Put(b, at + 16, 0xDEADBEEF, 4);
        indexbytes::Put(b, at + 20, i % 2 ? 7 : 0, 4);
    }
    return b;
}

TEST(SegmentFile, ReadsRecordsAndRefusesDamagedFiles) {
    testsupport::TempDir dir;
    const std::string path = dir.file("cam.str");
    ASSERT_TRUE(testsupport::WriteFile(path, Segments(3, 3)));
    std::vector<SegmentRecord> records;
    ASSERT_TRUE(SegmentFile::Read(path, &records));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].start, 2000);
    EXPECT_EQ(records[1].end, 2500);
    EXPECT_EQ(records[1].flag, 7u);
    EXPECT_EQ(records[2].flag, 0u);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"M = 0", Segments(0, 2)},
        {"M negative", Segments(-3, 2)},
        {"M beyond the file", Segments(3, 2)},
        {"M huge", Segments(0x7FFFFFFF, 1)},
        {"shorter than M", {1, 0}},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(testsupport::WriteFile(path, c.bytes.data(), c.bytes.size()));
        records.assign(1, SegmentRecord());
        EXPECT_FALSE(SegmentFile::Read(path, &records)) << c.name;
        EXPECT_TRUE(records.empty()) << c.name;
    }
    EXPECT_FALSE(SegmentFile::Read(dir.file("missing.str"), &records));
    EXPECT_FALSE(SegmentFile::Read(dir.path(), &records)); // a folder
    // A named pipe in place of the file is refused at once, not waited on.
    ASSERT_EQ(testsupport::Run("mkfifo " + testsupport::ShellQuote(dir.file("pipe.str"))), 0);
    EXPECT_FALSE(SegmentFile::Read(dir.file("pipe.str"), &records));
}

// Sequence times no recording can have read saturated, in the file and in its bytes alike.
TEST(SegmentFile, TimesBeyondAnyRecordingReadSaturated) {
    constexpr int64_t kMax = CTimestamp::kMaxFileTimeMs;
    std::vector<uint8_t> b = Segments(2, 2);
    indexbytes::Put(b, 20, static_cast<uint64_t>(INT64_MIN), 8);
    indexbytes::Put(b, 28, static_cast<uint64_t>(7700000000000000000), 8);
    indexbytes::Put(b, 44, static_cast<uint64_t>(-kMax - 1), 8);
    testsupport::TempDir dir;
    const std::string path = dir.file("cam.str");
    ASSERT_TRUE(testsupport::WriteFile(path, b));
    std::vector<SegmentRecord> fromFile, fromBytes;
    ASSERT_TRUE(SegmentFile::Read(path, &fromFile));
    ASSERT_TRUE(SegmentFile::Parse(b.data(), b.size(), &fromBytes));
    for (const auto* records : {&fromFile, &fromBytes}) {
        ASSERT_EQ(records->size(), 2u);
        EXPECT_EQ((*records)[0].start, -kMax);
        EXPECT_EQ((*records)[0].end, kMax);
        EXPECT_EQ((*records)[1].start, -kMax);
        EXPECT_EQ((*records)[1].end, 2500);
    }
}

// A hostile export can hold a sparse segment file as large as its M claims:
// it costs no disk space, but reading it whole would take gigabytes of memory.
// More records than the largest accepted index has entries cannot describe a
// camera (every recorded sequence holds at least one entry), so such a file is
// refused without reading it.
TEST(SegmentFile, RefusesASparseFileOfMoreRecordsThanAnIndexCanHold) {
    testsupport::TempDir dir;
    const std::string path = dir.file("cam.str");
    const int32_t m = 0x7FFFFFFF;
    std::vector<uint8_t> head = Segments(m, 1);
    ASSERT_TRUE(testsupport::WriteFile(path, head.data(), head.size()));
    std::error_code ec;
    std::filesystem::resize_file(path, 20 + 24 * static_cast<uint64_t>(m), ec);
    if (ec)
        GTEST_SKIP() << "no sparse files here: " << ec.message();
    std::vector<SegmentRecord> records(1);
    EXPECT_FALSE(SegmentFile::Read(path, &records));
    EXPECT_TRUE(records.empty());
}

} // namespace
