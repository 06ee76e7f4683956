// Export jobs into AVI files: rendering (crop, scale, overlay, preamble) checked through what
// ffmpeg decodes, and the job's statuses for the ways it can end early.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "engine/util/debug_switches.h"
#include "tests/export/export_fixture.h"

namespace {

using make_export::Codec;
using namespace exporttest;

// Mean absolute difference per colour byte in one row, from 0 for equal rows to 255. An average
// lets single bytes stray through lossy coding without hiding a change across the row. Both
// pictures must hold at least row + 1 rows of w * 3 bytes.
double RowDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int row) {
    double sum = 0;
    for (int i = 0; i < w * 3; ++i) {
        const size_t k = static_cast<size_t>(row) * w * 3 + i;
        sum += std::abs(int(a[k]) - int(b[k]));
    }
    return sum / (w * 3);
}

class OverlayBar : public testing::TestWithParam<const char*> {};

// Camera name and time stamp on a 120-row picture: em 8, a bar of 16 + 2 * 8 rows at the top of
// the decoded frames (the compressed entries take upright pictures); the rows below stay.
TEST_P(OverlayBar, DarkensTheTopRowsOnly) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 10, 10, 2));
    options.cameras[0].firstFrameNumber = 0xFFFF00; // white cells in the top rows
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    // Two exports of the same range that differ in the overlay flags alone, so a difference beyond
    // coding noise comes from the overlay.
    AviJob plain, marked;
    ASSERT_TRUE(plain.Run(GetParam(), MakeProvider(m), dir.file("plain.avi"), first, first + 499));
    ASSERT_TRUE(marked.Run(GetParam(), MakeProvider(m), dir.file("marked.avi"), first, first + 499, nullptr,
                           true, true));
    ASSERT_EQ(marked.job.GetStatusText(), L"Done!");
    const auto a = DecodeBgr(plain.path, 160, 120);
    const auto b = DecodeBgr(marked.path, 160, 120);
    // The range holds five source pictures. The first four fill three slots each at 30 frames per
    // second and the last one fills one: 4 * 3 + 1 = 13.
    ASSERT_EQ(a.size(), 13u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t f = 0; f < a.size(); ++f) {
        // Bright pixels under the half-transparent bar come out darker (but where the white
        // text covers them); below the bar the frames agree.
        int bright = 0, darkened = 0;
        for (int row = 0; row < 32; ++row) {
            for (int i = 0; i < 160 * 3; ++i) {
                const size_t k = static_cast<size_t>(row) * 160 * 3 + i;
                // Dark bytes have little left to lose, so coding noise could hide the effect of
                // the bar on them.
                if (a[f][k] < 150)
                    continue;
                ++bright;
                // The limit lies between untouched and halved: a byte of 200 counts when it falls
                // below 150, while half-transparent black would bring it to about 100.
                darkened += b[f][k] < a[f][k] * 0.75;
            }
        }
        double below = 0;
        // Rows 32 to 39 are left out, as lossy coding can spread the edge of the bar into its
        // neighbours.
        for (int row = 40; row < 120; ++row)
            below = std::max(below, RowDifference(a[f], b[f], 160, row));
        // Without bright bytes in the top rows the next check would say nothing about the bar.
        ASSERT_GT(bright, 0);
        EXPECT_GT(darkened, bright / 2) << "frame " << f << ": the bar covers the top rows";
        // The two files are compressed separately, so even rows without overlay differ slightly.
        EXPECT_LT(below, 6) << "frame " << f << ": nothing is drawn below the bar";
    }
}

INSTANTIATE_TEST_SUITE_P(Compressed, OverlayBar, testing::Values("MJPG", "H264", "XVID"));

// A zoom rectangle whose crop needs no scaling: the lossless AVI holds exactly the cropped
// source pictures as ffmpeg decodes the camera's payload file.
TEST(AviJob, LosslessFramesAreTheCroppedSourcePictures) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 10, 10, 2));
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    AviJob job;
    // The upper edge works out at 120 * 100 / 1000 = 12, but the crop starts at row 8, which makes
    // it 64 rows high instead of 60.
    const FrameRect zoom{100, 100, 600, 600}; // 160x120 -> (16, 8)-(96, 72): 80x64
    job.job.SetZoomRect(&zoom);
    ASSERT_TRUE(job.Run("FFV1", MakeProvider(m), dir.file("crop.avi"), first, first + 999));
    ASSERT_EQ(job.job.GetStatusText(), L"Done!");
    auto probe = ProbeStream(job.path);
    EXPECT_EQ(probe["width"], "80");
    EXPECT_EQ(probe["height"], "64");
    const auto frames = DecodeBgr(job.path, 80, 64);
    ASSERT_EQ(frames.size(), 28u); // pictures 0..8 three times each, picture 9 once

    std::string raw;
    // The reference skips the export code entirely: ffmpeg decodes the camera's stream and cuts
    // out 80x64 at (16, 8).
    testsupport::Run("ffmpeg -v error -f h264 -i " + testsupport::ShellQuote(m.cameras[0].bin.string()) +
                         " -vf crop=80:64:16:8 -f rawvideo -pix_fmt bgr24 -",
                     &raw);
    const size_t size = 80 * 64 * 3;
    // Picture 9 is the last one compared, so ten whole pictures must be there before indexing.
    ASSERT_GE(raw.size(), size * 10);
    for (size_t f = 0; f < frames.size(); ++f) {
        // Three AVI frames per source picture: frames 24 to 26 map to picture 8 and frame 27 to
        // picture 9.
        const size_t picture = f / 3;
        int worst = 0;
        // The raw output sits in a string whose char may be signed, so without the cast a byte of
        // 200 would be read as -56.
        for (size_t i = 0; i < size; ++i)
            worst = std::max(worst, std::abs(int(frames[f][i]) - int(uint8_t(raw[picture * size + i]))));
        // Two separate conversions to BGR may round differently, which the small margin allows
        // for; a wrong picture or a shifted crop would exceed it.
        EXPECT_LE(worst, 2) << "AVI frame " << f << " against source picture " << picture;
    }
}

// With several encoder threads a conversion without scaling runs in bands of rows: the frames
// are exactly those of the one-pass conversion (lossless entries, bottom-up rows too).
TEST(AviJob, ConversionInBandsGivesTheFramesOfOnePass) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 10, 10, 2));
    options.cameras[0].width = 640;
    options.cameras[0].height = 480;
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    // Both formats are lossless, so any difference between the runs comes from the conversion and
    // equality can be exact.
    for (const char* fourcc : {"FFV1", "DIB "}) {
        std::vector<std::vector<std::vector<uint8_t>>> frames;
        // One thread comes first because its frames are the reference for the banded runs. The 480
        // rows split into 160 each for three bands and 120 each for four.
        for (int threads : {1, 3, 4}) {
            AviJob job;
            job.job.SetEncoderThreads(threads);
            // Covers the whole picture, so the export keeps its size and needs no scaling.
            const FrameRect zoom{0, 0, 1000, 1000};
            job.job.SetZoomRect(&zoom);
            ASSERT_TRUE(job.Run(fourcc, MakeProvider(m), dir.file("bands.avi"), first, first + 299, nullptr, true));
            ASSERT_EQ(job.job.GetStatusText(), L"Done!");
            // The next run writes to the same path, so the frames are read back before it starts.
            frames.push_back(DecodeBgr(job.path, 640, 480));
            // Empty results would compare equal and hide a failed decode.
            ASSERT_FALSE(frames.back().empty());
        }
        EXPECT_TRUE(frames[1] == frames[0]) << fourcc << ": 3 bands";
        EXPECT_TRUE(frames[2] == frames[0]) << fourcc << ": 4 bands";
    }
}

TEST(AviJob, ZoomRectangleIsOrderedAndConstrained) {
    struct Row {
        FrameRect perMille;
        CNormalizedRect expected;
    };
    // Swapped corners are put in order. A rectangle that sticks out is moved back with its size
    // kept: -200 to 300 becomes 0 to 0.5, and 800 to 1300 becomes 0.5 to 1. One wider than the
    // picture is cut to the full width.
    const std::vector<Row> rows = {
        {{600, 600, 100, 100}, {0.1f, 0.1f, 0.6f, 0.6f}},
        {{-200, 100, 300, 500}, {0.f, 0.1f, 0.5f, 0.5f}},
        {{800, 0, 1300, 1000}, {0.5f, 0.f, 1.f, 1.f}},
        {{-500, 0, 1500, 1000}, {0.f, 0.f, 1.f, 1.f}},
    };
    for (const Row& row : rows) {
        CAviCreator job;
        job.SetZoomRect(&row.perMille);
        const CNormalizedRect& z = job.GetZoomRect();
        EXPECT_FLOAT_EQ(z.x, row.expected.x);
        EXPECT_FLOAT_EQ(z.y, row.expected.y);
        EXPECT_FLOAT_EQ(z.x2, row.expected.x2);
        EXPECT_FLOAT_EQ(z.y2, row.expected.y2);
    }
    CAviCreator job;
    EXPECT_EQ(job.GetProgress(), 0.f) << "before the start";
    EXPECT_FALSE(job.IsRunning());
    const FrameRect zeros{};
    job.SetZoomRect(&zeros);
    job.SetZoomRect(nullptr);
    // After an all-zero rectangle and then a null one, the right edge is still that of the whole
    // picture.
    EXPECT_FLOAT_EQ(job.GetZoomRect().x2, 1.f);
}

// Ways an AVI job ends without a file: each with its own status, through the callback once,
// and nothing left in the output folder.
TEST(AviJob, RefusalsEndWithTheirStatusAndNoFile) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::Jpeg, 10, 1, 5));
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    // A folder of its own, because the database lies in the temporary folder and would keep the
    // listing from being empty.
    const std::string out = dir.file("out");
    ASSERT_EQ(system(("mkdir " + out).c_str()), 0);
    struct Row {
        const char* name;
        const char* fourcc;
        std::string path;
        FrameRect zoom;
        std::wstring status;
    };
    // Each row breaks one condition and leaves the rest valid. The small crop is 40 per mille of
    // 160x120, about 6 by 5 pixels, which is under the minimum and is reported as 0x0. The long
    // name passes the 255 bytes that common file systems allow.
    const std::vector<Row> rows = {
        {"unknown handler", "XXXX", out + "/a.avi", {}, L"Unknown AVI Codec"},
        {"crop under 8 pixels",
         "MJPG",
         out + "/a.avi",
         {0, 0, 40, 40},
         L"Encoder does not support 0x0 resolution"},
        {"folder missing", "MJPG", out + "/none/a.avi", {}, L"Error: The export folder cannot be written."},
        {"name too long",
         "MJPG",
         out + "/" + std::string(300, 'x') + ".avi",
         {},
         L"Error: The file name is too long."},
    };
    for (const Row& row : rows) {
        AviJob job;
        job.job.SetZoomRect(&row.zoom);
        // Run returns true even though these jobs fail, so its result does not tell how the export
        // went; the status and the error flag do.
        ASSERT_TRUE(job.Run(row.fourcc, MakeProvider(m), row.path, first, first + 400)) << row.name;
        EXPECT_EQ(job.job.GetStatusText(), row.status) << row.name;
        EXPECT_TRUE(job.job.HasError()) << row.name;
        // Progress reaches the end on failure as well, so a display that waits for 100 does not
        // hang.
        EXPECT_EQ(job.job.GetProgress(), 100.f) << row.name;
        EXPECT_TRUE(ListFolder(out).empty()) << row.name;
    }
}

// With verbose tracing the start appends its line, in 16-bit characters, to the AVI's trace file.
TEST(AviJob, VerboseTracingNotesTheStart) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::Jpeg, 10, 1, 3));
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    DebugVerbose(1, true);
    AviJob job;
    const bool ran = job.Run("MJPG", MakeProvider(m), dir.file("traced.avi"), first, first + 199);
    // Switched off before the assertion, which would leave the test on failure and keep tracing on
    // for later ones.
    DebugVerbose(1, false);
    ASSERT_TRUE(ran);
    std::string expected;
    // Each ASCII character becomes its own byte followed by a zero, low byte first.
    for (char c : std::string("AVI export start\r\n")) {
        expected += c;
        expected += '\0';
    }
    const std::vector<uint8_t> trace = testsupport::ReadFile(dir.file("traced.avi.debug.txt"));
    // Compares the whole content, so a byte order mark or a second line would fail too.
    EXPECT_EQ(std::string(trace.begin(), trace.end()), expected);
}

// A provider that counts its log-ins.
class CountingProvider : public CVistranaVideoDBProvider {
public:
    // The count sits in the test and is reached through a pointer, so it can be read after the job
    // without touching the provider. The integer must outlive the provider.
    explicit CountingProvider(int* logins) : logins_(logins) {}
    // Counts attempts, successful or not, and passes on to the real log-in so that the export
    // works as usual.
    bool Login() override {
        ++*logins_;
        return CVistranaVideoDBProvider::Login();
    }

private:
    int* logins_;
};

TEST(AviJob, AProviderLoggedInByTheCallerIsNotLoggedInAgain) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::Jpeg, 10, 1, 5));
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    // One log-in is right in both rounds: made by the job in the first, by the test in the second.
    // A job that ignored the flag would give 2.
    for (bool loggedIn : {false, true}) {
        int logins = 0;
        auto* provider = new CountingProvider(&logins);
        // The address is set before the log-in, which in one round happens right here.
        provider->SetURL(MakeDatabaseAddress(L"", 64, Wide(m.cameras[0].basePath.string())));
        if (loggedIn) {
            ASSERT_TRUE(provider->Login());
        }
        AviJob job;
        // The flag has to be given before Run, which would otherwise log in on its own.
        job.job.SetProviderLoggedIn(loggedIn);
        ASSERT_TRUE(job.Run("MJPG", provider, dir.file("once.avi"), first, first + 299));
        EXPECT_EQ(job.job.GetStatusText(), L"Done!");
        EXPECT_EQ(logins, 1);
    }
}

// The camera's privacy masks are burnt into every exported frame (the job decodes the queued
// frames itself, so they never pass the provider's cache). Probes in 1/16 of the picture.
TEST(AviJob, PrivacyMasksAreInEveryFrame) {
    // Two triangles together cover the square from (0, 0) to (1, -1). As the probes show, the
    // origin is the middle of the picture and y points up, so this is the lower right quarter.
    const char* polygon =
        "tess_begin:\nt: 4\nc: 6\nv: 0, 0, 0\nv: 1, 0, 0\nv: 1, -1, 0\nv: 0, 0, 0\nv: 1, -1, "
        "0\nv: 0, -1, 0\ntess_end:\n";
    // Of the four rows of four cells one cell is set, the first in the last row, which is the
    // lower left corner.
    const char* grid = "PrivacyMask:\ncorner;4x4;0000;0000;0000;1000";
    std::vector<std::vector<std::vector<uint8_t>>> exports;
    // The unmasked export comes first and ends up at index 0, where the comparison expects it.
    for (bool masked : {false, true}) {
        testsupport::TempDir dir;
        make_export::ExportOptions options;
        options.cameras.push_back(Camera(Codec::H264, 10, 10, 2));
        if (masked) {
            options.cameras[0].polygonMask = polygon;
            options.cameras[0].gridMask = grid;
        }
        const make_export::Manifest m = WriteDb(dir, options);
        const int64_t first = m.cameras[0].entries[0].startMs;
        AviJob job;
        // A lossless format, so bytes outside the masks can be required to be identical.
        ASSERT_TRUE(job.Run("FFV1", MakeProvider(m), dir.file("m.avi"), first, first + 999));
        ASSERT_EQ(job.job.GetStatusText(), L"Done!");
        exports.push_back(DecodeBgr(job.path, 160, 120));
    }
    ASSERT_EQ(exports[0].size(), 28u);
    ASSERT_EQ(exports[1].size(), exports[0].size());
    struct Probe {
        int x, y;
        bool masked;
    };
    for (size_t f = 0; f < exports[0].size(); ++f) {
        // Two probes lie inside a mask, one for each kind. The other two lie just outside the grid
        // cell: (2, 9) above it, and (6, 13) between it and the polygon.
        for (const Probe& probe :
             {Probe{12, 12, true}, Probe{2, 14, true}, Probe{2, 9, false}, Probe{6, 13, false}}) {
            // Byte offset of the probed pixel: (12, 12) is column 120 in row 90, so (90 * 160 +
            // 120) * 3 = 43560.
            const size_t at = (static_cast<size_t>(120 * probe.y / 16) * 160 + 160 * probe.x / 16) * 3;
            const std::vector<uint8_t> plain(exports[0][f].begin() + at, exports[0][f].begin() + at + 3);
            const std::vector<uint8_t> masked(exports[1][f].begin() + at, exports[1][f].begin() + at + 3);
            if (probe.masked) {
                EXPECT_EQ(masked, std::vector<uint8_t>(3, 0))
                    << "frame " << f << " probe " << probe.x << "," << probe.y;
                // Shows that the picture was not black there anyway, which would make the check
                // above pass without a mask.
                EXPECT_NE(plain, masked) << "frame " << f;
            } else {
                EXPECT_EQ(plain, masked) << "frame " << f << " probe " << probe.x << "," << probe.y;
            }
        }
    }
}

// Preamble pages: each written for 3 seconds (90 frames at 30 per second) before the video; a
// long text fills page after page and a word wider than the page is broken between characters.
TEST(AviJob, PreamblePagesComeFirstForThreeSecondsEach) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::Jpeg, 10, 1, 3));
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    std::wstring longText;
    for (int i = 0; i < 240; ++i)
        longText += L"Exported evidence line " + std::to_wstring(i) + L" ";
    struct Row {
        std::wstring text;
        bool manyPages;
    };
    // The three texts cover a single page, wrapping at blanks over several pages, and a word of
    // 2000 letters that offers no blank to wrap at.
    for (const Row& row : {Row{L"Tavix Vistrana Video Export\nHost: station\nUser: operator", false},
                           Row{longText, true}, Row{std::wstring(2000, L'W'), true}}) {
        AviJob job;
        ASSERT_TRUE(
            job.Run("MJPG", MakeProvider(m), dir.file("pre.avi"), first, first + 199, row.text.c_str()));
        ASSERT_EQ(job.job.GetStatusText(), L"Done!");
        const auto& pages = job.job.GetPreamblePages();
        // The first page is read further down, so there has to be one.
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(pages.size() > 1, row.manyPages);
        EXPECT_EQ(job.job.GetPreambleFrameCount(), 90 * static_cast<int>(pages.size()));
        // With a single page this makes 94 frames, of which the last 4 are video.
        const int total = 90 * static_cast<int>(pages.size()) + 4; // pictures 0, 1 (3 slots), 2 (1)
        EXPECT_EQ(ProbeStream(job.path)["nb_read_packets"], std::to_string(total));
        // White text on the first page, starting below 3.5 % of the height.
        const QImage& page = pages.front();
        // A row counts as soon as one of its pixels is brighter than mid grey; -1 means that no
        // such row has been found yet.
        int whiteRows = 0, firstWhite = -1;
        for (int y = 0; y < page.height(); ++y) {
            bool white = false;
            for (int x = 0; x < page.width(); ++x)
                white |= qGray(page.pixel(x, y)) > 128;
            if (white && firstWhite < 0)
                firstWhite = y;
            whiteRows += white;
        }
        EXPECT_GT(whiteRows, 0);
        EXPECT_GE(firstWhite, 4);
        const auto frames = DecodeBgr(job.path, 160, 120);
        ASSERT_EQ(frames.size(), static_cast<size_t>(total));
        EXPECT_EQ(FrameNumber(frames[0], 160, 120), -1) << "a preamble page, not a picture";
        // The first frame after the pages shows picture 0, so the preamble goes in front of the
        // video and replaces none of it.
        EXPECT_EQ(FrameNumber(frames[total - 4], 160, 120), 0);
    }
}

} // namespace
