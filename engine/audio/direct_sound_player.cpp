/*
 * Moves packets from the producer's ring into a looping sound output of two halves. OnHalfEntered
 * drives consumption: FillLocked drains the carry, takes packets through NextReadPacketLocked and
 * saves the last one's surplus in the carry. The positions name the slot last published and the
 * slot last taken, so both advance before use, and equal positions are treated as an empty ring.
 * The Locked functions rely on a lock held by their caller: the device lock for StopLocked, the
 * ring lock for the others.
 */
#include "engine/audio/direct_sound_player.h"

#include <algorithm>
#include <cstring>

#include "engine/util/logger.h"

namespace {

int Wrap(int position) {
    // The remainder keeps the sign of the dividend: -2 stays -2 and is shifted to 1998, while 2000
    // becomes 0.
    position %= CDirectSoundPlayer::kRingSlots;
    return position < 0 ? position + CDirectSoundPlayer::kRingSlots : position;
}

} // namespace

CDirectSoundPlayer::CDirectSoundPlayer()
    : factory_(DefaultSoundBufferFactory()), ring_(kRingSlots), carry_(kMinCarryBytes, 0) {}

CDirectSoundPlayer::~CDirectSoundPlayer() { Stop(); }

void CDirectSoundPlayer::SetSoundBufferFactory(SoundBufferFactory factory) {
    std::lock_guard device(deviceLock_);
    factory_ = std::move(factory);
}

bool CDirectSoundPlayer::Start(void* /*window*/, int bitsPerSample, int samplesPerSecond, int chunkBytes,
                               int channels) {
    std::lock_guard device(deviceLock_);
    StopLocked();
    const SoundFormat format{channels, samplesPerSecond, bitsPerSample};
    // Validity is tested first, so the remainder is not taken with the frame size of an invalid
    // format.
    if (!format.IsValid() || chunkBytes <= 0 || chunkBytes % format.FrameBytes() != 0) {
        return false;
    }
    {
        std::lock_guard ring(ringLock_);
        // With writePos_ 6 and queued_ 6, readPos_ becomes 0 and slot 1 is the first one played.
        playTimeMs_ = 0;
        // The packets queued before the start keep their count and are played first.
        readPos_ = Wrap(writePos_ - queued_);
        // A start does not wait for the prebuffer target; that wait applies only after an
        // underrun.
        refilling_ = false;
        stop_ = false;
        paused_ = false;
        prebuffer_ = kInitialPrebuffer;
        chunkBytes_ = chunkBytes;
        silence_ = format.SilenceByte();
        // The carry holds at most one packet's unplayed tail; packets are one chunk long.
        if (carry_.size() < static_cast<size_t>(chunkBytes))
            carry_.resize(chunkBytes, 0);
    }
    std::unique_ptr<LoopingSoundBuffer> output = factory_ ? factory_() : nullptr;
    if (!output || !output->Create(format, chunkBytes,
                                   [this](LoopingSoundBuffer& b, int half) { OnHalfEntered(b, half); })) {
        stop_ = true;
        return false;
    }
    output->SetVolume(0);
    muted_ = false;
    // Stored before Play so that StopLocked can close the output if Play fails.
    output_ = std::move(output);
    started_ = true;
    if (!output_->Play()) {
        StopLocked();
        return false;
    }
    return true;
}

void CDirectSoundPlayer::Stop() {
    std::lock_guard device(deviceLock_);
    StopLocked();
}

void CDirectSoundPlayer::StopLocked() {
    // Set before the output is stopped, so a half entered from now on returns without taking
    // packets.
    stop_ = true;
    if (!output_)
        return;
    Logger::Log(1, std::string("setting vol to -5000\n"));
    output_->SetVolume(kMuteVolume);
    output_->Stop(); // waits until no fill runs
    output_.reset();
    started_ = false;
}

// Runs on the output's thread and must not take deviceLock_: StopLocked holds that lock while it
// waits for a running fill, and the two would deadlock. That is why the output arrives as a
// parameter instead of being read from output_.
void CDirectSoundPlayer::OnHalfEntered(LoopingSoundBuffer& output, int half) {
    // The cursor is now in `half`, so the other one can be rewritten without being heard.
    uint8_t* dst = output.Half(1 - half);
    const int length = output.HalfBytes();
    if (stop_)
        return;
    if (paused_) {
        // Muted while paused; silence keeps stale sound from playing after the resume.
        std::memset(dst, silence_, static_cast<size_t>(length));
        return;
    }
    // Held for the whole fill, so that no clear frees a slot or the carry while it is copied.
    std::lock_guard ring(ringLock_);
    // With nothing queued, NextReadPacketLocked is not called, so the carry, the refilling state,
    // the prebuffer target and the level stay as they were.
    if (queued_ > 0) {
        FillLocked(dst, length, &output);
        level_ = MeasureLevel(dst, length);
    } else {
        std::memset(dst, silence_, static_cast<size_t>(length));
    }
}

AudioPacket& CDirectSoundPlayer::NextWritePacket() {
    int slot;
    {
        std::lock_guard ring(ringLock_);
        // The position advances before use, so the first packet after a clear goes into slot 1.
        slot = Wrap(writePos_ + 1);
    }
    AudioPacket& packet = ring_[static_cast<size_t>(slot)];
    // Resizing to the same size keeps the allocation and wipes the old sound. A slot freed by a
    // clear has no buffer until the producer sizes it.
    if (packet.Pcm())
        packet.Resize(packet.Size()); // zeroed
    return packet;
}

void CDirectSoundPlayer::PublishWritePacket() {
    std::lock_guard ring(ringLock_);
    // Position and count change under one lock, so a fill sees both or neither.
    writePos_ = Wrap(writePos_ + 1);
    ++queued_;
}

void CDirectSoundPlayer::SetVolume(int hundredthsOfDb) {
    std::lock_guard device(deviceLock_);
    if (!output_)
        return;
    muted_ = hundredthsOfDb <= kMuteVolume;
    output_->SetVolume(std::max(hundredthsOfDb, kMuteVolume));
}

void CDirectSoundPlayer::PauseAndMute() {
    std::lock_guard device(deviceLock_);
    {
        std::lock_guard ring(ringLock_);
        // Flag and clear share one lock hold: a fill that passed the pause check earlier and waits
        // for this lock then finds queued_ at 0 and writes silence.
        paused_ = true;
        ClearRingLocked();
    }
    if (output_) {
        muted_ = true;
        output_->SetVolume(kMuteVolume);
    }
}

void CDirectSoundPlayer::Resume() {
    std::lock_guard ring(ringLock_);
    paused_ = false;
    ClearRingLocked();
}

void CDirectSoundPlayer::ClearRing() {
    std::lock_guard ring(ringLock_);
    ClearRingLocked();
}

void CDirectSoundPlayer::ClearRingLocked() {
    // refilling_ and prebuffer_ are not reset, so a player waiting after an underrun still waits
    // for its target.
    writePos_ = 0;
    readPos_ = 0;
    queued_ = 0;
    std::fill(carry_.begin(), carry_.end(), uint8_t{0});
    carryLength_ = 0;
    playTimeMs_ = 0;
    for (AudioPacket& packet : ring_)
        packet.Clear();
}

void CDirectSoundPlayer::Rewind() {
    std::lock_guard ring(ringLock_);
    prebuffer_ = kInitialPrebuffer;
    // With writePos_ 10, readPos_ becomes 8 and slots 9 and 10 play again. If the player is
    // refilling, two more packets are needed to reach the target of 4.
    queued_ = 2;
    readPos_ = Wrap(writePos_ - 2);
}

float CDirectSoundPlayer::GetFillRatio() {
    std::lock_guard ring(ringLock_);
    return static_cast<float>(queued_) / static_cast<float>(kRingSlots);
}

AudioPacket* CDirectSoundPlayer::NextReadPacket() {
    std::lock_guard device(deviceLock_);
    std::lock_guard ring(ringLock_);
    return NextReadPacketLocked(output_.get());
}

// Under the ring lock. `output` is the started output, or null when not started.
AudioPacket* CDirectSoundPlayer::NextReadPacketLocked(LoopingSoundBuffer* output) {
    // Returning null while too few packets are queued makes FillLocked finish the half with
    // silence.
    if (refilling_) {
        if (queued_ < prebuffer_) {
            playTimeMs_ = 0;
            return nullptr;
        }
        refilling_ = false;
        if (output) {
            muted_ = false;
            output->SetVolume(0);
        }
    }
    if (readPos_ == writePos_) {
        // Underrun: mute, wait for more packets next time; the packet taken last plays once more,
        // muted.
        if (output) {
            muted_ = true;
            output->SetVolume(kMuteVolume);
        }
        // The target doubles before the wait begins: from 4, the first underrun waits for 8
        // packets and later ones for 16.
        refilling_ = true;
        if (prebuffer_ < kMaxPrebuffer)
            prebuffer_ = prebuffer_ * 2;
        return &ring_[static_cast<size_t>(readPos_.load())];
    }
    if (queued_ > 0)
        --queued_;
    readPos_ = Wrap(readPos_ + 1);
    AudioPacket& packet = ring_[static_cast<size_t>(readPos_.load())];
    playTimeMs_ = packet.start.GetMs();
    return &packet;
}

void CDirectSoundPlayer::Fill(uint8_t* dst, int length) {
    std::lock_guard device(deviceLock_);
    std::lock_guard ring(ringLock_);
    FillLocked(dst, length, output_.get());
}

void CDirectSoundPlayer::FillLocked(uint8_t* dst, int length, LoopingSoundBuffer* output) {
    if (length <= 0)
        return;
    // A carry longer than the half fills it alone: of 5000 bytes, 2000 are played and 3000 stay.
    if (carryLength_ > length) {
        ReadCarryLocked(dst, length);
        return;
    }
    int written = ReadCarryLocked(dst, carryLength_);
    while (written < length) {
        AudioPacket* packet = NextReadPacketLocked(output);
        if (!packet)
            break;
        const uint32_t needed = static_cast<uint32_t>(length - written);
        // A slot without a PCM buffer yields the full `needed` count as zeros, so the loop still
        // ends.
        written += static_cast<int>(packet->Read(dst + written, needed));
        // If 500 bytes are needed from a 2000-byte packet, 1500 go to the carry. The carry was
        // drained above, so writing from its front loses nothing.
        if (packet->Pcm() && packet->Size() > needed) {
            // Keep the unplayed tail for the next half.
            const uint32_t tail = packet->Size() - needed;
            if (carry_.size() < tail)
                carry_.resize(tail, 0);
            std::memcpy(carry_.data(), packet->Pcm() + needed, tail);
            carryLength_ = static_cast<int>(tail);
            return;
        }
    }
    if (written < length) {
        std::memset(dst + written, silence_, static_cast<size_t>(length - written));
    }
}

int CDirectSoundPlayer::ReadCarry(uint8_t* dst, int length) {
    std::lock_guard ring(ringLock_);
    return ReadCarryLocked(dst, length);
}

int CDirectSoundPlayer::ReadCarryLocked(uint8_t* dst, int length) {
    // The upper bound is raised to at least 0 because std::clamp requires ordered bounds, even for
    // a negative length.
    const int count = std::clamp(carryLength_, 0, std::max(length, 0));
    if (count == 0)
        return 0;
    std::memcpy(dst, carry_.data(), static_cast<size_t>(count));
    // Source and destination can overlap when the rest moves to the front, which memcpy does not
    // allow.
    std::memmove(carry_.data(), carry_.data() + count, static_cast<size_t>(carryLength_ - count));
    carryLength_ -= count;
    return count;
}

float CDirectSoundPlayer::MeasureLevel(const uint8_t* data, int bytes) {
    int largest = -32767;
    int smallest = 32767;
    // An odd last byte is left out. Samples of -1000 and 3000 give 4000 / 65536, about 0.061.
    for (int i = 0; i + 1 < bytes; i += 2) {
        int16_t s;
        std::memcpy(&s, data + i, 2);
        largest = std::max(largest, static_cast<int>(s));
        smallest = std::min(smallest, static_cast<int>(s));
    }
    return static_cast<float>(largest - smallest) / 65536.0f;
}
