// The smallest recordings: one picture closed by the end entry without payload opens and shows
// that picture; an index of one entry is unusable by its format and is refused.
#include <gtest/gtest.h>

#include "tests/engine/provider/provider_fixture.h"

namespace {

using make_export::Codec;
using namespace providertest;

TEST(OnePicture, ARecordingOfOnePictureOpensAndShowsIt) {
    for (Codec codec : {Codec::Jpeg, Codec::H264}) {
        testsupport::TempDir dir;
        make_export::ExportOptions options;
        auto cam = Camera(codec, 1, 1);
        cam.firstFrameNumber = 7;
        cam.finalEntryWithoutPayload = true;
        options.cameras.push_back(cam);
        OpenedExport ex = Open(dir, options);
        ASSERT_TRUE(ex.provider) << make_export::CodecName(codec);
        const int64_t first = ex.manifest.cameras[0].entries[0].startMs;
        EXPECT_EQ(ex.provider->GetFirstTime().GetMs(), first);
        EXPECT_EQ(ex.provider->GetLastTime().GetMs(), first);
        ASSERT_TRUE(ex.provider->StartBrowse(CTimestamp(first)));
        ASSERT_TRUE(ex.provider->WaitForIdle(60000));
        EXPECT_EQ(FrameNumber(ex.provider->GetCurrentFrame()), 7) << make_export::CodecName(codec);
    }
}

TEST(OnePicture, AnIndexOfOneEntryIsRefused) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::Jpeg, 1, 1));
    EXPECT_FALSE(Open(dir, options).provider);
}

} // namespace
