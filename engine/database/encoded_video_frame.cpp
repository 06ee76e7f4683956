/*
 * Keeps one compressed payload as a window of bytes with a read offset, whether the payload is
 * held whole or streamed in pieces. Reserve provides the buffer, the caller fills it, SetExternal
 * points the payload at it, and StreamFrom may then declare those bytes the start of a longer
 * payload. Decoders take bytes with Consume, while ReadAhead and SeekTo refill the window from the
 * source. The position in the whole payload is windowStart_ + readOffset_, and windowStart_ is 0
 * without a stream. CopyTo and MoveTo pass the content on to another frame.
 */
#include "engine/database/encoded_video_frame.h"

#include <algorithm>
#include <cstring>
#include <new>

EncodedVideoFrame::EncodedVideoFrame() = default;
EncodedVideoFrame::~EncodedVideoFrame() = default;

void EncodedVideoFrame::EndStream() {
    countedPictures_ = -1;
    cut_ = false;
    source_ = nullptr;
    ownedSource_.reset();
    wholeLength_ = 0;
    windowStart_ = 0;
}

void EncodedVideoFrame::EmptyBuffer() {
    EndStream();
    // The payload may point into the buffer being freed.
    if (payload_ && buffer_ && payload_ >= buffer_.get() && payload_ < buffer_.get() + capacity_) {
        payload_ = nullptr;
        length_ = 0;
        readOffset_ = 0;
    }
    // Only a payload inside this buffer was reset above. One set onto outside memory stays, with
    // its read offset, as do the times, index and metadata.
    buffer_.reset();
    capacity_ = 0;
    usedSize_ = 0;
    type_ = FRAMETYPE_UNKNOWN;
    keyFlag_ = false;
    displayTimesSet_ = false;
    reusable_ = true;
}

bool EncodedVideoFrame::Reserve(uint32_t n) {
    // The payload pointer and a running stream are left alone here; only the used size changes.
    if (buffer_ && capacity_ >= n) {
        usedSize_ = n;
        return true;
    }
    EmptyBuffer();
    if (n > kMaxPayloadBytes)
        return false;
    // 1.1 times the need, computed in 64 bits (n is bounded above, so the
    // result fits in 32 bits).
    uint64_t capacity = static_cast<uint64_t>(n) * 11 / 10;
    // For example, n = 10000 gives 11000 bytes, while n = 3000 gives 3300, which is raised to
    // 4096.
    capacity = std::max<uint64_t>(capacity, kMinCapacity);
    uint8_t* bytes = new (std::nothrow) uint8_t[capacity]();
    if (!bytes)
        return false;
    buffer_.reset(bytes);
    capacity_ = static_cast<uint32_t>(capacity);
    usedSize_ = n;
    return true;
}

void EncodedVideoFrame::SetExternal(const uint8_t* data, int length, int type, CTimestamp start,
                                    CTimestamp end) {
    EndStream();
    if (!data || length < 0)
        length = 0;
    payload_ = length > 0 ? data : nullptr;
    length_ = static_cast<uint32_t>(length);
    readOffset_ = 0;
    type_ = type;
    displayTimesSet_ = false;
    start_ = start;
    end_ = end;
    keyFlag_ = length_ >= 5 && payload_[4] == 0x67;
}

void EncodedVideoFrame::Consume(int n) {
    uint32_t amount = n > 0 ? std::min<uint32_t>(static_cast<uint32_t>(n), GetRemaining()) : 0;
    readOffset_ += amount;
    lastConsumed_ = static_cast<int32_t>(amount);
}

bool EncodedVideoFrame::StreamFrom(PayloadSource* source, uint32_t wholeLength) {
    // The payload must begin exactly at the buffer's start, because windowStart_ = 0 equates
    // payload offset 0 with the first byte there.
    if (source == nullptr || !buffer_ || payload_ != buffer_.get() || length_ >= wholeLength)
        return false;
    // A stream may be started again on the source this frame already owns; resetting it then would
    // leave source_ dangling.
    if (source != ownedSource_.get())
        ownedSource_.reset();
    source_ = source;
    wholeLength_ = wholeLength;
    windowStart_ = 0;
    countedPictures_ = -1;
    cut_ = false;
    return true;
}

bool EncodedVideoFrame::ReadAhead(uint32_t n) {
    if (source_ == nullptr)
        return GetRemaining() >= n;
    // Asking for more than is left is no failure: the request is cut to the rest, so near the
    // payload's end the call can succeed with fewer than n bytes.
    const uint64_t rest = wholeLength_ - GetPosition();
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(n, rest));
    if (GetRemaining() >= want)
        return true;
    const uint32_t held = GetRemaining();
    if (capacity_ < want) {
        // At least doubling keeps repeated small requests from reallocating each time: capacity
        // 4096 and want 5000 give 8192. The cap at the whole length never falls below want, which
        // is at most the rest.
        const uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(want, uint64_t(capacity_) * 2), wholeLength_);
        uint8_t* bytes = new (std::nothrow) uint8_t[grown];
        if (bytes == nullptr)
            return false;
        // The held bytes still lie in the old buffer, so they are copied before reset frees it. Up
        // to here a failed allocation has changed nothing.
        std::memcpy(bytes, payload_ + readOffset_, held);
        buffer_.reset(bytes);
        capacity_ = static_cast<uint32_t>(grown);
    } else if (held > 0) {
        // The two ranges may overlap within the one buffer, which memcpy does not allow.
        std::memmove(buffer_.get(), payload_ + readOffset_, held);
    }
    // The window's start advances by what was consumed, so the position stays the same. With a
    // full 4096-byte window at 0 and read offset 4000, 96 bytes are held, the window now starts at
    // 4000 and reading goes on at 4096.
    windowStart_ += readOffset_;
    readOffset_ = 0;
    payload_ = buffer_.get();
    const uint64_t from = windowStart_ + held;
    const size_t room = static_cast<size_t>(std::min<uint64_t>(capacity_ - held, wholeLength_ - from));
    const size_t got = source_->ReadPayload(from, buffer_.get() + held, room);
    length_ = held + static_cast<uint32_t>(std::min(got, room));
    usedSize_ = length_;
    if (got < room) {
        wholeLength_ = static_cast<uint32_t>(windowStart_ + length_); // cut short: it ends here
        cut_ = true;
    }
    // A short read can still have delivered enough, so the result depends on want and not on
    // whether the buffer was filled.
    return GetRemaining() >= want;
}

bool EncodedVideoFrame::SeekTo(uint64_t position) {
    position = std::min<uint64_t>(position, GetWholeLength());
    // The window's end counts as inside, so seeking to the end of a payload held whole succeeds
    // without a source.
    if (position >= windowStart_ && position <= windowStart_ + length_) {
        readOffset_ = static_cast<uint32_t>(position - windowStart_);
        return true;
    }
    if (source_ == nullptr || !buffer_)
        return false;
    // Nothing of the old window is reused: the buffer is filled again from its start, up to its
    // present capacity, which a seek does not grow.
    windowStart_ = position;
    readOffset_ = 0;
    payload_ = buffer_.get();
    const size_t room = static_cast<size_t>(std::min<uint64_t>(capacity_, wholeLength_ - position));
    const size_t got = source_->ReadPayload(position, buffer_.get(), room);
    length_ = static_cast<uint32_t>(std::min(got, room));
    usedSize_ = length_;
    if (got < room) {
        wholeLength_ = static_cast<uint32_t>(position + length_);
        cut_ = true;
        return false;
    }
    return true;
}

void EncodedVideoFrame::DropTail(uint32_t n) {
    if (!HoldsRest())
        return;
    n = std::min(n, length_);
    length_ -= n;
    // The whole length shrinks along with the window; otherwise HoldsRest would turn false and
    // ReadAhead would fetch the dropped bytes again.
    if (source_ != nullptr)
        wholeLength_ -= n;
    readOffset_ = std::min(readOffset_, length_);
    if (length_ == 0 && source_ == nullptr) {
        payload_ = nullptr; // as SetExternal leaves an empty payload
        readOffset_ = 0;
    }
}

void EncodedVideoFrame::CopyTo(EncodedVideoFrame* target) const {
    if (!buffer_ || source_ != nullptr || !target || target == this)
        return;
    // This empties the target, so if the allocation below fails it keeps the copied facts but has
    // no buffer.
    CopyFactsTo(target);

    // Keep the payload at the same place in the copy when it lies within the
    // used bytes of the owned buffer; a payload elsewhere (SetExternal onto
    // outside memory) is copied on its own so the copy never refers to memory
    // it does not own.
    const uint8_t* base = buffer_.get();
    // The pointer is tested before the subtraction, which therefore cannot go negative. With 100
    // used bytes and a payload at 40, a length of 60 is inside and 61 is not.
    bool inside = payload_ && payload_ >= base && payload_ <= base + usedSize_ &&
                  length_ <= static_cast<uint32_t>(base + usedSize_ - payload_);
    uint32_t copySize = usedSize_;
    if (payload_ && !inside)
        copySize = length_;
    // At least the smallest capacity, as every owned buffer.
    uint32_t capacity = std::max<uint32_t>(copySize, kMinCapacity);
    uint8_t* bytes = new (std::nothrow) uint8_t[capacity]();
    if (!bytes)
        return;
    target->buffer_.reset(bytes);
    target->capacity_ = capacity;
    target->usedSize_ = copySize;
    if (!payload_) {
        std::memcpy(bytes, base, usedSize_);
        target->payload_ = nullptr;
        target->length_ = 0;
    } else if (inside) {
        std::memcpy(bytes, base, usedSize_);
        target->payload_ = bytes + (payload_ - base);
        target->length_ = length_;
    } else {
        std::memcpy(bytes, payload_, length_);
        target->payload_ = bytes;
        target->length_ = length_;
    }
    // This frame's read offset is not copied. The target's own, 0 in a new frame, is clamped so
    // that GetRemaining cannot wrap around.
    target->readOffset_ = std::min(target->readOffset_, target->length_);
}

// Clear has to come first, because it resets the type, key flag and display flag that are then set
// from this frame.
void EncodedVideoFrame::CopyFactsTo(EncodedVideoFrame* target) const {
    target->Clear();
    target->index_ = index_;
    target->keyFlag_ = keyFlag_;
    target->start_ = start_;
    target->end_ = end_;
    target->displayStart_ = displayStart_;
    target->displayEnd_ = displayEnd_;
    target->displayTimesSet_ = displayTimesSet_;
    target->type_ = type_;
    target->metadata_.CopyFrom(metadata_);
}

void EncodedVideoFrame::MoveTo(EncodedVideoFrame* target) {
    if (!buffer_ || !target || target == this)
        return;
    const uint8_t* base = buffer_.get();
    const bool inside = !payload_ || (payload_ >= base && payload_ <= base + usedSize_ &&
                                      length_ <= static_cast<uint32_t>(base + usedSize_ - payload_));
    if (!inside) { // a payload elsewhere is copied (a stream's window lies in its own buffer)
        if (source_ == nullptr) {
            CopyTo(target);
            Clear();
        }
        return;
    }
    // The source is settled before the target is touched, so a stream that cannot be cloned leaves
    // both frames as they were. An owned source is handed over; a borrowed one stays where it is
    // and a clone goes to the target.
    std::unique_ptr<PayloadSource> own;
    if (source_ != nullptr && !(own = ownedSource_ ? std::move(ownedSource_) : source_->Clone()))
        return;
    CopyFactsTo(target);
    target->capacity_ = capacity_;
    target->usedSize_ = usedSize_;
    // The pointer stays valid because moving buffer_ below hands over the same allocation at the
    // same address.
    target->payload_ = payload_;
    target->length_ = payload_ ? length_ : 0;
    // A stream goes on at the same read position; otherwise the offset is treated as in CopyTo.
    target->readOffset_ = own ? readOffset_ : std::min(target->readOffset_, target->length_);
    target->buffer_ = std::move(buffer_);
    if (own) {
        target->source_ = own.get();
        target->ownedSource_ = std::move(own);
        target->wholeLength_ = wholeLength_;
        target->windowStart_ = windowStart_;
        target->countedPictures_ = countedPictures_;
        target->cut_ = cut_;
    }
    // The payload is target's now: nothing of it is read through this frame again.
    payload_ = nullptr;
    // Reset by hand because EmptyBuffer does so only while buffer_ is set, and it has just been
    // moved away.
    length_ = 0;
    readOffset_ = 0;
    Clear();
}

void EncodedVideoFrame::Clear() { EmptyBuffer(); }

void EncodedVideoFrame::ClearMetadata() { metadata_.Clear(); }

void EncodedVideoFrame::SetMetadataInt(const std::wstring& key, int value) { metadata_.SetInt(key, value); }

bool EncodedVideoFrame::GetMetadataInt(const std::wstring& key, int* out) const {
    return metadata_.GetInt(key, out);
}

int64_t EncodedVideoFrame::GetSpan() const { return end_.AbsDiff(start_); }

int64_t EncodedVideoFrame::GetDuration() const {
    // A JPEG whose times lie 5000 ms apart thus counts as 1000 ms; other types keep the full span.
    int64_t span = GetSpan();
    return type_ == FRAMETYPE_JPEG ? std::min<int64_t>(span, 1000) : span;
}

bool EncodedVideoFrame::HasSuspectDuration() const {
    if (type_ == FRAMETYPE_JPEG)
        return end_.AbsDiff(start_) > 1000;
    return end_.AbsDiff(displayEnd_) > 200;
}

void EncodedVideoFrame::SetDisplayTimes(CTimestamp start, CTimestamp end) {
    displayStart_ = start;
    displayEnd_ = end;
    displayTimesSet_ = true;
}

void EncodedVideoFrame::DetectType() {
    if (type_ != FRAMETYPE_UNKNOWN)
        return;
    // Counts from the payload's start, not from the read position, and makes the fixed-offset
    // tests below valid for short payloads.
    auto at = [this](uint32_t i) -> uint8_t { return i < length_ ? payload_[i] : 0; };
    if (at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) {
        type_ = FRAMETYPE_JPEG;
        return;
    }
    if (at(0) == 0x00) {
        if (at(1) == 0x03 && at(2) == 0x00 && at(3) == 0x01) {
            // The same four leading bytes occur in both cases; 01 B0 at bytes 6 and 7 tells MPEG-4
            // from a wrapped JPEG.
            if (at(6) == 0x01 && at(7) == 0xB0) {
                type_ = FRAMETYPE_MPEG4;
            } else {
                // A 4-byte wrapper in front of a JPEG picture.
                readOffset_ = std::min<uint32_t>(4, length_);
                lastConsumed_ = static_cast<int32_t>(readOffset_);
                type_ = FRAMETYPE_JPEG;
            }
        } else {
            type_ = FRAMETYPE_MPEG4;
        }
        return;
    }
    auto isVisualHeader = [](uint8_t b) { return b == 0xB0 || b == 0xB6; };
    if (at(0) == 0xFE || (at(18) == 0x01 && isVisualHeader(at(19)))) {
        type_ = FRAMETYPE_MPEG4;
        return;
    }
    // Start codes are sought only where they begin in the first 1024 bytes, though the last one
    // tested may reach byte 1026. Without a match the type stays unknown.
    uint32_t limit = std::min<uint32_t>(length_, 1024);
    for (uint32_t i = 0; i + 3 < length_ && i < limit; ++i) {
        if (payload_[i] == 0 && payload_[i + 1] == 0 && payload_[i + 2] == 1 &&
            isVisualHeader(payload_[i + 3])) {
            type_ = FRAMETYPE_MPEG4;
            return;
        }
    }
}

uint32_t EncodedVideoFrame::DistanceToNextStartCode() const {
    uint32_t remaining = GetRemaining();
    const uint8_t* p = GetReadPointer();
    // Starting at 4 skips a start code at the read position itself, so the result spans the
    // current unit. At least 7 remaining bytes are needed for a match; without a payload the
    // remainder is 0 and p is not read.
    for (uint32_t i = 4; i + 3 <= remaining; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)
            return i;
    }
    return remaining;
}
