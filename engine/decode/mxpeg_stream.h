#pragma once
// CMxPEGStream: the byte source an MxPEG decoder reads a payload from, over a memory buffer that
// is either the caller's (external: never freed here) or an owned copy.
//
// Reads never pass the end of the data: Read copies at most what is left and Skip stops at the
// end, whatever a (possibly damaged) stream asks for.
#include <cstddef>
#include <cstdint>

class CMxPEGStream {
public:
    CMxPEGStream() = default;
    ~CMxPEGStream(); // frees the data unless it is external
    CMxPEGStream(const CMxPEGStream&) = delete;
    CMxPEGStream& operator=(const CMxPEGStream&) = delete;

    // Copies min(n, bytes left) bytes from the read position to dst and advances past them;
    // returns the bytes copied.
    int Read(uint8_t* dst, int n);
    // The end query of the decoder's stream source: the whole payload is always in memory.
    bool IsEndOfStream() const { return true; }
    // Frees owned data, then reads from the caller's bytes (not copied; they must outlive the
    // reading). Position 0.
    void SetDataExternal(const uint8_t* data, int size);
    // Frees owned data, then reads from an owned copy of the bytes. Position 0.
    void SetDataCopy(const uint8_t* data, int size);
    // Advances the read position by n (negative: nothing), at most to the end.
    void Skip(int n);

    int GetSize() const { return size_; }
    int GetPosition() const { return position_; }
    int GetRemaining() const { return size_ - position_; }
    // The unread bytes (null when there is no data).
    const uint8_t* GetReadPointer() const { return data_ ? data_ + position_ : nullptr; }
    bool IsExternal() const { return external_; }

private:
    void Release();

    int size_ = 0;
    int position_ = 0;
    bool external_ = true;
    const uint8_t* data_ = nullptr;
};
