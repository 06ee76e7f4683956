#include "filter/utilities/cm_ffmpeg.h"
#include "filter/utilities/cm_image_scaler.h"
#include "filter/utilities/cm_mutex.h"
#include "filter/utilities/ds_helper.h"
#include "filter/utilities/filter_logger.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Writer : ILogWriter {
    void Write(std::u16string level, std::u16string message) override {
        if (throws)
            throw std::runtime_error("host failure");
        lines.emplace_back(std::move(level), std::move(message));
    }
    std::vector<std::pair<std::u16string, std::u16string>> lines;
    bool throws = false;
};

TEST(FilterLogger, ThresholdNamesAndBothWriters) {
    FilterLogger logger;
    Writer first, second;
    logger.SetWriter(&first);
    logger.Log(0, u"zero");
    logger.Log(1, u"one");
    for (int level : {2, 3, 4, 7})
        logger.Log(level, u"text");
    ASSERT_EQ(4u, first.lines.size());
    EXPECT_EQ(u"INFO", first.lines[0].first);
    EXPECT_EQ(u"WARN", first.lines[1].first);
    EXPECT_EQ(u"ERROR", first.lines[2].first);
    EXPECT_EQ(u"UNKNOWN", first.lines[3].first);
    logger.SetStaticWriter(&second);
    logger.SetLevel(0);
    logger.Log(0, u"both");
    EXPECT_EQ(u"ALL", first.lines.back().first);
    ASSERT_EQ(1u, second.lines.size());
    EXPECT_EQ(u"STATICALL", second.lines[0].first);
    EXPECT_EQ(u"both", second.lines[0].second);
    // A writer that throws is caught; later texts still arrive.
    first.throws = true;
    logger.Log(4, u"lost");
    first.throws = false;
    logger.Log(4, u"after");
    EXPECT_EQ(u"after", first.lines.back().second);
    logger.ClearStaticWriter(&first); // not the second writer: stays
    logger.Log(4, u"still");
    EXPECT_EQ(u"still", second.lines.back().second);
}

TEST(CMMutex, ScopedHoldsNestAndReleaseExactlyTheirOwn) {
    CMMutex mutex;
    EXPECT_FALSE(mutex.IsLocked());
    {
        CMScopedMutex outer(&mutex);
        {
            CMScopedMutex inner(&mutex);
            EXPECT_TRUE(mutex.IsLocked());
        }
        EXPECT_TRUE(mutex.IsLocked());
        bool otherGot = true;
        std::thread([&] { otherGot = mutex.TryLock(); }).join();
        EXPECT_FALSE(otherGot);
    }
    EXPECT_FALSE(mutex.IsLocked());
}

AVFrame* Gray(int w, int h) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_GRAY8;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f->data[0][y * f->linesize[0] + x] = uint8_t(16 * y + 4 * x);
    return f;
}

TEST(CMImageScaler, FlipRowWidthAndSwapLimits) {
    AVFrame* picture = Gray(4, 4);
    CMImageScaler flipped;
    flipped.SetFlip(true);
    ASSERT_TRUE(flipped.Init(4, 4, AV_PIX_FMT_GRAY8, 4, 4, AV_PIX_FMT_GRAY8, 0));
    const AVFrame* out = flipped.scale(picture);
    ASSERT_NE(nullptr, out);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(picture->data[0][(3 - y) * picture->linesize[0] + x], out->data[0][y * out->linesize[0] + x]);
    // A picture of another size than the scaler's is refused, not read past its end.
    AVFrame* larger = Gray(8, 8);
    EXPECT_EQ(nullptr, flipped.scale(larger));

    CMImageScaler wide;
    ASSERT_TRUE(wide.Init(352, 288, AV_PIX_FMT_YUV420P, 352, 288, AV_PIX_FMT_BGR24, 400));
    EXPECT_EQ(400 * 3 * 288, wide.GetOutputSize());
    EXPECT_EQ(272, CMImageScaler::RowBytes(AV_PIX_FMT_BGR24, 90));
    EXPECT_EQ(180, CMImageScaler::RowBytes(AV_PIX_FMT_RGB555LE, 90));

    FilterLogger logger;
    Writer writer;
    logger.SetWriter(&writer);
    CMImageScaler swapped(&logger);
    swapped.SetSwapUV(true);
    ASSERT_TRUE(swapped.Init(4, 4, AV_PIX_FMT_GRAY8, 4, 4, AV_PIX_FMT_BGR24, 0));
    EXPECT_EQ(nullptr, swapped.scale(picture));
    ASSERT_FALSE(writer.lines.empty());
    EXPECT_EQ(u"Chroma swap only for YUV atm", writer.lines.back().second);
    av_frame_free(&picture);
    av_frame_free(&larger);
}

// A 32 x 16 picture of `format` with every byte of plane i set to a value of its own, distinct
// per plane, so that the chroma planes can be told apart after a conversion.
constexpr int kSwapW = 32, kSwapH = 16;
AVFrame* Filled(AVPixelFormat format) {
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = kSwapW;
    f->height = kSwapH;
    av_frame_get_buffer(f, 0);
    const ptrdiff_t strides[4] = {f->linesize[0], f->linesize[1], f->linesize[2], f->linesize[3]};
    size_t sizes[4] = {0, 0, 0, 0};
    av_image_fill_plane_sizes(sizes, format, f->height, strides);
    for (int i = 0; i < 4; ++i)
        if (f->data[i])
            std::memset(f->data[i], 0x30 + 0x50 * i, sizes[i]);
    return f;
}

// Chroma swap goes by the source: a planar 8-bit YUV 4:2:0, 4:2:2 or 4:4:4 source, limited or full
// range, converts with its chroma planes read in the other order (the YUV 4:2:0 output's planes 1
// and 2 are those of the same conversion without the swap, exchanged); NV12, RGB and gray sources
// are refused with "Chroma swap only for YUV atm" at INFO, although the destination is YUV.
TEST(CMImageScaler, ChromaSwapTakesPlanarYuvSourcesOnly) {
    struct Row {
        AVPixelFormat source;
        bool swaps;
    };
    const Row rows[] = {
        {AV_PIX_FMT_YUV420P, true}, {AV_PIX_FMT_YUV422P, true}, {AV_PIX_FMT_YUV444P, true},
        {AV_PIX_FMT_YUVJ420P, true}, {AV_PIX_FMT_YUVJ422P, true}, {AV_PIX_FMT_YUVJ444P, true},
        {AV_PIX_FMT_NV12, false},   {AV_PIX_FMT_BGR24, false},   {AV_PIX_FMT_RGB24, false},
        {AV_PIX_FMT_GRAY8, false},
    };
    const size_t luma = kSwapW * kSwapH, chroma = luma / 4;
    for (const Row& row : rows) {
        SCOPED_TRACE(av_get_pix_fmt_name(row.source));
        AVFrame* picture = Filled(row.source);
        FilterLogger logger;
        Writer writer;
        logger.SetWriter(&writer);
        CMImageScaler swapped(&logger);
        swapped.SetSwapUV(true);
        ASSERT_TRUE(swapped.Init(kSwapW, kSwapH, row.source, kSwapW, kSwapH, AV_PIX_FMT_YUV420P, 0));
        const AVFrame* out = swapped.scale(picture);
        if (!row.swaps) {
            EXPECT_EQ(nullptr, out);
            ASSERT_FALSE(writer.lines.empty());
            EXPECT_EQ(u"INFO", writer.lines.back().first);
            EXPECT_EQ(u"Chroma swap only for YUV atm", writer.lines.back().second);
        } else {
            ASSERT_NE(nullptr, out);
            EXPECT_TRUE(writer.lines.empty());
            const std::vector<uint8_t> got(out->data[0], out->data[0] + swapped.GetOutputSize());
            CMImageScaler plain;
            ASSERT_TRUE(plain.Init(kSwapW, kSwapH, row.source, kSwapW, kSwapH, AV_PIX_FMT_YUV420P, 0));
            const AVFrame* reference = plain.scale(picture);
            ASSERT_NE(nullptr, reference);
            const std::vector<uint8_t> expected(reference->data[0], reference->data[0] + plain.GetOutputSize());
            ASSERT_EQ(luma + 2 * chroma, got.size());
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + luma, expected.begin()));
            EXPECT_TRUE(std::equal(got.begin() + luma, got.begin() + luma + chroma, expected.begin() + luma + chroma));
            EXPECT_TRUE(std::equal(got.begin() + luma + chroma, got.end(), expected.begin() + luma));
            EXPECT_NE(got[luma], got[luma + chroma]) << "the two chroma planes differ";
        }
        av_frame_free(&picture);
    }
}

TEST(DSHelper, RectAndHeaderTexts) {
    EXPECT_EQ(u"Left: 0 Top: 0 Right: 352 Bottom: 288", DSHelper::RectToString(RECT{0, 0, 352, 288}));
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = 352;
    h.biHeight = -288;
    const std::u16string text = DSHelper::BitmapInfoHeaderToString(h);
    EXPECT_NE(std::u16string::npos, text.find(u" RGB Format\n"));
    EXPECT_NE(std::u16string::npos, text.find(u"Width: 352 Height: -288\n"));
}

struct Named {
    const AVClass* avClass;
};
// The process-wide logger is let go at unload (also at process exit, when a host's streaming
// thread may still be logging): a handle taken before stays a working logger, and threads that
// log through fresh handles while it is destroyed again and again touch no freed memory.
TEST(FilterLogger, ProcessWideLoggerOutlivesDestroyOnAnotherThread) {
    Writer writer;
    const std::shared_ptr<FilterLogger> held = FilterLogger::GetInstance();
    held->SetWriter(&writer);
    std::thread([] { FilterLogger::DestroyInstance(); }).join();
    held->Log(4, u"after destroy");
    ASSERT_EQ(1u, writer.lines.size());
    EXPECT_EQ(u"after destroy", writer.lines[0].second);
    EXPECT_NE(held, FilterLogger::GetInstance());
    held->SetWriter(nullptr);

    std::atomic<bool> stop{false};
    std::thread streaming([&] {
        while (!stop)
            FilterLogger::GetInstance()->Log(0, u"below the threshold");
    });
    for (int i = 0; i < 2000; ++i)
        FilterLogger::DestroyInstance();
    stop = true;
    streaming.join();
}

const char* ItemName(void*) { return "probe"; }

TEST(CMFFmpeg, MessagesReachTheLoggerOnlyAfterEnableDebugLog) {
    CMFFmpeg* ffmpeg = CMFFmpeg::GetInstance();
    Writer writer;
    const std::shared_ptr<FilterLogger> global = FilterLogger::GetInstance();
    global->SetWriter(&writer);
    global->SetLevel(0);
    static AVClass probeClass{};
    probeClass.class_name = "probe";
    probeClass.item_name = ItemName;
    probeClass.version = LIBAVUTIL_VERSION_INT;
    Named context{&probeClass};
    av_log(&context, AV_LOG_INFO, "dropped %d\n", 1);
    EXPECT_TRUE(writer.lines.empty());
    ffmpeg->EnableDebugLog();
    const ptrdiff_t distance = 123456789012;
    av_log(&context, AV_LOG_INFO, "offset %td\n", distance);
    global->SetWriter(nullptr);
    global->SetLevel(2);
    ASSERT_EQ(1u, writer.lines.size());
    EXPECT_EQ(u"DEBUG", writer.lines[0].first);
    const std::u16string& text = writer.lines[0].second;
    EXPECT_EQ(0u, text.find(u"probe @ "));
    EXPECT_NE(std::u16string::npos, text.find(u"Module: probe offset 123456789012"));
}

// The lock manager as a codec library drives it: slots made and destroyed by the library, obtained
// and released from its worker threads.
TEST(CMFFmpeg, LockManagerSlotsCreateObtainReleaseDestroy) {
    void* slot = nullptr;
    ASSERT_EQ(0, CMFFmpeg::LockManager(&slot, CMFFmpeg::AV_LOCK_CREATE));
    ASSERT_NE(nullptr, slot);
    auto* mutex = static_cast<CMMutex*>(slot);
    EXPECT_FALSE(mutex->IsLocked());

    const auto otherThreadGets = [mutex] {
        bool got = false;
        std::thread([&] {
            got = mutex->TryLock();
            if (got)
                mutex->Unlock();
        }).join();
        return got;
    };
    EXPECT_EQ(0, CMFFmpeg::LockManager(&slot, CMFFmpeg::AV_LOCK_OBTAIN));
    EXPECT_TRUE(mutex->IsLocked());
    EXPECT_FALSE(otherThreadGets());
    EXPECT_EQ(0, CMFFmpeg::LockManager(&slot, CMFFmpeg::AV_LOCK_RELEASE));
    EXPECT_FALSE(mutex->IsLocked());
    EXPECT_TRUE(otherThreadGets());

    // Threads that obtain the slot around an unguarded counter never lose an increment.
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CMFFmpeg::LockManager(&slot, CMFFmpeg::AV_LOCK_OBTAIN);
                counter = counter + 1;
                CMFFmpeg::LockManager(&slot, CMFFmpeg::AV_LOCK_RELEASE);
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(4 * 20000, counter);

    EXPECT_EQ(1, CMFFmpeg::LockManager(&slot, 4));
    EXPECT_EQ(1, CMFFmpeg::LockManager(&slot, -1));
    EXPECT_EQ(0, CMFFmpeg::LockManager(&slot, CMFFmpeg::AV_LOCK_DESTROY));
    EXPECT_EQ(nullptr, slot);
    // An emptied slot or none at all is refused, never dereferenced.
    EXPECT_EQ(1, CMFFmpeg::LockManager(&slot, CMFFmpeg::AV_LOCK_OBTAIN));
    EXPECT_EQ(1, CMFFmpeg::LockManager(&slot, CMFFmpeg::AV_LOCK_DESTROY));
    EXPECT_EQ(1, CMFFmpeg::LockManager(nullptr, CMFFmpeg::AV_LOCK_CREATE));
}

// A slot destroyed while the library still holds it reports the held lock.
TEST(CMFFmpeg, LockManagerDestroyOfAHeldSlotIsReported) {
    Writer writer;
    const std::shared_ptr<FilterLogger> global = FilterLogger::GetInstance();
    global->SetWriter(&writer);
    void* slot = nullptr;
    ASSERT_EQ(0, CMFFmpeg::LockManager(&slot, CMFFmpeg::AV_LOCK_CREATE));
    ASSERT_EQ(0, CMFFmpeg::LockManager(&slot, CMFFmpeg::AV_LOCK_OBTAIN));
    EXPECT_EQ(0, CMFFmpeg::LockManager(&slot, CMFFmpeg::AV_LOCK_DESTROY));
    global->SetWriter(nullptr);
    EXPECT_EQ(nullptr, slot);
    ASSERT_EQ(1u, writer.lines.size());
    EXPECT_EQ(u"INFO", writer.lines[0].first);
    EXPECT_EQ(u"Critical section is still locked.", writer.lines[0].second);
}

} // namespace
