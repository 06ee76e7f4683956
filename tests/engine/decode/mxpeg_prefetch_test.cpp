// MxPEG: the decoder's byte stream over a payload, and the prefetch path, which copies a payload
// first and decodes it a picture per call later, giving the pictures the direct path and the
// ffmpeg command line give for the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/bitstream_scan.h"
#include "engine/decode/mxpeg_decoder.h"
#include "engine/decode/mxpeg_stream.h"
#include "engine/decode/mxpeg_wrapper.h"
#include "engine/decode/vs_mxpeg_callback.h"
#include "tests/engine/decode/decode_fixture.h"

using make_export::Codec;

namespace {

// The end of the last whole picture of a payload (bitstream_scan.h, independent of the decoder).
size_t WholePicturesEnd(const std::vector<uint8_t>& payload, int maxPictures = 1 << 20) {
    size_t from = 0, start = 0, end = 0;
    for (int n = 0; n < maxPictures && FindJpegPicture(payload.data(), payload.size(), from, &start, &end);
         ++n)
        from = end;
    return from;
}

// An owner as the provider and the export decoder are: it takes each picture's rows at the
// frame buffer's stride and notes which frame they came from and when a payload was done.
class Owner : public CVSMxPEGCallback {
public:
    void OnMxPEGFrame(EncodedVideoFrame* source, const uint8_t* pixels, int width, int height) override {
        const int stride = ((width + 15) / 16) * 16 * 4;
        std::vector<uint8_t> tight;
        for (int row = 0; row < height; ++row)
            tight.insert(tight.end(), pixels + size_t(row) * stride,
                         pixels + size_t(row) * stride + width * 4);
        pictures.push_back(std::move(tight));
        sources.push_back(source);
        events += "F";
    }
    void OnMxPEGBufferDone(EncodedVideoFrame*) override { events += "D"; }
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<EncodedVideoFrame*> sources;
    std::string events;
};

TEST(MxPegByteStream, ReadsStayInsideTheDataExternalOrCopied) {
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    CMxPEGStream stream;
    uint8_t out[8] = {};
    EXPECT_EQ(stream.Read(out, 4), 0); // no data yet
    EXPECT_TRUE(stream.IsEndOfStream());
    stream.SetDataExternal(bytes, 6);
    EXPECT_TRUE(stream.IsExternal());
    EXPECT_EQ(stream.GetReadPointer(), bytes);
    EXPECT_EQ(stream.Read(out, 2), 2);
    stream.Skip(1);
    EXPECT_EQ(stream.Read(out, 8), 3); // only what is left
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[2], 6);
    stream.Skip(5);
    EXPECT_EQ(stream.GetPosition(), 6);
    stream.Skip(-3);
    EXPECT_EQ(stream.GetPosition(), 6);

    uint8_t source[3] = {7, 8, 9};
    stream.SetDataCopy(source, 3);
    EXPECT_FALSE(stream.IsExternal());
    EXPECT_EQ(stream.GetPosition(), 0);
    source[0] = 0; // the copy does not follow the caller's bytes
    EXPECT_EQ(stream.Read(out, 1), 1);
    EXPECT_EQ(out[0], 7);
    stream.SetDataExternal(nullptr, 5); // frees the copy; no data
    EXPECT_EQ(stream.GetSize(), 0);
}

TEST(MxPegPrefetch, PicturesOneCallAtATimeAsTheDirectPathAndFfmpegGiveThem) {
    testsupport::TempDir dir;
    const decodetest::Stream stream =
        decodetest::WriteStream(dir.path(), decodetest::Camera(Codec::MxPeg, 100, 50, 3, 2));
    ASSERT_EQ(stream.payloads.size(), 2u);

    Owner direct;
    {
        MxPegWrapper wrapper(&direct);
        for (size_t i = 0; i < stream.payloads.size(); ++i) {
            EncodedVideoFrame frame;
            decodetest::Load(&frame, stream.payloads[i], FRAMETYPE_MXPEG, int(i));
            wrapper.Decode(&frame);
        }
    }
    EXPECT_EQ(direct.events, "FFFDFFFD"); // every picture, then the payload's end, per payload

    Owner prefetched;
    MxPegWrapper wrapper(&prefetched);
    std::vector<std::unique_ptr<EncodedVideoFrame>> frames;
    for (size_t i = 0; i < stream.payloads.size(); ++i) {
        frames.push_back(std::make_unique<EncodedVideoFrame>());
        EncodedVideoFrame* frame = frames.back().get();
        decodetest::Load(frame, stream.payloads[i], FRAMETYPE_MXPEG, int(i));
        ASSERT_TRUE(wrapper.DecodePrefetched(frame));
        EXPECT_EQ(frame->GetRemaining(), 0u);
        // The payload was copied: the caller may reuse its buffer before the pictures are parsed.
        std::memset(frame->GetBuffer(), 0, stream.payloads[i].size());
        int parsed = 0, calls = 0;
        for (int step; (step = wrapper.ParsePrefetched()) > 0; ++calls)
            parsed += step;
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(size_t(parsed), WholePicturesEnd(stream.payloads[i]));
        EXPECT_EQ(wrapper.ParsePrefetched(), 0);
    }
    EXPECT_EQ(prefetched.events, "FFFFFF"); // no payload end on this path
    ASSERT_EQ(prefetched.pictures.size(), direct.pictures.size());
    for (size_t i = 0; i < direct.pictures.size(); ++i) {
        EXPECT_TRUE(prefetched.pictures[i] == direct.pictures[i]) << "picture " << i;
        EXPECT_EQ(prefetched.sources[i], frames[i / 3].get());
    }
    std::string error;
    const std::vector<uint8_t> theirs = decodetest::FfmpegDecode(dir.path(), stream, "rgba", &error);
    ASSERT_EQ(theirs.size(), prefetched.pictures.size() * 100 * 50 * 4) << error;
    int worst = 0;
    for (size_t i = 0; i < prefetched.pictures.size(); ++i)
        for (size_t b = 0; b < prefetched.pictures[i].size(); ++b)
            worst =
                std::max(worst, std::abs(int(prefetched.pictures[i][b]) - int(theirs[i * 100 * 50 * 4 + b])));
    EXPECT_LE(worst, 2);
}

TEST(MxPegPrefetch, BufferGrowthAndPayloadsWithoutAWholePicture) {
    testsupport::TempDir dir;
    const decodetest::Stream stream =
        decodetest::WriteStream(dir.path(), decodetest::Camera(Codec::MxPeg, 64, 48, 2, 1));
    const std::vector<uint8_t>& gop = stream.payloads[0];
    std::unique_ptr<CMxPEGDecoder, void (*)(CMxPEGDecoder*)> decoder(CreateMxPEGDecoder(), Destroy);
    int completed = 0;
    MxPEGFrameCallback count = [](const uint8_t*, int, int, void* user) {
        ++*static_cast<int*>(user);
        return 0;
    };
    SetFrameCallback(decoder.get(), count, &completed);

    EXPECT_EQ(Prefetch(decoder.get(), gop.data(), gop.size()), int(gop.size()));
    EXPECT_EQ(decoder->GetPrefetchCapacity(), size_t(double(gop.size()) * 1.2));
    const size_t grown = decoder->GetPrefetchCapacity();
    EXPECT_EQ(Prefetch(decoder.get(), gop.data(), gop.size() / 2), int(gop.size() / 2));
    EXPECT_EQ(decoder->GetPrefetchCapacity(), grown); // a smaller payload keeps the buffer
    EXPECT_EQ(Prefetch(decoder.get(), gop.data(), gop.size()), int(gop.size()));
    EXPECT_EQ(decoder->GetPrefetchCapacity(), grown);
    EXPECT_EQ(completed, 0); // prefetching decodes nothing
    EXPECT_EQ(ParsePrefetched(decoder.get()), int(WholePicturesEnd(gop, 1)));
    EXPECT_EQ(completed, 1);

    // An empty payload, a lone marker, a picture cut short, garbage: no picture, no end of the
    // process, and nothing left to parse.
    for (const auto& bytes :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{0xFF, 0xD8},
          std::vector<uint8_t>(gop.begin(), gop.begin() + 100), std::vector<uint8_t>(300, 0xFF)}) {
        Prefetch(decoder.get(), bytes.data(), bytes.size());
        EXPECT_EQ(decoder->GetPrefetchedCount(), int(bytes.size()));
        EXPECT_EQ(ParsePrefetched(decoder.get()), 0) << bytes.size();
    }
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(Prefetch(nullptr, gop.data(), gop.size()), 0);
    EXPECT_EQ(ParsePrefetched(nullptr), 0);
}

} // namespace
