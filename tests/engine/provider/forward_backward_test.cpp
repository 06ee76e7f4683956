// Stepping through every picture of a written export with Next to the end,
// then with Prev back to the start: the second walk is the first reversed, and
// both show every picture the export holds, for every codec and GOP length.
#include <gtest/gtest.h>

#include "tests/engine/provider/provider_fixture.h"

namespace {

using make_export::Codec;
using namespace providertest;

struct Row {
    Codec codec;
    int gop;
    int entries;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << make_export::CodecName(row.codec) << " GOP " << row.gop;
}

std::string Name(const testing::TestParamInfo<Row>& info) {
    return std::string(make_export::CodecName(info.param.codec)) + "_gop" + std::to_string(info.param.gop);
}

// Steps until several steps in a row (each followed by the thread's work)
// show no new picture; returns the frame numbers in the order shown.
std::vector<int64_t> Walk(CVistranaVideoDBProvider& provider, bool forward) {
    std::vector<int64_t> numbers;
    DecodedFrameRef current = provider.GetCurrentFrame();
    int64_t lastStart = current ? current->GetRecordedStart().GetMs() : INT64_MIN;
    if (current && !forward)
        numbers.push_back(FrameNumber(current));
    for (int stale = 0; stale < 5;) {
        forward ? provider.Next() : provider.Prev();
        EXPECT_TRUE(provider.WaitForIdle(60000));
        DecodedFrameRef picture = provider.GetCurrentFrame();
        if (picture && picture->GetRecordedStart().GetMs() != lastStart) {
            lastStart = picture->GetRecordedStart().GetMs();
            numbers.push_back(FrameNumber(picture));
            stale = 0;
        } else {
            ++stale;
        }
    }
    return numbers;
}

class ForwardThenBackward : public testing::TestWithParam<Row> {};

TEST_P(ForwardThenBackward, SecondWalkIsTheFirstReversed) {
    const Row row = GetParam();
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(row.codec, row.gop, row.entries));
    OpenedExport opened = Open(dir, options);
    ASSERT_TRUE(opened.provider);
    CVistranaVideoDBProvider& provider = *opened.provider;

    std::vector<int64_t> expected;
    for (const auto& entry : opened.manifest.cameras[0].entries)
        for (const auto& picture : entry.pictures)
            expected.push_back(picture.frameNumber);

    ASSERT_TRUE(provider.StartBrowse(provider.GetFirstTime()));
    ASSERT_TRUE(provider.WaitForIdle(60000));
    std::vector<int64_t> forward = {FrameNumber(provider.GetCurrentFrame())};
    for (int64_t n : Walk(provider, true))
        forward.push_back(n);
    EXPECT_EQ(forward, expected);

    std::vector<int64_t> backward = Walk(provider, false);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);
    provider.StopBrowse();
    provider.StopBrowse(); // idempotent
}

std::vector<Row> Rows() {
    std::vector<Row> rows = {{Codec::Jpeg, 1, 12}, {Codec::MxPeg, 1, 12}};
    for (Codec codec : {Codec::H264, Codec::H265, Codec::Mpeg4, Codec::H263}) {
        rows.push_back({codec, 1, 12});
        rows.push_back({codec, 5, 4});
        rows.push_back({codec, 50, 2});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, ForwardThenBackward, testing::ValuesIn(Rows()), Name);

} // namespace
