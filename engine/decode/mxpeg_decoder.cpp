/*
 * Turns MxPEG bytes into finished pictures along two routes that meet in DecodePicture. Feed
 * decodes all whole pictures of a payload in one call; Prefetch stores the bytes and
 * ParsePrefetched works them off one picture per call. Feed and Prefetch borrow stream_ and detach
 * it before returning. Both routes share one codec context, so a delta picture builds on whatever
 * either route decoded before.
 */
#include "engine/decode/mxpeg_decoder.h"

#include <algorithm>
#include <climits>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/decode/bitstream_scan.h"

CMxPEGDecoder::CMxPEGDecoder() {
    codecId_ = AV_CODEC_ID_MXPEG;
    OpenCodec(avcodec_find_decoder(AV_CODEC_ID_MXPEG));
}

CMxPEGDecoder::~CMxPEGDecoder() { CloseCodec(); }

bool CMxPEGDecoder::DecodePicture(const uint8_t* data, size_t length) {
    bool consumed = true;
    if (DecodePacket(data, length, &consumed) != 1)
        return false;
    // The size must be set before GetBuffer is called, because a larger picture replaces the
    // buffer and an earlier pointer would dangle.
    if (!receiver_.SetFrameSize(unsigned(frame_->width), unsigned(frame_->height)))
        return false;
    if (fill_ && !converter_.ConvertToRgb32(frame_, receiver_.GetBuffer(), receiver_.GetAlignedWidth() * 4))
        return false;
    receiver_.FrameComplete();
    return true;
}

int CMxPEGDecoder::Feed(const uint8_t* data, size_t length) {
    if (data == nullptr || length == 0 || length > size_t(INT_MAX) || context_ == nullptr)
        return 0;
    stream_.SetDataExternal(data, static_cast<int>(length));
    int completed = 0;
    size_t start = 0, end = 0;
    while (FindJpegPicture(stream_.GetReadPointer(), size_t(stream_.GetRemaining()), 0, &start, &end)) {
        const uint8_t* picture = stream_.GetReadPointer() + start;
        // Skipping comes before decoding and does not depend on its result, so a damaged picture
        // is passed over and the loop moves on.
        stream_.Skip(static_cast<int>(end));
        if (DecodePicture(picture, end - start))
            ++completed;
    }
    stream_.SetDataExternal(nullptr, 0); // the caller's bytes are not kept
    return completed;
}

int CMxPEGDecoder::Prefetch(const uint8_t* data, size_t length) {
    prefetched_ = 0;
    parsed_ = 0;
    if (data == nullptr || length == 0 || length > size_t(INT_MAX) / 2)
        return 0;
    stream_.SetDataExternal(data, static_cast<int>(length));
    if (prefetch_.size() < length) {
        try {
            // Growing by a fifth spares reallocations: a payload of 1000 bytes makes room for
            // 1200, which then serves payloads up to that size.
            prefetch_.assign(static_cast<size_t>(static_cast<double>(length) * 1.2), 0);
        } catch (const std::bad_alloc&) {
            // An emptied buffer makes wanted 0 below, so the call reports 0 bytes rather than a
            // partial payload.
            prefetch_.clear();
            prefetch_.shrink_to_fit();
        }
    }
    const int wanted = static_cast<int>(std::min(length, prefetch_.size()));
    prefetched_ = stream_.Read(prefetch_.data(), wanted);
    stream_.SetDataExternal(nullptr, 0);
    return prefetched_;
}

int CMxPEGDecoder::ParsePrefetched() {
    if (prefetched_ == 2 || parsed_ >= prefetched_ || context_ == nullptr)
        return 0;
    size_t start = 0, end = 0;
    const uint8_t* rest = prefetch_.data() + parsed_;
    if (!FindJpegPicture(rest, size_t(prefetched_ - parsed_), 0, &start, &end))
        return 0;
    // Counts from the old parse position, including bytes before the picture: with start 4 and end
    // 104, parsed_ grows by 104. It advances even if decoding fails.
    parsed_ += static_cast<int>(end);
    DecodePicture(rest + start, end - start);
    return static_cast<int>(end);
}

CMxPEGDecoder* CreateMxPEGDecoder() { return new CMxPEGDecoder(); }

void SetFrameCallback(CMxPEGDecoder* decoder, MxPEGFrameCallback callback, void* user) {
    if (decoder)
        decoder->TileReceiver().SetFrameCallback(callback, user);
}

int Feed(CMxPEGDecoder* decoder, const uint8_t* data, size_t length) {
    return decoder ? decoder->Feed(data, length) : 0;
}

int Prefetch(CMxPEGDecoder* decoder, const uint8_t* data, size_t length) {
    return decoder ? decoder->Prefetch(data, length) : 0;
}

int ParsePrefetched(CMxPEGDecoder* decoder) { return decoder ? decoder->ParsePrefetched() : 0; }

void Destroy(CMxPEGDecoder* decoder) { delete decoder; }
