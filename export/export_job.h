#pragma once
// ExportJob: one export of the main dialog, an AVI file (with or without the camera's recorded
// sound) or still frames, with every thread that works for it.
//
// Threads: the creator's worker, the sound writer's reader and the merge thread report through
// the job's status callback with a user datum that encodes the job's sequence number and the
// reporting part (never a pointer: a report that arrives after the job is gone finds nothing).
// Everything else of the record belongs to the user-interface thread. Destroying a job raises
// every abort flag first and then waits for each of its threads, so no thread outlives what it
// uses.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/audio/wave_file_audio_provider.h"
#include "export/audio_export.h"
#include "export/avi_creator.h"

class QObject;

struct ExportJob {
    // Which part of a job reports.
    enum Part : uintptr_t { kVideo = 0, kAudio = 1, kMerge = 2 };
    // The status callback's user datum for a part of job `sequence`, and back.
    static void* ReportDatum(uint64_t sequence, Part part) {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(sequence * 4 + part));
    }
    static uint64_t DatumSequence(void* datum) { return reinterpret_cast<uintptr_t>(datum) / 4; }
    static Part DatumPart(void* datum) { return static_cast<Part>(reinterpret_cast<uintptr_t>(datum) % 4); }

    ExportJob() = default;
    ~ExportJob();
    ExportJob(const ExportJob&) = delete;
    ExportJob& operator=(const ExportJob&) = delete;

    // Raises the abort flags of the job's threads without waiting.
    void RequestStop();
    // Waits for every thread of the job (after RequestStop they end at their next check).
    void Join();
    // The job's threads have all ended or reported their end.
    bool Finished() const;

    uint64_t sequence = 0; // unique per viewer run, bound to the progress rows
    std::unique_ptr<CAviCreator> creator;
    std::unique_ptr<CWaveFileAudioProvider> audioSink;
    std::unique_ptr<AudioExportParams> audioParams;
    std::thread mergeThread;
    int finalStage = 0; // 0 AVI job, 1 still frames
    bool withAudio = false;
    bool videoDone = false;   // the video part has ended ("Done!" or not)
    bool audioReady = false;  // the sound writer has ended
    bool audioDone = false;   // the merge has ended
    bool mergeStarted = false;
    bool alerted = false;
    std::wstring cameraName;
    std::wstring fileName; // AVI: name + ".avi"
    std::wstring folder;   // AVI: the destination folder
    std::wstring wavPath;  // the intermediate sound file, when the job has sound
    std::wstring finalStatus;
};

// Where the jobs' reports go: one receiver at a time (the main dialog's), registered for its
// whole life. ExportJobStatus is the status callback of every job part: it queues the handler
// onto the receiver's thread with the job's sequence number and part, and never waits for it.
// The handler runs only while the context object lives; destroying the receiver waits for a
// report being queued, after which none reaches it.
class ExportReportReceiver {
public:
    using Handler = std::function<void(uint64_t sequence, ExportJob::Part part)>;
    ExportReportReceiver(QObject* context, Handler handler);
    ~ExportReportReceiver();
    ExportReportReceiver(const ExportReportReceiver&) = delete;
    ExportReportReceiver& operator=(const ExportReportReceiver&) = delete;

    static void ExportJobStatus(void* datum);

private:
    QObject* context_;
    Handler handler_;
};
