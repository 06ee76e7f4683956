#pragma once
// CNormalizedRect: a rectangle in fractions of a picture (0 the left or top edge, 1 the right
// or bottom edge), as x (left), y (top), x2 (right), y2 (bottom).
//
// No invariant is enforced: x2 may lie left of x and y2 above y; widths and heights are always
// absolute differences. In the operations ending in YUp the y axis points up (the top edge y
// is the larger value). The export keeps its zoom rectangle in it: the tile's rectangle in
// thousandths becomes fractions constrained into (0, 0, 1, 1), and Normalize orders the edges
// before any crop is taken from it.
#include <string>

#include "engine/decode/decoded_video_frame.h"

class CNormalizedRect {
public:
    float x = 0.f;
    float y = 0.f;
    float x2 = 0.f;
    float y2 = 0.f;

    CNormalizedRect() = default;
    CNormalizedRect(float left, float top, float right, float bottom) : x(left), y(top), x2(right), y2(bottom) {}
    explicit CNormalizedRect(const FrameRect& r) { FromRect(r); }
    // Pixel rectangle scaled by num / den (integer products, single-precision division).
    CNormalizedRect(int left, int top, int width, int height, int num, int den) {
        FromPixelRect(left, top, width, height, num, den);
    }
    CNormalizedRect& operator=(const FrameRect& r) {
        FromRect(r);
        return *this;
    }

    void FromRect(const FrameRect& r);
    void FromPixelRect(int left, int top, int width, int height, int num, int den);
    void Set(int left, int top, int right, int bottom);
    void Set(float left, float top, float right, float bottom);
    // The four values truncated toward zero.
    void ToRect(FrameRect* r) const;
    void GetInts(int* left, int* top, int* right, int* bottom) const;
    // x="0.1000" y="0.2000" x2="0.3000" y2="0.4000"
    std::wstring ToAttributes() const;

    float GetWidth() const;
    float GetHeight() const;
    float GetAspectRatio() const;
    float GetCenterX() const { return (x + x2) / 2; }
    float GetCenterY() const { return (y + y2) / 2; }
    float CenterDistance(const CNormalizedRect& other) const;
    // Strictly inside.
    bool Contains(float a, float b) const;
    bool ContainsYUp(float a, float b) const;
    // Touching edges count.
    bool Intersects(const CNormalizedRect& other) const;
    bool IntersectsYUp(const CNormalizedRect& other) const;
    // Equal width and height; the position is not compared (also by == and !=).
    bool EqualSize(const CNormalizedRect& other) const;
    bool operator==(const CNormalizedRect& other) const { return EqualSize(other); }
    bool operator!=(const CNormalizedRect& other) const { return !EqualSize(other); }
    void ToRelativePoint(int a, int b, float* u, float* v) const;

    // Moves the rectangle into 0..1 keeping its size (left and top first).
    void ClampToUnit();
    // Per axis: the bounds' edges when the bounds are smaller, else moved inside them.
    void ConstrainTo(const CNormalizedRect& bounds);
    void Include(float a, float b);
    void Inset(float d);
    void Offset(float dx, float dy);
    void CenterSquareOn(float a, float b);
    void Normalize();
    void NormalizeYUp();
    void Rotate90();
    void ToSigned();
    void FromSigned();
    void ToRelative(const CNormalizedRect& bounds);
    void ToRelativeYUp(const CNormalizedRect& bounds);
    void MapSubRectYUp(const CNormalizedRect& sub);
    void FitAspectInside(float ratio);
    void FitAspectOutsideYUp(float ratio);
};
