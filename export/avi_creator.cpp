// CAviCreator: start, stop, the worker loop, the frame checks and the finishing step.
#include "export/avi_creator.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/video_decoder.h"
#include "engine/provider/video_provider.h"
#include "engine/util/debug_switches.h"
#include "engine/util/logger.h"
#include "engine/util/text_utils.h"
#include "engine/util/translator.h"
#include "platform/sync/thread_priority.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// More than a display text: Finish compares the job's status with it to decide whether the AVI is
// kept and whether the job counts as an error. It stays untranslated until SetStatus.
const std::wstring kDone = L"Done!";
const std::wstring kCancelled = L"Cancelled!";

std::wstring Tr(const std::wstring& text) { return utils::localization::Translate(text); }

// A steady clock, so a change of the system time during an export does not distort the measured
// duration.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CAviCreator::CAviCreator()
    : semaphore_(SharedHandle::HandleWrapper::MakeSemaphore(0, 1000)),
      decoder_(std::make_unique<CVideoDecoder>()), picture_(std::make_unique<DecodedVideoFrame>()) {
    pictureView_.reset(av_frame_alloc());
    codecCount_ = encoder_.EnumCodecs();
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may answer 0 when the count is unknown, which becomes 1 here; 16 cores
    // become 4.
    encoder_.SetThreadCount(static_cast<int>(std::clamp(cores, 1u, 4u)));
}

CAviCreator::~CAviCreator() {
    // The threads must have ended before the scaling contexts are freed, because they render with
    // them. sws_freeContext accepts null, so contexts that were never made need no check.
    Stop();
    StopRenderStage(false);
    sws_freeContext(sws_);
    for (SwsContext* band : bands_)
        sws_freeContext(band);
    sws_freeContext(stripIn_);
    sws_freeContext(stripOut_);
}

void CAviCreator::SetStatus(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(statusLock_);
    // The text is translated when it is stored, so readers get the translated form and must not
    // compare it with the constants above.
    status_ = Tr(text);
}

std::wstring CAviCreator::GetStatusText() const {
    std::lock_guard<std::mutex> lock(statusLock_);
    return status_;
}

void CAviCreator::AppendTrace(const std::wstring& line) {
    // Best effort: 16-bit characters, as the trace reader expects.
    FILE* f = std::fopen((Utf8FromWide(outputPath_) + ".debug.txt").c_str(), "ab");
    if (f == nullptr)
        return;
    for (wchar_t c : line + L"\r\n") {
        // Only the low 16 bits of a character are kept, low byte first: 'A' becomes 41 00 in
        // hexadecimal.
        const uint16_t u = static_cast<uint16_t>(c);
        const uint8_t bytes[2] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
        std::fwrite(bytes, 1, 2, f);
    }
    std::fclose(f);
}

void CAviCreator::StartAvi(uint32_t codecFourcc, VideoProvider* provider, const wchar_t* outputPath,
                           CTimestamp start, CTimestamp end, const wchar_t* preamble, bool timeStamp,
                           bool cameraName, bool wait) {
    // Ends and joins an earlier job first. The settings below are plain fields that its worker may
    // read, so they may change only when no worker is left.
    Stop();
    outputPath_ = outputPath != nullptr ? outputPath : L"";
    if (DebugVerbose())
        AppendTrace(L"AVI export start");
    SetStatus(L"Started");
    mode_ = Mode::Avi;
    singleFrame_ = false;
    streamFetched_ = false;
    exportStart_ = start;
    // The clock starts at the range's start, so that progress begins at 0.
    aviClock_.store(start.GetMs());
    exportEnd_ = end;
    preamble_ = preamble != nullptr ? preamble : L"";
    timeStamp_ = timeStamp;
    cameraName_ = cameraName;
    // If no compressor matches, the index stays -1 and the job is started all the same. RunExport
    // then reports the error through its finishing step, which also releases the provider.
    codecIndex_ = -1;
    for (int i = 0; i < codecCount_; ++i) {
        if (encoder_.GetCodecFourcc(i) == codecFourcc || (codecFourcc == 0 && i == 0)) {
            codecIndex_ = i;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(providerLock_);
        provider_.reset(provider);
    }
    Start();
    if (wait) {
        // Not joinable when no thread could be started; the job has then already run inside Start.
        if (worker_.joinable())
            worker_.join();
        Stop();
    }
}

void CAviCreator::StartFrames(VideoProvider* provider, const wchar_t* folder, CTimestamp start,
                              CTimestamp end, bool timeStamp, bool cameraName) {
    Stop();
    singleFrame_ = start == end;
    mode_ = Mode::Frames;
    // A single picture needs no frame rate, so the stream query in RunExport is skipped. The info
    // and the rate are reset below, or the values of an earlier job would remain.
    streamFetched_ = singleFrame_;
    if (singleFrame_) {
        streamInfo_ = VideoStreamInfo();
        frameRate_.store(0);
    }
    exportStart_ = start;
    aviClock_.store(start.GetMs());
    exportEnd_ = end;
    outputPath_ = folder != nullptr ? folder : L"";
    preamble_.clear();
    timeStamp_ = timeStamp;
    cameraName_ = cameraName;
    {
        std::lock_guard<std::mutex> lock(providerLock_);
        provider_.reset(provider);
    }
    Start();
}

// Resets the state of the last job and launches the worker. The caller has stored settings and
// provider by now, and creating the thread makes them visible to it.
void CAviCreator::Start() {
    abort_.store(false);
    error_.store(false);
    {
        std::lock_guard<std::mutex> lock(statusLock_);
        resultPath_.clear();
    }
    writtenFiles_.clear();
    picturesWritten_ = 0;
    damagedFrames_ = 0;
    stillsNotWritten_ = 0;
    writerOpen_ = false;
    failure_.clear();
    // Must come before the thread exists: cleared later, it could overwrite the true set by a job
    // that fails at once.
    workerDone_.store(false);
    started_.store(true);
    try {
        worker_ = std::thread([this] {
            platform::SetCurrentThreadPriority(platform::ThreadPriority::Lowest);
            RunExport();
            {
                // The flag changes under the lock so that Stop cannot test it, find it false and
                // then miss the notification.
                std::lock_guard<std::mutex> lock(doneLock_);
                workerDone_.store(true);
            }
            doneCv_.notify_all();
        });
    } catch (const std::system_error&) {
        // worker_ stays unjoinable in this case, so Stop and RequestStop return at once and
        // IsRunning answers false even while the job runs on the calling thread.
        workerDone_.store(true);
        RunExport(); // no thread: the job still ends through its finishing step
    }
}

void CAviCreator::RequestStop() {
    if (!worker_.joinable())
        return;
    // The flag first, then the pending call: the worker raises its pending mark before it
    // looks at the flag a last time, so either it sees the flag and skips the call, or this
    // side sees the mark and interrupts the call (both sequentially consistent).
    abort_.store(true);
    {
        // The lock keeps the provider alive during RequestAbort, since DeleteProvider takes the
        // pointer out under the same lock.
        std::lock_guard<std::mutex> lock(providerLock_);
        if (providerCallPending_.load() && provider_)
            provider_->RequestAbort();
    }
}

void CAviCreator::Stop() {
    if (!worker_.joinable())
        return;
    RequestStop();
    // A thread cannot join itself, so a Stop from inside the callback must return here.
    if (worker_.get_id() == std::this_thread::get_id())
        return; // the callback of this job: the worker ends on its own
    {
        std::unique_lock<std::mutex> lock(doneLock_);
        if (!doneCv_.wait_for(lock, std::chrono::milliseconds(12000), [this] { return workerDone_.load(); }))
            Logger::Log(3, std::wstring(L"Timed out waiting for thread to abort"));
    }
    worker_.join();
}

// A finished worker stays joinable until Stop joins it, hence the second test.
bool CAviCreator::IsRunning() const { return worker_.joinable() && !workerDone_.load(); }

float CAviCreator::GetProgress() const {
    if (!started_.load())
        return 0.f;
    if (workerDone_.load())
        return 100.f;
    // The share is the distance of the clock from the start over the length of the range: 15000 of
    // 60000 gives 25. A single picture has a length of 0, which is replaced by 1 to avoid dividing
    // by zero, and a clock past the end is capped at 100.
    int64_t span = exportEnd_.AbsDiff(exportStart_);
    if (span == 0)
        span = 1;
    const double done =
        static_cast<double>(std::llabs(aviClock_.load() - exportStart_.GetMs())) * 100.0 / span;
    return static_cast<float>(std::min(done, 100.0));
}

std::wstring CAviCreator::GetOutputPath() const {
    std::lock_guard<std::mutex> lock(statusLock_);
    return resultPath_.empty() ? outputPath_ : resultPath_;
}

void CAviCreator::SetZoomRect(const FrameRect* r) {
    if (r == nullptr || (r->left == 0 && r->top == 0 && r->right == 0 && r->bottom == 0))
        return;
    // Thousandths become fractions: left 250, top 0, right 750, bottom 1000 select the middle half
    // of the width at full height.
    CNormalizedRect zoom(r->left / 1000.f, r->top / 1000.f, r->right / 1000.f, r->bottom / 1000.f);
    zoom.Normalize();
    zoom.ConstrainTo(CNormalizedRect(0.f, 0.f, 1.f, 1.f));
    zoom_ = zoom;
}

std::wstring CAviCreator::GetResultLink() const {
    if (mode_ == Mode::Avi)
        return L"openfile:" + outputPath_;
    // A single still links to its own file, whose path the worker stores, hence the lock. A range
    // of stills links to the folder instead.
    if (singleFrame_) {
        std::lock_guard<std::mutex> lock(statusLock_);
        return L"openfile:" + resultPath_;
    }
    return L"openfolder:" + outputPath_;
}

// The tests build on their order. lastFrameTime_ is the start of the last processed frame and does
// not move for a dropped one. If it is 1000, a frame starting at 1000 gives 3, one at 900 gives 0,
// one that starts and ends at 1040 gives 1, and one from 1040 to 2000 gives 2.
int CAviCreator::CheckFrame(const EncodedVideoFrame& frame) {
    if (frame.GetPayload() == nullptr || frame.GetLength() == 0) {
        // The index's last entry may close the recording without a payload (it shows until
        // the open end): that is no missing picture.
        const bool endEntry = frame.HasDisplayTimes() && frame.GetDisplayEnd() >= CTimestamp::OpenEnd();
        if (!endEntry)
            ++damagedFrames_;
        SetStatus(L"Frame had no data");
        return 0;
    }
    if (lastFrameTime_ == frame.GetStart()) {
        SetStatus(L"Same frame returned twice");
        return 3;
    }
    // A default timestamp means that no frame of this job has been processed yet, so there is
    // nothing to compare with.
    if (lastFrameTime_ != CTimestamp() && lastFrameTime_ > frame.GetStart()) {
        SetStatus(L"frame did not advance");
        return 0;
    }
    if (frame.GetStart() == frame.GetEnd()) {
        SetStatus(L"first frame is at end of clip");
        return 1;
    }
    return 2;
}

// True means a frame was announced or the job was stopped, so the caller must look at abort_
// before it uses the provider's queue. False means the provider reached its end or the wait ran
// out.
bool CAviCreator::WaitForFrames() {
    const int n = DebugTimeoutFactor();
    int count = 0;
    for (;;) {
        if (semaphore_->Wait(100) || abort_.load())
            return true;
        if (provider_->IsAtEnd())
            return false;
        provider_->KeepAlive();
        // Counts missed waits in a row within this call. With a factor of 1 the warning appears at
        // the 101st and the method gives up at the 501st.
        ++count;
        if (count > n * 500)
            return false;
        if (count > n * 100)
            SetStatus(L"Error: will make another attempt to access frames");
    }
}

// The worker's whole job. After the setup each pass of the loop waits for an announced frame, pops
// and checks it, has ProcessGop decode it and asks the provider for the next. Each return is
// preceded by a call of finish, which must happen exactly once per job because it closes the
// writer and calls the callback.
void CAviCreator::RunExport() {
    std::wstring codecName = mode_ == Mode::Avi ? encoder_.GetCodecDescription(codecIndex_) : L"";
    Logger::Log(2, L"AVI export started: [" + exportStart_.ToIsoString() + L"; " + exportEnd_.ToIsoString() +
                       L"]; codec = " + codecName + L"; audio = " + (withAudio_ ? L"1" : L"0"));
    const int64_t startTick = NowMs();
    writerOpen_ = false;
    lastFrameTime_ = CTimestamp();
    duration_ = 0;
    auto finish = [&](const std::wstring& requested) {
        // Every thread of the job ends before the writer closes; a picture of the render stage
        // that failed before this end is what ended the job.
        std::wstring status = requested;
        // On the normal way out the stage has already been drained further down, and this call
        // merely confirms its result. On an early exit it drops what is still queued.
        if (!StopRenderStage(false) && !abort_.load())
            status = failure_;
        Finish(status);
        duration_ = static_cast<double>(NowMs() - startTick) / 1000.0;
        std::wostringstream line;
        line << duration_;
        if (error_.load())
            Logger::Log(2, L"AVI export completed with error. Details: " + status + L". Took " + line.str() +
                               L" seconds.");
        else if (abort_.load())
            Logger::Log(2, L"AVI export canceled. Took " + line.str() + L" seconds.");
        else
            Logger::Log(2, L"AVI export completed. Took " + line.str() + L" seconds.");
    };
    // Reading the pointer without the lock is fine here: while a job runs, only the job itself
    // replaces it, in DeleteProvider.
    if (!provider_) {
        finish(L"Error: Failed to log in to recording server.");
        return;
    }
    if (mode_ == Mode::Avi && codecIndex_ < 0) {
        finish(L"Unknown AVI Codec");
        return;
    }
    provider_->SetDecodeOnRead(false);
    provider_->SetPlayMode(1);
    provider_->SetExportMode(true);
    if (!providerLoggedIn_) {
        SetStatus(L"logging in");
        providerCallPending_.store(true);
        const bool loggedIn = !abort_.load() && provider_->Login();
        providerCallPending_.store(false);
        if (!loggedIn) {
            finish(L"Error: Failed to log in to recording server."); // "Cancelled!" after a cancel
            return;
        }
    }
    cameraNameText_ = provider_->GetCameraName();
    // Leading pictures of the range's first group decode with the group before it.
    decoder_->SetGroupSource([this](int32_t index, EncodedVideoFrame* out) {
        // The decoder keeps this function after the job has released its provider, hence the null
        // test.
        return provider_ != nullptr && provider_->ReadEntryFrame(index, out);
    });
    provider_->SetFrameSemaphore(semaphore_);
    while (semaphore_->Wait(0)) {
    } // nothing announced by an earlier job counts for this one
    // Comes after the draining loop on purpose: a frame announced before it would have its release
    // swallowed there, and WaitForFrames would miss it.
    if (!provider_->StartBrowse(exportStart_)) {
        finish(L"Error: Failed to start browsing.");
        return;
    }
    SetStatus(L"processing");
    StartRenderStage();
    EncodedVideoFrame frame;
    while (!abort_.load()) {
        if (!WaitForFrames()) {
            finish(L"Error: No frames from NVR. Check camera connection");
            return;
        }
        // Done once per job, and only after the first frame has been announced.
        if (!streamFetched_) {
            SetStatus(L"getting stream info");
            providerCallPending_.store(true);
            // The flag is read again after the pending mark is raised. A stop that came before the
            // mark interrupts nothing and must be noticed here.
            if (abort_.load()) {
                providerCallPending_.store(false);
                break;
            }
            VideoStreamInfo info = provider_->GetStreamInfo(exportStart_, exportEnd_);
            providerCallPending_.store(false);
            if (abort_.load())
                break; // an interrupted call's answer is not the stream's
            if (!info.valid)
                info.frameRate = 30;
            else if (info.frameRate <= 0)
                info.frameRate = 1;
            // Rounds to a whole rate: 29.97 becomes 30 and 12.5 becomes 13. Unknown stream info
            // was set to 30 before, and a known stream without a usable rate to 1.
            info.frameRate = std::floor(info.frameRate + 0.5f);
            streamInfo_ = info;
            frameRate_.store(info.frameRate);
            streamFetched_ = true;
        }
        if (abort_.load())
            break;
        SetStatus(L"processing");
        frame.Clear();
        provider_->PopEncodedFrame(frame);
        const int r = CheckFrame(frame);
        bool last = false;
        if (r == 1) {
            finish(L"first frame is at end of clip");
            return;
        }
        // A dropped frame (0) skips the decoding and goes straight on to the request for the next
        // one.
        if (r != 0) {
            if (!ProcessGop(&frame)) {
                finish(failure_);
                return;
            }
            lastFrameTime_ = frame.GetStart();
            // Its pictures are decoded: the group's bytes go before the next one is read.
            frame.Clear();
            // The writer's encoding thread allocates from a heap of its own; what a group of
            // pictures freed there goes back to the system, so the job's memory stays that of
            // one thread.
            malloc_trim(0);
            last = frame.GetEnd() > exportEnd_ || r == 3 || singleFrame_;
        }
        if (last || provider_->IsAtEnd())
            break;
        // A dropped frame asks for the next one as a processed one does.
        while (!provider_->Next() && !abort_.load() && !provider_->IsAtEnd())
            usleep(100 * 1000);
    }
    // Lets the stage render what is queued and joins its thread, so the picture counts tested
    // below are final.
    if (!StopRenderStage(true) && !abort_.load()) {
        finish(failure_);
        return;
    }
    // An export that produced nothing is an error. The count of unsaved stills tells a failed save
    // from a range without pictures.
    if (!abort_.load() && picturesWritten_ == 0) {
        finish(stillsNotWritten_ > 0 ? L"Error: Failed to save a JPEG file." : L"no pictures in the selected range");
        return;
    }
    // A cancelled job comes through here too; Finish replaces the text with kCancelled.
    finish(kDone);
}

// The pointer is moved out under the lock, but StopBrowse and the destruction run outside it. A
// RequestStop in the meantime finds no provider and does not have to wait for them.
void CAviCreator::DeleteProvider() {
    std::unique_ptr<VideoProvider> provider;
    {
        std::lock_guard<std::mutex> lock(providerLock_);
        provider = std::move(provider_);
    }
    if (provider)
        provider->StopBrowse();
}

void CAviCreator::Finish(const std::wstring& requested) {
    std::wstring status = requested;
    // Read once, so that the writer, the error flag and the text follow the same answer even if a
    // stop arrives halfway through.
    const bool aborted = abort_.load();
    if (writerOpen_ || encoder_.IsOpen()) {
        // Only a job that ended well keeps its AVI. If closing fails, the new text differs from
        // kDone, and so the error flag is raised below.
        if (status == kDone && !aborted) {
            if (!encoder_.Close())
                status = L"Error: Failed to write the AVI file.";
        } else {
            encoder_.Discard();
        }
        writerOpen_ = false;
    }
    DeleteProvider();
    // A cancel wins over whatever step it interrupted: the job reports "Cancelled!" and no
    // error, so the text and the flag always tell the same final status.
    error_.store(!aborted && status != kDone);
    // Follows the error flag on purpose: once a note is appended the text no longer equals kDone,
    // and a job with skipped frames would count as failed.
    if (!aborted && status == kDone && damagedFrames_ > 0)
        status = kDone + L" Pictures are missing: " + std::to_wstring(damagedFrames_) +
                 L" damaged or missing recorded frames of the range were skipped.";
    // Compares only the beginning, because the note on missing pictures may already follow it.
    // With 3 stills not written and 17 written the note says 3 of 20.
    if (!aborted && status.compare(0, kDone.size(), kDone) == 0 && stillsNotWritten_ > 0)
        status += L" Stills not written: " + std::to_wstring(stillsNotWritten_) + L" of " +
                  std::to_wstring(stillsNotWritten_ + picturesWritten_) +
                  L" pictures could not be saved as JPEG files.";
    if (aborted) {
        status = kCancelled;
        for (const std::string& file : writtenFiles_)
            std::remove(file.c_str());
        if (singleFrame_) {
            std::lock_guard<std::mutex> lock(statusLock_);
            // The file has just been deleted, so GetOutputPath falls back to the folder.
            resultPath_.clear();
        }
    }
    writtenFiles_.clear();
    SetStatus(status);
    // Last of all, so that the callback finds the final status and error flag. On the worker
    // thread workerDone_ is still false here, so IsRunning answers true inside the callback.
    if (callback_ != nullptr)
        callback_(userData_);
}
