#include "engine/decode/umc_mpeg4_wrapper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/bitstream_scan.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/util/logger.h"

namespace {

constexpr uint8_t kVopStartCode = 0xB6;
// Bytes of configuration headers read at most (they are a few dozen bytes, with user data a few
// hundred): a remainder without a VOP is not copied whole.
constexpr size_t kMaxHeaderBytes = size_t(1) << 20;

// Whether the configuration at data[0] gives the stream's picture size, as libavcodec's MPEG-4
// header parser (the one its demuxers use) reads it: the headers up to the first VOP (visual
// object sequence, video object, VOL, user data) are parsed on a context of their own, so that
// the decoder's context is not touched. False when they hold no VOL that the parser reads, or
// one without a rectangular picture of a size above 0.
bool HasStreamInfo(const uint8_t* data, size_t length) {
    size_t end = std::min(length, kMaxHeaderBytes);
    for (size_t at = FindStartCodeFrom(data, end, 0); at != kNoPosition; at = FindStartCodeFrom(data, end, at + 3)) {
        if (data[at + 3] == kVopStartCode) {
            end = at;
            break;
        }
    }
    // The parser reads whole words: the copy carries the padding libavcodec requires.
    std::vector<uint8_t> headers(end + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(headers.data(), data, end);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG4);
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    bool found = false;
    if (parser != nullptr && context != nullptr) {
        context->codec_type = AVMEDIA_TYPE_VIDEO;
        context->codec_id = AV_CODEC_ID_MPEG4;
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        uint8_t* output = nullptr;
        int outputSize = 0;
        av_parser_parse2(parser, context, &output, &outputSize, headers.data(), static_cast<int>(end),
                         AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        found = context->width > 0 && context->height > 0;
    }
    av_parser_close(parser);
    avcodec_free_context(&context);
    return found;
}

} // namespace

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
    // Stream information: a key picture whose VOL gives no picture size cannot be decoded.
    if (!HasStreamInfo(in->GetReadPointer(), in->GetRemaining())) {
        Logger::Log(1, std::string("was a keyframe, initialized decoder, but failed to get info\n"));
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
