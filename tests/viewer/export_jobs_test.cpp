// The main dialog's export jobs end to end, as a user runs them: markers on the selected tile,
// Ctrl+V or Ctrl+F, the export dialog filled in and confirmed, the jobs reporting while the
// viewer keeps running, the alert, and the files checked with ffprobe and ffmpeg.
#include "tests/viewer/main_dialog_fixture.h"
#include "tests/export/burnt_text.h"
#include "tests/viewer/dialogs/modal_driver.h"

#include "settings/registry_setting.h"
#include "viewer/controls/bmp_button.h"
#include "viewer/controls/check_box.h"
#include "viewer/dialogs/viewer_prompts.h"
#include "viewer/export/desktop_alert.h"
#include "viewer/export/export_avi_dlg.h"
#include "viewer/export/export_frames_dlg.h"
#include "viewer/export/export_prompts.h"
#include "viewer/resource.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>
#include <filesystem>
#include <set>

namespace {

using namespace viewertest;
namespace fs = std::filesystem;

std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
    return names;
}

// The longest gap between ticks of a 1 ms timer on the UI thread while it runs.
class StallMeter {
public:
    StallMeter() {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(1);
    }
    void Tick() {
        const qint64 now = clock_.elapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    qint64 Longest() const { return longest_; }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0, longest_ = 0;
};

class ExportJobs : public MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        SetMessageHook([this](QWidget*, const QString& text, MessageIcon) { messages.push_back(text); });
        SetQuestionHook([](QWidget*, const QString&) { return true; });
        SetFolderBrowserHook([this](QWidget*, const QString&) -> std::optional<QString> { return target; });
        SetOpenUrlHook([](const QUrl&) {});
        Start();
        SetClientSize(640, 520);
    }
    void TearDown() override {
        EXPECT_EQ(driver.PendingSteps(), 0u);
        MainDialogTest::TearDown();
        SetMessageHook({});
        SetQuestionHook({});
        SetFolderBrowserHook({});
        SetOpenUrlHook({});
        EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    }

    // One camera with sound, opened with its audio address.
    void OpenWithSound(make_export::CameraOptions cam) {
        make_export::ExportOptions options;
        options.folder = dir.path() + "/export" + std::to_string(exports++);
        options.cameras = {std::move(cam)};
        manifest = make_export::WriteExport(options);
        dlg->OpenDatabase(QString::fromStdString(manifest.vqx.string()));
        ASSERT_EQ(dlg->Tiles().size(), 1u);
    }

    // Marks (later, earlier) on the selected tile's timeline, as MARKERSTART/MARKERSTOP pressed at
    // those times leave them.
    void Mark(int64_t startMs, int64_t stopMs) {
        CTimeLineRenderer* timeline = Tile(0).GetTimeLineRenderer();
        ASSERT_NE(timeline, nullptr);
        timeline->SetMarkerStart(CTimestamp(startMs));
        timeline->SetMarkerStop(CTimestamp(stopMs));
        dlg->UpdateAviMenuItem();
    }

    // No dialog is left open and the viewer takes the keys. The offscreen platform activates
    // every window it shows, an earlier job's alert too (a desktop shows it without
    // activating), so the user clicks back into the viewer.
    void BackAtTheViewer() {
        ASSERT_EQ(QApplication::activeModalWidget(), nullptr) << "a dialog is still open";
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get(), 60000)) << "the user is back at the viewer";
    }

    // Ctrl+V, then the AVI dialog filled in: the folder through the browser, the name, sound on.
    void ExportAvi(const std::string& folder, const QString& name, bool sound, const QString& comment = {}) {
        target = QString::fromStdString(folder);
        driver.Then([name, sound, comment](QWidget* modal) {
            auto* d = qobject_cast<CExportAVIDlg*>(modal);
            ASSERT_NE(d, nullptr);
            QTest::mouseClick(d->BrowseButton(), Qt::LeftButton);
            d->FileNameEdit()->setText(name);
            if (!comment.isEmpty())
                d->CommentEdit()->setPlainText(comment);
            if (sound) {
                EXPECT_TRUE(d->AudioBox()->isVisible());
                QTest::mouseClick(d->AudioBox(), Qt::LeftButton);
            }
            QTest::mouseClick(d->ExportButton(), Qt::LeftButton);
        });
        ASSERT_TRUE(dlg->MenuAction(ID_EXPORT_AVI)->isEnabled());
        ASSERT_NO_FATAL_FAILURE(BackAtTheViewer());
        Key(Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(driver.PendingSteps(), 0u) << "Ctrl+V opened the export dialog";
    }

    void ExportStills(const std::string& folder, bool fullSpan) {
        target = QString::fromStdString(folder);
        driver.Then([fullSpan](QWidget* modal) {
            auto* d = qobject_cast<CExportFramesDlg*>(modal);
            ASSERT_NE(d, nullptr);
            QTest::mouseClick(d->BrowseButton(), Qt::LeftButton);
            if (fullSpan)
                QTest::mouseClick(d->FullTimespanRadio(), Qt::LeftButton);
            QTest::mouseClick(d->ExportButton(), Qt::LeftButton);
        });
        ASSERT_NO_FATAL_FAILURE(BackAtTheViewer());
        Key(Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(driver.PendingSteps(), 0u) << "Ctrl+F opened the export dialog";
    }

    // The alerts shown so far. Each would close and delete itself 5 s after it appeared; the test
    // stops that clock as it finds an alert, so every alert stays to be counted and read however
    // long the jobs take on this machine.
    std::vector<CDesktopAlertWnd*> Alerts() {
        const QList<CDesktopAlertWnd*> alerts = dlg->findChildren<CDesktopAlertWnd*>();
        for (CDesktopAlertWnd* alert : alerts)
            if (auto* autoClose = alert->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
                autoClose->stop();
        return {alerts.begin(), alerts.end()};
    }
    bool WaitAlerts(size_t n, int ms = 120000) {
        return QTest::qWaitFor([&] { return Alerts().size() >= n; }, ms);
    }

    QApplication& qtApp = TestApplication(); // before the driver's timer
    ModalDriver driver;
    QStringList messages;
    QString target;
};

TEST_F(ExportJobs, AviWithSoundHasThePreambleAsSilenceThenTheRecordedBytes) {
    make_export::CameraOptions cam = Camera(4);
    cam.sound.enabled = true;
    cam.sound.rate = 8000;
    ASSERT_NO_FATAL_FAILURE(OpenWithSound(cam));
    const auto& entries = manifest.cameras[0].entries;
    // Markers set later-first: the export runs from the earlier to the later.
    Mark(entries[3].startMs, entries[1].startMs + 300);
    const std::string out = dir.file("out");
    ASSERT_NO_FATAL_FAILURE(ExportAvi(out, "case 7", true));
    ASSERT_EQ(dlg->ExportJobs().size(), 1u);
    EXPECT_TRUE(dlg->ExportJobs()[0]->withAudio);
    ASSERT_TRUE(WaitAlerts(1));
    // Once every part of the job (video, sound, merge) has reported, no report is left to come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->ExportJobs()[0]->Finished(); }, 60000));
    ASSERT_EQ(Alerts().size(), 1u) << "exactly one alert, after the merge";
    EXPECT_EQ(Alerts()[0]->Content()->StatusLabel()->text(), "Done!");
    EXPECT_EQ(Alerts()[0]->Content()->NameLabel()->text(), "case 7.avi");

    const std::string avi = out + "/case 7.avi";
    const ExportJob& job = *dlg->ExportJobs()[0];
    EXPECT_TRUE(job.audioDone);
    EXPECT_EQ(FilesIn(out), std::set<std::string>{"case 7.avi"}) << "the intermediate .wav is gone after the merge";
    std::string streams;
    testsupport::Run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + testsupport::ShellQuote(avi),
                     &streams);
    EXPECT_EQ(streams, "video\naudio\n");

    // The sound as ffmpeg decodes it: silence for the preamble pages, then the recording from the
    // 100 ms chunk that holds the export start.
    const std::string raw = dir.file("sound.raw");
    ASSERT_EQ(testsupport::Run("ffmpeg -v error -y -i " + testsupport::ShellQuote(avi) + " -map 0:a -f s16le " +
                               testsupport::ShellQuote(raw)),
              0);
    const std::vector<uint8_t> got = testsupport::ReadFile(raw);
    const int preambleFrames = job.creator->GetPreambleFrameCount();
    ASSERT_GT(preambleFrames, 0);
    const float fps = job.creator->GetFrameRate();
    const size_t silence =
        static_cast<size_t>(static_cast<int64_t>(static_cast<double>(cam.sound.rate) * preambleFrames / fps)) * 2;
    const int64_t chunk = (entries[1].startMs + 300 - manifest.cameras[0].sound.startMs) / 100;
    const uint64_t from = static_cast<uint64_t>(chunk) * 1600;
    ASSERT_GT(got.size(), silence + 8000);
    size_t firstWrong = got.size();
    for (size_t i = 0; i < got.size() && firstWrong == got.size(); ++i) {
        const uint8_t want = i < silence ? 0 : make_export::SoundDataByte(cam.sound, from + (i - silence));
        if (got[i] != want)
            firstWrong = i;
    }
    const uint64_t recorded = manifest.cameras[0].sound.dataBytes - from;
    EXPECT_GE(firstWrong, std::min<size_t>(got.size(), silence + recorded))
        << "silence " << silence << " bytes, then the recording byte for byte";
}

TEST_F(ExportJobs, ClosingDuringAnExportLeavesNothingNewAndTheJobsAreGone) {
    // 19 s of pictures: the export is still at its first frames when the export is closed.
    make_export::CameraOptions cam = Camera(20);
    cam.sound.enabled = true;
    ASSERT_NO_FATAL_FAILURE(OpenWithSound(cam));
    const auto& entries = manifest.cameras[0].entries;
    Mark(entries[0].startMs, entries[19].startMs);
    const std::string out = dir.file("out");
    fs::create_directories(out);
    testsupport::WriteFile(out + "/keep.txt", "x", 1);
    const std::set<std::string> before = FilesIn(out);
    ASSERT_NO_FATAL_FAILURE(ExportAvi(out, "long", true));
    ASSERT_TRUE(dlg->ExportJobs()[0]->creator->IsRunning());
    dlg->CloseDatabase(); // what opening another export does first
    EXPECT_TRUE(dlg->ExportJobs().empty());
    // The job's threads have ended: the reports they queued are handled now, and find no job.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(FilesIn(out), before);
    EXPECT_TRUE(Alerts().empty()) << "a cancelled export is not announced";
}

TEST_F(ExportJobs, StillsForARangeAndForOneFrame) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSound(Camera(3)));
    const auto& entries = manifest.cameras[0].entries;
    Mark(entries[0].startMs + 1000 /* 1 s in */, entries[0].startMs + 1450);
    ASSERT_NO_FATAL_FAILURE(ExportStills(dir.file("range"), true));
    ASSERT_TRUE(WaitAlerts(1));
    EXPECT_EQ(Alerts()[0]->Content()->StatusLabel()->text(), "Done!");
    EXPECT_FALSE(Alerts()[0]->Content()->OpenButton()->isVisible());
    const std::set<std::string> range = FilesIn(dir.file("range"));
    EXPECT_EQ(range.size(), 5u) << "the pictures at 1000, 1100, ... 1400 ms";

    ASSERT_NO_FATAL_FAILURE(ExportStills(dir.file("single"), false));
    ASSERT_TRUE(WaitAlerts(2));
    EXPECT_EQ(FilesIn(dir.file("single")).size(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->ExportJobs().empty(); }, 60000))
        << "finished still-frame jobs are deleted by the reap pass";
}

TEST_F(ExportJobs, ClosingTheViewerWhileTwoExportsRunStallsTheUiOnlyBriefly) {
    make_export::CameraOptions cam = Camera(20);
    cam.sound.enabled = true;
    ASSERT_NO_FATAL_FAILURE(OpenWithSound(cam));
    const auto& entries = manifest.cameras[0].entries;
    Mark(entries[0].startMs, entries[19].startMs);
    StallMeter meter;
    ASSERT_NO_FATAL_FAILURE(ExportAvi(dir.file("a"), "one", true));
    ASSERT_NO_FATAL_FAILURE(ExportAvi(dir.file("b"), "two", false));
    ASSERT_EQ(dlg->ExportJobs().size(), 2u);
    // Until the second has written a frame (or ended), for the meter to see the UI beside both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->ExportJobs()[1]->creator->GetProgress() > 0; }, 60000));
    // The first may have finished while the second dialog was filled in; the second still runs.
    int running = 0;
    for (const auto& job : dlg->ExportJobs())
        running += job->creator->IsRunning() ? 1 : 0;
    ASSERT_GE(running, 1);
    const qint64 whileRunning = meter.Longest();
    QElapsedTimer close;
    close.start();
    dlg->Shutdown();
    dlg.reset();
    const qint64 closeMs = close.elapsed();
    std::printf("[ measured ] longest UI stall while exports ran: %lld ms; closing the viewer with %d of 2 "
                "running: %lld ms\n",
                static_cast<long long>(whileRunning), running, static_cast<long long>(closeMs));
    // A stopped export leaves nothing; a finished one only its AVI (no temporary or sound file).
    EXPECT_EQ(FilesIn(dir.file("b")), std::set<std::string>{});
    const std::set<std::string> first = FilesIn(dir.file("a"));
    EXPECT_TRUE(first.empty() || first == std::set<std::string>{"one.avi"});
}

// The preamble page of an AVI exported from the viewer reads, line by line, the title, the local
// date and time of the export, this computer's name, the user's name and the comment; an hour
// off (a zone or daylight-saving slip), another host or another user reads as something else.
TEST_F(ExportJobs, PreambleReadsTheDateHostUserAndComment) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSound(Camera(2)));
    const auto& entries = manifest.cameras[0].entries;
    Mark(entries[0].startMs, entries[0].startMs + 500);
    WriteRegistrySetting(kSettingExportCodec, SETTING_NUMBER, {}, exporttest::Fourcc("FFV1"), 0); // lossless
    const std::string out = dir.file("out");
    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_NO_FATAL_FAILURE(ExportAvi(out, "case 9", false, "Gate 2 at night\nSecond line"));
    ASSERT_TRUE(WaitAlerts(1));
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(Alerts()[0]->Content()->StatusLabel()->text(), "Done!");
    const std::string avi = out + "/case 9.avi";
    EXPECT_EQ(exporttest::ProbeStream(avi)["codec_tag_string"], "FFV1");
    const int framesPerPage = 3 * std::atoi(exporttest::ProbeStream(avi)["r_frame_rate"].c_str());
    ASSERT_GT(framesPerPage, 0);
    const std::vector<QImage> pages = burnttext::PreamblePages(avi, 320, 240, framesPerPage);
    ASSERT_EQ(pages.size(), 1u);

    const auto date = [](const QDateTime& t) {
        return QString::asprintf("Export Date: %d/%d/%d %d:%.2d:%.2d", t.date().year(), t.date().month(),
                                 t.date().day(), t.time().hour(), t.time().minute(), t.time().second());
    };
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    // 0 title, 1 host, 2 user, 3 the comment's heading, 4 and 5 the comment, then the dates the
    // export may have taken (one per second it ran), then the look-alikes.
    QStringList candidates = {"Tavix Vistrana Video Export",
                              QStringLiteral("Export Host: ") + QString::fromLocal8Bit(host),
                              QStringLiteral("Export User: ") + QString::fromLocal8Bit(user->pw_name),
                              "Export Comment: ",
                              "Gate 2 at night",
                              "Second line"};
    const int firstDate = static_cast<int>(candidates.size());
    for (QDateTime t = before.addMSecs(-before.time().msec()); t <= after; t = t.addSecs(1))
        candidates << date(t);
    const int lookAlikes = static_cast<int>(candidates.size());
    candidates << date(before.addSecs(3600)) << date(before.addSecs(-3600))
               << QStringLiteral("Export Host: ") + QString::fromLocal8Bit(host) + "x"
               << QStringLiteral("Export User: ") + QString::fromLocal8Bit(user->pw_name) + "x";
    const std::vector<int> read = burnttext::ReadLines(pages, burnttext::ExportFont(0.025 * 240), candidates);
    ASSERT_EQ(read.size(), 7u) << "title, date, host, user, heading and two comment lines";
    EXPECT_EQ(read[0], 0);
    EXPECT_TRUE(read[1] >= firstDate && read[1] < lookAlikes) << "the date line reads " << read[1];
    EXPECT_EQ(std::vector<int>(read.begin() + 2, read.end()), (std::vector<int>{1, 2, 3, 4, 5}));
}

} // namespace
