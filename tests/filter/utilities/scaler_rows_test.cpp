// CMImageScaler at widths that are not whole blocks of libswscale's vectorised writers: every
// output format that the filter negotiates, into a buffer of exactly the scaler's output size (as
// the host's sample buffer is), and into the scaler's own picture, against the ffmpeg command
// line's conversion of the same planes.
#include "filter/utilities/cm_image_scaler.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// `n` bytes followed by `guard` bytes of a known value and then an inaccessible page: a write past
// the n bytes shows in the guard bytes, one past those faults, also from code that the sanitizers
// do not see (libswscale's assembly).
class GuardedBuffer {
public:
    static constexpr uint8_t kFill = 0xA5;
    GuardedBuffer(size_t n, size_t guard) : n_(n), guard_(guard) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        span_ = (n + guard + page_ - 1) / page_ * page_ + page_;
        void* base = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = base == MAP_FAILED ? nullptr : static_cast<uint8_t*>(base);
        if (base_) {
            mprotect(base_ + span_ - page_, page_, PROT_NONE);
            std::memset(data(), kFill, n + guard);
        }
    }
    ~GuardedBuffer() {
        if (base_)
            munmap(base_, span_);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    bool ok() const { return base_ != nullptr; }
    uint8_t* data() const { return base_ + span_ - page_ - guard_ - n_; }
    // How many bytes past the n bytes were written (0: none).
    size_t WrittenPast() const {
        for (size_t i = guard_; i > 0; --i)
            if (data()[n_ + i - 1] != kFill)
                return i;
        return 0;
    }

private:
    size_t n_, guard_, page_ = 0, span_ = 0;
    uint8_t* base_ = nullptr;
};

// One output of the filter: the pixel format the scaler converts to, with the chroma swap of YV12
// and the flip of bottom-up RGB.
struct Output {
    AVPixelFormat format;
    const char* name; // the ffmpeg command line's name of the format
    bool swap;
    bool flip;
};

const Output kOutputs[] = {
    {AV_PIX_FMT_YUV420P, "yuv420p", false, false},  {AV_PIX_FMT_YUV420P, "yuv420p", true, false},
    {AV_PIX_FMT_YUYV422, "yuyv422", false, false},  {AV_PIX_FMT_BGR24, "bgr24", false, false},
    {AV_PIX_FMT_BGR24, "bgr24", false, true},       {AV_PIX_FMT_BGRA, "bgra", false, false},
    {AV_PIX_FMT_RGBA, "rgba", false, true},         {AV_PIX_FMT_RGB565LE, "rgb565le", false, false},
    {AV_PIX_FMT_BGR565LE, "bgr565le", false, true}, {AV_PIX_FMT_RGB555LE, "rgb555le", false, false},
    {AV_PIX_FMT_BGR555LE, "bgr555le", false, true}, {AV_PIX_FMT_RGB8, "rgb8", false, false},
    {AV_PIX_FMT_NV12, "nv12", false, false},
};

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// A w x h picture of `format` in FFmpeg's own (padded) rows, filled with a fixed pseudo-random
// pattern.
Frame MakePicture(AVPixelFormat format, int w, int h, uint32_t seed) {
    Frame f(av_frame_alloc());
    f->format = format;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f.get(), 0) < 0)
        return nullptr;
    uint32_t state = seed * 2654435761u + 1;
    const ptrdiff_t strides[4] = {f->linesize[0], f->linesize[1], f->linesize[2], f->linesize[3]};
    size_t sizes[4] = {};
    av_image_fill_plane_sizes(sizes, format, h, strides);
    for (int i = 0; i < 4; ++i)
        for (size_t b = 0; b < sizes[i]; ++b) {
            state = state * 1664525u + 1013904223u;
            f->data[i][b] = uint8_t(state >> 24);
        }
    return f;
}

// The picture's planes in tight rows, as the ffmpeg command line reads raw video.
std::vector<uint8_t> Raw(const AVFrame& f) {
    const auto format = static_cast<AVPixelFormat>(f.format);
    std::vector<uint8_t> raw(size_t(av_image_get_buffer_size(format, f.width, f.height, 1)));
    av_image_copy_to_buffer(raw.data(), int(raw.size()), f.data, f.linesize, format, f.width, f.height, 1);
    return raw;
}

// Rows of plane `plane` of a picture `h` rows high.
int PlaneRows(AVPixelFormat format, int plane, int h) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const bool chroma = (plane == 1 || plane == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
    return chroma ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
}

// The picture one column wider, its last column repeated (for an odd width of a 4:2:0 or NV12
// picture only the luma plane grows).
Frame Widened(const AVFrame& f) {
    const auto format = static_cast<AVPixelFormat>(f.format);
    Frame wide(av_frame_alloc());
    wide->format = format;
    wide->width = f.width + 1;
    wide->height = f.height;
    if (av_frame_get_buffer(wide.get(), 0) < 0)
        return nullptr;
    for (int i = 0; i < 4 && f.data[i]; ++i) {
        const int bytes = av_image_get_linesize(format, f.width, i);
        for (int r = 0, rows = PlaneRows(format, i, f.height); r < rows; ++r) {
            uint8_t* row = wide->data[i] + ptrdiff_t(r) * wide->linesize[i];
            std::memcpy(row, f.data[i] + ptrdiff_t(r) * f.linesize[i], size_t(bytes));
            if (i == 0)
                row[bytes] = row[bytes - 1];
        }
    }
    return wide;
}

// The tight planes `ref` (ffmpeg's raw output of a w x h picture of `format`) as the scaler's
// output should hold them: with swap, the two chroma planes exchanged.
std::vector<std::vector<uint8_t>> ExpectedPlanes(const std::vector<uint8_t>& ref, AVPixelFormat format, int w,
                                                 int h, bool swap) {
    std::vector<std::vector<uint8_t>> planes;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const int bytes = av_image_get_linesize(format, w, i);
        if (bytes <= 0)
            break;
        const int rows = PlaneRows(format, i, h);
        std::vector<uint8_t> plane(size_t(bytes) * rows);
        for (int r = 0; r < rows; ++r) {
            const size_t from = at + size_t(r) * bytes;
            if (from + bytes <= ref.size())
                std::memcpy(&plane[size_t(r) * bytes], &ref[from], size_t(bytes));
        }
        at += size_t(bytes) * rows;
        planes.push_back(std::move(plane));
    }
    if (swap && planes.size() == 3)
        std::swap(planes[1], planes[2]);
    return planes;
}

// The largest difference between the picture bytes of the scaler's output (plane i at
// base + offsets[i], rows strides[i] apart) and the expected tight planes; 256 when a plane is
// missing.
int MaxDiff(const uint8_t* base, const ptrdiff_t offsets[4], const int strides[4],
            const std::vector<std::vector<uint8_t>>& expected, AVPixelFormat format, int w, int h) {
    // A YUYV row of an odd width ends in a pair whose second luma lies outside the picture.
    const int phantom = format == AV_PIX_FMT_YUYV422 && w % 2 ? 2 * w : -1;
    int worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (offsets[i] < 0)
            return 256;
        const int bytes = av_image_get_linesize(format, w, int(i));
        for (int r = 0, rows = PlaneRows(format, int(i), h); r < rows; ++r)
            for (int b = 0; b < bytes; ++b)
                if (b != phantom)
                    worst = std::max(worst, std::abs(int(base[offsets[i] + ptrdiff_t(r) * strides[i] + b]) -
                                                     int(expected[i][size_t(r) * bytes + b])));
    }
    return worst;
}

struct RowsCase {
    AVPixelFormat source;
    const char* sourceName;
    int height;
    bool scaled; // from a 20 x 3 picture instead of one of the output's size
};

void PrintTo(const RowsCase& c, std::ostream* os) {
    *os << c.sourceName << " " << c.height << " rows" << (c.scaled ? ", scaled" : "");
}

std::string CaseName(const testing::TestParamInfo<RowsCase>& info) {
    return std::string(info.param.sourceName) + "_h" + std::to_string(info.param.height) +
           (info.param.scaled ? "_scaled" : "");
}

constexpr int kScaledSourceW = 20, kScaledSourceH = 3;

// libswscale's fast converters to 15- and 16-bit BGR leave the last pixels of rows that are not
// whole blocks of 8 unconverted; the scaler converts those with accurate rounding, and so does
// ffmpeg here.
bool AccurateBgr16(const std::string& name, int w) {
    return (name == "bgr565le" || name == "bgr555le") && w % 8 != 0;
}

class ScalerRows : public testing::TestWithParam<RowsCase> {
protected:
    // libswscale's notes on the chroma interpolation it picks for odd widths, hundreds of them,
    // stay out of the test's output.
    void SetUp() override {
        level_ = av_log_get_level();
        av_log_set_level(AV_LOG_ERROR);
    }
    void TearDown() override { av_log_set_level(level_); }

private:
    int level_ = AV_LOG_INFO;
};

// At widths of 1 to 17 pixels and at wider ones that are not, or are, whole blocks of 16, every
// output format the filter offers, converted with and without scaling, is written into a buffer of
// exactly GetOutputSize() bytes and nothing past it, and both scaleInto and scale hold every pixel
// as the ffmpeg command line converts the same planes (point sampling, as the scaler).
TEST_P(ScalerRows, EveryOutputFillsItsRowsAndNothingPastThem) {
    const RowsCase c = GetParam();
    std::vector<int> widths;
    for (int w = 1; w <= 17; ++w)
        widths.push_back(w);
    widths.insert(widths.end(), {24, 32, 33});
    const int h = c.height;

    // The source pictures: one per width, or the one picture that every width is scaled from.
    std::vector<Frame> pictures;
    for (int w : widths) {
        if (c.scaled && !pictures.empty())
            break;
        pictures.push_back(c.scaled ? MakePicture(c.source, kScaledSourceW, kScaledSourceH, 7)
                                    : MakePicture(c.source, w, h, uint32_t(w * 31 + h)));
        ASSERT_TRUE(pictures.back());
    }
    auto pictureFor = [&](size_t i) -> const AVFrame& { return *pictures[c.scaled ? 0 : i]; };

    // ffmpeg's conversions, every width into every output format in one run; a flipped output is
    // the conversion of the source turned upside down (which differs from the turned conversion
    // when rows are picked by scaling).
    std::vector<std::pair<std::string, bool>> kinds;
    for (const Output& o : kOutputs)
        if (std::find(kinds.begin(), kinds.end(), std::pair{std::string(o.name), o.flip}) == kinds.end())
            kinds.emplace_back(o.name, o.flip);
    testsupport::TempDir dir;
    auto outFile = [&](size_t i, const std::string& name, bool flip) {
        return dir.file(std::to_string(i) + "_" + name + (flip ? "_flip" : ""));
    };
    // A YUYV row of an odd width ends in a pair whose second pixel lies outside the picture, and
    // libswscale's converter leaves that pair unconverted at widths of 17 and 33 (the scaler
    // converts such pictures one column wider): the reference for YUYV at an odd width is the
    // conversion of the picture widened by a repeat of its last column.
    std::vector<Frame> widened(pictures.size());
    std::string cmd = "ffmpeg -v error -nostdin -filter_threads 1";
    int inputs = 0;
    auto addInput = [&](const AVFrame& f) {
        const std::string in = dir.file("in" + std::to_string(inputs) + ".raw");
        EXPECT_TRUE(testsupport::WriteFile(in, Raw(f)));
        cmd += std::string(" -threads 1 -f rawvideo -pix_fmt ") + c.sourceName + " -s " +
               std::to_string(f.width) + "x" + std::to_string(f.height) + " -i " +
               testsupport::ShellQuote(in);
        return inputs++;
    };
    std::vector<int> input(pictures.size()), wideInput(pictures.size(), -1);
    for (size_t p = 0; p < pictures.size(); ++p) {
        input[p] = addInput(*pictures[p]);
        if (!c.scaled && pictures[p]->width % 2) {
            widened[p] = Widened(*pictures[p]);
            ASSERT_TRUE(widened[p]);
            wideInput[p] = addInput(*widened[p]);
        }
    }
    for (size_t i = 0; i < widths.size(); ++i)
        for (const auto& [name, flip] : kinds) {
            const size_t p = c.scaled ? 0 : i;
            const bool wide = name == "yuyv422" && wideInput[p] >= 0;
            cmd += std::string(" -sws_flags ") +
                   (AccurateBgr16(name, widths[i]) ? "neighbor+accurate_rnd" : "neighbor") +
                   " -threads 1 -map " + std::to_string(wide ? wideInput[p] : input[p]) + ":v" +
                   (flip ? " -vf vflip" : "") + " -s " + std::to_string(widths[i] + (wide ? 1 : 0)) + "x" +
                   std::to_string(h) + " -f rawvideo -pix_fmt " + name + " -y " +
                   testsupport::ShellQuote(outFile(i, name, flip));
        }
    ASSERT_EQ(0, testsupport::Run(cmd)) << cmd;

    constexpr size_t kGuard = 64; // more than a block of 16 pixels of 3 bytes
    const bool swappable = c.source != AV_PIX_FMT_NV12;
    std::vector<std::string> failures;
    for (size_t i = 0; i < widths.size(); ++i) {
        const int w = widths[i];
        const AVFrame& picture = pictureFor(i);
        for (const Output& o : kOutputs) {
            if (o.swap && !swappable)
                continue;
            const std::string what = std::to_string(w) + "x" + std::to_string(h) + " " + o.name +
                                     (o.swap ? " swapped" : "") + (o.flip ? " flipped" : "");
            // One scaler per path: a conversion's dithering carries over to the context's next
            // picture (RGB8 at odd widths), and ffmpeg's is a first picture.
            CMImageScaler direct, buffered;
            bool ready = true;
            for (CMImageScaler* scaler : {&direct, &buffered}) {
                scaler->SetFlip(o.flip);
                scaler->SetSwapUV(o.swap);
                ready =
                    ready && scaler->Init(picture.width, picture.height, picture.format, w, h, o.format, 0);
            }
            if (!ready) {
                failures.push_back(what + ": Init failed");
                continue;
            }
            const auto expected =
                ExpectedPlanes(testsupport::ReadFile(outFile(i, o.name, o.flip)), o.format, w, h, o.swap);
            const size_t size = size_t(direct.GetOutputSize());
            GuardedBuffer target(size, kGuard);
            ASSERT_TRUE(target.ok());
            const bool into = direct.scaleInto(&picture, target.data(), size);
            const AVFrame* own = buffered.scale(&picture);
            if (!into || !own) {
                failures.push_back(what + ": conversion failed");
                continue;
            }
            // The output layout: the own picture's planes one after the other from data[0].
            ptrdiff_t offsets[4];
            for (int p = 0; p < 4; ++p)
                offsets[p] = own->data[p] ? own->data[p] - own->data[0] : -1;
            if (const size_t past = target.WrittenPast())
                failures.push_back(what + ": scaleInto wrote " + std::to_string(past) +
                                   " bytes past the buffer");
            if (const int d = MaxDiff(target.data(), offsets, own->linesize, expected, o.format, w, h); d > 2)
                failures.push_back(what + ": scaleInto differs by " + std::to_string(d));
            if (const int d = MaxDiff(own->data[0], offsets, own->linesize, expected, o.format, w, h); d > 2)
                failures.push_back(what + ": scale differs by " + std::to_string(d));
        }
    }
    std::string all;
    for (const std::string& f : failures)
        all += "\n  " + f;
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures:" << all;
}

// libswscale's NV12 to YUV 4:2:0 deinterleave stores chroma 16 bytes at a time to aligned
// addresses: a picture whose rows have room for the blocks goes straight into a host buffer at any
// alignment, and the same picture as into the scaler's own (aligned) buffer.
TEST(CMImageScaler, SemiPlanarToPlanarIntoBuffersAtAnyAlignment) {
    constexpr int kW = 64, kH = 4;
    const Frame picture = MakePicture(AV_PIX_FMT_NV12, kW, kH, 5);
    ASSERT_TRUE(picture);
    CMImageScaler scaler;
    ASSERT_TRUE(scaler.Init(kW, kH, AV_PIX_FMT_NV12, kW, kH, AV_PIX_FMT_YUV420P, 0));
    const size_t size = size_t(scaler.GetOutputSize());
    const AVFrame* own = scaler.scale(picture.get());
    ASSERT_NE(nullptr, own);
    const std::vector<uint8_t> expected(own->data[0], own->data[0] + size);
    for (size_t offset = 0; offset < 16; ++offset) {
        SCOPED_TRACE("start " + std::to_string(offset) + " bytes past a 16-byte boundary");
        GuardedBuffer target(size, 64 + (16 - offset) % 16); // the buffer ends one page later
        ASSERT_TRUE(target.ok());
        ASSERT_TRUE(scaler.scaleInto(picture.get(), target.data(), size));
        EXPECT_EQ(0u, target.WrittenPast());
        EXPECT_EQ(expected, std::vector<uint8_t>(target.data(), target.data() + size));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ScalerRows, testing::ValuesIn([] {
        std::vector<RowsCase> cases;
        for (auto [format, name] : {std::pair{AV_PIX_FMT_YUV420P, "yuv420p"}, {AV_PIX_FMT_NV12, "nv12"}})
            for (bool scaled : {false, true})
                for (int h : {1, 2, 5, 8})
                    cases.push_back({format, name, h, scaled});
        return cases;
    }()),
    CaseName);

} // namespace
