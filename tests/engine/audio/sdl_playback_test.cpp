// End to end on SDL's audio drivers: a ramp recording written by make-export plays from a time
// through the "disk" driver, and the captured bytes are checked one by one; the time from
// GotoAndPlay to the first recorded byte reaching the device is measured (printed, not judged).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/wave_file_audio_provider.h"
#include "engine/util/text_utils.h"
#include "platform/sound/sdl_sound_buffer.h"
#include "tests/platform/sound/env_override.h"
#include "tests/support/test_support.h"
#include "tools/make-export/make_export.h"

namespace {

struct Recording {
    std::string wav;
    make_export::ManifestSound sound;
    make_export::SoundOptions options;
};

// A two-second JPEG camera with 16-bit mono ramp sound at 8000 Hz.
Recording WriteRecording(const testsupport::TempDir& dir) {
    make_export::ExportOptions options;
    options.folder = dir.file("export");
    make_export::CameraOptions camera;
    camera.codec = make_export::Codec::Jpeg;
    camera.width = 64;
    camera.height = 48;
    camera.fps = 10;
    camera.entries = 20;
    camera.sound.enabled = true;
    options.cameras.push_back(camera);
    const make_export::Manifest manifest = make_export::WriteExport(options);
    return {manifest.cameras.at(0).wav.string(), manifest.cameras.at(0).sound, camera.sound};
}

std::wstring Address(const Recording& r) {
    return L"wave://nothing@" + CTimestamp(r.sound.startMs).ToIsoStringMs() + L"," + WideFromUtf8(r.wav);
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(SdlPlayback, DiskDriverCapturesTheRecordingFromTheStartTime) {
    testsupport::TempDir dir;
    const Recording rec = WriteRecording(dir);
    ASSERT_GT(rec.sound.dataBytes, 16000u);
    const std::string capture = dir.file("played.raw");
    testsupport::EnvOverride driver("SDL_AUDIODRIVER", "disk");
    testsupport::EnvOverride file("SDL_DISKAUDIOFILE", capture);
    testsupport::EnvOverride delay("SDL_DISKAUDIODELAY", "4"); // about four times real time

    constexpr int kChunk = 1600;
    constexpr int kFromChunk = 5;
    {
        CWaveFileAudioProvider provider;
        provider.SetOwnerWindow(nullptr);
        ASSERT_TRUE(provider.SetURL(Address(rec)));
        ASSERT_TRUE(provider.OpenSource()) << provider.GetOpenError();
        ASSERT_EQ(provider.GetChunkBytes(), kChunk);
        ASSERT_TRUE(provider.GotoAndPlay(CTimestamp(rec.sound.startMs + kFromChunk * 100 + 40)));
        // Until half a second of silence after the recording's end has been taken.
        const int64_t endMs =
            rec.sound.startMs + static_cast<int64_t>(rec.sound.dataBytes / 2 * 1000 / 8000) + 500;
        ASSERT_TRUE(WaitFor([&] { return provider.GetPlayTime().GetMs() >= endMs; }, 30))
            << "playback did not reach the end of the recording";
        EXPECT_TRUE(provider.GetPlayer().IsStarted());
        provider.Stop();
        provider.CloseSource();
    }

    std::vector<uint8_t> played = testsupport::ReadFile(capture);
    const uint64_t from = static_cast<uint64_t>(kFromChunk) * kChunk;
    const uint64_t rest = rec.sound.dataBytes - from;
    ASSERT_NE(make_export::SoundDataByte(rec.options, from), 0);
    // The device first plays silence: while SDL keeps it paused after opening, then the buffer's
    // silent first half. Then the chunks from the start time on (the first three queued before the
    // player started), to the recording's last byte; then silence.
    const size_t lead =
        std::find_if(played.begin(), played.end(), [](uint8_t b) { return b; }) - played.begin();
    ASSERT_GE(lead, static_cast<size_t>(kChunk));
    played.erase(played.begin(), played.begin() + static_cast<ptrdiff_t>(lead - kChunk));
    ASSERT_GE(played.size(), kChunk + rest + kChunk);
    for (uint64_t i = 0; i < rest; ++i) {
        ASSERT_EQ(played[kChunk + i], make_export::SoundDataByte(rec.options, from + i))
            << "data byte " << from + i;
    }
    for (size_t i = kChunk + rest; i < played.size(); ++i) {
        ASSERT_EQ(played[i], 0) << "after the recording, byte " << i;
    }
}

TEST(SdlPlayback, WithoutADeviceTheReaderQueuesUntilStopped) {
    testsupport::TempDir dir;
    const Recording rec = WriteRecording(dir);
    testsupport::EnvOverride driver("SDL_AUDIODRIVER", "no-such-driver");
    CWaveFileAudioProvider provider;
    ASSERT_TRUE(provider.SetURL(Address(rec)));
    ASSERT_TRUE(provider.OpenSource());
    ASSERT_TRUE(provider.GotoAndPlay(CTimestamp(rec.sound.startMs)));
    // The start fails at the third chunk; the reader fills the queue to its limit and waits.
    ASSERT_TRUE(WaitFor([&] { return provider.GetPlayer().GetQueuedCount() > 30; }, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(provider.GetPlayer().GetQueuedCount(), 31);
    EXPECT_FALSE(provider.GetPlayer().IsStarted());
    EXPECT_EQ(provider.GetPlayTime(), CTimestamp(0));
    provider.Stop();
}

TEST(SdlPlayback, GotoAndPlayToFirstSampleLatency) {
    testsupport::TempDir dir;
    const Recording rec = WriteRecording(dir);
    testsupport::EnvOverride driver("SDL_AUDIODRIVER", "dummy"); // paced like a real device
    std::atomic<SdlSoundBuffer*> output{nullptr};
    std::vector<double> samples;
    for (int run = 0; run < 3; ++run) {
        CWaveFileAudioProvider provider;
        output = nullptr;
        provider.GetPlayer().SetSoundBufferFactory([&output] {
            auto buffer = std::make_unique<SdlSoundBuffer>();
            output = buffer.get();
            return std::unique_ptr<LoopingSoundBuffer>(std::move(buffer));
        });
        ASSERT_TRUE(provider.SetURL(Address(rec)));
        ASSERT_TRUE(provider.OpenSource());
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(provider.GotoAndPlay(CTimestamp(rec.sound.startMs + 500)));
        // The first recorded byte is the first byte after the initial silent half.
        ASSERT_TRUE(WaitFor(
            [&] {
                SdlSoundBuffer* b = output.load();
                return b && b->GetPlayedBytes() > 1600u; // one half: 100 ms of 16-bit mono at 8000 Hz
            },
            10));
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        provider.Stop();
    }
    std::sort(samples.begin(), samples.end());
    std::printf("GotoAndPlay to first recorded sample handed to the device: median %.1f ms "
                "(min %.1f, max %.1f; 100 ms chunks, the first half silent)\n",
                samples[1], samples[0], samples[2]);
    RecordProperty("latency_ms_median", std::to_string(samples[1]));
}

} // namespace
