// SPDX-License-Identifier: MIT
// A capture file that cannot be read on (a corrupt container, a record cut
// short, a link type no parser knows); the message says why.
#ifndef OSTRELBLE_CAPTURE_CAPTURE_ERROR_H
#define OSTRELBLE_CAPTURE_CAPTURE_ERROR_H

#include <stdexcept>

namespace capture {

class capture_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace capture

#endif
