// The scans of a payload read in pieces (a long group streamed as it decodes) against the same
// scans over the payload held whole, on streams real encoders wrote: NAL units longer than a
// piece, start codes split between pieces and four-byte start codes all fall where they fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/bitstream_scan.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/mpeg4_decoder.h"
#include "tests/engine/database/memory_payload_source.h"
#include "tests/streams/stream_fixture.h"

namespace {

using streamedtest::MemorySource;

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
                streamedtest::StartStream(&f, &source, window, stream.type);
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

std::vector<uint8_t> ReadStream(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every picture of a payload as the decoder gives it (planar bytes), held whole or streamed from
// `source` with a window of `window` bytes (0: held whole).
std::vector<std::vector<uint8_t>> DecodeAll(MemorySource* source, int type, uint32_t window) {
    EncodedVideoFrame frame;
    if (window == 0) {
        frame.SetExternal(source->bytes.data(), static_cast<int>(source->bytes.size()), type, CTimestamp(),
                          CTimestamp());
    } else {
        streamedtest::StartStream(&frame, source, window, type);
    }
    CMpeg4Decoder decoder;
    decoder.SetCodecId(type == FRAMETYPE_H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    decoder.Reopen();
    std::vector<std::vector<uint8_t>> pictures;
    if (!decoder.SyncToKeyFrame(&frame))
        return pictures;
    DecodedVideoFrame out;
    auto take = [&] {
        const size_t luma = size_t(out.GetWidth()) * out.GetHeight(), chroma = luma / 4;
        std::vector<uint8_t> bytes(out.GetPlane0(), out.GetPlane0() + std::min<size_t>(luma, out.GetPlane0Size()));
        bytes.insert(bytes.end(), out.GetPlane1Data(), out.GetPlane1Data() + std::min<size_t>(chroma, out.GetPlane1Size()));
        bytes.insert(bytes.end(), out.GetPlane2Data(), out.GetPlane2Data() + std::min<size_t>(chroma, out.GetPlane2Size()));
        pictures.push_back(std::move(bytes));
    };
    while (decoder.Decode(&frame, &out, FRAME_FORMAT_I420) == 0)
        take();
    while (decoder.Drain(&frame, &out, FRAME_FORMAT_I420) == 0)
        take();
    return pictures;
}

// Decoded from a window read on as it goes, a payload gives the pictures it gives held whole; cut
// short (the file ended while it was read) it gives those before the cut and not the one it cut,
// which would decode with its lost part concealed.
TEST(StreamedDecode, AStreamedPayloadDecodesAsHeldWholeAndACutOneStopsBeforeThePictureItCuts) {
    std::string tried;
    const std::string folder = streamtest::StreamsDir(&tried);
    if (folder.empty())
        GTEST_SKIP() << "no streams folder: looked in " << tried;
    MemorySource source;
    source.bytes = ReadStream(folder + "/BA1_FT_C.264");
    ASSERT_GT(source.bytes.size(), 100000u);
    const auto whole = DecodeAll(&source, FRAMETYPE_H264, 0);
    ASSERT_GT(whole.size(), 100u);
    {
        const auto streamed = DecodeAll(&source, FRAMETYPE_H264, 4096);
        size_t differ = 0;
        while (differ < std::min(streamed.size(), whole.size()) && streamed[differ] == whole[differ])
            ++differ;
        EXPECT_TRUE(streamed == whole) << "streamed in 4 KiB windows: " << streamed.size() << " pictures of "
                                       << whole.size() << ", the first unlike at " << differ;
    }

    // Cut inside a picture two thirds in: the pictures that end before the cut, and none after.
    size_t cut = source.bytes.size() * 2 / 3, wholeBefore = 0;
    for (size_t at = 0;;) {
        const size_t next = FindPictureBoundary(source.bytes.data(), source.bytes.size(), at, FRAMETYPE_H264);
        if (next == kNoPosition || next > cut) {
            cut = (at + (next == kNoPosition ? source.bytes.size() : next)) / 2; // inside that picture
            break;
        }
        ++wholeBefore;
        at = next;
    }
    source.cut = cut;
    const auto cutShort = DecodeAll(&source, FRAMETYPE_H264, 4096);
    ASSERT_EQ(cutShort.size(), wholeBefore);
    EXPECT_TRUE(std::equal(cutShort.begin(), cutShort.end(), whole.begin()));
}

} // namespace
