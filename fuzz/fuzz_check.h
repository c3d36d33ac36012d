// SPDX-License-Identifier: MIT
// A failed invariant is a finding: say which one, then abort so that
// libFuzzer records the input as a crash.
#ifndef OSTRELBLE_FUZZ_CHECK_H
#define OSTRELBLE_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(cond)                                                             \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      fprintf(stderr, "invariant failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                                       \
    }                                                                                \
  } while (0)

// clang says so through __has_feature, g++ (the corpus replay under the
// asan preset) through __SANITIZE_ADDRESS__.
#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define FUZZ_WITH_ASAN 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#  define FUZZ_WITH_ASAN 1
#endif
#if defined(FUZZ_WITH_ASAN)
#  include <sanitizer/asan_interface.h>
#  define FUZZ_POISON(p, n)   ASAN_POISON_MEMORY_REGION((p), (n))
#  define FUZZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#endif
#ifndef FUZZ_POISON
#  define FUZZ_POISON(p, n)   ((void)(p), (void)(n))
#  define FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#endif
