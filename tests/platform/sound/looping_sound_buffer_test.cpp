// The two-half looping buffer: notification order, cursor, volume scaling, and the SDL output
// with the dummy driver (runs, stops), a missing driver (refused) and the disk driver (plays
// exactly the written halves).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/looping_sound_buffer.h"
#include "platform/sound/pumped_sound_buffer.h"
#include "platform/sound/sdl_sound_buffer.h"
#include "tests/platform/sound/env_override.h"
#include "tests/support/test_support.h"

namespace {

const SoundFormat kMono16{1, 8000, 16};

// Writes into the free half a run of frames counting up from a running counter, and records
// every half written, in order.
struct CountingWriter {
    std::mutex lock;
    std::vector<int> entered;
    std::vector<std::vector<uint8_t>> written;
    int32_t counter = 1;

    // The callback keeps a pointer to this writer, so the writer has to outlive the last
    // notification. It may run on an audio thread, hence the lock.
    LoopingSoundBuffer::HalfNotification Notification() {
        return [this](LoopingSoundBuffer& buffer, int half) {
            std::lock_guard guard(lock);
            entered.push_back(half);
            // The half just entered is being played, so the other one is free to fill until the
            // cursor gets there.
            uint8_t* dst = buffer.Half(1 - half);
            const SoundFormat& f = buffer.Format();
            const int bytesPerSample = f.bitsPerSample / 8;
            for (int i = 0; i + bytesPerSample <= buffer.HalfBytes(); i += bytesPerSample) {
                // Only the low bytes are copied, on a little-endian machine: the third value, 291,
                // becomes 35 in an 8-bit sample. The mask keeps values below 2^23, so they stay
                // positive in 24 bits. Starting from 1 makes the first sample 97, which is not
                // silence at any width.
                const int32_t v = (counter++ * 97) & 0x7FFFFF; // fits every width after truncation
                std::memcpy(dst + i, &v, static_cast<size_t>(bytesPerSample));
            }
            written.emplace_back(dst, dst + buffer.HalfBytes());
        };
    }
};

TEST(PumpedSoundBuffer, NotifiesEachEnteredHalfAndPlaysWhatWasWritten) {
    PumpedSoundBuffer buffer;
    CountingWriter writer;
    ASSERT_TRUE(buffer.Create(kMono16, 160, writer.Notification()));
    EXPECT_FALSE(buffer.Pump(160)) << "not playing before Play";
    ASSERT_TRUE(buffer.Play());
    ASSERT_EQ(writer.entered, std::vector<int>{0}) << "Play notifies half 0 first";
    EXPECT_EQ(buffer.GetPlayCursor(), 0);

    std::vector<uint8_t> played;
    ASSERT_TRUE(buffer.Pump(100, &played)); // inside half 0: no notification
    EXPECT_EQ(buffer.GetPlayCursor(), 100);
    EXPECT_EQ(writer.entered.size(), 1u);
    // With the 100 bytes before, 640 bytes have been pumped, which is four halves: the borders at
    // 160, 320, 480 and 640 bring one notification each, and the cursor wraps to 0.
    ASSERT_TRUE(buffer.Pump(60 + 160 * 3, &played)); // crosses into 1, 0, 1, 0
    EXPECT_EQ(writer.entered, (std::vector<int>{0, 1, 0, 1, 0}));
    EXPECT_EQ(buffer.GetPlayCursor(), 0);

    // Played: the initial silence of half 0, then each written half in turn.
    std::vector<uint8_t> expected(160, 0);
    // Five halves are written but just three have been played: the fourth was written into half 0
    // at byte 480 and starts at 640, and the fifth follows it. So 160 silent bytes and 3 x 160
    // written ones make up the 640.
    for (size_t i = 0; i + 2 < writer.written.size(); ++i) {
        expected.insert(expected.end(), writer.written[i].begin(), writer.written[i].end());
    }
    EXPECT_EQ(played, expected);

    buffer.Stop();
    EXPECT_FALSE(buffer.Pump(160)) << "no notification after Stop";
    EXPECT_EQ(writer.entered.size(), 5u);
}

TEST(PumpedSoundBuffer, RefusesHalvesThatAreNotWholeFramesAndBadFormats) {
    PumpedSoundBuffer buffer;
    CountingWriter writer;
    // A stereo 16-bit frame takes 4 bytes, so 162 bytes would end half way through a frame. The
    // next calls break the sample width, the channel count and the size in turn.
    EXPECT_FALSE(buffer.Create({2, 8000, 16}, 162, writer.Notification()));
    EXPECT_FALSE(buffer.Create({1, 8000, 12}, 160, writer.Notification()));
    EXPECT_FALSE(buffer.Create({0, 8000, 16}, 160, writer.Notification()));
    EXPECT_FALSE(buffer.Create(kMono16, 0, writer.Notification()));
    EXPECT_FALSE(buffer.Play());
}

struct VolumeRow {
    int bits;
    int volume;
    int32_t in;
    int32_t out; // expected sample value (8-bit: unsigned byte)
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in VolumeRow's namespace;
// without it a failing row prints as raw bytes.
void PrintTo(const VolumeRow& row, std::ostream* os) {
    *os << row.bits << "-bit " << row.in << " at " << row.volume;
}

class VolumeScaling : public ::testing::TestWithParam<VolumeRow> {};

TEST_P(VolumeScaling, ScalesByTenToTheVolumeOver2000) {
    const VolumeRow row = GetParam();
    const SoundFormat format{1, 8000, row.bits};
    const int bytes = row.bits / 8;
    uint8_t sample[4] = {};
    std::memcpy(sample, &row.in, static_cast<size_t>(bytes));
    LoopingSoundBuffer::ApplyVolume(format, row.volume, sample, static_cast<size_t>(bytes));
    int32_t got = 0;
    std::memcpy(&got, sample, static_cast<size_t>(bytes));
    // Restores the sign of 16-bit and 24-bit samples, whose upper bytes in got are zero: -800000
    // in 24 bits reads as 15977216, and taking away 2^24 gives it back. 8-bit samples are unsigned
    // and 32-bit ones already complete.
    if (row.bits > 8 && row.bits < 32 && (got >> (row.bits - 1)) & 1)
        got -= 1 << row.bits;
    // One unit of slack covers rounding; for large 32-bit values a millionth of the value is
    // allowed instead, such as 632 for -632455532.
    EXPECT_NEAR(got, row.out, std::max(1.0, std::abs(row.out) / 1e6)) << row.bits << "-bit at " << row.volume;
}

// The gain is 10^(volume/2000), so -2000 is a tenth. From -5000 down the result is silence, while
// -4999 still follows the formula: 32767 x 0.00317 is about 104. 8-bit samples scale around 128:
// 228 is 100 above it, which becomes 10 and gives 138.
INSTANTIATE_TEST_SUITE_P(
    Rows, VolumeScaling,
    ::testing::Values(VolumeRow{16, 0, 12345, 12345}, VolumeRow{16, 100, 12345, 12345}, // above 0: unity
                      VolumeRow{16, -2000, 20000, 2000}, VolumeRow{16, -2000, -32768, -3277},
                      VolumeRow{16, -4999, 32767, 104}, VolumeRow{16, -5000, 32767, 0},
                      VolumeRow{16, -6000, -32768, 0}, VolumeRow{8, -2000, 228, 138},
                      VolumeRow{8, -5000, 255, 128}, // 8-bit silence is the mid level
                      VolumeRow{24, -2000, -8000000, -800000}, VolumeRow{24, -5000, 8000000, 0},
                      VolumeRow{32, -2000, 2000000000, 200000000},
                      VolumeRow{32, -1000, -2000000000, -632455532}));

TEST(SdlSoundBuffer, DummyDriverPullsHalvesUntilStopped) {
    testsupport::EnvOverride driver("SDL_AUDIODRIVER", "dummy");
    SdlSoundBuffer buffer;
    CountingWriter writer;
    ASSERT_TRUE(buffer.Create(kMono16, 800, writer.Notification())); // 50 ms halves
    ASSERT_TRUE(buffer.Play());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard guard(writer.lock);
            if (writer.entered.size() >= 4)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    buffer.Stop();
    size_t after;
    {
        std::lock_guard guard(writer.lock);
        after = writer.entered.size();
        ASSERT_GE(after, 4u);
        for (size_t i = 0; i < after; ++i)
            EXPECT_EQ(writer.entered[i], static_cast<int>(i % 2));
    }
    // Longer than two 50 ms halves, so a device still running would notify within it. The lock is
    // free meanwhile, because a late notification stuck waiting for it would not be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    std::lock_guard guard(writer.lock);
    EXPECT_EQ(writer.entered.size(), after) << "a notification ran after Stop returned";
}

TEST(SdlSoundBuffer, NoDeviceMeansCreateFails) {
    testsupport::EnvOverride driver("SDL_AUDIODRIVER", "no-such-driver");
    SdlSoundBuffer buffer;
    CountingWriter writer;
    EXPECT_FALSE(buffer.Create(kMono16, 800, writer.Notification()));
    EXPECT_FALSE(buffer.Play());
    EXPECT_TRUE(writer.entered.empty());
}

class SdlDiskCapture : public ::testing::TestWithParam<int> {};

TEST_P(SdlDiskCapture, DevicePlaysExactlyTheWrittenHalves) {
    const int bits = GetParam();
    testsupport::TempDir dir;
    const std::string capture = dir.file("capture.raw");
    testsupport::EnvOverride driver("SDL_AUDIODRIVER", "disk");
    testsupport::EnvOverride file("SDL_DISKAUDIOFILE", capture);
    testsupport::EnvOverride delay("SDL_DISKAUDIODELAY", "1");
    const SoundFormat format{2, 8000, bits};
    SdlSoundBuffer buffer;
    CountingWriter writer;
    ASSERT_TRUE(buffer.Create(format, format.FrameBytes() * 400, writer.Notification()));
    ASSERT_TRUE(buffer.Play());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard guard(writer.lock);
            if (writer.entered.size() >= 6)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Stop comes before writer.written is read without the lock below: no notification may still
    // be adding to it.
    buffer.Stop();

    std::vector<uint8_t> expected(static_cast<size_t>(buffer.HalfBytes()), format.SilenceByte());
    for (const auto& half : writer.written)
        expected.insert(expected.end(), half.begin(), half.end());
    if (bits == 24) { // the device plays 24-bit samples at the top of 32-bit ones
        std::vector<uint8_t> wide;
        for (size_t i = 0; i + 2 < expected.size(); i += 3) {
            // The zero goes first as the lowest byte of a little-endian sample: 61 00 00 becomes
            // 00 61 00 00, the value times 256.
            wide.insert(wide.end(), {0, expected[i], expected[i + 1], expected[i + 2]});
        }
        expected.swap(wide);
    }
    std::vector<uint8_t> captured = testsupport::ReadFile(capture);
    // SDL plays silence while the device is still paused after opening; that and the buffer's own
    // silent first half are leading silence. Compare from the first written byte on.
    const uint8_t silence = bits == 8 ? 0x80 : 0x00;
    auto firstSound = [&](const std::vector<uint8_t>& v) {
        return std::find_if(v.begin(), v.end(), [&](uint8_t b) { return b != silence; }) - v.begin();
    };
    // A capture of nothing but silence gives its full size here, is emptied by the erase and then
    // fails the size check.
    const auto capturedStart = firstSound(captured);
    const auto expectedStart = firstSound(expected);
    ASSERT_GE(capturedStart, expectedStart) << "captured " << captured.size() << " bytes";
    captured.erase(captured.begin(), captured.begin() + capturedStart);
    expected.erase(expected.begin(), expected.begin() + expectedStart);
    // Halves written shortly before Stop may not get played, so the capture can be shorter, but a
    // third is required for the comparison to mean something.
    ASSERT_GE(captured.size(), expected.size() / 3)
        << "too little was played: " << captured.size() << " of " << expected.size();
    // Has to precede std::mismatch, which may read as many bytes from expected as captured holds.
    ASSERT_LE(captured.size(), expected.size()) << "more played than written";
    const auto mismatch = std::mismatch(captured.begin(), captured.end(), expected.begin());
    EXPECT_TRUE(mismatch.first == captured.end())
        << "the captured bytes are not the written halves from byte " << (mismatch.first - captured.begin())
        << " of " << captured.size();
}

INSTANTIATE_TEST_SUITE_P(Widths, SdlDiskCapture, ::testing::Values(8, 16, 24));

} // namespace
