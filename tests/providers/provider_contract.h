// SPDX-License-Identifier: MIT
// The AES-128-CTR contract every provider must keep, as one parameterised
// suite. Each test executable names its providers in providers_under_test().
#ifndef OSTRELBLE_TEST_PROVIDER_CONTRACT_H
#define OSTRELBLE_TEST_PROVIDER_CONTRACT_H

#include <ostream>
#include <string>
#include <vector>

#include "ostrelble.h"

struct provider_case {
    std::string          name;
    ostrelble_aes_ctr_fn fn; // null: not available here, the tests skip
    std::string          why_missing;
    bool                 required = false; // the CPU has what it needs: null fails
};

std::vector<provider_case> providers_under_test();

// Test names and failure messages show the provider by name.
inline void PrintTo(const provider_case &p, std::ostream *os)
{
    *os << p.name;
}

#endif
