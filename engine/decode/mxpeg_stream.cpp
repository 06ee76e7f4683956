/*
 * Serves a payload as a bounded run of bytes, with external_ deciding who frees it. Both setters
 * go through Release first, so an owned copy is freed once and position_ restarts at 0.
 */
#include "engine/decode/mxpeg_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

CMxPEGStream::~CMxPEGStream() { Release(); }

void CMxPEGStream::Release() {
    if (!external_)
        delete[] data_;
    data_ = nullptr;
    external_ = true;
    size_ = 0;
    position_ = 0;
}

int CMxPEGStream::Read(uint8_t* dst, int n) {
    // The clamp needs 0 <= position_ <= size_, which the setters, Read and Skip keep. With 10
    // bytes left, n = 50 gives 10 and n = -1 gives 0.
    const int count = std::clamp(n, 0, GetRemaining());
    if (count > 0 && dst != nullptr) {
        std::memcpy(dst, data_ + position_, size_t(count));
        position_ += count;
        return count;
    }
    return 0;
}

void CMxPEGStream::SetDataExternal(const uint8_t* data, int size) {
    Release();
    data_ = data;
    size_ = data != nullptr && size > 0 ? size : 0;
}

void CMxPEGStream::SetDataCopy(const uint8_t* data, int size) {
    Release();
    if (data == nullptr || size <= 0)
        return;
    uint8_t* copy = new (std::nothrow) uint8_t[size_t(size)];
    if (copy == nullptr)
        return;
    std::memcpy(copy, data, size_t(size));
    data_ = copy;
    external_ = false;
    size_ = size;
}

void CMxPEGStream::Skip(int n) { position_ += std::clamp(n, 0, GetRemaining()); }
