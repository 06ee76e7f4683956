/*
 * Turns a textual grid of cells into masked pixels for the raster step of CPrivacyMask. Parse,
 * reached through SetMask, walks the text field by field with a GridScanner and stores the rows
 * the text describes. For a new picture size BuildRaster works out which cell column each pixel
 * column shows, and BuildRasterRow then asks IsCellMasked about each pixel of a row. BuildRaster
 * must therefore run before BuildRasterRow, an order that CPrivacyMask::Rebuild keeps.
 */
#include "engine/privacy/grid_privacy_mask.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>

#include "engine/util/logger.h"

namespace {

constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxCellText = 8095;

bool IsScanSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// Reads text the way the grid pattern's scanf conversions do.
class GridScanner {
public:
    explicit GridScanner(std::wstring_view s) : s_(s) {}
    void SkipSpace() {
        while (pos_ < s_.size() && IsScanSpace(s_[pos_]))
            ++pos_;
    }
    bool Literal(std::wstring_view lit) {
        // pos_ never passes s_.size(), which substr needs because it throws for a start beyond the
        // end. On a mismatch pos_ stays where it was.
        if (s_.substr(pos_, lit.size()) != lit)
            return false;
        pos_ += lit.size();
        return true;
    }
    // %255[^;]: one or more characters other than ';', at most 255.
    bool Name() {
        size_t n = 0;
        while (pos_ < s_.size() && s_[pos_] != L';' && n < kMaxNameLength)
            ++pos_, ++n;
        return n > 0;
    }
    // %d: optional white space and sign, at least one digit; saturates beyond the int range.
    std::optional<int> Int() {
        SkipSpace();
        bool negative = false;
        if (pos_ < s_.size() && (s_[pos_] == L'+' || s_[pos_] == L'-'))
            negative = s_[pos_++] == L'-';
        long long v = 0;
        size_t digits = 0;
        while (pos_ < s_.size() && s_[pos_] >= L'0' && s_[pos_] <= L'9') {
            // The cap of 2^40 lies far above INT_MAX, so v * 10 cannot overflow however many
            // digits follow, and the final clamp still sees the excess: 99999999999999 ends as
            // INT_MAX.
            v = std::min<long long>(v * 10 + (s_[pos_] - L'0'), 1LL << 40);
            ++pos_, ++digits;
        }
        if (digits == 0)
            return std::nullopt;
        v = negative ? -v : v;
        return int(std::clamp<long long>(v, INT_MIN, INT_MAX));
    }
    // %8095s: white space skipped, then one token without white space (cut at 8095).
    std::optional<std::wstring_view> Token() {
        SkipSpace();
        const size_t start = pos_;
        while (pos_ < s_.size() && !IsScanSpace(s_[pos_]) && pos_ - start < kMaxCellText)
            ++pos_;
        if (pos_ == start)
            return std::nullopt;
        return s_.substr(start, pos_ - start);
    }

private:
    std::wstring_view s_;
    size_t pos_ = 0;
};

} // namespace

void CGridPrivacyMask::Parse(const std::wstring& text) {
    if (text == L"PrivacyMask: none") {
        none_ = true;
        return;
    }
    columns_ = rows_ = 0;
    cellRows_.clear();
    GridScanner sc(text);
    if (!sc.Literal(L"PrivacyMask:"))
        return;
    sc.SkipSpace();
    if (!sc.Name() || !sc.Literal(L";"))
        return;
    const auto columns = sc.Int();
    if (!columns || !sc.Literal(L"x"))
        return;
    const auto rows = sc.Int();
    if (!rows || !sc.Literal(L";"))
        return;
    const auto cells = sc.Token();
    if (!cells)
        return;
    // The counts are stored only once every field has parsed; a text that fails earlier keeps the
    // 0 x 0 grid set above, for which BuildRaster returns false.
    columns_ = *columns;
    rows_ = *rows;
    if (columns_ < 0 || rows_ < 0) {
        Logger::Log(3, std::string("Privacy grid with a negative size: the whole picture is masked"));
        return;
    }
    std::wstring_view rest = *cells;
    // With "3x2;010;1" this stores "010" and "1"; cells 1 and 2 of the second row are then
    // undescribed. The break at the last ";" ends the loop with the text, even if rows_ is in the
    // billions.
    for (int r = 0; r < rows_; ++r) {
        const size_t semi = rest.find(L';');
        const std::wstring_view rowText = rest.substr(0, semi);
        std::string row;
        for (size_t c = 0; c < rowText.size() && c < size_t(columns_); ++c) {
            row.push_back(rowText[c] == L'0' ? '0' : '1');
            if (rowText[c] == L'1')
                none_ = false;
        }
        cellRows_.push_back(std::move(row));
        if (semi == std::wstring_view::npos)
            break;
        rest = rest.substr(semi + 1);
    }
}

bool CGridPrivacyMask::IsCellMasked(int column, int row) const {
    if (row < 0 || column < 0 || size_t(row) >= cellRows_.size())
        return true;
    const std::string& cells = cellRows_[size_t(row)];
    return size_t(column) >= cells.size() || cells[size_t(column)] != '0';
}

bool CGridPrivacyMask::BuildRaster(int width, int height) {
    (void)height;
    columnOfX_.clear();
    maskAll_ = columns_ < 0 || rows_ < 0;
    if (maskAll_)
        return true;
    if (columns_ == 0 || rows_ == 0)
        return false;
    columnOfX_.resize(size_t(width));
    // The product is 64-bit because x * columns_ can exceed int. For width 10 and 4 columns, x = 2
    // gives 8 / 10 = 0 and x = 3 gives 12 / 10 = 1. Rebuild has already ruled out a width of 0.
    for (int x = 0; x < width; ++x)
        columnOfX_[size_t(x)] = int(int64_t(x) * columns_ / width);
    return true;
}

void CGridPrivacyMask::BuildRasterRow(int y, uint8_t* row) const {
    const int width = GetRasterWidth();
    if (maskAll_) {
        std::fill(row, row + width, uint8_t{0x00});
        return;
    }
    const int cellRow = int(int64_t(y) * rows_ / GetRasterHeight());
    // Only masked pixels are written; the clear ones keep the 0xFF that Rebuild put there before
    // the call.
    for (int x = 0; x < width; ++x)
        if (IsCellMasked(columnOfX_[size_t(x)], cellRow))
            row[x] = 0x00;
}
