/*
 * Keeps segments in a list ordered by start and answers range queries from it under one mutex.
 * AddSegment moves a replaced segment to retired_ instead of deleting it, and the next
 * QuerySegments frees it, so a pointer from the last query outlives the replacement. Expired
 * temporary segments skip that stage: ExpireLocked deletes them directly, on a query or on
 * ExpireSegments.
 */
#include "engine/database/timeline_provider.h"

CTimelineProvider::~CTimelineProvider() {
    for (CTimeSegment* s : segments_)
        delete s;
    for (CTimeSegment* s : retired_)
        delete s;
}

bool CTimelineProvider::RequestRange(CTimestamp, CTimestamp) { return false; }

size_t CTimelineProvider::SegmentCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return segments_.size();
}

// Needs lock_ held. The pointer is saved first because erase invalidates the iterator.
void CTimelineProvider::Retire(std::list<CTimeSegment*>::iterator it) {
    retired_.push_back(*it);
    segments_.erase(it);
}

void CTimelineProvider::AddSegment(CTimeSegment* segment) {
    if (segment == nullptr)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    const CTimestamp s = segment->start;
    if (segments_.empty()) {
        segments_.push_back(segment);
        return;
    }
    if (segments_.size() == 1) {
        auto only = segments_.begin();
        if ((*only)->start == s) {
            segments_.push_front(segment);
            Retire(std::next(segments_.begin()));
        } else if ((*only)->start >= s) {
            segments_.push_front(segment);
        } else {
            segments_.push_back(segment);
        }
        return;
    }
    // Before the first one (whether or not it reaches into it): first, so the
    // list stays ordered by start.
    if (segments_.front()->start >= segment->end || s < segments_.front()->start) {
        segments_.push_front(segment);
        return;
    }
    for (auto p = segments_.begin(); std::next(p) != segments_.end(); ++p) {
        auto n = std::next(p);
        if ((*p)->start <= s && s <= (*n)->start) {
            // With starts 10, 20 and 30, a new 20 matches the pair 10 and 20, goes in before the
            // old 20, and the old one is retired.
            segments_.insert(n, segment);
            // Both answers are taken before Retire erases a node they have to read.
            const bool retireP = (*p)->start == s;
            const bool retireN = (*n)->start == s;
            if (retireN)
                Retire(n);
            if (retireP)
                Retire(p);
            return;
        }
    }
    auto last = std::prev(segments_.end());
    segments_.push_back(segment);
    if ((*last)->start == s)
        Retire(last);
}

void CTimelineProvider::ExpireLocked(uint32_t now) {
    // Expired temporary segments are freed here: nothing else refers to them
    // once they are out of the list (the last query's pointers are void after
    // the next query by contract).
    for (auto it = segments_.begin(); it != segments_.end();) {
        if ((*it)->temporary && (*it)->expiryTick < now) {
            delete *it;
            it = segments_.erase(it);
        } else {
            ++it;
        }
    }
}

void CTimelineProvider::ExpireSegments() {
    std::lock_guard<std::mutex> guard(lock_);
    ExpireLocked(TickCountMs());
}

void CTimelineProvider::QuerySegments(CTimestamp from, CTimestamp to, std::vector<CTimeSegment*>* out) {
    std::lock_guard<std::mutex> guard(lock_);
    ExpireLocked(TickCountMs());
    // Done before out is tested, so a query without output still cleans up.
    for (CTimeSegment* s : retired_)
        delete s;
    retired_.clear();
    if (out == nullptr)
        return;
    out->clear();
    bool inRun = false;
    for (CTimeSegment* s : segments_) {
        // A segment that starts exactly at to counts as overlapping; one that ends exactly at from
        // does not.
        const bool overlaps = !(s->start > to) && !(s->end <= from);
        if (overlaps) {
            out->push_back(s);
            inRun = true;
        } else if (inRun) {
            break;
        }
    }
    for (CTimeSegment* s : pending_)
        out->push_back(s);
}
