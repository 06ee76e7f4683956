// Still-frame exports: one JPEG file per picture, named by its local start time, that djpeg
// decodes to the picture's frame number, with the quantisation tables of the quality.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>

#include "tests/export/export_fixture.h"

namespace {

using make_export::Codec;
using namespace exporttest;

// The luminance table of the JPEG standard (natural order) and the zig-zag order of DQT.
const int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                            14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                            18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The first quantisation table of a JPEG file in zig-zag order (empty when there is none).
std::vector<int> FirstTable(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 2; i + 4 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB && i + 5 + 64 <= jpeg.size() && (jpeg[i + 4] >> 4) == 0)
            return std::vector<int>(jpeg.begin() + static_cast<std::ptrdiff_t>(i + 5),
                                    jpeg.begin() + static_cast<std::ptrdiff_t>(i + 5 + 64));
    }
    return {};
}

// The table a baseline encoder writes for a quality of 1..100 (the common scaling of the
// standard's table).
std::vector<int> TableOfQuality(int q) {
    const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
    std::vector<int> table(64);
    for (int i = 0; i < 64; ++i)
        table[i] = std::clamp((kLuminance[kZigZag[i]] * scale + 50) / 100, 1, 255);
    return table;
}

// Frame number of a JPEG file as djpeg decodes it (-1 when it does not decode).
int64_t DecodedNumber(const std::string& file) {
    std::string ppm;
    if (testsupport::Run("djpeg -pnm " + testsupport::ShellQuote(file), &ppm) != 0)
        return -1;
    int w = 0, h = 0, max = 0, offset = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &max, &offset) != 3 || w <= 0 || h <= 0)
        return -1;
    const size_t start = static_cast<size_t>(offset) + 1;
    if (ppm.size() < start + static_cast<size_t>(w) * h * 3)
        return -1;
    return make_export::ReadFrameNumberFromBgr(reinterpret_cast<const uint8_t*>(ppm.data() + start), w, h,
                                               w * 3);
}

std::string StillName(int64_t ms) {
    std::string name;
    for (wchar_t c : CTimestamp(ms).ToFileNameString())
        name += static_cast<char>(c);
    return name;
}

struct StillJob {
    CAviCreator job;
    JobWatch watch;
    bool Run(VideoProvider* provider, const std::string& folder, int64_t t0, int64_t t1, int quality) {
        TestApplication();
        job.SetQuality(quality);
        job.SetStatusCallback(&JobWatch::Callback, &watch);
        job.StartFrames(provider, Wide(folder).c_str(), CTimestamp(t0), CTimestamp(t1), false, false);
        const bool ended = watch.WaitEnded();
        job.Stop();
        return ended && watch.calls == 1;
    }
};

make_export::Manifest JpegCamera(const testsupport::TempDir& dir, int entries) {
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::Jpeg, 10, 1, entries));
    return WriteDb(dir, options);
}

TEST(StillFrames, ARangeGivesOneFilePerPicture) {
    testsupport::TempDir dir;
    const make_export::Manifest m = JpegCamera(dir, 6);
    const int64_t first = m.cameras[0].entries[0].startMs;
    const std::string out = dir.file("stills");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    StillJob still;
    ASSERT_TRUE(still.Run(MakeProvider(m), out, first, first + 499, 6600));
    EXPECT_EQ(still.job.GetStatusText(), L"Done!");
    EXPECT_EQ(still.job.GetResultLink(), L"openfolder:" + Wide(out));
    EXPECT_EQ(still.job.GetOutputPath(), Wide(out + "/Multiple JPG Files"));
    std::vector<std::string> expected;
    for (int k = 0; k < 5; ++k)
        expected.push_back(StillName(first + k * 100) + ".jpg");
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(ListFolder(out), expected);
    for (int k = 0; k < 5; ++k) {
        const std::string file = out + "/" + StillName(first + k * 100) + ".jpg";
        EXPECT_EQ(DecodedNumber(file), k) << file;
        EXPECT_EQ(FirstTable(testsupport::ReadFile(file)), TableOfQuality(66)) << file;
    }
}

TEST(StillFrames, QuantisationFollowsTheQuality) {
    testsupport::TempDir dir;
    const make_export::Manifest m = JpegCamera(dir, 3);
    const int64_t t = m.cameras[0].entries[1].startMs + 34;
    struct Row {
        int quality, jpegQuality;
    };
    for (const Row& row : {Row{10000, 100}, Row{6600, 66}, Row{3300, 33}, Row{0, 100}}) {
        const std::string out = dir.file("q" + std::to_string(row.quality));
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        StillJob still;
        ASSERT_TRUE(still.Run(MakeProvider(m), out, t, t, row.quality));
        ASSERT_EQ(still.job.GetStatusText(), L"Done!");
        EXPECT_EQ(still.job.GetFrameRate(), 0.f);
        const std::string file = out + "/" + StillName(t - 34) + ".jpg";
        EXPECT_EQ(still.job.GetResultLink(), L"openfile:" + Wide(file));
        EXPECT_EQ(ListFolder(out).size(), 1u);
        EXPECT_EQ(DecodedNumber(file), 1);
        EXPECT_EQ(FirstTable(testsupport::ReadFile(file)), TableOfQuality(row.jpegQuality)) << row.quality;
    }
}

// Two stills of one name (the autumn hour, equal milliseconds): the later one gets "_1", "_2";
// a file that was there stays as it was.
TEST(StillFrames, ACollisionAddsANumberAndKeepsTheOtherFile) {
    testsupport::TempDir dir;
    const make_export::Manifest m = JpegCamera(dir, 3);
    const int64_t t = m.cameras[0].entries[1].startMs;
    const std::string out = dir.file("stills");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const std::string name = StillName(t);
    ASSERT_TRUE(testsupport::WriteFile(out + "/" + name + ".jpg", "mine", 4));
    for (const char* suffix : {"_1", "_2"}) {
        StillJob still;
        ASSERT_TRUE(still.Run(MakeProvider(m), out, t, t, 10000));
        ASSERT_EQ(still.job.GetStatusText(), L"Done!");
        EXPECT_EQ(still.job.GetOutputPath(), Wide(out + "/" + name + suffix + ".jpg"));
        EXPECT_EQ(DecodedNumber(out + "/" + name + suffix + ".jpg"), 1);
    }
    EXPECT_EQ(testsupport::ReadFile(out + "/" + name + ".jpg"), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
    EXPECT_EQ(ListFolder(out).size(), 3u);
}

// A still that cannot be saved (here every name it may take is held by an earlier file, which is
// never replaced) is counted and the export goes on with the next picture; the final status says
// how many are missing.
TEST(StillFrames, AStillThatCannotBeSavedIsCountedAndTheOthersAreWritten) {
    testsupport::TempDir dir;
    const make_export::Manifest m = JpegCamera(dir, 6);
    const int64_t first = m.cameras[0].entries[0].startMs;
    const std::string out = dir.file("stills");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const std::vector<int> blocked = {1, 3};
    size_t held = 0;
    for (int k : blocked) {
        const std::string base = out + "/" + StillName(first + k * 100);
        for (int n = 0; n < 10000; ++n, ++held)
            ASSERT_TRUE(testsupport::WriteFile(base + (n == 0 ? "" : "_" + std::to_string(n)) + ".jpg", "held", 4));
    }
    StillJob still;
    ASSERT_TRUE(still.Run(MakeProvider(m), out, first, first + 499, 6600));
    EXPECT_EQ(still.job.GetStatusText(),
              L"Done! Stills not written: 2 of 5 pictures could not be saved as JPEG files.");
    EXPECT_FALSE(still.job.HasError());
    EXPECT_EQ(still.job.GetStillsNotWrittenCount(), 2);
    EXPECT_EQ(ListFolder(out).size(), held + 3);
    for (int k : {0, 2, 4})
        EXPECT_EQ(DecodedNumber(out + "/" + StillName(first + k * 100) + ".jpg"), k) << k;
    EXPECT_EQ(testsupport::ReadFile(out + "/" + StillName(first + 100) + "_9999.jpg"),
              std::vector<uint8_t>({'h', 'e', 'l', 'd'}));
}

// A disk that takes no still at all (a file-size limit stands for a full disk): every picture
// is tried, none is written, and the export ends with an error. Run in a child process so the
// limit holds for it alone.
TEST(StillFrames, AnExportThatSavesNoStillEndsWithAnError) {
    testsupport::TempDir dir;
    const make_export::Manifest m = JpegCamera(dir, 6);
    const int64_t first = m.cameras[0].entries[0].startMs;
    const std::string out = dir.file("stills");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    TestApplication();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1, 1};
        setrlimit(RLIMIT_FSIZE, &limit);
        int code = 1;
        {
            StillJob still;
            if (!still.Run(MakeProvider(m), out, first, first + 499, 6600))
                code = 3;
            else if (still.job.GetStatusText() == L"Error: Failed to save a JPEG file." && still.job.HasError() &&
                     still.job.GetStillsNotWrittenCount() == 5)
                code = 0;
            else
                fprintf(stderr, "status: %ls, not written %lld\n", still.job.GetStatusText().c_str(),
                        static_cast<long long>(still.job.GetStillsNotWrittenCount()));
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another status or count, 3: the job did not end once";
    EXPECT_TRUE(ListFolder(out).empty());
}

} // namespace
