// SPDX-License-Identifier: MIT
// The ways the fuzz targets cut one input into parts: a byte of settings,
// fixed-size fields, length-prefixed pieces and the rest.
#ifndef OSTRELBLE_FUZZ_INPUT_H
#define OSTRELBLE_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

class fuzz_input {
public:
    fuzz_input(const uint8_t *data, size_t size) : p_(data), n_(size) {}

    size_t left() const { return n_ - at_; }

    // The next byte, or `otherwise` once the input is used up.
    uint8_t byte(uint8_t otherwise = 0) { return at_ < n_ ? p_[at_++] : otherwise; }

    // Up to `len` bytes into `out`, the rest of `out` zero (a short input
    // pads rather than being thrown away); returns how many were there.
    size_t fill(uint8_t *out, size_t len)
    {
        const size_t take = left() < len ? left() : len;
        if (take != 0)
            memcpy(out, p_ + at_, take);
        memset(out + take, 0, len - take);
        at_ += take;
        return take;
    }

    // A piece written as a length byte and that many bytes (fewer where the
    // input ends first). False when nothing is left.
    bool piece(const uint8_t *&data, size_t &len)
    {
        if (at_ >= n_)
            return false;
        len = p_[at_++];
        if (len > left())
            len = left();
        data = p_ + at_;
        at_ += len;
        return true;
    }

    // Everything not taken yet.
    const uint8_t *rest(size_t &len)
    {
        len              = left();
        const uint8_t *r = p_ + at_;
        at_              = n_;
        return r;
    }

private:
    const uint8_t *p_;
    size_t         n_;
    size_t         at_ = 0;
};

#endif
