/*
 * Remuxes a video-only AVI and a PCM .wav into one AVI without re-encoding either. AddAudioToAvi
 * builds a Merge on its stack and calls Run, which reads the .wav header, opens the AVI, sets up a
 * muxer on a temporary file, has Interleave feed both streams and renames the result over the AVI.
 * A step that fails ends Run through Fail, and the Merge destructor clears away what is left. The
 * outcome is published only after the Merge is gone: the plain result fields first, then the done
 * flag, then the callback.
 */
#include "export/audio_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include "engine/audio/wave_header.h"
#include "engine/util/logger.h"
#include "engine/util/text_utils.h"
#include "export/avi_encoder.h"

namespace {

// The sample width alone picks the codec: 8-bit WAV samples are unsigned, the wider ones signed
// little-endian. AV_CODEC_ID_NONE makes Run refuse the file before anything is created.
AVCodecID PcmCodec(const WaveHeader& h) {
    switch (h.bitsPerSample) {
    case 8:
        return AV_CODEC_ID_PCM_U8;
    case 16:
        return AV_CODEC_ID_PCM_S16LE;
    case 24:
        return AV_CODEC_ID_PCM_S24LE;
    case 32:
        return AV_CODEC_ID_PCM_S32LE;
    default:
        return AV_CODEC_ID_NONE;
    }
}

struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputDeleter {
    void operator()(AVFormatContext* c) const {
        // After a successful Run pb is already null, because avio_closep clears it. On a failure
        // the file may still be open, and avformat_free_context would not close it.
        if (c->pb != nullptr)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Good for one Run. It keeps a reference to the parameters, so they must outlive it.
class Merge {
public:
    explicit Merge(const AudioExportParams& p) : p_(p) {}
    // The body runs before the members are destroyed, so after a failure the temporary file is
    // unlinked while output_ may still have it open. POSIX allows that, and the later close frees
    // the data.
    ~Merge() {
        if (!temp_.empty())
            std::remove(temp_.c_str());
        if (wav_ >= 0)
            close(wav_);
    }

    // Writes the merged file and puts it in place of the AVI; false with error_ set.
    bool Run() {
        const std::string avi = Utf8FromWide(p_.aviPath);
        const std::string wav = Utf8FromWide(p_.wavPath);
        // The descriptor stays open for the whole run, since Interleave reads the samples through
        // it.
        wav_ = open(wav.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        std::string reason;
        if (wav_ < 0 || fstat(wav_, &st) != 0 || !WaveHeader::Read(wav_, static_cast<uint64_t>(st.st_size), &wave_, &reason))
            return Fail("Error: The sound file cannot be read.");
        const AVCodecID pcm = PcmCodec(wave_);
        if (pcm == AV_CODEC_ID_NONE)
            return Fail("Error: The sound file cannot be read.");

        AVFormatContext* in = nullptr;
        if (avformat_open_input(&in, avi.c_str(), nullptr, nullptr) < 0)
            return Fail("Error: The AVI file cannot be read.");
        // Ownership passes only after a successful open: avformat_open_input frees the context
        // itself when it fails.
        input_.reset(in);
        if (avformat_find_stream_info(in, nullptr) < 0)
            return Fail("Error: The AVI file cannot be read.");
        videoIndex_ = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (videoIndex_ < 0)
            return Fail("Error: The AVI file cannot be read.");
        AVStream* vin = in->streams[videoIndex_];

        // The temporary file beside the AVI, created exclusively.
        std::string folder = std::filesystem::path(avi).parent_path().string();
        // A bare name such as "clip.avi" has no parent path. The temporary file must still lie in
        // the AVI's own folder, because rename cannot cross file systems.
        if (folder.empty())
            folder = ".";
        std::string pattern = folder + "/.vistrana-merge-XXXXXX.part";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkstemps overwrites the six X characters in place, hence the writable, null-terminated
        // buffer. The 5 is the length of ".part", which stays as it is.
        const int fd = mkstemps(name.data(), 5);
        if (fd < 0)
            return Fail("Error: Failed to add the audio track.");
        // mkstemps creates the file with mode 0600, and the finished AVI inherits the mode of this
        // file through the rename.
        fchmod(fd, 0644);
        close(fd);
        // From here on the destructor removes the file unless the rename succeeds.
        temp_ = name.data();

        AVFormatContext* out = nullptr;
        if (avformat_alloc_output_context2(&out, nullptr, "avi", temp_.c_str()) < 0 || out == nullptr)
            return Fail("Error: Failed to add the audio track.");
        output_.reset(out);
        AVStream* vout = avformat_new_stream(out, nullptr);
        AVStream* aout = avformat_new_stream(out, nullptr);
        if (vout == nullptr || aout == nullptr || avcodec_parameters_copy(vout->codecpar, vin->codecpar) < 0)
            return Fail("Error: Failed to add the audio track.");
        // This is only a request: avformat_write_header may choose another time base, so
        // Interleave rescales to whatever vout holds by then.
        vout->time_base = vin->time_base;
        vout->avg_frame_rate = vin->avg_frame_rate;
        vout->r_frame_rate = vin->r_frame_rate;
        rawHandler_ = vin->codecpar->codec_id == AV_CODEC_ID_RAWVIDEO;

        AVCodecParameters* a = aout->codecpar;
        a->codec_type = AVMEDIA_TYPE_AUDIO;
        a->codec_id = pcm;
        a->sample_rate = static_cast<int>(wave_.samplesPerSecond);
        av_channel_layout_default(&a->ch_layout, wave_.channels);
        a->bits_per_coded_sample = wave_.bitsPerSample;
        a->block_align = wave_.blockAlign;
        // The cast comes first so that the product is formed in 64 bits. 8000 samples per second
        // with 2-byte blocks give 128000 bits per second.
        a->bit_rate = static_cast<int64_t>(wave_.samplesPerSecond) * wave_.blockAlign * 8;
        // One tick is one sample. Interleave stamps audio packets with the bare sample position
        // and relies on this.
        aout->time_base = AVRational{1, a->sample_rate};

        if (avio_open(&out->pb, temp_.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0)
            return Fail("Error: Failed to add the audio track.");
        if (!Interleave(vin, vout, aout))
            return Fail("Error: Failed to add the audio track.");
        // The trailer goes out first, then errors kept from earlier writes are looked at, and the
        // close comes last because its flush can still fail, for example on a full disk.
        if (av_write_trailer(out) < 0 || out->pb->error < 0 || avio_closep(&out->pb) < 0)
            return Fail("Error: Failed to add the audio track.");
        input_.reset();
        // The muxer leaves the handler of raw frames empty; the stream header names it.
        if (rawHandler_)
            PatchAviStreamHeader(temp_, 'D' | 'I' << 8 | 'B' << 16 | ' ' << 24, 0);
        if (std::rename(temp_.c_str(), avi.c_str()) != 0)
            return Fail("Error: Failed to add the audio track.");
        // The name no longer belongs to a temporary file, so the destructor has nothing to remove.
        temp_.clear();
        return true;
    }

    const std::string& Error() const { return error_; }

private:
    bool Fail(const char* text) {
        error_ = text;
        return false;
    }

    // Video packets as they are; audio in 100 ms packets (the leading silence first), fed in
    // time order so the muxer never holds more than a few packets.
    bool Interleave(AVStream* vin, AVStream* vout, AVStream* aout) {
        const int rate = static_cast<int>(wave_.samplesPerSecond);
        const int block = wave_.blockAlign;
        int64_t silence = 0;
        // 75 preamble frames at 25 frames per second and 8000 Hz give 8000 * 75 / 25 = 24000
        // samples, three seconds. Without a preamble or a frame rate the sound starts at once.
        if (p_.preambleFrames > 0 && p_.frameRate > 0)
            silence = static_cast<int64_t>(static_cast<double>(rate) * p_.preambleFrames / p_.frameRate);
        // The integer division drops an incomplete block at the end of the data.
        const int64_t recorded = static_cast<int64_t>(wave_.dataBytes / block);
        const int64_t totalSamples = silence + recorded;
        // 800 samples at 8000 Hz. The lower bound of 1 keeps the loop advancing at rates below 10.
        const int64_t chunk = std::max(1, rate / 10);
        const uint8_t silent = wave_.bitsPerSample == 8 ? 0x80 : 0x00;

        std::unique_ptr<AVPacket, PacketDeleter> video(av_packet_alloc());
        if (!video)
            return false;
        // One video packet is held back at a time so its time can be compared with the next audio
        // packet. videoDone stops further reads once the input has ended.
        bool haveVideo = false, videoDone = false;
        int64_t samplePos = 0;
        std::vector<uint8_t> buffer;
        AVFormatContext* in = input_.get();
        AVFormatContext* out = output_.get();
        for (;;) {
            if (!haveVideo && !videoDone) {
                for (;;) {
                    const int r = av_read_frame(in, video.get());
                    if (r < 0) {
                        videoDone = true;
                        break;
                    }
                    if (video->stream_index == videoIndex_) {
                        haveVideo = true;
                        break;
                    }
                    av_packet_unref(video.get());
                }
            }
            const bool haveAudio = samplePos < totalSamples;
            if (!haveVideo && !haveAudio)
                return true;
            // A tie goes to the audio. At 8000 Hz position 800 is 100 ms, so it precedes a video
            // packet with time 3 in 1/25 s units, which is 120 ms. The decoding time is used when
            // there is one, else the presentation time.
            const bool audioFirst =
                haveAudio && (!haveVideo || av_compare_ts(samplePos, aout->time_base,
                                                          video->dts != AV_NOPTS_VALUE ? video->dts : video->pts,
                                                          vin->time_base) <= 0);
            if (!audioFirst) {
                av_packet_rescale_ts(video.get(), vin->time_base, vout->time_base);
                video->stream_index = vout->index;
                // The byte position belonged to the source file and means nothing in the new one.
                video->pos = -1;
                // The muxer takes over the packet's data and leaves the packet blank, so the same
                // object can be read into again.
                const int r = av_interleaved_write_frame(out, video.get());
                haveVideo = false;
                if (r < 0 || out->pb->error < 0)
                    return false;
                continue;
            }
            // The next 100 ms of sound: silence up to the preamble's end, then recorded samples.
            const int64_t n = std::min(chunk, (samplePos < silence ? silence : totalSamples) - samplePos);
            buffer.resize(static_cast<size_t>(n * block));
            if (samplePos < silence) {
                std::memset(buffer.data(), silent, buffer.size());
            } else {
                const uint64_t offset = wave_.dataStart + static_cast<uint64_t>(samplePos - silence) * block;
                const ssize_t got = pread(wav_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
                // A short read means the file holds less than its header promised, and the merge
                // fails rather than write stale bytes.
                if (got != static_cast<ssize_t>(buffer.size()))
                    return false;
            }
            AVPacket* packet = av_packet_alloc();
            if (packet == nullptr || av_new_packet(packet, static_cast<int>(buffer.size())) < 0) {
                av_packet_free(&packet);
                return false;
            }
            std::memcpy(packet->data, buffer.data(), buffer.size());
            packet->stream_index = aout->index;
            packet->pts = packet->dts = samplePos;
            packet->duration = n;
            packet->flags |= AV_PKT_FLAG_KEY;
            samplePos += n;
            const int r = av_interleaved_write_frame(out, packet);
            av_packet_free(&packet);
            if (r < 0 || out->pb->error < 0)
                return false;
        }
    }

    const AudioExportParams& p_;
    WaveHeader wave_;
    int wav_ = -1;
    std::string temp_;
    std::unique_ptr<AVFormatContext, InputDeleter> input_;
    std::unique_ptr<AVFormatContext, OutputDeleter> output_;
    int videoIndex_ = -1;
    bool rawHandler_ = false;
    std::string error_;
};

} // namespace

void AddAudioToAvi(AudioExportParams* params) {
    if (params == nullptr)
        return;
    bool ok = false;
    std::string error;
    {
        // The inner scope ends the Merge before the results are set, so its files are closed and a
        // leftover temporary file is gone by the time the caller hears of them.
        Merge merge(*params);
        ok = merge.Run();
        error = merge.Error();
    }
    if (ok) {
        std::remove(Utf8FromWide(params->wavPath).c_str());
        params->status = L"Done!";
    } else {
        params->status = WideFromUtf8(error);
        Logger::Log(2, "Adding the audio track failed: " + error);
    }
    params->succeeded = ok;
    // Stored after status and succeeded, so a thread that sees true here may read those plain
    // fields.
    params->done.store(true);
    if (params->callback != nullptr)
        params->callback(params->userData);
}

unsigned AudioExportThread(AudioExportParams* params) {
    AddAudioToAvi(params);
    return 0;
}
