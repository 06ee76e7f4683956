// The decode dispatch of VideoProvider: every compressed frame read with
// decode-on-read on becomes decoded pictures in the output format, each with
// its share of the frame's time span, stored in the frame cache (which burns
// the privacy masks into each of them).
#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

#include "engine/decode/bitstream_scan.h"
#include "engine/decode/codec_of_frame_type.h"
#include "engine/provider/provider_decoders.h"
#include "engine/provider/video_provider.h"
#include "engine/util/logger.h"

namespace {

// A picture of the given size and pixel format that shows black.
bool FillBlack(DecodedVideoFrame* picture, uint32_t width, uint32_t height, int format) {
    if (width == 0 || height == 0)
        return false;
    uint8_t* p = nullptr;
    switch (format) {
    case FRAME_FORMAT_RGB32:
    case FRAME_FORMAT_BGR32:
        picture->SetFormat(width, height, format);
        if (picture->GetBuffer32(&p) != DecodedVideoFrame::kOk || p == nullptr)
            return false;
        for (uint64_t i = 0; i < uint64_t(width) * height; ++i) {
            p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = 0;
            p[4 * i + 3] = 255;
        }
        return true;
    case FRAME_FORMAT_I420: {
        picture->SetFormat(width, height, format);
        uint8_t *u = nullptr, *v = nullptr;
        if (picture->GetPlaneY(&p) != DecodedVideoFrame::kOk ||
            picture->GetPlane1(&u) != DecodedVideoFrame::kOk ||
            picture->GetPlane2(&v) != DecodedVideoFrame::kOk || !p || !u || !v)
            return false;
        std::memset(p, 16, uint64_t(width) * height);
        std::memset(u, 128, picture->GetPlane1Size());
        std::memset(v, 128, picture->GetPlane2Size());
        return true;
    }
    default:
        picture->SetFormat(width, height, FRAME_FORMAT_BGR24);
        if (picture->GetBufferBGR(&p) != DecodedVideoFrame::kOk || p == nullptr)
            return false;
        std::memset(p, 0, uint64_t(width) * height * 3);
        return true;
    }
}

// Display output (B, G, R, x) is fitted into the decode size, so it is shown as it comes.
// Display output is also kept compact where that saves memory: the cache stores such pictures
// as their planes and the provider converts each as it hands it out (VideoProvider::ForDisplay).
template <class Decoder> void SetFitBox(Decoder& decoder, int format, int width, int height) {
    if (format == FRAME_FORMAT_BGR32)
        decoder.SetFitSize(width, height);
    else
        decoder.SetFitSize(0, 0);
    decoder.SetCompactDisplay(format == FRAME_FORMAT_BGR32);
}

// Gives a picture its recorded span [start, end) and display span.
void Stamp(DecodedVideoFrame* p, const EncodedVideoFrame* frame, CTimestamp start, CTimestamp end,
           CTimestamp displayStart, CTimestamp displayEnd, int sourceIndex) {
    p->SetTimes(start, end, sourceIndex);
    p->SetFrameType(frame->GetType());
    if (frame->HasDisplayTimes())
        p->SetDisplayTimes(displayStart, displayEnd);
}

} // namespace

int VideoProvider::DecoderFlags(int outputFormat) {
    switch (outputFormat) {
    case FRAME_FORMAT_I420:
        return 0x10;
    case FRAME_FORMAT_RGB32:
        return 4;
    case FRAME_FORMAT_BGR32:
        return 8;
    default:
        return 1;
    }
}

bool VideoProvider::ProcessEncodedFrame(EncodedVideoFrame* frame, bool ordered, int sourceIndex, bool quiet) {
    if (frame == nullptr)
        return false;
    cache_.SetAppendMode(!ordered);
    const int format = GetOutputFormat();
    const bool masked = HasPrivacyMasks();
    if (format == kOutputCompressed || format == kOutputCompressedJpeg) {
        // Compressed output passes frames on unchanged, except where that would
        // hand out an unmasked picture: with masks every frame is decoded,
        // masked and re-encoded as JPEG.
        const bool pass = !masked && (format == kOutputCompressed || frame->GetType() == FRAMETYPE_JPEG);
        bool stored;
        if (pass) {
            cache_.SetTranscoder(nullptr);
            stored = PassCompressed(frame, sourceIndex);
        } else {
            cache_.SetTranscoder(this);
            stored = DecodeFrame(frame, ordered, sourceIndex, true, FRAME_FORMAT_I420);
            cache_.SetTranscoder(nullptr);
        }
        if (stored && !quiet)
            NotifyNewFrame();
        return stored;
    }
    return DecodeFrame(frame, ordered, sourceIndex, quiet, format);
}

bool VideoProvider::PassCompressed(EncodedVideoFrame* frame, int sourceIndex) {
    DecodedVideoFrame* p = cache_.TakeFrame();
    p->SetTimes(frame->GetStart(), frame->GetEnd(), sourceIndex);
    p->SetFrameType(frame->GetType());
    if (frame->HasDisplayTimes())
        p->SetDisplayTimes(frame->GetStart(), frame->GetDisplayEnd());
    const int code = GetCompressedFormatForType(frame->GetType());
    if (code != -1) {
        const uint32_t n = frame->GetRemaining();
        uint8_t* buffer = nullptr;
        if (p->AllocBuffer(n, &buffer) != DecodedVideoFrame::kOk || buffer == nullptr) {
            cache_.ReturnFrame(p);
            return false;
        }
        if (n > 0)
            std::memcpy(buffer, frame->GetReadPointer(), n);
        p->SetFormat(1, static_cast<int>(n), code);
    }
    AddFrameLocked(p);
    return true;
}

bool VideoProvider::DecodeFrame(EncodedVideoFrame* frame, bool ordered, int sourceIndex, bool quiet,
                                int format) {
    bool stored = false;
    switch (frame->GetType()) {
    case FRAMETYPE_JPEG:
        stored = DecodeJpeg(frame, sourceIndex, format);
        break;
    case FRAMETYPE_MPEG4:
        stored = DecodeMpeg4Pictures(frame, ordered, sourceIndex, format);
        break;
    case FRAMETYPE_MXPEG:
        stored = DecodeMxPEG(frame, sourceIndex, format);
        break;
    case FRAMETYPE_H264:
    case FRAMETYPE_H263:
    case FRAMETYPE_H265:
        stored = DecodeH26x(frame, ordered, sourceIndex, format);
        break;
    default:
        return false;
    }
    if (stored && !quiet)
        NotifyNewFrame();
    return stored;
}

bool VideoProvider::DecodeJpeg(EncodedVideoFrame* frame, int sourceIndex, int format) {
    int w = 0, h = 0;
    GetDecodeSize(w, h);
    CFFMPEGJpegDecoder& jpeg = decoders_->jpeg;
    jpeg.SetCodecId(CodecIdOfFrameType(FRAMETYPE_JPEG));
    jpeg.SetMaxSize(w, h);
    jpeg.SetPlanarTargetHeight(h);
    SetFitBox(jpeg, format, w, h);
    DecodedVideoFrame* p = cache_.TakeFrame();
    if (jpeg.Decode(frame, p, DecoderFlags(format)) == 0) {
        lastWidth_ = p->GetWidth();
        lastHeight_ = p->GetHeight();
    } else if (!FillBlack(p, lastWidth_, lastHeight_, format)) {
        // Nothing decoded and no earlier size: no picture rather than stale pixels.
        cache_.ReturnFrame(p);
        return false;
    }
    Stamp(p, frame, frame->GetStart(), frame->GetEnd(), frame->GetDisplayStart(), frame->GetDisplayEnd(),
          sourceIndex);
    AddFrameLocked(p);
    return true;
}

bool VideoProvider::DecodeH26x(EncodedVideoFrame* frame, bool ordered, int sourceIndex, int format) {
    int w = 0, h = 0;
    GetDecodeSize(w, h);
    CMpeg4Decoder& dec = decoders_->h26x;
    dec.SetCodecId(CodecIdOfFrameType(frame->GetType()));
    if (ordered)
        dec.Reopen(); // every group of pictures starts from a fresh decoder state
    dec.SetMaxSize(w, h);
    dec.SetPlanarTargetHeight(h);
    SetFitBox(dec, format, w, h);
    const uint32_t readLength = frame->GetWholeLength();
    if (frame->IsStreamed() && decoders_->countedIndex == frame->GetIndex() && decoders_->countedLength == readLength)
        frame->SetCountedPictures(decoders_->counted); // the group read again: not counted again
    if (!dec.SyncToKeyFrame(frame))
        return false;
    int skipped = 0; // leading pictures that will not come out
    if (ordered) {
        const int32_t index = frame->GetIndex();
        EncodedVideoFrame* before = nullptr;
        if (CMpeg4Decoder::WantsGroupBefore(frame) && index > 0) {
            const bool kept = decoders_->keptIndex == index - 1 && !decoders_->kept.empty();
            if (kept)
                decoders_->before.SetExternal(decoders_->kept.data(), static_cast<int>(decoders_->kept.size()),
                                              FRAMETYPE_H265, CTimestamp(), CTimestamp());
            if (kept || ReadEntryFrame(index - 1, &decoders_->before))
                before = &decoders_->before;
        }
        skipped = dec.PrepareGroup(frame, before);
    }
    // Kept for the group after this one, once the decoder has been led in.
    auto keep = [&] {
        decoders_->before.Clear(); // read again when needed
        if (frame->IsStreamed() && frame->GetCountedPictures() >= 0) {
            decoders_->countedIndex = frame->GetIndex();
            decoders_->countedLength = readLength;
            decoders_->counted = frame->GetCountedPictures();
        }
        if (!ordered || frame->GetType() != FRAMETYPE_H265 || frame->GetPayload() == nullptr)
            return;
        if (frame->IsStreamed()) {
            // Not held whole: the next group reads it again if it needs it.
            std::vector<uint8_t>().swap(decoders_->kept);
            decoders_->keptIndex = -1;
            return;
        }
        decoders_->kept.assign(frame->GetPayload(), frame->GetPayload() + frame->GetLength());
        decoders_->keptIndex = frame->GetIndex();
    };
    const int flags = DecoderFlags(format);
    const bool firstOnly = GetBrowseMode() == BROWSEMODE_FIRST_PICTURE;

    // Yields the next picture of the frame (payload, then the decoder's delayed
    // ones) into a pool picture, or null once there is none.
    bool draining = false;
    auto next = [&]() -> DecodedVideoFrame* {
        DecodedVideoFrame* p = cache_.TakeFrame();
        while (!draining) {
            const uint64_t before = frame->GetPosition();
            const int r = dec.Decode(frame, p, flags);
            if (r == 0)
                return p;
            // An error, or a call that used nothing up, ends the payload.
            if (r == -2 || (frame->GetRemaining() == 0 && frame->HoldsRest()) || frame->GetPosition() == before)
                draining = true;
        }
        if (dec.Drain(frame, p, flags) == 0)
            return p;
        cache_.ReturnFrame(p);
        return nullptr;
    };

    if (!ordered) {
        bool added = false;
        while (DecodedVideoFrame* p = next()) {
            Stamp(p, frame, frame->GetStart(), frame->GetEnd(), frame->GetDisplayStart(),
                  frame->GetDisplayEnd(), sourceIndex);
            AddFrameLocked(p);
            added = true;
        }
        return added;
    }

    const int n = firstOnly ? 0 : CMpeg4Decoder::CountPictures(frame);
    if (n > skipped) {
        Logger::Log(1, std::string("Decode H26x Frame By Frame\n"));
        const bool stored = StoreAsDecoded(
            frame, sourceIndex, n, next, [&](bool c) { dec.SetConvert(c); }, skipped);
        dec.SetConvert(true);
        keep();
        return stored;
    }

    Logger::Log(1, std::string("Decode H26x All At Once\n"));
    const bool stored = StoreAllAtOnce(frame, sourceIndex, firstOnly, next);
    keep();
    return stored;
}

bool VideoProvider::DecodeMpeg4Pictures(EncodedVideoFrame* frame, bool ordered, int sourceIndex, int format) {
    UmcMpeg4Wrapper& dec = decoders_->mpeg4;
    int w = 0, h = 0;
    GetDecodeSize(w, h);
    SetFitBox(dec, format, w, h);
    const int flags = DecoderFlags(format);
    if (!ordered) {
        DecodedVideoFrame* p = cache_.TakeFrame();
        if (dec.InitAtKeyFrame(frame, p, flags) != 1) {
            cache_.ReturnFrame(p);
            return false;
        }
        Stamp(p, frame, frame->GetStart(), frame->GetEnd(), frame->GetDisplayStart(), frame->GetDisplayEnd(),
              sourceIndex);
        p->SetDecoderTime(dec.GetPictureTime());
        AddFrameLocked(p);
        return true;
    }
    const bool firstOnly = GetBrowseMode() == BROWSEMODE_FIRST_PICTURE;
    dec.Reset();
    // The pictures of the payload in display order, then the one the decoder
    // still holds back.
    bool tail = false;
    auto next = [&]() -> DecodedVideoFrame* {
        DecodedVideoFrame* p = cache_.TakeFrame();
        if (!tail && dec.Decode(frame, p, flags) == 1)
            return p;
        if (!tail && !firstOnly) {
            tail = true;
            if (dec.GetLastFrame(p) == 1)
                return p;
        }
        tail = true;
        cache_.ReturnFrame(p);
        return nullptr;
    };
    const int n = firstOnly ? 0 : CountMpeg4Vops(frame->GetReadPointer(), frame->GetRemaining());
    if (n > 0)
        return StoreAsDecoded(frame, sourceIndex, n, next);
    return StoreAllAtOnce(frame, sourceIndex, firstOnly, next);
}

bool VideoProvider::StoreAllAtOnce(EncodedVideoFrame* frame, int sourceIndex, bool firstOnly,
                                   const std::function<DecodedVideoFrame*()>& next) {
    std::vector<DecodedVideoFrame*> pictures;
    while (DecodedVideoFrame* p = next()) {
        pictures.push_back(p);
        if (firstOnly)
            break;
    }
    if (pictures.empty())
        return false;
    SpreadFrameTimes(frame, pictures, sourceIndex);
    return true;
}

bool VideoProvider::StoreAsDecoded(EncodedVideoFrame* frame, int sourceIndex, int n,
                                   const std::function<DecodedVideoFrame*()>& next,
                                   const std::function<void(bool)>& convert, int firstSlot) {
    const CTimestamp S = frame->GetStart();
    const double slice = static_cast<double>(frame->GetSpan()) / n;
    firstSlot = std::clamp(firstSlot, 0, n - 1);
    CTimestamp prev = S + static_cast<int64_t>(slice * firstSlot);
    int k = firstSlot;
    DecodedVideoFrame* lastStored = nullptr;
    // Until the last picture is in, a backward step must not land on this
    // frame's newest picture (it is not yet the predecessor of the next frame's first).
    cache_.SetIncompleteSource(sourceIndex);
    bool abandoned = false;
    bool gaveWay = false;
    auto abandon = [&] {
        gaveWay = gaveWay || (decodeGivesWay_ && FillGivesWay());
        return gaveWay || abandonIndex_.load() == frame->GetIndex();
    };
    // The pictures just before a go to's target, stored once the target is: the target shows
    // first, and steps back show them at once. For a standing go to whose decoder keeps its
    // pictures compact (their planes: no conversion to pay before the target), up to three
    // quarters of the cache's share (the most its run may reach on the side the user walks
    // towards: in a long group, the user walking back from the target walks through those
    // while the rest of the group is decoded again); otherwise only the last one, the others
    // neither converted nor kept.
    // While they are held outside the list, the cache counts among those holding pictures, so
    // that tiles going to a time together do not each take the whole memory for theirs.
    std::deque<DecodedVideoFrame*> held;
    size_t heldMax = 1;
    int compactBefore = decodeStanding_ ? -1 : 0; // -1: known once the first has come
    struct HeldCounts {
        bool on = false;
        void Set(bool hold) {
            if (hold != on)
                FrameMemory::Hold(hold);
            on = hold;
        }
        ~HeldCounts() { Set(false); }
    } heldCounts;
    auto returnHeld = [&] {
        for (DecodedVideoFrame* h : held)
            cache_.ReturnFrame(h);
        held.clear();
        heldCounts.Set(false);
    };
    auto beforeTarget = [&](int slot) { // picture `slot` ends at or before the target
        return convert && decodeTargetMs_ != kNoTarget && slot + 1 < n &&
               (S + static_cast<int64_t>(slice * (slot + 1))).GetMs() <= decodeTargetMs_;
    };
    while (!(abandoned = abandon())) {
        // A go to shows its target: the pictures before it only serve the decoder as references
        // (the last of them but kept), and the go to reads them afterwards.
        const bool before = beforeTarget(k);
        const bool keep = before && decodeKeepsLastBefore_ && (compactBefore != 0 || !beforeTarget(k + 1));
        // A group read again for the pictures before those cached ends where they begin.
        if (decodeStopMs_ != kNoTarget && prev.GetMs() >= decodeStopMs_) {
            abandoned = true;
            break;
        }
        // Past a go to's target, a user stepping back wants the pictures before it, which the
        // decoder gives only from the group's key picture on: the rest of the group would only
        // keep them waiting.
        if (decodeStanding_ && lastStored != nullptr && decodeTargetMs_ != kNoTarget &&
            prev.GetMs() > decodeTargetMs_ && SteppedBack()) {
            decodeYielded_ = true;
            abandoned = true;
            break;
        }
        // A long group waits while the pictures ahead of the one asked for fill their share of
        // the cache; one that gives up is read again from its start when the user reaches its end.
        if (!before && !cache_.WaitForRoomAhead(prev, abandon)) {
            abandoned = true;
            break;
        }
        if (convert)
            convert(!before || keep);
        DecodedVideoFrame* p = next();
        if (p == nullptr)
            break;
        ++k;
        const bool last = k >= n;
        const CTimestamp end = last ? frame->GetEnd() : S + static_cast<int64_t>(slice * k);
        // After passed-over leading slots the first picture starts at its own slot (k > 1).
        const CTimestamp displayStart = k == 1 ? frame->GetDisplayStart() : prev;
        const CTimestamp displayEnd = last ? frame->GetDisplayEnd() : end;
        if (before && !keep) {
            cache_.ReturnFrame(p);
            prev = std::max(end, prev);
            continue;
        }
        Stamp(p, frame, prev, std::max(end, prev), displayStart, std::max(displayEnd, prev), sourceIndex);
        prev = std::max(end, prev);
        if (keep) {
            if (compactBefore < 0) {
                compactBefore = p->GetDeferredFormat() != 0 ? 1 : 0;
                if (compactBefore == 1) {
                    heldCounts.Set(true);
                    heldMax = static_cast<size_t>(
                        std::max<uint64_t>(1, FrameMemory::Share() / CFrameCache::CostOf(p) * 3 / 4));
                }
            }
            held.push_back(p);
            while (held.size() > heldMax) {
                cache_.ReturnFrame(held.front());
                held.pop_front();
            }
            continue;
        }
        lastStored = p;
        AddFrameLocked(p);
        // Newest first: a step back pressed while they go in finds the picture just before the
        // one it stands on, never an older one with the pictures between still to come.
        for (auto h = held.rbegin(); h != held.rend(); ++h)
            AddFrameLocked(*h);
        held.clear();
        heldCounts.Set(false); // the list holds them now
    }
    returnHeld(); // the target never came
    if (lastStored != nullptr && k < n && frame->HasDisplayTimes() && !abandoned) {
        // Fewer pictures than counted: the last one shows until the frame's
        // display end, so the group's span has no hole.
        cache_.Lock();
        if (cache_.IndexOf(lastStored) < cache_.GetCount())
            lastStored->SetDisplayTimes(lastStored->GetStart(), frame->GetDisplayEnd());
        cache_.Unlock();
    }
    if (gaveWay && lastStored != nullptr) {
        // Filled in only part of the way to the pictures cached: they would not follow each other.
        cache_.DropSource(sourceIndex);
        lastStored = nullptr;
    }
    cache_.SetIncompleteSource(-1);
    return lastStored != nullptr;
}

bool VideoProvider::DecodeMxPEG(EncodedVideoFrame* frame, int sourceIndex, int format) {
    if (!decoders_->mxpeg)
        decoders_->mxpeg = std::make_unique<MxPegWrapper>(this);
    mxpegSourceIndex_ = sourceIndex;
    mxpegFormat_ = format;
    const int before = frameCounterMxPEG_;
    decoders_->mxpeg->Decode(frame);
    // Pictures of an unfinished payload (no end call) are not stored.
    for (DecodedVideoFrame* p : pendingMxPEG_)
        cache_.ReturnFrame(p);
    pendingMxPEG_.clear();
    return frameCounterMxPEG_ != before;
}

void VideoProvider::OnMxPEGFrame(EncodedVideoFrame* source, const uint8_t* pixels, int width, int height) {
    if (source == nullptr || pixels == nullptr || width <= 0 || height <= 0)
        return;
    const size_t stride = (static_cast<size_t>(width) + 15) / 16 * 16 * 4;
    const size_t row = static_cast<size_t>(width) * 4;
    auto copyRows = [&](DecodedVideoFrame* target) {
        target->SetFormat(width, height, FRAME_FORMAT_RGB32);
        uint8_t* dst = nullptr;
        if (target->GetBuffer32(&dst) != DecodedVideoFrame::kOk || dst == nullptr)
            return false;
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + y * row, pixels + y * stride, row);
        return true;
    };
    DecodedVideoFrame* p = cache_.TakeFrame();
    bool ok;
    if (mxpegFormat_ == FRAME_FORMAT_RGB32) {
        ok = copyRows(p);
    } else if (mxpegFormat_ == FRAME_FORMAT_BGR32) {
        ok = copyRows(p);
        uint8_t* px = p->GetPlane0();
        for (uint64_t i = 0; ok && i < uint64_t(width) * height; ++i)
            std::swap(px[4 * i], px[4 * i + 2]);
        if (ok)
            p->SetFormat(width, height, FRAME_FORMAT_BGR32);
    } else if (mxpegFormat_ == FRAME_FORMAT_I420) {
        ok = copyRows(p) && p->ConvertRGB32ToI420() == DecodedVideoFrame::kOk;
    } else {
        DecodedVideoFrame temp;
        uint8_t* bgr = nullptr;
        ok = copyRows(&temp);
        if (ok) {
            p->SetFormat(width, height, FRAME_FORMAT_BGR24);
            ok = p->GetBufferBGR(&bgr) == DecodedVideoFrame::kOk && bgr != nullptr && temp.ToBGR(bgr);
        }
    }
    if (!ok) {
        cache_.ReturnFrame(p);
        return;
    }
    p->SetDecodedSize(width, height);
    p->SetFrameType(FRAMETYPE_MXPEG);
    p->SetTimes(source->GetStart(), source->GetEnd(), mxpegSourceIndex_);
    pendingMxPEG_.push_back(p);
}

void VideoProvider::OnMxPEGBufferDone(EncodedVideoFrame* source) {
    if (source == nullptr || pendingMxPEG_.empty())
        return;
    ++frameCounterMxPEG_;
    SpreadFrameTimes(source, pendingMxPEG_, mxpegSourceIndex_);
}

void VideoProvider::SpreadFrameTimes(EncodedVideoFrame* frame, std::vector<DecodedVideoFrame*>& pictures,
                                     int sourceIndex) {
    const int64_t n = static_cast<int64_t>(pictures.size());
    if (n == 0)
        return;
    const CTimestamp S = frame->GetStart();
    const CTimestamp E = frame->GetEnd();
    const int64_t d = frame->GetSpan();
    cache_.Lock();
    CTimestamp start = S;
    for (int64_t i = 0; i < n; ++i) {
        const CTimestamp end = i == n - 1 ? E : S + ((i + 1) * d) / n;
        Stamp(pictures[i], frame, start, end, i == 0 ? frame->GetDisplayStart() : start,
              i == n - 1 ? frame->GetDisplayEnd() : end, sourceIndex);
        AddFrame(pictures[i]);
        start = end;
    }
    pictures.clear();
    cache_.Unlock();
}

bool VideoProvider::ReadEntryPayload(int32_t /*index*/, std::vector<uint8_t>* /*out*/) { return false; }

bool VideoProvider::ReadEntryFrame(int32_t index, EncodedVideoFrame* out) {
    std::vector<uint8_t> bytes;
    if (out == nullptr || !ReadEntryPayload(index, &bytes) || bytes.empty() ||
        bytes.size() > EncodedVideoFrame::kMaxPayloadBytes || !out->Reserve(static_cast<uint32_t>(bytes.size())))
        return false;
    std::copy(bytes.begin(), bytes.end(), out->GetBuffer());
    out->SetExternal(out->GetBuffer(), static_cast<int>(bytes.size()), FRAMETYPE_UNKNOWN, CTimestamp(), CTimestamp());
    out->SetIndex(index);
    return true;
}

bool VideoProvider::Transcode(DecodedVideoFrame* picture) {
    return decoders_->encoder.EncodeJpeg(picture) > 0;
}
