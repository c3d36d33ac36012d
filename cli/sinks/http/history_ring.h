// SPDX-License-Identifier: MIT
// The recent values of one device's charted fields, for the page's charts
// (/api/history/ADDRESS): one point per step (the last reading in it), the
// oldest dropped first.
#ifndef OSTRELBLE_CLI_HISTORY_RING_H
#define OSTRELBLE_CLI_HISTORY_RING_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace cli {

class history_ring {
public:
    // Empties the ring for a device whose charted fields are `names`.
    void                            reset(size_t capacity, std::vector<std::string> names);
    const std::vector<std::string> &names() const { return names_; }
    size_t                          size() const { return count_; }

    // A point at t_ms, one value per name (NaN: not available); a second
    // point in the same step replaces the first.
    void add(int64_t t_ms, double step_s, const std::vector<float> &values);

    // {"address","step_s","fields":[names],"points":[[t_ms,value...]...]}
    std::string json(const std::string &address, double step_s) const;

private:
    size_t                   capacity_ = 0;
    std::vector<std::string> names_;
    std::vector<int64_t>     times_;
    std::vector<float>       values_;
    size_t                   head_ = 0, count_ = 0;
    int64_t                  last_bucket_ = 0;
};

} // namespace cli

#endif
