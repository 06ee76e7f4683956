/*
 * Frees the parts a segment owns and supplies the steady-clock tick that expiry is measured in.
 */
#include "engine/database/time_segment.h"

#include <chrono>

CTimeSegment::~CTimeSegment() {
    for (TimeSegmentPart* part : parts)
        delete part;
}

uint32_t TickCountMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
