#include "engine/database/vistrana_timeline_db.h"

#include <vector>

#include "engine/database/segment_file.h"
#include "engine/util/text_utils.h"

bool CVistranaTimelineDB::Open(const std::wstring& basePath) {
    std::vector<SegmentRecord> records;
    if (!SegmentFile::Read(Utf8FromWide(basePath + L".str"), &records) || records.empty())
        return false;
    auto* segment = new CTimeSegment(CTimestamp(records.front().start), CTimestamp(records.back().end));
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
