// The .wav writer (canonical header, exclusive creation, no-replace rename, nothing left on a
// failure) and the range cutter, checked against ffprobe and the source bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio/wav_file2.h"
#include "tests/engine/audio/audio_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Reads a little-endian 32-bit value; the caller makes sure that four bytes exist at the offset.
// The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 does not
// fit in an int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// The 16-bit counterpart, low byte first: the bytes 0x34 0x12 give 0x1234.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Counts regular files directly in the folder, whatever their names, so a leftover temporary file
// is noticed too. Each comparison adds 0 or 1.
size_t FileCount(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        n += e.is_regular_file();
    return n;
}

TEST(WavFile2, WritesTheCanonicalHeaderWithWholeFrames) {
    testsupport::TempDir dir;
    const std::string path = dir.file("out.wav");
    WavFile2 writer;
    // The arguments are format tag (1 is PCM), sample rate, bits and channels. Two channels of 16
    // bits make a frame of 4 bytes.
    writer.SetFormat(1, 22050, 16, 2);
    ASSERT_EQ(writer.Open(path), 0);
    EXPECT_FALSE(fs::exists(path)) << "the target appears only when complete";
    // 1003 is deliberately not a multiple of the 4-byte frame: 250 whole frames make 1000 bytes,
    // and 3 are left over.
    std::vector<uint8_t> data(1003);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 3);
    ASSERT_TRUE(writer.Write(data.data(), data.size()));
    ASSERT_TRUE(writer.Close());
    const std::vector<uint8_t> out = testsupport::ReadFile(path);
    // The 3 odd bytes stay in the file, although the sizes in the header leave them out.
    ASSERT_EQ(out.size(), 44u + 1003u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RIFF");
    // The RIFF size counts what follows its own field: 36 more header bytes and 1000 data bytes.
    EXPECT_EQ(U32(out, 4), 1000u + 36u);
    EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(U32(out, 16), 16u);
    EXPECT_EQ(U16(out, 20), 1);
    EXPECT_EQ(U16(out, 22), 2);
    EXPECT_EQ(U32(out, 24), 22050u);
    EXPECT_EQ(U32(out, 28), 22050u * 4);
    EXPECT_EQ(U16(out, 32), 4);
    EXPECT_EQ(U16(out, 34), 16);
    EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 40), "data");
    EXPECT_EQ(U32(out, 40), 1000u) << "rounded down to whole frames";
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + 44));
    // ffprobe reads the header independently of the offsets used above; it has to be installed for
    // the test to pass.
    std::string probe;
    ASSERT_EQ(testsupport::Run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:"
                               "stream=duration_ts -of default=nw=1 " +
                                   testsupport::ShellQuote(path),
                               &probe),
              0);
    EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=22050"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    EXPECT_EQ(FileCount(dir.path()), 1u);
}

TEST(WavFile2, NeverReplacesAndLeavesNothingOnFailure) {
    testsupport::TempDir dir;
    const std::string taken = dir.file("taken.wav");
    ASSERT_TRUE(testsupport::WriteFile(taken, std::vector<uint8_t>{1, 2, 3}));
    WavFile2 writer;
    writer.SetFormat(1, 8000, 16, 1);
    // Open returns 0 or an error code, and an existing target gives EEXIST. The same writer can be
    // opened again after a failure, as the steps below do.
    EXPECT_EQ(writer.Open(taken), EEXIST);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_NE(writer.Open(dir.file("missing/x.wav")), 0);

    // The target appears while the file is written: Close refuses to replace it.
    const std::string late = dir.file("late.wav");
    ASSERT_EQ(writer.Open(late), 0);
    ASSERT_TRUE(writer.Write("abcd", 4));
    // Open succeeded because the name was still free, so the check has to be repeated when the
    // finished file gets its name. The other file's single byte must survive.
    ASSERT_TRUE(testsupport::WriteFile(late, std::vector<uint8_t>{9}));
    EXPECT_FALSE(writer.Close());
    EXPECT_EQ(testsupport::ReadFile(late), std::vector<uint8_t>{9});

    // Abandoned and destroyed writers leave nothing.
    ASSERT_EQ(writer.Open(dir.file("dropped.wav")), 0);
    writer.Abandon();
    {
        // Leaving the scope without Close runs the destructor, which must remove the partial file.
        WavFile2 unfinished;
        unfinished.SetFormat(1, 8000, 16, 1);
        ASSERT_EQ(unfinished.Open(dir.file("unfinished.wav")), 0);
        ASSERT_TRUE(unfinished.Write("abcd", 4));
    }
    EXPECT_EQ(testsupport::ReadFile(taken), (std::vector<uint8_t>{1, 2, 3}));
    // The two are taken.wav and late.wav, both written by the test itself.
    EXPECT_EQ(FileCount(dir.path()), 2u) << "only the two files that were there";

    // Renaming follows the same rule: a taken name is refused and the source stays, so the next
    // call can still move it.
    EXPECT_FALSE(WavFile2::RenameFile(late, taken));
    EXPECT_TRUE(WavFile2::RenameFile(late, dir.file("moved.wav")));
    EXPECT_FALSE(WavFile2::FileExists(late));
}

// Times map to bytes in proportion to the recording's span: 32000 bytes over 1000 ms is 32 bytes
// per ms, so 250 to 750 ms gives bytes 8000 to 24000.
TEST(WavFile2, CutRangeCopiesTheProportionalSpan) {
    testsupport::TempDir dir;
    audiotest::WavSpec spec;
    spec.channels = 2;
    spec.frames = 8000; // one second, 4 bytes a frame: 32000 data bytes
    // An extra chunk before the data moves it away from offset 44, so the cutter has to find the
    // data chunk instead of assuming a fixed header size.
    spec.listBeforeData = true;
    const std::string source = dir.file("src.wav");
    ASSERT_TRUE(testsupport::WriteFile(source, audiotest::BuildWav(spec)));
    const std::vector<uint8_t> data = audiotest::RampData(spec);
    const CTimestamp start(1000000);
    const CTimestamp end = start + 1000;
    struct Row {
        int64_t fromMs, toMs;
        bool ok;
        uint64_t first, last; // expected data span
    };
    const Row rows[] = {
        {250, 750, true, 8000, 24000},   {750, 250, true, 8000, 24000}, // reversed
        {-500, 100, true, 0, 3200},                                     // clamped to the start
        {333, 2000, true, 10656, 32000}, // 10656 = 333 x 32 rounded down to a frame
        {400, 400, false, 0, 0},         // empty span
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fromMs);
        // Each row gets its own target, since an existing file is never replaced.
        const std::string target = dir.file("cut" + std::to_string(n++) + ".wav");
        WavFile2 cutter;
        EXPECT_EQ(cutter.CutRange(source, target, start, start + row.fromMs, start + row.toMs, end), row.ok);
        if (!row.ok) {
            EXPECT_FALSE(fs::exists(target));
            continue;
        }
        const std::vector<uint8_t> out = testsupport::ReadFile(target);
        // The cut has a plain 44-byte header, so the source's extra chunk is not carried over.
        ASSERT_EQ(out.size(), 44 + (row.last - row.first));
        EXPECT_TRUE(
            std::equal(out.begin() + 44, out.end(), data.begin() + static_cast<ptrdiff_t>(row.first)));
    }
    WavFile2 cutter;
    // With the end equal to the start there is no duration to divide by, so no proportion exists
    // and the cut is refused.
    EXPECT_FALSE(cutter.CutRange(source, dir.file("x.wav"), start, start, end, start)) << "no span";
    EXPECT_FALSE(cutter.CutRange(dir.file("none.wav"), dir.file("y.wav"), start, start, end, end));
    cutter.StartCut(source, dir.file("worker.wav"), start, start, end, end);
    // The result is fetched before the file is read, as the file must be complete by then. The
    // full range copies all 32000 data bytes.
    EXPECT_TRUE(cutter.CutResult());
    EXPECT_EQ(testsupport::ReadFile(dir.file("worker.wav")).size(), 44u + 32000u);
}

} // namespace
