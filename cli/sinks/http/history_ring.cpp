// SPDX-License-Identifier: MIT
#include "sinks/http/history_ring.h"

#include <stdio.h>

#include <cmath>
#include <limits>

#include "sinks/json_text.h"

namespace cli {

// values_ is one flat array of rows, each names_.size() wide, so a change of names needs the old
// rows gone.
void history_ring::reset(size_t capacity, std::vector<std::string> names)
{
    capacity_ = capacity;
    names_    = std::move(names);
    times_.clear();
    values_.clear();
    head_ = count_ = 0;
    last_bucket_   = std::numeric_limits<int64_t>::min();
}

void history_ring::add(int64_t t_ms, double step_s, const std::vector<float> &v)
{
    if (capacity_ == 0)
        return;
    // Steps are counted from time zero, not from the first point: with a 5 s step, 12999 ms falls
    // in step 2 and 15000 ms in step 3. Only the newest point's step is compared, so points must
    // be added in time order for one step to stay one point.
    const int64_t bucket = static_cast<int64_t>(std::floor(static_cast<double>(t_ms) / (step_s * 1000.0)));
    size_t        at;
    if (count_ != 0 && bucket == last_bucket_) {
        at = (head_ + count_ - 1) % capacity_;
    } else if (count_ < capacity_) {
        at = count_++;
        times_.resize(count_);
        values_.resize(count_ * names_.size());
    } else {
        // Full: the oldest slot is overwritten and the one after it becomes the oldest. With
        // capacity 3 and head_ 0 the new point lands in slot 0, head_ becomes 1, and the order is
        // then 1, 2, 0.
        at    = head_;
        head_ = (head_ + 1) % capacity_;
    }
    last_bucket_ = bucket;
    times_[at]   = t_ms;
    for (size_t i = 0; i < names_.size(); ++i)
        values_[at * names_.size() + i] = v[i];
}

std::string history_ring::json(const std::string &address, double step_s) const
{
    // The points are written by hand, as the fast path's objects are: a
    // ring may hold a million, formatted on each request, and a stored
    // float keeps its 7 digits (13.24 stays 13.24, not 13.2399997711).
    std::string points = "[";
    char        buf[32];
    for (size_t k = 0; k < count_; ++k) {
        const size_t at = (head_ + k) % capacity_;
        points += k ? ",[" : "[";
        points += std::to_string(times_[at]);
        for (size_t i = 0; i < names_.size(); ++i) {
            const float v = values_[at * names_.size() + i];
            if (std::isfinite(v)) {
                snprintf(buf, sizeof buf, ",%.7g", static_cast<double>(v));
                points += buf;
            } else {
                // JSON has no NaN or infinity; a null also keeps the values after it in line with
                // their names.
                points += ",null";
            }
        }
        points += "]";
    }
    points += "]";
    ordered_json head;
    head["address"] = address;
    head["step_s"]  = json_number(step_s);
    head["fields"]  = names_;
    return json_spliced(head, {{"points", points}});
}

} // namespace cli
