// The texts burnt into exported evidence, read back from the written files: the preamble pages'
// lines and the overlay's camera name and time stamp. Each is compared, pixel for pixel, with
// the expected text drawn by the test in the export's font ("arial" in points, 96 dots per
// inch); a wrong time, zone, name or line drawn in its place must not match.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "tests/export/burnt_text.h"
#include "tests/export/export_fixture.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using make_export::Codec;
using namespace exporttest;
using namespace burnttext;

QString TestPreamble(const QStringList& comment) {
    // As the main dialog assembles it: title, blank, date, host, user, the comment's heading, blank.
    return QStringLiteral("Tavix Vistrana Video Export\n\nExport Date: 2023/7/1 14:05:06\nExport Host: PC1\n"
                          "Export User: op\nExport Comment: \n\n") +
           comment.join(u'\n');
}

// Every line of the preamble is on the pages once and in order, the pages following each
// other; a line that differs in one figure or letter is told apart.
TEST(BurntInText, PreambleLinesReadOnceAndInOrder) {
    struct Row {
        int width, height, commentLines;
    };
    for (const Row& row : {Row{320, 240, 80}, Row{640, 480, 3}}) {
        SCOPED_TRACE(testing::Message()
                     << row.width << "x" << row.height << ", " << row.commentLines << " comment lines");
        testsupport::TempDir dir;
        make_export::ExportOptions options;
        options.cameras.push_back(Camera(Codec::H264, 10, 10, 2));
        options.cameras[0].width = row.width;
        options.cameras[0].height = row.height;
        const make_export::Manifest m = WriteDb(dir, options);
        const int64_t first = m.cameras[0].entries[0].startMs;
        QStringList comment;
        for (int i = 0; i < row.commentLines; ++i)
            comment << QStringLiteral("Line %1 of the comment").arg(i);
        const QString text = TestPreamble(comment);
        AviJob job;
        ASSERT_TRUE(job.Run("FFV1", MakeProvider(m), dir.file("pre.avi"), first, first + 99,
                            text.toStdWString().c_str()));
        ASSERT_EQ(job.job.GetStatusText(), L"Done!");
        // Each page stands for 3 seconds of the AVI's frame rate.
        const int framesPerPage = 3 * std::atoi(ProbeStream(job.path)["r_frame_rate"].c_str());
        ASSERT_GT(framesPerPage, 0);
        const std::vector<QImage> pages = PreamblePages(job.path, row.width, row.height, framesPerPage);
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(job.job.GetPreambleFrameCount(), framesPerPage * static_cast<int>(pages.size()));

        QStringList expected;
        for (const QString& line : text.split(u'\n'))
            if (!line.trimmed().isEmpty())
                expected << line;
        // Look-alikes that must read as something else: another hour, zone-shifted time, host,
        // user and comment line.
        const QStringList wrong = {QStringLiteral("Export Date: 2023/7/1 13:05:06"),
                                   QStringLiteral("Export Date: 2023/7/1 12:05:06"),
                                   QStringLiteral("Export Host: PC7"), QStringLiteral("Export User: ap"),
                                   QStringLiteral("Line %1 of the comment").arg(row.commentLines)};
        const std::vector<int> read = ReadLines(pages, ExportFont(0.025 * row.height), expected + wrong);
        std::vector<int> inOrder(static_cast<size_t>(expected.size()));
        for (size_t i = 0; i < inOrder.size(); ++i)
            inOrder[i] = static_cast<int>(i);
        EXPECT_EQ(read, inOrder) << pages.size() << " pages";
    }
}

// --- overlay ------------------------------------------------------------------------------------

// The overlay bar as the test draws it on the picture without overlay: half-transparent black
// over the full width, the name at the top and the time stamp one em + 8 rows below.
QImage WithBar(QImage picture, const QString& name, const QString& stamp) {
    const int height = picture.height();
    const double em = std::max(8.0, std::min(14.0, 0.025 * height));
    QPainter painter(&picture);
    painter.fillRect(0, 0, picture.width(), 16 + static_cast<int>(2 * em), QColor(0, 0, 0, 128));
    painter.setFont(ExportFont(em));
    painter.setPen(Qt::white);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip;
    painter.drawText(QRectF(0, 0, picture.width(), height), flags, name);
    painter.drawText(QRectF(0, em + 8, picture.width(), height), flags, stamp);
    return picture;
}

// The local date of 2023-07-01 as the locale writes it ("%x").
QString LocaleDate() {
    std::tm t{};
    t.tm_year = 123;
    t.tm_mon = 6;
    t.tm_mday = 1;
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%x", &t);
    return QString::fromLatin1(buffer);
}

// 2023-07-01 12:05:06.789 UTC; the camera records 10 pictures a second from then on.
constexpr int64_t kRecorded = 1688213106789;
const char kCameraName[] = "Einfahrt S\xc3\xbc"
                           "d 2";

struct Zone {
    const char* tz;
    const char* localTime; // of the recorded start
};

class OverlayText : public testing::TestWithParam<Zone> {
protected:
    make_export::Manifest Write(const testsupport::TempDir& dir) {
        make_export::ExportOptions options;
        options.cameras.push_back(Camera(Codec::H264, 10, 10, 2));
        options.cameras[0].width = 320;
        options.cameras[0].height = 240;
        options.cameras[0].startTimeMs = kRecorded;
        options.cameras[0].name = kCameraName;
        return WriteDb(dir, options);
    }
    QString Stamp(const char* time, int ms) const {
        return LocaleDate() + u' ' + QString::fromLatin1(time) +
               QStringLiteral(".%1").arg(ms, 3, 10, QChar(u'0'));
    }
    // The expected frame and look-alikes that must not match it: the recorded time in UTC, an
    // hour off (daylight saving), another picture's time, and a name without its umlaut.
    std::vector<QImage> Variants(const QImage& plain, int ms) const {
        const QString name = QString::fromUtf8(kCameraName);
        return {WithBar(plain, name, Stamp(GetParam().localTime, ms)),
                WithBar(plain, name, Stamp("12:05:06", ms)),
                WithBar(plain, name, Stamp(GetParam().localTime, ms).replace(u'0', u'9')),
                WithBar(plain, name, Stamp(GetParam().localTime, (ms + 100) % 1000)),
                WithBar(plain, QStringLiteral("Einfahrt Sud 2"), Stamp(GetParam().localTime, ms))};
    }
};

// AVI frames (lossless, so the frame is exactly the picture with the bar drawn on it).
TEST_P(OverlayText, AviFramesShowTheLocalTimeAndTheCameraName) {
    testsupport::ScopedTimeZone zone(GetParam().tz);
    testsupport::TempDir dir;
    const make_export::Manifest m = Write(dir);
    const int64_t first = m.cameras[0].entries[0].startMs;
    AviJob plain, marked;
    ASSERT_TRUE(plain.Run("FFV1", MakeProvider(m), dir.file("plain.avi"), first, first + 299));
    ASSERT_TRUE(
        marked.Run("FFV1", MakeProvider(m), dir.file("marked.avi"), first, first + 299, nullptr, true, true));
    ASSERT_EQ(marked.job.GetStatusText(), L"Done!");
    const auto a = DecodeBgr(plain.path, 320, 240);
    const auto b = DecodeBgr(marked.path, 320, 240);
    ASSERT_GE(a.size(), 3u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t f = 0; f < a.size(); ++f) {
        const int64_t picture = FrameNumber(a[f], 320, 240); // the camera's pictures are 100 ms apart
        ASSERT_GE(picture, 0);
        const int ms = static_cast<int>((kRecorded + picture * 100) % 1000);
        const QImage actual = FromBgr(b[f], 320, 240);
        const std::vector<QImage> variants = Variants(FromBgr(a[f], 320, 240), ms);
        EXPECT_EQ(DifferingPixels(actual, variants[0], 8), 0) << "frame " << f;
        for (size_t v = 1; v < variants.size(); ++v) // the umlaut's dots alone are a few pixels
            EXPECT_GE(DifferingPixels(actual, variants[v], 8), 3) << "frame " << f << ", look-alike " << v;
    }
}

// Still frames (JPEG, so compared block by block).
TEST_P(OverlayText, StillsShowTheLocalTimeAndTheCameraName) {
    testsupport::ScopedTimeZone zone(GetParam().tz);
    testsupport::TempDir dir;
    const make_export::Manifest m = Write(dir);
    const int64_t first = m.cameras[0].entries[0].startMs;
    for (const char* folder : {"plain", "marked"}) {
        TestApplication();
        CAviCreator job;
        JobWatch watch;
        job.SetStatusCallback(&JobWatch::Callback, &watch);
        const bool marked = std::string(folder) == "marked";
        std::filesystem::create_directories(dir.file(folder));
        job.StartFrames(MakeProvider(m), Wide(dir.file(folder)).c_str(), CTimestamp(first + 100),
                        CTimestamp(first + 100), marked, marked);
        ASSERT_TRUE(watch.WaitEnded());
        job.Stop();
        ASSERT_EQ(job.GetStatusText(), L"Done!");
    }
    const std::vector<std::string> names = ListFolder(dir.file("marked"));
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(ListFolder(dir.file("plain")), names);
    QImage plain = QImageReader(QString::fromStdString(dir.file("plain") + "/" + names[0])).read();
    QImage actual = QImageReader(QString::fromStdString(dir.file("marked") + "/" + names[0])).read();
    ASSERT_EQ(plain.size(), QSize(320, 240));
    plain = plain.convertToFormat(QImage::Format_RGB32);
    plain.setDotsPerMeterX(kDotsPerMeter96);
    plain.setDotsPerMeterY(kDotsPerMeter96);
    actual = actual.convertToFormat(QImage::Format_RGB32);
    const std::vector<QImage> variants = Variants(plain, static_cast<int>((kRecorded + 100) % 1000));
    EXPECT_LT(WorstBlock(actual, variants[0]), 4);
    for (size_t v = 1; v < variants.size(); ++v)
        EXPECT_GT(WorstBlock(actual, variants[v]), 10) << "look-alike " << v;
}

INSTANTIATE_TEST_SUITE_P(Zones, OverlayText,
                         testing::Values(Zone{"Europe/Berlin", "14:05:06"},
                                         Zone{"America/New_York", "8:05:06"},
                                         Zone{"Asia/Kolkata", "17:35:06"}),
                         [](const testing::TestParamInfo<Zone>& info) {
                             std::string name = info.param.tz;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

} // namespace
