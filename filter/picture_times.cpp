/*
 * Pairs pictures with sample times by linear search over one small unsorted list, which Add
 * extends, Take shortens at the earliest start and Trim at the highest packet number.
 */
#include "filter/picture_times.h"

#include <algorithm>

void PictureTimes::Add(int64_t packet, REFERENCE_TIME start, REFERENCE_TIME end) {
    times_.push_back({start, end, packet});
}

bool PictureTimes::Take(int64_t packet, bool key, REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (key)
        std::erase_if(times_, [packet](const Entry& e) { return e.packet < packet; });
    if (times_.empty())
        return false;
    // With starts 0, 120, 40 and 80 waiting, successive pictures get 0, 40, 80 and 120.
    const auto first = std::min_element(times_.begin(), times_.end(),
                                        [](const Entry& a, const Entry& b) { return a.start < b.start; });
    *start = first->start;
    *end = first->end;
    times_.erase(first);
    return true;
}

void PictureTimes::Trim(size_t held) {
    while (times_.size() > held)
        times_.erase(std::max_element(times_.begin(), times_.end(),
                                      [](const Entry& a, const Entry& b) { return a.packet < b.packet; }));
}
