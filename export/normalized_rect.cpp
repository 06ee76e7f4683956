/*
 * Holds a rectangle as four floats and does the arithmetic that moves it between pixels, 0..1
 * fractions, -1..1 coordinates and fractions of another rectangle. Storing a rectangle does not
 * reorder its edges, and the transforms change the object in place. The containment, overlap,
 * clamping and growing code compares edges in their named order, so a rectangle whose edges may be
 * swapped has to pass through Normalize first, or NormalizeYUp when y points up.
 */
#include "export/normalized_rect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

void CNormalizedRect::FromRect(const FrameRect& r) {
    x = static_cast<float>(r.left);
    y = static_cast<float>(r.top);
    x2 = static_cast<float>(r.right);
    y2 = static_cast<float>(r.bottom);
}

void CNormalizedRect::FromPixelRect(int left, int top, int width, int height, int num, int den) {
    // A zero denominator yields the all-zero rectangle instead of a division by zero.
    if (den == 0) {
        *this = CNormalizedRect();
        return;
    }
    const float d = static_cast<float>(den);
    // The product is formed in long long so that a large coordinate times num does not overflow
    // int. With left 250, width 500, num 1 and den 1000, x becomes 0.25 and x2 0.75.
    x = static_cast<float>(static_cast<long long>(left) * num) / d;
    x2 = static_cast<float>(static_cast<long long>(left + width) * num) / d;
    y = static_cast<float>(static_cast<long long>(top) * num) / d;
    y2 = static_cast<float>(static_cast<long long>(top + height) * num) / d;
}

void CNormalizedRect::Set(int left, int top, int right, int bottom) {
    // The casts select the float overload; with plain ints this call would resolve to itself and
    // recurse.
    Set(static_cast<float>(left), static_cast<float>(top), static_cast<float>(right), static_cast<float>(bottom));
}

void CNormalizedRect::Set(float left, float top, float right, float bottom) {
    x = left;
    y = top;
    x2 = right;
    y2 = bottom;
}

void CNormalizedRect::ToRect(FrameRect* r) const {
    if (r)
        GetInts(&r->left, &r->top, &r->right, &r->bottom);
}

void CNormalizedRect::GetInts(int* left, int* top, int* right, int* bottom) const {
    // Each null pointer is skipped, so a caller can ask for single edges.
    if (left)
        *left = static_cast<int>(x);
    if (top)
        *top = static_cast<int>(y);
    if (right)
        *right = static_cast<int>(x2);
    if (bottom)
        *bottom = static_cast<int>(y2);
}

std::wstring CNormalizedRect::ToAttributes() const {
    char text[256];
    std::snprintf(text, sizeof text, "x=\"%.4f\" y=\"%.4f\" x2=\"%.4f\" y2=\"%.4f\"", x, y, x2, y2);
    // The text is plain ASCII, so widening it char by char is enough.
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

float CNormalizedRect::GetWidth() const { return std::fabs(x2 - x); }
float CNormalizedRect::GetHeight() const { return std::fabs(y2 - y); }
float CNormalizedRect::GetAspectRatio() const { return GetWidth() / GetHeight(); }

float CNormalizedRect::CenterDistance(const CNormalizedRect& other) const {
    // The centre is taken as the near edge plus half the absolute extent, which holds while x <=
    // x2 and y <= y2.
    const float dx = (x + GetWidth() / 2) - (other.x + other.GetWidth() / 2);
    const float dy = (y + GetHeight() / 2) - (other.y + other.GetHeight() / 2);
    return std::sqrt(dx * dx + dy * dy);
}

bool CNormalizedRect::Contains(float a, float b) const { return x < a && a < x2 && y < b && b < y2; }
bool CNormalizedRect::ContainsYUp(float a, float b) const { return x < a && a < x2 && y2 < b && b < y; }

bool CNormalizedRect::Intersects(const CNormalizedRect& o) const {
    // Two rectangles are apart when one begins beyond the other's end on either axis; anything
    // else is an overlap.
    return !(x > o.x2 || o.x > x2 || y > o.y2 || o.y > y2);
}

bool CNormalizedRect::IntersectsYUp(const CNormalizedRect& o) const {
    return !(x > o.x2 || o.x > x2 || o.y2 > y || y2 > o.y);
}

bool CNormalizedRect::EqualSize(const CNormalizedRect& o) const {
    // The floats are compared exactly, so sizes that differ only by rounding count as different.
    return GetWidth() == o.GetWidth() && GetHeight() == o.GetHeight();
}

// Gives the point as a fraction of this rectangle: with edges 100 and 300, a = 150 gives u = 0.25.
void CNormalizedRect::ToRelativePoint(int a, int b, float* u, float* v) const {
    if (u)
        *u = (static_cast<float>(a) - x) / GetWidth();
    if (v)
        *v = (static_cast<float>(b) - y) / GetHeight();
}

namespace {

// Shifts both ends by the same amount, so the extent survives: -0.25..0.5 becomes 0..0.75. The
// upper end is tested after the first shift because that shift can push it past 1.
void ClampAxis(float& lo, float& hi) {
    if (lo < 0) {
        hi -= lo;
        lo = 0;
    }
    if (hi > 1) {
        lo -= hi - 1;
        hi = 1;
    }
}

void ConstrainAxis(float& lo, float& hi, float boundLo, float boundHi) {
    const float extent = std::fabs(hi - lo);
    // Once the extent is known to fit, moving one end onto its bound cannot push the other end
    // out, so a single shift is enough. Within 0..1, 0.75..1.25 becomes 0.5..1.
    if (std::fabs(boundHi - boundLo) < extent) {
        lo = boundLo;
        hi = boundHi;
    } else if (boundLo > lo) {
        hi += boundLo - lo;
        lo = boundLo;
    } else if (boundHi < hi) {
        lo -= hi - boundHi;
        hi = boundHi;
    }
}

} // namespace

void CNormalizedRect::ClampToUnit() {
    ClampAxis(x, x2);
    ClampAxis(y, y2);
}

void CNormalizedRect::ConstrainTo(const CNormalizedRect& b) {
    ConstrainAxis(x, x2, b.x, b.x2);
    ConstrainAxis(y, y2, b.y, b.y2);
}

// There is no empty state: including (0.5, 0.5) in a default rectangle gives (0, 0, 0.5, 0.5),
// with the origin still covered.
void CNormalizedRect::Include(float a, float b) {
    x = std::min(x, a);
    x2 = std::max(x2, a);
    y = std::min(y, b);
    y2 = std::max(y2, b);
}

void CNormalizedRect::Inset(float d) {
    // Both axes must keep a positive extent, or neither is inset. A width of 0.5 with d = 0.25
    // leaves the edges alone, and only the clamp below runs.
    if (2 * d < GetWidth() && 2 * d < GetHeight()) {
        x += d;
        x2 -= d;
        y += d;
        y2 -= d;
    }
    ClampToUnit();
}

void CNormalizedRect::Offset(float dx, float dy) {
    x += dx;
    x2 += dx;
    y += dy;
    y2 += dy;
}

void CNormalizedRect::CenterSquareOn(float a, float b) {
    // The side comes from the width alone; the old height is dropped. Near an edge the clamp
    // shifts the square off its centre: width 0.5 at a = 0.125 ends as 0..0.5.
    const float h = GetWidth() / 2;
    x = a - h;
    x2 = a + h;
    y = b - h;
    y2 = b + h;
    ClampToUnit();
}

void CNormalizedRect::Normalize() {
    if (x > x2)
        std::swap(x, x2);
    if (y > y2)
        std::swap(y, y2);
}

void CNormalizedRect::NormalizeYUp() {
    if (x > x2)
        std::swap(x, x2);
    if (y < y2)
        std::swap(y, y2);
}

void CNormalizedRect::Rotate90() {
    // The copy is needed because each edge is computed from old values of the other axis. A point
    // (a, b) goes to (b, 1 - a), so the right edge becomes the top.
    const CNormalizedRect r = *this;
    x = r.y;
    x2 = r.y2;
    y = 1 - r.x2;
    y2 = 1 - r.x;
}

// Maps 0..1 to -1..1 and flips y, so 0.25 becomes -0.5 in x but 0.5 in y. An ordered rectangle
// leaves in the order the YUp operations expect; FromSigned undoes this.
void CNormalizedRect::ToSigned() {
    x = 2 * x - 1;
    x2 = 2 * x2 - 1;
    y = 1 - 2 * y;
    y2 = 1 - 2 * y2;
}

void CNormalizedRect::FromSigned() {
    x = (x + 1) / 2;
    x2 = (x2 + 1) / 2;
    y = (1 - y) / 2;
    y2 = (1 - y2) / 2;
}

void CNormalizedRect::ToRelative(const CNormalizedRect& b) {
    const float w = b.GetWidth(), h = b.GetHeight();
    x = (x - b.x) / w;
    x2 = (x2 - b.x) / w;
    y = (y - b.y) / h;
    y2 = (y2 - b.y) / h;
}

void CNormalizedRect::ToRelativeYUp(const CNormalizedRect& b) {
    const float w = b.GetWidth(), h = b.GetHeight();
    // Both edges are saved first because y and y2 trade places below.
    const float top = y, bottom = y2;
    x = (x - b.x) / w;
    x2 = (x2 - b.x) / w;
    y = (bottom - b.y) / h;
    y2 = (top - b.y) / h;
}

// Here sub counts its fractions downwards from the top edge, while this rectangle's y grows
// upwards, hence the subtraction: top 1, height 1 and sub.y 0.25 give y = 0.75.
void CNormalizedRect::MapSubRectYUp(const CNormalizedRect& sub) {
    const float w = GetWidth(), h = GetHeight();
    const float left = x, top = y;
    x = left + w * sub.x;
    x2 = left + w * sub.x2;
    y = top - h * sub.y;
    y2 = top - h * sub.y2;
}

void CNormalizedRect::FitAspectInside(float ratio) {
    const float w = GetWidth(), h = GetHeight(), cx = GetCenterX(), cy = GetCenterY();
    // Keeps the side that limits the fit and shrinks the other about the centre. For 0.8 by 0.4
    // and ratio 1, the width drops to 0.4.
    if (ratio < w / h) {
        x = cx - h * ratio / 2;
        x2 = cx + h * ratio / 2;
    } else {
        y = cy - (w / ratio) / 2;
        y2 = cy + (w / ratio) / 2;
    }
}

void CNormalizedRect::FitAspectOutsideYUp(float ratio) {
    const float w = GetWidth(), h = GetHeight(), cx = GetCenterX(), cy = GetCenterY();
    // The opposite choice to FitAspectInside, so a side grows: 0.8 by 0.4 with ratio 1 becomes 0.8
    // by 0.8. The new y lies above the centre because the top is the larger value.
    if (ratio > w / h) {
        x = cx - h * ratio / 2;
        x2 = cx + h * ratio / 2;
    } else {
        y = cy + (w / ratio) / 2;
        y2 = cy - (w / ratio) / 2;
    }
}
