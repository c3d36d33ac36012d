// SPDX-License-Identifier: MIT
#include "byte_stream.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capture {

namespace {

using steady = std::chrono::steady_clock;

// True when the descriptor has nothing to read within `wait_ms`, or a
// signal came (the idle call that follows is where its handler's flag is
// seen); an error shows in the read that follows.
bool would_wait(int fd, int wait_ms)
{
    // A hang-up also makes poll return above zero, so a closed pipe counts as readable and the
    // read then finds its end.
    pollfd    p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, wait_ms);
    return rc == 0 || (rc < 0 && errno == EINTR);
}

} // namespace

fd_stream::fd_stream(int fd, std::string name, std::function<int()> idle)
    : fd_(fd), name_(std::move(name)), idle_(std::move(idle))
{
    struct stat st;
    // If fstat fails, the descriptor is treated like a pipe and idle_ runs on time.
    timed_     = idle_ && !(fstat(fd_, &st) == 0 && S_ISREG(st.st_mode));
    next_idle_ = steady::now() + std::chrono::seconds(1);
}

void fd_stream::wait_readable()
{
    if (!idle_)
        return;
    if (timed_ && steady::now() >= next_idle_) // a busy pipe: time passes all the same
        next_idle_ = steady::now() + std::chrono::milliseconds(idle_());
    if (!would_wait(fd_, 0))
        return;
    // idle_ runs before the first wait and again after each one that brings no input. If it
    // returns 200, poll waits at most 200 ms before idle_ gets its next turn.
    for (;;) {
        const int wait = idle_();
        next_idle_     = steady::now() + std::chrono::milliseconds(wait);
        if (!would_wait(fd_, wait))
            return;
    }
}

size_t fd_stream::peek(const uint8_t **first, size_t n)
{
    if (n > sizeof head_)
        n = sizeof head_;
    // A pipe may deliver fewer bytes than asked for, so this gathers until n are there or the
    // input ends. Bytes from an earlier peek are kept and counted.
    while (head_len_ < n) {
        const size_t got = raw_read(head_ + head_len_, n - head_len_);
        if (got == 0)
            break;
        head_len_ += got;
    }
    head_pos_ = 0;
    *first    = head_;
    return head_len_ < n ? head_len_ : n;
}

size_t fd_stream::read_some(uint8_t *buf, size_t n)
{
    // Peeked bytes go out first and alone, even if fewer than n, so this path never touches the
    // descriptor or waits.
    if (head_pos_ < head_len_) {
        size_t take = head_len_ - head_pos_;
        if (take > n)
            take = n;
        memcpy(buf, head_ + head_pos_, take);
        head_pos_ += take;
        return take;
    }
    // Set before the read, so rewind() refuses even if the read throws.
    read_on_ = true;
    return raw_read(buf, n);
}

bool fd_stream::rewind()
{
    if (read_on_ || head_pos_ != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
        return false;
    // The descriptor will deliver the peeked bytes again; keeping them here would hand them out
    // twice.
    head_len_ = 0;
    return true;
}

size_t fd_stream::raw_read(uint8_t *buf, size_t n)
{
    wait_readable();
    for (;;) {
        const ssize_t got = ::read(fd_, buf, n);
        if (got >= 0)
            return static_cast<size_t>(got);
        // A signal during the read only repeats it; any other error ends the input with an
        // exception.
        if (errno != EINTR)
            throw read_error("reading " + name_ + ": " + strerror(errno));
    }
}

size_t read_full(byte_stream &in, uint8_t *buf, size_t n)
{
    size_t have = 0;
    // A short read is not the end of the input; only 0 is.
    while (have < n) {
        const size_t got = in.read_some(buf + have, n - have);
        if (got == 0)
            break;
        have += got;
    }
    return have;
}

} // namespace capture
