// SPDX-License-Identifier: MIT
// Buffered output to a file descriptor where every write is checked. The
// first failure throws output_error; the caller reports it once and stops.
#ifndef OSTRELBLE_CLI_OUTPUT_STREAM_H
#define OSTRELBLE_CLI_OUTPUT_STREAM_H

#include <stddef.h>

#include <string>
#include <string_view>

#include "core/errors.h"

namespace cli {

class output_stream {
public:
    // `name` goes into messages: "output", "standard error".
    output_stream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~output_stream()                                = default;
    output_stream(const output_stream &)            = delete;
    output_stream &operator=(const output_stream &) = delete;

    void write(std::string_view s)
    {
        if (s.size() > sizeof buf_ - used_)
            spill(s);
        else {
            memcpy_(buf_ + used_, s.data(), s.size());
            used_ += s.size();
        }
    }
    void put(char c)
    {
        if (used_ == sizeof buf_)
            flush();
        buf_[used_++] = c;
    }

    // Hands everything buffered to the kernel; throws output_error.
    void flush();

private:
    void        spill(std::string_view s);
    static void memcpy_(char *dst, const char *src, size_t n);

    int         fd_;
    std::string name_;
    size_t      used_ = 0;
    char        buf_[64 * 1024];
};

} // namespace cli

#endif
