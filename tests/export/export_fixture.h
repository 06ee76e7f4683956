#pragma once
// Helpers of the export tests: written exports, jobs run the way the main dialog runs them
// (started, then waited for through the status callback), and what ffprobe and ffmpeg read
// back from the written files.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "engine/provider/database_address.h"
#include "engine/provider/vistrana_video_db_provider.h"
#include "export/avi_creator.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_support.h"
#include "tools/make-export/make_export.h"

namespace exporttest {

inline std::wstring Wide(const std::string& s) {
    std::wstring w;
    for (unsigned char c : s)
        w += static_cast<wchar_t>(c);
    return w;
}

inline make_export::CameraOptions Camera(make_export::Codec codec, int fps, int gop, int entries) {
    make_export::CameraOptions cam;
    cam.codec = codec;
    cam.width = 160;
    cam.height = 120;
    cam.fps = fps;
    cam.gop = gop;
    cam.entries = entries;
    return cam;
}

// A provider for the first camera of the written export, not logged in (the job does that).
inline CVistranaVideoDBProvider* MakeProvider(const make_export::Manifest& m,
                                              const std::wstring& password = L"", int keyLength = 64) {
    auto* p = new CVistranaVideoDBProvider;
    p->SetURL(MakeDatabaseAddress(password, keyLength, Wide(m.cameras.at(0).basePath.string())));
    return p;
}

// The status callback's side: the job ends exactly once, on the worker thread.
struct JobWatch {
    std::mutex lock;
    std::condition_variable cv;
    int calls = 0;
    static void Callback(void* self) {
        auto* w = static_cast<JobWatch*>(self);
        {
            std::lock_guard<std::mutex> l(w->lock);
            ++w->calls;
        }
        w->cv.notify_all();
    }
    // The bound only tells a hang from a slow run: a sanitizer build beside other work takes minutes.
    bool WaitEnded(int seconds = 600) {
        std::unique_lock<std::mutex> l(lock);
        return cv.wait_for(l, std::chrono::seconds(seconds), [this] { return calls > 0; });
    }
};

// One field of ffprobe's stream description, or "".
inline std::map<std::string, std::string> ProbeStream(const std::string& file) {
    std::string out;
    testsupport::Run("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                     "stream=nb_frames,nb_read_packets,r_frame_rate,codec_tag_string,codec_name,width,height "
                     "-of default=nw=1 " +
                         testsupport::ShellQuote(file) + " 2>/dev/null",
                     &out);
    std::map<std::string, std::string> fields;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(pos, end - pos);
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        pos = end + 1;
    }
    return fields;
}

// Packets of the video stream that ffprobe does not flag as key frames (-1 when ffprobe fails).
inline int NonKeyPackets(const std::string& file) {
    std::string out;
    if (testsupport::Run("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                             testsupport::ShellQuote(file),
                         &out) != 0)
        return -1;
    int n = 0;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        if (end > pos && out[pos] != 'K')
            ++n;
        pos = end + 1;
    }
    return n;
}

// Every frame as 24-bit B, G, R rows decoded by the ffmpeg command line.
inline std::vector<std::vector<uint8_t>> DecodeBgr(const std::string& file, int width, int height) {
    std::string out;
    testsupport::Run("ffmpeg -v error -i " + testsupport::ShellQuote(file) + " -f rawvideo -pix_fmt bgr24 -",
                     &out);
    std::vector<std::vector<uint8_t>> frames;
    const size_t size = static_cast<size_t>(width) * height * 3;
    for (size_t pos = 0; size > 0 && pos + size <= out.size(); pos += size)
        frames.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(pos),
                            out.begin() + static_cast<std::ptrdiff_t>(pos + size));
    return frames;
}

inline int64_t FrameNumber(const std::vector<uint8_t>& bgr, int width, int height) {
    return make_export::ReadFrameNumberFromBgr(bgr.data(), width, height, width * 3);
}

// Frame numbers as runs: (number, how many in a row), the shape an AVI's slots are checked in.
inline std::vector<std::pair<int64_t, int>> Runs(const std::vector<int64_t>& numbers) {
    std::vector<std::pair<int64_t, int>> runs;
    for (int64_t n : numbers) {
        if (!runs.empty() && runs.back().first == n)
            ++runs.back().second;
        else
            runs.emplace_back(n, 1);
    }
    return runs;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Writes the export into dir/db.
inline make_export::Manifest WriteDb(const testsupport::TempDir& dir, make_export::ExportOptions options) {
    options.folder = dir.file("db");
    return make_export::WriteExport(options);
}

inline uint32_t Fourcc(const char* s) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// Runs an AVI job to its end the way the main dialog does (started without waiting, ended
// through the callback, which must come exactly once).
struct AviJob {
    CAviCreator job;
    JobWatch watch;
    std::string path;
    bool Run(const char* fourcc, VideoProvider* provider, const std::string& avi, int64_t t0, int64_t t1,
             const wchar_t* preamble = nullptr, bool timeStamp = false, bool cameraName = false,
             int waitSeconds = 600) {
        TestApplication();
        path = avi;
        job.SetStatusCallback(&JobWatch::Callback, &watch);
        job.StartAvi(Fourcc(fourcc), provider, Wide(avi).c_str(), CTimestamp(t0), CTimestamp(t1), preamble,
                     timeStamp, cameraName);
        const bool ended = watch.WaitEnded(waitSeconds);
        job.Stop();
        return ended && watch.calls == 1;
    }
};

// Names in a folder (no dot entries).
std::vector<std::string> ListFolder(const std::string& folder);

} // namespace exporttest
