#pragma once
// CAviCreator: the engine of one export job, an AVI file or JPEG still frames of one camera
// over a time range.
//
// The job owns a provider of its own (in practice a CVistranaVideoDBProvider) from the start
// call on, on every path, and deletes it when the job ends. One worker thread logs the provider
// in (unless the caller says it already is), has it queue compressed frames (decode on read
// off, one frame semaphore release per queued frame), decodes each frame with its own
// CVideoDecoder, burns the provider's privacy masks in, maps the pictures onto a constant-rate
// clock, renders them (crop and scale to the zoom rectangle, overlay bar, preamble pages) and
// writes them through CAVIEncoder or as JPEG files.
//
// Every way out of the worker passes through one finishing step: it closes the writer (an AVI
// is put in place only when the job ends with "Done!"; on an error or a cancel its temporary
// file is removed and a file of the same name stays as it was), releases the provider, fixes
// the status ("Done!", "Cancelled!" or an error text) and calls the status callback on the
// worker thread. A cancelled still-frame job deletes exactly the files it created.
//
// Threads: the user-interface thread starts, stops, polls and destroys the object; the status
// text and the result path are handed over under a lock. The callback may be called before the
// start call returns (a job that fails at once) and must neither destroy nor restart the object.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QFont>
#include <QImage>

#include "engine/audio/wave_file_audio_provider.h"
#include "engine/database/video_stream_info.h"
#include "engine/util/timestamp.h"
#include "export/avi_encoder.h"
#include "export/band_pool.h"
#include "export/normalized_rect.h"
#include "platform/sync/handle_wrapper.h"

class CVideoDecoder;
class DecodedVideoFrame;
class EncodedVideoFrame;
class VideoProvider;
struct AVFrame;
struct SwsContext;

class CAviCreator {
public:
    enum class Mode { Avi, Frames };

    CAviCreator();
    virtual ~CAviCreator();
    CAviCreator(const CAviCreator&) = delete;
    CAviCreator& operator=(const CAviCreator&) = delete;

    // Starts an AVI export of provider's pictures from start to end into outputPath with the
    // compressor whose handler code is codecFourcc (0: the first one). preamble may be null.
    // wait: block until the job has ended. An unknown handler code ends the job at once with
    // "Unknown AVI Codec" through the callback.
    void StartAvi(uint32_t codecFourcc, VideoProvider* provider, const wchar_t* outputPath, CTimestamp start,
                  CTimestamp end, const wchar_t* preamble, bool timeStamp, bool cameraName,
                  bool wait = false);
    // Starts a still-frame export into folder; start == end exports the one picture at that time.
    void StartFrames(VideoProvider* provider, const wchar_t* folder, CTimestamp start, CTimestamp end,
                     bool timeStamp, bool cameraName);
    void SetQuality(int quality) { quality_ = quality; }
    void SetStatusCallback(ExportStatusCallback callback, void* userData) {
        callback_ = callback;
        userData_ = userData;
    }
    void SetWithAudio(bool withAudio) { withAudio_ = withAudio; }
    // The provider handed to the next start has been logged in already (the caller read its
    // first and last times): the worker does not log it in a second time.
    void SetProviderLoggedIn(bool loggedIn) { providerLoggedIn_ = loggedIn; }
    // Encoder threads of the AVI writer (default: up to 4, by the machine's cores).
    void SetEncoderThreads(int threads) { encoder_.SetThreadCount(threads); }

    // Raises the abort flag and waits for the worker (logging after 12 s that it is slow, then
    // waiting on: the worker never outlives the object). From the worker itself it only raises
    // the flag.
    void Stop();
    // Raises the abort flag only; the worker ends at its next check. Stop then waits for it.
    void RequestStop();
    bool IsRunning() const;
    float GetProgress() const;
    std::wstring GetStatusText() const;
    bool HasError() const { return error_.load(); }
    bool IsProviderCallPending() const { return providerCallPending_.load(); }
    std::wstring GetOutputPath() const;
    float GetFrameRate() const { return frameRate_.load(); }
    int GetPreambleFrameCount() const { return preamble_.empty() ? 0 : preambleFrames_; }
    int GetCodecCount() const { return codecCount_; }
    std::wstring GetCodecName(int index) const { return encoder_.GetCodecDescription(index); }
    uint32_t GetCodecFourcc(int index) const { return encoder_.GetCodecFourcc(index); }
    // The crop in thousandths of the picture (left, top, right, bottom); null or all zeros
    // leaves the zoom rectangle as it is. The result is ordered and constrained into the picture.
    void SetZoomRect(const FrameRect* perMille);
    const CNormalizedRect& GetZoomRect() const { return zoom_; }
    std::wstring GetResultLink() const;
    // Fits the job's provider's decode size to the memory the process can still have: w x h of
    // info, both cut to three quarters (truncating) until w x h x 450 bytes no longer exceed the
    // available memory (nothing is cut when it exceeds them already), then
    // VideoProvider::SetDecodeSize(w, h). A side is never cut below 1 (a decode size of 0 would
    // mean full size); a size of 0 is set as it is. Nothing without a provider.
    void FitDecodeSizeToMemory(const VideoStreamInfo& info);
    // The same rule for a given provider and a given number of available bytes.
    static void FitDecodeSizeToMemory(VideoProvider* provider, const VideoStreamInfo& info,
                                      uint64_t availableBytes);
    // Bytes this process can still allocate: the memory the system has available (MemAvailable),
    // and no more than the address-space limit leaves when one is set.
    static uint64_t AvailableVirtualMemory();
    double GetDuration() const { return duration_; }
    // AVI frames written (preamble included) by the last job.
    int64_t GetFramesWritten() const { return encoder_.GetFramesWritten(); }
    int GetOutputWidth() const { return outWidth_; }
    int GetOutputHeight() const { return outHeight_; }
    // Helper threads the banded conversion of export jobs has started in this process: they
    // are kept across pictures and jobs.
    static int GetConversionHelpersStarted() { return BandPool::ForExports().HelpersStarted(); }

    // --- steps of the job, public for their tests -------------------------------------------
    // Output size W x H (multiples of 8) for a picture under the zoom rectangle.
    void ComputeOutputSize(const DecodedVideoFrame* picture);
    // Lays the preamble text out on pages of the output size; each page holds for 3 seconds.
    bool InsertPreamble();
    // Pages drawn by the last InsertPreamble (for tests).
    const std::vector<QImage>& GetPreamblePages() const { return pages_; }
    // Renders the picture (crop, scale, overlay) into the output image.
    bool RenderImage(const DecodedVideoFrame* picture, bool timeStamp, bool cameraName);
    const QImage& GetOutputImage() const { return output_; }
    // Recorded frames of the last job's range that were skipped because their data is missing or
    // yields no picture. A job that wrote pictures but skipped some ends with "Done!" followed
    // by a note saying how many (no error).
    int64_t GetDamagedFrameCount() const { return damagedFrames_; }
    // Pictures of the last still-frame export whose JPEG file could not be saved (a full disk, a
    // folder that went away). The export goes on with the next picture; one that saved some
    // stills ends with "Done!" followed by a note saying how many were not written (no error),
    // one that saved none ends with "Error: Failed to save a JPEG file.".
    int64_t GetStillsNotWrittenCount() const { return stillsNotWritten_; }
    // Checks of a popped frame: 0 drop it, 1 end the export, 2 process it, 3 process it and end.
    int CheckFrame(const EncodedVideoFrame& frame);

private:
    void Start();
    void RunExport();
    bool WaitForFrames();
    bool ProcessGop(EncodedVideoFrame* frame);
    bool RenderPicture(const DecodedVideoFrame* picture, bool timeStamp, bool cameraName, int64_t repeat);
    // One AVI picture rendered and handed to the writer `repeat` times; false when the writer
    // failed (the job then ends with "Error: Failed to write the AVI file.").
    // `view`: the picture's pixels when the decoder gave it as a view (null or empty: the
    // picture's own planes).
    bool WriteAviPicture(const DecodedVideoFrame* picture, const AVFrame* view, int64_t repeat);

    // The render stage of an AVI job. The worker decodes, times and masks pictures into a few
    // picture objects of the job's own; the stage renders each into the writer's frame and hands
    // it over, in the order received, on a thread of its own, so that the next pictures decode
    // while this one renders and the one before it encodes. A picture is never copied on the
    // way: its object goes back to the worker once the stage has rendered it. Stop and cancel
    // reach the stage at its next picture; a failure of the stage ends the job with its text at
    // the worker's next hand-over. Without a thread of its own (none could be started, or a
    // still-frame job) pictures are rendered in place by the worker.
    void StartRenderStage();
    // Ends the stage: with `finishQueued` the pictures handed over are rendered first (unless
    // the job was stopped). Joins its thread. False when a picture of the stage failed
    // (failure_ then holds the text). Idempotent.
    bool StopRenderStage(bool finishQueued);
    // A picture object to decode into: one the stage is done with (waiting for it when all are
    // in use), or the one reusable picture without a stage.
    DecodedVideoFrame* TakePicture();
    void ReturnPicture(DecodedVideoFrame* picture);
    // Renders `picture` for `repeat` slots: handed to the stage (picture becomes null, the stage
    // returns the object) or, without one, rendered now. False when rendering failed here or in
    // the stage before (failure_ holds the text).
    bool QueuePicture(DecodedVideoFrame*& picture, int64_t repeat);
    void RenderLoop();
    // The decoder's planes of a picture object of the job (CVideoDecoder::TakeView), empty when
    // the picture holds its own. Every picture object has one for its whole life, so the
    // worker and the stage find it without a lock.
    AVFrame* ViewOf(const DecodedVideoFrame* picture) const;
    bool WritePreamblePage(const QImage& page);
    bool SaveStill(const DecodedVideoFrame* picture);
    bool OpenWriter(const DecodedVideoFrame* picture);
    void Finish(const std::wstring& status);
    void SetStatus(const std::wstring& text);
    // The overlay bar and its texts on an image of the output width (the output image, or the
    // top strip of an AVI frame).
    void DrawOverlay(QImage& target, const DecodedVideoFrame* picture, bool timeStamp, bool cameraName);
    int OverlayBarHeight(bool timeStamp, bool cameraName) const;
    // The crop of the picture scaled to the output size into planes of an AVPixelFormat, in one
    // libswscale pass.
    bool ScaleInto(const DecodedVideoFrame* picture, const AVFrame* view, int sx, int sy, int cw, int ch,
                   int format, uint8_t* const dst[4], const int dstStride[4]);
    bool CropRegion(const DecodedVideoFrame* picture, int* sx, int* sy, int* cw, int* ch) const;
    // Renders straight into the AVI writer's frame: one conversion for the picture, and the
    // overlay drawn on a copy of the frame's top strip only.
    // A picture given as a view that needs neither a conversion, a scale nor an overlay becomes
    // the writer's frame as a view itself (its crop by pointer): no copy on the way.
    bool RenderFrame(const DecodedVideoFrame* picture, const AVFrame* view, bool timeStamp, bool cameraName);
    void DeleteProvider();
    void AppendTrace(const std::wstring& line);

    // Job settings.
    Mode mode_ = Mode::Avi;
    std::unique_ptr<VideoProvider> provider_;
    mutable std::mutex providerLock_; // provider_ against RequestAbort from Stop
    int codecCount_ = 0;
    int codecIndex_ = -1;
    std::wstring outputPath_;
    std::wstring preamble_;
    bool timeStamp_ = false;
    bool cameraName_ = false;
    bool withAudio_ = false;
    bool providerLoggedIn_ = false;
    int quality_ = 0;
    CTimestamp exportStart_;
    CTimestamp exportEnd_;
    bool singleFrame_ = false;
    CNormalizedRect zoom_{0.f, 0.f, 1.f, 1.f};
    ExportStatusCallback callback_ = nullptr;
    void* userData_ = nullptr;

    // Running state.
    std::thread worker_;
    std::atomic<bool> workerDone_{true};
    std::atomic<bool> started_{false};
    std::mutex doneLock_;
    std::condition_variable doneCv_;
    std::atomic<bool> abort_{false};
    std::atomic<bool> providerCallPending_{false};
    std::shared_ptr<SharedHandle::HandleWrapper> semaphore_;
    std::unique_ptr<CVideoDecoder> decoder_;
    std::unique_ptr<DecodedVideoFrame> picture_;
    // The render stage (StartRenderStage): its pictures, their hand-over and its thread.
    struct RenderItem {
        DecodedVideoFrame* picture;
        int64_t repeat;
    };
    std::vector<std::unique_ptr<DecodedVideoFrame>> stagePictures_;
    struct ViewDeleter {
        void operator()(AVFrame* view) const;
    };
    using View = std::unique_ptr<AVFrame, ViewDeleter>;
    std::vector<View> stageViews_; // stageViews_[i] of stagePictures_[i]
    View pictureView_;             // of picture_
    std::mutex renderLock_;
    std::condition_variable renderCv_;
    std::deque<RenderItem> renderQueue_;
    std::vector<DecodedVideoFrame*> freePictures_;
    std::thread renderer_;
    bool renderStop_ = false;     // nothing more is handed over
    bool renderDiscard_ = false;  // what is still queued is dropped, not rendered
    bool renderFailed_ = false;   // a picture of the stage failed
    bool stageRunning_ = false;   // the worker hands pictures to the stage
    CAVIEncoder encoder_;
    bool writerOpen_ = false;
    bool streamFetched_ = false;
    VideoStreamInfo streamInfo_;
    std::atomic<float> frameRate_{0}; // streamInfo_'s rate, for the polling thread
    int outWidth_ = 0;
    int outHeight_ = 0;
    std::atomic<int64_t> aviClock_{0};
    int64_t frameIndex_ = 0;
    bool firstPicture_ = false;
    CTimestamp lastFrameTime_;
    int preambleFrames_ = 0;
    int64_t picturesWritten_ = 0;
    int64_t damagedFrames_ = 0; // recorded frames of the range without data or without a picture
    int64_t stillsNotWritten_ = 0; // pictures whose JPEG file could not be saved
    std::wstring cameraNameText_;
    std::wstring failure_; // set by a step that ends the job with its own text

    // Rendering.
    QImage output_;
    QFont overlayFont_;
    int overlayFontHeight_ = -1;
    std::vector<QImage> pages_;
    SwsContext* sws_ = nullptr;
    int swsKey_[6] = {-1, -1, -1, -1, -1, -1};
    // A conversion without scaling runs in bands of rows, one per encoder thread, each band its
    // own context (exact: no filter reaches across rows).
    std::vector<SwsContext*> bands_;
    int bandKey_[6] = {-1, -1, -1, -1, -1, -1};
    bool ConvertInBands(const uint8_t* const src[4], const int srcStride[4], int srcFormat, int count,
                        uint8_t* const dst[4], const int dstStride[4], int dstFormat);
    QImage strip_;                   // the overlay strip of an AVI frame, as 32-bit pixels
    SwsContext* stripIn_ = nullptr;  // frame rows -> strip
    SwsContext* stripOut_ = nullptr; // strip -> frame rows
    int stripKey_[3] = {-1, -1, -1};
    std::vector<uint8_t> scratch_;

    // Results.
    mutable std::mutex statusLock_;
    std::wstring status_;
    std::atomic<bool> error_{false};
    double duration_ = 0;
    std::wstring resultPath_;
    std::vector<std::string> writtenFiles_;
};
