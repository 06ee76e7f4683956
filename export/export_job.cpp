/*
 * Stops and joins the threads of an export and passes their status reports to the registered
 * receiver. A report is decoded on the reporting thread, then queued under g_receiverLock, so the
 * receiver cannot be destroyed between the lookup and the queuing.
 */
#include "export/export_job.h"

#include <QObject>

#include <mutex>

namespace {

std::mutex g_receiverLock;
ExportReportReceiver* g_receiver = nullptr;

} // namespace

ExportJob::~ExportJob() {
    RequestStop();
    Join();
}

void ExportJob::RequestStop() {
    if (creator)
        creator->RequestStop();
}

void ExportJob::Join() {
    if (creator)
        creator->Stop();
    if (audioSink)
        audioSink->Stop();
    if (mergeThread.joinable())
        mergeThread.join();
}

bool ExportJob::Finished() const {
    if (!videoDone)
        return false;
    if (!withAudio)
        return true;
    // With sound but no merge started, the sound writer's end is enough; once mergeStarted is set,
    // audioDone must follow.
    return audioReady && (!mergeStarted || audioDone);
}

ExportReportReceiver::ExportReportReceiver(QObject* context, Handler handler)
    : context_(context), handler_(std::move(handler)) {
    std::lock_guard lock(g_receiverLock);
    g_receiver = this;
}

ExportReportReceiver::~ExportReportReceiver() {
    std::lock_guard lock(g_receiverLock);
    // A receiver registered later keeps its place when an older one is destroyed.
    if (g_receiver == this)
        g_receiver = nullptr;
}

void ExportReportReceiver::ExportJobStatus(void* datum) {
    const uint64_t sequence = ExportJob::DatumSequence(datum);
    const ExportJob::Part part = ExportJob::DatumPart(datum);
    std::lock_guard lock(g_receiverLock);
    if (g_receiver == nullptr)
        return;
    QMetaObject::invokeMethod(
        g_receiver->context_, [handler = g_receiver->handler_, sequence, part] { handler(sequence, part); },
        Qt::QueuedConnection);
}
