// SPDX-License-Identifier: MIT
// Bytes in memory read as a stream that hands out at most `chunk` bytes a
// read, so what the reader keeps between reads is exercised everywhere.
#ifndef OSTRELBLE_FUZZ_CHUNKED_STREAM_H
#define OSTRELBLE_FUZZ_CHUNKED_STREAM_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "byte_stream.h"

class chunked_stream : public capture::byte_stream {
public:
    chunked_stream(const uint8_t *p, size_t n, size_t chunk) : p_(p), n_(n), chunk_(chunk) {}
    size_t read_some(uint8_t *buf, size_t n) override
    {
        size_t take = n_ - at_;
        if (take > n)
            take = n;
        if (take > chunk_)
            take = chunk_;
        if (take != 0)
            memcpy(buf, p_ + at_, take);
        at_ += take;
        return take;
    }
    size_t consumed() const { return at_; }

private:
    const uint8_t *p_;
    size_t         n_;
    size_t         chunk_;
    size_t         at_ = 0;
};

#endif
