// SPDX-License-Identifier: MIT
// Whether this build's target has a hardware AES path in the library and the
// running CPU has the instructions it needs, found out here without the
// library's own CPU check, so a broken check cannot hide the provider.
#ifndef OSTRELBLE_TEST_CPU_AES_H
#define OSTRELBLE_TEST_CPU_AES_H

#if defined(__GNUC__) && defined(__aarch64__) && defined(__linux__)
#  include <sys/auxv.h>
#  ifndef HWCAP_AES
#    define HWCAP_AES (1UL << 3)
#  endif
#endif

namespace testing_support {

// True when ostrelble_aes_ctr_hw() must not return NULL here. False also
// where the test cannot tell (then the provider's cases may skip).
inline bool cpu_must_have_hw_aes()
{
#if defined(__GNUC__) && defined(__x86_64__)
    // The AES-NI path also uses SSE4.1. libgcc's CPU model, not cpuid.h.
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
#elif defined(__GNUC__) && defined(__aarch64__) && defined(__linux__) && \
    (defined(__ARM_FEATURE_AES) || defined(__ARM_FEATURE_CRYPTO) || !defined(__clang__) || __clang_major__ >= 16)
    // Builds with clang before 16 and without +crypto have no ARMv8 path.
    return (getauxval(AT_HWCAP) & HWCAP_AES) != 0;
#else
    return false;
#endif
}

} // namespace testing_support

#endif
