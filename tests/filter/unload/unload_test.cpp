// Loading and unloading the plug-in as a host does, in a program of its own so that nothing else
// holds the library: after dlclose the library is gone, and the host's own FFmpeg use (which the
// plug-in's log callback was hooked into) still works.
#include "tests/filter/host/filter_host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

struct Quiet : ILogCallback {
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Log(const char16_t*, const char16_t*) override {
        ++count;
        return S_OK;
    }
    int count = 0;
};

TEST(Unload, LibraryUnloadsAndFFmpegStillRunsInTheHost) {
    testing::internal::CaptureStdout();
    Quiet log;
    {
        filterhost::Library library;
        ASSERT_TRUE(library.ok()) << library.error();
        {
            filterhost::Chain chain(library);
            auto* codec = chain.Query<IQuadecCodecInterface>(IID_IQuadecCodecInterface);
            ASSERT_NE(nullptr, codec);
            codec->SetLogCallback(&log);
            codec->SetLogLevel(0); // hooks FFmpeg's messages
            ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(MEDIASUBTYPE_H264, 64, 48), [] {
                CMediaType t;
                t.majortype = MEDIATYPE_Video;
                t.subtype = MEDIASUBTYPE_RGB32;
                t.formattype = GUID_NULL;
                return t;
            }()));
            EXPECT_EQ(S_FALSE, library.CanUnloadNow());
        }
        EXPECT_EQ(S_OK, library.CanUnloadNow());
        ASSERT_TRUE(library.Close());
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("DLL Process Detached.\n"));
    EXPECT_EQ(nullptr, dlopen(filterhost::PluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD));

    // FFmpeg's messages and a decoder opened by the host: nothing may call into the gone library.
    av_log_set_level(AV_LOG_DEBUG);
    av_log(nullptr, AV_LOG_ERROR, "host message after unload %d\n", 1);
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(nullptr, decoder);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    ASSERT_EQ(0, avcodec_open2(context, decoder, nullptr));
    avcodec_free_context(&context);
    av_log_set_level(AV_LOG_INFO);
}

} // namespace
