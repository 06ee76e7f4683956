#pragma once
// Fixtures of the sound tests: WAVE files with ramp samples and optional odd layouts, a logger
// that keeps what it is given, and hand-pumped outputs for a player.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/util/logger.h"
#include "platform/sound/pumped_sound_buffer.h"

namespace audiotest {

struct WavSpec {
    int channels = 1;
    int rate = 8000;
    int bits = 16;
    int frames = 8000;          // one second by default
    int fmtBytes = 16;          // 16, 18 or 40 (40: WAVE_FORMAT_EXTENSIBLE)
    bool listBeforeFmt = false; // a LIST chunk between "WAVE" and "fmt "
    bool listBeforeData = false;
    bool factChunk = false;
    bool listAfterData = false;
    int formatTag = -1;        // override the tag (-1: 1, or 0xFFFE for a 40-byte chunk)
    int blockAlign = -1;       // override
    int64_t declaredData = -1; // override the data chunk's size
    int64_t truncateTo = -1;   // cut the file
};

// Sample data byte i: a ramp that never repeats within a short file and is never a silent run.
inline uint8_t RampByte(uint64_t i) { return static_cast<uint8_t>((i * 7 + i / 251 + 1) & 0xFF); }

inline std::vector<uint8_t> RampData(const WavSpec& s) {
    std::vector<uint8_t> data(static_cast<size_t>(s.frames) * s.channels * (s.bits / 8));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = RampByte(i);
    return data;
}

inline void Put(std::vector<uint8_t>& out, const char* id) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(id[i]));
}
inline void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v);
    Put16(out, v >> 16);
}

inline void PutList(std::vector<uint8_t>& out) {
    Put(out, "LIST");
    Put32(out, 27); // odd: padded to 28
    Put(out, "INFO");
    Put(out, "ISFT");
    Put32(out, 15);
    const char text[16] = "fixture writer";
    out.insert(out.end(), text, text + 15);
    out.push_back(0); // pad byte
}

// The file's bytes; *dataOffset receives the offset of the first sample byte.
inline std::vector<uint8_t> BuildWav(const WavSpec& s, size_t* dataOffset = nullptr) {
    const std::vector<uint8_t> data = RampData(s);
    const uint32_t blockAlign =
        s.blockAlign >= 0 ? static_cast<uint32_t>(s.blockAlign) : s.channels * (s.bits / 8);
    std::vector<uint8_t> out;
    out.reserve(data.size() + 256);
    Put(out, "RIFF");
    Put32(out, 0); // patched below
    Put(out, "WAVE");
    if (s.listBeforeFmt)
        PutList(out);
    Put(out, "fmt ");
    Put32(out, static_cast<uint32_t>(s.fmtBytes));
    const int tag = s.formatTag >= 0 ? s.formatTag : (s.fmtBytes >= 40 ? 0xFFFE : 1);
    Put16(out, static_cast<uint32_t>(tag));
    Put16(out, static_cast<uint32_t>(s.channels));
    Put32(out, static_cast<uint32_t>(s.rate));
    Put32(out, static_cast<uint32_t>(s.rate) * blockAlign);
    Put16(out, blockAlign);
    Put16(out, static_cast<uint32_t>(s.bits));
    if (s.fmtBytes >= 18)
        Put16(out, static_cast<uint32_t>(s.fmtBytes - 18));
    if (s.fmtBytes >= 40) {
        Put16(out, static_cast<uint32_t>(s.bits)); // valid bits
        Put32(out, 0);                             // channel mask
        const uint8_t pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        out.insert(out.end(), pcm, pcm + 16);
    }
    if (s.factChunk) {
        Put(out, "fact");
        Put32(out, 4);
        Put32(out, static_cast<uint32_t>(s.frames));
    }
    if (s.listBeforeData)
        PutList(out);
    Put(out, "data");
    Put32(out,
          s.declaredData >= 0 ? static_cast<uint32_t>(s.declaredData) : static_cast<uint32_t>(data.size()));
    if (dataOffset)
        *dataOffset = out.size();
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
    if (s.listAfterData)
        PutList(out);
    const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riff, 4);
    if (s.truncateTo >= 0 && static_cast<size_t>(s.truncateTo) < out.size()) {
        out.resize(static_cast<size_t>(s.truncateTo));
    }
    return out;
}

// Keeps every entry; installed for the lifetime of the object.
class CaptureLogger : public Logger::Logger {
public:
    void Log(uint32_t, const std::wstring& text) override {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::string(text.begin(), text.end()));
    }
    void Log(uint32_t, const std::string& text) override {
        std::lock_guard lock(mutex_);
        entries_.push_back(text);
    }
    std::vector<std::string> Entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

class ScopedCaptureLogger {
public:
    ScopedCaptureLogger() : logger_(new CaptureLogger) { ::Logger::SetLogger(logger_); }
    ~ScopedCaptureLogger() { ::Logger::SetLogger(nullptr); }
    CaptureLogger& operator*() { return *logger_; }
    CaptureLogger* operator->() { return logger_; }

private:
    CaptureLogger* logger_; // owned by the logger slot
};

// Hands a player pumped outputs and lets the test reach the one created last.
class PumpedOutputs {
public:
    SoundBufferFactory Factory() {
        return [this]() -> std::unique_ptr<LoopingSoundBuffer> {
            auto output = std::make_unique<PumpedSoundBuffer>();
            std::lock_guard lock(mutex_);
            last_ = output.get();
            ++created_;
            changed_.notify_all();
            return output;
        };
    }
    // The output created last (it lives while the player is started), waiting up to 60 s for one
    // that plays.
    PumpedSoundBuffer* Wait() {
        PumpedSoundBuffer* output;
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(60), [this] { return last_ != nullptr; });
            output = last_;
        }
        for (int i = 0; output && !output->IsPlaying() && i < 60000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return output;
    }
    int Created() {
        std::lock_guard lock(mutex_);
        return created_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    PumpedSoundBuffer* last_ = nullptr;
    int created_ = 0;
};

} // namespace audiotest
