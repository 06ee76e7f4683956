// A go to decodes what its target needs: the pictures of its group before the
// target serve the decoder only, and a step back from it reads the group again.
#include <gtest/gtest.h>

#include "tests/engine/provider/provider_fixture.h"

namespace {

using make_export::Codec;
using namespace providertest;
using Clock = std::chrono::steady_clock;

TEST(GoTo, StoresNoPictureBeforeItsTargetAndStepsBackFromItInOrder) {
    for (const Codec codec : {Codec::H264, Codec::H265}) {
        SCOPED_TRACE(make_export::CodecName(codec));
        testsupport::TempDir dir;
        make_export::ExportOptions options;
        options.cameras.push_back(Camera(codec, 25, 3));
        OpenedExport opened = Open(dir, options);
        ASSERT_TRUE(opened.provider);
        CVistranaVideoDBProvider& p = *opened.provider;
        const auto& group = opened.manifest.cameras[0].entries[1].pictures;
        const auto target = group[12];
        ASSERT_TRUE(p.StartBrowse(CTimestamp(target.timeMs + 1)));
        TileView tile(p);
        for (auto until = Clock::now() + std::chrono::seconds(60); tile.numbers.empty();) {
            ASSERT_LT(Clock::now(), until) << "the go to showed nothing";
            TileView::Tick();
            tile.Poll();
        }
        ASSERT_EQ(tile.numbers, (std::vector<int64_t>{target.frameNumber}));
        ASSERT_TRUE(p.WaitForIdle(60000));
        CTimestamp oldest, newestEnd;
        ASSERT_TRUE(p.GetFrameCache().GetCachedRange(oldest, newestEnd));
        EXPECT_EQ(oldest.GetMs(), target.timeMs) << "pictures before the target were stored";

        // Back to the start of the group and into the one before, as a user presses.
        for (int i = 11; i >= -2; --i) {
            const int64_t expected = i >= 0 ? group[i].frameNumber : group[0].frameNumber + i;
            ASSERT_TRUE(p.Prev());
            for (auto until = Clock::now() + std::chrono::seconds(60); !tile.Poll();) {
                ASSERT_LT(Clock::now(), until) << "the step to " << expected << " showed nothing";
                TileView::Tick();
            }
            ASSERT_EQ(tile.numbers.back(), expected) << testing::PrintToString(tile.numbers);
        }
        p.StopBrowse();
    }
}

} // namespace
