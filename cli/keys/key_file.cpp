// SPDX-License-Identifier: MIT
#include "keys/key_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "keys/key_text.h"

namespace cli {

namespace {

// What such a file holds, for messages.
const char *contents_of(const char *kind)
{
    // Compares the text, not the pointer; every kind but "key file" is said to hold secrets.
    return strcmp(kind, "key file") == 0 ? "keys" : "secrets";
}

std::string permission_warning(const char *kind, const std::string &path, mode_t mode)
{
    const bool readable = (mode & (S_IRGRP | S_IROTH)) != 0;
    const bool writable = (mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!readable && !writable)
        return std::string();
    const char       *what   = readable && writable ? "readable and writable"
                               : readable           ? "readable"
                                                    : "writable (anyone there can change the ";
    const std::string change = readable ? "" : std::string(contents_of(kind)) + ")";
    return std::string(kind) + " " + path + " is " + what + change + " by group or others; chmod 600 it";
}

bool same_file(const struct stat &a, const struct stat &b)
{
    // An inode number is unique only within its device, so both must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

secret_text::~secret_text()
{
    wipe(&text[0], text.size());
}

bool read_key_file(const std::string &path, key_file_read &out, std::string &error)
{
    return read_protected_file(path, "key file", out, error);
}

bool read_protected_file(const std::string &path, const char *kind, key_file_read &out, std::string &error,
                         unsigned fifo_wait_s)
{
    const bool        is_stdin = path == "-";
    const std::string name     = is_stdin ? std::string("standard input") : path;
    const std::string fail     = std::string("cannot read ") + kind + " " + name + ": ";

    // O_NONBLOCK: opening a FIFO nobody writes to returns at once.
    int fd = is_stdin ? 0 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = fail + strerror(errno);
        return false;
    }
    struct closer {
        int  fd;
        bool owned;
        ~closer()
        {
            if (owned)
                ::close(fd);
        }
    } close_fd{fd, !is_stdin};

    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = fail + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        error = fail + (S_ISDIR(st.st_mode) ? "a directory" : "not a regular file or a pipe");
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size > static_cast<off_t>(max_key_file_size)) {
        error = fail + "over 1 MiB, far more than " + std::string(contents_of(kind)) + " take; is it the right file?";
        return false;
    }
    struct stat in;
    out.from_stdin = is_stdin || (fstat(0, &in) == 0 && same_file(st, in));
    out.warning    = permission_warning(kind, name, st.st_mode);

    // A pipe is read until its writer closes it (a secret manager may first
    // ask for a passphrase), but for `fifo_wait_s` at most: a writer that
    // keeps it open never ends it. With no writer at all that is at once.
    const bool bounded  = S_ISFIFO(st.st_mode) && !is_stdin;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(fifo_wait_s);

    // Sized for the file as it is now (a pipe: a page) and doubled when it
    // fills, each old buffer wiped before it goes: the work and the memory
    // follow the file, not the 1 MiB bound.
    std::string &text  = out.text.text;
    const size_t start = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : 4096;
    text.assign(start, '\0');
    size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            std::string bigger(std::min(2 * text.size(), max_key_file_size + 1), '\0');
            memcpy(&bigger[0], text.data(), used);
            wipe(&text[0], text.size());
            text.swap(bigger);
        }
        const ssize_t n = ::read(fd, &text[used], text.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) { // a FIFO, or a shared standard input left non-blocking
                int wait_ms = -1;
                if (bounded) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
                }
                struct pollfd p     = {fd, POLLIN, 0};
                const int     ready = poll(&p, 1, wait_ms);
                if (ready == 0) {
                    error = fail + "its writer kept it open for " + std::to_string(fifo_wait_s) +
                            " s without ending it (a pipe is read to its end)";
                    return false;
                }
                if (ready > 0 || errno == EINTR)
                    continue;
            }
            error = fail + strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
        if (used > max_key_file_size) {
            error = fail + "over 1 MiB, far more than " + std::string(contents_of(kind)) +
                    " take; is it the right file?";
            return false;
        }
    }
    text.resize(used); // what lies beyond was never written

    return true;
}

} // namespace cli
