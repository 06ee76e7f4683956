// Damaged and unusual exports: truncated files, entries pointing past the payload, a wrong entry count,
// missing files and a sparse payload file over 4 GiB whose 32-bit offsets wrap.
#include "tests/tools/make-export/export_test_util.h"
#include "tools/make-export/make_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace make_export;
using export_test::Get;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Small valid exports that each test then changes: JPEG cameras of 64x48 with sound and six
// entries of one picture each. No file name is set, so the first camera's files are called
// camera1.
ExportOptions Options(const TempDir& dir, int cameras = 1) {
    ExportOptions options;
    options.folder = dir.path();
    for (int i = 0; i < cameras; ++i) {
        CameraOptions c;
        c.codec = Codec::Jpeg;
        c.width = 64;
        c.height = 48;
        c.entries = 6;
        c.sound.enabled = true;
        options.cameras.push_back(c);
    }
    return options;
}

uintmax_t Size(const std::filesystem::path& p) { return std::filesystem::file_size(p); }

TEST(Damage, TruncationsHitOnlyTheNamedCamera) {
    TempDir dir;
    ExportOptions options = Options(dir, 2);
    // Counts from 0, so this names the second camera; the first must come out whole.
    options.damage.camera = 1;
    options.damage.truncateIndexTo = 3000; // inside the header
    options.damage.truncatePayloadTo = 100;
    options.damage.truncateSegmentsTo = 10;
    options.damage.truncateSoundTo = 20;
    const Manifest m = WriteExport(options);
    EXPECT_EQ(Size(m.cameras[1].idx), 3000u);
    EXPECT_EQ(Size(m.cameras[1].bin), 100u);
    EXPECT_EQ(Size(m.cameras[1].str), 10u);
    EXPECT_EQ(Size(m.cameras[1].wav), 20u);
    // An undamaged index is a 20800-byte header followed by 36 bytes per entry, here 20800 + 216 =
    // 21016 bytes.
    EXPECT_EQ(Size(m.cameras[0].idx), 20800u + 6 * 36);
    EXPECT_EQ(Size(m.cameras[0].str), 20u + 24);
    EXPECT_GT(Size(m.cameras[0].bin), 100u);
}

TEST(Damage, EntriesPastThePayloadAndWrongCounts) {
    TempDir dir;
    ExportOptions options = Options(dir);
    // One entry in the middle and the last one, so that intact entries lie between them.
    options.damage.entriesPastPayload = {2, 5};
    options.damage.overrideEntryCount = 40; // more entries than the table holds
    options.damage.omitSegments = true;
    const Manifest m = WriteExport(options);
    const ManifestCamera& c = m.cameras[0];
    const auto idx = ReadFile(c.idx.string());
    const uintmax_t bin = Size(c.bin);
    for (int k : {2, 5}) {
        // An entry keeps its payload offset at byte 28 and its size at byte 32, both 32-bit. For
        // entry 2 the offset is at 20800 + 72 + 28 = 20900.
        const uint32_t offset = Get<uint32_t>(idx, 20800 + 36 * size_t(k) + 28);
        const uint32_t size = Get<uint32_t>(idx, 20800 + 36 * size_t(k) + 32);
        // Added in 64 bits, because a 32-bit sum could wrap and look as if it lay inside the
        // payload.
        EXPECT_GT(offset + uint64_t(size), bin);
        EXPECT_GE(offset, bin);
        // The manifest records the damaged offset, the same one the index holds.
        EXPECT_EQ(offset, c.entries[size_t(k)].offset);
    }
    // Entry 3 was not named, so it must still end inside the payload.
    EXPECT_LE(Get<uint32_t>(idx, 20800 + 36 * 3 + 28) + uint64_t(Get<uint32_t>(idx, 20800 + 36 * 3 + 32)),
              bin);
    // The header's entry count, which now claims 40 although the table holds six.
    EXPECT_EQ(Get<int32_t>(idx, 3090), 40);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/camera1.str"));
    EXPECT_TRUE(c.str.empty());

    ExportOptions noPayload = Options(dir);
    noPayload.damage.omitPayload = true;
    // The first export left this file in the same folder. It goes first, so that the check below
    // shows the second export did not write one.
    std::filesystem::remove(dir.path() + "/camera1.bin");
    const Manifest n = WriteExport(noPayload);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/camera1.bin"));
    EXPECT_TRUE(n.cameras[0].bin.empty());
}

TEST(Damage, SparsePayloadOver4GiBWrapsItsOffsets) {
    TempDir dir;
    ExportOptions options = Options(dir);
    options.cameras[0].codec = Codec::H264;
    options.cameras[0].gop = 3;
    options.cameras[0].entries = 4;
    options.cameras[0].sound.enabled = false;
    options.damage.sparseOver4GiB = true;
    options.damage.wrapEntry = 2;
    const Manifest m = WriteExport(options);
    const ManifestCamera& c = m.cameras[0];
    struct stat st {};
    ASSERT_EQ(stat(c.bin.c_str(), &st), 0);
    EXPECT_GT(uint64_t(st.st_size), uint64_t(1) << 32);
    // st_blocks counts units of 512 bytes whatever the file system's block size; less than 64 MiB
    // may really be allocated.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(64) << 20); // sparse: the hole takes no room
    const auto idx = ReadFile(c.idx.string());
    // The offsets of entries 1 and 2, on either side of the wrap.
    const uint32_t o1 = Get<uint32_t>(idx, 20800 + 36 + 28), o2 = Get<uint32_t>(idx, 20800 + 72 + 28);
    EXPECT_GT(o1, 0xFF000000u); // near the end of the first 4 GiB
    EXPECT_LT(o2, o1);          // entry 2 falls back: it lies in the second 4 GiB segment
    // The index holds only the low 32 bits, while the manifest keeps the full position. An offset
    // of 0x100 after the wrap stands for 0x100000100.
    EXPECT_EQ(c.entries[2].position, (uint64_t(1) << 32) + o2);
    EXPECT_EQ(c.entries[1].position, o1);
    // Every payload sits at its 64-bit position and decodes.
    const int fd = ::open(c.bin.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (const ManifestEntry& e : c.entries) {
        std::vector<uint8_t> payload(e.size);
        // Reads just this entry's bytes at its 64-bit position, without loading the 4 GiB file.
        ASSERT_EQ(::pread(fd, payload.data(), payload.size(), off_t(e.position)), ssize_t(e.size));
        const std::string path = dir.file("entry" + std::to_string(e.index));
        ASSERT_TRUE(testsupport::WriteFile(path, payload));
        // The numbers are drawn into the pictures, so a payload taken from a wrong position would
        // not give the ones the manifest lists.
        EXPECT_EQ(export_test::DecodedFrameNumbers(path, Codec::H264, 64, 48),
                  export_test::ManifestFrameNumbers(e));
    }
    ::close(fd);
    // Encrypting such a file is refused rather than attempted.
    options.password = "pw";
    EXPECT_THROW(WriteExport(options), std::runtime_error);
}

TEST(Damage, BadOptionsAreRefused) {
    TempDir dir;
    // Each case starts from fresh valid options and makes one change, so the exception can be put
    // down to that change.
    auto refused = [&](auto change) {
        ExportOptions options = Options(dir);
        change(options);
        EXPECT_THROW(WriteExport(options), std::runtime_error);
    };
    refused([](ExportOptions& o) { o.cameras.clear(); });
    refused([](ExportOptions& o) { o.cameras[0].indexVersion = 6; });
    // One gap makes two sequences, but three entry counts are given.
    refused([](ExportOptions& o) {
        o.cameras[0].gapsMs = {100};
        o.cameras[0].sequenceEntries = {1, 2, 3};
    });
    // The number of sequences fits now, but 1 + 2 entries are not the camera's six.
    refused([](ExportOptions& o) {
        o.cameras[0].gapsMs = {100};
        o.cameras[0].sequenceEntries = {1, 2};
    });
    refused([](ExportOptions& o) { o.cameras[0].gapsMs = {-5}; });
    refused([](ExportOptions& o) { o.cameras[0].entries = 0; });
    // The first camera is called camera1 by default, so the two would write to the same files.
    refused([](ExportOptions& o) {
        o.cameras.push_back(o.cameras[0]);
        o.cameras[1].fileName = "camera1";
    });
    // Six entries are numbered 0 to 5, so 6 is the first index out of range.
    refused([](ExportOptions& o) { o.damage.entriesPastPayload = {6}; });
    // A wrap shows as an offset below the one before it, and entry 0 has none before it.
    refused([](ExportOptions& o) {
        o.damage.sparseOver4GiB = true;
        o.damage.wrapEntry = 0;
    });
    refused([](ExportOptions& o) { o.cameras[0].sound.bits = 12; });
    // A slash would turn the base name into a path.
    refused([](ExportOptions& o) { o.baseName = "a/b"; });
    // The numbers would run from 16777213 to 16777218, past 16777215, the largest that fits 24
    // bits.
    refused([](ExportOptions& o) { o.cameras[0].firstFrameNumber = (1 << 24) - 3; }); // 6 pictures overflow
    refused([](ExportOptions& o) { o.cameras[0].firstFrameNumber = -1; });
}

} // namespace
