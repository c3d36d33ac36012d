// SPDX-License-Identifier: MIT
#include "core/output_stream.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace cli {

namespace {

// Drains a fixed 64 KiB buffer to a descriptor in order, resuming after short writes and turning a
// failed write, other than one cut off by a signal, into output_error.
void write_all(int fd, const std::string &name, const char *p, size_t n)
{
    while (n != 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            throw output_error("writing " + name + ": " + strerror(err), err);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

void output_stream::memcpy_(char *dst, const char *src, size_t n)
{
    memcpy(dst, src, n);
}

void output_stream::flush()
{
    const size_t n = used_;
    used_          = 0; // a failed flush is not retried
    if (n != 0)
        write_all(fd_, name_, buf_, n);
}

void output_stream::spill(std::string_view s)
{
    // Older bytes must leave first to keep the order. With 65,000 bytes buffered and 1,000 coming,
    // the 65,000 are written and the 1,000 start the buffer afresh.
    flush();
    if (s.size() >= sizeof buf_) {
        write_all(fd_, name_, s.data(), s.size());
    } else {
        memcpy(buf_, s.data(), s.size());
        used_ = s.size();
    }
}

} // namespace cli
