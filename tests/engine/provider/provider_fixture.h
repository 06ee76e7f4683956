#pragma once
// Helpers of the provider tests: a written export opened by its address.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/provider/database_address.h"
#include "engine/provider/vistrana_video_db_provider.h"
#include "tests/support/test_support.h"
#include "tools/make-export/make_export.h"

namespace providertest {

inline std::wstring Wide(const std::string& s) {
    std::wstring w;
    for (unsigned char c : s)
        w += static_cast<wchar_t>(c);
    return w;
}

inline make_export::CameraOptions Camera(make_export::Codec codec, int gop, int entries) {
    make_export::CameraOptions cam;
    cam.codec = codec;
    cam.width = 128; // a standard H.263 size, small enough for every codec
    cam.height = 96;
    cam.fps = 25;
    cam.gop = gop;
    cam.entries = entries;
    return cam;
}

// The frame caches' memory for one test (FrameMemory::SetTotal), the automatic total again after it.
struct ScopedFrameMemory {
    explicit ScopedFrameMemory(uint64_t bytes) { FrameMemory::SetTotal(bytes); }
    ~ScopedFrameMemory() { FrameMemory::SetTotal(0); }
    ScopedFrameMemory(const ScopedFrameMemory&) = delete;
    ScopedFrameMemory& operator=(const ScopedFrameMemory&) = delete;
};

struct OpenedExport {
    make_export::Manifest manifest;
    std::unique_ptr<CVistranaVideoDBProvider> provider;
};

// Writes the export into dir and logs a provider in to its first camera.
inline OpenedExport Open(const testsupport::TempDir& dir, make_export::ExportOptions options,
                         const std::wstring& password = L"", int keyLength = 64) {
    options.folder = dir.path();
    OpenedExport out;
    out.manifest = make_export::WriteExport(options);
    out.provider = std::make_unique<CVistranaVideoDBProvider>();
    const std::wstring base = Wide(out.manifest.cameras.at(0).basePath.string());
    if (!out.provider->SetURL(MakeDatabaseAddress(password, keyLength, base)) || !out.provider->Login())
        out.provider.reset();
    return out;
}

// Frame number the picture shows (24-bit BGR pictures), -1 without one.
inline int64_t FrameNumber(const DecodedFrameRef& picture) {
    if (!picture || picture->GetFormat() != FRAME_FORMAT_BGR24 || picture->GetPlane0() == nullptr)
        return -1;
    return make_export::ReadFrameNumberFromBgr(picture->GetPlane0(), static_cast<int>(picture->GetWidth()),
                                               static_cast<int>(picture->GetHeight()),
                                               static_cast<int>(picture->GetWidth() * 3));
}

// A play clock that the test drives, and the time the navigation thread's decode spends on it.
// Advance moves the clock on and waits until the thread can do no more by then: it waits for a
// later time in Spend (its decode costs that much clock time) or for a command (Idle). So the
// pictures come as they would on a machine where the decode takes exactly that long, however
// slowly this one runs the threads.
class TestClock {
public:
    int64_t Now() {
        std::lock_guard<std::mutex> guard(mutex_);
        return now_;
    }
    // The navigation thread: its decode takes ms of clock time from now.
    void Spend(int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        wakeAt_ = now_ + ms;
        state_ = State::Spending;
        changed_.notify_all();
        changed_.wait(lock, [&] { return finished_ || now_ >= wakeAt_; });
        state_ = State::Running;
    }
    void Idle() {
        std::lock_guard<std::mutex> guard(mutex_);
        state_ = State::Idle;
        changed_.notify_all();
    }
    void Running() {
        std::lock_guard<std::mutex> guard(mutex_);
        state_ = State::Running;
    }
    // The navigation thread's decode waits for the time asked for to move on (room in the cache).
    void Waiting() {
        std::lock_guard<std::mutex> guard(mutex_);
        state_ = State::Waiting;
        changed_.notify_all();
    }
    // The test: moves the clock by ms and waits until the thread has done what it can by then.
    // idle tells whether no command waits for the thread (the provider's idle state). False when
    // the thread never settled (a hang).
    template <typename IdleNow> bool Advance(int ms, IdleNow idle) {
        std::unique_lock<std::mutex> lock(mutex_);
        now_ += ms;
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            return (state_ == State::Spending && wakeAt_ > now_) || (state_ == State::Idle && idle()) ||
                   state_ == State::Waiting;
        });
    }
    // Lets a waiting decode go on for good (the provider is being closed).
    void Finish() {
        std::lock_guard<std::mutex> guard(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

private:
    enum class State { Running, Spending, Idle, Waiting };
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t now_ = 0;
    int64_t wakeAt_ = 0;
    State state_ = State::Running;
    bool finished_ = false;
};

// A database provider whose decode can be slowed (each stored picture takes
// delayMs more, as on a slower machine or with larger pictures) or held (the
// thread starved right then) after an entry is read or after a given picture
// is stored, and whose navigation commands are recorded.
class SlowProvider : public CVistranaVideoDBProvider {
public:
    SlowProvider() {
        // A decode waiting for room has done what it can until the clock's time moves on.
        GetFrameCache().SetWaitObserver([this](bool waiting) {
            if (clock != nullptr)
                waiting ? clock->Waiting() : clock->Running();
        });
    }
    ~SlowProvider() override { Stop(); }
    // Lets a held or clocked decode go on and ends the navigation thread. A subclass whose
    // overrides the thread calls keeps state of its own calls it in its destructor first: the
    // thread may be mid-decode (waiting for room or for its clock) as the test ends.
    void Stop() {
        Release();
        if (clock != nullptr)
            clock->Finish();
        StopBrowse();
    }
    int AddFrameLocked(DecodedVideoFrame* picture) override {
        if (const int ms = delayMs.load(); ms > 0 && clock != nullptr)
            clock->Spend(ms);
        else if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        const int64_t start = picture->GetRecordedStart().GetMs();
        const int result = CVistranaVideoDBProvider::AddFrameLocked(picture);
        if (start == holdAfterStoring.load())
            HoldHere();
        return result;
    }
    bool ReadCurrentEntry() override {
        const bool added = CVistranaVideoDBProvider::ReadCurrentEntry();
        if (holdAfterReads.load())
            HoldHere();
        return added;
    }
    // Lets a held thread go on, and holds it no more.
    void Release() {
        holdAfterReads = false;
        holdAfterStoring = INT64_MIN;
        std::lock_guard<std::mutex> guard(mutex_);
        released_ = true;
        held_.notify_all();
    }
    // Waits until the thread is held.
    void WaitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        held_.wait(lock, [&] { return isHeld_; });
    }
    std::atomic<bool> holdAfterReads{false};
    std::atomic<int64_t> holdAfterStoring{INT64_MIN}; // recorded start of the picture
    int Count(NavigationCommand command) {
        std::lock_guard<std::mutex> guard(mutex_);
        int n = 0;
        for (int c : commands_)
            n += c == command;
        return n;
    }
    std::atomic<int> delayMs{0};
    // When set (before browsing starts), the delay is spent on this clock instead of real time.
    TestClock* clock = nullptr;
    // One tick of a driven clock: ms on, then until the thread has done what it can by then.
    bool Advance(int ms) {
        return clock->Advance(ms, [this] { return WaitForIdle(0); });
    }

protected:
    void OnCommand(NavigationCommand command) override {
        if (clock != nullptr)
            clock->Running();
        std::lock_guard<std::mutex> guard(mutex_);
        commands_.push_back(command);
    }
    void OnIdle() override {
        if (clock != nullptr)
            clock->Idle();
    }
    void OnFillBehind() override {
        if (atFillBehind)
            atFillBehind();
    }

public:
    // Run on the navigation thread as a go to begins reading the pictures before its target (set
    // before browsing starts): what a user does at that very moment.
    std::function<void()> atFillBehind;

private:
    void HoldHere() {
        std::unique_lock<std::mutex> lock(mutex_);
        released_ = false;
        isHeld_ = true;
        held_.notify_all();
        held_.wait(lock, [&] { return released_; });
        isHeld_ = false;
    }
    std::mutex mutex_;
    std::condition_variable held_;
    bool released_ = false;
    bool isHeld_ = false;
    std::vector<int> commands_;
};

// Writes the export and logs a SlowProvider in to its first camera.
inline make_export::Manifest OpenSlow(const testsupport::TempDir& dir, make_export::ExportOptions options,
                                      SlowProvider& provider) {
    options.folder = dir.path();
    make_export::Manifest manifest = make_export::WriteExport(options);
    const std::wstring base = Wide(manifest.cameras.at(0).basePath.string());
    EXPECT_TRUE(provider.SetURL(MakeDatabaseAddress(L"", 64, base)));
    EXPECT_TRUE(provider.Login());
    return manifest;
}

// Every picture of the first camera in time order: (time, frame number).
inline std::vector<std::pair<int64_t, int64_t>> Pictures(const make_export::Manifest& manifest) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& entry : manifest.cameras.at(0).entries)
        for (const auto& picture : entry.pictures)
            out.emplace_back(picture.timeMs, picture.frameNumber);
    std::sort(out.begin(), out.end());
    return out;
}

// What a tile sees: it takes the current picture on every 10 ms tick and
// records each new one (by its recorded start).
struct TileView {
    explicit TileView(VideoProvider& p) : provider(p) {}
    // One tick: true when a new picture is on screen.
    bool Poll() {
        DecodedFrameRef picture = provider.GetCurrentFrame();
        if (!picture || picture->GetRecordedStart().GetMs() == lastStart)
            return false;
        lastStart = picture->GetRecordedStart().GetMs();
        starts.push_back(lastStart);
        numbers.push_back(FrameNumber(picture));
        return true;
    }
    static void Tick() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }
    VideoProvider& provider;
    int64_t lastStart = INT64_MIN;
    std::vector<int64_t> starts;
    std::vector<int64_t> numbers;
};

} // namespace providertest
