#pragma once
// CGridPrivacyMask: a privacy mask whose text lists a grid of cells, each masked or clear.
//
// Text: exactly "PrivacyMask: none" declares that nothing is masked (IsEmpty). Otherwise
// "PrivacyMask:" <white space> <name up to 255 characters> ";" <columns> "x" <rows> ";" <cells>
// where <cells> is one token without white space (at most 8095 characters), cut at ";" into
// rows; the first `columns` characters of a row give its cells left to right, "0" clear and any
// other character masked ("1" also marks the mask as not empty). A text that matches neither
// leaves the mask without cells (it paints nothing).
//
// Fail closed: a cell the text does not describe (a row shorter than the column count, rows
// missing) is masked, and a negative column or row count masks the whole picture. A grid of 0
// columns or rows masks nothing. Huge counts cost nothing beyond the text: only described
// cells are stored.
//
// Pixel (x, y) shows cell (x * columns / width, y * rows / height), integer division.

#include <string>
#include <vector>

#include "engine/privacy/privacy_mask.h"

class CGridPrivacyMask : public CPrivacyMask {
public:
    CGridPrivacyMask() : CPrivacyMask(KIND_GRID) {}
    bool IsEmpty() const override { return none_; }
    int GetColumns() const { return columns_; }
    int GetRows() const { return rows_; }
    // Cell (column, row): true when masked (undescribed cells are masked).
    bool IsCellMasked(int column, int row) const;

protected:
    void Parse(const std::wstring& text) override;
    bool BuildRaster(int width, int height) override;
    void BuildRasterRow(int y, uint8_t* row) const override;

private:
    int columns_ = 0;
    int rows_ = 0;
    std::vector<std::string> cellRows_; // described rows, each at most `columns_` characters
    bool none_ = false;
    std::vector<int> columnOfX_; // for the current raster width
    bool maskAll_ = false;
};
