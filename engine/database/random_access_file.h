#pragma once
// Read-only random access to the bytes of a camera database file, plain or
// decrypted on the fly. Reads past the end are short, never a fault: a file
// that shrinks while it is open yields fewer bytes, not a crash.
#include <cstddef>
#include <cstdint>

class RandomAccessFile {
public:
    virtual ~RandomAccessFile() = default;
    // Number of readable (plain) bytes, fixed when the file was opened.
    virtual uint64_t Size() const = 0;
    // Copies up to n bytes from byte position pos into dst; returns how many
    // were copied (fewer at the end of the file or on a read error, 0 past it).
    // Several threads may read at once: a read keeps nothing for the next (the
    // readers read by position and decrypt each read on its own).
    virtual size_t ReadAt(uint64_t pos, void* dst, size_t n) = 0;
};
