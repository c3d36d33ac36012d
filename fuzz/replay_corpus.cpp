// SPDX-License-Identifier: MIT
// Replays a fuzz target's corpus without libFuzzer: every file under the
// given directories (or the files given) goes once through the target's
// LLVMFuzzerTestOneInput, in name order, in a heap block of exactly its size.
// Built with any compiler, so the corpora run in every build, on the cross
// CPUs and under the sanitizer presets. A broken invariant aborts; the input
// is then named on standard error and the exit status is 1.
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

char current[4096] = "(none)";

extern "C" void on_abort(int)
{
    static const char head[]  = "replay: invariant broken on input ";
    ssize_t           ignored = write(2, head, sizeof head - 1);
    ignored                   = write(2, current, strlen(current));
    ignored                   = write(2, "\n", 1);
    (void)ignored;
    _exit(1);
}

bool read_file(const std::string &path, std::vector<uint8_t> &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    if (argc < 2) {
        fprintf(stderr, "usage: %s DIRECTORY|FILE...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            for (const fs::directory_entry &e : fs::recursive_directory_iterator(argv[i], ec))
                if (e.is_regular_file())
                    inputs.push_back(e.path().string());
        } else if (fs::is_regular_file(argv[i], ec)) {
            inputs.emplace_back(argv[i]);
        } else {
            fprintf(stderr, "replay: %s: no such file or directory\n", argv[i]);
            return 1;
        }
        if (ec) {
            fprintf(stderr, "replay: %s: %s\n", argv[i], ec.message().c_str());
            return 1;
        }
    }
    if (inputs.empty()) {
        fprintf(stderr, "replay: no inputs found\n");
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());

    signal(SIGABRT, on_abort);
    for (const std::string &path : inputs) {
        std::vector<uint8_t> bytes;
        if (!read_file(path, bytes)) {
            fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 1;
        }
        snprintf(current, sizeof current, "%s", path.c_str());
        // Exactly its size, so a read one past the end is the sanitizer's.
        uint8_t *block = static_cast<uint8_t *>(malloc(bytes.empty() ? 1 : bytes.size()));
        if (block == nullptr)
            return 1;
        if (!bytes.empty())
            memcpy(block, bytes.data(), bytes.size());
        LLVMFuzzerTestOneInput(block, bytes.size());
        free(block);
    }
    printf("replay: %zu inputs, all invariants held\n", inputs.size());
    return 0;
}
