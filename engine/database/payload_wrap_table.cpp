/*
 * Build scans the index once and records where payload offsets fall back; the lookups then
 * binary-search that ascending list, so Build has to run before positions are asked for.
 */
#include "engine/database/payload_wrap_table.h"

#include <algorithm>

void PayloadWrapTable::Clear() {
    values_.clear();
    firstUnaddressable_ = UINT32_MAX;
}

void PayloadWrapTable::Build(const CameraIndex& index, uint64_t payloadSize) {
    Clear();
    uint32_t boundaries = static_cast<uint32_t>(payloadSize >> 32);
    if (boundaries == 0 || !index.IsLoaded())
        return;
    values_.reserve(std::min<uint32_t>(boundaries, index.GetEntryCount()));
    uint32_t previous = 0;
    uint32_t last = static_cast<uint32_t>(index.GetLastEntry());
    for (uint32_t i = 0; i <= last; ++i) {
        IndexEntry e = index.GetEntry(i);
        if (e.payloadSize == 0)
            continue;
        if (e.payloadOffset < previous && i > 0) {
            if (values_.size() == boundaries) {
                // More wraps than the file has 4 GiB boundaries: from here on
                // no position can be trusted.
                firstUnaddressable_ = i;
                return;
            }
            values_.push_back(i - 1);
        }
        previous = e.payloadOffset;
    }
}

uint32_t PayloadWrapTable::SegmentOf(uint32_t k) const {
    // lower_bound counts the values below k: with values 99 and 199, entry 99 is in segment 0 and
    // entry 100 in segment 1, so offset 16 of entry 100 lies at byte 4294967312.
    return static_cast<uint32_t>(std::lower_bound(values_.begin(), values_.end(), k) - values_.begin());
}

uint64_t PayloadWrapTable::PositionOf(uint32_t k, uint32_t offset) const {
    return (static_cast<uint64_t>(SegmentOf(k)) << 32) + offset;
}
