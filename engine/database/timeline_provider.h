#pragma once
// The segment store behind a timeline: a start-ordered list of owned
// CTimeSegment objects that a timeline window queries for the span it paints.
#include <list>
#include <mutex>
#include <vector>

#include "engine/database/time_segment.h"

class CTimelineProvider {
public:
    CTimelineProvider() = default;
    // Deletes every held segment (stored and retired).
    virtual ~CTimelineProvider();
    CTimelineProvider(const CTimelineProvider&) = delete;
    CTimelineProvider& operator=(const CTimelineProvider&) = delete;

    // The segments that overlap [from, to]; the pointers stay owned by the store
    // and valid until the next query or AddSegment on this store.
    virtual bool GetSegments(CTimestamp from, CTimestamp to, std::vector<CTimeSegment*>* out) = 0;
    virtual bool RequestRange(CTimestamp from, CTimestamp to);
    // Called by a painter after it has painted the segments it got.
    virtual void ReleaseSegments() {}

    // Takes ownership of the segment and inserts it by start time; a stored
    // segment with the same start is replaced (retired, deleted at the next query).
    void AddSegment(CTimeSegment* segment);
    // Fills out with the stored segments that overlap [from, to] (a contiguous
    // run of the start-ordered list), then every pending segment.
    void QuerySegments(CTimestamp from, CTimestamp to, std::vector<CTimeSegment*>* out);
    // Removes and deletes the temporary segments whose expiry tick has passed.
    void ExpireSegments();

    // Tells the timeline window not to delete the store while set.
    bool busy = false;

protected:
    size_t SegmentCount();

private:
    void ExpireLocked(uint32_t now);
    void Retire(std::list<CTimeSegment*>::iterator it);

    std::mutex lock_;
    std::list<CTimeSegment*> segments_;  // owned, ordered by start
    std::vector<CTimeSegment*> pending_; // handed out in addition; not owned, nothing fills it
    std::vector<CTimeSegment*> retired_; // owned, deleted by the next query
};
