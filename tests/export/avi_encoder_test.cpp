// The AVI writer against the command-line tools: what ffprobe reads from the header and the
// packets, and what ffmpeg decodes from the frames.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "export/avi_encoder.h"
#include "tests/export/export_fixture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace {

using namespace exporttest;

// Picture k: white top quarter (the overlay side), black bottom quarter, a colour ramp
// between that changes with k.
std::vector<uint8_t> Picture(int w, int h, int k) {
    // Rows are packed without padding, so pixel (x, y) starts at byte (y * w + x) * 3; the other
    // helpers and the comparisons with decoded frames rely on this layout.
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
            // With h = 64 the white band is rows 0 to 15 and the black one rows 48 to 63, so the
            // first and last rows tell an upright picture from a flipped one.
            if (y < h / 4) {
                p[0] = p[1] = p[2] = 255;
            } else if (y >= h - h / 4) {
                p[0] = p[1] = p[2] = 0;
            } else {
                // The casts wrap modulo 256. At x = 10, y = 20, k = 1 the bytes are 30 + 17 = 47,
                // 100 + 29 = 129 and 60 + 7 = 67; the k terms make consecutive pictures differ
                // across the whole ramp, so a frame out of order shows up in the lossless
                // comparison.
                p[0] = static_cast<uint8_t>(x * 3 + k * 17);
                p[1] = static_cast<uint8_t>(y * 5 + k * 29);
                p[2] = static_cast<uint8_t>((x + y) * 2 + k * 7);
            }
        }
    }
    return bgr;
}

// Widens packed 3-byte pixels to 4 bytes in the same channel order, with 255 as the fourth byte. A
// 96 x 64 picture grows from 18432 to 24576 bytes, which gives rows of w * 4 bytes.
std::vector<uint8_t> ToRgb32(const std::vector<uint8_t>& bgr) {
    std::vector<uint8_t> out(bgr.size() / 3 * 4);
    for (size_t i = 0, j = 0; i < bgr.size(); i += 3, j += 4) {
        out[j] = bgr[i];
        out[j + 1] = bgr[i + 1];
        out[j + 2] = bgr[i + 2];
        out[j + 3] = 255;
    }
    return out;
}

// Averages over the three channels of one row: 255 for a white row and 0 for a black one before
// any coding loss.
double RowMean(const std::vector<uint8_t>& bgr, int w, int row) {
    double sum = 0;
    for (int i = 0; i < w * 3; ++i)
        sum += bgr[static_cast<size_t>(row) * w * 3 + i];
    return sum / (w * 3);
}

// Finds the list position of a codec by its code, because Open takes a position. The list is
// enumerated first, and -1 means the codec is not in it.
int IndexOf(CAVIEncoder& encoder, uint32_t fourcc) {
    const int n = encoder.EnumCodecs();
    for (int i = 0; i < n; ++i)
        if (encoder.GetCodecFourcc(i) == fourcc)
            return i;
    return -1;
}

TEST(AviEncoder, ListsTheFixedEntriesInOrder) {
    CAVIEncoder encoder;
    const int n = encoder.EnumCodecs();
    const std::vector<std::string> order = {"MJPG", "H264", "XVID", "MP42", "HFYU", "FFV1", "ULRG", "DIB "};
    std::vector<std::string> listed;
    for (int i = 0; i < n; ++i) {
        const uint32_t f = encoder.GetCodecFourcc(i);
        // The code holds its first character in the lowest byte, so shifting by 0, 8, 16 and 24
        // gives the letters in reading order.
        listed.push_back(std::string{char(f), char(f >> 8), char(f >> 16), char(f >> 24)});
        EXPECT_FALSE(encoder.GetCodecDescription(i).empty());
    }
    EXPECT_EQ(listed, order); // every encoder of the list is in the FFmpeg that CI installs
    // The position one past the end must yield an empty description and a zero code instead of
    // reading beyond the list.
    EXPECT_EQ(encoder.GetCodecDescription(n), L"");
    EXPECT_EQ(encoder.GetCodecFourcc(n), 0u);
    EXPECT_EQ(encoder.GetCodecDescription(n - 1), L"Full frames (uncompressed)");
    // Enumerating again must give the same count; a list that grew on each call would shift or
    // repeat entries.
    EXPECT_EQ(encoder.EnumCodecs(), n);
}

// One row of expectations per codec: the code selects the encoder, the other fields are compared
// with the finished file.
struct CodecRow {
    const char* fourcc;
    const char* codecName; // as ffprobe names the stream's codec
    const char* tag;       // the format's compression field as ffprobe shows it
    // When set, decoded frames must equal the written pictures byte for byte; otherwise just the
    // brightness of the top and bottom rows is checked.
    bool lossless;
};

// GoogleTest finds this overload through the type's namespace and prints the code in failure
// messages instead of the struct's raw bytes.
void PrintTo(const CodecRow& row, std::ostream* os) { *os << row.fourcc; }

class EveryEntry : public testing::TestWithParam<CodecRow> {};

TEST_P(EveryEntry, WritesKeyFramesAtTheRateUprightAndCountedInTheHeader) {
    const CodecRow& row = GetParam();
    testsupport::TempDir dir;
    CAVIEncoder encoder;
    const int index = IndexOf(encoder, Fourcc(row.fourcc));
    ASSERT_GE(index, 0);
    constexpr int w = 96, h = 64;
    const std::string file = dir.file("clip.avi");
    encoder.SetQuality(10000);
    encoder.SetThreadCount(2); // encoders that hold frames back are drained by Close
    ASSERT_TRUE(encoder.Open(index, Wide(file).c_str(), 25, w, h, true));
    EXPECT_FALSE(Exists(file)) << "the file appears only when it is complete";
    std::vector<std::vector<uint8_t>> written;
    for (int k = 0; k < 6; ++k) {
        const std::vector<uint8_t> bgr = Picture(w, h, k);
        // Even pictures go in as one packed frame, odd ones as a 32-bit image that stands for
        // three frames: 3 * 1 + 3 * 3 = 12 frames from six pictures.
        if (k % 2 == 0) {
            ASSERT_TRUE(encoder.WriteFrame(bgr.data()));
            written.push_back(bgr);
        } else {
            const std::vector<uint8_t> rgb32 = ToRgb32(bgr);
            ASSERT_TRUE(encoder.WriteImage(rgb32.data(), w * 4, 3));
            // The repeats are recorded one by one, so written[i] lines up with decoded frame i
            // below.
            written.insert(written.end(), 3, bgr);
        }
    }
    ASSERT_TRUE(encoder.Close());
    EXPECT_TRUE(encoder.Close()) << "a second close changes nothing";
    EXPECT_EQ(encoder.GetFramesWritten(), 12);
    // The listing must hold the finished clip alone, so any working file left beside it fails
    // here.
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"clip.avi"});

    auto probe = ProbeStream(file);
    // nb_frames is taken from the header while nb_read_packets is counted by reading the stream;
    // comparing both with 12 catches a header that disagrees with the content.
    EXPECT_EQ(probe["nb_frames"], "12");
    EXPECT_EQ(probe["nb_read_packets"], "12");
    EXPECT_EQ(probe["r_frame_rate"], "25/1");
    EXPECT_EQ(probe["codec_tag_string"], row.tag);
    EXPECT_EQ(probe["codec_name"], row.codecName);
    EXPECT_EQ(probe["width"], std::to_string(w));
    EXPECT_EQ(probe["height"], std::to_string(h));
    // No packet may depend on another, so each frame can be decoded by itself.
    EXPECT_EQ(NonKeyPackets(file), 0);

    const auto decoded = DecodeBgr(file, w, h);
    ASSERT_EQ(decoded.size(), written.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        // The limits 200 and 50 leave room for coding loss around 255 and 0, yet a flipped picture
        // would swap the two means and fail both checks.
        EXPECT_GT(RowMean(decoded[i], w, 0), 200) << "frame " << i << ": the top row is on top";
        EXPECT_LT(RowMean(decoded[i], w, h - 1), 50) << "frame " << i;
        if (row.lossless) {
            EXPECT_TRUE(decoded[i] == written[i]) << "frame " << i << " differs from the picture written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EveryEntry,
    testing::Values(CodecRow{"MJPG", "mjpeg", "MJPG", false}, CodecRow{"H264", "h264", "H264", false},
                    CodecRow{"XVID", "mpeg4", "XVID", false}, CodecRow{"MP42", "msmpeg4v2", "MP42", false},
                    CodecRow{"HFYU", "huffyuv", "HFYU", true}, CodecRow{"FFV1", "ffv1", "FFV1", true},
                    CodecRow{"ULRG", "utvideo", "ULRG", true},
                    CodecRow{"DIB ", "rawvideo", "[0][0][0][0]", true}),
    [](const testing::TestParamInfo<CodecRow>& info) {
        std::string s = info.param.fourcc;
        // Test names may hold only letters, digits and underscores, so the trailing space of this
        // code has to go.
        return s == "DIB " ? std::string("DIB") : s;
    });

// A picture of the encoder's pixel format with its own reference-counted buffers, every
// byte from a seeded generator (no encoder can smooth a wrong offset away).
AVFrame* NoisePicture(int format, int w, int h, unsigned seed) {
    // Format and size must be set before av_frame_get_buffer, which derives the planes from them.
    // If it fails, the frame comes back without planes, and the caller still has to free it.
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f, 0) < 0)
        return f;
    // The loop ends at the first missing plane, so a packed format such as BGR24 fills one plane.
    // Planes 1 and 2 get half the rows, which fits the 4:2:0 formats used here.
    for (int p = 0; p < 3 && f->data[p] != nullptr; ++p) {
        const int rows = p == 0 ? h : h / 2;
        // Whole lines are filled, padding included. The seed advances with each byte in unsigned
        // arithmetic, where overflow wraps, so equal seeds and layouts give equal pictures.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < f->linesize[p]; ++x)
                f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    }
    return f;
}

// The writer's frame as a view onto a bigger picture's planes (a crop by pointer) is encoded
// as the same pixels copied into its own frame: the files are the same bytes, also when views
// and copies take turns (the own frame comes back after a view). The caller lets go of each
// picture right after handing it over.
TEST(AviEncoder, AViewOfACropIsEncodedAsItsCopy) {
    // The crop lies inside the picture (16 + 64 = 80 of 96 columns, 8 + 48 = 56 of 80 rows), and
    // its even offsets halve exactly to 8 and 4 in the chroma planes.
    constexpr int W = 96, H = 80, w = 64, h = 48, x0 = 16, y0 = 8;
    for (const char* fourcc : {"H264", "XVID", "MJPG"}) {
        testsupport::TempDir dir;
        CAVIEncoder viewed, copied;
        const int index = IndexOf(viewed, Fourcc(fourcc));
        ASSERT_GE(index, 0) << fourcc;
        ASSERT_EQ(IndexOf(copied, Fourcc(fourcc)), index);
        // Both encoders get the same settings, so a difference between the files can come only
        // from how the pictures were handed over.
        for (CAVIEncoder* e : {&viewed, &copied}) {
            e->SetQuality(10000);
            e->SetThreadCount(2);
            ASSERT_TRUE(e->Open(index, Wide(dir.file(e == &viewed ? "view.avi" : "copy.avi")).c_str(), 25, w, h));
        }
        for (int k = 0; k < 6; ++k) {
            uint8_t* data[4];
            int stride[4];
            int format = -1;
            // This comes before the picture is made because it reports the pixel format the noise
            // must have, along with the planes and strides to fill.
            ASSERT_TRUE(copied.PrepareFrame(data, stride, &format));
            AVFrame* picture = NoisePicture(format, W, H, 7u + k);
            ASSERT_NE(picture->data[0], nullptr);
            for (int p = 0; p < 3; ++p) {
                // The shift is 0 for the first plane and 1 for the chroma planes: 64 x 48 at (16,
                // 8) becomes 32 x 24 at (8, 4). Rows are copied singly because source and target
                // strides may differ.
                const int s = p == 0 ? 0 : 1;
                for (int y = 0; y < h >> s; ++y)
                    std::memcpy(data[p] + y * stride[p],
                                picture->data[p] + ((y0 >> s) + y) * picture->linesize[p] + (x0 >> s), w >> s);
            }
            // Pictures 2 and 5 are copied and 0, 1, 3 and 4 are views, so the run goes from view
            // to copy and back again.
            if (k % 3 == 2) { // a copy between views
                ASSERT_TRUE(viewed.PrepareFrame(data, stride, &format));
                for (int p = 0; p < 3; ++p) {
                    const int s = p == 0 ? 0 : 1;
                    for (int y = 0; y < h >> s; ++y)
                        std::memcpy(data[p] + y * stride[p],
                                    picture->data[p] + ((y0 >> s) + y) * picture->linesize[p] + (x0 >> s),
                                    w >> s);
                }
            } else {
                ASSERT_TRUE(viewed.PrepareFrameView(picture, x0, y0)) << fourcc << " picture " << k;
            }
            // Freed before EncodeFrame on purpose: the view has to hold its own reference to the
            // buffers, or the encoder would read released memory.
            av_frame_free(&picture);
            // The repeat counts run 1, 2, 1, 2, 1, 2, which makes the 9 packets expected below.
            ASSERT_TRUE(viewed.EncodeFrame(k % 2 + 1));
            ASSERT_TRUE(copied.EncodeFrame(k % 2 + 1));
        }
        ASSERT_TRUE(viewed.Close());
        ASSERT_TRUE(copied.Close());
        const std::vector<uint8_t> a = testsupport::ReadFile(dir.file("view.avi"));
        const std::vector<uint8_t> b = testsupport::ReadFile(dir.file("copy.avi"));
        // Noise compresses badly, so each file must exceed 6 * 64 * 48 / 4 = 4608 bytes; this
        // keeps two nearly empty files from passing as equal.
        EXPECT_GT(a.size(), size_t(6 * w * h / 4)) << fourcc;
        EXPECT_TRUE(a == b) << fourcc << ": " << a.size() << " bytes against " << b.size();
        EXPECT_EQ(ProbeStream(dir.file("view.avi"))["nb_read_packets"], "9") << fourcc;
    }
}

// Sources a view cannot stand for are refused, and the writer goes on with its own frame.
TEST(AviEncoder, ViewsTheFrameCannotBeAreRefused) {
    testsupport::TempDir dir;
    CAVIEncoder encoder;
    constexpr int w = 64, h = 48;
    ASSERT_TRUE(encoder.Open(IndexOf(encoder, Fourcc("H264")), Wide(dir.file("r.avi")).c_str(), 25, w, h));
    AVFrame* unowned = av_frame_alloc(); // planes without buffers: nothing to hold them by
    // 15360 bytes, more than the 96 * 80 * 3 / 2 = 11520 that the 4:2:0 planes take. The vector
    // owns this memory, so freeing the frame later leaves it alone.
    std::vector<uint8_t> bytes(size_t(96) * 80 * 2);
    unowned->format = AV_PIX_FMT_YUV420P;
    unowned->width = 96;
    unowned->height = 80;
    av_image_fill_arrays(unowned->data, unowned->linesize, bytes.data(), AV_PIX_FMT_YUV420P, 96, 80, 1);
    struct Case {
        const char* what;
        int format, width, height, x, y;
    };
    // The crop rows use even offsets so that only the bounds are broken: 34 + 64 = 98 exceeds 96
    // and 34 + 48 = 82 exceeds 80. The odd offsets, in turn, lie within the picture.
    const Case cases[] = {
        {"another pixel format", AV_PIX_FMT_BGR24, 96, 80, 0, 0},
        {"full range for a limited-range encoder", AV_PIX_FMT_YUVJ420P, 96, 80, 0, 0},
        {"an odd column under subsampled chroma", AV_PIX_FMT_YUV420P, 96, 80, 15, 8},
        {"an odd row under subsampled chroma", AV_PIX_FMT_YUV420P, 96, 80, 16, 7},
        {"a crop past the right edge", AV_PIX_FMT_YUV420P, 96, 80, 34, 0},
        {"a crop past the bottom edge", AV_PIX_FMT_YUV420P, 96, 80, 0, 34},
        {"a negative offset", AV_PIX_FMT_YUV420P, 96, 80, -2, 0},
        {"a picture smaller than the frame", AV_PIX_FMT_YUV420P, 62, 48, 0, 0},
    };
    for (const Case& c : cases) {
        AVFrame* picture = NoisePicture(c.format, c.width, c.height, 1);
        EXPECT_FALSE(encoder.PrepareFrameView(picture, c.x, c.y)) << c.what;
        av_frame_free(&picture);
    }
    EXPECT_FALSE(encoder.PrepareFrameView(nullptr, 0, 0));
    EXPECT_FALSE(encoder.PrepareFrameView(unowned, 0, 0)) << "planes without buffers";
    av_frame_free(&unowned);
    uint8_t* data[4];
    int stride[4];
    int format = -1;
    // After the refusals the encoder must still offer its own frame and write exactly one packet
    // from it.
    ASSERT_TRUE(encoder.PrepareFrame(data, stride, &format));
    EXPECT_EQ(format, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(encoder.EncodeFrame());
    ASSERT_TRUE(encoder.Close());
    EXPECT_EQ(ProbeStream(dir.file("r.avi"))["nb_read_packets"], "1");

    CAVIEncoder raw; // bottom-up rows: no view of upright ones
    ASSERT_TRUE(raw.Open(IndexOf(raw, Fourcc("DIB ")), Wide(dir.file("raw.avi")).c_str(), 25, w, h));
    // The picture has the frame's exact size and is viewed from its corner, so neither bounds nor
    // offsets can be the cause of the refusal.
    AVFrame* picture = NoisePicture(AV_PIX_FMT_BGR24, w, h, 1);
    EXPECT_FALSE(raw.PrepareFrameView(picture, 0, 0));
    av_frame_free(&picture);
    raw.Discard();
}

TEST(AviEncoder, FullFramesAreStoredBottomUp) {
    testsupport::TempDir dir;
    CAVIEncoder encoder;
    const int index = IndexOf(encoder, Fourcc("DIB "));
    // A row takes 16 * 3 = 48 bytes, a multiple of 4, so the stored rows carry no padding and row
    // r starts r * 48 bytes into the data.
    constexpr int w = 16, h = 8;
    const std::string file = dir.file("raw.avi");
    ASSERT_TRUE(encoder.Open(index, Wide(file).c_str(), 30, w, h, true));
    const std::vector<uint8_t> bgr = Picture(w, h, 1);
    ASSERT_TRUE(encoder.WriteFrame(bgr.data()));
    ASSERT_TRUE(encoder.Close());
    const std::vector<uint8_t> bytes = testsupport::ReadFile(file);
    const std::string text(bytes.begin(), bytes.end());
    // The stream header names the handler; the format is BI_RGB with a positive height.
    const size_t strh = text.find("strh");
    ASSERT_NE(strh, std::string::npos);
    // Offset 12 skips the chunk's name and size and the stream type, four bytes each, and lands on
    // the handler.
    EXPECT_EQ(text.substr(strh + 12, 4), "DIB ");
    const size_t strf = text.find("strf");
    ASSERT_NE(strf, std::string::npos);
    // After 8 bytes of chunk header come the structure's size and the width, so the height is at
    // 16 and the compression field at 24. The height of 8 fits in the lowest, first stored byte.
    EXPECT_EQ(bytes[strf + 16], h);
    EXPECT_EQ(text.substr(strf + 24, 4), std::string(4, '\0'));
    // The first frame chunk directly follows the list name; its pixels begin 12 bytes on, after
    // "movi", the chunk name and its size.
    const size_t chunk = text.find("movi00dc");
    ASSERT_NE(chunk, std::string::npos);
    ASSERT_GE(bytes.size(), chunk + 12 + w * h * 3);
    // Stored row r must be picture row h - 1 - r: row 0 in the file is picture row 7, and row 7 is
    // picture row 0.
    for (int r = 0; r < h; ++r)
        EXPECT_TRUE(std::equal(bgr.begin() + (h - 1 - r) * w * 3, bgr.begin() + (h - r) * w * 3,
                               bytes.begin() + static_cast<std::ptrdiff_t>(chunk + 12 + r * w * 3)))
            << "stored row " << r;
}

TEST(AviEncoder, OpenFailuresSayWhyAndLeaveNothing) {
    testsupport::TempDir dir;
    CAVIEncoder encoder;
    const int mjpg = IndexOf(encoder, Fourcc("MJPG"));
    struct Row {
        std::string path;
        int index, width, height;
        CAVIEncoder::OpenError error;
    };
    // The same encoder runs through these rows, so each failure must also leave it fit for the
    // next Open and replace the previous error.
    const std::vector<Row> rows = {
        {dir.file("missing/out.avi"), mjpg, 64, 64, CAVIEncoder::OpenError::FolderNotWritable},
        {dir.file(std::string(300, 'n') + ".avi"), mjpg, 64, 64, CAVIEncoder::OpenError::NameTooLong},
        {dir.file("small.avi"), mjpg, 8, 4, CAVIEncoder::OpenError::CodecRefused},
        {dir.file("nocodec.avi"), 99, 64, 64, CAVIEncoder::OpenError::CodecRefused},
    };
    for (const Row& row : rows) {
        EXPECT_FALSE(encoder.Open(row.index, Wide(row.path).c_str(), 30, row.width, row.height, true));
        EXPECT_EQ(encoder.GetOpenError(), row.error) << row.path;
        // A failed Open must leave no stream that accepts frames. The 64 x 64 picture is at least
        // as large as any size tried above.
        EXPECT_FALSE(encoder.WriteFrame(Picture(64, 64, 0).data()));
    }
    if (geteuid() != 0) { // root writes anywhere
        const std::string locked = dir.file("locked");
        mkdir(locked.c_str(), 0555);
        EXPECT_FALSE(encoder.Open(mjpg, Wide(locked + "/out.avi").c_str(), 30, 64, 64, true));
        EXPECT_EQ(encoder.GetOpenError(), CAVIEncoder::OpenError::FolderNotWritable);
        chmod(locked.c_str(), 0755);
        // rmdir removes only an empty folder, so a file left inside would keep the folder in place
        // and fail the listing below.
        rmdir(locked.c_str());
    }
    EXPECT_TRUE(ListFolder(dir.path()).empty());
}

TEST(AviEncoder, AnExistingFileIsReplacedOnlyByAFinishedOne) {
    testsupport::TempDir dir;
    const std::string file = dir.file("evidence.avi");
    ASSERT_TRUE(testsupport::WriteFile(file, "before", 6));
    CAVIEncoder encoder;
    const int index = IndexOf(encoder, Fourcc("MJPG"));
    const std::vector<uint8_t> bgr = Picture(64, 48, 0);

    ASSERT_TRUE(encoder.Open(index, Wide(file).c_str(), 30, 64, 48, true));
    ASSERT_TRUE(encoder.WriteFrame(bgr.data()));
    encoder.Discard(); // a cancelled export
    // Discard must leave the old six bytes untouched and remove whatever was written for the new
    // clip.
    EXPECT_EQ(testsupport::ReadFile(file), std::vector<uint8_t>({'b', 'e', 'f', 'o', 'r', 'e'}));
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"evidence.avi"});

    // The same encoder is opened again after Discard, this time finishing the file, which then
    // takes the place of the old bytes.
    ASSERT_TRUE(encoder.Open(index, Wide(file).c_str(), 30, 64, 48, true));
    ASSERT_TRUE(encoder.WriteFrame(bgr.data()));
    ASSERT_TRUE(encoder.Close());
    EXPECT_EQ(ProbeStream(file)["nb_read_packets"], "1");
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"evidence.avi"});
}

TEST(AviEncoder, PatchedFrameRateIsReadBack) {
    testsupport::TempDir dir;
    const std::string file = dir.file("rate.avi");
    CAVIEncoder encoder;
    ASSERT_TRUE(encoder.Open(IndexOf(encoder, Fourcc("MJPG")), Wide(file).c_str(), 30, 64, 48, true));
    const std::vector<uint8_t> bgr = Picture(64, 48, 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(encoder.WriteFrame(bgr.data()));
    // Close is not called first, so this call has to leave a finished file under its final name
    // for the probe to read.
    EXPECT_TRUE(encoder.PatchFrameRate(15));
    auto probe = ProbeStream(file);
    EXPECT_EQ(probe["r_frame_rate"], "15/1");
    // The rate changes how long frames last, not their number: the three packets written at 30
    // must still be there at 15.
    EXPECT_EQ(probe["nb_read_packets"], "3");

    // A patch that cannot be made is reported, never taken for done.
    EXPECT_FALSE(encoder.PatchFrameRate(0));
    std::remove(file.c_str());
    // With the file gone there is nothing to patch, although the same call succeeded a moment ago.
    EXPECT_FALSE(encoder.PatchFrameRate(15));
    const std::string junk = dir.file("junk.avi");
    // Sixteen bytes that start like an AVI but end before any stream header, so the search for one
    // must fail cleanly.
    ASSERT_TRUE(testsupport::WriteFile(junk, "RIFF....AVI LIST", 16));
    EXPECT_FALSE(PatchAviStreamHeader(junk, Fourcc("DIB "), 0));
}

} // namespace
