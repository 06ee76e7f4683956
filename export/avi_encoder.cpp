/*
 * Encodes pictures into an AVI file with a single video stream through FFmpeg, using only codecs
 * that have been proved to open. A picture reaches frame_ by conversion, by direct drawing or as a
 * cropped view of another frame; Encode then passes it to a worker thread, which encodes it and
 * muxes the packets. Two frames rotate between caller and worker under handLock_, so one can be
 * filled while the other is encoded. Output goes to a temporary file that takes the requested name
 * only when Close succeeds. EnumCodecs must run before Open, which takes an index into its list.
 */
#include "export/avi_encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "engine/decode/ffmpeg_setup.h"
#include "engine/util/text_utils.h"

namespace {

// Packs four characters with the first in the lowest byte, so a little-endian write spells them in
// order: Tag('D', 'I', 'B', ' ') is 0x20424944. The uint8_t casts stop a negative char from
// spreading its sign into the higher bytes.
constexpr uint32_t Tag(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

enum class QualityScale { Quantiser, RateFactor, None };

// One row per offered format. The encoder names are tried in order and a null ends them early;
// AV_PIX_FMT_NONE does the same for the formats. With bottomUp set, the last picture row is stored
// first, and the code that fills or borrows frames has to allow for that.
struct CodecEntry {
    uint32_t fourcc;
    const wchar_t* description;
    const char* encoders[2];
    QualityScale scale;
    AVPixelFormat formats[3]; // preferred pixel formats, first supported wins
    bool bottomUp;
};

const CodecEntry kCodecs[] = {
    {Tag('M', 'J', 'P', 'G'),
     L"Motion JPEG",
     {"mjpeg", nullptr},
     QualityScale::Quantiser,
     {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
     false},
    {Tag('H', '2', '6', '4'),
     L"H.264 (intra only)",
     {"libx264", nullptr},
     QualityScale::RateFactor,
     {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
     false},
    {Tag('X', 'V', 'I', 'D'),
     L"Xvid MPEG-4",
     {"libxvid", "mpeg4"},
     QualityScale::Quantiser,
     {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
     false},
    {Tag('M', 'P', '4', '2'),
     L"MPEG-4 V2 (MP42)",
     {"msmpeg4v2", nullptr},
     QualityScale::Quantiser,
     {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
     false},
    {Tag('H', 'F', 'Y', 'U'),
     L"Huffyuv (lossless)",
     {"huffyuv", nullptr},
     QualityScale::None,
     {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB32, AV_PIX_FMT_NONE},
     false},
    {Tag('F', 'F', 'V', '1'),
     L"FFV1 (lossless)",
     {"ffv1", nullptr},
     QualityScale::None,
     {AV_PIX_FMT_BGR0, AV_PIX_FMT_RGB32, AV_PIX_FMT_GBRP},
     false},
    {Tag('U', 'L', 'R', 'G'),
     L"Ut Video (lossless)",
     {"utvideo", nullptr},
     QualityScale::None,
     {AV_PIX_FMT_GBRP, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
     false},
    {Tag('D', 'I', 'B', ' '),
     L"Full frames (uncompressed)",
     {"rawvideo", nullptr},
     QualityScale::None,
     {AV_PIX_FMT_BGR24, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
     true},
};

// An installed entry: the table row, its encoder and the pixel format it is fed.
struct InstalledCodec {
    const CodecEntry* entry;
    const AVCodec* encoder;
    AVPixelFormat format;
};

// Walks the row's formats in order of preference and returns the first one the encoder lists. An
// encoder without a list cannot be checked, so the first preference is taken and the trial open in
// Installed decides. AV_PIX_FMT_NONE means no match.
AVPixelFormat ChooseFormat(const CodecEntry& entry, const AVCodec* encoder) {
    for (AVPixelFormat wanted : entry.formats) {
        if (wanted == AV_PIX_FMT_NONE)
            break;
        if (encoder->pix_fmts == nullptr)
            return wanted;
        for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
            if (*f == wanted)
                return wanted;
    }
    return AV_PIX_FMT_NONE;
}

// Zero or a negative quality selects the maximum, not the minimum; values above 10000 are capped.
int EffectiveQuality(int quality) { return quality <= 0 ? 10000 : std::min(quality, 10000); }

// Sets up an encoder context as every entry needs it: constant rate, every frame a key frame,
// no B-frames, and the quality on the encoder's own scale.
AVCodecContext* MakeContext(const InstalledCodec& c, int width, int height, int fps, int quality,
                            int threads) {
    AVCodecContext* ctx = avcodec_alloc_context3(c.encoder);
    if (ctx == nullptr)
        return nullptr;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = c.format;
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    ctx->gop_size = 1;
    ctx->max_b_frames = 0;
    ctx->thread_count = threads;
    ctx->codec_tag = c.entry->fourcc;
    if (c.format == AV_PIX_FMT_YUVJ420P)
        ctx->color_range = AVCOL_RANGE_JPEG;
    const int q = EffectiveQuality(quality);
    switch (c.entry->scale) {
    // Maps quality linearly to a quantiser, where lower is better: 10000 gives 2, 5000 gives 16.5
    // rounded to 17, and 1 gives 31. FFmpeg expects global_quality in lambda units, hence the
    // factor.
    case QualityScale::Quantiser: {
        const int qscale = static_cast<int>(std::lround(31.0 - 29.0 * q / 10000.0));
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * qscale;
        break;
    }
    // The rate factor also falls as quality rises: 10000 gives 12 and 5000 gives 27. Both settings
    // are private options of the encoder, so they go to priv_data and have to be set before the
    // context is opened.
    case QualityScale::RateFactor:
        av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
        av_opt_set_double(ctx->priv_data, "crf", 42.0 - 30.0 * q / 10000.0, 0);
        break;
    case QualityScale::None:
        break;
    }
    return ctx;
}

// Opening and freeing a context take the same lock, so the two cannot overlap between encoder
// instances.
bool OpenContext(AVCodecContext* ctx, const AVCodec* encoder) {
    std::lock_guard<platform::CriticalSection> lock(FFmpegCodecLock());
    return avcodec_open2(ctx, encoder, nullptr) >= 0;
}

void FreeContext(AVCodecContext** ctx) {
    if (*ctx == nullptr)
        return;
    std::lock_guard<platform::CriticalSection> lock(FFmpegCodecLock());
    avcodec_free_context(ctx);
}

// Builds the list once per process, on first use. Being registered in FFmpeg is not enough: each
// candidate has to open a small 64x64 context, and the first that does represents its row, so XVID
// falls back from libxvid to mpeg4. The list is not changed afterwards, which keeps the pointers
// returned by FindInstalled valid.
const std::vector<InstalledCodec>& Installed() {
    static std::vector<InstalledCodec> list;
    static std::once_flag once;
    std::call_once(once, [] {
        InitFFmpeg();
        for (const CodecEntry& entry : kCodecs) {
            for (const char* name : entry.encoders) {
                if (name == nullptr)
                    break;
                const AVCodec* encoder = avcodec_find_encoder_by_name(name);
                if (encoder == nullptr)
                    continue;
                InstalledCodec c{&entry, encoder, ChooseFormat(entry, encoder)};
                if (c.format == AV_PIX_FMT_NONE)
                    continue;
                AVCodecContext* ctx = MakeContext(c, 64, 64, 30, 10000, 1);
                const bool opens = ctx != nullptr && OpenContext(ctx, encoder);
                FreeContext(&ctx);
                if (opens) {
                    list.push_back(c);
                    break;
                }
            }
        }
    });
    return list;
}

const InstalledCodec* FindInstalled(uint32_t fourcc) {
    for (const InstalledCodec& c : Installed())
        if (c.entry->fourcc == fourcc)
            return &c;
    return nullptr;
}

// Sorts errno values into the causes a caller can tell apart. A missing folder counts as not
// writable, and everything unlisted becomes a general file error.
CAVIEncoder::OpenError ErrorOfErrno(int error) {
    switch (error) {
    case ENAMETOOLONG:
        return CAVIEncoder::OpenError::NameTooLong;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
        return CAVIEncoder::OpenError::FolderNotWritable;
    default:
        return CAVIEncoder::OpenError::FileError;
    }
}

void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace

// Edits the headers of a finished AVI in place, looking only at its first 4096 bytes. A handler of
// 0 or a rate below 1 leaves that field as it is. Without a video stream header in that range
// nothing is written and the result is false.
bool PatchAviStreamHeader(const std::string& file, uint32_t handler, int rate) {
    const int fd = open(file.c_str(), O_RDWR);
    if (fd < 0)
        return false;
    uint8_t head[4096];
    const ssize_t n = pread(fd, head, sizeof head, 0);
    bool found = false;
    // Needs 40 bytes from i so that the furthest field, which ends at i + 36, stays inside the
    // data read. A failed read gives n = -1 and skips the loop.
    for (ssize_t i = 0; i + 40 <= n && !found; ++i) {
        // The main header holds the frame duration in whole microseconds, so a rate of 30 stores
        // 33333. It comes before the stream headers in an AVI, so it is patched before the loop
        // ends at the first video stream.
        if (rate > 0 && std::memcmp(head + i, "avih", 4) == 0)
            PutLe32(head + i + 8, static_cast<uint32_t>(1000000 / rate));
        if (std::memcmp(head + i, "strh", 4) == 0 && std::memcmp(head + i + 8, "vids", 4) == 0) {
            if (handler != 0)
                PutLe32(head + i + 8 + 4, handler);
            if (rate > 0) {
                // Rate divided by scale is the frame rate, so a scale of 1 lets the rate be stored
                // as it is.
                PutLe32(head + i + 8 + 20, 1);                           // dwScale
                PutLe32(head + i + 8 + 24, static_cast<uint32_t>(rate)); // dwRate
            }
            found = true;
        }
    }
    const bool ok = found && pwrite(fd, head, static_cast<size_t>(n), 0) == n;
    return close(fd) == 0 && ok;
}

namespace {} // namespace

CAVIEncoder::CAVIEncoder() = default;

// An encoder destroyed while still open drops its unfinished output; only Close produces the final
// file.
CAVIEncoder::~CAVIEncoder() { Discard(); }

// Numbers the installed codecs from 0. Open resolves its index through this same map, so an index
// means nothing to an object on which this has not run: the lookup gives fourcc 0 and Open refuses
// it.
int CAVIEncoder::EnumCodecs() {
    codecs_.clear();
    const std::vector<InstalledCodec>& list = Installed();
    for (size_t i = 0; i < list.size(); ++i)
        codecs_[static_cast<int>(i)] =
            AviCodecInfo{list[i].entry->fourcc, list[i].entry->description, list[i].encoder->name};
    codecCount_ = static_cast<int>(list.size());
    return codecCount_;
}

std::wstring CAVIEncoder::GetCodecDescription(int index) const {
    auto it = codecs_.find(index);
    return it == codecs_.end() ? std::wstring() : it->second.description;
}

uint32_t CAVIEncoder::GetCodecFourcc(int index) const {
    auto it = codecs_.find(index);
    return it == codecs_.end() ? 0 : it->second.fourcc;
}

// Builds everything in dependency order: codec context, temporary file, muxer, header, frames, and
// the worker last because it uses all of them. openError_ is set ahead of each stage to the error
// that stage would report, and Release also reads it to decide whether to delete the temporary
// file. Sizes or rates out of range are reported as CodecRefused too.
bool CAVIEncoder::Open(int codecIndex, const wchar_t* path, int fps, int width, int height, bool) {
    Discard();
    openError_ = OpenError::CodecRefused;
    framesWritten_ = 0;
    bytesWritten_ = 0;
    failed_ = false;
    nextSlot_ = 0;
    slots_.clear();
    codecIndex_ = codecIndex;
    path_ = path != nullptr ? path : L"";
    const InstalledCodec* c = FindInstalled(GetCodecFourcc(codecIndex));
    if (c == nullptr || fps < 1 || width < 8 || height < 8 || width > 16384 || height > 16384)
        return false;

    codec_ = MakeContext(*c, width, height, fps, quality_, threads_);
    if (codec_ == nullptr || !OpenContext(codec_, c->encoder)) {
        Release();
        return false;
    }

    // The temporary file: a short name of our own in the target folder, created exclusively.
    finalPath_ = Utf8FromWide(path_);
    const std::filesystem::path target(finalPath_);
    std::string folder = target.parent_path().string();
    if (folder.empty())
        folder = ".";
    const std::string base = target.filename().string();
    // Checks the final name now, because the temporary name is short and an overlong target would
    // otherwise fail only at the rename, after all the encoding. The limits count UTF-8 bytes, not
    // characters. pathconf returns a negative value when it has no limit to give, and the check is
    // then skipped.
    const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (base.empty() || (nameMax > 0 && static_cast<long>(base.size()) > nameMax) ||
        finalPath_.size() >= PATH_MAX) {
        openError_ = base.empty() ? OpenError::FileError : OpenError::NameTooLong;
        Release();
        return false;
    }
    std::string pattern = folder + "/.vistrana-export-XXXXXX.part";
    // mkstemps writes the generated name into its argument, so it needs a mutable, zero-terminated
    // copy. The 5 is the length of ".part", which has to stay behind the X characters. Using the
    // target's folder keeps the later rename within one file system.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), 5);
    if (fd < 0) {
        openError_ = ErrorOfErrno(errno);
        Release();
        return false;
    }
    // mkstemps creates the file readable by its owner only; this gives the finished video ordinary
    // read permissions. The descriptor is then closed because the muxer opens the file again by
    // name.
    fchmod(fd, 0644);
    close(fd);
    tempPath_ = name.data();
    openError_ = OpenError::FileError;

    if (avformat_alloc_output_context2(&format_, nullptr, "avi", tempPath_.c_str()) < 0 ||
        format_ == nullptr) {
        Release();
        return false;
    }
    stream_ = avformat_new_stream(format_, nullptr);
    if (stream_ == nullptr || avcodec_parameters_from_context(stream_->codecpar, codec_) < 0) {
        Release();
        return false;
    }
    // This is only a request: the muxer may pick another time base when it writes the header, so
    // WritePackets rescales every timestamp.
    stream_->time_base = codec_->time_base;
    stream_->avg_frame_rate = AVRational{fps, 1};
    stream_->r_frame_rate = AVRational{fps, 1};
    stream_->codecpar->codec_tag = c->entry->fourcc;
    bottomUp_ = c->entry->bottomUp;
    if (bottomUp_) {
        // The muxer then stores a positive height: rows bottom-up, as the raw entry promises.
        static const char kBottomUp[] = "BottomUp"; // 9 bytes with its terminating zero
        // Replaces any extradata copied from the codec context. The zeroed padding after the
        // marker is required by FFmpeg and is not counted in extradata_size.
        av_freep(&stream_->codecpar->extradata);
        stream_->codecpar->extradata =
            static_cast<uint8_t*>(av_mallocz(sizeof kBottomUp + AV_INPUT_BUFFER_PADDING_SIZE));
        if (stream_->codecpar->extradata == nullptr) {
            Release();
            return false;
        }
        std::memcpy(stream_->codecpar->extradata, kBottomUp, sizeof kBottomUp);
        stream_->codecpar->extradata_size = sizeof kBottomUp;
    }
    if (avio_open(&format_->pb, tempPath_.c_str(), AVIO_FLAG_WRITE) < 0) {
        openError_ = ErrorOfErrno(errno);
        Release();
        return false;
    }
    if (avformat_write_header(format_, nullptr) < 0 || format_->pb->error < 0) {
        Release();
        return false;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (frame_ == nullptr || packet_ == nullptr) {
        Release();
        return false;
    }
    spare_ = av_frame_alloc();
    if (spare_ == nullptr) {
        Release();
        return false;
    }
    // Both frames get buffers of their own up front, one to fill and one as the spare that Encode
    // swaps in.
    for (AVFrame* f : {frame_, spare_}) {
        f->format = c->format;
        f->width = width;
        f->height = height;
        if (av_frame_get_buffer(f, 0) < 0) {
            Release();
            return false;
        }
    }
    fps_ = fps;
    width_ = width;
    height_ = height;
    // From here on Release keeps the temporary file, so that Close can rename it after everything
    // else has been freed.
    openError_ = OpenError::None;
    StartEncoding();
    return true;
}

// Converts a caller's picture into frame_. The scaler is kept between calls and rebuilt only when
// the source format changes; the size cannot change while it exists, since Release frees it.
bool CAVIEncoder::Convert(const uint8_t* pixels, int stride, int sourceFormat) {
    const AVPixelFormat target = static_cast<AVPixelFormat>(frame_->format);
    if (sws_ == nullptr || swsSourceFormat_ != sourceFormat) {
        sws_freeContext(sws_);
        sws_ = sws_getContext(width_, height_, static_cast<AVPixelFormat>(sourceFormat), width_, height_,
                              target, SWS_BILINEAR, nullptr, nullptr, nullptr);
        swsSourceFormat_ = sourceFormat;
        if (sws_ == nullptr)
            return false;
    }
    if (!OwnFrame())
        return false;
    const uint8_t* src[4] = {pixels, nullptr, nullptr, nullptr};
    const int srcStride[4] = {stride, 0, 0, 0};
    uint8_t* dst[4] = {frame_->data[0], frame_->data[1], frame_->data[2], frame_->data[3]};
    int dstStride[4] = {frame_->linesize[0], frame_->linesize[1], frame_->linesize[2], frame_->linesize[3]};
    // Starts at the last row and steps backwards, which flips the picture without a second pass.
    // With 4 rows of 300 bytes, writing begins at offset 900 and each row moves by -300.
    if (bottomUp_) {
        dst[0] += static_cast<ptrdiff_t>(height_ - 1) * frame_->linesize[0];
        dstStride[0] = -frame_->linesize[0];
    }
    return sws_scale(sws_, src, srcStride, 0, height_, dst, dstStride) == height_;
}

bool CAVIEncoder::WriteFrame(const uint8_t* pixels) {
    if (!IsOpen() || pixels == nullptr || failed_)
        return false;
    if (!Convert(pixels, width_ * 3, AV_PIX_FMT_BGR24))
        return false;
    return Encode(1);
}

// Takes 4-byte pixels with any stride, unlike WriteFrame, which expects 3-byte pixels in rows
// without padding. The picture is encoded once and shown for repeat frame slots.
bool CAVIEncoder::WriteImage(const uint8_t* pixels, int stride, int repeat) {
    if (!IsOpen() || pixels == nullptr || failed_ || repeat < 1)
        return false;
    if (!Convert(pixels, stride, AV_PIX_FMT_BGR0))
        return false;
    return Encode(repeat);
}

// Makes frame_ a buffer that may be written. A view is replaced even if it holds the last
// reference, so drawing never lands in borrowed pixels.
bool CAVIEncoder::OwnFrame() {
    if (!frameIsView_ && frame_->buf[0] != nullptr && av_frame_is_writable(frame_))
        return true;
    // Shared still (a frame-threaded encoder holds it while it encodes) or a view: the next
    // picture takes a buffer of the pool, not a copy of the old one (it overwrites every pixel).
    av_frame_unref(frame_);
    frameIsView_ = false;
    const AVPixelFormat format = codec_->pix_fmt;
    if (pool_ == nullptr) {
        // Lays all planes out in one buffer, with the width rounded up to 64 pixels. For 1000x500
        // in YUV420P the strides are 1024, 512 and 512, the planes start at 0, 512000 and 640000,
        // and the total is 768000 bytes plus the slack. The layout is worked out once and reused
        // for every buffer of the pool.
        int linesize[4] = {0, 0, 0, 0};
        if (av_image_fill_linesizes(linesize, format, FFALIGN(width_, 64)) < 0)
            return false;
        size_t sizes[4] = {0, 0, 0, 0};
        const ptrdiff_t lines[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
        if (av_image_fill_plane_sizes(sizes, format, height_, lines) < 0)
            return false;
        size_t total = 0;
        for (int p = 0; p < 4; ++p) {
            poolLinesize_[p] = linesize[p];
            poolOffset_[p] = total;
            total += FFALIGN(sizes[p], 64);
        }
        // Slack past the last row for readers and writers that work in whole blocks.
        pool_ = av_buffer_pool_init(total + 256, nullptr);
        if (pool_ == nullptr)
            return false;
    }
    frame_->buf[0] = av_buffer_pool_get(pool_);
    if (frame_->buf[0] == nullptr)
        return false;
    for (int p = 0; p < 4; ++p) {
        frame_->data[p] = poolLinesize_[p] > 0 ? frame_->buf[0]->data + poolOffset_[p] : nullptr;
        frame_->linesize[p] = poolLinesize_[p];
    }
    frame_->format = format;
    frame_->width = width_;
    frame_->height = height_;
    return true;
}

// Points frame_ at a rectangle of source without copying pixels. It returns false with frame_
// untouched when the format differs, the rectangle does not fit or rows must be stored bottom-up;
// the caller can then use PrepareFrame instead. After success, EncodeFrame submits the view.
bool CAVIEncoder::PrepareFrameView(const AVFrame* source, int x, int y) {
    if (!IsOpen() || failed_ || source == nullptr || bottomUp_ || source->format != codec_->pix_fmt ||
        source->buf[0] == nullptr || x < 0 || y < 0 || x > source->width - width_ ||
        y > source->height - height_)
        return false;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(source->format));
    // The corner has to fall on a whole chroma sample: in 4:2:0 an odd x or y would lie inside one
    // and shift colour against brightness. Bitstream and palette formats cannot be cropped by
    // moving a byte pointer.
    if (d == nullptr || (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)) != 0 ||
        (x & ((1 << d->log2_chroma_w) - 1)) != 0 || (y & ((1 << d->log2_chroma_h) - 1)) != 0)
        return false;
    int step[4] = {0, 0, 0, 0}; // bytes per pixel of each plane
    av_image_fill_max_pixsteps(step, nullptr, d);
    av_frame_unref(frame_);
    frameIsView_ = false;
    // Takes a reference on each source buffer, so the pixels stay alive until the encoder is done
    // even if the caller frees source. If one fails, the unref drops those already taken.
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        if (source->buf[i] != nullptr && (frame_->buf[i] = av_buffer_ref(source->buf[i])) == nullptr) {
            av_frame_unref(frame_);
            return false;
        }
    }
    for (int p = 0; p < 4 && source->data[p] != nullptr; ++p) {
        const bool chroma = p == 1 || p == 2;
        // Chroma planes use the scaled-down corner. For x = 10, y = 6 in YUV420P, luma starts 6
        // rows and 10 bytes in, chroma 3 rows and 5 bytes.
        const int px = chroma ? x >> d->log2_chroma_w : x;
        const int py = chroma ? y >> d->log2_chroma_h : y;
        frame_->data[p] = source->data[p] + static_cast<ptrdiff_t>(py) * source->linesize[p] +
                          static_cast<ptrdiff_t>(px) * step[p];
        frame_->linesize[p] = source->linesize[p];
    }
    frame_->format = source->format;
    frame_->width = width_;
    frame_->height = height_;
    frameIsView_ = true;
    return true;
}

// Lends the caller the planes of frame_ to draw into, to be followed by EncodeFrame. The pointers
// hold only until then, as the frame goes to the worker. For bottom-up output the first pointer is
// the last row and the stride is negative, so the caller still draws from top to bottom.
bool CAVIEncoder::PrepareFrame(uint8_t* data[4], int stride[4], int* format) {
    if (!IsOpen() || failed_ || !OwnFrame())
        return false;
    for (int i = 0; i < 4; ++i) {
        data[i] = frame_->data[i];
        stride[i] = frame_->linesize[i];
    }
    if (bottomUp_) {
        data[0] += static_cast<ptrdiff_t>(height_ - 1) * frame_->linesize[0];
        stride[0] = -frame_->linesize[0];
    }
    *format = frame_->format;
    return true;
}

bool CAVIEncoder::EncodeFrame(int repeat) {
    if (!IsOpen() || failed_ || repeat < 1)
        return false;
    return Encode(repeat);
}

void CAVIEncoder::StartEncoding() {
    stopEncoding_ = false;
    inFlight_ = nullptr;
    try {
        encoder_ = std::thread([this] { EncodingThread(); });
    } catch (const std::system_error&) {
        // No thread: frames are encoded on the caller's thread.
    }
}

void CAVIEncoder::StopEncoding() {
    if (!encoder_.joinable())
        return;
    {
        // Setting the flag under the lock keeps the worker from missing it between testing its
        // condition and going to sleep. A frame already handed over is still processed before the
        // thread ends.
        std::lock_guard<std::mutex> lock(handLock_);
        stopEncoding_ = true;
    }
    handCv_.notify_all();
    encoder_.join();
}

// Handles one frame at a time. The lock is released during encoding so that the caller can fill
// the other frame meanwhile. After a failure frames are no longer encoded but are still handed
// back, otherwise Encode would wait forever.
void CAVIEncoder::EncodingThread() {
    std::unique_lock<std::mutex> lock(handLock_);
    for (;;) {
        handCv_.wait(lock, [this] { return inFlight_ != nullptr || stopEncoding_; });
        if (inFlight_ == nullptr)
            return; // stopped with nothing in flight
        AVFrame* frame = inFlight_;
        const int repeat = inFlightRepeat_;
        const bool view = inFlightView_;
        lock.unlock();
        if (!failed_)
            EncodeNow(frame, repeat);
        if (view)
            av_frame_unref(frame); // the source's buffers go back at once
        lock.lock();
        spare_ = frame;
        inFlight_ = nullptr;
        handCv_.notify_all();
    }
}

// Submits frame_ and makes the spare the next one to fill. With the worker running, true means
// only that the frame was accepted; an encoding error shows up in a later call or in Close.
// Without it, the frame is encoded here and the result is immediate.
bool CAVIEncoder::Encode(int repeat) {
    if (!encoder_.joinable()) {
        const bool ok = EncodeNow(frame_, repeat);
        if (frameIsView_)
            av_frame_unref(frame_);
        frameIsView_ = false;
        std::swap(frame_, spare_);
        return ok;
    }
    std::unique_lock<std::mutex> lock(handLock_);
    // A null inFlight_ also means spare_ has been returned, since the worker sets both under the
    // lock. The wait limits the queue to one frame and holds back a caller that is faster than the
    // encoder.
    handCv_.wait(lock, [this] { return inFlight_ == nullptr; });
    if (failed_)
        return false;
    inFlight_ = frame_;
    inFlightRepeat_ = repeat;
    inFlightView_ = frameIsView_;
    frameIsView_ = false;
    frame_ = spare_;
    spare_ = nullptr;
    handCv_.notify_all();
    return true;
}

bool CAVIEncoder::EncodeNow(AVFrame* frame, int repeat) {
    if (frame != nullptr) {
        // Time is counted in frame slots. A first picture with repeat 3 gets pts 0 and the entry
        // (0, 3), and the next one starts at 3. The entry is queued before sending because
        // WritePackets needs it when the packet comes out, possibly several frames later.
        frame->pts = nextSlot_;
        frame->pict_type = AV_PICTURE_TYPE_I;
        frame->quality = codec_->global_quality;
        slots_.emplace_back(nextSlot_, repeat);
        nextSlot_ += repeat;
    }
    if (avcodec_send_frame(codec_, frame) < 0) {
        failed_ = true;
        return false;
    }
    return WritePackets();
}

// Drains the packets that are ready; needing more input is a normal end. With no B-frames packets
// leave in input order, so the oldest slot entry belongs to the next packet.
bool CAVIEncoder::WritePackets() {
    for (;;) {
        const int r = avcodec_receive_packet(codec_, packet_);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0) {
            failed_ = true;
            return false;
        }
        std::pair<int64_t, int> slot{nextSlot_, 1};
        if (!slots_.empty()) {
            slot = slots_.front();
            slots_.pop_front();
        }
        bool ok = true;
        // Repeats are written as copies of the same packet at successive slots, so a held picture
        // is encoded only once. This works because every packet is a key frame and decodes without
        // its neighbours. The copies share the data by reference.
        for (int k = 0; k < slot.second && ok; ++k) {
            AVPacket* copy = av_packet_clone(packet_);
            if (copy == nullptr) {
                ok = false;
                break;
            }
            copy->stream_index = stream_->index;
            copy->pts = copy->dts = slot.first + k;
            copy->duration = 1;
            av_packet_rescale_ts(copy, codec_->time_base, stream_->time_base);
            ok = av_interleaved_write_frame(format_, copy) >= 0 && format_->pb->error >= 0;
            av_packet_free(&copy);
            if (ok)
                ++framesWritten_;
        }
        av_packet_unref(packet_);
        if (!ok) {
            failed_ = true;
            return false;
        }
    }
}

// The worker has to stop first, since the codec and muxer are then used from this thread. A null
// frame makes the encoder give up its delayed packets, which must be written before the trailer.
// The size is read before closing, which clears pb, and the header is patched by name only after
// the file is complete.
bool CAVIEncoder::Finish() {
    StopEncoding();
    if (failed_)
        return false;
    if (avcodec_send_frame(codec_, nullptr) < 0 || !WritePackets())
        return false;
    if (av_write_trailer(format_) < 0 || format_->pb->error < 0)
        return false;
    avio_flush(format_->pb);
    if (format_->pb->error < 0)
        return false;
    bytesWritten_ = avio_tell(format_->pb);
    if (avio_closep(&format_->pb) < 0)
        return false;
    // The muxer leaves the handler of raw frames empty; the stream header names it.
    return !bottomUp_ || PatchAviStreamHeader(tempPath_, Tag('D', 'I', 'B', ' '), 0);
}

// Releases everything and then renames the temporary file over the target, so an existing file
// there stays intact until the new one is complete. Any failure deletes the temporary file. When
// nothing is open, the stored result of the last close is returned.
bool CAVIEncoder::Close() {
    if (!IsOpen())
        return lastCloseOk_;
    bool ok = Finish();
    Release();
    if (ok && std::rename(tempPath_.c_str(), finalPath_.c_str()) != 0)
        ok = false;
    if (!ok)
        std::remove(tempPath_.c_str());
    tempPath_.clear();
    lastCloseOk_ = ok;
    return ok;
}

// Drops the output without finishing it. With nothing to drop it returns early and leaves
// lastCloseOk_ alone, so destroying or reopening after a good Close does not change that result.
void CAVIEncoder::Discard() {
    if (!IsOpen() && tempPath_.empty() && codec_ == nullptr)
        return;
    Release();
    if (!tempPath_.empty())
        std::remove(tempPath_.c_str());
    tempPath_.clear();
    lastCloseOk_ = false;
}

// Frees whatever exists, so it also serves a half-finished Open. The worker is joined first
// because it uses the codec, the muxer and a frame; after that both frames are back in frame_ and
// spare_. stream_ belongs to format_ and is only cleared.
void CAVIEncoder::Release() {
    StopEncoding();
    if (format_ != nullptr) {
        if (format_->pb != nullptr)
            avio_closep(&format_->pb);
        avformat_free_context(format_);
        format_ = nullptr;
    }
    stream_ = nullptr;
    FreeContext(&codec_);
    av_frame_free(&frame_);
    av_frame_free(&spare_);
    frameIsView_ = false;
    av_buffer_pool_uninit(&pool_); // freed once the last frame lets go of its buffer
    av_packet_free(&packet_);
    sws_freeContext(sws_);
    sws_ = nullptr;
    swsSourceFormat_ = -1;
    slots_.clear();
    if (!tempPath_.empty() && openError_ != OpenError::None) {
        std::remove(tempPath_.c_str());
        tempPath_.clear();
    }
}

// Changes the playback speed of the finished file without encoding again, closing it first if
// needed. A handler of 0 keeps the codec name in the header. The frames stay the same, so a higher
// rate shortens the video.
bool CAVIEncoder::PatchFrameRate(int rate) {
    const bool closed = !IsOpen() || Close();
    return closed && rate >= 1 && !path_.empty() && PatchAviStreamHeader(Utf8FromWide(path_), 0, rate);
}
