// An AVI job decodes, renders and encodes on threads of its own at once: a cancel or a failed
// write at any point while pictures are on their way ends the job with its usual status and
// leaves no thread and no file behind, and the conversion's helper threads serve every
// picture and every job of the object.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <memory>
#include <thread>

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/video_decoder.h"
#include "tests/export/export_fixture.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using make_export::Codec;
using namespace exporttest;

// Whether thread `tid` of this process is on its way out: the kernel marks it exiting (its flags
// hold PF_EXITING) before it drops it from /proc, and pthread_join returns as the thread clears
// its id on that way, before it is dropped; so a thread just joined may still be listed.
bool ThreadExiting(const char* tid) {
    std::ifstream stat(std::string("/proc/self/task/") + tid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t name = text.rfind(')');
    if (name == std::string::npos)
        return true; // gone while read
    std::istringstream fields(text.substr(name + 1));
    std::string state;
    long ppid = 0, group = 0, session = 0, tty = 0, terminalGroup = 0;
    unsigned long flags = 0;
    fields >> state >> ppid >> group >> session >> tty >> terminalGroup >> flags;
    constexpr unsigned long kExiting = 0x4; // PF_EXITING
    return !fields || (flags & kExiting) != 0;
}

// The threads of this process but those on their way out.
int ThreadsOfProcess() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.' && !ThreadExiting(e->d_name);
        closedir(d);
    }
    return n;
}

make_export::Manifest WriteCamera(const testsupport::TempDir& dir, int entries) {
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 10, 10, entries));
    options.cameras[0].width = 640;
    options.cameras[0].height = 480;
    return WriteDb(dir, options);
}

// One short job, so that what the process makes once for all decoders and encoders exists
// before threads are counted.
void WarmUp(const make_export::Manifest& m, const std::string& avi) {
    AviJob job;
    job.job.SetEncoderThreads(4);
    const int64_t first = m.cameras[0].entries[0].startMs;
    ASSERT_TRUE(job.Run("H264", MakeProvider(m), avi, first, first + 999, nullptr, true, true));
    ASSERT_EQ(job.job.GetStatusText(), L"Done!");
    std::remove(avi.c_str());
}

// Stopped once the writer has a given number of frames, whatever each stage is doing then
// (the worker waiting for a free picture, the render stage waiting for the writer, pictures
// queued): "Cancelled!", no error, nothing in the folder, and every thread of the job gone.
TEST(ExportPipeline, ACancelWhilePicturesAreOnTheirWayEndsEveryStage) {
    testsupport::TempDir dir;
    const make_export::Manifest m = WriteCamera(dir, 30);
    const int64_t first = m.cameras[0].entries[0].startMs;
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    TestApplication();
    WarmUp(m, out + "/warm.avi");
    const int threadsBefore = ThreadsOfProcess();
    for (const char* fourcc : {"H264", "DIB "}) {
        for (int encoderThreads : {1, 4}) {
            for (int64_t framesBeforeStop : {1, 7, 40}) {
                const std::string name = std::string(fourcc) + " " + std::to_string(encoderThreads) + " " +
                                         std::to_string(framesBeforeStop);
                {
                    CAviCreator job;
                    JobWatch watch;
                    job.SetStatusCallback(&JobWatch::Callback, &watch);
                    job.SetEncoderThreads(encoderThreads);
                    job.StartAvi(Fourcc(fourcc), MakeProvider(m), Wide(out + "/a.avi").c_str(), CTimestamp(first),
                                 CTimestamp(first + 29999), nullptr, true, true);
                    while (job.GetFramesWritten() < framesBeforeStop && job.IsRunning())
                        std::this_thread::yield();
                    ASSERT_TRUE(job.IsRunning()) << name << ": ended before the cancel, "
                                                 << std::string(job.GetStatusText().begin(),
                                                                job.GetStatusText().end());
                    job.Stop();
                    EXPECT_FALSE(job.IsRunning()) << name;
                    EXPECT_EQ(watch.calls, 1) << name;
                    EXPECT_EQ(job.GetStatusText(), L"Cancelled!") << name;
                    EXPECT_FALSE(job.HasError()) << name;
                    EXPECT_TRUE(ListFolder(out).empty()) << name;
                }
                EXPECT_EQ(ThreadsOfProcess(), threadsBefore) << name << ": a thread of the job outlived it";
            }
        }
    }
}

// The writer fails in the middle of the export (a file-size limit stands for a full disk)
// while the next pictures are decoded and rendered: the job ends with the write error, not
// with "Done!", and leaves no file and no thread. In a child process, so that the limit holds
// for it alone.
TEST(ExportPipeline, AWriteFailureMidwayEndsTheJobWithTheWriteError) {
    testsupport::TempDir dir;
    const make_export::Manifest m = WriteCamera(dir, 10);
    const int64_t first = m.cameras[0].entries[0].startMs;
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    TestApplication();
    for (int encoderThreads : {1, 4}) {
        for (long limit : {2'000'000L, 20'000'000L}) { // about 2 and 21 uncompressed 640x480 frames
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                signal(SIGXFSZ, SIG_IGN);
                {
                    // What the process makes once for every job is there before threads are counted.
                    CAviCreator warm;
                    warm.SetEncoderThreads(4);
                    warm.StartAvi(Fourcc("DIB "), MakeProvider(m), Wide(out + "/warm.avi").c_str(),
                                  CTimestamp(first), CTimestamp(first + 999), nullptr, true, false, true);
                    std::remove((out + "/warm.avi").c_str());
                }
                const int threadsBefore = ThreadsOfProcess();
                const rlimit bound{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
                setrlimit(RLIMIT_FSIZE, &bound);
                int code = 1;
                {
                    CAviCreator job;
                    job.SetEncoderThreads(encoderThreads);
                    job.StartAvi(Fourcc("DIB "), MakeProvider(m), Wide(out + "/a.avi").c_str(), CTimestamp(first),
                                 CTimestamp(first + 9999), nullptr, true, false, true);
                    if (job.GetStatusText() == L"Error: Failed to write the AVI file." && job.HasError())
                        code = 0;
                    else
                        fprintf(stderr, "status: %ls\n", job.GetStatusText().c_str());
                }
                if (code == 0 && ThreadsOfProcess() != threadsBefore)
                    code = 3;
                _exit(code);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status)) << encoderThreads << " " << limit;
            EXPECT_EQ(WEXITSTATUS(status), 0)
                << encoderThreads << " " << limit << ": 1 another status, 3 a thread outlived the job";
            EXPECT_TRUE(ListFolder(out).empty());
        }
    }
}

// Two exports, one object each as the main dialog makes them, with several encoder threads:
// the banded conversion's helpers, started once by the first job that needed them, serve every
// picture of both; both files hold the same frames, and no thread is left when they end.
TEST(ExportPipeline, TheConversionHelpersServeEveryPictureAndEveryExport) {
    testsupport::TempDir dir;
    const make_export::Manifest m = WriteCamera(dir, 3);
    const int64_t first = m.cameras[0].entries[0].startMs;
    TestApplication();
    WarmUp(m, dir.file("warm.avi"));
    const int threadsBefore = ThreadsOfProcess();
    const int helpers = CAviCreator::GetConversionHelpersStarted();
    EXPECT_GE(helpers, 3) << "4 encoder threads convert in 4 bands";
    std::vector<std::vector<std::vector<uint8_t>>> frames;
    for (int run = 0; run < 2; ++run) {
        AviJob job;
        job.job.SetEncoderThreads(4);
        const FrameRect whole{0, 0, 1000, 1000}; // no scaling: the conversion runs in bands
        job.job.SetZoomRect(&whole);
        ASSERT_TRUE(job.Run("FFV1", MakeProvider(m), dir.file("run" + std::to_string(run) + ".avi"), first,
                            first + 2999));
        ASSERT_EQ(job.job.GetStatusText(), L"Done!");
        frames.push_back(DecodeBgr(job.path, 640, 480));
        EXPECT_GE(frames.back().size(), 30u);
        EXPECT_EQ(CAviCreator::GetConversionHelpersStarted(), helpers) << "export " << run;
    }
    EXPECT_TRUE(frames[0] == frames[1]);
    EXPECT_EQ(ThreadsOfProcess(), threadsBefore);
}

} // namespace

namespace {

// The export's decoder gives its H.264 pictures as views of the decoder's own planes (the
// worker hands them to the render stage without a copy): each view keeps the pixels ffmpeg
// decodes for its picture while the decoder goes on to the next ones, reordered pictures
// drained at a group's end included, and its picture carries the facts of a copied one.
TEST(ExportDecoderViews, KeepTheirPicturesWhileTheDecoderGoesOn) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 10, 10, 2));
    options.cameras[0].bFrames = 2;
    const make_export::Manifest m = WriteDb(dir, options);
    const auto& camera = m.cameras[0];
    const std::vector<uint8_t> bin = testsupport::ReadFile(camera.bin.string());
    const int w = camera.width, h = camera.height;
    const size_t size = size_t(w) * h * 3 / 2;

    CVideoDecoder viewing, copying;
    viewing.SetViewOutput(true);
    auto seen = std::make_unique<DecodedVideoFrame>(), copied = std::make_unique<DecodedVideoFrame>();
    std::vector<AVFrame*> views;
    for (const auto& entry : camera.entries) {
        if (entry.size == 0)
            continue;
        EncodedVideoFrame a, b;
        for (EncodedVideoFrame* frame : {&a, &b}) {
            frame->Reserve(entry.size);
            std::copy(bin.begin() + long(entry.position), bin.begin() + long(entry.position + entry.size),
                      frame->GetBuffer());
            frame->SetExternal(frame->GetBuffer(), int(entry.size), FRAMETYPE_H264, CTimestamp(entry.startMs),
                               CTimestamp(entry.endMs));
            frame->SetIndex(entry.index);
        }
        while (viewing.DecodeFrame(&a, seen.get(), 0x10, 0, 0) != -1) {
            ASSERT_NE(copying.DecodeFrame(&b, copied.get(), 0x10, 0, 0), -1);
            ASSERT_TRUE(viewing.PictureIsView()) << "picture " << views.size();
            EXPECT_FALSE(seen->HasPlanes()) << "no pixels of an earlier picture stay with a view";
            EXPECT_EQ(seen->GetFormat(), copied->GetFormat());
            EXPECT_EQ(seen->GetWidth(), copied->GetWidth());
            EXPECT_EQ(seen->GetHeight(), copied->GetHeight());
            EXPECT_EQ(seen->GetSourcePixelLayout(), copied->GetSourcePixelLayout());
            EXPECT_EQ(seen->GetAspectNumerator(), copied->GetAspectNumerator());
            EXPECT_EQ(seen->GetAspectDenominator(), copied->GetAspectDenominator());
            EXPECT_EQ(seen->GetDecodedWidth(), copied->GetDecodedWidth());
            views.push_back(av_frame_alloc());
            ASSERT_TRUE(viewing.TakeView(views.back()));
            EXPECT_FALSE(copying.PictureIsView());
        }
    }
    std::string raw;
    testsupport::Run("ffmpeg -v error -f h264 -i " + testsupport::ShellQuote(camera.bin.string()) +
                         " -f rawvideo -pix_fmt yuv420p -",
                     &raw);
    ASSERT_EQ(raw.size(), size * views.size());
    ASSERT_EQ(views.size(), 20u);
    for (size_t k = 0; k < views.size(); ++k) {
        std::string picture;
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? h : h / 2, bytes = p == 0 ? w : w / 2;
            for (int y = 0; y < rows; ++y)
                picture.append(reinterpret_cast<const char*>(views[k]->data[p] + y * views[k]->linesize[p]), bytes);
        }
        EXPECT_TRUE(picture == raw.substr(k * size, size)) << "view " << k;
        av_frame_free(&views[k]);
    }
}

} // namespace
