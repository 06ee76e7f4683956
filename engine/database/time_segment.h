#pragma once
// Recorded spans of a camera as a timeline paints them: a CTimeSegment is a
// time range made of TimeSegmentPart bars (one per recorded sequence).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/util/timestamp.h"

// Kind of a recorded span; the timeline paints each kind in its own colour.
enum SegmentKind : int32_t {
    SegmentKindPlain = 1,   // record flag 0
    SegmentKindFlagged = 2, // record flag not 0
};

// One bar of a segment.
struct TimeSegmentPart {
    std::wstring label; // empty for parts read from a segment file
    CTimestamp start;
    CTimestamp end;
    int32_t kind = SegmentKindPlain;
};

// A span of the timeline with its parts in time order. The segment owns its
// parts. A temporary segment leaves its store once its expiry tick has passed.
class CTimeSegment {
public:
    CTimeSegment() = default;
    CTimeSegment(CTimestamp start, CTimestamp end) : start(start), end(end) {}
    virtual ~CTimeSegment();
    CTimeSegment(const CTimeSegment&) = delete;
    CTimeSegment& operator=(const CTimeSegment&) = delete;

    // Takes ownership of the part and appends it (callers append in time order).
    void AddPart(TimeSegmentPart* part) { parts.push_back(part); }

    CTimestamp start;
    CTimestamp end;
    std::vector<TimeSegmentPart*> parts; // owned, in time order
    bool temporary = false;
    uint32_t expiryTick = 0; // milliseconds of TickCountMs()
};

// Milliseconds of a monotonic clock, wrapping at 2^32 like the platform's tick count.
uint32_t TickCountMs();
