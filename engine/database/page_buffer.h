#pragma once
// A block of private memory for large read-only tables (a camera index of
// millions of entries): taken from the system in one piece with its pages
// made present at once, so filling it costs one bulk allocation instead of a
// page fault per 4 KiB. The contents are not initialised. Movable, not
// copyable.
#include <cstddef>
#include <cstdint>

class PageBuffer {
public:
    PageBuffer() = default;
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    // Replaces the block with one of n bytes; false (and empty) when the
    // memory cannot be had.
    bool Allocate(size_t n);
    void Release();

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
