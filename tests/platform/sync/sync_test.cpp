#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sync/auto_reset_event.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/handle_wrapper.h"
#include "platform/sync/semaphore.h"
#include "platform/sync/thread_priority.h"

namespace {

using platform::AutoResetEvent;
using platform::Semaphore;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(AutoResetEventTest, ASuccessfulWaitTakesTheSignal) {
    AutoResetEvent e;
    EXPECT_FALSE(e.TryWait());
    e.Set();
    e.Set(); // setting a set event changes nothing
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.TryWait());
    EXPECT_FALSE(e.TryWait());
    e.Set();
    e.Reset();
    EXPECT_FALSE(e.TryWait());
    AutoResetEvent signalled(true);
    EXPECT_TRUE(signalled.Wait(0));
    EXPECT_FALSE(signalled.Wait(0));
}

TEST(AutoResetEventTest, TimedWaitEndsAfterTheTimeout) {
    AutoResetEvent e;
    const auto start = Clock::now();
    EXPECT_FALSE(e.Wait(60));
    EXPECT_GE(MsSince(start), 60);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e.Set();
    });
    EXPECT_TRUE(e.Wait(AutoResetEvent::kInfinite));
    setter.join();
}

// The navigation thread's idle event: of many posters racing with zero-time-out waits, exactly
// one takes each signal, so one command at a time reaches the thread.
TEST(AutoResetEventTest, OnePosterTakesEachSignal) {
    AutoResetEvent idle;
    std::atomic<int> taken{0};
    for (int round = 0; round < 50; ++round) {
        idle.Set();
        std::vector<std::thread> posters;
        for (int i = 0; i < 4; ++i) {
            posters.emplace_back([&] {
                if (idle.TryWait())
                    ++taken;
            });
        }
        for (auto& p : posters)
            p.join();
        ASSERT_EQ(taken.load(), round + 1);
    }
}

// Each Set releases one waiter and is used up by it: after two Sets that woke both waiters, no
// signal is left over (a Set that released every waiter would leave the second one set).
TEST(AutoResetEventTest, SetReleasesOneOfTwoWaiters) {
    AutoResetEvent e;
    std::atomic<int> woken{0};
    const auto waiter = [&] { woken += e.Wait(60000) ? 1 : 0; };
    std::thread a(waiter);
    std::thread b(waiter);
    const auto wokenReaches = [&](int n) {
        for (const auto until = Clock::now() + std::chrono::seconds(60); woken.load() < n && Clock::now() < until;)
            std::this_thread::yield();
        return woken.load() >= n;
    };
    e.Set();
    EXPECT_TRUE(wokenReaches(1));
    e.Set();
    EXPECT_TRUE(wokenReaches(2));
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_FALSE(e.TryWait()) << "a Set released more than one waiter";
}

TEST(SemaphoreTest, ReleasesBeyondTheMaximumFailWithoutEffect) {
    Semaphore s(0, 3);
    EXPECT_FALSE(s.TryWait());
    EXPECT_TRUE(s.Release());
    EXPECT_TRUE(s.Release(2));
    EXPECT_EQ(s.GetCount(), 3);
    EXPECT_FALSE(s.Release());
    EXPECT_EQ(s.GetCount(), 3);
    EXPECT_TRUE(s.TryWait());
    EXPECT_FALSE(s.Release(2)); // 2 + 2 > 3: nothing added
    EXPECT_EQ(s.GetCount(), 2);
    EXPECT_FALSE(s.Release(0));
    EXPECT_FALSE(s.Release(-1));
    EXPECT_FALSE(s.Release(INT32_MAX)); // no overflow in the check
    EXPECT_EQ(s.GetCount(), 2);
    EXPECT_TRUE(s.Wait(0));
    EXPECT_TRUE(s.Wait(0));
    EXPECT_FALSE(s.Wait(0));
    EXPECT_EQ(Semaphore(9, 3).GetCount(), 3);
    EXPECT_EQ(Semaphore(-2, 3).GetCount(), 0);
}

// The export's frame hand-over: a producer releases once per frame, the consumer waits with a
// time-out per frame; every frame announced up to the maximum is taken exactly once.
TEST(SemaphoreTest, ProducerAndConsumerCountEveryFrame) {
    Semaphore frames(0, 1000);
    constexpr int kFrames = 5000;
    std::atomic<int> refused{0};
    std::thread producer([&] {
        for (int i = 0; i < kFrames; ++i) {
            while (!frames.Release()) {
                ++refused;
                std::this_thread::yield();
            }
        }
    });
    int taken = 0;
    while (taken < kFrames && frames.Wait(2000))
        ++taken;
    producer.join();
    EXPECT_EQ(taken, kFrames);
    EXPECT_EQ(frames.GetCount(), 0);
    const auto start = Clock::now();
    EXPECT_FALSE(frames.Wait(50));
    EXPECT_GE(MsSince(start), 50);
}

TEST(HandleWrapperTest, EventSemaphoreAndEmpty) {
    SharedHandle::HandleWrapper empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_FALSE(empty.Signal());
    EXPECT_FALSE(empty.Wait(0));

    auto event = SharedHandle::HandleWrapper::MakeEvent();
    ASSERT_TRUE(event->IsValid());
    ASSERT_NE(event->GetEvent(), nullptr);
    EXPECT_EQ(event->GetSemaphore(), nullptr);
    EXPECT_FALSE(event->Wait(0));
    EXPECT_TRUE(event->Signal());
    EXPECT_TRUE(event->Signal());
    EXPECT_TRUE(event->Wait(0));
    EXPECT_FALSE(event->Wait(0));

    auto semaphore = SharedHandle::HandleWrapper::MakeSemaphore(0, 2);
    std::shared_ptr<SharedHandle::HandleWrapper> share = semaphore; // provider's copy
    EXPECT_TRUE(share->Signal());
    EXPECT_TRUE(share->Signal());
    EXPECT_FALSE(share->Signal());
    semaphore.reset(); // the other holder keeps it alive
    EXPECT_TRUE(share->Wait(0));
    EXPECT_TRUE(share->Wait(0));
    EXPECT_FALSE(share->Wait(10));
}

TEST(CriticalSectionTest, RecursiveAndExclusive) {
    platform::CriticalSection cs(4000);
    cs.Enter();
    cs.Enter(); // the holder may enter again
    std::atomic<bool> otherGot{true};
    std::thread other([&] { otherGot = cs.TryEnter(); });
    other.join();
    EXPECT_FALSE(otherGot.load());
    cs.Leave();
    cs.Leave();

    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                std::lock_guard<platform::CriticalSection> lock(cs);
                ++counter;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(ThreadPriorityTest, LowestIsAppliedToTheCallingThreadOnly) {
    const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    int inThread = 0;
    bool applied = false;
    std::thread worker([&] {
        applied = platform::SetCurrentThreadPriority(platform::ThreadPriority::Lowest);
        inThread = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        // Raising it again may be refused without a privilege: best effort, no failure.
        platform::SetCurrentThreadPriority(platform::ThreadPriority::TimeCritical);
    });
    worker.join();
    const int lowest = platform::NiceValueOf(platform::ThreadPriority::Lowest);
    if (before <= lowest) { // a process already nicer than that cannot come back without privilege
        EXPECT_TRUE(applied);
        EXPECT_EQ(inThread, lowest);
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), before);
    EXPECT_LT(platform::NiceValueOf(platform::ThreadPriority::TimeCritical),
              platform::NiceValueOf(platform::ThreadPriority::Normal));
}

} // namespace
