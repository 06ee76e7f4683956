#pragma once
// The plug-in's own interfaces, which hosts use besides the media-graph ones, and the three host-side
// callback interfaces the filter calls. Method order and GUIDs are the binary contract with hosts.
//
// Callbacks are held without references: a host keeps each alive while the filter may call it.
// The PictureInfo record and the texts passed to callbacks are valid only during the call.
#include "platform/com/com.h"

#include <cstddef>
#include <cstdint>

inline constexpr CLSID CLSID_QuadecCodecFilter{0x5EE7EC8C, 0xF873, 0x410E, {0x87, 0x1E, 0xAB, 0x91, 0x66, 0x1A, 0x4E, 0xF7}};
inline constexpr CLSID CLSID_TransformFilterPropertyPage{0x5EE7EC64, 0x294A, 0x460A, {0xA5, 0xC2, 0xC5, 0x4D, 0x68, 0x48, 0x06, 0x5A}};
inline constexpr IID IID_IQuadecCodecInterface{0x5EE7EC04, 0x046E, 0x4E1B, {0x82, 0x3E, 0x90, 0x9D, 0x0F, 0x85, 0x03, 0x38}};
inline constexpr IID IID_IQuadecCodecInterfaceVersion{0x5EE7EC8C, 0x410E, 0xF873, {0x1E, 0x87, 0x91, 0xAB, 0x1A, 0x66, 0xF7, 0x4E}};
inline constexpr IID IID_IQuadecCodecInterfaceCache{0x5EE7EC8D, 0x410E, 0xF873, {0x1E, 0x87, 0x91, 0xAB, 0x1A, 0x66, 0xF7, 0x4F}};
inline constexpr IID IID_IYUVRegisterCallback{0xBBFAF594, 0xDCFA, 0x4B6E, {0xB6, 0xED, 0x7C, 0x5D, 0xB1, 0x57, 0xCE, 0xDC}};

// One decoded picture as the decoder produced it (before conversion); planes belong to the filter.
struct PictureInfo {
    int32_t deltaFlag; // 0 for a key frame, 1 otherwise
    int32_t reserved;  // 0
    int32_t width;
    int32_t height;
    BYTE* plane0;
    int32_t stride0;
    BYTE* plane1;
    int32_t stride1;
    BYTE* plane2;
    int32_t stride2;
    BYTE* plane3; // null for three-plane pictures
    int32_t stride3;
};
static_assert(sizeof(PictureInfo) == 80, "PictureInfo is 80 bytes");
static_assert(offsetof(PictureInfo, plane0) == 16 && offsetof(PictureInfo, stride0) == 24 &&
                  offsetof(PictureInfo, plane1) == 32 && offsetof(PictureInfo, plane3) == 64 &&
                  offsetof(PictureInfo, stride3) == 72,
              "PictureInfo layout");

struct ILogCallback : IUnknown {
    virtual HRESULT Log(const char16_t* level, const char16_t* message) = 0;

protected:
    ~ILogCallback() = default;
};

struct ISampleCallback : IUnknown {
    // `plane0` points to a contiguous copy of the whole picture, exactly `size` bytes.
    virtual HRESULT OnPicture(int32_t zero, int32_t width, int32_t height, BYTE* plane0, int32_t size) = 0;
    virtual HRESULT OnPictureInfo(PictureInfo* info, int32_t size) = 0;

protected:
    ~ISampleCallback() = default;
};

struct IYUVCallback : IUnknown {
    virtual HRESULT OnYUVPicture(PictureInfo* info, int32_t size) = 0;

protected:
    ~IYUVCallback() = default;
};

struct IQuadecCodecInterface : IUnknown {
    virtual HRESULT SetLogCallback(ILogCallback* callback) = 0;
    virtual HRESULT SetSampleCallback(ISampleCallback* callback) = 0;
    virtual HRESULT SetH2634CIFHandling(bool enable) = 0;
    virtual HRESULT SetLogLevel(int32_t level) = 0;
    virtual HRESULT SetForceDeinterlaceMode(bool enable) = 0;

protected:
    ~IQuadecCodecInterface() = default;
};

struct IQuadecCodecInterfaceVersion : IUnknown {
    virtual int32_t GetVersion() = 0;

protected:
    ~IQuadecCodecInterfaceVersion() = default;
};

struct IQuadecCodecInterfaceCache : IUnknown {
    // 1 when `key` is cached, else 0; the smallest cached key (INT64_MAX when empty) goes to *smallest.
    virtual int32_t IsFrameCached(int64_t key, int64_t* smallest) = 0;
    virtual HRESULT DecodeIntoCache(bool keyFrame, BYTE* data, int32_t length, int32_t bufferSize, int64_t key) = 0;
    virtual HRESULT ClearCache() = 0;

protected:
    ~IQuadecCodecInterfaceCache() = default;
};

struct IYUVRegisterCallback : IUnknown {
    virtual HRESULT RegisterYUVCallback(IYUVCallback* callback) = 0;

protected:
    ~IYUVRegisterCallback() = default;
};
