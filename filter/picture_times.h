#pragma once
// The times of the samples whose pictures a reordering decoder still holds. Pictures leave the
// decoder in display order while samples come in decode order, so a picture takes the smallest
// time waiting: right both for samples timed in decode order at even steps (a container without
// reordering) and for samples carrying their own presentation times.
//
// A sample whose picture never comes (damage, data of another codec) leaves a time too many. Which
// one is told by the decoder's packet numbers: beyond what the decoder can hold, the times of the
// newest samples go (those that gave nothing), so the times of pictures still held stay; and when a
// key picture comes out, every picture decoded before it has been shown, so times still waiting
// from older packets are left over and go.
#include "platform/dshow/dshow.h"

#include <cstdint>
#include <vector>

class PictureTimes {
public:
    // A timed sample went into the decoder as its packet `packet`.
    void Add(int64_t packet, REFERENCE_TIME start, REFERENCE_TIME end);
    // A picture of packet `packet` came out (`key`: a key picture); false when no time waits.
    bool Take(int64_t packet, bool key, REFERENCE_TIME* start, REFERENCE_TIME* end);
    // The decoder holds at most `held` pictures.
    void Trim(size_t held);
    void Clear() { times_.clear(); }

private:
    struct Entry {
        REFERENCE_TIME start, end;
        int64_t packet;
    };
    std::vector<Entry> times_; // a few at most: as many as the decoder holds pictures
};
