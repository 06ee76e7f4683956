#pragma once
// Shared pieces of the plug-in's tests: the loaded library, the fixture streams, output formats
// and host callbacks that record what the plug-in hands them.
#include "tests/filter/host/filter_host.h"
#include "tests/filter/host/streams.h"
#include "tests/support/test_support.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace filtertest {

using filterhost::Chain;
using filterhost::Codec;
using filterhost::Stream;

// One temporary folder (also TEMP, where the plug-in writes its MxPEG priming picture) and one
// loaded library per test program. The library stays loaded to the program's end; the folder
// goes at exit.
struct Environment {
    const testsupport::TempDir& dir;
    filterhost::Library* library = nullptr;
    std::map<std::string, Stream> streams;
    explicit Environment(const testsupport::TempDir& folder) : dir(folder) {
        setenv("TEMP", dir.path().c_str(), 1);
        library = new filterhost::Library();
    }
};

inline Environment& Env() {
    static const testsupport::TempDir folder;
    static Environment* env = new Environment(folder);
    return *env;
}

inline filterhost::Library& Lib() { return *Env().library; }

// A stream made once per program: 176 x 144 unless told, 8 pictures in groups of 4, no B-pictures.
inline const Stream& GetStream(Codec codec, int width = 176, int height = 144, int frames = 8, int gop = 4,
                               int bframes = 0) {
    const std::string key = std::string(filterhost::CodecName(codec)) + std::to_string(width) + "x" +
                            std::to_string(height) + "/" + std::to_string(frames) + "/" + std::to_string(gop) +
                            "/" + std::to_string(bframes);
    auto it = Env().streams.find(key);
    if (it == Env().streams.end())
        it = Env().streams.emplace(key, filterhost::MakeStream(codec, Env().dir.path(), width, height, frames, gop, bframes)).first;
    return it->second;
}

struct OutputFormat {
    const char* name;
    GUID subtype;
    const char* pixfmt; // the command line's name of the same memory layout
    int bitsPerPixel;
    bool rgb;  // packed RGB: bottom-up for a positive biHeight
    bool yv12; // chroma planes in V, U order
};

inline const std::vector<OutputFormat>& OutputFormats() {
    static const std::vector<OutputFormat> formats = {
        {"YV12", MEDIASUBTYPE_YV12, "yuv420p", 12, false, true},
        {"YUY2", MEDIASUBTYPE_YUY2, "yuyv422", 16, false, false},
        {"RGB24", MEDIASUBTYPE_RGB24, "bgr24", 24, true, false},
        {"RGB32", MEDIASUBTYPE_RGB32, "bgra", 32, true, false},
        {"RGB565", MEDIASUBTYPE_RGB565, "rgb565le", 16, true, false},
        {"RGB555", MEDIASUBTYPE_RGB555, "rgb555le", 16, true, false},
        {"NV12", MEDIASUBTYPE_NV12, "nv12", 12, false, false},
    };
    return formats;
}

// A partial output type: the plug-in proposes the rest.
inline CMediaType PartialType(const GUID& subtype) {
    CMediaType type;
    type.majortype = MEDIATYPE_Video;
    type.subtype = subtype;
    type.formattype = GUID_NULL;
    return type;
}

// YV12 (Y, V, U) to I420 (Y, U, V) for width x height.
inline std::vector<uint8_t> SwapChroma(std::vector<uint8_t> picture, int width, int height) {
    const size_t luma = size_t(width) * height, chroma = size_t((width + 1) / 2) * ((height + 1) / 2);
    if (picture.size() >= luma + 2 * chroma)
        std::swap_ranges(picture.begin() + ptrdiff_t(luma), picture.begin() + ptrdiff_t(luma + chroma),
                         picture.begin() + ptrdiff_t(luma + chroma));
    return picture;
}

// Index of the first differing byte, or -1.
inline long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return long(i);
    return -1;
}

// "at <index>: <ours> vs <theirs>" around the first difference, for failure messages.
inline std::string DescribeDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected) {
    if (got.size() != expected.size())
        return "sizes " + std::to_string(got.size()) + " vs " + std::to_string(expected.size());
    const long at = FirstDifference(got, expected);
    if (at < 0)
        return "equal";
    std::string text = "at " + std::to_string(at) + ":";
    for (size_t i = size_t(at); i < got.size() && i < size_t(at) + 8; ++i)
        text += " " + std::to_string(got[i]) + "/" + std::to_string(expected[i]);
    return text;
}

// Pushes every packet of `stream`, the first as a discontinuity, at 100 ms steps.
inline void PushAll(Chain& chain, const Stream& stream) {
    for (size_t i = 0; i < stream.packets.size(); ++i)
        chain.Push(stream.packets[i], REFERENCE_TIME(i) * 1000000, stream.Key(i), i == 0);
}

class LogRecorder : public ILogCallback {
public:
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Log(const char16_t* level, const char16_t* message) override {
        std::lock_guard lock(mutex);
        entries.emplace_back(std::u16string(level), std::u16string(message));
        return S_OK;
    }
    bool Has(const std::u16string& level, const std::u16string& text) {
        std::lock_guard lock(mutex);
        for (const auto& [l, m] : entries)
            if (l == level && m.find(text) != std::u16string::npos)
                return true;
        return false;
    }
    bool HasText(const std::u16string& text) {
        std::lock_guard lock(mutex);
        for (const auto& [l, m] : entries)
            if (m.find(text) != std::u16string::npos)
                return true;
        return false;
    }
    std::vector<std::u16string> Levels() {
        std::lock_guard lock(mutex);
        std::vector<std::u16string> levels;
        for (const auto& e : entries)
            levels.push_back(e.first);
        return levels;
    }
    void Clear() {
        std::lock_guard lock(mutex);
        entries.clear();
    }
    std::mutex mutex;
    std::vector<std::pair<std::u16string, std::u16string>> entries;
};

} // namespace filtertest
