// The plug-in's streaming path as a host drives it: the cache by time, the callbacks, the log
// callback's levels and texts, samples without data, preroll, and small output buffers.
#include "tests/filter/filter_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace filtertest {
namespace {

constexpr int kW = 176, kH = 144;
constexpr size_t kYuvBytes = kW * kH * 3 / 2;

// A chain connected for `codec` with YV12 out and running.
struct Running {
    explicit Running(Codec codec = Codec::Mjpg, const GUID& output = MEDIASUBTYPE_YV12) : chain(Lib()) {
        codecs = chain.Query<IQuadecCodecInterface>(IID_IQuadecCodecInterface);
        cache = chain.Query<IQuadecCodecInterfaceCache>(IID_IQuadecCodecInterfaceCache);
        codecs->SetLogCallback(&log);
        codecs->SetLogLevel(0);
        EXPECT_EQ(S_OK, chain.Connect(filterhost::VideoType(filterhost::CodecSubtype(codec), kW, kH), PartialType(output)));
        EXPECT_EQ(S_OK, chain.Run());
    }
    // A one-byte sample asking for the cached picture under `key`.
    HRESULT Request(int64_t key) {
        const std::vector<uint8_t> one{0};
        return chain.Push(one, key, true);
    }
    Chain chain;
    IQuadecCodecInterface* codecs = nullptr;
    IQuadecCodecInterfaceCache* cache = nullptr;
    LogRecorder log;
};

std::vector<uint8_t> Padded(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out = bytes;
    out.resize(bytes.size() + 64, 0);
    return out;
}

TEST(FilterCache, CachedPicturesComeBackByTimeAndLaterEntriesGo) {
    const Stream& stream = GetStream(Codec::Mjpg);
    const auto expected = filterhost::DecodeWithFfmpeg(stream, "yuv420p", kYuvBytes);
    ASSERT_EQ(stream.packets.size(), expected.size());
    Running r;
    int64_t smallest = 0;
    EXPECT_EQ(0, r.cache->IsFrameCached(10, &smallest));
    EXPECT_EQ(std::numeric_limits<int64_t>::max(), smallest);

    // Before the first sample has passed decoding the cache cannot be filled.
    std::vector<uint8_t> p1 = Padded(stream.packets[1]);
    EXPECT_EQ(S_OK, r.cache->DecodeIntoCache(true, p1.data(), int32_t(stream.packets[1].size()), int32_t(p1.size()), 10));
    EXPECT_TRUE(r.log.Has(u"ERROR", u"Decoder not ready"));
    EXPECT_EQ(0, r.cache->IsFrameCached(10, &smallest));

    ASSERT_EQ(S_OK, r.chain.Push(stream.packets[0], 0, true, true));
    ASSERT_EQ(1u, r.chain.pictures().size());
    for (int k = 1; k <= 3; ++k) {
        std::vector<uint8_t> p = Padded(stream.packets[size_t(k)]);
        EXPECT_EQ(S_OK, r.cache->DecodeIntoCache(true, p.data(), int32_t(stream.packets[size_t(k)].size()),
                                                 int32_t(p.size()), 10 * k));
    }
    r.log.Clear();
    EXPECT_EQ(S_OK, r.cache->DecodeIntoCache(true, p1.data(), int32_t(stream.packets[1].size()), int32_t(p1.size()), 20));
    EXPECT_TRUE(r.log.Has(u"ERROR", u"Frame already known in Cache: "));
    EXPECT_EQ(1, r.cache->IsFrameCached(20, &smallest));
    EXPECT_EQ(10, smallest);

    ASSERT_EQ(S_OK, r.Request(20));
    ASSERT_EQ(2u, r.chain.pictures().size());
    EXPECT_EQ(-1, FirstDifference(SwapChroma(r.chain.pictures()[1].bytes, kW, kH), expected[2]));
    EXPECT_EQ(20, r.chain.pictures()[1].start);
    EXPECT_EQ(1, r.cache->IsFrameCached(10, &smallest));
    EXPECT_EQ(0, r.cache->IsFrameCached(30, &smallest));

    r.log.Clear();
    ASSERT_EQ(S_OK, r.Request(25));
    EXPECT_EQ(2u, r.chain.pictures().size());
    EXPECT_TRUE(r.log.Has(u"INFO", u"Skip Frame, decode gives no output"));
    EXPECT_TRUE(r.log.Has(u"INFO", u"Filter::Transform: Failed to decode the sample. Skip Frame. SampleSize: 1"));
    EXPECT_EQ(std::vector<LONG>{EC_QUALITY_CHANGE}, r.chain.graph().events);

    // A decoded sample clears every entry with a key above 0; keys of 0 or less stay.
    std::vector<uint8_t> p2 = Padded(stream.packets[2]);
    EXPECT_EQ(S_OK, r.cache->DecodeIntoCache(true, p2.data(), int32_t(stream.packets[2].size()), int32_t(p2.size()), 0));
    ASSERT_EQ(S_OK, r.chain.Push(stream.packets[4], 400, true));
    EXPECT_EQ(0, r.cache->IsFrameCached(10, &smallest));
    EXPECT_EQ(1, r.cache->IsFrameCached(0, &smallest));
    EXPECT_EQ(0, smallest);
    ASSERT_EQ(S_OK, r.Request(0));
    ASSERT_EQ(4u, r.chain.pictures().size());
    EXPECT_EQ(-1, FirstDifference(SwapChroma(r.chain.pictures()[3].bytes, kW, kH), expected[2]));
    // A buffer without the input margin still decodes (from the plug-in's own padded copy).
    r.log.Clear();
    std::vector<uint8_t> tight = stream.packets[5];
    EXPECT_EQ(S_OK, r.cache->DecodeIntoCache(true, tight.data(), int32_t(tight.size()), int32_t(tight.size()), 50));
    EXPECT_TRUE(r.log.Has(u"INFO", u"Buffersize is less than 16 Bytes bigger than used size."));
    EXPECT_EQ(1, r.cache->IsFrameCached(50, &smallest));
    ASSERT_EQ(S_OK, r.Request(50));
    ASSERT_EQ(5u, r.chain.pictures().size());
    EXPECT_EQ(-1, FirstDifference(SwapChroma(r.chain.pictures()[4].bytes, kW, kH), expected[5]));
    EXPECT_EQ(S_OK, r.cache->ClearCache());
}

// Host callbacks that record every call in order.
struct Recorder : ISampleCallback, IYUVCallback {
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnPicture(int32_t zero, int32_t width, int32_t height, BYTE* plane0, int32_t size) override {
        calls.push_back("OnPicture");
        EXPECT_EQ(0, zero);
        EXPECT_EQ(kW, width);
        EXPECT_EQ(kH, height);
        pictures.emplace_back(plane0, plane0 + size);
        return S_OK;
    }
    HRESULT OnPictureInfo(PictureInfo* info, int32_t size) override {
        calls.push_back("OnPictureInfo");
        infos.push_back(*info);
        sizes.push_back(size);
        return S_OK;
    }
    HRESULT OnYUVPicture(PictureInfo* info, int32_t size) override {
        calls.push_back("OnYUVPicture");
        yuvInfos.push_back(*info);
        sizes.push_back(size);
        return S_OK;
    }
    std::vector<std::string> calls;
    std::vector<PictureInfo> infos, yuvInfos;
    std::vector<int32_t> sizes;
    std::vector<std::vector<uint8_t>> pictures;
};

TEST(FilterCallbacks, OrderFieldsAndTheWholePictureAsOneBlock) {
    const Stream& stream = GetStream(Codec::H264);
    const auto expected = filterhost::DecodeWithFfmpeg(stream, "yuv420p", kYuvBytes);
    Running r(Codec::H264);
    Recorder host, other;
    ASSERT_EQ(S_OK, r.codecs->SetSampleCallback(&host));
    EXPECT_EQ(E_FAIL, r.codecs->SetSampleCallback(nullptr));
    auto* yuv = r.chain.Query<IYUVRegisterCallback>(IID_IYUVRegisterCallback);
    ASSERT_EQ(S_OK, yuv->RegisterYUVCallback(&host));
    r.chain.Push(stream.packets[0], 0, true, true);
    r.chain.Push(stream.packets[1], 1, false);
    ASSERT_EQ((std::vector<std::string>{"OnPictureInfo", "OnPicture", "OnYUVPicture", "OnPictureInfo", "OnPicture",
                                        "OnYUVPicture"}),
              host.calls);
    for (int32_t size : host.sizes)
        EXPECT_EQ(int32_t(kYuvBytes), size);
    EXPECT_EQ(0, host.infos[0].deltaFlag);
    EXPECT_EQ(1, host.infos[1].deltaFlag);
    EXPECT_EQ(1, host.yuvInfos[1].deltaFlag);
    for (const PictureInfo& info : host.infos) {
        EXPECT_EQ(0, info.reserved);
        EXPECT_EQ(kW, info.width);
        EXPECT_EQ(kH, info.height);
        EXPECT_NE(nullptr, info.plane0);
        EXPECT_GE(info.stride0, kW);
        EXPECT_GE(info.stride1, kW / 2);
        EXPECT_EQ(nullptr, info.plane3);
    }
    for (size_t i = 0; i < host.pictures.size(); ++i)
        EXPECT_EQ(-1, FirstDifference(host.pictures[i], expected[i])) << "picture " << i;

    // Removing the YUV callback stops its calls; the sample callback is only replaced.
    ASSERT_EQ(S_OK, yuv->RegisterYUVCallback(nullptr));
    ASSERT_EQ(S_OK, r.codecs->SetSampleCallback(&other));
    r.chain.Push(stream.packets[2], 2, false);
    EXPECT_EQ(6u, host.calls.size());
    EXPECT_EQ((std::vector<std::string>{"OnPictureInfo", "OnPicture"}), other.calls);
}

TEST(FilterLogging, LevelsAndTexts) {
    const Stream& stream = GetStream(Codec::Mjpg);
    {
        Running r;
        // Level 0 passes everything: the skipped empty sample (ALL), the decoder's creation
        // (DEBUG), and the process-wide logger's texts (FFmpeg's, "STATIC" in front).
        const std::vector<uint8_t> empty;
        EXPECT_EQ(S_OK, r.chain.Push(empty, 0, true));
        EXPECT_TRUE(r.chain.pictures().empty());
        EXPECT_TRUE(r.log.Has(u"ALL", u"Skip Frame, sourceSample size == 0"));
        EXPECT_FALSE(r.log.HasText(u"Create new Decoder"));
        r.chain.Push(stream.packets[0], 0, true, true);
        EXPECT_TRUE(r.log.Has(u"DEBUG", u"Create new Decoder"));
        EXPECT_TRUE(r.log.Has(u"DEBUG", u"Send First Frame to renderer"));
        r.chain.Push(stream.packets[1], 1, true);
        r.chain.Push(stream.packets[2], 2, true);
        EXPECT_TRUE(r.log.Has(u"DEBUG", u"Send Second Frame to renderer"));
        EXPECT_FALSE(r.log.HasText(u"Third"));
        bool staticDebug = false;
        for (const auto& level : r.log.Levels())
            staticDebug |= level == u"STATICDEBUG";
        EXPECT_TRUE(staticDebug);
    }
    {
        Running r;
        r.codecs->SetLogLevel(4);
        r.log.Clear();
        int32_t dummy = 0;
        r.cache->DecodeIntoCache(true, reinterpret_cast<BYTE*>(&dummy), 1, 64, 5);
        r.chain.Push(stream.packets[0], 0, true, true);
        ASSERT_FALSE(r.log.entries.empty());
        for (const auto& level : r.log.Levels())
            EXPECT_TRUE(level == u"ERROR" || level == u"STATICERROR") << std::string(level.begin(), level.end());
    }
}

TEST(FilterStreaming, PrerollIsDecodedButNotDelivered) {
    const Stream& stream = GetStream(Codec::H264);
    Running r(Codec::H264);
    Chain::Sample s;
    s.data = stream.packets[0].data();
    s.size = stream.packets[0].size();
    s.discontinuity = true;
    s.preroll = true;
    EXPECT_EQ(S_OK, r.chain.Push(s));
    EXPECT_TRUE(r.chain.pictures().empty());
    // The delta picture decodes only because the decoder saw the preroll key picture.
    const auto expected = filterhost::DecodeWithFfmpeg(stream, "yuv420p", kYuvBytes);
    ASSERT_EQ(S_OK, r.chain.Push(stream.packets[1], 1, false));
    ASSERT_EQ(1u, r.chain.pictures().size());
    EXPECT_EQ(-1, FirstDifference(SwapChroma(r.chain.pictures()[0].bytes, kW, kH), expected[1]));
    EXPECT_EQ(std::vector<LONG>{EC_QUALITY_CHANGE}, r.chain.graph().events);
}

// A downstream type whose biSizeImage is smaller than the picture: the plug-in copies exactly the
// buffer's size and warns.
TEST(FilterStreaming, SmallOutputBufferGetsExactlyItsSize) {
    const Stream& stream = GetStream(Codec::Mjpg);
    Chain chain(Lib());
    LogRecorder log;
    chain.Query<IQuadecCodecInterface>(IID_IQuadecCodecInterface)->SetLogCallback(&log);
    CMediaType output = filterhost::VideoType(MEDIASUBTYPE_RGB32, kW, kH, BI_RGB, 32);
    reinterpret_cast<VIDEOINFOHEADER*>(output.pbFormat)->bmiHeader.biSizeImage = 1000;
    ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(MEDIASUBTYPE_MJPG, kW, kH), output));
    ASSERT_EQ(S_OK, chain.Run());
    chain.Push(stream.packets[0], 0, true, true);
    ASSERT_EQ(1u, chain.pictures().size());
    EXPECT_LT(chain.pictures()[0].bufferSize, kW * kH * 4);
    EXPECT_EQ(size_t(chain.pictures()[0].bufferSize), chain.pictures()[0].bytes.size());
    EXPECT_TRUE(log.Has(u"INFO", u"Scaled frame is bigger than destination buffer!!!"));
}

// A host buffer that fails while the picture is copied into it (its size or the data length
// throws), whether the picture is converted straight into it or into a copy first (a buffer too
// small for the picture): the sample is skipped with "Exception in memcpy to Directshow Buffer."
// at INFO, and the next sample is delivered whole.
TEST(FilterStreaming, HostBufferFailingDuringTheCopySkipsOnlyThatSample) {
    using filterhost::SampleFault;
    const Stream& stream = GetStream(Codec::Mjpg);
    const auto expected = filterhost::DecodeWithFfmpeg(stream, "yuv420p", kYuvBytes);
    ASSERT_EQ(stream.packets.size(), expected.size());
    struct Row {
        SampleFault fault;
        bool smallBuffer;
    };
    for (const Row& row : {Row{SampleFault::SizeThrows, false}, Row{SampleFault::FilledLengthThrows, false},
                           Row{SampleFault::FilledLengthThrows, true}}) {
        SCOPED_TRACE(testing::Message() << (row.fault == SampleFault::SizeThrows ? "size" : "length")
                                        << (row.smallBuffer ? ", small buffer" : ""));
        Chain chain(Lib());
        LogRecorder log;
        chain.Query<IQuadecCodecInterface>(IID_IQuadecCodecInterface)->SetLogCallback(&log);
        CMediaType output = filterhost::VideoType(MEDIASUBTYPE_YV12, kW, kH, 0, 12);
        if (row.smallBuffer)
            reinterpret_cast<VIDEOINFOHEADER*>(output.pbFormat)->bmiHeader.biSizeImage = 1000;
        ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(MEDIASUBTYPE_MJPG, kW, kH), output));
        ASSERT_EQ(S_OK, chain.Run());
        chain.FailNextBuffer(row.fault);
        EXPECT_EQ(S_OK, chain.Push(stream.packets[0], 0, true, true));
        EXPECT_TRUE(chain.pictures().empty());
        EXPECT_TRUE(log.Has(u"INFO", u"Exception in memcpy to Directshow Buffer."));
        EXPECT_FALSE(log.HasText(u"Exception in Scale"));
        EXPECT_EQ(S_OK, chain.Push(stream.packets[1], 1000000, true));
        ASSERT_EQ(1u, chain.pictures().size());
        const std::vector<uint8_t> whole = SwapChroma(expected[1], kW, kH);
        const std::vector<uint8_t> head(whole.begin(),
                                        whole.begin() + ptrdiff_t(std::min(whole.size(), chain.pictures()[0].bytes.size())));
        const size_t room = size_t(chain.pictures()[0].bufferSize);
        if (row.smallBuffer) {
            EXPECT_LT(room, kYuvBytes);
        }
        EXPECT_EQ(std::min(room, kYuvBytes), chain.pictures()[0].bytes.size());
        EXPECT_EQ(-1, FirstDifference(chain.pictures()[0].bytes, head));
    }
}

// Output buffers from exactly the picture's size to 64 bytes above it, as a downstream allocator
// that rounds its buffers up may hand them out: every one carries the whole picture and no byte
// more, and the plug-in never reads past its converted picture.
TEST(FilterStreaming, OutputBuffersJustAboveThePictureCarryExactlyThePicture) {
    constexpr int w = 64, h = 48;
    constexpr LONG picture = w * h * 3;
    const Stream& stream = GetStream(Codec::Mjpg, w, h, 1);
    ASSERT_EQ(1u, stream.packets.size());
    const auto expected = filterhost::DecodeWithFfmpeg(stream, "bgr24", size_t(picture), "vflip");
    ASSERT_EQ(1u, expected.size());
    for (LONG extra = 0; extra <= 64; ++extra) {
        SCOPED_TRACE("buffer of picture + " + std::to_string(extra) + " bytes");
        Chain chain(Lib());
        LogRecorder log;
        chain.Query<IQuadecCodecInterface>(IID_IQuadecCodecInterface)->SetLogCallback(&log);
        // The plug-in asks for its image size plus its conversion room; an image size that much
        // below the picture gives a buffer of exactly picture + extra bytes.
        CMediaType output = filterhost::VideoType(MEDIASUBTYPE_RGB24, w, h, BI_RGB, 24);
        reinterpret_cast<VIDEOINFOHEADER*>(output.pbFormat)->bmiHeader.biSizeImage = DWORD(picture + extra - 64);
        ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(MEDIASUBTYPE_MJPG, w, h), output));
        ASSERT_EQ(S_OK, chain.Run());
        chain.Push(stream.packets[0], 0, true, true);
        ASSERT_EQ(1u, chain.pictures().size());
        const filterhost::Picture& got = chain.pictures()[0];
        EXPECT_EQ(picture + extra, got.bufferSize);
        EXPECT_EQ(size_t(picture), got.bytes.size());
        EXPECT_TRUE(got.bytes == expected[0]);
        EXPECT_FALSE(log.HasText(u"Scaled frame is bigger than destination buffer!!!"));
    }
}

} // namespace
} // namespace filtertest

namespace filtertest {
namespace {

// The MxPEG priming picture lands in TEMP as jpegformxpeg.jpg, readable by its owner only, and a
// link planted under that name is not followed.
TEST(FilterMxpegPriming, PrimingPictureIsPrivateAndLinksAreNotFollowed) {
    const Stream& stream = GetStream(Codec::Mxpg);
    const std::string primed = Env().dir.file("jpegformxpeg.jpg");
    const std::string victim = Env().dir.file("victim.txt");
    for (bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "planted link" : "plain");
        std::remove(primed.c_str());
        if (planted) {
            testsupport::WriteFile(victim, "keep", 4);
            ASSERT_EQ(0, symlink(victim.c_str(), primed.c_str()));
        }
        Running r(Codec::Mxpg);
        r.chain.Push(stream.packets[0], 0, true, true);
        EXPECT_EQ(1u, r.chain.pictures().size());
        struct stat info {};
        ASSERT_EQ(0, lstat(primed.c_str(), &info));
        if (planted) {
            EXPECT_TRUE(S_ISLNK(info.st_mode));
            EXPECT_EQ(4u, testsupport::ReadFile(victim).size());
        } else {
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(0600u, info.st_mode & 0777);
            const auto jpeg = testsupport::ReadFile(primed);
            ASSERT_GT(jpeg.size(), 2u);
            EXPECT_EQ(0xFF, jpeg[0]);
            EXPECT_EQ(0xD8, jpeg[1]);
        }
    }
    std::remove(primed.c_str());
}

} // namespace
} // namespace filtertest

namespace filtertest {
namespace {

// A format change the sink asks for while streaming: taken when the plug-in can deliver it, and
// the sample fails when it cannot.
TEST(FilterStreaming, DownstreamFormatChangeWhileStreaming) {
    const Stream& stream = GetStream(Codec::H264);
    const auto expected = filterhost::DecodeWithFfmpeg(stream, {{"bgra", size_t(kW) * kH * 4, "vflip"},
                                                                 {"bgr24", size_t(kW) * kH * 3, ""}});
    Chain chain(Lib());
    LogRecorder log;
    chain.Query<IQuadecCodecInterface>(IID_IQuadecCodecInterface)->SetLogCallback(&log);
    chain.Query<IQuadecCodecInterface>(IID_IQuadecCodecInterface)->SetLogLevel(1);
    ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(MEDIASUBTYPE_H264, kW, kH), PartialType(MEDIASUBTYPE_RGB32)));
    ASSERT_EQ(S_OK, chain.Run());
    chain.Push(stream.packets[0], 0, true, true);
    // Top-down RGB24 fits in the buffers of the RGB32 connection.
    chain.RequestFormatChange(filterhost::VideoType(MEDIASUBTYPE_RGB24, kW, -kH, BI_RGB, 24));
    chain.Push(stream.packets[1], 1, false);
    chain.Push(stream.packets[2], 2, false);
    ASSERT_EQ(3u, chain.pictures().size());
    EXPECT_EQ(-1, FirstDifference(chain.pictures()[0].bytes, expected[0][0]));
    EXPECT_EQ(-1, FirstDifference(chain.pictures()[1].bytes, expected[1][1]));
    EXPECT_EQ(-1, FirstDifference(chain.pictures()[2].bytes, expected[1][2]));
    EXPECT_TRUE(log.Has(u"DEBUG", u"Delete old Scaler because new format was set."));

    chain.RequestFormatChange(filterhost::VideoType(MEDIASUBTYPE_MJPG, kW, kH));
    EXPECT_EQ(E_FAIL, chain.Push(stream.packets[3], 3, false));
    EXPECT_TRUE(log.Has(u"INFO", u"Downstream filter wants to change to a format we cannot deliver"));
    EXPECT_EQ(3u, chain.pictures().size());
}

// The cache interface from a host thread while the streaming thread decodes and asks for cached
// pictures: nothing the one frees may be in use by the other.
TEST(FilterCache, HostThreadAndStreamingThreadTogether) {
    const Stream& stream = GetStream(Codec::Mjpg);
    Running r;
    r.codecs->SetLogLevel(4);
    ASSERT_EQ(S_OK, r.chain.Push(stream.packets[0], 0, true, true));
    std::atomic<bool> done{false};
    std::thread host([&] {
        int64_t smallest = 0;
        for (int i = 0; !done; ++i) {
            std::vector<uint8_t> p = Padded(stream.packets[size_t(i) % stream.packets.size()]);
            r.cache->DecodeIntoCache(true, p.data(), int32_t(p.size() - 64), int32_t(p.size()), 1 + i % 5);
            r.cache->IsFrameCached(3, &smallest);
            if (i % 7 == 0)
                r.cache->ClearCache();
        }
    });
    for (int i = 0; i < 60; ++i) {
        if (i % 3 == 0)
            r.chain.Push(stream.packets[size_t(i) % stream.packets.size()], 100 + i, true);
        else
            r.Request(1 + i % 5);
    }
    done = true;
    host.join();
    for (const auto& p : r.chain.pictures())
        EXPECT_EQ(kYuvBytes, p.bytes.size());
}

} // namespace
} // namespace filtertest
