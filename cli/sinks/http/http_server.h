// SPDX-License-Identifier: MIT
// The web side of --http: a libmicrohttpd daemon on a thread of its own,
// GET and HEAD only, every request bounded (size, headers, time), event
// streams with a bounded queue each. The pipeline's thread only hands it
// text; nothing here ever makes that thread wait for a client.
#ifndef OSTRELBLE_CLI_HTTP_SERVER_H
#define OSTRELBLE_CLI_HTTP_SERVER_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace cli {

// The bounds a client meets; docs/http.md lists them.
struct http_limits {
    static constexpr unsigned connections        = 256; // all clients together; more are closed at once
    static constexpr unsigned connections_per_ip = 32;
    static constexpr unsigned request_bytes      = 16384; // request line and headers, per connection
    static constexpr unsigned headers            = 64;
    static constexpr unsigned request_seconds    = 10;          // a whole request, from connect or the last answer
    static constexpr unsigned streams            = 32;          // open event streams; more get 503
    static constexpr unsigned streams_per_ip     = streams / 4; // so one address cannot take them all
    static constexpr size_t   stream_queue_bytes =
        256 * 1024; // unread past its first event and the latest batch; more drops it
    static constexpr unsigned stream_heartbeat_s = 10;
    static constexpr unsigned stream_silence_s   = 30; // a stream whose client reads nothing is closed
    // A wrong password waits before its 401: 0.1 s, doubling per failure
    // from that address up to 5 s; an address forgotten after 15 quiet
    // minutes, at most 4096 remembered (the longest quiet goes first).
    static constexpr unsigned auth_delay_first_ms = 100;
    static constexpr unsigned auth_delay_max_ms   = 5000;
    static constexpr unsigned auth_forget_s       = 900;
    static constexpr size_t   auth_addresses      = 4096;
};

// What the server serves, asked on the server's thread.
class http_content {
public:
    virtual ~http_content() = default;
    // The body and type of GET `path` (already URL-decoded); 200 or 404.
    virtual int get(const std::string &path, std::string &body, std::string &type) = 0;
    // The first event of a new event stream.
    virtual std::string hello() = 0;
};

struct http_endpoint {
    std::string host; // as given: 127.0.0.1, 0.0.0.0, ::1, a name
    uint16_t    port = 0;
};

// Whether a request's Host (or an Origin's host and port) names this
// server: an address literal (a page elsewhere cannot rebind one), or one
// of `names` (lower case), with or without a port. "" is no Host at all.
bool host_allowed(const std::string &host, const std::vector<std::string> &names);

// "8080", ":8080", "0.0.0.0:8080", "[::1]:8080"; the host defaults to
// 127.0.0.1. False with `error` set otherwise.
bool parse_http_endpoint(const std::string &text, http_endpoint &out, std::string &error);

class http_server {
public:
    // Listens at once; throws sink_error when it cannot. An empty password
    // serves everyone. `hosts`: names besides the machine's that a request's
    // Host may give (--http-host).
    http_server(const http_endpoint &at, const std::string &user, const std::string &password,
                const std::vector<std::string> &hosts, http_content &content);
    ~http_server();
    http_server(const http_server &)            = delete;
    http_server &operator=(const http_server &) = delete;

    // Queues `batch` (whole "event: ..\ndata: ..\n\n" texts: one formatting
    // round, each device once) on every open stream. A stream is dropped when
    // a batch finds more than the one before it and the bound still unread:
    // a reader that keeps up with the rounds is never dropped however many
    // devices a round holds, and a stalled one costs at most two rounds.
    void     broadcast(const std::string &batch);
    uint16_t port() const;
    uint64_t streams_dropped() const;
    uint64_t requests_refused() const; // 4xx and 5xx answers
    uint64_t auth_failures() const;    // wrong user or password given

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace cli

#endif
