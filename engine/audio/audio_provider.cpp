/*
 * Turns playback, pause and export commands into calls on the subclass's source hooks and the
 * sound player, and records the outcome in state_ and paused_. Samples don't pass through these
 * functions: the subclass's reader queues packets itself, and StartFeed only opens the output that
 * plays them. In export mode a seek starts the source without touching the player.
 */
#include "engine/audio/audio_provider.h"

#include "engine/util/logger.h"

namespace {

void Trace(const char* text) { Logger::Log(1, std::string(text)); }

bool EndsWithAviAnyCase(const std::wstring& path) {
    static const wchar_t kAvi[] = L".avi";
    // Without this check the subtraction below would wrap around for a path shorter than four
    // characters.
    if (path.size() < 4)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        wchar_t c = path[path.size() - 4 + i];
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != kAvi[i])
            return false;
    }
    return true;
}

} // namespace

CAudioProvider::~CAudioProvider() = default;

bool CAudioProvider::InitExport(const std::wstring& targetPath, const std::wstring& name, CTimestamp start,
                                CTimestamp end) {
    audioFilePath_ = targetPath;
    // "clip.AVI" becomes "clip.wav", while "clip.mp4" is kept.
    if (EndsWithAviAnyCase(audioFilePath_))
        audioFilePath_.replace(audioFilePath_.size() - 4, 4, L".wav");
    exportName_ = name;
    exportStart_ = start;
    exportEnd_ = end;
    exportFinished_ = false;
    // Set last: both flags are sequentially consistent atomics, so a thread that sees the mode
    // turn on also sees the path, the range and the cleared finished flag.
    exportMode_ = true;
    return true;
}

void CAudioProvider::_Pause() { Trace("CAudioProvider::_Pause Audio\n"); }

void CAudioProvider::_MuteFeed() {
    Trace("CAudioProvider::_MuteFeed");
    player_.SetVolume(CDirectSoundPlayer::kMuteVolume);
}

void CAudioProvider::SetOwnerWindow(void* window) {
    ownerWindow_ = window;
    state_ = kNotStreaming;
}

bool CAudioProvider::StartFeed() {
    Trace("CAudioProvider::StartFeed\n");
    // The format is asked for in this order: channels, chunk bytes, rate, bits.
    const int32_t channels = GetChannels();
    const int32_t chunkBytes = GetChunkBytes();
    const int32_t rate = GetSampleRate();
    const int32_t bits = GetBitsPerSample();
    // The chunk size becomes the size of one buffer half: with the default format, 2000 bytes at
    // 16000 bytes per second last 0.125 s.
    return player_.Start(ownerWindow_, bits, rate, chunkBytes, channels);
}

void CAudioProvider::StopFeed() {
    Trace("CAudioProvider::StopFeed\n");
    player_.Stop();
}

bool CAudioProvider::StartLive() {
    Trace("CAudioProvider::StartLive\n");
    StopSource(); // no producer may be filling a slot while the ring is cleared
    player_.ClearRing();
    if (StartLiveSource()) {
        state_ = kLive;
        return true;
    }
    state_ = kNotStreaming;
    return false;
}

bool CAudioProvider::StartBrowse() {
    Trace("CAudioProvider::StartBrowse\n");
    // Browsing counts as paused, so Pause() returns early until GotoAndPlay clears the flag.
    paused_ = true;
    if (StartBrowseSource()) {
        state_ = kBrowsing;
        return true;
    }
    state_ = kNotStreaming;
    return false;
}

bool CAudioProvider::GotoAndPlay(CTimestamp from) {
    Logger::Log(1, std::string("Goto and Play from "));
    Logger::Log(1, from.ToLocalString());
    Logger::Log(1, std::string("\n"));
    if (!exportMode_) {
        StopSource(); // no producer may be filling a slot while the ring is cleared
        // Resume drops old packets and lifts the pause but leaves the volume alone, so the mute
        // set by PauseAndMute has to be undone separately.
        player_.Resume();
        player_.SetVolume(0);
    }
    paused_ = false;
    return StartSource(from);
}

void CAudioProvider::Pause() {
    Trace("CAudioProvider::Pause\n");
    if (paused_)
        return;
    if (state_ == kNotStreaming) {
        Trace("attempting to pause non-streaming audio\n");
        return;
    }
    if (state_ == kLive) {
        Trace("attempting to pause live stream. Playback can be paused, but live audio cannot. Use "
              "Mute() for live audio\n");
        return;
    }
    StopSource(); // no producer may be filling a slot while the ring is cleared
    // This also empties the ring, so playback continues from the time given to GotoAndPlay, not
    // from packets queued earlier.
    player_.PauseAndMute();
    _Pause();
    paused_ = true;
}

void CAudioProvider::Mute() {
    Trace("Muting feed\n");
    player_.SetVolume(CDirectSoundPlayer::kMuteVolume);
}

void CAudioProvider::Unmute() {
    Trace("Unmuting feed\n");
    player_.SetVolume(0);
}

void CAudioProvider::Stop() {
    Trace("CAudioProvider::Stop\n");
    StopSource();
    player_.Stop();
}

CTimestamp CAudioProvider::GetPlayTime() {
    if (exportMode_)
        return CTimestamp();
    return player_.GetPlayTime();
}
