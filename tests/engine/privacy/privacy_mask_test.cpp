// Privacy masks burnt into pictures of every pixel format; mask texts as hostile input.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/decode/decoded_video_frame.h"
#include "engine/privacy/grid_privacy_mask.h"
#include "engine/privacy/vs_privacy_mask.h"

namespace {

using Picture = std::unique_ptr<DecodedVideoFrame, void (*)(DecodedVideoFrame*)>;

// Masked pixels come out as 0, so a mid value shows both a missing mask and a stray one. The
// 32-bit fill below repeats it as \x80 and must change along with it.
constexpr uint8_t kGrey = 128;

// A flat grey picture; chroma `chroma` (128 = neutral grey).
Picture FlatPicture(uint32_t w, uint32_t h, int format, uint8_t chroma = 128) {
    // The frame is given up through Release() instead of delete, which is why the smart pointer
    // carries its own deleter.
    Picture f(new DecodedVideoFrame(), [](DecodedVideoFrame* p) { p->Release(); });
    f->SetFormat(int(w), int(h), format);
    uint8_t* p = nullptr;
    switch (format) {
    case FRAME_FORMAT_BGR24:
        f->GetBufferBGR(&p);
        std::memset(p, kGrey, size_t(w) * h * 3);
        break;
    case FRAME_FORMAT_RGB32:
    case FRAME_FORMAT_BGR32:
        f->GetBuffer32(&p);
        // The fourth byte is set to 0xff rather than grey, so that MaskBurn can check that burning
        // a mask leaves it alone.
        for (size_t i = 0; i < size_t(w) * h; ++i)
            std::memcpy(p + 4 * i, "\x80\x80\x80\xff", 4);
        break;
    default:
        // Formats without a case of their own are filled as planar. Only I420 has its second
        // chroma plane filled here; NV12 keeps both chroma values interleaved in plane 1. A chroma
        // plane that comes back null is skipped.
        f->GetPlaneY(&p);
        std::memset(p, kGrey, size_t(w) * h);
        f->GetPlane1(&p);
        if (p)
            std::memset(p, chroma, f->GetPlane1Size());
        if (format == FRAME_FORMAT_I420) {
            f->GetPlane2(&p);
            if (p)
                std::memset(p, chroma, f->GetPlane2Size());
        }
    }
    return f;
}

// Builds one polygon block whose declared count always matches its vertex lines; texts with a
// wrong count are written out by hand in the hostile cases. The first line ends in \r\n and the
// others in \n, so the parser meets both line endings.
std::wstring Tess(int type, const std::vector<std::array<float, 2>>& vertices) {
    std::wstring t =
        L"tess_begin:\r\nt: " + std::to_wstring(type) + L"\nc: " + std::to_wstring(vertices.size()) + L"\n";
    for (const auto& v : vertices)
        t += L"v: " + std::to_wstring(v[0]) + L", " + std::to_wstring(v[1]) + L", 0\n";
    return t + L"tess_end:\n";
}

// The upper-left half of the picture: corners top-left, top-right, bottom-left.
const std::wstring kTriangle = Tess(4, {{-1, 1}, {1, 1}, {-1, -1}});
// 4 x 2 cells, the two right cells of the top row masked.
const std::wstring kGrid = L"PrivacyMask:\nzone;4x2;0011;0000";

// kEdge marks pixels too close to a mask border for the test to demand a result, since rounding
// may put them on either side.
enum class Cover { kIn, kOut, kEdge };
using Expect = std::function<Cover(int x, int y)>;

// On a 100 x 100 picture, with a margin around each edge.
Cover Triangle(int x, int y) { return x + y <= 95 ? Cover::kIn : x + y >= 103 ? Cover::kOut : Cover::kEdge; }
Cover Grid(int x, int y) {
    if (x >= 53 && y <= 46)
        return Cover::kIn;
    if (x <= 46 || y >= 53)
        return Cover::kOut;
    return Cover::kEdge;
}
// The union of both shapes: being inside one is enough, but a pixel is outside only if both say
// so. For example (60, 40) is on the triangle's edge yet inside the grid, so it is kIn; (20, 78)
// is on the triangle's edge and outside the grid, so it stays kEdge.
Cover Both(int x, int y) {
    const Cover a = Triangle(x, y), b = Grid(x, y);
    if (a == Cover::kIn || b == Cover::kIn)
        return Cover::kIn;
    if (a == Cover::kOut && b == Cover::kOut)
        return Cover::kOut;
    return Cover::kEdge;
}

// Converts to three bytes per pixel so that one comparison serves all tested formats. A fatal
// ASSERT needs a function returning void, hence the EXPECT here.
std::vector<uint8_t> Bgr(const DecodedVideoFrame& f) {
    std::vector<uint8_t> out(size_t(f.GetWidth()) * f.GetHeight() * 3);
    EXPECT_TRUE(f.ToBGR(out.data()));
    return out;
}

struct BurnCase {
    int format;
    const char* kind;
};

class MaskBurn : public testing::TestWithParam<BurnCase> {};

// Converts the picture to BGR before and after masking and compares pixel by pixel with the
// expected cover. Outside pixels are compared with the converted original, not with grey, so
// rounding in the colour conversion cannot fail the test.
TEST_P(MaskBurn, InsideBlackOutsideUntouched) {
    const BurnCase c = GetParam();
    CVSPrivacyMask polygon;
    CGridPrivacyMask grid;
    polygon.SetMask(kTriangle);
    grid.SetMask(kGrid);
    EXPECT_FALSE(polygon.IsEmpty());
    EXPECT_FALSE(grid.IsEmpty());
    // Only the head of the chain is applied. In the "both" case the grid's cells turn black only
    // if the polygon passes the picture on to the mask set with SetNext.
    CPrivacyMask* head = nullptr;
    Expect expect;
    const std::string kind = c.kind;
    if (kind == "triangle") {
        head = &polygon;
        expect = Triangle;
    }
    if (kind == "grid") {
        head = &grid;
        expect = Grid;
    }
    if (kind == "both") {
        head = &polygon;
        polygon.SetNext(&grid);
        expect = Both;
    }

    auto f = FlatPicture(100, 100, c.format);
    const auto before = Bgr(*f);
    head->Apply(f.get());
    const auto after = Bgr(*f);
    const bool planar = c.format == FRAME_FORMAT_I420 || c.format == FRAME_FORMAT_NV12;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const Cover cover = expect(x, y);
            if (cover == Cover::kEdge)
                continue;
            const size_t i = (size_t(y) * 100 + x) * 3;
            if (cover == Cover::kIn) {
                // The three channels may add up to 3, which leaves room for rounding when black is
                // converted from luma and chroma. For planar formats the luma sample itself is
                // then required to be exactly 0.
                ASSERT_LE(after[i] + after[i + 1] + after[i + 2], 3) << x << "," << y;
                if (planar) {
                    ASSERT_EQ(f->GetPlane0()[y * 100 + x], 0) << x << "," << y;
                }
            } else {
                ASSERT_EQ(std::memcmp(&after[i], &before[i], 3), 0) << x << "," << y;
                if (planar) {
                    ASSERT_EQ(f->GetPlane0()[y * 100 + x], kGrey) << x << "," << y;
                }
            }
            // The fourth byte must still be 255 inside and outside the mask; edge pixels were
            // already skipped above.
            if (c.format == FRAME_FORMAT_RGB32 || c.format == FRAME_FORMAT_BGR32) {
                ASSERT_EQ(f->GetPlane0()[(y * 100 + x) * 4 + 3], 255);
            }
        }
}

// Crosses five formats with three mask kinds, giving 15 cases.
INSTANTIATE_TEST_SUITE_P(Formats, MaskBurn, testing::ValuesIn([] {
                             std::vector<BurnCase> cases;
                             for (int format : {FRAME_FORMAT_BGR24, FRAME_FORMAT_RGB32, FRAME_FORMAT_BGR32,
                                                FRAME_FORMAT_I420, FRAME_FORMAT_NV12})
                                 for (const char* kind : {"triangle", "grid", "both"})
                                     cases.push_back({format, kind});
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<BurnCase>& info) {
                             // Test names must be unique and made of letters, digits and
                             // underscores. Each kind occurs once per format, so the format number
                             // is appended.
                             return std::string(info.param.kind) + "_f" + std::to_string(info.param.format);
                         });

TEST(PolygonMask, StripAndFanCoverTheSameTriangle) {
    // The runs belong to a picture size, so a picture is masked before they are read. They are
    // returned by value and outlive the local mask.
    auto runsOf = [](const std::wstring& text) {
        CVSPrivacyMask m;
        m.SetMask(text);
        auto f = FlatPicture(100, 100, FRAME_FORMAT_BGR24);
        m.Apply(f.get());
        return m.GetRuns();
    };
    const auto triangles = runsOf(kTriangle);
    // Without this check, three empty results would compare equal and the test would pass on masks
    // that cover nothing.
    ASSERT_FALSE(triangles.empty());
    // With just three vertices a list (4), a strip (5) and a fan (6) all describe one and the same
    // triangle, so their runs must match exactly.
    EXPECT_EQ(runsOf(Tess(5, {{-1, 1}, {1, 1}, {-1, -1}})), triangles);
    EXPECT_EQ(runsOf(Tess(6, {{-1, 1}, {1, 1}, {-1, -1}})), triangles);
    // Four strip vertices: two triangles, the second with its first two vertices swapped.
    CVSPrivacyMask strip;
    strip.SetMask(Tess(5, {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}}));
    ASSERT_EQ(strip.GetBlocks().size(), 1u);
    const auto& pts = strip.GetBlocks()[0].points;
    // Strips are stored expanded into separate triangles: four vertices give two triangles of
    // three points each.
    ASSERT_EQ(pts.size(), 6u);
    // Points are stored as picture fractions with v growing downwards: u = (x + 1) / 2 and v = (1
    // - y) / 2. So (-1, -1) becomes (0, 1), and (1, 1) becomes (1, 0).
    EXPECT_FLOAT_EQ(pts[3].u, 0.f); // vertex 2 (-1, -1) first
    EXPECT_FLOAT_EQ(pts[3].v, 1.f);
    EXPECT_FLOAT_EQ(pts[4].u, 1.f); // then vertex 1 (1, 1)
    EXPECT_FLOAT_EQ(pts[4].v, 0.f);
    // Both triangles together cover the whole picture, the last column and row included.
    auto f = FlatPicture(100, 100, FRAME_FORMAT_BGR24);
    strip.Apply(f.get());
    // One entry per picture row is expected. A run is half-open, so {0, 100} spans columns 0 to
    // 99, and the two triangles must merge into a single run without a seam.
    ASSERT_EQ(strip.GetRuns().size(), 100u);
    for (const auto& [row, runs] : strip.GetRuns())
        EXPECT_EQ(runs, (CPrivacyMask::RowRuns{{0, 100}})) << row;
}

TEST(PolygonMask, BlocksAddUpAndRebuildOnSizeChange) {
    CVSPrivacyMask m;
    m.SetMask(kTriangle);
    // A second SetMask adds to the blocks already held. The noise line and the tess_end without a
    // beginning must not count as a block, so two remain.
    m.SetMask(L"noise\ntess_end:\n" + Tess(4, {{1, -1}, {1, 1}, {-1, -1}})); // lower-right half
    EXPECT_EQ(m.GetBlocks().size(), 2u);
    auto big = FlatPicture(64, 48, FRAME_FORMAT_BGR24);
    m.Apply(big.get());
    EXPECT_EQ(m.GetRasterWidth(), 64);
    // Going to a smaller picture exposes stale runs: if those of the 64 x 48 picture were kept,
    // there would be 48 rows and runs ending at 64.
    auto small = FlatPicture(32, 24, FRAME_FORMAT_BGR24);
    m.Apply(small.get());
    EXPECT_EQ(m.GetRasterWidth(), 32);
    EXPECT_EQ(m.GetRuns().size(), 24u);
    for (const auto& [row, runs] : m.GetRuns())
        EXPECT_EQ(runs, (CPrivacyMask::RowRuns{{0, 32}})) << row;
}

TEST(GridMask, TextsOfThePart) {
    CGridPrivacyMask none;
    none.SetMask(L"PrivacyMask: none");
    EXPECT_TRUE(none.IsEmpty());
    CGridPrivacyMask clear;
    // A well-formed grid with no masked cell is different from "none": the mask counts as present,
    // yet applying it yields no runs.
    clear.SetMask(L"PrivacyMask:\nx;2x1;00");
    EXPECT_FALSE(clear.IsEmpty());
    auto f = FlatPicture(10, 10, FRAME_FORMAT_BGR24);
    clear.Apply(f.get());
    EXPECT_TRUE(clear.GetRuns().empty());
    // 100 x 50, cells 0011 / 0000: x 50..99, y 0..24 masked exactly.
    CGridPrivacyMask grid;
    grid.SetMask(kGrid);
    auto g = FlatPicture(100, 50, FRAME_FORMAT_BGR24);
    grid.Apply(g.get());
    // No margin is needed here because 100 and 50 divide evenly by 4 columns and 2 rows, making
    // each cell exactly 25 x 25 pixels.
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(g->GetPlane0()[(y * 100 + x) * 3], (x >= 50 && y < 25) ? 0 : kGrey) << x << "," << y;
}

TEST(GridMask, I420ChromaRunsAndOddSizesStayInsideThePlanes) {
    // One run [10, 21) on row 7 of a 40 x 16 picture: luma 10..20 black, chroma row 3 bytes
    // 5..9 neutral in both chroma planes.
    std::wstring cells;
    // The grid has as many cells as the picture has pixels, so each cell steers one pixel and the
    // run can start and end at chosen columns.
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 40; ++c)
            cells += (r == 7 && c >= 10 && c < 21) ? L'1' : L'0';
        cells += L';';
    }
    CGridPrivacyMask m;
    m.SetMask(L"PrivacyMask:\nrun;40x16;" + cells);
    // The chroma starts at 60 instead of 128, otherwise a neutralised sample could not be told
    // from an untouched one.
    auto f = FlatPicture(40, 16, FRAME_FORMAT_I420, 60);
    m.Apply(f.get());
    for (int x = 0; x < 40; ++x)
        EXPECT_EQ(f->GetPlane0()[7 * 40 + x], (x >= 10 && x < 21) ? 0 : kGrey) << x;
    // Both run ends are halved rounding down: 10 / 2 = 5 and 21 / 2 = 10, exclusive, so chroma
    // column 10, only half under the mask, keeps 60. Luma row 7 maps to chroma row 3 although row
    // 6, which shares it, is not masked.
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(f->GetPlane1Data()[3 * 20 + x], (x >= 5 && x <= 9) ? 128 : 60) << x;
        EXPECT_EQ(f->GetPlane2Data()[3 * 20 + x], (x >= 5 && x <= 9) ? 128 : 60) << x;
    }
    // Whole-picture masks on odd sizes: every luma sample black, every chroma sample neutral,
    // and nothing written past a plane's reported size.
    for (int format : {FRAME_FORMAT_I420, FRAME_FORMAT_NV12}) {
        for (auto [w, h] : {std::pair<uint32_t, uint32_t>{33, 17}, {1, 1}, {3, 1}}) {
            SCOPED_TRACE(std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h));
            CGridPrivacyMask all;
            all.SetMask(L"PrivacyMask:\nall;1x1;1");
            auto p = FlatPicture(w, h, format, 60);
            // The spare bytes behind each plane's reported size must stay untouched.
            uint8_t* planes[3] = {p->GetPlane0(), p->GetPlane1Data(), p->GetPlane2Data()};
            const uint32_t sizes[3] = {p->GetPlane0Size(), p->GetPlane1Size(), p->GetPlane2Size()};
            // The frame has kReadSlack spare bytes behind each plane. Filling them with a marker
            // turns a write past the plane into a visible change; null planes are passed over.
            for (int i = 0; i < 3; ++i)
                if (planes[i])
                    std::memset(planes[i] + sizes[i], 0xEE, DecodedVideoFrame::kReadSlack);
            all.Apply(p.get());
            for (int i = 0; i < 3; ++i)
                for (uint64_t k = 0; planes[i] && k < DecodedVideoFrame::kReadSlack; ++k)
                    ASSERT_EQ(planes[i][sizes[i] + k], 0xEE) << "plane " << i;
            for (uint32_t i = 0; i < w * h; ++i)
                ASSERT_EQ(p->GetPlane0()[i], 0);
            // Chroma sizes round down: 33 x 17 gives 16 x 8, 3 x 1 gives 1 x 0 and 1 x 1 gives 0 x
            // 0, so the loops below do nothing for the last two.
            const uint32_t cw = w / 2, ch = h / 2;
            for (uint32_t r = 0; r < ch; ++r)
                for (uint32_t c = 0; c < cw; ++c) {
                    if (format == FRAME_FORMAT_I420) {
                        ASSERT_EQ(p->GetPlane1Data()[r * cw + c], 128);
                        ASSERT_EQ(p->GetPlane2Data()[r * cw + c], 128);
                    } else {
                        // NV12 chroma rows are w bytes apart, also for odd widths, and hold two
                        // neighbouring bytes per sample.
                        ASSERT_EQ(p->GetPlane1Data()[r * w + 2 * c], 128);
                        ASSERT_EQ(p->GetPlane1Data()[r * w + 2 * c + 1], 128);
                    }
                }
        }
    }
}

// Counts the pixels whose first byte went from grey to 0, on a fresh picture so that earlier masks
// cannot add to the result.
int MaskedPixels(CPrivacyMask& m, uint32_t w, uint32_t h) {
    auto f = FlatPicture(w, h, FRAME_FORMAT_BGR24);
    m.Apply(f.get());
    int n = 0;
    for (uint32_t i = 0; i < w * h; ++i)
        n += f->GetPlane0()[i * 3] == 0;
    return n;
}

// The bounds are inclusive; equal bounds demand an exact count, while wider ones allow for
// rounding at borders.
struct HostileCase {
    const char* name;
    bool grid;
    std::wstring text;
    int minMasked, maxMasked; // of 40 x 20 = 800 pixels
};

// Grid cells that the text leaves undescribed count as masked. In "4x2;00" a cell is 10 x 10
// pixels and only two are described as clear, so 800 - 200 = 600 pixels go black. Texts that yield
// no usable grid or polygon mask nothing.
TEST(MaskTexts, HostileTextsNeverCrashAndFailClosed) {
    const std::wstring longName(300, L'n');
    // In the centre case the unreadable vertex is read as (0, 0). With the two left corners it
    // forms a triangle over a quarter of the picture, about 200 of 800 pixels, hence the bounds
    // 150 and 250.
    const HostileCase cases[] = {
        {"zero grid", true, L"PrivacyMask:\nn;0x0;0", 0, 0},
        {"zero columns", true, L"PrivacyMask:\nn;0x5;00", 0, 0},
        {"negative columns", true, L"PrivacyMask:\nn;-3x2;00", 800, 800},
        {"negative rows", true, L"PrivacyMask:\nn;2x-1;00", 800, 800},
        {"huge grid, one cell described", true, L"PrivacyMask:\nn;2147483647x2147483647;0", 799, 799},
        {"overflowing counts", true, L"PrivacyMask:\nn;99999999999999999999x3;0;0;0", 780, 799},
        {"short rows and missing rows", true, L"PrivacyMask:\nn;4x2;00", 600, 600},
        {"name too long", true, L"PrivacyMask:\n" + longName + L";2x2;11;11", 0, 0},
        {"no cells", true, L"PrivacyMask:\nn;2x1", 0, 0},
        {"binary noise", true, std::wstring(L"\xff\x01PrivacyMask\x7f;;x;", 18), 0, 0},
        {"vertex count beyond the lines", false,
         L"tess_begin:\nt: 4\nc: 2000000000\nv: -1, 1, 0\nv: 1, 1, 0\nv: -1, -1, 0\ntess_end:\n", 0, 0},
        {"negative vertex count", false, L"tess_begin:\nt: 4\nc: -5\ntess_end:\n", 0, 0},
        {"unknown primitive", false,
         L"tess_begin:\nt: 7\nc: 3\nv: -1, 1, 0\nv: 1, 1, 0\nv: -1, -1, 0\ntess_end:\n", 0, 0},
        {"not a number", false,
         L"tess_begin:\nt: 4\nc: 3\nv: nan, 1, 0\nv: 1, 1, 0\nv: -1, -1, 0\ntess_end:\n", 800, 800},
        {"far vertices", false,
         L"tess_begin:\nt: 4\nc: 3\nv: -1, 1, 0\nv: 1e30, 1, 0\nv: -1, -inf, 0\ntess_end:\n", 400, 800},
        {"beyond float range", false,
         L"tess_begin:\nt: 4\nc: 3\nv: -1, 1, 0\nv: 1e999, 1, 0\nv: -1, -1e-999, 0\ntess_end:\n", 400, 800},
        {"unreadable vertex is the centre", false,
         L"tess_begin:\nt: 6\nc: 3\nv: a, b, c\nv: -1, 1, 0\nv: -1, -1, 0\ntess_end:\n", 150, 250},
        {"unclosed block", false, L"tess_begin:\nt: 4\nc: 3\nv: -1, 1, 0\nv: 1, 1, 0\nv: -1, -1, 0\n", 0, 0},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CPrivacyMask> m;
        if (c.grid)
            m = std::make_unique<CGridPrivacyMask>();
        else
            m = std::make_unique<CVSPrivacyMask>();
        m->SetMask(c.text);
        const int n = MaskedPixels(*m, 40, 20);
        EXPECT_GE(n, c.minMasked);
        EXPECT_LE(n, c.maxMasked);
    }
}

TEST(MaskTexts, RandomTextsNeverCrash) {
    // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a
    // failing text comes back on the next run.
    std::mt19937 rng(7);
    const std::wstring pieces[] = {L"tess_begin:",
                                   L"tess_end:",
                                   L"t: 5",
                                   L"c: 4",
                                   L"v: 0.3, -2, 1",
                                   L"v: 1e38, 1e38, 0",
                                   L"PrivacyMask:",
                                   L";",
                                   L"3x3",
                                   L"\n",
                                   L"1",
                                   L"0",
                                   L"-",
                                   L"x",
                                   L" ",
                                   L"\r"};
    for (int i = 0; i < 300; ++i) {
        std::wstring text;
        // A text has up to 39 parts. Three in four are taken from the pieces, so that the parsers
        // get past their first checks; the rest are single characters below 0x3000, zero included.
        const int n = int(rng() % 40);
        for (int k = 0; k < n; ++k)
            text +=
                (rng() % 4) ? pieces[rng() % std::size(pieces)] : std::wstring(1, wchar_t(rng() % 0x3000));
        CVSPrivacyMask polygon;
        CGridPrivacyMask grid;
        polygon.SetMask(text);
        grid.SetMask(text);
        polygon.SetNext(&grid);
        // The odd I420 size also sends whatever runs result through the chroma code. Nothing is
        // asserted: the test passes by getting through all rounds.
        auto f = FlatPicture(17, 9, FRAME_FORMAT_I420);
        polygon.Apply(f.get());
    }
}

TEST(MaskChain, UnknownFormatsPassUnchanged) {
    CGridPrivacyMask all;
    all.SetMask(L"PrivacyMask:\nall;1x1;1");
    for (int format : {FRAME_FORMAT_16BPP, FRAME_FORMAT_YUV_FULL, FRAME_FORMAT_COMPRESSED_H264}) {
        auto f = FlatPicture(8, 8, FRAME_FORMAT_BGR24);
        // The picture is filled as BGR24 and only then relabelled, so its 8 * 8 * 3 = 192 bytes
        // are known to be grey before the mask is applied.
        f->SetFormat(8, 8, format);
        all.Apply(f.get());
        for (int i = 0; i < 8 * 8 * 3; ++i)
            ASSERT_EQ(f->GetPlane0()[i], kGrey);
    }
    all.Apply(nullptr);
}

} // namespace
