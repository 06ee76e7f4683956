// The main dialog's export jobs: the Export menu's AVI File, Individual Frames and Export Progress
// commands, the reports of the jobs' threads, the sound merge, the completion alert and the
// deletion of finished jobs.
//
// Every thread of a job (the creator's worker, the sound writer's reader, the merge) reports
// through ExportReportReceiver: a queued call carrying the job's sequence number and the part,
// handled here on the user-interface thread, where the job is looked up (a job that is gone is
// ignored). No thread ever waits for this thread. Closing the export raises every job's abort
// flag before waiting for any of them, and a job record is deleted only after all its threads
// have ended.
#include "viewer/vistrana_db_viewer_dlg.h"

#include "engine/provider/vistrana_video_db_provider.h"
#include "export/export_paths.h"
#include "export/print_class.h"
#include "viewer/export/desktop_alert.h"
#include "viewer/export/export_avi_dlg.h"
#include "viewer/export/export_frames_dlg.h"
#include "viewer/export/export_progress_dlg.h"
#include "viewer/resource.h"
#include "viewer/vistrana_db_viewer_app.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

namespace {

constexpr const wchar_t* kDone = L"Done!";

std::wstring Wide(const QString& text) { return text.toStdWString(); }

// The camera's recorded sound file, from its audio address (empty when it has none).
std::wstring RecordedSoundPath(const CVideoConnectionWnd& tile) {
    if (tile.GetAudioAddress().empty())
        return {};
    CWaveFileAudioProvider parser;
    return parser.SetURL(tile.GetAudioAddress()) ? parser.GetFilePath() : std::wstring();
}

// The preamble page text of an AVI export made now.
std::wstring PreambleText(const QString& title, const QString& comment) {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    const QString date = QString::asprintf("%d/%d/%d %d:%.2d:%.2d", d.year(), d.month(), d.day(), t.hour(),
                                           t.minute(), t.second());
    return Wide(title + "\n\n" + "Export Date: " + date + "\n" + "Export Host: " + PrintClass::StationName() +
                "\n" + "Export User: " + PrintClass::OperatorName() + "\n" + "Export Comment: \n\n" + comment);
}

// A job that ends without its merge (cancelled or closed) removes the sound file it wrote: the
// name is the job's own and its writer never replaces a file, so what stands there is that file.
void RemoveUnmergedSound(const ExportJob& job) {
    if (job.withAudio && job.audioSink && !job.audioDone && job.audioSink->GetExportSucceeded() &&
        !job.wavPath.empty())
        std::remove(QString::fromStdWString(job.wavPath).toUtf8().constData());
}

} // namespace

// The intermediate sound file of an AVI export: "<name>.XXXXXX.wav" beside the AVI, under a name
// that no file has now and that is not the camera's own recording. Its writer creates it
// exclusively and never replaces a file, so a name taken meanwhile fails the sound, not a file.
std::wstring UniqueSoundPath(const QString& folder, const QString& baseName, const std::wstring& recorded) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString tag;
        for (int i = 0; i < 6; ++i)
            tag += QChar(kLetters[QRandomGenerator::global()->bounded(36)]);
        const QString path = JoinExportPath(folder, baseName + '.' + tag + QStringLiteral(".wav"));
        if (!QFileInfo::exists(path) && Wide(path) != recorded)
            return Wide(path);
    }
    return {};
}

bool CVistranaDBViewerDlg::GetSelectedMarkers(CTimestamp* start, CTimestamp* end) const {
    CVideoConnectionWnd* tile = GetSelectedTile();
    CTimeLineRenderer* timeline = tile != nullptr ? tile->GetTimeLineRenderer() : nullptr;
    if (!databaseOpen_ || timeline == nullptr)
        return false;
    const CTimestamp a = timeline->GetMarkerStart(), b = timeline->GetMarkerStop();
    if (a == CTimestamp() || b == CTimestamp())
        return false;
    *start = std::min(a, b);
    *end = std::max(a, b);
    return true;
}

void CVistranaDBViewerDlg::UpdateAviMenuItem() {
    CTimestamp start, end;
    if (QAction* avi = MenuAction(ID_EXPORT_AVI))
        avi->setEnabled(GetSelectedMarkers(&start, &end));
}

void CVistranaDBViewerDlg::OnExportAvi(int) {
    CVideoConnectionWnd* tile = GetSelectedTile();
    CTimestamp start, end;
    if (tile == nullptr || !GetSelectedMarkers(&start, &end))
        return;
    auto job = std::make_unique<ExportJob>();
    job->creator = std::make_unique<CAviCreator>();
    CAviCreator& creator = *job->creator;

    CExportAVIDlg dialog(this);
    for (int i = 0; i < creator.GetCodecCount(); ++i)
        dialog.setup.compressorMap[QString::fromStdWString(creator.GetCodecName(i))] = creator.GetCodecFourcc(i);
    uint32_t number = 0;
    uint8_t flag = 0;
    ReadRegistrySetting(kSettingAviExportPath, SETTING_TEXT, dialog.folder, number, flag);
    const std::wstring recorded = RecordedSoundPath(*tile);
    dialog.SetAudioFilePath(recorded);
    if (dialog.exec() != QDialog::Accepted)
        return;

    const QString folder = dialog.folder;
    job->folder = Wide(folder);
    job->fileName = Wide(dialog.fileName + QStringLiteral(".avi"));
    const std::wstring outputPath = Wide(JoinExportPath(folder, dialog.fileName + QStringLiteral(".avi")));
    const std::wstring preamble =
        dialog.setup.alwaysPrependPreamble ? PreambleText(dialog.preambleTitle, dialog.comment) : std::wstring();

    job->sequence = ++nextExportSequence_;
    creator.SetQuality(dialog.setup.qualityNumber);
    creator.SetStatusCallback(&ExportReportReceiver::ExportJobStatus,
                              ExportJob::ReportDatum(job->sequence, ExportJob::kVideo));
    job->cameraName = tile->GetCameraName();
    job->finalStage = 0;
    const FrameRect crop = tile->GetCropRect();
    creator.SetZoomRect(&crop);

    auto provider = std::make_unique<CVistranaVideoDBProvider>();
    provider->SetURL(tile->GetURL());
    if (provider->Login()) {
        creator.SetProviderLoggedIn(true);
        start = std::max(start, provider->GetFirstTime());
        end = std::min(end, provider->GetLastTime());
        if (dialog.GetExportAudio()) {
            auto sink = std::make_unique<CWaveFileAudioProvider>();
            sink->SetStatusCallback(&ExportReportReceiver::ExportJobStatus,
                                    ExportJob::ReportDatum(job->sequence, ExportJob::kAudio));
            sink->SetOwnerWindow(this);
            job->wavPath = UniqueSoundPath(folder, dialog.fileName, recorded);
            if (!job->wavPath.empty() && sink->SetURL(tile->GetAudioAddress()) && sink->OpenSource() &&
                sink->InitExport(job->wavPath, L"", start, end) && sink->GotoAndPlay(start)) {
                creator.SetWithAudio(true);
                job->withAudio = true;
                job->audioSink = std::move(sink);
                job->audioParams = std::make_unique<AudioExportParams>();
            } else {
                sink.reset();
                job->wavPath.clear();
            }
        }
    }
    ExportJob& started = *job;
    exportJobs_.push_back(std::move(job));
    started.creator->StartAvi(dialog.setup.handlerCode, provider.release(), outputPath.c_str(), start, end,
                              preamble.empty() ? nullptr : preamble.c_str(), dialog.setup.timeStamp,
                              dialog.setup.cameraName, false);
}

void CVistranaDBViewerDlg::OnExportFrames(int) {
    CVideoConnectionWnd* tile = GetSelectedTile();
    if (tile == nullptr)
        return;
    CTimestamp markerStart, markerEnd;
    const bool span = GetSelectedMarkers(&markerStart, &markerEnd);
    CExportFramesDlg dialog(span, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString folder = dialog.folder;
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);

    auto* provider = new CVistranaVideoDBProvider;
    provider->SetURL(tile->GetURL());
    CTimestamp start, end;
    if (CTimeLineRenderer* timeline = tile->GetTimeLineRenderer()) {
        if (dialog.IsFullTimespan() && span) {
            start = markerStart;
            end = markerEnd;
        } else {
            start = end = timeline->GetCurrentTime();
        }
    }
    auto job = std::make_unique<ExportJob>();
    job->creator = std::make_unique<CAviCreator>();
    job->sequence = ++nextExportSequence_;
    job->creator->SetQuality(dialog.qualityNumber);
    job->creator->SetStatusCallback(&ExportReportReceiver::ExportJobStatus,
                                    ExportJob::ReportDatum(job->sequence, ExportJob::kVideo));
    job->finalStage = 1;
    job->cameraName = tile->GetCameraName();
    ExportJob& started = *job;
    exportJobs_.push_back(std::move(job));
    const std::wstring target = Wide(folder);
    started.creator->StartFrames(provider, target.c_str(), start, end, dialog.setup.timeStamp,
                                 dialog.setup.cameraName);
}

void CVistranaDBViewerDlg::OnExportProgress(int) {
    CExportProgressDlg dialog(&exportJobs_, this);
    dialog.exec();
}

void CVistranaDBViewerDlg::OnExportReport(uint64_t sequence, ExportJob::Part part) {
    auto it = std::find_if(exportJobs_.begin(), exportJobs_.end(),
                           [sequence](const auto& job) { return job->sequence == sequence; });
    if (it == exportJobs_.end())
        return;
    ExportJob& job = **it;
    switch (part) {
    case ExportJob::kVideo:
        job.videoDone = true;
        break;
    case ExportJob::kAudio:
        job.audioReady = true;
        break;
    case ExportJob::kMerge:
        job.audioDone = true;
        if (job.mergeThread.joinable())
            job.mergeThread.join(); // it has reported: only its return is left
        break;
    }
    if (job.finalStage == 1)
        OnExportFinished(job);
    else
        OnExportStatus(job);
}

void CVistranaDBViewerDlg::OnExportStatus(ExportJob& job) {
    if (!job.videoDone || job.alerted)
        return;
    // "Done!" may carry a note (pictures missing in the range); only an error or a cancel ends here.
    const std::wstring status = job.creator->GetStatusText();
    if (job.creator->HasError() || status == L"Cancelled!") {
        // A failed video is reported; no merge, and the sound file stays as it was written.
        job.alerted = true;
        job.finalStatus = status;
        if (status != L"Cancelled!")
            ShowExportAlert(job, status);
        else if (job.audioReady)
            RemoveUnmergedSound(job);
        return;
    }
    if (!job.withAudio) {
        job.alerted = true;
        job.finalStatus = status;
        ShowExportAlert(job, status);
        return;
    }
    if (!job.audioReady)
        return;
    if (!job.mergeStarted) {
        if (!job.audioSink->GetExportSucceeded()) {
            job.alerted = true;
            job.finalStatus = L"Done! The sound could not be written: " + job.audioSink->GetExportError();
            ShowExportAlert(job, job.finalStatus);
            return;
        }
        StartAudioExport(job);
        return;
    }
    if (job.audioDone) {
        job.alerted = true;
        job.finalStatus = job.audioParams->status == kDone ? status : job.audioParams->status;
        ShowExportAlert(job, job.finalStatus);
    }
}

void CVistranaDBViewerDlg::StartAudioExport(ExportJob& job) {
    AudioExportParams& params = *job.audioParams;
    params.aviPath = job.creator->GetOutputPath();
    params.wavPath = job.wavPath;
    params.frameRate = job.creator->GetFrameRate();
    params.preambleFrames = job.creator->GetPreambleFrameCount();
    params.callback = &ExportReportReceiver::ExportJobStatus;
    params.userData = ExportJob::ReportDatum(job.sequence, ExportJob::kMerge);
    job.mergeStarted = true;
    job.mergeThread = std::thread([p = &params] { AudioExportThread(p); });
}

void CVistranaDBViewerDlg::OnExportFinished(ExportJob& job) {
    if (job.alerted)
        return;
    job.alerted = true;
    job.finalStatus = job.creator->GetStatusText();
    ShowExportAlert(job, job.finalStatus);
    timers_.SetTimer(TIMER_REAP_EXPORTS, kReapExportsMs);
}

void CVistranaDBViewerDlg::ShowExportAlert(const ExportJob& job, const std::wstring& status) {
    auto* alert = new CDesktopAlertWnd(this);
    alert->SetExportResult(job.folder, job.fileName, status);
    alert->Popup();
}

void CVistranaDBViewerDlg::ReapExportJobs() {
    timers_.KillTimer(TIMER_REAP_EXPORTS);
    std::erase_if(exportJobs_, [](const std::unique_ptr<ExportJob>& job) { return job->Finished(); });
}

void CVistranaDBViewerDlg::CloseExportJobs() {
    for (auto& job : exportJobs_)
        job->RequestStop();
    for (auto& job : exportJobs_) {
        job->Join();
        if (!job->mergeStarted)
            RemoveUnmergedSound(*job);
    }
    exportJobs_.clear();
}
