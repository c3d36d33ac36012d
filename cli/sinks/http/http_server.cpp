// SPDX-License-Identifier: MIT
// libmicrohttpd: one polling thread (epoll) serves every connection, so
// idle or slow clients cost a socket and a bounded buffer each, never a
// thread; the connection memory limit bounds a request's line and headers.
// Event streams are suspended connections, resumed when an event comes.
#include "sinks/http/http_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/sink.h"

namespace cli {

namespace {

using steady = std::chrono::steady_clock;

// Served with every answer: the page runs its own script only (a nonce per
// answer), talks to this server only and cannot be framed.
const char *const security_headers[][2] = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

// One event stream. Its queue is the only memory a client can make grow,
// and it is bounded.
struct stream {
    MHD_Connection *connection = nullptr;
    int             fd         = -1;
    std::string     from; // the client's address
    std::string     queue;
    // The unread part is queue.size() - sent. read_stream only moves sent forward; push erases the
    // sent bytes before it appends, so with 300 bytes queued and 200 sent, 100 are left at the
    // front and sent goes back to 0.
    size_t          sent      = 0; // of queue, already handed to the daemon
    size_t          limit     = 0; // unsent bytes allowed: its first event (every device) plus the bound
    size_t          last      = 0; // the latest batch's size, allowed unsent beside the limit
    // Set by read_stream when it parks the connection. Whoever clears it must also resume the
    // connection, exactly once, or the stream stays asleep.
    bool            suspended = false;
    bool            closed    = false; // dropped or shutting down: end on the next read
};

// Per connection, for the request deadline.
struct connection_state {
    // For shutdown() only; the descriptor belongs to the daemon, which closes it. -1 when the
    // library did not give one, and the ticker then leaves the connection alone.
    int                fd = -1;
    steady::time_point since;            // connected, or last answer sent
    std::string        from;             // the client's address
    bool               waiting   = true; // for a whole request
    bool               streaming = false;
    // This flag and the next are touched on the daemon's thread only; the ticker reads waiting,
    // streaming and since, so those change under the lock.
    bool               nul       = false; // a %00 in this request's URL
    bool               delayed   = false; // a wrong password's wait is over: answer 401
};

// Wrong passwords from one address.
struct failed_logins {
    // Sets the length of the next wait. It goes back to 0 when the address has been quiet for
    // auth_forget_s, not when a right password comes.
    unsigned           count = 0;
    steady::time_point last;
};

// ASCII only and independent of the locale: other bytes stay as they are, which is enough for host
// names and the scheme's name.
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Collects six bits per character and gives out a byte whenever eight are there. "YTpi" is 24, 19,
// 41, 34: after T there are 12 bits, 'a' goes out and 4 stay; p gives ':' and i gives 'b'. False
// on a character outside the alphabet, and out may then hold a partial result.
bool unbase64(const std::string &in, std::string &out)
{
    out.clear();
    unsigned v = 0, bits = 0;
    size_t   pad = 0;
    for (const char c : in) {
        int d;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+')
            d = 62;
        else if (c == '/')
            d = 63;
        else if (c == '=') {
            // Only counted here: what matters is that nothing but more padding follows and that
            // there are at most two. Missing padding is accepted.
            ++pad;
            continue;
        } else
            return false;
        if (pad != 0)
            return false; // data after padding
        // Bits already given out are pushed off the top over time; the type is unsigned, so that
        // is well defined, and only the lowest `bits` bits still matter.
        v = (v << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return pad <= 2;
}

// The writes go through a volatile pointer, so the compiler may not drop them as stores to a
// string that is about to be cleared.
void wipe(std::string &s)
{
    volatile char *p = s.empty() ? nullptr : &s[0];
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = '\0';
    s.clear();
}

// The loop runs over all of a, wherever the first difference is, so the time taken does not tell
// how many characters were right. Callers pass the client's text as a: the length that shows in
// the timing is then the client's own.
bool equal_in_constant_time(const std::string &a, const std::string &b)
{
    // A difference in length alone makes the result false. The index into b wraps below, so a
    // longer a reads no further than b's end, and for an empty b it reads the terminating NUL.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i % (b.empty() ? 1 : b.size())]);
    return diff == 0;
}

std::string base64(const unsigned char *p, size_t n)
{
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string       out;
    for (size_t i = 0; i < n; i += 3) {
        // Three bytes make 24 bits, read out as four groups of six; bytes past the end count as 0
        // and their characters become '='. The 16 bytes of a nonce give five full groups and one
        // with a single byte: 24 characters, ending in "==".
        const unsigned v = (p[i] << 16) | ((i + 1 < n ? p[i + 1] : 0) << 8) | (i + 2 < n ? p[i + 2] : 0);
        out += t[(v >> 18) & 63];
        out += t[(v >> 12) & 63];
        out += i + 1 < n ? t[(v >> 6) & 63] : '=';
        out += i + 2 < n ? t[v & 63] : '=';
    }
    return out;
}

} // namespace

// Whether a Host value, or the part of an Origin after "://", means this server. Any literal
// address passes, since a rebound name can never look like one; a name must be in `names`, which
// has to be in lower case without a final dot, as host_names makes it.
bool host_allowed(const std::string &host, const std::vector<std::string> &names)
{
    std::string name, port;
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos)
            return false;
        // Only whether the text parses matters, the address itself is not used. For "[::1]:8080"
        // the bracket closes at 4, so "::1" is checked here and "8080" becomes the port.
        in6_addr a6;
        if (inet_pton(AF_INET6, host.substr(1, close - 1).c_str(), &a6) != 1)
            return false;
        if (close + 1 < host.size() && host[close + 1] != ':')
            return false;
        port = close + 1 < host.size() ? host.substr(close + 2) : std::string();
        name.clear();
    } else {
        // The first colon ends the name. An IPv6 address without brackets, such as "::1", leaves
        // an empty name and a port with a colon in it, and is refused below.
        const size_t colon = host.find(':');
        name               = host.substr(0, colon);
        if (colon != std::string::npos) {
            port = host.substr(colon + 1);
            if (port.empty())
                return false;
        }
    }
    // The port needs to look like one but is not compared with the port listened on, so a
    // forwarded port, where the client sees another number, still works.
    if (port.size() > 5)
        return false;
    for (const char c : port)
        if (c < '0' || c > '9')
            return false;
    // The address in brackets was checked above. An empty host is no problem here: index 0 of an
    // empty string is its NUL.
    if (host[0] == '[')
        return true;
    in_addr a4;
    if (inet_pton(AF_INET, name.c_str(), &a4) == 1)
        return true;
    // Names compare without regard to case and to the root's final dot: "LocalHost.:8080" becomes
    // "localhost" and matches.
    name = lower(name);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty())
        return false;
    for (const std::string &n : names)
        if (n == name)
            return true;
    return false;
}

// Takes PORT, :PORT, ADDRESS:PORT and [ADDRESS]:PORT. On failure it sets error and leaves out
// untouched.
bool parse_http_endpoint(const std::string &text, http_endpoint &out, std::string &error)
{
    // With no colon the whole text is the port and the host stays the loopback address, so other
    // machines are reached only when an address is given.
    std::string host = "127.0.0.1", port = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "--http: '" + text + "' is not [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        // The first and the last colon differ, so there are at least two: "::1" could be an
        // address or an address with a port, hence the brackets.
        if (text.find(':') != colon) {
            error = "--http: an IPv6 address goes in brackets: [::1]:8080";
            return false;
        }
        // ":8080" has an empty address and keeps the default host.
        if (colon > 0)
            host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    unsigned long n  = 0;
    bool          ok = !port.empty() && port.size() <= 5;
    for (const char c : port) {
        ok = ok && c >= '0' && c <= '9';
        // For a character that is not a digit this adds nonsense, but ok is already false by then
        // and n is not used. Five digits reach 99999 at most, which the check against 65535 below
        // catches.
        n  = n * 10 + static_cast<unsigned long>(c - '0');
    }
    // The empty host comes from "[]:8080"; the other forms keep the default. Port 0 is let
    // through: the system picks one and port() tells which.
    if (!ok || n > 65535 || host.empty()) {
        error = "--http: '" + text + "' is not ADDRESS:PORT or PORT (0 to 65535)";
        return false;
    }
    out.host = host;
    out.port = static_cast<uint16_t>(n);
    return true;
}

// Three kinds of thread meet here: the daemon's, which runs the callbacks, the ticker, and callers
// of broadcast(). Where both mutexes are held, ticker_lock is taken first and lock second; the
// other order could deadlock against tick_loop.
struct http_server::impl {
    http_content            &content;
    std::string              user, password;
    std::vector<std::string> hosts; // lower case, the machine's and --http-host's
    MHD_Daemon              *daemon     = nullptr;
    int                      listen_fd  = -1;
    uint16_t                 bound_port = 0;

    std::mutex                                                 lock; // streams and connections
    std::list<std::shared_ptr<stream>>                         streams;
    std::list<connection_state *>                              connections;
    // Atomic because the getters read them, and answer() counts, without the lock.
    std::atomic<uint64_t>                                      dropped{0}, refused{0}, failed_auth{0};
    std::map<std::string, failed_logins>                       failures; // by address, under lock
    // Each entry is a suspended connection that the ticker has to resume at its time; the
    // destructor resumes those still left.
    std::list<std::pair<MHD_Connection *, steady::time_point>> delayed;  // suspended until then, under lock

    std::thread             ticker;
    std::mutex              ticker_lock;
    std::condition_variable ticker_wake;
    // Guarded by ticker_lock, so the ticker cannot miss it between its test and its wait.
    bool                    stopping = false;

    impl(http_content &c, std::string u, std::string p, std::vector<std::string> h)
        : content(c), user(std::move(u)), password(std::move(p)), hosts(std::move(h))
    {
    }

    // Resumes outside the lock: the daemon's own locks come after ours.
    static void resume(const std::vector<MHD_Connection *> &list)
    {
        for (MHD_Connection *c : list)
            MHD_resume_connection(c);
    }

    // `batch`: a formatting round, whose size the next round may find unread.
    void push(const std::string &event, std::vector<MHD_Connection *> &wake, bool batch = true)
    {
        for (auto &s : streams) {
            if (s->closed)
                continue;
            // Looks at what was unread before this event, so one event of any size is always taken
            // and only a reader that has not caught up by the next is dropped. With a limit of
            // 1000 and a last batch of 500, 1500 unread bytes still pass and 1501 do not.
            if (s->queue.size() - s->sent > s->limit + s->last) {
                // A reader that stalls is dropped, not buffered for; its
                // socket is shut so the daemon closes it now, not after
                // the silence timeout, and its slot is free at once.
                s->closed = true;
                // The swap gives the memory back at once; clear() would keep the capacity until
                // the daemon frees the stream.
                std::string().swap(s->queue);
                s->sent = 0;
                if (s->fd >= 0)
                    shutdown(s->fd, SHUT_RDWR);
                ++dropped;
            } else {
                if (s->sent > 0) {
                    s->queue.erase(0, s->sent);
                    s->sent = 0;
                }
                s->queue += event;
                // A heartbeat passes batch as false: its few bytes must not replace the size of
                // the last real batch, or a reader still fetching that batch could be dropped.
                if (batch)
                    s->last = event.size();
            }
            // Done for a stream just dropped too: its connection has to run again for read_stream
            // to see closed and end it.
            if (s->suspended) {
                s->suspended = false;
                wake.push_back(s->connection);
            }
        }
    }

    // The ticker's thread. It holds ticker_lock except while waiting, so a notifier that has taken
    // that mutex knows the ticker is either in its wait or has yet to look at the state again.
    void tick_loop()
    {
        auto next_heartbeat = steady::now() + std::chrono::seconds(http_limits::stream_heartbeat_s);
        std::unique_lock<std::mutex> guard(ticker_lock);
        while (!stopping) {
            // Half a second at most, which is how late a request deadline or a heartbeat may be
            // noticed; a 401 due sooner shortens the wait, so short delays are kept closely.
            auto until = steady::now() + std::chrono::milliseconds(500);
            {
                std::lock_guard<std::mutex> g(lock);
                for (const auto &d : delayed)
                    until = std::min(until, d.second);
            }
            ticker_wake.wait_until(guard, until);
            if (stopping)
                break;
            // Taken once after the wait, so one pass compares every deadline with the same moment.
            // An early or spurious wake-up only finds nothing due.
            const auto                    now = steady::now();
            std::vector<MHD_Connection *> wake;
            {
                std::lock_guard<std::mutex> g(lock);
                // Wrong passwords whose wait is over get their 401.
                for (auto it = delayed.begin(); it != delayed.end();)
                    if (it->second <= now) {
                        // Resuming makes the library call request() again for the same request;
                        // the delayed flag there turns that call into the 401.
                        wake.push_back(it->first);
                        it = delayed.erase(it);
                    } else
                        ++it;
                // A request that has not arrived whole in time: the client
                // is too slow or never meant to send it (slowloris).
                for (connection_state *c : connections)
                    if (c->waiting && !c->streaming && c->fd >= 0 &&
                        now - c->since > std::chrono::seconds(http_limits::request_seconds)) {
                        // The daemon's own timeout counts silence, so a client sending a byte now
                        // and then never meets it; this one counts from since. The socket is shut
                        // but not closed: the daemon sees the end, closes it and on_connection
                        // drops the state.
                        shutdown(c->fd, SHUT_RDWR);
                        // Keeps the next rounds from shutting the same socket again while the
                        // daemon is still closing it.
                        c->waiting = false;
                    }
                // A comment line keeps proxies from closing a quiet stream
                // and finds clients that went away.
                if (now >= next_heartbeat) {
                    next_heartbeat = now + std::chrono::seconds(http_limits::stream_heartbeat_s);
                    push(": keep-alive\n\n", wake, false);
                }
            }
            resume(wake);
        }
    }

    // The library asks for up to max more bytes of a stream, on the daemon's thread. Returning 0
    // is right only together with the suspension, or the library would ask again and again.
    static ssize_t read_stream(void *cls, uint64_t, char *buf, size_t max)
    {
        auto                       *entry = static_cast<std::pair<impl *, std::shared_ptr<stream>> *>(cls);
        stream                     &s     = *entry->second;
        std::lock_guard<std::mutex> g(entry->first->lock);
        if (s.closed)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        if (s.sent == s.queue.size()) {
            s.queue.clear();
            s.sent      = 0;
            // The flag and the suspension both happen under the lock. A push that sees the flag
            // therefore finds the connection already suspended, and its resume cannot come too
            // early and be lost.
            s.suspended = true;
            MHD_suspend_connection(s.connection);
            return 0;
        }
        const size_t n = std::min(max, s.queue.size() - s.sent);
        memcpy(buf, s.queue.data() + s.sent, n);
        s.sent += n;
        return static_cast<ssize_t>(n);
    }

    // Called by the library when it lets go of the response, whichever way the stream ended. It
    // takes the lock, so nothing that holds it may destroy a stream's response.
    static void free_stream(void *cls)
    {
        auto *entry = static_cast<std::pair<impl *, std::shared_ptr<stream>> *>(cls);
        {
            std::lock_guard<std::mutex> g(entry->first->lock);
            entry->first->streams.remove(entry->second);
        }
        delete entry;
    }

    static void add_headers(MHD_Response *r, const std::string &csp)
    {
        for (const auto &h : security_headers)
            MHD_add_response_header(r, h[0], h[1]);
        MHD_add_response_header(r, "Content-Security-Policy", csp.c_str());
    }

    // Fresh random bytes for each page served, since a script tag with a guessed nonce would be
    // allowed to run.
    static std::string nonce()
    {
        unsigned char      raw[16];
        std::random_device rd;
        for (size_t i = 0; i < sizeof raw; i += 4) {
            const unsigned v = rd();
            memcpy(raw + i, &v, 4);
        }
        return base64(raw, sizeof raw);
    }

    // Queues a whole response. It takes no lock, and open_stream relies on that by calling it with
    // the lock held. Each status from 400 up, 404 and 401 among them, counts as refused.
    MHD_Result answer(MHD_Connection *c, unsigned status, const std::string &body, const char *type,
                      const std::string &csp_nonce = std::string())
    {
        if (status >= 400)
            ++refused;
        // The body is copied, as the callers' strings are gone before the daemon has sent them.
        MHD_Response *r = MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()),
                                                          MHD_RESPMEM_MUST_COPY);
        if (r == nullptr)
            return MHD_NO;
        MHD_add_response_header(r, "Content-Type", type);
        // Only the page's own script and style run; everything else comes
        // from this server or nowhere.
        std::string csp = "default-src 'none'; connect-src 'self'; img-src 'self' data:; base-uri 'none'; "
                          "form-action 'none'; frame-ancestors 'none'";
        if (!csp_nonce.empty())
            csp += "; script-src 'nonce-" + csp_nonce + "'; style-src 'nonce-" + csp_nonce + "'";
        add_headers(r, csp);
        // HTTP requires a 405 to name the methods that would work.
        if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
            MHD_add_response_header(r, "Allow", "GET, HEAD");
        MHD_Result rc;
        // This call adds the WWW-Authenticate header with the realm, which makes a browser ask for
        // the password; a plain 401 would not.
        if (status == MHD_HTTP_UNAUTHORIZED)
            rc = MHD_queue_basic_auth_fail_response(c, "ostrelble", r);
        else
            rc = MHD_queue_response(c, status, r);
        // Drops this function's reference only; a queued response is kept by the library until it
        // is sent.
        MHD_destroy_response(r);
        return rc;
    }

    // none and wrong both end in a 401, but only wrong is counted and delayed: a browser's first
    // request normally carries no password and should get its prompt at once.
    enum class auth { ok, none, wrong };

    // Basic (RFC 7617; the scheme's name in any case) by hand: the
    // library's own parser wants "Basic" as written.
    auth authorised(MHD_Connection *c)
    {
        if (password.empty())
            return auth::ok;
        const char *value = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
        if (value == nullptr)
            return auth::none;
        std::string  text = value;
        // For "Basic  YTpi " the scheme is at 0 to 5, the next character that is not a space at 7,
        // and with the space at the end removed "YTpi" is left to decode. A value without a space,
        // or of spaces only, is wrong.
        size_t       at   = text.find_first_not_of(' ');
        const size_t end  = text.find(' ', at == std::string::npos ? text.size() : at);
        if (at == std::string::npos || end == std::string::npos || lower(text.substr(at, end - at)) != "basic")
            return auth::wrong;
        at                = text.find_first_not_of(' ', end);
        std::string coded = at == std::string::npos ? std::string() : text.substr(at);
        while (!coded.empty() && coded.back() == ' ')
            coded.pop_back();
        std::string  pair;
        bool         ok    = unbase64(coded, pair);
        // The first colon divides the two, so a password may contain colons and a user name may
        // not.
        const size_t colon = pair.find(':');
        ok                 = ok && colon != std::string::npos;
        if (ok) {
            const std::string name = pair.substr(0, colon), pass = pair.substr(colon + 1);
            // A single & on purpose: && would skip the password when the name is wrong, and the
            // time taken would tell which names exist.
            ok            = equal_in_constant_time(name, user) & equal_in_constant_time(pass, password);
            std::string p = pass;
            wipe(p);
        }
        wipe(pair);
        wipe(coded);
        wipe(text);
        return ok ? auth::ok : auth::wrong;
    }

    // A wrong password from `from`: how long its 401 waits.
    std::chrono::milliseconds failed_from(const std::string &from, steady::time_point now)
    {
        // Counts the failure for its address and returns the wait, doubled each time. It takes the
        // lock itself, so the caller must not hold it.
        ++failed_auth;
        std::lock_guard<std::mutex> g(lock);
        auto                        it = failures.find(from);
        if (it == failures.end()) {
            // The table is bounded because clients decide how many addresses turn up. Expired
            // entries go first; if that frees none, the one that failed longest ago makes room.
            if (failures.size() >= http_limits::auth_addresses) {
                for (auto f = failures.begin(); f != failures.end();)
                    f = now - f->second.last > std::chrono::seconds(http_limits::auth_forget_s) ? failures.erase(f)
                                                                                                : std::next(f);
                if (failures.size() >= http_limits::auth_addresses)
                    failures.erase(std::min_element(failures.begin(), failures.end(), [](const auto &a, const auto &b) {
                        return a.second.last < b.second.last;
                    }));
            }
            it = failures.emplace(from, failed_logins{}).first;
        }
        failed_logins &f = it->second;
        // An address that stayed quiet long enough starts over with the first, shortest wait. A
        // new entry passes here with its count at 0 anyway.
        if (now - f.last > std::chrono::seconds(http_limits::auth_forget_s))
            f.count = 0;
        f.last            = now;
        // The cap keeps the shift below at 15 or less. The first failure shifts by 0 and waits
        // auth_delay_first_ms, the third shifts by 2 and waits four times that, until
        // auth_delay_max_ms ends the growth.
        f.count           = std::min(f.count + 1, 16u);
        const unsigned ms = std::min<unsigned>(http_limits::auth_delay_first_ms << (f.count - 1),
                                               http_limits::auth_delay_max_ms);
        return std::chrono::milliseconds(ms);
    }

    // Makes the connection an endless response fed from the stream's queue, which starts with
    // hello(). The stream is shared by the list, for push, and by the response's entry, for
    // read_stream.
    MHD_Result open_stream(MHD_Connection *c, connection_state *cs)
    {
        auto s        = std::make_shared<stream>();
        s->connection = c;
        s->queue      = content.hello();
        // Counted from the first event's size, so a client is not dropped merely because the list
        // of devices it starts with is large.
        s->limit      = s->queue.size() + http_limits::stream_queue_bytes;
        if (cs != nullptr) {
            s->fd   = cs->fd;
            s->from = cs->from;
        }
        {
            std::lock_guard<std::mutex> g(lock);
            // A dropped stream that the daemon has yet to close holds no slot.
            size_t open = 0, theirs = 0;
            for (const auto &o : streams)
                if (!o->closed) {
                    ++open;
                    theirs += o->from == s->from;
                }
            // answer() is called with the lock held here, which works because it never takes it.
            // The stream is not in the list yet, so returning frees it.
            if (open >= http_limits::streams || theirs >= http_limits::streams_per_ip)
                return answer(c, MHD_HTTP_SERVICE_UNAVAILABLE, "too many event streams\n", "text/plain; charset=utf-8");
            streams.push_back(s);
            if (cs != nullptr)
                cs->streaming = true;
        }
        // From here on free_stream owns the entry and takes the stream off the list; on the
        // failure path just below nothing else would, so it is called by hand.
        auto         *entry = new std::pair<impl *, std::shared_ptr<stream>>(this, s);
        MHD_Response *r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16384, read_stream, entry, free_stream);
        if (r == nullptr) {
            free_stream(entry);
            return MHD_NO;
        }
        MHD_add_response_header(r, "Content-Type", "text/event-stream; charset=utf-8");
        add_headers(r, "default-src 'none'");
        // A stream is quiet between events, so the short timeout for requests is replaced for this
        // connection.
        MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, http_limits::stream_silence_s);
        const MHD_Result rc = MHD_queue_response(c, MHD_HTTP_OK, r);
        // If the response was queued the library still holds it and the stream lives on; if not,
        // this was the last reference and free_stream runs now, so the lock must not be held.
        MHD_destroy_response(r);
        return rc;
    }

    // Null when on_connection could not allocate the state. The connection is served all the same,
    // so every caller has to test for it.
    static connection_state *state_of(MHD_Connection *c)
    {
        const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info != nullptr ? static_cast<connection_state *>(info->socket_context) : nullptr;
    }

    // 0 when the request names this server, else the status to refuse it
    // with: a page elsewhere whose name was rebound to this address reads
    // nothing (DNS rebinding), nor one that a browser says is from another
    // page (Origin).
    unsigned misdirected(MHD_Connection *c, const char *version, const char *&why) const
    {
        // The headers are counted one by one because the lookup below returns a single value and
        // would hide a second Host.
        unsigned hosts_given = 0;
        MHD_get_connection_values(
            c, MHD_HEADER_KIND,
            [](void *n, MHD_ValueKind, const char *key, const char *) -> MHD_Result {
                if (strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0)
                    ++*static_cast<unsigned *>(n);
                return MHD_YES;
            },
            &hosts_given);
        const char *host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        // HTTP/1.1 requires exactly one Host. An older client may leave it out and passes without
        // a name check.
        if (hosts_given > 1 || (hosts_given == 0 && strcmp(version, MHD_HTTP_VERSION_1_1) == 0)) {
            why = "one Host header needed\n";
            return MHD_HTTP_BAD_REQUEST;
        }
        if (host != nullptr && !host_allowed(host, hosts)) {
            why = "this server does not answer to that name (--http-host NAME adds one)\n";
            return MHD_HTTP_MISDIRECTED_REQUEST;
        }
        // Browsers send Origin with requests made for other pages. An Origin of "null", as
        // sandboxed pages send, has no "://" and is refused; a request without the header goes on.
        if (const char *origin = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Origin")) {
            const std::string o    = origin;
            const size_t      from = o.find("://");
            if (from == std::string::npos || !host_allowed(o.substr(from + 3), hosts)) {
                why = "not for pages elsewhere\n";
                return MHD_HTTP_FORBIDDEN;
            }
        }
        return 0;
    }

    // A wrong password: its 401 after the address's wait, the connection
    // suspended meanwhile (the ticker resumes it), so guessing is slowed
    // without a thread per guess.
    MHD_Result refuse_later(MHD_Connection *c, connection_state *cs)
    {
        const auto wait = failed_from(cs != nullptr ? cs->from : std::string(), steady::now());
        // Without state there is nowhere to note that the wait is over, so the 401 goes out at
        // once.
        if (cs == nullptr)
            return answer(c, MHD_HTTP_UNAUTHORIZED, "password needed\n", "text/plain; charset=utf-8");
        cs->delayed = true;
        // Suspended before it goes into the list: once it is there the ticker may resume it, and
        // resuming a connection that is not yet suspended would be lost.
        MHD_suspend_connection(c);
        {
            std::lock_guard<std::mutex> g(lock);
            delayed.emplace_back(c, steady::now() + wait);
        }
        {
            std::lock_guard<std::mutex> g(ticker_lock); // not between its look at `delayed` and its wait
        }
        ticker_wake.notify_all();
        return MHD_YES;
    }

    // Called at least twice for a GET or HEAD: first when the headers are in, then to answer, and
    // once more after a wrong password's wait. The checks run from the cheapest to the content
    // itself, so no content is looked up before host and password have passed.
    MHD_Result request(MHD_Connection *c, const char *url, const char *method, const char *version, size_t *upload_size,
                       void **con_cls)
    {
        connection_state *cs          = state_of(c);
        const std::string m           = method;
        const bool        get_or_head = m == MHD_HTTP_METHOD_GET || m == MHD_HTTP_METHOD_HEAD;
        if (*con_cls == nullptr) {
            *con_cls = this; // the first call of a request: its headers are in
            // The headers came in time, so the ticker's deadline no longer applies until
            // on_completed starts it for the next request.
            if (cs != nullptr) {
                std::lock_guard<std::mutex> g(lock);
                cs->waiting = false;
            }
            // Answered on the next call: an answer queued now, before the
            // request is whole, closes the connection (no keep-alive). A
            // refused method closes it on purpose: its body is never read.
            if (get_or_head)
                return MHD_YES;
        }
        *upload_size            = 0; // a body is never read
        const char *const plain = "text/plain; charset=utf-8";
        if (!get_or_head)
            return answer(c, MHD_HTTP_METHOD_NOT_ALLOWED, "GET or HEAD only\n", plain);
        // Without a callback the library only returns how many headers there are.
        if (MHD_get_connection_values(c, MHD_HEADER_KIND, nullptr, nullptr) > static_cast<int>(http_limits::headers))
            return answer(c, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "too many headers\n", plain);
        // The call after the wait. It must come before authorised(), which would find the same
        // wrong password again, count it again and suspend the connection for ever longer.
        if (cs != nullptr && cs->delayed) {
            cs->delayed = false;
            return answer(c, MHD_HTTP_UNAUTHORIZED, "password needed\n", plain);
        }
        const char    *why     = nullptr;
        const unsigned refusal = misdirected(c, version, why);
        if (refusal != 0)
            return answer(c, refusal, why, plain);
        // The path given here was cut at the NUL, so it could name another resource than the one
        // asked for.
        if (cs != nullptr && cs->nul)
            return answer(c, MHD_HTTP_BAD_REQUEST, "a NUL in the path\n", plain);
        switch (authorised(c)) {
        case auth::ok: break;
        case auth::none: return answer(c, MHD_HTTP_UNAUTHORIZED, "password needed\n", plain);
        case auth::wrong: return refuse_later(c, cs);
        }
        const std::string path = url;
        if (path == "/events") {
            if (m == MHD_HTTP_METHOD_HEAD) // headers only: no stream, no body
                return answer(c, 200, std::string(), "text/event-stream; charset=utf-8");
            return open_stream(c, cs);
        }
        std::string body, type;
        // Any status but 200 is passed on with a fixed text; what get() may have put in body is
        // not sent.
        const int   status = content.get(path, body, type);
        if (status != 200)
            return answer(c, static_cast<unsigned>(status), "not found\n", "text/plain; charset=utf-8");
        if (path == "/") {
            // The same nonce goes into the page's tags and into the header, since the browser runs
            // a script only when the two agree.
            const std::string n = nonce();
            // The placeholder is 9 characters long. The search goes on from the replaced spot, and
            // as base64 has no braces the inserted text cannot match again.
            for (size_t at = body.find("{{NONCE}}"); at != std::string::npos; at = body.find("{{NONCE}}", at))
                body.replace(at, 9, n);
            return answer(c, 200, body, type.c_str(), n);
        }
        return answer(c, 200, body, type.c_str());
    }

    static MHD_Result on_request(void *cls, MHD_Connection *c, const char *url, const char *method, const char *version,
                                 const char *, size_t *upload_size, void **con_cls)
    {
        // The caller is a C library, through which an exception must not pass.
        try {
            return static_cast<impl *>(cls)->request(c, url, method, version, upload_size, con_cls);
        } catch (...) {
            return MHD_NO; // out of memory: this connection closes, the tool goes on
        }
    }

    // Called when a connection opens and when it closes. The state made here is deleted here,
    // under the lock, so the ticker never walks over a deleted entry.
    static void on_connection(void *cls, MHD_Connection *c, void **socket_context, MHD_ConnectionNotificationCode code)
    {
        impl                       &self = *static_cast<impl *>(cls);
        std::lock_guard<std::mutex> g(self.lock);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto *cs = new (std::nothrow) connection_state;
            if (cs == nullptr)
                return;
            const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            cs->fd                         = info != nullptr ? info->connect_fd : -1;
            cs->since                      = steady::now();
            if (const MHD_ConnectionInfo *peer = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
                char            text[NI_MAXHOST];
                const socklen_t len = peer->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                               : sizeof(sockaddr_in);
                // Numeric form only, so no name lookup holds up the daemon's one thread. If it
                // fails, from stays empty and such connections share one count of streams and
                // failures.
                if (getnameinfo(peer->client_addr, len, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
                    cs->from = text;
            }
            self.connections.push_back(cs);
            *socket_context = cs;
        } else if (*socket_context != nullptr) {
            auto *cs = static_cast<connection_state *>(*socket_context);
            self.connections.remove(cs);
            delete cs;
            *socket_context = nullptr;
        }
    }

    // Runs at the end of every request, also one that was cut off. What belongs to the single
    // request is reset here; fd and from belong to the connection and stay.
    static void on_completed(void *cls, MHD_Connection *c, void **, MHD_RequestTerminationCode)
    {
        impl                       &self = *static_cast<impl *>(cls);
        std::lock_guard<std::mutex> g(self.lock);
        if (connection_state *cs = state_of(c)) {
            // Kept alive: the next request has its own time from now.
            cs->waiting   = true;
            cs->streaming = false;
            cs->nul       = false;
            cs->delayed   = false;
            cs->since     = steady::now();
        }
    }

    // The path and query as the library decodes them, with a %00 noted:
    // the decoded text is a C string, cut at the NUL.
    static size_t on_unescape(void *, MHD_Connection *c, char *s)
    {
        // Looked for before decoding, as afterwards the NUL can no longer be told from the end of
        // the text.
        if (strstr(s, "%00") != nullptr)
            if (connection_state *cs = state_of(c))
                cs->nul = true;
        return MHD_http_unescape(s);
    }

    // Keeps the library's messages about broken connections off the terminal; without a logger it
    // may print them to stderr.
    static void on_log(void *, const char *, va_list) {}
};

namespace {

// The names a Host may give besides an address: the machine's, the one
// --http listens on, and the user's.
std::vector<std::string> host_names(const http_endpoint &at, const std::vector<std::string> &extra)
{
    std::vector<std::string> names = {"localhost"};
    char                     me[256];
    if (gethostname(me, sizeof me) == 0) {
        // A name that was cut to fit may come without its final NUL.
        me[sizeof me - 1]      = '\0';
        const std::string host = lower(me);
        // For a machine called "Pi.lan" the names are "pi.lan", "pi" and "pi.local", the last
        // being what mDNS uses.
        names.push_back(host);
        names.push_back(host.substr(0, host.find('.')));
        names.push_back(host.substr(0, host.find('.')) + ".local");
    }
    names.push_back(lower(at.host));
    for (const std::string &n : extra) {
        // Brought to the form host_allowed compares with; a name left in capitals or with its
        // final dot would never match.
        std::string name = lower(n);
        if (!name.empty() && name.back() == '.')
            name.pop_back();
        names.push_back(name);
    }
    return names;
}

} // namespace

// Opens the listening socket itself, so errors can be told with their cause and the real port is
// known, then starts the daemon on it and the ticker beside it. Throws sink_error when it cannot
// listen or serve.
http_server::http_server(const http_endpoint &at, const std::string &user, const std::string &password,
                         const std::vector<std::string> &hosts, http_content &content)
    : impl_(std::make_unique<impl>(content, user, password, host_names(at, hosts)))
{
    const std::string where = at.host + ":" + std::to_string(at.port);
    addrinfo          hints{};
    hints.ai_family   = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags    = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found   = nullptr;
    const int gai     = getaddrinfo(at.host.c_str(), std::to_string(at.port).c_str(), &hints, &found);
    if (gai != 0)
        throw sink_error("--http: " + at.host + ": " + gai_strerror(gai), 2);
    int         fd = -1, family = AF_INET;
    std::string error;
    // A name can stand for several addresses; the first that can be bound is used and the loop
    // ends there. error keeps the reason of the last attempt, for the message when none works.
    for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = strerror(errno);
            continue;
        }
        const int one = 1;
        // Lets a restarted tool take its port again while old connections are still in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 128) != 0) {
            error = strerror(errno);
            close(fd);
            fd = -1;
            continue;
        }
        family = a->ai_family;
    }
    freeaddrinfo(found);
    if (fd < 0)
        throw sink_error("--http: cannot listen on " + where + ": " + error, 2);
    sockaddr_storage bound{};
    socklen_t        len = sizeof bound;
    // With port 0 only the system knows the port it chose, so it is read back from the socket. It
    // has to be picked by family, as the two address structures differ.
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len) == 0)
        impl_->bound_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                                              : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    impl_->listen_fd = fd;

    // The daemon's and the ticker's threads leave SIGINT and SIGTERM to the
    // pipeline's thread (a scan's signalfd, --http-linger's wait).
    sigset_t block, old;
    // New threads inherit the mask of the thread that starts them, so blocking around the two
    // starts is enough. SIGPIPE is blocked too: writing to a client that has gone must give an
    // error and not end the process.
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    // ALLOW_SUSPEND_RESUME is what event streams and delayed 401s rest on; ITC lets another
    // thread's resume wake the daemon from its epoll wait.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME;
    if (family == AF_INET6)
        flags |= MHD_USE_IPv6;
    impl *self    = impl_.get();
    impl_->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &impl::on_request, self, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
        http_limits::connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, http_limits::connections_per_ip,
        MHD_OPTION_CONNECTION_TIMEOUT, http_limits::request_seconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<size_t>(http_limits::request_bytes), MHD_OPTION_NOTIFY_CONNECTION, &impl::on_connection, self,
        MHD_OPTION_NOTIFY_COMPLETED, &impl::on_completed, self, MHD_OPTION_UNESCAPE_CALLBACK, &impl::on_unescape, self,
        MHD_OPTION_EXTERNAL_LOGGER, &impl::on_log, self, MHD_OPTION_END);
    if (impl_->daemon != nullptr) {
        try {
            impl_->ticker = std::thread([self] { self->tick_loop(); });
        } catch (...) {
        }
    }
    // Restored before the error check, so the caller has its own signal mask back even when this
    // throws.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (impl_->daemon == nullptr) {
        close(fd);
        throw sink_error("--http: cannot serve on " + where + " (libmicrohttpd would not start)", 2);
    }
}

// The order matters: first the ticker ends, so nobody else resumes connections, then all suspended
// ones are resumed, as the library demands before a stop, and only then does the daemon stop.
http_server::~http_server()
{
    {
        std::lock_guard<std::mutex> g(impl_->ticker_lock);
        impl_->stopping = true;
    }
    impl_->ticker_wake.notify_all();
    if (impl_->ticker.joinable())
        impl_->ticker.join();
    // Every stream resumed and told to end before the daemon stops.
    std::vector<MHD_Connection *> wake;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        for (auto &d : impl_->delayed)
            wake.push_back(d.first);
        impl_->delayed.clear();
        for (auto &s : impl_->streams) {
            // Marked also when the stream is not suspended, so that its next read ends it instead
            // of suspending it again.
            s->closed = true;
            if (s->suspended) {
                s->suspended = false;
                wake.push_back(s->connection);
            }
        }
    }
    // Outside the lock, like the stop below: stopping runs free_stream, on_completed and
    // on_connection, which all take it.
    impl::resume(wake);
    MHD_stop_daemon(impl_->daemon);
    close(impl_->listen_fd);
}

void http_server::broadcast(const std::string &event)
{
    // Filled under the lock and used after it, so the lock is held only while the event is copied
    // into the queues. No socket is written here; the daemon's thread does that, and a slow client
    // does not hold up the caller.
    std::vector<MHD_Connection *> wake;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        impl_->push(event, wake);
    }
    impl::resume(wake);
}

uint16_t http_server::port() const
{
    return impl_->bound_port;
}

uint64_t http_server::streams_dropped() const
{
    return impl_->dropped;
}

uint64_t http_server::requests_refused() const
{
    return impl_->refused;
}

uint64_t http_server::auth_failures() const
{
    return impl_->failed_auth;
}

} // namespace cli
