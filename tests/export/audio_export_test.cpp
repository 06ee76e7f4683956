// Adding the recorded sound to a finished AVI: what ffprobe and ffmpeg read back from the
// merged file (the video stream unchanged, the sound after silence as long as the preamble,
// byte for byte), and failures that leave both files as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "export/audio_export.h"
#include "export/avi_encoder.h"
#include "tests/export/export_fixture.h"

namespace {

using make_export::Codec;
using namespace exporttest;

// Appends the lowest bytes of a value in little-endian order, as RIFF files store numbers: 44100
// in four bytes becomes 44 AC 00 00 in hex. Bits above the requested width are dropped.
void Le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A canonical 44-byte header and `seconds` of samples whose bytes follow a ramp.
std::vector<uint8_t> Wave(int rate, int channels, int bits, double seconds, std::vector<uint8_t>* data) {
    // Bytes per sample frame, one sample for each channel: 4 for 16-bit stereo.
    const int block = channels * bits / 8;
    const uint32_t frames = static_cast<uint32_t>(rate * seconds);
    data->clear();
    // The slow second term keeps the ramp from repeating every 256 bytes, so sound that is shifted
    // or partly lost cannot match by accident.
    for (uint32_t i = 0; i < frames * block; ++i)
        data->push_back(static_cast<uint8_t>(i * 7 + i / 251));
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // A RIFF size leaves out its own first 8 bytes, so the 44-byte header counts as 36.
    Le(out, 36 + static_cast<uint32_t>(data->size()), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The format chunk is 16 bytes long and starts with tag 1 for PCM; channels, rate, bytes per
    // second, bytes per sample frame and bits follow in this fixed order.
    Le(out, 16, 4);
    Le(out, 1, 2);
    Le(out, channels, 2);
    Le(out, rate, 4);
    Le(out, rate * block, 4);
    Le(out, block, 2);
    Le(out, bits, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Le(out, static_cast<uint32_t>(data->size()), 4);
    out.insert(out.end(), data->begin(), data->end());
    return out;
}

// Hashes the packets as stored, without decoding, so equal sums mean that the stream was not
// re-encoded. A failed command may leave the text empty, which the caller has to rule out before
// comparing.
std::string StreamMd5(const std::string& file, const char* map) {
    std::string out;
    testsupport::Run(
        "ffmpeg -v error -i " + testsupport::ShellQuote(file) + " -map " + map + " -c copy -f md5 -", &out);
    return out;
}

// Copies the PCM packets out without any container, which gives the sample bytes themselves. The
// exit code is not looked at; a failure shows up in the size checks of the callers.
std::string AudioBytes(const std::string& file) {
    std::string out;
    testsupport::Run("ffmpeg -v error -i " + testsupport::ShellQuote(file) + " -map 0:a -c copy -f data -",
                     &out);
    return out;
}

// Returns the requested values without their keys, one per line, so several entries can be
// compared as a single text.
std::string Field(const std::string& file, const char* stream, const char* entries) {
    std::string out;
    testsupport::Run("ffprobe -v error -select_streams " + std::string(stream) + " -show_entries stream=" +
                         entries + " -of default=nw=1:nk=1 " + testsupport::ShellQuote(file),
                     &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The callback is a plain function with a user pointer, so the static member casts that pointer
// back. It must therefore point to a Finished that outlives the merge.
struct Finished {
    int calls = 0;
    static void Callback(void* self) { ++static_cast<Finished*>(self)->calls; }
};

// A finished MJPG export with `preamble` pages in dir/out.avi.
struct VideoOnly {
    std::string avi;
    float frameRate = 0;
    int preambleFrames = 0;
    int64_t videoPackets = 0;
};

// Produces the silent AVI that the merge tests start from, together with the frame rate and
// preamble length the merge needs to work out the silence.
VideoOnly ExportVideo(const testsupport::TempDir& dir, bool preamble) {
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::Jpeg, 10, 1, 8));
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    AviJob job;
    job.job.SetWithAudio(true);
    VideoOnly v;
    v.avi = dir.file("out.avi");
    // The range covers 700 ms from the first picture, the same length as the 0.7 s of sound
    // AddAudio puts next to it.
    EXPECT_TRUE(
        job.Run("MJPG", MakeProvider(m), v.avi, first, first + 699, preamble ? L"Preamble" : nullptr));
    EXPECT_EQ(job.job.GetStatusText(), L"Done!");
    v.frameRate = job.job.GetFrameRate();
    v.preambleFrames = job.job.GetPreambleFrameCount();
    // Counted by ffprobe from the finished file, so the later comparison does not rely on the
    // job's own figures.
    v.videoPackets = std::atoll(ProbeStream(v.avi)["nb_read_packets"].c_str());
    return v;
}

// The name also becomes part of the test's name, so it may hold letters, digits and underscores
// but no blanks.
struct SoundRow {
    const char* name;
    int rate, channels, bits;
    bool preamble;
};

void PrintTo(const SoundRow& row, std::ostream* os) { *os << row.name; }

class AddAudio : public testing::TestWithParam<SoundRow> {};

TEST_P(AddAudio, SilenceForThePreambleThenTheRecordedBytes) {
    const SoundRow& row = GetParam();
    testsupport::TempDir dir;
    const VideoOnly video = ExportVideo(dir, row.preamble);
    // The silence expected further down is fixed at 3 s, which holds for 90 frames at exactly this
    // rate.
    ASSERT_EQ(video.frameRate, 30.f);
    ASSERT_EQ(video.preambleFrames, row.preamble ? 90 : 0);
    const std::string videoMd5 = StreamMd5(video.avi, "0:v");
    // Two empty sums would compare equal, so the reference must exist before the merge.
    ASSERT_FALSE(videoMd5.empty());
    std::vector<uint8_t> samples;
    const std::string wav = dir.file("out.avi.wav");
    ASSERT_TRUE(testsupport::WriteFile(wav, Wave(row.rate, row.channels, row.bits, 0.7, &samples)));

    AudioExportParams params;
    params.aviPath = Wide(video.avi);
    params.wavPath = Wide(wav);
    params.frameRate = video.frameRate;
    params.preambleFrames = video.preambleFrames;
    Finished finished;
    params.callback = &Finished::Callback;
    params.userData = &finished;
    // Called directly instead of on a new thread, so the results can be read as soon as it
    // returns.
    EXPECT_EQ(AudioExportThread(&params), 0u);
    EXPECT_EQ(finished.calls, 1);
    EXPECT_TRUE(params.done.load());
    // The status is wide text; copying it character by character is enough to show an ASCII
    // message on failure.
    ASSERT_TRUE(params.succeeded) << std::string(params.status.begin(), params.status.end());
    EXPECT_EQ(params.status, L"Done!");

    // A successful merge uses up the sound file.
    EXPECT_FALSE(Exists(wav));
    // The exact listing also catches a temporary file left behind by the merge.
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"db", "out.avi"}));
    EXPECT_EQ(StreamMd5(video.avi, "0:v"), videoMd5) << "the video packets are copied unchanged";
    EXPECT_EQ(ProbeStream(video.avi)["nb_read_packets"], std::to_string(video.videoPackets));
    // Eight-bit WAVE samples are unsigned and rest at 0x80, sixteen-bit ones are signed and rest
    // at 0. Both the codec name and the silent byte below follow from that.
    const char* codec = row.bits == 8 ? "pcm_u8" : "pcm_s16le";
    EXPECT_EQ(Field(video.avi, "a:0", "codec_name,sample_rate,channels"),
              std::string(codec) + "\n" + std::to_string(row.rate) + "\n" + std::to_string(row.channels));

    // 3 s of silence per 90 preamble frames at 30 per second, in whole sample frames.
    const int block = row.channels * row.bits / 8;
    // For 16-bit stereo at 44100 this is 44100 * 3 * 4 = 529200 bytes.
    const size_t silence = row.preamble ? static_cast<size_t>(row.rate) * 3 * block : 0;
    const std::string audio = AudioBytes(video.avi);
    // The comparison after it reads samples.size() bytes behind the silence, so the length has to
    // be settled first.
    ASSERT_EQ(audio.size(), silence + samples.size());
    const char silent = row.bits == 8 ? '\x80' : '\0';
    EXPECT_EQ(audio.substr(0, silence), std::string(silence, silent));
    EXPECT_TRUE(std::memcmp(audio.data() + silence, samples.data(), samples.size()) == 0);
}

// The rows vary what the silence depends on: rate, bytes per sample frame, the value of a silent
// byte, and a preamble of zero frames.
INSTANTIATE_TEST_SUITE_P(
    Formats, AddAudio,
    testing::Values(SoundRow{"mono_16bit", 8000, 1, 16, true}, SoundRow{"stereo_16bit", 44100, 2, 16, true},
                    SoundRow{"mono_8bit", 8000, 1, 8, true}, SoundRow{"no_preamble", 16000, 1, 16, false}),
    [](const testing::TestParamInfo<SoundRow>& info) { return std::string(info.param.name); });

// Failures: the job hears of them, and the AVI and the .wav stay as they were.
TEST(AddAudioFailure, LeavesBothFilesUntouched) {
    testsupport::TempDir dir;
    const VideoOnly video = ExportVideo(dir, false);
    const std::vector<uint8_t> aviBefore = testsupport::ReadFile(video.avi);
    std::vector<uint8_t> samples;
    const std::vector<uint8_t> good = Wave(8000, 1, 16, 0.5, &samples);
    std::vector<uint8_t> damaged = good;
    // Overwrites the form type, which follows the RIFF tag and its size, so the rest of the file
    // stays well formed.
    std::memcpy(damaged.data() + 8, "JUNK", 4); // not a WAVE file
    // Rows point at the sound bytes instead of copying them, so those vectors must outlive the
    // table.
    struct Row {
        const char* name;
        std::string avi;
        const std::vector<uint8_t>* wav; // null: no .wav
    };
    const std::vector<Row> rows = {
        {"no sound file", video.avi, nullptr},
        {"not a wave file", video.avi, &damaged},
        {"no video file", dir.file("missing.avi"), &good},
        {"the video is not an AVI", dir.file("db/manifest.json"), &good},
    };
    for (const Row& row : rows) {
        const std::string wav = dir.file("sound.wav");
        std::remove(wav.c_str());
        if (row.wav != nullptr) {
            ASSERT_TRUE(testsupport::WriteFile(wav, *row.wav));
        }
        // Read right before the merge, so each row is compared with its own target, which is not
        // the exported video in two of them.
        const std::vector<uint8_t> target = testsupport::ReadFile(row.avi);
        AudioExportParams params;
        params.aviPath = Wide(row.avi);
        params.wavPath = Wide(wav);
        params.frameRate = 30;
        Finished finished;
        params.callback = &Finished::Callback;
        params.userData = &finished;
        AddAudioToAvi(&params);
        // The callback has to come on failure too, or a caller waiting for it would never learn
        // that the merge ended.
        EXPECT_EQ(finished.calls, 1) << row.name;
        EXPECT_TRUE(params.done.load()) << row.name;
        EXPECT_FALSE(params.succeeded) << row.name;
        EXPECT_NE(params.status, L"Done!") << row.name;
        EXPECT_EQ(testsupport::ReadFile(row.avi), target) << row.name;
        if (row.wav != nullptr) {
            EXPECT_EQ(testsupport::ReadFile(wav), *row.wav) << row.name;
        }
        // The sound file goes before the listing, so one expected folder content fits all rows. A
        // missing.avi created by the merge would appear as an extra name.
        std::remove(wav.c_str());
        EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"db", "out.avi"})) << row.name;
    }
    EXPECT_EQ(testsupport::ReadFile(video.avi), aviBefore);
}

} // namespace

namespace {

// Uncompressed frames stay bottom-up with their handler through the remux, so players still
// show them upright.
TEST(AddAudioRaw, KeepsFullFramesAsTheyWere) {
    testsupport::TempDir dir;
    CAVIEncoder encoder;
    int index = -1;
    for (int i = 0; i < encoder.EnumCodecs(); ++i)
        if (encoder.GetCodecFourcc(i) == Fourcc("DIB "))
            index = i;
    // The index stays -1 if the encoder offers no uncompressed entry.
    ASSERT_GE(index, 0);
    // A row is 32 * 3 = 96 bytes, a multiple of four, so the uncompressed format adds no padding
    // to it.
    constexpr int w = 32, h = 16;
    const std::string avi = dir.file("raw.avi");
    ASSERT_TRUE(encoder.Open(index, Wide(avi).c_str(), 30, w, h, true));
    // The value depends on the row alone, from 0 in the first to 240 in the last, so an
    // upside-down picture cannot equal the original.
    std::vector<uint8_t> bgr(w * h * 3);
    for (size_t i = 0; i < bgr.size(); ++i)
        bgr[i] = static_cast<uint8_t>(i / (w * 3) * 16); // rows brighten downwards
    // Fifteen frames at 30 per second last 0.5 s, as long as the sound written below.
    for (int k = 0; k < 15; ++k)
        ASSERT_TRUE(encoder.WriteFrame(bgr.data()));
    ASSERT_TRUE(encoder.Close());
    std::vector<uint8_t> samples;
    const std::string wav = dir.file("raw.wav");
    ASSERT_TRUE(testsupport::WriteFile(wav, Wave(8000, 1, 16, 0.5, &samples)));
    AudioExportParams params;
    params.aviPath = Wide(avi);
    params.wavPath = Wide(wav);
    params.frameRate = 30;
    AddAudioToAvi(&params);
    ASSERT_TRUE(params.succeeded);
    const std::vector<uint8_t> bytes = testsupport::ReadFile(avi);
    const std::string text(bytes.begin(), bytes.end());
    const size_t strh = text.find("strh");
    ASSERT_NE(strh, std::string::npos);
    // The handler code follows the chunk's tag, its size and the stream type, four bytes each.
    EXPECT_EQ(text.substr(strh + 12, 4), "DIB ");
    // Nothing is compressed, so the decoded frames must match byte for byte, without a tolerance.
    const auto frames = DecodeBgr(avi, w, h);
    ASSERT_EQ(frames.size(), 15u);
    for (const auto& frame : frames)
        EXPECT_TRUE(frame == bgr);
    EXPECT_EQ(AudioBytes(avi).size(), samples.size());
}

} // namespace

namespace {

// A main dialog that polls done on its own thread and frees the params the moment it reads
// true: the merge still calls the callback exactly once, and the sanitizer build reports any
// later use of the freed params (a read in the nanoseconds after the store shows only rarely).
TEST(AddAudioPolled, ParamsMayBeFreedOnceDone) {
    testsupport::TempDir dir;
    // Lives outside the params, because the callback may still run after they are freed, and is
    // atomic because it is changed on the merge thread.
    std::atomic<int> calls{0};
    // The gap between the last use and the freeing is tiny, so many rounds are needed to hit it.
    for (int i = 0; i < 200; ++i) {
        auto params = std::make_unique<AudioExportParams>();
        params->aviPath = Wide(dir.file("missing.avi")); // a quick failure ends the merge
        params->wavPath = Wide(dir.file("missing.wav"));
        params->frameRate = 30;
        params->callback = [](void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); };
        params->userData = &calls;
        std::thread merge(&AudioExportThread, params.get());
        // Acquire ordering makes the read of succeeded below see what the merge thread wrote
        // before it released done.
        while (!params->done.load(std::memory_order_acquire))
            std::this_thread::yield();
        EXPECT_FALSE(params->succeeded);
        // Deliberately before the join: the thread may still be running here, which is the
        // situation under test.
        params.reset();
        // After the join the callback has certainly run, so the count is final. The thread must
        // also be joined before its object is destroyed, or the program terminates.
        merge.join();
        EXPECT_EQ(calls.load(), i + 1);
    }
}

} // namespace
