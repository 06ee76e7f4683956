#pragma once

#include <cstdint>
#include <memory>

#include "platform/sync/auto_reset_event.h"
#include "platform/sync/semaphore.h"

namespace SharedHandle {

// One waitable object (an auto-reset event or a capped semaphore) shared between its users
// through std::shared_ptr<HandleWrapper>: the last holder destroys it. A default-made wrapper
// holds nothing; Signal and Wait on it fail.
class HandleWrapper {
public:
    static constexpr int64_t kInfinite = -1;

    HandleWrapper() = default;
    HandleWrapper(const HandleWrapper&) = delete;
    HandleWrapper& operator=(const HandleWrapper&) = delete;

    static std::shared_ptr<HandleWrapper> MakeEvent(bool signalled = false);
    static std::shared_ptr<HandleWrapper> MakeSemaphore(int32_t initial, int32_t maximum);

    // Whether it holds an object.
    bool IsValid() const { return event_ || semaphore_; }
    // Event: set it. Semaphore: release it by 1 (false without effect beyond its maximum).
    // False when empty.
    bool Signal();
    // Event or semaphore wait (see their classes); false on time-out or when empty.
    bool Wait(int64_t timeoutMs = kInfinite);

    platform::AutoResetEvent* GetEvent() const { return event_.get(); }
    platform::Semaphore* GetSemaphore() const { return semaphore_.get(); }

private:
    std::unique_ptr<platform::AutoResetEvent> event_;
    std::unique_ptr<platform::Semaphore> semaphore_;
};

} // namespace SharedHandle
