// SPDX-License-Identifier: MIT
// The CPU-instruction provider. Where the CPU has the instructions (asked
// here independently of the library), a missing provider is a failure.
#include "cpu_aes.h"
#include "provider_contract.h"

std::vector<provider_case> providers_under_test()
{
    return {{"hw", ostrelble_aes_ctr_hw(), "this CPU (or this build's target) has no AES instructions the library uses",
             testing_support::cpu_must_have_hw_aes()}};
}
