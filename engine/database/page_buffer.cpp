/*
 * Holds at most one anonymous mapping and passes its ownership on by move. Moving leaves the
 * source empty and Release resets both fields, so a block is unmapped once.
 */
#include "engine/database/page_buffer.h"

#include <sys/mman.h>
#include <utility>

PageBuffer::~PageBuffer() { Release(); }

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool PageBuffer::Allocate(size_t n) {
    Release();
    // mmap refuses a zero length, so an empty block counts as success with data_ left null.
    if (n == 0)
        return true;
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED)
        return false;
    data_ = static_cast<uint8_t*>(p);
    size_ = n;
    return true;
}

void PageBuffer::Release() {
    if (data_)
        ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}
