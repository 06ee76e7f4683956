/*
 * Plays two halves of PCM data in a loop and tells the owner each time the cursor enters a half,
 * so the other can be refilled. Create prepares the memory and opens the output, Play announces
 * half 0 and starts it, and from then on the output pulls sound through Render. Render copies from
 * the cursor, scales the copy by the volume and raises the notifications. Stop closes the output
 * and drops the created state, so another Create is needed before the next Play.
 */
#include "platform/sound/looping_sound_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/sound/sdl_sound_buffer.h"

bool SoundFormat::IsValid() const {
    const bool bitsOk =
        bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
    return bitsOk && channels >= 1 && channels <= 8 && samplesPerSecond >= 1000 && samplesPerSecond <= 384000;
}

// By the time this runs the derived part is gone and CloseOutput can no longer be reached, so a
// derived class must close its output in its own destructor.
LoopingSoundBuffer::~LoopingSoundBuffer() = default;

bool LoopingSoundBuffer::Create(const SoundFormat& format, int halfBytes, HalfNotification notify) {
    // The output thread reads data_ and calls notify_, so it has to end before either is replaced.
    Stop();
    created_ = false;
    // IsValid comes first so that FrameBytes cannot be zero in the remainder. With 16-bit stereo a
    // frame is 4 bytes, so a half of 4402 bytes is refused.
    if (!format.IsValid() || halfBytes <= 0 || halfBytes % format.FrameBytes() != 0 || !notify) {
        return false;
    }
    format_ = format;
    halfBytes_ = halfBytes;
    data_.assign(static_cast<size_t>(halfBytes) * 2, format.SilenceByte());
    notify_ = std::move(notify);
    cursor_.store(0);
    if (!OpenOutput()) {
        CloseOutput();
        return false;
    }
    created_ = true;
    return true;
}

bool LoopingSoundBuffer::Play() {
    if (!created_)
        return false;
    // A second Play while playing changes nothing and does not rewind.
    if (playing_)
        return true;
    cursor_.store(0);
    played_.store(0);
    // Runs before the output starts, so it cannot overlap a notification from Render.
    notify_(*this, 0);
    if (!StartOutput()) {
        CloseOutput();
        created_ = false;
        return false;
    }
    playing_ = true;
    return true;
}

void LoopingSoundBuffer::Stop() {
    CloseOutput();
    playing_ = false;
    created_ = false;
}

// Copies in pieces that end at a half boundary, so no boundary passes without its notification.
// With halves of 100 bytes and the cursor at 60, a request for 100 copies 40, notifies half 1,
// then copies 60 and leaves the cursor at 160.
void LoopingSoundBuffer::Render(uint8_t* out, size_t bytes) {
    const size_t half = static_cast<size_t>(halfBytes_);
    const size_t total = half * 2;
    while (bytes > 0) {
        const int volume = GetVolume(); // a notification may change it between pieces
        size_t pos = static_cast<size_t>(cursor_.load(std::memory_order_relaxed));
        const size_t halfEnd = (pos / half + 1) * half;
        const size_t n = std::min(bytes, halfEnd - pos);
        std::memcpy(out, data_.data() + pos, n);
        // Scales only the copy in `out`, so a later volume change starts again from the full
        // samples.
        ApplyVolume(format_, volume, out, n);
        out += n;
        bytes -= n;
        played_.fetch_add(n, std::memory_order_relaxed);
        pos += n;
        if (pos >= total)
            pos = 0;
        // Stored before the notification, so a callback that asks for the cursor finds it already
        // in the half it is told about.
        cursor_.store(static_cast<int>(pos), std::memory_order_release);
        if (pos % half == 0)
            notify_(*this, static_cast<int>(pos / half));
    }
}

namespace {

// Gain in 1/2^24 units for a volume in hundredths of a decibel (2^24 is unity); a 32-bit sample
// times the gain stays within 64 bits.
constexpr int kGainShift = 24;
int64_t Gain(int volume) {
    if (volume >= 0)
        return int64_t{1} << kGainShift;
    // A volume of -2000 gives 0.1 x 2^24, rounded to 1677722, which turns a sample of 1000 into
    // 100.
    return static_cast<int64_t>(std::llround(std::pow(10.0, volume / 2000.0) * (1 << kGainShift)));
}

int32_t ReadSample24(const uint8_t* p) {
    const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16);
    // Moving the 24 bits to the top and shifting back as a signed value copies the sign bit down:
    // FF FF FF becomes -1, not 16777215.
    return static_cast<int32_t>(u << 8) >> 8;
}

void WriteSample24(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

} // namespace

void LoopingSoundBuffer::ApplyVolume(const SoundFormat& format, int volume, uint8_t* samples, size_t bytes) {
    if (volume >= 0)
        return;
    if (volume <= kMuteVolume) {
        std::memset(samples, format.SilenceByte(), bytes);
        return;
    }
    const int64_t gain = Gain(volume);
    // The gain is below unity, so scaled samples always stay in range.
    switch (format.bitsPerSample) {
    case 8:
        for (size_t i = 0; i < bytes; ++i) {
            // 8-bit samples are centred on 128, so the offset is removed before scaling and
            // restored after: at -2000, 228 becomes 100, then 10, then 138.
            const int64_t s = static_cast<int64_t>(samples[i]) - 128;
            samples[i] = static_cast<uint8_t>(((s * gain) >> kGainShift) + 128);
        }
        break;
    case 16:
        // The loop bound leaves an incomplete sample at the end untouched, as in the 24-bit and
        // 32-bit cases. memcpy avoids any demand on the alignment of `samples`.
        for (size_t i = 0; i + 1 < bytes; i += 2) {
            int16_t s;
            std::memcpy(&s, samples + i, 2);
            s = static_cast<int16_t>((s * gain) >> kGainShift);
            std::memcpy(samples + i, &s, 2);
        }
        break;
    case 24:
        for (size_t i = 0; i + 2 < bytes; i += 3) {
            WriteSample24(samples + i,
                          static_cast<int32_t>((ReadSample24(samples + i) * gain) >> kGainShift));
        }
        break;
    case 32:
        for (size_t i = 0; i + 3 < bytes; i += 4) {
            int32_t s;
            std::memcpy(&s, samples + i, 4);
            s = static_cast<int32_t>((static_cast<int64_t>(s) * gain) >> kGainShift);
            std::memcpy(samples + i, &s, 4);
        }
        break;
    default:
        break;
    }
}

// Each call of the returned factory makes a separate buffer owned by the caller, who must Create
// it before Play.
SoundBufferFactory DefaultSoundBufferFactory() {
    return [] { return std::unique_ptr<LoopingSoundBuffer>(new SdlSoundBuffer()); };
}
