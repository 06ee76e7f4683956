// CAviCreator: the render stage of an AVI job, between the worker's decoding and the writer's
// encoding thread.
#include <system_error>

#include "engine/decode/decoded_video_frame.h"
#include "export/avi_creator.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// Picture objects of the stage: one being decoded, one waiting, one being rendered. More would
// only hold memory: the writer keeps one frame in flight of its own.
constexpr int kStagePictures = 3;

const wchar_t kWriteFailed[] = L"Error: Failed to write the AVI file.";

} // namespace

void CAviCreator::StartRenderStage() {
    StopRenderStage(false);
    if (mode_ != Mode::Avi)
        return;
    {
        std::lock_guard<std::mutex> lock(renderLock_);
        while (stagePictures_.size() < static_cast<size_t>(kStagePictures)) {
            View view(av_frame_alloc());
            if (view == nullptr)
                break;
            stagePictures_.push_back(std::make_unique<DecodedVideoFrame>());
            stageViews_.push_back(std::move(view));
        }
        freePictures_.clear();
        for (const auto& p : stagePictures_)
            freePictures_.push_back(p.get());
        renderQueue_.clear();
        renderStop_ = false;
        renderDiscard_ = false;
        renderFailed_ = false;
    }
    if (stagePictures_.empty())
        return; // the worker renders in place
    try {
        renderer_ = std::thread([this] { RenderLoop(); });
        stageRunning_ = true;
    } catch (const std::system_error&) {
        stageRunning_ = false; // the worker renders in place
    }
}

bool CAviCreator::StopRenderStage(bool finishQueued) {
    if (!renderer_.joinable())
        return true;
    {
        std::lock_guard<std::mutex> lock(renderLock_);
        renderStop_ = true;
        renderDiscard_ = renderDiscard_ || !finishQueued;
    }
    renderCv_.notify_all();
    renderer_.join();
    stageRunning_ = false;
    std::lock_guard<std::mutex> lock(renderLock_);
    if (renderFailed_)
        failure_ = kWriteFailed;
    return !renderFailed_;
}

DecodedVideoFrame* CAviCreator::TakePicture() {
    if (!stageRunning_)
        return picture_.get();
    std::unique_lock<std::mutex> lock(renderLock_);
    // The stage gives every picture back, rendered or dropped, so this wait always ends.
    renderCv_.wait(lock, [this] { return !freePictures_.empty(); });
    DecodedVideoFrame* picture = freePictures_.back();
    freePictures_.pop_back();
    return picture;
}

void CAviCreator::ViewDeleter::operator()(AVFrame* view) const { av_frame_free(&view); }

AVFrame* CAviCreator::ViewOf(const DecodedVideoFrame* picture) const {
    for (size_t i = 0; i < stagePictures_.size(); ++i)
        if (stagePictures_[i].get() == picture)
            return stageViews_[i].get();
    return pictureView_.get();
}

void CAviCreator::ReturnPicture(DecodedVideoFrame* picture) {
    av_frame_unref(ViewOf(picture)); // the decoder's buffer goes back
    if (!stageRunning_ || picture == picture_.get())
        return;
    {
        std::lock_guard<std::mutex> lock(renderLock_);
        freePictures_.push_back(picture);
    }
    renderCv_.notify_all();
}

bool CAviCreator::QueuePicture(DecodedVideoFrame*& picture, int64_t repeat) {
    if (!stageRunning_)
        return RenderPicture(picture, timeStamp_, cameraName_, repeat);
    {
        std::lock_guard<std::mutex> lock(renderLock_);
        if (renderFailed_) {
            failure_ = kWriteFailed;
            return false;
        }
        renderQueue_.push_back(RenderItem{picture, repeat});
    }
    picture = nullptr;
    renderCv_.notify_all();
    return true;
}

void CAviCreator::RenderLoop() {
    std::unique_lock<std::mutex> lock(renderLock_);
    for (;;) {
        renderCv_.wait(lock, [this] { return !renderQueue_.empty() || renderStop_; });
        if (renderQueue_.empty())
            return; // stopped, and everything handed over is done
        const RenderItem item = renderQueue_.front();
        renderQueue_.pop_front();
        // After a failure, a discard or a cancel the rest is only given back.
        const bool render = !renderFailed_ && !renderDiscard_ && !abort_.load();
        lock.unlock();
        AVFrame* view = ViewOf(item.picture);
        const bool ok = !render || WriteAviPicture(item.picture, view, item.repeat);
        av_frame_unref(view); // the decoder's buffer goes back
        lock.lock();
        if (!ok)
            renderFailed_ = true;
        freePictures_.push_back(item.picture);
        renderCv_.notify_all();
    }
}
