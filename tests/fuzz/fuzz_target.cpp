/*
 * Replaces a file's contents with the given bytes, aborting the process on failure.
 */
#include "tests/fuzz/fuzz_target.h"

#include <cstdio>

namespace fuzz {

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // Buffered bytes may fail only when fclose flushes them.
    if (std::fclose(file) != 0 || !written)
        std::abort();
}

} // namespace fuzz
