/*
 * Decodes compressed video through FFmpeg and hands back at most one picture per call, optionally
 * cut to its upper half or deinterlaced. SetStreamHeader has to come before Init for its parameter
 * sets to count. Decode copies the input into a padded packet, SendPacket collects the finished
 * pictures in pending_, and TakePending and Finish deliver the oldest. Drain empties the decoder
 * at the end of a stream, and Flush replaces its context after a break. Returned frames stay owned
 * by the decoder and are reused by later calls.
 */
#include "filter/ff_video_decoder.h"

#include "filter/utilities/cm_ffmpeg.h"
#include "filter/utilities/string_utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

// FFmpeg calls this with the formats it can decode to, ended by AV_PIX_FMT_NONE. Skipping the
// hardware ones keeps the pixels in ordinary memory; returning AV_PIX_FMT_NONE makes the decoder
// fail instead of choosing one itself.
AVPixelFormat FirstSoftwareFormat(AVCodecContext*, const AVPixelFormat* offered) {
    for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*f);
        if (desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL))
            return *f;
    }
    return AV_PIX_FMT_NONE;
}

} // namespace

ffVideoDecoder::ffVideoDecoder(FilterLogger* logger) : logger_(logger) { CMFFmpeg::GetInstance(); }

ffVideoDecoder::~ffVideoDecoder() {
    try {
        avcodec_free_context(&context_);
        ClearPending();
        FreeDeinterlaceGraph();
        av_frame_free(&decodeFrame_);
        av_frame_free(&filterFrame_);
        av_frame_free(&halfFrame_);
        av_frame_free(&blackFrame_);
        av_packet_free(&packet_);
    } catch (...) {
        Log(4, u"Exception in ~ffVideoDecoder");
    }
}

void ffVideoDecoder::Log(int level, const std::u16string& text) {
    if (logger_)
        logger_->Log(level, text);
}

void ffVideoDecoder::EnableH2634CIFHandling() {
    Log(1, u"HalvornH2634CIFHandling enabled");
    h2634CIF_ = true;
}

void ffVideoDecoder::EnableForceDeinterlaceMode() {
    Log(1, u"ForceDeinterlaceMode enabled");
    forceDeinterlace_ = true;
}

// An unusable size does not make this fail: the context then keeps no size and the decoder takes
// it from the stream. The size given here is also kept in width_ and height_, so that Flush can
// open an equal context.
bool ffVideoDecoder::Init(int codecId, int width, int height) {
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    if (!codec || codecId == 0) {
        Log(4, u"VideoDecoder: Can't find codec with that id: " + WideNumber(codecId));
        return false;
    }
    context_ = avcodec_alloc_context3(codec);
    if (!context_) {
        Log(4, u"VideoDecoder: avcodec_alloc_context failed");
        return false;
    }
    // A top-down height is negative; INT_MIN has no magnitude and counts as no size.
    height = height == INT32_MIN ? 0 : std::abs(height);
    const bool sane =
        width > 0 && height > 0 && av_image_check_size(unsigned(width), unsigned(height), 0, nullptr) >= 0;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    if (sane) {
        context_->width = width;
        context_->height = height;
    }
    // MPEG-4 Visual learns from the first B-picture that its stream reorders; forced low delay
    // would keep it from learning and hand out the pictures in decode order. Its streams without
    // B-pictures give every picture at once all the same.
    context_->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    if (codecId != AV_CODEC_ID_MPEG4)
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->err_recognition = AV_EF_BUFFER | AV_EF_BITSTREAM | AV_EF_IGNORE_ERR;
    context_->get_format = FirstSoftwareFormat;
    // Frame threading would hold pictures back, one for each extra thread. A single thread with
    // slice threading adds no such delay.
    context_->thread_count = 1;
    context_->thread_type = FF_THREAD_SLICE;
    // Timestamps are plain frame counts, see the pts in Decode, so one tick is one unit.
    context_->pkt_timebase = AVRational{1, 1};
    if (avcodec_open2(context_, codec, nullptr) < 0) {
        Log(4, u"VideoDecoder: avcodec_open failed for video codec. Exit VideoDecoder");
        avcodec_free_context(&context_);
        return false;
    }
    decodeFrame_ = av_frame_alloc();
    filterFrame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!decodeFrame_ || !filterFrame_ || !packet_)
        return false;
    const int size = sane ? av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1) : 0;
    pictureSize_ = size > 0 ? size : 0;
    codecId_ = codecId;
    parameterSets_ = ParameterSets(codecId);
    // Parameter sets from the stream header are not given to the codec as extradata. They are
    // collected here, and the first Decode puts them in front of its data.
    parameterSets_.Scan(streamHeader_.data(), streamHeader_.size());
    resendParameterSets_ = parameterSets_.Kept();
    width_ = sane ? width : 0;
    height_ = sane ? height : 0;
    return true;
}

// Takes pictures until the decoder has no more, whether because it wants input, has reached its
// end or reports an error. Each picture gets its own frame, owned by pending_ until TakePending or
// ClearPending releases it.
void ffVideoDecoder::ReceiveAll() {
    for (;;) {
        AVFrame* frame = av_frame_alloc();
        if (!frame)
            return;
        if (avcodec_receive_frame(context_, frame) < 0) {
            av_frame_free(&frame);
            return;
        }
        pending_.push_back(frame);
    }
}

void ffVideoDecoder::ClearPending() {
    for (AVFrame*& frame : pending_)
        av_frame_free(&frame);
    pending_.clear();
}

int ffVideoDecoder::SendPacket(AVPacket* packet) {
    // Each packet goes in once: a second send would decode its picture a second time. EAGAIN
    // means the packet was not taken because pictures wait; they are kept for the next calls.
    int result = avcodec_send_packet(context_, packet);
    if (result == AVERROR(EAGAIN)) {
        ReceiveAll();
        result = avcodec_send_packet(context_, packet);
    }
    if (result >= 0)
        ReceiveAll();
    return result;
}

// Moves the oldest picture into decodeFrame_, which drops the picture delivered before it. That
// keeps the output in the decoder's order and invalidates what an earlier call returned.
bool ffVideoDecoder::TakePending() {
    if (pending_.empty())
        return false;
    av_frame_unref(decodeFrame_);
    av_frame_move_ref(decodeFrame_, pending_.front());
    av_frame_free(&pending_.front());
    pending_.pop_front();
    return true;
}

// Adds the decoder's reorder depth to the waiting pictures: 1 pending with has_b_frames at 2 gives
// 3. During a drain the decoder has already handed everything to pending_, so the depth would be
// counted twice.
int ffVideoDecoder::HeldPictures() const {
    return int(pending_.size()) + (context_ && !draining_ ? context_->has_b_frames : 0);
}

// Meant to be called repeatedly until it returns null. The first call sends the null packet that
// signals the end of the stream and gathers the remaining pictures; each call then delivers one.
AVFrame* ffVideoDecoder::Drain() {
    try {
        if (!context_)
            return nullptr;
        if (!draining_) {
            draining_ = true;
            if (avcodec_send_packet(context_, nullptr) >= 0)
                ReceiveAll();
        }
        if (TakePending())
            return Finish();
        // Everything is out: the decoder takes input again, keeping what it knows of the stream.
        avcodec_flush_buffers(context_);
        draining_ = false;
        return nullptr;
    } catch (...) {
        Log(4, u"Exception in VideoDecoder::Drain");
        return nullptr;
    }
}

// The counter advances even for input that is refused, so frame numbers in the log and in
// timestamps count calls, not pictures.
AVFrame* ffVideoDecoder::Decode(const uint8_t* data, int length, int bufferSize, bool keyFrame) {
    try {
        ++frameCounter_;
        if (!context_ || !data || length <= 0)
            return nullptr;
        if (int64_t(bufferSize) - length < 32)
            Log(2, u"Buffersize is less than 16 Bytes bigger than used size. Optimized readers can segfault "
                   u"here.");
        // FFmpeg's readers may look a little past the data and expect zeros there; the caller's
        // buffer promises neither, so the bytes are decoded from a padded copy. A fresh context
        // gets the parameter sets kept so far in front of them; the buffer's own come after and
        // win, as they would in the stream.
        input_.clear();
        if (resendParameterSets_) {
            input_ = parameterSets_.Units();
            resendParameterSets_ = false;
        }
        // Scanned only after the prefix was taken, so the prefix holds just the earlier sets and
        // this buffer's own are not sent twice.
        parameterSets_.Scan(data, size_t(length));
        const size_t prefix = input_.size();
        // The packet size is an int, so prefix, data and padding together have to stay within
        // INT32_MAX.
        if (prefix + size_t(length) > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
            return nullptr;
        input_.resize(prefix + size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE);
        std::memcpy(input_.data() + prefix, data, size_t(length));
        std::memset(input_.data() + prefix + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        av_packet_unref(packet_);
        packet_->data = input_.data();
        packet_->size = int(prefix + size_t(length));
        packet_->flags = keyFrame ? AV_PKT_FLAG_KEY : 0;
        packet_->pts = packet_->dts = frameCounter_;
        // Has to happen before the first real packet of a context; Flush clears primed_ when it
        // opens a new one.
        if (codecId_ == AV_CODEC_ID_MXPEG && !primed_) {
            primed_ = true;
            PrimeMxpeg();
        }
        AVFrame* picture = DecodePacket(packet_);
        // The packet only borrowed input_, whose memory may move at the next resize. Clearing the
        // pointer leaves no stale address behind.
        packet_->data = nullptr;
        packet_->size = 0;
        // A null picture is not necessarily an error: a stream with reordered pictures gives none
        // while the decoder is still filling up.
        if (!picture && !forceDeinterlace_)
            Log(2, u"Can't decode frame Nr. " + WideNumber(frameCounter_) +
                       u". Maybe corrupt, truncated or I-Frame missing");
        return picture;
    } catch (...) {
        Log(4, u"Exception in VideoDecoder::Decode");
        return nullptr;
    }
}

// Delivers one picture at most, and any others stay in pending_ for later calls. After a failed
// send nothing is taken, so pictures already waiting keep their place.
AVFrame* ffVideoDecoder::DecodePacket(AVPacket* packet) {
    if (draining_) {
        // Input after an end of stream whose pictures were not all taken: those are dropped.
        avcodec_flush_buffers(context_);
        ClearPending();
        draining_ = false;
    }
    int result = SendPacket(packet);
    if (result == AVERROR_EOF)
        result = 0;
    if (result < 0) {
        if (!forceDeinterlace_)
            Log(2, u"VideoDecoder::Decode: Failed.. Skip frame.");
        return nullptr;
    }
    if (!TakePending())
        return nullptr;
    return Finish();
}

// Turns decodeFrame_ into the picture to return. Halving comes first and returns at once, so with
// both modes enabled no deinterlacing takes place. The flag set here makes yadif's automatic
// parity use the frame's own field order.
AVFrame* ffVideoDecoder::Finish() {
    if (forceDeinterlace_)
        decodeFrame_->interlaced_frame = 1;
    if (h2634CIF_) {
        // The upper half: a reference to the same buffers with half the rows.
        if (!halfFrame_)
            halfFrame_ = av_frame_alloc();
        if (!halfFrame_)
            return nullptr;
        av_frame_unref(halfFrame_);
        if (av_frame_ref(halfFrame_, decodeFrame_) < 0)
            return nullptr;
        // Only the row count changes, not the data pointers, so 704x576 becomes the top 704x288
        // without a copy. A picture of one row would become 0 rows and is refused.
        halfFrame_->height = decodeFrame_->height / 2;
        return halfFrame_->height > 0 ? halfFrame_ : nullptr;
    }
    if (!forceDeinterlace_)
        return decodeFrame_;
    // The buffer source is configured for one size and pixel format, so a change in the stream
    // needs a new graph.
    if (!graph_ || graphWidth_ != decodeFrame_->width || graphHeight_ != decodeFrame_->height ||
        graphFormat_ != decodeFrame_->format) {
        FreeDeinterlaceGraph();
        if (InitDeinterlaceGraph(decodeFrame_) < 0) {
            FreeDeinterlaceGraph();
            return nullptr;
        }
    }
    av_frame_unref(filterFrame_);
    // KEEP_REF leaves decodeFrame_ intact, which the second send below depends on. PUSH runs the
    // picture through the graph immediately, so the sink can be read right after.
    const int flags = AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH;
    if (av_buffersrc_add_frame_flags(source_, decodeFrame_, flags) < 0)
        return nullptr;
    int pulled = av_buffersink_get_frame(sink_, filterFrame_);
    // Yadif compares a picture with its neighbours and gives nothing for the first one until
    // another follows. Sending the same picture again stands in for that neighbour, so even the
    // first call on a new graph can return a picture.
    if (pulled == AVERROR(EAGAIN) || pulled == AVERROR_EOF) {
        if (av_buffersrc_add_frame_flags(source_, decodeFrame_, flags) < 0)
            return nullptr;
        pulled = av_buffersink_get_frame(sink_, filterFrame_);
    }
    return pulled >= 0 ? filterFrame_ : nullptr;
}

void ffVideoDecoder::Flush() {
    if (!context_)
        return;
    ClearPending();
    draining_ = false;
    // A flush keeps what the decoder learnt from the stream (parameter sets, encoder workarounds,
    // reorder depth), and damaged input can leave wrong values there that change how the next key
    // picture decodes. A fresh context of the same codec and size starts clean.
    const AVCodec* codec = context_->codec;
    AVCodecContext* fresh = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (fresh) {
        fresh->pix_fmt = AV_PIX_FMT_YUV420P;
        fresh->width = width_;
        fresh->height = height_;
        // Copying the flags carries over the low-delay choice that Init made for this codec. The
        // reorder depth and the parameter sets are deliberately not copied.
        fresh->flags = context_->flags;
        fresh->err_recognition = context_->err_recognition;
        fresh->get_format = context_->get_format;
        fresh->thread_count = 1;
        fresh->thread_type = FF_THREAD_SLICE;
        fresh->pkt_timebase = context_->pkt_timebase;
    }
    if (fresh && avcodec_open2(fresh, codec, nullptr) >= 0) {
        avcodec_free_context(&context_);
        context_ = fresh;
        primed_ = false;
        // The new context knows no parameter sets, so the next Decode has to send the kept ones
        // first. MXPEG likewise needs its starting picture again.
        resendParameterSets_ = parameterSets_.Kept();
    } else {
        avcodec_free_context(&fresh);
        // Without a new context the old one stays in use and is only flushed, so context_ is never
        // left null here.
        avcodec_flush_buffers(context_);
    }
    // The graph holds pictures of before the break; the next picture builds a fresh one.
    FreeDeinterlaceGraph();
}

// Only stores a copy; Init is what scans it. A null pointer counts as an empty header, whatever
// the size says.
void ffVideoDecoder::SetStreamHeader(const uint8_t* data, size_t size) {
    streamHeader_.assign(data, data + (data ? size : 0));
}

// Freeing the graph also frees the filters in it, so source_ and sink_ are merely cleared. The
// reset size and format match no real picture.
void ffVideoDecoder::FreeDeinterlaceGraph() {
    avfilter_graph_free(&graph_);
    source_ = sink_ = nullptr;
    graphWidth_ = graphHeight_ = 0;
    graphFormat_ = -1;
}

// Builds source, yadif and sink for pictures like the one given. On failure graph_ may be left
// partly built, and Finish frees it.
int ffVideoDecoder::InitDeinterlaceGraph(const AVFrame* picture) {
    const AVFilter* buffer = avfilter_get_by_name("buffer");
    const AVFilter* buffersink = avfilter_get_by_name("buffersink");
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    graph_ = avfilter_graph_alloc();
    int result = 0;
    if (!buffer || !buffersink || !outputs || !inputs || !graph_) {
        result = AVERROR(ENOMEM);
    } else {
        graph_->nb_threads = 1;
        // A ratio of 0/1 is FFmpeg's way of saying that the pixel aspect is unknown.
        const AVRational aspect =
            picture->sample_aspect_ratio.num > 0 ? picture->sample_aspect_ratio : AVRational{0, 1};
        char args[512];
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                      picture->width, picture->height, picture->format, 1, 1, aspect.num, aspect.den);
        result = avfilter_graph_create_filter(&source_, buffer, "in", args, nullptr, graph_);
        if (result < 0)
            av_log(nullptr, AV_LOG_ERROR, "Cannot create buffer source\n");
        if (result >= 0) {
            result = avfilter_graph_create_filter(&sink_, buffersink, "out", nullptr, nullptr, graph_);
            if (result < 0)
                av_log(nullptr, AV_LOG_ERROR, "Cannot create buffer sink\n");
        }
        if (result >= 0) {
            // Restricting the sink to the input's own format means the deinterlaced picture has
            // the same format as the decoded one.
            const AVPixelFormat formats[] = {static_cast<AVPixelFormat>(picture->format), AV_PIX_FMT_NONE};
            result = av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
            if (result < 0)
                av_log(nullptr, AV_LOG_ERROR, "Cannot set output pixel format\n");
        }
        if (result >= 0) {
            // The names look crossed because they are seen from outside the parsed chain: the
            // source's open output feeds the chain's input "in", and the chain's output "out"
            // feeds the sink.
            outputs->name = av_strdup("in");
            outputs->filter_ctx = source_;
            outputs->pad_idx = 0;
            outputs->next = nullptr;
            inputs->name = av_strdup("out");
            inputs->filter_ctx = sink_;
            inputs->pad_idx = 0;
            inputs->next = nullptr;
            // The options mean one picture out per picture in, field order detected automatically,
            // and every picture deinterlaced, whether flagged interlaced or not.
            result = avfilter_graph_parse_ptr(graph_, "yadif=0:-1:0", &inputs, &outputs, nullptr);
            if (result >= 0)
                result = avfilter_graph_config(graph_, nullptr);
        }
    }
    // Parsing may consume or replace these lists, so whatever remains is freed on success and
    // failure alike.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (result >= 0) {
        graphWidth_ = picture->width;
        graphHeight_ = picture->height;
        graphFormat_ = picture->format;
    }
    return result;
}

// The frame is made once and reused for later priming. It needs a known picture size, so without
// one this returns false and priming is skipped.
bool ffVideoDecoder::CreateBlackYUVFrame() {
    if (blackFrame_)
        return true;
    try {
        AVFrame* frame = av_frame_alloc();
        if (!frame)
            return false;
        frame->format = AV_PIX_FMT_YUVJ420P;
        frame->width = context_->width;
        frame->height = context_->height;
        frame->color_range = AVCOL_RANGE_JPEG;
        if (frame->width <= 0 || frame->height <= 0 || av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            return false;
        }
        // Black in full-range YUV: luma 0, both chroma planes at their middle.
        for (int y = 0; y < frame->height; ++y)
            std::memset(frame->data[0] + ptrdiff_t(y) * frame->linesize[0], 0, size_t(frame->width));
        // Chroma halves are rounded up, so a width of 353 has 177 chroma samples and the last
        // column is covered too.
        const int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
        for (int p = 1; p <= 2; ++p)
            for (int y = 0; y < ch; ++y)
                std::memset(frame->data[p] + ptrdiff_t(y) * frame->linesize[p], 128, size_t(cw));
        blackFrame_ = frame;
        return true;
    } catch (...) {
        Log(4, u"Failed to create black YUV frame.");
        return false;
    }
}

// Gives the decoder a complete black JPEG picture, so that packets updating only parts of a
// picture have something to build on. A failure is at most logged, and Decode goes on with the
// real packet.
void ffVideoDecoder::PrimeMxpeg() {
    if (!CreateBlackYUVFrame())
        return;
    ffVideoEncoder encoder(logger_);
    if (!encoder.Init(AV_CODEC_ID_MJPEG, context_->width, context_->height)) {
        Log(4, u"Failed to init mjpeg encoder.");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return;
    if (!encoder.Encode(blackFrame_, packet)) {
        Log(4, u"Failed to encode mjpeg frame");
        av_packet_free(&packet);
        return;
    }
    if (SendPacket(packet) < 0)
        Log(2, u"VideoDecoder::Decode Keyframe failed.. Skip frame.");
    else if (pending_.empty())
        Log(2, u"VideoDecoder returns no frame for MXPEG Keyframe!");
    // The black picture has served its purpose inside the decoder and must not reach the caller as
    // video.
    ClearPending();
    av_frame_unref(decodeFrame_);
    av_packet_free(&packet);
}

// The answer is looked up once and then cached, so later changes to the environment have no
// effect. The environment folder is tried first, then TMPDIR, then /tmp, and the result ends in a
// slash so names can be appended directly.
std::u16string ffVideoDecoder::GetTempFolder() {
    if (!tempFolderKnown_) {
        tempFolderKnown_ = true;
        tempFolder_ = GetTempEnvironmentFolder();
        if (tempFolder_.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            tempFolder_ = Utf8ToWide(tmp && *tmp ? tmp : "/tmp");
        }
        if (!tempFolder_.empty() && tempFolder_.back() != u'/')
            tempFolder_ += u'/';
    }
    return tempFolder_;
}

// The name comes from the current frame counter: a complete frame 12 goes to Frame_12.bin. A
// second dump with the same counter and flag overwrites the first.
void ffVideoDecoder::DumpFrame(const uint8_t* data, int length, bool complete) {
    if (!data || length <= 0)
        return;
    const std::string path = WideToUtf8(GetTempFolder()) + (complete ? "Frame_" : "CorruptFrameFrame_") +
                             std::to_string(frameCounter_) + ".bin";
    // The packet merely wraps the caller's bytes and owns nothing. The const_cast is acceptable
    // because the writer only reads them.
    AVPacket packet{};
    packet.data = const_cast<uint8_t*>(data);
    packet.size = length;
    AVHelper::WritePacketToFile(path, &packet);
}

ffVideoEncoder::ffVideoEncoder(FilterLogger* logger) : logger_(logger) { CMFFmpeg::GetInstance(); }

ffVideoEncoder::~ffVideoEncoder() {
    try {
        avcodec_free_context(&context_);
    } catch (...) {
        Log(4, u"Exception in ~ffVideoEncoder");
    }
}

void ffVideoEncoder::Log(int level, const std::u16string& text) {
    if (logger_)
        logger_->Log(level, text);
}

// A failed open frees the context again, and Encode then refuses to work because context_ is null.
bool ffVideoEncoder::Init(int codecId, int width, int height) {
    const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(codecId));
    if (!codec) {
        Log(4, u"VideoEncoder: Can't find codec with that id.");
        return false;
    }
    context_ = avcodec_alloc_context3(codec);
    if (!context_) {
        Log(4, u"VideoEncoder: avcodec_alloc_context failed");
        return false;
    }
    context_->width = width;
    context_->height = height;
    context_->bit_rate = 400000;
    context_->pix_fmt = AV_PIX_FMT_YUVJ420P;
    context_->color_range = AVCOL_RANGE_JPEG;
    context_->time_base = AVRational{1, 25};
    context_->thread_count = 1;
    if (width <= 0 || height <= 0 || avcodec_open2(context_, codec, nullptr) < 0) {
        Log(4, u"VideoEncoder: avcodec_open failed for video codec. Exit VideoEncoder");
        avcodec_free_context(&context_);
        return false;
    }
    return true;
}

// Expects one packet for one frame, which suits MJPEG, where each picture is coded by itself. It
// sets the pts on the caller's frame, and the caller keeps ownership of both arguments.
bool ffVideoEncoder::Encode(AVFrame* frame, AVPacket* packet) {
    try {
        if (!context_ || !frame || !packet)
            return false;
        frame->pts = 1;
        if (avcodec_send_frame(context_, frame) < 0) {
            Log(4, u"Error encoding frame");
            return false;
        }
        if (avcodec_receive_packet(context_, packet) < 0) {
            Log(2, u"Got no output for encode frame.");
            return false;
        }
        // A side copy for inspection, written only when TEMP is set. Its result is ignored, so a
        // failed write does not fail the encoding.
        AVHelper::WritePacketToTempFile("jpegformxpeg.jpg", packet);
        return true;
    } catch (...) {
        Log(4, u"Error encoding frame");
        return false;
    }
}

// Replaces an existing file, and the mode 0600 applies only when the file is created. An empty
// packet leaves an empty file and counts as success; a failed write can leave a partial one.
bool AVHelper::WritePacketToFile(const std::string& path, const AVPacket* packet) {
    if (!packet || path.empty())
        return false;
    // No link is followed, so a planted link cannot redirect the write to another file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    const size_t size = packet->size > 0 ? size_t(packet->size) : 0;
    bool ok = true;
    // One write may take fewer bytes than asked, so the loop continues from done. An interrupted
    // call is repeated, while a result of 0 ends the loop as a failure instead of spinning.
    while (done < size) {
        const ssize_t n = ::write(fd, packet->data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    // The descriptor is closed even after a failed write, and an error reported by close makes the
    // result false.
    return ::close(fd) == 0 && ok;
}

// Looks at TEMP alone, without the fallbacks of GetTempFolder, so nothing is written unless that
// variable is set.
bool AVHelper::WritePacketToTempFile(const std::string& name, const AVPacket* packet) {
    const char* temp = std::getenv("TEMP");
    if (!temp || !*temp)
        return false;
    std::string folder = temp;
    if (folder.back() != '/')
        folder += '/';
    return WritePacketToFile(folder + name, packet);
}
