#include "engine/decode/umc_mpeg4_wrapper.h"

#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/bitstream_scan.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/util/logger.h"

UmcMpeg4Wrapper::UmcMpeg4Wrapper() { codecId_ = AV_CODEC_ID_MPEG4; }

UmcMpeg4Wrapper::~UmcMpeg4Wrapper() { Reset(); }

void UmcMpeg4Wrapper::Reset() {
    outputFormat_ = -1;
    initialised_ = false;
    CloseCodec();
}

bool UmcMpeg4Wrapper::SetUp(EncodedVideoFrame* in, int flags, bool group) {
    const size_t config = FindMpeg4ConfigStart(in->GetReadPointer(), in->GetRemaining());
    if (config == kNoPosition)
        return false;
    in->Consume(static_cast<int>(config));
    const int threads = group ? ThreadsFor(CountMpeg4Vops(in->GetReadPointer(), in->GetRemaining())) : 1;
    OpenCodec(avcodec_find_decoder(AV_CODEC_ID_MPEG4), threads);
    packetNumber_ = 0;
    pictureTime_ = -1.0f;
    if (context_ == nullptr) {
        Logger::Log(1, std::string("was a keyframe, but unable to init decoder\n"));
        Reset();
        return true;
    }
    outputFlags_ = flags;
    outputFormat_ = AvFrameConverter::FormatFromFlags(flags);
    initialised_ = true;
    return true;
}

bool UmcMpeg4Wrapper::Complete(DecodedVideoFrame* out, int outputFormat) {
    if (outputFormat != outputFlags_) {
        outputFlags_ = outputFormat;
        outputFormat_ = AvFrameConverter::FormatFromFlags(outputFormat);
    }
    const bool converted = outputFormat_ == FRAME_FORMAT_I420
                               ? converter_.Convert(frame_, out, outputFormat_, 1)
                               : ConvertPacked(out, outputFormat_);
    if (!converted)
        return false;
    out->SetKeyPicture(frame_->pict_type == AV_PICTURE_TYPE_I);
    pictureTime_ = -1.0f;
    if (frame_->pts != AV_NOPTS_VALUE && context_->framerate.num > 0 && context_->framerate.den > 0) {
        pictureTime_ = float(double(frame_->pts) * context_->framerate.den / context_->framerate.num);
    }
    return true;
}

int UmcMpeg4Wrapper::DecodeNext(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat) {
    while (in->GetRemaining() > 0) {
        const uint8_t* data = in->GetReadPointer();
        const size_t remaining = in->GetRemaining();
        const size_t length = FindMpeg4PacketEnd(data, remaining, 0);
        packet_->pts = packetNumber_;
        bool consumed = true;
        const int r = DecodePacket(data, length, &consumed);
        if (consumed) {
            in->Consume(static_cast<int>(length));
            ++packetNumber_;
        }
        if (r == 1)
            return Complete(out, outputFormat) ? 1 : 0;
    }
    return 0;
}

int UmcMpeg4Wrapper::Decode(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat) {
    if (in == nullptr || out == nullptr || in->GetPayload() == nullptr)
        return 0;
    if (!initialised_) {
        if (!SetUp(in, outputFormat, true)) {
            Logger::Log(1, std::string("not a keyframe\n"));
            Reset();
            return 0;
        }
        if (!initialised_)
            return -1;
    }
    if (DecodeNext(in, out, outputFormat) == 1)
        return 1;
    // The payload is used up: the pictures held back for reordering, each once.
    bool consumed = true;
    if (DecodePacket(nullptr, 0, &consumed) == 1 && Complete(out, outputFormat))
        return 1;
    out->SetFormat(0, 0, FRAME_FORMAT_NONE);
    return 0;
}

int UmcMpeg4Wrapper::InitAtKeyFrame(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat) {
    if (in == nullptr || out == nullptr || in->GetPayload() == nullptr)
        return 0;
    if (!initialised_) {
        if (!SetUp(in, outputFormat, false)) {
            char text[32];
            std::snprintf(text, sizeof text, "marker %.2X\n",
                          in->GetRemaining() > 3 ? in->GetReadPointer()[3] : 0u);
            Logger::Log(1, std::wstring(text, text + std::char_traits<char>::length(text)));
            Logger::Log(1, std::string("not a keyframe\n"));
            Reset();
            return 0;
        }
        if (!initialised_)
            return -1;
    } else {
        const size_t code = FindStartCodeFrom(in->GetReadPointer(), in->GetRemaining(), 0);
        in->Consume(static_cast<int>(code == kNoPosition ? in->GetRemaining() : code));
    }
    if (DecodeNext(in, out, outputFormat) == 1)
        return 1;
    Logger::Log(1, std::string("unexpected data in stream\n"));
    out->SetFormat(0, 0, FRAME_FORMAT_NONE);
    Reset();
    return -1;
}

int UmcMpeg4Wrapper::GetLastFrame(DecodedVideoFrame* out) {
    if (!initialised_) {
        Logger::Log(1, std::string("Calling GetLastFrame with an uninitialized decoder\n"));
        Reset();
        return -1;
    }
    if (out == nullptr)
        return 0;
    bool consumed = true;
    if (DecodePacket(nullptr, 0, &consumed) == 1 && Complete(out, outputFlags_))
        return 1;
    return 0;
}
