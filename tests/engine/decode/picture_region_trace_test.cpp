// An empty region handed to ToBGR writes nothing and leaves one message record in the profiler's
// shared-memory section, read back through a second mapping as the outside viewer reads it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/util/scoped_trace.h"
#include "tests/engine/decode/picture_test_util.h"

namespace {

// One log entry copied out of the mapping, so it stays valid whatever is written there or unmapped
// later.
struct Record {
    std::string message, function;
    int64_t elapsed = 0;
};

// The engine writes through the mapping it opens by name, while view_ is this test's own read-only
// mapping of the same object. The process id in the name keeps parallel test processes apart.
class RegionTrace : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = "VistranaRegionTrace" + std::to_string(getpid());
        ASSERT_FALSE(IsLogMappingOpen());
        ASSERT_TRUE(OpenLogMapping(name_.c_str()));
        const int fd = shm_open(("/" + name_).c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        void* p = mmap(nullptr, kLogMappingSize, PROT_READ, MAP_SHARED, fd, 0);
        // A mapping outlives its descriptor, so only view_ has to be kept.
        close(fd);
        ASSERT_NE(p, MAP_FAILED);
        view_ = static_cast<const uint8_t*>(p);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when view_ is still null.
        if (view_)
            munmap(const_cast<uint8_t*>(view_), kLogMappingSize);
        CloseLogMapping();
        shm_unlink(("/" + name_).c_str());
    }
    // The first four bytes hold the record count, which is capped at kLogRecordCapacity so the
    // loop stays inside the mapping. Within a record the message starts at byte 0, the function
    // name at 256 and the elapsed time at 448.
    std::vector<Record> Records() const {
        uint32_t count;
        std::memcpy(&count, view_, 4);
        std::vector<Record> records;
        for (uint32_t i = 0; i < count && i < kLogRecordCapacity; ++i) {
            const uint8_t* r = view_ + kLogMappingHeaderSize + size_t(i) * kLogRecordSize;
            Record rec;
            rec.message = reinterpret_cast<const char*>(r);
            rec.function = reinterpret_cast<const char*>(r + 256);
            std::memcpy(&rec.elapsed, r + 448, 8);
            records.push_back(rec);
        }
        return records;
    }

    std::string name_;
    const uint8_t* view_ = nullptr;
};

TEST_F(RegionTrace, EmptyRegionWritesNothingAndLeavesOneMessagePerCall) {
    struct Row {
        int format;
        FrameRect region;
        bool traced, converted;
    } rows[] = {
        {FRAME_FORMAT_RGB32, FrameRect{3, 3, 3, 5}, true, false},    // no width
        {FRAME_FORMAT_I420, FrameRect{0, 7, 16, 7}, true, false},    // no height
        {FRAME_FORMAT_BGR24, FrameRect{0, 0, 0, 0}, true, false},    // 24-bit pictures too
        {FRAME_FORMAT_BGR32, FrameRect{40, 0, 50, 8}, false, false}, // outside: empty once clamped
        {FRAME_FORMAT_RGB32, FrameRect{0, 0, 8, 8}, false, true},    // a real region converts
    };
    // Records accumulate over the rows, so the expected count runs 1, 2, 3, 3, 3: the last two
    // rows must add none.
    size_t expected = 0;
    for (const Row& r : rows) {
        auto picture = picturetest::MakePicture(16, 8, r.format);
        // Three bytes per pixel, prefilled so that a stray write shows up as a byte other than
        // 0xAB.
        std::vector<uint8_t> out(16 * 8 * 3, 0xAB);
        const bool converted = picture->ToBGR(out.data(), r.region);
        EXPECT_EQ(converted, r.converted) << r.format;
        if (!converted) {
            for (uint8_t b : out)
                ASSERT_EQ(b, 0xAB) << r.format;
        }
        if (r.traced)
            ++expected;
        const std::vector<Record> records = Records();
        // A fatal check, because back() below needs at least one record.
        ASSERT_EQ(records.size(), expected) << r.format;
        if (r.traced) {
            EXPECT_EQ(records.back().message, "Desired region width or height is zero");
            EXPECT_EQ(records.back().function, "DecodedVideoFrame::ToBGR");
            EXPECT_EQ(records.back().elapsed, 0); // a one-shot message, not a timed scope
        }
    }
}

} // namespace
