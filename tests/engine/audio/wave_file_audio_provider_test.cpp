// The wave file provider: header reading (odd layouts, lying and truncated headers), export mode
// byte for byte against the source and through ffprobe, export failures, the callback that must
// not deadlock with the deleting thread, play mode on a pumped output.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/wave_file_audio_provider.h"
#include "engine/util/text_utils.h"
#include "tests/engine/audio/audio_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using audiotest::WavSpec;
namespace fs = std::filesystem;

constexpr int64_t kStartMs = 1700000000000; // 2023-11-14T22:13:20Z
const std::wstring kStartText = L"2023-11-14T22:13:20Z";

std::wstring Address(const std::string& path) {
    // Builds the local form of the address: scheme, user, '@', the recording's start time, a
    // comma, the path. The start time fixes chunk 0 at kStartMs, so the tests can give times as
    // offsets from it.
    return L"wave://nothing@" + kStartText + L"," + WideFromUtf8(path);
}

// Signals the end of an export; the callback may be held until released.
struct ExportDone {
    // Guards the three flags below; the callback runs while a test thread waits on them.
    std::mutex lock;
    std::condition_variable changed;
    bool called = false;
    // Set before the export starts, it keeps the callback from returning until Release.
    bool hold = false;
    bool returned = false;

    // Static because the provider takes a plain function pointer and a context pointer, which is
    // the ExportDone itself. With hold false the wait does not unlock, so a thread that sees
    // called also finds returned set. With hold true the wait gives up the lock, which lets
    // WaitCalled see called while the callback is still inside.
    static void Callback(void* self) {
        auto* done = static_cast<ExportDone*>(self);
        std::unique_lock guard(done->lock);
        done->called = true;
        done->changed.notify_all();
        done->changed.wait(guard, [done] { return !done->hold; });
        done->returned = true;
        done->changed.notify_all();
    }
    bool WaitCalled() {
        std::unique_lock guard(lock);
        // The predicate is tested before waiting, so a callback that came earlier is not missed.
        // After 20 seconds the result is false, and the test fails instead of hanging.
        return changed.wait_for(guard, std::chrono::seconds(20), [this] { return called; });
    }
    void Release() {
        std::unique_lock guard(lock);
        hold = false;
        changed.notify_all();
        // Waits for the callback to be through with this object, which usually lives on the test's
        // stack and would otherwise go away under it.
        changed.wait_for(guard, std::chrono::seconds(20), [this] { return returned; });
    }
};

class WaveProviderTest : public ::testing::Test {
protected:
    std::string WriteWav(const WavSpec& spec, const std::string& name = "cam.wav") {
        const std::string path = dir.file(name);
        // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
        EXPECT_TRUE(testsupport::WriteFile(path, audiotest::BuildWav(spec)));
        return path;
    }

    // Runs an export of [start, end] (ms after the file start) into `target`; returns the callback's
    // arrival.
    bool Export(CWaveFileAudioProvider& provider, const std::string& wav, const std::string& target,
                int64_t startMs, int64_t endMs, ExportDone& done) {
        // The callback is in place before anything runs, so even an export that ends at once
        // reports to it.
        provider.SetStatusCallback(&ExportDone::Callback, &done);
        provider.SetOwnerWindow(nullptr);
        if (!provider.SetURL(Address(wav)) || !provider.OpenSource())
            return false;
        // The order matters: the source is open by now, InitExport sets range and target, and only
        // GotoAndPlay starts the work. False from this helper means a refused address, a failed
        // open or a callback that did not come in time; whether the export succeeded is for the
        // caller to ask.
        provider.InitExport(WideFromUtf8(target), L"", CTimestamp(kStartMs + startMs),
                            CTimestamp(kStartMs + endMs));
        provider.GotoAndPlay(CTimestamp(kStartMs + startMs));
        return done.WaitCalled();
    }

    // gtest makes a new fixture for each test, so the folder holds only that test's files and
    // counting them shows leftovers.
    testsupport::TempDir dir;
};

// What an export of chunks [first, last] of a recording holds: whole chunks of data, the data's
// partial last chunk as far as it goes, and silent chunks outside the recording.
std::vector<uint8_t> ExpectedExport(const std::vector<uint8_t>& data, uint32_t chunk, int first, int last,
                                    uint8_t silence) {
    std::vector<uint8_t> out;
    for (int k = first; k <= last; ++k) {
        // Widened before the multiplication, so a negative k gives a negative offset instead of
        // wrapping around in unsigned arithmetic.
        const int64_t offset = static_cast<int64_t>(k) * chunk;
        // Testing k < 0 here also keeps negative offsets away from the size_t cast below.
        if (k < 0 || offset >= static_cast<int64_t>(data.size())) {
            out.insert(out.end(), chunk, silence);
        } else {
            // The partial chunk is not padded. With 5000 bytes and a chunk of 1600, chunks 2 to 13
            // give 1600 bytes, then 200 (4800 to 5000), then ten silent chunks of 1600: 17800
            // bytes in all.
            const size_t n = std::min<size_t>(chunk, data.size() - static_cast<size_t>(offset));
            out.insert(out.end(), data.begin() + offset, data.begin() + offset + static_cast<int64_t>(n));
        }
    }
    return out;
}

struct ExportRow {
    const char* name;
    WavSpec spec;
    const char* codec;     // ffprobe's name for the written samples
    int64_t availableData; // sample bytes the reader can use (-1: all)
};

// gtest finds this by argument lookup and prints the row's name in place of a dump of the struct's
// bytes.
void PrintTo(const ExportRow& row, std::ostream* os) { *os << row.name; }

class WaveExport : public WaveProviderTest, public ::testing::WithParamInterface<ExportRow> {};

TEST_P(WaveExport, WritesTheSourceRangeByteForByte) {
    const ExportRow row = GetParam();
    size_t dataOffset = 0;
    const std::vector<uint8_t> file = audiotest::BuildWav(row.spec, &dataOffset);
    const std::string wav = dir.file("cam.wav");
    ASSERT_TRUE(testsupport::WriteFile(wav, file));
    std::vector<uint8_t> data = audiotest::RampData(row.spec);
    // Cuts the expected samples to what the reader can reach, so the silence in the expected
    // output starts where the readable data ends.
    if (row.availableData >= 0)
        data.resize(static_cast<size_t>(row.availableData));

    CWaveFileAudioProvider provider;
    ExportDone done;
    const std::string target = dir.file("clip.avi");
    // 250 ms to 1234 ms: chunks 2 to 13, the last being the first to start after the end.
    ASSERT_TRUE(Export(provider, wav, target, 250, 1234, done));
    ASSERT_TRUE(provider.GetExportSucceeded()) << Utf8FromWide(provider.GetExportError());
    EXPECT_TRUE(provider.IsExportFinished());
    // A finished export has also taken the provider out of export mode.
    EXPECT_FALSE(provider.IsExportMode());
    // The target was given as clip.avi; the sound goes beside it under the same base name with the
    // extension .wav.
    const std::string written = dir.file("clip.wav");
    EXPECT_EQ(Utf8FromWide(provider.GetAudioFilePath()), written);

    const uint32_t chunk = static_cast<uint32_t>(provider.GetChunkBytes());
    // A chunk is 100 ms. rate / 10 is divided first, in integers, so a chunk always holds whole
    // frames: 44100 Hz stereo 16-bit gives 2 * 16 / 8 * 4410 = 17640 bytes.
    EXPECT_EQ(chunk, static_cast<uint32_t>(row.spec.channels * row.spec.bits / 8 * (row.spec.rate / 10)));
    const std::vector<uint8_t> out = testsupport::ReadFile(written);
    ASSERT_GE(out.size(), 44u);
    // The written header is 44 bytes whatever the source's layout was; a longer one would shift
    // the samples and fail the comparison.
    const std::vector<uint8_t> samples(out.begin() + 44, out.end());
    const std::vector<uint8_t> expected =
        ExpectedExport(data, chunk, 2, 13, row.spec.bits == 8 ? 0x80 : 0x00);
    EXPECT_EQ(samples.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch prints this message and not two long vectors.
    EXPECT_TRUE(samples == expected) << "the written samples differ from the source range";

    std::string probe;
    // A second opinion on the header from a reader that shares no code with the provider; ffprobe
    // must be on the PATH.
    ASSERT_EQ(testsupport::Run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                               "-of default=nw=1 " +
                                   testsupport::ShellQuote(written),
                               &probe),
              0);
    EXPECT_NE(probe.find(std::string("codec_name=") + row.codec), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=" + std::to_string(row.spec.rate)), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=" + std::to_string(row.spec.channels)), std::string::npos) << probe;
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        files += entry.is_regular_file();
    // The source cam.wav and the finished clip.wav.
    EXPECT_EQ(files, 2);
}

WavSpec Spec(int channels, int rate, int bits) {
    WavSpec s;
    s.channels = channels;
    s.rate = rate;
    s.bits = bits;
    // One second is ten chunks, 0 to 9, so the export of chunks 2 to 13 runs past the end and has
    // to finish in silence.
    s.frames = rate; // one second
    return s;
}

// With lists set, extra chunks stand before the format chunk, before the data and after it. A
// reader that expects fixed offsets, or takes all bytes up to the end of the file as samples,
// fails on these.
WavSpec WithLayout(WavSpec s, int fmtBytes, bool lists, bool fact) {
    s.fmtBytes = fmtBytes;
    s.listBeforeFmt = lists;
    s.listBeforeData = lists;
    s.listAfterData = lists;
    s.factChunk = fact;
    return s;
}

WavSpec Truncated(WavSpec s, int64_t dataBytesLeft) {
    size_t offset = 0;
    // Built once just to learn where the samples start, since that depends on the layout flags;
    // the bytes themselves are dropped.
    audiotest::BuildWav(s, &offset);
    s.truncateTo = static_cast<int64_t>(offset) + dataBytesLeft;
    return s;
}

// Changes only the size written in the data chunk's header, not the samples: 1000000 declared
// against 16000 present in the lying_size row.
WavSpec Declaring(WavSpec s, int64_t declared) {
    s.declaredData = declared;
    return s;
}

// The lambda turns each row's name into the test's name, so names have to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, WaveExport,
    ::testing::Values(
        ExportRow{"mono16", Spec(1, 8000, 16), "pcm_s16le", -1},
        ExportRow{"stereo16_44k", Spec(2, 44100, 16), "pcm_s16le", -1},
        ExportRow{"mono8", Spec(1, 8000, 8), "pcm_u8", -1},
        ExportRow{"stereo24_48k", Spec(2, 48000, 24), "pcm_s24le", -1},
        ExportRow{"list_fact_fmt18", WithLayout(Spec(1, 8000, 16), 18, true, true), "pcm_s16le", -1},
        ExportRow{"extensible", WithLayout(Spec(2, 16000, 16), 40, false, true), "pcm_s16le", -1},
        // Cut inside a frame: the reader keeps whole frames only (5001 -> 5000 bytes).
        ExportRow{"truncated", Truncated(Spec(1, 8000, 16), 5001), "pcm_s16le", 5000},
        // A data size past the end of the file: the samples that are there.
        ExportRow{"lying_size", Declaring(Spec(1, 8000, 16), 1000000), "pcm_s16le", -1}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedRow {
    const char* name;
    std::vector<uint8_t> bytes;
};

// Takes the spec by value, so base stays as it is for the next row. The parameter is a plain
// function pointer, which only lambdas without captures convert to.
WavSpec With(WavSpec s, void (*change)(WavSpec&)) {
    change(s);
    return s;
}

TEST_F(WaveProviderTest, RefusesWhatIsNotPlayablePcm) {
    const WavSpec base = Spec(1, 8000, 16);
    std::vector<uint8_t> notRiff = audiotest::BuildWav(base);
    notRiff[0] = 'X';
    std::vector<uint8_t> fmtPastEnd = audiotest::BuildWav(base);
    // The low byte of a little-endian size, after the 12-byte RIFF header and the 4-byte chunk id.
    // The chunk now claims 240 bytes and reaches to offset 20 + 240 = 260, over the data chunk's
    // header and into the samples.
    fmtPastEnd[16] = 0xF0; // the format chunk's size
    // Apart from the empty file, each row spoils one property of a readable file. Tag 3 is IEEE
    // float, not PCM, and a block align of 4 contradicts the 2 bytes that one 16-bit channel
    // needs.
    const std::vector<RefusedRow> rows = {
        {"empty", {}},
        {"not_riff", notRiff},
        {"float", audiotest::BuildWav(With(base, [](WavSpec& s) { s.formatTag = 3; }))},
        {"lying_block_align", audiotest::BuildWav(With(base, [](WavSpec& s) { s.blockAlign = 4; }))},
        {"no_channels", audiotest::BuildWav(With(base, [](WavSpec& s) { s.channels = 0; }))},
        {"twelve_bits", audiotest::BuildWav(With(base, [](WavSpec& s) { s.bits = 12; }))},
        {"rate_5", audiotest::BuildWav(With(base,
                                            [](WavSpec& s) {
                                                // Below 10 Hz, rate / 10 is 0 and a chunk would have
                                                // no bytes. Five frames keep the length at one
                                                // second, so the rate alone is at issue.
                                                s.rate = 5;
                                                s.frames = 5;
                                            }))},
        {"cut_before_data", audiotest::BuildWav(With(base, [](WavSpec& s) { s.truncateTo = 30; }))},
        {"format_past_end", fmtPastEnd},
    };
    for (const RefusedRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(std::string(row.name) + ".wav");
        ASSERT_TRUE(testsupport::WriteFile(path, row.bytes));
        CWaveFileAudioProvider provider;
        // SetURL only parses the address; the file is first judged by OpenSource, which is why
        // even a missing file passes here.
        ASSERT_TRUE(provider.SetURL(Address(path)));
        EXPECT_FALSE(provider.OpenSource());
        EXPECT_FALSE(provider.GetOpenError().empty());
        EXPECT_FALSE(provider.StartSource(CTimestamp(kStartMs))) << "nothing to start on";
    }
    // A folder, a missing file and a FIFO (which must not block the open).
    ASSERT_EQ(mkfifo(dir.file("fifo.wav").c_str(), 0600), 0);
    for (const std::string& path : {dir.path(), dir.file("missing.wav"), dir.file("fifo.wav")}) {
        CWaveFileAudioProvider provider;
        ASSERT_TRUE(provider.SetURL(Address(path)));
        EXPECT_FALSE(provider.OpenSource()) << path;
    }
}

TEST_F(WaveProviderTest, FormatFigures) {
    struct Row {
        WavSpec spec;
        int32_t chunkBytes;
    };
    // 11025 Hz shows the rounding: 1102 whole frames of 2 bytes make 2204, not 2205. The duration
    // still comes out as exactly 1.0, so it cannot be derived from the chunk count.
    for (const Row& row :
         {Row{Spec(1, 8000, 16), 1600}, Row{Spec(2, 44100, 16), 17640}, Row{Spec(2, 11025, 8), 2204}}) {
        CWaveFileAudioProvider provider;
        ASSERT_TRUE(provider.SetURL(Address(WriteWav(row.spec))));
        ASSERT_TRUE(provider.OpenSource());
        EXPECT_EQ(provider.GetChunkBytes(), row.chunkBytes);
        EXPECT_EQ(provider.GetSampleRate(), row.spec.rate);
        EXPECT_EQ(provider.GetChannels(), row.spec.channels);
        EXPECT_EQ(provider.GetBitsPerSample(), row.spec.bits);
        EXPECT_DOUBLE_EQ(provider.GetDuration(), 1.0);
        EXPECT_TRUE(provider.GetName().empty());
    }
}

TEST_F(WaveProviderTest, ExportRangesAtTheEdgesOfTheRecording) {
    const WavSpec spec = Spec(1, 8000, 16);
    const std::string wav = WriteWav(spec);
    const std::vector<uint8_t> data = audiotest::RampData(spec);
    // The last chunk is the first to start strictly after the end: 120 gives chunk 2, and 500 to
    // 500 gives chunks 5 and 6, because chunk 5 starts at the end itself and not after it.
    struct Row {
        int64_t startMs, endMs;
        int firstChunk, lastChunk;
    };
    // Before the file start (150 ms before is chunk -1: truncation toward zero); an end before the
    // first chunk's start (exactly one chunk); a range past the end (silence).
    for (const Row& row :
         {Row{-150, 120, -1, 2}, Row{-350, -900, -3, -3}, Row{950, 1210, 9, 13}, Row{500, 500, 5, 6}}) {
        SCOPED_TRACE(row.startMs);
        // The start time in the name keeps the rows apart, since they share one folder and an
        // export does not replace an existing file.
        const std::string target = dir.file("range" + std::to_string(row.startMs) + ".wav");
        CWaveFileAudioProvider provider;
        ExportDone done;
        ASSERT_TRUE(Export(provider, wav, target, row.startMs, row.endMs, done));
        ASSERT_TRUE(provider.GetExportSucceeded());
        const std::vector<uint8_t> out = testsupport::ReadFile(target);
        ASSERT_GE(out.size(), 44u);
        EXPECT_TRUE(std::vector<uint8_t>(out.begin() + 44, out.end()) ==
                    ExpectedExport(data, 1600, row.firstChunk, row.lastChunk, 0));
        // An export leaves the play clock at zero; only play mode moves it.
        EXPECT_EQ(provider.GetPlayTime(), CTimestamp(0));
    }
}

// A failed export ends like a good one, with the callback called and IsExportFinished true.
// Callers tell them apart by GetExportSucceeded alone.
TEST_F(WaveProviderTest, ExportThatCannotBeWrittenSaysSoAndNeverReplacesAFile) {
    const std::string wav = WriteWav(Spec(1, 8000, 16));
    const std::string existing = dir.file("taken.wav");
    ASSERT_TRUE(testsupport::WriteFile(existing, std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    for (const std::string& target : {existing, dir.file("no/such/folder/clip.wav")}) {
        SCOPED_TRACE(target);
        CWaveFileAudioProvider provider;
        ExportDone done;
        ASSERT_TRUE(Export(provider, wav, target, 0, 500, done)) << "the callback is still called";
        EXPECT_FALSE(provider.GetExportSucceeded());
        EXPECT_FALSE(provider.GetExportError().empty());
        EXPECT_TRUE(provider.IsExportFinished());
    }
    EXPECT_EQ(testsupport::ReadFile(existing), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        files += entry.is_regular_file();
    // The source and taken.wav, so neither failure added a file.
    EXPECT_EQ(files, 2) << "a partial file was left behind";
}

TEST_F(WaveProviderTest, StoppedExportLeavesNoFile) {
    // 192000 bytes a second, so the ten hours below would come to about 6.9 GB, nearly all of it
    // silence after the first second.
    const std::string wav = WriteWav(Spec(2, 48000, 16));
    auto provider = std::make_unique<CWaveFileAudioProvider>();
    ExportDone done;
    provider->SetStatusCallback(&ExportDone::Callback, &done);
    ASSERT_TRUE(provider->SetURL(Address(wav)));
    ASSERT_TRUE(provider->OpenSource());
    // Ten hours: far more than can be written before the stop.
    provider->InitExport(WideFromUtf8(dir.file("long.avi")), L"", CTimestamp(kStartMs),
                         CTimestamp(kStartMs + 36000000));
    const auto files = [&] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            n += entry.is_regular_file();
        return n;
    };
    // Stopped while it writes: once the kernel tells that the file being written was created
    // beside the source (60 s only fail a reader that never starts).
    const int created = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(created, 0);
    // The watch must exist before GotoAndPlay; inotify does not report files created earlier, and
    // poll would then wait in vain.
    ASSERT_GE(inotify_add_watch(created, dir.path().c_str(), IN_CREATE), 0);
    provider->GotoAndPlay(CTimestamp(kStartMs));
    pollfd event{created, POLLIN, 0};
    const int ready = poll(&event, 1, 60000);
    // Closed before the assertion, which leaves the test on failure and would otherwise leak the
    // descriptor.
    close(created);
    ASSERT_EQ(ready, 1) << "the export did not start writing";
    ASSERT_EQ(files(), 2);
    // A stopped export is not a finished one: the flag stays false and the callback stays silent.
    provider->Stop();
    EXPECT_FALSE(provider->IsExportFinished());
    // Deleted before the last checks, so they see the state after both the stop and the
    // destructor.
    provider.reset();
    EXPECT_FALSE(done.called);
    EXPECT_EQ(files(), 1) << "only the source remains";
}

TEST_F(WaveProviderTest, CallbackBlockedOnTheDeletingThreadCannotDeadlockIt) {
    const std::string wav = WriteWav(Spec(1, 8000, 16));
    // A raw pointer, because the provider is deleted on another thread while this one keeps
    // control of the callback.
    auto* provider = new CWaveFileAudioProvider();
    ExportDone done;
    done.hold = true; // as a callback that waits for the thread about to delete the provider
    // Returns as soon as the callback has been entered; it is still held inside when the deletion
    // starts.
    ASSERT_TRUE(Export(*provider, wav, dir.file("clip.wav"), 0, 300, done));
    // launch::async forces a thread of its own. A deferred task would not start until someone
    // waited for it.
    auto deletion = std::async(std::launch::async, [provider] {
        provider->Stop();
        delete provider;
    });
    // 60 s only fail a deletion that waits for the held callback (it never ends then).
    const bool finished = deletion.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The verdict is taken before this line, because once the callback is free even a deletion
    // that waited for it would end. Releasing before any check also lets a failing test finish, as
    // the future's wait would otherwise block forever.
    done.Release();
    deletion.wait();
    EXPECT_TRUE(finished) << "deleting the provider waited for its status callback";
    EXPECT_TRUE(done.returned);
}

TEST_F(WaveProviderTest, AddressForms) {
    // path, host, port and user matter only in accepted rows, and an empty user means it is not
    // checked. In the network form the slash after the port only separates, so
    // "recorder:8080/srv/a.wav" has the path "srv/a.wav".
    struct Row {
        std::wstring address;
        bool accepted = false;
        std::wstring path = L"", user = L"", host = L"";
        int32_t port = 0;
    };
    const std::vector<Row> rows = {
        {L"wave://nothing@" + kStartText + L",/data/cam 1.wav", true, L"/data/cam 1.wav", L"nothing", L"", 0},
        {L"VsNetworkWave://u@" + kStartText + L",recorder:8080/srv/a.wav", true, L"srv/a.wav", L"",
         L"recorder", 8080},
        {L"VsNetworkWave://u@" + kStartText + L",recorder/srv/a.wav", false}, // no ':'
        {L"VsNetworkWave://u@" + kStartText + L",recorder:8080", false},      // no '/'
        {L"VsNetworkWave://u@" + kStartText + L",recorder:80x/a.wav", false}, // port not a number
        {L"wave://nothing" + kStartText + L",/a.wav", false},                 // no '@'
        {L"WAVE://nothing@" + kStartText + L",/a.wav", false},                // case-sensitive
        {L"file:///a.wav", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8FromWide(row.address));
        CWaveFileAudioProvider provider;
        // An accepted address goes in first, so a refusal can be seen to leave the earlier path
        // and user alone.
        ASSERT_TRUE(provider.SetURL(L"wave://keep@" + kStartText + L",/before.wav"));
        EXPECT_EQ(provider.SetURL(row.address), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(provider.GetFilePath(), row.path);
            EXPECT_EQ(provider.GetHost(), row.host);
            EXPECT_EQ(provider.GetPort(), row.port);
            if (!row.user.empty()) {
                EXPECT_EQ(provider.GetUser(), row.user);
            }
            EXPECT_EQ(provider.GetFileStart(), CTimestamp(kStartMs));
        } else {
            EXPECT_EQ(provider.GetFilePath(), L"/before.wav") << "a refused address changes nothing";
            EXPECT_EQ(provider.GetUser(), L"keep");
        }
    }
    // An unparsable time keeps the construction time.
    const int64_t before = CTimestamp::Now().GetMs();
    CWaveFileAudioProvider provider;
    ASSERT_TRUE(provider.SetURL(L"wave://nothing@yesterday,/a.wav"));
    EXPECT_GE(provider.GetFileStart().GetMs(), before);
    EXPECT_LE(provider.GetFileStart().GetMs(), CTimestamp::Now().GetMs() + 1000);
}

TEST_F(WaveProviderTest, PlaysFromTheChunkOfTheStartTimeThenSilence) {
    WavSpec spec = Spec(1, 8000, 16);
    spec.frames = 16000; // two seconds: 20 chunks
    const std::string wav = WriteWav(spec);
    const std::vector<uint8_t> data = audiotest::RampData(spec);
    struct Row {
        int64_t fromMs;
        int firstChunk;
    };
    for (const Row& row : {Row{1050, 10}, Row{-150, -1}, Row{1500, 15}}) {
        SCOPED_TRACE(row.fromMs);
        // Declared before the provider and so destroyed after it, because the provider's player
        // holds a factory made by this object.
        audiotest::PumpedOutputs outputs;
        CWaveFileAudioProvider provider;
        // Set before playback starts, so that the player opens the pumped output and the test
        // decides when each half is consumed.
        provider.GetPlayer().SetSoundBufferFactory(outputs.Factory());
        provider.SetOwnerWindow(nullptr);
        ASSERT_TRUE(provider.SetURL(Address(wav)));
        ASSERT_TRUE(provider.OpenSource());
        ASSERT_TRUE(provider.GotoAndPlay(CTimestamp(kStartMs + row.fromMs)));
        PumpedSoundBuffer* output = outputs.Wait();
        ASSERT_NE(output, nullptr) << "the player was not started";
        // Enough halves to reach silent chunk 20 from any start. From chunk 10 that is 12 halves:
        // one that is not compared, then chunks 10 to 20.
        const int halves = 22 - row.firstChunk;
        std::vector<uint8_t> played;
        // One half at a time with at least 20 packets queued, so a slow reader cannot leave a gap
        // in the played bytes. If the wait runs out the pump goes on and the checks below decide.
        for (int h = 0; h < halves; ++h) {
            // Let the reader top the queue up before each half, as it does in real time.
            for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                 provider.GetPlayer().GetQueuedCount() < 20 && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(output->PumpHalves(1, &played));
        }
        EXPECT_FALSE(provider.IsRefilling());
        const std::vector<uint8_t> expected =
            ExpectedExport(data, 1600, row.firstChunk, row.firstChunk + halves - 2, 0);
        // The first half of 1600 bytes comes before the recording's chunks and is left out of the
        // comparison; only its length counts.
        ASSERT_EQ(played.size(), expected.size() + 1600);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin() + 1600))
            << "played bytes are not the recording from the start chunk on";
        // The same in each row, because halves is 22 - firstChunk: the clock stands at chunk 22,
        // 2200 ms after the file start.
        EXPECT_EQ(provider.GetPlayTime(), CTimestamp(kStartMs + (row.firstChunk + halves) * 100))
            << "the fill after the last half took the next packet";
        provider.Stop();
    }
}

} // namespace
