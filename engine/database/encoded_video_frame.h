#pragma once
// One compressed payload read from a camera database: a single picture or a
// group of pictures of one codec, carried from the index reader to the
// decoders and, for export, through the provider's queue to the export job.
//
// The frame owns a growable byte buffer (at least 4096 bytes once reserved)
// that the reader fills; the payload it describes normally lies in that
// buffer, but SetExternal may point it at any memory the caller keeps alive
// for as long as the frame refers to it. Decoders consume the payload from
// the front: the read offset never exceeds the length.
//
// A payload too long to hold at once (a group of pictures of tens to hundreds of MiB) may be
// streamed instead (StreamFrom): the frame then holds a window of it from the read position on,
// and ReadAhead reads on from the frame's PayloadSource as the decoder asks. The read pointer,
// GetRemaining, GetPayload and GetLength then describe the window held; GetPosition and
// GetWholeLength the whole payload.
//
// Not thread-safe: one thread uses a frame at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/database/frame_type.h"
#include "engine/util/credentials.h"
#include "engine/util/timestamp.h"

// Where a streamed frame reads the rest of its payload.
class PayloadSource {
public:
    virtual ~PayloadSource() = default;
    // Copies up to n bytes of the payload from `offset` bytes into it; returns how many it had
    // (fewer at the payload's end, or where the file is cut or cannot be read).
    virtual size_t ReadPayload(uint64_t offset, uint8_t* out, size_t n) = 0;
    // A source of the same payload that the frame a stream is handed to owns
    // (EncodedVideoFrame::MoveTo), so that this one may serve the next read; null (the default)
    // where there is none: such a stream cannot be handed on.
    virtual std::unique_ptr<PayloadSource> Clone() const { return nullptr; }
};

class EncodedVideoFrame {
public:
    // Largest payload a frame holds. A database entry announcing more is
    // damaged or hostile: Reserve refuses it and the entry reads as empty.
    static constexpr uint32_t kMaxPayloadBytes = 256u * 1024u * 1024u;
    // Smallest owned buffer.
    static constexpr uint32_t kMinCapacity = 4096;

    EncodedVideoFrame();
    ~EncodedVideoFrame();
    EncodedVideoFrame(const EncodedVideoFrame&) = delete;
    EncodedVideoFrame& operator=(const EncodedVideoFrame&) = delete;

    // Makes the owned buffer hold at least n bytes, then used size = n.
    // Enough capacity: the buffer and its contents stay. Otherwise the frame is
    // emptied as by Clear (type 0, flags false) and a zero-filled buffer of
    // max(4096, n x 1.1) bytes is allocated. Returns false, leaving the frame
    // emptied with used size 0, when n exceeds kMaxPayloadBytes or the memory
    // cannot be had.
    bool Reserve(uint32_t n);

    // Points the payload at data (not owned), read offset 0, sets type and
    // recorded times, clears the display-times flag; the key flag becomes true
    // when the payload holds at least 5 bytes and byte 4 is 0x67 (an H.264
    // sequence parameter set after a 4-byte start code). A negative length or
    // a null pointer gives an empty payload.
    void SetExternal(const uint8_t* data, int length, int type, CTimestamp start, CTimestamp end);

    // Streams the payload set last (SetExternal onto this frame's own buffer, read offset 0):
    // it is the first GetLength() bytes of a payload of `wholeLength` bytes whose rest `source`
    // gives (it must outlive the stream). False, changing nothing, when the payload is not in
    // the own buffer or is not shorter than wholeLength. SetExternal, Reserve on growth and
    // Clear end the stream.
    bool StreamFrom(PayloadSource* source, uint32_t wholeLength);
    bool IsStreamed() const { return source_ != nullptr; }
    // Whether the payload's last byte is held: always for a frame that is not streamed.
    bool HoldsRest() const { return source_ == nullptr || windowStart_ + length_ >= wholeLength_; }
    // Makes at least min(n, the rest of the payload) bytes lie ahead of the read position:
    // the bytes consumed are dropped, the held ones move to the buffer's start (read pointers
    // taken before are invalid after a call that reads) and the buffer is filled from the
    // source, grown when n needs it. False when that cannot be had: the source gave less (the
    // payload then ends where it stopped: a stream cut short ends early rather than with
    // bytes that were never read) or the memory could not be had.
    bool ReadAhead(uint32_t n);
    // Moves the read position to `position` bytes into the whole payload (at most its length),
    // reading the window again from there when it lies outside the one held. False when the
    // bytes there cannot be read (the position is then the payload's end).
    bool SeekTo(uint64_t position);
    // Shortens the payload by n bytes at its end (at most the bytes held; the read position at
    // most the new end). A streamed frame only shortens once its last byte is held.
    void DropTail(uint32_t n);
    // The read position and the length of the whole payload (held or streamed).
    uint64_t GetPosition() const { return windowStart_ + readOffset_; }
    uint32_t GetWholeLength() const { return source_ ? wholeLength_ : length_; }
    // Whether the source gave less than the payload's length: the payload ends where it did,
    // most likely inside a picture.
    bool WasCut() const { return cut_; }
    PayloadSource* GetSource() const { return source_; }
    // The pictures of a streamed payload once counted (-1 before; the stream's end forgets
    // them): counting them means reading the whole payload, which scans would do again.
    int GetCountedPictures() const { return countedPictures_; }
    void SetCountedPictures(int n) const { countedPictures_ = n; }

    const uint8_t* GetReadPointer() const { return payload_ ? payload_ + readOffset_ : nullptr; }
    uint32_t GetRemaining() const { return length_ - readOffset_; }
    // Advances the read offset by n, clamped to [0, remaining]; the amount
    // actually consumed becomes the last-consumed count.
    void Consume(int n);

    // Deep copy into target (normally newly constructed): target is emptied as
    // by Clear, then gets index, key flag, all times, type, metadata and a copy
    // of the used bytes with the payload at the same place. Nothing happens
    // when this frame owns no buffer or is streamed, or when target is null or
    // this frame.
    void CopyTo(EncodedVideoFrame* target) const;
    // What CopyTo gives target, without copying the bytes: target takes this frame's buffer and
    // this frame is left emptied as by Clear (a payload outside the own buffer is copied as by
    // CopyTo). A long group handed from reader to queue to export is then held once, not once
    // for every hand it passes. A streamed frame hands on its stream: target holds the same
    // window at the same read position and reads on from a source of its own (this frame's own
    // one, else the source's Clone; nothing happens where there is none). Otherwise nothing
    // happens where CopyTo does nothing.
    void MoveTo(EncodedVideoFrame* target);

    // Frees the owned buffer; capacity, used size and type 0; key and display
    // flags false; reusable true. Metadata and times stay.
    void Clear();
    void ClearMetadata();
    void SetMetadataInt(const std::wstring& key, int value);
    bool GetMetadataInt(const std::wstring& key, int* out) const;
    const Credentials& GetMetadata() const { return metadata_; }

    void SetKeyFlag(bool key) { keyFlag_ = key; }
    // Key flag, or a JPEG (every JPEG picture is a key picture).
    bool IsKeyFrame() const { return keyFlag_ || type_ == FRAMETYPE_JPEG; }

    // |end - start| in ms.
    int64_t GetSpan() const;
    // GetSpan, but at most 1000 for a JPEG.
    int64_t GetDuration() const;
    // JPEG: start and end more than 1000 ms apart; others: end and display end
    // more than 200 ms apart.
    bool HasSuspectDuration() const;

    // Fills a type that is not set (0) from the payload's first bytes; bytes
    // beyond the payload count as 0. A 4-byte wrapper 00 03 00 01 in front of
    // a JPEG is consumed.
    void DetectType();
    // Distance from the read position to the first 00 00 01 start code that
    // begins 4 or more bytes after it and lies wholly in the payload; the
    // remaining length when there is none.
    uint32_t DistanceToNextStartCode() const;

    // Owned buffer (null until the first successful Reserve) and its sizes.
    uint8_t* GetBuffer() { return buffer_.get(); }
    const uint8_t* GetBuffer() const { return buffer_.get(); }
    uint32_t GetCapacity() const { return capacity_; }
    uint32_t GetUsedSize() const { return usedSize_; }

    const uint8_t* GetPayload() const { return payload_; }
    uint32_t GetLength() const { return length_; }
    uint32_t GetReadOffset() const { return readOffset_; }
    int32_t GetLastConsumed() const { return lastConsumed_; }

    int32_t GetType() const { return type_; }
    void SetType(int32_t type) { type_ = type; }
    CTimestamp GetStart() const { return start_; }
    CTimestamp GetEnd() const { return end_; }
    void SetStart(CTimestamp t) { start_ = t; }
    void SetEnd(CTimestamp t) { end_ = t; }

    // Display times: from when until when the picture is shown.
    void SetDisplayTimes(CTimestamp start, CTimestamp end);
    bool HasDisplayTimes() const { return displayTimesSet_; }
    CTimestamp GetDisplayStart() const { return displayStart_; }
    CTimestamp GetDisplayEnd() const { return displayEnd_; }

    // Number of the index entry the payload came from.
    int32_t GetIndex() const { return index_; }
    void SetIndex(int32_t index) { index_ = index; }

    bool IsReusable() const { return reusable_; }
    void SetReusable(bool reusable) { reusable_ = reusable; }

private:
    void EmptyBuffer();
    void CopyFactsTo(EncodedVideoFrame* target) const;
    void EndStream();

    bool keyFlag_ = false;
    int32_t lastConsumed_ = 0;
    int32_t type_ = FRAMETYPE_UNKNOWN;
    Credentials metadata_;
    CTimestamp start_;
    CTimestamp end_;
    bool displayTimesSet_ = false;
    CTimestamp displayStart_;
    CTimestamp displayEnd_;
    uint32_t capacity_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t usedSize_ = 0;
    const uint8_t* payload_ = nullptr;
    uint32_t length_ = 0;
    uint32_t readOffset_ = 0;
    int32_t index_ = 0;
    bool reusable_ = true;
    PayloadSource* source_ = nullptr;
    std::unique_ptr<PayloadSource> ownedSource_; // source_ when the stream was handed to this frame
    uint32_t wholeLength_ = 0;
    uint64_t windowStart_ = 0; // payload offset of payload_[0] while streamed
    mutable int countedPictures_ = -1;
    bool cut_ = false;
};
