// SPDX-License-Identifier: MIT
// Sequential bytes from a file descriptor (a file, a pipe, standard input),
// with the first bytes peekable so the format can be told before a reader
// takes over. Before a read would wait, the owner hears that the input has
// nothing more right now, so a live pipe's readings leave at once; while it
// waits, and on a busy pipe, the owner hears again when the wait it asked
// for has passed, so its timers run whether input comes or not.
#ifndef OSTRELBLE_CAPTURE_BYTE_STREAM_H
#define OSTRELBLE_CAPTURE_BYTE_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace capture {

// An input that cannot be read on (an I/O error, not its end).
class read_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class byte_stream {
public:
    virtual ~byte_stream() = default;
    // Up to n bytes, at least one unless the input has ended (then 0).
    // Throws read_error when the input cannot be read.
    virtual size_t read_some(uint8_t *buf, size_t n) = 0;
};

class fd_stream : public byte_stream {
public:
    // `name` goes into messages ("standard input", "capture.pcap"). `idle`
    // (may be empty) runs before a read that would wait and returns the
    // milliseconds until it wants to run again; a wait is never longer, and
    // a pipe that never waits still calls it once that time has passed. A
    // regular file never waits, so its readings depend on its bytes alone.
    fd_stream(int fd, std::string name, std::function<int()> idle = {});

    // The first bytes, up to n (fewer when the input is shorter), without
    // consuming them. Only before the first read_some.
    size_t peek(const uint8_t **first, size_t n);

    size_t read_some(uint8_t *buf, size_t n) override;

    // A seekable input (a regular file) with only peeked bytes taken goes
    // back to its start, for a reader that wants the descriptor itself;
    // false for a pipe or once reading went on.
    bool rewind();
    int  fd() const { return fd_; }

private:
    size_t raw_read(uint8_t *buf, size_t n);
    void   wait_readable();

    int                                   fd_;
    std::string                           name_;
    std::function<int()>                  idle_;
    bool                                  timed_ = false; // not a regular file: idle_ runs on time too
    std::chrono::steady_clock::time_point next_idle_{};
    uint8_t                               head_[16];
    size_t                                head_len_ = 0;
    size_t                                head_pos_ = 0;
    bool                                  read_on_  = false; // read past what was peeked
};

// Reads exactly n bytes unless the input ends first; returns how many.
size_t read_full(byte_stream &in, uint8_t *buf, size_t n);

} // namespace capture

#endif
