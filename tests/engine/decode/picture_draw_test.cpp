// Drawing and picture export of DecodedVideoFrame with QPainter/QImageWriter (offscreen Qt).

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstring>
#include <memory>

#include "engine/decode/decoded_video_frame.h"
#include "tests/engine/decode/picture_test_util.h"
#include "tests/support/test_support.h"

namespace {

// Text drawing and the clipboard need a QGuiApplication; one is made unless the program
// already has an application object, and deleted after the last test (before static
// destruction, so Qt releases its font and platform state while it still can).
class GuiAppEnvironment : public testing::Environment {
public:
    bool Ensure() {
        if (!QCoreApplication::instance())
            app_ = std::make_unique<QGuiApplication>(argc_, argv_);
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[20] = "test_engine_decode";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

GuiAppEnvironment* const gGuiApp =
    static_cast<GuiAppEnvironment*>(testing::AddGlobalTestEnvironment(new GuiAppEnvironment));

bool EnsureGuiApp() { return gGuiApp->Ensure(); }

const QRgb kMagenta = qRgb(255, 0, 255);
const QRgb kQuadrant[4] = {qRgb(200, 30, 30), qRgb(30, 200, 30), qRgb(30, 30, 200), qRgb(220, 220, 40)};

// A 24-bit picture whose four quadrants have the colours of kQuadrant (TL, TR, BL, BR).
picturetest::Frame QuadrantPicture(uint32_t w, uint32_t h) {
    auto f = picturetest::Own(new DecodedVideoFrame());
    f->SetFormat(int(w), int(h), FRAME_FORMAT_BGR24);
    uint8_t* p = nullptr;
    f->GetBufferBGR(&p);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const QRgb c = kQuadrant[(y >= h / 2) * 2 + (x >= w / 2)];
            uint8_t* px = p + (y * w + x) * 3;
            px[0] = uint8_t(qBlue(c));
            px[1] = uint8_t(qGreen(c));
            px[2] = uint8_t(qRed(c));
        }
    return f;
}

QImage Canvas(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kMagenta);
    return img;
}

QRgb At(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }
QRgb Rgb(QRgb c) { return c & 0xFFFFFF; }

TEST(PictureDraw, KeepAspectCentresAndReturnsTheDrawnRect) {
    auto f = QuadrantPicture(64, 48); // 4:3 into 16:9
    QImage canvas = Canvas(160, 90);
    QPainter p(&canvas);
    const FrameRect drawn = f->Draw(p, FrameRect{0, 0, 160, 90}, true);
    p.end();
    EXPECT_EQ(drawn, (FrameRect{20, 0, 140, 90}));
    EXPECT_EQ(At(canvas, 10, 45), Rgb(kMagenta));
    EXPECT_EQ(At(canvas, 150, 45), Rgb(kMagenta));
    EXPECT_EQ(At(canvas, 40, 20), Rgb(kQuadrant[0]));
    EXPECT_EQ(At(canvas, 120, 20), Rgb(kQuadrant[1]));
    EXPECT_EQ(At(canvas, 40, 70), Rgb(kQuadrant[2]));
    EXPECT_EQ(At(canvas, 120, 70), Rgb(kQuadrant[3]));
}

TEST(PictureDraw, OddWidthsDrawUnsmoothedInEveryFormat) {
    // 5 x 3 pixels of distinct colours stretched to 50 x 30: every 10 x 10 block shows its
    // pixel's exact colour (no smoothing, rows of 15 bytes read correctly).
    for (int format : {FRAME_FORMAT_BGR24, FRAME_FORMAT_RGB32, FRAME_FORMAT_BGR32, FRAME_FORMAT_I420}) {
        SCOPED_TRACE(format);
        auto f = picturetest::MakePicture(5, 3, format);
        std::vector<uint8_t> bgr(5 * 3 * 3);
        ASSERT_TRUE(f->ToBGR(bgr.data()));
        QImage canvas = Canvas(50, 30);
        QPainter p(&canvas);
        EXPECT_EQ(f->Draw(p, FrameRect{0, 0, 50, 30}, false), (FrameRect{0, 0, 50, 30}));
        p.end();
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 50; ++x) {
                const uint8_t* s = &bgr[((y / 10) * 5 + x / 10) * 3];
                ASSERT_EQ(At(canvas, x, y), qRgb(s[2], s[1], s[0]) & 0xFFFFFF) << x << "," << y;
            }
        EXPECT_EQ(f->GetFormat(), format); // drawing does not change the picture
    }
}

TEST(PictureDraw, ZoomShowsTheZoomedSourceAndClampsAtEdges) {
    auto f = QuadrantPicture(64, 48);
    {
        QImage canvas = Canvas(64, 48);
        QPainter p(&canvas);
        FrameRect zoom{0, 0, 32, 24}; // the top-left quadrant, dest coordinates
        EXPECT_EQ(f->Draw(p, FrameRect{0, 0, 64, 48}, true, &zoom), (FrameRect{0, 0, 64, 48}));
        p.end();
        EXPECT_EQ(zoom, (FrameRect{0, 0, 32, 24}));
        for (int y = 0; y < 48; y += 5)
            for (int x = 0; x < 64; x += 5)
                ASSERT_EQ(At(canvas, x, y), Rgb(kQuadrant[0])) << x << "," << y;
    }
    {
        // A zoom hanging over the bottom-right corner: only the picture's part is drawn, the
        // rest of the destination stays untouched, the rewritten zoom lies inside the picture.
        QImage canvas = Canvas(64, 48);
        QPainter p(&canvas);
        FrameRect zoom{48, 36, 80, 60};
        f->Draw(p, FrameRect{0, 0, 64, 48}, true, &zoom);
        p.end();
        EXPECT_EQ(zoom, (FrameRect{48, 36, 64, 48}));
        EXPECT_EQ(At(canvas, 10, 10), Rgb(kQuadrant[3]));
        EXPECT_EQ(At(canvas, 50, 40), Rgb(kMagenta));
    }
    {
        QImage canvas = Canvas(8, 8); // degenerate inputs draw nothing and do not crash
        QPainter p(&canvas);
        FrameRect zoom{5, 5, 5, 9};
        f->Draw(p, FrameRect{0, 0, 8, 8}, true, &zoom);
        EXPECT_EQ(f->Draw(p, FrameRect{0, 0, 0, 8}, true), FrameRect{});
        auto empty = picturetest::Own(new DecodedVideoFrame());
        EXPECT_EQ(empty->Draw(p, FrameRect{0, 0, 8, 8}, true), FrameRect{});
    }
}

TEST(PictureExport, SaveToFileWritesReadableImagesAndRefusesGif) {
    ASSERT_TRUE(EnsureGuiApp());
    testsupport::TempDir dir;
    auto f = QuadrantPicture(64, 48);
    const NormalizedRegion whole;
    const std::string png = dir.file("p.png"), jpg = dir.file("p.jpg"), bmp = dir.file("p.bmp");
    ASSERT_TRUE(f->SaveToFile(whole, std::wstring(png.begin(), png.end()), L"", 3));
    QImage back(QString::fromStdString(png));
    ASSERT_EQ(back.size(), QSize(64, 48));
    for (int y = 0; y < 48; y += 3)
        for (int x = 0; x < 64; x += 3)
            ASSERT_EQ(At(back, x, y), Rgb(kQuadrant[(y >= 24) * 2 + (x >= 32)]));
    ASSERT_TRUE(f->SaveToFile(whole, std::wstring(bmp.begin(), bmp.end()), L"", 2));
    EXPECT_EQ(QImage(QString::fromStdString(bmp)), back);
    ASSERT_TRUE(f->SaveToFile(whole, std::wstring(jpg.begin(), jpg.end()), L"", 0));
    std::string probe;
    ASSERT_EQ(testsupport::Run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                                   testsupport::ShellQuote(jpg),
                               &probe),
              0);
    EXPECT_EQ(probe, "mjpeg,64,48\n");

    // GIF has no writer: nothing saved, an existing file is left as it was.
    const std::string gif = dir.file("p.gif");
    ASSERT_TRUE(testsupport::WriteFile(gif, "keep", 4));
    EXPECT_FALSE(f->SaveToFile(whole, std::wstring(gif.begin(), gif.end()), L"", 5));
    EXPECT_EQ(testsupport::ReadFile(gif), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    const std::string missing = dir.file("no/such/dir/p.png");
    EXPECT_FALSE(f->SaveToFile(whole, std::wstring(missing.begin(), missing.end()), L"", 3));
    EXPECT_EQ(DecodedVideoFrame::GetImageEncoderIndex("image/gif"), -1);
    EXPECT_GE(DecodedVideoFrame::GetImageEncoderIndex("image/png"), 0);
}

TEST(PictureExport, CaptionBarRegionAndDisplayWidth) {
    ASSERT_TRUE(EnsureGuiApp());
    testsupport::TempDir dir;
    auto f = QuadrantPicture(320, 240);
    const std::string path = dir.file("c.png");
    const std::wstring wpath(path.begin(), path.end());
    // Caption: a half-transparent black bar of 2 * (6 + 8) rows over the top.
    ASSERT_TRUE(f->SaveToFile(NormalizedRegion{}, wpath, L"cam", 3));
    QImage img(QString::fromStdString(path));
    const QRgb q = kQuadrant[1];
    EXPECT_NEAR(qRed(img.pixel(316, 2)), qRed(q) / 2, 2);
    EXPECT_NEAR(qGreen(img.pixel(316, 26)), qGreen(q) / 2, 2);
    EXPECT_EQ(Rgb(img.pixel(316, 40)), Rgb(q));
    // Without a caption nothing is drawn over the picture.
    ASSERT_TRUE(f->SaveToFile(NormalizedRegion{}, wpath, L"", 3));
    EXPECT_EQ(Rgb(QImage(QString::fromStdString(path)).pixel(2, 2)), Rgb(kQuadrant[0]));
    // A region: the bottom-right quadrant fills the picture.
    ASSERT_TRUE(f->SaveToFile(NormalizedRegion{0.5f, 0.5f, 1.f, 1.f}, wpath, L"", 3));
    EXPECT_EQ(Rgb(QImage(QString::fromStdString(path)).pixel(5, 5)), Rgb(kQuadrant[3]));
    // Exported at the display width: width * pre-reduction denominator / aspect denominator.
    f->SetAspect(1, 2);
    f->SetPreReductionAspectDenominator(1);
    ASSERT_TRUE(f->SaveToFile(NormalizedRegion{}, wpath, L"", 3));
    EXPECT_EQ(QImage(QString::fromStdString(path)).size(), QSize(160, 240));
}

TEST(PictureExport, CopyToClipboardPutsThePicture) {
    ASSERT_TRUE(EnsureGuiApp());
    auto f = QuadrantPicture(64, 48);
    ASSERT_TRUE(f->CopyToClipboard(NormalizedRegion{}));
    const QImage img = QGuiApplication::clipboard()->image();
    ASSERT_EQ(img.size(), QSize(64, 48));
    EXPECT_EQ(Rgb(img.pixel(60, 40)), Rgb(kQuadrant[3]));
}

} // namespace
