/*
 * Decodes H.264 payloads one picture per call, after a key frame has set the decoder up. SetUp
 * opens the codec and reads the picture size, NextPicture cuts packets and feeds them until a
 * picture appears, and Complete converts it. _gotInfo is the shared gate: Decode and
 * DecodeKeyFrame demand parameter sets while it is false, and GetLastFrame closes it again.
 * Callers repeat Decode on the same frame to get its further pictures.
 */
#include "engine/decode/umc_h264_wrapper.h"

#include <climits>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/bitstream_scan.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/util/logger.h"

namespace {

void Log(const char* text) { Logger::Log(1, std::string(text)); }

// The coded picture size that the parameter sets of `data` announce, read by libavcodec's H.264
// parser (it needs a slice after them); false when they give none.
bool ReadStreamSize(const uint8_t* data, size_t length, int* width, int* height) {
    if (length == 0 || length > size_t(INT_MAX))
        return false;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    bool found = false;
    if (parser != nullptr && context != nullptr) {
        // Tells the parser that the input is already cut at frame limits, so it need not wait for
        // a following frame to find the end of this one.
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        uint8_t* out = nullptr;
        int outSize = 0;
        const uint8_t* p = data;
        int left = static_cast<int>(length);
        while (left > 0 && !found) {
            const int used =
                av_parser_parse2(parser, context, &out, &outSize, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            // Without progress the loop would never end, so a count of 0 or an error stops it.
            if (used <= 0)
                break;
            p += used;
            left -= used;
            found = parser->width > 0 && parser->height > 0;
        }
        if (!found) {
            // Empty input signals the end of the stream to the parser, which gives the size one
            // more chance to appear.
            av_parser_parse2(parser, context, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            found = parser->width > 0 && parser->height > 0;
        }
        if (found) {
            *width = parser->width;
            *height = parser->height;
        }
    }
    // Reached on each path past the length check, also when just one of the two allocations
    // succeeded.
    avcodec_free_context(&context);
    if (parser != nullptr)
        av_parser_close(parser);
    return found;
}

} // namespace

UmcH264Wrapper::UmcH264Wrapper() { codecId_ = AV_CODEC_ID_H264; }

UmcH264Wrapper::~UmcH264Wrapper() { Reset(); }

// Returns to the state before the first key frame. packetNumber_ and pictureTime_ are left alone
// here; SetUp restarts them when it opens the next context.
void UmcH264Wrapper::Reset() {
    outputFormat_ = -1;
    _gotInfo = false;
    infoWidth_ = 0;
    infoHeight_ = 0;
    CloseCodec();
}

bool UmcH264Wrapper::IsKeyFrame(const uint8_t* data, size_t length) {
    if (data == nullptr)
        return false;
    const size_t code = FindStartCodeFrom(data, length, 0);
    if (code == kNoPosition)
        return false;
    // The byte after the three-byte start code is the NAL header: 0x27 and 0x67 are sequence
    // parameter sets, 0x68 a picture parameter set. Just the first unit found counts, so a payload
    // opening with an IDR slice (0x65) is not accepted.
    const uint8_t type = data[code + 3];
    return type == 0x27 || type == 0x67 || type == 0x68;
}

int UmcH264Wrapper::FormatOf(int flags) {
    // The planar bit is tested first and wins: 0x11 gives I420, 1 gives BGR24 and 0 gives RGB32.
    if (flags & 0x10)
        return FRAME_FORMAT_I420;
    if (flags & 1)
        return FRAME_FORMAT_BGR24;
    return FRAME_FORMAT_RGB32;
}

int UmcH264Wrapper::SetUp(EncodedVideoFrame* in, bool reset) {
    // A context can still be open here, after GetLastFrame or a failed size read in
    // DecodeKeyFrame. It is then reused and packet numbers run on.
    if (context_ == nullptr) {
        if (reset) // Decode tells its steps; DecodeKeyFrame does not
            Log("New Decoder ");
        OpenCodec(avcodec_find_decoder(AV_CODEC_ID_H264), 1);
        packetNumber_ = 0;
        pictureTime_ = -1.0f;
    }
    if (context_ == nullptr) {
        Log("was a keyframe, but unable to init decoder\n");
        if (reset)
            Reset();
        return -1;
    }
    int width = 0, height = 0;
    // Reads the payload without consuming it, so NextPicture still finds the parameter sets at the
    // read position. On failure Decode discards the decoder, while DecodeKeyFrame keeps it for the
    // next attempt.
    if (!ReadStreamSize(in->GetReadPointer(), in->GetRemaining(), &width, &height)) {
        Log("was a keyframe, initialized decoder, but failed to get info\n");
        if (reset)
            Reset();
        return -1;
    }
    infoWidth_ = width;
    infoHeight_ = height;
    return 1;
}

bool UmcH264Wrapper::NextPicture(EncodedVideoFrame* in) {
    while (in->GetRemaining() > 0) {
        const uint8_t* data = in->GetReadPointer();
        const size_t remaining = in->GetRemaining();
        const size_t boundary = FindPictureBoundary(data, remaining, 0, FRAMETYPE_H264);
        // Without a further boundary the rest of the payload is the last picture.
        const size_t length = boundary == kNoPosition ? remaining : boundary;
        // The running packet number serves as timestamp and travels with the picture through
        // reordering; Complete turns it into a time.
        packet_->pts = packetNumber_;
        bool consumed = true;
        const int r = DecodePacket(data, length, &consumed);
        // A packet that was not taken stays at the read position and keeps its number, so it is
        // offered again with the same timestamp.
        if (consumed) {
            in->Consume(static_cast<int>(length));
            ++packetNumber_;
        }
        if (r == 1)
            return true;
    }
    // The payload is used up: the pictures held back for reordering, each once.
    bool consumed = true;
    return DecodePacket(nullptr, 0, &consumed) == 1;
}

bool UmcH264Wrapper::Complete(DecodedVideoFrame* out) {
    const bool converted = outputFormat_ == FRAME_FORMAT_I420
                               ? converter_.Convert(frame_, out, outputFormat_, 1)
                               : ConvertPacked(out, outputFormat_);
    if (!converted) {
        // Clearing the format keeps an earlier picture in `out` from passing for this one.
        out->SetFormat(0, 0, FRAME_FORMAT_NONE);
        return false;
    }
    out->SetKeyPicture(frame_->pict_type == AV_PICTURE_TYPE_I);
    // Stays -1 when the stream gives no frame rate. Otherwise it is seconds: packet 50 at 25/1
    // gives 50 * 1 / 25 = 2.0.
    pictureTime_ = -1.0f;
    if (frame_->pts != AV_NOPTS_VALUE && context_->framerate.num > 0 && context_->framerate.den > 0)
        pictureTime_ = float(double(frame_->pts) * context_->framerate.den / context_->framerate.num);
    return true;
}

int UmcH264Wrapper::DecodeKeyFrame(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat) {
    if (in == nullptr || out == nullptr || in->GetPayload() == nullptr)
        return 0;
    // The first call needs a key frame and returns 0 with `out` untouched if there is none. Later
    // calls need just a start code.
    if (!_gotInfo) {
        if (!IsKeyFrame(in->GetReadPointer(), in->GetRemaining())) {
            Log("not a keyframe\n");
            return 0;
        }
        if (SetUp(in, false) != 1)
            return -1;
        outputFormat_ = FormatOf(outputFormat);
        _gotInfo = true;
        out->SetDecodedSize(infoWidth_, infoHeight_);
    } else {
        const size_t code = FindStartCodeFrom(in->GetReadPointer(), in->GetRemaining(), 0);
        // A used-up payload ends here with -1, so held-back pictures are not fetched by calling
        // again with it, as they are in Decode.
        if (code == kNoPosition) {
            out->SetFormat(0, 0, FRAME_FORMAT_NONE);
            return -1;
        }
        // The format may change from call to call here; Decode fixes it at set-up and ignores
        // later values.
        outputFormat_ = FormatOf(outputFormat);
    }
    if (NextPicture(in) && Complete(out))
        return 1;
    Log("unexpected data in stream\n");
    out->SetFormat(0, 0, FRAME_FORMAT_NONE);
    return -1;
}

int UmcH264Wrapper::Decode(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat) {
    if (in == nullptr || out == nullptr || in->GetPayload() == nullptr)
        return 0;
    Log("GBF ");
    if (!_gotInfo) {
        Log("_gotInfo=False ");
        if (!IsKeyFrame(in->GetReadPointer(), in->GetRemaining())) {
            Log("not a keyframe\n");
            out->SetFormat(0, 0, FRAME_FORMAT_NONE);
            return 0;
        }
        Log("Found KF ");
        if (SetUp(in, true) != 1) {
            out->SetFormat(0, 0, FRAME_FORMAT_NONE);
            return -1;
        }
        outputFormat_ = FormatOf(outputFormat);
        Log(outputFormat_ == FRAME_FORMAT_I420    ? "411 "
            : outputFormat_ == FRAME_FORMAT_RGB32 ? "RGBA "
                                                  : "BGR ");
        _gotInfo = true;
    }
    Log("_gotInfo=True ");
    // An empty remainder is no error: NextPicture then fetches held-back pictures, one per call,
    // and 0 follows once there are none.
    if (NextPicture(in) && Complete(out))
        return 1;
    Log("no more data\n");
    out->SetFormat(0, 0, FRAME_FORMAT_NONE);
    return 0;
}

int UmcH264Wrapper::GetLastFrame(DecodedVideoFrame* out) {
    if (!_gotInfo) {
        Log("Calling GetLastFrame with an uninitialized decoder\n");
        Reset();
        return -1;
    }
    // Cleared even when `out` is null, so a second call in a row returns -1 and resets, and
    // decoding resumes at a key frame. outputFormat_ has to survive for Complete, so Reset must
    // not run here.
    _gotInfo = false;
    if (out == nullptr)
        return 0;
    bool consumed = true;
    if (DecodePacket(nullptr, 0, &consumed) == 1 && Complete(out))
        return 1;
    out->SetFormat(0, 0, FRAME_FORMAT_NONE);
    return 0;
}
