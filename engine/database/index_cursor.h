#pragma once
// A database provider's position in a camera database: the number of the
// current index entry and a view (a buffer of a few MiB read from the payload
// file) from which the current entry's payload is copied. Consecutive payloads
// that fall inside the view are copied without another read; a payload that
// leaves it replaces the view, and one larger than the window enlarges the
// window for every later view. ReadEntry reads a payload larger than the
// initial window straight into the frame, past the view (which it leaves as it
// was), so that a long group of pictures is not held twice; asked to, it reads
// only the start of a longer one and gives the rest as an EntryPayload, which
// the frame streams from.
//
// Payload reads are positioned reads (RandomAccessFile), so a truncated or
// vanished payload file gives an empty payload, never a crash. An entry whose
// payload does not lie wholly inside the payload file, is larger than
// EncodedVideoFrame::kMaxPayloadBytes, or cannot be addressed (see
// PayloadWrapTable) reads as an empty payload.
//
// Seeking by time selects, for entries ordered by time with exclusive ends:
//   - a time inside a recording: the entry that covers it (at the boundary of
//     two adjacent entries, the later one);
//   - a time in a gap between recordings, or at the end of the last entry
//     before a gap: the last entry before the gap;
//   - a time before the first entry: entry 0; at or after entry N's start: N;
//   - a time exactly at the start of an entry without length: the entry
//     before it.
// The search is a binary search over the entry starts.
//
// Only the provider's navigation thread moves the cursor and reads; other
// threads may read GetIndex at any time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/database/camera_index.h"
#include "engine/database/encoded_video_frame.h"
#include "engine/database/payload_wrap_table.h"
#include "engine/database/random_access_file.h"
#include "engine/util/timestamp.h"

class IndexCursor {
public:
    static constexpr uint32_t kInitialWindow = 2u * 1024 * 1024;

    // The payload of one entry where it lies in the payload file: the source a streamed frame
    // reads on from. Reads give nothing once the cursor is detached or attached anew; the cursor
    // must outlive every copy that is read. Reads may come from another thread than the cursor's
    // (an export decodes a group while its provider stands): the payload file reads by position.
    class EntryPayload final : public PayloadSource {
    public:
        size_t ReadPayload(uint64_t offset, uint8_t* out, size_t n) override;
        std::unique_ptr<PayloadSource> Clone() const override { return std::make_unique<EntryPayload>(*this); }

    private:
        friend class IndexCursor;
        const IndexCursor* cursor_ = nullptr;
        uint64_t attachment_ = 0;
        uint64_t position_ = 0;
        uint32_t length_ = 0;
    };

    IndexCursor() = default;
    ~IndexCursor() = default;
    IndexCursor(const IndexCursor&) = delete;
    IndexCursor& operator=(const IndexCursor&) = delete;

    // Gives the cursor a loaded index and the payload file (neither owned; both
    // must outlive the cursor or the next Attach/Detach). payload may be null
    // (missing payload file): every payload then reads as empty. Builds the
    // wrap table, drops any view and puts the cursor on entry 0.
    void Attach(const CameraIndex* index, RandomAccessFile* payload);
    // Forgets index, payload file, table and view.
    void Detach();

    void First();
    void Last();
    // False when there is no index or the cursor is on N; else one entry on
    // (setting the at-end flag on reaching N).
    bool Next();
    // False at entry 0; else one entry back.
    bool Prev();
    // On entry N; without an index, the at-end flag.
    bool AtEnd() const;

    uint32_t GetIndex() const { return index_.load(std::memory_order_relaxed); }
    // Moves to entry k (clamped to 0..N).
    void SetIndex(uint32_t k);
    // N, or 0 without an index.
    int32_t GetLastEntry() const { return index_ptr_ ? index_ptr_->GetLastEntry() : 0; }
    const CameraIndex* GetCameraIndex() const { return index_ptr_; }
    // The current entry (a zero entry without an index).
    IndexEntry GetEntry() const;

    // Makes the view cover the current entry's payload of `size` bytes at low
    // offset `offset`. False when the payload cannot be read (no payload file,
    // outside the file, unaddressable, too large, or a short read).
    bool MapPayload(uint32_t offset, uint32_t size);
    // The mapped bytes of the current entry's payload after a successful
    // MapPayload for it; null otherwise.
    const uint8_t* GetPayloadInView(uint32_t offset, uint32_t size) const;

    // Copies the current entry's fields to the out-parameters (each may be
    // null), reserves its payload size in frame's owned buffer and copies the
    // payload there. Returns the payload size, or 0 when it cannot be read
    // (the frame's used size is then 0 and no room is reserved for it).
    // Does not call SetExternal: the caller does, with the times it decides.
    // Given `rest` and a payload longer than `streamAbove` bytes (above 0), only
    // its first streamAbove bytes are read (the frame's used size) and *rest
    // becomes the whole payload, for EncodedVideoFrame::StreamFrom; the payload
    // size is returned all the same.
    uint32_t ReadEntry(EncodedVideoFrame* frame, CTimestamp* start, CTimestamp* end, int* motionLevel,
                       int* isPrebuffer, int* frameType, uint32_t streamAbove = 0, EntryPayload* rest = nullptr);

    // Moves to the entry for t (see above). False only without an index.
    bool SeekToTime(CTimestamp t);
    // Copies entry k's payload into *out without moving the cursor or its view (read straight
    // from the payload file); false when it has none or it cannot be read.
    bool CopyPayload(uint32_t k, std::vector<uint8_t>* out) const;
    // The same into frame's owned buffer (its used size the bytes read, as ReadEntry, and
    // likewise only the first streamAbove bytes of a longer one, with the rest in *rest).
    // Returns the payload size, 0 when it has none or it cannot be read.
    uint32_t ReadPayloadOf(uint32_t k, EncodedVideoFrame* frame, uint32_t streamAbove, EntryPayload* rest) const;
    // Final correction for a t that lies in a gap: when the current entry does
    // not cover t and t lies after the previous entry's end and at or before
    // the current entry's start, the cursor goes back one entry; when t lies
    // strictly between the current entry's end and the next start it stays
    // ("nav adjust : in gap" is logged at level 1).
    void AdjustInGap(CTimestamp t);

    // Drops the view (its memory is freed).
    void ReleaseView();

    // Window size (2 MiB at first; only grows) and the current view.
    uint32_t GetWindow() const { return window_; }
    bool HasView() const { return hasView_; }
    uint64_t GetViewOffset() const { return viewOffset_; }
    size_t GetViewLength() const { return view_.size(); }
    // How many views were read so far (each MapPayload that did not reuse).
    uint64_t GetViewReads() const { return viewReads_; }
    const PayloadWrapTable& GetWrapTable() const { return wrapTable_; }

private:
    bool PayloadPosition(uint32_t k, uint32_t offset, uint32_t size, uint64_t* position) const;

    uint32_t window_ = kInitialWindow;
    uint64_t attachment_ = 0; // counts Attach and Detach: an EntryPayload of another reads nothing
    std::atomic<uint32_t> index_{0};
    const CameraIndex* index_ptr_ = nullptr;
    RandomAccessFile* payload_ = nullptr;
    PayloadWrapTable wrapTable_;
    std::vector<uint8_t> view_;
    bool hasView_ = false;
    uint64_t viewOffset_ = 0;
    bool atEnd_ = false;
    uint64_t viewReads_ = 0;
};
