/*
 * Builds wrappers that hold either an event or a semaphore, and forwards Signal and Wait to the
 * one that is held.
 */
#include "platform/sync/handle_wrapper.h"

namespace SharedHandle {

// The event is in place before the pointer is returned, so callers never see a half-made wrapper.
std::shared_ptr<HandleWrapper> HandleWrapper::MakeEvent(bool signalled) {
    auto wrapper = std::make_shared<HandleWrapper>();
    wrapper->event_ = std::make_unique<platform::AutoResetEvent>(signalled);
    return wrapper;
}

std::shared_ptr<HandleWrapper> HandleWrapper::MakeSemaphore(int32_t initial, int32_t maximum) {
    auto wrapper = std::make_shared<HandleWrapper>();
    wrapper->semaphore_ = std::make_unique<platform::Semaphore>(initial, maximum);
    return wrapper;
}

bool HandleWrapper::Signal() {
    if (event_) {
        event_->Set();
        return true;
    }
    return semaphore_ ? semaphore_->Release(1) : false;
}

// Success consumes something: the event's signal or one semaphore count.
bool HandleWrapper::Wait(int64_t timeoutMs) {
    if (event_)
        return event_->Wait(timeoutMs);
    return semaphore_ ? semaphore_->Wait(timeoutMs) : false;
}

} // namespace SharedHandle
