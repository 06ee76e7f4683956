/*
 * Decodes video packets with libavcodec, converts the pictures to the caller's format, and can
 * compress a picture to JPEG. OpenCodec must have produced a context first; Decode and Flush then
 * go through DecodePacket, which leaves its picture in frame_, and ConvertFrame reads it from
 * there. SwapForStandby trades a busy frame-threaded context for an idle one and flushes the old
 * one on another thread, which must be joined before standby_ is freed or reused. JPEG encoding
 * opens an encoder of its own and leaves the decoding context alone.
 */
#include "engine/decode/av_codec_wrapper.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/decode_threads.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/ffmpeg_setup.h"
#include "engine/util/critical_section_lock.h"

AvCodecWrapper::AvCodecWrapper()
    : frame_(av_frame_alloc()), packet_(av_packet_alloc()), workPicture_(new DecodedVideoFrame()) {
    PrepareDecoderThreads();
}

AvCodecWrapper::~AvCodecWrapper() {
    // Also joins the flush thread; destroying a std::thread that is still joinable would end the
    // program.
    CloseCodec();
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    DecoderActivity::Forget(this);
}

void AvCodecWrapper::OpenCodec(const AVCodec* codec, int threads) {
    CriticalSectionLock lock(FFmpegCodecLock());
    CloseCodec();
    codec_ = codec;
    context_ = OpenVideoDecoder(codec, threads, reorderDepth_);
    // Records the thread count the context really has, which may differ from the one asked for; 1
    // when opening failed.
    threads_ = context_ != nullptr ? std::max(1, context_->thread_count) : 1;
    flushed_ = false;
}

int AvCodecWrapper::ThreadsFor(int pictures) const {
    if (pictures < 2)
        return 1;
    // At work from now on: a decoder that chooses its threads a moment later (a second tile
    // started with this one) shares the cores with this one instead of taking them all too.
    const int busy = DecoderActivity::Busy(this);
    // Asked before Touch, which marks this decoder as at work and would hide whether it was idle
    // until now.
    const bool atWork = DecoderActivity::AtWork(this);
    DecoderActivity::Touch(this);
    // A fixed count overrides the choice, but only after Touch, so other decoders still see this
    // one as busy.
    if (threadCount_ > 0)
        return threadCount_;
    DecodeThreadDemand demand;
    demand.cores = AvailableCores();
    demand.busyDecoders = busy;
    demand.width = streamWidth_;
    demand.height = streamHeight_;
    demand.pictures = pictures;
    demand.lagging = lagging_;
    // The present thread count is passed on only for a decoder already at work with an open
    // context; otherwise 0 leaves nothing to keep.
    demand.kept = atWork && context_ != nullptr ? threads_ : 0;
    return ChooseDecodeThreads(demand);
}

void AvCodecWrapper::CloseCodec() {
    // The flush thread works on the standby context, so it must end before that context is freed.
    JoinStandbyFlush();
    CloseVideoDecoder(&standby_);
    CloseVideoDecoder(&context_);
    threads_ = 1;
    if (frame_)
        av_frame_unref(frame_);
    flushed_ = false;
    inFlight_ = false;
}

void AvCodecWrapper::JoinStandbyFlush() {
    if (standbyFlush_.joinable())
        standbyFlush_.join();
}

void AvCodecWrapper::ReleaseStandby() {
    // A flush still waiting for its pictures is not waited for here: the next whole group
    // releases it.
    if (standby_ == nullptr || standbyFlushing_.load())
        return;
    // The flag is cleared as the thread's last step, so this join waits only for the thread to
    // exit.
    JoinStandbyFlush();
    CloseVideoDecoder(&standby_);
}

// Drops the pictures still in flight without making the caller wait for the frame threads to
// finish them. On success context_ is a context with nothing queued and standby_ is the old one
// being flushed; on false context_ stays as it was, with its pictures. Only frame threading with
// packets in flight qualifies.
bool AvCodecWrapper::SwapForStandby() {
    if (context_ == nullptr || codec_ == nullptr || !inFlight_ ||
        context_->active_thread_type != FF_THREAD_FRAME)
        return false;
    JoinStandbyFlush(); // the flush before: long done unless groups are given up back to back
    // A kept standby is reused only if it would decode just as context_ does: same codec and
    // thread count, frame threading, and at least the reorder depth now required.
    if (standby_ != nullptr && (standby_->codec != context_->codec ||
                                standby_->thread_count != context_->thread_count ||
                                standby_->active_thread_type != FF_THREAD_FRAME ||
                                standby_->has_b_frames < reorderDepth_))
        CloseVideoDecoder(&standby_);
    if (standby_ == nullptr)
        standby_ = OpenVideoDecoder(codec_, context_->thread_count, reorderDepth_);
    if (standby_ == nullptr || standby_->thread_count != context_->thread_count) {
        CloseVideoDecoder(&standby_);
        return false;
    }
    std::swap(context_, standby_);
    // Set before the thread starts, so ReleaseStandby cannot take a flush that is about to run for
    // one that has ended.
    standbyFlushing_.store(true);
    try {
        // The context pointer is captured by value, so the thread does not depend on the standby_
        // member.
        standbyFlush_ = std::thread([this, context = standby_] {
            avcodec_flush_buffers(context);
            standbyFlushing_.store(false);
        });
    } catch (const std::system_error&) {
        // Without a thread the flush runs here: the caller waits, but the state afterwards is the
        // same.
        avcodec_flush_buffers(standby_);
        standbyFlushing_.store(false);
    }
    flushed_ = false;
    inFlight_ = false;
    return true;
}

// Returns 1 with a picture in frame_, 0 when none is ready yet, and -1 on an error; null data
// drains the decoder. consumed ends up false only when the decoder was full and a picture came out
// in the same call: the packet was not taken and has to be offered again.
int AvCodecWrapper::DecodePacket(const uint8_t* data, size_t size, bool* consumed) {
    *consumed = true;
    if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr)
        return -1;
    bool refused = false;
    if (data != nullptr) {
        // The packet's size field is an int, and the padding added to it must not overflow either.
        if (size == 0 || size > size_t(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
            return -1;
        if (flushed_) { // new input after the end of a stream: start over
            // A drained context answers new packets with AVERROR_EOF until its buffers are
            // flushed.
            avcodec_flush_buffers(context_);
            flushed_ = false;
            inFlight_ = false;
        }
        // Not reference counted: libavcodec copies the bytes into a padded buffer of its own.
        packet_->data = const_cast<uint8_t*>(data);
        packet_->size = static_cast<int>(size);
        const int sent = avcodec_send_packet(context_, packet_);
        // The bytes belong to the caller, so packet_ must not keep pointing at them after the
        // send.
        packet_->data = nullptr;
        packet_->size = 0;
        if (sent == AVERROR(EAGAIN)) {
            *consumed = false;
        } else if (sent < 0) {
            // Not an immediate failure: a picture from earlier packets may still be ready, and the
            // error is reported only if none comes out.
            refused = true;
        } else {
            inFlight_ = true;
        }
    } else if (!flushed_) {
        // The null packet starts draining and is sent once; later calls with null data only fetch
        // the next delayed picture.
        avcodec_send_packet(context_, nullptr);
        flushed_ = true;
    }
    av_frame_unref(frame_);
    int received = avcodec_receive_frame(context_, frame_);
    while (received == 0 && frame_->pts == kLeadInPts) { // a picture of the lead-in
        av_frame_unref(frame_);
        received = avcodec_receive_frame(context_, frame_);
    }
    if (received == 0) {
        // ThreadsFor uses the size of the last delivered picture when it next weighs the work.
        streamWidth_ = frame_->width;
        streamHeight_ = frame_->height;
        DecoderActivity::Touch(this);
        // A flushed standby keeps the picture buffers of its threads (at 4K with eight threads
        // over 100 MiB) until it is closed; once this context delivers, the standby's flush
        // has long had time to end, and a later give-up opens a fresh one.
        if (standby_ != nullptr)
            ReleaseStandby();
        return 1;
    }
    *consumed = true; // nothing came out: never offer the same packet forever
    if (received == AVERROR_EOF)
        inFlight_ = false; // every picture sent has come out
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
        return refused ? -1 : 0;
    return -1;
}

// Speaks of the picture DecodePacket left in frame_, so it has to be asked before the next packet
// unreferences it.
bool AvCodecWrapper::PictureConcealed() const {
    return frame_ != nullptr && frame_->data[0] != nullptr &&
           (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0);
}

// Returns 0 with a picture in out, -1 when there is no input or no picture yet, and -2 on bad
// arguments, a decoding error or a failed conversion.
int AvCodecWrapper::Decode(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat) {
    if (in == nullptr || out == nullptr || in->GetPayload() == nullptr)
        return -2;
    const uint32_t remaining = in->GetRemaining();
    if (remaining == 0)
        return -1;
    bool consumed = true;
    const int r = DecodePacket(in->GetReadPointer(), remaining, &consumed);
    // All remaining bytes went in as one packet. A broken packet is consumed too, so it is
    // skipped; one the full decoder did not take stays in the input for the next call.
    if (consumed)
        in->Consume(static_cast<int>(remaining));
    if (r < 0)
        return -2;
    if (r == 0)
        return -1;
    return ConvertFrame(out, outputFormat) ? 0 : -2;
}

// Each call yields one delayed picture; -1 means that none is left or that decoding or conversion
// failed.
int AvCodecWrapper::Flush(DecodedVideoFrame* out, int outputFormat) {
    if (out == nullptr)
        return -1;
    bool consumed = true;
    if (DecodePacket(nullptr, 0, &consumed) != 1)
        return -1;
    return ConvertFrame(out, outputFormat) ? 0 : -1;
}

// Halves while the height stays at or above maxHeight_: 2160 with a limit of 540 passes at 1080
// and 540 and gives 4, so the result is never lower than the limit through this factor.
int AvCodecWrapper::PackedReduction() const {
    int f = 1;
    if (maxHeight_ > 0 && frame_ != nullptr) {
        for (int g = frame_->height / 2; g >= maxHeight_; g /= 2)
            f *= 2;
    }
    return f;
}

int AvCodecWrapper::PlanarReduction() const {
    int f = 1;
    if (planarTargetHeight_ > 0 && frame_ != nullptr) {
        // The comparison is strict here: 2160 with a target of 540 passes at 1080 but stops at
        // 540, giving 2 where PackedReduction would give 4.
        for (int d = frame_->height / 2; planarTargetHeight_ < d; d /= 2)
            f *= 2;
    }
    return f;
}

int AvCodecWrapper::ConversionFormat(DecodedVideoFrame* out, int flags) const {
    if (out == nullptr)
        return 0;
    const int format = AvFrameConverter::FormatFromFlags(flags);
    if (frame_ == nullptr || frame_->data[0] == nullptr || format == 0) {
        // With no picture or an unknown format the output is emptied, so it cannot show an earlier
        // picture.
        out->SetFormat(0, 0, FRAME_FORMAT_NONE);
        return 0;
    }
    return format;
}

bool AvCodecWrapper::ConvertFrame(DecodedVideoFrame* out, int outputFormat) {
    const int format = ConversionFormat(out, outputFormat);
    if (format == 0)
        return false;
    if (format != FRAME_FORMAT_I420)
        return ConvertPacked(out, format);
    return converter_.Convert(frame_, out, format, PlanarReduction());
}

bool AvCodecWrapper::ConvertPacked(DecodedVideoFrame* out, int format) {
    const bool fitted = fitWidth_ > 0 && fitHeight_ > 0;
    // The order decides. The display conversion takes no reduction factor, so without a fit size
    // it serves only pictures that need no halving; a fit size in turn takes precedence over
    // halving.
    if (compactDisplay_ && format != FRAME_FORMAT_BGR24 && (fitted || PackedReduction() == 1))
        return converter_.ConvertForDisplay(frame_, out, format, fitted ? fitWidth_ : 0, fitted ? fitHeight_ : 0);
    if (fitted)
        return converter_.ConvertFitted(frame_, out, format, fitWidth_, fitHeight_);
    return converter_.Convert(frame_, out, format, PackedReduction());
}

// With false, divX and divY are not written and outW and outH hold the context's own size.
// scaleFactor_ is updated either way.
bool AvCodecWrapper::ComputeScaleDivisors(int* divX, int* divY, int* outW, int* outH) {
    const int width = context_ ? context_->width : 0;
    const int height = context_ ? context_->height : 0;
    *outW = width;
    *outH = height;
    float s = 1.0f;
    if (width > 0 && height > 0 && width >= maxWidth_ && height >= maxHeight_) {
        const float sh = float(maxHeight_) / float(height), sw = float(maxWidth_) / float(width);
        // The larger factor wins, so the picture is shrunk less. A maxWidth_ of -1 makes sw
        // negative and leaves the choice to the height.
        s = sh > sw ? sh : sw;
    }
    scaleFactor_ = s;
    float m = float(maxWidth_);
    if (s > 0.0f && s < 1.0f)
        m = maxWidth_ == -1 ? float(width) * s : float(maxWidth_) * s;
    if (m == -1.0f || m >= float(width) || m <= 0.0f)
        return false;
    // For 1920x1080 with maxWidth_ -1 and maxHeight_ 540, s is 0.5, m is 960 and d is 2; outW goes
    // from 961 up to 964, the next multiple of 4, and outH is 541.
    const int d = int(float(width) / m + 0.5f);
    if (d <= 1)
        return false;
    *divX = *divY = d;
    *outW = width / d + 1;
    if (*outW % 4)
        *outW += 4 - *outW % 4;
    *outH = height / d + 1;
    return true;
}

// Brings a picture to full-range I420, which source layout 12 marks, so one already marked returns
// at once. The result is built in workPicture_ and swapped in at the end; a failure leaves the
// picture as it was.
bool AvCodecWrapper::ConvertToYUVJ420P(DecodedVideoFrame* picture) {
    if (picture == nullptr)
        return false;
    const int format = picture->GetFormat();
    const int width = int(picture->GetWidth()), height = int(picture->GetHeight());
    if (format == FRAME_FORMAT_I420 && picture->GetSourcePixelLayout() == 12)
        return true;
    // I420 chroma planes hold (width/2) x (height/2) samples: only even sizes convert whole.
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || picture->GetPlane0() == nullptr)
        return false;
    AVPixelFormat source;
    const uint8_t* planes[4] = {picture->GetPlane0(), nullptr, nullptr, nullptr};
    int strides[4] = {int(picture->GetStride()), 0, 0, 0};
    int range = 0;
    switch (format) {
    case FRAME_FORMAT_BGR24:
        source = AV_PIX_FMT_BGR24;
        break;
    case FRAME_FORMAT_RGB32:
        source = AV_PIX_FMT_RGBA;
        break;
    case FRAME_FORMAT_BGR32:
        source = AV_PIX_FMT_BGR0;
        break;
    case FRAME_FORMAT_I420:
        source = AV_PIX_FMT_YUV420P;
        // Plane 2 holds Cb and plane 1 holds Cr, while libswscale expects Cb first; in the usual
        // order red and blue would trade places.
        planes[1] = picture->GetPlane2Data();
        planes[2] = picture->GetPlane1Data();
        strides[1] = strides[2] = width / 2;
        break;
    case FRAME_FORMAT_NV12:
        source = AV_PIX_FMT_NV12;
        planes[1] = picture->GetPlane1Data();
        strides[1] = width;
        // Layout 12 on NV12 means the samples are full range already, so they must not be
        // stretched again.
        range = picture->GetSourcePixelLayout() == 12;
        break;
    default:
        return false;
    }
    if ((format == FRAME_FORMAT_I420 && (!planes[1] || !planes[2])) ||
        (format == FRAME_FORMAT_NV12 && !planes[1])) {
        return false;
    }
    SwsContext* sws = sws_getContext(width, height, source, width, height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    if (sws == nullptr)
        return false;
    const int* table = sws_getCoefficients(SWS_CS_DEFAULT);
    // The 1 after the second table asks for full-range output; 1 << 16 is 1.0 in 16.16 fixed
    // point, leaving contrast and saturation unchanged.
    sws_setColorspaceDetails(sws, table, range, table, 1, 0, 1 << 16, 1 << 16);
    DecodedVideoFrame& work = *workPicture_;
    work.SetFormat(width, height, FRAME_FORMAT_I420);
    uint8_t *y = nullptr, *cr = nullptr, *cb = nullptr;
    bool ok = work.GetPlaneY(&y) == DecodedVideoFrame::kOk && work.GetPlane1(&cr) == DecodedVideoFrame::kOk &&
              work.GetPlane2(&cb) == DecodedVideoFrame::kOk && y && cr && cb;
    if (ok) {
        uint8_t* dst[4] = {y, cb, cr, nullptr};
        int dstStrides[4] = {width, width / 2, width / 2, 0};
        ok = sws_scale(sws, planes, strides, 0, height, dst, dstStrides) > 0;
    }
    sws_freeContext(sws);
    if (!ok)
        return false;
    picture->Swap(work);
    picture->SetSourcePixelLayout(12);
    return true;
}

// Replaces the picture by its JPEG bytes and returns their number, or 0 on failure. The conversion
// to full-range I420 happens in place first, so a later failure can leave the picture converted
// but not compressed.
int AvCodecWrapper::EncodeJpeg(DecodedVideoFrame* picture) {
    if (picture == nullptr)
        return 0;
    const int width = int(picture->GetWidth()), height = int(picture->GetHeight());
    if (width < 1 || width > 65500 || height < 1 || height > 65500)
        return 0;
    if (!ConvertToYUVJ420P(picture))
        return 0;
    if (jpegEncoder_ == nullptr)
        jpegEncoder_ = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (jpegEncoder_ == nullptr)
        return 0;
    AVCodecContext* encoder = nullptr;
    {
        // Held for opening the encoder and again for freeing it, but not while encoding, so other
        // codecs can be opened meanwhile.
        CriticalSectionLock lock(FFmpegCodecLock());
        encoder = avcodec_alloc_context3(jpegEncoder_);
        if (encoder == nullptr)
            return 0;
        encoder->width = width;
        encoder->height = height;
        encoder->bit_rate = 2000;
        // Opening a video encoder fails without a time base, even for a single still picture.
        encoder->time_base = AVRational{1, 30};
        encoder->gop_size = 10;
        encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
        encoder->flags |= AV_CODEC_FLAG_QSCALE; // fixed quality, not the bit rate
        encoder->global_quality = 30;
        encoder->compression_level = 18;
        encoder->thread_count = 1;
        if (avcodec_open2(encoder, jpegEncoder_, nullptr) < 0) {
            avcodec_free_context(&encoder);
            return 0;
        }
    }
    int size = 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (frame && packet) {
        frame->format = AV_PIX_FMT_YUVJ420P;
        frame->width = width;
        frame->height = height;
        frame->pts = 1;
        frame->quality = encoder->global_quality;
        // The frame only borrows the picture's planes, with no buffer references, so av_frame_free
        // leaves them alone.
        frame->data[0] = picture->GetPlane0();
        frame->linesize[0] = int(picture->GetStride());
        frame->data[1] = picture->GetPlane2Data();
        frame->linesize[1] = int(picture->GetChromaStride2());
        frame->data[2] = picture->GetPlane1Data();
        frame->linesize[2] = int(picture->GetChromaStride1());
        // One send and one receive are enough: with a single thread the MJPEG encoder returns each
        // picture without delay.
        if (avcodec_send_frame(encoder, frame) >= 0 && avcodec_receive_packet(encoder, packet) >= 0 &&
            packet->size > 0) {
            uint8_t* buffer = nullptr;
            if (picture->AllocBuffer(uint64_t(packet->size), &buffer) == DecodedVideoFrame::kOk && buffer) {
                std::memcpy(buffer, packet->data, size_t(packet->size));
                // The compressed data is described as 1 wide and packet->size high, so the height
                // carries the byte count.
                picture->SetFormat(1, packet->size, FRAME_FORMAT_COMPRESSED_JPEG);
                size = packet->size;
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    {
        CriticalSectionLock lock(FFmpegCodecLock());
        avcodec_free_context(&encoder);
    }
    return size;
}

int AvCodecWrapper::GetCodecGopSize() const { return context_ ? context_->gop_size : 1; }
