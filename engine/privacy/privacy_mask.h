#pragma once
// CPrivacyMask: a zone of the picture that must never be seen, burnt into every picture.
//
// A mask turns its text (SetMask) into masked runs per picture row for the picture size it
// last saw, and paints them black in the picture's own pixel format; Apply then hands the
// picture to the next mask of the chain. Raster and runs are rebuilt only when the picture
// size changes. Mask texts come from outside (a camera database header): parsing never
// crashes or allocates beyond the text's own size, and the subclasses fail closed where the
// text announces a zone it does not describe.
//
// Painting by format: BGR24 -> (0,0,0); RGB32/BGR32 -> (0,0,0,255); I420 -> luma 0 and both
// chroma planes 128 in the chroma row (row/2) and columns [start/2, end/2); NV12 -> luma 0 and
// the interleaved chroma pairs of the same columns 128. Chroma rows and columns beyond a plane
// are never written; other formats pass unchanged.
//
// Not locked: one thread at a time (the provider's navigation thread under the frame cache's
// lock, or an export job's worker with its own masks).

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class DecodedVideoFrame;

class CPrivacyMask {
public:
    // Masked pixels of one row as half-open ranges [start, end), left to right.
    using RowRuns = std::vector<std::pair<int, int>>;
    using RunMap = std::map<int, RowRuns>;

    enum Kind { KIND_BASE = -1, KIND_POLYGON = 1, KIND_GRID = 2 };

    explicit CPrivacyMask(int kind = KIND_BASE) : kind_(kind) {}
    virtual ~CPrivacyMask() = default;
    CPrivacyMask(const CPrivacyMask&) = delete;
    CPrivacyMask& operator=(const CPrivacyMask&) = delete;

    // Stores the text and parses it. The runs are rebuilt at the next change of picture size.
    virtual void SetMask(const std::wstring& text);
    // True when the mask masks nothing by declaration and need not join a chain.
    virtual bool IsEmpty() const = 0;
    // Burns this mask, then every following mask of the chain, into the picture (null: nothing).
    virtual void Apply(DecodedVideoFrame* picture);

    // The chain is linked through `next`; a mask never owns its successor.
    void SetNext(CPrivacyMask* next) { next_ = next; }
    CPrivacyMask* GetNext() const { return next_; }
    int GetKind() const { return kind_; }
    const std::wstring& GetText() const { return text_; }
    // Runs built for the last picture size (rows without masked pixels have no entry).
    const RunMap& GetRuns() const { return runs_; }
    int GetRasterWidth() const { return width_; }
    int GetRasterHeight() const { return height_; }

protected:
    virtual void Parse(const std::wstring& text) = 0;
    // Prepares rasterising for a width x height picture; false when nothing is masked at all
    // (no raster: the runs stay empty).
    virtual bool BuildRaster(int width, int height) = 0;
    // Fills `row` (width bytes) for picture row y: 0x00 masked, 0xFF clear.
    virtual void BuildRasterRow(int y, uint8_t* row) const = 0;

private:
    void Rebuild(int width, int height);
    void Paint(DecodedVideoFrame& picture) const;

    std::wstring text_;
    int kind_;
    int width_ = 0;
    int height_ = 0;
    CPrivacyMask* next_ = nullptr;
    RunMap runs_;
};
