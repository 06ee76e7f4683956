// A camera's .wav as the export reads it: the input written as the camera's audio file, opened
// by its audio address, and the range from just before the recording to past its second written
// as a new .wav by the reader thread, which reports its end through the status callback.
#include <condition_variable>
#include <mutex>
#include <string>

#include "engine/audio/wave_file_audio_provider.h"
#include "engine/util/text_utils.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

constexpr int64_t kStartMs = 1700000000000; // the address's start time
const std::wstring kStartText = L"2023-11-14T22:13:20Z";

struct Done {
    std::mutex lock;
    std::condition_variable changed;
    bool called = false;
    static void Callback(void* self) {
        auto* done = static_cast<Done*>(self);
        std::lock_guard guard(done->lock);
        done->called = true;
        done->changed.notify_all();
    }
    void Wait() {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return called; });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string wav = fuzz::WorkFolder() + "camera1.wav";
    const std::string target = fuzz::WorkFolder() + "clip.avi";
    const std::string written = fuzz::WorkFolder() + "clip.wav";
    fuzz::WriteBytes(wav, data, size);
    std::error_code ignored;
    std::filesystem::remove(written, ignored);
    {
        CWaveFileAudioProvider provider;
        Done done;
        provider.SetStatusCallback(&Done::Callback, &done);
        provider.SetOwnerWindow(nullptr);
        if (!provider.SetURL(L"wave://nothing@" + kStartText + L"," + WideFromUtf8(wav)) ||
            !provider.OpenSource())
            return 0;
        provider.InitExport(WideFromUtf8(target), L"", CTimestamp(kStartMs - 150), CTimestamp(kStartMs + 1250));
        if (provider.GotoAndPlay(CTimestamp(kStartMs - 150)))
            done.Wait();
    }
    std::filesystem::remove(written, ignored);
    return 0;
}
