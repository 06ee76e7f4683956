/*
 * Allocates, frees and measures length-prefixed UTF-16 texts on the malloc heap. The pointer
 * handed out lies kPrefix bytes inside its block, so freeing and measuring step back by that much.
 * SysAllocString only measures its text and leaves the rest to SysAllocStringLen.
 */
#include "platform/com/automation.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
// The block: byte count, characters, terminating zero.
constexpr size_t kPrefix = sizeof(uint32_t);
} // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Keeps prefix, characters and terminator together within 32 bits: the longest length accepted
    // is 2147483644.
    if (size_t(length) > (std::numeric_limits<uint32_t>::max() - kPrefix) / sizeof(OLECHAR) - 1)
        return nullptr;
    const size_t bytes = size_t(length) * sizeof(OLECHAR);
    auto* block = static_cast<uint8_t*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr)
        return nullptr;
    // The count leaves out the terminator: three characters store 6 in a block of 12 bytes.
    const uint32_t prefix = static_cast<uint32_t>(bytes);
    std::memcpy(block, &prefix, kPrefix);
    auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
    if (text != nullptr)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr)
        return nullptr;
    const size_t length = WideLength(text);
    if (length > std::numeric_limits<UINT>::max())
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
    if (text != nullptr)
        std::free(reinterpret_cast<uint8_t*>(text) - kPrefix);
}

UINT SysStringLen(BSTR text) {
    if (text == nullptr)
        return 0;
    uint32_t bytes;
    // Reading the prefix counts zeros inside the text too.
    std::memcpy(&bytes, reinterpret_cast<const uint8_t*>(text) - kPrefix, kPrefix);
    return bytes / sizeof(OLECHAR);
}
