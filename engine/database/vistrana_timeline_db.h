#pragma once
// The segment store of one camera database: the recorded sequences of its
// segment file (base path + ".str") as the parts of one segment.
#include <string>

#include "engine/database/timeline_provider.h"

class CVistranaTimelineDB : public CTimelineProvider {
public:
    CVistranaTimelineDB() = default;

    // Reads the segment file once. False (and an empty store) when the file is
    // missing, unreadable, damaged (M records do not fit) or holds no record.
    bool Open(const std::wstring& basePath);

    // QuerySegments(from, to, out); always true.
    bool GetSegments(CTimestamp from, CTimestamp to, std::vector<CTimeSegment*>* out) override;

    // Start of the last record read (0 before a successful Open).
    CTimestamp lastRecordStart;
};
