#include "engine/decode/mpeg4_decoder.h"

#include <algorithm>
#include <utility>
#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/bitstream_scan.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/ffmpeg_setup.h"
#include "engine/util/critical_section_lock.h"

CMpeg4Decoder::CMpeg4Decoder() { InitFFmpeg(); }

CMpeg4Decoder::~CMpeg4Decoder() {
    CloseCodec();
    CloseVideoDecoder(&lead_);
    av_frame_free(&leadFrame_);
}

void CMpeg4Decoder::SetCodecId(int id) {
    CriticalSectionLock lock(FFmpegCodecLock());
    if (id == codecId_)
        return;
    codecId_ = id;
    codec_ = nullptr;
    reorderDepth_ = 0; // another stream
    depthProbed_ = false;
    Reopen();
}

void CMpeg4Decoder::SetDecoderNames(const std::string& preferred, const std::string& fallback) {
    preferredName_ = preferred;
    fallbackName_ = fallback;
}

void CMpeg4Decoder::Reopen() {
    CriticalSectionLock lock(FFmpegCodecLock());
    synced_ = false;
    stackedFields_ = false;
    if (codecId_ == 0) {
        CloseCodec();
        codec_ = nullptr;
        return;
    }
    fresh_ = true; // the first Decode chooses the threads for the payload
    // The depth the decoder found in the group before (it may have learnt it only after
    // pictures had gone by): the next contexts know it from the start.
    if (context_ != nullptr)
        reorderDepth_ = std::max(reorderDepth_, context_->has_b_frames);
    if (context_ != nullptr && codec_ != nullptr && codec_->id == codecId_ &&
        context_->has_b_frames >= reorderDepth_) {
        const bool whole = !inFlight_;
        if (!SwapForStandby()) {
            avcodec_flush_buffers(context_);
            flushed_ = false;
            inFlight_ = false;
        }
        if (whole)
            ReleaseStandby();
        return;
    }
    const AVCodec* codec = nullptr;
    if (codecId_ == AV_CODEC_ID_H264 && !preferredName_.empty()) {
        codec = avcodec_find_decoder_by_name(preferredName_.c_str());
        if (codec == nullptr && !fallbackName_.empty())
            codec = avcodec_find_decoder_by_name(fallbackName_.c_str());
    }
    if (codec == nullptr)
        codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId_));
    OpenCodec(codec);
}

bool CMpeg4Decoder::SyncToKeyFrame(EncodedVideoFrame* frame) {
    stackedFields_ = false;
    if (frame == nullptr || frame->GetPayload() == nullptr)
        return false;
    TrimPayloadTail(frame);
    tailTrimmed_ = frame->HoldsRest(); // a streamed payload's tail is trimmed once it is read
    const int type = frame->GetType();
    const uint8_t* payload = frame->GetPayload();
    const size_t length = frame->GetLength();
    switch (type) {
    case FRAMETYPE_MPEG4: {
        if (length == 4)
            return synced_;
        if (!synced_) {
            const size_t config = FindMpeg4ConfigStart(payload, length);
            if (config == kNoPosition)
                return false;
            SkipPayloadStart(frame, static_cast<uint32_t>(config));
            synced_ = true;
            return true;
        }
        const uint8_t* p = frame->GetReadPointer();
        const size_t remaining = frame->GetRemaining();
        for (size_t j = 3; j + 4 < remaining; ++j) {
            if ((p[j] == 0xB6 || p[j] == 0xB0) && p[j - 3] == 0 && p[j - 2] == 0 && p[j - 1] == 1) {
                frame->Consume(static_cast<int>(j - 3));
                break;
            }
        }
        return true;
    }
    case FRAMETYPE_H264:
    case FRAMETYPE_H265:
        if (synced_ || frame->GetWholeLength() == 4)
            return synced_;
        if (!HasH26xSyncPoint(frame))
            return false;
        synced_ = true;
        return true;
    case FRAMETYPE_MXPEG:
        synced_ = true;
        return true;
    case FRAMETYPE_H263:
        stackedFields_ = H263HasStackedFields(frame->GetReadPointer(), frame->GetRemaining());
        return true;
    default:
        return true;
    }
}

size_t CMpeg4Decoder::NextPacket(EncodedVideoFrame* in, bool* tailTrimmed) {
    if (in->IsStreamed()) {
        // A boundary found in the bytes held is the one the whole payload has (every byte that
        // decides it lies before the next picture's slice data); where none is found, the
        // packet may go on beyond them.
        // Read on once less than half the window (at most kStreamAhead) lies ahead.
        in->ReadAhead(std::min(kStreamAhead, in->GetCapacity() / 2));
        for (;;) {
            if (in->HoldsRest()) {
                if (in->WasCut()) {
                    // The file ended inside the payload: the picture it cut is not decoded.
                    const size_t remaining = in->GetRemaining();
                    const size_t length = PacketLength(in->GetReadPointer(), remaining);
                    return length < remaining ? length : 0;
                }
                if (tailTrimmed != nullptr && !*tailTrimmed) {
                    *tailTrimmed = true;
                    TrimPayloadTail(in);
                }
                break;
            }
            const size_t remaining = in->GetRemaining();
            const size_t length = PacketLength(in->GetReadPointer(), remaining);
            if (length < remaining)
                return length;
            const size_t more = std::max<size_t>(remaining * 2, 4096);
            if (!in->ReadAhead(static_cast<uint32_t>(std::min<size_t>(more, UINT32_MAX))) &&
                !in->HoldsRest())
                return remaining; // no memory for more: the bytes held decode as they are
        }
    }
    return PacketLength(in->GetReadPointer(), in->GetRemaining());
}

size_t CMpeg4Decoder::PacketLength(const uint8_t* data, size_t remaining) const {
    size_t end = kNoPosition;
    switch (codecId_) {
    case AV_CODEC_ID_H263:
        end = FindH263PictureStart(data, remaining, 2);
        break;
    case AV_CODEC_ID_H264:
        end = FindPictureBoundary(data, remaining, 0, FRAMETYPE_H264);
        break;
    case AV_CODEC_ID_HEVC:
        end = FindPictureBoundary(data, remaining, 0, FRAMETYPE_H265);
        break;
    default:
        break;
    }
    return end == kNoPosition ? remaining : end;
}

bool CMpeg4Decoder::LeadPicture(const uint8_t* data, size_t size) {
    if (lead_ == nullptr || leadFrame_ == nullptr || packet_ == nullptr || size > size_t(INT_MAX))
        return false;
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = static_cast<int>(size);
    const int sent = avcodec_send_packet(lead_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    av_frame_unref(leadFrame_);
    if (sent < 0 || avcodec_receive_frame(lead_, leadFrame_) != 0) {
        if (sent < 0)
            leading_ = false; // the threads alone go on
        return false;
    }
    av_frame_unref(frame_);
    av_frame_move_ref(frame_, leadFrame_);
    return true;
}

int CMpeg4Decoder::SendAhead(EncodedVideoFrame* in) {
    // A frame-threaded context holds its output back until it has been sent a picture for each
    // of its threads, and a send beyond that waits for the oldest picture: the sends stop one
    // short of it, so that none waits here for the first picture the lead is about to decode.
    for (int k = 0; k < threads_ - 2; ++k) {
        const size_t length = NextPacket(in, &tailTrimmed_);
        if (length == 0)
            return 0;
        const uint8_t* data = in->GetReadPointer();
        bool consumed = true;
        const int r = DecodePacket(data, length, &consumed);
        if (consumed)
            in->Consume(static_cast<int>(length));
        if (r == 1)
            return 1;
    }
    return 0;
}

void CMpeg4Decoder::StartLead() {
    leading_ = false;
    dropLeading_ = 0;
    if (threads_ <= 1 || codec_ == nullptr || !firstPictureDue_)
        return;
    if (lead_ != nullptr && leadCodec_ == codec_ && lead_->has_b_frames >= reorderDepth_) {
        avcodec_flush_buffers(lead_);
    } else {
        CloseVideoDecoder(&lead_);
        lead_ = OpenVideoDecoder(codec_, 1, reorderDepth_);
        leadCodec_ = codec_;
    }
    if (leadFrame_ == nullptr)
        leadFrame_ = av_frame_alloc();
    leading_ = lead_ != nullptr && leadFrame_ != nullptr;
}

int CMpeg4Decoder::Decode(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat) {
    viewReady_ = false;
    if (in == nullptr || out == nullptr || in->GetPayload() == nullptr)
        return -2;
    out->SetPreReductionAspectDenominator(0);
    if (fresh_ && context_ != nullptr) {
        // Nothing was sent since Reopen: the context may still change its threads.
        fresh_ = false;
        const int depth = reorderDepth_;
        ProbeReorderDepth(in);
        const bool leadIn = leadInFrame_ != nullptr;
        const int threads = leadIn ? 1 : ThreadsFor(CountPictures(in));
        if (threads != threads_ || reorderDepth_ != depth)
            OpenCodec(codec_, threads);
        StartLead();
        if (leadIn)
            FeedLeadIn();
    }
    if (context_ == nullptr)
        return -2;
    for (;;) {
        const size_t length = NextPacket(in, &tailTrimmed_);
        if (length == 0)
            return -1;
        const uint8_t* data = in->GetReadPointer();
        bool consumed = true;
        const int r = DecodePacket(data, length, &consumed);
        if (r != 1 && consumed && leading_) {
            // A lead that holds pictures back for reordering needs the packets that follow
            // the first; it is fed them one by one and the threads get none ahead of it.
            const bool ahead = reorderDepth_ == 0;
            if (ahead && in->IsStreamed()) {
                // The packets sent ahead may read on, which moves the bytes held.
                leadPacket_.assign(data, data + length);
                data = leadPacket_.data();
            }
            in->Consume(static_cast<int>(length));
            if (ahead && SendAhead(in) == 1) {
                // The threads gave the group's first picture themselves: no lead needed.
                leading_ = false;
                leadPacket_.clear();
                return Deliver(out, outputFormat, -2);
            }
            const bool led = LeadPicture(data, length);
            leadPacket_.clear();
            leadPacket_.shrink_to_fit();
            if (led) {
                // The group's first picture, from the lead; the threads' copy of it is dropped.
                leading_ = false;
                dropLeading_ = 1;
                return Deliver(out, outputFormat, -2);
            }
            if (ahead)
                leading_ = false; // the lead never saw the pictures sent ahead: the threads go on
            continue;
        }
        if (consumed)
            in->Consume(static_cast<int>(length));
        if (r == 1) {
            leading_ = false;
            if (dropLeading_ > 0) {
                --dropLeading_;
                continue;
            }
            return Deliver(out, outputFormat, -2);
        }
    }
}

bool CMpeg4Decoder::WantsGroupBefore(const EncodedVideoFrame* in) {
    if (in == nullptr || in->GetType() != FRAMETYPE_H265 || in->GetReadPointer() == nullptr)
        return false;
    bool afterCra = false;
    return CountH265LeadingPictures(in, &afterCra) > 0 && afterCra;
}

int CMpeg4Decoder::PrepareGroup(const EncodedVideoFrame* in, EncodedVideoFrame* before) {
    leadInFrame_ = nullptr;
    if (in == nullptr || in->GetType() != FRAMETYPE_H265 || in->GetReadPointer() == nullptr)
        return 0;
    bool afterCra = false;
    const int leading = CountH265LeadingPictures(in, &afterCra);
    if (leading == 0)
        return 0;
    const bool given = before != nullptr && before->GetPayload() != nullptr && before->GetWholeLength() > 0;
    if (!afterCra || !given || !fresh_)
        return leading;
    leadInFrame_ = before;
    return 0;
}

void CMpeg4Decoder::FeedLeadIn() {
    // The group before, held whole or streamed.
    EncodedVideoFrame* before = std::exchange(leadInFrame_, nullptr);
    if (before == nullptr || context_ == nullptr || packet_ == nullptr || frame_ == nullptr)
        return;
    inFlight_ = true; // the lead-in is decoded with the group
    for (;;) {
        const size_t length = NextPacket(before, nullptr);
        if (length == 0 || length > size_t(INT_MAX))
            break;
        const uint8_t* data = before->GetReadPointer();
        packet_->data = const_cast<uint8_t*>(data);
        packet_->size = static_cast<int>(length);
        packet_->pts = kLeadInPts;
        int sent = avcodec_send_packet(context_, packet_);
        while (avcodec_receive_frame(context_, frame_) == 0)
            av_frame_unref(frame_);
        if (sent == AVERROR(EAGAIN)) // a picture was waiting: the packet goes again
            sent = avcodec_send_packet(context_, packet_);
        packet_->data = nullptr;
        packet_->size = 0;
        packet_->pts = AV_NOPTS_VALUE;
        if (sent < 0)
            break;
        before->Consume(static_cast<int>(length));
    }
    packet_->pts = AV_NOPTS_VALUE;
    // Pictures of the lead-in still held back come out with the group's first ones and are
    // dropped there (their time stamp).
}

void CMpeg4Decoder::ProbeReorderDepth(EncodedVideoFrame* in) {
    // H.265 and H.263 decoders know the depth from the stream's headers; an H.264 sequence
    // parameter set need not carry it, and a decoder that finds reordered pictures only as
    // they come drops those it has already passed by. So the first group with B slices is
    // decoded once beforehand by a one-thread context that only looks, and the depth it ends
    // with opens the contexts that decode the pictures.
    if (depthProbed_ || codecId_ != AV_CODEC_ID_H264 || codec_ == nullptr || packet_ == nullptr)
        return;
    if (!H264HasBSlices(in))
        return;
    depthProbed_ = true;
    AVCodecContext* probe = OpenVideoDecoder(codec_, 1, reorderDepth_);
    AVFrame* picture = av_frame_alloc();
    const uint64_t start = in->GetPosition(); // the payload is walked, then read from here again
    if (probe != nullptr && picture != nullptr) {
        for (;;) {
            const size_t length = NextPacket(in, &tailTrimmed_);
            if (length == 0 || length > size_t(INT_MAX))
                break;
            const uint8_t* data = in->GetReadPointer();
            packet_->data = const_cast<uint8_t*>(data);
            packet_->size = static_cast<int>(length);
            int sent = avcodec_send_packet(probe, packet_);
            while (avcodec_receive_frame(probe, picture) == 0)
                av_frame_unref(picture);
            if (sent == AVERROR(EAGAIN)) // a picture was waiting: the packet goes again
                sent = avcodec_send_packet(probe, packet_);
            packet_->data = nullptr;
            packet_->size = 0;
            while (avcodec_receive_frame(probe, picture) == 0)
                av_frame_unref(picture);
            if (sent < 0)
                break;
            in->Consume(static_cast<int>(length));
        }
        reorderDepth_ = std::max(reorderDepth_, probe->has_b_frames);
    }
    in->SeekTo(start); // a tail trimmed on the walk stays trimmed
    av_frame_free(&picture);
    CloseVideoDecoder(&probe);
}

int CMpeg4Decoder::Drain(EncodedVideoFrame* /*in*/, DecodedVideoFrame* out, int outputFormat) {
    viewReady_ = false;
    if (out == nullptr || context_ == nullptr)
        return -1;
    leading_ = false; // the threads hold every picture the lead did not return
    for (;;) {
        bool consumed = true;
        if (DecodePacket(nullptr, 0, &consumed) != 1)
            return -1;
        if (dropLeading_ == 0)
            break;
        --dropLeading_;
    }
    return Deliver(out, outputFormat, -1);
}

int CMpeg4Decoder::Deliver(DecodedVideoFrame* out, int outputFormat, int failed) {
    viewReady_ = false;
    if (!convert_)
        return 0;
    if (viewOutput_ && ConversionFormat(out, outputFormat) == FRAME_FORMAT_I420 && PlanarReduction() == 1 &&
        !stackedFields_ && frame_->buf[0] != nullptr && converter_.DescribePlanar(frame_, out)) {
        viewReady_ = true;
        return 0;
    }
    return ConvertFrame(out, outputFormat) ? 0 : failed;
}

bool CMpeg4Decoder::HasView() const { return viewReady_ && frame_ != nullptr && frame_->buf[0] != nullptr; }

bool CMpeg4Decoder::TakeView(AVFrame* view) const {
    if (view == nullptr)
        return false;
    av_frame_unref(view);
    if (!HasView())
        return false;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        if (frame_->buf[i] != nullptr && (view->buf[i] = av_buffer_ref(frame_->buf[i])) == nullptr) {
            av_frame_unref(view);
            return false;
        }
        view->data[i] = frame_->data[i];
        view->linesize[i] = frame_->linesize[i];
    }
    view->format = frame_->format;
    view->width = frame_->width;
    view->height = frame_->height;
    return true;
}

bool CMpeg4Decoder::ConvertFrame(DecodedVideoFrame* out, int outputFormat) {
    const int format = ConversionFormat(out, outputFormat);
    if (format == 0)
        return false;
    bool ok;
    if (format == FRAME_FORMAT_I420) {
        const int f = PlanarReduction();
        if (useScaler_ && f > 1) {
            const int width = ((frame_->width / f) + 1) & ~1, height = ((frame_->height / f) + 1) & ~1;
            ok = converter_.ConvertScaled(frame_, out, width, height);
        } else {
            ok = converter_.Convert(frame_, out, format, f);
        }
    } else {
        // Two stacked fields are woven after the conversion: a compact picture would weave its
        // chroma rows, which is not the packed picture woven.
        const bool compact = std::exchange(compactDisplay_, compactDisplay_ && !stackedFields_);
        ok = ConvertPacked(out, format);
        compactDisplay_ = compact;
    }
    if (ok && stackedFields_)
        out->WeaveFields();
    return ok;
}

bool CMpeg4Decoder::GetStreamFrameRate(double* fps) const {
    if (context_ == nullptr || context_->framerate.num == 0 || context_->framerate.den == 0 ||
        fps == nullptr) {
        return false;
    }
    *fps = double(context_->framerate.num) / double(context_->framerate.den);
    return true;
}

int CMpeg4Decoder::CountPictures(const EncodedVideoFrame* frame) { return ::CountPictures(frame); }
