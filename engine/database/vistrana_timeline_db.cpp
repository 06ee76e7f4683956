#include "engine/database/vistrana_timeline_db.h"

#include <algorithm>
#include <vector>

#include "engine/database/segment_file.h"
#include "engine/util/text_utils.h"

bool CVistranaTimelineDB::Open(const std::wstring& basePath) {
    std::vector<SegmentRecord> records;
    if (!SegmentFile::Read(Utf8FromWide(basePath + L".str"), &records) || records.empty())
        return false;
    // Records are written in time order; a file that is not (damaged) is read
    // in time order too, so the parts stay ordered and the segment spans them.
    std::stable_sort(records.begin(), records.end(),
                     [](const SegmentRecord& a, const SegmentRecord& b) { return a.start < b.start; });
    int64_t end = records.back().end;
    for (const SegmentRecord& r : records)
        end = std::max(end, r.end);
    auto* segment = new CTimeSegment(CTimestamp(records.front().start), CTimestamp(end));
    lastRecordStart = CTimestamp(records.back().start);
    for (const SegmentRecord& r : records) {
        auto* part = new TimeSegmentPart;
        part->start = CTimestamp(r.start);
        part->end = CTimestamp(r.end);
        part->kind = r.flag != 0 ? SegmentKindFlagged : SegmentKindPlain;
        segment->AddPart(part);
    }
    AddSegment(segment);
    return true;
}

bool CVistranaTimelineDB::GetSegments(CTimestamp from, CTimestamp to, std::vector<CTimeSegment*>* out) {
    QuerySegments(from, to, out);
    return true;
}
