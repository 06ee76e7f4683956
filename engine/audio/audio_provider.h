#pragma once
// The abstract base of an audio source: it owns the sound player, keeps a small state machine
// with a paused flag and an export mode, and offers the operations the viewer and the export
// call. A subclass supplies the samples: its reader thread fills the player's ring through
// NextWritePacket/PublishWritePacket and starts playback with StartFeed once it has queued enough.
//
// Contract for subclasses: StopSource() stops producing packets and returns only when the
// producer has ended, so that a ring clear never meets a half-filled slot; every operation here
// that clears the ring (GotoAndPlay, Pause, StartLive) stops the source first.
//
// Threads: the controlling (user-interface) thread calls everything except NextWritePacket,
// PublishWritePacket and StartFeed, which the subclass's reader calls. Engine operations never
// throw; they report failure by a false result.
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/audio/direct_sound_player.h"
#include "engine/util/credentials.h"
#include "engine/util/timestamp.h"

class CAudioProvider {
public:
    enum State : int32_t { kNew = 0, kNotStreaming = 1, kLive = 2, kBrowsing = 3 };

    CAudioProvider() = default;
    virtual ~CAudioProvider();
    CAudioProvider(const CAudioProvider&) = delete;
    CAudioProvider& operator=(const CAudioProvider&) = delete;

    virtual bool SetURL(const std::wstring& address) = 0;
    // The source's format; the defaults describe 16-bit mono PCM at 8000 samples per second in
    // 2000-byte chunks.
    virtual int32_t GetBitsPerSample() { return 16; }
    virtual int32_t GetSampleRate() { return 8000; }
    // Bytes in one packet and in one half of the player's sound buffer.
    virtual int32_t GetChunkBytes() { return 2000; }
    virtual int32_t GetChannels() { return 1; }
    virtual void StopSource() = 0;
    virtual bool StartSource(CTimestamp from) = 0;
    virtual bool StartLiveSource() = 0;
    virtual bool StartBrowseSource() = 0;
    virtual std::wstring GetName() { return name_; }
    virtual void SetCredentials(Credentials credentials) = 0;
    virtual bool OpenSource() = 0;
    virtual void CloseSource() = 0;
    // Switches export mode on: the audio file path is the target path with a trailing ".avi"
    // (any case) replaced by ".wav" (other paths are kept as they are); keeps the name and range.
    virtual bool InitExport(const std::wstring& targetPath, const std::wstring& name, CTimestamp start,
                            CTimestamp end);
    virtual void _Pause();
    virtual void _MuteFeed();
    // Peak-to-peak amplitude of the last buffer half filled from packets.
    virtual float GetLevel() { return player_.GetLevel(); }

    void SetOwnerWindow(void* window);
    bool StartFeed();
    void StopFeed();
    bool StartLive();
    bool StartBrowse();
    bool GotoAndPlay(CTimestamp from);
    void Pause();
    void Mute();
    void Unmute();
    // Stops the source (waiting for its producer), then the player.
    void Stop();
    int32_t GetState() const { return state_; }
    bool IsPaused() const { return paused_; }
    bool IsExportMode() const { return exportMode_; }
    bool IsExportFinished() const { return exportFinished_; }
    std::wstring GetAudioFilePath() const { return audioFilePath_; }
    AudioPacket& NextWritePacket() { return player_.NextWritePacket(); }
    void PublishWritePacket() { player_.PublishWritePacket(); }
    void Rewind() { player_.Rewind(); }
    float GetFillRatio() { return player_.GetFillRatio(); }
    bool IsRefilling() { return player_.IsRefilling(); }
    // 0 in export mode; otherwise the start time of the packet the player took last.
    CTimestamp GetPlayTime();

    // The player, for its output factory and its counters.
    CDirectSoundPlayer& GetPlayer() { return player_; }

protected:
    CDirectSoundPlayer player_;
    void* ownerWindow_ = nullptr;
    Credentials credentials_;
    bool paused_ = false;
    int32_t state_ = kNew;
    std::wstring name_;
    std::atomic<bool> exportMode_{false};
    std::atomic<bool> exportFinished_{false};
    std::wstring audioFilePath_;
    std::wstring exportName_;
    CTimestamp exportStart_;
    CTimestamp exportEnd_;
};
