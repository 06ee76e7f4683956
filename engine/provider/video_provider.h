#pragma once
// VideoProvider: the base class of every video source. Camera tiles and their
// connection open a source and navigate it through this interface and take
// decoded pictures from its frame cache; export jobs switch it to queue the
// compressed frames instead and decode them themselves.
//
// The base class carries what every source shares: the frame cache, the
// raw-frame queue with its semaphore, two alternating read buffers, the decode
// dispatch, the privacy-mask chain, the play/browse/export modes and the
// owner notifications. Operations that a source cannot perform answer a fixed
// default (false, nothing, 0, -1 or an empty text).
//
// Threads: the user-interface thread (or one export worker) calls the public
// operations; a source's reading thread feeds the cache through
// ProcessEncodedFrame or the queue through QueueEncodedFrame. Modes, decode
// size and output format are atomic: a decode in progress uses whichever value
// it reads. Pictures handed out (GetCurrentFrame) are counted references.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/database/encoded_video_frame.h"
#include "engine/database/timeline_provider.h"
#include "engine/database/video_stream_info.h"
#include "engine/decode/vs_mxpeg_callback.h"
#include "engine/provider/decoded_frame_ref.h"
#include "engine/provider/frame_cache.h"
#include "engine/provider/frame_cache_transcoder.h"
#include "engine/util/credentials.h"
#include "engine/util/timestamp.h"
#include "platform/sync/handle_wrapper.h"

class CPrivacyMask;
class ProviderDecoders;

// Play mode: 0 stopped or stepping, 1 forward play, 2 reverse play.
enum PlayMode : int {
    PLAYMODE_STOPPED = 0,
    PLAYMODE_FORWARD = 1,
    PLAYMODE_REVERSE = 2,
};

// Browse mode: 0 decode every picture, 2 only the first picture of a
// multi-picture payload (fast timeline flings).
enum BrowseMode : int {
    BROWSEMODE_ALL = 0,
    BROWSEMODE_FIRST_PICTURE = 2,
};

// Output formats beyond the pixel formats of DecodedVideoFrame.
constexpr int kOutputCompressed = 0x8000;     // every frame passes compressed
constexpr int kOutputCompressedJpeg = 0x8001; // JPEG; other types re-encoded as JPEG

class VideoProvider : public CVSMxPEGCallback, public CFrameCacheTranscoder {
public:
    // Receives the owner notifications: (1, 0) new pictures are in the cache,
    // (0, 1) the source was opened, (0, 0) a status change. Called on the
    // notifying thread; it must return at once (post, never wait).
    using NotifyFunction = std::function<void(int wParam, int lParam)>;
    using SharedHandlePtr = std::shared_ptr<SharedHandle::HandleWrapper>;

    VideoProvider();
    // A subclass stops its own threads in its destructor before this runs.
    ~VideoProvider() override;
    VideoProvider(const VideoProvider&) = delete;
    VideoProvider& operator=(const VideoProvider&) = delete;

    // --- cache insertion --------------------------------------------------------------
    // Inserts a picture into the cache (taking over the caller's reference); the
    // caller holds the cache lock. Returns the cache's eviction result.
    virtual int AddFrame(DecodedVideoFrame* picture);
    // Locks the cache, inserts, unlocks (which re-seeks the cursor).
    virtual int AddFrameLocked(DecodedVideoFrame* picture);

    // --- navigation hooks and answers ---------------------------------------------------
    virtual bool FetchNext();
    virtual bool FetchPrev();
    virtual CTimestamp GetJumpTime();
    virtual void PrepareCurrentFrame(int hint);
    virtual void UpdateRotation();
    virtual bool IsAtEnd();
    virtual bool CanPlay();
    virtual void SetExportMode(bool exportMode);

    // --- the source ---------------------------------------------------------------------
    // A new timeline store of this source; the caller owns and deletes it.
    virtual CTimelineProvider* CreateTimelineProvider() = 0;
    // Takes the source address; false rejects it.
    virtual bool SetURL(const std::wstring& address) = 0;
    // Moves the oldest queued compressed frame into out (out untouched when the
    // queue is empty). Never waits: callers wait on the frame semaphore first.
    virtual void PopEncodedFrame(EncodedVideoFrame& out);
    virtual bool HasTimeline();
    // The end of the source, or now when it is unknown.
    virtual CTimestamp GetEndTime();
    virtual bool Login();
    virtual void Logout();
    virtual bool StartBrowse(CTimestamp from);
    // StartBrowse(CTimestamp::Now()) through the virtual table.
    virtual bool StartAtNow();
    virtual void StopBrowse();

    // Looks t up in the cache (moving the cursor there); true on a hit.
    virtual bool ShowTime(CTimestamp t);
    // Resets the cache, then ShowTime(t) through the virtual table.
    virtual bool ReloadTime(CTimestamp t);
    virtual bool Next();
    virtual bool Prev();
    virtual bool GotoEnd();
    virtual bool GotoBegin();
    virtual bool NextSequence();
    virtual bool PrevSequence();
    virtual void KeepAlive();

    virtual std::wstring GetCameraName();
    // The address the factory stored (never logged: it may hold a password).
    virtual std::wstring GetURL();
    virtual std::wstring GetTransport();
    // An invalid record (24 bits per pixel) in the base class.
    virtual VideoStreamInfo GetStreamInfo(CTimestamp start, CTimestamp end);
    virtual std::wstring GetSourceAddress();

    // One decoded MxPEG picture / the end of its payload (decode dispatch).
    void OnMxPEGFrame(EncodedVideoFrame* source, const uint8_t* pixels, int width, int height) override;
    void OnMxPEGBufferDone(EncodedVideoFrame* source) override;

    // JPEG re-encoding of a stored picture (output format 0x8001).
    bool Transcode(DecodedVideoFrame* picture) override;

    // --- modes and settings -------------------------------------------------------------
    // Also sets the cache's prefetch direction (1 forward, 2 reverse, else 0).
    void SetPlayMode(int mode);
    int GetPlayMode() const { return playMode_.load(); }
    void SetBrowseMode(int mode);
    int GetBrowseMode() const { return browseMode_.load(); }
    // Ignored when either is negative; 0, 0 selects full size.
    void SetDecodeSize(int width, int height);
    void GetDecodeSize(int& width, int& height) const;
    // A pixel format of DecodedVideoFrame or a compressed output above. FRAME_FORMAT_BGR32 (B, G,
    // R, x: a 32-bit screen's byte order) is display output: decoded pictures come at the largest
    // size of their display aspect inside the decode size (full size when it is 0 x 0), scaled
    // and converted in one pass, so a box of the decode size shows them as they are.
    void SetOutputFormat(int format) { outputFormat_.store(format); }
    int GetOutputFormat() const { return outputFormat_.load(); }
    void SetDecodeOnRead(bool decode) { decodeOnRead_.store(decode); }
    bool GetDecodeOnRead() const { return decodeOnRead_.load(); }
    // Longer H.264 and H.265 payloads are decoded from a window of this many bytes (at least
    // 4096) read on as they decode, rather than held whole (kStreamedPayloadAbove).
    void SetStreamedPayloadAbove(uint32_t bytes) { streamedPayloadAbove_.store(std::max<uint32_t>(bytes, 4096)); }
    uint32_t GetStreamedPayloadAbove() const { return streamedPayloadAbove_.load(); }
    void RequestAbort() { abortRequested_.store(true); }
    // For a source whose blocking calls (log-in, stream description) end early on a request.
    bool IsAbortRequested() const { return abortRequested_.load(); }
    // Stops the decode of the compressed frame read for index entry `index`
    // (EncodedVideoFrame::GetIndex) after the picture in progress, when that
    // frame is being decoded picture by picture: play has passed the pictures
    // it would still give. The pictures already stored stay.
    void AbandonFrame(int64_t index) {
        abandonIndex_.store(index);
        cache_.Touch(); // a decode waiting for room gives up
    }
    // Reading thread only, before a read: whether the pictures about to be
    // decoded are due before the decode can deliver them (decode_threads.h), and the
    // time a go to shows (kNoTarget: none), whose group's pictures before it
    // are decoded without being converted or stored. `firstDue`: whether the
    // first picture is wanted at once (not for play's read-ahead on time, nor
    // reverse play's), which a frame-threaded decode then delivers sooner.
    void SetDecodeLagging(bool lagging, bool firstDue = true);
    // Reading thread only: the decoding threads of the H.26x decoder's open context.
    int GetDecodeThreads() const;
    static constexpr int64_t kNoTarget = INT64_MIN;
    // Reading thread only, before a read: the pictures before `ms` serve the decoder only
    // (kNoTarget: none); with keepLastBefore the last of them is stored too, right after the
    // picture of `ms`, so a first step back from it needs no read.
    void SetDecodeTarget(int64_t ms, bool keepLastBefore = false) {
        decodeTargetMs_ = ms;
        decodeKeepsLastBefore_ = keepLastBefore;
    }
    // Reading thread only, before a read: the decode stops before the first picture that starts
    // at or after `ms` (kNoTarget: none), the pictures there being cached already.
    void SetDecodeStop(int64_t ms) { decodeStopMs_ = ms; }
    // Reading thread only, before a read: whether the read only fills in ahead of need, so
    // that it stops (storing nothing of it) once FillGivesWay says the user wants otherwise.
    void SetDecodeGivesWay(bool givesWay) { decodeGivesWay_ = givesWay; }
    // Reading thread only, before a read with a target: whether it is a standing go to's. Its
    // read keeps the compact pictures before the target as they come (StoreAsDecoded), and once
    // the target is stored it stops as soon as SteppedBack says the user has stepped back (the
    // pictures after the target are read again when a step forward reaches them).
    void SetDecodeStanding(bool standing) {
        decodeStanding_ = standing;
        decodeYielded_ = false;
    }
    // Whether a read since SetDecodeStanding(true) stopped past its target for a step back.
    bool DecodeYielded() const { return decodeYielded_; }

    CFrameCache& GetFrameCache() { return cache_; }
    // The payload of the source's entry `index` into *out (the group before a group whose
    // leading pictures refer to it); false when the source cannot read it (the default). Safe
    // beside the source's own reading.
    virtual bool ReadEntryPayload(int32_t index, std::vector<uint8_t>* out);
    // Entry `index`'s payload as a frame: whole, or streamed where it is longer than
    // GetStreamedPayloadAbove. The default reads it whole through ReadEntryPayload.
    virtual bool ReadEntryFrame(int32_t index, EncodedVideoFrame* out);
    // The picture at the cache's cursor (which becomes the shown picture) as a
    // counted reference; empty when the cache is empty.
    // Pictures kept compact in the cache (DecodedVideoFrame::GetDeferredFormat) are handed out by
    // these four converted for display and masked (ForDisplay).
    DecodedFrameRef GetCurrentFrame(int hint = 0);
    DecodedFrameRef GetLiveFrame(int hint = 0);
    DecodedFrameRef FindFrameEndingAfter(CTimestamp t);
    bool CopyShownFrame(DecodedVideoFrame* target);
    // The picture to hand out for a cached one: itself, or for a deferred one the display picture
    // it stands for with the privacy masks burnt in and its times, source index and cache
    // sequence; the conversion is kept while the same picture is asked for again. Empty when the
    // conversion fails (never an unmasked picture). Any thread.
    DecodedFrameRef ForDisplay(DecodedFrameRef stored);

    // --- privacy masks ------------------------------------------------------------------
    // Runs the chain on the picture (the export calls it on every picture it decodes).
    void ApplyPrivacyMasks(DecodedVideoFrame* picture);
    // Ignores an empty mask. The first becomes the head and the cache's mask;
    // a later one becomes the head's successor (replacing an earlier successor).
    // Masks added here stay owned by their creator.
    void AddPrivacyMask(CPrivacyMask* mask);
    void ClearPrivacyMasks();
    // Unlinks the chain without deleting anything (its masks' owner is about to
    // replace or free them).
    void DetachPrivacyMasks();
    bool HasPrivacyMasks() const;

    // --- raw-frame queue (export) ---------------------------------------------------------
    void SetFrameSemaphore(SharedHandlePtr semaphore);
    // Deep-copies the frame to the queue's front and releases the semaphore by
    // one; without a semaphore the frame is dropped. A streamed frame, or one whose buffer is
    // larger than kKeptReadBufferBytes, is moved there instead (EncodedVideoFrame::MoveTo: it is
    // left empty, and a stream reads on from a source of the queued frame's own).
    void QueueEncodedFrame(EncodedVideoFrame* frame);
    int GetQueueLength();
    CTimestamp GetLastPoppedTime();
    // Whether the queue is empty and the last frame it took was of index entry `index` (the
    // queue forgets its last entry when a browse starts).
    bool QueueTakenThrough(int32_t index);
    void ForgetQueuedEntry();

    // --- read buffers ---------------------------------------------------------------------
    // Switches to the other of the two read buffers, marks it reusable, clears
    // its metadata and returns it (the reader fills it for the next entry).
    EncodedVideoFrame* AcquireReadBuffer();
    // Trades the caller's frame for the read buffer that is not current, when that buffer is
    // marked reusable: the caller's frame (allocated with new; the provider owns it from now on)
    // takes its place, and the old buffer, its reusable flag cleared, is handed back through the
    // argument and owned by the caller. False (nothing changes) otherwise or for a null frame.
    bool SwapReadBuffer(EncodedVideoFrame** frame);
    // A read buffer whose payload has been decoded (and is read again from the file when its
    // pictures are needed again) frees a buffer larger than kKeptReadBufferBytes: otherwise
    // each of the two would hold a whole long group of pictures (a minute at camera bit rates
    // is hundreds of MiB) for as long as the tile stays open.
    static constexpr uint32_t kKeptReadBufferBytes = 4u * 1024 * 1024;
    // A streamed frame's buffer too is freed, and its stream ended.
    void ReleaseLargeReadBuffer(EncodedVideoFrame* frame);
    // H.264 and H.265 payloads longer than this are read in windows of this size as they are
    // decoded (EncodedVideoFrame::StreamFrom) rather than whole: the default of
    // SetStreamedPayloadAbove.
    static constexpr uint32_t kStreamedPayloadAbove = 8u * 1024 * 1024;

    // --- decode entry (the source's reading thread) -----------------------------------------
    // Decodes a compressed frame into the cache (or passes it compressed, by the
    // output format). ordered: recorded source (ordered insertion, time split of
    // groups of pictures). sourceIndex: the frame's own number, shared by its
    // pictures. quiet: no new-picture notification. True when a picture was stored.
    bool ProcessEncodedFrame(EncodedVideoFrame* frame, bool ordered, int sourceIndex, bool quiet);

    // --- notifications ----------------------------------------------------------------------
    void NotifyNewFrame();
    void NotifyOpened();
    void NotifyStatus();
    void SetNotifyWindow(NotifyFunction notify);
    void SetFrameEvent(SharedHandlePtr event);
    void SetStatusEvent(SharedHandlePtr event);
    SharedHandlePtr GetFrameEvent();

    // --- properties ---------------------------------------------------------------------------
    void SetLoginCredentials(const Credentials& credentials);
    bool GetProperty(const std::wstring& name, std::wstring& value);
    void SetProperty(const std::wstring& name, const wchar_t* value);
    // The factory's record of where the provider came from.
    void SetFactoryAddress(const std::wstring& address, const std::wstring& host);

    // --- camera preset mappings (camera_presets.h) ---------------------------------------------
    // Reads the machine's presets file for this camera into the presets map (earlier entries
    // stay; an equal key is overwritten). False for an empty name or when the file cannot be
    // opened; true otherwise. A damaged or hostile file is logged and leaves the map empty.
    bool InitDynamicMapping(const std::wstring& cameraName);
    // The preset mapped to the text; empty when there is none.
    std::wstring GetMappedPreset(const std::wstring& key);

protected:
    // For a read that gives way (SetDecodeGivesWay): whether the user now wants the reading
    // thread for something else (the default: never).
    virtual bool FillGivesWay() { return false; }
    // For a standing go to's read (SetDecodeStanding): whether the user has
    // stepped back since the read's command was posted (the default: never).
    virtual bool SteppedBack() { return false; }
    // Decode dispatch (engine/provider/video_provider_decode.cpp); all of it
    // runs on the source's reading thread. `format` is the pixel format to
    // decode into for this frame.
    bool PassCompressed(EncodedVideoFrame* frame, int sourceIndex);
    bool DecodeFrame(EncodedVideoFrame* frame, bool ordered, int sourceIndex, bool quiet, int format);
    // A JPEG that does not decode gives a black picture of the last size (never
    // stale pixels under a new time), or nothing before any size is known.
    bool DecodeJpeg(EncodedVideoFrame* frame, int sourceIndex, int format);
    bool DecodeH26x(EncodedVideoFrame* frame, bool ordered, int sourceIndex, int format);
    bool DecodeMpeg4Pictures(EncodedVideoFrame* frame, bool ordered, int sourceIndex, int format);
    bool DecodeMxPEG(EncodedVideoFrame* frame, int sourceIndex, int format);
    // Stores each picture that `next` yields as soon as it comes, picture k of
    // the n counted getting the k-th n-th of the frame's span; the last one
    // reaches the frame's display end. True when a picture was stored. With a
    // decode target and `convert` (called before each picture with whether it
    // is to be converted), the pictures that end before the target are passed
    // over unconverted.
    // The first `firstSlot` slots belong to pictures the decoder passes over (leading pictures
    // that refer to a group not decoded): they stay without a picture.
    bool StoreAsDecoded(EncodedVideoFrame* frame, int sourceIndex, int n,
                        const std::function<DecodedVideoFrame*()>& next,
                        const std::function<void(bool)>& convert = nullptr, int firstSlot = 0);
    // Takes every picture `next` yields (only the first when firstOnly), then
    // spreads the frame's span over them evenly. True when a picture was stored.
    bool StoreAllAtOnce(EncodedVideoFrame* frame, int sourceIndex, bool firstOnly,
                        const std::function<DecodedVideoFrame*()>& next);
    // Even time split of a compressed frame's span over its pictures, stored
    // under the cache lock; the list is emptied (its pictures are in the cache).
    void SpreadFrameTimes(EncodedVideoFrame* frame, std::vector<DecodedVideoFrame*>& pictures,
                          int sourceIndex);
    // Output-format flags of the decoders for a pixel format.
    static int DecoderFlags(int outputFormat);

    CFrameCache cache_;
    std::wstring cameraName_;
    std::wstring factoryAddress_;
    std::wstring host_;
    std::wstring sourceAddress_;
    std::wstring transport_ = L"TCP";
    std::atomic<int64_t> endTime_{0};
    Credentials loginCredentials_;

private:
    std::atomic<int> playMode_{PLAYMODE_STOPPED};
    std::atomic<int> browseMode_{BROWSEMODE_ALL};
    std::atomic<bool> decodeOnRead_{true};
    std::atomic<uint32_t> streamedPayloadAbove_{kStreamedPayloadAbove};
    std::atomic<int> outputFormat_{1};
    std::atomic<uint64_t> decodeSize_{0}; // width << 32 | height
    std::atomic<bool> abortRequested_{false};
    std::atomic<int64_t> abandonIndex_{-1};
    int64_t decodeTargetMs_ = kNoTarget; // reading thread only
    bool decodeKeepsLastBefore_ = false; // reading thread only
    int64_t decodeStopMs_ = kNoTarget;   // reading thread only
    bool decodeGivesWay_ = false;        // reading thread only
    bool decodeStanding_ = false;         // reading thread only
    bool decodeYielded_ = false;          // reading thread only

    std::mutex queueLock_;                                // the raw-frame queue, the read buffers, semaphore
    std::list<std::unique_ptr<EncodedVideoFrame>> queue_; // newest at the front
    SharedHandlePtr frameSemaphore_;
    std::unique_ptr<EncodedVideoFrame> readBuffers_[2];
    int currentReadBuffer_ = 0;
    CTimestamp lastPopped_;
    int32_t lastQueuedIndex_ = -1; // index entry of the frame queued last, -1: none

    mutable std::mutex maskLock_;
    CPrivacyMask* maskHead_ = nullptr;
    bool ownsMaskChain_ = true;

    std::mutex notifyLock_;
    NotifyFunction notify_;
    SharedHandlePtr frameEvent_;
    SharedHandlePtr statusEvent_;

    std::mutex propertyLock_;
    Credentials properties_;

    std::mutex presetsLock_;
    std::map<std::wstring, std::wstring> presets_;

    // Display pictures made from deferred ones (ForDisplay): the last made and spares to reuse.
    struct DisplayPictures;
    std::unique_ptr<DisplayPictures> display_;
    // Converts a deferred picture into `out` with its facts and the masks; false on failure.
    bool MakeDisplayPicture(const DecodedVideoFrame& stored, DecodedVideoFrame* out);

    // Decoders and the state the dispatch keeps between frames (navigation thread only).
    std::unique_ptr<ProviderDecoders> decoders_;
    std::vector<DecodedVideoFrame*> pendingMxPEG_;
    int mxpegSourceIndex_ = 0;
    int mxpegFormat_ = 1;
    int frameCounterMxPEG_ = 0; // payloads whose pictures were stored
    uint32_t lastWidth_ = 0;
    uint32_t lastHeight_ = 0;
};
