/*
 * Carries video from a source's reader to its users along two paths. Decoded pictures go into the
 * frame cache and leave it through ForDisplay, which turns compact ones into masked display
 * pictures. Compressed frames are read into two alternating buffers, queued by QueueEncodedFrame
 * with one semaphore signal each, and taken out by PopEncodedFrame in the same order. Separate
 * mutexes guard the queue with the read buffers, the masks, the notification targets, the
 * properties, the presets and the display pictures. Navigation here works on the cache alone; a
 * subclass overrides the fetch and browse methods to reach its source.
 */
#include "engine/provider/video_provider.h"

#include <array>
#include <fstream>
#include <utility>

#include "engine/decode/av_frame_converter.h"
#include "engine/privacy/privacy_mask.h"
#include "engine/provider/camera_presets.h"
#include "engine/provider/provider_decoders.h"
#include "engine/util/logger.h"
#include "engine/util/text_utils.h"

VideoProvider::VideoProvider()
    : readBuffers_{std::make_unique<EncodedVideoFrame>(), std::make_unique<EncodedVideoFrame>()},
      display_(std::make_unique<DisplayPictures>()), decoders_(std::make_unique<ProviderDecoders>()) {}

// ClearPrivacyMasks deletes the mask chain only while the provider owns it, so masks added through
// AddPrivacyMask outlive the provider. Frames still queued are freed here.
VideoProvider::~VideoProvider() {
    ClearPrivacyMasks();
    std::lock_guard<std::mutex> guard(queueLock_);
    queue_.clear();
}

int VideoProvider::AddFrame(DecodedVideoFrame* picture) { return cache_.Insert(picture); }

// Inserts straight into the cache rather than through AddFrame, so a subclass that overrides
// AddFrame is not called from here.
int VideoProvider::AddFrameLocked(DecodedVideoFrame* picture) {
    cache_.Lock();
    const int result = cache_.Insert(picture);
    cache_.Unlock();
    return result;
}

// Default hooks for a source that cannot read on demand. The false from FetchNext and FetchPrev
// makes Next and Prev log that the fetch was not taken up.
bool VideoProvider::FetchNext() { return false; }
bool VideoProvider::FetchPrev() { return false; }
CTimestamp VideoProvider::GetJumpTime() { return CTimestamp(); }
void VideoProvider::PrepareCurrentFrame(int) {}
void VideoProvider::UpdateRotation() {}
bool VideoProvider::IsAtEnd() { return false; }
bool VideoProvider::CanPlay() { return true; }
void VideoProvider::SetExportMode(bool) {}

void VideoProvider::PopEncodedFrame(EncodedVideoFrame& out) {
    std::lock_guard<std::mutex> guard(queueLock_);
    if (queue_.empty())
        return;
    // New frames enter at the front, so the back holds the oldest. When the queue is empty, the
    // time of the last popped frame also stays as it was.
    std::unique_ptr<EncodedVideoFrame> oldest = std::move(queue_.back());
    queue_.pop_back();
    oldest->MoveTo(&out);
    lastPopped_ = oldest->GetStart();
}

bool VideoProvider::HasTimeline() { return false; }

CTimestamp VideoProvider::GetEndTime() {
    // Loaded once, so that the test for 0 (end unknown) and the value returned agree even if
    // another thread stores a new end in between.
    const int64_t end = endTime_.load();
    return end == 0 ? CTimestamp::Now() : CTimestamp(end);
}

bool VideoProvider::Login() { return false; }
void VideoProvider::Logout() {}
bool VideoProvider::StartBrowse(CTimestamp) { return false; }

bool VideoProvider::StartAtNow() { return StartBrowse(CTimestamp::Now()); }

void VideoProvider::StopBrowse() {}

// Only searches the cache: a miss starts no read here.
bool VideoProvider::ShowTime(CTimestamp t) { return cache_.FindByTime(t) != nullptr; }

// The reset drops what the cache held, so a reload succeeds only if the ShowTime override reads
// the picture again; the base version merely searches the cache.
bool VideoProvider::ReloadTime(CTimestamp t) {
    cache_.Reset();
    return ShowTime(t);
}

// The result tells only whether the cursor moved within the cache. A fetch is asked for whenever
// the step leaves the cache in edge state 1, even after a successful step, and a refused fetch is
// logged without changing the result.
bool VideoProvider::Next() {
    const bool stepped = cache_.StepForward() != nullptr;
    if (cache_.GetEdgeState() == 1 && !FetchNext())
        Logger::Log(1, std::string("Busy\n"));
    return stepped;
}

// The mirror of Next: edge state 2 asks for earlier pictures through FetchPrev.
bool VideoProvider::Prev() {
    const bool stepped = cache_.StepBack() != nullptr;
    if (cache_.GetEdgeState() == 2 && !FetchPrev())
        Logger::Log(1, std::string("Busy\n"));
    return stepped;
}

bool VideoProvider::GotoEnd() { return false; }
bool VideoProvider::GotoBegin() { return false; }
bool VideoProvider::NextSequence() { return false; }
bool VideoProvider::PrevSequence() { return false; }
void VideoProvider::KeepAlive() {}

std::wstring VideoProvider::GetCameraName() { return cameraName_; }
std::wstring VideoProvider::GetURL() { return factoryAddress_; }
std::wstring VideoProvider::GetTransport() { return transport_; }

VideoStreamInfo VideoProvider::GetStreamInfo(CTimestamp, CTimestamp) { return VideoStreamInfo(); }

std::wstring VideoProvider::GetSourceAddress() { return sourceAddress_; }

void VideoProvider::SetPlayMode(int mode) {
    playMode_.store(mode);
    cache_.SetPrefetchDirection(mode == PLAYMODE_FORWARD ? 1 : mode == PLAYMODE_REVERSE ? 2 : 0);
}

void VideoProvider::SetBrowseMode(int mode) { browseMode_.store(mode); }

// Passes both hints to the H.26x decoder without a lock, which is why only the reading thread may
// call it.
void VideoProvider::SetDecodeLagging(bool lagging, bool firstDue) {
    decoders_->h26x.SetLagging(lagging);
    decoders_->h26x.SetFirstPictureDue(firstDue);
}

int VideoProvider::GetDecodeThreads() const { return decoders_->h26x.GetThreads(); }

void VideoProvider::SetDecodeSize(int width, int height) {
    if (width < 0 || height < 0)
        return;
    // Both numbers share one 64-bit atomic, so a decode in progress cannot see the new width with
    // the old height. For 640 x 480 the upper half holds 640 and the lower half 480.
    decodeSize_.store((static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) |
                      static_cast<uint32_t>(height));
}

void VideoProvider::GetDecodeSize(int& width, int& height) const {
    const uint64_t size = decodeSize_.load();
    width = static_cast<int>(size >> 32);
    height = static_cast<int>(size & 0xFFFFFFFFu);
}

// The converter and the display pictures ForDisplay hands out, all used under `lock`. Three slots
// let a new picture be made while holders still show earlier ones.
struct VideoProvider::DisplayPictures {
    std::mutex lock;
    AvFrameConverter converter;
    // Slot `last` holds the picture made last, from the cached picture `from` of sequence `sequence`.
    std::array<DecodedFrameRef, 3> slots;
    // -1 means that no slot holds a valid picture, so the next request converts again.
    int last = -1;
    // Only compared, not dereferenced: it holds no reference, and the cached picture may be gone
    // by now.
    const DecodedVideoFrame* from = nullptr;
    int32_t sequence = -1;
};

// The caller holds the display lock, since the converter is shared. The masks are painted last, on
// the converted pixels, so a true result means that the mask step has run. On false, `out` must
// not be shown.
bool VideoProvider::MakeDisplayPicture(const DecodedVideoFrame& stored, DecodedVideoFrame* out) {
    if (!display_->converter.ConvertDeferred(stored, out))
        return false;
    out->SetTimes(stored.GetRecordedStart(), stored.GetRecordedEnd(), stored.GetSourceIndex());
    out->SetDisplayTimes(stored.GetStart(), stored.GetEnd());
    out->SetFrameType(stored.GetFrameType());
    out->SetCacheSequence(stored.GetCacheSequence());
    out->SetDecoderTime(stored.GetDecoderTime());
    out->SetName(stored.GetName().c_str());
    cache_.ApplyMask(out);
    return true;
}

DecodedFrameRef VideoProvider::ForDisplay(DecodedFrameRef stored) {
    // Pictures that are not deferred are already in their final form and pass through without the
    // display lock.
    if (!stored || stored->GetDeferredFormat() == 0)
        return stored;
    DisplayPictures& d = *display_;
    std::lock_guard<std::mutex> guard(d.lock);
    // The address alone does not identify the picture, as a later one may be allocated at the same
    // place; the cache sequence has to match too.
    if (d.last >= 0 && d.from == stored.get() && d.sequence == stored->GetCacheSequence() && d.slots[d.last])
        return d.slots[d.last];
    // A slot whose picture no one else holds is written again (its buffers are reused);
    // otherwise a holder keeps its picture and the slot takes a new one.
    int slot = -1;
    // The slot made last is passed over so that a repeated request can still find it. With `last`
    // at 1, slots 0 and 2 are tried in that order.
    for (int i = 0; i < int(d.slots.size()) && slot < 0; ++i)
        if (i != d.last && (!d.slots[i] || d.slots[i]->IsExclusive()))
            slot = i;
    // Other slots are all held elsewhere, so the one after the last is taken: with `last` at 2
    // that is (2 + 1) % 3 = 0. Its old picture lives on with its holders.
    if (slot < 0)
        slot = (d.last + 1) % int(d.slots.size());
    // Writing into a picture that someone else holds would change it under them, so such a slot,
    // or an empty one, gets a new picture first.
    if (!d.slots[slot] || !d.slots[slot]->IsExclusive()) {
        auto* fresh = new DecodedVideoFrame;
        d.slots[slot] = DecodedFrameRef(fresh);
        fresh->Release(); // the slot's reference is the only one
    }
    if (!MakeDisplayPicture(*stored, d.slots[slot].get())) {
        // The failed conversion may have left the slot half written. Forgetting it keeps a later
        // call from handing it out as a finished picture.
        d.last = -1;
        return DecodedFrameRef();
    }
    d.last = slot;
    d.from = stored.get();
    d.sequence = stored->GetCacheSequence();
    return d.slots[slot];
}

// The hook runs before the cursor is read, so a subclass can still change what the cache holds or
// where it points.
DecodedFrameRef VideoProvider::GetCurrentFrame(int hint) {
    PrepareCurrentFrame(hint);
    return ForDisplay(cache_.GetCurrentRef());
}

DecodedFrameRef VideoProvider::GetLiveFrame(int) {
    cache_.Lock();
    // The reference is counted while the cache is locked, so the picture cannot be freed between
    // finding it and holding it. The conversion runs after the unlock and does not keep the cache
    // locked.
    DecodedFrameRef ref(cache_.TakeLiveFrame());
    cache_.Unlock();
    return ForDisplay(std::move(ref));
}

DecodedFrameRef VideoProvider::FindFrameEndingAfter(CTimestamp t) {
    cache_.Lock();
    DecodedFrameRef ref(cache_.FindEndingAfter(t));
    cache_.Unlock();
    return ForDisplay(std::move(ref));
}

// Gives the caller a copy of its own, without using the display slots. False means there is no
// picture to show: either nothing was copied or the conversion failed.
bool VideoProvider::CopyShownFrame(DecodedVideoFrame* target) {
    if (!cache_.CopyShown(target))
        return false;
    if (target->GetDeferredFormat() == 0)
        return true;
    // The conversion reads one picture while it writes another, so the deferred data in the target
    // is first copied aside.
    DecodedVideoFrame planar;
    planar.CopyFrom(*target);
    std::lock_guard<std::mutex> guard(display_->lock);
    if (MakeDisplayPicture(planar, target))
        return true;
    // The target still holds unconverted, unmasked data at this point; emptying it keeps that from
    // being shown.
    target->SetFormat(0, 0, FRAME_FORMAT_NONE);
    return false;
}

void VideoProvider::ApplyPrivacyMasks(DecodedVideoFrame* picture) {
    // Held while the chain paints, so DetachPrivacyMasks waits for a picture in progress and the
    // masks' owner can free them without pulling them away from this call.
    std::lock_guard<std::mutex> guard(maskLock_);
    if (maskHead_ != nullptr && picture != nullptr)
        maskHead_->Apply(picture);
}

void VideoProvider::AddPrivacyMask(CPrivacyMask* mask) {
    if (mask == nullptr || mask->IsEmpty())
        return;
    std::lock_guard<std::mutex> guard(maskLock_);
    // Only the head is given to the cache; later masks are reached through its successor link.
    // Adding the head again does nothing, as linking it to itself would make the chain endless.
    if (maskHead_ == nullptr) {
        ownsMaskChain_ = false;
        maskHead_ = mask;
        cache_.SetMask(mask);
    } else if (mask != maskHead_) {
        maskHead_->SetNext(mask);
    }
}

// The first mask added through AddPrivacyMask turns ownership off, so this leaves such a chain in
// place; DetachPrivacyMasks is what unlinks it.
void VideoProvider::ClearPrivacyMasks() {
    std::lock_guard<std::mutex> guard(maskLock_);
    if (ownsMaskChain_ && maskHead_ != nullptr) {
        cache_.SetMask(nullptr);
        delete maskHead_;
        maskHead_ = nullptr;
    }
}

void VideoProvider::DetachPrivacyMasks() {
    std::lock_guard<std::mutex> guard(maskLock_);
    if (!ownsMaskChain_) {
        cache_.SetMask(nullptr);
        maskHead_ = nullptr;
        // Back to the initial state, in which the next mask added starts a new chain.
        ownsMaskChain_ = true;
    }
}

bool VideoProvider::HasPrivacyMasks() const {
    std::lock_guard<std::mutex> guard(maskLock_);
    return maskHead_ != nullptr;
}

void VideoProvider::SetFrameSemaphore(SharedHandlePtr semaphore) {
    std::lock_guard<std::mutex> guard(queueLock_);
    frameSemaphore_ = std::move(semaphore);
}

void VideoProvider::QueueEncodedFrame(EncodedVideoFrame* frame) {
    if (frame == nullptr)
        return;
    std::lock_guard<std::mutex> guard(queueLock_);
    // Checked under the queue lock, which SetFrameSemaphore also takes, so the semaphore cannot be
    // exchanged between this test and the signal. Frames are not stored without one, since a taker
    // would have nothing to wait on.
    if (!frameSemaphore_ || !frameSemaphore_->IsValid())
        return;
    auto copy = std::make_unique<EncodedVideoFrame>();
    // A large or streamed payload is handed over rather than copied (the reader's buffer would
    // otherwise hold a long group a second time until the next read, and its stream's source
    // serves the next read); a small buffer stays to be reused.
    if (frame->IsStreamed() || frame->GetCapacity() > kKeptReadBufferBytes)
        frame->MoveTo(copy.get());
    else
        frame->CopyTo(copy.get());
    queue_.push_front(std::move(copy));
    lastQueuedIndex_ = frame->GetIndex(); // before the signal: a taker sees it with the frame
    frameSemaphore_->Signal();
}

// Both facts are read under one lock. After entry 7 is queued and popped this is true for 7, and
// it turns false as soon as another frame is queued.
bool VideoProvider::QueueTakenThrough(int32_t index) {
    std::lock_guard<std::mutex> guard(queueLock_);
    return queue_.empty() && lastQueuedIndex_ == index;
}

void VideoProvider::ForgetQueuedEntry() {
    std::lock_guard<std::mutex> guard(queueLock_);
    lastQueuedIndex_ = -1;
}

int VideoProvider::GetQueueLength() {
    std::lock_guard<std::mutex> guard(queueLock_);
    return static_cast<int>(queue_.size());
}

CTimestamp VideoProvider::GetLastPoppedTime() {
    std::lock_guard<std::mutex> guard(queueLock_);
    return lastPopped_;
}

EncodedVideoFrame* VideoProvider::AcquireReadBuffer() {
    std::lock_guard<std::mutex> guard(queueLock_);
    // Flips between 0 and 1, so the buffer returned by the call before stays untouched until the
    // next call. The lock covers only the switch; the reader fills the buffer after it is
    // released.
    currentReadBuffer_ ^= 1;
    EncodedVideoFrame* buffer = readBuffers_[currentReadBuffer_].get();
    buffer->SetReusable(true);
    buffer->ClearMetadata();
    return buffer;
}

// Uses the same limit as QueueEncodedFrame. A buffer of exactly 4 MiB is kept for reuse; one byte
// more is freed.
void VideoProvider::ReleaseLargeReadBuffer(EncodedVideoFrame* frame) {
    if (frame != nullptr && (frame->IsStreamed() || frame->GetCapacity() > kKeptReadBufferBytes))
        frame->Clear();
}

bool VideoProvider::SwapReadBuffer(EncodedVideoFrame** frame) {
    if (frame == nullptr || *frame == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(queueLock_);
    std::unique_ptr<EncodedVideoFrame>& other = readBuffers_[currentReadBuffer_ ^ 1];
    // A buffer the provider already holds is not the caller's to hand over.
    if (!other->IsReusable() || other.get() == *frame || readBuffers_[currentReadBuffer_].get() == *frame)
        return false;
    std::unique_ptr<EncodedVideoFrame> old = std::move(other);
    other.reset(*frame);
    // The frame traded in keeps its own reusable flag; AcquireReadBuffer sets it when it switches
    // to that buffer.
    old->SetReusable(false);
    *frame = old.release();
    return true;
}

// The function is called with the notify lock held. It must not call the setters or GetFrameEvent
// on the same thread, which would block on that lock. In return, once SetNotifyWindow has
// returned, the old function is no longer running.
void VideoProvider::NotifyNewFrame() {
    std::lock_guard<std::mutex> guard(notifyLock_);
    if (notify_)
        notify_(1, 0);
    if (frameEvent_)
        frameEvent_->Signal();
}

void VideoProvider::NotifyOpened() {
    std::lock_guard<std::mutex> guard(notifyLock_);
    if (notify_)
        notify_(0, 1);
    // A separate status event takes the signal when there is one; otherwise whoever waits on the
    // frame event is woken.
    if (statusEvent_)
        statusEvent_->Signal();
    else if (frameEvent_)
        frameEvent_->Signal();
}

void VideoProvider::NotifyStatus() {
    std::lock_guard<std::mutex> guard(notifyLock_);
    if (notify_)
        notify_(0, 0);
    if (frameEvent_)
        frameEvent_->Signal();
}

void VideoProvider::SetNotifyWindow(NotifyFunction notify) {
    std::lock_guard<std::mutex> guard(notifyLock_);
    notify_ = std::move(notify);
}

void VideoProvider::SetFrameEvent(SharedHandlePtr event) {
    std::lock_guard<std::mutex> guard(notifyLock_);
    frameEvent_ = std::move(event);
}

void VideoProvider::SetStatusEvent(SharedHandlePtr event) {
    std::lock_guard<std::mutex> guard(notifyLock_);
    statusEvent_ = std::move(event);
}

// Returns a shared copy, so the handle stays valid for the caller even if SetFrameEvent replaces
// it meanwhile.
VideoProvider::SharedHandlePtr VideoProvider::GetFrameEvent() {
    std::lock_guard<std::mutex> guard(notifyLock_);
    return frameEvent_;
}

void VideoProvider::SetLoginCredentials(const Credentials& credentials) {
    loginCredentials_.CopyFrom(credentials);
}

bool VideoProvider::GetProperty(const std::wstring& name, std::wstring& value) {
    std::lock_guard<std::mutex> guard(propertyLock_);
    return properties_.GetString(name, &value);
}

void VideoProvider::SetProperty(const std::wstring& name, const wchar_t* value) {
    std::lock_guard<std::mutex> guard(propertyLock_);
    // A null value is stored as empty text.
    properties_.SetString(name, value != nullptr ? value : L"");
}

void VideoProvider::SetFactoryAddress(const std::wstring& address, const std::wstring& host) {
    factoryAddress_ = address;
    host_ = host;
}

bool VideoProvider::InitDynamicMapping(const std::wstring& cameraName) {
    if (cameraName.empty())
        return false;
    const std::string path = CameraPresetsFilePath();
    std::ifstream file(path, std::ios::binary);
    if (path.empty() || !file)
        return false;
    // One byte more than a presets file may hold tells a larger one apart.
    std::string bytes;
    bytes.resize(kMaxPresetsFileSize + 1);
    file.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(file.gcount()));
    // Reading a shorter file to its end sets the stream's fail flag too, so only bad() tells a
    // real read error. A file over the limit fills the extra byte and is refused by its size.
    const bool readWhole = !file.bad() && bytes.size() <= kMaxPresetsFileSize;
    file.close();
    Logger::Log(1, std::string("Calling CoInit for no apparent reason\n"));
    // Parsed into a local map without the lock, so presets_ is touched only once the whole file
    // has been accepted.
    PresetMap found;
    if (!readWhole || ParseCameraPresets(bytes, cameraName, &found) != PresetsReadResult::kRead) {
        Logger::Log(1, L"Camera presets file refused (damaged, too large or not a plain document): " +
                           WideFromUtf8(path) + L"\n");
        std::lock_guard<std::mutex> guard(presetsLock_);
        // Entries from earlier calls go as well. The result is still true, because false is kept
        // for an empty name or a file that could not be opened.
        presets_.clear();
        return true;
    }
    std::lock_guard<std::mutex> guard(presetsLock_);
    for (auto& [key, value] : found)
        presets_[key] = value;
    return true;
}

std::wstring VideoProvider::GetMappedPreset(const std::wstring& key) {
    std::lock_guard<std::mutex> guard(presetsLock_);
    // Uses find rather than the index operator, which would add an empty entry for each unknown
    // key.
    const auto it = presets_.find(key);
    return it == presets_.end() ? std::wstring() : it->second;
}
