/*
 * Loads index images built in memory into CameraIndex and checks what it reads, refuses and keeps.
 * A Header and a list of entries go through Build to become bytes, Load returns a result, and the
 * getters are then compared with the values put in. The damaged images are also written to disk
 * and loaded through PlainFileReader, and both ways must give the same result. Each test builds
 * its own images, so no state passes between them.
 */
#include "engine/database/camera_index.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>

#include "engine/database/plain_file_reader.h"
#include "engine/util/timestamp.h"
#include "tests/engine/database/index_bytes.h"
#include "tests/support/test_support.h"

namespace {

using indexbytes::Build;
using indexbytes::Header;
using indexbytes::RawEntry;
using Result = CameraIndex::LoadResult;

TEST(CameraIndex, ReadsEveryVersionWithItsTableOffsetMasksAndName) {
    // The same header values go in for each version, so the differences checked below come from
    // the format alone: version 1 has no masks, and only version 3 gives back the database name.
    for (int version = 1; version <= 5; ++version) {
        SCOPED_TRACE(version);
        Header h;
        h.version = version;
        // The literal is split because a hex escape takes all hex digits that follow, and the 'e'
        // would become part of \xA9.
        h.cameraName = "Entr\xC3\xA9"
                       "e 3";
        h.payloadEncrypted = 1;
        h.maskKind = 1;
        h.secondMaskFlag = 2;
        h.mask1 = "poly";
        h.mask2 = "grid";
        h.databaseName = "Site DB";
        auto entries = indexbytes::Contiguous(3);
        // The unusual values sit in the last entry, where a wrong table offset or entry size
        // shows. The negative motion needs a signed read, while the offset and size above
        // 0x7FFFFFFF need unsigned ones.
        entries[2].type = 6;
        entries[2].motion = -7;
        entries[2].prebuffer = 1;
        entries[2].offset = 0xFFFFFFF0u;
        entries[2].size = 0x80000001u;
        CameraIndex index;
        ASSERT_EQ(index.Load(Build(h, entries)), Result::Ok);
        EXPECT_EQ(index.GetVersion(), version);
        EXPECT_EQ(CameraIndex::TableOffset(version), indexbytes::TableOffsetOf(version));
        EXPECT_EQ(index.GetLastEntry(), 2);
        EXPECT_EQ(index.GetCameraName(), L"Entr\u00e9e 3");
        EXPECT_TRUE(index.IsPayloadEncrypted());
        IndexEntry e = index.GetEntry(2);
        EXPECT_EQ(e.start, 1200);
        EXPECT_EQ(e.end, 1300);
        EXPECT_EQ(e.frameType, 6u);
        EXPECT_EQ(e.motionLevel, -7);
        EXPECT_EQ(e.isPrebuffer, 1);
        EXPECT_EQ(e.payloadOffset, 0xFFFFFFF0u);
        EXPECT_EQ(e.payloadSize, 0x80000001u);
        EXPECT_EQ(index.GetEntry(3).start, 0); // past N: a zero entry
        if (version == 1) {
            EXPECT_EQ(index.GetMaskKind(), 0);
            EXPECT_EQ(index.GetFirstMaskText(), L"");
        } else {
            EXPECT_EQ(index.GetMaskKind(), 1);
            EXPECT_EQ(index.GetSecondMaskFlag(), 2);
            EXPECT_EQ(index.GetFirstMaskText(), L"poly");
            EXPECT_EQ(index.GetSecondMaskText(), L"grid");
        }
        EXPECT_EQ(index.GetDatabaseName(), version == 3 ? L"Site DB" : L"");
    }
}

TEST(CameraIndex, HeaderTextsEndAtTheirFieldAndInvalidUtf8ReadsEmpty) {
    Header h;
    // Fills the field to its last byte and leaves no NUL, so the reader has to stop at the field's
    // length.
    h.cameraName = std::string(1024, 'x');
    h.mask1 = std::string(8192, 'm'); // runs into the second mask field's start
    h.mask2 = "second";
    CameraIndex index;
    ASSERT_EQ(index.Load(Build(h, indexbytes::Contiguous(2))), Result::Ok);
    EXPECT_EQ(index.GetCameraName(), std::wstring(1024, L'x'));
    EXPECT_EQ(index.GetFirstMaskText(), std::wstring(8192, L'm'));
    EXPECT_EQ(index.GetSecondMaskText(), L"second");

    // A byte that UTF-8 never uses, a sequence cut after its lead byte, an overlong '/', a
    // surrogate (U+D800) and a value above U+10FFFF. Bad text costs only the name, not the load.
    // The index is reused, so an empty name also shows that the former one was replaced.
    for (const char* bad : {"\xFF"
                            "abc",
                            "ab\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        h.cameraName = bad;
        ASSERT_EQ(index.Load(Build(h, indexbytes::Contiguous(2))), Result::Ok);
        EXPECT_EQ(index.GetCameraName(), L"") << bad;
    }
}

struct DamageCase {
    const char* name;
    std::vector<uint8_t> bytes;
    Result result;
};

// Stores n in the header whatever the number of entries that follow.
std::vector<uint8_t> WithN(int version, int32_t n, int realEntries) {
    Header h;
    h.version = version;
    h.overrideN = true;
    h.n = n;
    return Build(h, indexbytes::Contiguous(realEntries));
}

std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t size) {
    b.resize(size);
    return b;
}

TEST(CameraIndex, RefusesEveryDamagedIndexCleanly) {
    Header h;
    auto good = Build(h, indexbytes::Contiguous(4));
    auto badMagic = good;
    // The magic is eight characters and a NUL at byte 8; either one being wrong makes the file no
    // index at all, not a damaged one.
    badMagic[7] = '6';
    auto noNul = good;
    noNul[8] = 'x';
    Header v1;
    v1.version = 1;
    auto goodV1 = Build(v1, indexbytes::Contiguous(4));
    // N is the position of the last entry, not a count: four entries have N = 3, so N = 4 asks for
    // a fifth and is damage. With N = 0x7FFFFFFF, N + 1 no longer fits in a signed 32-bit integer.
    const DamageCase cases[] = {
        {"empty file", {}, Result::NotAnIndex},
        {"only the magic", Cut(good, 8), Result::NotAnIndex},
        {"unknown magic", badMagic, Result::NotAnIndex},
        {"magic not NUL-terminated", noNul, Result::NotAnIndex},
        {"N = 0", WithN(5, 0, 4), Result::Empty},
        {"N negative", WithN(5, -1, 4), Result::Damaged},
        {"N beyond the file", WithN(5, 4, 4), Result::Damaged},
        {"N huge", WithN(2, 0x7FFFFFFF, 4), Result::Damaged},
        {"cut before N", Cut(good, 3093), Result::Damaged},
        {"cut inside the version 5 header", Cut(good, 20000), Result::Damaged},
        {"cut inside the last entry", Cut(good, good.size() - 1), Result::Damaged},
        {"version 1 cut inside the table", Cut(goodV1, goodV1.size() - 36), Result::Damaged},
        {"version 1 whole", goodV1, Result::Ok},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        CameraIndex fromBytes;
        EXPECT_EQ(fromBytes.Load(c.bytes), c.result) << c.name;
        // Empty counts as not loaded too, although it is not damage.
        EXPECT_EQ(fromBytes.IsLoaded(), c.result == Result::Ok) << c.name;
        // The same through a file.
        std::string path = dir.file("index.idx");
        ASSERT_TRUE(testsupport::WriteFile(path, c.bytes.data(), c.bytes.size()));
        PlainFileReader file;
        // Even the empty file opens; the refusal has to come from Load.
        ASSERT_TRUE(file.Open(path));
        CameraIndex fromFile;
        EXPECT_EQ(fromFile.Load(file), c.result) << c.name;
    }
}

TEST(CameraIndex, KeepsOnlyHeaderAndTable) {
    Header h;
    auto bytes = Build(h, indexbytes::Contiguous(3));
    size_t real = bytes.size();
    bytes.resize(real + 5000, 0xEE); // trailing bytes after entry N
    CameraIndex index;
    ASSERT_EQ(index.Load(bytes), Result::Ok);
    // The 5000 extra bytes are accepted but dropped, so memory use follows the table and not the
    // file's length.
    EXPECT_EQ(index.GetSize(), real);
    EXPECT_EQ(index.GetEntryCount(), 3u);
}

} // namespace

namespace {

// Times no recording can have (a damaged or hostile file) are read saturated into the range of
// real times, where no sum, difference or span of them overflows; real times read unchanged.
TEST(CameraIndex, TimesBeyondAnyRecordingReadSaturated) {
    constexpr int64_t kMax = CTimestamp::kMaxFileTimeMs;
    // kMax itself must come back unchanged and kMax + 1 as kMax, which pins the limit exactly on
    // both sides of zero.
    const struct {
        int64_t stored, read;
    } rows[] = {
        {INT64_MAX, kMax},  {INT64_MIN, -kMax},        {7700000000000000000, kMax},
        {-3500000000000000000, -kMax}, {kMax + 1, kMax}, {-kMax - 1, -kMax},
        {kMax, kMax},       {-kMax, -kMax},           {1700000000000, 1700000000000},
        {-1, -1},           {0, 0},
    };
    std::vector<indexbytes::RawEntry> entries(std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        entries[i].start = rows[i].stored;
        // Ends take the rows in reverse, so each value is tried both as a start and as an end.
        // Entry 0 then starts at INT64_MAX and ends at 0, and Load still accepts it: the order of
        // times is not a reason to refuse.
        entries[i].end = rows[std::size(rows) - 1 - i].stored;
    }
    CameraIndex index;
    ASSERT_EQ(index.Load(indexbytes::Build(indexbytes::Header(), entries)), CameraIndex::LoadResult::Ok);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].stored);
        EXPECT_EQ(index.GetStart(static_cast<uint32_t>(i)), rows[i].read);
        // Row i was stored as the end of entry 10 - i, so the end is looked up there.
        EXPECT_EQ(index.GetEnd(static_cast<uint32_t>(std::size(rows) - 1 - i)), rows[i].read);
    }
}

} // namespace
