/*
 * Keeps a position in a camera index and fetches the payloads of its entries from the payload
 * file. Attach supplies the index, file and wrap table that the rest relies on; navigation then
 * only changes the entry number, and ReadEntry turns the current entry into frame bytes.
 * PayloadPosition joins an entry's 32-bit offset with the wrap table into a checked file position.
 * Small payloads are copied out of the view that MapPayload fills, larger ones go straight into
 * the frame.
 */
#include "engine/database/index_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/util/logger.h"

namespace {
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kLow20Mask = ~static_cast<uint64_t>(0xFFFFF);
} // namespace

size_t IndexCursor::EntryPayload::ReadPayload(uint64_t offset, uint8_t* out, size_t n) {
    // Each Attach and Detach changes the cursor's attachment number, so a source filled under an
    // earlier one gives 0 bytes instead of data from another file.
    if (cursor_ == nullptr || cursor_->attachment_ != attachment_ || cursor_->payload_ == nullptr ||
        out == nullptr || offset >= length_)
        return 0;
    // Cut at the payload's end, so a read cannot run on into the bytes behind it: with length
    // 1000, asking for 200 at offset 900 reads 100.
    n = static_cast<size_t>(std::min<uint64_t>(n, length_ - offset));
    return cursor_->payload_->ReadAt(position_ + offset, out, n);
}

void IndexCursor::Attach(const CameraIndex* index, RandomAccessFile* payload) {
    Detach();
    ++attachment_;
    index_ptr_ = index && index->IsLoaded() ? index : nullptr;
    payload_ = payload;
    if (index_ptr_ && payload_)
        wrapTable_.Build(*index_ptr_, payload_->Size());
}

void IndexCursor::Detach() {
    ++attachment_;
    ReleaseView();
    wrapTable_.Clear();
    index_ptr_ = nullptr;
    payload_ = nullptr;
    index_.store(0, std::memory_order_relaxed);
}

void IndexCursor::First() { SetIndex(0); }

void IndexCursor::Last() { SetIndex(static_cast<uint32_t>(GetLastEntry())); }

bool IndexCursor::Next() {
    uint32_t last = static_cast<uint32_t>(GetLastEntry());
    uint32_t k = GetIndex();
    if (last == 0 || k >= last)
        return false;
    // Relaxed order is enough, as threads that call GetIndex take only the number and no other
    // data through it.
    index_.store(k + 1, std::memory_order_relaxed);
    if (k + 1 == last)
        atEnd_ = true;
    return true;
}

bool IndexCursor::Prev() {
    uint32_t k = GetIndex();
    if (k == 0)
        return false;
    index_.store(k - 1, std::memory_order_relaxed);
    return true;
}

bool IndexCursor::AtEnd() const {
    if (!index_ptr_)
        return atEnd_;
    return GetIndex() == static_cast<uint32_t>(GetLastEntry());
}

void IndexCursor::SetIndex(uint32_t k) {
    index_.store(std::min(k, static_cast<uint32_t>(GetLastEntry())), std::memory_order_relaxed);
}

IndexEntry IndexCursor::GetEntry() const {
    return index_ptr_ ? index_ptr_->GetEntry(GetIndex()) : IndexEntry();
}

// Finds where entry k's payload starts in the file; true only when all of it lies inside, ending
// exactly at the file's end included. Callers must go by the result, as *position may be set even
// when it is false.
bool IndexCursor::PayloadPosition(uint32_t k, uint32_t offset, uint32_t size, uint64_t* position) const {
    if (!index_ptr_ || !payload_ || size > EncodedVideoFrame::kMaxPayloadBytes ||
        !wrapTable_.IsAddressable(k))
        return false;
    *position = wrapTable_.PositionOf(k, offset);
    return *position + size <= payload_->Size();
}

bool IndexCursor::MapPayload(uint32_t offset, uint32_t size) {
    uint32_t k = GetIndex();
    uint64_t p = 0;
    if (!PayloadPosition(k, offset, size, &p))
        return false;
    uint64_t end = p + size;
    uint64_t segment = p >> 32;
    // Reuse the view while the payload lies strictly inside it.
    if (hasView_ && (viewOffset_ >> 32) == segment && viewOffset_ < p && viewOffset_ + window_ > end &&
        viewOffset_ + view_.size() >= end)
        return true;

    ReleaseView();
    // The view starts at the payload's offset rounded down to 1 MiB within its 4 GiB segment:
    // offset 0x1F0000 gives 0x100000.
    uint64_t viewOffset = (segment << 32) + (offset & kLow20Mask);
    // Rounding the offset and the size down loses less than 1 MiB each, so the added 2 MiB always
    // cover both. For 0x280000 bytes at 0x1F0000 the end is 0x470000, past 0x300000; the window
    // grows to 0x400000 and reaches 0x500000.
    if (viewOffset + window_ < end)
        window_ = static_cast<uint32_t>((size & kLow20Mask) + 2 * kMiB);
    uint64_t length = std::min<uint64_t>(window_, payload_->Size() - viewOffset);
    view_.resize(static_cast<size_t>(length));
    size_t got = payload_->ReadAt(viewOffset, view_.data(), view_.size());
    ++viewReads_;
    if (got < end - viewOffset) {
        // The file shrank or could not be read: no usable view.
        ReleaseView();
        return false;
    }
    // A short read that still covers the payload is kept, cut to the bytes that arrived, so later
    // reuse checks see the real length.
    view_.resize(got);
    viewOffset_ = viewOffset;
    hasView_ = true;
    return true;
}

// The pointer leads into the view itself, so it holds only until ReleaseView or a MapPayload that
// replaces the view.
const uint8_t* IndexCursor::GetPayloadInView(uint32_t offset, uint32_t size) const {
    uint64_t p = 0;
    if (!hasView_ || !PayloadPosition(GetIndex(), offset, size, &p))
        return nullptr;
    if (p < viewOffset_ || p + size > viewOffset_ + view_.size())
        return nullptr;
    return view_.data() + (p - viewOffset_);
}

uint32_t IndexCursor::ReadEntry(EncodedVideoFrame* frame, CTimestamp* start, CTimestamp* end,
                                int* motionLevel, int* isPrebuffer, int* frameType, uint32_t streamAbove,
                                EntryPayload* rest) {
    IndexEntry e = GetEntry();
    if (start)
        *start = CTimestamp(e.start);
    if (end)
        *end = CTimestamp(e.end);
    if (motionLevel)
        *motionLevel = e.motionLevel;
    if (isPrebuffer)
        *isPrebuffer = e.isPrebuffer;
    if (frameType)
        *frameType = static_cast<int>(e.frameType);
    if (!frame || !index_ptr_)
        return 0;
    // Taken before any room is reserved, so a long payload costs only streamAbove bytes. With
    // streamAbove 1 MiB and a 5 MiB payload, the frame gets 1 MiB, *rest spans all 5 MiB and the
    // size of 5 MiB is returned.
    if (rest != nullptr && streamAbove > 0 && e.payloadSize > streamAbove)
        return ReadPayloadOf(GetIndex(), frame, streamAbove, rest);
    // Only a payload that can be read is given room: an entry announcing a
    // size its file does not hold would otherwise cost its size in memory.
    uint64_t position = 0;
    if (e.payloadSize == 0 || !PayloadPosition(GetIndex(), e.payloadOffset, e.payloadSize, &position) ||
        !frame->Reserve(e.payloadSize)) {
        frame->Reserve(0);
        return 0;
    }
    // A payload of exactly 2 MiB still goes through the view; one byte more is read directly.
    if (e.payloadSize > kInitialWindow) {
        // The view is a copy of its own: a long group of pictures (tens to hundreds of MiB) is
        // read straight into the frame rather than held twice. The view stays as it was.
        if (payload_->ReadAt(position, frame->GetBuffer(), e.payloadSize) != e.payloadSize) {
            frame->Clear(); // a payload that cannot be read keeps no room
            frame->Reserve(0);
            return 0;
        }
        return e.payloadSize;
    }
    if (!MapPayload(e.payloadOffset, e.payloadSize)) {
        frame->Reserve(0);
        return 0;
    }
    const uint8_t* bytes = GetPayloadInView(e.payloadOffset, e.payloadSize);
    if (!bytes)
        return 0;
    std::memcpy(frame->GetBuffer(), bytes, e.payloadSize);
    return e.payloadSize;
}

bool IndexCursor::CopyPayload(uint32_t k, std::vector<uint8_t>* out) const {
    if (out == nullptr || index_ptr_ == nullptr || payload_ == nullptr ||
        k > static_cast<uint32_t>(std::max(0, index_ptr_->GetLastEntry())))
        return false;
    const IndexEntry e = index_ptr_->GetEntry(k);
    uint64_t position = 0;
    if (e.payloadSize == 0 || !PayloadPosition(k, e.payloadOffset, e.payloadSize, &position))
        return false;
    out->resize(e.payloadSize);
    return payload_->ReadAt(position, out->data(), e.payloadSize) == e.payloadSize;
}

uint32_t IndexCursor::ReadPayloadOf(uint32_t k, EncodedVideoFrame* frame, uint32_t streamAbove,
                                    EntryPayload* rest) const {
    if (frame == nullptr || index_ptr_ == nullptr || payload_ == nullptr ||
        k > static_cast<uint32_t>(std::max(0, index_ptr_->GetLastEntry())))
        return 0;
    const IndexEntry e = index_ptr_->GetEntry(k);
    uint64_t position = 0;
    const bool streamed = rest != nullptr && streamAbove > 0 && e.payloadSize > streamAbove;
    const uint32_t read = streamed ? streamAbove : e.payloadSize;
    // The whole payload must lie in the file even when only its start is read, since *rest will
    // cover all of it.
    if (e.payloadSize == 0 || !PayloadPosition(k, e.payloadOffset, e.payloadSize, &position) ||
        !frame->Reserve(read) || payload_->ReadAt(position, frame->GetBuffer(), read) != read) {
        frame->Reserve(0);
        return 0;
    }
    // *rest is set only after a successful streamed read. Its length is that of the whole payload,
    // so offsets count from the payload's first byte, not from the end of the part already read.
    if (streamed) {
        rest->cursor_ = this;
        rest->attachment_ = attachment_;
        rest->position_ = position;
        rest->length_ = e.payloadSize;
    }
    return e.payloadSize;
}

bool IndexCursor::SeekToTime(CTimestamp t) {
    if (!index_ptr_)
        return false;
    const CameraIndex& idx = *index_ptr_;
    const int64_t ms = t.GetMs();
    uint32_t before = GetIndex();
    IndexEntry current = idx.GetEntry(before);
    if (current.start <= ms && ms < current.end)
        return true;

    // Count of entries whose start is at or before t (starts ascending).
    uint32_t lo = 0, hi = idx.GetEntryCount();
    // With starts 0, 100 and 200 and t at 150, lo ends at 2 and j becomes 1. For t before the
    // first start lo stays 0, and so does j.
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (idx.GetStart(mid) <= ms)
            lo = mid + 1;
        else
            hi = mid;
    }
    uint32_t j = lo == 0 ? 0 : lo - 1;
    // An entry without length that starts exactly at t shows nothing of its
    // own: take the entry before it.
    if (lo > 0 && j > 0) {
        IndexEntry e = idx.GetEntry(j);
        if (e.start == ms && e.end == e.start)
            --j;
    }
    uint32_t last = static_cast<uint32_t>(idx.GetLastEntry());
    if (j == before && j < last) {
        IndexEntry e = idx.GetEntry(j);
        if (e.end < ms && ms < idx.GetStart(j + 1))
            Logger::Log(1, std::string("nav adjust : in gap\n"));
    }
    index_.store(j, std::memory_order_relaxed);
    return true;
}

void IndexCursor::AdjustInGap(CTimestamp t) {
    if (!index_ptr_)
        return;
    const int64_t ms = t.GetMs();
    uint32_t k = GetIndex();
    uint32_t last = static_cast<uint32_t>(GetLastEntry());
    IndexEntry e = index_ptr_->GetEntry(k);
    if (e.start <= ms && ms < e.end)
        return;
    if (k < last && e.end < ms && ms < index_ptr_->GetStart(k + 1)) {
        Logger::Log(1, std::string("nav adjust : in gap\n"));
        return;
    }
    // With the previous entry 100 to 200 and the current one 500 to 600, t at 300 goes back one. A
    // t equal to the current start gets this far only if the entry does not end after its start.
    if (k > 0 && ms > index_ptr_->GetEnd(k - 1) && ms <= e.start)
        index_.store(k - 1, std::memory_order_relaxed);
}

void IndexCursor::ReleaseView() {
    view_.clear();
    // clear alone keeps the capacity. window_ is left as it is, so the next view is as large as
    // before.
    view_.shrink_to_fit();
    hasView_ = false;
    viewOffset_ = 0;
}
