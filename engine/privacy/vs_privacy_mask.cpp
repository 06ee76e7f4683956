/*
 * Converts tessellated polygon text into triangles and scan-converts them into mask rows. Parse
 * gathers the lines between block markers, and MakeBlock decodes them with LineScanner and expands
 * strips and fans into separate triangles with corners in 0..1. These blocks do not depend on the
 * picture size; BuildRaster scales them to whole pixels for each new size, and BuildRasterRow
 * fills the span where each triangle crosses the row.
 */
#include "engine/privacy/vs_privacy_mask.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace {

// Corners farther out than this many pixels are clamped; the clamp only moves points far
// outside any real picture, so the covered part of the picture is unchanged in practice.
constexpr double kMaxCoordinate = 1 << 28;

// Each wide character gives exactly one byte. Characters outside ASCII become '?', so they cannot
// be cut down to a byte that looks like a digit or separator.
std::string Narrow(std::wstring_view line) {
    std::string out;
    out.reserve(line.size());
    for (wchar_t c : line)
        out.push_back(c >= 0 && c < 0x80 ? char(c) : '?');
    return out;
}

// A minimal scanf-like reader over one line: literals, optional white space, numbers.
class LineScanner {
public:
    explicit LineScanner(std::string_view s) : s_(s) {}
    void SkipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool Literal(std::string_view lit) {
        if (s_.substr(pos_, lit.size()) != lit)
            return false;
        pos_ += lit.size();
        return true;
    }
    std::optional<int> Int() {
        SkipSpace();
        // std::from_chars does not accept a leading '+', unlike scanf, so it is stepped over here
        // and in Float.
        if (pos_ < s_.size() && s_[pos_] == '+')
            ++pos_;
        long long v = 0;
        auto [p, ec] = std::from_chars(s_.data() + pos_, s_.data() + s_.size(), v);
        if (p == s_.data() + pos_)
            return std::nullopt;
        pos_ = size_t(p - s_.data());
        // A number beyond long long counts as unreadable, whereas one that fits long long but not
        // int is clamped below.
        if (ec == std::errc::result_out_of_range)
            return std::nullopt;
        return int(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
    }
    std::optional<float> Float() {
        SkipSpace();
        if (pos_ < s_.size() && s_[pos_] == '+')
            ++pos_;
        const size_t start = pos_;
        double v = 0.0;
        auto [p, ec] = std::from_chars(s_.data() + pos_, s_.data() + s_.size(), v);
        if (p == s_.data() + pos_)
            return std::nullopt;
        pos_ = size_t(p - s_.data());
        // On this error from_chars leaves v unchanged, so the value has to be judged from the
        // text: "1e-400" becomes 0 and "-1e400" becomes -INFINITY.
        if (ec == std::errc::result_out_of_range) {
            // Beyond double range: a tiny magnitude reads as 0, a huge one as infinity.
            const std::string_view num = s_.substr(start, pos_ - start);
            const bool tiny =
                num.find("e-") != std::string_view::npos || num.find("E-") != std::string_view::npos;
            const bool negative = !num.empty() && num[0] == '-';
            v = tiny ? 0.0 : (negative ? -INFINITY : INFINITY);
        }
        // Converting a double outside float's range is undefined in C++, so such values become
        // infinities first. NaN fails both comparisons and passes through, to be caught by
        // BuildRaster.
        if (v > FLT_MAX)
            return INFINITY;
        if (v < -FLT_MAX)
            return -INFINITY;
        return float(v);
    }

private:
    std::string_view s_;
    size_t pos_ = 0;
};

bool StartsWith(std::wstring_view line, std::wstring_view prefix) {
    return line.substr(0, prefix.size()) == prefix;
}

// Moves the origin from the centre to the top left and flips y: (-1, 1) becomes (0, 0) and (1, -1)
// becomes (1, 1).
TessBlock::Point ToPoint(const TessBlock::Vertex& v) { return {(v.x + 1.f) * 0.5f, (1.f - v.y) * 0.5f}; }

// Builds a block from its collected lines; nullopt when the block is dropped.
std::optional<TessBlock> MakeBlock(const std::vector<std::wstring_view>& lines) {
    // Lines are read by position: type first, count second, vertices after that. The minimum of
    // two also keeps lines.size() - 2 below from wrapping around.
    if (lines.empty() || lines[0].empty() || lines.size() < 2)
        return std::nullopt;
    TessBlock block;
    {
        const std::string l = Narrow(lines[0]);
        LineScanner sc(l);
        std::optional<int> t;
        if (sc.Literal("t:"))
            t = sc.Int();
        block.primitiveType = (t && (*t == 4 || *t == 5 || *t == 6)) ? *t : 0;
    }
    int n = 0;
    {
        const std::string l = Narrow(lines[1]);
        LineScanner sc(l);
        if (sc.Literal("c:"))
            n = sc.Int().value_or(0);
    }
    n = std::max(n, 0);
    // Checked before the resize, so a count larger than the lines present drops the block instead
    // of allocating memory for it.
    if (lines.size() - 2 < size_t(n))
        return std::nullopt;
    block.vertexCount = n;
    block.vertices.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        const std::string l = Narrow(lines[2 + size_t(i)]);
        LineScanner sc(l);
        // Each failed step skips the assignment below, so the vertex keeps its zeros, which
        // ToPoint places at the picture's centre. z must parse too, though no triangle uses it.
        if (!sc.Literal("v:"))
            continue;
        const auto x = sc.Float();
        if (!x)
            continue;
        sc.SkipSpace();
        if (!sc.Literal(","))
            continue;
        const auto y = sc.Float();
        if (!y)
            continue;
        sc.SkipSpace();
        if (!sc.Literal(","))
            continue;
        const auto z = sc.Float();
        if (!z)
            continue;
        block.vertices[size_t(i)] = {*x, *y, *z};
    }
    const auto& v = block.vertices;
    switch (block.primitiveType) {
    case 4:
        for (const auto& vx : v)
            block.points.push_back(ToPoint(vx));
        break;
    case 5:
        // Every vertex from the third on closes a triangle with the two before it. Odd ones swap
        // their first two corners to keep the winding direction: four vertices give (0, 1, 2) and
        // (2, 1, 3).
        for (int k = 0; k + 2 < n; ++k) {
            const bool even = k % 2 == 0;
            block.points.push_back(ToPoint(v[size_t(even ? k : k + 1)]));
            block.points.push_back(ToPoint(v[size_t(even ? k + 1 : k)]));
            block.points.push_back(ToPoint(v[size_t(k + 2)]));
        }
        break;
    case 6:
        // All triangles share vertex 0: four vertices give (0, 1, 2) and (0, 2, 3). With fewer
        // than three vertices the loop does not run.
        for (int k = 0; k + 2 < n; ++k) {
            block.points.push_back(ToPoint(v[0]));
            block.points.push_back(ToPoint(v[size_t(k + 1)]));
            block.points.push_back(ToPoint(v[size_t(k + 2)]));
        }
        break;
    default:
        break;
    }
    block.pointCount = int(block.points.size());
    return block;
}

} // namespace

void CVSPrivacyMask::Parse(const std::wstring& text) {
    // The collected views point into `text` and are used only within this call; MakeBlock copies
    // the values it needs.
    std::vector<std::wstring_view> collected;
    bool inBlock = false;
    std::wstring_view rest(text);
    while (!rest.empty()) {
        const size_t nl = rest.find(L'\n');
        std::wstring_view line = rest.substr(0, nl);
        rest = nl == std::wstring_view::npos ? std::wstring_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == L'\r')
            line.remove_suffix(1);
        if (!inBlock) {
            if (StartsWith(line, L"tess_begin:")) {
                inBlock = true;
                collected.clear();
            }
            continue;
        }
        if (StartsWith(line, L"tess_end:")) {
            if (auto block = MakeBlock(collected))
                blocks_.push_back(std::move(*block));
            inBlock = false;
            continue;
        }
        if (StartsWith(line, L"tess_begin:"))
            continue; // ignored inside a block
        // Blank lines are kept as well, since MakeBlock finds its fields by their position in the
        // block.
        collected.push_back(line);
    }
}

bool CVSPrivacyMask::BuildRaster(int width, int height) {
    triangles_.clear();
    maskAll_ = false;
    // Scales one coordinate to whole pixels, or returns false for NaN. With size 100, 0.375 gives
    // 37.5 and then 37; an infinity ends at the clamp limit.
    auto corner = [&](float c, int size, double& out) {
        if (std::isnan(c))
            return false;
        const double p = std::trunc(double(size) * double(c)); // truncation toward zero
        out = std::clamp(p, -kMaxCoordinate, kMaxCoordinate);
        return true;
    };
    for (const TessBlock& block : blocks_) {
        // Takes complete triples only, so one or two leftover corners of a triangle list form no
        // triangle.
        for (size_t i = 0; i + 2 < block.points.size(); i += 3) {
            Triangle t{};
            bool ok = true;
            for (int k = 0; k < 3; ++k)
                ok = ok && corner(block.points[i + k].u, width, t.x[k]) &&
                     corner(block.points[i + k].v, height, t.y[k]);
            if (!ok) {
                // Triangles gathered so far may remain in the list, because BuildRasterRow tests
                // maskAll_ before it looks at them.
                maskAll_ = true;
                return true;
            }
            triangles_.push_back(t);
        }
    }
    return !triangles_.empty();
}

void CVSPrivacyMask::BuildRasterRow(int y, uint8_t* row) const {
    const int width = GetRasterWidth();
    if (maskAll_) {
        std::fill(row, row + width, uint8_t{0x00});
        return;
    }
    // Corners are whole numbers, so a row centre at .5 never meets one. Each triangle is therefore
    // crossed by either no edge or exactly two, which is why xs cannot overflow.
    const double yc = y + 0.5;
    for (const Triangle& t : triangles_) {
        double xs[3];
        int found = 0;
        for (int e = 0; e < 3; ++e) {
            const double x0 = t.x[e], y0 = t.y[e], x1 = t.x[(e + 1) % 3], y1 = t.y[(e + 1) % 3];
            // A horizontal edge has no single crossing point and would divide by zero below; the
            // other two edges bound the span.
            if (y0 == y1)
                continue;
            const double lo = std::min(y0, y1), hi = std::max(y0, y1);
            if (yc < lo || yc >= hi)
                continue;
            // Linear interpolation along the edge: from (10, 0) to (0, 10) at yc = 2.5 this gives
            // 10 + 2.5 * -10 / 10 = 7.5.
            xs[found++] = x0 + (yc - y0) * (x1 - x0) / (y1 - y0);
        }
        if (found < 2)
            continue;
        const double a = std::min(xs[0], xs[1]), b = std::max(xs[0], xs[1]);
        // Pixels whose centre x + 0.5 lies in [a, b).
        const double first = std::ceil(a - 0.5), last = std::ceil(b - 0.5);
        // Clamping keeps the fill inside the row's width bytes when a triangle reaches beyond the
        // picture. A span from 0 to 7.5 gives 0 and 7, so pixels 0 to 6 are masked; pixel 7,
        // centred exactly on the end, is left to a neighbour starting there.
        const int x0 = int(std::clamp(first, 0.0, double(width)));
        const int x1 = int(std::clamp(last, 0.0, double(width)));
        if (x1 > x0)
            std::fill(row + x0, row + x1, uint8_t{0x00});
    }
}
