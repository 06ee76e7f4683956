/*
 * Checks that the guard holds a critical section until its scope ends, also when nested.
 */
#include "engine/util/critical_section_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(CriticalSectionLockTest, HoldsTheSectionForItsScope) {
    platform::CriticalSection cs;
    auto othersCanEnter = [&] {
        std::atomic<bool> got{false};
        // The owner can enter again, so a try from the holding thread would succeed; another
        // thread has to ask.
        std::thread t([&] {
            got = cs.TryEnter();
            if (got)
                cs.Leave();
        });
        t.join();
        return got.load();
    };
    {
        CriticalSectionLock outer(&cs);
        CriticalSectionLock inner(cs); // nested on the same thread
        EXPECT_FALSE(othersCanEnter());
    }
    EXPECT_TRUE(othersCanEnter());
    CriticalSectionLock none(nullptr); // locks nothing
}

} // namespace
