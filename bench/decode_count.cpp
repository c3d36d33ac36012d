// SPDX-License-Identifier: MIT
// Instruction counting under callgrind: decodes N advertisements of one
// family (or N of each family) through one provider. Run as
//   valgrind --tool=callgrind --toggle-collect=ostrelble_decode
//            ostrelble_decode_count hw 20000 solar
// and divide the Ir total by the decodes it prints (scripts/bench_table.py
// --callgrind does it).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_fixtures.h"

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s default|hw|openssl|mbedtls COUNT [FAMILY]\n", argv[0]);
        return 2;
    }
    bench::provider ps[4];
    const size_t    np     = bench::providers(ps);
    size_t          chosen = np;
    for (size_t i = 0; i < np; ++i)
        if (strcmp(ps[i].name, argv[1]) == 0)
            chosen = i;
    if (chosen == np) {
        fprintf(stderr, "provider %s not available here\n", argv[1]);
        return 1;
    }
    bench::install(ps[chosen]);

    bench::advertisement advs[bench::family_count];
    size_t               nadv = 0;
    for (const bench::family &f : bench::families)
        if (argc == 3 || strcmp(argv[3], f.name) == 0)
            advs[nadv++] = bench::make_advertisement(f);
    if (nadv == 0) {
        fprintf(stderr, "no family %s\n", argv[3]);
        return 1;
    }
    const long         count = strtol(argv[2], nullptr, 10);
    ostrelble_record_t rec;
    unsigned           failures = 0;
    for (long n = 0; n < count; ++n)
        for (size_t a = 0; a < nadv; ++a)
            failures += ostrelble_decode(advs[a].bytes, sizeof advs[a].bytes, bench::key, &rec) != OSTRELBLE_OK;
    printf("decodes %ld, failures %u\n", count * static_cast<long>(nadv), failures);
    return failures == 0 ? 0 : 1;
}
