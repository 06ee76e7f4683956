/*
 * Passes frame payloads to the decoder and its pictures back to the owner. current_ ties a picture
 * to its frame: Decode holds it for one call, DecodePrefetched leaves it set for later parsing.
 * OnFrame is the static bridge from the decoder's callback to the object.
 */
#include "engine/decode/mxpeg_wrapper.h"

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/bitstream_scan.h"
#include "engine/decode/mxpeg_decoder.h"
#include "engine/decode/vs_mxpeg_callback.h"

MxPegWrapper::MxPegWrapper(CVSMxPEGCallback* owner, bool fillFrameBuffer)
    : owner_(owner), decoder_(CreateMxPEGDecoder()) {
    SetFrameCallback(decoder_, &MxPegWrapper::OnFrame, this);
    decoder_->SetFillFrameBuffer(fillFrameBuffer);
}

const AVFrame* MxPegWrapper::CurrentPicture() const {
    return inCallback_ ? decoder_->LastPicture() : nullptr;
}

MxPegWrapper::~MxPegWrapper() { Destroy(decoder_); }

bool MxPegWrapper::Decode(EncodedVideoFrame* in) {
    Prefetch(decoder_, nullptr, 0); // prefetched bytes belong to the frame given before
    if (in == nullptr)
        return true;
    current_ = in;
    const uint32_t remaining = in->GetRemaining();
    if (in->GetReadPointer() != nullptr && remaining > 0) {
        Feed(decoder_, in->GetReadPointer(), remaining);
        // The whole remainder is consumed whatever Feed completed, so a cut-off picture at the end
        // is not carried into the next payload.
        in->Consume(static_cast<int>(remaining));
    }
    if (owner_)
        owner_->OnMxPEGBufferDone(in);
    current_ = nullptr;
    return true;
}

bool MxPegWrapper::DecodePrefetched(EncodedVideoFrame* in) {
    current_ = in;
    if (in == nullptr) {
        // A null frame drops the pending bytes, so no later picture can be reported against the
        // frame given before.
        Prefetch(decoder_, nullptr, 0);
        return true;
    }
    const int prefetched = Prefetch(decoder_, in->GetReadPointer(), in->GetRemaining());
    in->Consume(prefetched);
    return true;
}

// The leading :: selects the free function; without it the name would find this member first.
int MxPegWrapper::ParsePrefetched() { return ::ParsePrefetched(decoder_); }

int MxPegWrapper::CountJpegSoi(const uint8_t* data, size_t length) { return ::CountJpegSoi(data, length); }

int MxPegWrapper::OnFrame(const uint8_t* pixels, int width, int height, void* user) {
    auto* self = static_cast<MxPegWrapper*>(user);
    // Opens CurrentPicture to the owner for just the length of its callback.
    self->inCallback_ = true;
    if (self->owner_)
        self->owner_->OnMxPEGFrame(self->current_, pixels, width, height);
    self->inCallback_ = false;
    return 0;
}
