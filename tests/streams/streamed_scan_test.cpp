// The scans of a payload read in pieces (a long group streamed as it decodes) against the same
// scans over the payload held whole, on streams real encoders wrote: NAL units longer than a
// piece, start codes split between pieces and four-byte start codes all fall where they fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/bitstream_scan.h"
#include "tests/streams/stream_fixture.h"

namespace {

struct MemorySource final : PayloadSource {
    std::vector<uint8_t> bytes;
    size_t ReadPayload(uint64_t offset, uint8_t* out, size_t n) override {
        if (offset >= bytes.size())
            return 0;
        n = std::min<size_t>(n, bytes.size() - offset);
        std::memcpy(out, bytes.data() + offset, n);
        return n;
    }
};

TEST(StreamedScan, ScansOfAPayloadReadInPiecesEqualThoseOfItHeldWhole) {
    std::string tried;
    const std::string folder = streamtest::StreamsDir(&tried);
    if (folder.empty())
        GTEST_SKIP() << "no streams folder: looked in " << tried;
    const struct {
        const char* file;
        int type;
    } streams[] = {{"BA1_FT_C.264", FRAMETYPE_H264},
                   {"Cisco_Men_whisper_640x320_CABAC_Bframe_9.264", FRAMETYPE_H264},
                   {"CVFC1_Sony_C.jsv", FRAMETYPE_H264},
                   {"paris-ra-wpp.bin", FRAMETYPE_H265}};
    for (const auto& stream : streams) {
        std::ifstream in(folder + "/" + stream.file, std::ios::binary);
        MemorySource source;
        source.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_GT(source.bytes.size(), 10000u) << stream.file;
        // From the start, and from a position inside (for the scans that start at the read position).
        for (uint32_t from : {0u, uint32_t(source.bytes.size() / 3)}) {
            EncodedVideoFrame whole;
            whole.SetExternal(source.bytes.data(), static_cast<int>(source.bytes.size()), stream.type, CTimestamp(),
                              CTimestamp());
            whole.Consume(static_cast<int>(from));
            bool wholeAfterCra = false;
            const int pictures = CountPictures(&whole);
            const bool bSlices = H264HasBSlices(&whole);
            const bool sync = HasH26xSyncPoint(&whole);
            const int leading = CountH265LeadingPictures(&whole, &wholeAfterCra);
            ASSERT_GT(pictures, 5) << stream.file;
            // Forty windows a byte apart put piece ends on every byte of the units' headers.
            std::vector<uint32_t> windows = {65536};
            for (uint32_t w = 4096; w < 4136; ++w)
                windows.push_back(w);
            for (uint32_t window : windows) {
                if (window >= source.bytes.size())
                    continue;
                EncodedVideoFrame f;
                ASSERT_TRUE(f.Reserve(window));
                std::memcpy(f.GetBuffer(), source.bytes.data(), window);
                f.SetExternal(f.GetBuffer(), static_cast<int>(window), stream.type, CTimestamp(), CTimestamp());
                ASSERT_TRUE(f.StreamFrom(&source, static_cast<uint32_t>(source.bytes.size())));
                ASSERT_TRUE(f.SeekTo(from));
                const std::string where = std::string(stream.file) + " from " + std::to_string(from) + ", window " +
                                          std::to_string(window);
                bool afterCra = false;
                EXPECT_EQ(CountPictures(&f), pictures) << where;
                EXPECT_EQ(H264HasBSlices(&f), bSlices) << where;
                EXPECT_EQ(HasH26xSyncPoint(&f), sync) << where;
                EXPECT_EQ(CountH265LeadingPictures(&f, &afterCra), leading) << where;
                EXPECT_EQ(afterCra, wholeAfterCra) << where;
                EXPECT_EQ(f.GetPosition(), from) << "a scan leaves the frame as it was: " << where;
            }
        }
    }
}

} // namespace
