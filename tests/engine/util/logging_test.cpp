/*
 * Checks the trace functions, the logger and translator slots, the stopwatch and the profiler's
 * shared memory section. Traced text passes through the process-wide logger slot, where a
 * recording logger keeps the entries in order. Profiler tests write records through ScopedTrace
 * and read the raw bytes back through a second mapping of the same section. The slots and the
 * section are shared by the whole process, so the tests that fill them empty or close them again.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/util/dummy_logger.h"
#include "engine/util/dummy_translator.h"
#include "engine/util/logger.h"
#include "engine/util/scoped_trace.h"
#include "engine/util/stopwatch.h"
#include "engine/util/trace.h"
#include "engine/util/translator.h"
#include "tests/engine/util/recording_logger.h"

namespace {

using testsupport::ScopedRecordingLogger;

// An accepted call makes two entries, the text and then the line feed; a false condition or a null
// format makes none. Two of the five calls are accepted, hence four entries.
TEST(Trace, FormatsThenLogsALineFeedAtLevelOne) {
    ScopedRecordingLogger log;
    TracePrintf(true, "%d", 5);
    TracePrintf(false, "%d", 6);
    TracePrintf(true, nullptr);
    TracePrintfW(true, L"%ls=%d", L"cam", 7);
    TracePrintfW(false, L"%d", 8);
    const auto e = log.Entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].text, "5");
    EXPECT_FALSE(e[0].wide);
    EXPECT_EQ(e[1].text, "\n");
    EXPECT_EQ(e[2].text, "cam=7");
    EXPECT_TRUE(e[2].wide);
    EXPECT_EQ(e[3].text, "\n");
    for (const auto& entry : e)
        EXPECT_EQ(entry.level, 1u);
}

TEST(Trace, OutsideTextIsNeverTheFormat) {
    ScopedRecordingLogger log;
    // If this text were used as a format, its conversions would read arguments that do not exist,
    // and %n would write to memory.
    const std::string path = "/exports/%s%n%x/cam1";
    TracePrintf(true, "%s", path.c_str());
    const std::wstring name = L"cam %s %n";
    TracePrintfW(true, L"%ls", name.c_str());
    const auto e = log.Entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].text, path);
    EXPECT_EQ(e[2].text, "cam %s %n");
}

// The cut applies to the text alone: the line feed still follows as an entry of its own, so the
// texts sit at 0 and 2.
TEST(Trace, LongTextsAreCutAt1024Characters) {
    ScopedRecordingLogger log;
    const std::string longText(5000, 'a');
    TracePrintf(true, "%s", longText.c_str());
    const std::wstring longWide(5000, L'b');
    TracePrintfW(true, L"%ls", longWide.c_str());
    const auto e = log.Entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].text, std::string(1024, 'a'));
    EXPECT_EQ(e[2].text, std::string(1024, 'b'));
}

// Counts its calls and fails the test if two threads are inside at once. The slot deletes it, so
// the deletion is counted in a variable that belongs to the test.
class CountingLogger : public Logger::Logger {
public:
    explicit CountingLogger(std::atomic<int>* deleted) : deleted_(deleted) {}
    ~CountingLogger() override { ++*deleted_; }
    void Log(uint32_t, const std::wstring&) override { Touch(); }
    void Log(uint32_t, const std::string&) override { Touch(); }
    // A plain int is enough because the slot lets one thread in at a time; without that lock the
    // count could come out short.
    int calls = 0;

private:
    // Detects two threads inside the logger at once.
    void Touch() {
        ++calls;
        // The nested call arrives on the same thread and is counted, but must stop here or the
        // logger would call itself without end.
        if (nested_)
            return; // the call below, made from inside
        // fetch_add returns the value before the addition, so 0 means that nobody else was inside.
        EXPECT_EQ(inside_.fetch_add(1), 0);
        nested_ = true;
        // A logger may itself log (e.g. from a helper): the slot's lock lets it.
        ::Logger::Log(0, std::string());
        nested_ = false;
        inside_.fetch_sub(1);
    }
    bool nested_ = false;
    std::atomic<int>* deleted_;
    std::atomic<int> inside_{0};
};

TEST(LoggerSlot, SerialisesCallsAndOwnsTheInstalledLogger) {
    std::atomic<int> deleted{0};
    // The slot takes ownership, and the pointer may be used only until another logger is
    // installed.
    auto* first = new CountingLogger(&deleted);
    Logger::SetLogger(first);
    EXPECT_EQ(Logger::GetLogger(), first);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                Logger::Log(1, std::string("x"));
                Logger::Log(1, std::wstring(L"y"));
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // 4 threads times 500 rounds times 2 calls, doubled by the nested call, is 8000.
    EXPECT_EQ(first->calls, 4 * 500 * 2 * 2); // each call also logs once from inside
    // Installing another logger deletes the first one, so first is dangling from here on.
    Logger::SetLogger(new Logger::DummyLogger);
    EXPECT_EQ(deleted.load(), 1);
    Logger::Log(3, "discarded"); // literals pick the narrow and the wide form unambiguously
    Logger::Log(3, L"discarded");
    Logger::SetLogger(nullptr);
    EXPECT_EQ(Logger::GetLogger(), nullptr);
    Logger::Log(3, std::string("nobody listens")); // no logger: nothing happens
}

TEST(TranslatorSlot, PassThroughAndReplacement) {
    using namespace utils::localization;
    SetTranslator(nullptr);
    // With an empty slot the text comes back unchanged.
    EXPECT_EQ(Translate(std::wstring(L"Done!")), L"Done!");
    SetTranslator(new DummyTranslator);
    Translator* t = GetTranslator();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Translate(std::wstring(L"[dateformat]")), L"[dateformat]");
    EXPECT_EQ(t->Translate(std::string("Cancelled!")), "Cancelled!");
    EXPECT_EQ(t->GetLanguageA(), "");
    EXPECT_EQ(t->GetLanguageW(), L"");
    EXPECT_EQ(t->GetFontName(), L"Tahoma");
    SetTranslator(nullptr);
}

TEST(StopwatchTest, PauseHoldsTheValueAndResumeContinues) {
    Stopwatch w;
    EXPECT_FALSE(w.IsPaused());
    usleep(20000);
    w.Pause();
    EXPECT_TRUE(w.IsPaused());
    const int64_t paused = w.ElapsedMs();
    EXPECT_GE(paused, 20);
    usleep(200000);
    // Had the watch kept running, the 200 ms sleep would show here.
    EXPECT_EQ(w.ElapsedMs(), paused);
    w.Pause(); // a second pause changes nothing
    // The 200 ms pause is not counted: after Resume the watch has gained at most the time that
    // passed since Resume was called (2 ms for the rounding of the readings).
    const auto resuming = std::chrono::steady_clock::now();
    w.Resume();
    EXPECT_FALSE(w.IsPaused());
    const int64_t resumed = w.ElapsedMs();
    // Measured from before Resume until after the reading, so the interval encloses all the time
    // the watch can have gained.
    const int64_t sinceResume = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - resuming)
                                    .count();
    EXPECT_GE(resumed, paused);
    EXPECT_LE(resumed, paused + sinceResume + 2);
    w.AddMs(1000);
    EXPECT_GE(w.ElapsedMs(), paused + 1000);
    w.SubtractMs(400);
    // 1000 added and 400 taken away leave an offset of 600.
    EXPECT_GE(w.ElapsedMs(), paused + 600);
    w.ResetOffset();
    w.AddMs(100000);
    w.Restart(); // the offset goes with it
    // If the offset survived, at least 100000 would be read; the wide bound leaves room for a slow
    // machine.
    EXPECT_LT(w.ElapsedMs(), 50000);
}

TEST(StopwatchTest, LogElapsedAboveThreshold) {
    ScopedRecordingLogger log;
    Stopwatch w;
    // Puts the reading at 50 ms or slightly more without a sleep: above the threshold of 10, far
    // below 1000000.
    w.AddMs(50);
    w.LogElapsed(1000000, L"not logged");
    w.LogElapsed(10, L"decode");
    w.LogElapsed();
    const auto e = log.Entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].level, 1u);
    EXPECT_TRUE(e[0].wide);
    EXPECT_EQ(e[0].text.rfind("Elapsed : 5", 0), 0u) << e[0].text;
    EXPECT_EQ(e[0].text.substr(e[0].text.size() - 11), " ms decode\n");
    // Without arguments the line is still logged, and the space before the missing text stays. The
    // line feed is part of the text here, not a separate entry.
    EXPECT_EQ(e[1].text.substr(e[1].text.size() - 5), " ms \n");
}

// The profiler section, under a name of this test's own.
class Profiler : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs at the same time from sharing a section.
        name_ = "VistranaTestLogMapping" + std::to_string(getpid());
        ASSERT_FALSE(IsLogMappingOpen());
        ASSERT_FALSE(IsTraceCategoryOn(0));
    }
    void TearDown() override {
        CloseLogMapping();
        shm_unlink(("/" + name_).c_str());
    }
    // A second, independent view of the section, as an outside reader has.
    uint8_t* Reader() {
        // Mapped at the first call and then kept. The section must be open by then, since shm_open
        // is not asked to create it.
        if (!reader_) {
            int fd = shm_open(("/" + name_).c_str(), O_RDWR, 0);
            EXPECT_GE(fd, 0);
            void* p = mmap(nullptr, kLogMappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            // The mapping stays valid after its descriptor is closed.
            close(fd);
            EXPECT_NE(p, MAP_FAILED);
            reader_.reset(static_cast<uint8_t*>(p));
        }
        return reader_.get();
    }
    struct Unmap {
        void operator()(uint8_t* p) const { munmap(p, kLogMappingSize); }
    };
    std::string name_;
    std::unique_ptr<uint8_t, Unmap> reader_;
};

// The record counter is at byte 0 and the category mask at byte 8; records of 464 bytes start at
// byte 16. Within a record the message is at 0, the name at 256, the time at 384, the elapsed
// milliseconds at 448 and the thread id at 456.
TEST_F(Profiler, WritesRecordsAsLaidOut) {
    ASSERT_TRUE(OpenLogMapping(name_.c_str()));
    EXPECT_TRUE(IsLogMappingOpen());
    uint8_t* r = Reader();
    uint32_t mask;
    std::memcpy(&mask, r + 8, 4);
    // 1023 has bits 0 to 9 set, so category 9 is on and 10 is off. Category 40 lies outside the
    // 32-bit mask and must be off as well.
    EXPECT_EQ(mask, 1023u);
    EXPECT_TRUE(IsTraceCategoryOn(9));
    EXPECT_FALSE(IsTraceCategoryOn(10));
    EXPECT_FALSE(IsTraceCategoryOn(40));
    {
        ScopedTrace scope;
        scope.Begin("DecodeFrame");
        EXPECT_EQ(scope.GetRecordNumber(), 0);
        int64_t elapsed;
        std::memcpy(&elapsed, r + 16 + 448, 8);
        // -1 marks a scope that is still running; its end replaces it with the elapsed time.
        EXPECT_EQ(elapsed, -1);
        usleep(5000);
    }
    ScopedTrace message;
    // A message record is complete at once: its elapsed time is 0 and the scope is not active
    // afterwards.
    message.BeginMessage("Goto", "%d frames", 12);
    EXPECT_FALSE(message.IsActive());
    EXPECT_EQ(message.GetRecordNumber(), 1);

    uint32_t counter;
    std::memcpy(&counter, r, 4);
    // The counter is also the next free index: records 0 and 1 leave it at 2.
    EXPECT_EQ(counter, 2u);
    const uint8_t* rec0 = r + 16;
    const uint8_t* rec1 = r + 16 + 464;
    EXPECT_STREQ(reinterpret_cast<const char*>(rec0), "");
    EXPECT_STREQ(reinterpret_cast<const char*>(rec0 + 256), "DecodeFrame");
    int64_t elapsed0, elapsed1;
    std::memcpy(&elapsed0, rec0 + 448, 8);
    std::memcpy(&elapsed1, rec1 + 448, 8);
    EXPECT_GE(elapsed0, 5);
    EXPECT_EQ(elapsed1, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(rec1), "12 frames");
    EXPECT_STREQ(reinterpret_cast<const char*>(rec1 + 256), "Goto");
    uint64_t thread;
    std::memcpy(&thread, rec1 + 456, 8);
    // The kernel's thread id is stored, not the pthread handle.
    EXPECT_EQ(thread, static_cast<uint64_t>(gettid()));
    const std::string when(reinterpret_cast<const char*>(rec1 + 384));
    int mo, d, y, h, mi, s, ms;
    EXPECT_EQ(sscanf(when.c_str(), "%d/%d/%d - %d:%d:%d.%d", &mo, &d, &y, &h, &mi, &s, &ms), 7) << when;
    EXPECT_GE(y, 2024);
}

TEST_F(Profiler, NeverWritesOutsideTheSection) {
    ASSERT_TRUE(OpenLogMapping(name_.c_str()));
    uint8_t* r = Reader();
    uint32_t counter = kLogRecordLimit + 1;
    std::memcpy(r, &counter, 4);
    EXPECT_FALSE(IsTraceCategoryOn(0)); // callers that ask first stop here
    // Callers that do not ask, or another process that corrupted the counter: no record is
    // written past the end.
    counter = kLogRecordCapacity - 1;
    std::memcpy(r, &counter, 4);
    ScopedTrace last;
    last.Begin("last");
    // The highest index that fits is the capacity less one.
    EXPECT_EQ(last.GetRecordNumber(), static_cast<int32_t>(kLogRecordCapacity - 1));
    ScopedTrace beyond;
    // The previous record moved the counter up to the capacity, so this one gets no place.
    beyond.Begin("beyond");
    EXPECT_EQ(beyond.GetRecordNumber(), -1);
    EXPECT_FALSE(beyond.IsActive());
    // As a signed 32-bit number this is -16, which a signed comparison with the capacity would let
    // through.
    counter = 0xFFFFFFF0u;
    std::memcpy(r, &counter, 4);
    ScopedTrace wrapped;
    wrapped.BeginMessage("wrapped", "%s", "x");
    EXPECT_EQ(wrapped.GetRecordNumber(), -1);
}

TEST(ProfilerClosed, ScopesWriteNothing) {
    ASSERT_FALSE(IsLogMappingOpen());
    ScopedTrace scope;
    scope.Begin("f");
    EXPECT_FALSE(scope.IsActive());
    EXPECT_EQ(scope.GetRecordNumber(), -1);
    // A scope that got no record can be begun again, with the same result while the section is
    // closed.
    scope.BeginMessage("f", "%d", 1);
    EXPECT_EQ(scope.GetRecordNumber(), -1);
}

} // namespace
