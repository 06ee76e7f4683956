#pragma once
// CVSPrivacyMask: a polygon privacy mask whose text lists tessellated triangles.
//
// Text: lines separated by "\n" (a trailing "\r" is ignored). "tess_begin:" opens a block,
// "tess_end:" closes it; the block's lines must be "t: <type>" (4 triangles, 5 strip, 6 fan),
// "c: <n>" and n lines "v: <x>, <y>, <z>" in normalised device coordinates (-1..1, y up). A
// block without a first line, without a count line or with fewer than n vertex lines is
// dropped; a vertex line that does not parse is vertex (0, 0, 0). Each SetMask adds blocks.
// Numbers are read independently of the process locale.
//
// Rasterising: every triangle is filled (antialiasing off) after its corners are truncated to
// whole pixels (int(width * u), int(height * v)); a pixel is masked when its centre lies inside
// a triangle (a left/top-inclusive rule, so shared edges are never left open and a zone
// reaching the right or bottom edge covers the last column or row). A triangle with a corner
// that is not a number masks the whole picture (fail closed).

#include <vector>

#include "engine/privacy/privacy_mask.h"

// One tessellation block of a polygon mask text.
struct TessBlock {
    struct Point {
        float u = 0.f, v = 0.f;
    }; // raster coordinates 0..1, y down
    struct Vertex {
        float x = 0.f, y = 0.f, z = 0.f;
    };                  // normalised device coordinates
    int pointCount = 0; // triangle corners in `points` (3 per triangle)
    std::vector<Point> points;
    int primitiveType = 0; // 4, 5, 6; 0 for any other value
    int vertexCount = 0;
    std::vector<Vertex> vertices;
};

class CVSPrivacyMask : public CPrivacyMask {
public:
    CVSPrivacyMask() : CPrivacyMask(KIND_POLYGON) {}
    bool IsEmpty() const override { return false; }
    const std::vector<TessBlock>& GetBlocks() const { return blocks_; }

protected:
    void Parse(const std::wstring& text) override;
    bool BuildRaster(int width, int height) override;
    void BuildRasterRow(int y, uint8_t* row) const override;

private:
    // A triangle in pixel coordinates, corners already truncated to whole pixels.
    struct Triangle {
        double x[3], y[3];
    };
    std::vector<TessBlock> blocks_;
    std::vector<Triangle> triangles_; // for the current raster size
    bool maskAll_ = false;            // a corner was not a number
};
