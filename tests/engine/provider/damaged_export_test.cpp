// Damaged or unusual databases: a clean refusal or pictures where the data
// allows, never a crash or a hang.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/provider/provider_fixture.h"
#include "tests/engine/util/recording_logger.h"

namespace {

using make_export::Codec;
using namespace providertest;

struct DamageRow {
    const char* name;
    make_export::DamageOptions damage;
    bool logsIn;
    bool showsFirstPicture;
};

void PrintTo(const DamageRow& row, std::ostream* os) { *os << row.name; }

make_export::DamageOptions Damage(void (*set)(make_export::DamageOptions&)) {
    make_export::DamageOptions d;
    set(d);
    return d;
}

class DamagedExport : public testing::TestWithParam<DamageRow> {};

TEST_P(DamagedExport, IsRefusedOrReadAsFarAsItGoes) {
    const DamageRow& row = GetParam();
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 5, 4));
    options.damage = row.damage;
    OpenedExport opened = Open(dir, options);
    ASSERT_EQ(opened.provider != nullptr, row.logsIn);
    if (!opened.provider)
        return;
    CVistranaVideoDBProvider& p = *opened.provider;
    ASSERT_TRUE(p.StartBrowse(CTimestamp(opened.manifest.cameras[0].entries[0].startMs)));
    ASSERT_TRUE(p.WaitForIdle(60000));
    EXPECT_EQ(p.GetCurrentFrame() != nullptr, row.showsFirstPicture);
    // Every command runs to its end on whatever the files hold.
    for (int i = 0; i < 30; ++i) {
        p.Next();
        p.WaitForIdle(60000);
    }
    for (auto post : {&CVistranaVideoDBProvider::GotoEnd, &CVistranaVideoDBProvider::GotoBegin,
                      &CVistranaVideoDBProvider::NextSequence, &CVistranaVideoDBProvider::PrevSequence}) {
        EXPECT_TRUE((p.*post)());
        ASSERT_TRUE(p.WaitForIdle(60000));
    }
    p.StopBrowse();
}

INSTANTIATE_TEST_SUITE_P(
    Variants, DamagedExport,
    testing::Values(
        DamageRow{"index cut inside the header", Damage([](auto& d) { d.truncateIndexTo = 3000; }), false,
                  false},
        DamageRow{"index cut inside the table", Damage([](auto& d) { d.truncateIndexTo = 20800 + 36 * 2; }),
                  false, false},
        DamageRow{"entry count 0", Damage([](auto& d) { d.overrideEntryCount = 0; }), false, false},
        DamageRow{"entry count beyond the table", Damage([](auto& d) { d.overrideEntryCount = 1000; }), false,
                  false},
        DamageRow{"index one byte short", Damage([](auto& d) { d.truncateIndexTo = 20800 + 36 * 4 - 1; }),
                  false, false},
        DamageRow{"payload file missing", Damage([](auto& d) { d.omitPayload = true; }), true, false},
        DamageRow{"payload file cut", Damage([](auto& d) { d.truncatePayloadTo = 100; }), true, false},
        DamageRow{"an entry past the payload", Damage([](auto& d) { d.entriesPastPayload = {1}; }), true,
                  true},
        DamageRow{"segment file missing", Damage([](auto& d) { d.omitSegments = true; }), true, true},
        DamageRow{"segment file cut", Damage([](auto& d) { d.truncateSegmentsTo = 30; }), true, true}),
    [](const testing::TestParamInfo<DamageRow>& info) {
        std::string s;
        for (const char* c = info.param.name; *c; ++c)
            s += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return s;
    });

// The last entry shows until the later of the open end (2030) and just past
// its own start, so a recording made after 2030 still finds its last picture.
TEST(OpenEnd, RecordingsAfter2030FindTheirLastPicture) {
    for (int64_t start : {int64_t{1700000000000}, int64_t{2240000000000}}) { // 2023 and 2040
        testsupport::TempDir dir;
        make_export::ExportOptions options;
        auto cam = Camera(Codec::Jpeg, 1, 3);
        cam.startTimeMs = start;
        options.cameras.push_back(cam);
        OpenedExport opened = Open(dir, options);
        ASSERT_TRUE(opened.provider);
        const auto& last = opened.manifest.cameras[0].entries.back();
        ASSERT_TRUE(opened.provider->StartBrowse(CTimestamp(last.startMs)));
        ASSERT_TRUE(opened.provider->WaitForIdle(60000));
        EXPECT_TRUE(opened.provider->ShowTime(CTimestamp(last.startMs)));
        DecodedFrameRef p = opened.provider->GetCurrentFrame();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetRecordedStart().GetMs(), last.startMs);
        EXPECT_GT(p->GetEnd().GetMs(), last.startMs);
        EXPECT_GE(p->GetEnd(), CTimestamp::OpenEnd());
    }
}

} // namespace

namespace {

// A JPEG entry whose payload does not decode never shows the pixels of another
// picture under its time: it is a black picture of the last decoded size, or
// no picture before any size is known.
TEST(UndecodableJpeg, GivesABlackPictureOfTheLastSize) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::Jpeg, 1, 4));
    OpenedExport opened = Open(dir, options);
    ASSERT_TRUE(opened.provider);
    const auto& cam = opened.manifest.cameras[0];
    {
        std::vector<uint8_t> bin = testsupport::ReadFile(cam.bin.string());
        const auto& bad = cam.entries[2];
        for (uint32_t i = 0; i < bad.size; ++i)
            bin[bad.position + i] = static_cast<uint8_t>(0x5A ^ i);
        ASSERT_TRUE(testsupport::WriteFile(cam.bin.string(), bin));
    }
    for (bool sizeKnown : {true, false}) {
        CVistranaVideoDBProvider p;
        ASSERT_TRUE(p.SetURL(opened.provider->GetSourceAddress()));
        ASSERT_TRUE(p.Login());
        if (sizeKnown) {
            ASSERT_TRUE(p.StartBrowse(CTimestamp(cam.entries[1].startMs)));
            ASSERT_TRUE(p.WaitForIdle(60000));
            EXPECT_FALSE(p.ShowTime(CTimestamp(cam.entries[2].startMs + 1)));
        } else {
            ASSERT_TRUE(p.StartBrowse(CTimestamp(cam.entries[2].startMs + 1)));
        }
        ASSERT_TRUE(p.WaitForIdle(60000));
        DecodedFrameRef picture = p.GetCurrentFrame();
        if (!sizeKnown) {
            EXPECT_FALSE(picture);
            continue;
        }
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->GetRecordedStart().GetMs(), cam.entries[2].startMs);
        EXPECT_EQ(picture->GetWidth(), 128u);
        EXPECT_EQ(picture->GetHeight(), 96u);
        const uint8_t* px = picture->GetPlane0();
        EXPECT_TRUE(std::all_of(px, px + 128 * 96 * 3, [](uint8_t b) { return b == 0; }));
        p.StopBrowse();
    }
}

// A payload that packs far more pictures than the cache's memory holds (here 200
// pictures of 320x240 in an entry, beyond a budget of 32 MiB): the cache keeps
// to its budget, holds back the decode while the pictures ahead of the one on
// screen fill their share, drops the pictures farthest behind as steps move on
// through both entries (saying so once a read, not once a picture), and the
// shown picture and every step on from it stay intact.
TEST(DamagedExport, AnEntryPackedWithPicturesStaysWithinTheCacheBudget) {
    testsupport::ScopedRecordingLogger log;
    testsupport::TempDir dir;
    const ScopedFrameMemory memory(32ull << 20);
    make_export::ExportOptions options;
    auto cam = Camera(Codec::H264, 200, 2);
    cam.width = 320;
    cam.height = 240;
    options.cameras.push_back(cam);
    OpenedExport opened = Open(dir, options);
    ASSERT_TRUE(opened.provider);
    CVistranaVideoDBProvider& p = *opened.provider;
    ASSERT_TRUE(p.StartBrowse(p.GetFirstTime()));
    ASSERT_TRUE(p.WaitForIdle(30000));
    CFrameCache& cache = p.GetFrameCache();
    EXPECT_LE(cache.GetListedBytes(), cache.GetBudgetBytes());
    EXPECT_EQ(cache.GetBudgetBytes(), 32ull << 20);
    EXPECT_LT(cache.GetCount(), 200);
    EXPECT_GT(cache.GetCount(), 50);
    EXPECT_EQ(FrameNumber(p.GetCurrentFrame()), 0);
    std::vector<make_export::ManifestPicture> pictures;
    for (const auto& entry : opened.manifest.cameras[0].entries)
        pictures.insert(pictures.end(), entry.pictures.begin(), entry.pictures.end());
    size_t most = 0;
    for (size_t i = 1; i < pictures.size(); ++i) {
        ASSERT_TRUE(p.Next()) << "press for " << i;
        DecodedFrameRef next;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
            next = p.GetCurrentFrame();
            if (next && next->GetRecordedStart().GetMs() != pictures[i - 1].timeMs)
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the press for " << i << " showed nothing";
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the tile's next tick
        }
        ASSERT_EQ(FrameNumber(next), pictures[i].frameNumber) << "press for " << i;
        ASSERT_LE(cache.GetListedBytes(), cache.GetBudgetBytes()) << "at " << i;
        most = std::max<size_t>(most, static_cast<size_t>(cache.GetCount()));
    }
    EXPECT_LT(most, pictures.size() / 2);
    int lines = 0;
    for (const auto& entry : log.Entries())
        lines += entry.text.find("memory budget") != std::string::npos;
    // Said once for each compressed frame whose pictures pass the budget, not for each picture
    // dropped: how many reads that takes (an entry cut short is read again) depends on how far
    // the decode ran ahead, so only the bounds are fixed.
    EXPECT_GE(lines, 1);
    EXPECT_LT(lines, 20);
    p.StopBrowse();
}

} // namespace

namespace {

// Entry times no recording can have, written over a real export's index: the camera still opens,
// a tile's first read and the steps after it show pictures, and every time they carry lies in
// the range of real times (the file's times saturate as they are read; no time arithmetic on
// them overflows, which the sanitizer build checks on every step).
TEST(HostileTimes, EntriesWithImpossibleTimesStillShowPictures) {
    struct Row {
        const char* what;
        Codec codec;
        std::vector<std::pair<int, std::pair<int64_t, int64_t>>> patches; // entry, (start, end)
    };
    const Row rows[] = {
        {"an entry ending far before the next one starts", Codec::Jpeg,
         {{0, {1700000000000, -3500000000000000000}}, {1, {7700000000000000000, 7700000000000000100}}}},
        {"an MxPEG group starting near the end of time", Codec::MxPeg,
         {{0, {7600000000000000000, 7600000000000000400}}}},
        {"an H.264 group spanning more time than 64 bits count", Codec::H264,
         {{0, {-5000000000000000000, 5000000000000000000}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::TempDir dir;
        make_export::ExportOptions options;
        options.folder = dir.path();
        options.cameras.push_back(Camera(row.codec, 4, 3));
        const make_export::Manifest manifest = make_export::WriteExport(options);
        const auto& camera = manifest.cameras.at(0);
        std::vector<uint8_t> idx = testsupport::ReadFile(camera.idx.string());
        for (const auto& [entry, times] : row.patches) {
            const size_t at = camera.entryTableOffset + 36 * static_cast<size_t>(entry);
            for (int i = 0; i < 8; ++i) {
                idx.at(at + i) = static_cast<uint8_t>(static_cast<uint64_t>(times.first) >> (8 * i));
                idx.at(at + 8 + i) = static_cast<uint8_t>(static_cast<uint64_t>(times.second) >> (8 * i));
            }
        }
        ASSERT_TRUE(testsupport::WriteFile(camera.idx.string(), idx));
        CVistranaVideoDBProvider provider;
        ASSERT_TRUE(provider.SetURL(MakeDatabaseAddress(L"", 64, Wide(camera.basePath.string()))));
        ASSERT_TRUE(provider.Login());
        ASSERT_TRUE(provider.StartBrowse(provider.GetFirstTime()));
        int shown = 0;
        for (int step = 0; step < 4; ++step) {
            ASSERT_TRUE(provider.WaitForIdle(20000));
            if (DecodedFrameRef p = provider.GetCurrentFrame()) {
                ++shown;
                for (const CTimestamp t : {p->GetStart(), p->GetEnd(), p->GetRecordedStart(), p->GetRecordedEnd()}) {
                    EXPECT_LE(t.GetMs(), CTimestamp::kMaxFileTimeMs);
                    EXPECT_GE(t.GetMs(), -CTimestamp::kMaxFileTimeMs);
                }
            }
            provider.Next();
        }
        EXPECT_GT(shown, 0);
        provider.StopBrowse();
    }
}

} // namespace
