#pragma once
// CMatrixLocation: a tile's cell in the grid (first column, first row, column
// after the last, row after the last) and the rectangle it was last placed at,
// in the main dialog's client coordinates. The dialog writes and reads it for
// layout, single view, hit testing and printing; the tile does not use it.
class CMatrixLocation {
public:
    virtual ~CMatrixLocation() = default;

    int firstColumn = 0;
    int firstRow = 0;
    int columnAfter = 1;
    int rowAfter = 1;

    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
