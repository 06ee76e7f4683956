// Damaged and protected exports, ranges outside the recording, a full disk and cancels: every
// job ends through its callback with a clear status, and leaves either a complete file or
// nothing but what was there before.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "tests/export/export_fixture.h"

namespace {

using make_export::Codec;
using namespace exporttest;

const std::wstring kDone = L"Done!";
// The note after "Done!" of a range whose recorded frames are partly damaged or missing.
std::wstring Missing(int frames) {
    return L" Pictures are missing: " + std::to_wstring(frames) +
           L" damaged or missing recorded frames of the range were skipped.";
}

struct FaultRow {
    const char* name;
    void (*prepare)(make_export::ExportOptions&);
    std::wstring password; // given to the job's provider
    int64_t t0, t1;        // ms from the first picture
    std::wstring status;
    int frames = 118; // AVI frames of a complete export: pictures 0..38 in 3 slots, 39 in one; -1 unchecked
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class ExportFaults : public testing::TestWithParam<FaultRow> {};

TEST_P(ExportFaults, EndWithAClearStatus) {
    const FaultRow& row = GetParam();
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 10, 10, 4));
    if (row.prepare)
        row.prepare(options);
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = 1700000000000;
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    AviJob job;
    // A stall after a dropped frame (the job waiting out its 50 s frame time-out) fails here.
    ASSERT_TRUE(job.Run("MJPG", MakeProvider(m, row.password), out + "/a.avi", first + row.t0, first + row.t1,
                        nullptr, false, false, 30));
    EXPECT_EQ(job.job.GetStatusText(), row.status);
    const bool done = row.status.starts_with(kDone);
    EXPECT_EQ(job.job.HasError(), !done);
    if (done) {
        EXPECT_EQ(ListFolder(out), std::vector<std::string>{"a.avi"});
        auto probe = ProbeStream(out + "/a.avi");
        EXPECT_EQ(probe["nb_frames"], probe["nb_read_packets"]);
        EXPECT_GT(std::atoi(probe["nb_read_packets"].c_str()), 0);
        if (row.frames >= 0) {
            EXPECT_EQ(probe["nb_read_packets"], std::to_string(row.frames));
        }
        EXPECT_EQ(NonKeyPackets(out + "/a.avi"), 0);
    } else {
        EXPECT_TRUE(ListFolder(out).empty());
    }
}

const std::wstring kLogin = L"Error: Failed to log in to recording server.";
const std::wstring kNoPictures = L"no pictures in the selected range";

INSTANTIATE_TEST_SUITE_P(
    Variants, ExportFaults,
    testing::Values(
        FaultRow{"index_cut_inside_the_header", [](auto& o) { o.damage.truncateIndexTo = 3000; }, L"", 0,
                 3999, kLogin},
        FaultRow{"index_cut_inside_the_table", [](auto& o) { o.damage.truncateIndexTo = 20800 + 36 * 2; },
                 L"", 0, 3999, kLogin},
        FaultRow{"entry_count_0", [](auto& o) { o.damage.overrideEntryCount = 0; }, L"", 0, 3999, kLogin},
        // One recorded picture: its entry and the end entry without payload.
        FaultRow{"one_picture_recording",
                 [](auto& o) {
                     o.cameras[0] = Camera(Codec::Jpeg, 10, 1, 1);
                     o.cameras[0].finalEntryWithoutPayload = true;
                 },
                 L"", 0, 3999, L"Done!", 3},
        // An index of a single entry is unusable by its format (its last entry is number 0).
        FaultRow{"one_entry_index", [](auto& o) { o.cameras[0] = Camera(Codec::Jpeg, 10, 1, 1); }, L"", 0,
                 3999, kLogin},
        FaultRow{"entry_count_beyond_the_table", [](auto& o) { o.damage.overrideEntryCount = 1000; }, L"", 0,
                 3999, kLogin},
        FaultRow{"index_one_byte_short", [](auto& o) { o.damage.truncateIndexTo = 20800 + 36 * 4 - 1; }, L"",
                 0, 3999, kLogin},
        FaultRow{"payload_file_missing", [](auto& o) { o.damage.omitPayload = true; }, L"", 0, 3999,
                 kNoPictures},
        FaultRow{"payload_file_cut", [](auto& o) { o.damage.truncatePayloadTo = 100; }, L"", 0, 3999,
                 kNoPictures},
        FaultRow{"an_entry_past_the_payload", [](auto& o) { o.damage.entriesPastPayload = {1}; }, L"", 0,
                 3999, kDone + Missing(1), -1},
        FaultRow{"two_entries_past_the_payload",
                 [](auto& o) {
                     o.damage.entriesPastPayload = {1, 2};
                 },
                 L"", 0, 3999, kDone + Missing(2), -1},
        FaultRow{"segment_file_missing", [](auto& o) { o.damage.omitSegments = true; }, L"", 0, 3999,
                 L"Done!"},
        FaultRow{"segment_file_cut", [](auto& o) { o.damage.truncateSegmentsTo = 30; }, L"", 0, 3999,
                 L"Done!"},
        FaultRow{"payload_beyond_4_GiB", [](auto& o) { o.damage.sparseOver4GiB = true; }, L"", 0, 3999,
                 L"Done!"},
        FaultRow{"protected_right_password", [](auto& o) { o.password = "s3cret"; }, L"s3cret", 0, 3999,
                 L"Done!"},
        FaultRow{"protected_wrong_password", [](auto& o) { o.password = "s3cret"; }, L"guess", 0, 3999,
                 kLogin},
        FaultRow{"range_after_the_recording", nullptr, L"", 100000, 200000, kNoPictures},
        FaultRow{"range_before_the_recording", nullptr, L"", -200000, -100000, kNoPictures}),
    [](const testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// A file-size limit stands for a full disk: the write fails, the job says so, its temporary
// file is gone and the file it would have replaced is untouched. Run in a child process so
// the limit holds for it alone.
TEST(ExportFaultsDisk, AFullDiskEndsWithAnErrorAndKeepsTheOldFile) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 10, 10, 4));
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::WriteFile(out + "/a.avi", "old evidence", 12));
    TestApplication();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{200000, 200000}; // a few uncompressed 160x120 frames
        setrlimit(RLIMIT_FSIZE, &limit);
        int code = 1;
        {
            CAviCreator job;
            job.StartAvi(Fourcc("DIB "), MakeProvider(m), Wide(out + "/a.avi").c_str(), CTimestamp(first),
                         CTimestamp(first + 3999), nullptr, false, false, true);
            if (job.GetStatusText() == L"Error: Failed to write the AVI file." && job.HasError())
                code = 0;
            else if (job.GetStatusText() == L"Done!")
                code = 2;
            else
                fprintf(stderr, "status: %ls\n", job.GetStatusText().c_str());
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another status, 2: reported as done";
    EXPECT_EQ(ListFolder(out), std::vector<std::string>{"a.avi"});
    const std::vector<uint8_t> old = testsupport::ReadFile(out + "/a.avi");
    EXPECT_EQ(std::string(old.begin(), old.end()), "old evidence");
}

// Where a job's worker stands; it outlives the source (the job deletes the source). `held` is
// guarded by the job watch's lock and told on its condition, as the job's end is.
struct HoldSeen {
    explicit HoldSeen(JobWatch& w) : watch(w) {}
    JobWatch& watch;
    bool held = false;                // the worker is held in its step to the next picture
    std::atomic<bool> release{false}; // the test lets it go on
    // True once the worker is held; false when the job ended first (or, on a fault, never
    // got there).
    bool WaitHeldOrEnded() {
        std::unique_lock<std::mutex> l(watch.lock);
        watch.cv.wait_for(l, std::chrono::seconds(120), [this] { return held || watch.calls > 0; });
        return held;
    }
};

// A source that holds the worker in its step to picture `holdAt` (counted from 1) until the
// test releases it: a cancel raised meanwhile lands right after the pictures before it.
class HoldingProvider : public CVistranaVideoDBProvider {
public:
    HoldingProvider(int holdAt, HoldSeen& seen) : holdAt_(holdAt), seen_(seen) {}
    bool Next() override {
        if (++steps_ == holdAt_) {
            {
                std::lock_guard<std::mutex> l(seen_.watch.lock);
                seen_.held = true;
            }
            seen_.watch.cv.notify_all();
            seen_.release.wait(false);
        }
        return CVistranaVideoDBProvider::Next();
    }

private:
    int holdAt_;
    int steps_ = 0;
    HoldSeen& seen_;
};

// Starts `job` on `provider` (the job takes it over), set to read the first camera of `m`, from
// `first` to `last`: the stills into the folder `out`, or out/a.avi in MJPEG after `preamble`;
// `burnIn` writes the time and the camera's name on the pictures. The job tells `watch` its end.
void StartCameraJob(CAviCreator& job, JobWatch& watch, CVistranaVideoDBProvider* provider,
                    const make_export::Manifest& m, bool stills, const std::string& out, int64_t first,
                    int64_t last, const wchar_t* preamble, bool burnIn) {
    provider->SetURL(MakeDatabaseAddress(L"", 64, Wide(m.cameras.at(0).basePath.string())));
    job.SetStatusCallback(&JobWatch::Callback, &watch);
    if (stills)
        job.StartFrames(provider, Wide(out).c_str(), CTimestamp(first), CTimestamp(last), burnIn, burnIn);
    else
        job.StartAvi(Fourcc("MJPG"), provider, Wide(out + "/a.avi").c_str(), CTimestamp(first), CTimestamp(last),
                     preamble, burnIn, burnIn);
}

// Cancel at any point: "Cancelled!", and the folder holds exactly what it held before (an
// earlier file of the AVI's name, an earlier still of a picture's name). The cancel lands
// before the worker has begun, or after the first, second, 30th or 100th picture of 120 (the
// worker held there until the cancel is raised).
TEST(ExportFaultsCancel, LeavesOnlyWhatWasThere) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::Jpeg, 10, 1, 120));
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    std::string firstStill;
    for (wchar_t c : CTimestamp(first).ToFileNameString())
        firstStill += static_cast<char>(c);
    firstStill += ".jpg";
    TestApplication();
    for (bool stills : {false, true}) {
        for (int holdAt : {0, 1, 2, 30, 100}) {
            const std::string name = std::to_string(stills) + " " + std::to_string(holdAt);
            const std::string out = dir.file((stills ? "s" : "a") + std::to_string(holdAt));
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            const std::string kept = stills ? firstStill : "a.avi";
            ASSERT_TRUE(testsupport::WriteFile(out + "/" + kept, "kept", 4));
            JobWatch watch;
            HoldSeen seen(watch);
            CAviCreator job;
            StartCameraJob(job, watch, new HoldingProvider(holdAt, seen), m, stills, out, first, first + 11999,
                           L"Preamble", true);
            const bool held = holdAt == 0 || seen.WaitHeldOrEnded();
            job.RequestStop();
            seen.release.store(true);
            seen.release.notify_all();
            job.Stop();
            ASSERT_TRUE(held) << name << ": the worker never reached the picture";
            EXPECT_FALSE(job.IsRunning());
            EXPECT_EQ(watch.calls, 1);
            EXPECT_EQ(job.GetStatusText(), L"Cancelled!") << name;
            EXPECT_FALSE(job.HasError());
            EXPECT_EQ(ListFolder(out), std::vector<std::string>{kept}) << name;
            EXPECT_EQ(testsupport::ReadFile(out + "/" + kept), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
        }
    }
}

// What a blocking source reports; it outlives the source (the job deletes the source).
// `entered` and `waiting` are guarded by the job watch's lock and told on its condition, as the
// job's end is.
struct BlockSeen {
    explicit BlockSeen(JobWatch& w) : watch(w) {}
    JobWatch& watch;
    bool entered = false;            // the blocking call has begun
    bool waiting = false;            // the job has waited for a first frame that never came
    std::atomic<bool> missed{false}; // it ran out its bound, never told to abort
    void Tell(bool BlockSeen::*what) {
        {
            std::lock_guard<std::mutex> l(watch.lock);
            this->*what = true;
        }
        watch.cv.notify_all();
    }
    // Until `what` holds or the job has ended.
    void WaitFor(bool BlockSeen::*what) {
        std::unique_lock<std::mutex> l(watch.lock);
        watch.cv.wait_for(l, std::chrono::seconds(120), [&] { return this->*what || watch.calls > 0; });
    }
};

// A source whose log-in or stream description blocks until the job asks it to abort (a server
// that does not answer), bounded so that a missed request shows as a failure, not a hang. An
// interrupted log-in fails, as a real one does: the cancel lands on a failing step. withhold:
// no frame ever comes.
class BlockingProvider : public CVistranaVideoDBProvider {
public:
    enum class Call { Login, StreamInfo };
    BlockingProvider(Call call, BlockSeen& seen, bool withhold)
        : call_(call), seen_(seen), withhold_(withhold) {}
    bool Login() override {
        if (call_ == Call::Login && Block())
            return false;
        return CVistranaVideoDBProvider::Login();
    }
    VideoStreamInfo GetStreamInfo(CTimestamp start, CTimestamp end) override {
        if (call_ == Call::StreamInfo)
            Block();
        return CVistranaVideoDBProvider::GetStreamInfo(start, end);
    }
    bool StartBrowse(CTimestamp from) override {
        return withhold_ || CVistranaVideoDBProvider::StartBrowse(from);
    }
    bool IsAtEnd() override { return !withhold_ && CVistranaVideoDBProvider::IsAtEnd(); }
    void KeepAlive() override {
        seen_.Tell(&BlockSeen::waiting);
        CVistranaVideoDBProvider::KeepAlive();
    }

private:
    // True when the call was interrupted.
    bool Block() {
        seen_.Tell(&BlockSeen::entered);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (!IsAbortRequested()) {
            if (std::chrono::steady_clock::now() > until) {
                seen_.missed.store(true);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    Call call_;
    BlockSeen& seen_;
    bool withhold_;
};

// A cancel landing just before, at or during a blocking provider call reaches the call: Stop
// returns without waiting out the server, and the job ends "Cancelled!" once, without an error
// flag even where the interrupted step failed.
TEST(ExportFaultsCancel, InterruptsABlockingProviderCall) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::Jpeg, 10, 1, 20));
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    TestApplication();
    constexpr int kAtCall = -1, kWhileWaitingForFrames = -2;
    struct Case {
        BlockingProvider::Call call;
        int delayUs; // from the start, or one of the moments above
    };
    std::vector<Case> cases;
    for (auto call : {BlockingProvider::Call::Login, BlockingProvider::Call::StreamInfo})
        for (int delayUs : {kAtCall, 0, 0, 0, 20, 50, 100, 200, 400, 800, 1500, 3000, 6000, kAtCall})
            cases.push_back({call, delayUs});
    // The cancel wakes the wait for frames, which then goes on to ask for the stream description.
    cases.push_back({BlockingProvider::Call::StreamInfo, kWhileWaitingForFrames});
    for (const Case& c : cases) {
        const std::string name = std::to_string(static_cast<int>(c.call)) + " " + std::to_string(c.delayUs);
        JobWatch watch;
        BlockSeen seen(watch);
        auto* provider = new BlockingProvider(c.call, seen, c.delayUs == kWhileWaitingForFrames);
        provider->SetURL(MakeDatabaseAddress(L"", 64, Wide(m.cameras.at(0).basePath.string())));
        const bool loggedIn = c.call == BlockingProvider::Call::StreamInfo;
        if (loggedIn) {
            ASSERT_TRUE(provider->CVistranaVideoDBProvider::Login());
        }
        CAviCreator job;
        job.SetStatusCallback(&JobWatch::Callback, &watch);
        job.SetProviderLoggedIn(loggedIn);
        const std::string avi = dir.file("a.avi");
        job.StartAvi(Fourcc("MJPG"), provider, Wide(avi).c_str(), CTimestamp(first), CTimestamp(first + 1999),
                     nullptr, false, false);
        if (c.delayUs == kAtCall) {
            seen.WaitFor(&BlockSeen::entered);
        } else if (c.delayUs == kWhileWaitingForFrames) {
            seen.WaitFor(&BlockSeen::waiting);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(c.delayUs));
        }
        job.Stop();
        EXPECT_FALSE(seen.missed.load()) << "the cancel never reached the call " << name;
        EXPECT_FALSE(job.IsRunning());
        EXPECT_EQ(watch.calls, 1);
        EXPECT_EQ(job.GetStatusText(), L"Cancelled!") << name;
        EXPECT_FALSE(job.HasError()) << name;
        EXPECT_FALSE(Exists(avi));
    }
}

// What a slow reader's job did; guarded by the job watch's lock and told on its condition.
struct SlowSeen {
    explicit SlowSeen(JobWatch& w) : watch(w) {}
    JobWatch& watch;
    bool waited = false;  // the job's wait for a frame ran out once
    bool endSaid = false; // the source told the job it was at its end
    void Tell(bool SlowSeen::*what) {
        {
            std::lock_guard<std::mutex> l(watch.lock);
            this->*what = true;
        }
        watch.cv.notify_all();
    }
};

// A reader slowed by a loaded machine: standing on the last entry, it reads it only once the
// job's wait for a frame has run out (or the job was told the source is at its end).
class SlowReaderProvider : public CVistranaVideoDBProvider {
public:
    SlowReaderProvider(uint32_t last, SlowSeen& seen) : last_(last), seen_(seen) {}
    bool IsAtEnd() override {
        const bool end = CVistranaVideoDBProvider::IsAtEnd();
        if (end)
            seen_.Tell(&SlowSeen::endSaid);
        return end;
    }
    void KeepAlive() override {
        seen_.Tell(&SlowSeen::waited);
        CVistranaVideoDBProvider::KeepAlive();
    }

protected:
    void OnReadEntry(uint32_t k) override {
        if (k != last_)
            return;
        std::unique_lock<std::mutex> l(seen_.watch.lock);
        seen_.watch.cv.wait_for(l, std::chrono::seconds(120),
                                [this] { return seen_.waited || seen_.endSaid; });
    }

private:
    uint32_t last_;
    SlowSeen& seen_;
};

// The reader's cursor stands on the recording's last entry before the reader has read and
// queued it: a job whose wait for that entry's frame runs out meanwhile goes on waiting, and
// the AVI and the stills of the whole recording are written to its end.
TEST(ExportFaultsSlowReader, TheLastEntrysFrameIsWaitedFor) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::Jpeg, 10, 1, 3));
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    TestApplication();
    for (bool stills : {false, true}) {
        const std::string out = dir.file(stills ? "stills" : "avi");
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        JobWatch watch;
        SlowSeen seen(watch);
        CAviCreator job;
        StartCameraJob(job, watch, new SlowReaderProvider(2, seen), m, stills, out, first, first + 999, nullptr,
                       false);
        ASSERT_TRUE(watch.WaitEnded()) << stills;
        job.Stop();
        EXPECT_EQ(job.GetStatusText(), L"Done!") << stills;
        EXPECT_TRUE(seen.waited) << stills << ": the reader was not slow";
        if (stills) {
            EXPECT_EQ(ListFolder(out).size(), 3u);
        } else {
            // The third picture is written too: it holds the AVI's frames from 200 ms on.
            EXPECT_GE(std::atoi(ProbeStream(out + "/a.avi")["nb_read_packets"].c_str()), 3);
        }
    }
}

} // namespace

namespace {

using make_export::Codec;
using namespace exporttest;

// Recorded data that is there but does not decode: the export skips the pictures it would
// have held and counts them in the note after "Done!"; every AVI frame shows a recorded
// picture of the range, each picture in one run of frames, in recording order, and no
// picture of the damaged data is written.
struct UndecodableRow {
    const char* name;
    Codec codec;
    int gop, entries;
    std::vector<int> garbled;
    uint32_t garbleFrom, garbleLength;
    int64_t t1;
    std::vector<std::pair<int64_t, int>> frames; // source frame number, AVI frames in a row
    int skipped;                                 // recorded frames named in the note
};

void PrintTo(const UndecodableRow& row, std::ostream* os) { *os << row.name; }

class UndecodableData : public testing::TestWithParam<UndecodableRow> {};

TEST_P(UndecodableData, IsSkippedNeverFilledWithAnOldPicture) {
    const UndecodableRow& row = GetParam();
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(row.codec, 10, row.gop, row.entries));
    if (row.codec == Codec::H263) {
        options.cameras[0].width = 176;
        options.cameras[0].height = 144;
    }
    options.damage.garbledEntries = row.garbled;
    options.damage.garbleFrom = row.garbleFrom;
    options.damage.garbleLength = row.garbleLength;
    const make_export::Manifest m = WriteDb(dir, options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    AviJob job;
    ASSERT_TRUE(job.Run("HFYU", MakeProvider(m), dir.file("out.avi"), first, first + row.t1));
    EXPECT_EQ(job.job.GetStatusText(), kDone + Missing(row.skipped));
    const int w = m.cameras[0].width;
    const int h = row.codec == Codec::H263 ? 128 : m.cameras[0].height;
    std::vector<int64_t> numbers;
    for (const auto& frame : DecodeBgr(job.path, w, h))
        numbers.push_back(FrameNumber(frame, w, h));
    EXPECT_EQ(Runs(numbers), row.frames);
}

// Pictures first .. last in 3 slots each (10 pictures a second in a 30 frames-a-second AVI).
std::vector<std::pair<int64_t, int>> Slots(int64_t first, int64_t last) {
    std::vector<std::pair<int64_t, int>> runs;
    for (int64_t n = first; n <= last; ++n)
        runs.emplace_back(n, 3);
    return runs;
}

template <typename... Parts> std::vector<std::pair<int64_t, int>> Join(const Parts&... parts) {
    std::vector<std::pair<int64_t, int>> runs;
    (runs.insert(runs.end(), parts.begin(), parts.end()), ...);
    return runs;
}

using Run = std::vector<std::pair<int64_t, int>>;
// Three groups of ten pictures, the middle one lost: the first picture after the loss fills the
// slots from the last good picture's end to its own end (the clock rule of a short gap).
const Run kMiddleGroupLost = Join(Slots(0, 9), Run{{20, 33}}, Slots(21, 28), Run{{29, 1}});

INSTANTIATE_TEST_SUITE_P(
    Codecs, UndecodableData,
    testing::Values(
        UndecodableRow{
            "jpeg_entry", Codec::Jpeg, 1, 6, {2}, 0, 0, 599, Run{{0, 3}, {1, 3}, {3, 6}, {4, 3}, {5, 1}}, 1},
        UndecodableRow{"h264_group", Codec::H264, 10, 3, {1}, 0, 0, 2999, kMiddleGroupLost, 1},
        // Picture 14's slice data: the codec conceals it with picture 13's pixels, and 15 to 19
        // are predicted from it.
        UndecodableRow{"h264_one_picture",
                       Codec::H264,
                       10,
                       3,
                       {1},
                       1257,
                       80,
                       2999,
                       Join(Slots(0, 13), Run{{20, 21}}, Slots(21, 28), Run{{29, 1}}),
                       1},
        // From inside the group's key picture on.
        UndecodableRow{"h264_group_tail", Codec::H264, 10, 3, {1}, 600, 0, 2999, kMiddleGroupLost, 1},
        UndecodableRow{"mpeg4_group_tail", Codec::Mpeg4, 10, 3, {1}, 600, 0, 2999, kMiddleGroupLost, 1},
        UndecodableRow{"h263_group_tail", Codec::H263, 10, 3, {1}, 600, 0, 2999, kMiddleGroupLost, 1},
        UndecodableRow{"h265_group_tail", Codec::H265, 10, 3, {1}, 600, 0, 2999, kMiddleGroupLost, 1},
        UndecodableRow{"mxpeg_group_tail", Codec::MxPeg, 10, 3, {1}, 600, 0, 2999, kMiddleGroupLost, 1}),
    [](const testing::TestParamInfo<UndecodableRow>& info) { return std::string(info.param.name); });

} // namespace
