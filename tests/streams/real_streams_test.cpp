// Streams that real encoders wrote, each wrapped into a one-camera export, played the way a tile
// plays them and exported the way the main dialog exports them: every picture must show once
// going forward and once going back, at its own time and with exactly the pixels that the ffmpeg
// command line decodes from the same stream; a go to lands on its picture; the AVI export holds
// every picture in the slotCount of its time. Besides the shared folder's streams, some are
// written for the test by an encoder of the ffmpeg command line (what an encoder's mode does to a
// stream, such as packed B-VOPs with their "not coded" placeholder VOPs).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "engine/provider/database_address.h"
#include "engine/provider/vistrana_video_db_provider.h"
#include "tests/export/export_fixture.h"
#include "tests/streams/stream_fixture.h"

namespace {

using make_export::Codec;
using namespace streamtest;
using Clock = std::chrono::steady_clock;

struct StreamCase {
    const char* file;
    Codec codec;
    const char* carries;
    // The provider's output format for the walk: I420, or BGR32 as a tile takes its pictures
    // (four bytes a picture element: a stream's long groups then outgrow the cache's budget).
    int format = FRAME_FORMAT_I420;
    // Set: the stream is written for the test by the ffmpeg command line with these output options
    // (EncodeStream) instead of read from the streams folder.
    const char* encode = nullptr;
    // Set: the provider decodes every payload longer than this many bytes from a window of that
    // size, read on as it decodes, as it does a long group.
    uint32_t streamWindow = 0;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.file << " (" << c.carries << ")"; }

std::string CaseName(const testing::TestParamInfo<StreamCase>& info) {
    std::string name;
    for (const char* p = info.param.file; *p != '\0' && *p != '.'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// The stream's path; skips the test (naming the folders looked in) when no streams folder exists.
// A stream that the test encodes is written into a folder of its own.
#define STREAM_OR_SKIP(streamCase, path)                                                                     \
    std::string path;                                                                                        \
    testsupport::TempDir path##Folder;                                                                       \
    if ((streamCase).encode != nullptr) {                                                                    \
        std::string why;                                                                                     \
        path = EncodeStream(path##Folder, (streamCase).file, (streamCase).encode, &why);                     \
        ASSERT_FALSE(path.empty()) << why;                                                                   \
    } else {                                                                                                 \
        std::string tried;                                                                                   \
        const std::string folder = StreamsDir(&tried);                                                       \
        if (folder.empty())                                                                                  \
            GTEST_SKIP() << "no streams folder: looked in " << tried;                                        \
        path = folder + "/" + (streamCase).file;                                                             \
        ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path << " is missing from " << folder;        \
    }

// The picture on screen as planar 4:2:0 bytes in ffmpeg's order (Y, Cb, Cr), or as B, G, R, x
// with x cleared.
struct Shown {
    int64_t start = INT64_MIN;
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

Shown Take(const DecodedFrameRef& p) {
    Shown s;
    if (!p)
        return s;
    s.start = p->GetRecordedStart().GetMs();
    s.width = static_cast<int>(p->GetWidth());
    s.height = static_cast<int>(p->GetHeight());
    if (p->GetFormat() == FRAME_FORMAT_BGR32 && p->GetPlane0() != nullptr &&
        p->GetPlane0Size() >= size_t(s.width) * s.height * 4) {
        s.bytes.assign(p->GetPlane0(), p->GetPlane0() + size_t(s.width) * s.height * 4);
        for (size_t i = 3; i < s.bytes.size(); i += 4)
            s.bytes[i] = 0; // not read
        return s;
    }
    if (p->GetFormat() != FRAME_FORMAT_I420 || p->GetPlane0() == nullptr)
        return s;
    const size_t luma = size_t(s.width) * s.height, chroma = size_t(s.width / 2) * (s.height / 2);
    if (p->GetPlane0Size() < luma || p->GetPlane1Size() < chroma || p->GetPlane2Size() < chroma)
        return s;
    s.bytes.assign(p->GetPlane0(), p->GetPlane0() + luma);
    s.bytes.insert(s.bytes.end(), p->GetPlane2Data(), p->GetPlane2Data() + chroma); // Cb
    s.bytes.insert(s.bytes.end(), p->GetPlane1Data(), p->GetPlane1Data() + chroma); // Cr
    return s;
}

// The tile's refresh timer: a tile looks at its provider's current picture this often, so
// this is the cadence the product promises its tiles, not a wait for something to happen.
constexpr std::chrono::milliseconds kTileTimer(10);

// A tile's view: it polls the provider's current picture on its refresh timer.
struct Tile {
    explicit Tile(VideoProvider& p) : provider(p) {}
    // Waits (polling) for a picture other than the last one seen; false after `seconds`.
    bool WaitNew(Shown* out, int seconds = 30) {
        for (auto until = Clock::now() + std::chrono::seconds(seconds); Clock::now() < until;) {
            DecodedFrameRef p = provider.GetCurrentFrame();
            if (p && p->GetRecordedStart().GetMs() != last) {
                *out = Take(p);
                last = out->start;
                return true;
            }
            std::this_thread::sleep_for(kTileTimer); // the next tick
        }
        return false;
    }
    VideoProvider& provider;
    int64_t last = INT64_MIN;
};

class RealStream : public testing::TestWithParam<StreamCase> {};

// Positions shown (by start time) and those whose pixels differ from ffmpeg's picture there.
struct Walk {
    std::vector<int64_t> positions;
    std::vector<int64_t> wrongPixels;
    void Record(const Shown& s, const std::vector<Picture>& reference) {
        const int64_t at = PositionOf(s.start);
        positions.push_back(at);
        if (at < 0 || at >= static_cast<int64_t>(reference.size()) || s.width != reference[size_t(at)].width ||
            s.height != reference[size_t(at)].height || s.bytes != reference[size_t(at)].bytes)
            wrongPixels.push_back(at);
    }
};

void CheckPlayback(const StreamCase& streamCase) {
    STREAM_OR_SKIP(streamCase, stream);
    std::string error;
    const bool packed = streamCase.format == FRAME_FORMAT_BGR32;
    std::vector<Picture> reference = FfmpegPictures(stream, packed ? "bgra" : "yuv420p", &error);
    ASSERT_FALSE(reference.empty()) << error;
    if (packed)
        for (Picture& p : reference)
            for (size_t i = 3; i < p.bytes.size(); i += 4)
                p.bytes[i] = 0; // the fourth byte is not read
    testsupport::TempDir dir;
    const make_export::Manifest manifest = WrapStream(dir, stream, streamCase.codec);
    size_t wrapped = 0;
    for (const auto& entry : manifest.cameras[0].entries)
        wrapped += entry.pictures.size();
    ASSERT_EQ(wrapped, reference.size()) << "the wrapped entries count other pictures than ffmpeg decodes";
    const int64_t n = static_cast<int64_t>(reference.size());

    CVistranaVideoDBProvider provider;
    ASSERT_TRUE(provider.SetURL(
        MakeDatabaseAddress(L"", 64, exporttest::Wide(manifest.cameras[0].basePath.string()))));
    ASSERT_TRUE(provider.Login());
    provider.SetOutputFormat(streamCase.format);
    if (streamCase.streamWindow > 0)
        provider.SetStreamedPayloadAbove(streamCase.streamWindow);
    ASSERT_TRUE(provider.StartBrowse(CTimestamp(kStartMs)));
    Tile tile(provider);
    Shown shown;
    ASSERT_TRUE(tile.WaitNew(&shown)) << "the first picture never showed";

    // A user steps as soon as each press shows its picture; a press the busy thread refuses is
    // pressed again on the next tick.
    auto walk = [&](bool forward, Walk* w) {
        w->Record(shown, reference);
        while (static_cast<int64_t>(w->positions.size()) < n) {
            const auto until = Clock::now() + std::chrono::seconds(30);
            while (!(forward ? provider.Next() : provider.Prev())) {
                if (Clock::now() > until)
                    return;
                std::this_thread::sleep_for(kTileTimer); // the next tick
            }
            if (!tile.WaitNew(&shown))
                return;
            w->Record(shown, reference);
        }
    };
    std::vector<int64_t> all;
    for (int64_t i = 0; i < n; ++i)
        all.push_back(i);

    Walk forward;
    walk(true, &forward);
    EXPECT_EQ(forward.positions, all) << "forward";
    EXPECT_TRUE(forward.wrongPixels.empty()) << "pictures unlike ffmpeg's, forward: "
                                             << testing::PrintToString(forward.wrongPixels);
    Walk back;
    walk(false, &back);
    std::vector<int64_t> reversed(all.rbegin(), all.rend());
    EXPECT_EQ(back.positions, reversed) << "back";
    EXPECT_TRUE(back.wrongPixels.empty()) << "pictures unlike ffmpeg's, back: "
                                          << testing::PrintToString(back.wrongPixels);

    // Go to: every picture of a short stream, else every entry's first and last picture and one
    // inside it, as the play clock asks for a time (ShowTime on every tick until the picture is
    // there).
    std::vector<int64_t> targets;
    if (n <= 100)
        targets = reversed;
    for (const auto& entry : manifest.cameras[0].entries) {
        if (n <= 100)
            break;
        if (entry.pictures.empty())
            continue; // the entry without payload after the last group
        const int64_t first = PositionOf(entry.pictures.front().timeMs);
        const int64_t count = static_cast<int64_t>(entry.pictures.size());
        for (int64_t t : {first + count - 1, first + count / 2, first})
            if (targets.empty() || targets.back() != t)
                targets.push_back(t);
    }
    if (n > 100 && targets.size() > 24)
        targets.resize(24);
    for (int64_t target : targets) {
        const CTimestamp t(kStartMs + target * kPictureMs + kPictureMs / 2);
        Shown at;
        for (auto until = Clock::now() + std::chrono::seconds(30);;) {
            const bool hit = provider.ShowTime(t);
            DecodedFrameRef p = provider.GetCurrentFrame();
            if (hit && p && p->GetRecordedStart().GetMs() <= t.GetMs() && p->GetEnd().GetMs() > t.GetMs()) {
                at = Take(p);
                break;
            }
            ASSERT_LT(Clock::now(), until) << "the go to " << target << " showed nothing";
            std::this_thread::sleep_for(kTileTimer); // the next tick
        }
        Walk w;
        w.Record(at, reference);
        EXPECT_EQ(w.positions, std::vector<int64_t>{target}) << "go to " << target;
        EXPECT_TRUE(w.wrongPixels.empty()) << "go to " << target << ": unlike ffmpeg's picture";
    }
    provider.StopBrowse();
}

// The AVI slotCount of the export (30 per second, the rate without stream information) against
// ffmpeg's pictures at the same size: slot j stands for time j * 1000 / 30 ms and must show the
// picture whose 40 ms span holds it. Lossless frames; the engine's colour conversion may round
// otherwise than ffmpeg's, so each slot must be nearer to its own picture than to any of the ten
// before and after it, and close to it.
// The range runs from entry `firstEntry`'s start to the end of entry `lastEntry` (-1: the last).
void CheckAviExport(const StreamCase& streamCase, int firstEntry = 0, int lastEntry = -1) {
    STREAM_OR_SKIP(streamCase, stream);
    testsupport::TempDir dir;
    const make_export::Manifest manifest = WrapStream(dir, stream, streamCase.codec);
    int64_t n = 0;
    for (const auto& entry : manifest.cameras[0].entries)
        n += static_cast<int64_t>(entry.pictures.size());
    const auto& entries = manifest.cameras[0].entries;
    const int64_t first = PositionOf(entries.at(size_t(firstEntry)).startMs);
    const int64_t end = lastEntry < 0 ? n : PositionOf(entries.at(size_t(lastEntry)).endMs);
    ASSERT_TRUE(first >= 0 && end > first);
    exporttest::AviJob job;
    CVistranaVideoDBProvider* provider = exporttest::MakeProvider(manifest); // the job's from here on
    if (streamCase.streamWindow > 0)
        provider->SetStreamedPayloadAbove(streamCase.streamWindow);
    ASSERT_TRUE(job.Run("FFV1", provider, dir.file("out.avi"),
                        kStartMs + first * kPictureMs, kStartMs + end * kPictureMs - 1, nullptr, false, false,
                        600));
    ASSERT_EQ(job.job.GetStatusText(), L"Done!");
    auto probe = exporttest::ProbeStream(job.path);
    const int width = std::atoi(probe["width"].c_str()), height = std::atoi(probe["height"].c_str());
    ASSERT_GT(width, 0);
    std::string error;
    std::vector<Picture> reference = FfmpegPictures(stream, "bgr24", &error);
    ASSERT_EQ(static_cast<int64_t>(reference.size()), n) << error;
    bool oneSize = true;
    for (const Picture& p : reference)
        oneSize = oneSize && p.width == width && p.height == height;
    if (!oneSize) // the export keeps whole multiples of 8 of each picture, scaled to the first one's
        reference = FfmpegPictures(stream, "bgr24", &error, width, height);
    ASSERT_EQ(static_cast<int64_t>(reference.size()), n) << error;
    const auto frames = exporttest::DecodeBgr(job.path, width, height);

    int64_t slotCount = 0; // slots whose time lies inside the range's pictures
    while (static_cast<int64_t>(std::floor(float(slotCount * 1000) / 30.0f)) < (end - first) * kPictureMs)
        ++slotCount;
    ASSERT_GE(static_cast<int64_t>(frames.size()), slotCount) << "the AVI holds fewer slotCount than the pictures span";
    std::vector<std::string> wrong;
    bool scaled = false;
    for (const Picture& p : reference)
        scaled = scaled || p.width / 8 * 8 != width || p.height / 8 * 8 != height;
    const double tolerance = scaled ? 6.0 : 1.0;
    for (size_t j = 0; j < frames.size(); ++j) {
        const int64_t ms = static_cast<int64_t>(std::floor(float(int64_t(j) * 1000) / 30.0f));
        const int64_t expected = std::min(first + ms / kPictureMs, end - 1);
        const double own = MeanDifference(frames[j], reference[size_t(expected)].bytes);
        int64_t nearest = expected;
        double best = own;
        // Its neighbours in display order: a picture shown in another's slot stands near it.
        for (int64_t k = std::max<int64_t>(0, expected - 10); k < std::min<int64_t>(n, expected + 11); ++k) {
            const double d = MeanDifference(frames[j], reference[size_t(k)].bytes);
            if (d < best - 1e-9) {
                best = d;
                nearest = k;
            }
        }
        if (nearest != expected || own > tolerance)
            wrong.push_back("slot " + std::to_string(j) + ": picture " + std::to_string(nearest) + " (" +
                            std::to_string(best) + ") where " + std::to_string(expected) + " (" +
                            std::to_string(own) + ") belongs");
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " slotCount wrong, first: "
                               << testing::PrintToString(std::vector<std::string>(
                                      wrong.begin(), wrong.begin() + std::min<size_t>(wrong.size(), 8)));
}

TEST_P(RealStream, EveryPictureShowsOnceEachWayAsFfmpegDecodesItAndGoToLandsOnIt) { CheckPlayback(GetParam()); }
TEST_P(RealStream, AviExportHoldsEveryPictureAtItsTime) { CheckAviExport(GetParam()); }

// Streams whose playback is checked on its own (the export leaves out pictures that the decoder
// had to conceal, and says so in its status).
class RealStreamPlayback : public testing::TestWithParam<StreamCase> {};
TEST_P(RealStreamPlayback, EveryPictureShowsOnceEachWayAsFfmpegDecodesItAndGoToLandsOnIt) {
    CheckPlayback(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Streams, RealStreamPlayback,
                         testing::Values(StreamCase{"Error_I_P.264", Codec::H264,
                                                    "an IDR without its first slice, a size change"}),
                         CaseName);

// An export whose range begins at a CRA group: its leading pictures, shown before the CRA
// picture, decode with the group before it, which the export reads for them.
TEST(RealStreamRange, AviExportFromACraGroupHoldsItsLeadingPictures) {
    CheckAviExport(StreamCase{"paris-ra-wpp.bin", Codec::H265, "groups that start at CRA pictures"}, 1, 2);
}

// libxvid with B-VOPs packs each P-VOP with the B-VOP after it and fills the time slot it leaves
// with a "not coded" VOP of a few bytes (33 VOPs for a second's 25 pictures): a placeholder is no
// picture and takes no time.
INSTANTIATE_TEST_SUITE_P(Encoded, RealStream,
                         testing::Values(StreamCase{"xvid_packed_b.m4v", Codec::Mpeg4,
                                                    "packed B-VOPs with not-coded placeholder VOPs",
                                                    FRAME_FORMAT_I420,
                                                    "-c:v libxvid -bf 2 -g 25 -f rawvideo"}),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(Streams, RealStream,
                         testing::Values(StreamCase{"BA1_FT_C.264", Codec::H264,
                                                    "groups of 189 and 110 pictures, several slices",
                                                    FRAME_FORMAT_BGR32},
                                         StreamCase{"Cisco_Men_whisper_640x320_CABAC_Bframe_9.264", Codec::H264,
                                                    "B-pictures after an IDR shown before it"},
                                         StreamCase{"CVFC1_Sony_C.jsv", Codec::H264, "cropping on every edge"},
                                         StreamCase{"paris-ra-wpp.bin", Codec::H265,
                                                    "groups that start at CRA pictures"}),
                         CaseName);

// Tile pictures at full size are kept as their planes and converted as they are handed out: the
// same bytes as the command line's conversion all the same.
INSTANTIATE_TEST_SUITE_P(CompactDisplay, RealStream,
                         testing::Values(StreamCase{"Cisco_Men_whisper_640x320_CABAC_Bframe_9.264", Codec::H264,
                                                    "B-pictures after an IDR shown before it", FRAME_FORMAT_BGR32},
                                         StreamCase{"paris-ra-wpp.bin", Codec::H265,
                                                    "groups that start at CRA pictures", FRAME_FORMAT_BGR32}),
                         CaseName);

// Groups read in windows far smaller than their pictures: each picture is cut, counted and decoded
// from bytes read on as the decoder goes, the reorder probe walks the group and reads it again
// from its start, and an H.265 group's leading pictures still decode with the group before. The
// export decodes the groups its provider queues, streamed, on a thread of its own.
class StreamedGroups : public testing::TestWithParam<StreamCase> {};
TEST_P(StreamedGroups, EveryPictureShowsOnceEachWayAsFfmpegDecodesItAndGoToLandsOnIt) {
    CheckPlayback(GetParam());
}
TEST_P(StreamedGroups, AviExportHoldsEveryPictureAtItsTime) { CheckAviExport(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Streams, StreamedGroups,
                         testing::Values(StreamCase{"BA1_FT_C.264", Codec::H264,
                                                    "groups of 189 and 110 pictures, several slices",
                                                    FRAME_FORMAT_I420, nullptr, 4096},
                                         StreamCase{"Cisco_Men_whisper_640x320_CABAC_Bframe_9.264", Codec::H264,
                                                    "B-pictures after an IDR shown before it", FRAME_FORMAT_BGR32,
                                                    nullptr, 6000},
                                         StreamCase{"paris-ra-wpp.bin", Codec::H265,
                                                    "groups that start at CRA pictures", FRAME_FORMAT_I420, nullptr,
                                                    4096}),
                         CaseName);

} // namespace
