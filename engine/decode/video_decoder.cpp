/*
 * Decodes one compressed frame picture by picture: DecodeFrame keeps the state of the current
 * frame between calls and hands each call to the branch for the frame's type. MPEG-4 and H.26x
 * branches pull the next picture straight from their decoder, while the MxPEG branch decodes the
 * whole payload on the first call and then serves a queue filled by OnMxPEGFrame. The branches
 * share newFrame_, which tells them to reset their decoder and count the pictures, and done_,
 * which makes further calls for the same frame return -1. They rely on DecodeFrame having set
 * newFrame_ for the call.
 */
#include "engine/decode/video_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/bitstream_scan.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/mxpeg_wrapper.h"
#include "engine/util/logger.h"

CVideoDecoder::CVideoDecoder() {
    // The export's worker decodes beside playback at the lowest priority; what threads an
    // export may take is the export's own choice, so it stays on one.
    mpeg4_.SetThreadCount(1);
    h26x_.SetThreadCount(1);
}

CVideoDecoder::~CVideoDecoder() {
    ClearPending();
    // The wrapper holds `this` as its callback target. Members are destroyed in reverse order of
    // declaration, so without this reset pending_ and mxpegConverter_ would be gone before the
    // wrapper is.
    mxpeg_.reset();
}

void CVideoDecoder::ClearPending() { pending_.clear(); }

int CVideoDecoder::DecodeFrame(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                               int maxHeight) {
    if (in == nullptr || out == nullptr)
        return -1;
    // A frame is recognised by its index alone, not by its address: indices 7, 7, 8 mean new,
    // continued, new. Two different frames with equal indices in a row would count as one.
    newFrame_ = in->GetIndex() != lastSourceIndex_;
    if (newFrame_) {
        Logger::Log(1, std::string("CVideoDecoder::DecodeFrame new frame\n"));
        done_ = false;
        damaged_ = false;
        pictureCount_ = 0;
    } else if (done_) {
        return -1;
    }
    lastSourceIndex_ = in->GetIndex();
    // Cleared before the branch runs, so that after a failure or a picture of another type
    // TakeView cannot hand out an earlier H.26x picture.
    view_ = false;
    switch (in->GetType()) {
    case FRAMETYPE_JPEG:
        return DecodeJpeg(in, out, outputFormat, maxWidth, maxHeight);
    case FRAMETYPE_MPEG4:
        return DecodeMpeg4(in, out, outputFormat, maxWidth, maxHeight);
    case FRAMETYPE_H264:
        return DecodeH264(in, out, outputFormat, maxWidth, maxHeight);
    case FRAMETYPE_H263:
        return DecodeH263(in, out, outputFormat, maxWidth, maxHeight);
    case FRAMETYPE_H265:
        return DecodeH265(in, out, outputFormat, maxWidth, maxHeight);
    case FRAMETYPE_MXPEG:
        return DecodeMxPEG(in, out, outputFormat, maxWidth, maxHeight);
    default:
        done_ = true;
        return -1;
    }
}

int CVideoDecoder::DecodeJpeg(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                              int maxHeight) {
    // A JPEG frame holds one picture, so the frame is finished before the decode is tried: the
    // second call returns -1 whether this one succeeds or fails.
    done_ = true;
    pictureCount_ = 1;
    jpeg_.SetCodecId(AV_CODEC_ID_MJPEG);
    jpeg_.SetMaxSize(maxWidth, maxHeight);
    if (jpeg_.Decode(in, out, outputFormat) != 0)
        return -1; // no picture for a failed decode
    damaged_ = jpeg_.PictureConcealed();
    out->SetTimes(in->GetStart(), in->GetEnd(), in->GetIndex());
    // Reads the start back from `out`, so it has to follow SetTimes.
    if (in->HasDisplayTimes())
        out->SetDisplayTimes(out->GetStart(), in->GetDisplayEnd());
    out->SetFrameType(FRAMETYPE_JPEG);
    return 1;
}

int CVideoDecoder::DecodeMpeg4(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat,
                               int /*maxWidth*/, int /*maxHeight*/) {
    if (newFrame_) {
        mpeg4_.Reset();
        // Counted before Decode, which moves the read position through the payload.
        CountPicturesMpeg4(in);
    }
    if (mpeg4_.Decode(in, out, outputFormat) == 1) {
        // Damage is sticky within a group: if picture 3 was concealed, picture 4 stays flagged
        // even when it decodes without concealment. Only a new frame clears the flag in
        // DecodeFrame.
        damaged_ = damaged_ || mpeg4_.PictureConcealed();
        out->SetFrameType(FRAMETYPE_MPEG4);
        return 1;
    }
    done_ = true;
    return -1;
}

int CVideoDecoder::DecodeH26x(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                              int maxHeight, int codecId) {
    const bool first = newFrame_;
    if (newFrame_) {
        h26x_.Reopen();
        h26x_.SetCodecId(codecId);
        CountPicturesFfmpeg(in);
        leadingSkipped_ = 0;
    }
    h26x_.SetMaxSize(maxWidth, maxHeight);
    if (!h26x_.SyncToKeyFrame(in)) {
        done_ = true;
        return -1;
    }
    if (first && codecId == AV_CODEC_ID_HEVC && in->GetPayload() != nullptr) {
        // Leading pictures of a group that starts at a CRA picture decode with the group before,
        // which the group source reads again for them.
        beforeFrame_.Clear();
        // The tests run left to right, so the source is asked only for a group that needs it and
        // never for a negative index: frame 12 asks for group 11, frame 0 for none. If any test
        // fails, PrepareGroup gets a null pointer and works without a lead-in.
        const bool led = CMpeg4Decoder::WantsGroupBefore(in) && in->GetIndex() > 0 && groupSource_ &&
                         groupSource_(in->GetIndex() - 1, &beforeFrame_) && beforeFrame_.GetPayload() != nullptr;
        leadingSkipped_ = h26x_.PrepareGroup(in, led ? &beforeFrame_ : nullptr);
    }
    // Starting at -1 sends a used-up payload straight to Drain. With one picture held back, the
    // call after the last payload picture gets 0 from Drain, and the next one gets a non-zero
    // result and ends the frame. A Decode result other than 0 and -1 ends it without draining.
    int r = -1;
    if (in->GetRemaining() > 0)
        r = h26x_.Decode(in, out, outputFormat);
    // -1: the payload is used up; the pictures held back for reordering follow, each once.
    if (r == -1)
        r = h26x_.Drain(in, out, outputFormat);
    if (r != 0) {
        done_ = true;
        return -1;
    }
    damaged_ = damaged_ || h26x_.PictureConcealed();
    view_ = true;
    out->SetFrameType(in->GetType());
    return 0;
}

int CVideoDecoder::DecodeH264(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                              int maxHeight) {
    return DecodeH26x(in, out, outputFormat, maxWidth, maxHeight, AV_CODEC_ID_H264);
}

int CVideoDecoder::DecodeH263(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                              int maxHeight) {
    return DecodeH26x(in, out, outputFormat, maxWidth, maxHeight, AV_CODEC_ID_H263);
}

int CVideoDecoder::DecodeH265(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                              int maxHeight) {
    return DecodeH26x(in, out, outputFormat, maxWidth, maxHeight, AV_CODEC_ID_HEVC);
}

int CVideoDecoder::DecodeMxPEG(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat,
                               int /*maxWidth*/, int /*maxHeight*/) {
    // The pictures are converted straight from the decoder's picture in the wanted format.
    if (!mxpeg_)
        mxpeg_ = std::make_unique<MxPegWrapper>(this, /*fillFrameBuffer=*/false);
    if (newFrame_) {
        ClearPending();
        const int format = AvFrameConverter::FormatFromFlags(outputFormat);
        // Must be set before Decode, because OnMxPEGFrame reads it for each picture that it
        // queues. Flags that give no format fall back to RGB32.
        pendingFormat_ = format != 0 ? format : FRAME_FORMAT_RGB32;
        mxpeg_->Decode(in);
        pictureCount_ = static_cast<int>(pending_.size());
    }
    // The queue alone decides the end: with three pictures queued, three calls return 1 and the
    // fourth returns -1. A payload that queued nothing ends at once.
    if (pending_.empty()) {
        done_ = true;
        return -1;
    }
    // Ownership is taken before pop_front, which destroys the list element.
    std::unique_ptr<DecodedVideoFrame> picture = std::move(pending_.front());
    pending_.pop_front();
    out->Swap(*picture); // planes, size, format and aspect; then the remaining picture facts
    // These facts are read from `picture` after the swap, so they depend on Swap leaving them
    // where they were.
    out->SetDecodedSize(picture->GetDecodedWidth(), picture->GetDecodedHeight());
    out->SetPreReductionAspectDenominator(0);
    out->SetKeyPicture(picture->IsKeyPicture());
    out->SetSourcePixelLayout(picture->GetSourcePixelLayout());
    out->SetFrameType(FRAMETYPE_MXPEG);
    out->SetTimes(picture->GetRecordedStart(), picture->GetRecordedEnd(), picture->GetSourceIndex());
    return 1;
}

void CVideoDecoder::CountPicturesFfmpeg(EncodedVideoFrame* in) { pictureCount_ = ::CountPictures(in); }

void CVideoDecoder::CountPicturesMpeg4(EncodedVideoFrame* in) { pictureCount_ = CountMarkers(in); }

void CVideoDecoder::CountPicturesMxPEG(EncodedVideoFrame* in) {
    // Counts in the remainder only, and gives 0 until the first MxPEG frame has created the
    // wrapper. DecodeMxPEG takes its count from the queue instead.
    pictureCount_ = mxpeg_ && in ? MxPegWrapper::CountJpegSoi(in->GetReadPointer(), in->GetRemaining()) : 0;
}

// Queues one finished picture in pendingFormat_, converted from the decoder's own picture when
// there is one, else copied from `pixels`. A picture that fails on the way is dropped and so is
// missing from the count too.
void CVideoDecoder::OnMxPEGFrame(EncodedVideoFrame* source, const uint8_t* pixels, int width, int height) {
    Logger::Log(1, std::string("mxpeg frame callback\n"));
    if (source == nullptr || width <= 0 || height <= 0)
        return;
    auto picture = std::make_unique<DecodedVideoFrame>();
    const AVFrame* decoded = mxpeg_ ? mxpeg_->CurrentPicture() : nullptr;
    if (decoded != nullptr) {
        if (!mxpegConverter_.Convert(decoded, picture.get(), pendingFormat_, 1))
            return;
    } else {
        // Pixels of the frame buffer: rows (width rounded up to 16) x 4 bytes apart.
        if (pixels == nullptr)
            return;
        picture->SetFormat(width, height, FRAME_FORMAT_RGB32);
        uint8_t* dst = nullptr;
        if (picture->GetBuffer32(&dst) != DecodedVideoFrame::kOk || dst == nullptr)
            return;
        // Source rows may be longer than picture rows: a width of 1000 gives a stride of 1008 x 4
        // = 4032 bytes, of which 4000 are copied. Copying the buffer in one piece would skew such
        // a picture.
        const size_t sourceStride = size_t((width + 15) / 16 * 16) * 4, rowBytes = size_t(width) * 4;
        for (int r = 0; r < height; ++r)
            std::memcpy(dst + r * rowBytes, pixels + r * sourceStride, rowBytes);
        picture->SetDecodedSize(width, height);
        picture->SetSourcePixelLayout(-1);
        if (pendingFormat_ == FRAME_FORMAT_I420 && picture->ConvertRGB32ToI420() != DecodedVideoFrame::kOk)
            return;
        // I420 is converted within the same frame, but ToBGR writes to a separate buffer, so a
        // second frame is filled and then takes the place of the first.
        if (pendingFormat_ == FRAME_FORMAT_BGR24) {
            auto bgr = std::make_unique<DecodedVideoFrame>();
            bgr->SetFormat(width, height, FRAME_FORMAT_BGR24);
            uint8_t* b = nullptr;
            if (bgr->GetBufferBGR(&b) != DecodedVideoFrame::kOk || b == nullptr || !picture->ToBGR(b))
                return;
            bgr->SetDecodedSize(width, height);
            bgr->SetSourcePixelLayout(-1);
            picture = std::move(bgr);
        }
    }
    picture->SetFrameType(FRAMETYPE_MXPEG);
    picture->SetTimes(source->GetStart(), source->GetEnd(), source->GetIndex());
    pending_.push_back(std::move(picture));
}

// Nothing is left to do here, since OnMxPEGFrame has already queued each picture.
void CVideoDecoder::OnMxPEGBufferDone(EncodedVideoFrame* /*source*/) {}
